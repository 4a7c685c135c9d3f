#pragma once

#include "foundation/windows/file/CurrentDirectory.h"

namespace windows {
namespace file {

class CurrentDirectoryImpl final : public CurrentDirectory {
public:
    void set(const std::string& path) override;
    std::string get() override;
};

}  // namespace file
}  // namespace windows
