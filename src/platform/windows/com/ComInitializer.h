#pragma once

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace com {

// The XML layer could not be set up on a thread.
class ComInitializerException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// Brackets the use of the XML layer (windows::com::xml) on the calling
// thread: a thread makes one before its first XML object and keeps it until
// its last XML object is gone. Initialisers nest: a second one on a thread
// that already has one succeeds, and each ends once. The first one in the
// process also sets the parser up for every thread.
//
// Not copyable; belongs to the thread that made it. Throws
// ComInitializerException when the parser cannot be set up.
class ComInitializer {
public:
    ComInitializer();
    ~ComInitializer();
    ComInitializer(const ComInitializer&) = delete;
    ComInitializer& operator=(const ComInitializer&) = delete;
};

}  // namespace com
}  // namespace windows
