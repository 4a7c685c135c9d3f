/*
 * Tests for io::OpenFolder, which opens a folder, hands out one entry per next() with its name and
 * whether it is a folder, and can be moved and closed; open returns an errno value. A symbolic
 * link is classed by what it points to, and a failed open leaves nothing held.
 */
#include "foundation/io/OpenFolder.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "FileTestSupport.h"

namespace {

using filetest::TempFolder;

// name -> whether it is a folder, for every entry of an open listing.
std::map<std::string, bool> entriesOf(io::OpenFolder& folder) {
    // Reads entries until next() returns an error or an entry whose name is null, which marks the
    // end; that error must be 0.
    std::map<std::string, bool> entries;
    io::OpenFolder::Entry entry;
    int error = 0;
    while ((error = folder.next(entry)) == 0 && entry.name) entries[entry.name] = entry.isFolder;
    EXPECT_EQ(0, error);
    return entries;
}

TEST(OpenFolder, ListsEveryEntryAndTellsFoldersByWhatTheyAre) {
    TempFolder dir;
    filetest::writeText(dir / "file", "x");
    filetest::makeFolder(dir / "sub");
    // linkToSub is listed as a folder, while linkToFile and dangling are not, so a link takes the
    // kind of its target and a broken link counts as no folder.
    ASSERT_EQ(0, ::symlink((dir / "sub").c_str(), (dir / "linkToSub").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "file").c_str(), (dir / "linkToFile").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()));

    io::OpenFolder folder;
    ASSERT_EQ(0, folder.open(dir.path()));
    // Moving takes the listing away, so the source is no longer valid.
    io::OpenFolder moved(std::move(folder));
    EXPECT_FALSE(folder.valid());
    ASSERT_TRUE(moved.valid());
    const std::map<std::string, bool> expected = {
        {".", true},          {"..", true},  {"dangling", false}, {"file", false},
        {"linkToFile", false}, {"linkToSub", true}, {"sub", true},
    };
    EXPECT_EQ(expected, entriesOf(moved));
    // The end of the listing stays the end.
    io::OpenFolder::Entry entry;
    // Past the end, next() still returns 0 with a null name, and a second close() also returns 0.
    EXPECT_EQ(0, moved.next(entry));
    EXPECT_EQ(nullptr, entry.name);
    EXPECT_EQ(0, moved.close());
    EXPECT_EQ(0, moved.close());
    EXPECT_FALSE(moved.valid());
}

TEST(OpenFolder, OpenFailuresGiveTheirErrorAndHoldNothing) {
    TempFolder dir;
    filetest::writeText(dir / "file", "x");
    struct Case {
        std::string path;
        int error;
    } cases[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}, {dir / "missing/deeper", ENOENT}};
    for (const Case& c : cases) {
        io::OpenFolder folder;
        // The folder is first opened on a real folder, so its invalid state after the failed
        // second open shows that the earlier listing is not kept.
        ASSERT_EQ(0, folder.open(dir.path()));
        EXPECT_EQ(c.error, folder.open(c.path)) << c.path;
        EXPECT_FALSE(folder.valid()) << c.path;
    }
}

}  // namespace
