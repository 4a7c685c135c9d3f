/*
 * Tests FeatureSet, which keeps a list of named classes and 32 lanes of feature rows, one lane per
 * feature length. Classes are added and removed by name. Features are added and removed as (class,
 * feature, count), and each change shows in that class's _count and _unique totals. compact()
 * folds pending rows into the lanes. The tests check error texts, totals, the 32-bit and
 * 65535-class limits, renumbering after a class is removed, and that write() then read() gives
 * back the same set; faultAfterReload is how several tests check that a changed set still loads.
 */
#include "classifier/storage/FeatureSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/CapturedAssertions.h"
#include "classifier/ClassifierException.h"
#include "foundation/util/database/DatabaseReader.h"

using borvane::classifier::ClassifierException;
using namespace borvane::classifier::storage;

namespace {

// Runs call on set and returns the ClassifierException text, or "(no exception)", so a call that
// succeeds fails the comparison with a readable value instead of escaping.
std::string messageOf(void (*call)(FeatureSet&), FeatureSet& set) {
    try {
        call(set);
    } catch (const ClassifierException& error) {
        return error.what();
    }
    return "(no exception)";
}

// What loading the written set says about it: null when it is sound.
const char* faultAfterReload(const FeatureSet& set) {
    std::vector<char> out;
    // The set is written out and read into a fresh FeatureSet; read returns null when it loads and
    // a fault text otherwise, and that result is returned unchanged.
    set.write(out);
    util::database::DatabaseReader reader(out);
    FeatureSet copy;
    return copy.read(reader);
}

}  // namespace

TEST(FeatureSet, StartsWithThirtyTwoEmptyLanes) {
    FeatureSet set;
    ASSERT_EQ(32u, set.laneCount());
    // Lane i holds features of exactly i bytes, so lane 0 is for the empty feature and lane 31 for
    // the longest one allowed.
    for (std::size_t i = 0; i < set.laneCount(); ++i) EXPECT_EQ(i, set.lane(i).featureLength());
    EXPECT_TRUE(set.classes().empty());
}

// Every failing call below runs against the same set holding "A" and "a"; the final size check
// shows that none of them added or removed a class. An add to a missing class fails with the same
// text as getClass.
TEST(FeatureSet, ClassNameErrors) {
    FeatureSet set;
    set.addClass("A");
    set.addClass("a");  // case matters
    struct Case {
        void (*call)(FeatureSet&);
        const char* text;
    } cases[] = {
        {[](FeatureSet& s) { s.addClass(""); }, "Trying to add a class with an empty name."},
        {[](FeatureSet& s) { s.addClass("A"); },
         "Trying to add an already existing class with the name 'A'. Use classExists to find out if a class already "
         "is added."},
        {[](FeatureSet& s) { s.removeClass("B"); }, "Trying to remove a nonexisting class with the name 'B'."},
        {[](FeatureSet& s) { s.getClass("B"); }, "Trying to get a nonexisting class with the name 'B'."},
        {[](FeatureSet& s) { s.add("B", "x", 1); }, "Trying to get a nonexisting class with the name 'B'."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, messageOf(c.call, set));
    EXPECT_EQ(2u, set.classes().size());
}

TEST(FeatureSet, TotalsFollowAddAndRemove) {
    FeatureSet set;
    set.addClass("c");
    set.add("c", "ab", 2);
    set.add("c", "ab", 3);
    set.add("c", "x", 1);
    // "ab" gets 2 and then 3, and "x" gets 1: two distinct features and 2 + 3 + 1 = 6 occurrences.
    EXPECT_EQ(2u, set.getClass("c")._unique);
    EXPECT_EQ(6u, set.getClass("c")._count);
    set.remove("c", "ab", 100);  // more than it holds
    // The removal stops at the 5 that "ab" holds, leaving 6 - 5 = 1, and "ab" no longer counts
    // toward _unique.
    EXPECT_EQ(1u, set.getClass("c")._unique);
    EXPECT_EQ(1u, set.getClass("c")._count);
    // Removing a feature the class never had leaves both totals as they were.
    set.remove("c", "never", 4);
    EXPECT_EQ(1u, set.getClass("c")._unique);
    EXPECT_EQ(1u, set.getClass("c")._count);
}

// A class's total count and its number of features are 32 bits wide: an add
// that would carry either further is refused and leaves the lanes and the
// record as they were (a new row taken back, an emptied row left at 0).
TEST(FeatureSet, CountsThatWouldPass32BitsAreRefusedAndChangeNothing) {
    const std::string refused =
        "The counts of the class 'c' would pass 4294967295, the largest count a classifier holds. Nothing was "
        "changed.";
    // Returns the refusal text or "(added)", so each step shows whether the add went through.
    auto messageOfAdd = [](FeatureSet& set, const char* feature, uint32_t count) -> std::string {
        try {
            set.add("c", feature, count);
        } catch (const ClassifierException& error) {
            return error.what();
        }
        return "(added)";
    };
    FeatureSet set;
    set.addClass("c");
    set.add("c", "ab", 2);
    set.add("c", "cd", 1);
    // After compact, "cd" is a stored row, so removing its single occurrence leaves a row at count
    // 0 rather than no row; the class then has _unique 1 and _count 2.
    set.compact();
    set.remove("c", "cd", 1);  // a compacted row at 0

    // As if the class held the most features a count can tell.
    set.getClass("c")._unique = UINT32_MAX;
    // With _unique at UINT32_MAX, any add that makes a feature present again would raise _unique,
    // so both a new "ef" row and the emptied "cd" row are refused.
    EXPECT_EQ(refused, messageOfAdd(set, "ef", 1));  // a new row
    EXPECT_EQ(refused, messageOfAdd(set, "cd", 1));  // the emptied row
    // "ab" already has a count, so adding to it leaves _unique alone; it passes, and _count goes
    // from 2 to 3.
    EXPECT_EQ("(added)", messageOfAdd(set, "ab", 1));
    EXPECT_EQ(UINT32_MAX, set.getClass("c")._unique);
    EXPECT_EQ(3u, set.getClass("c")._count);

    // As if the class held almost the most occurrences a count can tell.
    set.getClass("c")._unique = 1;
    set.getClass("c")._count = UINT32_MAX - 3;
    // (UINT32_MAX - 3) + 4 passes the limit by one, and the "gh" add passes it by far, so both are
    // refused.
    EXPECT_EQ(refused, messageOfAdd(set, "ab", 4));
    EXPECT_EQ(refused, messageOfAdd(set, "gh", UINT32_MAX));
    // (UINT32_MAX - 3) + 3 lands exactly on the limit, which is allowed.
    EXPECT_EQ("(added)", messageOfAdd(set, "ab", 3));
    EXPECT_EQ(UINT32_MAX, set.getClass("c")._count);

    set.compact();
    // "ab" holds 2 + 1 + 3 = 6; the refused adds put nothing into it.
    EXPECT_EQ(6u, set.lane(2).count("ab", 0));
    // The lane is a 4-byte row count and one row: 2 feature bytes, a 2-byte class index and a
    // 4-byte count.
    EXPECT_EQ(4u + 8u, set.lane(2).writtenSize());  // "cd", "ef" and "gh" are gone
}

TEST(FeatureSet, RemoveClassRenumbersClassesAndRows) {
    FeatureSet set;
    // Each class gets "f" once in lane 1 and its own "<name>x" twice in lane 2.
    for (const char* name : {"A", "B", "C"}) {
        set.addClass(name);
        set.add(name, "f", 1);
        set.add(name, std::string(name) + "x", 2);
    }
    set.compact();
    // Removing B moves C from index 2 to 1, and the lane rows must follow: C's rows now carry
    // class 1, and B's rows are dropped.
    set.removeClass("B");
    ASSERT_EQ(2u, set.classes().size());
    EXPECT_EQ("C", set.classes()[1].name);
    EXPECT_EQ(1u, set.classes()[1].classIndex);
    EXPECT_EQ(1u, set.lane(1).count("f", 0));
    EXPECT_EQ(1u, set.lane(1).count("f", 1));
    // Lane 1 now totals only A's and C's "f".
    EXPECT_EQ(2u, set.lane(1).totalCount());
    EXPECT_EQ(2u, set.lane(2).count("Cx", 1));
    EXPECT_EQ(0u, set.lane(2).count("Bx", 1));
    // The renumbered set must still write and read back with no fault.
    EXPECT_EQ(nullptr, faultAfterReload(set));
}

TEST(FeatureSet, WriteReadGivesTheSameSet) {
    FeatureSet set;
    set.addClass("one");
    set.addClass("two");
    set.add("one", "apple", 3);
    set.add("two", "apple", 1);
    // An empty feature goes to lane 0, so the round trip covers that lane too.
    set.add("two", "", 4);
    set.compact();
    std::vector<char> out;
    set.write(out);
    // writtenSize must predict the exact length of what write produces.
    EXPECT_EQ(out.size(), set.writtenSize());

    FeatureSet copy;
    // The stale class checks that read replaces what the target held instead of adding to it.
    copy.addClass("stale");
    util::database::DatabaseReader reader(out);
    EXPECT_EQ(nullptr, copy.read(reader));
    // read consumes exactly the bytes that write produced, with nothing left over.
    EXPECT_TRUE(reader.atEnd());
    ASSERT_EQ(2u, copy.classes().size());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(set.classes()[i].name, copy.classes()[i].name);
        EXPECT_EQ(set.classes()[i].classIndex, copy.classes()[i].classIndex);
        EXPECT_EQ(set.classes()[i]._count, copy.classes()[i]._count);
        EXPECT_EQ(set.classes()[i]._unique, copy.classes()[i]._unique);
    }
    for (std::size_t i = 0; i < 32; ++i) EXPECT_TRUE(set.lane(i).equals(copy.lane(i))) << i;
}

TEST(FeatureSet, CopiesHoldPendingRowsAndClearKeepsLanes) {
    FeatureSet set;
    set.addClass("a");
    set.add("a", "xy", 2);
    // Compacting the copy leaves the original's lane 2 uncompacted, so the copy carries its own
    // pending row.
    FeatureSet copy(set);
    copy.compact();
    EXPECT_EQ(2u, copy.lane(2).count("xy", 0));
    EXPECT_FALSE(set.lane(2).isCompact());
    // clear drops the classes and rows but keeps all 32 lanes; an emptied lane's begin() has a
    // null row.
    copy.clear();
    EXPECT_TRUE(copy.classes().empty());
    EXPECT_EQ(32u, copy.laneCount());
    EXPECT_EQ(nullptr, copy.lane(2).begin().row);
}

TEST(FeatureSet, A65536thClassIsRefused) {
    // 65535 classes, read from data (adding them one by one would search the
    // names each time).
    std::vector<char> data;
    // Appends n bytes of a value as they lie in memory, which is how read takes these fields.
    auto put = [&data](const void* bytes, std::size_t n) {
        data.insert(data.end(), static_cast<const char*>(bytes), static_cast<const char*>(bytes) + n);
    };
    const uint16_t classes = 65535;
    put(&classes, 2);
    // Each record is a 4-byte name length, the name, a 2-byte index and two 4-byte totals at zero.
    for (uint32_t i = 0; i < classes; ++i) {
        const std::string name = std::to_string(i);
        const uint32_t length = static_cast<uint32_t>(name.size());
        const uint16_t index = static_cast<uint16_t>(i);
        const uint32_t zero = 0;
        put(&length, 4);
        put(name.data(), name.size());
        put(&index, 2);
        put(&zero, 4);
        put(&zero, 4);
    }
    // Then comes a zero row count for each of the 32 lanes.
    data.resize(data.size() + 32 * 4, 0);
    FeatureSet set;
    util::database::DatabaseReader reader(data);
    ASSERT_EQ(nullptr, set.read(reader));
    ASSERT_EQ(65535u, set.classes().size());
    try {
        // 65535 classes is the most the set holds, so this add is refused and the count stays.
        set.addClass("one more");
        FAIL() << "no exception";
    } catch (const ClassifierException& error) {
        EXPECT_EQ(std::string("Trying to add the class 'one more' to a classifier that already holds the most "
                              "classes it can, 65535."),
                  error.what());
    }
    EXPECT_EQ(65535u, set.classes().size());
    // Freeing one place lets the add through; the 65534 remaining classes take indices 0 to 65533,
    // so the new class gets 65534.
    set.removeClass("7");
    set.addClass("one more");
    EXPECT_EQ(65534u, set.classes().back().classIndex);
    EXPECT_EQ(nullptr, faultAfterReload(set));
}

TEST(FeatureSetDeathTest, FeaturesOfThirtyTwoBytesAreAnAssertion) {
    // The threadsafe style runs each death test in a fresh run of the test binary instead of
    // forking the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FeatureSet set;
    set.addClass("a");
    // Features may be at most 31 bytes, so 32 bytes trips an assertion rather than throwing.
    EXPECT_ASSERTION(set.add("a", std::string(32, 'x'), 1), "Add with feature bigger than max allowed size \\(32\\)");
    set.add("a", "x", 1);
    // The "x" row is still pending, and removeClass requires compacted lanes.
    EXPECT_ASSERTION(set.removeClass("a"), "The lane has not been compacted since training");
}
