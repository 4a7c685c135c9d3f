/*
 * Tests the binary database format. Writer functions append fixed-width little-endian values and
 * length-prefixed strings through an output iterator. DataView reads such bytes in place, and
 * DatabaseReader reads its own copy through the DataView interface. Each read checks its size
 * against what is left and otherwise throws DatabaseReaderException with a text naming the method.
 * A failed primitive read leaves the cursor in place, but a string read consumes its length before
 * it finds the bytes missing. Counts are checked in full 64-bit sizes, so huge counts cannot wrap
 * into small ones.
 */
#include "foundation/util/database/DatabaseReader.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/util/database/DataView.h"
#include "foundation/util/database/DatabaseWriter.h"

namespace {

using util::database::DatabaseReader;
using util::database::DatabaseReaderException;
using util::database::DataView;

// The three texts differ only in the method name. getNextString gives the primitive text when its
// four-byte length is itself missing.
const std::string PRIMITIVE_TEXT =
    "The database is corrupt, the size of a member exceeds the database size. Method getNextPrimitive.";
const std::string STRING_TEXT =
    "The database is corrupt, the size of a member exceeds the database size. Method getNextString.";
const std::string STREAM_TEXT =
    "The database is corrupt, the size of a member exceeds the database size. Method getNextCharStream.";

// Returns the exception text, or a marker when the call does not throw, so success and failure can
// be compared in one EXPECT.
template <class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const DatabaseReaderException& e) {
        return e.what();
    }
    return "(no exception)";
}

// Takes ints so byte values above 127 can be written as plain literals; each is narrowed to char.
std::vector<char> bytes(std::initializer_list<int> values) {
    std::vector<char> out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Every build writes these exact bytes: fixed-width little-endian values
// with nothing between them, strings as a 32-bit length and the bytes.
TEST(DatabaseWriter, WritesLittleEndianWithoutPadding) {
    std::vector<char> out;
    auto in = std::back_inserter(out);
    util::database::writePrimitive(in, static_cast<uint32_t>(5));
    util::database::writePrimitive(in, 0.05);
    util::database::writePrimitive(in, static_cast<uint8_t>(0xAB));
    util::database::writePrimitive(in, static_cast<uint16_t>(0x1234));
    util::database::writePrimitive(in, static_cast<int64_t>(-2));
    util::database::writeString(in, "");
    util::database::writeString(in, "hi");
    EXPECT_EQ(bytes({5, 0, 0, 0,                                      //
                     0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xa9, 0x3f,  // 0.05
                     0xAB, 0x34, 0x12,                                //
                     0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  //
                     0, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}),
              out);
}

// Edge values of each type, and a string with an embedded zero byte, must read back in the order
// written, with nothing left over.
TEST(DatabaseReader, EveryTypeRoundTrips) {
    std::vector<char> out;
    auto in = std::back_inserter(out);
    util::database::writePrimitive(in, static_cast<uint8_t>(200));
    util::database::writePrimitive(in, static_cast<uint16_t>(65535));
    util::database::writePrimitive(in, static_cast<uint32_t>(4000000000u));
    util::database::writePrimitive(in, static_cast<uint64_t>(1) << 63);
    util::database::writePrimitive(in, static_cast<int32_t>(-5));
    util::database::writePrimitive(in, 3.25);
    util::database::writeString(in, std::string("a\0b", 3));
    DatabaseReader reader(out);
    EXPECT_EQ(200, reader.getNextPrimitive<uint8_t>());
    EXPECT_EQ(65535, reader.getNextPrimitive<uint16_t>());
    EXPECT_EQ(4000000000u, reader.getNextPrimitive<uint32_t>());
    EXPECT_EQ(static_cast<uint64_t>(1) << 63, reader.getNextPrimitive<uint64_t>());
    EXPECT_EQ(-5, reader.getNextPrimitive<int32_t>());
    EXPECT_EQ(3.25, reader.getNextPrimitive<double>());
    EXPECT_EQ(std::string("a\0b", 3), reader.getNextString());
    EXPECT_TRUE(reader.atEnd());
}

// After the only value is read, every further read fails, a string read included, because even its
// four-byte length is missing.
TEST(DatabaseReader, FourBytesThenEveryReadFails) {
    DatabaseReader reader(bytes({1, 0, 0, 0}));
    EXPECT_EQ(1u, reader.getNextPrimitive<uint32_t>());
    EXPECT_EQ(PRIMITIVE_TEXT, messageOf([&] { reader.getNextPrimitive<uint8_t>(); }));
    EXPECT_EQ(PRIMITIVE_TEXT, messageOf([&] { reader.getNextString(); }));
    EXPECT_TRUE(reader.atEnd());
}

// Three bytes are too few for a uint32_t, so the cursor stays at 0. The first two bytes then read
// little-endian as 0x0201.
TEST(DatabaseReader, FailedReadLeavesTheCursor) {
    DatabaseReader reader(bytes({1, 2, 3}));
    EXPECT_EQ(PRIMITIVE_TEXT, messageOf([&] { reader.getNextPrimitive<uint32_t>(); }));
    EXPECT_EQ(0u, reader.offset());
    EXPECT_EQ(0x0201, reader.getNextPrimitive<uint16_t>());
}

TEST(DatabaseReader, StringLongerThanTheRest) {
    // Length 3 with two bytes left: the length is consumed, the bytes are not.
    DatabaseReader shortString(bytes({3, 0, 0, 0, 'a', 'b'}));
    EXPECT_EQ(STRING_TEXT, messageOf([&] { shortString.getNextString(); }));
    EXPECT_EQ(4u, shortString.offset());
    EXPECT_EQ('a', shortString.getNextPrimitive<char>());

    // 3,000,000,000 must not wrap into a small or negative size.
    DatabaseReader huge(bytes({0x00, 0x5E, 0xD0, 0xB2, 'x'}));
    EXPECT_EQ(STRING_TEXT, messageOf([&] { huge.getNextString(); }));
}

// A zero-length read clears the output and moves nothing. A read longer than the rest throws and
// leaves the output untouched. The exact three bytes then read and reach the end.
TEST(DatabaseReader, CharStream) {
    DatabaseReader reader(bytes({9, 8, 7}));
    std::vector<char> out = bytes({1});
    reader.getNextCharStream(out, 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(0u, reader.offset());
    out = bytes({1});
    EXPECT_EQ(STREAM_TEXT, messageOf([&] { reader.getNextCharStream(out, 4); }));
    EXPECT_EQ(bytes({1}), out);
    reader.getNextCharStream(out, 3);
    EXPECT_EQ(bytes({9, 8, 7}), out);
    EXPECT_TRUE(reader.atEnd());
}

// Loading reads in place: blocks point into the caller's bytes, and the
// reader over its own copy reads the same way.
TEST(DataView, ReadsInPlace) {
    const std::vector<char> data = bytes({2, 0, 0, 0, 'a', 'b', 7, 8});
    DataView view(data.data(), data.size());
    EXPECT_EQ("ab", view.getNextString());
    // The block pointer points into the caller's vector at offset 6, past the 4-byte length and
    // the two characters.
    EXPECT_EQ(data.data() + 6, view.getNextBlock(2));
    EXPECT_TRUE(view.atEnd());
    EXPECT_EQ(0u, view.remaining());

    DatabaseReader reader(data);
    DataView& asView = reader;
    EXPECT_EQ("ab", asView.getNextString());
    const char* copied = asView.getNextBlock(2);
    // The reader reads from its own copy, so the block points elsewhere but holds the same bytes.
    EXPECT_NE(data.data() + 6, copied);
    EXPECT_EQ(7, copied[0]);
}

// A block of rows and a count of values are tested in full 64-bit sizes: a
// count the data cannot hold fails however large it is, and moves nothing.
TEST(DataView, CountsTheDataCannotHold) {
    // Fourteen bytes: 2 x 7 fits exactly and 3 x 7 does not. Zero items fit at any size.
    // 0x80000000 x 2 is 2^32, which would wrap to zero in 32-bit arithmetic and appear to fit.
    const std::vector<char> data(14, 'x');
    struct Case {
        uint32_t count;
        std::size_t itemSize;
        bool fits;
    } cases[] = {
        {2, 7, true}, {3, 7, false}, {0, 37, true}, {0xFFFFFFFFu, 37, false}, {0x80000000u, 2, false},
    };
    for (const Case& c : cases) {
        DataView view(data.data(), data.size());
        EXPECT_EQ(c.fits ? "(no exception)" : STREAM_TEXT, messageOf([&] { view.getNextBlock(c.count, c.itemSize); }))
            << c.count << " x " << c.itemSize;
        // A fitting block advances by count times itemSize, and a refused one leaves the offset at
        // 0. expectPrimitives checks the same product and reports it as a primitive read. It moves
        // nothing even when it succeeds.
        EXPECT_EQ(c.fits ? c.count * c.itemSize : 0u, view.offset());
        DataView fresh(data.data(), data.size());
        EXPECT_EQ(c.fits ? "(no exception)" : PRIMITIVE_TEXT,
                  messageOf([&] { fresh.expectPrimitives(c.count, c.itemSize); }));
        EXPECT_EQ(0u, fresh.offset());
    }
}

}  // namespace
