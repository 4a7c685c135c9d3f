// The built server and what its answers and requests may take: clients
// asking at once for answers of hundreds of megabytes keep its memory
// bounded and each gets its answer or 5030, a large ordinary answer is
// still answered whole, and a client that keeps sending past maxInput is
// refused and dropped once the drain of its request has had its time. A
// request is refused only for what it would take: natural and multi-byte
// texts, and texts beside much markup, are served within budgets that hold
// them. What large requests took goes back to the system soon after they
// end, whoever stays connected and however many small requests come.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/ClassifierImpl.h"
#include "platform/PlatformTestSupport.h"
#include "server/ConnectionParams.h"
#include "server/RequestBudget.h"
#include "server/LoadTestSupport.h"
#include "server/ProtocolVersion.h"
#include "server/XmlResponseImpl.h"
#include "support/LoopbackClient.h"
#include "support/NaturalText.h"
#include "support/Sanitizers.h"

namespace {

using namespace loadtest;
using platformtest::Gate;

constexpr uint64_t MB = 1000000;
// The longest a client waits for an answer of hundreds of megabytes; the
// sanitized builds make them several times slower.
constexpr auto LARGE_EXCHANGE_LIMIT = 300s;

// A classifier of the classes, each trained with a text of its own, where
// the installed server finds it ("./classifiers/<name>.dat"); its feature
// extractor of version.
std::unique_ptr<borvane::classifier::ClassifierImpl> installClasses(const programtest::Installation& installation,
                                                                    const std::string& name,
                                                                    const std::vector<std::string>& classes,
                                                                    uint32_t version = 5) {
    auto classifier = std::make_unique<borvane::classifier::ClassifierImpl>(nullptr, version, 0.05);
    for (std::size_t i = 0; i < classes.size(); ++i) {
        classifier->addClass(classes[i]);
        classifier->train(classes[i], text(i));
        classifier->compact();
    }
    std::vector<char> data;
    classifier->getTrainingData(data);
    std::filesystem::create_directories(installation.path("classifiers"));
    programtest::writeFile(installation.path("classifiers/" + name + ".dat"), std::string(data.begin(), data.end()));
    return classifier;
}

// Configures installation as these tests do: 8 clients, the maxInput and
// the log level given.
void configure(const programtest::Installation& installation, const std::string& maxInput,
               const std::string& logLevel = "error") {
    programtest::Settings configuration = settings("8");
    configuration.maxInput = maxInput;
    configuration.logLevel = logLevel;
    installation.configure(configuration);
}

// count classify calls, "c0" on, of programtest::QUESTION on classifier.
std::string classifications(const std::string& classifier, int count) {
    std::string calls;
    for (int i = 0; i < count; ++i) calls += requests::classify("c" + std::to_string(i), classifier, "q");
    return requests::request(requests::plainTexts({{"q", programtest::QUESTION}}) + requests::readCalls(calls));
}

// An answer too large to keep: its status, its size and whether it came
// whole.
struct Received {
    bool whole = false;
    int32_t status = 0;
    uint64_t size = 0;
};

Received receive(uint16_t port, const std::string& request, Clock::time_point deadline) {
    testsupport::LoopbackClient client(port);
    Received received;
    std::string head;
    received.whole = client.connect() && client.send(request, deadline) && client.endSending() &&
                     client.readToEnd(head, 4096, received.size, deadline);
    received.status = statusOf(head);
    return received;
}

// What clients threads get from ask(client) when they ask at once.
template <class Ask>
auto askAtOnce(int clients, Ask ask) {
    using Result = decltype(ask(0));
    Gate go;
    std::vector<std::future<Result>> asking;
    for (int i = 0; i < clients; ++i) {
        asking.push_back(std::async(std::launch::async, [&, i] { return go.wait() ? ask(i) : Result(); }));
    }
    go.open();
    std::vector<Result> results;
    for (std::future<Result>& one : asking) results.push_back(one.get());
    return results;
}

// After clients asked much of the server at once: its resident memory
// never reached 2 GB (under ThreadSanitizer, whose shadow memory is resident
// too, the peak is only reported), it serves the next client as ever, and
// its refusals left no error entry and no dump. Stops it.
void expectServedOnUnder2GB(const programtest::Installation& installation, Running& server,
                            const borvane::classifier::Classifier& probed) {
    const uint64_t peak = memoryFigure(server.pid, "VmHWM:");
    std::cout << "resident memory at its peak " << peak / MB << " MB\n";
    if (!QUARVEL_THREAD_CHECKED) {
        EXPECT_LT(peak, 2000 * MB);
    }
    EXPECT_EQ(programtest::classifyAnswer(installation, probed, programtest::QUESTION),
              ask(server.port, programtest::classifyRequest("weather", programtest::QUESTION)));
    EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
    EXPECT_EQ(0u, dumpsIn(installation.path("logs")));
    EXPECT_TRUE(server.stop());
}

// Six clients at once, each asking for 400 classifications against a
// class name of 1 MB (a request of 21 KB, an answer of 420 MB): each gets
// its whole answer or 5030, the server's resident memory never reaches
// 2 GB (the answers alone would take 2.5 GB), and it serves the next
// client as ever; the refusals leave no error entry. Under
// ThreadSanitizer, whose shadow memory is resident too (4.3 GB at the peak
// here), the peak is only reported.
TEST(ServerAnswers, SixClientsAskingFor400MBAnswersAtOnceKeepTheServerUnder2GBAndItServesOn) {
    constexpr int CLIENTS = 6;
    constexpr int CALLS = 400;
    const std::string wide(1 << 20, 'w');
    programtest::Installation installation;
    configure(installation, "3000000");
    installClasses(installation, "wide", {wide, "narrow"});
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");
    const std::string request = classifications("wide", CALLS);
    Running server(installation);
    ASSERT_NE(0, server.port);

    int answered = 0;
    for (const Received& received : askAtOnce(CLIENTS, [&](int) {
             return receive(server.port, request, Clock::now() + LARGE_EXCHANGE_LIMIT);
         })) {
        EXPECT_TRUE(received.whole);
        if (received.status == 2000) {
            ++answered;
            EXPECT_GT(received.size, uint64_t(CALLS) * wide.size());
        } else {
            EXPECT_EQ(5030, received.status);
        }
    }
    std::cout << answered << " of " << CLIENTS << " answered whole\n";
    expectServedOnUnder2GB(installation, server, *probed);
}

// The environment of a server that lives under a memory limit of bytes, as
// in a container: the budget of its requests and answers is a quarter of
// it.
std::vector<std::string> memoryLimit(uint64_t bytes) {
    return {programtest::preloading(QUARVEL_MEMORY_LIMIT_LIBRARY), "QUARVEL_MEMORY_LIMIT=" + std::to_string(bytes)};
}

// The total count of the classifier's classes, as getInformation tells it;
// 0 when the answer has none.
uint64_t totalCountOf(uint16_t port, const std::string& classifier) {
    const std::string answer = ask(port, requests::request(requests::readCalls(requests::getInformation("i", classifier))));
    uint64_t total = 0;
    const std::string key = "<totalCount>";
    for (std::size_t at = answer.find(key); at != std::string::npos; at = answer.find(key, at + key.size())) {
        total += std::strtoull(answer.c_str() + at + key.size(), nullptr, 10);
    }
    return total;
}

// Over a sweep of read-call counts, each answer 100 KB a call, beside a
// create and beside a train, under a budget of 16 MB: every request
// answered 5030 left nothing stored (no file, no count changed), and every
// one answered 2000 stored its change. Both happen: the smaller answers
// fit, the larger do not, and some of those are refused only once their
// write calls have run, when the answer's document is made.
TEST(ServerAnswers, BesideACreateOrATrainEvery5030LeftNothingStoredAndEvery2000StoredItsChange) {
    programtest::Installation installation;
    configure(installation, "3000000");
    installClasses(installation, "wide", {std::string(100000, 'w')});
    installClasses(installation, "counted", {"a"});
    Running server(installation, memoryLimit(64 << 20));
    ASSERT_NE(0, server.port);
    const std::string trained = programtest::QUESTION;

    int refused = 0;
    int answered = 0;
    uint64_t count = totalCountOf(server.port, "counted");
    ASSERT_GT(count, 0u);
    for (int calls = 40; calls <= 300; calls += 20) {
        std::string reads;
        for (int i = 0; i < calls; ++i) reads += requests::classify("c" + std::to_string(i), "wide", "q");
        const std::string body = requests::plainTexts({{"q", programtest::QUESTION}, {"t", trained}}) +
                                 requests::readCalls(reads);
        const std::string made = "made" + std::to_string(calls);
        const struct {
            const char* beside;
            bool creates;
            std::string request;
        } cases[] = {
            {"a create", true, requests::request(body + requests::writeCalls(made, requests::create("w1") +
                                                                                  requests::addClass("w2", "a") +
                                                                                  requests::train("w3", "a", "t")))},
            {"a train", false, requests::request(body + requests::writeCalls("counted", requests::train("w1", "a", "t")))},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(calls) + " calls beside " + c.beside);
            const int32_t status = statusOf(ask(server.port, c.request, LARGE_EXCHANGE_LIMIT));
            ASSERT_TRUE(status == 2000 || status == 5030) << status;
            status == 2000 ? ++answered : ++refused;
            const bool created = std::filesystem::exists(installation.path("classifiers/" + made + ".dat"));
            const uint64_t now = totalCountOf(server.port, "counted");
            if (c.creates) {
                EXPECT_EQ(status == 2000, created);
                EXPECT_EQ(count, now);
            } else {
                EXPECT_EQ(status == 2000, now > count) << count << " then " << now;
                count = now;
            }
        }
    }
    std::cout << answered << " answered, " << refused << " refused\n";
    EXPECT_GT(answered, 4);
    EXPECT_GT(refused, 4);
    EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
    EXPECT_TRUE(server.stop());
}

// Three clients take answers of 15 MB and stop reading them for a while, as
// slow readers do. Each holds what its answer passes its share by (7 MB) of
// a budget of 49 MB, and so together they leave too little for a fourth such
// answer, whose buffers take 41 MB while it is made: it is answered 5030.
// Meanwhile one-call classifications are answered 2000 again and again,
// since what they take stays within their share. Once the three have read
// their answers, a fourth large answer is answered 2000 again.
TEST(ServerAnswers, WhileSlowReadersHoldTheBudgetOneCallClassificationsAreAnswered2000) {
    constexpr int CALLS = 150;
    programtest::Installation installation;
    configure(installation, "3000000");
    installClasses(installation, "wide", {std::string(100000, 'w')});
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");
    Running server(installation, memoryLimit(4 * 49 * MB));
    ASSERT_NE(0, server.port);
    const std::string large = classifications("wide", CALLS);
    const std::string small = programtest::classifyRequest("weather", programtest::QUESTION);
    const std::string smallAnswer = programtest::classifyAnswer(installation, *probed, programtest::QUESTION);

    std::vector<std::unique_ptr<testsupport::LoopbackClient>> readers;
    for (int i = 0; i < 3; ++i) {
        auto reader = std::make_unique<testsupport::LoopbackClient>(server.port);
        const Clock::time_point deadline = Clock::now() + LARGE_EXCHANGE_LIMIT;
        ASSERT_TRUE(reader->connect() && reader->send(large, deadline) && reader->endSending());
        // Its answer is made and on its way: the reader holds its memory.
        ASSERT_TRUE(reader->readable(deadline));
        readers.push_back(std::move(reader));
    }
    EXPECT_EQ(5030, statusOf(ask(server.port, large, LARGE_EXCHANGE_LIMIT)));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(smallAnswer, ask(server.port, small)) << i;
    for (auto& reader : readers) {
        std::string head;
        uint64_t size = 0;
        EXPECT_TRUE(reader->readToEnd(head, 4096, size, Clock::now() + LARGE_EXCHANGE_LIMIT));
        EXPECT_EQ(2000, statusOf(head));
        EXPECT_GT(size, uint64_t(CALLS) * 100000);
    }
    readers.clear();
    EXPECT_EQ(2000, statusOf(ask(server.port, large, LARGE_EXCHANGE_LIMIT)));
    EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
    EXPECT_TRUE(server.stop());
}

// Sixteen requests of maxInput bytes at once (10 MB each: a classifier
// created, given a class and trained 217,000 times, a small answer) on a
// machine of 2 GB, whose budget is 512 MB: each is answered 2000 or 5030,
// a 5030 left nothing stored, the server's resident memory stays under 2 GB
// (their parsed documents alone would take about 4 GB) and it serves on.
// The budget holds the documents of one or two of them: those that have
// room when they start are answered, the others refused before they are
// parsed.
TEST(ServerAnswers, SixteenRequestsOfMaxInputAtOnceKeepTheServerUnder2GBAndItServesOn) {
    constexpr int CLIENTS = 16;
    const std::string maxInput = "10000000";
    programtest::Installation installation;
    programtest::Settings configuration = settings("16");
    configuration.maxInput = maxInput;
    installation.configure(configuration);
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");
    std::vector<std::string> bodies(CLIENTS);
    for (int i = 0; i < CLIENTS; ++i) {
        std::string calls = requests::create("c") + requests::addClass("a", "a");
        const std::string shell = requests::request(requests::plainTexts({{"t", "rain"}}) +
                                                    requests::writeCalls("many" + std::to_string(i), "@"));
        for (int call = 0; shell.size() + calls.size() < std::stoull(maxInput) - 64; ++call) {
            calls += requests::train(std::to_string(call), "a", "t");
        }
        bodies[static_cast<std::size_t>(i)] = requests::request(
            requests::plainTexts({{"t", "rain"}}) + requests::writeCalls("many" + std::to_string(i), calls));
        ASSERT_LE(bodies[static_cast<std::size_t>(i)].size(), std::stoull(maxInput));
    }
    Running server(installation, memoryLimit(uint64_t(2) << 30));
    ASSERT_NE(0, server.port);

    const std::vector<int32_t> statuses = askAtOnce(CLIENTS, [&](int i) {
        return statusOf(ask(server.port, bodies[static_cast<std::size_t>(i)], LARGE_EXCHANGE_LIMIT));
    });
    int answered = 0;
    for (int i = 0; i < CLIENTS; ++i) {
        const int32_t status = statuses[static_cast<std::size_t>(i)];
        EXPECT_TRUE(status == 2000 || status == 5030) << status;
        answered += status == 2000;
        EXPECT_EQ(status == 2000,
                  std::filesystem::exists(installation.path("classifiers/many" + std::to_string(i) + ".dat")));
    }
    EXPECT_GE(answered, 1);
    std::cout << answered << " of " << CLIENTS << " answered 2000\n";
    expectServedOnUnder2GB(installation, server, *probed);
}

// A text of about bytes bytes of distinct words of ten letters: every word
// a feature of its own, the most a text of words gives.
std::string distinctWords(std::size_t bytes) {
    constexpr uint64_t WORDS = 141167095653376;  // 26^10
    std::string text;
    text.reserve(bytes + 16);
    for (uint64_t n = 1; text.size() < bytes; ++n) {
        // Multiplying by a number prime to 26 gives every word once.
        uint64_t letters = n * 2654435761u % WORDS;
        for (int i = 0; i < 10; ++i, letters /= 26) text += static_cast<char>('a' + letters % 26);
        text += ' ';
    }
    return text;
}

// How a client fared: its status and how long its answer took.
struct Timed {
    int32_t status = 0;
    double seconds = 0;
};

// Sixteen clients at once each send one request of about 10 MB, on a
// machine made 2 GB (the budget 512 MiB, a quarter), while a seventeenth
// asks for small classifications: each is answered 2000 or 5030, at least
// leastServed 2000, what each left in the classifier folder is what its
// answer says (leftAsAnswered(installation, client, status) checks it), the
// server's resident memory stays within the budget, the shares and the
// requests' own bytes (read before the budget counts them: so no refused
// request took what its work would have taken), and the small
// classifications are answered 2000 meanwhile. When the refusals come is
// shown, not held: a refusal after a request's parse may come after another
// request's parse and work on a busy machine.
template <class Check>
void expectTenMegabyteBurstWithinTheBudget(const std::vector<std::string>& bodies, Check leftAsAnswered,
                                           int leastServed = 1) {
    constexpr int CLIENTS = 16;
    constexpr uint64_t MACHINE = uint64_t(2) << 30;
    const uint64_t budget = MACHINE / 4;
    const uint64_t shares = CLIENTS * borvane::quarvel::REQUEST_SHARE;
    programtest::Installation installation;
    programtest::Settings configuration = settings("17");
    configuration.maxInput = "11000000";
    installation.configure(configuration);
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");
    Running server(installation, memoryLimit(MACHINE));
    ASSERT_NE(0, server.port);
    const std::string small = programtest::classifyRequest("weather", programtest::QUESTION);
    const std::string smallAnswer = programtest::classifyAnswer(installation, *probed, programtest::QUESTION);

    std::atomic<int> smallAnswered{0};
    std::atomic<int> smallFailed{0};
    int answered = 0;
    double firstServed = 1e9;
    double lastRefused = 0;
    // Which requests the budget holds depends on how they overlap: when
    // every one has passed its parse before any reaches its call, the parsed
    // requests together may leave too little room for their calls. The
    // burst is sent once more then; a budget that refused them whatever
    // their timing would refuse both.
    for (int burst = 0; burst < 2 && answered < leastServed; ++burst) {
        answered = 0;
        std::atomic<bool> burstOver{false};
        std::thread prober([&] {
            while (!burstOver.load()) (ask(server.port, small) == smallAnswer ? smallAnswered : smallFailed)++;
        });
        const Clock::time_point start = Clock::now();
        const std::vector<Timed> timed = askAtOnce(CLIENTS, [&](int i) {
            Timed result;
            result.status = statusOf(ask(server.port, bodies[static_cast<std::size_t>(i)], LARGE_EXCHANGE_LIMIT));
            result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            return result;
        });
        burstOver = true;
        prober.join();

        firstServed = 1e9;
        lastRefused = 0;
        for (int i = 0; i < CLIENTS; ++i) {
            const Timed& t = timed[static_cast<std::size_t>(i)];
            EXPECT_TRUE(t.status == 2000 || t.status == 5030) << t.status;
            if (t.status == 2000) {
                ++answered;
                firstServed = std::min(firstServed, t.seconds);
            } else {
                lastRefused = std::max(lastRefused, t.seconds);
            }
            leftAsAnswered(installation, i, t.status);
        }
        std::cout << "burst " << burst + 1 << ": " << answered << " of " << CLIENTS
                  << " answered 2000, the first after " << firstServed << " s; the last refusal after "
                  << lastRefused << " s\n";
    }
    const uint64_t peak = memoryFigure(server.pid, "VmHWM:");
    std::cout << smallAnswered.load() << " small classifications answered meanwhile; resident memory at its peak "
              << peak / MB << " MB (budget and shares " << (budget + shares) / MB << " MB)\n";
    EXPECT_GE(answered, leastServed);
    EXPECT_GT(smallAnswered.load(), 0);
    EXPECT_EQ(0, smallFailed.load());
    if (!QUARVEL_SANITIZED) {
        uint64_t requests = 0;
        for (const std::string& body : bodies) requests += body.size();
        EXPECT_LE(peak, budget + shares + requests);
    }
    EXPECT_EQ(programtest::classifyAnswer(installation, *probed, programtest::QUESTION),
              ask(server.port, programtest::classifyRequest("weather", programtest::QUESTION)));
    EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
    EXPECT_EQ(0u, dumpsIn(installation.path("logs")));
    EXPECT_TRUE(server.stop());
}

// Sixteen classifications at once of a 10 MB text of about 900,000
// distinct words each: what each text's features would take is reserved
// before it is cut into them, so that those the budget holds are served
// and the others refused at once, and the server keeps within its budget.
TEST(ServerAnswers, SixteenClassificationsOfTenMegabyteTextsKeepWithinTheBudget) {
    const std::string text = distinctWords(10000000);
    std::vector<std::string> bodies;
    for (int i = 0; i < 16; ++i) {
        bodies.push_back(requests::request(requests::plainTexts({{"t", text}}) +
                                           requests::readCalls(requests::classify("c", "weather", "t"))));
    }
    expectTenMegabyteBurstWithinTheBudget(bodies, [](const programtest::Installation&, int, int32_t) {});
}

// The same with sixteen requests that each create a classifier, train it
// with such a text and remove it: the copy, what training adds to it and the
// training data its commit would write are reserved before they are made.
// A refused request left no file, and neither does a served one (it removes
// what it made).
TEST(ServerAnswers, SixteenCreateTrainRemoveOfTenMegabyteTextsKeepWithinTheBudget) {
    const std::string text = distinctWords(10000000);
    std::vector<std::string> bodies;
    for (int i = 0; i < 16; ++i) {
        bodies.push_back(requests::request(
            requests::plainTexts({{"t", text}}) +
            requests::writeCalls("made" + std::to_string(i), requests::create("c") + requests::addClass("a", "words") +
                                                                  requests::train("r", "words", "t") +
                                                                  requests::removeClassifier("x"))));
    }
    expectTenMegabyteBurstWithinTheBudget(bodies, [](const programtest::Installation& installation, int i, int32_t) {
        EXPECT_FALSE(std::filesystem::exists(installation.path("classifiers/made" + std::to_string(i) + ".dat")));
    });
}

// Classifications of a 10 MB text as people write it (its words repeated
// as a language repeats them), from sixteen clients at once on a machine
// made 2 GB: what each text's features take is counted as they grow, close
// to what they take, so the budget serves several at once (at least five)
// and refuses the others, and the server keeps within its budget.
TEST(ServerAnswers, SixteenClassificationsOfTenMegabytesOfNaturalTextServeAtLeastFive) {
    const std::string text = testsupport::englishLikeText(10000000);
    std::vector<std::string> bodies;
    for (int i = 0; i < 16; ++i) {
        bodies.push_back(requests::request(requests::plainTexts({{"t", text}}) +
                                           requests::readCalls(requests::classify("c", "weather", "t"))));
    }
    expectTenMegabyteBurstWithinTheBudget(
        bodies, [](const programtest::Installation&, int, int32_t) {}, 5);
}

// Texts that budgets hold are served: sixteen classifications of 1 MB of
// natural text at once on a machine made 2 GB; a classification of a 10 MB
// text of CJK words (three bytes a character) on a classifier of grams of
// four bytes (version 7), by the idle server at a budget of 320 MiB (the
// 32-bit server at its full budget, 512 MiB); a classification of a 3 MB
// text of distinct words beside 7 MB of small CDATA sections in a text that
// no call names, under a budget of 200 MB (the document's estimate ends
// once it is parsed).
TEST(ServerAnswers, TextsThatTheBudgetHoldsAreServed) {
    const std::string natural = testsupport::englishLikeText(1000000);
    std::string sections;
    while (sections.size() < 7000000) sections += "<![CDATA[x]]>";
    const struct {
        const char* name;
        std::vector<std::string> environment;
        uint32_t version;
        std::string request;
        int clients;
    } cases[] = {
        {"sixteen 1 MB natural texts", memoryLimit(uint64_t(2) << 30), 5,
         requests::request(requests::plainTexts({{"t", natural}}) +
                           requests::readCalls(requests::classify("c", "words", "t"))),
         16},
        {"a 10 MB text of CJK words", sizeof(void*) == 8 ? memoryLimit(uint64_t(4 * 320) << 20) : std::vector<std::string>{},
         7,
         requests::request(requests::plainTexts({{"t", testsupport::cjkText(10000000)}}) +
                           requests::readCalls(requests::classify("c", "words", "t"))),
         1},
        {"3 MB of distinct words beside 7 MB of CDATA sections", memoryLimit(800 * MB), 5,
         requests::request(requests::plainTexts({{"t", distinctWords(3000000)}, {"unused", sections}}) +
                           requests::readCalls(requests::classify("c", "words", "t"))),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        programtest::Installation installation;
        programtest::Settings configuration = settings("16");
        configuration.maxInput = "11000000";
        installation.configure(configuration);
        const std::unique_ptr<borvane::classifier::ClassifierImpl> classifier =
            installClasses(installation, "words", {"first", "second"}, c.version);
        Running server(installation, c.environment);
        ASSERT_NE(0, server.port);
        const std::vector<int32_t> statuses = askAtOnce(
            c.clients, [&](int) { return statusOf(ask(server.port, c.request, LARGE_EXCHANGE_LIMIT)); });
        for (const int32_t status : statuses) EXPECT_EQ(2000, status);
        std::cout << c.name << ": resident memory at its peak " << memoryFigure(server.pid, "VmHWM:") / MB
                  << " MB\n";
        EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
        EXPECT_TRUE(server.stop());
    }
}

// A classification of a 3.2 MB text of markup (800,000 tags, as HTML or code
// to classify is sent) is answered 2000, the same whether the text comes in
// a CDATA section or escaped (5.6 MB): the parser makes one node of either,
// and the request reserves no element for a '<' inside. Eight clients
// sending 800 KB of it at once, five times each, are all answered 2000.
TEST(ServerAnswers, ATextOfMarkupInACdataSectionIsClassifiedAsTheSameTextEscaped) {
    programtest::Installation installation;
    configure(installation, "10000000");
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");
    Running server(installation);
    ASSERT_NE(0, server.port);
    const auto markup = [](std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += "<i>x";
        return text;
    };
    const auto inCdata = [](const std::string& text) {
        return requests::request(requests::plainTexts({{"q", "<![CDATA[" + text + "]]>"}}) +
                                 requests::readCalls(requests::classify("c", "weather", "q")));
    };
    const auto escaped = [](const std::string& text) {
        std::string written;
        for (const char c : text) c == '<' ? written += "&lt;" : written += c;
        return requests::request(requests::plainTexts({{"q", written}}) +
                                 requests::readCalls(requests::classify("c", "weather", "q")));
    };
    const std::string large = markup(3200000);
    ASSERT_GE(occurrences(large, "<"), 800000u);
    const std::string expected = programtest::classifyAnswer(installation, *probed, large);
    EXPECT_EQ(expected, ask(server.port, inCdata(large), LARGE_EXCHANGE_LIMIT));
    EXPECT_EQ(expected, ask(server.port, escaped(large), LARGE_EXCHANGE_LIMIT));

    const std::string part = markup(800000);
    const std::string partAnswer = programtest::classifyAnswer(installation, *probed, part);
    const std::string request = inCdata(part);
    const std::vector<int> right = askAtOnce(8, [&](int) {
        int same = 0;
        for (int i = 0; i < 5; ++i) same += ask(server.port, request, LARGE_EXCHANGE_LIMIT) == partAnswer;
        return same;
    });
    for (const int same : right) EXPECT_EQ(5, same);
    EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
    EXPECT_TRUE(server.stop());
}

// The resident memory of the server once it is idle after a burst: once it
// has used no processor time for 1.5 s (at most 15 s after the call), so
// that what it gives back once it has served nothing for a second is gone.
uint64_t idleResident(pid_t pid) {
    const Clock::time_point deadline = Clock::now() + 15s;
    uint64_t ticks = cpuTicks(pid);
    Clock::time_point quietSince = Clock::now();
    while (Clock::now() < deadline && Clock::now() - quietSince < 1500ms) {
        std::this_thread::sleep_for(100ms);
        const uint64_t now = cpuTicks(pid);
        if (now != ticks) {
            ticks = now;
            quietSince = Clock::now();
        }
    }
    return memoryFigure(pid, "VmRSS:");
}

// After a burst that what tells of: the idle server stays under 150 MB
// resident. The sanitizers' allocators keep freed memory for themselves, so
// there the figure is only reported.
void expectIdleUnder150MB(const Running& server, const std::string& what) {
    const uint64_t resident = idleResident(server.pid);
    std::cout << what << "; resident memory at its peak " << memoryFigure(server.pid, "VmHWM:") / MB
              << " MB, idle afterwards " << resident / MB << " MB\n";
    if (!QUARVEL_SANITIZED) {
        EXPECT_LT(resident, 150 * MB);
    }
}

// Sixteen clients at once take answers of 20 MB each (2000, or 5030 where
// the budget has no room); once they are done the idle server gives the
// memory back: it stays under 150 MB resident.
TEST(ServerAnswers, AfterSixteenClientsTook20MBAnswersTheIdleServerStaysUnder150MB) {
    constexpr int CLIENTS = 16;
    constexpr int CALLS = 200;
    programtest::Installation installation;
    configure(installation, "3000000");
    installClasses(installation, "wide", {std::string(100000, 'w')});
    Running server(installation);
    ASSERT_NE(0, server.port);
    const std::string request = classifications("wide", CALLS);

    int answered = 0;
    for (const Received& received : askAtOnce(CLIENTS, [&](int) {
             return receive(server.port, request, Clock::now() + LARGE_EXCHANGE_LIMIT);
         })) {
        EXPECT_TRUE(received.whole);
        EXPECT_TRUE(received.status == 2000 || received.status == 5030) << received.status;
        answered += received.status == 2000;
    }
    EXPECT_GT(answered, 0);
    expectIdleUnder150MB(server, std::to_string(answered) + " of " + std::to_string(CLIENTS) + " answered whole");
    EXPECT_TRUE(server.stop());
}

// A request of about 10 MB of text elements of 250 attributes each (the
// parser makes a node of every attribute; the schema refuses them) and a
// getInformation call on "weather".
std::string attributeHeavyRequest() {
    std::string attributes;
    for (int i = 0; i < 250; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
    const std::string element = "<" + std::string(vocabulary::TEXT) + " id=\"x\"" + attributes + ">t</" +
                                vocabulary::TEXT + ">";
    std::string elements;
    while (elements.size() + element.size() + 256 < 10000000) elements += element;
    return requests::request(requests::element(vocabulary::TEXTS, "", elements) +
                             requests::readCalls(requests::getInformation("i", "weather")));
}

// Sixteen clients at once send requests of 10 MB of elements of 250
// attributes each, one after the other for 3 s (the parser makes a node of
// every attribute; the schema refuses them with 4000 afterwards, or the
// budget with 5030 before): once they are done, the idle server stays under
// 150 MB resident and serves on.
TEST(ServerAnswers, AfterSixteenRequestsOfAttributeHeavyElementsTheIdleServerStaysUnder150MB) {
    constexpr int CLIENTS = 16;
    programtest::Installation installation;
    configure(installation, "10000000");
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");
    const std::string request = attributeHeavyRequest();
    Running server(installation);
    ASSERT_NE(0, server.port);

    const Clock::time_point end = Clock::now() + 3s;
    const std::vector<std::vector<int32_t>> statuses = askAtOnce(CLIENTS, [&](int) {
        std::vector<int32_t> each;
        do {
            each.push_back(statusOf(ask(server.port, request, LARGE_EXCHANGE_LIMIT)));
        } while (Clock::now() < end);
        return each;
    });
    int asked = 0;
    int parsed = 0;
    for (const std::vector<int32_t>& each : statuses) {
        for (const int32_t status : each) {
            EXPECT_TRUE(status == 4000 || status == 5030) << status;
            ++asked;
            parsed += status == 4000;
        }
    }
    EXPECT_GT(parsed, 0);
    expectIdleUnder150MB(server,
                         std::to_string(parsed) + " of " + std::to_string(asked) + " parsed and refused by the schema");
    EXPECT_EQ(programtest::classifyAnswer(installation, *probed, programtest::QUESTION),
              ask(server.port, programtest::classifyRequest("weather", programtest::QUESTION)));
    EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
    EXPECT_TRUE(server.stop());
}

// The most resident memory of process pid since the last call (or its
// start): VmHWM, set back to what is resident now.
uint64_t peakSinceLast(pid_t pid) {
    const uint64_t peak = memoryFigure(pid, "VmHWM:");
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    return peak;
}

// The server's resident memory once it is at most bytes, or after limit
// when it does not get there. The sanitizers' allocators keep what is freed:
// there it is what is resident now.
uint64_t residentOnceUnder(pid_t pid, uint64_t bytes, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + (QUARVEL_SANITIZED ? 0ms : limit);
    uint64_t resident = memoryFigure(pid, "VmRSS:");
    while (resident > bytes && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        resident = memoryFigure(pid, "VmRSS:");
    }
    return resident;
}

// Small classifications, two a second, for as long as it lives; each must be
// answered right.
class SmallRequests {
public:
    SmallRequests(uint16_t port, const std::string& request, const std::string& answer)
        : _thread([this, port, request, answer] {
              std::unique_lock<std::mutex> lock(_mutex);
              while (!_over) {
                  lock.unlock();
                  (ask(port, request) == answer ? _answered : _failed)++;
                  lock.lock();
                  _changed.wait_for(lock, 500ms, [this] { return _over; });
              }
          }) {}
    ~SmallRequests() {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _over = true;
        }
        _changed.notify_all();
        _thread.join();
    }
    int answered() const { return _answered.load(); }
    int failed() const { return _failed.load(); }

private:
    std::atomic<int> _answered{0};
    std::atomic<int> _failed{0};
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _over = false;
    std::thread _thread;
};

// What a server that served large requests keeps once they end: back under
// 60 MB resident within 5 s, whatever goes on meanwhile: a client that
// stays connected and sends nothing (within the 30 s it may stay silent),
// or small classifications, two a second. First four answers of 43 MB one
// after the other; then, from a fresh server, 32 clients at once that each
// send a request of 1.7 MB that the schema refuses at its end (4000). The
// sanitizers' allocators keep what is freed: there the figures are only
// reported, and one answer is enough.
TEST(ServerAnswers, AfterLargeRequestsTheServerIsBackUnder60MBWithinFiveSecondsWhateverGoesOnMeanwhile) {
    constexpr int ANSWER_CALLS = 30000;
    constexpr int ANSWERS = QUARVEL_SANITIZED ? 1 : 4;
    std::vector<std::string> classes;
    for (int i = 0; i < 20; ++i) classes.push_back("category-of-the-news-number-" + std::to_string(10 + i));
    std::string calls;
    for (int i = 0; calls.size() < 1700000; ++i) calls += requests::classify("c" + std::to_string(i), "weather", "q");
    const std::string refused = requests::request(requests::plainTexts({{"q", programtest::QUESTION}}) +
                                                  requests::readCalls(calls + "<unknown/>"));
    const struct {
        const char* name;
        bool silentClient;
        bool smallRequests;
        bool schemaRefused;
    } cases[] = {
        {"large answers, then a silent client", true, false, false},
        {"large answers, then two small requests a second", false, true, false},
        {"32 requests that the schema refuses, then two small requests a second", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        programtest::Installation installation;
        configure(installation, "3000000");
        installClasses(installation, "twenty", classes);
        const std::unique_ptr<borvane::classifier::Classifier> probed =
            programtest::installClassifier(installation, "weather");
        Running server(installation);
        ASSERT_NE(0, server.port);
        const std::string small = programtest::classifyRequest("weather", programtest::QUESTION);
        const std::string smallAnswer = programtest::classifyAnswer(installation, *probed, programtest::QUESTION);
        if (c.schemaRefused) {
            for (const int32_t status : askAtOnce(32, [&](int) {
                     return statusOf(ask(server.port, refused, LARGE_EXCHANGE_LIMIT));
                 })) {
                EXPECT_EQ(4000, status);
            }
        } else {
            for (int i = 0; i < ANSWERS; ++i) {
                EXPECT_EQ(2000, statusOf(ask(server.port, classifications("twenty", ANSWER_CALLS), LARGE_EXCHANGE_LIMIT)));
            }
        }
        const Clock::time_point ended = Clock::now();
        testsupport::LoopbackClient silent(server.port);
        if (c.silentClient) {
            ASSERT_TRUE(silent.connect());
        }
        std::optional<SmallRequests> meanwhile;
        if (c.smallRequests) meanwhile.emplace(server.port, small, smallAnswer);
        const uint64_t resident = residentOnceUnder(server.pid, 60 * MB, 5s);
        const double seconds = std::chrono::duration<double>(Clock::now() - ended).count();
        std::cout << c.name << ": resident memory at its peak " << memoryFigure(server.pid, "VmHWM:") / MB
                  << " MB, " << resident / MB << " MB after " << seconds << " s\n";
        if (!QUARVEL_SANITIZED) {
            EXPECT_LE(resident, 60 * MB);
        }
        if (meanwhile) {
            EXPECT_EQ(0, meanwhile->failed());
            meanwhile.reset();
        }
        EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
        EXPECT_TRUE(server.stop());
    }
}

// Bursts of sixteen large requests of every kind at once (10 MB of elements
// of 250 attributes, which the schema refuses; 10 MB of calls; answers of
// 20 MB; classifications of 10 MB of natural text), with two small
// classifications a second going on all the while, on a machine made 2 GB
// (the budget 512 MiB): no burst's peak passes what the server held when it
// started, the budget, the shares and the requests' own bytes (read before
// the budget counts them), and between bursts the server is back under
// 100 MB within 5 s. Under the sanitizers, whose allocators keep what is
// freed, the figures are only reported, and bursts of four show the rest.
TEST(ServerAnswers, BurstsOfLargeRequestsBesideSmallOnesStayWithinTheBudgetAndGoBackBetween) {
    constexpr int CLIENTS = QUARVEL_SANITIZED ? 4 : 16;
    constexpr uint64_t MACHINE = uint64_t(2) << 30;
    const uint64_t bound = MACHINE / 4 + CLIENTS * borvane::quarvel::REQUEST_SHARE;
    programtest::Installation installation;
    programtest::Settings configuration = settings("17");
    configuration.maxInput = "11000000";
    installation.configure(configuration);
    installClasses(installation, "wide", {std::string(100000, 'w')});
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");

    std::string trains = requests::create("c") + requests::addClass("a", "a");
    for (int call = 0; trains.size() < 9900000; ++call) trains += requests::train(std::to_string(call), "a", "t");
    const struct {
        const char* name;
        std::string request;
    } kinds[] = {
        {"elements of 250 attributes", attributeHeavyRequest()},
        {"10 MB of calls", requests::request(requests::plainTexts({{"t", "rain"}}) + requests::writeCalls("many", trains))},
        {"answers of 20 MB", classifications("wide", 200)},
        {"10 MB of natural text",
         requests::request(requests::plainTexts({{"t", testsupport::englishLikeText(10000000)}}) +
                           requests::readCalls(requests::classify("c", "weather", "t")))},
    };
    Running server(installation, memoryLimit(MACHINE));
    ASSERT_NE(0, server.port);
    const uint64_t started = memoryFigure(server.pid, "VmRSS:");
    const SmallRequests meanwhile(server.port, programtest::classifyRequest("weather", programtest::QUESTION),
                                  programtest::classifyAnswer(installation, *probed, programtest::QUESTION));
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const uint64_t before = memoryFigure(server.pid, "VmRSS:");
        peakSinceLast(server.pid);
        int served = 0;
        for (const int32_t status : askAtOnce(CLIENTS, [&](int) {
                 return statusOf(ask(server.port, kind.request, LARGE_EXCHANGE_LIMIT));
             })) {
            EXPECT_TRUE(status == 2000 || status == 4000 || status == 5030) << status;
            served += status != 5030;
        }
        const uint64_t peak = peakSinceLast(server.pid);
        const uint64_t resident = residentOnceUnder(server.pid, 100 * MB, 5s);
        std::cout << kind.name << ": " << served << " of " << CLIENTS << " served; resident memory " << before / MB
                  << " MB before, " << peak / MB << " MB at the peak (bound " << (started + bound) / MB << " MB and "
                  << CLIENTS * kind.request.size() / MB << " MB of requests), " << resident / MB << " MB after\n";
        EXPECT_GT(served, 0);
        if (!QUARVEL_SANITIZED) {
            EXPECT_LE(peak, started + bound + CLIENTS * kind.request.size());
            EXPECT_LE(resident, 100 * MB);
        }
        // The classifier that the calls made, for the next burst to make.
        std::filesystem::remove(installation.path("classifiers/many.dat"));
    }
    EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
    EXPECT_GT(meanwhile.answered(), 0);
    EXPECT_EQ(0, meanwhile.failed());
    EXPECT_TRUE(server.stop());
}

// 30,000 classifications on a classifier of 20 classes, an answer of about
// 43 MB, are answered whole with 2000, byte for byte as the library
// classifies in process.
TEST(ServerAnswers, AFortyMegabyteAnswerIsAnsweredWhole) {
    constexpr int CALLS = 30000;
    programtest::Installation installation;
    configure(installation, "3000000");
    std::vector<std::string> classes;
    for (int i = 0; i < 20; ++i) classes.push_back("category-of-the-news-number-" + std::to_string(10 + i));
    const std::unique_ptr<borvane::classifier::ClassifierImpl> classifier =
        installClasses(installation, "twenty", classes);
    const borvane::classifier::Classification classification = classifier->classify(programtest::QUESTION);
    const std::unique_ptr<borvane::quarvel::Response> expected(
        borvane::quarvel::XmlResponseFactoryImpl(
            programtest::protocolSchema(installation, "ResponseSchema.xsd").targetNamespace)
            .create(borvane::quarvel::ProtocolVersion::fromNumber(1.01)));
    for (int i = 0; i < CALLS; ++i) expected->classify("c" + std::to_string(i), classification);
    const std::string expectedAnswer = expected->toString();
    ASSERT_GT(expectedAnswer.size(), 40 * MB);

    Running server(installation);
    ASSERT_NE(0, server.port);
    const std::string answer = ask(server.port, classifications("twenty", CALLS), LARGE_EXCHANGE_LIMIT);
    EXPECT_EQ(2000, statusOf(answer));
    EXPECT_EQ(expectedAnswer.size(), answer.size());
    EXPECT_TRUE(expectedAnswer == answer);
    EXPECT_TRUE(server.stop());
}

// A client that sends its request past maxInput at once and then 16 KB
// every 3 s, far above the least rate the server asks for, is refused with
// 4013 and dropped 30 s after its request passed maxInput (within 45 s),
// with a line at level Log and no error; the server serves on. Takes about
// 30 s.
TEST(ServerAnswers, AClientThatKeepsSendingPastMaxInputIsRefusedAndDroppedWithin45Seconds) {
    const auto drain = std::chrono::milliseconds(borvane::quarvel::DRAIN_LIMIT);
    programtest::Installation installation;
    configure(installation, "100000", "log");
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");
    Running server(installation);
    ASSERT_NE(0, server.port);

    testsupport::LoopbackClient client(server.port);
    ASSERT_TRUE(client.connect());
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(client.send(std::string(120000, 'x'), start + EXCHANGE_LIMIT));
    const std::string piece(16384, 'y');
    bool dropped = false;
    while (!dropped && Clock::now() < start + 60s) {
        // The server's answer, its end of the stream, or a failed send.
        dropped = client.readable(Clock::now() + 3s) || !client.send(piece, Clock::now() + 3s);
    }
    const auto took = Clock::now() - start;
    ASSERT_TRUE(dropped);
    EXPECT_GE(took, drain);
    EXPECT_LT(took, 45s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::string answer;
    client.readToEnd(answer, Clock::now() + EXCHANGE_LIMIT);
    EXPECT_EQ(4013, statusOf(answer)) << answer;

    EXPECT_TRUE(server.run.waitForLog(
        "Client with id 1 was still sending 30000 ms after its request exceeded the maximum input size. It is "
        "refused and the connection is closed."));
    EXPECT_EQ(programtest::classifyAnswer(installation, *probed, programtest::QUESTION),
              ask(server.port, programtest::classifyRequest("weather", programtest::QUESTION)));
    const std::string log = installation.log();
    EXPECT_EQ(1u, occurrences(log, "Client with id 1 exceeded maximum input size 100000.")) << log;
    EXPECT_EQ(0u, occurrences(log, "[Error]")) << log;
    EXPECT_EQ(0u, dumpsIn(installation.path("logs")));
    EXPECT_TRUE(server.stop());
}

}  // namespace
