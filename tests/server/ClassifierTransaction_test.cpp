/*
 * Exercises ClassifierTransactionImpl against a Registry with injectable save and remove failures
 * and a captured log. Each test opens a transaction on one classifier path, drives create, get,
 * remove, commit or destruction, and then checks the transaction's state and lock, the file on
 * disk, and the registry's entry. A transaction that ends without commit must undo what it did: a
 * creation is unregistered and its file deleted, and an acquired classifier keeps its old
 * contents. A failed save leaves the old file whole and the transaction still holding its state
 * and lock.
 */
#include "server/ClassifierTransactionImpl.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "classifier/ClassifierException.h"
#include "server/ClassifierExistsException.h"
#include "server/ClassifierNotFoundException.h"
#include "support/CapturedAssertions.h"

namespace {

using namespace registrytest;
using borvane::quarvel::ClassifierTransactionImpl;
using testsupport::firstOf;
namespace transactionState = borvane::quarvel::transactionState;

// SPAM is what a file holds beforehand; MORE is trained into a working copy, so bytes equal to
// dataOf(SPAM) afterwards show that nothing of MORE landed.
const Content SPAM = {{"spam", {"buy cheap pills now"}}, {"ham", {"meeting at noon"}}};
const Content MORE = {{"spam", {"cheap watches today"}}, {"news", {"the council met"}}};

// DESTROY ends the transaction early, so its destructor's rollback can be observed as an operation
// of its own.
enum Op { CREATE, GET, REMOVE, COMMIT, DESTROY };

// Runs op; returns the message of the error it throws, "" when none.
std::string run(std::optional<ClassifierTransactionImpl>& tx, Op op) {
    // Only exceptions::Exception is turned into a message; any other exception escapes run and
    // fails the test.
    try {
        switch (op) {
            case CREATE: tx->create(); break;
            case GET: tx->get(); break;
            case REMOVE: tx->remove(); break;
            case COMMIT: tx->commit(); break;
            // Resetting the optional runs the destructor; tx must not be dereferenced afterwards,
            // which is why GONE rows skip the state checks.
            case DESTROY: tx.reset(); break;
        }
    } catch (const exceptions::Exception& e) {
        return e.what();
    }
    return "";
}

// Each row starts from a fresh registry, optionally writes the file, replays `before` (each step
// must succeed), then runs op and checks the error prefix, state, lock, file and registration. For
// example, "removed, commit" gets and removes an existing file; the commit deletes the file and
// drops the entry, yet the state stays REMOVED.
TEST(ClassifierTransaction, StatesFollowTheirTable) {
    // Stands in for a state in rows whose op destroys the transaction, where no state can be read.
    const int GONE = -1;
    const struct {
        const char* what;
        bool onDisk;  // the classifier has a file (not loaded) beforehand
        std::vector<Op> before;
        Op op;
        const char* error;  // how the error of op starts, "" for none
        int state;
        // What must hold after op: whether the transaction holds the lock, whether the file
        // exists, and whether the registry has an entry.
        bool lock, file, entry;
    } rows[] = {
        {"none, create", false, {}, CREATE, "", transactionState::CREATED, true, false, true},
        {"none, get", true, {}, GET, "", transactionState::ACQUIRED, true, true, true},
        {"none, get of nothing", false, {}, GET, "The requested classifier could not be found. '",
         transactionState::NONE, false, false, false},
        {"none, remove", true, {}, REMOVE, "", transactionState::REMOVED, false, true, false},
        {"none, commit", true, {}, COMMIT, "", transactionState::NONE, false, true, false},
        {"none, destruction", true, {}, DESTROY, "", GONE, false, true, false},
        {"created, get", false, {CREATE}, GET, "", transactionState::CREATED, true, false, true},
        {"acquired, get", true, {GET}, GET, "", transactionState::ACQUIRED, true, true, true},
        {"created, create", false, {CREATE}, CREATE,
         "Trying to create a classifier that already exists (in memory) '", transactionState::CREATED, true, false,
         true},
        {"acquired, create", true, {GET}, CREATE, "Trying to create a classifier that already exists (in memory) '",
         transactionState::ACQUIRED, true, true, true},
        {"created, remove", false, {CREATE}, REMOVE, "", transactionState::REMOVED, false, false, false},
        {"acquired, remove", true, {GET}, REMOVE, "", transactionState::REMOVED, false, true, true},
        {"created, commit", false, {CREATE}, COMMIT, "", transactionState::NONE, false, true, true},
        {"acquired, commit", true, {GET}, COMMIT, "", transactionState::NONE, false, true, true},
        {"created, destruction", false, {CREATE}, DESTROY, "", GONE, false, false, false},
        {"acquired, destruction", true, {GET}, DESTROY, "", GONE, false, true, true},
        {"removed, get", true, {REMOVE}, GET, "Trying to get a classifier that has been marked for deletion '",
         transactionState::REMOVED, false, true, false},
        {"removed, create of nothing", false, {REMOVE}, CREATE, "", transactionState::CREATED, true, false, true},
        {"removed, create on disk", true, {REMOVE}, CREATE,
         "Trying to create a classifier that already exists (on disk) '", transactionState::REMOVED, false, true,
         false},
        {"removed, remove", true, {REMOVE}, REMOVE, "", transactionState::REMOVED, false, true, false},
        {"removed, commit", true, {GET, REMOVE}, COMMIT, "", transactionState::REMOVED, false, false, false},
        {"removed, commit of nothing", false, {REMOVE}, COMMIT, "", transactionState::REMOVED, false, false, false},
        {"removed, destruction", true, {GET, REMOVE}, DESTROY, "", GONE, false, true, true},
        {"created and removed, destruction", false, {CREATE, REMOVE}, DESTROY, "", GONE, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Registry r;
        const std::string path = r.path("c");
        if (row.onDisk) writeFile(path, dataOf(SPAM));
        // Built in place inside the optional so that DESTROY can end it midway through the row.
        std::optional<ClassifierTransactionImpl> tx(std::in_place, r.registry.get(), path);
        for (Op op : row.before) ASSERT_EQ("", run(tx, op));
        const int stateBefore = tx->state();
        // The working copy is taken only in CREATED or ACQUIRED; in NONE a get would acquire and
        // change the state under test, and after REMOVE it throws.
        const bool holding = stateBefore == transactionState::CREATED || stateBefore == transactionState::ACQUIRED;
        borvane::classifier::Classifier* copy = holding ? tx->get() : nullptr;

        const std::string error = run(tx, row.op);
        // The error must begin with the row's prefix; find returns 0 only when it does.
        EXPECT_EQ(0u, error.find(row.error)) << error;
        // A non-empty expected error must also name the classifier's path.
        if (*row.error) {
            EXPECT_NE(std::string::npos, error.find(path)) << error;
        }
        if (row.state != GONE) {
            EXPECT_EQ(row.state, tx->state());
            EXPECT_EQ(row.lock, tx->holdsLock());
            EXPECT_EQ(path, tx->name());
            // While op leaves the state unchanged, get must keep returning the same working copy
            // rather than a new one.
            if (copy && tx->state() == stateBefore) {
                EXPECT_EQ(copy, tx->get()) << "the same working copy";
            }
        }
        EXPECT_EQ(row.file, r.fileExists("c"));
        EXPECT_EQ(row.entry, r.registered("c"));
        // Whatever happened, the end of the transaction frees the classifier.
        tx.reset();
        // Only a classifier still registered has a lock to check; rows that remove or roll back
        // leave no entry.
        if (Entry entry = r.registry->find(path)) {
            EXPECT_TRUE(lockIsFree(*entry));
        }
    }
}

// The creation, its training and a failing call are followed by the end of the transaction without
// commit, so everything done must be undone.
TEST(ClassifierTransaction, ACreatedClassifierLeavesNothingBehindWhenALaterCallFails) {
    Registry r;
    {
        ClassifierTransactionImpl tx(r.registry.get(), r.path("new"));
        tx.create();
        train(*tx.get(), SPAM);
        // SPAM already added the class "spam", so adding it again throws; EXPECT_THROW catches it
        // and the scope then closes uncommitted.
        EXPECT_THROW(tx.get()->addClass("spam"), borvane::classifier::ClassifierException);
    }
    EXPECT_FALSE(r.fileExists("new"));
    EXPECT_FALSE(r.registered("new"));
    // The name is free again.
    ClassifierTransactionImpl again(r.registry.get(), r.path("new"));
    // A second creation of the same name succeeds only if the rolled-back one left neither a file
    // nor an entry.
    again.create();
    again.commit();
    EXPECT_TRUE(r.fileExists("new"));
}

// A create after a call that took the classifier is refused as "in
// memory" even when something outside the lock files deleted the file
// meanwhile: the registry would otherwise drop the held classifier and make
// another in its place.
TEST(ClassifierTransaction, ACreateOfTheClassifierItHoldsIsRefusedWhateverBecameOfTheFile) {
    Registry r;
    writeFile(r.path("c"), dataOf(SPAM));
    {
        ClassifierTransactionImpl tx(r.registry.get(), r.path("c"));
        train(*tx.get(), MORE);
        // The file vanishes behind the registry's back while the transaction holds the classifier.
        std::filesystem::remove(r.path("c"));
        EXPECT_EQ("Trying to create a classifier that already exists (in memory) '" + r.path("c") + "'.",
                  errorOf<borvane::quarvel::ClassifierExistsException>([&] { tx.create(); }));
        EXPECT_EQ(dataOf(joined(SPAM, MORE)), dataOf(*tx.get())) << "the transaction goes on with its copy";
    }
    EXPECT_FALSE(r.fileExists("c"));
    // Ending the transaction without commit left the registry with no entry, so a get must look on
    // disk and fail there.
    EXPECT_EQ("The requested classifier could not be found. '" + r.path("c") + "'.",
              errorOf<borvane::quarvel::ClassifierNotFoundException>([&] { r.registry->get(r.path("c")); }));
}

TEST(ClassifierTransaction, AnAcquiredClassifierTakesTheCommitOrStaysAsItWas) {
    // Runs once ending in a commit and once ending in a failed call followed by destruction
    // without commit.
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "a call fails");
        Registry r;
        writeFile(r.path("c"), dataOf(SPAM));
        // The entry is fetched before the transaction so that the test can watch the shared
        // classifier object that other readers see.
        Entry entry = r.registry->get(r.path("c"));
        {
            ClassifierTransactionImpl tx(r.registry.get(), r.path("C"));
            train(*tx.get(), MORE);
            EXPECT_EQ(dataOf(SPAM), dataOf(*entry->classifier)) << "nobody sees the copy before the commit";
            if (commit) {
                tx.commit();
            } else {
                // The first removal succeeds and the second throws; ending uncommitted must
                // discard the first as well.
                tx.get()->removeClass("ham");
                EXPECT_THROW(tx.get()->removeClass("ham"), borvane::classifier::ClassifierException);
            }
        }
        const std::vector<char> expected = dataOf(commit ? joined(SPAM, MORE) : SPAM);
        EXPECT_EQ(expected, r.fileBytes("c"));
        EXPECT_EQ(expected, dataOf(*entry->classifier));
        // The registry keeps the same entry object: a commit updates it in place rather than
        // registering a new one.
        EXPECT_EQ(entry, r.registry->find(r.path("c")));
        EXPECT_TRUE(lockIsFree(*entry));
    }
}

TEST(ClassifierTransaction, AFailedSaveLeavesTheOldFileWholeAndTheClassifierAsItWas) {
    for (const bool create : {true, false}) {
        SCOPED_TRACE(create ? "created" : "acquired");
        Registry r;
        if (!create) writeFile(r.path("c"), dataOf(SPAM));
        {
            ClassifierTransactionImpl tx(r.registry.get(), r.path("c"));
            if (create) tx.create();
            train(*tx.get(), MORE);
            // From here every save throws, so commit fails after the working copy has been
            // trained.
            r.services.saveFile.failing = true;
            EXPECT_THROW(tx.commit(), io::filesystem::SaveFileException);
            // The failed commit leaves the transaction in its earlier state, still holding the
            // lock, so its destructor performs the rollback.
            EXPECT_EQ(create ? transactionState::CREATED : transactionState::ACQUIRED, tx.state());
            EXPECT_TRUE(tx.holdsLock());
        }
        // Cleared before the checks so that the following transaction's commit can save.
        r.services.saveFile.failing = false;
        EXPECT_EQ(!create, r.registered("c"));
        // A failed creation leaves no file and no entry, so there is nothing more to check in that
        // case.
        if (create) {
            EXPECT_FALSE(r.fileExists("c"));
            continue;
        }
        EXPECT_EQ(dataOf(SPAM), r.fileBytes("c"));
        EXPECT_EQ(dataOf(SPAM), dataOf(*r.registry->get(r.path("c"))->classifier));
        // The next transaction goes through.
        ClassifierTransactionImpl next(r.registry.get(), r.path("c"));
        train(*next.get(), MORE);
        next.commit();
        EXPECT_NE(dataOf(SPAM), r.fileBytes("c"));
    }
}

// A rollback of a creation deletes what its own commit may have written,
// and nothing else; a deletion that fails is logged, and the request ends
// as it would anyway (no assertion ends the process).
TEST(ClassifierTransaction, ARollbackDeletesOnlyWhatItsCommitWroteAndLogsAFailedDeletion) {
    // Each case sets how the save and the rollback's deletion fail, and what must remain on disk
    // and in the log.
    const struct {
        const char* what;
        bool folderThere;  // a folder stands at the classifier's path
        bool saveWrites;   // the failing save wrote the file first
        bool removeFails;
        bool fileLeft;
        bool errorLogged;
    } cases[] = {
        {"the save failed before writing", false, false, false, false, false},
        {"the save wrote the file, then failed", false, true, false, false, false},
        {"the save wrote the file, the deletion fails", false, true, true, true, true},
        {"a folder stands at the path", true, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        const std::string path = r.path("c");
        // With a folder at the path the real save fails by itself (the injected failure is off),
        // and the rollback must not remove the folder, since its own commit wrote nothing there.
        if (c.folderThere) std::filesystem::create_directory(path);
        // Collects assertion reports that would otherwise end the process; none may appear even
        // when the deletion fails.
        testsupport::CapturedAssertions assertions;
        {
            ClassifierTransactionImpl tx(r.registry.get(), path);
            tx.create();
            train(*tx.get(), SPAM);
            r.services.saveFile.failing = !c.folderThere;
            // The save writes the file and then throws, so the rollback has a file of its own to
            // delete.
            r.services.saveFile.failingAfterWriting = c.saveWrites;
            r.services.removeFile.failing = c.removeFails;
            EXPECT_THROW(tx.commit(), io::filesystem::SaveFileException);
        }
        EXPECT_TRUE(assertions.reports().empty()) << firstOf(assertions);
        EXPECT_EQ(c.fileLeft, std::filesystem::exists(path));
        EXPECT_EQ(c.folderThere, std::filesystem::is_directory(path));
        EXPECT_FALSE(r.registered("c"));
        const std::vector<std::string> errors = r.services.log.lines(testsupport::LinesLog::ERROR);
        // Only the failed deletion is logged, as exactly one error line carrying the path and the
        // injected message.
        if (c.errorLogged) {
            ASSERT_EQ(1u, errors.size());
            EXPECT_EQ("Rolling back the creation of the classifier '" + path + "' failed. injected removal failure",
                      errors[0]);
        } else {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
    }
}

}  // namespace
