// The file services under PathRules::Confined, as the server takes its
// classifier files: no symbolic link is followed, and every spelling of a
// name means one file.

#include "foundation/io/filesystem/PathRules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "foundation/io/filesystem/FileSystemImpl.h"

namespace {

using filetest::bytes;
using filetest::detailed;
using filetest::errorOf;
using filetest::rawListing;
using filetest::readText;
using filetest::TempFolder;
using filetest::writeText;
using io::filesystem::PathRules;

const PathRules CONFINED = PathRules::Confined;
const std::string LOOP = "Too many levels of symbolic links. Error code: 40.";
const std::string LINK_STEP = "The path names a symbolic link, which is not followed.";

std::string load(const std::string& path, PathRules rules = CONFINED) {
    const std::vector<char> data = io::filesystem::LoadFileImpl(rules).load(path, 0);
    return std::string(data.begin(), data.end());
}

void save(const std::string& path, const std::string& text, uint32_t mode = 0) {
    io::filesystem::SaveFileImpl(CONFINED).save(path, bytes(text), mode);
}

bool isLink(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A store folder with links out of it: to a file whose first bytes would
// show in an error, to a folder, and to nothing. Whatever is done through
// them, the outside stays as it was and the links stay links.
class ConfinedLinks : public testing::Test {
protected:
    ConfinedLinks() {
        filetest::makeFolder(store.path() + "/classifiers");
        writeText(outside / "secret", "root:x:0:0:root:/root:/bin/bash\n");
        link("secret", "linkout.dat");
        link("", "linkdir.dat");
        link("missing", "dangling.dat");
    }

    void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(0, ::symlink((outside / target).c_str(), (store / "classifiers/" + name).c_str()));
    }

    std::string path(const std::string& name) const { return store / "classifiers/" + name; }

    void expectUntouched() {
        EXPECT_EQ((std::vector<std::string>{"secret"}), rawListing(outside.path()));
        EXPECT_EQ("root:x:0:0:root:/root:/bin/bash\n", readText(outside / "secret"));
        EXPECT_EQ((std::vector<std::string>{"dangling.dat", "linkdir.dat", "linkout.dat"}),
                  rawListing(store / "classifiers"));
        for (const char* name : {"dangling.dat", "linkdir.dat", "linkout.dat"}) EXPECT_TRUE(isLink(path(name))) << name;
    }

    TempFolder store;
    TempFolder outside;
};

TEST_F(ConfinedLinks, LoadsSavesAndSizesAreRefusedWithTheReason) {
    // Under another letter case too: the lookup does not follow the link either.
    for (const char* name : {"linkout.dat", "LinkOut.DAT", "linkdir.dat", "dangling.dat"}) {
        SCOPED_TRACE(name);
        const std::string file = path(name);
        const std::string loadError = errorOf<io::filesystem::LoadFileExceptionImpl>([&] { load(file); });
        EXPECT_EQ(detailed(filetest::OPEN_READ, file, LOOP, LINK_STEP), loadError);
        EXPECT_EQ(std::string::npos, loadError.find("root"));
        for (uint32_t mode : {0u, io::filesystem::OPEN_MODE_APPEND, io::filesystem::OPEN_MODE_IN}) {
            EXPECT_EQ(detailed(filetest::OPEN_WRITE, file, LOOP, LINK_STEP),
                      errorOf<io::filesystem::SaveFileExceptionImpl>([&] { save(file, "written through", mode); }))
                << "mode " << mode;
        }
        for (bool mustExist : {false, true}) {
            EXPECT_EQ("Failed to open '" + file + "' while getting file size.\nSystem error message: " + LOOP,
                      errorOf<io::filesystem::SizeFileException>(
                          [&] { io::filesystem::SizeFileImpl(CONFINED).size(file, mustExist); }));
        }
        // The name is taken: a new classifier must not be made over it.
        EXPECT_TRUE(io::filesystem::ExistsFileImpl(CONFINED).exists(file));
    }
    expectUntouched();
}

TEST_F(ConfinedLinks, ARemovalTakesTheLinkAwayNotWhatItNames) {
    io::filesystem::RemoveFileImpl(CONFINED).remove(path("LINKOUT.dat"));
    EXPECT_EQ((std::vector<std::string>{"dangling.dat", "linkdir.dat"}), rawListing(store / "classifiers"));
    EXPECT_EQ("root:x:0:0:root:/root:/bin/bash\n", readText(outside / "secret"));
}

// Other files (corpus documents, configuration) keep following links.
TEST_F(ConfinedLinks, FollowedPathsStillReachWhatALinkNames) {
    EXPECT_EQ("root:x:0:0:root:/root:/bin/bash\n", load(path("linkout.dat"), PathRules::Followed));
    EXPECT_TRUE(io::filesystem::ExistsFileImpl().exists(path("linkout.dat")));
    EXPECT_FALSE(io::filesystem::ExistsFileImpl().exists(path("dangling.dat")));
}

// Two files whose names differ only in letter case: every spelling reads,
// sizes, writes and removes the same one, the first in listing order.
TEST(ConfinedLetterCase, EverySpellingOfANameMeansTheSameFile) {
    const std::vector<std::string> spellings{"Upper.dat", "upper.dat", "UPPER.dat", "uPpEr.DAT"};
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        TempFolder dir;
        writeText(dir / "upper.dat", "lower");
        writeText(dir / "Upper.dat", "capital");
        const std::string file = dir / spelling;
        EXPECT_EQ("capital", load(file));
        EXPECT_EQ(7u, io::filesystem::SizeFileImpl(CONFINED).size(file, true));
        EXPECT_TRUE(io::filesystem::ExistsFileImpl(CONFINED).exists(file));
        save(file, "replaced");
        save(file, "+", io::filesystem::OPEN_MODE_APPEND);
        EXPECT_EQ("replaced+", readText(dir / "Upper.dat"));
        EXPECT_EQ("lower", readText(dir / "upper.dat"));
        EXPECT_EQ((std::vector<std::string>{"Upper.dat", "upper.dat"}), rawListing(dir.path()));
        // What was read is what goes.
        io::filesystem::RemoveFileImpl(CONFINED).remove(file);
        EXPECT_EQ((std::vector<std::string>{"upper.dat"}), rawListing(dir.path()));
    }
}

// With one file of the name, confined paths behave as followed ones: found
// under any case, and a new file keeps the spelling it was given.
TEST(ConfinedLetterCase, ASingleFileIsFoundUnderAnyCaseAndNewNamesKeepTheirs) {
    TempFolder dir;
    filetest::makeFolder(dir / "Classifiers");
    writeText(dir / "Classifiers/Spam.dat", "12345");
    EXPECT_EQ("12345", load(dir / "classifiers/SPAM.dat"));
    save(dir / "classifiers/spam.dat", "new");
    save(dir / "classifiers/Ham.dat", "ham");
    save(dir / "classifiers/1234", "digits");
    EXPECT_EQ((std::vector<std::string>{"1234", "Ham.dat", "Spam.dat"}), rawListing(dir / "Classifiers"));
    EXPECT_EQ("new", readText(dir / "Classifiers/Spam.dat"));
    io::filesystem::RemoveFileImpl(CONFINED).remove(dir / "classifiers/spam.dat");
    EXPECT_FALSE(io::filesystem::ExistsFileImpl(CONFINED).exists(dir / "classifiers/SPAM.dat"));
    EXPECT_EQ(0u, io::filesystem::SizeFileImpl(CONFINED).size(dir / "classifiers/spam.dat", false));
}

}  // namespace
