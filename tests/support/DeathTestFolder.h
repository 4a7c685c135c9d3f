#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/TempFolder.h"

namespace testsupport {

// A temporary folder shared by a death test and its child. The "threadsafe"
// style runs the test again in a new process; the parent's folder reaches
// the child through the environment, so both see the same files. The child
// makes it its working folder with enter() (an assertion appends to
// assertion.txt there).
class DeathTestFolder {
public:
    DeathTestFolder() {
        if (const char* inherited = std::getenv("QUARVEL_DEATH_TEST_DIR")) {
            _path = inherited;
        } else {
            _dir.reset(new TempFolder);
            _path = _dir->path();
            setenv("QUARVEL_DEATH_TEST_DIR", _path.c_str(), 1);
        }
    }
    ~DeathTestFolder() { unsetenv("QUARVEL_DEATH_TEST_DIR"); }
    DeathTestFolder(const DeathTestFolder&) = delete;
    DeathTestFolder& operator=(const DeathTestFolder&) = delete;

    std::string file(const std::string& name) const { return _path + "/" + name; }
    const std::string& path() const { return _path; }

    // In the child: work in the folder (ends the child when it cannot).
    void enter() const {
        if (::chdir(_path.c_str()) != 0) _exit(3);
    }

    // A file's whole content; empty when it does not exist.
    std::string read(const std::string& name) const { return readPath(file(name)); }
    static std::string readPath(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    std::unique_ptr<TempFolder> _dir;
    std::string _path;
};

}  // namespace testsupport
