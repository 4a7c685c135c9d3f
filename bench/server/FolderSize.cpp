// What a crowded classifier folder costs the built server (run by hand, not a
// test):
//   server_folder_bench [--server PATH] [--baseline PATH] [--rounds N]
//                       [--small FILES] [--large FILES]
// For each server program, in a folder of FILES small classifier files (200
// and 20,000 unless given), each round starts the server afresh and times
//   first loads  one request that classifies with 200 classifiers that the
//                server has not loaded yet
//   trains       40 requests one after another, each training one classifier
//                once with maxSize set (so the file's size is asked first)
// and prints the median of the rounds (5 unless given) and the large folder's
// median against the small one's. --baseline measures another build the same
// way, in the same rounds. The server runs from a fresh folder of its own on
// a free port of 127.0.0.1 with its own lock folder; everything is removed at
// the end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classifier/ClassifierImpl.h"
#include "server/XmlVocabulary.h"
#include "support/LoopbackClient.h"
#include "support/RequestBuilder.h"

// The environment inherited by this process, copied into each server's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace requests = testsupport::requests;
namespace vocabulary = borvane::quarvel::vocabulary;
using Clock = std::chrono::steady_clock;

// The loads request names classifiers c0 to c199, so every folder must hold at least this many
// files (checked for the small one in main).
constexpr int LOADS = 200;
constexpr int TRAINS = 40;

// Every error ends the process with status 1 after printing the message.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "server_folder_bench: %s\n", message.c_str());
    std::exit(1);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open or write shows up as a failed flush.
    if (!out.flush()) fail("cannot write " + path);
}

// A small classifier as the server makes them, of one class "words".
std::string classifierData(const std::string& text) {
    // One class, trained once and compacted. Every classifier file in an installation gets these
    // same bytes.
    borvane::classifier::ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.addClass("words");
    classifier.train("words", text);
    classifier.compact();
    std::vector<char> data;
    classifier.getTrainingData(data);
    return std::string(data.begin(), data.end());
}

const std::string TEXT = "rain and storm winds in the forecast for the coast tonight";

std::string loadsRequest() {
    std::string calls;
    // 200 classify calls on text q, each with ids built from c0 to c199, so that every call
    // reaches a different classifier file.
    for (int i = 0; i < LOADS; ++i) calls += requests::classify("c" + std::to_string(i), "c" + std::to_string(i), "q");
    return requests::request(requests::plainTexts({{"q", TEXT}}) + requests::readCalls(calls));
}

std::string trainRequest() {
    // One write call on classifier trained, training class words with text q. maxSize is set so
    // the server looks at the file's size before writing.
    return requests::request(requests::plainTexts({{"q", TEXT}}) +
                             requests::writeCalls("trained", requests::train("w", "words", "q"),
                                                  requests::attribute(vocabulary::MAX_SIZE, "100000000")));
}

// Binding port 0 lets the kernel pick a free port, which is read back and released for the server
// to bind.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool exchange(uint16_t port, const std::string& request, std::string& answer) {
    testsupport::LoopbackClient client(port);
    // Allows each request up to 120 seconds; returns false if the exchange fails.
    return client.exchange(request, answer, Clock::now() + std::chrono::seconds(120));
}

// A plain text search for the success status attribute in the answer.
bool succeeded(const std::string& answer) { return answer.find("statusCode=\"2000\"") != std::string::npos; }

// A server program copied into a folder with files classifier files.
class Installation {
public:
    // Layout: classifiers/c0.dat to c{files-1}.dat plus trained.dat, an owner-only locks folder,
    // the program copied as quarvelserver, and the xml folder found beside the original program.
    Installation(const std::string& program, const std::string& folder, int files) : _folder(folder) {
        fs::create_directories(_folder + "/classifiers");
        fs::create_directories(_folder + "/locks");
        fs::permissions(_folder + "/locks", fs::perms::owner_all);
        fs::copy_file(program, _folder + "/quarvelserver");
        fs::copy(fs::path(program).parent_path() / "xml", _folder + "/xml", fs::copy_options::recursive);
        const std::string data = classifierData(TEXT);
        for (int i = 0; i < files; ++i) writeFile(_folder + "/classifiers/c" + std::to_string(i) + ".dat", data);
        writeFile(_folder + "/classifiers/trained.dat", data);
    }

    // Starts the server, waits until it answers and returns its port.
    uint16_t start() {
        // A fresh port on each start, so the config is rewritten every round. Its relative
        // classifierRootPath resolves against the child's working folder set below.
        const uint16_t port = freePort();
        writeFile(_folder + "/config.xml",
                  "<quarvel xmlns=\"http://schemas.borvane.com/quarvel/1/config/ConfigSchema\">\n"
                  "  <port>" + std::to_string(port) + "</port>\n"
                  "  <maxInput>10000000</maxInput>\n  <maxClients>16</maxClients>\n"
                  "  <clientQueueSize>64</clientQueueSize>\n"
                  "  <classifierRootPath>./classifiers/</classifierRootPath>\n"
                  "  <logLevel>error</logLevel>\n  <logMemory>false</logMemory>\n"
                  "  <saveRequests>false</saveRequests>\n</quarvel>\n");
        // Any inherited QUARVEL_LOCK_DIR is dropped, so the only one the server sees points at
        // this installation's locks folder. The 17 is the length of "QUARVEL_LOCK_DIR=".
        std::vector<std::string> variables{"QUARVEL_LOOPBACK_ONLY=1", "QUARVEL_LOCK_DIR=" + _folder + "/locks"};
        for (char** entry = environ; *entry; ++entry) {
            if (std::strncmp(*entry, "QUARVEL_LOCK_DIR=", 17) != 0) variables.emplace_back(*entry);
        }
        // These pointers point into the strings held by variables, which must stay alive until the
        // spawn.
        std::vector<char*> env;
        for (std::string& variable : variables) env.push_back(&variable[0]);
        env.push_back(nullptr);
        std::string program = _folder + "/quarvelserver", config = "-config", file = "config.xml", quiet = "-quiet";
        // Mutable copies, because posix_spawn takes its argument array as char pointers.
        char* argv[] = {&program[0], &config[0], &file[0], &quiet[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A non-standard extension that starts the child in the installation folder, where
        // config.xml and ./classifiers/ are found.
        posix_spawn_file_actions_addchdir_np(&actions, _folder.c_str());
        const int spawned = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) fail("cannot start " + program);
        const std::string probe = requests::request(requests::readCalls(requests::getInformation("i", "trained")));
        // Polls with a small request that uses only trained, at least 400 × 25 ms = 10 s, before
        // giving up. Classifiers c0 to c199 stay unloaded for the loads request.
        for (int i = 0; i < 400; ++i) {
            std::string answer;
            if (exchange(port, probe, answer) && succeeded(answer)) return port;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        fail("the server in " + _folder + " did not answer");
    }

    // Terminates the server and reaps it, so the next round's start of this installation runs
    // alone.
    void stop() {
        ::kill(_pid, SIGTERM);
        int status;
        ::waitpid(_pid, &status, 0);
    }

private:
    std::string _folder;
    pid_t _pid = -1;
};

double milliseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); }

// Takes its argument by value so sorting leaves the caller's figures alone. With an even count,
// this picks the upper middle value: for four values it returns index 2, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    std::vector<double> loads;
    std::vector<double> trains;
};

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options{{"server", ""}, {"baseline", ""}, {"rounds", "5"},
                                               {"small", "200"},  {"large", "20000"}};
    // Options come in name/value pairs. A name without the leading dashes, or one absent from the
    // defaults, fails.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0 || !options.count(argv[i] + 2)) {
            fail(std::string("bad option ") + argv[i]);
        }
        options[argv[i] + 2] = argv[i + 1];
    }
    // An even argc leaves a trailing option without a value, which the loop stopped before. For
    // example, "--rounds 3 --small" gives argc 4.
    if (argc % 2 == 0) fail("every option takes a value");
    // By default, the server program is quarvelserver64 beside this program.
    if (options["server"].empty()) options["server"] = (fs::path(argv[0]).parent_path() / "quarvelserver64").string();
    const int rounds = std::stoi(options["rounds"]);
    const int counts[] = {std::stoi(options["small"]), std::stoi(options["large"])};
    // Only the small count is checked, since the loads request needs files c0 to c199.
    if (counts[0] < LOADS) fail("the small folder must hold at least 200 files");

    std::vector<std::pair<std::string, std::string>> programs{{"server", fs::absolute(options["server"])}};
    if (!options["baseline"].empty()) programs.emplace_back("baseline", fs::absolute(options["baseline"]));

    char pattern[] = "/tmp/quarvel-folder-bench-XXXXXX";
    if (!::mkdtemp(pattern)) fail("cannot make a temporary folder");
    const std::string work = pattern;
    // Indexed [program][0 small, 1 large]. All folders are filled before any timing, so writing
    // thousands of files is never measured.
    std::vector<std::vector<std::unique_ptr<Installation>>> installations;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        installations.emplace_back();
        for (int count : counts) {
            installations.back().push_back(std::make_unique<Installation>(
                programs[p].second, work + "/" + programs[p].first + std::to_string(count), count));
        }
    }

    const std::string loads = loadsRequest(), train = trainRequest();
    std::vector<std::vector<Figures>> figures(programs.size(), std::vector<Figures>(2));
    // Each round starts every program on both folders in turn, and every start is a fresh process.
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            for (int c = 0; c < 2; ++c) {
                Installation& installation = *installations[p][static_cast<std::size_t>(c)];
                const uint16_t port = installation.start();
                std::string answer;
                // Timing starts only after start has seen the probe succeed, so it covers just
                // this request, with its 200 first loads.
                Clock::time_point begin = Clock::now();
                if (!exchange(port, loads, answer) || !succeeded(answer)) fail("the loads failed: " + answer);
                figures[p][static_cast<std::size_t>(c)].loads.push_back(milliseconds(Clock::now() - begin));
                begin = Clock::now();
                // The 40 trains are timed together; the recorded figure is their total in
                // milliseconds, not a per-request time.
                for (int t = 0; t < TRAINS; ++t) {
                    if (!exchange(port, train, answer) || !succeeded(answer)) fail("a train failed: " + answer);
                }
                figures[p][static_cast<std::size_t>(c)].trains.push_back(milliseconds(Clock::now() - begin));
                installation.stop();
            }
        }
    }
    // Removed after the last round, before the figures are printed.
    fs::remove_all(work);

    std::printf("median of %d rounds, in ms      %8s files %8s files   ratio\n", rounds,
                std::to_string(counts[0]).c_str(), std::to_string(counts[1]).c_str());
    for (std::size_t p = 0; p < programs.size(); ++p) {
        // The ratio is large folder over small folder. For example, loads of 30 ms against 15 ms
        // print 2.00.
        const double smallLoads = median(figures[p][0].loads), largeLoads = median(figures[p][1].loads);
        const double smallTrains = median(figures[p][0].trains), largeTrains = median(figures[p][1].trains);
        std::printf("%-8s %d first loads in one request %10.1f %14.1f %8.2f\n", programs[p].first.c_str(), LOADS,
                    smallLoads, largeLoads, largeLoads / smallLoads);
        std::printf("%-8s %d trains with maxSize        %10.1f %14.1f %8.2f\n", programs[p].first.c_str(), TRAINS,
                    smallTrains, largeTrains, largeTrains / smallTrains);
    }
    return 0;
}
