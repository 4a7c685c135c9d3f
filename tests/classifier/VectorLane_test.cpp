/*
 * Tests `VectorLane<N>`, a store of rows for N-byte features: each row is a feature, a class index
 * and a count. `add` and `sub` first go to pending rows, and `compact` merges them into a sorted
 * array that lookups need. A compacted row brought to 0 stays until the next compaction and is
 * counted by `permaDeleted`. `write` and `read` move a lane block to and from bytes, and
 * `VectorLaneFactory` makes or clones a lane for a length below 32. A final randomized test checks
 * lookups in large lanes against a `std::map`.
 */
#include "classifier/storage/VectorLane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/CapturedAssertions.h"
#include "classifier/storage/VectorLaneFactory.h"
#include "foundation/util/database/DatabaseReader.h"

using namespace borvane::classifier::storage;

namespace {

// The rows of a compact lane as (feature, class, count) texts.
std::vector<std::string> rowsOf(const LaneBase& lane) {
    // Walks the compacted rows in stored order through a `LaneCursor`.
    std::vector<std::string> rows;
    for (LaneCursor it = lane.begin(), end = lane.end(); it != end; ++it) {
        rows.push_back(std::string(it.feature()) + "/" + std::to_string(it.classIndex()) + "/" +
                       std::to_string(it.count()));
    }
    return rows;
}

// Loads a lane block as training data is loaded; the verdict on its rows.
const char* readLane(LaneBase& lane, util::database::DataView& reader, uint16_t classes = 2) {
    // The array has one entry for every possible 16-bit class index, so `read` may index it with
    // any index it finds in a row.
    std::vector<ClassTotals> totals(65536, ClassTotals{0, 0});
    uint64_t countSum = 0;
    // Returns null when the rows are accepted, or else the reason text.
    return lane.read(reader, classes, totals.data(), countSum);
}

}  // namespace

TEST(VectorLane, AddSumsAndReportsNewRows) {
    VectorLane<2> lane;
    // `add` returns true only when it makes a new row, and false when it adds to an existing one.
    EXPECT_TRUE(lane.add("ab", 0, 3));
    EXPECT_FALSE(lane.add("ab", 0, 2));
    EXPECT_TRUE(lane.add("ab", 1, 1));
    EXPECT_FALSE(lane.isCompact());
    lane.compact();
    EXPECT_TRUE(lane.isCompact());
    EXPECT_EQ(5u, lane.count("ab", 0));
    EXPECT_EQ(1u, lane.count("ab", 1));
    // A class never added for a feature counts 0.
    EXPECT_EQ(0u, lane.count("ab", 2));
    // A compacted row is found again and added to in place.
    EXPECT_FALSE(lane.add("ab", 0, 1));
    EXPECT_TRUE(lane.isCompact());
    EXPECT_EQ(6u, lane.count("ab", 0));
}

// The cases run in order on one lane, and each starts from what the one before left.
TEST(VectorLane, SubTakesAtMostWhatIsThere) {
    VectorLane<2> lane;
    lane.add("ab", 0, 3);
    lane.add("cd", 0, 4);
    lane.compact();
    lane.add("ef", 0, 2);  // pending

    struct Case {
        const char* feature;
        uint32_t count;
        bool emptied;
        uint32_t removed;
    } cases[] = {
        {"ab", 1, false, 1},  // compacted, partly
        {"ab", 9, true, 2},   // compacted, the rest: stays at 0 until compaction
        {"ab", 1, false, 0},  // compacted row already at 0
        {"ef", 5, true, 2},   // pending: erased at once
        {"ef", 1, false, 0},  // gone
        {"zz", 1, false, 0},  // never there
    };
    for (const Case& c : cases) {
        // Starting at 99 shows that `sub` writes `removed` even when it removes nothing.
        uint32_t removed = 99;
        EXPECT_EQ(c.emptied, lane.sub(c.feature, 0, c.count, removed)) << c.feature << " " << c.count;
        EXPECT_EQ(c.removed, removed) << c.feature << " " << c.count;
    }
    // One compacted row is at 0 (`ab`). The pending `ef` row is gone, while `ab` and `cd` stay
    // compacted until the next compaction.
    EXPECT_EQ(1, lane.permaDeleted());
    EXPECT_EQ(0u, lane.pendingRows());
    EXPECT_EQ(2u, lane.compactedRows());
    lane.compact();
    EXPECT_EQ((std::vector<std::string>{"cd/0/4"}), rowsOf(lane));
}

TEST(VectorLane, AddAfterSubToZeroRestoresCompactState) {
    VectorLane<3> lane;
    lane.add("abc", 1, 2);
    lane.compact();
    uint32_t removed = 0;
    EXPECT_TRUE(lane.sub("abc", 1, 2, removed));
    EXPECT_FALSE(lane.isCompact());
    // Adding to a row left at 0 counts as a new row, and it takes the row out of the zeroed count
    // again.
    EXPECT_TRUE(lane.add("abc", 1, 7));
    EXPECT_EQ(0, lane.permaDeleted());
    EXPECT_TRUE(lane.isCompact());
    EXPECT_EQ(7u, lane.count("abc", 1));
}

TEST(VectorLane, CompactSortsByUnsignedBytesThenClass) {
    VectorLane<2> lane;
    const std::string high("\xff" "a", 2);
    lane.add(high, 0, 1);
    lane.add("zz", 1, 1);
    lane.add("ab", 2, 1);
    lane.add("ab", 0, 1);
    lane.compact();
    lane.add("aa", 5, 1);  // merged into the compacted rows
    lane.add("zz", 0, 1);
    lane.compact();
    // The 0xff feature comes last, so features are compared as unsigned bytes. Rows added after
    // the first compaction are merged into the sorted order.
    EXPECT_EQ((std::vector<std::string>{"aa/5/1", "ab/0/1", "ab/2/1", "zz/0/1", "zz/1/1", high + "/0/1"}),
              rowsOf(lane));
    // The total is the sum of all six counts, and the 4 unique features are aa, ab, zz and the
    // 0xff feature.
    EXPECT_EQ(6u, lane.totalCount());
    EXPECT_EQ(4u, lane.uniqueFeatures());
}

TEST(VectorLane, LaneZeroOrdersByClassOnly) {
    VectorLane<0> lane;
    lane.add("", 2, 1);
    lane.add("", 0, 3);
    lane.compact();
    EXPECT_EQ((std::vector<std::string>{"/0/3", "/2/1"}), rowsOf(lane));
    EXPECT_EQ(1u, lane.uniqueFeatures());
    // 7 bytes are the byte that lane 0 stores before each row, a 2-byte class and a 4-byte count.
    EXPECT_EQ(7u, lane.begin().rowSize);
}

TEST(VectorLane, RemoveClassRenumbersLaterClasses) {
    VectorLane<1> lane;
    for (uint16_t c = 0; c < 3; ++c) {
        lane.add("a", c, c + 1u);
        lane.add("b", c, c + 10u);
    }
    lane.compact();
    lane.removeClass(1);
    // Class 1's rows are dropped and class 2's rows are renumbered as class 1: a/2/3 becomes
    // a/1/3, and b/2/12 becomes b/1/12.
    EXPECT_EQ((std::vector<std::string>{"a/0/1", "a/1/3", "b/0/10", "b/1/12"}), rowsOf(lane));
}

TEST(VectorLane, GetFillsEveryClassOfAFeature) {
    VectorLane<2> lane;
    lane.add("ab", 0, 3);
    lane.add("ab", 2, 4);
    lane.add("ac", 1, 9);
    lane.compact();
    // The parameters hold one count per class, here 3.
    FeatureParameters params(3);
    lane.get("ab", params);
    ASSERT_NE(nullptr, params.featurePtr());
    EXPECT_EQ("ab", std::string(params.featurePtr(), 2));
    EXPECT_EQ((std::vector<uint32_t>{3, 0, 4}), params.counts());
    EXPECT_EQ(2u, params.classesWithFeature());
    // The total adds only the classes that have the feature: 3 + 4 = 7.
    EXPECT_EQ(7u, params.totalCount());
    // An absent feature resets everything a previous lookup left.
    lane.get("aa", params);
    EXPECT_EQ(nullptr, params.featurePtr());
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), params.counts());
    EXPECT_EQ(0u, params.classesWithFeature());
    EXPECT_EQ(0u, params.totalCount());
}

TEST(VectorLane, RowsArePackedAndWrittenAsTheyLie) {
    VectorLane<5> lane;
    lane.add("hello", 0x0102, 0x03040506);
    lane.compact();
    std::vector<char> out;
    lane.write(out);
    // A 4-byte row count of 1, then the feature, then class 0x0102 and count 0x03040506, each
    // least significant byte first.
    const std::vector<char> expected = {1, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 2, 1, 6, 5, 4, 3};
    EXPECT_EQ(expected, out);
    // Rows have no padding: N feature bytes plus 2 + 4, so 5 gives 11 and 31 gives 37.
    EXPECT_EQ(sizeof(LaneRow<5>), 11u);
    EXPECT_EQ(sizeof(LaneRow<0>), 7u);
    EXPECT_EQ(sizeof(LaneRow<31>), 37u);
    EXPECT_EQ(out.size(), lane.writtenSize());
}

TEST(VectorLane, WriteReadEqualsAndOtherLengthsDiffer) {
    VectorLane<3> lane;
    lane.add("abc", 0, 1);
    lane.add("abd", 1, 2);
    lane.compact();
    std::vector<char> out;
    lane.write(out);
    util::database::DatabaseReader reader(out);
    VectorLane<3> copy;
    EXPECT_EQ(nullptr, readLane(copy, reader));
    // The reader ends exactly at the end of the block.
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(lane.equals(copy));
    copy.add("abc", 0, 1);
    copy.compact();
    // `equals` compares counts as well as features.
    EXPECT_FALSE(lane.equals(copy));
    VectorLane<2> other;
    // Lanes of different lengths are never equal, even when one is empty.
    EXPECT_FALSE(lane.equals(other));
}

TEST(VectorLane, ReadOfABlockCutShortThrows) {
    const std::vector<char> cases[] = {
        // Two rows announced, one and a half present.
        {2, 0, 0, 0, 'a', 0, 0, 1, 0, 0, 0, 'b', 0},
        // So many rows that their size passes 2^32 bytes.
        {-1, -1, -1, -1, 'a', 0, 0, 1, 0, 0, 0},
    };
    for (const std::vector<char>& data : cases) {
        util::database::DatabaseReader reader(data);
        VectorLane<1> lane;
        lane.add("z", 0, 1);
        try {
            readLane(lane, reader);
            ADD_FAILURE() << "no exception";
        } catch (const util::database::DatabaseReaderException& error) {
            EXPECT_STREQ(
                "The database is corrupt, the size of a member exceeds the database size. Method getNextCharStream.",
                error.what());
        }
        // After the throw, the pending `z` row added before the read is gone as well, leaving the
        // lane empty and compact.
        EXPECT_EQ(0u, lane.compactedRows());
        EXPECT_TRUE(lane.isCompact());
    }
}

TEST(VectorLane, LaneZeroIgnoresItsMeaninglessByte) {
    // The two blocks differ only in the leading byte of the row, which must not affect the loaded
    // lane.
    std::vector<char> a = {1, 0, 0, 0, 0x11, 1, 0, 5, 0, 0, 0};
    std::vector<char> b = {1, 0, 0, 0, 0x7f, 1, 0, 5, 0, 0, 0};
    util::database::DatabaseReader ra(a), rb(b);
    VectorLane<0> la, lb;
    EXPECT_EQ(nullptr, readLane(la, ra));
    EXPECT_EQ(nullptr, readLane(lb, rb));
    EXPECT_TRUE(la.equals(lb));
    EXPECT_EQ(5u, la.count("", 1));
}

TEST(VectorLaneFactory, CreatesAndClonesLanesOfEachLength) {
    VectorLaneFactory factory;
    // Only lengths 0 to 31 get a lane; any other length gives null.
    EXPECT_EQ(nullptr, factory.create(32));
    for (uint64_t n = 0; n < 32; ++n) {
        auto lane = factory.create(n);
        ASSERT_NE(nullptr, lane);
        EXPECT_EQ(n, lane->featureLength());
        // A new lane has no storage, so both cursors hold a null row.
        EXPECT_EQ(nullptr, lane->begin().row);
        EXPECT_EQ(nullptr, lane->end().row);
    }
    VectorLane<1> lane;
    lane.add("a", 0, 1);
    lane.compact();
    uint32_t removed = 0;
    lane.sub("a", 0, 1, removed);  // a row at 0
    lane.add("b", 0, 2);           // a pending row
    // The clone keeps both the row at 0 and the pending row.
    auto copy = factory.clone(1, lane);
    auto& same = dynamic_cast<VectorLane<1>&>(*copy);
    EXPECT_EQ(1, same.permaDeleted());
    EXPECT_EQ(1u, same.pendingRows());
    same.compact();
    EXPECT_EQ((std::vector<std::string>{"b/0/2"}), rowsOf(same));
    // Cloning with a length that differs from the lane's own type throws `std::bad_cast`.
    EXPECT_THROW(factory.clone(2, lane), std::bad_cast);
    EXPECT_EQ(nullptr, factory.clone(32, lane));
}

TEST(VectorLaneDeathTest, ReadingAnUncompactedLaneIsAnAssertion) {
    // The threadsafe death-test style runs the death statement in a freshly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VectorLane<1> lane;
    lane.add("a", 0, 1);
    EXPECT_ASSERTION(lane.count("a", 0), "The lane has not been compacted since training");
    EXPECT_ASSERTION(lane.add("ab", 0, 1), "A feature has other than lane size");
    EXPECT_ASSERTION(lane.add("a", 0, 0), "Trying to add zero or below feature count");
}

namespace {

// Fills a lane of N-byte features from a small alphabet, so that many rows
// share their first bytes, and checks every lookup against a plain map.
template <std::size_t N>
void checkLookupsAgainstAMap(unsigned seed) {
    std::mt19937 random(seed);
    std::map<std::pair<std::string, uint16_t>, uint32_t> expected;
    VectorLane<N> lane;
    auto randomFeature = [&random]() {
        std::string feature(N, 'a');
        for (std::size_t i = 0; i < N; ++i) {
            // Long shared starts: the first 9 bytes take two values only.
            feature[i] = i < 9 ? "a\xff"[random() % 2] : static_cast<char>('a' + random() % 4);
        }
        return feature;
    };
    // Three rounds, each compacting after its adds, so later rounds merge into rows already
    // compacted.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3000; ++i) {
            const std::string feature = randomFeature();
            const uint16_t classIndex = static_cast<uint16_t>(random() % 5);
            const uint32_t count = 1 + random() % 3;
            lane.add(feature, classIndex, count);
            expected[{feature, classIndex}] += count;
        }
        lane.compact();
        for (int i = 0; i < 2000; ++i) {
            const std::string feature = randomFeature();
            const uint16_t classIndex = static_cast<uint16_t>(random() % 5);
            auto it = expected.find({feature, classIndex});
            // The map holds the summed count of every (feature, class) pair added so far.
            ASSERT_EQ(it == expected.end() ? 0u : it->second, lane.count(feature, classIndex)) << feature;
            FeatureParameters params(5);
            lane.get(feature, params);
            uint32_t total = 0;
            for (uint16_t c = 0; c < 5; ++c) {
                auto row = expected.find({feature, c});
                const uint32_t count = row == expected.end() ? 0 : row->second;
                ASSERT_EQ(count, params.count(c));
                total += count;
            }
            ASSERT_EQ(total, params.totalCount());
            // `get` leaves the feature pointer null exactly when no class has the feature.
            ASSERT_EQ(total == 0, params.featurePtr() == nullptr);
        }
    }
    std::vector<std::string> rows;
    for (LaneCursor it = lane.begin(), end = lane.end(); it != end; ++it) rows.push_back(std::string(it.feature()));
    // One row per distinct (feature, class) pair, so the row count equals the map's size.
    EXPECT_EQ(expected.size(), rows.size());
    // `std::string` compares its chars as unsigned, so this checks the unsigned byte order the
    // lane keeps.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
}

}  // namespace

TEST(VectorLane, LookupsInLargeLanesMatchAPlainMap) {
    checkLookupsAgainstAMap<3>(1);
    checkLookupsAgainstAMap<8>(2);
    // Length 12 uses both kinds of bytes; lengths 3 and 8 use only the two prefix values.
    checkLookupsAgainstAMap<12>(3);
    checkLookupsAgainstAMap<31>(4);
}
