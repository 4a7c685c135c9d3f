// The built server and the files that clients reach: resets cannot fill the
// logs folder with dumps, a classifier file that is a symbolic link is never
// read or written through, and every spelling of a classifier's name means
// one file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LoadTestSupport.h"
#include "server/LogImpl.h"
#include "support/FolderNames.h"
#include "support/TempFolder.h"

namespace {

using namespace loadtest;
using testsupport::namesIn;

// The bytes of the files below folder.
uint64_t folderBytes(const std::string& folder) {
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

// A classifier file of one class trained with one text.
std::string classifierOf(const std::string& className, uint64_t textNumber) {
    Model model;
    model.addClass(className);
    model.train(className, text(textNumber));
    return model.data();
}

// Two client threads connect and reset count times between them; returns
// the number of connections made.
int resetConnections(uint16_t port, int count) {
    std::atomic<int> made{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < 2; ++k) {
        clients.emplace_back([&made, port, count] {
            for (int i = 0; i < count / 2; ++i) {
                testsupport::LoopbackClient client(port);
                if (!client.connect()) continue;
                ++made;
                client.reset();
            }
        });
    }
    for (std::thread& client : clients) client.join();
    return made;
}

const std::string RESET_ENTRY = "An SocketException when running a connection with id ";

// Whether every connection accepted so far has ended before the limit: a
// request answered after the resets was accepted after them, and each
// connection logs its end. (A connection reset while it still waits in the
// system's queue may never reach the server.)
bool connectionsEnded(const Running& server, const programtest::Installation& installation) {
    if (ask(server.port, readRequest("none", "getInformation", "")).empty()) return false;
    const auto deadline = Clock::now() + 60s;
    for (;;) {
        const std::string log = installation.log();
        if (occurrences(log, "Creating connection with id ") == occurrences(log, "Finished connection with id "))
            return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// Every reset is an error entry with a dump, as any error is; but the logs
// folder keeps only the newest dumps, so two clients resetting connections
// without end cannot fill the disk. Logged at level log, the most the log
// writes per connection: 2,000 resets grow the logs folder by less than 5 MB.
TEST(ServerFiles, ResetsCannotFillTheLogsFolderWithDumps) {
    const int resets = QUARVEL_SANITIZED ? 400 : 4000;
    programtest::Installation installation;
    programtest::Settings configuration = settings();
    configuration.logLevel = "log";
    installation.configure(configuration);
    Running server(installation);
    ASSERT_NE(0, server.port);
    const std::string logs = installation.path("logs");
    const uint64_t before = folderBytes(logs);

    const int first = resetConnections(server.port, resets / 2);
    ASSERT_TRUE(connectionsEnded(server, installation));
    const uint64_t growth = folderBytes(logs) - before;
    RecordProperty("logs_growth_bytes_per_reset", static_cast<int>(growth / static_cast<uint64_t>(first)));
    // Sanitized builds write larger dumps (their memory maps are longer).
    if (!QUARVEL_SANITIZED) {
        EXPECT_LT(growth, 5u * 1000 * 1000) << first << " resets";
    }

    resetConnections(server.port, resets / 2);
    ASSERT_TRUE(connectionsEnded(server, installation));
    const std::string log = installation.log();
    ASSERT_GT(occurrences(log, RESET_ENTRY), 2 * borvane::quarvel::LogImpl::DUMPS_KEPT);
    EXPECT_EQ(borvane::quarvel::LogImpl::DUMPS_KEPT, dumpsIn(logs));
    // The newest dump named in the log is one of those kept.
    const std::string dumpLine = "Dump is here: ./logs/";
    const std::size_t last = log.rfind(dumpLine) + dumpLine.size();
    EXPECT_TRUE(std::filesystem::exists(logs + "/" + log.substr(last, log.find('\n', last) - last)));

    EXPECT_EQ(2000, statusOf(ask(server.port, createRequest("after", {"words"}, 1))));
    EXPECT_TRUE(server.stop());
}

// Links in the classifier folder that point out of it: to a system file and
// to a valid classifier file. Whatever a client asks under their names, the
// server neither reads nor writes what they point to, and says why.
TEST(ServerFiles, AClassifierFileThatIsALinkIsNeverReadOrWrittenThrough) {
    programtest::Installation installation;
    installation.configure(settings());
    std::filesystem::create_directory(installation.path("classifiers"));
    programtest::writeFile(installation.path("classifiers/inside.dat"), classifierOf("words", 1));
    testsupport::TempFolder outside;
    const std::string secret = "root:x:0:0:root:/root:/bin/bash\n";
    const std::string model = classifierOf("words", 2);
    programtest::writeFile(outside / "passwd", secret);
    programtest::writeFile(outside / "model.dat", model);
    ASSERT_EQ(0, ::symlink((outside / "passwd").c_str(), installation.path("classifiers/linkout.dat").c_str()));
    ASSERT_EQ(0, ::symlink((outside / "model.dat").c_str(), installation.path("classifiers/linkmodel.dat").c_str()));
    Running server(installation);
    ASSERT_NE(0, server.port);

    for (const char* name : {"linkout", "linkmodel", "LinkOut"}) {
        SCOPED_TRACE(name);
        const std::string requests[] = {readRequest(name, "classify", text(3)), trainRequest(name, "words", text(4)),
                                        readRequest(name, "getInformation", "")};
        for (const std::string& request : requests) {
            const std::string answer = ask(server.port, request);
            EXPECT_EQ(5000, statusOf(answer)) << answer;
            EXPECT_NE(std::string::npos, answer.find("symbolic links")) << answer;
            EXPECT_EQ(std::string::npos, answer.find("root")) << answer;
            EXPECT_EQ(std::string::npos, answer.find("1953460082")) << answer;
        }
        // The name is taken.
        EXPECT_EQ(4000, statusOf(ask(server.port, createRequest(name, {"words"}, 5))));
    }
    EXPECT_EQ(secret, programtest::readFile(outside / "passwd"));
    EXPECT_EQ(model, programtest::readFile(outside / "model.dat"));
    EXPECT_EQ((std::vector<std::string>{"model.dat", "passwd"}), namesIn(outside.path()));
    EXPECT_EQ((std::vector<std::string>{"inside.dat", "linkmodel.dat", "linkout.dat"}),
              namesIn(installation.path("classifiers")));

    // A removal takes the link away, not what it names.
    EXPECT_EQ(2000, statusOf(ask(server.port, writeRequest("linkout", testsupport::requests::removeClassifier("r")))));
    EXPECT_EQ((std::vector<std::string>{"inside.dat", "linkmodel.dat"}), namesIn(installation.path("classifiers")));
    EXPECT_EQ(secret, programtest::readFile(outside / "passwd"));
    EXPECT_EQ(2000, statusOf(ask(server.port, readRequest("inside", "classify", text(3)))));
    EXPECT_TRUE(server.stop()) << installation.log();
}

// Upper.dat and upper.dat in the classifier folder: the server takes names
// that differ only in letter case as one classifier, and every spelling
// reads, writes and removes the same file of the two, Upper.dat (the first in
// listing order).
TEST(ServerFiles, EverySpellingOfAClassifierNameMeansOneFile) {
    programtest::Installation installation;
    installation.configure(settings());
    std::filesystem::create_directory(installation.path("classifiers"));
    const std::string capital = classifierOf("capital", 1);
    const std::string lower = classifierOf("lower", 2);
    programtest::writeFile(installation.path("classifiers/Upper.dat"), capital);
    programtest::writeFile(installation.path("classifiers/upper.dat"), lower);
    Running server(installation);
    ASSERT_NE(0, server.port);

    // The lower-case spelling first: it exists as written too.
    for (const char* spelling : {"upper", "UPPER", "Upper"}) {
        const std::string answer = ask(server.port, readRequest(spelling, "getInformation", ""));
        EXPECT_EQ(2000, statusOf(answer)) << answer;
        EXPECT_NE(std::string::npos, answer.find("\"capital\"")) << spelling << ": " << answer;
    }
    EXPECT_EQ(2000, statusOf(ask(server.port, trainRequest("uPPER", "capital", text(3)))));
    EXPECT_NE(capital, programtest::readFile(installation.path("classifiers/Upper.dat")));
    EXPECT_EQ(lower, programtest::readFile(installation.path("classifiers/upper.dat")));
    EXPECT_EQ((std::vector<std::string>{"Upper.dat", "upper.dat"}), namesIn(installation.path("classifiers")));

    // What was read is what goes.
    EXPECT_EQ(2000, statusOf(ask(server.port, writeRequest("upper", testsupport::requests::removeClassifier("r")))));
    EXPECT_EQ((std::vector<std::string>{"upper.dat"}), namesIn(installation.path("classifiers")));
    EXPECT_EQ(lower, programtest::readFile(installation.path("classifiers/upper.dat")));
    EXPECT_TRUE(server.stop()) << installation.log();
}

}  // namespace
