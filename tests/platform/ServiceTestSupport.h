#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/platform/process/ProcessIdentity.h"
#include "PlatformTestSupport.h"
#include "support/TempFolder.h"

extern char** environ;

namespace servicetest {

using platformtest::MUST_HAPPEN;

#ifdef SERVICE_TEST_PROGRAM
// The service the tests run (ServiceTestProgram.cpp).
inline const char* testProgram() { return SERVICE_TEST_PROGRAM; }
#endif

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Arguments as the test program writes them: each followed by a zero byte.
inline std::vector<std::string> readArguments(const std::string& path) {
    std::vector<std::string> arguments;
    const std::string content = readFile(path);
    for (std::size_t at = 0, end; (end = content.find('\0', at)) != std::string::npos; at = end + 1) {
        arguments.push_back(content.substr(at, end - at));
    }
    return arguments;
}

// Whether condition holds before the limit passes; looked at every few
// milliseconds.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = MUST_HAPPEN) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A fresh registry folder (not made yet) named by QUARVEL_SCM_DIR for the
// test's life. At the end every service process still recorded there is
// killed, so a failing test leaves none behind.
class RegistryFolder {
public:
    RegistryFolder() : _path(_root / "scm") { setenv("QUARVEL_SCM_DIR", _path.c_str(), 1); }
    ~RegistryFolder() {
        unsetenv("QUARVEL_SCM_DIR");
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(_path, ignored)) {
            if (entry.path().extension() == ".status") killRecorded(entry.path().string());
        }
    }
    RegistryFolder(const RegistryFolder&) = delete;
    RegistryFolder& operator=(const RegistryFolder&) = delete;

    const std::string& path() const { return _path; }
    // A folder beside the registry, made on demand.
    std::string folder(const std::string& name) const {
        std::filesystem::create_directories(_root / name);
        return _root / name;
    }

private:
    static void killRecorded(const std::string& statusFile) {
        platform::process::ProcessIdentity process;
        std::istringstream lines(readFile(statusFile));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("processId=", 0) == 0) process.pid = static_cast<uint32_t>(std::stoul(line.substr(10)));
            if (line.rfind("processStartTime=", 0) == 0) process.startTime = std::stoull(line.substr(17));
        }
        platform::process::signalProcess(process, SIGKILL);
    }

    testsupport::TempFolder _root;
    std::string _path;
};

// A program run by a test, its standard output and error on a pipe.
class Program {
public:
    // environment: "NAME=value" texts that replace or add to the test's
    // environment; unset: names left out of it.
    Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
            const std::vector<std::string>& unset = {}) {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable; ++variable) {
            const std::string text = *variable;
            const std::string name = text.substr(0, text.find('='));
            bool keep = true;
            for (const std::string& gone : unset) keep = keep && name != gone;
            for (const std::string& given : environment) keep = keep && given.substr(0, given.find('=')) != name;
            if (keep) variables.push_back(text);
        }
        variables.insert(variables.end(), environment.begin(), environment.end());
        std::vector<char*> args, envs;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (std::string& v : variables) envs.push_back(v.data());
        envs.push_back(nullptr);

        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
        if (posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), envs.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        _output = ends[0];
    }
    ~Program() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        if (_output >= 0) ::close(_output);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return _pid; }

    // Waits for the end of the program (killing it when it does not end in
    // time) and returns its exit code (128 + signal when a signal ended it,
    // -1 when it did not end in time); output() then holds what it wrote.
    int finish(std::chrono::milliseconds limit = MUST_HAPPEN) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{_output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t got = ::read(_output, buffer, sizeof buffer);
            if (got <= 0) break;
            _text.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        const bool ended = eventually([&] { return ::waitpid(_pid, &status, WNOHANG) == _pid; },
                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now() + std::chrono::seconds(1)));
        if (!ended) return -1;
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& output() const { return _text; }

private:
    pid_t _pid = -1;
    int _output = -1;
    std::string _text;
};

// Where systemd would hear from a service: a datagram socket at path, named
// to services by NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : _variable("NOTIFY_SOCKET=" + path) {
        _socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind";
    }
    ~NotifySocket() { ::close(_socket); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // "NOTIFY_SOCKET=path", for a program's environment.
    const std::string& variable() const { return _variable; }

    // The next message, or "(none)" when none comes in time.
    std::string receive(std::chrono::milliseconds limit = MUST_HAPPEN) const {
        pollfd ready{_socket, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return "(none)";
        char buffer[256];
        const ssize_t got = ::recv(_socket, buffer, sizeof buffer, 0);
        return got < 0 ? "(failed)" : std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    int _socket;
    std::string _variable;
};

}  // namespace servicetest
