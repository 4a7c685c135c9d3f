#include "server/RequestBudget.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformTestSupport.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "server/ProtocolTestSupport.h"
#include "server/ProtocolVersion.h"
#include "server/XmlResponseImpl.h"
#include "support/RequestBuilder.h"

namespace {

using borvane::quarvel::AnswerBuffers;
using borvane::quarvel::RequestBudget;
using borvane::quarvel::RequestBudgetException;
using borvane::quarvel::AnswerText;
using borvane::quarvel::HeldBytes;
using borvane::quarvel::REQUEST_SHARE;
using borvane::quarvel::RequestMemory;
using borvane::quarvel::Response;
using borvane::quarvel::XmlResponseFactoryImpl;
using platformtest::Gate;
namespace requests = testsupport::requests;

constexpr uint64_t GiB = uint64_t(1) << 30;

const std::string QUESTION = "Cheap tickets to the park, buy now!";

const borvane::quarvel::ProtocolVersion V101 = borvane::quarvel::ProtocolVersion::fromNumber(1.01);

// Creates the classifier "wide", whose one class has a name of 100 KB: each
// classify call on it answers that much.
const std::string WIDE = requests::request(
    requests::plainTexts({{"t", QUESTION}}) +
    requests::writeCalls("wide", requests::create("c") + requests::addClass("a", std::string(100000, 'n')) +
                                     requests::train("r", std::string(100000, 'n'), "t")));

// count classify calls of QUESTION on classifier, beside a text that no call
// names, when unused is not empty.
std::string classifications(const std::string& classifier, int count, const std::string& unused = "") {
    std::string calls;
    for (int i = 0; i < count; ++i) calls += requests::classify("c" + std::to_string(i), classifier, "q");
    requests::Texts texts = {{"q", QUESTION}};
    if (!unused.empty()) texts.emplace_back("unused", unused);
    return requests::request(requests::plainTexts(texts) + requests::readCalls(calls));
}

// The message of a refusal, or "" when f takes what it asks for.
template <class F>
std::string refusal(F f) {
    try {
        f();
    } catch (const std::bad_alloc& e) {
        EXPECT_NE(nullptr, dynamic_cast<const RequestBudgetException*>(&e));
        return e.what();
    }
    return "";
}

TEST(RequestBudget, TakesUpToItsLimitAndARefusalCountsNothing) {
    RequestBudget budget(1000);
    const std::string refused =
        "The request and its answer would pass the 1000 bytes that the requests being served and their answers may "
        "take together.";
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
        EXPECT_FALSE(budget.tryTake(bytes)) << bytes;
        EXPECT_EQ(500u, budget.inUse());
    }
    EXPECT_EQ("", refusal([&] { budget.take(500); }));
    // Memory in use already is counted past the limit.
    budget.takeInUse(300);
    EXPECT_EQ(1300u, budget.inUse());
    EXPECT_FALSE(budget.tryTake(1));
    budget.give(1300);
    EXPECT_EQ(0u, budget.inUse());
}

TEST(RequestBudget, IsAQuarterOfTheMachinesMemoryAndNeverMoreThanTheCap) {
    EXPECT_EQ(sizeof(void*) >= 8 ? GiB : GiB / 2, borvane::quarvel::REQUEST_BUDGET_CAP);
    const struct {
        uint64_t total;
        uint64_t budget;
    } cases[] = {
        {0, 0},
        {1000, 250},
        {1000000000, 250000000},
        {4 * borvane::quarvel::REQUEST_BUDGET_CAP - 4, borvane::quarvel::REQUEST_BUDGET_CAP - 1},
        {4 * borvane::quarvel::REQUEST_BUDGET_CAP, borvane::quarvel::REQUEST_BUDGET_CAP},
        {64 * GiB, borvane::quarvel::REQUEST_BUDGET_CAP},
        {std::numeric_limits<uint64_t>::max(), borvane::quarvel::REQUEST_BUDGET_CAP},
    };
    for (const auto& c : cases) EXPECT_EQ(c.budget, borvane::quarvel::requestBudgetFor(c.total)) << c.total;
}

// A request's memory takes nothing from the budget within its share and
// exactly what passes it beyond; a refusal counts nothing. The parser's
// blocks count even when the budget refuses them (they are in use), and
// only what the parser's blocks were charged can be credited back.
TEST(RequestMemory, TakesFromTheBudgetOnlyWhatPassesItsShare) {
    RequestBudget budget(1000);
    {
        RequestMemory memory(&budget);
        memory.take(REQUEST_SHARE - 100);
        EXPECT_EQ(0u, budget.inUse());
        memory.take(600);
        EXPECT_EQ(500u, budget.inUse());
        EXPECT_NE("", refusal([&] { memory.take(501); }));
        EXPECT_TRUE(memory.refused());
        EXPECT_EQ(REQUEST_SHARE + 500, memory.held());
        EXPECT_EQ(500u, budget.inUse());
        memory.forgetRefusal();

        EXPECT_TRUE(memory.charge(500));
        EXPECT_EQ(1000u, budget.inUse());
        EXPECT_FALSE(memory.charge(200));
        EXPECT_TRUE(memory.refused());
        EXPECT_EQ(1200u, budget.inUse());
        // A block the parser took before the count began is none of the
        // request's.
        memory.credit(1000);
        EXPECT_EQ(500u, budget.inUse());
        memory.give(600);
        EXPECT_EQ(0u, budget.inUse());
        EXPECT_EQ(REQUEST_SHARE - 100, memory.held());
        memory.give(REQUEST_SHARE - 100);
        EXPECT_EQ(0u, memory.held());
    }
    EXPECT_EQ(0u, budget.inUse());
    {
        // The parser's blocks that a request leaves behind are given back
        // when its parsing ends.
        RequestMemory memory(&budget);
        {
            const RequestMemory::Parsing parsing(memory);
            EXPECT_TRUE(memory.charge(REQUEST_SHARE + 300));
            EXPECT_EQ(300u, budget.inUse());
        }
        EXPECT_EQ(0u, memory.held());
        EXPECT_EQ(0u, budget.inUse());
    }
    {
        // A reservation counts until what is held passes it, and is refused,
        // changing nothing, when the budget cannot hold it.
        RequestMemory memory(&budget);
        memory.take(REQUEST_SHARE);
        EXPECT_NE("", refusal([&] { RequestMemory::Reservation refused(memory, 1001); }));
        EXPECT_EQ(0u, budget.inUse());
        std::optional<RequestMemory::Reservation> reserved;
        reserved.emplace(memory, 800);
        EXPECT_EQ(800u, budget.inUse());
        EXPECT_TRUE(memory.charge(500));
        EXPECT_EQ(800u, budget.inUse());
        EXPECT_TRUE(memory.charge(500));
        EXPECT_EQ(1000u, budget.inUse());
        memory.credit(900);
        EXPECT_EQ(800u, budget.inUse());
        reserved.reset();
        EXPECT_EQ(100u, budget.inUse());
        memory.credit(100);
        memory.give(REQUEST_SHARE);
        EXPECT_EQ(0u, budget.inUse());
    }
    {
        // Reservations nest: each counts on top of what counted when it was
        // made, what is taken meanwhile counts against them, and each gives
        // back, when it ends, what it counted beyond what is held then.
        RequestMemory memory(&budget);
        memory.take(REQUEST_SHARE);
        std::optional<RequestMemory::Reservation> outer;
        outer.emplace(memory, 300);
        {
            const RequestMemory::Reservation inner(memory, 400);
            EXPECT_EQ(700u, budget.inUse());
            EXPECT_NE("", refusal([&] { RequestMemory::Reservation refused(memory, 301); }));
            EXPECT_EQ(700u, budget.inUse());
            memory.take(500);
            EXPECT_EQ(700u, budget.inUse());
        }
        EXPECT_EQ(500u, budget.inUse());
        memory.give(500);
        EXPECT_EQ(300u, budget.inUse());
        outer.reset();
        EXPECT_EQ(0u, budget.inUse());
        memory.give(REQUEST_SHARE);
    }
    // Without a budget nothing is refused.
    RequestMemory unlimited(nullptr);
    unlimited.take(std::numeric_limits<uint32_t>::max());
    EXPECT_TRUE(unlimited.charge(REQUEST_SHARE));
    EXPECT_FALSE(unlimited.refused());
}

// The parser's blocks on a thread count against the memory in force there,
// from the parse to the document's end; a parse that finds no room ends
// with std::bad_alloc and leaves nothing counted behind.
TEST(RequestMemory, CountsTheParsersBlocksOfADocument) {
    const windows::com::ComInitializer com;
    const std::string large = requests::request(requests::plainTexts({{"t", std::string(REQUEST_SHARE, 'w')}}) +
                                                requests::readCalls(requests::getInformation("i", "c")));
    RequestBudget budget(64 << 20);
    {
        RequestMemory memory(&budget);
        const RequestMemory::Parsing parsing(memory);
        windows::com::xml::Document document;
        document.loadXml(large);
        windows::com::xml::ParserMemoryScope::report();
        // The text's node at least.
        EXPECT_GT(memory.held(), large.size());
        EXPECT_GT(budget.inUse(), 0u);
        document.clear();
        windows::com::xml::ParserMemoryScope::report();
        EXPECT_LT(memory.held(), 64u << 10);
        EXPECT_EQ(0u, budget.inUse());
    }
    RequestBudget small(1 << 20);
    RequestMemory memory(&small);
    {
        const RequestMemory::Parsing parsing(memory);
        windows::com::xml::Document document;
        EXPECT_THROW(document.loadXml(large), std::bad_alloc);
        EXPECT_TRUE(memory.refused());
    }
    EXPECT_EQ(0u, memory.held());
    EXPECT_EQ(0u, small.inUse());
}

// The request's memory counts exactly the text's heap buffer: nothing while
// the text fits inline, then every buffer it moves to, never less than it
// holds and at most about twice that; clear and the end of the text give
// it all back.
TEST(AnswerText, HoldsExactlyItsHeapBufferAgainstTheRequestsMemory) {
    RequestMemory memory(nullptr);
    {
        AnswerText text(&memory);
        std::string expected;
        const std::string piece = "<class className=\"a\" p=\"0.5\"/>\n";
        while (expected.size() + piece.size() <= 4096) {
            text << piece.c_str();
            expected += piece;
        }
        EXPECT_EQ(0u, text.held());
        EXPECT_EQ(0u, memory.held());
        for (int i = 0; i < 20000; ++i) {
            text.append(piece.data(), piece.size());
            expected += piece;
            ASSERT_EQ(memory.held(), text.held());
            ASSERT_GT(text.held(), text.size());
            ASSERT_LE(text.held(), 2 * text.size() + 2);
        }
        EXPECT_TRUE(expected == std::string(text.c_str(), text.size()));
        // One append larger than twice the room gets the room it needs.
        const std::string large(3 * text.held(), 'x');
        text.append(large.data(), large.size());
        EXPECT_EQ(text.size() + 1, text.held());
        EXPECT_EQ(memory.held(), text.held());
        text.clear();
        EXPECT_EQ(0u, text.size());
        EXPECT_EQ(0u, memory.held());
        text << "again";
        EXPECT_STREQ("again", text.c_str());
        text.append(large.data(), large.size());
        EXPECT_EQ(memory.held(), text.held());
    }
    EXPECT_EQ(0u, memory.held());
}

// A growth the budget refuses, for the text's own size or because others
// hold the rest, leaves the text and the budget as they were; the text goes
// on growing once the budget has room again.
TEST(AnswerText, AGrowthTheBudgetRefusesLeavesTextAndBudgetAsTheyWere) {
    RequestBudget budget(40000);
    RequestMemory memory(&budget);
    // The rest of the request's share is in use.
    HeldBytes request(&memory);
    request.take(REQUEST_SHARE);
    AnswerText text(&memory);
    const std::string start(5000, 's');
    text.append(start.data(), start.size());
    const uint64_t held = text.held();
    ASSERT_GT(held, 0u);
    ASSERT_EQ(held, budget.inUse());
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

// Requests on many threads that grow texts against one budget at once:
// while every thread holds what it got before its first refusal, the budget
// counts exactly what they hold past their shares together, and that is
// within the limit, though they asked for far more; once they are done it is
// all given back.
TEST(RequestBudget, RequestsGrowingOnManyThreadsAtOnceNeverPassTheLimitTogether) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 20;
    RequestBudget budget(1 << 20);
    const std::string piece(700, 'p');
    for (int round = 0; round < ROUNDS; ++round) {
        Gate go;
        Gate allHolding;
        Gate release;
        std::atomic<int> holding{0};
        std::atomic<uint64_t> pastShares{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&] {
                RequestMemory memory(&budget);
                AnswerText text(&memory);
                if (!go.wait()) return;
                try {
                    for (;;) text.append(piece.data(), piece.size());
                } catch (const RequestBudgetException&) {
                }
                pastShares += memory.held() > REQUEST_SHARE ? memory.held() - REQUEST_SHARE : 0;
                if (++holding == THREADS) allHolding.open();
                release.wait();
            });
        }
        go.open();
        const bool all = allHolding.wait();
        EXPECT_TRUE(all);
        if (all) {
            EXPECT_EQ(pastShares.load(), budget.inUse()) << "round " << round;
            EXPECT_LE(budget.inUse(), budget.limit()) << "round " << round;
        }
        release.open();
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(0u, budget.inUse()) << "round " << round;
    }
}

// A document within its budget is the document without one; the request's
// memory holds its call parts and the text toString handed out until the
// document ends.
TEST(XmlResponseBudget, ADocumentWithinItsBudgetIsUnchangedAndHoldsItsBytesUntilItEnds) {
    RequestMemory memory(nullptr);
    XmlResponseFactoryImpl factory("urn:x");
    std::unique_ptr<Response> held(factory.create(V101, &memory));
    std::unique_ptr<Response> plain(factory.create(V101));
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
    const uint64_t parts = memory.held();
    EXPECT_GT(parts, 0u);
    const std::string document = held->toString();
    EXPECT_EQ(plain->toString(), document);
    EXPECT_GE(memory.held(), parts + document.size() + 1);
    EXPECT_LE(memory.held(), parts + document.size() + 129);
    held->reset();
    EXPECT_GE(memory.held(), document.size() + 1);
    EXPECT_LE(memory.held(), document.size() + 129);
    held.reset();
    EXPECT_EQ(0u, memory.held());
}

// The request processor over a small budget: a request whose answer, or
// whose parsed document, would pass it fails as memory running out, which
// the connection answers with 5030 and logs; the processor logs no error
// for it. The next request is answered as usual, and once the processor
// ends its budget is whole again.
TEST(XmlResponseBudget, ARequestWhoseAnswerOrDocumentWouldPassTheBudgetFailsAsMemoryRunningOut) {
    constexpr uint64_t BUDGET = 256 << 10;
    protocoltest::Server server("", nullptr, "", protocoltest::UNLIMITED, BUDGET);
    EXPECT_EQ(BUDGET, server.services.requestBudget().limit());
    ASSERT_NE(std::string::npos, server.ask(protocoltest::buildRequest("weather")).find("statusCode=\"2000\""));
    ASSERT_NE(std::string::npos, server.ask(WIDE).find("statusCode=\"2000\""));
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"an answer of 10 MB", classifications("wide", 100)},
        {"a document of 12 MB", classifications("weather", 1, std::string(REQUEST_SHARE / 2, 'u'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            server.processor->classify(c.request);
            ADD_FAILURE() << "answered";
        } catch (const RequestBudgetException&) {
        }
        EXPECT_TRUE(server.log.lines(protocoltest::LinesLog::ERROR).empty());
        EXPECT_EQ(0u, server.services.requestBudget().inUse());
        EXPECT_NE(std::string::npos, server.ask(classifications("weather", 1)).find("statusCode=\"2000\""));
    }
    server.processor.reset();
    EXPECT_EQ(0u, server.services.requestBudget().inUse());
}

// Answers of about 1 MB are built whatever others hold of the budget (here
// all of it): the request's share covers them, their request and their
// buffers. Once its document is built, a request holds nothing from the
// budget but what its answer passes its share by: an answer of 7 MB, whose
// call parts and document took 15 MB together (and the request's parsed
// document 35 MB before them), holds nothing from it while it is sent; what
// the budget counts then is the call parts' buffers, kept for later
// answers.
TEST(XmlResponseBudget, AnswersUpTo1MBNeverWaitOnOthersAndTheCallPartsGoOnceTheDocumentIsBuilt) {
    {
        protocoltest::Server server("", nullptr, "", protocoltest::UNLIMITED, 1);
        ASSERT_NE(std::string::npos, server.ask(protocoltest::buildRequest("weather")).find("statusCode=\"2000\""));
        const std::string answer = server.ask(classifications("weather", 4300));
        EXPECT_GT(answer.size(), 900000u);
        EXPECT_LT(answer.size(), 1000000u);
        EXPECT_NE(std::string::npos, answer.find("statusCode=\"2000\""));
    }
    protocoltest::Server server("", nullptr, "", protocoltest::UNLIMITED, 64 << 20);
    ASSERT_NE(std::string::npos, server.ask(protocoltest::buildRequest("weather")).find("statusCode=\"2000\""));
    const std::string answer = server.ask(classifications("weather", 30000));
    EXPECT_GT(answer.size(), 6500000u);
    EXPECT_LT(answer.size(), REQUEST_SHARE);
    EXPECT_NE(std::string::npos, answer.find("statusCode=\"2000\""));
    EXPECT_EQ(server.services.requestBudget().buffers().keptBytes(), server.services.requestBudget().inUse());
}

// A client that asks back to back for the largest answer that fits its
// share and the budget gets it every time: the answer's memory is given back
// before the client sees its end, so the next request finds the budget
// whole.
TEST(XmlResponseBudget, ABackToBackClientOfTheLargestAnswerThatFitsGetsItEveryTime) {
    protocoltest::Served served(protocoltest::UNLIMITED, 4, "", nullptr, 4 << 20);
    ASSERT_NE(std::string::npos, served.ask(WIDE).find("statusCode=\"2000\""));
    const auto fits = [&](int count) {
        return served.ask(classifications("wide", count)).find("statusCode=\"2000\"") != std::string::npos;
    };
    int largest = 0;
    for (int step : {10, 1}) {
        while (largest < 200 && fits(largest + step)) largest += step;
    }
    ASSERT_GT(largest, 40);
    ASSERT_LT(largest, 200);
    const std::string request = classifications("wide", largest);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(std::string::npos, served.ask(request).find("statusCode=\"2000\"")) << i;
    }
}

// A buffer of capacity characters.
std::string bufferOf(std::size_t capacity) {
    std::string buffer;
    buffer.reserve(capacity);
    return buffer;
}

constexpr std::size_t MiB = std::size_t(1) << 20;

// Large buffers are kept, emptied, within the limit (a quarter of the
// budget's), counted against the budget, and handed out as the smallest
// that fits; small ones, and those past the limit, are freed.
TEST(AnswerBuffers, KeepLargeBuffersWithinTheirLimitAndHandOutTheSmallestThatFits) {
    RequestBudget budget(40 * MiB, platformtest::MUST_HAPPEN);
    AnswerBuffers& buffers = budget.buffers();
    buffers.largeRequestBegins();
    std::string small = bufferOf(MiB / 2);
    small = "small";
    buffers.keep(std::move(small));
    EXPECT_EQ(0u, buffers.keptBytes());
    for (const std::size_t capacity : {4 * MiB, 2 * MiB, 3 * MiB}) {
        std::string buffer = bufferOf(capacity);
        buffer = "answer";
        buffers.keep(std::move(buffer));
    }
    EXPECT_EQ(9 * MiB + 3, buffers.keptBytes());
    EXPECT_EQ(9 * MiB + 3, budget.inUse());
    // Past the limit: freed.
    buffers.keep(bufferOf(2 * MiB));
    EXPECT_EQ(9 * MiB + 3, buffers.keptBytes());
    const struct {
        std::size_t least;
        std::size_t most;
        std::size_t capacity;  // 0: none fits
    } takes[] = {
        {5 * MiB, 10 * MiB, 0},
        {MiB, 8 * MiB, 2 * MiB},
        {MiB, 8 * MiB, 3 * MiB},
        {MiB, 2 * MiB, 0},
        {4 * MiB, 4 * MiB, 4 * MiB},
        {MiB, 8 * MiB, 0},
    };
    for (const auto& t : takes) {
        const std::string taken = buffers.take(t.least, t.most);
        EXPECT_TRUE(taken.empty());
        if (t.capacity == 0) {
            EXPECT_LT(taken.capacity(), t.least);
        } else {
            EXPECT_EQ(t.capacity, taken.capacity());
        }
    }
    EXPECT_EQ(0u, buffers.keptBytes());
    EXPECT_EQ(0u, budget.inUse());
    buffers.largeRequestEnds();
}

// Kept buffers take no room that a request needs, and give up no more than
// it lacks: a take that the budget would refuse with them drops the
// smallest buffer that makes up the shortfall, else the largest ones until
// they do; a take that dropping them all would not let through drops none;
// and a buffer that the budget has no room for is not kept.
TEST(AnswerBuffers, GiveWayToARequestThatNeedsTheirRoomAsFarAsItNeedsIt) {
    RequestBudget budget(64 * MiB, platformtest::MUST_HAPPEN);
    AnswerBuffers& buffers = budget.buffers();
    buffers.largeRequestBegins();
    const auto keep = [&](std::initializer_list<std::size_t> capacities) {
        for (const std::size_t capacity : capacities) buffers.keep(bufferOf(capacity));
    };
    // What is left of the budget beside the kept buffers, taken.
    const auto fill = [&] {
        const uint64_t left = budget.limit() - budget.inUse();
        budget.take(left);
        return left;
    };
    const uint64_t B8 = 8 * MiB + 1, B3 = 3 * MiB + 1, B2 = 2 * MiB + 1;
    const struct {
        const char* name;
        uint64_t take;
        uint64_t keptAfter;  // what stays kept of 8, 3 and 2 MiB
        bool taken;
    } cases[] = {
        {"a shortfall that the smallest covers", MiB, B8 + B3, true},
        {"one that the 3 MiB buffer covers", 3 * MiB, B8 + B2, true},
        {"one that only two cover", 10 * MiB, B3, true},
        {"one that all together cannot make up", 14 * MiB, B8 + B3 + B2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keep({8 * MiB, 3 * MiB, 2 * MiB});
        ASSERT_EQ(B8 + B3 + B2, buffers.keptBytes());
        const uint64_t filled = fill();
        EXPECT_EQ(c.taken, budget.tryTake(c.take));
        EXPECT_EQ(c.keptAfter, buffers.keptBytes());
        EXPECT_EQ(filled + (c.taken ? c.take : 0) + buffers.keptBytes(), budget.inUse());
        budget.give(filled + (c.taken ? c.take : 0));
        ASSERT_TRUE(buffers.drop(buffers.keptBytes()));
        EXPECT_EQ(0u, budget.inUse());
    }
    budget.take(64 * MiB);
    buffers.keep(bufferOf(2 * MiB));
    EXPECT_EQ(0u, buffers.keptBytes());
    EXPECT_FALSE(budget.tryTake(1));
    budget.give(64 * MiB);
    buffers.largeRequestEnds();
}

// Kept buffers, and the memory that large requests freed, stay while a
// large request (one that counted a megabyte or more, within its share or
// beyond) is served or a large answer's buffer has been taken or kept
// within the delay, however many small requests are served meanwhile
// (they tell nothing); they go once none of these has happened for the
// delay.
TEST(AnswerBuffers, GoOnceNoLargeRequestHasBeenServedForTheDelay) {
    const auto given = [](const AnswerBuffers& buffers) {
        for (const auto deadline = std::chrono::steady_clock::now() + platformtest::MUST_HAPPEN;
             std::chrono::steady_clock::now() < deadline;) {
            if (buffers.keptBytes() == 0) return true;
            std::this_thread::yield();
        }
        return false;
    };
    RequestBudget budget(256 * MiB, platformtest::MUST_NOT_HAPPEN);
    AnswerBuffers& buffers = budget.buffers();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::optional<RequestMemory> large(&budget);
        // Within its share or beyond it.
        large->take(round == 0 ? RequestMemory::LARGE_REQUEST : 2 * REQUEST_SHARE);
        buffers.keep(bufferOf(2 * MiB));
        {
            RequestMemory another(&budget);
            another.take(2 * MiB);
        }
        // One large request is still served: the buffer stays, whatever
        // small requests come and go.
        for (int small = 0; small < 3; ++small) {
            RequestMemory memory(&budget);
            memory.take(RequestMemory::LARGE_REQUEST - 1);
            memory.give(RequestMemory::LARGE_REQUEST - 1);
            std::this_thread::sleep_for(platformtest::MUST_NOT_HAPPEN);
        }
        EXPECT_EQ(2 * MiB + 1, buffers.keptBytes());
        large->give(large->held());
        large.reset();
        EXPECT_TRUE(given(buffers));
        EXPECT_EQ(0u, budget.inUse());
    }
}

// Large requests on many threads that take and keep buffers at once, as
// large answers do, while others take room from the budget that the kept
// buffers must make: once all are done, the budget counts exactly the
// buffers kept, which stay within their limit, and every buffer taken was
// one of its own.
TEST(AnswerBuffers, ServeManyThreadsAtOnce) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 200;
    RequestBudget budget(64 * MiB, platformtest::MUST_NOT_HAPPEN);
    AnswerBuffers& buffers = budget.buffers();
    Gate go;
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            if (!go.wait()) return;
            for (int round = 0; round < ROUNDS; ++round) {
                buffers.largeRequestBegins();
                std::string buffer = buffers.take(MiB, 4 * MiB);
                if (!buffer.empty()) wrong = true;
                if (buffer.capacity() < MiB) buffer.reserve(MiB + static_cast<std::size_t>(t) * 1000);
                buffer.assign(MiB, static_cast<char>('a' + t));
                // Room that only dropping kept buffers makes, now and then.
                const uint64_t room = (round % 4 == 0 ? 60 : 6) * MiB;
                const bool took = budget.tryTake(room);
                buffers.keep(std::move(buffer));
                if (took) budget.give(room);
                if (buffers.keptBytes() > 16 * MiB) wrong = true;
                buffers.largeRequestEnds();
            }
        });
    }
    go.open();
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(buffers.keptBytes(), budget.inUse());
    EXPECT_LE(buffers.keptBytes(), 16 * MiB);
}

// Large answers build in the buffers of answers sent before: after the
// first, the next ones take no new buffers, and the answers are the same.
// (The buffers stay for longer than the slowest build takes between them.)
TEST(XmlResponseBudget, ALargeAnswerIsBuiltInTheBuffersOfAnswersSentBefore) {
    protocoltest::Served served(protocoltest::UNLIMITED, 4, "", nullptr, 256 << 20, platformtest::MUST_HAPPEN);
    ASSERT_NE(std::string::npos, served.ask(protocoltest::buildRequest("weather")).find("statusCode=\"2000\""));
    const AnswerBuffers& buffers = served.server.services.requestBudget().buffers();
    const std::string request = classifications("weather", 20000);
    const std::string first = served.ask(request);
    ASSERT_GT(first.size(), 4 * MiB);
    const uint64_t kept = buffers.keptBytes();
    EXPECT_GT(kept, first.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first, served.ask(request)) << i;
        EXPECT_EQ(kept, buffers.keptBytes()) << i;
    }
}

}  // namespace
