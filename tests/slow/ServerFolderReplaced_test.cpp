// Built servers whose classifier folder is replaced while a write holds its
// classifier's lock, as a deploy does: the folder moved away and a copy put
// at its path, or the root's link turned to a copy; and put back again, as a
// roll-back does; or exchanged with a standby folder in one step, as a
// rotation does. The write that took its lock in the old folder stores
// nothing unless that folder stands at the path when it stores, and only
// over the file its copy was read from; the servers go on with the folder at
// the path, where every acknowledged change stays; nobody waits for ever,
// and a stop ends every wait.

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/LoadTestSupport.h"
#include "classifier/ClassifierImpl.h"
#include "support/FolderNames.h"
#include "support/StartLine.h"
#include "support/TempFolder.h"

namespace {

using namespace loadtest;
namespace fs = std::filesystem;

// Whether another process holds one of the lock files in folder.
bool aLockFileIsHeld(const std::string& folder);

// Exchanges the folders a and b in one step, as the rotation of a folder and
// its standby does; false where the file system cannot (the test is then
// skipped).
bool exchangeFolders(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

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

// The text of a long write.
std::string longText() { return text(7, QUARVEL_SANITIZED ? 150000 : 600000); }

// A write that holds its lock for seconds: trains of the class "words" with
// one text of about 4 MB.
std::string longWrite(int trains = 30) {
    std::string calls;
    for (int i = 0; i < trains; ++i) calls += requests::train("w" + std::to_string(i), "words", "t");
    return writeRequest("c", calls, longText());
}

// How long an exchange may last that waits for a long write: the write
// takes longer on a machine busy with other work. The waits below end one
// sooner when the server stops working, and ctest's limit bounds the whole.
constexpr auto WRITE_LIMIT = 500s;

// Sends request to the server at port, and waits for the answer as long as
// WRITE_LIMIT.
std::future<std::string> askLong(uint16_t port, const std::string& request) {
    return std::async(std::launch::async, [port, request] { return ask(port, request, WRITE_LIMIT); });
}

// Waits until done() while the server process pid works: as long as it
// uses processor time, whatever else the machine does. False once it has
// used none for EXCHANGE_LIMIT first (it hangs).
template <class Done>
bool whileWorking(pid_t pid, Done done) {
    uint64_t ticks = cpuTicks(pid);
    Clock::time_point quietSince = Clock::now();
    while (!done()) {
        const uint64_t now = cpuTicks(pid);
        if (now != ticks) {
            ticks = now;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince > EXCHANGE_LIMIT) {
            return false;
        }
    }
    return true;
}

// The answer of a request that the server at pid works at, or that waits
// for its work (a long write), waited for while it works (whileWorking).
// When it hangs, the test fails and the server is killed, so that nothing
// waits for it any more.
std::string answerOfWork(pid_t pid, std::future<std::string>& answer) {
    if (!whileWorking(pid, [&] { return answer.wait_for(100ms) == std::future_status::ready; })) {
        ADD_FAILURE() << "the server stopped working with the answer pending";
        ::kill(pid, SIGKILL);
    }
    return answer.get();
}

// The exit code of a stopping server once it has finished what it works at,
// waited for while it works (whileWorking); -1 when it hangs.
int exitAfterWork(Running& server) {
    int code = -1;
    whileWorking(server.pid, [&] {
        code = server.run.exitCode(100ms);
        return code != -1;
    });
    return code;
}

enum class Change { MoveAwayAndCopy, TurnTheLink };
// The file of a classifier of the class "words" trained with texts, one
// after another.
std::string trainedWith(const std::vector<std::string>& texts) {
    Model model;
    model.addClass("words");
    for (const std::string& trained : texts) model.train("words", trained);
    return model.data();
}

// A classifier folder whose path can be given a copy of it and then the
// folder itself again: root is either the folder (moved away and a copy put
// at its path; put back by moving the copy away and the folder back) or a
// link to it (turned to a copy, and back). Copies take every file, dot files
// too, as `cp -a` and `rsync -a` do.
class ReplaceableFolder {
public:
    explicit ReplaceableFolder(Change change) : _change(change), _root(_base / "classifiers") {
        if (_change == Change::TurnTheLink) {
            fs::create_directory(_base / "a");
            fs::create_directory_symlink(_base / "a", _root);
        } else {
            fs::create_directory(_root);
        }
    }

    // The classifier folder as the servers' root names it.
    const std::string& root() const { return _root; }
    std::string file(const std::string& name) const { return _root + "/" + name + ".dat"; }

    // Puts a copy of the folder at the path; the folder itself is then at
    // original().
    void replace() {
        if (_change == Change::TurnTheLink) {
            fs::copy(_base / "a", _base / "b", fs::copy_options::recursive);
            turnLinkTo(_base / "b");
        } else {
            fs::rename(_root, original());
            fs::copy(original(), _root, fs::copy_options::recursive);
        }
    }

    // Puts the folder back at the path; the copy is then at copy().
    void putBack() {
        if (_change == Change::TurnTheLink) {
            turnLinkTo(_base / "a");
        } else {
            fs::rename(_root, copy());
            fs::rename(original(), _root);
        }
    }

    // Where the folder is while its copy stands at the path.
    std::string original() const { return _change == Change::TurnTheLink ? _base / "a" : _base / "old"; }
    // Where the copy is once the folder is back.
    std::string copy() const { return _change == Change::TurnTheLink ? _base / "b" : _base / "away"; }

private:
    void turnLinkTo(const std::string& folder) {
        fs::create_directory_symlink(folder, _base / "next");
        fs::rename(_base / "next", _root);
    }

    const Change _change;
    testsupport::TempFolder _base;
    const std::string _root;
};

// The temporary files of saves in folder (their names begin with a dot).
std::vector<std::string> temporaryFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : testsupport::namesIn(folder)) {
        if (name.rfind(".~", 0) == 0) found.push_back(name);
    }
    return found;
}

// Configures installation for a server on the classifier folder root,
// which keeps the requests it takes up when saveRequests says so.
void configureOn(const programtest::Installation& installation, const std::string& root,
                 const std::string& maxClients = "8", bool saveRequests = false) {
    programtest::Settings configuration = settings(maxClients);
    if (saveRequests) configuration.saveRequests = "true";
    configuration.classifierRootPath = root + "/";
    configuration.maxInput = "-1";
    configuration.logLevel = "log";
    installation.configure(configuration);
}

// Lines of the log at level error (a line of level log is not one).
std::size_t errorLines(const programtest::Installation& installation) {
    return occurrences(installation.log(), "[Error]");
}

// Answers of a held write whose case shows nothing of the commit it is
// about, which is then run again, a few times at most:
// - The write looks, once it has taken its lock, whether the folder it
//   locked still stands at the path, and takes the lock of the folder there
//   then if not. Replaced between the two, the write works in the copy: it
//   finds no classifier while the copy is not complete yet (4000, as it
//   should), and otherwise stores in the copy (2000) while the copy stands
//   at the path at its commit, or is refused.
// - On a busy machine, the write may end (refused, its folder replaced)
//   before the test is done with the copy.
// Whether heldAnswer is such an answer, for a folder replaced by change,
// where a write refused (refused) or one that stored (stored) is one.
constexpr int ATTEMPTS = 4;
bool showsNothingOfTheCommit(Change change, const std::string& heldAnswer, bool refused, bool stored) {
    const int status = statusOf(heldAnswer);
    if (change == Change::MoveAwayAndCopy && status == 4000 &&
        heldAnswer.find("The requested classifier could not be found.") != std::string::npos) {
        return true;
    }
    if (status == 2000) return stored;
    return refused && status == 5000 &&
           heldAnswer.find("The classifier folder was moved or replaced") != std::string::npos;
}

// Whether the write is still running once the folder was replaced or put
// back (when), and if not, whether its case is run again or failed (its
// write is too short).
enum class Held { Running, RunAgain, EndedTooSoon };
Held stillRunning(std::future<std::string>& held, Change change, int attempt, const char* when) {
    if (held.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) return Held::Running;
    const std::string heldAnswer = held.get();
    if (attempt < ATTEMPTS && showsNothingOfTheCommit(change, heldAnswer, true, true)) return Held::RunAgain;
    ADD_FAILURE() << "the write ended before the folder was " << when
                  << ": make it longer: " << heldAnswer.substr(0, 2000);
    return Held::EndedTooSoon;
}

// Waits until a write of the server holds a classifier's lock in the lock
// folder, and fails unless answer is still pending then.
void awaitHeldLock(const std::string& lockFolder, std::future<std::string>& answer) {
    const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_LIMIT;
    while (!aLockFileIsHeld(lockFolder)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the write never took its lock";
        if (answer.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
            FAIL() << "the write ended before the folder could be replaced: " << answer.get().substr(0, 2000);
        }
    }
}

// Sends write to the server at port (held), waits until it holds its
// classifier's lock (lockFolder: the lock files' folder), and replaces
// folder: whether the write still runs then (stillRunning); a fatal failure
// on the way ends the case as a write that ended too soon does.
Held writeAndReplace(uint16_t port, const std::string& write, const std::string& lockFolder,
                     ReplaceableFolder& folder, Change change, int attempt, std::future<std::string>& held) {
    held = askLong(port, write);
    awaitHeldLock(lockFolder, held);
    if (testing::Test::HasFatalFailure()) return Held::EndedTooSoon;
    folder.replace();
    return stillRunning(held, change, attempt, "replaced");
}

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
        for (int attempt = 1;; ++attempt) {
            platformtest::LockFolder locks;
            ReplaceableFolder folder(c.change);
            programtest::Installation installations[2];
            for (programtest::Installation& installation : installations) {
                programtest::Settings configuration = settings("8");
                configuration.classifierRootPath = folder.root() + "/";
                configuration.maxInput = "-1";
                installation.configure(configuration);
            }
            Running first(installations[0]), second(installations[1]);
            ASSERT_NE(0, first.port);
            ASSERT_NE(0, second.port);
            ASSERT_EQ(2000, statusOf(ask(first.port, createRequest("c", {"words"}, 1))));
            ASSERT_EQ(2000, statusOf(classifyOf(second.port, "c")));

            std::future<std::string> held;
            const Held running = writeAndReplace(first.port, write, locks.path(), folder, c.change, attempt, held);
            if (running == Held::EndedTooSoon) return;
            if (running == Held::RunAgain) continue;

            const bool train = c.meanwhile == Meanwhile::TrainThroughTheOtherServer;
            const std::string otherRequest =
                train ? trainRequest("c", "words", text(2)) : writeRequest("c", requests::removeClassifier("r"));
            // A removal through the same server waits for the held write.
            std::future<std::string> other = askLong(train ? second.port : first.port, otherRequest);
            const std::string otherAnswer = answerOfWork(first.pid, other);
            const std::string heldAnswer = answerOfWork(first.pid, held);
            if (attempt < ATTEMPTS && showsNothingOfTheCommit(c.change, heldAnswer, false, true)) continue;
            EXPECT_EQ(2000, statusOf(otherAnswer)) << otherAnswer;
            EXPECT_EQ(5000, statusOf(heldAnswer)) << heldAnswer.substr(0, 2000);
            EXPECT_NE(std::string::npos, heldAnswer.find("The classifier folder was moved or replaced")) << heldAnswer;

            const std::string file = folder.file("c");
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
            break;
        }
    }
}

enum class InTheCopy { Classify, Train };

// The folder is replaced by a copy and put back while a write holds its
// lock, and meanwhile the server serves a request on that classifier from
// the copy. The write is stored in the folder, which stands at the path
// again when it commits, and the next write through the same server adds to
// it: it does not work from what the server read in the copy. (A train in
// the copy is in the copy: the folder put back never had it.)
TEST(ServerFolderReplaced, AWriteDuringWhichTheFolderIsReplacedAndPutBackIsKeptByTheNextWrite) {
    const struct {
        const char* what;
        Change change;
        InTheCopy request;
    } cases[] = {
        {"moved away and back, a classify in the copy", Change::MoveAwayAndCopy, InTheCopy::Classify},
        {"moved away and back, a train in the copy", Change::MoveAwayAndCopy, InTheCopy::Train},
        {"link turned and back, a classify in the copy", Change::TurnTheLink, InTheCopy::Classify},
        {"link turned and back, a train in the copy", Change::TurnTheLink, InTheCopy::Train},
    };
    const int TRAINS = 12;
    const std::string write = longWrite(TRAINS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int attempt = 1;; ++attempt) {
            platformtest::LockFolder locks;
            ReplaceableFolder folder(c.change);
            programtest::Installation installation;
            configureOn(installation, folder.root());
            Running server(installation);
            ASSERT_NE(0, server.port);
            ASSERT_EQ(2000, statusOf(ask(server.port, createRequest("c", {"words"}, 1))));
            ASSERT_EQ(2000, statusOf(classifyOf(server.port, "c")));

            std::future<std::string> held = askLong(server.port, write);
            awaitHeldLock(locks.path(), held);
            if (HasFatalFailure()) return;
            folder.replace();
            const std::string inCopy = c.request == InTheCopy::Classify
                                           ? classifyOf(server.port, "c")
                                           : ask(server.port, trainRequest("c", "words", text(2)));
            EXPECT_EQ(2000, statusOf(inCopy)) << inCopy;
            folder.putBack();
            const Held running = stillRunning(held, c.change, attempt, "put back");
            if (running == Held::EndedTooSoon) return;
            if (running == Held::RunAgain) continue;

            const std::string heldAnswer = answerOfWork(server.pid, held);
            if (attempt < ATTEMPTS && showsNothingOfTheCommit(c.change, heldAnswer, true, false)) continue;
            EXPECT_EQ(2000, statusOf(heldAnswer)) << heldAnswer.substr(0, 2000);
            const std::string next = ask(server.port, trainRequest("c", "words", text(3)));
            EXPECT_EQ(2000, statusOf(next)) << next;

            std::vector<std::string> texts{text(1)};
            texts.insert(texts.end(), TRAINS, longText());
            texts.push_back(text(3));
            const std::string expected = trainedWith(texts);
            EXPECT_TRUE(programtest::readFile(folder.file("c")) == expected)
                << "the file at the path lost the held write or the next one";
            EXPECT_EQ(classifyAnswerOf(installation, expected), classifyOf(server.port, "c"));
            EXPECT_EQ(0u, dumpsIn(installation.path("logs")));
            EXPECT_TRUE(server.stop());
            break;
        }
    }
}

#ifdef QUARVEL_FILE_STEP_GATE
enum class HeldStep { SaveOfATrain, RemoveOfTheClassifier };

// A write whose last step (the rename of its written copy over the file, or
// the removal of the file) is held while the folder is replaced by a copy
// that takes dot files, the written copy among them, and another server
// trains the classifier in the copy. The held write is refused as a write
// in a replaced folder is: at level log, without a dump, leaving no file
// behind; the other server's acknowledged train stays in the file at the
// path.
TEST(ServerFolderReplaced, AChangeHeldInItsLastStepWhileTheFolderIsReplacedIsRefusedAndLosesNothing) {
    const struct {
        const char* what;
        Change change;
        HeldStep step;
    } cases[] = {
        {"moved away, the rename of a save held", Change::MoveAwayAndCopy, HeldStep::SaveOfATrain},
        {"moved away, a removal held", Change::MoveAwayAndCopy, HeldStep::RemoveOfTheClassifier},
        {"link turned, the rename of a save held", Change::TurnTheLink, HeldStep::SaveOfATrain},
        {"link turned, a removal held", Change::TurnTheLink, HeldStep::RemoveOfTheClassifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platformtest::LockFolder locks;
        ReplaceableFolder folder(c.change);
        testsupport::TempFolder gate;
        programtest::Installation installations[2];
        for (const programtest::Installation& installation : installations) configureOn(installation, folder.root());
        Running gated(installations[0], {programtest::preloading(QUARVEL_FILE_STEP_GATE), "QUARVEL_GATE_NAME=c.dat",
                                         "QUARVEL_GATE_FOLDER=" + gate.path()});
        Running other(installations[1]);
        ASSERT_NE(0, gated.port);
        ASSERT_NE(0, other.port);
        ASSERT_EQ(2000, statusOf(ask(gated.port, createRequest("c", {"words"}, 1))));

        programtest::writeFile(gate / "arm", "");
        std::future<std::string> held = std::async(std::launch::async, [&] {
            return ask(gated.port, c.step == HeldStep::SaveOfATrain
                                       ? trainRequest("c", "words", text(2))
                                       : writeRequest("c", requests::removeClassifier("r")));
        });
        const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_LIMIT;
        while (!fs::exists(gate / "held")) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the step was never held";
            ASSERT_EQ(std::future_status::timeout, held.wait_for(std::chrono::milliseconds(1)))
                << "the write ended before its step was held: " << held.get();
        }
        folder.replace();
        const std::string trained = ask(other.port, trainRequest("c", "words", text(3)));
        EXPECT_EQ(2000, statusOf(trained)) << trained;
        programtest::writeFile(gate / "go", "");

        const std::string heldAnswer = held.get();
        EXPECT_EQ(5000, statusOf(heldAnswer)) << heldAnswer;
        EXPECT_NE(std::string::npos, heldAnswer.find("The classifier folder was moved or replaced")) << heldAnswer;
        const std::string expected = trainedWith({text(1), text(3)});
        EXPECT_TRUE(programtest::readFile(folder.file("c")) == expected)
            << "the train that the other server acknowledged is not in the file at the path";
        EXPECT_EQ(classifyAnswerOf(installations[0], expected), classifyOf(gated.port, "c"));
        // The folder that the held write locked still holds the file as the
        // write found it.
        EXPECT_TRUE(programtest::readFile(folder.original() + "/c.dat") == trainedWith({text(1)}))
            << "the held write changed the folder it locked after it was replaced";
        EXPECT_EQ(std::vector<std::string>(), temporaryFilesIn(folder.root()));
        EXPECT_EQ(std::vector<std::string>(), temporaryFilesIn(folder.original()));
        EXPECT_NE(std::string::npos, installations[0].log().find("The classifier folder was moved or replaced"))
            << installations[0].log();
        EXPECT_EQ(0u, errorLines(installations[0])) << installations[0].log();
        EXPECT_EQ(0u, dumpsIn(installations[0].path("logs")));
        EXPECT_TRUE(gated.stop());
        EXPECT_TRUE(other.stop());
    }
}
#endif

#ifdef QUARVEL_FILE_STEP_GATE
// A classifier folder with an installation configured on it, and a folder
// for the gate library's switches (FileStepGate.cpp).
struct GatedFolder {
    GatedFolder() { configureOn(installation, root); }
    // The environment of a server through which the gate sees the changes
    // of the file c.dat.
    std::vector<std::string> gated() const {
        return {programtest::preloading(QUARVEL_FILE_STEP_GATE), "QUARVEL_GATE_NAME=c.dat",
                "QUARVEL_GATE_FOLDER=" + gate.path()};
    }

    platformtest::LockFolder locks;
    testsupport::TempFolder base;
    testsupport::TempFolder gate;
    const fs::path root = made(base / "classifiers");
    programtest::Installation installation;

private:
    static fs::path made(const fs::path& folder) {
        fs::create_directory(folder);
        return folder;
    }
};
#endif

// The classifier folder removed (`rm -r`: its files first, then the folder)
// while the server writes: a change whose written copy or file went
// meanwhile, and changes that find no folder at the path at all, are
// answered as changes in a replaced folder (5000, logged at level log,
// without a dump), not as failures of the server.
TEST(ServerFolderReplaced, ChangesInARemovedFolderAreAnsweredAsChangesInAReplacedOne) {
#ifndef QUARVEL_FILE_STEP_GATE
    GTEST_SKIP() << "no gate";
#else
    const GatedFolder folder;
    const fs::path& root = folder.root;
    const testsupport::TempFolder& gate = folder.gate;
    const programtest::Installation& installation = folder.installation;
    Running server(installation, folder.gated());
    ASSERT_NE(0, server.port);
    ASSERT_EQ(2000, statusOf(ask(server.port, createRequest("c", {"words"}, 1))));
    const auto refusedAsReplaced = [](const std::string& answer) {
        return statusOf(answer) == 5000 &&
               answer.find("The classifier folder was moved or replaced") != std::string::npos;
    };

    programtest::writeFile(gate / "arm", "");
    std::future<std::string> held =
        std::async(std::launch::async, [&] { return ask(server.port, trainRequest("c", "words", text(2))); });
    const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_LIMIT;
    while (!fs::exists(gate / "held")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the save's rename was never held";
        ASSERT_EQ(std::future_status::timeout, held.wait_for(std::chrono::milliseconds(1))) << held.get();
    }
    // The files go first, the written copy with them, while the folder
    // still stands at the path.
    for (const std::string& name : testsupport::namesIn(root)) fs::remove(root / name);
    programtest::writeFile(gate / "go", "");
    const std::string heldAnswer = held.get();
    EXPECT_TRUE(refusedAsReplaced(heldAnswer)) << heldAnswer;
    fs::remove(root);

    const std::string created =
        ask(server.port, writeRequest("d", requests::create("c") + requests::addClass("a", "w")));
    EXPECT_TRUE(refusedAsReplaced(created)) << created;
    const std::string removed = ask(server.port, writeRequest("c", requests::removeClassifier("r")));
    EXPECT_TRUE(refusedAsReplaced(removed)) << removed;
    EXPECT_EQ(0u, errorLines(installation)) << installation.log();
    EXPECT_EQ(0u, dumpsIn(installation.path("logs")));
    EXPECT_TRUE(server.stop());
#endif
}

// A removal whose deletion fails, and whose file can then neither get its
// name back nor take a kept name (a disk that fails): the removal is
// refused, the file stays under its temporary name, marked kept, and the
// answer and the log name it. The next server started on that folder, which
// clears what killed saves and removals left there, leaves it: the
// classifier is still there.
TEST(ServerFolderReplaced, AFileThatAFailedRemovalKeptOutlivesTheNextStart) {
#ifndef QUARVEL_FILE_STEP_GATE
    GTEST_SKIP() << "no gate";
#else
    const GatedFolder folder;
    const fs::path& root = folder.root;
    const testsupport::TempFolder& gate = folder.gate;
    std::string classifier;
    std::string kept;
    {
        Running server(folder.installation, folder.gated());
        ASSERT_NE(0, server.port);
        ASSERT_EQ(2000, statusOf(ask(server.port, createRequest("c", {"words"}, 1))));
        classifier = programtest::readFile(root / "c.dat");
        programtest::writeFile(gate / "fail", "");
        const std::string removed = ask(server.port, writeRequest("c", requests::removeClassifier("r")));
        fs::remove(gate / "fail");
        EXPECT_EQ(5000, statusOf(removed)) << removed;
        const std::string said = "was kept as '";
        const std::size_t at = removed.find(said);
        ASSERT_NE(std::string::npos, at) << removed;
        kept = removed.substr(at + said.size(), removed.find('\'', at + said.size()) - at - said.size());
        EXPECT_EQ(classifier, programtest::readFile(kept));
        EXPECT_NE(std::string::npos, folder.installation.log().find(kept)) << folder.installation.log();
        EXPECT_TRUE(server.stop());
    }
    Running restarted(folder.installation);
    ASSERT_NE(0, restarted.port);
    EXPECT_TRUE(fs::exists(kept)) << "the start deleted the file that the answer named as kept";
    if (fs::exists(kept)) {
        EXPECT_EQ(classifier, programtest::readFile(kept));
    }
    EXPECT_TRUE(restarted.stop());
#endif
}

// Copies the folder from to the new folder to, every file with it (dot files
// too), as a copy tool does while servers work in from: each file is read
// through one descriptor to its end (a copy that takes its size by the name
// first may cut a file that is replaced meanwhile), and a file that goes
// meanwhile is left out.
void copyFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    std::error_code error;
    fs::directory_iterator entry(from, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::ifstream in(entry->path(), std::ios::binary);
        if (!in) continue;
        std::ofstream out(to / entry->path().filename(), std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
}

// The total count of the class "words" in classifier.
uint64_t wordsCount(const borvane::classifier::Classifier& classifier) {
    for (const auto& information : classifier.getInformation()) {
        if (information.className == "words") return information.totalCount;
    }
    return 0;
}

// Two servers on one folder, trainers and readers on both, and the folder
// replaced every 50 to 100 ms for seconds: its link turned to a copy, or the
// folder the link names moved away and a copy put in its place. Every
// request is answered (nothing hangs), each as 2000, as the refusal of a
// change in a replaced folder, or as a classifier not found (while no
// folder stands at the path); no error is logged and no dump written;
// every train acknowledged that overlapped no replacement is in the file at
// the path at the end; and no written copy is left there.
TEST(ServerFolderReplaced, UnderReplacementsEvery50To100MsNoAcknowledgedTrainIsLostAndNothingHangs) {
    using Clock = std::chrono::steady_clock;
    const auto DURATION = std::chrono::seconds(10);
    const int TRAINERS = 8, READERS = 2;
    platformtest::LockFolder locks;
    testsupport::TempFolder base;
    const fs::path root = base / "classifiers";
    fs::create_directory(base / "f0");
    fs::create_directory_symlink(base / "f0", root);
    programtest::Installation installations[2];
    for (const programtest::Installation& installation : installations) {
        programtest::Settings configuration = settings("16");
        configuration.classifierRootPath = root.string() + "/";
        installation.configure(configuration);
    }
    Running servers[] = {Running(installations[0]), Running(installations[1])};
    for (const Running& server : servers) ASSERT_NE(0, server.port);
    ASSERT_EQ(2000, statusOf(ask(servers[0].port, writeRequest("c", requests::create("c") +
                                                                         requests::addClass("a", "words")))));

    struct Window {
        Clock::time_point from, to;
    };
    struct Train {
        uint64_t text;
        Window window;
    };
    std::mutex mutex;
    std::vector<Window> replacements;
    std::vector<Train> acknowledged;
    std::vector<std::string> unexpected;
    const auto expected = [](const std::string& answer) {
        const int32_t status = statusOf(answer);
        return status == 2000 ||
               (status == 5000 && answer.find("The classifier folder was moved or replaced") != std::string::npos) ||
               (status == 4000 && answer.find("could not be found") != std::string::npos);
    };
    std::atomic<bool> done{false};
    testsupport::StartLine start(TRAINERS + READERS + 1);
    std::vector<std::thread> clients;
    for (int c = 0; c < TRAINERS + READERS; ++c) {
        clients.emplace_back([&, c] {
            const uint16_t port = servers[c % 2].port;
            if (!start.arriveAndWait()) return;
            for (uint64_t i = 0; !done.load(); ++i) {
                const uint64_t number = 1000 + static_cast<uint64_t>(c) * 1000000 + i;
                const Clock::time_point from = Clock::now();
                const std::string answer = c < TRAINERS ? ask(port, trainRequest("c", "words", text(number)))
                                                        : classifyOf(port, "c");
                const Clock::time_point to = Clock::now();
                std::lock_guard<std::mutex> held(mutex);
                if (!expected(answer)) {
                    unexpected.push_back(answer.empty() ? "no answer" : answer);
                    return;
                }
                if (c < TRAINERS && statusOf(answer) == 2000) acknowledged.push_back(Train{number, Window{from, to}});
            }
        });
    }

    ASSERT_TRUE(start.arriveAndWait());
    std::mt19937 random(47);
    fs::path current = base / "f0";
    const Clock::time_point end = Clock::now() + DURATION;
    for (int k = 1; Clock::now() < end; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 51));
        Window window{Clock::now(), Clock::time_point()};
        if (k % 2 == 1) {
            const fs::path next = base / ("f" + std::to_string(k));
            copyFolder(current, next);
            fs::create_directory_symlink(next, base / "next");
            fs::rename(base / "next", root);
            current = next;
        } else {
            const fs::path away = base / ("away" + std::to_string(k));
            fs::rename(current, away);
            copyFolder(away, base / "staging");
            fs::rename(base / "staging", current);
        }
        window.to = Clock::now();
        std::lock_guard<std::mutex> held(mutex);
        replacements.push_back(window);
    }
    done = true;
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(std::vector<std::string>(), unexpected);
    // The written copies that the copies of the folder took along are gone
    // by the first change in the folder at the path.
    for (const Running& server : servers) {
        EXPECT_EQ(2000, statusOf(ask(server.port, trainRequest("c", "words", text(999)))));
    }
    EXPECT_EQ(std::vector<std::string>(), temporaryFilesIn(root.string()));

    borvane::classifier::ClassifierImpl final(nullptr, 5, 0.05);
    const std::string data = programtest::readFile(root / "c.dat");
    final.setTrainingData(std::vector<char>(data.begin(), data.end()));
    std::size_t checked = 0;
    for (const Train& train : acknowledged) {
        const bool overlapped = std::any_of(replacements.begin(), replacements.end(), [&](const Window& r) {
            return train.window.from <= r.to && r.from <= train.window.to;
        });
        if (overlapped) continue;
        ++checked;
        borvane::classifier::ClassifierImpl alone(nullptr, 5, 0.05);
        alone.addClass("words");
        alone.train("words", text(train.text));
        const uint64_t before = wordsCount(final);
        final.untrain("words", text(train.text));
        EXPECT_EQ(wordsCount(alone), before - wordsCount(final)) << "the acknowledged train of text " << train.text
                                                                 << " is not in the file at the path";
    }
    EXPECT_LT(0u, checked) << "no train overlapped no replacement";
    std::cout << replacements.size() << " replacements, " << acknowledged.size() << " trains acknowledged, "
              << checked << " of them overlapping no replacement\n";
    for (const programtest::Installation& installation : installations) {
        EXPECT_EQ(0u, errorLines(installation)) << installation.log();
        EXPECT_EQ(0u, dumpsIn(installation.path("logs")));
    }
    for (Running& server : servers) EXPECT_TRUE(server.stop());
}

// The classifier folder "classifiers" and its standby, which a rotation
// exchanges in one step, and a server on the classifier folder.
struct FolderPair {
    FolderPair() : root(base / "classifiers"), standby(base / "standby") {
        fs::create_directory(root);
        fs::create_directory(standby);
    }
    // Whether the file system can exchange the two (they end as they were).
    bool exchangeable() const { return exchangeFolders(root, standby) && exchangeFolders(root, standby); }
    bool exchange() const { return exchangeFolders(root, standby); }

    // Starts the server (configureOn), given environment, and creates the
    // classifier "c" of the class "words", trained with text 1, through it.
    void startServer(const std::vector<std::string>& environment = {}, const std::string& maxClients = "8") {
        configureOn(installation, root, maxClients);
        server.emplace(installation, environment);
        ASSERT_NE(0, server->port);
        ASSERT_EQ(2000, statusOf(ask(server->port, createRequest("c", {"words"}, 1))));
    }

    testsupport::TempFolder base;
    const fs::path root, standby;
    programtest::Installation installation;
    std::optional<Running> server;
};

// A word whose first six characters no other number's word has: the
// server's features of it (the word, and its first six characters) are its
// own, so a classifier knows all of them only when it took its train.
std::string token(uint64_t number) {
    std::string word = "z";
    for (int i = 0; i < 5; ++i, number /= 26) word += static_cast<char>('a' + number % 26);
    return word + "tok";
}

// The classifier of a classifier file.
std::unique_ptr<borvane::classifier::ClassifierImpl> classifierOf(const std::string& path) {
    auto classifier = std::make_unique<borvane::classifier::ClassifierImpl>(nullptr, 5, 0.05);
    const std::string data = programtest::readFile(path);
    classifier->setTrainingData(std::vector<char>(data.begin(), data.end()));
    return classifier;
}

// Whether classifier took the train of token.
bool holds(const borvane::classifier::Classifier& classifier, const std::string& word) {
    return classifier.classify(word).textCoverage == 1.0;
}

// Two folders exchanged in one step every 2 to 20 ms for seconds, as a
// rotation of a folder and its standby, while trainers and readers use the
// server: each train is stored in the folder that stood at the path when
// it was made, or refused, so every acknowledged train is in exactly one of
// the folders at the end, and no refused one in either. A write that took
// the classifier of the other folder, or stored over a file that another
// folder's content had replaced, shows as a train in both or in neither.
TEST(ServerFolderReplaced, FoldersExchangedEveryFewMillisecondsHoldEveryAcknowledgedTrainInExactlyOne) {
    using Clock = std::chrono::steady_clock;
    const auto DURATION = std::chrono::seconds(QUARVEL_SANITIZED ? 8 : 5);
    const int TRAINERS = 8, READERS = 4;
    platformtest::LockFolder locks;
    FolderPair folders;
    const fs::path &root = folders.root, &standby = folders.standby;
    if (!folders.exchangeable()) GTEST_SKIP() << "the file system cannot exchange two folders";
    folders.startServer({}, "16");
    if (HasFatalFailure()) return;
    Running& server = *folders.server;
    const programtest::Installation& installation = folders.installation;
    fs::copy_file(root / "c.dat", standby / "c.dat");
    // Reads that hold the classifier for a moment each, so that writes wait
    // for them now and then.
    const std::string read = readRequest("c", vocabulary::CLASSIFY, text(8, QUARVEL_SANITIZED ? 2000 : 20000));

    std::mutex mutex;
    std::vector<uint64_t> acknowledged, refused;
    std::vector<std::string> unexpected;
    std::atomic<bool> done{false};
    testsupport::StartLine start(TRAINERS + READERS + 1);
    std::vector<std::thread> clients;
    for (int c = 0; c < TRAINERS + READERS; ++c) {
        clients.emplace_back([&, c] {
            if (!start.arriveAndWait()) return;
            for (uint64_t i = 0; !done.load(); ++i) {
                const uint64_t number = static_cast<uint64_t>(c) * 100000 + i;
                const std::string answer = c < TRAINERS
                                               ? ask(server.port, trainRequest("c", "words", token(number)))
                                               : ask(server.port, read);
                const int32_t status = statusOf(answer);
                const bool refusal =
                    status == 5000 && answer.find("The classifier folder was moved or replaced") != std::string::npos;
                std::lock_guard<std::mutex> held(mutex);
                if (status != 2000 && !(refusal && c < TRAINERS)) {
                    unexpected.push_back(answer.empty() ? "no answer" : answer.substr(0, 2000));
                    return;
                }
                if (c < TRAINERS) (refusal ? refused : acknowledged).push_back(number);
            }
        });
    }
    ASSERT_TRUE(start.arriveAndWait());
    std::mt19937 random(54);
    int exchanges = 0;
    for (const Clock::time_point end = Clock::now() + DURATION; Clock::now() < end; ++exchanges) {
        ASSERT_TRUE(folders.exchange());
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 19));
    }
    done = true;
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(std::vector<std::string>(), unexpected);

    const auto first = classifierOf(root / "c.dat");
    const auto second = classifierOf(standby / "c.dat");
    std::size_t inBoth = 0, inNeither = 0, refusedButStored = 0;
    for (const uint64_t number : acknowledged) {
        const int in = holds(*first, token(number)) + holds(*second, token(number));
        if (in == 2) ++inBoth;
        if (in == 0) ++inNeither;
    }
    for (const uint64_t number : refused) {
        if (holds(*first, token(number)) || holds(*second, token(number))) ++refusedButStored;
    }
    EXPECT_EQ(0u, inNeither) << "acknowledged trains lost";
    EXPECT_EQ(0u, inBoth) << "acknowledged trains stored in both folders";
    EXPECT_EQ(0u, refusedButStored) << "refused trains stored";
    EXPECT_LT(0u, acknowledged.size());
    std::cout << exchanges << " exchanges, " << acknowledged.size() << " trains acknowledged, " << refused.size()
              << " refused\n";
    EXPECT_EQ(0u, errorLines(installation)) << installation.log();
    EXPECT_EQ(0u, dumpsIn(installation.path("logs")));
    EXPECT_TRUE(server.stop());
}

// Waits until the server process pid has worked for ticks clock ticks more
// than it had at from, or answer is ready; false then.
bool workedFor(pid_t pid, uint64_t from, uint64_t ticks, std::future<std::string>& answer) {
    const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_LIMIT;
    while (cpuTicks(pid) < from + ticks) {
        if (answer.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// The roll-back pair: the classifier folder A, and B, a copy of it made
// before A took a train. A write of A waits for a long read of A; meanwhile
// the path is turned to B and a classify reads B's file; once the read is
// done, the write goes on (held as it begins its commit), the path is
// turned back to A, and the write commits. The write works on A's
// classifier, the one of the folder whose lock it holds, not on B's, whose
// content it would otherwise store in A, losing A's train: every train
// answered 2000 is in the folder it was acknowledged in.
TEST(ServerFolderReplaced, AWriteWaitingWhileItsFolderIsTurnedAwayAndBackStoresOnlyOnItsFoldersClassifier) {
#ifndef QUARVEL_FILE_STEP_GATE
    GTEST_SKIP() << "no gate";
#else
    const std::string longRead = readRequest("c", vocabulary::CLASSIFY, text(9, QUARVEL_SANITIZED ? 300000 : 1500000));
    for (int attempt = 1;; ++attempt) {
        platformtest::LockFolder locks;
        testsupport::TempFolder gate;
        FolderPair folders;
        const fs::path &root = folders.root, &standby = folders.standby;
        if (!folders.exchangeable()) GTEST_SKIP() << "the file system cannot exchange two folders";
        folders.startServer({programtest::preloading(QUARVEL_FILE_STEP_GATE), "QUARVEL_GATE_NAME=c.dat",
                             "QUARVEL_GATE_FOLDER=" + gate.path()});
        if (HasFatalFailure()) return;
        Running& server = *folders.server;
        const programtest::Installation& installation = folders.installation;
        copyFolder(root, standby);
        ASSERT_EQ(2000, statusOf(ask(server.port, trainRequest("c", "words", text(2)))));

        programtest::writeFile(gate / "arm-copy", "");
        const uint64_t idle = cpuTicks(server.pid);
        std::future<std::string> read = std::async(std::launch::async, [&] { return ask(server.port, longRead); });
        // The read has its lock once the server has worked on it for a while
        // (it parses the request first, in a fraction of that time).
        const bool reading = workedFor(server.pid, idle, 30, read);
        std::future<std::string> write =
            std::async(std::launch::async, [&] { return ask(server.port, trainRequest("c", "words", text(3))); });
        awaitHeldLock(locks.path(), write);
        if (HasFatalFailure()) return;
        // The write waits for the read unless it got through first.
        const bool waiting = reading && !fs::exists(gate / "held");
        ASSERT_TRUE(folders.exchange());
        const std::string inB = classifyOf(server.port, "c");
        ASSERT_EQ(2000, statusOf(inB)) << inB;
        const bool shown = waiting && read.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
                           !fs::exists(gate / "held");
        const std::string readAnswer = read.get();
        EXPECT_EQ(2000, statusOf(readAnswer)) << readAnswer.substr(0, 2000);
        const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_LIMIT;
        while (!fs::exists(gate / "held")) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the write's commit was never held";
            ASSERT_EQ(std::future_status::timeout, write.wait_for(std::chrono::milliseconds(1)))
                << "the write ended before its commit was held: " << write.get();
        }
        ASSERT_TRUE(folders.exchange());
        programtest::writeFile(gate / "go", "");
        const std::string written = write.get();
        if (!shown && attempt < ATTEMPTS) continue;
        EXPECT_TRUE(shown) << "the read never held the write back while the path was turned";

        // A holds its own trains and the write's; B is the copy as it was.
        EXPECT_EQ(2000, statusOf(written)) << written;
        EXPECT_TRUE(programtest::readFile(root / "c.dat") == trainedWith({text(1), text(2), text(3)}))
            << "the folder at the path lost a train acknowledged in it, or the write";
        EXPECT_TRUE(programtest::readFile(standby / "c.dat") == trainedWith({text(1)})) << "the copy changed";
        EXPECT_EQ(0u, errorLines(installation)) << installation.log();
        EXPECT_TRUE(server.stop());
        break;
    }
#endif
}

// A rotation as tools make it: the file at the path copied over the one in
// the standby folder, then the two folders exchanged. A write that spans two
// rotations would commit over the file that the second one carried back,
// which holds a train acknowledged in the standby meanwhile: the write is
// refused, or (had it read its copy after both) stored with that train.
TEST(ServerFolderReplaced, AWriteSpanningTwoRotationsKeepsTheStandbysTrainOrIsRefused) {
    const int TRAINS = 12;
    const std::string write = longWrite(TRAINS);
    for (int attempt = 1;; ++attempt) {
        platformtest::LockFolder locks;
        FolderPair folders;
        const fs::path &root = folders.root, &standby = folders.standby;
        if (!folders.exchangeable()) GTEST_SKIP() << "the file system cannot exchange two folders";
        folders.startServer();
        if (HasFatalFailure()) return;
        Running& server = *folders.server;
        const programtest::Installation& installation = folders.installation;
        fs::copy_file(root / "c.dat", standby / "c.dat");
        const auto rotate = [&] {
            fs::copy_file(root / "c.dat", standby / "c.dat", fs::copy_options::overwrite_existing);
            ASSERT_TRUE(folders.exchange());
        };

        std::future<std::string> held = askLong(server.port, write);
        awaitHeldLock(locks.path(), held);
        if (HasFatalFailure()) return;
        rotate();
        const std::string trained = ask(server.port, trainRequest("c", "words", text(5)));
        ASSERT_EQ(2000, statusOf(trained)) << trained;
        rotate();
        if (held.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
            ASSERT_LT(attempt, ATTEMPTS) << "the write ended before the second rotation: make it longer";
            continue;
        }
        const std::string heldAnswer = answerOfWork(server.pid, held);
        const int32_t status = statusOf(heldAnswer);
        std::vector<std::string> texts{text(1), text(5)};
        if (status == 2000) texts.insert(texts.end(), TRAINS, longText());
        EXPECT_TRUE(status == 2000 ||
                    (status == 5000 &&
                     heldAnswer.find("The classifier folder was moved or replaced") != std::string::npos))
            << heldAnswer.substr(0, 2000);
        EXPECT_TRUE(programtest::readFile(root / "c.dat") == trainedWith(texts))
            << "the file at the path lost the train acknowledged in the standby";
        EXPECT_EQ(0u, errorLines(installation)) << installation.log();
        EXPECT_TRUE(server.stop());
        break;
    }
}

// Whether a request saved in folder (the server's requests folder) holds
// part.
bool aSavedRequestHolds(const std::string& folder, const std::string& part) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.file_size(error) < 100000 && programtest::readFile(entry.path()).find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The folder is replaced while a write holds its classifier, and a removal
// of that classifier comes through the same server: the writer holds the
// old folder's lock, which the removal waits for (a wait that a stop ends),
// never the classifier's own lock, which a stop does not end. The server is
// stopped while the removal waits: it is answered that the server is
// stopping, and the classifier at the path is whole.
TEST(ServerFolderReplaced, ARemovalWaitingAfterAReplacementIsRefusedAtAStopAndRemovesNothing) {
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"moved away", Change::MoveAwayAndCopy},
        {"link turned", Change::TurnTheLink},
    };
    const std::string write = longWrite();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int attempt = 1;; ++attempt) {
            platformtest::LockFolder locks;
            ReplaceableFolder folder(c.change);
            programtest::Installation installation;
            // The saved requests tell when the server has taken the removal
            // up.
            configureOn(installation, folder.root(), "8", true);
            Running server(installation);
            ASSERT_NE(0, server.port);
            ASSERT_EQ(2000, statusOf(ask(server.port, createRequest("c", {"words"}, 1))));
            const std::string before = programtest::readFile(folder.file("c"));

            std::future<std::string> held;
            const Held running = writeAndReplace(server.port, write, locks.path(), folder, c.change, attempt, held);
            if (running == Held::EndedTooSoon) return;
            if (running == Held::RunAgain) continue;

            const std::string removalRequest = writeRequest("c", requests::removeClassifier("the-removal"));
            std::future<std::string> removal = askLong(server.port, removalRequest);
            const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_LIMIT;
            while (!aSavedRequestHolds(installation.path("logs/requests"), "the-removal")) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server never took the removal up";
                ASSERT_EQ(std::future_status::timeout, removal.wait_for(std::chrono::milliseconds(1)))
                    << "the removal did not wait for the write: " << removal.get();
            }
            if (held.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                ASSERT_LT(attempt, ATTEMPTS) << "the write ended before the stop: make it longer";
                continue;
            }
            server.run.signal(SIGTERM);
            const std::string removed = answerOfWork(server.pid, removal);
            EXPECT_EQ(5000, statusOf(removed)) << removed;
            EXPECT_NE(std::string::npos, removed.find("The server is stopping")) << removed;
            EXPECT_TRUE(fs::exists(folder.file("c")) && programtest::readFile(folder.file("c")) == before)
                << "the classifier at the path is not whole";
            // Once the held write, which the stop lets finish, has ended.
            EXPECT_EQ(0, exitAfterWork(server));
            held.get();
            break;
        }
    }
}

}  // namespace
