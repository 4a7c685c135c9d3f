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
#include "foundation/io/filesystem/HeldFolder.h"
#include "support/PowerLossDisk.h"

namespace {

using filetest::bytes;
using filetest::errorOf;
using filetest::readText;
using filetest::TempFolder;
using filetest::writeText;
using io::filesystem::FolderChanges;
using testsupport::PowerLossDisk;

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
// outlive a power loss, so it is not reported done. The change itself is
// made all the same (the new file is there, the removed one gone), and the
// failure says so by its type.
TEST(FolderChanges, AFolderThatCannotBeFlushedFailsTheSaveAndTheRemovalMadeAllTheSame) {
    TempFolder dir;
    writeText(dir / "model.dat", "old");
    PowerLossDisk disk;
    disk.flushFails = true;
    EXPECT_EQ(filetest::detailed(filetest::WRITE, dir / "model.dat", "Input/output error. Error code: 5.",
                                 "Flushing the folder to disk failed."),
              errorOf<io::filesystem::SaveFileNotFlushedException>(
                  [&] { io::filesystem::SaveFileImpl().save(dir / "model.dat", bytes("new"), 0); }));
    EXPECT_EQ(std::vector<std::string>{"model.dat"}, filetest::rawListing(dir.path()));
    EXPECT_EQ("new", readText(dir / "model.dat"));
    EXPECT_EQ("The file '" + (dir / "model.dat") +
                  "' was deleted, but flushing its folder to disk failed.\n"
                  "System error message: Input/output error. Error code: 5.",
              errorOf<io::filesystem::RemoveFileNotFlushedException>(
                  [&] { io::filesystem::RemoveFileImpl().remove(dir / "model.dat"); }));
    EXPECT_TRUE(filetest::rawListing(dir.path()).empty());
    // A failure before the change is of the plain kind: nothing was made.
    bool plain = false;
    try {
        io::filesystem::SaveFileImpl().save(dir / "missing/model.dat", bytes("new"), 0);
    } catch (const io::filesystem::SaveFileNotFlushedException&) {
    } catch (const io::filesystem::SaveFileException&) {
        plain = true;
    }
    EXPECT_TRUE(plain);
}

// The system's flush works on a real folder, the current one included; a
// missing folder is not held at all.
TEST(FolderChanges, TheSystemFlushesRealFolders) {
    TempFolder dir;
    FolderChanges& system = FolderChanges::system();
    const io::filesystem::HeldFolder folder(dir / "model.dat");
    ASSERT_TRUE(folder.held());
    EXPECT_EQ(0, system.syncFolder(folder.descriptor()));
    const io::filesystem::HeldFolder current("model.dat");
    ASSERT_TRUE(current.held());
    EXPECT_EQ(0, system.syncFolder(current.descriptor()));
    const io::filesystem::HeldFolder missing(dir / "missing/model.dat");
    EXPECT_FALSE(missing.held());
    EXPECT_EQ(ENOENT, missing.error());
    EXPECT_EQ(std::string(), io::filesystem::folderOf("model.dat"));
    EXPECT_EQ("./classifiers/", io::filesystem::folderOf("./classifiers/model.dat"));
}

}  // namespace
