#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"

namespace borvane {
namespace classifier {

class ToolConfigException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

enum ToolOperation : uint32_t {
    Build = 0,
    Test = 1,
    TestExternal = 2,
    Keywords = 3,
    Merge = 4,
    FrequencyHistogram = 5,
    Fit = 6,
    Help = 7,
    Migrate = 8,
};

// The tool's settings from its command line. Built once by main and only
// read afterwards.
class ToolConfig {
public:
    // defaultFolder is the corpus folder when "-dir" is absent; argc and argv
    // are main's without the program name. Throws the argument parser's
    // IllegalArgumentException, the number parsers' errors and
    // ToolConfigException for bad cutoffs, a keyword threshold that is not a
    // probability and a smoothing value that is not a finite number of 0 or
    // above.
    ToolConfig(const std::string& defaultFolder, int argc, char** argv);

    // The flag names; the usage text quotes them from here.
    const std::string dirFlag = "-dir";
    const std::string buildFlag = "-build";
    const std::string keywordsFlag = "-keywords";
    const std::string helpFlag = "-help";
    const std::string testFlag = "-test";
    const std::string cutoffsFlag = "-cutoffs";
    const std::string appendFlag = "-append";
    const std::string filterFlag = "-filter";
    const std::string reportFlag = "-report";
    const std::string reportPerClassFlag = "-report_per_class";
    const std::string reportConfusionMatrixFlag = "-report_confusion_matrix";
    const std::string testExternalFlag = "-test_external";
    const std::string feVersionFlag = "-fe_version";
    const std::string smoothingFlag = "-smoothing";
    const std::string mergeFlag = "-merge";
    const std::string migrateFlag = "-migrate";
    const std::string frequencyHistogramFlag = "-frequency_histogram";
    const std::string fitFlag = "-fit";
    const std::string multiLabelFlag = "-multi_label";

    std::string dir;
    uint32_t operation = Help;
    uint32_t featureExtractorVersion = 5;
    std::vector<double> cutoffs;
    std::string reportFile;
    std::string reportPerClassFile;
    std::string confusionMatrixFile;
    std::string testExternalDir;
    std::string filter = "*";
    std::string migrateDir;
    bool append = false;
    double keywordThreshold = 0.0;
    double smoothing = 0.05;
    bool multiLabel = false;
};

// The cutoffs in command-line order. Each text starts with a decimal number
// (the rest is ignored) in [0, 1], and no value may repeat; otherwise
// ToolConfigException.
std::vector<double> parseCutoffs(const std::vector<std::string>& texts);

// The threshold of "-keywords": the whole text (leading blanks aside) a
// number from 0 to 1; otherwise ToolConfigException naming the text.
double parseKeywordThreshold(const std::string& text);

// The help text, built from the flag names of config.
std::string usageText(const ToolConfig& config);

}  // namespace classifier
}  // namespace borvane
