#pragma once

#include <string>

#include "server/BadRequestException.h"

namespace borvane {
namespace quarvel {

// A create of a classifier that is in memory or on disk already.
class ClassifierExistsException : public exceptions::MessageException<BadRequestException> {
public:
    using MessageException::MessageException;

    // The refusals, naming the classifier by the caller's path.
    static ClassifierExistsException inMemory(const std::string& path) {
        return ClassifierExistsException("Trying to create a classifier that already exists (in memory) '" + path +
                                         "'.");
    }
    static ClassifierExistsException onDisk(const std::string& path) {
        return ClassifierExistsException("Trying to create a classifier that already exists (on disk) '" + path +
                                         "'.");
    }
};

}  // namespace quarvel
}  // namespace borvane
