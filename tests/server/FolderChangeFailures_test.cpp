// Changes of a classifier folder that fail where no failure is expected: a
// deletion and the renaming back after it, the undoing of a save whose folder
// left the path. No such failure hides or deletes a classifier: a file that
// cannot get its name back is kept under a name that no clean-up takes, the
// answer is a failure, and the log names the file; an undoing that works is
// flushed to disk like any change. And another program's file put in place
// around a commit's exchange: before it, the commit puts it back and is
// refused; after it, the server reads it and keeps what it holds.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/io/filesystem/FolderChanges.h"
#include "server/ProtocolTestSupport.h"
#include "server/StatusCode.h"
#include "support/FolderNames.h"

namespace {

using io::filesystem::FolderChanges;
using protocoltest::AnswerReader;
using protocoltest::Server;
namespace fs = std::filesystem;
namespace statusCode = borvane::quarvel::statusCode;
using namespace testsupport::requests;

const std::string FIRST = "storm winds over the coast";
const std::string SECOND = "calm seas and sunshine";
const std::string THIRD = "fog in the harbour";

// The system's folder changes, each shown first to fail, which returns an
// error number to fail it with, or 0 to let the system make it; then to
// after. Every call is recorded in order.
class ScriptedChanges final : public FolderChanges {
public:
    enum class Kind { Rename, Remove, Sync };
    struct Call {
        Kind kind;
        std::string from;
        std::string to;
        Rename how;
    };

    ScriptedChanges() : _previous(FolderChanges::use(this)) {}
    ~ScriptedChanges() override { FolderChanges::use(_previous); }
    ScriptedChanges(const ScriptedChanges&) = delete;
    ScriptedChanges& operator=(const ScriptedChanges&) = delete;

    int rename(int folder, const std::string& from, const std::string& to, Rename how) override {
        return made(Call{Kind::Rename, from, to, how}, [&] { return system().rename(folder, from, to, how); });
    }
    int remove(int folder, const std::string& name) override {
        return made(Call{Kind::Remove, name, "", Rename::Replacing}, [&] { return system().remove(folder, name); });
    }
    int syncFolder(int folder) override {
        return made(Call{Kind::Sync, "", "", Rename::Replacing}, [&] { return system().syncFolder(folder); });
    }

    std::function<int(const Call&)> fail;
    std::function<void(const Call&)> after;
    std::vector<Call> calls;

private:
    template <class Change>
    int made(const Call& call, Change change) {
        calls.push_back(call);
        const int injected = fail ? fail(call) : 0;
        const int result = injected != 0 ? injected : change();
        if (after) after(call);
        return result;
    }

    FolderChanges* _previous;
};

bool isTemporary(const std::string& name) { return name.rfind(".~save-", 0) == 0; }

// The names of folder that a file that could not get its own name back has.
std::vector<std::string> keptIn(const std::string& folder) {
    std::vector<std::string> kept;
    for (const std::string& name : testsupport::namesIn(folder)) {
        if (name.find(".kept-") != std::string::npos) kept.push_back(name);
    }
    return kept;
}

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : testsupport::namesIn(folder)) {
        if (isTemporary(name)) found.push_back(name);
    }
    return found;
}

std::string textOf(const std::string& path) { return filetest::readText(path); }

// Creates the classifier "c" with the class "a" trained with FIRST; the
// answer's status.
int32_t createTrainedWithFirst(Server& server, AnswerReader& reader) {
    return reader
        .read(server.ask(request(texts({{"t", FIRST}}) +
                                 writeCalls("c", create("1") + addClass("2", "a") + train("3", "a", "t")))))
        .code;
}

// A removal whose deletion fails, and whose file then cannot get its name
// back either: the removal is refused, the file is kept under a name that no
// clean-up takes (not the temporary name, which a later clean-up would delete
// once the process has ended), and the failure, logged as an error, names it.
// When it cannot take that name either, it stays under its temporary name,
// marked kept (its sticky bit), which no clean-up takes, and that is named.
TEST(FolderChangeFailures, ARemovalWhoseFileCannotGetItsNameBackKeepsItAndSaysWhere) {
    for (const bool keptNameFails : {false, true}) {
        SCOPED_TRACE(keptNameFails ? "the kept name fails too" : "the kept name works");
        Server server;
        AnswerReader reader;
        ASSERT_EQ(statusCode::OK, createTrainedWithFirst(server, reader));
        const std::string before = textOf(server.path("c"));
        protocoltest::Answer removed;
        {
            ScriptedChanges changes;
            changes.fail = [keptNameFails](const ScriptedChanges::Call& call) {
                if (call.kind == ScriptedChanges::Kind::Remove && isTemporary(call.from)) return EIO;
                const bool fromTemporary = call.kind == ScriptedChanges::Kind::Rename && isTemporary(call.from);
                if (fromTemporary && (call.to == "c.dat" || keptNameFails)) return EIO;
                return 0;
            };
            removed = reader.read(server.ask(request(writeCalls("c", removeClassifier("1")))));
        }
        EXPECT_EQ(statusCode::INTERNAL_ERROR, removed.code);
        const std::vector<std::string> kept = keptNameFails ? temporariesIn(server.folder()) : keptIn(server.folder());
        ASSERT_EQ(1u, kept.size()) << "the file was not kept";
        const std::string path = server.folder() + "/" + kept[0];
        EXPECT_EQ(before, textOf(path)) << "the kept file is not the classifier";
        if (keptNameFails) {
            EXPECT_NE(fs::perms::none, fs::status(path).permissions() & fs::perms::sticky_bit);
        } else {
            EXPECT_EQ(std::vector<std::string>(), temporariesIn(server.folder()));
        }
        EXPECT_NE(std::string::npos, removed.message.find("was kept as '" + path + "'")) << removed.message;
        const std::vector<std::string> errors = server.log.lines(testsupport::LinesLog::ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_NE(std::string::npos, errors[0].find(path)) << errors[0];
        // No clean-up of this process takes it, at a start or at a change;
        // the next server's start leaves it too (a process test shows it).
        io::filesystem::removeTemporaries(server.folder() + "/");
        EXPECT_TRUE(fs::exists(path));
    }
}

// A train whose folder leaves the path right after its written copy took the
// file's place: the change is undone, and the undoing is flushed to disk; or
// the undoing fails, and then the change stands in the folder that left,
// which the answer, a failure of its own (not the refusal of a moved folder,
// which says that nothing was stored), and the error logged tell, naming the
// name under which the replaced file is kept.
TEST(FolderChangeFailures, AnUndoneSaveIsFlushedAndOneThatCannotBeUndoneIsAFailureOfItsOwn) {
    for (const bool undoFails : {false, true}) {
        SCOPED_TRACE(undoFails ? "the undoing fails" : "the undoing works");
        Server server;
        AnswerReader reader;
        ASSERT_EQ(statusCode::OK, createTrainedWithFirst(server, reader));
        const std::string before = textOf(server.path("c"));
        const std::string away = server.folder() + "-away";
        // The folder that left the path, removed whatever the case's end.
        const struct Away {
            const std::string& path;
            ~Away() {
                std::error_code error;
                fs::remove_all(path, error);
            }
        } removedAtTheEnd{away};
        protocoltest::Answer trained;
        std::vector<ScriptedChanges::Call> calls;
        {
            ScriptedChanges changes;
            int exchanges = 0;
            changes.after = [&](const ScriptedChanges::Call& call) {
                if (call.kind != ScriptedChanges::Kind::Rename || call.how != FolderChanges::Rename::Exchanging) return;
                // The first exchange puts the written copy in place; the
                // folder leaves the path right then, a new one in its place.
                if (++exchanges == 1) {
                    fs::rename(server.folder(), away);
                    fs::create_directory(server.folder());
                }
            };
            changes.fail = [&](const ScriptedChanges::Call& call) {
                const bool undoing = call.kind == ScriptedChanges::Kind::Rename &&
                                     call.how == FolderChanges::Rename::Exchanging && exchanges == 1;
                return undoFails && undoing ? EIO : 0;
            };
            trained = reader.read(server.ask(request(texts({{"t", SECOND}}) + writeCalls("c", train("1", "a", "t")))));
            calls = changes.calls;
        }
        const std::vector<std::string> errors = server.log.lines(testsupport::LinesLog::ERROR);
        EXPECT_EQ(statusCode::INTERNAL_ERROR, trained.code);
        EXPECT_EQ(std::vector<std::string>(), temporariesIn(away));
        EXPECT_EQ(std::vector<std::string>(), temporariesIn(server.folder()));
        EXPECT_FALSE(fs::exists(server.path("c"))) << "the folder now at the path got a file";
        if (!undoFails) {
            EXPECT_NE(std::string::npos, trained.message.find("The classifier folder was moved or replaced"))
                << trained.message;
            EXPECT_EQ(before, textOf(away + "/c.dat"));
            EXPECT_TRUE(errors.empty()) << errors.front();
            // The undoing exchange, then a flush of the folder.
            std::size_t undone = 0;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (calls[i].kind == ScriptedChanges::Kind::Rename &&
                    calls[i].how == FolderChanges::Rename::Exchanging) {
                    undone = i;
                }
            }
            EXPECT_TRUE(undone + 1 < calls.size() && calls[undone + 1].kind == ScriptedChanges::Kind::Sync)
                << "the undoing was not flushed";
        } else {
            EXPECT_EQ(std::string::npos, trained.message.find("The classifier folder was moved or replaced"))
                << trained.message;
            EXPECT_NE(std::string::npos, trained.message.find("undoing the change failed")) << trained.message;
            // Where the folder is now, not the path it left.
            EXPECT_NE(std::string::npos, trained.message.find("the folder '" + away + "/' holds the new file"))
                << trained.message;
            const std::vector<std::string> kept = keptIn(away);
            EXPECT_NE(before, textOf(away + "/c.dat")) << "the change does not stand, although the answer says so";
            ASSERT_EQ(1u, kept.size()) << "the replaced file was not kept under a name of its own";
            EXPECT_EQ(before, textOf(away + "/" + kept[0]));
            ASSERT_EQ(1u, errors.size());
            EXPECT_NE(std::string::npos, errors[0].find(kept[0])) << errors[0];
        }
    }
}

// Another program puts a classifier file in place (a rotation's copy) while
// a train commits: right before the commit's exchange, when the commit has
// already compared the file it replaces, or right after it. The first is
// refused, that file put back, nothing lost and nothing of the train stored;
// the second is the other program's change after the train's, which the
// server reads at the next use and keeps in its next write.
TEST(FolderChangeFailures, AFilePutInPlaceAroundACommitsExchangeIsNeverLost) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "right before the exchange" : "right after the exchange");
        Server server;
        AnswerReader reader;
        ASSERT_EQ(statusCode::OK, createTrainedWithFirst(server, reader));
        const std::string rotated = protocoltest::fileTrainedWith("a", {"a copy from elsewhere"});
        const std::string copy = server.folder() + "/copy";
        filetest::writeText(copy, rotated);
        protocoltest::Answer trained;
        {
            ScriptedChanges changes;
            bool putInPlace = false;
            const auto put = [&](const ScriptedChanges::Call& call) {
                if (putInPlace || call.kind != ScriptedChanges::Kind::Rename ||
                    call.how != FolderChanges::Rename::Exchanging) {
                    return;
                }
                putInPlace = true;
                fs::rename(copy, server.path("c"));
            };
            if (before) {
                changes.fail = [&](const ScriptedChanges::Call& call) {
                    put(call);
                    return 0;
                };
            } else {
                changes.after = put;
            }
            trained = reader.read(server.ask(request(texts({{"t", SECOND}}) + writeCalls("c", train("1", "a", "t")))));
            ASSERT_TRUE(putInPlace);
        }
        EXPECT_EQ(rotated, textOf(server.path("c")));
        EXPECT_EQ(std::vector<std::string>(), temporariesIn(server.folder()));
        EXPECT_TRUE(server.log.lines(testsupport::LinesLog::ERROR).empty());
        if (before) {
            EXPECT_EQ(statusCode::INTERNAL_ERROR, trained.code);
            EXPECT_NE(std::string::npos, trained.message.find("The classifier folder was moved or replaced"))
                << trained.message;
        } else {
            EXPECT_EQ(statusCode::OK, trained.code) << trained.message;
        }
        // The server reads the file that stands there, and its next write
        // keeps what that file holds.
        EXPECT_EQ(statusCode::OK,
                  reader.read(server.ask(request(texts({{"t", THIRD}}) + writeCalls("c", train("1", "a", "t"))))).code);
        EXPECT_EQ(protocoltest::fileTrainedWith("a", {"a copy from elsewhere", THIRD}), textOf(server.path("c")));
    }
}

}  // namespace
