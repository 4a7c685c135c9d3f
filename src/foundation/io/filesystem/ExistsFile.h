#pragma once

#include <string>

namespace io {
namespace filesystem {

class ExistsFile {
public:
    virtual ~ExistsFile() = default;

    // True when the path exists and is no folder, and also when it cannot be
    // examined (no access); false when it is missing. Never throws.
    virtual bool exists(const std::string& fileName) = 0;
};

}  // namespace filesystem
}  // namespace io
