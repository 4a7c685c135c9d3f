/*
 * Tests for StringTokenizerImpl, which splits text on any of the given delimiter characters,
 * treats a run of them as one separator and yields no empty tokens. countTokens tells how many
 * tokens remain, and tokenAhead looks ahead without consuming.
 */
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "foundation/util/parser/StringTokenizerImpl.h"

namespace {

using util::parser::StringTokenizerImpl;

TEST(StringTokenizer, RunsOfDelimitersSeparateTokens) {
    StringTokenizerImpl tokens(";;a;;b;", ";");
    EXPECT_EQ(2u, tokens.countTokens());
    // tokenAhead counts from the next token, so 1 is "b" and 0 is "a", and neither call moves the
    // position.
    EXPECT_EQ("b", tokens.tokenAhead(1));
    EXPECT_EQ("a", tokens.tokenAhead(0));
    EXPECT_EQ("a", tokens.nextToken());
    EXPECT_EQ(1u, tokens.countTokens());
    std::string token;
    // This overload fills the given string instead of returning the token.
    tokens.nextToken(token);
    EXPECT_EQ("b", token);
    EXPECT_FALSE(tokens.hasMoreTokens());
    EXPECT_EQ(0u, tokens.countTokens());
}

TEST(StringTokenizer, EveryDelimiterCharacterCounts) {
    StringTokenizerImpl tokens("one, two ,three", ", ");
    std::vector<std::string> seen;
    while (tokens.hasMoreTokens()) seen.push_back(tokens.nextToken());
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), seen);
}

TEST(StringTokenizer, NoTokensInEmptyOrDelimiterOnlyText) {
    for (const char* text : {"", ";", ";;;"}) {
        StringTokenizerImpl tokens(text, ";");
        EXPECT_FALSE(tokens.hasMoreTokens()) << text;
        EXPECT_EQ(0u, tokens.countTokens()) << text;
    }
    StringTokenizerImpl whole("abc", ";");
    EXPECT_EQ(1u, whole.countTokens());
    EXPECT_EQ("abc", whole.nextToken());
}

TEST(StringTokenizerDeathTest, AskingPastTheLastTokenIsAnAssertion) {
    // The threadsafe style runs each death block in a fresh process, and abortOnAssertion makes a
    // failed assertion abort so that its message can be matched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            filetest::abortOnAssertion();
            StringTokenizerImpl tokens(";", ";");
            tokens.nextToken();
        },
        "Message: hasMoreTokens\\(\\)");
    EXPECT_DEATH(
        {
            filetest::abortOnAssertion();
            StringTokenizerImpl tokens("a", ";");
            tokens.tokenAhead(2);
        },
        "Message: countTokens\\(\\) >= tokensAheadOfNextToken");
}

}  // namespace
