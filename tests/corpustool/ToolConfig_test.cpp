/*
 * Tests ToolConfig's parsing of command-line flags: which operation wins when several are given,
 * the defaults, the values it stores, the error messages for bad cutoffs, smoothing values and
 * keyword thresholds, and the usage text. configOf turns a list of strings into a null-terminated
 * argv and parses it with a fixed executable folder. errorOf returns the message of the exception
 * that parsing throws, or an empty string when parsing succeeds.
 */
#include "corpustool/ToolConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"

using borvane::classifier::ToolConfig;
using borvane::classifier::ToolConfigException;
using borvane::classifier::ToolOperation;

namespace {

// The first element is parsed as a flag, so no program name is put in front. argc leaves out the
// trailing nullptr.
ToolConfig configOf(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return ToolConfig("/exe/folder/", static_cast<int>(arguments.size()), argv.data());
}

std::string errorOf(const std::vector<std::string>& arguments) {
    try {
        configOf(arguments);
    } catch (const exceptions::Exception& error) {
        return error.what();
    }
    return "";
}

TEST(ToolConfig, OperationPrecedence) {
    struct Case {
        std::vector<std::string> arguments;
        ToolOperation operation;
    } cases[] = {
        {{}, borvane::classifier::Help},
        {{"-help"}, borvane::classifier::Help},
        {{"-help", "-build"}, borvane::classifier::Build},
        {{"-build", "-test"}, borvane::classifier::Test},
        {{"-test_external", "x", "-build"}, borvane::classifier::Build},
        {{"-keywords", "-merge", "m", "-test_external", "x"}, borvane::classifier::TestExternal},
        {{"-keywords", "-merge", "m"}, borvane::classifier::Keywords},
        {{"-merge", "m", "-frequency_histogram"}, borvane::classifier::Merge},
        {{"-frequency_histogram", "-fit"}, borvane::classifier::FrequencyHistogram},
        {{"-migrate", "out", "-fit"}, borvane::classifier::Fit},
        {{"-migrate", "out"}, borvane::classifier::Migrate},
    };
    for (Case& c : cases) {
        ToolConfig config = configOf(c.arguments);
        // The operation is stored as an unsigned number, so the enum value is cast before
        // comparing.
        EXPECT_EQ(static_cast<uint32_t>(c.operation), config.operation) << ::testing::PrintToString(c.arguments);
    }
}

TEST(ToolConfig, DefaultsWithoutFlags) {
    ToolConfig config = configOf({});
    // Without -dir, the corpus directory is the executable folder given to the constructor.
    EXPECT_EQ("/exe/folder/", config.dir);
    EXPECT_EQ(5u, config.featureExtractorVersion);
    EXPECT_TRUE(config.cutoffs.empty());
    EXPECT_EQ("", config.reportFile);
    EXPECT_EQ("", config.reportPerClassFile);
    EXPECT_EQ("", config.confusionMatrixFile);
    EXPECT_EQ("*", config.filter);
    EXPECT_FALSE(config.append);
    EXPECT_FALSE(config.multiLabel);
    EXPECT_EQ(0.0, config.keywordThreshold);
    EXPECT_EQ(0.05, config.smoothing);
}

TEST(ToolConfig, StoresEveryValue) {
    ToolConfig config = configOf({"-test", "-dir", "/c/news/", "-cutoffs", "0", "1", "-fe_version", "9", "-smoothing",
                                  "0.5", "-filter", "*.txt", "-report", "-report_per_class", "/r/pc.csv",
                                  "-report_confusion_matrix", "/r/cm.csv", "-append", "-multi_label", "x"});
    EXPECT_EQ("/c/news/", config.dir);
    EXPECT_EQ((std::vector<double>{0.0, 1.0}), config.cutoffs);
    // Whether a version exists is decided only when a classifier is made.
    EXPECT_EQ(9u, config.featureExtractorVersion);
    EXPECT_EQ(0.5, config.smoothing);
    EXPECT_EQ("*.txt", config.filter);
    // The separator is always added, so a trailing one doubles.
    EXPECT_EQ("/c/news//report.csv", config.reportFile);
    EXPECT_EQ("/r/pc.csv", config.reportPerClassFile);
    EXPECT_EQ("/r/cm.csv", config.confusionMatrixFile);
    EXPECT_TRUE(config.append);
    EXPECT_TRUE(config.multiLabel);

    ToolConfig keywords = configOf({"-keywords", "0.7", "-dir", "/c/news", "-report_per_class"});
    EXPECT_EQ(0.7, keywords.keywordThreshold);
    // Here the directory has no trailing separator, so the joined path has a single '/'.
    EXPECT_EQ("/c/news/report_per_class.csv", keywords.reportPerClassFile);
    // -keywords with no value keeps the threshold at 0, so every keyword is listed.
    EXPECT_EQ(0.0, configOf({"-keywords"}).keywordThreshold);
}

TEST(ToolConfig, CutoffSmoothingAndParserErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"-test", "-cutoffs", "0.5", "0.50"}, "One cutoff exists more than once."},
        {{"-test", "-cutoffs", "1.5"}, "One of the cutoff values is out of bounds, it should be [0,1]."},
        {{"-test", "-cutoffs", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6"},
         "Too many arguments for the flag -cutoffs. No more than 5 arguments allowed"},
        {{"-test", "-cutoffs", "abc"}, "The cutoff value 'abc' is not a number."},
        {{"-bogus"}, "The flag -bogus is not allowed"},
        {{"-build", "-smoothing"}, "The flag: -smoothing has multiple arguments."},
        {{"-build", "-smoothing", "nan"}, "The smoothing value 'nan' is not a finite number of 0 or above."},
        {{"-build", "-smoothing", "NAN"}, "The smoothing value 'NAN' is not a finite number of 0 or above."},
        // A negative value reads as a flag.
        {{"-build", "-smoothing", "-0.05"}, "The flag -0.05 is not allowed"},
        {{"-build", "-smoothing", "inf"}, "Overflow when converting [inf] to a double. "},
    };
    // Each message must match exactly, including any trailing space.
    for (Case& c : cases) EXPECT_EQ(c.error, errorOf(c.arguments)) << ::testing::PrintToString(c.arguments);

    // 0 is an unsmoothed classifier.
    for (const char* zero : {"0", "0e5", "0.0"}) EXPECT_EQ(0.0, configOf({"-build", "-smoothing", zero}).smoothing);

    // A number followed by other text counts as the number.
    EXPECT_EQ((std::vector<double>{0.25, 0.0}), borvane::classifier::parseCutoffs({"0.25x", " 0"}));
}

// A keyword threshold is a probability: the whole text a finite number from
// 0 to 1. Anything else is refused naming the text, not taken as a
// threshold that lists no keyword.
TEST(ToolConfig, KeywordThresholdIsAProbability) {
    struct Case {
        const char* text;
        double threshold;  // NaN: refused
    } cases[] = {
        {"0", 0.0},        {"1", 1.0},        {"0.7", 0.7},     {" 0.25", 0.25},  {"1e-1", 0.1},
        {"1.0000", 1.0},   {"nan", NAN},      {"NAN", NAN},     {"2", NAN},       {" -1", NAN},
        {" -0.5", NAN},    {"0.5abc", NAN},   {"0.5 ", NAN},    {"", NAN},        {" ", NAN},
        {"inf", NAN},      {" -inf", NAN},    {"infinity", NAN}, {"1e400", NAN},  {"abc", NAN},
        {"1.0000001", NAN},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        SCOPED_TRACE(::testing::PrintToString(text));
        // The argument parser refuses an empty argument before the threshold
        // is read.
        const std::string error = text.empty() ? "The empty string is not a flag or an argument."
                                               : "The keyword threshold '" + text + "' is not a probability from 0 to 1.";
        // A NaN threshold marks a text that must be refused. It is checked both through the full
        // parser and through parseKeywordThreshold directly.
        if (std::isnan(c.threshold)) {
            EXPECT_EQ(error, errorOf({"-keywords", text}));
            try {
                borvane::classifier::parseKeywordThreshold(text);
                ADD_FAILURE() << "accepted";
            } catch (const ToolConfigException& refused) {
                EXPECT_EQ("The keyword threshold '" + text + "' is not a probability from 0 to 1.", refused.what());
            }
        } else {
            // Accepted texts include a leading blank and exponent notation, so " 0.25" and "1e-1"
            // give 0.25 and 0.1.
            EXPECT_EQ(c.threshold, configOf({"-keywords", text}).keywordThreshold);
        }
    }
    // Another operation leaves the threshold alone.
    EXPECT_EQ(0.0, configOf({"-build", "-keywords", "2"}).keywordThreshold);
}

TEST(ToolConfig, UsageTextQuotesTheFlagNames) {
    ToolConfig config = configOf({});
    std::string usage = borvane::classifier::usageText(config);
    // The usage text starts with the "Flags:" list, beginning with -dir and then -build.
    EXPECT_EQ(0u, usage.find("Flags:\n-dir [corpus dir] Points out the directory of the corpus.\n-build Builds"));
    EXPECT_NE(std::string::npos, usage.find("quarveltool.exe -build -dir c:/corpus/sentiment/\n\n"));
    EXPECT_NE(std::string::npos, usage.find("quarveltool.exe -keywords 0.7 n-dir c:/corpus/sentiment/\n\n"));
    // The text ends with a line break pair, and no other pair follows it.
    EXPECT_EQ(usage.size() - 2, usage.rfind("\n\n"));
}

}  // namespace
