/*
 * Checks the order in which FeatureIterator visits a compacted FeatureSet and that it refuses
 * lanes not compacted, then checks that ClassifierImpl::merge yields the same training data as
 * training on all texts. rowsOf walks the iterator from first until atEnd, recording feature,
 * class index and count. trainingData serializes a classifier through getTrainingData so two can
 * be compared byte for byte.
 */
#include "classifier/storage/FeatureIterator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "support/CapturedAssertions.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/storage/FeatureSet.h"

using borvane::classifier::Classification;
using borvane::classifier::ClassifierImpl;
using borvane::classifier::storage::FeatureIterator;
using borvane::classifier::storage::FeatureSet;

namespace {

using Row = std::tuple<std::string, uint16_t, uint32_t>;

std::vector<Row> rowsOf(const FeatureSet& set) {
    std::vector<Row> rows;
    for (auto row = FeatureIterator::first(set); !row.atEnd(); ++row) {
        rows.emplace_back(std::string(row.feature()), row.classIndex(), row.count());
    }
    return rows;
}

std::vector<char> trainingData(const ClassifierImpl& classifier) {
    std::vector<char> data;
    classifier.getTrainingData(data);
    return data;
}

}  // namespace

TEST(FeatureIterator, VisitsLanesInLengthOrderAndRowsInLaneOrder) {
    FeatureSet set;
    EXPECT_TRUE(FeatureIterator::first(set).atEnd());

    set.addClass("a");
    set.addClass("b");
    const std::string longest(31, 'z');
    // Added out of order, with empty lanes between and at both ends of the
    // used ones, and a feature whose first byte sorts after the letters.
    set.add("b", longest, 4);
    set.add("b", "cd", 2);
    set.add("a", "\xff" "a", 9);
    set.add("a", "cd", 1);
    set.add("a", "ab", 3);
    set.add("b", "", 5);
    set.add("a", "", 6);
    // Iteration needs compacted lanes; NeedsCompactLanes shows the assertion without this call.
    set.compact();
    // Rows come lane by lane in order of feature length, 0 to 31 bytes, and within a lane by
    // feature bytes, then class index; the feature led by byte 0xFF sorts after 'cd' in the 2-byte
    // lane.
    const std::vector<Row> expected{
        {"", 0, 6}, {"", 1, 5}, {"ab", 0, 3}, {"cd", 0, 1}, {"cd", 1, 2}, {"\xff" "a", 0, 9}, {longest, 1, 4},
    };
    EXPECT_EQ(expected, rowsOf(set));

    // Only lane 31 holds rows: the first row is found past 31 empty lanes.
    FeatureSet last;
    last.addClass("a");
    last.add("a", longest, 1);
    last.compact();
    EXPECT_EQ((std::vector<Row>{{longest, 0, 1}}), rowsOf(last));
}

TEST(FeatureIterator, NeedsCompactLanes) {
    FeatureSet set;
    set.addClass("a");
    set.add("a", "ab", 1);
    // Without compact the iterator raises the classifier assertion, which EXPECT_ASSERTION
    // captures.
    EXPECT_ASSERTION(FeatureIterator::first(set), "The lane has not been compacted since training");
}

TEST(ClassifierMerge, GivesWhatTrainingAllTextsGives) {
    const std::vector<std::pair<std::string, std::string>> first{
        {"sports", "The team won the match"}, {"weather", "Rain and wind all day"}, {"sports", "A late goal"}};
    const std::vector<std::pair<std::string, std::string>> second{
        {"cooking", "Boil the pasta"}, {"sports", "The team lost the match"}, {"weather", "Wind"}};
    // Adds each class the first time it appears, trains the text, then compacts, so each
    // classifier below holds compacted data.
    auto trained = [](const std::vector<std::pair<std::string, std::string>>& texts, ClassifierImpl& classifier) {
        for (const auto& text : texts) {
            if (!classifier.classExists(text.first)) classifier.addClass(text.first);
            classifier.train(text.first, text.second);
        }
        classifier.compact();
    };
    ClassifierImpl merged(nullptr, 5, 0.05);
    ClassifierImpl other(nullptr, 5, 0.05);
    ClassifierImpl all(nullptr, 5, 0.05);
    trained(first, merged);
    trained(second, other);
    trained(first, all);
    trained(second, all);
    // Kept to show that merge leaves its argument unchanged.
    const std::vector<char> otherBefore = trainingData(other);

    // Merging the first-only classifier with the second-only one must give the bytes of one
    // trained on both lists in order; 'cooking' is new, so it takes index 2.
    merged.merge(other);
    merged.compact();
    // Classes of the other classifier come after this one's, in its order;
    // shared features add up, totals and unique counts included.
    const auto information = merged.getInformation();
    ASSERT_EQ(3u, information.size());
    EXPECT_EQ("sports", information[0].className);
    EXPECT_EQ("weather", information[1].className);
    EXPECT_EQ("cooking", information[2].className);
    EXPECT_EQ(trainingData(all), trainingData(merged));
    EXPECT_EQ(otherBefore, trainingData(other));

    // The merged data, loaded anew, must classify alike through both classify overloads;
    // textCoverage starts at -1 so a value the by-reference call left untouched would show.
    ClassifierImpl loaded(nullptr, 5, 0.05);
    loaded.setTrainingData(trainingData(merged));
    Classification byReference;
    byReference.textCoverage = -1.0;
    loaded.classify("the match", byReference);
    const Classification byValue = loaded.classify("the match");
    EXPECT_EQ(byReference.textCoverage, byValue.textCoverage);
    EXPECT_EQ(byReference.getProbabilities(), byValue.getProbabilities());
}
