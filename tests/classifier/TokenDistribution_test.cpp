/*
 * Tests MemoryLane, which stores the tokens of one fixed length as chunks of token bytes followed
 * by a 32-bit count, and TokenDistributionImpl, which keeps one such lane per token length. A lane
 * keeps sorted chunks plus tokens added since the last compact, and compact merges the two. A
 * distribution writes a lane count, then a byte size and the chunk bytes for each lane. The tests
 * build expected byte images with the helpers below, check lookups, totals and sort order, and
 * check how damaged data, wrong lengths and 32-bit overflow are handled. Assertion reports are
 * captured so that they can be counted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "classifier/ClassifierException.h"
#include "classifier/storage/MemoryLane.h"
#include "classifier/storage/TokenDistributionImpl.h"
#include "foundation/debug/assertion.h"
#include "foundation/util/database/DatabaseReader.h"
#include "foundation/util/database/DatabaseWriter.h"

using borvane::classifier::MemoryLane;
using borvane::classifier::TokenDistributionImpl;
using util::database::DatabaseReader;
using util::database::DatabaseReaderException;

namespace {

using Tokens = std::vector<std::pair<std::string, uint32_t>>;

// Appends one chunk of an old lane: token bytes and a little-endian count.
void appendChunk(std::vector<char>& out, const std::string& token, uint32_t count) {
    out.insert(out.end(), token.begin(), token.end());
    // No separator or length is written, so a chunk is the token's length plus four bytes, and the
    // lane alone fixes that length.
    util::database::writePrimitive(std::back_inserter(out), count);
}

// Writes the chunks in the order given, so callers pass tokens already in unsigned byte order to
// match what compaction produces.
std::vector<char> chunks(const Tokens& tokens) {
    std::vector<char> out;
    for (const auto& token : tokens) appendChunk(out, token.first, token.second);
    return out;
}

// Collects what forEach visits, in its visiting order, so tests can compare the order as well as
// the counts.
Tokens laneTokens(const MemoryLane& lane) {
    Tokens tokens;
    lane.forEach([&tokens](const char* bytes, std::size_t size, uint32_t count) {
        tokens.emplace_back(std::string(bytes, size), count);
    });
    return tokens;
}

// Collects across every lane in the order forEachToken visits them.
Tokens allTokens(const TokenDistributionImpl& distribution) {
    Tokens tokens;
    distribution.forEachToken([&tokens](const char* bytes, std::size_t size, uint32_t count) {
        tokens.emplace_back(std::string(bytes, size), count);
    });
    return tokens;
}

// Writes a 32-bit header value, a lane count or a lane's byte size, in the same encoding as the
// chunk counts.
void put(std::vector<char>& out, uint32_t value) { util::database::writePrimitive(std::back_inserter(out), value); }

// Keeps assertion reports instead of ending the process.
class CapturedReports : public debug::ReportHook {
public:
    // The hook is set only while this object lives, so the braces around it decide which calls
    // have their reports kept.
    CapturedReports() { debug::setReportHook(this); }
    ~CapturedReports() override { debug::setReportHook(nullptr); }
    void report(const std::string& text) override { reports.push_back(text); }
    std::vector<std::string> reports;
};

}  // namespace

TEST(MemoryLane, AddSubAndCompactKeepChunksSortedByUnsignedBytes) {
    MemoryLane lane(2);
    // add returns the token's count after adding: a new token returns what was added, and a repeat
    // returns the sum (1, then 2 for "ab").
    EXPECT_EQ(3u, lane.add("\xff" "a", 3));
    EXPECT_EQ(1u, lane.add("ab", 1));
    EXPECT_EQ(2u, lane.add("ab", 1));
    EXPECT_EQ(5u, lane.totalCount());
    // Pending tokens come in token order, and only after the chunks.
    EXPECT_EQ((Tokens{{"ab", 2}, {"\xff" "a", 3}}), laneTokens(lane));

    // Both tokens are now sorted chunks, so the visiting order stays the same.
    lane.compact();
    EXPECT_EQ((Tokens{{"ab", 2}, {"\xff" "a", 3}}), laneTokens(lane));
    EXPECT_EQ(1u, lane.add("cd", 1));   // pending behind the chunks
    EXPECT_EQ(7u, lane.add("\xff" "a", 4));  // into its chunk
    EXPECT_EQ((Tokens{{"ab", 2}, {"\xff" "a", 7}, {"cd", 1}}), laneTokens(lane));
    EXPECT_EQ(10u, lane.totalCount());
    EXPECT_EQ(3u, lane.uniqueTokens());

    // After compaction "cd" sorts before "\xff" "a" because bytes compare unsigned, and 0xff is
    // larger than 'c'.
    lane.compact();
    EXPECT_EQ((Tokens{{"ab", 2}, {"cd", 1}, {"\xff" "a", 7}}), laneTokens(lane));
    const auto found = lane.find("cd");
    ASSERT_NE(nullptr, found.token);
    EXPECT_EQ(0, std::memcmp(found.token, "cd", 2));
    EXPECT_EQ(1u, found.count);
    // A token absent from both the chunks and the pending tokens gives a null token pointer and a
    // count of zero.
    EXPECT_EQ(nullptr, lane.find("zz").token);
    EXPECT_EQ(0u, lane.count("zz"));
}

TEST(MemoryLane, SubNeverTakesMoreThanThereIs) {
    MemoryLane lane(2);
    lane.add("ab", 2);
    lane.add("cd", 5);
    lane.compact();
    lane.add("ef", 3);  // pending

    EXPECT_EQ(0u, lane.sub("ab", 9));  // chunk goes to 0 and stays until compaction
    EXPECT_EQ(0u, lane.sub("ab", 1));
    EXPECT_EQ(3u, lane.sub("cd", 2));
    EXPECT_EQ(0u, lane.sub("ef", 7));  // pending token is dropped at once
    EXPECT_EQ(0u, lane.sub("zz", 1));
    // The total is 3: "ab" is at 0, "cd" is at 3 and "ef" is gone. uniqueTokens counts only tokens
    // whose count is above zero.
    EXPECT_EQ(3u, lane.totalCount());
    EXPECT_EQ(1u, lane.uniqueTokens());
    const auto emptied = lane.find("ab");
    EXPECT_NE(nullptr, emptied.token);
    EXPECT_EQ(0u, emptied.count);
    EXPECT_EQ(nullptr, lane.find("ef").token);

    std::vector<char> copy;
    // The copy leaves out chunks at zero, so only "cd" remains.
    lane.compactedCopy(copy);
    EXPECT_EQ(chunks({{"cd", 3}}), copy);
    EXPECT_EQ(2u, laneTokens(lane).size());  // the copy left the lane alone

    // A chunk at 0 that is added to again counts as a token again.
    EXPECT_EQ(4u, lane.add("ab", 4));
    // Raising "ab" from zero back to 4 makes it count as unique again, giving 2.
    EXPECT_EQ(2u, lane.uniqueTokens());
    lane.sub("ab", 4);
    lane.compact();
    EXPECT_EQ((Tokens{{"cd", 3}}), laneTokens(lane));
    EXPECT_EQ(1u, lane.uniqueTokens());
}

TEST(MemoryLane, LaneZeroHoldsTheEmptyTokenInFourByteChunks) {
    // The empty token has no bytes, so each chunk in lane 0 is the four-byte count alone.
    MemoryLane lane(0);
    EXPECT_EQ(4u, lane.chunkSize());
    lane.add("", 2);
    lane.compact();
    lane.add("", 3);
    std::vector<char> copy;
    lane.compactedCopy(copy);
    // A chunk of 2 and a pending 3 merge into one chunk of 5.
    EXPECT_EQ(chunks({{"", 5}}), copy);

    MemoryLane read(0);
    read.read(copy.data(), copy.size());
    EXPECT_EQ(5u, read.count(""));
    EXPECT_EQ(5u, read.totalCount());
}

TEST(MemoryLane, ReadTakesTheBytesAsTheyAreAndNeverReadsPastThem) {
    std::vector<char> bytes = chunks({{"ab", 2}, {"cd", 0}, {"ef", 5}});
    bytes.push_back('x');  // a partial chunk
    MemoryLane lane(2);
    // "zz" shows that read replaces what the lane held before.
    lane.add("zz", 1);
    {
        CapturedReports reports;
        lane.read(bytes.data(), bytes.size());
        EXPECT_EQ((Tokens{{"ab", 2}, {"cd", 0}, {"ef", 5}}), laneTokens(lane));
        // The total is 2 + 0 + 5 = 7. "cd" is present at zero, so it is not counted as unique.
        EXPECT_EQ(7u, lane.totalCount());
        EXPECT_EQ(2u, lane.uniqueTokens());
        EXPECT_EQ(0u, lane.count("zz"));
        EXPECT_EQ(5u, lane.count("ef"));  // each lookup reports the partial chunk
        // The two lookups, count("zz") and count("ef"), each give one report about the trailing
        // byte.
        ASSERT_EQ(2u, reports.reports.size());
        EXPECT_NE(std::string::npos, reports.reports[0].find("_permanent.size() % _ChunkSize == 0"));
    }
    // Reading is trusted; chunks at 0 in the data behave like emptied ones.
    MemoryLane whole(2);
    // Dropping the last byte leaves a whole number of six-byte chunks.
    whole.read(bytes.data(), bytes.size() - 1);
    whole.add("cd", 1);
    // "ab", "cd" (now raised to 1) and "ef" are the three nonzero tokens.
    EXPECT_EQ(3u, whole.uniqueTokens());
    whole.compact();
    EXPECT_EQ((Tokens{{"ab", 2}, {"cd", 1}, {"ef", 5}}), laneTokens(whole));
}

TEST(MemoryLane, WrongTokenLengthsAndZeroCountsAreReportedAndChangeNothing) {
    MemoryLane lane(2);
    lane.add("ab", 1);
    CapturedReports reports;
    lane.add("abc", 1);
    lane.sub("a", 1);
    lane.add("cd", 0);
    lane.find("abc", 3);
    // Four reports come in: two wrong lengths, a zero count and the wrong-length find. Only the
    // first three have their text checked.
    ASSERT_EQ(4u, reports.reports.size());
    EXPECT_NE(std::string::npos, reports.reports[0].find("token.size() == _TokenSize"));
    EXPECT_NE(std::string::npos, reports.reports[1].find("token.size() == _TokenSize"));
    EXPECT_NE(std::string::npos, reports.reports[2].find("count > 0"));
    EXPECT_EQ((Tokens{{"ab", 1}}), laneTokens(lane));
    EXPECT_EQ(1u, lane.totalCount());
}

TEST(TokenDistribution, ChoosesTheLaneByTokenLength) {
    TokenDistributionImpl distribution;
    // One lane for each token length from 0 to 30.
    EXPECT_EQ(31u, distribution.laneCount());
    distribution.add("b", 1);
    distribution.add("abc", 1);
    distribution.add("a", 3);
    distribution.add("", 1);
    distribution.add(std::string(30, 'x'), 2);
    distribution.sub("abc", 1);
    EXPECT_EQ(3u, distribution.count("a"));
    EXPECT_EQ(2u, distribution.count(std::string(30, 'x').data(), 30));
    EXPECT_EQ(1u, distribution.find("b", 1).count);
    EXPECT_EQ(nullptr, distribution.find("abc", 3).token);
    // The total is 1 + 3 + 1 + 2 = 7. The pending "abc" went to zero and was dropped, and the
    // empty token counts as one unique token.
    EXPECT_EQ(7u, distribution.totalCount());
    EXPECT_EQ(4u, distribution.uniqueTokens());
    // Lane by lane in length order.
    EXPECT_EQ((Tokens{{"", 1}, {"a", 3}, {"b", 1}, {std::string(30, 'x'), 2}}), allTokens(distribution));

    CapturedReports reports;
    // Length 31 has no lane, so the add is reported and the total stays at 7.
    distribution.add(std::string(31, 'y'), 1);
    EXPECT_EQ(1u, reports.reports.size());
    EXPECT_EQ(7u, distribution.totalCount());
}

TEST(TokenDistribution, FrequencyOfFrequenciesCountsTokensPerCount) {
    TokenDistributionImpl distribution;
    distribution.add("ab", 1);
    distribution.add("c", 1);
    distribution.compact();
    distribution.add("xyz", 3);
    // "ab" and "c" each have count 1, giving {1: 2}, and the pending "xyz" gives {3: 1}.
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{1, 2}, {3, 1}}), distribution.frequencyOfFrequencies());
}

TEST(TokenDistribution, WritesSortedChunksAndReadsThemBack) {
    TokenDistributionImpl distribution;
    distribution.add("cd", 1);
    distribution.add("ab", 2);
    distribution.add("", 4);
    distribution.add("x", 6);
    distribution.add("gone", 1);
    distribution.sub("gone", 1);

    std::vector<char> block;
    // The block starts with the lane count 31. Then, for each lane in length order, come its byte
    // size and its sorted chunks, with size 0 for empty lanes.
    distribution.write(block);
    std::vector<char> expected;
    put(expected, 31);
    // "gone" is absent because subtracting it to zero dropped it while it was pending.
    const std::vector<char> lanes[] = {chunks({{"", 4}}), chunks({{"x", 6}}), chunks({{"ab", 2}, {"cd", 1}})};
    for (uint32_t i = 0; i < 31; ++i) {
        const std::vector<char> lane = i < 3 ? lanes[i] : std::vector<char>();
        put(expected, static_cast<uint32_t>(lane.size()));
        expected.insert(expected.end(), lane.begin(), lane.end());
    }
    EXPECT_EQ(expected, block);

    TokenDistributionImpl read;
    // Reading replaces the lanes, so "old" does not survive.
    read.add("old", 9);
    DatabaseReader reader(block);
    read.read(reader);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(allTokens(distribution), allTokens(read));
    // The total is 4 + 6 + 2 + 1 = 13.
    EXPECT_EQ(13u, read.totalCount());
    EXPECT_EQ(0u, read.count("old"));
}

TEST(TokenDistribution, AbsentBlockLeavesTheEmptyLanesAndZeroLanesLeaveNone) {
    TokenDistributionImpl absent;
    absent.add("ab", 1);
    // A reader already at its end leaves 31 empty lanes, dropping "ab".
    DatabaseReader atEnd{std::vector<char>()};
    absent.read(atEnd);
    EXPECT_EQ(31u, absent.laneCount());
    EXPECT_EQ(0u, absent.uniqueTokens());

    std::vector<char> none;
    put(none, 0);
    TokenDistributionImpl empty;
    DatabaseReader reader(none);
    empty.read(reader);
    // A block that declares zero lanes leaves the distribution with no lanes at all.
    EXPECT_EQ(0u, empty.laneCount());
    EXPECT_EQ(0u, empty.totalCount());
}

TEST(TokenDistribution, DamagedBlocksAreRefused) {
    struct Case {
        const char* name;
        std::vector<char> block;
    };
    std::vector<Case> cases;
    {
        // Two bytes cannot hold the 32-bit lane count.
        Case c{"lane count cut short", {1, 0}};
        cases.push_back(c);
    }
    {
        Case c{"byte count missing", {}};
        put(c.block, 3);
        // Lane 0 declares 4 bytes and has them, but lane 1's size is never written.
        put(c.block, 4);
        appendChunk(c.block, "", 1);
        cases.push_back(c);
    }
    {
        Case c{"chunks cut short", {}};
        put(c.block, 3);
        put(c.block, 0);
        put(c.block, 0);
        // Lane 2 declares 12 bytes, while only one six-byte chunk follows.
        put(c.block, 12);
        appendChunk(c.block, "ab", 1);
        cases.push_back(c);
    }
    {
        Case c{"partial chunk", {}};
        put(c.block, 3);
        put(c.block, 0);
        put(c.block, 0);
        // Seven bytes is not a whole number of six-byte chunks.
        put(c.block, 7);
        appendChunk(c.block, "ab", 1);
        c.block.push_back('c');
        cases.push_back(c);
    }
    {
        Case c{"lane count the data cannot hold", {}};
        // The lane count is far larger than the four bytes left could describe.
        put(c.block, 0xffffffffu);
        put(c.block, 0);
        cases.push_back(c);
    }
    {
        // Each count fits; their sum, the class total, does not.
        Case c{"counts adding up past 32 bits", {}};
        put(c.block, 3);
        put(c.block, 0);
        put(c.block, 5);
        // Each chunk is 0x80000000, and two of them make exactly 2^32.
        appendChunk(c.block, "a", 0x80000000u);
        put(c.block, 6);
        appendChunk(c.block, "ab", 0x80000000u);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenDistributionImpl distribution;
        DatabaseReader reader(c.block);
        EXPECT_THROW(distribution.read(reader), DatabaseReaderException);
    }
}

// The counts of a distribution, a class of old data, add up within 32 bits:
// an add that would carry a token, a lane or the whole further is refused
// and changes nothing.
TEST(TokenDistribution, CountsThatWouldPass32BitsAreRefusedAndChangeNothing) {
    const std::string refused =
        "The counts of the token distribution would pass 4294967295, the largest count it holds. Nothing was "
        "changed.";
    TokenDistributionImpl distribution;
    // 0xfffffff0 in "ab" plus 5 in "a" makes the whole 0xfffffff5, 10 below the limit.
    distribution.add("ab", 0xfffffff0u);
    distribution.compact();
    distribution.add("a", 5);
    const struct {
        const char* token;
        uint32_t count;
    } cases[] = {{"ab", 11}, {"cd", 11}, {"a", 11}, {"", 0xffffffffu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        try {
            distribution.add(c.token, c.count);
            ADD_FAILURE() << "added";
        } catch (const borvane::classifier::ClassifierException& error) {
            EXPECT_EQ(refused, error.what());
        }
        EXPECT_EQ((Tokens{{"a", 5}, {"ab", 0xfffffff0u}}), allTokens(distribution));
        EXPECT_EQ(0xfffffff5u, distribution.totalCount());
    }
    // 0xfffffff5 + 10 equals exactly 0xffffffff, the largest total accepted.
    distribution.add("cd", 10);
    EXPECT_EQ(0xffffffffu, distribution.totalCount());

    // A lane alone refuses the same way.
    MemoryLane lane(2);
    lane.add("ab", 0xfffffffeu);
    try {
        // 0xfffffffe + 2 reaches 2^32 in the lane's own total.
        lane.add("cd", 2);
        ADD_FAILURE() << "added";
    } catch (const borvane::classifier::ClassifierException& error) {
        EXPECT_EQ(refused, error.what());
    }
    EXPECT_EQ((Tokens{{"ab", 0xfffffffeu}}), laneTokens(lane));
    EXPECT_EQ(0xfffffffeu, lane.totalCount());
}
