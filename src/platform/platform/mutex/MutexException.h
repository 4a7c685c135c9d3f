#pragma once

#include "foundation/exceptions/Exception.h"

namespace platform {
namespace mutex {

// A mutex or a reader-writer lock could not be made, taken or given back.
class MutexException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

}  // namespace mutex
}  // namespace platform
