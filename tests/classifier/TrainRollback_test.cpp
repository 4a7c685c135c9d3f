// Running out of memory in the middle of training leaves the classifier as it
// was. The allocation failure is injected through the replaced global
// operator new of this binary (CountedAllocations.h), which fails after a
// set number of allocations (off by default).

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "classifier/ClassifierImpl.h"
#include "classifier/CountedAllocations.h"

using namespace borvane::classifier;

namespace {

// Two classes, one of them with a compacted row at 0.
ClassifierImpl twoClassesWithAnEmptiedRow() {
    ClassifierImpl classifier(nullptr, 6, 0.05);
    classifier.addClass("a");
    classifier.addClass("b");
    classifier.train("a", "known words here and there");
    classifier.train("b", "other words");
    classifier.compact();
    classifier.untrain("a", "there");
    return classifier;
}

// The training data of a compacted copy.
std::vector<char> compactedData(const ClassifierImpl& classifier) {
    ClassifierImpl reference(classifier);
    reference.compact();
    std::vector<char> data;
    reference.getTrainingData(data);
    return data;
}

}  // namespace

TEST(TrainRollback, AnAllocationFailureLeavesTheClassifierAsItWas) {
    ClassifierImpl classifier = twoClassesWithAnEmptiedRow();
    const std::vector<char> before = compactedData(classifier);

    // Old rows (added to in place) mixed with many new ones (new hash nodes).
    TokenCounts tokens{{"known", 2}, {"there", 1}, {"words", 5}};
    for (int i = 0; i < 200; ++i) tokens["new" + std::to_string(i)] = 1 + i % 3;

    // Every attempt on a fresh copy, so that no attempt finds storage an
    // earlier one left behind.
    for (long failAfter : {0L, 1L, 2L, 3L, 4L, 5L}) {
        ClassifierImpl attempt(classifier);
        bool thrown = false;
        allocationtest::failAfter(failAfter);
        try {
            attempt.trainTokens("a", tokens);
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        allocationtest::failAfter(-1);
        EXPECT_TRUE(thrown) << failAfter;
        attempt.compact();
        std::vector<char> after;
        attempt.getTrainingData(after);
        EXPECT_EQ(before, after) << failAfter;
    }
    // With memory to spare the same call goes through.
    classifier.trainTokens("a", tokens);
    classifier.compact();
    uint32_t expected = 4;  // what class a held
    for (const auto& entry : tokens) expected += entry.second;
    EXPECT_EQ(expected, classifier.getInformation()[0].totalCount);
}

// Compaction that runs out of memory part way leaves every lane as it was:
// compacting again later gives exactly what one undisturbed compaction gives.
TEST(TrainRollback, AnAllocationFailureInCompactionLosesNothing) {
    ClassifierImpl classifier(nullptr, 6, 0.05);
    classifier.addClass("a");
    classifier.addClass("b");
    classifier.train("a", "known words here and there");
    classifier.compact();
    classifier.untrain("a", "there");
    for (int i = 0; i < 100; ++i) classifier.train(i % 2 ? "a" : "b", "fresh" + std::to_string(i) + " known");
    std::vector<char> expected;
    {
        ClassifierImpl reference(classifier);
        reference.compact();
        reference.getTrainingData(expected);
    }
    for (long failAfter = 0; failAfter < 40; ++failAfter) {
        ClassifierImpl attempt(classifier);
        allocationtest::failAfter(failAfter);
        bool thrown = false;
        try {
            attempt.compact();
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        allocationtest::failAfter(-1);
        attempt.compact();
        std::vector<char> after;
        attempt.getTrainingData(after);
        EXPECT_EQ(expected, after) << "failing allocation " << failAfter << (thrown ? " (thrown)" : "");
    }
}

// A merge that runs out of memory part way takes back the rows it added and
// the classes it made: the classifier is as it was.
TEST(TrainRollback, AnAllocationFailureInAMergeLeavesTheClassifierAsItWas) {
    const ClassifierImpl classifier = twoClassesWithAnEmptiedRow();
    const std::vector<char> before = compactedData(classifier);
    ClassifierImpl other(nullptr, 6, 0.05);
    for (const char* name : {"c", "a", "d"}) other.addClass(name);
    for (int i = 0; i < 60; ++i) other.train(i % 3 == 0 ? "c" : i % 3 == 1 ? "a" : "d", "there new" + std::to_string(i));
    other.train("a", "known words");
    other.compact();

    uint32_t thrown = 0;
    for (long failAfter = 0; failAfter < 60; ++failAfter) {
        ClassifierImpl attempt(classifier);
        allocationtest::failAfter(failAfter);
        try {
            attempt.merge(other);
            allocationtest::failAfter(-1);
            continue;
        } catch (const std::bad_alloc&) {
            ++thrown;
        }
        allocationtest::failAfter(-1);
        EXPECT_EQ(before, compactedData(attempt)) << "failing allocation " << failAfter;
    }
    EXPECT_GT(thrown, 10u);
}
