#pragma once

#include "server/BadRequestException.h"

namespace borvane {
namespace quarvel {

// A create of a classifier that is in memory or on disk already.
class ClassifierExistsException : public exceptions::MessageException<BadRequestException> {
public:
    using MessageException::MessageException;
};

}  // namespace quarvel
}  // namespace borvane
