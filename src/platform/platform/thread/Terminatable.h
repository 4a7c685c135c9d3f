#pragma once

namespace platform {
namespace thread {

class Terminatable {
public:
    virtual ~Terminatable() = default;
    // Ends a started thread by force and waits until it has ended.
    virtual void terminate() = 0;
};

}  // namespace thread
}  // namespace platform
