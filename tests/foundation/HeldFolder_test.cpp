// A file's folder held open: a replace or a removal makes every step in that
// folder, and only while it stands at the file's path. A folder that leaves
// the path before or while the change is made (moved away and a copy put in
// its place, taking every file along; moved away alone; a link on the way
// turned) gets nothing changed, in either folder, and nothing is left
// behind.

#include "foundation/io/filesystem/HeldFolder.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/io/filesystem/FolderChanges.h"

namespace {

using filetest::bytes;
using filetest::readText;
using filetest::TempFolder;
using filetest::writeText;
using io::filesystem::FolderChanges;
using io::filesystem::HeldFolder;
using io::filesystem::PathRules;
namespace fs = std::filesystem;

// The system's folder changes, but the first one calls a hook first or
// right after it (as when the folder is replaced while the change is made);
// and, while flags is false, a file system that renames only by replacing
// (it can neither exchange names nor refuse to replace).
class HookedChanges final : public FolderChanges {
public:
    enum class When { Before, After };

    HookedChanges(When when, std::function<void()> hook, bool flags = true)
        : _when(when), _hook(std::move(hook)), _flags(flags), _previous(FolderChanges::use(this)) {}
    ~HookedChanges() override { FolderChanges::use(_previous); }
    HookedChanges(const HookedChanges&) = delete;
    HookedChanges& operator=(const HookedChanges&) = delete;

    int rename(int folder, const std::string& from, const std::string& to, Rename how) override {
        if (!_flags && how != Rename::Replacing) return EINVAL;
        return hooked([&] { return system().rename(folder, from, to, how); });
    }
    int remove(int folder, const std::string& name) override {
        return hooked([&] { return system().remove(folder, name); });
    }
    int syncFolder(int folder) override { return system().syncFolder(folder); }

private:
    int hooked(const std::function<int()>& change) {
        const bool first = _hook != nullptr;
        if (first && _when == When::Before) run();
        const int result = change();
        if (first && _when == When::After) run();
        return result;
    }
    void run() {
        std::function<void()> hook;
        hook.swap(_hook);
        hook();
    }

    const When _when;
    std::function<void()> _hook;
    const bool _flags;
    FolderChanges* _previous;
};

// A folder "store" that a path reaches through the link "root". It leaves
// the path in two steps, as a deploy replaces a folder: its copy is made
// (taking every file along, dot files too), then put in its place.
class Store {
public:
    enum class Move {
        // The folder moved away to "old" and the copy put in its place.
        ReplaceByACopy,
        // The folder moved away to "old", nothing in its place.
        MoveAway,
        // The link turned to the copy; the folder stays where it is.
        TurnTheLink,
    };

    explicit Store(Move move) : _move(move) {
        fs::create_directory(_base / "store");
        fs::create_directory_symlink(_base / "store", _base / "root");
    }
    std::string path(const std::string& name) const { return _base / ("root/" + name); }
    std::string base() const { return _base.path(); }

    void copy() {
        if (_move != Move::MoveAway) fs::copy(_base / "store", _base / "copy", fs::copy_options::recursive);
    }
    void putInPlace() {
        if (_move == Move::TurnTheLink) {
            fs::create_directory_symlink(_base / "copy", _base / "next");
            fs::rename(_base / "next", _base / "root");
            return;
        }
        fs::rename(_base / "store", _base / "old");
        if (_move == Move::ReplaceByACopy) fs::rename(_base / "copy", _base / "store");
    }
    // Where the folder itself is once it left the path.
    std::string held() const { return _base / (_move == Move::TurnTheLink ? "store" : "old"); }

private:
    const Move _move;
    TempFolder _base;
};

// The temporary files of saves and removals in folder.
std::vector<std::string> temporaryFiles(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".~", 0) == 0) found.push_back(name);
    }
    return found;
}

TEST(HeldFolder, AChangeWhoseFolderLeavesThePathIsRefusedAndChangesNothingInEitherFolder) {
    using Move = Store::Move;
    enum class Change { Replace, Remove };
    // When the folder leaves the path: before the change began; copied and
    // put in place right before the change's rename; or copied before the
    // change began and put in place right after its rename.
    enum class At { BeforeTheChange, BeforeItsStep, AfterItsStep };
    const struct {
        const char* what;
        Change change;
        Move move;
        At at;
    } cases[] = {
        {"replace, replaced by a copy before it began", Change::Replace, Move::ReplaceByACopy, At::BeforeTheChange},
        {"replace, replaced by a copy before its rename", Change::Replace, Move::ReplaceByACopy, At::BeforeItsStep},
        {"replace, replaced by a copy after its rename", Change::Replace, Move::ReplaceByACopy, At::AfterItsStep},
        {"replace, moved away before its rename", Change::Replace, Move::MoveAway, At::BeforeItsStep},
        {"replace, link turned after its rename", Change::Replace, Move::TurnTheLink, At::AfterItsStep},
        {"remove, replaced by a copy before it began", Change::Remove, Move::ReplaceByACopy, At::BeforeTheChange},
        {"remove, replaced by a copy before its rename", Change::Remove, Move::ReplaceByACopy, At::BeforeItsStep},
        {"remove, replaced by a copy after its rename", Change::Remove, Move::ReplaceByACopy, At::AfterItsStep},
        {"remove, moved away after its rename", Change::Remove, Move::MoveAway, At::AfterItsStep},
        {"remove, link turned before its rename", Change::Remove, Move::TurnTheLink, At::BeforeItsStep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store store(c.move);
        writeText(store.path("Model.dat"), "old");
        const HeldFolder folder(store.path("model.dat"));
        ASSERT_TRUE(folder.held());
        if (c.at != At::BeforeItsStep) store.copy();
        if (c.at == At::BeforeTheChange) store.putInPlace();
        std::function<void()> leave;
        if (c.at == At::BeforeItsStep) {
            leave = [&store] {
                store.copy();
                store.putInPlace();
            };
        } else if (c.at == At::AfterItsStep) {
            leave = [&store] { store.putInPlace(); };
        }
        io::filesystem::FileIdentity saved;
        {
            HookedChanges hooked(c.at == At::AfterItsStep ? HookedChanges::When::After : HookedChanges::When::Before,
                                 leave);
            if (c.change == Change::Replace) {
                EXPECT_THROW(io::filesystem::SaveFileImpl(PathRules::Confined)
                                 .replace(store.path("model.dat"), bytes("new"), folder, nullptr, saved),
                             io::filesystem::FolderChangedException);
            } else {
                EXPECT_THROW(io::filesystem::RemoveFileImpl(PathRules::Confined)
                                 .removeIn(store.path("model.dat"), folder),
                             io::filesystem::FolderChangedException);
            }
        }
        EXPECT_EQ("old", readText(store.held() + "/Model.dat")) << "the held folder's file changed";
        EXPECT_EQ(std::vector<std::string>(), temporaryFiles(store.held()));
        if (c.move != Move::MoveAway) {
            EXPECT_EQ("old", readText(store.path("Model.dat"))) << "the file at the path changed";
            EXPECT_EQ(std::vector<std::string>(), temporaryFiles(store.path("")));
        }
    }
}

// While the folder stands at the path, the changes are made in it: the
// first letter-case variant of the name is the file, a new file gets the
// name as written, a missing file is no error to remove; a link or a
// folder at the name is refused.
TEST(HeldFolder, ChangesAreMadeInTheHeldFolderWhileItStandsAtThePath) {
    Store store(Store::Move::ReplaceByACopy);
    writeText(store.path("model.dat"), "lower");
    writeText(store.path("MODEL.dat"), "upper");
    const HeldFolder folder(store.path("Model.dat"));
    ASSERT_TRUE(folder.held());
    EXPECT_TRUE(folder.standsAt(store.path("any.dat")));
    io::filesystem::SaveFileImpl save(PathRules::Confined);
    io::filesystem::RemoveFileImpl remove(PathRules::Confined);
    io::filesystem::FileIdentity saved;

    save.replace(store.path("Model.dat"), bytes("new"), folder, nullptr, saved);
    EXPECT_EQ("new", readText(store.path("MODEL.dat")));
    EXPECT_EQ("lower", readText(store.path("model.dat")));
    save.replace(store.path("Fresh.dat"), bytes("fresh"), folder, nullptr, saved);
    EXPECT_EQ("fresh", readText(store.path("Fresh.dat")));
    remove.removeIn(store.path("model.DAT"), folder);
    EXPECT_FALSE(fs::exists(store.path("MODEL.dat")));
    EXPECT_EQ("lower", readText(store.path("model.dat")));
    EXPECT_NO_THROW(remove.removeIn(store.path("missing.dat"), folder));

    fs::create_directory(store.path("box.dat"));
    EXPECT_THROW(remove.removeIn(store.path("box.dat"), folder), io::filesystem::RemoveFileException);
    EXPECT_THROW(save.replace(store.path("box.dat"), bytes("x"), folder, nullptr, saved),
                 io::filesystem::SaveFileException);
    EXPECT_TRUE(fs::is_directory(store.path("box.dat")));
    fs::create_symlink(store.path("model.dat"), store.path("link.dat"));
    EXPECT_THROW(save.replace(store.path("link.dat"), bytes("x"), folder, nullptr, saved),
                 io::filesystem::SaveFileException);
    EXPECT_EQ("lower", readText(store.path("model.dat")));
    EXPECT_EQ(std::vector<std::string>(), temporaryFiles(store.path("")));
}

// On a file system that renames only by replacing, a replace renames its
// copy over the file and a removal deletes the file where it stands, each
// checked before only: a folder replaced while the rename is made gets the
// new file in the folder that was held, and none in the one at the path.
TEST(HeldFolder, WithoutRenameFlagsChangesAreCheckedBeforeOnly) {
    Store store(Store::Move::ReplaceByACopy);
    writeText(store.path("model.dat"), "old");
    writeText(store.path("gone.dat"), "old");
    const HeldFolder folder(store.path("model.dat"));
    HookedChanges hooked(HookedChanges::When::Before, nullptr, false);
    io::filesystem::RemoveFileImpl(PathRules::Confined).removeIn(store.path("gone.dat"), folder);
    EXPECT_FALSE(fs::exists(store.path("gone.dat")));
    store.copy();
    {
        HookedChanges replacing(HookedChanges::When::Before, [&store] { store.putInPlace(); }, false);
        io::filesystem::FileIdentity saved;
        io::filesystem::SaveFileImpl(PathRules::Confined)
            .replace(store.path("model.dat"), bytes("new"), folder, nullptr, saved);
    }
    EXPECT_EQ("new", readText(store.held() + "/model.dat"));
    EXPECT_EQ("old", readText(store.path("model.dat")));
    EXPECT_EQ(std::vector<std::string>(), temporaryFiles(store.held()));
}

// Runs change in a child process that ends (as if killed) at its first
// folder change of the kind given, and waits for it.
void endedAtItsFirst(HookedChanges::When when, const std::function<void()>& change) {
    const pid_t child = ::fork();
    if (child == 0) {
        HookedChanges ending(when, [] { ::_exit(0); });
        change();
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(0, filetest::waitForChild(child, 20000));
}

// The temporary files of changes that no change will use any more go, when
// a folder is cleaned (a program's start) and at the next change in the
// folder: those of a process that ended in the middle of a save or a removal,
// and the copies that a copy of the folder took along from a change at work,
// while that change goes on. The files of changes at work stay, and so do
// files kept aside, under a kept name or, marked kept, under a temporary one.
TEST(HeldFolder, TemporaryFilesThatNoChangeWillUseGoAndThoseOfChangesAtWorkStay) {
    Store store(Store::Move::ReplaceByACopy);
    writeText(store.path("model.dat"), "old");
    writeText(store.path("gone.dat"), "gone");
    writeText(store.path("model.dat.kept-1-2-3-4"), "kept aside");
    writeText(store.path("marked.dat"), "marked kept");
    const HeldFolder folder(store.path("model.dat"));
    // A save killed before its rename, and a removal killed once its file
    // was hidden (its own clean-up may take the save's file first).
    endedAtItsFirst(HookedChanges::When::Before, [&] {
        io::filesystem::FileIdentity saved;
        io::filesystem::SaveFileImpl(PathRules::Confined)
            .replace(store.path("model.dat"), bytes("killed"), folder, nullptr, saved);
    });
    ASSERT_EQ(1u, temporaryFiles(store.path("")).size());
    endedAtItsFirst(HookedChanges::When::After, [&] {
        io::filesystem::RemoveFileImpl(PathRules::Confined).removeIn(store.path("gone.dat"), folder);
    });
    ASSERT_FALSE(fs::exists(store.path("gone.dat")));
    ASSERT_FALSE(temporaryFiles(store.path("")).empty());
    // A removal whose hidden file a failure named as kept, although it could
    // not be renamed: marked so, as the removal marks it.
    endedAtItsFirst(HookedChanges::When::After, [&] {
        io::filesystem::RemoveFileImpl(PathRules::Confined).removeIn(store.path("marked.dat"), folder);
    });
    std::string marked;
    for (const std::string& name : temporaryFiles(store.path(""))) {
        if (name.find("marked.dat") != std::string::npos) marked = name;
    }
    ASSERT_FALSE(marked.empty());
    fs::permissions(store.path(marked), fs::perms::sticky_bit, fs::perm_options::add);

    // A save at work, whose folder is copied (dot files too) and cleaned
    // while its written copy waits to take the file's place.
    std::vector<std::string> atWork;
    {
        HookedChanges copying(HookedChanges::When::Before, [&] {
            fs::copy(store.path(""), store.base() + "/copy", fs::copy_options::recursive);
            io::filesystem::removeTemporaries(store.path(""));
            atWork = temporaryFiles(store.path(""));
            io::filesystem::removeTemporaries(store.base() + "/copy/");
        });
        io::filesystem::FileIdentity saved;
        io::filesystem::SaveFileImpl(PathRules::Confined)
            .replace(store.path("model.dat"), bytes("new"), folder, nullptr, saved);
    }
    // The save's written copy and the marked file.
    EXPECT_EQ(2u, atWork.size()) << "the written copy of the save at work did not stay, or the ended ones did";
    EXPECT_EQ("new", readText(store.path("model.dat")));
    EXPECT_EQ(std::vector<std::string>{marked}, temporaryFiles(store.path("")));
    EXPECT_EQ("marked kept", readText(store.path(marked)));
    EXPECT_EQ(std::vector<std::string>{marked}, temporaryFiles(store.base() + "/copy"))
        << "the copy of the written copy stayed in the copy of the folder, or the marked file went";
    EXPECT_EQ("old", readText(store.base() + "/copy/model.dat"));
    EXPECT_EQ("kept aside", readText(store.path("model.dat.kept-1-2-3-4")));
    EXPECT_EQ("kept aside", readText(store.base() + "/copy/model.dat.kept-1-2-3-4"));
}

}  // namespace
