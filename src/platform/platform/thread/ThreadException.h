#pragma once

#include "foundation/exceptions/Exception.h"

namespace platform {
namespace thread {

// A thread could not be started, joined or terminated.
class ThreadException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

}  // namespace thread
}  // namespace platform
