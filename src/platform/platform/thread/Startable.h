#pragma once

namespace platform {
namespace thread {

class Startable {
public:
    virtual ~Startable() = default;
    // Starts the thread; called once. Throws ThreadException when the thread
    // cannot be made.
    virtual void start() = 0;
};

}  // namespace thread
}  // namespace platform
