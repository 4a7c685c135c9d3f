#pragma once

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace debug {

// Groups the failures of crash dumps.
class MiniDumpException : public exceptions::Exception {};

// A dump file could not be created or written.
class WriteDumpException : public exceptions::MessageException<MiniDumpException> {
public:
    using MessageException::MessageException;
};

}  // namespace debug
}  // namespace windows
