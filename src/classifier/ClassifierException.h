#pragma once

#include "foundation/exceptions/Exception.h"

namespace borvane {
namespace classifier {

// The classifier library's error for every bad input: class names, versions
// and training data. The message is the text shown to the user.
class ClassifierException : public exceptions::MessageException<exceptions::RuntimeException> {
    using MessageException::MessageException;
};

}  // namespace classifier
}  // namespace borvane
