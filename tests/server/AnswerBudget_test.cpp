#include "server/AnswerBudget.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformTestSupport.h"
#include "server/ProtocolTestSupport.h"
#include "server/ProtocolVersion.h"
#include "server/XmlResponseImpl.h"
#include "support/RequestBuilder.h"

namespace {

using borvane::quarvel::AnswerBudget;
using borvane::quarvel::AnswerBudgetException;
using borvane::quarvel::AnswerText;
using borvane::quarvel::Response;
using borvane::quarvel::XmlResponseFactoryImpl;
using platformtest::Gate;
namespace requests = testsupport::requests;

constexpr uint64_t GiB = uint64_t(1) << 30;

const std::string QUESTION = "Cheap tickets to the park, buy now!";

const borvane::quarvel::ProtocolVersion V101 = borvane::quarvel::ProtocolVersion::fromNumber(1.01);

// The message of a refusal, or "" when f takes what it asks for.
template <class F>
std::string refusal(F f) {
    try {
        f();
    } catch (const std::bad_alloc& e) {
        EXPECT_NE(nullptr, dynamic_cast<const AnswerBudgetException*>(&e));
        return e.what();
    }
    return "";
}

TEST(AnswerBudget, TakesUpToItsLimitAndARefusalCountsNothing) {
    AnswerBudget budget(1000);
    const std::string refused = "The answer would pass the 1000 bytes that the answers being built may take together.";
    budget.take(600);
    budget.take(400);
    EXPECT_EQ(1000u, budget.inUse());
    EXPECT_EQ(refused, refusal([&] { budget.take(1); }));
    budget.give(500);
    EXPECT_EQ(500u, budget.inUse());
    // Sums that would pass 64 bits are refusals too.
    for (const uint64_t bytes : {uint64_t(501), std::numeric_limits<uint64_t>::max(),
                                 std::numeric_limits<uint64_t>::max() - 499}) {
        EXPECT_EQ(refused, refusal([&] { budget.take(bytes); })) << bytes;
        EXPECT_EQ(500u, budget.inUse());
    }
    EXPECT_EQ("", refusal([&] { budget.take(500); }));
    budget.give(1000);
    EXPECT_EQ(0u, budget.inUse());
}

TEST(AnswerBudget, IsAQuarterOfTheMachinesMemoryAndNeverMoreThanTheCap) {
    EXPECT_EQ(sizeof(void*) >= 8 ? GiB : GiB / 2, borvane::quarvel::ANSWER_BUDGET_CAP);
    const struct {
        uint64_t total;
        uint64_t budget;
    } cases[] = {
        {0, 0},
        {1000, 250},
        {1000000000, 250000000},
        {4 * borvane::quarvel::ANSWER_BUDGET_CAP - 4, borvane::quarvel::ANSWER_BUDGET_CAP - 1},
        {4 * borvane::quarvel::ANSWER_BUDGET_CAP, borvane::quarvel::ANSWER_BUDGET_CAP},
        {64 * GiB, borvane::quarvel::ANSWER_BUDGET_CAP},
        {std::numeric_limits<uint64_t>::max(), borvane::quarvel::ANSWER_BUDGET_CAP},
    };
    for (const auto& c : cases) EXPECT_EQ(c.budget, borvane::quarvel::answerBudgetFor(c.total)) << c.total;
}

// The budget counts exactly the text's heap buffer: nothing while the text
// fits inline, then every buffer it moves to, never less than it holds and
// at most about twice that; clear and the end of the text give it all back.
TEST(AnswerText, HoldsExactlyItsHeapBufferAgainstTheBudget) {
    AnswerBudget budget(16 << 20);
    {
        AnswerText text(&budget);
        std::string expected;
        const std::string piece = "<class className=\"a\" p=\"0.5\"/>\n";
        while (expected.size() + piece.size() <= 4096) {
            text << piece.c_str();
            expected += piece;
        }
        EXPECT_EQ(0u, text.held());
        EXPECT_EQ(0u, budget.inUse());
        for (int i = 0; i < 20000; ++i) {
            text.append(piece.data(), piece.size());
            expected += piece;
            ASSERT_EQ(budget.inUse(), text.held());
            ASSERT_GT(text.held(), text.size());
            ASSERT_LE(text.held(), 2 * text.size() + 2);
        }
        EXPECT_TRUE(expected == std::string(text.c_str(), text.size()));
        // One append larger than twice the room gets the room it needs.
        const std::string large(3 * text.held(), 'x');
        text.append(large.data(), large.size());
        EXPECT_EQ(text.size() + 1, text.held());
        EXPECT_EQ(budget.inUse(), text.held());
        text.clear();
        EXPECT_EQ(0u, text.size());
        EXPECT_EQ(0u, budget.inUse());
        text << "again";
        EXPECT_STREQ("again", text.c_str());
        text.append(large.data(), large.size());
        EXPECT_EQ(budget.inUse(), text.held());
    }
    EXPECT_EQ(0u, budget.inUse());
}

// A growth the budget refuses, for the text's own size or because others
// hold the rest, leaves the text and the budget as they were; the text goes
// on growing once the budget has room again.
TEST(AnswerText, AGrowthTheBudgetRefusesLeavesTextAndBudgetAsTheyWere) {
    AnswerBudget budget(40000);
    AnswerText text(&budget);
    const std::string start(5000, 's');
    text.append(start.data(), start.size());
    const uint64_t held = text.held();
    ASSERT_GT(held, 0u);
    const std::string tooMuch(budget.limit(), 'x');
    EXPECT_NE("", refusal([&] { text.append(tooMuch.data(), tooMuch.size()); }));
    EXPECT_TRUE(start == std::string(text.c_str(), text.size()));
    EXPECT_EQ(held, budget.inUse());

    const uint64_t others = budget.limit() - held - 100;
    budget.take(others);
    const std::string more(held, 'm');
    EXPECT_NE("", refusal([&] { text.append(more.data(), more.size()); }));
    EXPECT_TRUE(start == std::string(text.c_str(), text.size()));
    EXPECT_EQ(held + others, budget.inUse());
    budget.give(others);
    EXPECT_EQ("", refusal([&] { text.append(more.data(), more.size()); }));
    EXPECT_TRUE(start + more == std::string(text.c_str(), text.size()));
}

TEST(AnswerText, WithoutABudgetGrowsWithoutLimit) {
    AnswerText text(nullptr);
    const std::string large(1 << 20, 'l');
    for (int i = 0; i < 4; ++i) text.append(large.data(), large.size());
    EXPECT_EQ(4u * large.size(), text.size());
    EXPECT_GT(text.held(), text.size());
}

// Threads that grow texts against one budget at once: while every thread
// holds what it got before its first refusal, the budget counts exactly
// what they hold together, and that is within the limit, though they asked
// for far more; once they are done it is all given back.
TEST(AnswerBudget, TextsGrowingOnManyThreadsAtOnceNeverPassTheLimitTogether) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 20;
    AnswerBudget budget(1 << 20);
    const std::string piece(700, 'p');
    for (int round = 0; round < ROUNDS; ++round) {
        Gate go;
        Gate allHolding;
        Gate release;
        std::atomic<int> holding{0};
        std::atomic<uint64_t> heldTogether{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&] {
                AnswerText text(&budget);
                if (!go.wait()) return;
                try {
                    for (;;) text.append(piece.data(), piece.size());
                } catch (const AnswerBudgetException&) {
                }
                heldTogether += text.held();
                if (++holding == THREADS) allHolding.open();
                release.wait();
            });
        }
        go.open();
        const bool all = allHolding.wait();
        EXPECT_TRUE(all);
        if (all) {
            EXPECT_EQ(heldTogether.load(), budget.inUse()) << "round " << round;
            EXPECT_LE(budget.inUse(), budget.limit()) << "round " << round;
        }
        release.open();
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(0u, budget.inUse()) << "round " << round;
    }
}

// A document within its budget is the document without one; the budget
// holds its call parts and the text toString handed out until the document
// ends.
TEST(XmlResponseBudget, ADocumentWithinItsBudgetIsUnchangedAndHoldsItsBytesUntilItEnds) {
    AnswerBudget budget(64 << 20);
    XmlResponseFactoryImpl budgeted("urn:x", &budget);
    XmlResponseFactoryImpl free("urn:x");
    std::unique_ptr<Response> held(budgeted.create(V101));
    std::unique_ptr<Response> plain(free.create(V101));
    borvane::classifier::Classification classification;
    classification.textCoverage = 0.5;
    classification.setProbability("weather", 0.75);
    classification.setProbability("sports", 0.25);
    for (int i = 0; i < 5000; ++i) {
        for (Response* response : {held.get(), plain.get()}) {
            response->classify("c" + std::to_string(i), classification);
            response->train("t" + std::to_string(i));
        }
    }
    const uint64_t parts = budget.inUse();
    EXPECT_GT(parts, 0u);
    const std::string document = held->toString();
    EXPECT_EQ(plain->toString(), document);
    EXPECT_GE(budget.inUse(), parts + document.size() + 1);
    EXPECT_LE(budget.inUse(), parts + document.size() + 129);
    held.reset();
    EXPECT_EQ(0u, budget.inUse());
}

// Results that would pass the budget, and a document that would, are
// refused as memory running out; what the document held is given back
// when it ends.
TEST(XmlResponseBudget, AResultOrADocumentThatWouldPassTheBudgetIsRefused) {
    const std::string className(100000, 'n');
    borvane::classifier::Classification classification;
    classification.textCoverage = 0.5;
    classification.setProbability(className, 1.0);
    AnswerBudget budget(1 << 20);
    XmlResponseFactoryImpl factory("urn:x", &budget);
    {
        std::unique_ptr<Response> response(factory.create(V101));
        int added = 0;
        const std::string refused = refusal([&] {
            for (;; ++added) response->classify("c", classification);
        });
        EXPECT_NE("", refused);
        // The parts grow by doubling, so at least a quarter of the budget
        // was used for results.
        EXPECT_GE(added, 2);
        EXPECT_LE(budget.inUse(), budget.limit());
    }
    EXPECT_EQ(0u, budget.inUse());
    {
        // Results that fit, and a document that does not once others hold
        // the rest of the budget.
        std::unique_ptr<Response> response(factory.create(V101));
        response->classify("c", classification);
        const uint64_t others = budget.limit() - budget.inUse() - 1000;
        budget.take(others);
        EXPECT_NE("", refusal([&] { response->toString(); }));
        budget.give(others);
        EXPECT_EQ("", refusal([&] { response->toString(); }));
    }
    EXPECT_EQ(0u, budget.inUse());
}

// The request processor over a small budget: a request whose answer would
// pass it fails as memory running out, which the connection answers with
// 5030 and logs; the processor logs no error for it. The next request is
// answered as usual, and once the processor ends its budget is whole
// again.
TEST(XmlResponseBudget, ARequestWhoseAnswerWouldPassTheBudgetFailsAsMemoryRunningOut) {
    constexpr uint64_t BUDGET = 256 << 10;
    protocoltest::Server server("", nullptr, "", protocoltest::UNLIMITED, BUDGET);
    EXPECT_EQ(BUDGET, server.services.answerBudget().limit());
    ASSERT_NE(std::string::npos, server.ask(protocoltest::buildRequest("weather")).find("statusCode=\"2000\""));
    std::string calls;
    for (int i = 0; i < 5000; ++i) calls += requests::classify("c" + std::to_string(i), "weather", "q");
    const std::string large =
        requests::request(requests::plainTexts({{"q", QUESTION}}) + requests::readCalls(calls));
    try {
        server.processor->classify(large);
        ADD_FAILURE() << "answered";
    } catch (const AnswerBudgetException&) {
    }
    EXPECT_TRUE(server.log.lines(protocoltest::LinesLog::ERROR).empty());
    const std::string small =
        requests::request(requests::plainTexts({{"q", QUESTION}}) +
                          requests::readCalls(requests::classify("c", "weather", "q")));
    EXPECT_NE(std::string::npos, server.ask(small).find("statusCode=\"2000\""));
    server.processor.reset();
    EXPECT_EQ(0u, server.services.answerBudget().inUse());
}

}  // namespace
