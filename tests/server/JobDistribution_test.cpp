#include "server/JobDistributionImpl.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "classifier/ClassifierException.h"
#include "classifier/ClassifierImpl.h"
#include "platform/platform/mutex/WriterAutoLock.h"
#include "server/ClassifierExistsException.h"
#include "server/ClassifierFolderChangedException.h"
#include "server/ClassifierNotFoundException.h"

namespace {

using namespace registrytest;
using borvane::classifier::ClassifierImpl;
using borvane::quarvel::ClassifierExistsException;
using borvane::quarvel::ClassifierFolderChangedException;
using borvane::quarvel::ClassifierNotFoundException;

const Content SPAM = {{"spam", {"buy cheap pills now"}}, {"ham", {"meeting at noon"}}};
const Content OTHER = {{"sports", {"the match ended in a draw"}}};

std::vector<char> fileBytesAt(const std::string& path) {
    const std::string text = readText(path);
    return std::vector<char>(text.begin(), text.end());
}

// Gives back the write side that create hands over.
Entry created(JobDistributionImpl& registry, const std::string& path) {
    Entry entry = registry.create(path);
    entry->writeUnlock();
    return entry;
}

TEST(JobDistribution, CreateRefusesAClassifierInMemoryBeforeOneOnDisk) {
    const struct {
        const char* what;
        bool onDisk;
        std::function<void(Registry&)> before;
        const char* asked;
        const char* where;
    } cases[] = {
        {"created, not committed", false, [](Registry& r) { created(*r.registry, r.path("Spam")); }, "Spam",
         "(in memory)"},
        {"created, other letter case", false, [](Registry& r) { created(*r.registry, r.path("Spam")); }, "sPAM",
         "(in memory)"},
        {"loaded from its file", true, [](Registry& r) { r.registry->get(r.path("Spam")); }, "Spam", "(in memory)"},
        {"only a file", true, [](Registry&) {}, "Spam", "(on disk)"},
        {"only a file, other letter case", true, [](Registry&) {}, "SPAM", "(on disk)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        if (c.onDisk) writeFile(r.path("Spam"), dataOf(SPAM));
        c.before(r);
        const bool wasRegistered = r.registered("spam");
        EXPECT_EQ(std::string("Trying to create a classifier that already exists ") + c.where + " '" +
                      r.path(c.asked) + "'.",
                  errorOf<ClassifierExistsException>([&] { r.registry->create(r.path(c.asked)); }));
        EXPECT_EQ(wasRegistered, r.registered("spam"));
        EXPECT_EQ(c.onDisk, r.fileExists("Spam"));
    }
}

TEST(JobDistribution, CreateWritesNoFileAndHandsTheWriteSideOver) {
    Registry r;
    Entry entry = r.registry->create(r.path("new"));
    EXPECT_TRUE(entry->registered.load());
    EXPECT_FALSE(r.fileExists("new"));
    EXPECT_TRUE(entry->classifier->getInformation().empty());
    // A read call that finds the new classifier waits for its creator.
    auto reader = std::async(std::launch::async, [&] {
        Entry found = r.registry->get(r.path("NEW"));
        found->readLock();
        found->readUnlock();
        return found;
    });
    EXPECT_TRUE(staysBlocked(reader));
    entry->writeUnlock();
    ASSERT_TRUE(completes(reader));
    EXPECT_EQ(entry, reader.get());
}

TEST(JobDistribution, GetLoadsAClassifierOnceWhateverTheLetterCase) {
    Registry r;
    writeFile(r.path("Spam"), dataOf(SPAM));
    Entry loaded = r.registry->get(r.path("spam"));
    EXPECT_TRUE(loaded->registered.load());
    EXPECT_EQ(dataOf(SPAM), dataOf(*loaded->classifier));

    loaded->lastUse = 0;
    Entry again = r.registry->get(r.path("SPAM"));
    EXPECT_EQ(loaded, again);
    EXPECT_GT(loaded->lastUse.load(), 0) << "a hit refreshes the stamp";
    EXPECT_EQ(1u, r.services.loadFile.loads.load()) << "the file is read once while it stays as it was";
}

// What another process may do to a loaded classifier's file, and what the
// next get and the next create find. A changed file is loaded anew into a
// new entry, a removed one is not found and may be created again; the old
// entry leaves the registry either way, and its holders keep what they had.
TEST(JobDistribution, GetAndCreateTakeTheFileAsAnotherProcessLeftIt) {
    const struct {
        const char* what;
        std::function<void(Registry&)> change;
        bool found;           // get finds the file's content
        const char* refused;  // where create finds the classifier; nullptr when it succeeds
    } cases[] = {
        {"unchanged", [](Registry&) {}, true, "(in memory)"},
        {"replaced by a save", [](Registry& r) { r.services.saveFile.save(r.path("Spam"), dataOf(OTHER), 0); }, true,
         "(on disk)"},
        {"written over in place", [](Registry& r) { writeFile(r.path("Spam"), dataOf(OTHER)); }, true, "(on disk)"},
        {"removed", [](Registry& r) { std::filesystem::remove(r.path("Spam")); }, false, nullptr},
    };
    for (const auto& c : cases) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (create ? ", create" : ", get"));
            Registry r;
            writeFile(r.path("Spam"), dataOf(SPAM));
            Entry before = r.registry->get(r.path("spam"));
            c.change(r);
            const bool changed = std::string(c.what) != "unchanged";
            if (create && c.refused) {
                EXPECT_EQ(std::string("Trying to create a classifier that already exists ") + c.refused + " '" +
                              r.path("SPAM") + "'.",
                          errorOf<ClassifierExistsException>([&] { r.registry->create(r.path("SPAM")); }));
            } else if (create) {
                Entry made = created(*r.registry, r.path("SPAM"));
                EXPECT_TRUE(made->classifier->getInformation().empty());
            } else if (c.found) {
                Entry after = r.registry->get(r.path("SPAM"));
                EXPECT_EQ(changed, before != after);
                EXPECT_EQ(dataOf(changed ? OTHER : SPAM), dataOf(*after->classifier));
                EXPECT_EQ(after, r.registry->get(r.path("spam"))) << "loaded once";
                EXPECT_EQ(changed ? 2u : 1u, r.services.loadFile.loads.load());
            } else {
                EXPECT_EQ("The requested classifier could not be found. '" + r.path("SPAM") + "'.",
                          errorOf<ClassifierNotFoundException>([&] { r.registry->get(r.path("SPAM")); }));
                EXPECT_FALSE(r.registered("spam"));
                EXPECT_FALSE(r.fileExists("Spam")) << "nothing brings it back";
            }
            EXPECT_EQ(!changed, before->registered.load());
            EXPECT_EQ(dataOf(SPAM), dataOf(*before->classifier));
        }
    }
}

// The registry's own saves are no change: the next get is a hit. A
// classifier created and not committed has no file, and is no removed one.
TEST(JobDistribution, NeitherItsOwnSavesNorNewClassifiersLookChanged) {
    Registry r;
    Entry made = created(*r.registry, r.path("c"));
    EXPECT_EQ(made, r.registry->get(r.path("c")));
    EXPECT_THROW(r.registry->create(r.path("c")), ClassifierExistsException);
    r.registry->save(r.path("C"), dataOf(SPAM), made.get());
    EXPECT_EQ(made, r.registry->get(r.path("c")));
    r.registry->save(r.path("c"), dataOf(OTHER), made.get());
    EXPECT_EQ(made, r.registry->get(r.path("c")));
    EXPECT_EQ(0u, r.services.loadFile.loads.load());
}

// A writer's save marks its own entry alone. One that took its place in the
// registry meanwhile (read from another folder at the path while the
// writer's was away, say) holds what that file held: it must not pass for
// the file that the writer saved, nor must the next get take it.
TEST(JobDistribution, ASaveMarksOnlyTheEntryOfItsWriter) {
    Registry r;
    std::filesystem::create_directory(r.folder() + "/a");
    std::filesystem::create_directory(r.folder() + "/b");
    const auto turnTo = [&r](const char* folder) {
        std::filesystem::create_directory_symlink(r.folder() + "/" + folder, r.folder() + "/next");
        std::filesystem::rename(r.folder() + "/next", r.folder() + "/root");
    };
    turnTo("a");
    const std::string path = r.folder() + "/root/c.dat";
    writeFile(r.folder() + "/a/c.dat", dataOf(SPAM));
    writeFile(r.folder() + "/b/c.dat", dataOf(OTHER));
    Entry writers = r.registry->get(path);
    // Read from another folder while it stood at the path.
    turnTo("b");
    Entry meanwhile = r.registry->get(path);
    ASSERT_NE(writers, meanwhile);
    turnTo("a");
    {
        platform::mutex::WriterAutoLock held(writers.get());
        r.registry->save(path, dataOf(OTHER), writers.get());
    }
    Entry next = r.registry->get(path);
    EXPECT_EQ(dataOf(OTHER), dataOf(*next->classifier)) << "the next get took what the file held before the save";
    EXPECT_NE(meanwhile, next);
}

// A save replaces only the file that its entry's content came from: one
// that another program changed or replaced since (a copy of a folder
// rotation, by hand), or that came where none stood when the classifier was
// created, is left as it is, and the save refused.
TEST(JobDistribution, ASaveOverAFileChangedSinceItsEntryWasReadIsRefused) {
    const struct {
        const char* what;
        bool created;
        bool inPlace;
    } cases[] = {
        {"replaced by another file", false, false},
        {"written over in place", false, true},
        {"made where none stood at the creation", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        const std::string path = r.path("c");
        if (!c.created) writeFile(path, dataOf(SPAM));
        Entry entry = c.created ? r.registry->create(path) : r.registry->get(path);
        if (c.created) entry->writeUnlock();
        if (c.inPlace) {
            const std::vector<char> other = dataOf(OTHER);
            std::ofstream(path, std::ios::binary | std::ios::trunc).write(other.data(),
                                                                          static_cast<std::streamsize>(other.size()));
        } else {
            r.services.saveFile.save(path, dataOf(OTHER), 0);
        }
        {
            platform::mutex::WriterAutoLock held(entry.get());
            EXPECT_THROW(r.registry->save(path, dataOf(SPAM), entry.get()), ClassifierFolderChangedException);
        }
        // The rollback of the creation leaves the other's file.
        if (c.created) r.registry->dropCreated(path, true);
        EXPECT_EQ(dataOf(OTHER), r.fileBytes("c"));
        EXPECT_EQ(dataOf(OTHER), dataOf(*r.registry->get(path)->classifier));
    }
}

// The folder is replaced right after a save wrote the file, and another
// server commits in the folder at the path before the save is done: the
// writer's entry remembers the file that the save wrote, not the other's,
// so the next get reads the other's commit rather than working from the
// writer's content.
TEST(JobDistribution, ASaveRemembersTheFileItWroteWhateverThePathNamesAfterwards) {
    Registry r;
    std::filesystem::create_directory(r.folder() + "/a");
    std::filesystem::create_directory_symlink(r.folder() + "/a", r.folder() + "/root");
    const std::string path = r.folder() + "/root/c.dat";
    writeFile(path, dataOf(SPAM));
    Entry entry = r.registry->get(path);
    r.services.saveFile.afterReplacing = [&r] {
        std::filesystem::copy(r.folder() + "/a", r.folder() + "/b");
        std::filesystem::create_directory_symlink(r.folder() + "/b", r.folder() + "/next");
        std::filesystem::rename(r.folder() + "/next", r.folder() + "/root");
        writeFile(r.folder() + "/b/c.dat", dataOf(OTHER));
    };
    {
        platform::mutex::WriterAutoLock held(entry.get());
        r.registry->save(path, dataOf(SPAM), entry.get());
        r.services.saveFile.afterReplacing = nullptr;
    }
    EXPECT_EQ(dataOf(OTHER), dataOf(*r.registry->get(path)->classifier))
        << "the next get took the writer's entry for the other's commit";
}

TEST(JobDistribution, GetOfAMissingClassifierUnloadsNothingAndFindsNothing) {
    Registry r;
    writeFile(r.path("kept"), dataOf(SPAM));
    r.registry->get(r.path("kept"));
    r.services.memory.set(0);
    EXPECT_EQ("The requested classifier could not be found. '" + r.path("Missing") + "'.",
              errorOf<ClassifierNotFoundException>([&] { r.registry->get(r.path("Missing")); }));
    EXPECT_TRUE(r.registered("kept"));
    EXPECT_FALSE(r.registered("missing"));
}

TEST(JobDistribution, AFileThatDoesNotLoadRegistersNothing) {
    Registry r;
    writeFile(r.path("broken"), dataOf(SPAM));
    std::vector<char> data = r.fileBytes("broken");
    data.resize(data.size() - 3);
    writeFile(r.path("broken"), data);
    EXPECT_THROW(r.registry->get(r.path("broken")), borvane::classifier::ClassifierException);
    EXPECT_FALSE(r.registered("broken"));
    // Mended on disk, it loads.
    writeFile(r.path("broken"), dataOf(SPAM));
    EXPECT_EQ(dataOf(SPAM), dataOf(*r.registry->get(r.path("broken"))->classifier));
}

// Loads the named classifiers with the given stamps and lets go of them.
void loadWithStamps(Registry& r, const std::vector<std::pair<std::string, int64_t>>& stamps) {
    for (const auto& [name, stamp] : stamps) {
        writeFile(r.path(name), dataOf(SPAM));
        r.registry->get(r.path(name))->lastUse = stamp;
    }
}

std::vector<std::string> registeredOf(Registry& r, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : names)
        if (r.registered(name)) found.push_back(name);
    return found;
}

TEST(JobDistribution, UnloadsTheLeastRecentlyUsedFirstAndTheFirstKeyAmongEquals) {
    Registry r;
    loadWithStamps(r, {{"c", 3}, {"a", 5}, {"b", 3}});
    EXPECT_EQ(2u, r.registry->unloadLeastRecentlyUsed());
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), registeredOf(r, {"a", "b", "c"}));
    EXPECT_EQ(1u, r.registry->unloadLeastRecentlyUsed());
    EXPECT_EQ((std::vector<std::string>{"a"}), registeredOf(r, {"a", "b", "c"}));
    EXPECT_EQ(0u, r.registry->unloadLeastRecentlyUsed());
    EXPECT_EQ(0u, r.registry->unloadLeastRecentlyUsed());
}

TEST(JobDistribution, ALoadUnloadsOneAtATimeUntilMemorySufficesOrNothingIsLeft) {
    const uint64_t SHORT = 0;
    const struct {
        const char* what;
        std::vector<uint64_t> memory;
        std::vector<std::string> left;
        uint32_t asked;
    } cases[] = {
        {"enough at once", {FakeMemoryStatus::PLENTY}, {"a", "b", "c"}, 1},
        {"enough after two", {SHORT, SHORT, FakeMemoryStatus::PLENTY}, {"c"}, 3},
        {"never enough: loaded anyway", {SHORT}, {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        loadWithStamps(r, {{"a", 1}, {"b", 2}, {"c", 3}});
        writeFile(r.path("d"), dataOf(SPAM));
        r.services.memory.script(c.memory);
        const uint32_t before = r.services.memory.asked();
        EXPECT_EQ(dataOf(SPAM), dataOf(*r.registry->get(r.path("d"))->classifier));
        EXPECT_EQ(c.left, registeredOf(r, {"a", "b", "c"}));
        EXPECT_EQ(c.asked, r.services.memory.asked() - before);
    }
}

TEST(JobDistribution, NeverUnloadsAClassifierThatARequestHolds) {
    Registry r;
    loadWithStamps(r, {{"a", 1}, {"b", 2}});
    Entry held = r.registry->get(r.path("a"));
    held->lastUse = 1;
    r.services.memory.set(0);
    writeFile(r.path("c"), dataOf(SPAM));
    r.registry->get(r.path("c"));
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), registeredOf(r, {"a", "b", "c"}));
    EXPECT_EQ(0u, r.registry->unloadLeastRecentlyUsed()) << "c goes, and nothing else may";
    EXPECT_EQ(0u, r.registry->unloadLeastRecentlyUsed());
    EXPECT_EQ((std::vector<std::string>{"a"}), registeredOf(r, {"a", "b", "c"}));
    EXPECT_TRUE(held->registered.load());
    EXPECT_EQ(held, r.registry->get(r.path("a")));
    held.reset();
    EXPECT_EQ(0u, r.registry->unloadLeastRecentlyUsed());
    EXPECT_FALSE(r.registered("a"));
}

TEST(JobDistribution, AnUnloadedClassifierComesBackWithWhatWasLastSaved) {
    Registry r;
    writeFile(r.path("c"), dataOf(SPAM));
    Entry first = r.registry->get(r.path("c"));
    r.registry->save(r.path("C"), dataOf(OTHER), first.get());
    first.reset();
    EXPECT_EQ(0u, r.registry->unloadLeastRecentlyUsed());
    Entry second = r.registry->get(r.path("c"));
    EXPECT_EQ(dataOf(OTHER), dataOf(*second->classifier));
}

TEST(JobDistribution, RemoveDeletesTheFileWhateverItsLetterCaseAndDropsTheEntry) {
    Registry r;
    writeFile(r.path("Spam"), dataOf(SPAM));
    Entry entry = r.registry->get(r.path("Spam"));
    {
        platform::mutex::WriterAutoLock held(entry.get());
        r.registry->remove(r.path("SPAM"));
    }
    EXPECT_FALSE(r.fileExists("Spam"));
    EXPECT_FALSE(r.registered("spam"));
    EXPECT_FALSE(entry->registered.load());
    // Its holder may go on using it.
    EXPECT_EQ(dataOf(SPAM), dataOf(*entry->classifier));
    // Nothing to remove is no error.
    EXPECT_NO_THROW(r.registry->remove(r.path("Spam")));
}

TEST(JobDistribution, RemoveIfRegisteredRemovesOnlyTheExpectedEntry) {
    Registry r;
    writeFile(r.path("c"), dataOf(SPAM));
    Entry entry = r.registry->get(r.path("c"));
    EXPECT_FALSE(r.registry->removeIfRegistered(r.path("c"), nullptr));
    ThreadSafeClassifier stranger(r.services.factory, nullptr);
    EXPECT_FALSE(r.registry->removeIfRegistered(r.path("c"), &stranger));
    EXPECT_TRUE(r.fileExists("c"));
    EXPECT_EQ(entry, r.registry->find(r.path("C")));

    EXPECT_TRUE(r.registry->removeIfRegistered(r.path("C"), entry.get()));
    EXPECT_FALSE(r.fileExists("c"));
    EXPECT_EQ(nullptr, r.registry->find(r.path("c")));
    EXPECT_FALSE(r.registry->removeIfRegistered(r.path("c"), entry.get()));

    // With nothing registered, the file alone goes.
    writeFile(r.path("c"), dataOf(SPAM));
    EXPECT_TRUE(r.registry->removeIfRegistered(r.path("c"), nullptr));
    EXPECT_FALSE(r.fileExists("c"));
}

TEST(JobDistribution, SizeAndSaveWorkOnTheFileAlone) {
    Registry r;
    EXPECT_EQ(0u, r.registry->size(r.path("c")));
    r.registry->save(r.path("c"), dataOf(SPAM), nullptr);
    EXPECT_EQ(dataOf(SPAM).size(), r.registry->size(r.path("C")));
    r.registry->save(r.path("C"), dataOf(OTHER), nullptr);
    EXPECT_EQ(dataOf(OTHER), r.fileBytes("c"));
    EXPECT_FALSE(r.registered("c"));
}

// One classifier file has one mutex however its folder is spelled: through
// a link, relative or absolute, in another letter case. The name is the
// folder's device and inode and the file's name in lower case; a file of the
// same name in another folder has another. Without a folder, the lower-cased
// path with colons for separators names it.
TEST(JobDistribution, AFileHasOneMutexHoweverItsFolderIsSpelled) {
    namespace fs = std::filesystem;
    Registry r;
    testsupport::TempFolder links;
    fs::create_directory_symlink(r.folder(), links / "link");
    struct stat folder{};
    ASSERT_EQ(0, ::stat(r.folder().c_str(), &folder));
    const std::string name = std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + ":spam.dat";
    const fs::path absolute(r.folder());
    std::string otherCase = absolute.filename().string();
    for (char& c : otherCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string spellings[] = {
        r.path("Spam"),
        links / "link/SPAM.dat",
        fs::relative(absolute).string() + "/spam.dat",
        (absolute.parent_path() / otherCase).string() + "/spam.dat",
        r.folder() + "/./sPaM.dat",
    };
    for (const std::string& spelling : spellings) EXPECT_EQ(name, r.registry->mutexName(spelling)) << spelling;

    testsupport::TempFolder beside;
    EXPECT_NE(name, r.registry->mutexName(beside / "spam.dat"));
    EXPECT_EQ(":no-such-folder:q:Ã" "b.dat", r.registry->mutexName("/no-such-folder/Q/Ã" "B.dat"));
}

// Two servers whose roots name one folder in different ways take one lock
// for a classifier: while a transaction through one spelling holds it, a
// save through another waits.
TEST(JobDistribution, TwoSpellingsOfOneFolderExcludeEachOther) {
    namespace fs = std::filesystem;
    Registry r;
    testsupport::TempFolder links;
    fs::create_directory_symlink(r.folder(), links / "link");
    for (const std::string& other : {links / "link/spam.dat", fs::relative(r.path("spam")).string()}) {
        SCOPED_TRACE(other);
        std::unique_ptr<JobDistributionImpl> theirs = r.services.makeRegistry();
        platformtest::Gate holding, end;
        auto holder = std::async(std::launch::async, [&] {
            std::unique_ptr<borvane::quarvel::JobDistribution::FileLock> held = r.registry->lockFile(r.path("Spam"));
            holding.open();
            end.wait();
        });
        ASSERT_TRUE(holding.wait());
        auto save = std::async(std::launch::async, [&] { theirs->save(other, dataOf(OTHER), nullptr); });
        EXPECT_TRUE(staysBlocked(save));
        end.open();
        ASSERT_TRUE(completes(save));
        save.get();
        holder.get();
        EXPECT_EQ(dataOf(OTHER), r.fileBytes("spam"));
    }
}

// A transaction holds the mutex it took first. When its folder is replaced
// meanwhile (moved away, a copy put at its path), its accesses wait for no
// mutex, not even the one that another holder took in the new folder; its
// reads take the folder there now, and its changes are refused: nothing is
// written or deleted in either folder, a rolled-back creation included.
TEST(JobDistribution, AHolderWhoseFolderWasReplacedWaitsForNoMutexAndChangesNothing) {
    namespace fs = std::filesystem;
    using Access = std::function<void(JobDistributionImpl&, const std::string&)>;
    const struct {
        const char* what;
        Access access;
        bool refused;
    } cases[] = {
        {"get",
         [](JobDistributionImpl& registry, const std::string& path) {
             EXPECT_EQ(dataOf(SPAM), dataOf(*registry.get(path)->classifier));
         },
         false},
        {"size",
         [](JobDistributionImpl& registry, const std::string& path) {
             EXPECT_EQ(dataOf(SPAM).size(), registry.size(path));
         },
         false},
        {"save", [](JobDistributionImpl& registry, const std::string& path) { registry.save(path, dataOf(OTHER), nullptr); },
         true},
        {"remove", [](JobDistributionImpl& registry, const std::string& path) { registry.remove(path); }, true},
        {"removeIfRegistered",
         [](JobDistributionImpl& registry, const std::string& path) { registry.removeIfRegistered(path, nullptr); },
         true},
        {"a rolled-back creation",
         [](JobDistributionImpl& registry, const std::string& path) { registry.dropCreated(path, true); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        const std::string store = r.folder() + "/store", old = r.folder() + "/old";
        const std::string path = store + "/spam.dat";
        fs::create_directory(store);
        writeFile(path, dataOf(SPAM));
        platformtest::Gate replaced, holding, end;
        auto other = std::async(std::launch::async, [&] {
            ASSERT_TRUE(replaced.wait());
            std::unique_ptr<borvane::quarvel::JobDistribution::FileLock> theirs = r.registry->lockFile(path);
            holding.open();
            end.wait();
        });
        auto transaction = std::async(std::launch::async, [&] {
            std::unique_ptr<borvane::quarvel::JobDistribution::FileLock> mine = r.registry->lockFile(path);
            const ino_t lockFile = lockFileOf(*r.registry, path);
            // Replaced until the new folder's mutex has a lock file of its
            // own, so that the other holder does not wait for this one.
            for (int i = 0; i == 0 || lockFileOf(*r.registry, path) == lockFile; ++i) {
                fs::rename(store, old + std::to_string(i));
                fs::create_directory(store);
                fs::copy_file(old + std::to_string(i) + "/spam.dat", path);
            }
            replaced.open();
            if (!holding.wait()) return false;
            try {
                c.access(*r.registry, path);
            } catch (const ClassifierFolderChangedException& e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find("moved or replaced")) << e.what();
                return true;
            }
            return false;
        });
        EXPECT_TRUE(completes(transaction)) << "an access waited for a mutex";
        end.open();
        EXPECT_EQ(c.refused, transaction.get());
        other.get();
        EXPECT_EQ(dataOf(SPAM), fileBytesAt(path));
        EXPECT_EQ(dataOf(SPAM), fileBytesAt(old + "0/spam.dat"));
        EXPECT_TRUE(r.services.log.lines(testsupport::LinesLog::ERROR).empty());
    }
}

// A transaction looks its classifier up only in the folder whose mutex it
// holds. When that folder has left the path without the file, and another
// folder holding the classifier stands there, the classifier is not "not
// found" (4000): the write is refused as one in a replaced folder, which the
// request layer answers 5000 and a client may send again. A lookup of its
// own reads the folder at the path.
TEST(JobDistribution, ATransactionWhoseFolderLeftWithoutTheFileIsRefusedAsAReplacedFolder) {
    namespace fs = std::filesystem;
    Registry r;
    const std::string store = r.folder() + "/store", old = r.folder() + "/old";
    const std::string path = store + "/spam.dat";
    fs::create_directory(store);
    writeFile(path, dataOf(SPAM));
    {
        std::unique_ptr<borvane::quarvel::JobDistribution::FileLock> held = r.registry->lockFile(path);
        fs::rename(store, old);
        fs::remove(old + "/spam.dat");
        fs::create_directory(store);
        writeFile(path, dataOf(OTHER));
        const std::string error = errorOf<ClassifierFolderChangedException>([&] { r.registry->get(path); });
        EXPECT_NE(std::string::npos, error.find("The classifier folder was moved or replaced")) << error;
        EXPECT_FALSE(r.registry->find(path));
    }
    EXPECT_EQ(dataOf(OTHER), dataOf(*r.registry->get(path)->classifier));
    EXPECT_EQ(dataOf(OTHER), fileBytesAt(path));
}

// Memory runs out for looking files up while the registry saves: once the
// file is replaced, the save looks nothing up (it knows the file it wrote),
// so it stands and says so by returning, and its entry remembers that file:
// once its holder has put the saved content in, as a transaction does, the
// next get is a hit.
TEST(JobDistribution, ASaveThatReplacedTheFileStandsWhenMemoryRunsOutAfterwards) {
    Registry r;
    writeFile(r.path("spam"), dataOf(SPAM));
    Entry entry = r.registry->get(r.path("spam"));
    {
        platform::mutex::WriterAutoLock held(entry.get());
        r.services.identifyFile.failing = true;
        r.registry->save(r.path("spam"), dataOf(OTHER), entry.get());
        r.services.identifyFile.failing = false;
        entry->classifier->setTrainingData(dataOf(OTHER));
    }
    EXPECT_EQ(dataOf(OTHER), r.fileBytes("spam"));
    EXPECT_TRUE(r.registered("spam"));
    EXPECT_EQ(entry, r.registry->get(r.path("spam")));
    EXPECT_EQ(1u, r.services.loadFile.loads.load());
}

// While the folder is away (moved, say, before a copy is put in its place),
// a classifier is not found and its size is 0: no failure of the server's.
TEST(JobDistribution, WithoutItsFolderAClassifierIsNotFoundAndHasNoSize) {
    Registry r;
    const std::string path = r.folder() + "/away/spam.dat";
    EXPECT_EQ("The requested classifier could not be found. '" + path + "'.",
              errorOf<ClassifierNotFoundException>([&] { r.registry->get(path); }));
    EXPECT_EQ(0u, r.registry->size(path));
}

// A classifier is removed, or its creation rolled back, through the path
// that names it: with a folder beside the root that differs from it in
// letter case only, the file there stays.
TEST(JobDistribution, RemovalsDeleteTheFileThatThePathNamesNotOneOfItsLowerCasedPath) {
    const struct {
        const char* what;
        std::function<void(JobDistributionImpl&, const std::string& path)> removal;
    } cases[] = {
        {"remove",
         [](JobDistributionImpl& registry, const std::string& path) {
             Entry entry = registry.get(path);
             platform::mutex::WriterAutoLock held(entry.get());
             registry.remove(path);
         }},
        {"removeIfRegistered",
         [](JobDistributionImpl& registry, const std::string& path) {
             Entry entry = registry.get(path);
             platform::mutex::WriterAutoLock held(entry.get());
             EXPECT_TRUE(registry.removeIfRegistered(path, entry.get()));
         }},
        {"a rolled back creation",
         [](JobDistributionImpl& registry, const std::string& path) {
             std::filesystem::remove(path);
             Entry entry = registry.create(path);
             // Its commit wrote the file, then failed.
             registry.save(path, dataOf(OTHER), entry.get());
             registry.dropCreated(path, true);
             entry->writeUnlock();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        for (const char* folder : {"Up", "up"}) {
            std::filesystem::create_directories(r.folder() + "/" + folder + "/cls");
            writeFile(r.folder() + "/" + folder + "/cls/k.dat", dataOf(SPAM));
        }
        const std::string named = r.folder() + "/Up/cls/k.dat";
        c.removal(*r.registry, named);
        EXPECT_FALSE(std::filesystem::exists(named));
        EXPECT_EQ(dataOf(SPAM), fileBytesAt(r.folder() + "/up/cls/k.dat"));
        EXPECT_FALSE(r.registry->find(named));
        EXPECT_TRUE(r.services.log.lines(testsupport::LinesLog::ERROR).empty());
    }
}

TEST(JobDistribution, ClassifiersAreMadeWithTheServerSettingsUnlessTheirFileSaysOtherwise) {
    Registry r;
    const auto settingsOf = [](const Entry& entry) {
        const auto& made = dynamic_cast<const ClassifierImpl&>(*entry->classifier);
        return std::make_pair(made.featureExtractorVersion(), made.alpha());
    };
    EXPECT_EQ(std::make_pair(5u, 0.05), settingsOf(created(*r.registry, r.path("new"))));

    ClassifierImpl stored(nullptr, 6, 0.5);
    train(stored, SPAM);
    writeFile(r.path("stored"), dataOf(stored));
    EXPECT_EQ(std::make_pair(6u, 0.5), settingsOf(r.registry->get(r.path("stored"))));
}

TEST(JobDistribution, ClassifierFailuresAreLoggedAsFailures) {
    Registry r;
    std::unique_ptr<borvane::classifier::Callback> callback = r.services.callbacks.create();
    callback->assertion("count <= _count", "The count went wrong.", "Lane.cpp", 42);
    callback->clone()->assertion("x", "Again.", "Other.cpp", 7);
    const std::vector<testsupport::LinesLog::Failure> failures = r.services.log.failures();
    ASSERT_EQ(2u, failures.size());
    EXPECT_EQ("count <= _count", failures[0].expression);
    EXPECT_EQ("Classifier failure: The count went wrong.", failures[0].description);
    EXPECT_EQ("Lane.cpp", failures[0].file);
    EXPECT_EQ(42, failures[0].line);
    EXPECT_EQ("Classifier failure: Again.", failures[1].description);
}

// A save that stops inside the file's named mutex until its parent lets it
// go on, and says so through the report pipe.
class PausingSaveFile : public io::filesystem::SaveFile {
public:
    PausingSaveFile(int report, int resume) : _report(report), _resume(resume) {}
    void save(const std::string& fileName, const std::vector<char>& data, uint32_t openMode) override {
        pause();
        _real.save(fileName, data, openMode);
    }
    void replace(const std::string& fileName, const std::vector<char>& data,
                 const io::filesystem::HeldFolder& folder, const io::filesystem::FileStamp* replacing,
                 io::filesystem::FileIdentity& saved) override {
        pause();
        _real.replace(fileName, data, folder, replacing, saved);
    }

private:
    void pause() {
        char signal = 'S';
        if (::write(_report, &signal, 1) != 1 || ::read(_resume, &signal, 1) != 1)
            throw io::filesystem::SaveFileExceptionImpl("the parent went away");
    }

    int _report, _resume;
    io::filesystem::SaveFileImpl _real;
};

TEST(JobDistribution, TwoProcessesOnOneFolderExcludeEachOtherOnAClassifierFile) {
    // The parent's call on the file, made while the child's registry saves
    // it under another letter case, and what the parent must see: the
    // child's whole save.
    const struct {
        const char* what;
        std::function<void(Registry&)> call;
        std::function<void(Registry&)> check;
    } cases[] = {
        {"size", [](Registry& r) { EXPECT_EQ(dataOf(OTHER).size(), r.registry->size(r.path("Spam"))); },
         [](Registry&) {}},
        {"load", [](Registry& r) { EXPECT_EQ(dataOf(OTHER), dataOf(*r.registry->get(r.path("Spam"))->classifier)); },
         [](Registry&) {}},
        {"create",
         [](Registry& r) {
             EXPECT_THROW(r.registry->create(r.path("Spam")), ClassifierExistsException);
         },
         [](Registry&) {}},
        {"save", [](Registry& r) { r.registry->save(r.path("Spam"), dataOf(SPAM), nullptr); },
         [](Registry& r) { EXPECT_EQ(dataOf(SPAM), r.fileBytes("spam")); }},
        {"remove", [](Registry& r) { r.registry->remove(r.path("Spam")); },
         [](Registry& r) { EXPECT_FALSE(r.fileExists("spam")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        int resume[2];
        ASSERT_EQ(0, ::pipe(resume));
        ChildProcess child([&](int report) {
            ::close(resume[1]);
            PausingSaveFile pausing(report, resume[0]);
            Services& s = r.services;
            JobDistributionImpl theirs(&s.factory, &s.memory, &s.loadFile, &pausing, &s.existsFile, &s.sizeFile,
                                       &s.removeFile, &s.identifyFile, &s.callbacks, &s.log);
            theirs.save(r.path("spam"), dataOf(OTHER), nullptr);
            return 0;
        });
        ::close(resume[0]);
        ASSERT_TRUE(child.reported(platformtest::MUST_HAPPEN)) << "the child never reached its save";
        auto call = std::async(std::launch::async, [&] { c.call(r); });
        EXPECT_TRUE(staysBlocked(call));
        ASSERT_EQ(1, ::write(resume[1], "G", 1));
        ::close(resume[1]);
        ASSERT_TRUE(completes(call));
        call.get();
        const int status = child.end(false);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        c.check(r);
    }
}

}  // namespace
