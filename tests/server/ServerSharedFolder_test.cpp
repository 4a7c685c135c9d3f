// Two built servers on one classifier folder, as an operator runs them: they
// take turns on its files through the lock files, so neither loses what the
// other committed, each works from the files as they are, and a name is
// created once. The lock files stay few, and a lock folder that another user
// could change is refused at start-up.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LoadTestSupport.h"
#include "support/FolderNames.h"
#include "support/StartLine.h"
#include "support/TempFolder.h"

namespace {

using namespace loadtest;
namespace fs = std::filesystem;

// Servers in installations of their own that keep their classifiers in one
// folder and their lock files in one lock folder.
class SharedFolder {
public:
    explicit SharedFolder(int servers) {
        programtest::Settings configuration = settings("8");
        configuration.classifierRootPath = _classifiers.path() + "/";
        for (int i = 0; i < servers; ++i) {
            _installations.push_back(std::make_unique<programtest::Installation>());
            _installations.back()->configure(configuration);
        }
    }

    // Starts the server of installation i.
    std::unique_ptr<Running> start(int i) { return std::make_unique<Running>(*_installations[i]); }

    std::string path(const std::string& name) const { return _classifiers / (name + ".dat"); }
    std::string file(const std::string& name) const { return programtest::readFile(path(name)); }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }
    const programtest::Installation& installation(int i) const { return *_installations[i]; }
    std::vector<std::string> lockFiles() const { return testsupport::namesIn(_locks.path()); }
    const std::string& lockFolder() const { return _locks.path(); }

private:
    platformtest::LockFolder _locks;
    testsupport::TempFolder _classifiers;
    std::vector<std::unique_ptr<programtest::Installation>> _installations;
};

// Clients of both servers train one classifier at once, each with texts of
// its own. Every train is acknowledged, and the file then holds them all:
// it equals the classifier trained with every text one after another (the
// order does not matter). Both servers, and a third started afterwards,
// classify from that content.
TEST(ServerSharedFolder, TrainsThroughTwoServersAllLandInTheFile) {
    const int CLIENTS = 4, TRAINS = QUARVEL_SANITIZED ? 10 : 40;
    SharedFolder folder(3);
    std::unique_ptr<Running> servers[] = {folder.start(0), folder.start(1)};
    ASSERT_NE(0, servers[0]->port);
    ASSERT_NE(0, servers[1]->port);
    ASSERT_EQ(2000, statusOf(ask(servers[0]->port, writeRequest("shared", requests::create("c") +
                                                                            requests::addClass("a", "words")))));
    // Both have it in memory before the trains start.
    ASSERT_EQ(2000, statusOf(classifyOf(servers[1]->port, "shared")));

    const std::vector<uint64_t> acknowledged =
        trainAtOnce({servers[0]->port, servers[1]->port}, CLIENTS, TRAINS, "shared");
    ASSERT_EQ(static_cast<std::size_t>(2 * CLIENTS * TRAINS), acknowledged.size());

    Model replay;
    replay.addClass("words");
    for (uint64_t number : acknowledged) replay.train("words", text(number));
    const std::string file = folder.file("shared");
    EXPECT_TRUE(file == replay.data()) << "the file lost some of the acknowledged trains";

    const std::string expected = classifyAnswerOf(folder.installation(0), replay.data());
    std::unique_ptr<Running> third = folder.start(2);
    EXPECT_EQ(expected, classifyOf(servers[0]->port, "shared"));
    EXPECT_EQ(expected, classifyOf(servers[1]->port, "shared"));
    EXPECT_EQ(expected, classifyOf(third->port, "shared"));
    for (auto& server : servers) EXPECT_TRUE(server->stop());
    EXPECT_TRUE(third->stop());
}

// A classifier that one server removes is gone for the other, which had it
// in memory: classify and train are answered 4000, and no file comes back.
TEST(ServerSharedFolder, AClassifierRemovedThroughOneServerIsGoneForTheOther) {
    SharedFolder folder(2);
    std::unique_ptr<Running> a = folder.start(0), b = folder.start(1);
    ASSERT_EQ(2000, statusOf(ask(a->port, createRequest("gone", {"words"}, 1))));
    ASSERT_EQ(2000, statusOf(classifyOf(b->port, "gone")));
    ASSERT_EQ(2000, statusOf(ask(a->port, writeRequest("gone", requests::removeClassifier("r")))));
    ASSERT_FALSE(folder.exists("gone"));

    const std::string requestsAfter[] = {
        programtest::classifyRequest("gone", programtest::QUESTION),
        trainRequest("gone", "words", text(2)),
        readRequest("gone", "getInformation", ""),
    };
    for (const std::string& request : requestsAfter) {
        const std::string answer = ask(b->port, request);
        EXPECT_EQ(4000, statusOf(answer)) << answer;
        EXPECT_NE(std::string::npos, answer.find("could not be found")) << answer;
    }
    EXPECT_FALSE(folder.exists("gone"));
    EXPECT_TRUE(a->stop());
    EXPECT_TRUE(b->stop());
}

// One server creates a classifier, trains it at length and then fails a
// call, while the other creates the same name and commits it. Whichever
// comes first, the other's commit stays: the failing one's rollback deletes
// only what it wrote itself.
TEST(ServerSharedFolder, ARollbackOnOneServerNeverDeletesWhatTheOtherCommitted) {
    const int ROUNDS = QUARVEL_SANITIZED ? 5 : 20;
    SharedFolder folder(2);
    std::unique_ptr<Running> a = folder.start(0), b = folder.start(1);
    std::string longText;
    for (uint64_t i = 0; longText.size() < 200000; ++i) longText += word(70000000 + i) + ' ';
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "race" + std::to_string(round);
        const std::string failing = writeRequest(name,
                                                 requests::create("c") + requests::addClass("a", "words") +
                                                     requests::train("t", "words", "t") +
                                                     requests::addClass("again", "words"),
                                                 longText);
        testsupport::StartLine start(2);
        std::string failed, committed;
        std::thread first([&] {
            if (start.arriveAndWait()) failed = ask(a->port, failing);
        });
        std::thread second([&] {
            if (start.arriveAndWait()) committed = ask(b->port, createRequest(name, {"kept"}, 7));
        });
        first.join();
        second.join();
        EXPECT_EQ(4000, statusOf(failed)) << failed;
        EXPECT_EQ(2000, statusOf(committed)) << committed;
        ASSERT_TRUE(folder.exists(name));
        Model kept;
        kept.addClass("kept");
        kept.train("kept", text(7));
        EXPECT_TRUE(folder.file(name) == kept.data());
    }
    EXPECT_TRUE(a->stop());
    EXPECT_TRUE(b->stop());
}

// Both servers create one name at the same moment: exactly one succeeds.
TEST(ServerSharedFolder, ANameCreatedInBothServersAtOnceIsCreatedOnce) {
    const int ROUNDS = QUARVEL_SANITIZED ? 5 : 20;
    SharedFolder folder(2);
    std::unique_ptr<Running> servers[] = {folder.start(0), folder.start(1)};
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "both" + std::to_string(round);
        testsupport::StartLine start(2);
        std::string answers[2];
        std::vector<std::thread> creators;
        for (int s = 0; s < 2; ++s) {
            creators.emplace_back([&, s] {
                if (start.arriveAndWait())
                    answers[s] = ask(servers[s]->port, createRequest(name, {"from" + std::to_string(s)}, 10 + s));
            });
        }
        for (std::thread& creator : creators) creator.join();
        const int won = (statusOf(answers[0]) == 2000) + (statusOf(answers[1]) == 2000);
        EXPECT_EQ(1, won) << answers[0] << "\n" << answers[1];
        const int lost = statusOf(answers[0]) == 2000 ? 1 : 0;
        EXPECT_EQ(4000, statusOf(answers[lost])) << answers[lost];
        EXPECT_NE(std::string::npos, answers[lost].find("Trying to create a classifier that already exists"));
        Model winner;
        winner.addClass("from" + std::to_string(1 - lost));
        winner.train("from" + std::to_string(1 - lost), text(static_cast<uint64_t>(11 - lost)));
        EXPECT_TRUE(folder.file(name) == winner.data());
    }
    for (auto& server : servers) EXPECT_TRUE(server->stop());
}

// Another program writes NEWS.dat beside the served news.dat: a letter-case
// variant that comes first, which every spelling of the name means from then
// on. Reads answer from it and a train adds to its content; news.dat is left
// as it was, and nothing of either file is lost.
TEST(ServerSharedFolder, AnEarlierLetterCaseVariantWrittenBesideALoadedClassifierIsTheOneUsed) {
    SharedFolder folder(1);
    std::unique_ptr<Running> server = folder.start(0);
    ASSERT_EQ(2000, statusOf(ask(server->port, createRequest("news", {"words"}, 1))));
    const std::string served = folder.file("news");
    ASSERT_EQ(2000, statusOf(classifyOf(server->port, "news")));

    Model variant;
    variant.addClass("sports");
    variant.train("sports", text(5));
    programtest::writeFile(folder.path("NEWS"), variant.data());
    EXPECT_EQ(classifyAnswerOf(folder.installation(0), variant.data()), classifyOf(server->port, "news"));
    const std::string trained = ask(server->port, trainRequest("news", "sports", text(6)));
    EXPECT_EQ(2000, statusOf(trained)) << trained;
    variant.train("sports", text(6));
    EXPECT_TRUE(folder.file("NEWS") == variant.data()) << "the variant's own content or the train is lost";
    EXPECT_TRUE(folder.file("news") == served) << "the loaded file was written";
    EXPECT_EQ(classifyAnswerOf(folder.installation(0), variant.data()), classifyOf(server->port, "News"));
    EXPECT_TRUE(server->stop());
}

// Every name that a request touches locks a file, and clients choose the
// names: 5,000 failing creates of 5,000 names leave no more lock files than
// the bound, and the server serves on.
TEST(ServerSharedFolder, ManyNamesLeaveAtMostTheBoundOfLockFiles) {
    const int NAMES = 5000, CLIENTS = 4;
    SharedFolder folder(1);
    std::unique_ptr<Running> server = folder.start(0);
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c) {
        clients.emplace_back([&, c] {
            for (int i = c; i < NAMES; i += CLIENTS) {
                const std::string name = "client" + std::to_string(i);
                const std::string answer = ask(
                    server->port, writeRequest(name, requests::create("c") + requests::addClass("a", "x") +
                                                         requests::addClass("b", "x")));
                if (statusOf(answer) == 4000) ++refused;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(NAMES, refused.load());
    const std::size_t files = folder.lockFiles().size();
    EXPECT_LE(files, static_cast<std::size_t>(platform::mutex::MutexImpl::LOCK_FILES));
    EXPECT_GT(files, 0u);
    EXPECT_TRUE(testsupport::namesIn(fs::path(folder.path("x")).parent_path().string()).empty())
        << "a rolled back creation leaves no file";
    EXPECT_EQ(2000, statusOf(ask(server->port, createRequest("after", {"words"}, 1))));
    EXPECT_TRUE(server->stop());
}

// A lock folder that another user could change (made first by another user,
// as anyone may in /tmp, or writable by others) would fail every classifier
// request; the server refuses to start and says why.
TEST(ServerSharedFolder, ALockFolderOthersCouldChangeIsRefusedAtStartUp) {
    const struct {
        const char* what;
        bool (*prepare)(const std::string& locks);
    } cases[] = {
        {"another user's",
         [](const std::string& locks) {
             fs::create_directory(locks);
             fs::permissions(locks, fs::perms::owner_all);
             // Only root can give a folder away.
             return ::chown(locks.c_str(), 65534, 65534) == 0;
         }},
        {"writable by others",
         [](const std::string& locks) {
             fs::create_directory(locks);
             fs::permissions(locks, fs::perms::all);
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFolder folder(1);
        if (!c.prepare(folder.lockFolder())) {
            EXPECT_NE(0u, ::geteuid());
            continue;
        }
        programtest::ServerRun run(folder.installation(0), {"-config", "quarvel.xml", "-quiet"});
        EXPECT_EQ(1, run.exitCode());
        const std::string log = folder.installation(0).log();
        EXPECT_NE(std::string::npos, log.find(programtest::STARTUP_FAILED + "The lock folder '" +
                                              folder.lockFolder() + "' cannot be used")) << log;
        EXPECT_EQ(std::string::npos, log.find("Starting server on port")) << log;
    }
}

}  // namespace
