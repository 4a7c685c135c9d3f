#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classifier/ClassifierImpl.h"
#include "platform/PlatformTestSupport.h"
#include "platform/windows/com/ComInitializer.h"
#include "server/ProtocolVersion.h"
#include "server/RequestServices.h"
#include "server/XmlResponseImpl.h"
#include "support/RequestBuilder.h"
#include "support/TempFolder.h"

extern char** environ;

// Runs the built server program the way an operator does: a copy of it with
// its xml/ folder in a fresh folder, started as a process of its own.
namespace programtest {

using platformtest::MUST_HAPPEN;

// The folder of the server program and its xml/ folder: this build's, or
// the one that QUARVEL_TESTED_BIN_DIR names, to see how another build of the
// same width fares in these tests.
inline std::string programFolder() {
    const char* other = std::getenv("QUARVEL_TESTED_BIN_DIR");
    return other && *other ? other : QUARVEL_BIN_DIR;
}

inline std::string serverProgram() {
    return programFolder() + (sizeof(void*) == 8 ? "/quarvelserver64" : "/quarvelserver32");
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A setting left out of the configuration.
const char* const OMITTED = "\x01omitted";

// The start of the log line of a start that failed.
const std::string STARTUP_FAILED = "An exception occured when trying to startup the server. ";

// The eight settings of a configuration file, each written as it stands.
struct Settings {
    // The system's choice: ServerRun::listeningPort tells which.
    std::string port = "0";
    std::string maxInput = "1000000";
    std::string maxClients = "4";
    std::string clientQueueSize = "16";
    std::string classifierRootPath = "./classifiers/";
    std::string logLevel = "log";
    std::string logMemory = "false";
    std::string saveRequests = "false";
    // Further elements inside the root.
    std::string extra;

    std::string text() const {
        std::string body;
        const std::pair<const char*, const std::string*> elements[] = {
            {"port", &port},
            {"maxInput", &maxInput},
            {"maxClients", &maxClients},
            {"clientQueueSize", &clientQueueSize},
            {"classifierRootPath", &classifierRootPath},
            {"logLevel", &logLevel},
            {"logMemory", &logMemory},
            {"saveRequests", &saveRequests}};
        for (const auto& element : elements) {
            if (*element.second == OMITTED) continue;
            body += std::string("  <") + element.first + ">" + *element.second + "</" + element.first + ">\n";
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<quarvel xmlns=\"http://schemas.borvane.com/quarvel/1/config/ConfigSchema\">\n" +
               body + extra + "</quarvel>\n";
    }
};

// A listening TCP socket of a process: its port (0 when it has none) and
// whether it listens on 127.0.0.1 alone.
struct Listener {
    uint16_t port = 0;
    bool loopbackOnly = false;
};

inline Listener listenerOf(pid_t pid) {
    std::set<std::string> sockets;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
    // Rows: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...",
    // the address as hex ip:port (the ip in the machine's byte order), state
    // 0A for a listening socket.
    std::istringstream table(readFile("/proc/" + std::to_string(pid) + "/net/tcp"));
    std::string row;
    std::getline(table, row);
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && sockets.count(inode)) {
            const std::string::size_type colon = local.find(':');
            Listener listener;
            listener.port = static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
            listener.loopbackOnly = std::stoul(local.substr(0, colon), nullptr, 16) == 0x0100007F;
            return listener;
        }
    }
    return Listener();
}

// The server program and its xml/ folder, copied into a fresh folder.
class Installation {
public:
    Installation() : _program(_folder / "quarvelserver") {
        std::filesystem::copy_file(serverProgram(), _program);
        std::filesystem::copy(programFolder() + "/xml", _folder / "xml",
                              std::filesystem::copy_options::recursive);
    }

    const std::string& folder() const { return _folder.path(); }
    const std::string& program() const { return _program; }
    std::string path(const std::string& name) const { return _folder / name; }

    // Writes a configuration file beside the program.
    void configure(const Settings& settings, const std::string& name = "quarvel.xml") const {
        writeFile(path(name), settings.text());
    }

    std::string log() const { return readFile(path("logs/log.txt")); }

private:
    testsupport::TempFolder _folder;
    std::string _program;
};

// One run of the server program in a process of its own, with standard
// output kept in a file. The server listens on 127.0.0.1 only. A run still
// going at the end of the test is killed.
class ServerRun {
public:
    // workingFolder: where the program starts (the installation's folder when
    // empty); environment: variables ("NAME=value") the program gets beside
    // the test's own.
    ServerRun(const Installation& installation, const std::vector<std::string>& arguments,
              const std::string& workingFolder = "", const std::vector<std::string>& environment = {})
        : _installation(installation), _output(_outputFolder / "stdout.txt") {
        std::vector<std::string> argv{installation.program()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (std::string& argument : argv) args.push_back(&argument[0]);
        args.push_back(nullptr);

        std::vector<std::string> variables{"QUARVEL_LOOPBACK_ONLY=1"};
        variables.insert(variables.end(), environment.begin(), environment.end());
        for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
        std::vector<char*> env;
        for (std::string& entry : variables) env.push_back(&entry[0]);
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, _output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string folder = workingFolder.empty() ? installation.folder() : workingFolder;
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        if (posix_spawn(&_pid, installation.program().c_str(), &actions, nullptr, args.data(), env.data()) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~ServerRun() {
        if (_pid > 0 && !_ended) {
            ::kill(_pid, SIGKILL);
            int status;
            ::waitpid(_pid, &status, 0);
        }
    }

    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    bool started() const { return _pid > 0; }
    pid_t pid() const { return _pid; }

    // Whether the log holds text before the limit passes (or the run ends).
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = MUST_HAPPEN) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (_installation.log().find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > deadline || hasEnded()) {
                return _installation.log().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The port the server listens on (the system's choice for port 0), or 0
    // when it does not listen before the limit passes or the run ends.
    uint16_t listeningPort(std::chrono::milliseconds limit = MUST_HAPPEN) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const uint16_t port = listenerOf(_pid).port) return port;
            if (std::chrono::steady_clock::now() > deadline || hasEnded()) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void signal(int number) {
        if (_pid > 0 && !_ended) ::kill(_pid, number);
    }

    // The exit code (128 + the signal when a signal ended it); -1 when the run
    // did not end within the limit.
    int exitCode(std::chrono::milliseconds limit = MUST_HAPPEN) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!hasEnded()) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(_status) ? WEXITSTATUS(_status) : 128 + WTERMSIG(_status);
    }

    // What the run wrote to standard output so far.
    std::string output() const { return readFile(_output); }

private:
    bool hasEnded() {
        if (_pid <= 0) return true;
        if (!_ended && ::waitpid(_pid, &_status, WNOHANG) == _pid) _ended = true;
        return _ended;
    }

    const Installation& _installation;
    testsupport::TempFolder _outputFolder;
    std::string _output;
    pid_t _pid = -1;
    bool _ended = false;
    int _status = 0;
};

// The variable that preloads library into the server program: after the
// sanitizer's runtime, which must be the first library of a sanitized
// program, in the builds that have one (the test is linked with the same).
inline std::string preloading(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::string::size_type path = line.find('/');
        if (path == std::string::npos) continue;
        const std::string name = line.substr(line.rfind('/') + 1);
        if (name.rfind("libasan.so", 0) == 0 || name.rfind("libtsan.so", 0) == 0) {
            return "LD_PRELOAD=" + line.substr(path) + ":" + library;
        }
    }
    return "LD_PRELOAD=" + library;
}

const std::string QUESTION = "rain and storm winds in the forecast";

// A classifier trained in process, stored where the installed server finds
// it ("./classifiers/<name>.dat").
inline std::unique_ptr<borvane::classifier::Classifier> installClassifier(const Installation& installation, const std::string& name) {
    auto classifier = std::make_unique<borvane::classifier::ClassifierImpl>(nullptr, 5, 0.05);
    const std::pair<const char*, const char*> documents[] = {
        {"markets", "shares and bonds rose as traders bought the index"},
        {"weather", "rain and storm with strong winds in the forecast"},
        {"sports", "the coach of the league team won the match"}};
    for (const auto& document : documents) {
        classifier->addClass(document.first);
        classifier->train(document.first, document.second);
    }
    classifier->compact();
    std::vector<char> data;
    classifier->getTrainingData(data);
    std::filesystem::create_directory(installation.path("classifiers"));
    writeFile(installation.path("classifiers/" + name + ".dat"), std::string(data.begin(), data.end()));
    return classifier;
}

// The target namespace and version of one of the installed protocol schemas.
inline borvane::quarvel::ProtocolSchema protocolSchema(const Installation& installation, const std::string& file) {
    const windows::com::ComInitializer com;
    return borvane::quarvel::readProtocolSchema(installation.path("xml/schemas/server/" + file), nullptr);
}

// A request that classifies text (written as given) with the classifier name.
inline std::string classifyRequest(const std::string& name, const std::string& text) {
    namespace requests = testsupport::requests;
    return requests::request(requests::plainTexts({{"q", text}}) +
                             requests::readCalls(requests::classify("c", name, "q")));
}

// The server's answer to classifyRequest, as the library classifies text.
inline std::string classifyAnswer(const Installation& installation,
                                  const borvane::classifier::Classifier& classifier, const std::string& text) {
    std::unique_ptr<borvane::quarvel::Response> response(
        borvane::quarvel::XmlResponseFactoryImpl(protocolSchema(installation, "ResponseSchema.xsd").targetNamespace)
            .create(borvane::quarvel::ProtocolVersion::fromNumber(1.01)));
    response->classify("c", classifier.classify(text));
    return response->toString();
}

}  // namespace programtest
