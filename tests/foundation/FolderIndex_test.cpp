// A folder's names kept at hand: the confined rules find a name's letter-case
// variants through the index as they would by reading the folder, and the
// index follows every change of the folder, whoever makes it.

#include "foundation/io/filesystem/FolderIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/io/filesystem/IdentifyFileImpl.h"
#include "foundation/util/StringHelper.h"
#include "foundation/windows/file/FolderListing.h"
#include "support/StartLine.h"

namespace {

using filetest::TempFolder;
using filetest::writeText;
using io::filesystem::FolderIndex;
using io::filesystem::PathRules;
namespace fs = std::filesystem;

// What a look at folder tells of name: "(not kept)", "(none)" or the first
// variant.
std::string lookOf(const std::string& folder, const std::string& name) {
    std::string first, resolved;
    switch (FolderIndex::firstVariant(folder, name, first, resolved)) {
        case FolderIndex::Look::NotKept:
            return "(not kept)";
        case FolderIndex::Look::None:
            return "(none)";
        case FolderIndex::Look::Found:
            return first;
    }
    return "";
}

// The descriptors this process holds.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

// Every spelling means the first variant in listing order, as when the
// folder is read: the same paths come back with the index as without it.
TEST(FolderIndex, FindsTheVariantThatReadingTheFolderFinds) {
    const std::string temporary = std::string(windows::file::FolderListing::temporaryPrefix()) + "x.dat.1-2-3-4";
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string asked;
        std::string look;
        std::string resolved;
    } cases[] = {
        {"one variant", {"Spam.dat", "other.dat"}, {}, "spam.dat", "Spam.dat", "Spam.dat"},
        {"the first of several", {"spam.dat", "Spam.dat", "SPAM.dat"}, {}, "Spam.DAT", "SPAM.dat", "SPAM.dat"},
        {"as written, the first is still taken", {"spam.dat", "SPAM.dat"}, {}, "spam.dat", "SPAM.dat", "SPAM.dat"},
        {"none", {"other.dat"}, {}, "New.dat", "(none)", "New.dat"},
        {"a folder counts", {}, {"Box.dat"}, "box.dat", "Box.dat", "Box.dat"},
        {"a save's temporary file does not", {temporary}, {}, "X" + temporary.substr(1), "(none)",
         "X" + temporary.substr(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        for (const std::string& file : c.files) writeText(dir / file, "x");
        for (const std::string& folder : c.folders) fs::create_directory(dir / folder);
        const std::string folder = dir.path() + "/";
        EXPECT_EQ(folder + c.resolved, io::filesystem::resolvePath(folder + c.asked, PathRules::Confined));
        FolderIndex index(folder);
        EXPECT_EQ(c.look, lookOf(folder, c.asked));
        EXPECT_EQ(folder + c.resolved, io::filesystem::resolvePath(folder + c.asked, PathRules::Confined));
    }
}

// Changes made after the names were read, by this process or another, with
// the file services or without, are seen at the next look; a folder that is
// replaced is read anew, and one that is gone is read no more.
TEST(FolderIndex, SeesEveryChangeOfTheFolder) {
    TempFolder base;
    const std::string path = base / "store";
    const std::string folder = path + "/";
    fs::create_directory(path);
    writeText(folder + "first.dat", "x");
    FolderIndex index(folder);
    EXPECT_EQ("first.dat", lookOf(folder, "FIRST.dat"));
    EXPECT_EQ("(none)", lookOf(folder, "report.dat"));

    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        std::ofstream(folder + "Report.dat") << "x";
        ::_exit(0);
    }
    ASSERT_EQ(0, filetest::waitForChild(child, 20000));
    EXPECT_EQ("Report.dat", lookOf(folder, "report.dat")) << "made by another process";

    writeText(folder + "REPORT.dat", "x");
    EXPECT_EQ("REPORT.dat", lookOf(folder, "report.DAT")) << "a variant first in order";
    ASSERT_EQ(0, ::rename((folder + "REPORT.dat").c_str(), (folder + "zz.dat").c_str()));
    EXPECT_EQ("Report.dat", lookOf(folder, "report.dat")) << "renamed away";
    EXPECT_EQ("zz.dat", lookOf(folder, "ZZ.dat")) << "renamed in";
    ASSERT_EQ(0, ::unlink((folder + "Report.dat").c_str()));
    EXPECT_EQ("(none)", lookOf(folder, "report.dat")) << "removed";
    EXPECT_EQ("zz.dat", lookOf(folder, "zz.dat"));

    fs::rename(path, base / "old");
    fs::create_directory(path);
    writeText(folder + "Fresh.dat", "x");
    EXPECT_EQ("Fresh.dat", lookOf(folder, "fresh.dat")) << "the folder replaced";
    EXPECT_EQ("(none)", lookOf(folder, "zz.dat")) << "the folder replaced";
    writeText(folder + "Later.dat", "x");
    EXPECT_EQ("Later.dat", lookOf(folder, "later.dat")) << "a change of the new folder";

    fs::remove_all(path);
    EXPECT_EQ("(not kept)", lookOf(folder, "fresh.dat")) << "the folder gone";
    EXPECT_EQ(folder + "fresh.dat", io::filesystem::resolvePath(folder + "fresh.dat", PathRules::Confined));
    fs::create_directory(path);
    writeText(folder + "Back.dat", "x");
    EXPECT_EQ("Back.dat", lookOf(folder, "back.dat")) << "the folder made again";
}

// A child of fork shares its parent's descriptor: its looks neither take
// the parent's reports nor end its watch.
TEST(FolderIndex, AChildOfForkLooksForItselfAndLeavesItsParentsIndexAlone) {
    TempFolder dir;
    const std::string folder = dir.path() + "/";
    FolderIndex index(folder);
    EXPECT_EQ("(none)", lookOf(folder, "child.dat"));
    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        bool right = lookOf(folder, "child.dat") == "(none)";
        std::ofstream(folder + "Child.dat") << "x";
        right = right && lookOf(folder, "child.dat") == "Child.dat";
        ::_exit(right ? 0 : 1);
    }
    const int status = filetest::waitForChild(child, 20000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ("Child.dat", lookOf(folder, "child.dat"));
    writeText(folder + "Parent.dat", "x");
    EXPECT_EQ("Parent.dat", lookOf(folder, "parent.dat"));
}

// More changes than the system keeps reports of, between two looks: the
// names are read anew, and none is lost.
TEST(FolderIndex, MoreChangesThanTheSystemReportsAreNotLost) {
    TempFolder dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "");
    const std::string folder = dir.path() + "/";
    FolderIndex index(folder);
    EXPECT_EQ("(none)", lookOf(folder, "late.dat"));
    long kept = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> kept;
    for (long i = 0; i <= kept; ++i) {
        const int fd = ::open((folder + "f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_LE(0, fd);
        ::close(fd);
    }
    writeText(folder + "Late.dat", "x");
    EXPECT_EQ("Late.dat", lookOf(folder, "LATE.dat"));
    EXPECT_EQ("f7", lookOf(folder, "F7"));
}

// An index kept for a folder spelled in another letter case than the one on
// disk serves the paths spelled so, without reading the folder.
TEST(FolderIndex, ServesAFolderSpelledInAnotherLetterCase) {
    TempFolder base;
    fs::create_directory(base / "store");
    writeText(base / "store/Kept.dat", "x");
    const std::string spelled = base / "Store/", resolved = base / "store/";
    FolderIndex index(spelled);
    std::string first, found;
    EXPECT_EQ(FolderIndex::Look::Found, FolderIndex::firstVariant(spelled, "KEPT.dat", first, found));
    EXPECT_EQ("Kept.dat", first);
    EXPECT_EQ(resolved, found);
    EXPECT_EQ(resolved + "Kept.dat", io::filesystem::resolvePath(spelled + "kept.dat", PathRules::Confined));
}

// The root is a link turned from folder a to b and back, again and again,
// while threads look names up through it: once it names a again, every look
// answers from a's names, as reading a does, and sees a's changes.
TEST(FolderIndex, ALinkTurnedToAnotherFolderAndBackLeavesNoWrongNames) {
    TempFolder base;
    fs::create_directory(base / "a");
    fs::create_directory(base / "b");
    writeText(base / "a/Spam.dat", "x");
    writeText(base / "b/SPAM.dat", "x");
    writeText(base / "b/spam.dat", "x");
    const std::string link = base / "root";
    fs::create_directory_symlink(base / "a", link);
    const std::string folder = link + "/";
    const auto turn = [&](const char* target) {
        fs::create_directory_symlink(base / target, base / "next");
        fs::rename(base / "next", link);
    };
    FolderIndex index(folder);
    std::atomic<bool> done{false};
    std::vector<std::thread> lookers;
    for (int i = 0; i < 3; ++i) {
        lookers.emplace_back([&] {
            while (!done.load()) {
                static_cast<void>(io::filesystem::resolvePath(folder + "spam.dat", PathRules::Confined));
            }
        });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int rounds = 0;
    for (; std::chrono::steady_clock::now() < end; ++rounds) {
        for (int i = 0; i < 20; ++i) {
            turn("b");
            turn("a");
        }
        const std::string added = "Round" + std::to_string(rounds) + ".dat";
        writeText(base / ("a/" + added), "x");
        const std::string spam = io::filesystem::resolvePath(folder + "SPAM.DAT", PathRules::Confined);
        const std::string round = io::filesystem::resolvePath(folder + util::toLower(added), PathRules::Confined);
        if (spam != folder + "Spam.dat" || round != folder + added) {
            ADD_FAILURE() << "round " << rounds << ": " << spam << ", " << round;
            break;
        }
    }
    done = true;
    for (std::thread& looker : lookers) looker.join();
    EXPECT_GT(rounds, 10);
}

// Objects that name one folder share its index, which goes with the last of
// them, and with the last index the descriptor it held.
TEST(FolderIndex, LivesWhileAnObjectNamesItsFolder) {
    TempFolder dir;
    const std::string folder = dir.path() + "/";
    writeText(folder + "Kept.dat", "x");
    const std::size_t before = openDescriptors();
    EXPECT_EQ("(not kept)", lookOf(folder, "kept.dat"));
    auto first = std::make_unique<FolderIndex>(folder);
    {
        FolderIndex second(folder);
        EXPECT_EQ("Kept.dat", lookOf(folder, "kept.dat"));
    }
    EXPECT_EQ("Kept.dat", lookOf(folder, "kept.dat"));
    EXPECT_EQ("(not kept)", lookOf(dir.path() + "/./", "kept.dat")) << "another spelling has no index of its own";
    first.reset();
    EXPECT_EQ("(not kept)", lookOf(folder, "kept.dat"));
    EXPECT_EQ(before, openDescriptors());
}

// A look leaves a mark; until a change of a kept folder is reported, the
// mark says so without the indexes' lock, also when another process made
// the change and no look has taken it in yet.
TEST(FolderIndex, AMarkTellsWhetherAKeptFolderChangedSinceTheLookThatGaveIt) {
    TempFolder dir;
    const std::string folder = dir.path() + "/";
    writeText(folder + "Spam.dat", "x");
    std::string first, resolved;
    uint64_t seen = 1;
    EXPECT_EQ(FolderIndex::Look::NotKept, FolderIndex::firstVariant(folder, "spam.dat", first, resolved, &seen));
    EXPECT_EQ(0u, seen) << "no index, no mark";
    EXPECT_FALSE(FolderIndex::quietSince(seen));

    FolderIndex index(folder);
    ASSERT_EQ(FolderIndex::Look::Found, FolderIndex::firstVariant(folder, "spam.dat", first, resolved, &seen));
    EXPECT_NE(0u, seen);
    EXPECT_TRUE(FolderIndex::quietSince(seen));
    EXPECT_TRUE(FolderIndex::quietSince(seen)) << "telling takes nothing in";

    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        std::ofstream(folder + "other.dat") << "x";
        ::_exit(0);
    }
    ASSERT_EQ(0, filetest::waitForChild(child, 20000));
    EXPECT_FALSE(FolderIndex::quietSince(seen)) << "a report waits";
    uint64_t later = 0;
    ASSERT_EQ(FolderIndex::Look::Found, FolderIndex::firstVariant(folder, "spam.dat", first, resolved, &later));
    EXPECT_NE(seen, later);
    EXPECT_FALSE(FolderIndex::quietSince(seen)) << "taken in since";
    EXPECT_TRUE(FolderIndex::quietSince(later));
}

// A loaded file is looked at alone while its folder is quiet; after a change
// of the folder its name is resolved again, once, and a letter-case variant
// that comes first, or a change of the file, ends it.
TEST(FolderIndex, ANameIsLookedAtAloneUntilItsFolderChanges) {
    TempFolder dir;
    const std::string folder = dir.path() + "/";
    writeText(folder + "news.dat", "x");
    FolderIndex index(folder);
    io::filesystem::IdentifyFileImpl identify(PathRules::Confined);
    io::filesystem::FileIdentity known = identify.identify(folder + "News.dat");
    EXPECT_EQ(folder + "news.dat", known.path);
    const uint64_t seen = known.namesSeen;
    EXPECT_NE(0u, seen);
    EXPECT_TRUE(identify.stillNames(folder + "News.dat", known));
    EXPECT_EQ(seen, known.namesSeen);

    writeText(folder + "other.dat", "x");
    EXPECT_TRUE(identify.stillNames(folder + "News.dat", known));
    EXPECT_NE(seen, known.namesSeen) << "the name was resolved again";
    EXPECT_TRUE(FolderIndex::quietSince(known.namesSeen));

    writeText(folder + "NEWS.dat", "y");
    EXPECT_FALSE(identify.stillNames(folder + "news.dat", known)) << "a variant that comes first";
    known = identify.identify(folder + "news.dat");
    EXPECT_EQ(folder + "NEWS.dat", known.path);
    EXPECT_TRUE(identify.stillNames(folder + "news.dat", known));
    writeText(folder + "NEWS.dat", "changed");
    EXPECT_FALSE(identify.stillNames(folder + "news.dat", known)) << "the file changed";
}

// Lookers take reports in all the while: a mark taken before a change is
// never told quiet once the change is made, whether its report still waits,
// is being taken in, or was taken in already.
TEST(FolderIndex, AMarkIsNeverQuietAfterAChangeWhileOthersTakeReportsIn) {
    TempFolder dir;
    const std::string folder = dir.path() + "/";
    FolderIndex index(folder);
    const int LOOKERS = 3, ROUNDS = 2000;
    std::atomic<bool> done{false};
    testsupport::StartLine start(LOOKERS + 1);
    std::vector<std::thread> lookers;
    for (int i = 0; i < LOOKERS; ++i) {
        lookers.emplace_back([&] {
            if (!start.arriveAndWait()) return;
            while (!done.load()) lookOf(folder, "any.dat");
        });
    }
    ASSERT_TRUE(start.arriveAndWait());
    int quietAfterAChange = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        std::string first, resolved;
        uint64_t seen = 0;
        FolderIndex::firstVariant(folder, "any.dat", first, resolved, &seen);
        writeText(folder + "f" + std::to_string(round), "x");
        if (FolderIndex::quietSince(seen)) ++quietAfterAChange;
    }
    done = true;
    for (std::thread& looker : lookers) looker.join();
    EXPECT_EQ(0, quietAfterAChange);
}

}  // namespace
