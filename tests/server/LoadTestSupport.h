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
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramTestSupport.h"
#include "ProtocolTestSupport.h"
#include "classifier/ClassifierException.h"
#include "classifier/ClassifierImpl.h"
#include "server/XmlVocabulary.h"
#include "support/LoopbackClient.h"
#include "support/RequestBuilder.h"
#include "support/Sanitizers.h"
#include "support/StartLine.h"

namespace loadtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

namespace requests = testsupport::requests;
namespace vocabulary = borvane::quarvel::vocabulary;

// Write calls on classifier with one text, "t".
inline std::string writeRequest(const std::string& classifier, const std::string& calls,
                                const std::string& textBody = "") {
    return requests::request((textBody.empty() ? "" : requests::texts({{"t", textBody}})) +
                             requests::writeCalls(classifier, calls));
}

// method: "train" or "untrain".
inline std::string trainRequest(const std::string& classifier, const std::string& className,
                                const std::string& textBody, const char* method = vocabulary::TRAIN) {
    return writeRequest(classifier,
                        requests::call(method, "w",
                                       requests::attribute(vocabulary::CLASS_NAME, className) +
                                           requests::attribute(vocabulary::TEXT_ID, "t")),
                        textBody);
}

// method: a read call's name.
inline std::string readRequest(const std::string& classifier, const std::string& method, const std::string& textBody) {
    const std::string textId =
        method == vocabulary::GET_INFORMATION ? "" : requests::attribute(vocabulary::TEXT_ID, "t");
    return requests::request(requests::texts({{"t", textBody}}) +
                             requests::readCalls(requests::call(
                                 method, "r", requests::attribute(vocabulary::CLASSIFIER_NAME, classifier) + textId)));
}

// Creates classifier with the classes, each trained with one text.
inline std::string createRequest(const std::string& classifier, const std::vector<std::string>& classes,
                                 uint64_t firstText) {
    requests::Texts texts;
    std::string calls = requests::create("c");
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const std::string id = "t" + std::to_string(i);
        texts.emplace_back(id, text(firstText + i));
        calls += requests::addClass("a" + id, classes[i]);
        calls += requests::train("r" + id, classes[i], id);
    }
    return requests::request(requests::texts(texts) + requests::writeCalls(classifier, calls));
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

// How often part stands in text (occurrences that do not overlap).
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The processor time, in clock ticks, that process pid has used so far.
inline uint64_t cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The fields after the command's closing parenthesis: state, then fields
    // 4 to 13; utime and stime are the 14th and 15th of the whole line.
    std::istringstream fields(line.substr(std::min(line.size(), line.rfind(')') + 2)));
    std::vector<std::string> after;
    std::string field;
    while (fields >> field) after.push_back(field);
    return after.size() > 12 ? std::stoull(after[11]) + std::stoull(after[12]) : 0;
}

// The crash dumps in a logs folder.
inline std::size_t dumpsIn(const std::string& logs) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logs, error)) {
        if (entry.path().filename().string().rfind("dump_threadid_", 0) == 0) ++count;
    }
    return count;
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

// The inodes of this machine's TCP sockets that are not listening.
inline std::set<std::string> tcpConnectionInodes() {
    constexpr const char* LISTENING = "0A";
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // sl local remote state tx:rx tr:when retransmits uid timeout inode
            std::istringstream fields(line);
            std::vector<std::string> field(10);
            for (std::string& each : field) fields >> each;
            if (field[3] != LISTENING) inodes.insert(field[9]);
        }
    }
    return inodes;
}

// The TCP connections that process pid holds open.
inline int connectionDescriptors(pid_t pid) {
    const std::set<std::string> connections = tcpConnectionInodes();
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // "socket:[inode]"
        const std::size_t open = target.find('[');
        if (target.rfind("socket:", 0) == 0 && open != std::string::npos &&
            connections.count(target.substr(open + 1, target.size() - open - 2))) {
            ++count;
        }
    }
    return count;
}

// The descriptors that process pid holds while it serves nobody: once the
// connections of earlier clients are closed (the server closes its end
// after the client has taken the answer and left, which on a busy machine
// can be late), the least count seen over a moment (a log line's file is
// open only while it is written).
inline int idleDescriptors(pid_t pid) {
    const auto deadline = Clock::now() + platformtest::MUST_HAPPEN;
    while (connectionDescriptors(pid) > 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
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
    // environment: variables ("NAME=value") the server gets beside the
    // test's own.
    explicit Running(const programtest::Installation& installation, const std::vector<std::string>& environment = {})
        : run(installation, {"-config", "quarvel.xml", "-quiet"}, "", environment),
          port(run.listeningPort()),
          pid(run.pid()) {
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

// Sets a limit (RLIMIT_FSIZE, RLIMIT_NOFILE, ...) of the running process
// pid, as `ulimit` does for the programs a shell starts; true when it is set.
inline bool limitProcess(pid_t pid, decltype(RLIMIT_NOFILE) resource, rlim_t value) {
    rlimit limit{};
    if (::prlimit(pid, resource, nullptr, &limit) != 0) return false;
    limit.rlim_cur = value;
    return ::prlimit(pid, resource, &limit, nullptr) == 0;
}

// A memory figure of process pid in bytes: the field of /proc/<pid>/status
// ("VmSize:", "VmHWM:", ...); 0 when it cannot be read.
inline uint64_t memoryFigure(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
    }
    return 0;
}

// The address space that process pid takes (VmSize), in bytes; 0 when it
// cannot be read.
inline uint64_t addressSpace(pid_t pid) { return memoryFigure(pid, "VmSize:"); }

// Limits the address space of the running process pid, as `ulimit -v` does;
// true when it is set.
inline bool limitAddressSpace(pid_t pid, rlim_t bytes) { return limitProcess(pid, RLIMIT_AS, bytes); }

// Limits the size of the files that the running process pid may write, as
// `ulimit -f` does; true when it is set.
inline bool limitFileSize(pid_t pid, rlim_t bytes) { return limitProcess(pid, RLIMIT_FSIZE, bytes); }

// A classifier as the server makes it (feature extractor 5, smoothing 0.05,
// compacted after every change), computed in the test's process.
class Model {
public:
    Model() : _classifier(nullptr, 5, 0.05) {}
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
    borvane::classifier::ClassifierImpl _classifier;
};

// The answer of the server at port to a classify request of
// programtest::QUESTION with the classifier name.
inline std::string classifyOf(uint16_t port, const std::string& name) {
    return ask(port, programtest::classifyRequest(name, programtest::QUESTION));
}

// What a server of installation answers to classifyOf with a classifier of
// data.
inline std::string classifyAnswerOf(const programtest::Installation& installation, const std::string& data) {
    borvane::classifier::ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.setTrainingData(std::vector<char>(data.begin(), data.end()));
    return programtest::classifyAnswer(installation, classifier, programtest::QUESTION);
}

// clientsEach clients of every server at ports train the class "words" of
// classifier at once, trains times each, every client with texts of its own
// (the numbers from 1000 on); the test fails at an answer other than 2000.
// Returns the numbers of the texts whose train was acknowledged.
inline std::vector<uint64_t> trainAtOnce(const std::vector<uint16_t>& ports, int clientsEach, int trains,
                                         const std::string& classifier) {
    const int clients = clientsEach * static_cast<int>(ports.size());
    testsupport::StartLine start(static_cast<std::size_t>(clients));
    std::mutex mutex;
    std::vector<uint64_t> acknowledged;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const uint16_t port = ports[static_cast<std::size_t>(c) % ports.size()];
            if (!start.arriveAndWait()) return;
            for (int i = 0; i < trains; ++i) {
                const uint64_t number = 1000 + static_cast<uint64_t>(c * trains + i);
                const std::string answer = ask(port, trainRequest(classifier, "words", text(number)));
                ASSERT_EQ(2000, statusOf(answer)) << answer;
                std::lock_guard<std::mutex> held(mutex);
                acknowledged.push_back(number);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return acknowledged;
}

}  // namespace loadtest
