#pragma once

#include <cstdint>
#include <string>

namespace borvane {
namespace classifier {

// The statistics of one class.
struct ClassInformation {
    std::string className;
    uint64_t uniqueFeatures;
    uint32_t totalCount;
};

}  // namespace classifier
}  // namespace borvane
