#pragma once

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace dll {

// Any failure of a loaded library; catch this for all of them.
class DllException : public exceptions::Exception {};

// The library could not be loaded.
class DllExceptionImpl : public exceptions::MessageException<DllException> {
public:
    using MessageException::MessageException;
};

// The file is not a library for this processor.
class BadDllFormatException : public exceptions::MessageException<DllException> {
public:
    using MessageException::MessageException;
};

// An export could not be found, or the library could not be released.
class ProcNotFoundException : public exceptions::MessageException<DllException> {
public:
    using MessageException::MessageException;
};

}  // namespace dll
}  // namespace windows
