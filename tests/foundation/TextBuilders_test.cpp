/*
 * Tests for the two text builders. FixedStream appends strings, numbers and pointers into a
 * fixed-size buffer and cuts silently at its size. StringStream starts in an inline buffer, moves
 * to the heap once the text no longer fits, and offers reserve, clear and swap.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/CapturedAssertions.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/StringStream.h"

namespace {

TEST(FixedStream, CutsAtSizeAndThenIgnoresAppends) {
    util::FixedStream<128> s;
    // 100 'a' and 28 of the 50 'b' fill the 128 characters; numbers and text appended after that
    // are dropped, and a null still follows all 128 characters.
    s << std::string(100, 'a').c_str() << std::string(50, 'b').c_str();
    EXPECT_EQ(std::string(100, 'a') + std::string(28, 'b'), s.c_str());
    s << 12345ull << "more";
    EXPECT_EQ(128u, s.size());
    EXPECT_EQ(128u, std::string(s.c_str()).size());
}

TEST(FixedStream, NumberCutInTheMiddle) {
    util::FixedStream<8> s;
    // A number is cut in the middle as well: with room for 3 more characters, 6789 keeps only
    // "678".
    s << "12345" << 6789ull;
    EXPECT_STREQ("12345678", s.c_str());
}

TEST(FixedStream, FormatsEveryKind) {
    util::FixedStream<256> s;
    // An empty string appends nothing, and the largest unsigned long long prints all 20 digits.
    s << "" << "x=" << -42ll << " " << 18446744073709551615ull << " " << 7u;
    EXPECT_STREQ("x=-42 18446744073709551615 7", s.c_str());
}

TEST(FixedStream, PointerIsZeroPaddedUpperHex) {
    util::FixedStream<64> s;
    s << reinterpret_cast<const void*>(static_cast<uintptr_t>(0xABCDEF)) << "|" << static_cast<const void*>(nullptr);
    // A pointer prints in upper-case hex, padded with zeros to two digits per byte: with 8-byte
    // pointers, 0xABCDEF gives ten zeros and then ABCDEF, and null gives sixteen zeros.
    std::string zeros(sizeof(void*) * 2 - 6, '0');
    EXPECT_EQ(zeros + "ABCDEF|" + std::string(sizeof(void*) * 2, '0'), s.c_str());
}

TEST(FixedStream, SetPosBeyondSizeIsAnAssertion) {
    testsupport::CapturedAssertions captured;
    util::FixedStream<16> s;
    s << "abc";
    // A position inside the text truncates it; a position past SIZE raises an assertion, and the
    // size then reads 16.
    s.setPos(2);
    EXPECT_STREQ("ab", s.c_str());
    s.setPos(17);
    EXPECT_TRUE(captured.anyMentions("pos <= SIZE"));
    EXPECT_EQ(16u, s.size());
}

TEST(StringStream, GrowsFromInlineToHeap) {
    util::StringStream<16> s;
    s << "0123456789" << 12345ull;
    EXPECT_STREQ("012345678912345", s.c_str());  // 15 characters still fit inline
    // A sixteenth character no longer fits beside the terminating null, so the text moves to the
    // heap and then keeps growing.
    s << "x";
    EXPECT_EQ(16u, s.size());
    EXPECT_STREQ("012345678912345x", s.c_str());
    std::string big(5000, 'z');
    s << big.c_str() << -1ll;
    EXPECT_EQ("012345678912345x" + big + "-1", s.c_str());
}

TEST(StringStream, ClearReturnsToInlineBuffer) {
    util::StringStream<8> s;
    s << "a long text that lives on the heap";
    // clear empties the text even when it is on the heap, and the capacity of 8 afterwards shows
    // that the inline buffer is in use again.
    s.clear();
    EXPECT_EQ(0u, s.size());
    EXPECT_STREQ("", s.c_str());
    s << "short";
    EXPECT_STREQ("short", s.c_str());
    EXPECT_EQ(8u, s.capacity());
    s.clear();
    EXPECT_STREQ("", s.c_str());
    s << "again";
    EXPECT_STREQ("again", s.c_str());
}

// reserve moves the text to a buffer of exactly the room asked for, which
// later appends fill without moving it again; less room than it has changes
// nothing.
TEST(StringStream, ReserveGivesExactlyTheRoomAskedForAndKeepsTheText) {
    util::StringStream<8> s;
    EXPECT_EQ(8u, s.capacity());
    s << "12345678";
    EXPECT_EQ(8u, s.capacity());
    s.reserve(4);
    EXPECT_EQ(8u, s.capacity());
    s.reserve(100);
    EXPECT_EQ(100u, s.capacity());
    EXPECT_STREQ("12345678", s.c_str());
    const char* buffer = s.c_str();
    const std::string rest(92, 'r');
    // 8 + 92 = 100 characters, and the unchanged c_str() pointer shows that the appends went into
    // the reserved buffer.
    s.append(rest.data(), rest.size());
    EXPECT_EQ(buffer, s.c_str());
    EXPECT_EQ(100u, s.capacity());
    EXPECT_EQ("12345678" + rest, s.c_str());
    s.reserve(50);
    EXPECT_EQ(100u, s.capacity());
    // clear also gives up the reserved buffer and returns to the inline capacity of 8.
    s.clear();
    EXPECT_EQ(8u, s.capacity());
}

// swap in all four combinations of inline and heap buffers.
TEST(StringStream, SwapEveryBufferCombination) {
    const std::string shortA = "abc", shortB = "de";
    const std::string longA(100, 'A'), longB(200, 'B');
    struct Case {
        std::string left, right;
    } cases[] = {{shortA, shortB}, {longA, shortB}, {shortA, longB}, {longA, longB}};
    for (const Case& c : cases) {
        util::StringStream<16> left, right;
        left << c.left.c_str();
        right << c.right.c_str();
        left.swap(right);
        EXPECT_EQ(c.right, left.c_str());
        EXPECT_EQ(c.left, right.c_str());
        EXPECT_EQ(c.right.size(), left.size());
        // Both keep working after the exchange.
        left << "1";
        right << "2";
        EXPECT_EQ(c.right + "1", left.c_str());
        EXPECT_EQ(c.left + "2", right.c_str());
    }
}

}  // namespace
