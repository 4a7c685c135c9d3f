// The server benchmark's tools (bench/server/run.sh drives them):
//   server_load requests DIR
//       writes the benchmark's requests: set-up requests that build a 3-class
//       and a 20-class classifier, the requests measured against them, and
//       the requests on the big classifier "big" and its copies "big1" to
//       "big4", and the bursts of the memory measurements (answers of 2, 12
//       and 20 MB; requests of 10 MB: many calls, elements of 250
//       attributes, one text of distinct words)
//   server_load big FILE FEATURES
//       writes a classifier file of one class with at least FEATURES features
//   server_load null --port-file F --answer FILE [--slots N]
//       the null server: accepts on 127.0.0.1 while fewer than N (16)
//       connections run, a thread per connection reads the request to its
//       end in 16384-byte pieces, answers FILE's bytes in one send, shuts
//       down its sending side and closes; stops on SIGTERM or SIGINT
//   server_load load --port P --request FILE [--clients 1,8,16,64]
//                    [--seconds S] [--warmup S] [--answer-out FILE] [--label L]
//       the load generator: one request per connection as the protocol has
//       it (connect, send, shut down the sending side, read to the end) from
//       each client thread, for S seconds per client count after a warm-up;
//       every answer must equal the first one. Prints a row per client count:
//       requests per second, p50 and p99 latency, and failed requests.
//   server_load send --port P --request FILE
//       sends one request and prints the answer
//   server_load freeport
//       prints a free TCP port of 127.0.0.1

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "classifier/Callback.h"
#include "classifier/CallbackFactory.h"
#include "classifier/ClassifierImpl.h"
#include "server/XmlVocabulary.h"
#include "support/LoopbackClient.h"
#include "support/RequestBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace requests = testsupport::requests;

constexpr std::size_t PIECE = 16384;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "server_load: %s\n", message.c_str());
    std::exit(1);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) fail("cannot write " + path);
}

// ---------------------------------------------------------------- texts

// Deterministic words: a generator of the C runtime's kind, so the requests
// are the same bytes on every machine.
class Words {
public:
    explicit Words(uint32_t seed) : _state(seed) {}
    uint32_t next() {
        _state = _state * 1103515245u + 12345u;
        return (_state >> 8) & 0xFFFFFF;
    }
    // A word of 3 to 9 letters from a vocabulary of size words.
    std::string word(uint32_t vocabulary, uint32_t offset) {
        uint32_t n = next() % vocabulary + offset;
        std::string out;
        const std::size_t length = 3 + n % 7;
        for (std::size_t i = 0; i < length; ++i) {
            out += static_cast<char>('a' + n % 26);
            n = n / 26 + static_cast<uint32_t>(i) * 7919u;
        }
        return out;
    }

private:
    uint32_t _state;
};

// About bytes of text: words of a shared vocabulary mixed with words that
// only a class uses, in sentences.
std::string text(uint32_t seed, std::size_t bytes, uint32_t classIndex) {
    Words words(seed);
    std::string out;
    std::size_t inSentence = 0;
    while (out.size() < bytes) {
        const bool own = words.next() % 3 == 0;
        std::string w = own ? words.word(400, 100000 + classIndex * 1000) : words.word(3000, 0);
        if (inSentence == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        out += w;
        if (++inSentence == 12) {
            out += ". ";
            inSentence = 0;
        } else {
            out += ' ';
        }
    }
    out.resize(bytes);
    return out;
}

// A classifier of classes classes, each trained with documents texts.
std::string buildRequest(const std::string& name, uint32_t classes, uint32_t documents) {
    requests::Texts texts;
    std::string calls;
    int call = 0;
    calls += requests::create(std::to_string(++call));
    for (uint32_t c = 0; c < classes; ++c) {
        const std::string className = "class" + std::to_string(c);
        calls += requests::addClass(std::to_string(++call), className);
        for (uint32_t d = 0; d < documents; ++d) {
            const std::string id = "t" + std::to_string(c) + "_" + std::to_string(d);
            texts.emplace_back(id, text(1000 * c + d + 1, 2500, c));
            calls += requests::train(std::to_string(++call), className, id);
        }
    }
    return requests::request(requests::texts(texts) + requests::writeCalls(name, calls));
}

// The 2.5 KB text that the measured requests send, in base64 as clients
// send texts of any bytes.
std::string measuredText() { return requests::texts({{"q", text(424242, 2500, 1)}}); }

std::string readRequest(const std::string& method, const std::string& classifier) {
    return requests::request(measuredText() +
                             requests::readCalls(requests::call(
                                 method, "r",
                                 requests::attribute(borvane::quarvel::vocabulary::CLASSIFIER_NAME, classifier) +
                                     requests::attribute(borvane::quarvel::vocabulary::TEXT_ID, "q"))));
}

std::string trainRequest(const std::string& classifier) {
    return requests::request(measuredText() + requests::writeCalls(classifier, requests::train("w", "class1", "q")));
}

int writeRequests(const std::string& dir) {
    writeFile(dir + "/setup-bench3.xml", buildRequest("bench3", 3, 8));
    writeFile(dir + "/setup-bench20.xml", buildRequest("bench20", 20, 4));
    writeFile(dir + "/setup-train3.xml", buildRequest("train3", 3, 8));
    writeFile(dir + "/classify3.xml", readRequest(borvane::quarvel::vocabulary::CLASSIFY, "bench3"));
    writeFile(dir + "/classify20.xml", readRequest(borvane::quarvel::vocabulary::CLASSIFY, "bench20"));
    writeFile(dir + "/keywords3.xml", readRequest(borvane::quarvel::vocabulary::CLASSIFY_KEYWORDS, "bench3"));
    writeFile(dir + "/train3.xml", trainRequest("train3"));
    // The bursts of the memory measurements: an answer of about 20 MB, and a
    // request of maxInput (10 MB) of many small calls with a small answer.
    // Answers of about 2, 12 and 20 MB: classifications on the 20-class
    // classifier, about 1 KB each.
    const struct {
        const char* name;
        int calls;
    } answers[] = {{"answer2mb", 1930}, {"answer12mb", 11580}, {"answer20mb", 19300}};
    for (const auto& answer : answers) {
        std::string classifications;
        for (int i = 0; i < answer.calls; ++i) {
            classifications += requests::classify("c" + std::to_string(i), "bench20", "q");
        }
        writeFile(dir + "/" + answer.name + ".xml",
                  requests::request(measuredText() + requests::readCalls(classifications)));
    }
    const std::string shell = requests::request(measuredText() + requests::writeCalls("train3", ""));
    std::string trains;
    for (int i = 0; shell.size() + trains.size() + 64 < 10000000; ++i) {
        trains += requests::train(std::to_string(i), "class1", "q");
    }
    writeFile(dir + "/maxinput.xml", requests::request(measuredText() + requests::writeCalls("train3", trains)));
    // A request of maxInput bytes of elements of 250 attributes each (which
    // the schema refuses once the parser has made them all).
    std::string attributes;
    for (int i = 0; i < 250; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
    std::string elements;
    const std::string element = "<text id=\"x\"" + attributes + ">t</text>";
    while (elements.size() + element.size() + 256 < 10000000) elements += element;
    writeFile(dir + "/attributes.xml",
              requests::request("<texts>" + elements + "</texts>" + requests::readCalls(requests::getInformation("i", "bench3"))));
    // A classification of a text of maxInput bytes of distinct words, about
    // 900,000 of them: every word a feature.
    std::string words;
    for (uint64_t n = 1; words.size() + 256 < 10000000; ++n) {
        uint64_t letters = n * 2654435761u % 141167095653376u;  // 26^10 words, each once
        for (int i = 0; i < 10; ++i, letters /= 26) words += static_cast<char>('a' + letters % 26);
        words += ' ';
    }
    writeFile(dir + "/distinct.xml", requests::request(requests::plainTexts({{"q", words}}) +
                                                       requests::readCalls(requests::classify("c", "bench3", "q"))));
    // The requests on the big classifier (server_load big) and its copies.
    writeFile(dir + "/big.xml", requests::request(requests::readCalls(requests::getInformation("i", "big"))));
    for (const char* name : {"big", "big1", "big2", "big3", "big4"}) {
        writeFile(dir + "/classify-" + name + ".xml",
                  requests::request(requests::plainTexts({{"t", "ab cd ef gh ij kl mn op qr st uv wx yz"}}) +
                                    requests::readCalls(requests::classify("c", name, "t"))));
    }
    return 0;
}

// ---------------------------------------------------------------- big classifier

class PrintingCallback final : public borvane::classifier::Callback {
public:
    void assertion(const char* expression, const char* description, const char*, uint32_t) override {
        fail(std::string("classifier check failed: ") + expression + " " + (description ? description : ""));
    }
    std::unique_ptr<borvane::classifier::Callback> clone() const override {
        return std::make_unique<PrintingCallback>();
    }
};

class PrintingFactory final : public borvane::classifier::CallbackFactory {
public:
    std::unique_ptr<borvane::classifier::Callback> create() override { return std::make_unique<PrintingCallback>(); }
};

// The server's classifiers: feature extractor 5, smoothing 0.05.
int writeBig(const std::string& path, uint64_t features) {
    PrintingFactory callbacks;
    borvane::classifier::ClassifierImpl classifier(&callbacks, 5, 0.05);
    classifier.addClass("big");
    Words words(7);
    uint64_t have = 0;
    while (have < features) {
        std::string batch;
        // Nearly every token is new: smaller batches near the goal.
        const uint64_t tokens = std::min<uint64_t>(100000, (features - have) + 16);
        for (uint64_t i = 0; i < tokens; ++i) {
            // Tokens of 4 to 12 letters over a space far larger than features.
            uint64_t n = (static_cast<uint64_t>(words.next()) << 24) | words.next();
            const std::size_t length = 4 + n % 9;
            for (std::size_t k = 0; k < length; ++k, n /= 26) batch += static_cast<char>('a' + n % 26);
            batch += ' ';
        }
        classifier.train("big", batch);
        classifier.compact();
        have = classifier.getInformation().front().uniqueFeatures;
        std::fprintf(stderr, "\rfeatures: %llu", static_cast<unsigned long long>(have));
    }
    std::fprintf(stderr, "\n");
    std::vector<char> data;
    classifier.getTrainingData(data);
    writeFile(path, std::string(data.begin(), data.end()));
    std::printf("%llu features, %zu bytes\n", static_cast<unsigned long long>(have), data.size());
    return 0;
}

// ---------------------------------------------------------------- sockets

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One request as the protocol has it; false when it did not get a whole
// answer in time.
bool exchange(uint16_t port, const std::string& request, std::string& answer) {
    testsupport::LoopbackClient client(port);
    return client.exchange(request, answer, Clock::now() + std::chrono::seconds(30));
}

uint16_t freePort() {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// ---------------------------------------------------------------- null server

class Slots {
public:
    explicit Slots(int count) : _free(count) {}
    void take() {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _free > 0; });
        --_free;
    }
    // Notifies under the lock: once the last slot is given back, the owner
    // may leave and destroy this, which it cannot do while the lock is held.
    void give() {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_free;
        _changed.notify_one();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _free;
};

std::atomic<bool> stopping{false};
void onStop(int) { stopping = true; }

void serveNull(int fd, const std::string* answer, Slots* slots) {
    {
        Descriptor connection(fd);
        char buffer[PIECE];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        sendAll(fd, answer->data(), answer->size());
        ::shutdown(fd, SHUT_WR);
    }
    slots->give();
}

int runNull(const std::string& portFile, const std::string& answerFile, int slotCount) {
    const std::string answer = readFile(answerFile);
    struct sigaction action {};
    action.sa_handler = onStop;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(0);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind failed");
    if (::listen(listener.get(), 64) != 0) fail("listen failed");
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    writeFile(portFile + ".part", std::to_string(ntohs(address.sin_port)) + "\n");
    std::rename((portFile + ".part").c_str(), portFile.c_str());

    Slots slots(slotCount);
    while (!stopping) {
        slots.take();
        pollfd p{listener.get(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            slots.give();
            continue;
        }
        const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            slots.give();
            continue;
        }
        // A thread per connection, as the server has it.
        std::thread(serveNull, fd, &answer, &slots).detach();
    }
    // Let running connections end before the answer goes away.
    for (int i = 0; i < slotCount; ++i) slots.take();
    return 0;
}

// ---------------------------------------------------------------- load generator

struct Row {
    uint32_t clients;
    uint64_t requests;
    uint64_t failed;
    double seconds;
    double p50;
    double p99;
};

Row measure(uint16_t port, const std::string& request, const std::string& expected, uint32_t clients,
            double warmup, double seconds) {
    std::atomic<int> phase{0};  // 0 warm-up, 1 measuring, 2 done
    std::vector<std::vector<double>> latencies(clients);
    std::vector<uint64_t> failures(clients, 0);
    std::vector<std::thread> threads;
    for (uint32_t c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::string answer;
            latencies[c].reserve(100000);
            while (phase.load() != 2) {
                const Clock::time_point start = Clock::now();
                const bool ok = exchange(port, request, answer) && answer == expected;
                const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                if (phase.load() != 1) continue;
                if (ok) {
                    latencies[c].push_back(micros);
                } else {
                    ++failures[c];
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    phase = 1;
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    phase = 2;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::thread& t : threads) t.join();

    std::vector<double> all;
    uint64_t failed = 0;
    for (uint32_t c = 0; c < clients; ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        failed += failures[c];
    }
    std::sort(all.begin(), all.end());
    const auto at = [&all](double q) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))];
    };
    return Row{clients, all.size(), failed, elapsed, at(0.50), at(0.99)};
}

int runLoad(uint16_t port, const std::string& requestFile, const std::vector<uint32_t>& clients, double seconds,
            double warmup, const std::string& answerOut, const std::string& label) {
    const std::string request = readFile(requestFile);
    std::string expected;
    if (!exchange(port, request, expected)) fail("no answer from port " + std::to_string(port));
    if (!answerOut.empty()) writeFile(answerOut, expected);
    for (const uint32_t count : clients) {
        const Row row = measure(port, request, expected, count, warmup, seconds);
        std::printf("%-28s %7u %10.0f %10.0f %10.0f %8llu\n", label.c_str(), row.clients,
                    static_cast<double>(row.requests) / row.seconds, row.p50, row.p99,
                    static_cast<unsigned long long>(row.failed));
        std::fflush(stdout);
    }
    return 0;
}

std::vector<uint32_t> parseList(const std::string& text) {
    std::vector<uint32_t> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(static_cast<uint32_t>(std::stoul(item)));
    return out;
}

std::map<std::string, std::string> options(int argc, char** argv, int first) {
    std::map<std::string, std::string> out;
    for (int i = first; i < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) fail(std::string("bad option ") + argv[i]);
        out[argv[i] + 2] = argv[i + 1];
    }
    return out;
}

std::string option(const std::map<std::string, std::string>& all, const std::string& name, const char* fallback) {
    const auto found = all.find(name);
    if (found != all.end()) return found->second;
    if (!fallback) fail("--" + name + " is needed");
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "requests" && argc == 3) return writeRequests(argv[2]);
        if (command == "big" && argc == 4) return writeBig(argv[2], std::stoull(argv[3]));
        if (command == "freeport") {
            std::printf("%u\n", freePort());
            return 0;
        }
        if (command == "null") {
            const auto o = options(argc, argv, 2);
            return runNull(option(o, "port-file", nullptr), option(o, "answer", nullptr),
                           std::stoi(option(o, "slots", "16")));
        }
        if (command == "send") {
            const auto o = options(argc, argv, 2);
            std::string answer;
            if (!exchange(static_cast<uint16_t>(std::stoul(option(o, "port", nullptr))),
                          readFile(option(o, "request", nullptr)), answer)) {
                fail("no whole answer");
            }
            std::fwrite(answer.data(), 1, answer.size(), stdout);
            return 0;
        }
        if (command == "load") {
            const auto o = options(argc, argv, 2);
            return runLoad(static_cast<uint16_t>(std::stoul(option(o, "port", nullptr))),
                           option(o, "request", nullptr), parseList(option(o, "clients", "1,8,16,64")),
                           std::stod(option(o, "seconds", "5")), std::stod(option(o, "warmup", "1")),
                           option(o, "answer-out", ""), option(o, "label", "load"));
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }
    std::fprintf(stderr, "usage: see the head of bench/server/ServerLoad.cpp\n");
    return 2;
}
