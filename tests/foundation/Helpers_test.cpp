/*
 * Tests for the general helpers: integer and double parsing with their error texts, checked
 * narrowing casts, number formatting, XML escaping, string edits, wide-to-narrow conversion, the
 * seeded random sequence, the current-time text and the guards that call a member function at
 * scope end. Failures are checked by comparing the exact what() text of the exceptions::Exception
 * thrown, which messageOf collects.
 */
#include "foundation/util/Helpers.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "support/CapturedAssertions.h"
#include "foundation/util/DateAndTime.h"
#include "foundation/util/MethodCaller.h"
#include "foundation/util/Random.h"
#include "foundation/util/StringHelper.h"

namespace {

// Runs f and returns the what() text of the exceptions::Exception it throws, or "(no exception)"
// when it returns normally; any other exception type passes through to the test.
template <class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const exceptions::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Each row gives the text, the allowed range and either the value or the exact message; the rows
// show that leading blanks and a plus sign are accepted and that text after the digits is ignored.
TEST(ParseInteger, Table) {
    struct Case {
        const char* text;
        long long min, max;
        long long value;
        const char* error;  // null: value expected
    } cases[] = {
        {"42", 0, 100, 42, nullptr},
        {"42abc", 0, 100, 42, nullptr},
        {"+42", 0, 100, 42, nullptr},
        {"   42", 0, 100, 42, nullptr},
        {"-7", -10, 10, -7, nullptr},
        {"0", 0, 0, 0, nullptr},
        {"abc", 0, 100, 0, "Error parsing the string [abc] to a number"},
        {"101", 0, 100, 0, "Error converting [101] to a number. The number is too large."},
        {"-1", 0, 100, 0, "Error converting [-1] to a number. The number is too small."},
        {"", 0, 100, 0, "The empty string cannot be parsed into an integer"},
        // Saturation is caught by the range only.
        {"99999999999999999999", 0, LLONG_MAX, LLONG_MAX, nullptr},
        {"99999999999999999999", 0, 1000, 0,
         "Error converting [99999999999999999999] to a number. The number is too large."},
    };
    for (const Case& c : cases) {
        // Tags any failure with the row's text, so a failing row can be told apart.
        SCOPED_TRACE(c.text);
        // A non-null error means the call must throw exactly that text.
        if (c.error) {
            EXPECT_EQ(c.error, messageOf([&] { util::parseInteger(c.text, c.min, c.max); }));
        } else {
            EXPECT_EQ(c.value, util::parseInteger(c.text, c.min, c.max));
        }
    }
}

TEST(ParseInteger, StaleErrnoDoesNotFailAValidNumber) {
    // errno is left at ERANGE before the call, and parsing "0" must still succeed, so a value that
    // the parse itself did not set must not reject a valid number.
    errno = ERANGE;
    EXPECT_EQ(0, util::parseInteger("0", 0, 5));
}

TEST(ParseDouble, Table) {
    EXPECT_DOUBLE_EQ(0.0, util::parseDouble("0.0"));
    // As with integers, text after the number is ignored: "0.05xyz" gives 0.05.
    EXPECT_DOUBLE_EQ(0.05, util::parseDouble("0.05xyz"));
    // An exponent that is too large is reported as overflow, with a trailing space in the message,
    // while 1e-999 is reported as a parse error rather than read as zero.
    EXPECT_EQ("Overflow when converting [1e999] to a double. ", messageOf([] { util::parseDouble("1e999"); }));
    EXPECT_EQ("Error parsing the string [1e-999] to a double.", messageOf([] { util::parseDouble("1e-999"); }));
    EXPECT_EQ("Error parsing the string [x] to a double.", messageOf([] { util::parseDouble("x"); }));
}

TEST(NarrowCast, BoundsAndMessages) {
    // The largest uint32_t, 4294967295, converts unchanged; one more throws, and the message
    // carries both numbers.
    EXPECT_EQ(4294967295u, util::narrowCast<uint32_t>(4294967295ull));
    EXPECT_EQ(
        "Conversion failed. The supplied number, 4294967296, is larger than the max value, 4294967295 of the "
        "destination type.",
        messageOf([] { util::narrowCast<uint32_t>(4294967296ull); }));
    // For int the limit is 2147483647, and 2147483648 is rejected the same way.
    EXPECT_EQ(2147483647, util::narrowCast<int>(2147483647ull));
    EXPECT_EQ(
        "Conversion failed. The supplied number, 2147483648, is larger than the max value, 2147483647 of the "
        "destination type.",
        messageOf([] { util::narrowCast<int>(2147483648ull); }));
}

TEST(FormatNumber, FormatsBothWidths) {
    EXPECT_EQ("4294967295", util::toString(4294967295u));
    EXPECT_EQ("-5", util::formatNumber(int32_t(-5), "%d"));
    // The format string is used as given, so a literal prefix shows in front: 17 with "x%lu" gives
    // "x17".
    EXPECT_EQ("x17", util::formatNumber(uint32_t(17), "x%lu"));
    EXPECT_EQ("-2147483648", util::formatNumber(INT32_MIN, "%ld"));
}

TEST(EscapeXml, EscapesMarkupButNotApostrophe) {
    EXPECT_EQ("a&lt;b", util::escapeXml("a<b"));
    // <, >, & and " become entities, and the apostrophe in "it's" stays as it is.
    EXPECT_EQ("it's &quot;&amp;&gt;", util::escapeXml("it's \"&>"));
}

TEST(StringHelper, ToLowerChangesOnlyAsciiLetters) {
    // '@' and '[' lie just before 'A' and just after 'Z' in ASCII and must stay unchanged, as must
    // the bytes 0xC4 and 0xE4; only A to Z are lowered.
    EXPECT_EQ(std::string("abz[@\xC4\xE4", 7), util::toLower(std::string("AbZ[@\xC4\xE4", 7)));
}

// replaceAll edits the text in place and returns how many replacements it made.
TEST(StringHelper, ReplaceAll) {
    struct Case {
        std::string text, search, with, result;
        int count;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa", 3},
        {"ab", "abc", "x", "ab", 0},
        {"", "a", "b", "", 0},
        {"a.b.c", ".", "", "abc", 2},
        {"xyz", "", "q", "xyz", 0},  // an empty search text replaces nothing
    };
    // Rows are taken by non-const reference because replaceAll changes c.text, which is then
    // compared with c.result.
    for (Case& c : cases) {
        SCOPED_TRACE(c.text + "/" + c.search);
        // In the "aaa" row, "a" becomes "aa" three times, so the search goes on after each
        // inserted text and never into it.
        EXPECT_EQ(c.count, util::replaceAll(c.text, c.search, c.with));
        EXPECT_EQ(c.result, c.text);
    }
}

TEST(StringHelper, WideToNarrow) {
    // U+00E9 comes out as the single byte 0xE9 and the empty string stays empty; U+0100, which has
    // no one-byte form, throws.
    EXPECT_EQ("A\xE9", util::wideToNarrow(L"A\u00E9"));
    EXPECT_EQ("", util::wideToNarrow(L""));
    EXPECT_EQ("Could not get the length of the wide string.", messageOf([] { util::wideToNarrow(L"a\u0100"); }));
}

TEST(StringHelper, DirectoryOf) {
    EXPECT_EQ("", util::directoryOf("file.txt"));
    EXPECT_EQ("/a/b/", util::directoryOf("/a/b/"));
    // Surrounding double quotes are dropped before the last name is cut off, so the quoted
    // "/opt/app/tool" gives "/opt/app/".
    EXPECT_EQ("/opt/app/", util::directoryOf("\"/opt/app/tool\""));
}

TEST(Random, ClassicSequencePerThread) {
    // After seeding with 1, the generator must give this fixed sequence.
    util::crtSrand(1);
    int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expected) EXPECT_EQ(e, util::crtRand());
    // Reseeding restarts the sequence, and randomString turns each value v into (v + 128) & 0xFF:
    // 41 gives 169, and 18467 gives 18595 & 0xFF = 163.
    util::crtSrand(1);
    std::string s = util::randomString(2);
    EXPECT_EQ(static_cast<char>((41 + 128) & 0xFF), s[0]);
    EXPECT_EQ(static_cast<char>((18467 + 128) & 0xFF), s[1]);
}

TEST(DateAndTime, AsctimeFormWithoutLineBreak) {
    // The text has the fixed 24-character asctime layout with no trailing newline: a space follows
    // the weekday at index 3, and the first colon of the time is at index 13.
    std::string now = util::currentDateAndTime();
    EXPECT_EQ(24u, now.size());
    EXPECT_EQ(' ', now[3]);
    EXPECT_EQ(':', now[13]);
}

// Target for the guards: calls counts each invocation, last keeps take's argument, and fail makes
// run throw after counting.
struct Target {
    int calls = 0;
    int last = 0;
    bool fail = false;
    void run() {
        ++calls;
        if (fail) throw exceptions::NumberFormatException("boom");
    }
    void take(const int& value) {
        ++calls;
        last = value;
    }
};

TEST(MethodCaller, RunsOnceAtScopeEnd) {
    Target t;
    {
        util::MethodCaller0<Target, void (Target::*)()> guard(&t, &Target::run);
        // An explicit call() runs the member; the second call() and the end of scope add nothing,
        // so run is called exactly once.
        guard.call();
        guard.call();
    }
    EXPECT_EQ(1, t.calls);
}

TEST(MethodCaller, CancelledGuardCallsNothing) {
    Target t;
    {
        util::MethodCaller0<Target, void (Target::*)()> guard(&t, &Target::run);
        // With cancel() before the end of scope, run is never called.
        guard.cancel();
    }
    EXPECT_EQ(0, t.calls);
}

TEST(MethodCaller, ArgumentIsReadWhenCalled) {
    Target t;
    int value = 1;
    {
        // The guard keeps the address of value, so the 7 written later is what take receives at
        // scope end.
        util::MethodCaller1<Target, void (Target::*)(const int&), int> guard(&t, &Target::take, &value);
        value = 7;
    }
    EXPECT_EQ(1, t.calls);
    EXPECT_EQ(7, t.last);
}

TEST(MethodCaller, ThrowingMemberIsAnAssertionAtScopeEnd) {
    testsupport::CapturedAssertions captured;
    Target t;
    t.fail = true;
    {
        // A call() that throws leaves the guard armed: the end of scope calls run again, and the
        // exception from that call becomes an assertion, captured here, whose text mentions
        // "false".
        util::MethodCaller0<Target, void (Target::*)()> guard(&t, &Target::run);
        EXPECT_THROW(guard.call(), exceptions::NumberFormatException);
    }
    EXPECT_EQ(2, t.calls);
    EXPECT_TRUE(captured.anyMentions("false"));
}

}  // namespace
