// The one letter-case resolution of the file layer: every file and folder
// operation, folder listings included, finds a name whatever its case on
// disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "foundation/io/OpenFolder.h"
#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/windows/file/CreateFolderImpl.h"
#include "foundation/windows/file/FileEnumeratorImpl.h"
#include "foundation/windows/file/FolderListing.h"

using filetest::TempFolder;
using io::filesystem::resolveLetterCase;

namespace {

// Corpus/Neg/Doc.TXT, m/parts/a.dat, Two/ab and Two/AB.
void makeTree(const TempFolder& dir) {
    for (const char* folder : {"Corpus", "Corpus/Neg", "m", "m/parts", "Two"}) filetest::makeFolder(dir / folder);
    for (const char* file : {"Corpus/Neg/Doc.TXT", "m/parts/a.dat", "Two/ab", "Two/AB"}) filetest::writeText(dir / file, file);
    // What an unfinished save leaves beside its target is never a match.
    filetest::writeText(dir / "m/.~save-b.dat.1-2-3-4", "temporary");
}

std::vector<std::string> names(const std::vector<windows::file::FolderEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry.name);
    return result;
}

}  // namespace

TEST(LetterCase, ResolvesEveryComponentAndLetsDotsPass) {
    TempFolder dir;
    makeTree(dir);
    const std::string root = dir.path() + "/";
    struct Case {
        std::string path;
        std::string resolved;
    } cases[] = {
        {"Corpus/Neg/Doc.TXT", "Corpus/Neg/Doc.TXT"},
        {"corpus/neg/doc.txt", "Corpus/Neg/Doc.TXT"},
        {"CORPUS/NEG/", "Corpus/Neg/"},
        {"corpus//neg///DOC.txt", "Corpus//Neg///Doc.TXT"},
        // "." and ".." pass through, and the lookup goes on after them.
        {"corpus/./neg/../NEG/doc.txt", "Corpus/./Neg/../Neg/Doc.TXT"},
        {"M/PARTS/../PARTS/A.DAT", "m/parts/../parts/a.dat"},
        // A new file keeps its name in the folder that was found.
        {"m/PARTS/../merged.dat", "m/parts/../merged.dat"},
        {"CORPUS/CORPUS.dat", "Corpus/CORPUS.dat"},
        // Nothing after a name that is found in no case is looked up.
        {"corpus/missing/NEG/doc.txt", "Corpus/missing/NEG/doc.txt"},
        {"M/B.DAT", "m/B.DAT"},
        {"m/.~SAVE-B.DAT.1-2-3-4", "m/.~SAVE-B.DAT.1-2-3-4"},
        // No guessing between names that differ only in case.
        {"two/ab", "Two/ab"},
        {"TWO/aB", "Two/aB"},
    };
    for (const Case& c : cases) EXPECT_EQ(root + c.resolved, resolveLetterCase(root + c.path)) << c.path;

    filetest::ScopedCurrentFolder inside(dir.path());
    for (const Case& c : cases) EXPECT_EQ(c.resolved, resolveLetterCase(c.path)) << c.path;
    EXPECT_EQ("", resolveLetterCase(""));
    EXPECT_EQ("./Corpus/../Corpus/Neg", resolveLetterCase("./CORPUS/../corpus/neg"))
        << "a name missing before a \"..\" is looked up too";
}

TEST(LetterCase, FolderListingsAndFolderOperationsResolveToo) {
    TempFolder dir;
    makeTree(dir);
    std::vector<windows::file::FolderEntry> entries;
    ASSERT_EQ(0, windows::file::FolderListing::list(dir / "CORPUS/neg", entries));
    EXPECT_EQ((std::vector<std::string>{".", "..", "Doc.TXT"}), names(entries));
    ASSERT_EQ(0, windows::file::FolderListing::list(dir / "m/PARTS/../PARTS/", entries));
    EXPECT_EQ((std::vector<std::string>{".", "..", "a.dat"}), names(entries));
    io::OpenFolder listing;
    EXPECT_EQ(0, windows::file::FolderListing::open(dir / "corpus", listing));
    EXPECT_EQ(ENOENT, windows::file::FolderListing::list(dir / "corpus/nothing", entries));

    // The listing names each file under the folder text as given.
    EXPECT_EQ((std::vector<std::string>{dir / "M/PARTS/a.dat"}),
              windows::file::FileEnumeratorImpl().getFiles(dir / "M/PARTS", "*.DAT"));

    windows::file::CreateFolderImpl().create(dir / "CORPUS/pos", false);
    EXPECT_TRUE(io::filesystem::ExistsDirImpl().exists(dir / "Corpus/pos"));
    // A folder that exists under another case is that folder.
    windows::file::CreateFolderImpl().create(dir / "corpus/NEG", false);
    EXPECT_EQ((std::vector<std::string>{"Neg", "pos"}), filetest::rawListing(dir / "Corpus"));

    io::filesystem::SaveFileImpl().save(dir / "m/PARTS/../merged.dat", filetest::bytes("merged"), 0);
    EXPECT_EQ("merged", filetest::readText(dir / "m/merged.dat"));
    io::filesystem::SaveFileImpl().save(dir / "CORPUS/CORPUS.dat", filetest::bytes("built"), 0);
    EXPECT_EQ("built", filetest::readText(dir / "Corpus/CORPUS.dat"));
    EXPECT_EQ(5u, io::filesystem::SizeFileImpl().size(dir / "corpus/./corpus.DAT", true));
    io::filesystem::RemoveFileImpl().remove(dir / "M/PARTS/../MERGED.DAT");
    EXPECT_FALSE(io::filesystem::ExistsFileImpl().exists(dir / "m/merged.dat"));
}
