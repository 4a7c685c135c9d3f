// The built server when it is killed or its files cannot grow: classifier
// files are whole and hold every acknowledged commit.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LoadTestSupport.h"
#include "support/FolderNames.h"

namespace {

using namespace loadtest;

// One classifier, trained by one client at a time with texts of its own, and
// the same classifier computed in process after each acknowledged commit.
struct Trained {
    explicit Trained(std::string classifierName) : name(std::move(classifierName)) { model.addClass("words"); }
    Trained(const Trained&) = delete;
    Trained& operator=(const Trained&) = delete;

    std::string bodyOf(uint64_t commit) const { return text(std::hash<std::string>()(name) % 1000 * 100000 + commit); }
    // The next train request (the commit after the acknowledged ones).
    std::string nextRequest() const { return trainRequest(name, "words", bodyOf(acknowledged)); }
    void acknowledge() { model.train("words", bodyOf(acknowledged++)); }

    std::string name;
    Model model;
    uint64_t acknowledged = 0;
};

// 50 times: clients train three classifiers, the server is killed with
// SIGKILL at a random moment and started again. Each time every classifier
// file loads and equals the classifier after all acknowledged commits, or
// after those and the one that was under way when the server died: nothing
// acknowledged is lost and nothing half-written is seen.
TEST(ServerFaults, KilledWhileTrainingKeepsEveryAcknowledgedCommit) {
    const int rounds = QUARVEL_SANITIZED ? 10 : 50;
    programtest::Installation installation;
    installation.configure(settings());
    std::vector<std::unique_ptr<Trained>> classifiers;
    for (const char* name : {"one", "two", "three"}) classifiers.push_back(std::make_unique<Trained>(name));
    {
        Running server(installation);
        ASSERT_NE(0, server.port);
        for (const auto& trained : classifiers) {
            ASSERT_EQ(2000, statusOf(ask(server.port, writeRequest(trained->name,
                                                                   "<create id=\"c\"/><addClass id=\"a\" className=\"words\"/>"))));
        }
        ASSERT_TRUE(server.stop());
    }
    std::mt19937 random(20261213);
    int landedUnacknowledged = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Running server(installation);
        ASSERT_NE(0, server.port);
        std::atomic<bool> killed{false};
        std::vector<std::thread> clients;
        for (const auto& each : classifiers) {
            clients.emplace_back([&server, &killed, trained = each.get()] {
                while (!killed) {
                    const std::string answer = ask(server.port, trained->nextRequest(), 20s);
                    if (statusOf(answer) != 2000) {
                        // Only the kill ends an exchange without success.
                        if (!killed) ADD_FAILURE() << "answer before the kill: " << answer;
                        return;
                    }
                    trained->acknowledge();
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 120)(random)));
        killed = true;
        server.run.signal(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, server.run.exitCode());
        for (std::thread& client : clients) client.join();

        for (const auto& each : classifiers) {
            Trained& trained = *each;
            const std::string file = programtest::readFile(installation.path("classifiers/" + trained.name + ".dat"));
            ASSERT_TRUE(Model::loads(file)) << trained.name;
            if (file == trained.model.data()) continue;
            // The commit under way may have reached the file before the kill.
            trained.acknowledge();
            ASSERT_TRUE(file == trained.model.data())
                << trained.name << " holds neither " << trained.acknowledged - 1 << " nor " << trained.acknowledged
                << " commits";
            ++landedUnacknowledged;
        }
    }
    RecordProperty("commits_landed_unacknowledged", landedUnacknowledged);
    uint64_t commits = 0;
    for (const auto& trained : classifiers) commits += trained->acknowledged;
    EXPECT_GT(commits, static_cast<uint64_t>(rounds));
}

// Starts the server with the default action of SIGXFSZ, which ends a
// process that writes past its file size limit, as a shell would start it:
// only the server's own handling keeps it alive then.
std::unique_ptr<Running> startKilledPastTheFileSizeLimit(const programtest::Installation& installation) {
    struct sigaction byDefault {}, previous {};
    byDefault.sa_handler = SIG_DFL;
    const bool set = ::sigaction(SIGXFSZ, &byDefault, &previous) == 0;
    EXPECT_TRUE(set);
    std::unique_ptr<Running> started = std::make_unique<Running>(installation);
    if (set) ::sigaction(SIGXFSZ, &previous, nullptr);
    return started;
}

// A commit whose save cannot write its file (the server runs under a file
// size limit, which refuses writes past it as a full disk does, without root):
// the client gets an error document that tells why, the previous file stays
// whole, no temporary file is left, and the server goes on serving, commits
// of smaller files included. Past the limit the system sends SIGXFSZ, whose
// default action ends the process: the server starts with that default and
// ignores the signal itself.
TEST(ServerFaults, ACommitThatCannotBeWrittenFailsAndKeepsThePreviousFile) {
    constexpr rlim_t LIMIT = 256 * 1024;
    programtest::Installation installation;
    programtest::Settings configuration = settings();
    configuration.maxInput = "10000000";
    installation.configure(configuration);
    std::unique_ptr<Running> started = startKilledPastTheFileSizeLimit(installation);
    Running& server = *started;
    ASSERT_NE(0, server.port);
    ASSERT_TRUE(limitFileSize(server.pid, LIMIT));
    ASSERT_EQ(2000, statusOf(ask(server.port, createRequest("big", {"words"}, 1))));
    ASSERT_EQ(2000, statusOf(ask(server.port, createRequest("small", {"words"}, 2))));
    const std::string classifiers = installation.path("classifiers");
    const std::string path = classifiers + "/big.dat";
    const std::string before = programtest::readFile(path);

    // Words enough for a file well past the limit.
    std::string many;
    for (uint64_t i = 0; many.size() < 4 * LIMIT; ++i) many += word(50000000 + i) + ' ';
    const std::string answer = ask(server.port, trainRequest("big", "words", many));
    EXPECT_EQ(5000, statusOf(answer)) << answer;
    EXPECT_NE(std::string::npos, answer.find("File too large")) << answer;
    EXPECT_TRUE(programtest::readFile(path) == before);
    EXPECT_TRUE(Model::loads(programtest::readFile(path)));
    EXPECT_EQ((std::vector<std::string>{"big.dat", "small.dat"}), testsupport::namesIn(classifiers));

    const std::string classify = readRequest("big", "classify", text(3));
    EXPECT_EQ(2000, statusOf(ask(server.port, classify)));
    EXPECT_EQ(2000, statusOf(ask(server.port, trainRequest("small", "words", text(4)))));
    EXPECT_EQ(2000, statusOf(ask(server.port, trainRequest("big", "words", text(5)))));
    EXPECT_TRUE(server.stop()) << installation.log();
}

// A fault that keeps a commit from writing the classifier file "new" of a
// running server in installation.
using CommitFault = void (*)(const programtest::Installation& installation, const Running& server);

// A create whose commit cannot write the classifier file: its request is
// answered 5000 with the commit's error (reason), the rollback deletes
// nothing that the commit did not write (a folder standing at the file's
// path stays), and the server serves on: a request's failure ends that
// request, never the process.
void expectACreateThatCannotCommitToEndAlone(CommitFault fault, const std::string& reason) {
    programtest::Installation installation;
    installation.configure(settings());
    std::unique_ptr<Running> started = startKilledPastTheFileSizeLimit(installation);
    Running& server = *started;
    ASSERT_NE(0, server.port);
    ASSERT_EQ(2000, statusOf(ask(server.port, createRequest("old", {"words"}, 1))));
    const std::string path = installation.path("classifiers/new.dat");
    fault(installation, server);
    const bool folderThere = std::filesystem::is_directory(path);

    const std::string answer = ask(server.port, createRequest("new", {"words"}, 2));
    EXPECT_EQ(5000, statusOf(answer)) << answer;
    EXPECT_NE(std::string::npos, answer.find(reason)) << answer;
    EXPECT_EQ(2000, statusOf(ask(server.port, readRequest("old", "classify", text(3)))));
    // Answered as nothing: a folder cannot be sized (5000), a missing file is
    // not found (4000).
    const int32_t status = statusOf(ask(server.port, readRequest("new", "classify", text(3))));
    EXPECT_TRUE(status == 4000 || status == 5000) << status;
    EXPECT_EQ(folderThere, std::filesystem::is_directory(path));
    EXPECT_EQ(folderThere, std::filesystem::exists(path));
    std::filesystem::permissions(installation.path("classifiers"), std::filesystem::perms::owner_all);
    EXPECT_TRUE(server.stop()) << installation.log();
}

TEST(ServerFaults, ACreateWhoseCommitCannotWriteItsFileIsAnsweredAndTheServerServesOn) {
    const struct {
        const char* what;
        CommitFault fault;
        const char* reason;
    } cases[] = {
        {"the file's path is a folder",
         [](const programtest::Installation& installation, const Running&) {
             ASSERT_TRUE(std::filesystem::create_directory(installation.path("classifiers/new.dat")));
         },
         "The path names a folder, not a file."},
        {"the file size limit",
         [](const programtest::Installation&, const Running& server) { ASSERT_TRUE(limitFileSize(server.pid, 16)); },
         "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectACreateThatCannotCommitToEndAlone(c.fault, c.reason);
    }
}

TEST(ServerFaults, ACreateInAReadOnlyFolderIsAnsweredAndTheServerServesOn) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder all the same";
    expectACreateThatCannotCommitToEndAlone(
        [](const programtest::Installation& installation, const Running&) {
            std::filesystem::permissions(installation.path("classifiers"),
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        },
        "Permission denied");
}

}  // namespace
