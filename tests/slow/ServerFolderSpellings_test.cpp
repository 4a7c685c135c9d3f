// Built servers on one classifier folder that their configurations spell in
// different ways (through a link, relative or absolute) take one lock per
// classifier, so neither loses what the other acknowledged; a lock folder
// that each server would find from its own folder is refused at start-up;
// and a change whose folder cannot be flushed to disk is answered as done,
// as the file and every server then see it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/LoadTestSupport.h"
#include "support/TempFolder.h"

namespace {

using namespace loadtest;
namespace fs = std::filesystem;

// The tests' configuration with the classifier folder at root.
programtest::Settings rootedAt(const std::string& root) {
    programtest::Settings configuration = settings("8");
    configuration.classifierRootPath = root;
    return configuration;
}

// One server names the folder by its absolute path, the other by a
// relative path through a link in its own folder. Clients of both train one
// classifier at once: every train is acknowledged, and the file holds them
// all, as both servers then answer.
TEST(ServerFolderSpellings, TrainsThroughTwoSpellingsOfOneFolderAllLandInTheFile) {
    const int CLIENTS = 4, TRAINS = QUARVEL_SANITIZED ? 10 : 40;
    platformtest::LockFolder locks;
    testsupport::TempFolder classifiers;
    programtest::Installation direct, linked;
    direct.configure(rootedAt(classifiers.path() + "/"));
    fs::create_directory_symlink(classifiers.path(), linked.path("shared"));
    linked.configure(rootedAt("./shared/"));
    Running servers[] = {Running(direct), Running(linked)};
    ASSERT_NE(0, servers[0].port);
    ASSERT_NE(0, servers[1].port);
    ASSERT_EQ(2000, statusOf(ask(servers[0].port, createRequest("shared", {"words"}, 1))));
    // Both have it in memory before the trains start.
    ASSERT_EQ(2000, statusOf(classifyOf(servers[1].port, "shared")));

    const std::vector<uint64_t> acknowledged =
        trainAtOnce({servers[0].port, servers[1].port}, CLIENTS, TRAINS, "shared");
    ASSERT_EQ(static_cast<std::size_t>(2 * CLIENTS * TRAINS), acknowledged.size());

    Model replay;
    replay.addClass("words");
    replay.train("words", text(1));
    for (uint64_t number : acknowledged) replay.train("words", text(number));
    EXPECT_TRUE(programtest::readFile(classifiers / "shared.dat") == replay.data())
        << "the file lost some of the acknowledged trains";
    const std::string expected = classifyAnswerOf(direct, replay.data());
    for (Running& server : servers) {
        EXPECT_EQ(expected, classifyOf(server.port, "shared"));
        EXPECT_TRUE(server.stop());
    }
}

// Each server would find a relative lock folder from its own folder, and
// servers sharing classifiers would then not share their locks: two servers
// given one relative folder refuse to start, and say why.
TEST(ServerFolderSpellings, ServersGivenARelativeLockFolderDoNotStart) {
    platformtest::LockFolder locks;
    testsupport::TempFolder classifiers;
    programtest::Installation installations[2];
    std::vector<std::unique_ptr<programtest::ServerRun>> runs;
    for (programtest::Installation& installation : installations) {
        installation.configure(rootedAt(classifiers.path() + "/"));
        runs.push_back(std::make_unique<programtest::ServerRun>(
            installation, std::vector<std::string>{"-config", "quarvel.xml", "-quiet"}, "",
            std::vector<std::string>{"QUARVEL_LOCK_DIR=locks"}));
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(1, runs[static_cast<std::size_t>(i)]->exitCode());
        const std::string log = installations[i].log();
        EXPECT_NE(std::string::npos,
                  log.find(programtest::STARTUP_FAILED +
                           "The lock folder 'locks' cannot be used: QUARVEL_LOCK_DIR must name it by an absolute "
                           "path, so that every server that shares a classifier folder takes the same lock files."))
            << log;
        EXPECT_EQ(std::string::npos, log.find("Starting server on port")) << log;
        EXPECT_FALSE(fs::exists(installations[i].path("locks")));
    }
}

// Every flush of a folder fails in the server (a library stands in for
// fsync). A create with a train, a further train and a removal are each
// answered as done, each with the failed flush in the log as an error; the
// file holds what the answers said, and a server started afterwards sees
// the same.
TEST(ServerFolderSpellings, AChangeWhoseFolderCannotBeFlushedIsAnsweredAsDoneAndSeenSo) {
#ifndef QUARVEL_FOLDER_SYNC_FAILURE
    GTEST_SKIP() << "no library stands in for fsync where the sanitizers' runtimes must come first";
#else
    platformtest::LockFolder locks;
    programtest::Installation failing, fresh;
    failing.configure(settings("8"));
    fresh.configure(rootedAt(failing.path("classifiers") + "/"));
    programtest::ServerRun run(failing, {"-config", "quarvel.xml", "-quiet"}, "",
                               {std::string("LD_PRELOAD=") + QUARVEL_FOLDER_SYNC_FAILURE});
    const uint16_t port = run.listeningPort();
    ASSERT_NE(0, port) << failing.log();
    const std::string file = failing.path("classifiers/c.dat");

    EXPECT_EQ(2000, statusOf(ask(port, createRequest("c", {"words"}, 1))));
    const std::string trained = ask(port, trainRequest("c", "words", text(2)));
    EXPECT_EQ(2000, statusOf(trained)) << trained;
    Model model;
    model.addClass("words");
    model.train("words", text(1));
    model.train("words", text(2));
    EXPECT_TRUE(programtest::readFile(file) == model.data());
    const std::string expected = classifyAnswerOf(failing, model.data());
    EXPECT_EQ(expected, classifyOf(port, "c"));
    {
        Running after(fresh);
        EXPECT_EQ(expected, classifyOf(after.port, "c"));
        EXPECT_TRUE(after.stop());
    }

    const std::string removed = ask(port, writeRequest("c", requests::removeClassifier("r")));
    EXPECT_EQ(2000, statusOf(removed)) << removed;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(4000, statusOf(classifyOf(port, "c")));
    {
        Running after(fresh);
        const std::string answer = classifyOf(after.port, "c");
        EXPECT_EQ(4000, statusOf(answer));
        EXPECT_NE(std::string::npos, answer.find("could not be found")) << answer;
        EXPECT_TRUE(after.stop());
    }
    const std::string notFlushed = "The classifier file '" + std::string("./classifiers/c.dat") +
                                   "' was changed, but flushing its folder to disk failed";
    EXPECT_EQ(3u, occurrences(failing.log(), notFlushed)) << failing.log();
    run.signal(SIGTERM);
    EXPECT_EQ(0, run.exitCode());
#endif
}

// A server that the system gives no reports of folder changes (a library
// stands in for their descriptor) says so once at start-up, and serves as
// any other, reading the folder at each file access.
TEST(ServerFolderSpellings, AServerWithoutReportsOfFolderChangesSaysSoOnceAndServes) {
#ifndef QUARVEL_NO_FOLDER_REPORTS
    GTEST_SKIP() << "no library stands in for the system's reports where the sanitizers' runtimes must come first";
#else
    platformtest::LockFolder locks;
    programtest::Installation installation;
    programtest::Settings configuration = settings("8");
    configuration.logLevel = "log";
    installation.configure(configuration);
    programtest::ServerRun run(installation, {"-config", "quarvel.xml", "-quiet"}, "",
                               {std::string("LD_PRELOAD=") + QUARVEL_NO_FOLDER_REPORTS});
    const uint16_t port = run.listeningPort();
    ASSERT_NE(0, port) << installation.log();
    EXPECT_EQ(2000, statusOf(ask(port, createRequest("c", {"words"}, 1))));
    // Another program writes a letter-case variant that comes first.
    programtest::writeFile(installation.path("classifiers/C.dat"),
                           programtest::readFile(installation.path("classifiers/c.dat")));
    EXPECT_EQ(2000, statusOf(ask(port, trainRequest("c", "words", text(2)))));
    Model model;
    model.addClass("words");
    model.train("words", text(1));
    model.train("words", text(2));
    EXPECT_TRUE(programtest::readFile(installation.path("classifiers/C.dat")) == model.data())
        << "the variant that another program wrote was not the one trained";
    const std::string log = installation.log();
    EXPECT_EQ(1u, occurrences(log, "The system does not report the changes of the classifier folder './classifiers/' "
                                   "to the server, so every use of a classifier file reads the whole folder"))
        << log;
    EXPECT_NE(std::string::npos, log.find("Too many open files")) << log;
    run.signal(SIGTERM);
    EXPECT_EQ(0, run.exitCode());
#endif
}

}  // namespace
