/*
 * Tests how ClassifierTransactionImpl and ClassifierReadLock behave on a JobDistributionImpl
 * registry when threads or processes contend for the same classifier. The cases cover reads
 * waiting for a transaction, waiters on a creation or removal, a remove racing a train, many
 * concurrent transactions, unloading under memory pressure, shared lock files, and a transaction
 * held open in a child process. The helpers readOf and trainInto turn each operation into a string
 * result, so work launched with std::async can be checked with staysBlocked and completes. Waiters
 * bundles a read and a write that start while another party holds the classifier and are checked
 * after it lets go. Each test builds its own Registry and then inspects file bytes and
 * registration.
 */
#include "server/ClassifierTransactionImpl.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "server/ClassifierNotFoundException.h"
#include "server/ClassifierReadLock.h"
#include "platform/platform/mutex/WriterAutoLock.h"
#include "support/StartLine.h"

namespace {

using namespace registrytest;
using borvane::classifier::ClassInformation;
using borvane::quarvel::ClassifierNotFoundException;
using borvane::quarvel::ClassifierReadLock;
using borvane::quarvel::ClassifierTransactionImpl;

// SPAM is the starting content and MORE is trained on top of it, so joined(SPAM, MORE) is what one
// committed training leaves behind.
const Content SPAM = {{"spam", {"buy cheap pills now"}}, {"ham", {"meeting at noon"}}};
const Content MORE = {{"spam", {"cheap watches today"}}};

// What a read call sees of the classifier at path: its data, or the text
// of the ClassifierNotFoundException it gets.
std::string readOf(JobDistributionImpl& registry, const std::string& path) {
    // Only ClassifierNotFoundException is turned into text; any other exception escapes and is
    // rethrown by the future's get, which fails the test.
    try {
        // The data is copied while the read lock is held, so the text is a snapshot of one state
        // of the classifier.
        ClassifierReadLock read(registry, path);
        const std::vector<char> data = dataOf(read.classifier());
        return std::string(data.begin(), data.end());
    } catch (const ClassifierNotFoundException& e) {
        return e.what();
    }
}

std::string textOf(const std::vector<char>& data) { return std::string(data.begin(), data.end()); }

// Results are compared with this text, so it must match what() of ClassifierNotFoundException
// character for character.
std::string notFound(const std::string& path) { return "The requested classifier could not be found. '" + path + "'."; }

// One write transaction that trains content into the classifier at path and
// commits; returns "" or the text of the ClassifierNotFoundException.
std::string trainInto(JobDistributionImpl& registry, const std::string& path, const Content& content) {
    try {
        // The tests expect a transaction destroyed without commit, for example after an exception,
        // to leave the classifier as it was.
        ClassifierTransactionImpl tx(&registry, path);
        train(*tx.get(), content);
        tx.commit();
        // An empty result means success, which callers test with empty().
        return "";
    } catch (const ClassifierNotFoundException& e) {
        return e.what();
    }
}

// A read call and a write transaction (training MORE) that wait for the
// classifier at path, made while something else holds it.
class Waiters {
public:
    // The lambdas copy path but hold registry by reference, so the registry must outlive both
    // futures. The caller must already hold the classifier, or the two staysBlocked checks fail.
    Waiters(JobDistributionImpl& registry, const std::string& path)
        : _path(path),
          _reader(std::async(std::launch::async, [&registry, path] { return readOf(registry, path); })),
          _writer(std::async(std::launch::async, [&registry, path] { return trainInto(registry, path, MORE); })) {
        EXPECT_TRUE(staysBlocked(_reader));
        EXPECT_TRUE(staysBlocked(_writer));
    }

    // Once the holder is done: both found nothing.
    void expectNothingFound() {
        // ASSERT here returns only from this member; the test goes on to its next steps.
        ASSERT_TRUE(completes(_reader) && completes(_writer));
        EXPECT_EQ(notFound(_path), _reader.get());
        EXPECT_EQ(notFound(_path), _writer.get());
    }
    // Once the holder is done: both found the classifier holding content;
    // the read saw it before or after the write.
    void expectFound(const Content& content) {
        ASSERT_TRUE(completes(_reader) && completes(_writer));
        const std::string seen = _reader.get();
        // After the holder lets go, the reader and writer race, so either snapshot is accepted.
        EXPECT_TRUE(seen == textOf(dataOf(content)) || seen == textOf(dataOf(joined(content, MORE))));
        EXPECT_EQ("", _writer.get());
        // The file must hold MORE exactly once on top of content.
        EXPECT_EQ(textOf(dataOf(joined(content, MORE))), readText(_path));
    }

private:
    std::string _path;
    // These are std::async futures, so destroying a Waiters blocks until both threads have
    // finished.
    std::future<std::string> _reader, _writer;
};

TEST(ClassifierTransactionConcurrency, AReadWaitsForTheTransactionAndSeesWhatItLeft) {
    // Each pass uses a fresh Registry, so the commit and rollback passes do not affect each other.
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Registry r;
        const std::string path = r.path("c");
        writeFile(path, dataOf(SPAM));
        // Held in a unique_ptr so the transaction can be ended at a chosen point with reset.
        auto tx = std::make_unique<ClassifierTransactionImpl>(r.registry.get(), path);
        // Training before the reader starts ensures the transaction already holds the classifier
        // when the read arrives.
        train(*tx->get(), MORE);
        auto reader = std::async(std::launch::async, [&] { return readOf(*r.registry, path); });
        EXPECT_TRUE(staysBlocked(reader));
        if (commit) tx->commit();
        // Without a preceding commit, destruction rolls back, so the reader then sees SPAM alone.
        tx.reset();
        ASSERT_TRUE(completes(reader));
        const Content expected = commit ? joined(SPAM, MORE) : SPAM;
        EXPECT_EQ(textOf(dataOf(expected)), reader.get());
        // Both the read and the bytes on disk have to show the same outcome.
        EXPECT_EQ(dataOf(expected), r.fileBytes("c"));
    }
}

TEST(ClassifierTransactionConcurrency, WhoWaitsForACreationFindsItOnlyWhenItWasCommitted) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Registry r;
        const std::string path = r.path("new");
        auto creator = std::make_unique<ClassifierTransactionImpl>(r.registry.get(), path);
        // Creates a classifier at a path that has no file yet.
        creator->create();
        train(*creator->get(), SPAM);
        Waiters waiters(*r.registry, path);
        if (commit) creator->commit();
        creator.reset();
        if (commit) {
            waiters.expectFound(SPAM);
        } else {
            waiters.expectNothingFound();
            // A rolled-back creation leaves neither a file nor a registry entry.
            EXPECT_FALSE(r.fileExists("new"));
            EXPECT_FALSE(r.registered("new"));
        }
    }
}

TEST(ClassifierTransactionConcurrency, RemoveRacingTrainEndsInOneOfTheTwoSerialOutcomes) {
    Registry r(Registry::fastBase());
    const std::string path = r.path("c");
    const int ROUNDS = 100;
    int removedFirst = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        writeFile(path, dataOf(SPAM));
        // Half the rounds start with the classifier in memory.
        if (round % 2) r.registry->get(path);
        // StartLine releases both threads together, which keeps the race tight.
        testsupport::StartLine start(2);
        auto remover = std::async(std::launch::async, [&] {
            // If the start fails, the remover returns false and the check on its result fails.
            if (!start.arriveAndWait()) return false;
            ClassifierTransactionImpl tx(r.registry.get(), path);
            tx.remove();
            tx.commit();
            return true;
        });
        auto trainer = std::async(std::launch::async, [&] {
            start.arriveAndWait();
            return trainInto(*r.registry, path, MORE);
        });
        ASSERT_TRUE(completes(remover) && completes(trainer));
        EXPECT_TRUE(remover.get());
        // Train then remove, or remove then a train that finds nothing:
        // either way the classifier is gone.
        const std::string trained = trainer.get();
        // An empty result means the train ran first and the remove then deleted it; otherwise the
        // train must have found nothing.
        if (!trained.empty()) {
            EXPECT_EQ(notFound(path), trained);
            ++removedFirst;
        }
        ASSERT_FALSE(r.fileExists("c")) << "round " << round;
        ASSERT_FALSE(r.registered("c")) << "round " << round;
    }
    // The count of rounds the remove won is recorded as a test property; either outcome is valid.
    RecordProperty("removedFirst", removedFirst);
}

TEST(ClassifierTransactionConcurrency, AWaiterWhoseClassifierWasRemovedMeanwhileLooksItUpAgain) {
    const Content NEW = {{"fresh", {"a new start"}}};
    for (const bool createdAnew : {false, true}) {
        SCOPED_TRACE(createdAnew ? "created anew" : "removed");
        Registry r;
        const std::string path = r.path("c");
        writeFile(path, dataOf(SPAM));
        // old keeps the original entry alive so the test can check afterwards that nobody wrote
        // into it.
        Entry old = r.registry->get(path);
        // What a committed remove holds: the file's mutex, then the write
        // lock.
        std::unique_ptr<borvane::quarvel::JobDistribution::FileLock> file = r.registry->lockFile(path);
        std::optional<platform::mutex::WriterAutoLock> removing(std::in_place, old.get());
        // The waiters block on the old entry's write lock while it is still registered.
        Waiters waiters(*r.registry, path);
        // Deregisters the path while the waiters still wait on the old entry.
        r.registry->remove(path);
        if (createdAnew) {
            ClassifierTransactionImpl tx(r.registry.get(), path);
            tx.create();
            train(*tx.get(), NEW);
            tx.commit();
        }
        // Released in the reverse order of acquisition: the write lock first, then the file's
        // mutex.
        removing.reset();
        file.reset();
        if (createdAnew) {
            waiters.expectFound(NEW);
        } else {
            waiters.expectNothingFound();
            EXPECT_FALSE(r.fileExists("c"));
        }
        // A waiter that woke on the dropped entry must have looked the path up again rather than
        // training into old.
        EXPECT_EQ(dataOf(SPAM), dataOf(*old->classifier)) << "nothing went into the dropped entry";
    }
}

// Distinct texts of one thread.
std::vector<std::string> textsOf(int thread, int count) {
    // For example, thread 3 and i = 7 give "word3x7 shared". The common word appears in every
    // text, so its count sums over all threads.
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back("word" + std::to_string(thread) + "x" + std::to_string(i) + " shared");
    return texts;
}

std::vector<ClassInformation> informationOf(const std::vector<char>& data) {
    // The data is loaded into a fresh classifier from the factory so that statistics can be
    // compared instead of raw bytes.
    std::unique_ptr<Classifier> loaded = borvane::quarvel::ClassifierFactoryImpl().create(nullptr);
    loaded->setTrainingData(data);
    return loaded->getInformation();
}

// Classes are compared by position, so both lists must come out in the same class order.
void expectSameInformation(const std::vector<ClassInformation>& expected, const std::vector<ClassInformation>& got) {
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].className, got[i].className);
        EXPECT_EQ(expected[i].uniqueFeatures, got[i].uniqueFeatures) << expected[i].className;
        EXPECT_EQ(expected[i].totalCount, got[i].totalCount) << expected[i].className;
    }
}

TEST(ClassifierTransactionConcurrency, ManyTransactionsOnOneClassifierLoseNoCount) {
    // 16 threads times 200 gives 3200 transactions, each training one text.
    const int THREADS = 16, TRANSACTIONS = 200;
    Registry r(Registry::fastBase());
    const std::string path = r.path("c");
    {
        ClassifierTransactionImpl tx(r.registry.get(), path);
        tx.create();
        tx.get()->addClass("a");
        tx.commit();
    }
    testsupport::StartLine start(THREADS);
    std::vector<std::future<int>> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            if (!start.arriveAndWait()) return 0;
            int done = 0;
            for (const std::string& text : textsOf(t, TRANSACTIONS))
                if (trainInto(*r.registry, path, {{"a", {text}}}).empty()) ++done;
            return done;
        }));
    }
    // Every one of each thread's 200 transactions must have succeeded.
    for (auto& worker : workers) EXPECT_EQ(TRANSACTIONS, worker.get());

    // The expected result is all 3200 texts trained at once. Training order differs between runs,
    // so only per-class counts are compared.
    Content all = {{"a", {}}};
    for (int t = 0; t < THREADS; ++t) {
        const std::vector<std::string> texts = textsOf(t, TRANSACTIONS);
        all[0].second.insert(all[0].second.end(), texts.begin(), texts.end());
    }
    expectSameInformation(informationOf(dataOf(all)), informationOf(r.fileBytes("c")));
}

TEST(ClassifierTransactionConcurrency, UnloadingUnderMemoryPressureLosesNothing) {
    // 8 threads times 120 gives 960 transactions spread over 3 classifiers.
    const int THREADS = 8, TRANSACTIONS = 120, CLASSIFIERS = 3;
    Registry r(Registry::fastBase());
    for (int c = 0; c < CLASSIFIERS; ++c) writeFile(r.path(std::to_string(c)), dataOf({{"a", {"start"}}}));
    // Every load unloads all it may.
    r.services.memory.set(0);

    std::atomic<bool> working{true};
    // Unloads continuously until the workers finish, so loaded classifiers keep being dropped
    // under the transactions.
    auto unloader = std::async(std::launch::async, [&] {
        while (working) r.registry->unloadLeastRecentlyUsed();
    });
    testsupport::StartLine start(THREADS);
    std::vector<std::future<void>> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            start.arriveAndWait();
            const std::vector<std::string> texts = textsOf(t, TRANSACTIONS);
            for (int i = 0; i < TRANSACTIONS; ++i) {
                // For example, t = 2 and i = 5 give classifier 1, so threads hit different
                // classifiers at any moment.
                const std::string path = r.path(std::to_string((t + i) % CLASSIFIERS));
                EXPECT_EQ("", trainInto(*r.registry, path, {{"a", {texts[i]}}}));
                // On every fourth iteration a read must still find the classifier, even if it was
                // just unloaded.
                if (i % 4 == 0) {
                    EXPECT_NE(notFound(path), readOf(*r.registry, path));
                }
            }
        }));
    }
    for (auto& worker : workers) worker.get();
    // Stopped only after all workers are done, so unloading covers the whole run.
    working = false;
    unloader.get();

    for (int c = 0; c < CLASSIFIERS; ++c) {
        // Rebuilds each classifier's texts with the same (t + i) % CLASSIFIERS formula the workers
        // used.
        Content expected = {{"a", {"start"}}};
        for (int t = 0; t < THREADS; ++t) {
            const std::vector<std::string> texts = textsOf(t, TRANSACTIONS);
            for (int i = 0; i < TRANSACTIONS; ++i)
                if ((t + i) % CLASSIFIERS == c) expected[0].second.push_back(texts[i]);
        }
        SCOPED_TRACE(c);
        expectSameInformation(informationOf(dataOf(expected)), informationOf(r.fileBytes(std::to_string(c))));
    }
    // More loads than classifiers means at least one was reloaded after an unload.
    EXPECT_GT(r.services.loadFile.loads.load(), static_cast<uint32_t>(CLASSIFIERS)) << "nothing was ever unloaded";
}

// While a creating transaction holds its file's mutex and the new
// classifier's write lock, others wait for it: a read that must load another
// classifier whose name shares the lock file, a read of the new classifier, a
// removal of it and a training of the other one. Whether the creation
// commits or rolls back (which takes the registry's lock while it holds the
// file's mutex), the creator gets through and so does everyone after it: no
// thread waits for a file's mutex while it holds the registry's lock.
TEST(ClassifierTransactionConcurrency, ACreationEndsWhileOthersWaitForItsFile) {
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Registry r;
        const std::string path = r.path("new");
        // other is a different name whose classifier shares the new path's lock file.
        const std::string other = sharingTheFileLock(*r.registry, path);
        ASSERT_FALSE(other.empty());
        writeFile(other, dataOf(SPAM));

        // A transaction belongs to one thread: its own here.
        platformtest::Gate holding, end;
        auto creator = std::async(std::launch::async, [&] {
            ClassifierTransactionImpl tx(r.registry.get(), path);
            tx.create();
            train(*tx.get(), MORE);
            holding.open();
            end.wait();
            // Without a commit, the transaction's destructor rolls back at the end of the lambda.
            if (commit) tx.commit();
        });
        ASSERT_TRUE(holding.wait());
        auto loader = std::async(std::launch::async, [&] { return readOf(*r.registry, other); });
        auto reader = std::async(std::launch::async, [&] { return readOf(*r.registry, path); });
        auto remover = std::async(std::launch::async, [&] {
            ClassifierTransactionImpl tx(r.registry.get(), path);
            tx.remove();
            tx.commit();
        });
        auto trainer = std::async(std::launch::async, [&] { return trainInto(*r.registry, other, MORE); });
        EXPECT_TRUE(staysBlocked(loader));
        EXPECT_TRUE(staysBlocked(reader));
        EXPECT_TRUE(staysBlocked(remover));
        EXPECT_TRUE(staysBlocked(trainer));

        end.open();
        ASSERT_TRUE(completes(creator));
        creator.get();
        ASSERT_TRUE(completes(loader) && completes(reader) && completes(remover) && completes(trainer));
        const std::string loaded = loader.get();
        // The loader may run before or after the trainer of other.
        EXPECT_TRUE(loaded == textOf(dataOf(SPAM)) || loaded == textOf(dataOf(joined(SPAM, MORE))));
        const std::string read = reader.get();
        if (commit) {
            // The new classifier started empty, so a reader that came before the remover sees MORE
            // alone; after the remover it finds nothing.
            EXPECT_TRUE(read == textOf(dataOf(MORE)) || read == notFound(path)) << read;
        } else {
            EXPECT_EQ(notFound(path), read);
        }
        remover.get();
        EXPECT_EQ("", trainer.get());
        // Whether the creation committed or rolled back, the remover or the rollback leaves no
        // file and no registration.
        EXPECT_FALSE(r.fileExists("new"));
        EXPECT_FALSE(r.registered("new"));
        EXPECT_EQ(textOf(dataOf(joined(SPAM, MORE))), readText(other));
    }
}

// A transaction in another process holds the classifier from its working
// copy to its commit: a transaction here waits for it and then starts from
// what it committed, though this registry had the classifier loaded; reads
// here go on meanwhile and see the file as it is.
TEST(ClassifierTransactionConcurrency, ATransactionOfAnotherProcessHoldsTheClassifierToItsCommit) {
    const Content OTHER = {{"ham", {"lunch on friday"}}};
    Registry r;
    const std::string path = r.path("c");
    writeFile(path, dataOf(SPAM));
    // Loads the classifier into this registry before the child starts.
    EXPECT_EQ(textOf(dataOf(SPAM)), readOf(*r.registry, path));
    // The resume pipe lets the parent tell the child when to commit.
    int resume[2];
    ASSERT_EQ(0, ::pipe(resume));
    ChildProcess child([&](int report) {
        ::close(resume[1]);
        // The child uses a registry of its own over the same services, as a separate process
        // would.
        std::unique_ptr<JobDistributionImpl> theirs = r.services.makeRegistry();
        ClassifierTransactionImpl tx(theirs.get(), path);
        train(*tx.get(), MORE);
        char signal = 'H';
        // Reports 'H' once the child holds its working copy, then waits for the parent's go; any
        // I/O failure makes the child exit with 1.
        if (::write(report, &signal, 1) != 1 || ::read(resume[0], &signal, 1) != 1) return 1;
        tx.commit();
        return 0;
    });
    ::close(resume[0]);
    ASSERT_TRUE(child.reported(platformtest::MUST_HAPPEN)) << "the child never took its copy";
    auto writer = std::async(std::launch::async, [&] { return trainInto(*r.registry, path, OTHER); });
    // The other process's transaction blocks this process's writer.
    EXPECT_TRUE(staysBlocked(writer));
    // The read does not wait and still sees the uncommitted file, SPAM.
    EXPECT_EQ(textOf(dataOf(SPAM)), readOf(*r.registry, path));
    ASSERT_EQ(1, ::write(resume[1], "G", 1));
    ::close(resume[1]);
    // The writer proceeds only after the child has committed.
    ASSERT_TRUE(completes(writer));
    EXPECT_EQ("", writer.get());
    const int status = child.end(false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The writer started from the child's commit, so all three contents must be present.
    const Content all = joined(joined(SPAM, MORE), OTHER);
    expectSameInformation(informationOf(dataOf(all)), informationOf(r.fileBytes("c")));
    // This registry's read must now match the file, not its earlier loaded copy.
    EXPECT_EQ(textOf(r.fileBytes("c")), readOf(*r.registry, path));
}

}  // namespace
