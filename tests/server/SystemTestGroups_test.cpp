// The system test's driver (SystemTestImpl) against the server's request path
// served in process: the groups it counts, the failed group it does not, and
// the cases' checks firing in the clients of groups 3 and 4.

#include "server/selftest/SystemTestImpl.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformTestSupport.h"
#include "platform/platform/thread/ThreadException.h"
#include "platform/platform/thread/ThreadFactoryImpl.h"
#include "server/ProtocolTestSupport.h"
#include "server/StringClassifier.h"
#include "support/CapturedAssertions.h"
#include "support/LinesLog.h"

namespace {

using borvane::quarvel::StringClassifier;
using borvane::quarvel::SystemTestImpl;
using testsupport::LinesLog;
using testsupport::firstOf;

const char* const NO_THREAD = "No thread for the first client.";

// Makes threads as the system's factory does, except the first one.
class FirstThreadFails : public platform::thread::ThreadFactory {
public:
    platform::thread::Thread* create(platform::thread::Runnable* body) override {
        if (!_failed.exchange(true)) throw platform::thread::ThreadException(NO_THREAD);
        return _real.create(body);
    }

private:
    std::atomic<bool> _failed{false};
    platform::thread::ThreadFactoryImpl _real{nullptr};
};

// The server's processors, answering every bad request with status 5000.
class WrongStatus : public StringClassifier {
public:
    explicit WrongStatus(std::unique_ptr<StringClassifier> right) : _right(std::move(right)) {}
    std::string classify(const std::string& request) override {
        std::string answer = _right->classify(request);
        const std::size_t at = answer.find("statusCode=\"4000\"");
        if (at != std::string::npos) answer.replace(at + 12, 4, "5000");
        return answer;
    }

private:
    std::unique_ptr<StringClassifier> _right;
};

class WrongStatuses : public borvane::quarvel::StringClassifierFactory {
public:
    StringClassifier* create() override { return new WrongStatus(server.load()->services.makeProcessor()); }
    // Set before the first client connects.
    std::atomic<protocoltest::Server*> server{nullptr};
};

// The driver's clients read the response schema from the working folder's
// xml/schemas/server/, as the server program's folder holds it.
class InstalledSchema {
public:
    InstalledSchema() {
        std::filesystem::create_directories("xml/schemas/server");
        std::filesystem::copy_file(protocoltest::schemaPath("ResponseSchema.xsd"),
                                   "xml/schemas/server/ResponseSchema.xsd");
    }

private:
    platformtest::WorkingFolder _folder;
};

const std::vector<std::string> TITLES = {
    "Testing connecting a client and not sending any data...",
    "Testing connecting a client and sending some random data...",
    "Testing connecting a client and running xml test cases...",
    "Testing connecting multiple client and running xml testcases...",
};

// The bad requests of one run of the cases (see SystemTestCases_test.cpp),
// and the clients that run the cases: one in group 3, fifteen in group 4.
constexpr std::size_t BAD_REQUESTS_PER_CASES_RUN = 2 * 19;
constexpr std::size_t CASES_RUNS = 1 + 15;

TEST(SystemTestGroups, GroupsCountUnlessTheDriverFailsAndTheCasesCheckInEveryClient) {
    struct Case {
        const char* name;
        bool firstThreadFails;
        bool wrongStatus;
        uint32_t passed;
        // The reports by check; no other check may report.
        std::map<std::string, std::size_t> reports;
    };
    const Case cases[] = {
        {"the server's processors", false, false, 4, {}},
        // The group is not counted, and the next one runs.
        {"no thread for the first group's client", true, false, 3, {{"false", 1}}},
        // A failed check stays inside its client's thread: the groups count.
        {"bad requests answered with status 5000",
         false,
         true,
         4,
         {{"r.code == statusCode::BAD_REQUEST", BAD_REQUESTS_PER_CASES_RUN * CASES_RUNS}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledSchema schema;
        WrongStatuses wrong;
        protocoltest::Served served(protocoltest::UNLIMITED, 16, "", c.wrongStatus ? &wrong : nullptr);
        wrong.server = &served.server;
        FirstThreadFails threads;
        LinesLog log;
        testsupport::CapturedAssertions assertions;

        EXPECT_EQ(c.passed, SystemTestImpl(&log, c.firstThreadFails ? &threads : nullptr).run(served.port));
        EXPECT_EQ(TITLES, log.lines(LinesLog::TEST));
        std::size_t expected = 0;
        for (const auto& [check, count] : c.reports) {
            EXPECT_EQ(count, assertions.count(check)) << check;
            expected += count;
        }
        EXPECT_EQ(expected, assertions.reports().size()) << firstOf(assertions);
        if (c.firstThreadFails) {
            EXPECT_NE(std::string::npos, firstOf(assertions).find(std::string("Description: ") + NO_THREAD))
                << firstOf(assertions);
        }
        // The cases ran in the groups after it and left their classifier.
        EXPECT_TRUE(served.server.fileExists("test_engswe"));
    }
}

}  // namespace
