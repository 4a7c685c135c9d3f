/*
 * Checks the command-line parser from the outside. Each test registers flags with addFlag and
 * feeds a token list through parse. It then compares the IllegalArgumentException text, or the
 * answers of isSet, getArgument and getArguments. The local parse helper turns std::string tokens
 * into the char* array that parse takes and reports success as an empty string, so one table can
 * hold both passing and failing lines. Each case builds a fresh parser, so no flag state carries
 * from one line to the next. A death test checks that a null argv entry ends the process through
 * the assertion handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "foundation/util/parser/ArgumentParser.h"

namespace {

using exceptions::IllegalArgumentException;
using util::parser::ArgumentParser;

// The flags of a small program: one required flag and optional ones.
void addFlags(ArgumentParser& parser) {
    // The error texts below show how the arguments after the name are read: minimum count, maximum
    // count, then whether the flag is optional. So -config needs exactly one argument and is the
    // only required flag, -list takes up to three, and -pair exactly two.
    parser.addFlag("-config", 1, 1, false);
    parser.addFlag("-install", 0, 0, true);
    parser.addFlag("-list", 0, 3, true);
    parser.addFlag("-pair", 2, 2, true);
    parser.addFlag("-alpha", 0, 0, true);
}

// Parses the tokens; returns the error text, or "" when parsing passed.
std::string parse(ArgumentParser& parser, std::vector<std::string> tokens) {
    // No program name is placed first, because parse reads the first entry as a token, as the lone
    // a.xml case shows.
    std::vector<char*> argv;
    // The tokens vector is taken by value and lives until the function returns, so these pointers
    // stay valid during parse. For an empty token, &token[0] points at the terminating zero, which
    // gives an empty C string.
    for (std::string& token : tokens) argv.push_back(&token[0]);
    try {
        parser.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const IllegalArgumentException& e) {
        // Only IllegalArgumentException is turned into text; any other exception escapes and fails
        // the test.
        return e.what();
    }
    return "";
}

// Every row runs on a fresh parser and its expected text is compared whole, so a changed word in
// any message fails that row.
TEST(ArgumentParser, ReportsEachFaultWithItsText) {
    struct Case {
        std::vector<std::string> tokens;
        const char* error;
    } cases[] = {
        {{"-config", "a.xml"}, ""},
        {{"-config", "a.xml", "-list", "1", "2", "3", "-pair", "x", "y", "-install"}, ""},
        {{}, "The non optional flag -config was not found."},
        {{"a.xml"}, "The argument line should start with a flag"},
        {{"-config", ""}, "The empty string is not a flag or an argument."},
        {{"-config", "a", "-x"}, "The flag -x is not allowed"},
        // An argument that begins with '-' is taken as a flag.
        {{"-config", "-5"}, "The flag -5 is not allowed"},
        {{"-config", "a", "-config", "b"}, "The flag -config was used more than once."},
        // Raised when the flag comes again, before its argument count is looked at.
        {{"-config", "-config"}, "The flag -config was used more than once."},
        {{"-config", "a", "-install", "x"}, "No arguments for the flag -install are allowed"},
        {{"-config", "a", "-list", "1", "2", "3", "4"},
         "Too many arguments for the flag -list. No more than 3 arguments allowed"},
        {{"-config", "a", "-pair", "x"}, "Not enough arguments for the flag -pair. 2 is required."},
        {{"-config"}, "Not enough arguments for the flag -config. 1 is required."},
        {{"-config", "a", "b"}, "Too many arguments for the flag -config. No more than 1 arguments allowed"},
        // Several faults: the first faulty flag by name is reported ("-alpha" < "-config" < "-install").
        {{"-install", "x"}, "The non optional flag -config was not found."},
        {{"-install", "x", "-alpha", "y"}, "No arguments for the flag -alpha are allowed"},
    };
    for (const Case& c : cases) {
        ArgumentParser parser;
        addFlags(parser);
        std::string joined;
        // The brackets make empty tokens visible in the failure output, where an empty token
        // prints as [].
        for (const std::string& t : c.tokens) joined += "[" + t + "]";
        EXPECT_EQ(c.error, parse(parser, c.tokens)) << joined;
    }
}

// Shows the order of checks in addFlag. A repeated name is reported even when its limits are also
// bad. Only a new name with max below min gets the limits error. Both are caught as
// RuntimeException.
TEST(ArgumentParser, AddFlagRefusesRepeatsBeforeBadLimits) {
    ArgumentParser parser;
    parser.addFlag("-config", 1, 1, false);
    struct Case {
        const char* name;
        uint32_t min;
        uint32_t max;
        const char* error;
    } cases[] = {
        {"-config", 1, 1, "The flag -config has been previosly specified"},
        {"-config", 2, 1, "The flag -config has been previosly specified"},
        {"-other", 2, 1, "[max] must be bigger or equal to [min]"},
    };
    for (const Case& c : cases) {
        try {
            parser.addFlag(c.name, c.min, c.max, true);
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const exceptions::RuntimeException& e) {
            EXPECT_STREQ(c.error, e.what());
        }
    }
    // A refused flag is not allowed afterwards.
    EXPECT_EQ("The flag -other is not allowed", parse(parser, {"-config", "x", "-other"}));
}

// Arguments keep their order on the line, so b stays before a. A flag given with no arguments is
// set but has an empty list. getArgument demands exactly one argument, so it refuses -list with
// two and also -install with none.
TEST(ArgumentParser, AnswersQueriesAboutTheParsedLine) {
    ArgumentParser parser;
    addFlags(parser);
    ASSERT_EQ("", parse(parser, {"-list", "b", "a", "-config", "c.xml", "-install"}));

    EXPECT_TRUE(parser.isSet("-config"));
    EXPECT_TRUE(parser.isSet("-install"));
    EXPECT_FALSE(parser.isSet("-pair"));
    EXPECT_EQ("c.xml", parser.getArgument("-config"));
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), parser.getArguments("-list"));
    EXPECT_TRUE(parser.getArguments("-install").empty());

    struct Case {
        const char* flag;
        bool all;
        const char* error;
    } cases[] = {
        {"-pair", false, "The flag: -pair was not parsed"},
        {"-pair", true, "The flag: -pair was not parsed"},
        {"-list", false, "The flag: -list has multiple arguments."},
        {"-install", false, "The flag: -install has multiple arguments."},  // none counts too
    };
    for (const Case& c : cases) {
        try {
            if (c.all) {
                parser.getArguments(c.flag);
            } else {
                parser.getArgument(c.flag);
            }
            ADD_FAILURE() << "no error for " << c.flag;
        } catch (const IllegalArgumentException& e) {
            EXPECT_STREQ(c.error, e.what());
        }
    }
}

// A fault stops parse partway through. Flags read before the bad token stay recorded with their
// arguments, and tokens after it are never looked at.
TEST(ArgumentParser, AFailedParseKeepsTheFlagsSeenSoFar) {
    ArgumentParser parser;
    addFlags(parser);
    EXPECT_EQ("The flag -x is not allowed", parse(parser, {"-config", "a", "-x", "-install"}));
    EXPECT_TRUE(parser.isSet("-config"));
    EXPECT_EQ("a", parser.getArgument("-config"));
    EXPECT_FALSE(parser.isSet("-install"));
}

// With argc zero and a null argv, parse still checks for required flags, so only a parser whose
// flags are all optional passes.
TEST(ArgumentParser, NoTokensOnlyValidates) {
    ArgumentParser parser;
    addFlags(parser);
    try {
        parser.parse(0, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const IllegalArgumentException& e) {
        EXPECT_STREQ("The non optional flag -config was not found.", e.what());
    }
    ArgumentParser optionalOnly;
    optionalOnly.addFlag("-quiet", 0, 0, true);
    optionalOnly.parse(0, nullptr);
    EXPECT_FALSE(optionalOnly.isSet("-quiet"));
}

// Runs in the death-test child: abortOnAssertion makes the assertion handler end the process. argc
// counts the second entry even though that entry is null.
void parseWithNullEntry() {
    filetest::abortOnAssertion();
    ArgumentParser parser;
    parser.addFlag("-config", 1, 1, false);
    char flag[] = "-config";
    char* argv[] = {flag, nullptr};
    parser.parse(2, argv);
}

TEST(ArgumentParserDeathTest, NullEntryIsAnAssertion) {
    // The threadsafe style re-executes the test binary for the child. The escaped brackets match
    // the literal text argv[i] != 0.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(parseWithNullEntry(), "Message: argv\\[i\\] != 0");
}

}  // namespace
