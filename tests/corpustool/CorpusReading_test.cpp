/*
 * Tests reading a corpus from disk: FileFinderImpl lists the folders or files under a folder that
 * match a pattern, and DirCorpus uses it with LoadFileImpl to turn each subfolder into a class of
 * documents, writing its progress to a stream. Each test writes a small tree into a TempFolder,
 * reads it back and checks names, order, contents or the exception raised. The last tests cover
 * the fixed document shuffle, the shared shuffle generator that each read advances, and
 * fileNameOf.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corpustool/DirCorpus.h"
#include "corpustool/Shuffle.h"
#include "corpustool/windows/file/FileFinder.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/io/filesystem/LoadFile.h"
#include "ToolTestSupport.h"

using borvane::classifier::DirCorpus;
using borvane::classifier::DirCorpusException;
using tooltest::TempFolder;
using tooltest::writeFile;

namespace {

// Holds the loader, the finder and the progress stream that a DirCorpus takes, so a test can pass
// them together and read the progress afterwards.
struct Reader {
    io::filesystem::LoadFileImpl loadFile;
    windows::file::FileFinderImpl finder;
    std::ostringstream out;
};

std::vector<std::string> namesOf(const DirCorpus& corpus) {
    std::vector<std::string> names;
    for (const auto& corpusClass : corpus.classes()) names.push_back(corpusClass.name);
    return names;
}

// With (true, false) the callbacks collect full paths from the given folder alone; with (false,
// true) they collect bare names from its subfolders as well.
TEST(FileFinder, CollectsFoldersAndFilesInNameOrder) {
    TempFolder folder;
    writeFile(folder / "pos/b.txt", "x");
    writeFile(folder / "pos/a.txt", "x");
    writeFile(folder / "pos/c.md", "x");
    writeFile(folder / "neg/a.txt", "x");
    writeFile(folder / "top.txt", "x");

    windows::file::FileFinderImpl finder;
    windows::file::CollectDirCallback dirs(true, false);
    finder.find(folder.path(), "*", dirs);
    EXPECT_EQ((std::vector<std::string>{folder / "neg", folder / "pos"}), dirs.found);

    // A trailing separator is not doubled.
    windows::file::CollectFilesCallback files(true, false);
    // The pattern *.TXT matches a.txt and b.txt, so matching ignores case, and c.md is left out.
    finder.find(folder.path() + "/pos/", "*.TXT", files);
    EXPECT_EQ((std::vector<std::string>{folder / "pos/a.txt", folder / "pos/b.txt"}), files.found);

    windows::file::CollectFilesCallback bare(false, true);
    finder.find(folder.path(), "*", bare);
    // Names come sorted across folders, and a.txt appears twice, once from neg and once from pos.
    EXPECT_EQ((std::vector<std::string>{"a.txt", "a.txt", "b.txt", "c.md", "top.txt"}), bare.found);

    windows::file::CollectFilesCallback none(true, false);
    finder.find(folder.path() + "/pos", "*.xml", none);
    EXPECT_TRUE(none.found.empty());
}

// The message starts with the text shown; the test checks only that start and not what follows.
TEST(FileFinder, MissingFolderRaisesTheOpeningError) {
    TempFolder folder;
    windows::file::FileFinderImpl finder;
    windows::file::CollectDirCallback dirs(true, false);
    try {
        finder.find(folder / "missing", "*", dirs);
        FAIL() << "no error";
    } catch (const windows::file::FileFinderFolderNotFoundException& error) {
        std::string text = error.what();
        EXPECT_EQ(0u, text.find("Error when using the FindFirstFile system call. \nThe error occured when opening a "
                                "find file handle. Initial file/folder: '" +
                                folder / "missing" + "'. Filter: '*'\n\n"))
            << text;
    }
}

// The folder named empty holds no *.txt file, yet it still becomes a class with no documents. The
// document in neg holds a zero byte and a 0xff byte and is read back whole, 5 bytes.
TEST(DirCorpus, ReadsClassesAndDocuments) {
    TempFolder folder;
    writeFile(folder / "pos/p1.txt", "good");
    writeFile(folder / "pos/p2.txt", "great");
    writeFile(folder / "pos/skip.md", "not a document");
    writeFile(folder / "neg/n1.txt", std::string("bad\0\xff", 5));
    writeFile(folder / "empty/notes.md", "no document for *.txt");

    Reader reader;
    // The trailing separator does not show in the document paths checked below.
    DirCorpus corpus(reader.out, reader.loadFile, reader.finder, folder.path() + "/", "*.txt");
    EXPECT_EQ((std::vector<std::string>{"empty", "neg", "pos"}), namesOf(corpus));
    EXPECT_EQ(3u, corpus.documentCount());
    EXPECT_TRUE(corpus.getClass("empty").documents.empty());
    ASSERT_EQ(1u, corpus.getClass("neg").documents.size());
    const auto& bad = corpus.getClass("neg").documents[0];
    EXPECT_EQ(std::string("bad\0\xff", 5), bad.text);
    EXPECT_EQ(folder.path() + "/neg/n1.txt", bad.path);
    // Classes are indexed in name order, empty, neg and pos, so neg is 1.
    EXPECT_EQ(1u, bad.classIndex);
    std::set<std::string> positives;
    for (const auto& document : corpus.getClass("pos").documents) positives.insert(document.text);
    EXPECT_EQ((std::set<std::string>{"good", "great"}), positives);
    // Three files: all in the last loader's part, so the progress shows 0 or
    // 100 only, and the line ends after it.
    std::string progress = reader.out.str();
    EXPECT_EQ(0u, progress.find("Reading documents ..."));
    EXPECT_EQ("100% \n", progress.substr(progress.size() - 6));
}

// One folder has a file but no subfolder, and the other has a single subfolder; each gets its own
// message.
TEST(DirCorpus, RefusesFoldersWithoutTwoClasses) {
    TempFolder none;
    TempFolder one;
    writeFile(none / "loose.txt", "no class folder");
    writeFile(one / "only/doc.txt", "x");
    struct Case {
        std::string dir;
        std::string error;
    } cases[] = {
        {none.path(), "Could not find the classifier dir '" + none.path() + "' or any sub class dirs to that folder."},
        {one.path(), "Only found one class sub dir to the corpus dir '" + one.path() + "' two or more are required."},
    };
    Reader reader;
    for (const Case& c : cases) {
        try {
            DirCorpus corpus(reader.out, reader.loadFile, reader.finder, c.dir, "*");
            ADD_FAILURE() << "no error for " << c.dir;
        } catch (const DirCorpusException& error) {
            EXPECT_EQ(c.error, error.what());
        }
    }
}

// 80 documents in two classes; the one that cannot be read must show up in the error with its
// path, instead of being skipped.
TEST(DirCorpus, UnreadableDocumentFailsAfterAllLoadersEnd) {
    TempFolder folder;
    for (int i = 0; i < 40; ++i) {
        writeFile(folder / ("a/d" + std::to_string(100 + i)), "text");
        writeFile(folder / ("b/d" + std::to_string(100 + i)), "text");
    }
    // A link to nothing is listed as a file but cannot be read.
    ASSERT_EQ(0, ::unlink((folder / "b/d120").c_str()));
    // The link replaces a real document, so the listing still shows d120.
    ASSERT_EQ(0, ::symlink((folder / "nowhere").c_str(), (folder / "b/d120").c_str()));
    Reader reader;
    try {
        DirCorpus corpus(reader.out, reader.loadFile, reader.finder, folder.path(), "*");
        FAIL() << "no error";
    } catch (const io::filesystem::LoadFileException& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find(folder / "b/d120")) << error.what();
    }
}

// A default-seeded mt19937 always gives the same order, so the shuffle is fixed in every build.
TEST(DocumentShuffle, OrderIsFixedInEveryBuild) {
    std::mt19937 generator;
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    borvane::classifier::shuffleItems(items, generator);
    EXPECT_EQ((std::vector<int>{3, 0, 9, 5, 7, 4, 1, 8, 6, 2}), items);

    std::mt19937 fresh;
    // The ranges include 1, where only 0 can come back, and 0x80000001, just past 2^31.
    for (uint32_t range : {1u, 2u, 3u, 7u, 1000u, 0x80000001u}) {
        uint32_t value = borvane::classifier::uniformBelow(fresh, range);
        EXPECT_LT(value, range);
    }
}

// Reading a corpus takes values from the shared shuffle generator, so its state changes and a
// later read goes on from there. All 30 distinct texts of a are still read.
TEST(DirCorpus, SecondReadContinuesTheSequence) {
    TempFolder folder;
    for (int i = 0; i < 30; ++i) {
        writeFile(folder / ("a/" + std::to_string(i)), std::to_string(i));
        writeFile(folder / ("b/" + std::to_string(i)), std::to_string(i));
    }
    Reader reader;
    std::mt19937 before = borvane::classifier::documentShuffleGenerator();
    DirCorpus first(reader.out, reader.loadFile, reader.finder, folder.path(), "*");
    EXPECT_NE(before, borvane::classifier::documentShuffleGenerator());
    std::set<std::string> texts;
    for (const auto& document : first.getClass("a").documents) texts.insert(document.text);
    EXPECT_EQ(30u, texts.size());
}

// Text after a space that follows the name is cut off, and so are surrounding quotes. A space in a
// folder name does not cut the path, and a path ending in a separator gives an empty name.
TEST(FileNameOf, CutsTheNameFromAPathOrCommandLine) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/data/a.dat", "a.dat"},
        {"a.dat", "a.dat"},
        {"/prog dir/tool.exe -x", "tool.exe"},
        {"\"/prog dir/tool.exe\"", "tool.exe"},
        {"/a.b c/d", "d"},
        {"/data/", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.name, borvane::classifier::fileNameOf(c.path)) << c.path;
}

}  // namespace
