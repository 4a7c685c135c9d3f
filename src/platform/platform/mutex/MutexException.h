#pragma once

#include "foundation/exceptions/Exception.h"

namespace platform {
namespace mutex {

// A mutex or a reader-writer lock could not be made, taken or given back.
class MutexException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// A wait for a named mutex that its thread's stop request ended
// (platform::thread::StopRequest): the mutex was not taken.
class WaitStoppedException : public MutexException {
public:
    using MutexException::MutexException;
};

}  // namespace mutex
}  // namespace platform
