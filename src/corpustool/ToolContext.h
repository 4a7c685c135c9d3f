#pragma once

#include <iosfwd>
#include <string>

namespace io {
namespace filesystem {
class LoadFile;
class SaveFile;
class ExistsFile;
}  // namespace filesystem
}  // namespace io

namespace windows {
namespace file {
class FileFinder;
}
}  // namespace windows

namespace borvane {
namespace classifier {

class ToolConfig;

// What main hands to every operation. The referenced objects belong to main
// and outlive the operation; operations never own them.
struct ToolContext {
    const ToolConfig& config;
    io::filesystem::LoadFile& loadFile;
    io::filesystem::SaveFile& saveFile;
    io::filesystem::ExistsFile& existsFile;
    windows::file::FileFinder& fileFinder;
    std::ostream& out;
    // A copy of the configured corpus folder, and the corpus name made of it.
    std::string dir;
    std::string corpusName;
};

}  // namespace classifier
}  // namespace borvane
