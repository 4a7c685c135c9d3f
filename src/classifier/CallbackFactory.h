#pragma once

#include <memory>

#include "classifier/Callback.h"

namespace borvane {
namespace classifier {

// Supplies the callback of every classifier a host creates.
class CallbackFactory {
public:
    virtual ~CallbackFactory() = default;
    // A new callback, owned by the caller.
    virtual std::unique_ptr<Callback> create() = 0;
};

}  // namespace classifier
}  // namespace borvane
