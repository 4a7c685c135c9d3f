// Built servers whose classifier folder is replaced while a write holds its
// classifier's lock, as a deploy does: the folder moved away and a copy put
// at its path, or the root's link turned to a copy. The write that took its
// lock in the old folder stores nothing; the servers go on with the folder
// at the path, where every acknowledged change stays; nobody waits for ever,
// and the server stops at once afterwards.

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "server/LoadTestSupport.h"
#include "support/TempFolder.h"

namespace {

using namespace loadtest;
namespace fs = std::filesystem;

// Whether another process holds one of the lock files in folder.
bool aLockFileIsHeld(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (held) return true;
    }
    return false;
}

// A write that holds its lock for seconds: thirty trains of the class
// "words" with one text of about 4 MB.
std::string longWrite() {
    std::string calls;
    for (int i = 0; i < 30; ++i) calls += requests::train("w" + std::to_string(i), "words", "t");
    return writeRequest("c", calls, text(7, QUARVEL_SANITIZED ? 150000 : 600000));
}

enum class Change { MoveAwayAndCopy, TurnTheLink };
enum class Meanwhile { TrainThroughTheOtherServer, RemoveThroughTheSameServer };

TEST(ServerFolderReplaced, AWriteThatHoldsItsLockWhileTheFolderIsReplacedStoresNothingAndLosesNothing) {
    const struct {
        const char* what;
        Change change;
        Meanwhile meanwhile;
    } cases[] = {
        {"moved away, a train through the other server", Change::MoveAwayAndCopy,
         Meanwhile::TrainThroughTheOtherServer},
        {"moved away, a remove through the same server", Change::MoveAwayAndCopy,
         Meanwhile::RemoveThroughTheSameServer},
        {"link turned, a train through the other server", Change::TurnTheLink, Meanwhile::TrainThroughTheOtherServer},
        {"link turned, a remove through the same server", Change::TurnTheLink, Meanwhile::RemoveThroughTheSameServer},
    };
    const std::string write = longWrite();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platformtest::LockFolder locks;
        testsupport::TempFolder base;
        const std::string root = base / "classifiers";
        if (c.change == Change::TurnTheLink) {
            fs::create_directory(base / "a");
            fs::create_directory_symlink(base / "a", root);
        } else {
            fs::create_directory(root);
        }
        programtest::Installation installations[2];
        for (programtest::Installation& installation : installations) {
            programtest::Settings configuration = settings("8");
            configuration.classifierRootPath = root + "/";
            configuration.maxInput = "-1";
            installation.configure(configuration);
        }
        Running first(installations[0]), second(installations[1]);
        ASSERT_NE(0, first.port);
        ASSERT_NE(0, second.port);
        ASSERT_EQ(2000, statusOf(ask(first.port, createRequest("c", {"words"}, 1))));
        ASSERT_EQ(2000, statusOf(classifyOf(second.port, "c")));

        std::future<std::string> held =
            std::async(std::launch::async, [&] { return ask(first.port, write); });
        const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_LIMIT;
        while (!aLockFileIsHeld(locks.path())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the write never took its lock";
            if (held.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
                FAIL() << "the write ended before the folder could be replaced: " << held.get().substr(0, 2000);
            }
        }
        if (c.change == Change::TurnTheLink) {
            fs::copy(base / "a", base / "b", fs::copy_options::recursive);
            fs::create_directory_symlink(base / "b", base / "next");
            fs::rename(base / "next", root);
        } else {
            fs::rename(root, base / "old");
            fs::copy(base / "old", root, fs::copy_options::recursive);
        }
        ASSERT_EQ(std::future_status::timeout, held.wait_for(std::chrono::milliseconds(0)))
            << "the write ended before the folder was replaced: make it longer";

        const bool train = c.meanwhile == Meanwhile::TrainThroughTheOtherServer;
        std::future<std::string> other = std::async(std::launch::async, [&] {
            return train ? ask(second.port, trainRequest("c", "words", text(2)))
                         : ask(first.port, writeRequest("c", requests::removeClassifier("r")));
        });
        const std::string otherAnswer = other.get();
        const std::string heldAnswer = held.get();
        EXPECT_EQ(2000, statusOf(otherAnswer)) << otherAnswer;
        EXPECT_EQ(5000, statusOf(heldAnswer)) << heldAnswer.substr(0, 2000);
        EXPECT_NE(std::string::npos, heldAnswer.find("The classifier folder was moved or replaced")) << heldAnswer;

        const std::string file = root + "/c.dat";
        if (train) {
            Model model;
            model.addClass("words");
            model.train("words", text(1));
            model.train("words", text(2));
            EXPECT_TRUE(programtest::readFile(file) == model.data()) << "the acknowledged train is not in the file";
            const std::string expected = classifyAnswerOf(installations[0], model.data());
            EXPECT_EQ(expected, classifyOf(first.port, "c"));
            EXPECT_EQ(expected, classifyOf(second.port, "c"));
        } else {
            EXPECT_FALSE(fs::exists(file)) << "the acknowledged removal did not stay";
            EXPECT_EQ(4000, statusOf(classifyOf(first.port, "c")));
            EXPECT_EQ(4000, statusOf(classifyOf(second.port, "c")));
        }
        // A folder that another program moved is no fault of the server's.
        EXPECT_EQ(0u, dumpsIn(installations[0].path("logs")));

        first.run.signal(SIGTERM);
        EXPECT_EQ(0, first.run.exitCode(std::chrono::seconds(1))) << "the server did not stop at once";
        EXPECT_TRUE(second.stop());
    }
}

}  // namespace
