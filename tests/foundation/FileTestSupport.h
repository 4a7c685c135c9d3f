#pragma once

// Temporary folders, small file helpers, bounded child processes and an
// assertion hook for the tests of the file and folder services.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturedAssertions.h"
#include "support/ErrorText.h"
#include "support/FolderNames.h"
#include "support/TempFolder.h"

namespace filetest {

using testsupport::TempFolder;

// Makes a folder the current folder for one scope.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::string& folder) {
        char* current = ::getcwd(nullptr, 0);
        _previous = current ? current : "/";
        std::free(current);
        if (::chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed");
    }
    ~ScopedCurrentFolder() { static_cast<void>(::chdir(_previous.c_str())); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::string _previous;
};

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<char> bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

inline void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) throw std::runtime_error("mkdir failed: " + path);
}

// Every name in a folder as the system lists it, "." and ".." left out,
// sorted byte-wise; unlike the system's own listings it shows every file.
inline std::vector<std::string> rawListing(const std::string& folder) { return testsupport::namesIn(folder); }

// Waits for a child at most timeoutMs; a child that is still running then is
// killed. Returns the wait status, or -1 after a timeout.
inline int waitForChild(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline std::string currentFolder() {
    char* current = ::getcwd(nullptr, 0);
    std::string text(current);
    std::free(current);
    return text + "/";
}

// The detailed text of a failed load or save.
inline std::string detailed(const std::string& description, const std::string& fileName, const std::string& system,
                            const std::string& step) {
    return description + "\nFilename: '" + fileName + "'. \nCurrent Working Directory: '" + currentFolder() +
           "'.\nSystem error message: " + system + "\nC++ exception: " + step;
}

const char* const OPEN_READ = "An error occurred when trying to open the file for reading.";
const char* const OPEN_WRITE = "An error occurred when trying to open the file for writing.";
const char* const WRITE = "An error occurred when trying to write the file.";

using testsupport::abortOnAssertion;
using testsupport::errorOf;

}  // namespace filetest
