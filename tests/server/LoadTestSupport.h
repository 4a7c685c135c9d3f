#pragma once

// The built server under load and under faults: a running server in a fresh
// installation, texts of unique words, requests of the protocol, answers
// read with their status, a classifier computed in process the way the server
// computes it, and the server's descriptor count.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramTestSupport.h"
#include "ProtocolTestSupport.h"
#include "classifier/Callback.h"
#include "classifier/CallbackFactory.h"
#include "classifier/ClassifierException.h"
#include "classifier/ClassifierImpl.h"
#include "support/LoopbackClient.h"

namespace loadtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// The longest a single exchange with a healthy server may take here.
constexpr auto EXCHANGE_LIMIT = 60s;

// A word of letters only, one for every number.
inline std::string word(uint64_t n) {
    std::string out = "q";
    do {
        out += static_cast<char>('a' + n % 26);
        n /= 26;
    } while (n > 0);
    return out;
}

// Words of a vocabulary shared by all texts and words that only this text
// has, so that every text changes a classifier it trains.
inline std::string text(uint64_t id, int length = 40) {
    std::string out;
    for (int i = 0; i < length; ++i) {
        out += i % 4 == 0 ? word(1000000 + id * 64 + static_cast<uint64_t>(i)) : word((id * 7 + static_cast<uint64_t>(i) * 13) % 300);
        out += ' ';
    }
    out.pop_back();
    return out;
}

inline std::string texts(const std::string& id, const std::string& body) {
    return "<texts><text id=\"" + id + "\">" + body + "</text></texts>";
}

inline std::string writeRequest(const std::string& classifier, const std::string& calls,
                                const std::string& textBody = "") {
    return protocoltest::request((textBody.empty() ? "" : texts("t", textBody)) + "<writeCalls classifierName=\"" +
                                 classifier + "\">" + calls + "</writeCalls>");
}

inline std::string trainRequest(const std::string& classifier, const std::string& className,
                                const std::string& textBody, const char* method = "train") {
    return writeRequest(classifier,
                        std::string("<") + method + " id=\"w\" className=\"" + className + "\" textId=\"t\"/>",
                        textBody);
}

inline std::string readRequest(const std::string& classifier, const char* method, const std::string& textBody) {
    const std::string textId = std::string(method) == "getInformation" ? "" : " textId=\"t\"";
    return protocoltest::request(texts("t", textBody) + "<readCalls><" + method + " id=\"r\" classifierName=\"" +
                                 classifier + "\"" + textId + "/></readCalls>");
}

// Creates classifier with the classes, each trained with one text.
inline std::string createRequest(const std::string& classifier, const std::vector<std::string>& classes,
                                 uint64_t firstText) {
    std::string textsPart = "<texts>";
    std::string calls = "<create id=\"c\"/>";
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const std::string id = "t" + std::to_string(i);
        textsPart += "<text id=\"" + id + "\">" + text(firstText + i) + "</text>";
        calls += "<addClass id=\"a" + id + "\" className=\"" + classes[i] + "\"/>";
        calls += "<train id=\"r" + id + "\" className=\"" + classes[i] + "\" textId=\"" + id + "\"/>";
    }
    return protocoltest::request(textsPart + "</texts><writeCalls classifierName=\"" + classifier + "\">" + calls +
                                 "</writeCalls>");
}

// The status code of an answer, 0 for anything that is not a response.
inline int32_t statusOf(const std::string& answer) {
    const std::string key = "statusCode=\"";
    const std::size_t at = answer.find(key);
    if (at == std::string::npos) return 0;
    return static_cast<int32_t>(std::strtol(answer.c_str() + at + key.size(), nullptr, 10));
}

// One exchange with the server; the answer, or "" when there was none.
inline std::string ask(uint16_t port, const std::string& request, std::chrono::milliseconds limit = EXCHANGE_LIMIT) {
    testsupport::LoopbackClient client(port);
    std::string answer;
    if (!client.exchange(request, answer, Clock::now() + limit)) return "";
    return answer;
}

// The number of descriptors that process pid holds.
inline int descriptors(pid_t pid) {
    int count = 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* folder = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(folder);
    }
    return count;
}

// The descriptors that process pid holds while it serves nobody: the least
// count seen over a moment (a log line's file is open only while it is
// written).
inline int idleDescriptors(pid_t pid) {
    int least = descriptors(pid);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(5ms);
        least = std::min(least, descriptors(pid));
    }
    return least;
}

// Whether process pid holds exactly count descriptors before the limit.
inline bool descriptorsReturnTo(pid_t pid, int count, std::chrono::milliseconds limit = platformtest::MUST_HAPPEN) {
    const auto deadline = Clock::now() + limit;
    while (descriptors(pid) != count) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The process that runs the program of installation (the only one that runs
// from its folder), or 0 when there is none.
inline pid_t processOf(const programtest::Installation& installation) {
    pid_t found = 0;
    if (DIR* processes = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(processes)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            char target[4096];
            const std::string link = std::string("/proc/") + entry->d_name + "/exe";
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == installation.program()) {
                found = static_cast<pid_t>(pid);
            }
        }
        ::closedir(processes);
    }
    return found;
}

// The configuration of these tests: the system's port on 127.0.0.1, errors
// logged.
inline programtest::Settings settings(const std::string& maxClients = "16") {
    programtest::Settings settings;
    settings.maxClients = maxClients;
    settings.clientQueueSize = "256";
    settings.logLevel = "error";
    return settings;
}

// A server program started in installation; the test fails when it does not
// listen.
struct Running {
    explicit Running(const programtest::Installation& installation)
        : run(installation, {"-config", "quarvel.xml", "-quiet"}), port(run.listeningPort()), pid(processOf(installation)) {
        EXPECT_NE(0, port) << installation.log();
        EXPECT_NE(0, pid);
    }
    // Stops the server as an operator does; true when it ends with code 0.
    bool stop() {
        run.signal(SIGTERM);
        return run.exitCode() == 0;
    }
    programtest::ServerRun run;
    uint16_t port;
    pid_t pid;
};

// Sets the limit of the file size that this process and the processes it
// starts may write, and gives back the previous limit at the end of the
// scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &_previous);
        rlimit limit = _previous;
        limit.rlim_cur = bytes;
        EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &_previous); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _previous{};
};

// A classifier as the server makes it (feature extractor 5, smoothing 0.05,
// compacted after every change), computed in the test's process.
class Model {
public:
    Model() : _classifier(&_callbacks, 5, 0.05) {}
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    void addClass(const std::string& name) { _classifier.addClass(name); }
    void train(const std::string& className, const std::string& textBody) {
        _classifier.train(className, textBody);
        _classifier.compact();
    }
    std::string data() const {
        std::vector<char> bytes;
        _classifier.getTrainingData(bytes);
        return std::string(bytes.begin(), bytes.end());
    }
    // Whether bytes load as a classifier.
    static bool loads(const std::string& bytes) {
        Model model;
        try {
            model._classifier.setTrainingData(std::vector<char>(bytes.begin(), bytes.end()));
        } catch (const borvane::classifier::ClassifierException&) {
            return false;
        }
        return true;
    }

private:
    class Failing final : public borvane::classifier::Callback {
    public:
        void assertion(const char* expression, const char* description, const char*, uint32_t) override {
            ADD_FAILURE() << expression << ": " << (description ? description : "");
        }
        std::unique_ptr<borvane::classifier::Callback> clone() const override { return std::make_unique<Failing>(); }
    };
    class Factory final : public borvane::classifier::CallbackFactory {
    public:
        std::unique_ptr<borvane::classifier::Callback> create() override { return std::make_unique<Failing>(); }
    };
    Factory _callbacks;
    borvane::classifier::ClassifierImpl _classifier;
};

}  // namespace loadtest
