/*
 * Turns the command line into a ToolConfig and builds the help text. The constructor registers
 * every flag of FLAG_RULES with the argument parser through pointers to ToolConfig's name members,
 * so the parser, the usage text and the later lookups all use the same strings. It then picks one
 * operation by a fixed precedence and reads the option values, checking the cutoffs, the keyword
 * threshold and the smoothing as it goes. usageText walks USAGE and quotes each piece's flag name
 * before its text.
 */
#include "corpustool/ToolConfig.h"

#include <cstdlib>
#include <sstream>

#include "classifier/ClassifierImpl.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/Helpers.h"
#include "foundation/util/Path.h"
#include "foundation/util/parser/ArgumentParser.h"

namespace borvane {
namespace classifier {
namespace {

using FlagName = const std::string ToolConfig::*;

// Every flag the tool accepts, with its argument counts; none is required.
struct FlagRule {
    // Points at one of ToolConfig's name strings, which is read through the object being built.
    FlagName flag;
    // The fewest and most arguments the flag takes; "-cutoffs" allows 1 to 5, as the usage text
    // promises, and "-keywords" allows 0 or 1.
    uint32_t min;
    uint32_t max;
};

const FlagRule FLAG_RULES[] = {
    {&ToolConfig::dirFlag, 1, 1},
    {&ToolConfig::buildFlag, 0, 0},
    {&ToolConfig::keywordsFlag, 0, 1},
    {&ToolConfig::mergeFlag, 1, 1},
    {&ToolConfig::testFlag, 0, 0},
    {&ToolConfig::testExternalFlag, 1, 1},
    {&ToolConfig::fitFlag, 0, 0},
    {&ToolConfig::helpFlag, 0, 0},
    {&ToolConfig::frequencyHistogramFlag, 0, 0},
    {&ToolConfig::migrateFlag, 1, 1},
    {&ToolConfig::cutoffsFlag, 1, 5},
    {&ToolConfig::reportFlag, 0, 1},
    {&ToolConfig::reportPerClassFlag, 0, 1},
    {&ToolConfig::reportConfusionMatrixFlag, 1, 1},
    {&ToolConfig::feVersionFlag, 1, 1},
    {&ToolConfig::appendFlag, 0, 0},
    {&ToolConfig::filterFlag, 1, 1},
    {&ToolConfig::smoothingFlag, 0, 1},
    {&ToolConfig::multiLabelFlag, 0, 1},
};

// The usage text, piece by piece: a flag name (quoted from the
// configuration) or a literal text.
struct UsagePiece {
    // Null for pieces of plain text; otherwise it names the flag printed just before text.
    FlagName flag;
    const char* text;
};

#define EXAMPLE_DIR " c:/corpus/sentiment/"

// The help text in order; it lists only some of the flags that FLAG_RULES accepts.
const UsagePiece USAGE[] = {
    {nullptr, "Flags:\n"},
    {&ToolConfig::dirFlag, " [corpus dir] Points out the directory of the corpus.\n"},
    {&ToolConfig::buildFlag, " Builds a classifier from a corpus.\n"},
    {&ToolConfig::testFlag, " Tests a corpus.\n"},
    {&ToolConfig::keywordsFlag, " [threshold] Extracts top keywords over an optional threshold (probability)\n\n"},
    {&ToolConfig::cutoffsFlag, " [cutoffs] Optional. Specifies up to 5 probability cutoff values for testing.\n\n"},
    {&ToolConfig::reportFlag,
     " [file] Optional. Specifies an semi-colon delimited output file for classifier test results.\n"},
    {&ToolConfig::reportPerClassFlag,
     " [file] Optional. Specifies an semi-colon delimited output file for per class test results.\n"},
    {&ToolConfig::reportConfusionMatrixFlag,
     " [file] Optional. Specifies an semi-colon delimited output file for confusion matrix test results.\n\n"},
    {nullptr, "A classifier is represented as a directory and each sub directory represents a class.\n\n"},
    {nullptr, "Fill each class directory with belonging documents, e.g:\n"},
    {nullptr,
     "c:/corpus/sentiment/positive/postitive1.txt\n"
     "c:/corpus/sentiment/positive/postitive2.txt ... etc\n"
     "c:/corpus/sentiment/negative/negative1.txt\n"
     "c:/corpus/sentiment/negative/negative2.txt ... etc\n\n"},
    {nullptr, "Example build a classifier:\nquarveltool.exe "},
    {&ToolConfig::buildFlag, " "},
    {&ToolConfig::dirFlag, EXAMPLE_DIR "\n\n"},
    {nullptr, "Example test a classifier:\nquarveltool.exe "},
    {&ToolConfig::testFlag, " "},
    {&ToolConfig::dirFlag, EXAMPLE_DIR "\n\n"},
    {nullptr, "Example test a classifier with cutoff values and output confusion matrix to a file:\nquarveltool.exe "},
    {&ToolConfig::testFlag, " "},
    {&ToolConfig::dirFlag, EXAMPLE_DIR},
    {&ToolConfig::cutoffsFlag, " 0.99 0.9 0.5 "},
    {&ToolConfig::reportConfusionMatrixFlag, " c:/corpus/sentiment/confusionmatrix.txt\n\n"},
    {nullptr, "Example to extract keywords with higher probability of 0.7 from a corpus:\nquarveltool.exe "},
    {&ToolConfig::keywordsFlag, " 0.7 n"},
    {&ToolConfig::dirFlag, EXAMPLE_DIR "\n\n"},
};

#undef EXAMPLE_DIR

}  // namespace

ToolConfig::ToolConfig(const std::string& defaultFolder, int argc, char** argv) {
    util::parser::ArgumentParser parser;
    // The name members are set by their initializers before the constructor body runs, so
    // this->*rule.flag already reads "-dir" and the rest.
    for (const FlagRule& rule : FLAG_RULES) parser.addFlag(this->*rule.flag, rule.min, rule.max, true);
    parser.parse(argc, argv);

    // dir is settled first because the default report paths below are built from it; without
    // "-dir" it is defaultFolder.
    dir = parser.isSet(dirFlag) ? parser.getArgument(dirFlag) : defaultFolder;

    // Only one operation runs, chosen by this precedence: "-build -test" runs Test, and Help
    // results when neither these flags nor "-migrate" is set, so "-help -build" runs Build.
    if (parser.isSet(testFlag)) {
        operation = Test;
    } else if (parser.isSet(buildFlag)) {
        operation = Build;
    } else if (parser.isSet(testExternalFlag)) {
        operation = TestExternal;
        testExternalDir = parser.getArgument(testExternalFlag);
    } else if (parser.isSet(keywordsFlag)) {
        operation = Keywords;
        const std::vector<std::string>& threshold = parser.getArguments(keywordsFlag);
        // Without an argument the threshold is 0.0.
        keywordThreshold = threshold.empty() ? 0.0 : parseKeywordThreshold(threshold[0]);
    } else if (parser.isSet(mergeFlag)) {
        operation = Merge;
    } else if (parser.isSet(frequencyHistogramFlag)) {
        operation = FrequencyHistogram;
    } else if (parser.isSet(fitFlag)) {
        operation = Fit;
    } else if (!parser.isSet(migrateFlag)) {
        operation = Help;
    } else {
        operation = Migrate;
        migrateDir = parser.getArgument(migrateFlag);
    }

    if (parser.isSet(feVersionFlag)) {
        // parseInteger's bounds are those of uint32_t, so the cast keeps the value.
        featureExtractorVersion =
            static_cast<uint32_t>(util::parseInteger(parser.getArgument(feVersionFlag).c_str(), 0, 4294967295LL));
    }
    if (parser.isSet(cutoffsFlag)) cutoffs = parseCutoffs(parser.getArguments(cutoffsFlag));

    if (parser.isSet(reportFlag)) {
        const std::vector<std::string>& file = parser.getArguments(reportFlag);
        // Without a file name the report goes into the corpus folder, e.g. dir c:/corpus gives
        // c:/corpus, then the separator, then report.csv.
        reportFile = file.empty() ? dir + util::PATH_SEPARATOR + "report.csv" : file[0];
    }
    if (parser.isSet(reportPerClassFlag)) {
        const std::vector<std::string>& file = parser.getArguments(reportPerClassFlag);
        reportPerClassFile = file.empty() ? dir + util::PATH_SEPARATOR + "report_per_class.csv" : file[0];
    }
    // This flag takes exactly one argument, so there is no default file.
    if (parser.isSet(reportConfusionMatrixFlag)) confusionMatrixFile = parser.getArgument(reportConfusionMatrixFlag);
    if (parser.isSet(filterFlag)) filter = parser.getArgument(filterFlag);
    if (parser.isSet(smoothingFlag)) {
        const std::string& text = parser.getArgument(smoothingFlag);
        smoothing = util::parseDouble(text.c_str());
        // A classifier with any other smoothing could not classify, and its
        // file would not load.
        if (!ClassifierImpl::isValidAlpha(smoothing)) {
            throw ToolConfigException("The smoothing value '" + text + "' is not a finite number of 0 or above.");
        }
    }
    // Only the flag's presence counts; its optional argument is not read here.
    multiLabel = parser.isSet(multiLabelFlag);
    append = parser.isSet(appendFlag);
}

std::vector<double> parseCutoffs(const std::vector<std::string>& texts) {
    std::vector<double> cutoffs;
    for (const std::string& text : texts) {
        std::istringstream stream(text);
        double value = 0.0;
        // The stream reads the leading number only, so "0.5x" yields 0.5 and "x0.5" fails.
        if (!(stream >> value)) {
            throw ToolConfigException("The cutoff value '" + text + "' is not a number.");
        }
        // Both ends are allowed: 0 and 1 pass, while 1.01 fails.
        if (value < 0.0 || value > 1.0) {
            throw ToolConfigException("One of the cutoff values is out of bounds, it should be [0,1].");
        }
        // Values are compared after parsing, so "0.5" and "0.50" count as the same cutoff.
        for (double known : cutoffs) {
            if (known == value) throw ToolConfigException("One cutoff exists more than once.");
        }
        cutoffs.push_back(value);
    }
    return cutoffs;
}

double parseKeywordThreshold(const std::string& text) {
    // strtod reads "nan" and "inf" too; the range test refuses them.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // end at the start means no number was read, and a character after it means trailing text:
    // "0.7" passes, "0.7x" and "1.5" fail, and NaN fails both comparisons.
    if (end == text.c_str() || *end != '\0' || !(value >= 0.0 && value <= 1.0)) {
        throw ToolConfigException("The keyword threshold '" + text + "' is not a probability from 0 to 1.");
    }
    return value;
}

std::string usageText(const ToolConfig& config) {
    // The text is assembled in a fixed stream of 2048 characters and returned as a string copy.
    util::FixedStream<2048> text;
    for (const UsagePiece& piece : USAGE) {
        // For the piece {testFlag, " "} this writes "-test ".
        if (piece.flag) text << (config.*piece.flag).c_str();
        text << piece.text;
    }
    return text.c_str();
}

}  // namespace classifier
}  // namespace borvane
