#pragma once

#include <cstdint>
#include <string>

namespace borvane {
namespace classifier {
namespace storage {

// One class of a feature set, kept in class-index order.
struct ClassInfo {
    std::string name;     // not empty, unique (byte for byte)
    uint16_t classIndex;  // always the record's position in the list
    uint32_t _count;      // total of all feature counts of the class
    uint32_t _unique;     // distinct features of the class with a count above 0
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
