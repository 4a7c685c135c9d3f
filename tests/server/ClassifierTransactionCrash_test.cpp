#include "server/ClassifierTransactionImpl.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "support/Sanitizers.h"

namespace {

using namespace registrytest;
using borvane::quarvel::ClassifierTransactionImpl;

#if QUARVEL_SANITIZED
// Forking and committing are several times slower there.
constexpr int COMMITS = 50;
#else
constexpr int COMMITS = 200;
#endif

std::string textOf(int commit) { return "commit" + std::to_string(commit) + " brings word" + std::to_string(commit); }

// The classifier after each commit, computed as the child makes it.
class States {
public:
    States() : _classifier(borvane::quarvel::ClassifierFactoryImpl().create(nullptr)) {
        _classifier->addClass("c");
        _classifier->train("c", "start");
        _classifier->compact();
        _current = dataOf(*_classifier);
    }
    int count() const { return _count; }
    const std::vector<char>& current() const { return _current; }
    // The state one commit ahead, without moving on.
    std::vector<char> next() const {
        std::unique_ptr<Classifier> ahead = _classifier->clone();
        ahead->train("c", textOf(_count));
        ahead->compact();
        return dataOf(*ahead);
    }
    void advance() {
        _classifier->train("c", textOf(_count++));
        _classifier->compact();
        _current = dataOf(*_classifier);
    }

private:
    std::unique_ptr<Classifier> _classifier;
    std::vector<char> _current;
    int _count = 0;
};

// A child commits one training after another into one classifier and
// reports each commit, until it is killed at a random moment. Afterwards the
// file always loads and holds the state before or after the commit that the
// kill interrupted.
TEST(ClassifierTransactionCrash, AKilledCommitLeavesTheStateBeforeOrAfterIt) {
    Registry r;
    const std::string path = r.path("c");
    States states;
    writeFile(path, states.current());
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay(0, 12000);
    int started = 0, landedUnreported = 0;

    while (started < COMMITS) {
        const int from = states.count();
        ChildProcess child([&](int report) {
            std::unique_ptr<JobDistributionImpl> registry = r.services.makeRegistry();
            for (uint32_t commit = static_cast<uint32_t>(from);; ++commit) {
                ClassifierTransactionImpl tx(registry.get(), path);
                tx.get()->train("c", textOf(static_cast<int>(commit)));
                tx.get()->compact();
                tx.commit();
                const uint32_t done = commit + 1;
                if (::write(report, &done, sizeof done) != sizeof done) return 1;
            }
        });
        // The moment of the kill is what varies; nothing waits on it.
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        const int status = child.end(true);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself: " << status;
        uint32_t reported = static_cast<uint32_t>(from);
        for (uint32_t done; child.read(&done, sizeof done) == sizeof done;) reported = done;

        while (states.count() < static_cast<int>(reported)) states.advance();
        const std::vector<char> file = r.fileBytes("c");
        if (file != states.current()) {
            ASSERT_EQ(states.next(), file) << "after commit " << reported << ", neither that state nor the next";
            states.advance();
            ++landedUnreported;
        }
        started += static_cast<int>(reported) - from + 1;
    }
    RecordProperty("commitsLandedUnreported", landedUnreported);
    Entry loaded = r.registry->get(path);
    EXPECT_EQ(states.current(), dataOf(*loaded->classifier));
}

}  // namespace
