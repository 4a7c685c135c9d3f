/*
 * Tests the Base64 encoder and decoder through helpers that turn text into the byte vectors and
 * strings the two classes take. Encoding uses the standard alphabet with '=' padding and no line
 * breaks. Decoding skips anything outside the alphabet, needs no padding and drops a last group
 * too short to hold a byte. Both write into the caller's container and replace its content, but
 * empty input leaves it untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/util/Base64DecoderImpl.h"
#include "foundation/util/Base64EncoderImpl.h"

namespace {

std::vector<unsigned char> data(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

std::string encode(const std::string& text) {
    std::string out;
    util::Base64EncoderImpl().encode(data(text), out);
    return out;
}

std::string decode(const std::string& text) {
    std::vector<unsigned char> out;
    util::Base64DecoderImpl().decode(text, out);
    return std::string(out.begin(), out.end());
}

// Three bytes become four characters. One leftover byte gives two characters plus "==", and two
// leftover bytes give three plus "=".
TEST(Base64, EncodesGroupsAndPadsTheLastOne) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"foobar", "Zm9vYmFy"}, {"fooba", "Zm9vYmE="},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.encoded, encode(c.plain)) << c.plain;
}

// 58 bytes are 19 groups of three plus one byte, so 20 groups of four make 80 characters, with no
// line break inserted at any width.
TEST(Base64, EncodesLongInputInOneLine) {
    std::string out = encode(std::string(58, 'x'));
    EXPECT_EQ(80u, out.size());
    EXPECT_EQ(std::string::npos, out.find_first_of("\r\n"));
    EXPECT_EQ("==", out.substr(78));  // 58 bytes end in a group of one byte
}

TEST(Base64, EveryByteValueSurvivesTheRoundTrip) {
    std::string all;
    // The 256-byte string covers every byte value, and the lengths 0 to 3 cover each padding case.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{256}}) {
        const std::string plain = all.substr(0, n);
        EXPECT_EQ(plain, decode(encode(plain))) << n;
    }
}

// Each character carries 6 bits, and only full bytes are kept. So five accepted characters give 30
// bits and three bytes, and a single character gives none.
TEST(Base64, DecodingIsLenient) {
    struct Case {
        std::string encoded;
        std::string plain;
    } cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy\r\n", "foobar"},      // line breaks skipped
        {" Zm 9v\tYm Fy ", "foobar"},         // blanks skipped
        {"Zm9vYg", "foob"},                   // padding missing
        {"Zm9vYmE", "fooba"},
        {"Zm9vYg==", "foob"},
        {"==Zm=9v==", "foo"},                 // equals signs count as junk
        {"Zm9vY", "foo"},                     // a last group of one character gives nothing
        {"Z", ""},
        {"!!!*** ...", ""},                   // nothing of the alphabet
        {std::string("Zm9v\0YmFy", 9), "foo"},  // a zero byte at the start of a group ends the text
        {std::string("Z\0m9v", 5), "foo"},      // inside a group it is skipped
    };
    for (const Case& c : cases) EXPECT_EQ(c.plain, decode(c.encoded)) << c.encoded;
}

// Empty input is a no-op in both directions: the output keeps its old content and is not cleared.
TEST(Base64, EmptyInputLeavesTheOutputAlone) {
    std::string encoded = "keep";
    util::Base64EncoderImpl().encode(std::vector<unsigned char>(), encoded);
    EXPECT_EQ("keep", encoded);

    std::vector<unsigned char> decoded = data("keep");
    util::Base64DecoderImpl().decode("", decoded);
    EXPECT_EQ(data("keep"), decoded);
}

TEST(Base64, OutputIsReplacedNotAppended) {
    std::string encoded = "previous";
    util::Base64EncoderImpl().encode(data("Man"), encoded);
    EXPECT_EQ("TWFu", encoded);

    std::vector<unsigned char> decoded = data("previous content");
    util::Base64DecoderImpl().decode("TWFu", decoded);
    EXPECT_EQ(data("Man"), decoded);
}

}  // namespace
