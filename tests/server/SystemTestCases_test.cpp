// The request cases of the system test (Tester) against a processor built
// as the server builds it, and against processors that spoil its answers:
// every check of every case group must fire on the answers it is there for,
// as often as the cases make it.

#include "server/selftest/Tester.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "server/ProtocolTestSupport.h"
#include "server/StringClassifier.h"
#include "support/CapturedAssertions.h"

namespace {

using borvane::quarvel::StringClassifier;
using borvane::quarvel::Tester;
using testsupport::firstOf;

// What a processor does to the server's answer to a request.
using Spoil = std::function<std::string(const std::string& request, std::string answer)>;

// The server's processor with its answers spoiled.
class SpoilingProcessor : public StringClassifier {
public:
    SpoilingProcessor(StringClassifier* right, const Spoil& spoil) : _right(right), _spoil(spoil) {}
    std::string classify(const std::string& request) override { return _spoil(request, _right->classify(request)); }

private:
    StringClassifier* _right;
    const Spoil& _spoil;
};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// The text between the first start and the first end after it, both
// included; npos when there is none.
std::pair<std::size_t, std::size_t> span(const std::string& text, const std::string& start, const std::string& end,
                                         bool last = false) {
    const std::size_t from = last ? text.rfind(start) : text.find(start);
    if (from == std::string::npos) return {std::string::npos, 0};
    const std::size_t to = text.find(end, from);
    if (to == std::string::npos) return {std::string::npos, 0};
    return {from, to + end.size() - from};
}

// The stress group's requests name its two classifiers; no other case does.
bool stress(const std::string& request) { return request.find("stresstest_cls") != std::string::npos; }
bool failure(const std::string& answer) { return answer.find("success=\"false\"") != std::string::npos; }
bool classified(const std::string& answer) { return answer.find("<classify ") != std::string::npos; }

// The cases' checks, as their reports name them.
const std::string NOT_SUCCESS = "!r.success";
const std::string BAD_REQUEST = "r.code == statusCode::BAD_REQUEST";
const std::string A_MESSAGE = "!r.errorMessage.empty()";
const std::string NO_RESULTS = "r.responses.empty()";
const std::string NOT_FOUND = "r.errorMessage.find(\"could not be found\") != std::string::npos";
const std::string NAMED = "r.errorMessage.find(\"classifierName\") != std::string::npos";
const std::string SUCCESS = "r.success";
const std::string OK = "r.code == statusCode::OK";
const std::string ONE_RESULT = "r.responses.size() == 1";
const std::string TWO_RESULTS = "r.responses.size() == 2";
const std::string VERSION = "r.version == version";

// How often the cases of both versions check each kind of answer: 19 bad
// requests per version (four of the bad-request group, the version 2.00
// request, four broken ones and ten of random bytes), of which one names a
// missing classifier; two classify requests per version (of one text and of
// two); and ten stress passes of five requests each.
constexpr std::size_t BAD_REQUESTS = 2 * 19;
constexpr std::size_t MISSING_CLASSIFIERS = 2;
constexpr std::size_t CLASSIFY_REQUESTS = 2 * 2;
constexpr std::size_t STRESS_REQUESTS = 2 * 10 * 5;

struct Case {
    const char* name;
    Spoil spoil;
    // The reports by check; no other check may report.
    std::map<std::string, std::size_t> reports;
};

const Case CASES[] = {
    {"bad requests answered with another status",
     [](const std::string&, std::string answer) {
         replaceAll(answer, "statusCode=\"4000\"", "statusCode=\"5000\"");
         return answer;
     },
     {{BAD_REQUEST, BAD_REQUESTS}}},
    {"bad requests answered as a success without their message",
     [](const std::string& request, std::string answer) {
         if (!stress(request)) replaceAll(answer, "success=\"false\"", "success=\"true\"");
         return answer;
     },
     {{NOT_SUCCESS, BAD_REQUESTS},
      {BAD_REQUEST, BAD_REQUESTS},
      {A_MESSAGE, BAD_REQUESTS},
      {NOT_FOUND, MISSING_CLASSIFIERS},
      {NAMED, MISSING_CLASSIFIERS}}},
    {"bad requests answered without a message",
     [](const std::string&, std::string answer) {
         const auto [from, length] = span(answer, "statusCode=\"4000\">", "</status>");
         if (from != std::string::npos) answer.replace(from, length, "statusCode=\"4000\"></status>");
         return answer;
     },
     {{A_MESSAGE, BAD_REQUESTS}, {NOT_FOUND, MISSING_CLASSIFIERS}, {NAMED, MISSING_CLASSIFIERS}}},
    {"bad requests answered with a result",
     [](const std::string&, std::string answer) {
         const std::size_t end = answer.find("</status>");
         if (failure(answer) && end != std::string::npos) {
             answer.insert(end + 9,
                           "<readCalls><classify id=\"0\"><classification><class className=\"a\" p=\"1\"/>"
                           "</classification></classify></readCalls>");
         }
         return answer;
     },
     {{NO_RESULTS, BAD_REQUESTS}}},
    {"classifications answered as failures",
     [](const std::string& request, std::string answer) {
         if (stress(request) || !classified(answer)) return answer;
         replaceAll(answer, "success=\"true\" statusCode=\"2000\"", "success=\"false\" statusCode=\"4000\"");
         // With the version of error documents, so that only the status is
         // wrong.
         replaceAll(answer, "version=\"1.00\"", "version=\"1.01\"");
         return answer;
     },
     {{SUCCESS, CLASSIFY_REQUESTS}, {OK, CLASSIFY_REQUESTS}}},
    {"a classification missing",
     [](const std::string& request, std::string answer) {
         if (stress(request) || !classified(answer)) return answer;
         const auto [from, length] = span(answer, "<classify ", "</classify>", true);
         answer.erase(from, length);
         // A sequence of no calls is no sequence.
         const auto [start, all] = span(answer, "<readCalls>", "</readCalls>");
         if (answer.find_first_not_of(" \t\r\n", start + 11) == start + all - 12) answer.erase(start, all);
         return answer;
     },
     {{ONE_RESULT, CLASSIFY_REQUESTS / 2}, {TWO_RESULTS, CLASSIFY_REQUESTS / 2}}},
    {"a classification too many",
     [](const std::string& request, std::string answer) {
         if (stress(request) || !classified(answer)) return answer;
         const auto [from, length] = span(answer, "<classify ", "</classify>", true);
         std::string extra = answer.substr(from, length);
         extra.replace(extra.find("id=\""), 4, "id=\"extra");
         answer.insert(from + length, extra);
         return answer;
     },
     {{ONE_RESULT, CLASSIFY_REQUESTS / 2}, {TWO_RESULTS, CLASSIFY_REQUESTS / 2}}},
    {"stress answers with the other version",
     [](const std::string& request, std::string answer) {
         if (!stress(request)) return answer;
         const bool old = answer.find("version=\"1.00\"") != std::string::npos;
         replaceAll(answer, old ? "version=\"1.00\"" : "version=\"1.01\"",
                    old ? "version=\"1.01\"" : "version=\"1.00\"");
         return answer;
     },
     {{VERSION, STRESS_REQUESTS}}},
    // The first answer ends the run: a check that cannot read its answer
    // fails as the assertion "false".
    {"answers that are no response",
     [](const std::string&, std::string) { return std::string("<nonsense/>"); },
     {{"false", 1}}},
};

TEST(SystemTestCases, PassAgainstTheServersProcessorAndLeaveTheTrainedClassifier) {
    protocoltest::Server server;
    testsupport::CapturedAssertions assertions;
    Tester(server.processor.get(), protocoltest::schemaFolder()).run();
    EXPECT_TRUE(assertions.reports().empty()) << firstOf(assertions);
    EXPECT_TRUE(server.fileExists(Tester::ENGSWE));
    EXPECT_FALSE(server.fileExists("stresstest_cls1"));
    EXPECT_FALSE(server.fileExists("stresstest_cls2"));
}

TEST(SystemTestCases, EachCheckFiresOnEveryAnswerItIsThereFor) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        protocoltest::Server server;
        SpoilingProcessor spoiling(server.processor.get(), c.spoil);
        testsupport::CapturedAssertions assertions;
        Tester(&spoiling, protocoltest::schemaFolder()).run();
        std::size_t expected = 0;
        for (const auto& [check, count] : c.reports) {
            EXPECT_EQ(count, assertions.count(check)) << check;
            expected += count;
        }
        EXPECT_EQ(expected, assertions.reports().size()) << firstOf(assertions);
    }
}

}  // namespace
