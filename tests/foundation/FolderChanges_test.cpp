// Saves and removals reach the disk: a change of a folder's entries (the
// rename that replaces a file, the removal of one) outlives a power loss only
// once the folder is flushed, and the file services report a save or removal
// done only after that.

#include "foundation/io/filesystem/FolderChanges.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "foundation/io/filesystem/FileSystemImpl.h"

namespace {

using filetest::bytes;
using filetest::errorOf;
using filetest::readText;
using filetest::TempFolder;
using filetest::writeText;
using io::filesystem::FolderChanges;

// A disk that keeps a folder's changes only once the folder is flushed: a
// rename or removal is held back until a flush of its folder makes it (and
// those before it) real; a power loss forgets the ones held back.
class PowerLossDisk final : public FolderChanges {
public:
    PowerLossDisk() : _previous(FolderChanges::use(this)) {}
    ~PowerLossDisk() override { FolderChanges::use(_previous); }
    PowerLossDisk(const PowerLossDisk&) = delete;
    PowerLossDisk& operator=(const PowerLossDisk&) = delete;

    int rename(const std::string& from, const std::string& to) override {
        _held.push_back(Change{from, to});
        return 0;
    }
    int remove(const std::string& path) override {
        // A file that is not there fails at once, as the system's removal does.
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) return errno;
        _held.push_back(Change{path, ""});
        return 0;
    }
    int syncFolder(const std::string& folder) override {
        if (flushFails) return EIO;
        std::vector<Change> others;
        for (const Change& change : _held) {
            if (io::filesystem::folderOf(change.from) != folder) {
                others.push_back(change);
            } else if (int error = change.to.empty() ? FolderChanges::system().remove(change.from)
                                                     : FolderChanges::system().rename(change.from, change.to)) {
                return error;
            }
        }
        _held.swap(others);
        return FolderChanges::system().syncFolder(folder);
    }

    // The changes not flushed are lost.
    void powerLoss() { _held.clear(); }

    bool flushFails = false;

private:
    struct Change {
        std::string from;
        std::string to;  // empty for a removal
    };
    FolderChanges* _previous;
    std::vector<Change> _held;
};

TEST(FolderChanges, SavesAndRemovalsThatReturnedOutliveAPowerLoss) {
    const struct {
        const char* what;
        std::function<void(TempFolder&)> prepare;
        std::function<void(TempFolder&)> change;
        std::vector<std::string> after;
        std::string content;
    } cases[] = {
        {"a file replaced", [](TempFolder& dir) { writeText(dir / "model.dat", "old"); },
         [](TempFolder& dir) { io::filesystem::SaveFileImpl().save(dir / "model.dat", bytes("new"), 0); },
         {"model.dat"}, "new"},
        {"a file made", [](TempFolder&) {},
         [](TempFolder& dir) { io::filesystem::SaveFileImpl().save(dir / "model.dat", bytes("new"), 0); },
         {"model.dat"}, "new"},
        {"a confined file replaced", [](TempFolder& dir) { writeText(dir / "Model.dat", "old"); },
         [](TempFolder& dir) {
             io::filesystem::SaveFileImpl(io::filesystem::PathRules::Confined).save(dir / "model.dat", bytes("new"), 0);
         },
         {"Model.dat"}, "new"},
        {"a file removed", [](TempFolder& dir) { writeText(dir / "model.dat", "old"); },
         [](TempFolder& dir) { io::filesystem::RemoveFileImpl().remove(dir / "model.dat"); }, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        c.prepare(dir);
        {
            PowerLossDisk disk;
            c.change(dir);
            disk.powerLoss();
        }
        // A save leaves the temporary file it renamed behind when the rename
        // is lost; only the file's own name is looked at.
        std::vector<std::string> names;
        for (const std::string& name : filetest::rawListing(dir.path())) {
            if (name.rfind(".~save-", 0) != 0) names.push_back(name);
        }
        EXPECT_EQ(c.after, names);
        if (!c.after.empty()) {
            EXPECT_EQ(c.content, readText(dir / c.after.front()));
        }
    }
}

// A folder that cannot be flushed fails the save or removal: it may not
// outlive a power loss, so it is not reported done.
TEST(FolderChanges, AFolderThatCannotBeFlushedFailsTheSaveAndTheRemoval) {
    TempFolder dir;
    writeText(dir / "model.dat", "old");
    PowerLossDisk disk;
    disk.flushFails = true;
    EXPECT_EQ(filetest::detailed(filetest::WRITE, dir / "model.dat", "Input/output error. Error code: 5.",
                                 "Flushing the folder to disk failed."),
              errorOf<io::filesystem::SaveFileExceptionImpl>(
                  [&] { io::filesystem::SaveFileImpl().save(dir / "model.dat", bytes("new"), 0); }));
    EXPECT_EQ("Couldn't delete the file '" + (dir / "model.dat") +
                  "' file using the 'DeleteFile' system call.\n"
                  "System error message: Input/output error. Error code: 5.",
              errorOf<io::filesystem::RemoveFileException>(
                  [&] { io::filesystem::RemoveFileImpl().remove(dir / "model.dat"); }));
}

// The system's flush works on a real folder, the current one included.
TEST(FolderChanges, TheSystemFlushesRealFolders) {
    TempFolder dir;
    FolderChanges& system = FolderChanges::system();
    EXPECT_EQ(0, system.syncFolder(dir.path() + "/"));
    EXPECT_EQ(0, system.syncFolder(""));
    EXPECT_EQ(ENOENT, system.syncFolder(dir / "missing/"));
    EXPECT_EQ(std::string(), io::filesystem::folderOf("model.dat"));
    EXPECT_EQ("./classifiers/", io::filesystem::folderOf("./classifiers/model.dat"));
}

}  // namespace
