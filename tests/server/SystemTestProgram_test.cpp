// The system test as CI runs it: the built server program with "-test" in a
// fresh folder of its own, listening on the loopback address at a port of
// the system's choice.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramTestSupport.h"
#include "classifier/Classifier.h"
#include "server/ClassifierFactoryImpl.h"
#include "server/selftest/Tester.h"
#include "support/Contains.h"

namespace {

using borvane::quarvel::Tester;
using programtest::Installation;
using programtest::ServerRun;

// A run takes seconds, about ten in the ThreadSanitizer tree; the limit ends
// a hung run before the test's own time limit does.
constexpr std::chrono::seconds LIMIT{100};

using testsupport::contains;

// The file of the classifier that the cases create and train, as the server
// writes it (it compacts after every train call).
std::string engswe() {
    std::unique_ptr<borvane::classifier::Classifier> classifier =
        borvane::quarvel::ClassifierFactoryImpl().create(nullptr);
    classifier->addClass("swe");
    classifier->addClass("eng");
    classifier->train("swe", Tester::SWEDISH_SENTENCE);
    classifier->compact();
    classifier->train("eng", Tester::ENGLISH_SENTENCE);
    classifier->compact();
    std::vector<char> data;
    classifier->getTrainingData(data);
    return std::string(data.begin(), data.end());
}

TEST(SystemTestProgram, PassesAllFourGroupsAndLeavesTheTrainedClassifier) {
    Installation installation;
    programtest::Settings settings;
    settings.maxClients = "16";
    installation.configure(settings);

    const auto start = std::chrono::steady_clock::now();
    ServerRun run(installation, {"-test", "-config", "quarvel.xml"});
    ASSERT_TRUE(run.started());
    const int exitCode = run.exitCode(LIMIT);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "The system test took " << took.count() << " ms." << std::endl;

    const std::string log = installation.log();
    const std::string output = run.output();
    ASSERT_EQ(0, exitCode) << output;
    const char* const lines[] = {
        "Running system tests.\n",
        "[Test] [ThreadId: ",
        "Testing connecting a client and not sending any data...\n",
        "Testing connecting a client and sending some random data...\n",
        "Testing connecting a client and running xml test cases...\n",
        "Testing connecting multiple client and running xml testcases...\n",
        "] 4 tests passed!\n",
        "Closing server.\n",
    };
    for (const char* line : lines) EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    EXPECT_LT(log.find("4 tests passed!"), log.find("Closing server."));
    // No check failed on the way: no assertion report anywhere.
    EXPECT_FALSE(std::filesystem::exists(installation.path("assertion.txt")));
    for (const std::string* text : {&log, &output}) {
        EXPECT_FALSE(contains(*text, "Assertion failed")) << *text;
        EXPECT_FALSE(contains(*text, "An assertion occurred")) << *text;
    }

    // The stress classifiers are gone; the trained one stays, whole.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(installation.path("classifiers")))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"test_engswe.dat"}, files);
    EXPECT_TRUE(programtest::readFile(installation.path("classifiers/test_engswe.dat")) == engswe());
}

}  // namespace
