#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"

namespace borvane {
namespace quarvel {

// A change of a classifier refused because the classifier folder was moved
// or replaced (a copy put at its path, a link on the way turned) after the
// change took the classifier's lock: that lock no longer keeps out the
// servers that use the folder at the path now, so nothing was stored. Neither
// the request's fault nor the server's: the request processor answers it as
// a failure of the server (5000) and logs it at level log.
class ClassifierFolderChangedException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;

    // The refusal of a change of the classifier at path (the caller's).
    static ClassifierFolderChangedException of(const std::string& path) {
        return ClassifierFolderChangedException(
            "The classifier folder was moved or replaced while the request was changing the classifier '" + path +
            "', so nothing was stored. The classifier is read from the folder that stands at its path now; please "
            "try again.");
    }
};

}  // namespace quarvel
}  // namespace borvane
