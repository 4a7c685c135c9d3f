#pragma once

#include "foundation/exceptions/Exception.h"

namespace borvane {
namespace quarvel {

// The server could not start.
class StartupException : public exceptions::Exception {};

// A bad command line; the usage text follows its message.
class ArgStartupException : public exceptions::MessageException<StartupException> {
public:
    using MessageException::MessageException;
};

// A folder the server needs is missing.
class SystemStartupException : public exceptions::MessageException<StartupException> {
public:
    using MessageException::MessageException;
};

}  // namespace quarvel
}  // namespace borvane
