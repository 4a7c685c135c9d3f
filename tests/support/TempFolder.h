#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with all its
// content at the end of the test. path() is absolute and has no trailing '/'.
// Its name is in lower case (the server's registry lower-cases whole paths).
class TempFolder {
public:
    // base: the folder to make it in; the system's temporary folder when
    // empty.
    explicit TempFolder(const std::string& base = "") {
        const std::filesystem::path parent =
            base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base);
        std::random_device seed;
        std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
        std::string made;
        for (int attempt = 0; made.empty(); ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "quarvel-test-%012llx",
                          static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
            const std::string candidate = (parent / name).string();
            if (::mkdir(candidate.c_str(), 0700) == 0) {
                made = candidate;
            } else if (errno != EEXIST || attempt == 100) {
                throw std::runtime_error("cannot make a folder in " + parent.string());
            }
        }
        char* real = ::realpath(made.c_str(), nullptr);
        _path = real ? real : made;
        std::free(real);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

}  // namespace testsupport
