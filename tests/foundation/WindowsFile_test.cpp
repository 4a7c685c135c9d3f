/*
 * Tests the windows::file helpers against a real temporary folder: creating folders, getting and
 * setting the current directory, deleting files, reading free disk space, listing files by mask,
 * finding entries by attribute, and naming the running module. Each test builds its files with the
 * filetest helpers, calls one Impl, and compares the exact error text that errorOf captures from
 * the thrown exception. That text is a message, then a system error message with its code.
 * NOT_FOUND is the system part that several tests share for a missing path. The FolderSearch
 * fixture fills one folder with mixed-case names, a sub-folder and a temporary save file, so that
 * ordering, letter case and exclusions can be checked.
 */
#include <gtest/gtest.h>

#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "foundation/windows/file/CreateFolderImpl.h"
#include "foundation/windows/file/CurrentDirectoryImpl.h"
#include "foundation/windows/file/DeleteFileImpl.h"
#include "foundation/windows/file/DiskSpaceImpl.h"
#include "foundation/windows/file/FileEnumeratorImpl.h"
#include "foundation/windows/file/FindFilesImpl.h"
#include "foundation/windows/file/FolderListing.h"
#include "foundation/windows/file/ModuleImpl.h"
#include "foundation/windows/file/ModuleNameImpl.h"

namespace {

using filetest::errorOf;
using filetest::TempFolder;
using filetest::writeText;

// True only when stat succeeds and the entry is a directory, so a missing path or a plain file
// both give false.
bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Expected messages are built by appending this to a message prefix, for every failure caused by a
// missing path.
const char* const NOT_FOUND = "System error message: No such file or directory. Error code: 2.";

TEST(CreateFolder, CreatesOneFolderAndToleratesExistingOnesOnRequest) {
    TempFolder dir;
    windows::file::CreateFolderImpl folders;
    folders.create(dir / "new", true);
    EXPECT_TRUE(isFolder(dir / "new"));
    // With false, an existing folder is accepted silently, even when its path ends in a separator.
    folders.create(dir / "new/", false);
    // A folder that exists under another letter case is the same folder.
    folders.create(dir / "NEW", false);
    // A single entry shows that neither the trailing-slash call nor the upper-case call made a
    // second folder.
    EXPECT_EQ((std::vector<std::string>{"new"}), filetest::rawListing(dir.path()));

    // With true, an existing folder under any letter case fails with code 17, and a missing parent
    // fails with NOT_FOUND.
    struct Case {
        std::string path;
        std::string system;
    } cases[] = {
        {dir / "new", "System error message: File exists. Error code: 17."},
        {dir / "New", "System error message: File exists. Error code: 17."},
        {dir / "missing/child", NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ("Could not create the directory: " + c.path + ".\n\n" + c.system,
                  errorOf<windows::file::CreateFolderException>([&] { folders.create(c.path, true); }))
            << c.path;
    }
    // A missing parent still fails when existing folders are tolerated, because the flag covers
    // only a target that already exists.
    EXPECT_EQ("Could not create the directory: " + (dir / "missing/child") + ".\n\n" + NOT_FOUND,
              errorOf<windows::file::CreateFolderException>([&] { folders.create(dir / "missing/child", false); }));
}

TEST(CurrentDirectory, GetsAndSetsTheFolderWithATrailingSeparator) {
    TempFolder dir;
    windows::file::CurrentDirectoryImpl current;
    const std::string before = current.get();
    ASSERT_FALSE(before.empty());
    // get always ends its answer with a separator.
    EXPECT_EQ('/', before.back());

    current.set(dir.path());
    EXPECT_EQ(dir.path() + "/", current.get());
    current.set("/");
    // The separator is appended even to the root, so "/" reads back as "//".
    EXPECT_EQ("//", current.get());
    EXPECT_EQ("Could not set the directory, " + (dir / "missing") + ", to the current directory.\n\n" + NOT_FOUND,
              errorOf<windows::file::SetCurrentDirectoryException>([&] { current.set(dir / "missing"); }));
    // A failed set leaves the current folder as it was.
    EXPECT_EQ("//", current.get());
    current.set(before);
    EXPECT_EQ(before, current.get());

    // A current folder that has been removed has no name any more.
    filetest::makeFolder(dir / "gone");
    {
        // The guard moves into gone. After its scope ends, the earlier folder is current again, as
        // the final check shows.
        filetest::ScopedCurrentFolder inside(dir / "gone");
        ASSERT_EQ(0, ::rmdir((dir / "gone").c_str()));
        // Unlike the other messages, this one puts a space after the blank line and before the
        // system part.
        EXPECT_EQ(std::string("Couldn't get the current directory.\n\n ") + NOT_FOUND,
                  errorOf<windows::file::GetCurrentDirectoryException>([&] { current.get(); }));
    }
    EXPECT_EQ(before, current.get());
}

TEST(DeleteFile, MissingFilesAndFolders) {
    TempFolder dir;
    writeText(dir / "file", "x");
    filetest::makeFolder(dir / "folder");
    windows::file::DeleteFileImpl deleter;
    deleter.deleteFile(dir / "file", true);
    EXPECT_EQ(std::vector<std::string>{"folder"}, filetest::rawListing(dir.path()));
    // With false, deleting a file that is already gone raises nothing.
    deleter.deleteFile(dir / "file", false);

    // With true, a missing file throws, and this message uses a single newline before the system
    // part.
    EXPECT_EQ("Couldn't delete the file: " + (dir / "file") + "\n" + NOT_FOUND,
              errorOf<windows::file::DeleteFileExceptionImpl>([&] { deleter.deleteFile(dir / "file", true); }));
    // A missing folder on the way is not a missing file.
    EXPECT_EQ("Couldn't delete the file: " + (dir / "nofolder/file") + "\n" + NOT_FOUND,
              errorOf<windows::file::DeleteFileExceptionImpl>([&] { deleter.deleteFile(dir / "nofolder/file", false); }));
    // Deleting a folder raises a separate access-denied exception with code 13, not the
    // missing-file one.
    EXPECT_EQ("Access was denied when trying to delete the file: " + (dir / "folder") +
                  "\nSystem error message: Permission denied. Error code: 13.",
              errorOf<windows::file::DeleteFileAccessDeniedException>([&] { deleter.deleteFile(dir / "folder", false); }));
}

TEST(DiskSpace, FreeSpaceOfAFolderAndTheMissingFolderError) {
    TempFolder dir;
    windows::file::DiskSpaceImpl disk;
    // The result is unsigned, so these checks only show that some space is reported, both for the
    // temporary folder and for the root.
    EXPECT_GT(disk.getFreeSpace(dir.path()), 0u);
    EXPECT_GT(disk.getFreeSpace("/"), 0u);
    EXPECT_EQ("Could not get the amount of free disk space for the directory " + (dir / "missing") + "\n\n" + NOT_FOUND,
              errorOf<windows::file::DiskSpaceException>([&] { disk.getFreeSpace(dir / "missing"); }));
}

// A folder of files and sub-folders with mixed letter case.
class FolderSearch : public ::testing::Test {
protected:
    // Eight files, whose names differ in case and extension, make the listings below show sorting
    // and case-insensitive matching.
    void SetUp() override {
        for (const char* name : {"b.txt", "A.txt", "c.TXT", "y.XML", "x.xml", "readme.md", "_z.txt", "ab.txt"})
            writeText(dir / name, name);
        // This folder has a name that matches *.txt. The enumerator leaves it out, while FindFiles
        // lists it.
        filetest::makeFolder(dir / "d.txt");
        // The temporary file of an unfinished save is never listed.
        writeText(dir / (std::string(windows::file::FolderListing::temporaryPrefix()) + "b.txt.1-2-3"), "");
    }

    // Each returned path must start with the folder and one separator; that prefix is then cut
    // off, so dir/b.txt becomes b.txt.
    std::vector<std::string> files(const std::string& masks) {
        std::vector<std::string> names;
        for (const std::string& path : windows::file::FileEnumeratorImpl().getFiles(dir.path(), masks)) {
            EXPECT_EQ(dir.path() + "/", path.substr(0, dir.path().size() + 1));
            names.push_back(path.substr(dir.path().size() + 1));
        }
        return names;
    }

    TempFolder dir;
};

// The mask cases show that matching ignores case (README.MD finds readme.md), that empty masks
// between semicolons are skipped, and that an empty mask string finds nothing. They also show that
// "*" and "*.*" list every file but not the d.txt folder or the temporary file. _z.txt sorts after
// c.TXT because '_' comes after the upper-case letters, so names compare as if upper-cased.
TEST_F(FolderSearch, FileEnumeratorMatchesMasksInOrder) {
    struct Case {
        const char* masks;
        std::vector<std::string> names;
    } cases[] = {
        // Each mask's matches sorted by name (letter case ignored), masks in order.
        {"*.txt;*.xml", {"A.txt", "ab.txt", "b.txt", "c.TXT", "_z.txt", "x.xml", "y.XML"}},
        {"*.XML;*.TXT", {"x.xml", "y.XML", "A.txt", "ab.txt", "b.txt", "c.TXT", "_z.txt"}},
        {"?.txt", {"A.txt", "b.txt", "c.TXT"}},
        {"a*", {"A.txt", "ab.txt"}},
        {";;README.MD;", {"readme.md"}},
        {"*.*", {"A.txt", "ab.txt", "b.txt", "c.TXT", "readme.md", "x.xml", "y.XML", "_z.txt"}},
        {"*", {"A.txt", "ab.txt", "b.txt", "c.TXT", "readme.md", "x.xml", "y.XML", "_z.txt"}},
        {"*.doc", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.names, files(c.masks)) << c.masks;
}

// A trailing separator on the folder is not doubled in the returned paths.
TEST_F(FolderSearch, AFolderWithATrailingSeparatorGetsNoSecond) {
    std::vector<std::string> found = windows::file::FileEnumeratorImpl().getFiles(dir.path() + "/", "b.*");
    EXPECT_EQ(std::vector<std::string>{dir / "b.txt"}, found);
}

TEST_F(FolderSearch, FindFilesFiltersAttributesNamesAndFolders) {
    windows::file::FindFilesImpl finder;
    const uint32_t all = 0xFFFFFFFFu;
    // With only the directory attribute, the answer is ".", ".." and the d.txt folder, in that
    // order.
    EXPECT_EQ((std::vector<std::string>{dir / ".", dir / "..", dir / "d.txt"}),
              finder.find(dir.path(), "*", windows::file::FILE_ATTRIBUTE_DIRECTORY, {}, false));
    // With every attribute, *.txt matches the d.txt folder as well, and the excluded _z.txt is
    // dropped.
    EXPECT_EQ((std::vector<std::string>{dir / "A.txt", dir / "ab.txt", dir / "b.txt", dir / "c.TXT", dir / "d.txt"}),
              finder.find(dir.path(), "*.txt", all, {"_z.txt"}, false));
    EXPECT_EQ((std::vector<std::string>{dir / "ab.txt", dir / "b.txt", dir / "c.TXT"}),
              finder.find(dir.path(), "*.txt", all, {"A.txt", "_z.txt", "d.txt"}, false));
    // Excluded names compare byte-wise.
    EXPECT_EQ((std::vector<std::string>{dir / "A.txt"}), finder.find(dir.path(), "a.txt", all, {"a.txt"}, true));
    const std::vector<std::string> everything = finder.find(dir.path(), "*", all, {}, false);
    // 11 is the eight files plus d.txt plus "." and "..". The temporary save file is left out here
    // too.
    ASSERT_EQ(11u, everything.size());
    EXPECT_EQ(dir / ".", everything[0]);
    EXPECT_EQ(dir / "..", everything[1]);
}

// A missing folder and a plain file used as a folder fail with the same prefix; only the system
// part differs.
TEST(FileEnumerator, AMissingFolderIsAnError) {
    TempFolder dir;
    writeText(dir / "file", "x");
    struct Case {
        std::string folder;
        std::string system;
    } cases[] = {
        {dir / "missing", NOT_FOUND},
        {dir / "file", "System error message: Not a directory. Error code: 20."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ("Error when trying to get first level directories. \nThe error occured when opening a find file "
                  "handle. Initial directory: " +
                      c.folder + "\n\n" + c.system,
                  errorOf<windows::file::FileEnumeratorException>(
                      [&] { windows::file::FileEnumeratorImpl().getFiles(c.folder, "*.txt"); }))
            << c.folder;
    }
    // An existing folder with no matching files gives an empty list, not an error.
    EXPECT_TRUE(windows::file::FileEnumeratorImpl().getFiles(dir.path(), "*.txt").empty());
}

// The threadsafe style re-runs the test binary for the child. abortOnAssertion makes the failed
// precondition abort, and the expected output names that condition.
TEST(FindFilesDeathTest, AnEmptyFolderNameIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            filetest::abortOnAssertion();
            windows::file::FindFilesImpl().find("", "*", 0xFFFFFFFFu, {}, true);
        },
        "Message: initialDirectory != \"\"");
}

TEST(Module, NamesTheRunningExecutableAndItsFolder) {
    const std::string folder = windows::file::getModuleDirectory();
    const std::string file = windows::file::ModuleNameImpl().getFileName(nullptr);
    ASSERT_FALSE(folder.empty());
    // getModuleDirectory ends with a separator, and the module's file name is that folder plus one
    // name with no further separator.
    EXPECT_EQ('/', folder.back());
    EXPECT_EQ(folder, file.substr(0, folder.size()));
    EXPECT_EQ(std::string::npos, file.find('/', folder.size()));
    EXPECT_TRUE(isFolder(folder));

    struct stat named;
    struct stat running;
    ASSERT_EQ(0, ::stat(file.c_str(), &named));
    ASSERT_EQ(0, ::stat("/proc/self/exe", &running));
    // A matching inode with /proc/self/exe shows that the name points at the running executable,
    // not just at a path of the right shape.
    EXPECT_EQ(running.st_ino, named.st_ino);
    EXPECT_EQ(file, windows::file::ModuleImpl().getFileName(nullptr));
    // Any address inside a module names it.
    EXPECT_EQ(file, windows::file::ModuleImpl().getFileName(reinterpret_cast<const void*>(&isFolder)));
    // A function of the C library that no sanitizer replaces by one of its own
    // inside the program (as clang's AddressSanitizer does with strlen).
    const std::string library =
        windows::file::ModuleNameImpl().getFileName(reinterpret_cast<const void*>(&::gnu_get_libc_version));
    // A libc function's address names a different, absolute shared-object path.
    EXPECT_NE(file, library);
    EXPECT_EQ('/', library[0]) << library;
    EXPECT_NE(std::string::npos, library.find(".so")) << library;
}

TEST(Module, AnAddressOutsideEveryModuleIsAnError) {
    // Address 16 lies inside no loaded module.
    const void* nowhere = reinterpret_cast<const void*>(uintptr_t{16});
    // The pointer prints as zero-padded hex: on a 64-bit build, 14 zeros followed by "10" (16 is
    // 0x10) make 16 digits.
    const std::string pointer(sizeof(void*) * 2 - 2, '0');
    EXPECT_EQ("Could not get the module filename for the module: " + pointer +
                  "10\n\nSystem error message: Invalid argument. Error code: 22.",
              errorOf<windows::file::ModuleNameException>([&] { windows::file::ModuleNameImpl().getFileName(nowhere); }));
    // ModuleImpl's message leaves the address out and puts the system part on the same line.
    EXPECT_EQ("Could not get the module filename: System error message: Invalid argument. Error code: 22.",
              errorOf<windows::file::ModuleException>([&] { windows::file::ModuleImpl().getFileName(nowhere); }));
}

}  // namespace
