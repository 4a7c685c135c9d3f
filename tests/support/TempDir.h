#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its
// contents when the test ends. path() ends without a separator.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quarvel-test-XXXXXX";
        char* made = mkdtemp(&pattern[0]);
        if (!made) ADD_FAILURE() << "mkdtemp failed";
        _path = pattern;
    }
    ~TempDir() {
        std::string command = "rm -rf '" + _path + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << _path;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

}  // namespace testsupport
