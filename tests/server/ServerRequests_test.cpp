// The built server and the requests that ended, stalled or starved it, or
// broke its answers: memory running out while a request is parsed, one text
// named by many calls, bytes that are not UTF-8, byte order marks and zero
// bytes, every fault a request can have, answered without any assertion, and
// training past the largest count.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LoadTestSupport.h"
#include "ProgramTestSupport.h"
#include "ProtocolTestSupport.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/TokenCounts.h"
#include "server/StatusCode.h"
#include "support/RequestBuilder.h"
#include "support/Sanitizers.h"

namespace {

using loadtest::ask;
using loadtest::statusOf;
using programtest::Installation;
using programtest::ServerRun;
using protocoltest::AnswerReader;
namespace statusCode = borvane::quarvel::statusCode;
namespace requests = testsupport::requests;

// A server program started in its own installation with a trained
// classifier "weather" of three classes; stopped at the end of the test.
class Server {
public:
    explicit Server(const std::string& maxInput = "1000000", const std::vector<std::string>& environment = {}) {
        programtest::Settings settings = loadtest::settings();
        settings.maxInput = maxInput;
        _installation.configure(settings);
        _library = programtest::installClassifier(_installation, "weather");
        _run = std::make_unique<ServerRun>(_installation, std::vector<std::string>{"-config", "quarvel.xml", "-quiet"},
                                           "", environment);
        port = _run->listeningPort();
        EXPECT_NE(0, port) << _installation.log();
    }
    ~Server() {
        _run->signal(SIGTERM);
        EXPECT_EQ(0, _run->exitCode()) << _installation.log();
    }

    pid_t pid() const { return _run->pid(); }
    const Installation& installation() const { return _installation; }

    // Whether the server answers a classify request as the library does.
    bool serves() const {
        const std::string question = programtest::QUESTION;
        return ask(port, programtest::classifyRequest("weather", question)) ==
               programtest::classifyAnswer(_installation, *_library, question);
    }

    // Processor time the server has used so far.
    std::chrono::milliseconds processorTime() const {
        return std::chrono::milliseconds(loadtest::cpuTicks(pid()) * 1000 /
                                         static_cast<uint64_t>(::sysconf(_SC_CLK_TCK)));
    }

    uint16_t port = 0;

private:
    Installation _installation;
    std::unique_ptr<borvane::classifier::Classifier> _library;
    std::unique_ptr<ServerRun> _run;
};

// Appends words of a vocabulary of 20,000 in a skewed mix, as texts have
// them, the same in every run, until bytes more stand in out.
void appendWords(std::string& out, std::size_t bytes) {
    const std::size_t end = out.size() + bytes;
    uint32_t state = 12345;
    while (out.size() < end) {
        state = state * 1103515245u + 12345u;
        const uint32_t draw = (state >> 8) % 20000;
        out += loadtest::word(draw * draw / 20000);
        out += ' ';
    }
}

std::string wordsOf(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 16);
    appendWords(text, bytes);
    return text;
}

// A request whose text "t" is words of that many bytes and whose calls are
// calls, made in place: a 32-bit test has no room for copies of it.
std::string largeRequest(std::size_t bytes, const std::string& calls) {
    const std::string marker = "@";
    const std::string shell = requests::request(requests::plainTexts({{"t", marker}}) + calls);
    const std::size_t at = shell.find(marker);
    std::string request;
    request.reserve(shell.size() + bytes + 16);
    request.append(shell, 0, at);
    appendWords(request, bytes);
    request.append(shell, at + marker.size(), std::string::npos);
    return request;
}

std::string classifyCalls(int count, const char* textId) {
    std::string calls;
    for (int i = 0; i < count; ++i) calls += requests::classify("c" + std::to_string(i), "weather", textId);
    return calls;
}

// Allocations of libxml2 that fail whatever the system has: the server is
// preloaded with a library that refuses libxml2's allocations of a megabyte
// and more. The request is answered 5030 (out of memory, no message) and the
// server goes on serving.
TEST(ServerRequests, AnAllocationFailureWhileParsingIsAnsweredOutOfMemoryAndTheServerGoesOn) {
    if (QUARVEL_SANITIZED) GTEST_SKIP() << "the sanitizers' allocators do not let a library stand in for malloc";
    Server server("-1", {std::string("LD_PRELOAD=") + QUARVEL_PARSER_ALLOCATION_LIMIT,
                         "QUARVEL_PARSER_ALLOCATION_LIMIT=1048576"});
    ASSERT_TRUE(server.serves());
    const std::string large = wordsOf(4u << 20);
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"a text", requests::request(requests::plainTexts({{"t", large}}) +
                                     requests::readCalls(requests::classify("c", "weather", "t")))},
        {"a base64 text", requests::request(requests::texts({{"t", large}}) +
                                            requests::readCalls(requests::classify("c", "weather", "t")))},
        {"an attribute", requests::request(requests::readCalls(requests::getInformation(large, "weather")))},
        {"a comment",
         requests::request("<!--" + large + "-->" + requests::readCalls(requests::getInformation("i", "weather")))},
    };
    AnswerReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const protocoltest::Answer answer = reader.read(ask(server.port, c.request));
        EXPECT_EQ(statusCode::OUT_OF_MEMORY, answer.code);
        EXPECT_EQ("", answer.message);
        EXPECT_TRUE(server.serves());
    }
}

// The address space of the server is limited, as a 32-bit process's is:
// requests larger than what is left are answered 5030, alone or two at once,
// and the server goes on serving. (A request of 600 MB under 3 GB ended the
// server with a null pointer inside libxml2.)
TEST(ServerRequests, RequestsLargerThanTheAddressSpaceLeftAreOutOfMemoryAndTheServerGoesOn) {
    if (QUARVEL_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than a limit leaves";
    Server server("-1");
    ASSERT_TRUE(server.serves());
    // What the server has, and 1.2 GB more: less than the requests need,
    // and less than what a 32-bit process has left.
    const rlim_t used = static_cast<rlim_t>(loadtest::addressSpace(server.pid()));
    ASSERT_GT(used, 0u);
    ASSERT_TRUE(loadtest::limitAddressSpace(server.pid(), used + (rlim_t(1200) << 20)));

    const std::string request = largeRequest(500u << 20, requests::readCalls(classifyCalls(1, "t")));
    for (const int clients : {1, 2}) {
        SCOPED_TRACE(std::to_string(clients) + " at once");
        std::vector<std::string> answers(static_cast<std::size_t>(clients));
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                answers[static_cast<std::size_t>(i)] = ask(server.port, request, std::chrono::minutes(5));
            });
        }
        for (std::thread& thread : threads) thread.join();
        int outOfMemory = 0;
        for (const std::string& answer : answers) {
            const int32_t status = statusOf(answer);
            // With two at once, the connection whose own reading ran out may
            // find no memory for its answer while the other still holds it.
            const bool unanswered = answer.empty() && clients > 1;
            EXPECT_TRUE(status == statusCode::OUT_OF_MEMORY || status == statusCode::OK || unanswered)
                << (answer.empty() ? "(no answer)" : answer.substr(0, 300)) << "\n" << server.installation().log();
            outOfMemory += status == statusCode::OUT_OF_MEMORY;
        }
        EXPECT_GT(outOfMemory, 0);
        EXPECT_TRUE(server.serves());
    }
}

// Class names and texts in Latin-1, as character references and in UTF-8:
// every answer about them is well-formed in the encoding it declares, and a
// client reads back the characters it sent (a standard parser, libxml2
// itself, reads them here, as UTF-8).
TEST(ServerRequests, ClassNamesOfAnyBytesComeBackAsTheClientSentThem) {
    Server server;
    AnswerReader reader;
    const struct {
        const char* name;
        std::string written;
        std::string readBack;
    } classes[] = {
        {"Latin-1", "s\xe5g\xe4", "s\xc3\xa5g\xc3\xa4"},
        {"a character reference", "&#xE9;t&#xE9;", "\xc3\xa9t\xc3\xa9"},
        {"UTF-8", "\xc3\xa5r", "\xc3\xa5r"},
    };
    const requests::Texts texts = {{"latin", "h\xe4r \xe4r det fint v\xe4" "der h\xe4r"},
                                   {"utf8", "h\xc3\xa4r \xc3\xa4r det fint v\xc3\xa4" "der"},
                                   {"mixed", "v\xe4" "der \xc3\xa5r h\xe4r"}};
    std::string calls = requests::create("c");
    std::vector<std::string> written;
    for (std::size_t i = 0; i < std::size(classes); ++i) {
        calls += requests::addClass("a" + std::to_string(i), classes[i].written);
        calls += requests::train("t" + std::to_string(i), classes[i].written, texts[i].first);
    }
    ASSERT_EQ(statusCode::OK,
              reader.read(ask(server.port, requests::request(requests::plainTexts(texts) +
                                                              requests::writeCalls("names", calls))))
                  .code);

    const std::string question = requests::plainTexts({{"q", texts[0].second + " " + texts[1].second}});
    const std::string answer = ask(server.port, requests::request(
        question + requests::readCalls(requests::getInformation("i", "names") + requests::classify("c", "names", "q") +
                                       requests::classifyKeywords("k", "names", "q"))));
    ASSERT_EQ(statusCode::OK, reader.read(answer).code) << answer;
    std::vector<std::string> names;
    for (const auto& c : classes) names.push_back(c.readBack);
    const std::vector<std::string> read = reader.attributeValues(answer, borvane::quarvel::vocabulary::CLASS_NAME);
    ASSERT_GE(read.size(), 6u);
    // getInformation in class order, then the classification by name.
    EXPECT_EQ(names, std::vector<std::string>(read.begin(), read.begin() + 3));
    for (std::size_t i = 3; i < read.size(); ++i) {
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), read[i])) << read[i];
    }
    // Keywords in both encodings, read back as the client wrote them.
    const std::vector<std::string> keywords = reader.elementTexts(answer, borvane::quarvel::vocabulary::KEYWORD);
    EXPECT_NE(keywords.end(), std::find(keywords.begin(), keywords.end(), "h\xc3\xa4r"));

    // An error message that echoes a name (a class that is there already).
    const std::string failed = ask(server.port, requests::request(requests::writeCalls(
                                                     "names", requests::addClass("again", classes[0].written))));
    const protocoltest::Answer again = reader.read(failed);
    EXPECT_EQ(statusCode::BAD_REQUEST, again.code);
    EXPECT_NE(std::string::npos, again.message.find(classes[0].readBack)) << again.message;
}

// A UTF-8 byte order mark before a request is XML's and is accepted; a zero
// byte is no XML character and is refused wherever it stands (with junk
// after it, the rest was once never read and the request answered 2000).
TEST(ServerRequests, AByteOrderMarkIsAcceptedAndAZeroByteRefused) {
    Server server;
    AnswerReader reader;
    const std::string request = programtest::classifyRequest("weather", programtest::QUESTION);
    const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + request;
    EXPECT_EQ(ask(server.port, request), ask(server.port, "\xEF\xBB\xBF" + request));
    EXPECT_EQ(ask(server.port, request), ask(server.port, "\xEF\xBB\xBF" + declared));
    const std::string zero(1, '\0');
    for (const std::string& broken : {request + zero + "junk", request + zero, zero + request,
                                      request.substr(0, 40) + zero + request.substr(40)}) {
        const protocoltest::Answer answer = reader.read(ask(server.port, broken));
        EXPECT_EQ(statusCode::BAD_REQUEST, answer.code);
        EXPECT_NE(std::string::npos, answer.message.find("Char 0x0 out of allowed range")) << answer.message;
    }
    EXPECT_TRUE(server.serves());
}

// One text of 2 MB named by 1,000 classify calls costs the server little
// more than one call on it: the text is found, decoded and extracted once,
// and each call after the first answers from what the first made of it. (It
// cost 52 s of processor time for a 5 MB text before.) Measured in the
// server's processor time, which a busy machine does not stretch as it does
// time on the clock.
TEST(ServerRequests, AThousandCallsOnOneTextCostLittleMoreThanOne) {
    Server server("10000000");
    const std::string text = requests::plainTexts({{"t", wordsOf(2u << 20)}});
    const auto cost = [&](int calls) {
        const std::chrono::milliseconds before = server.processorTime();
        const std::string answer =
            ask(server.port, requests::request(text + requests::readCalls(classifyCalls(calls, "t"))));
        EXPECT_EQ(statusCode::OK, statusOf(answer)) << answer.substr(0, 300);
        return server.processorTime() - before;
    };
    cost(1);
    const std::chrono::milliseconds one = cost(1);
    const std::chrono::milliseconds thousand = cost(1000);
    RecordProperty("one_call_ms", static_cast<int>(one.count()));
    RecordProperty("thousand_calls_ms", static_cast<int>(thousand.count()));
    EXPECT_LE(thousand, 5 * one + std::chrono::milliseconds(100)) << "one call " << one.count() << " ms";
}

// Every fault of a request that the request processor, the XML layer and the
// writers see, sent to the built server, whose assertions end the process
// (the in-process tests record them instead, which could hide one): each is
// answered with a well-formed document, none reaches an assertion, and the
// server serves on.
TEST(ServerRequests, NoRequestReachesAnAssertion) {
    Server server;
    AnswerReader reader;
    // The write calls' classifier; "weather" stays as it is.
    programtest::installClassifier(server.installation(), "scratch");
    namespace r = requests;
    const std::string text = r::plainTexts({{"t", "rain and storm in the forecast"}});
    const std::string weather = r::readCalls(r::classify("c", "weather", "t"));
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    std::string crowded = "<b";
    for (int i = 0; i < 300; ++i) crowded += " a" + std::to_string(i) + "=\"1\"";
    crowded += "/>";
    // A cut UTF-8 sequence and Latin-1 bytes in keywords and class names.
    const std::string odd = r::texts({{"o", std::string(29, 'x') + "\xc3\xa5 g\xe5r \xff\xfe caf\xc3"}});
    const std::string requestNamespace = borvane::quarvel::vocabulary::REQUEST_NAMESPACE;
    const std::vector<std::string> faults = {
        "",
        std::string("\x81\x02\0<quarvel", 10),
        r::request("<readCalls>"),
        "<!DOCTYPE quarvel [<!ENTITY e \"x\">]>" + r::request(weather),
        "<quarvel xmlns=\"urn:other\" version=\"1.01\"><readCalls/></quarvel>",
        "<quarvel xmlns=\"" + requestNamespace + "\"><readCalls/></quarvel>",
        r::request("", "2.00"),
        r::request(text),
        r::request(r::readCalls(r::classify("c", "weather", "missing"))),
        r::request("<texts><text id=\"t\">a</text><text id=\"t\">b</text></texts>" + weather),
        r::request(text + r::readCalls(r::classify("c", "weather", "t") + r::getInformation("c", "weather"))),
        r::request(r::readCalls(r::call("guess", "c", r::attribute("classifierName", "weather")))),
        r::request(r::writeCalls("../x", r::create("w"))),
        r::request(weather, "one"),
        r::request(text + r::readCalls(r::classify("c", "nothing", "t"))),
        "<q:quarvel xmlns:q=\"" + requestNamespace + "\" version=\"1.01\"><q:readCalls><q:getInformation id=\"c\" "
        "classifierName=\"weather\"/></q:readCalls></q:quarvel>",
        r::request("<texts><text id='a\"b'>x</text></texts>" + r::readCalls(r::classify("c", "weather", "a\"b"))),
        r::request(r::writeCalls("x", r::create("w"), r::attribute("maxSize", "2147483648"))),
        r::request(r::writeCalls("scratch", r::create("w"))),
        r::request(r::writeCalls("scratch", r::removeClassifier("w1") + r::addClass("w2", "a"))),
        r::request(r::writeCalls("scratch", r::removeClass("w", "missing"))),
        r::request(r::writeCalls("scratch", r::addClass("w", "weather"))),
        r::request(text + r::writeCalls("scratch", r::train("w", "missing", "t"))),
        r::request(text + r::writeCalls("scratch", r::untrain("w", "sports", "t") + r::untrain("w2", "sports", "t"))),
        r::request(text + r::writeCalls("scratch", r::train("w", "", "t"))),
        r::request(r::writeCalls("scratch", "")),
        r::request(text + r::writeCalls("empty", r::create("w1") + r::addClass("w2", "a") + r::removeClass("w3", "a")) +
                   r::readCalls(r::classifyKeywords("k", "weather", "t"))),
        r::request(text + r::writeCalls("fresh", r::create("w1")) + r::readCalls(r::classify("c", "fresh", "t"))),
        r::request(odd + r::writeCalls("odd", r::create("w1") + r::addClass("w2", "\xff\xc3") +
                                                  r::train("w3", "\xff\xc3", "o"))),
        r::request(odd + r::readCalls(r::classify("c", "odd", "o") + r::classifyKeywords("k", "odd", "o"))),
        r::request(odd + r::writeCalls("odd", r::removeClass("w1", "\xff\xc3") + r::removeClassifier("w2"))),
        r::request(deep),
        r::request(crowded + weather),
        r::request(r::texts({{"t", std::string(1, '\0')}}) + r::readCalls(r::classifyKeywords("k", "weather", "t"))),
    };
    for (std::size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE("fault " + std::to_string(i));
        const protocoltest::Answer answer = reader.read(ask(server.port, faults[i]));
        EXPECT_NE(0, answer.code);
        ASSERT_TRUE(server.serves()) << server.installation().log();
    }
    EXPECT_FALSE(std::filesystem::exists(server.installation().path("assertion.txt")));
}

// A class whose count would pass 32 bits: the train that would carry it
// over is refused (4000) and changes nothing, the file included, while a
// train that fits and every other request are served as before. (Counts
// wrapped around without a word before.)
TEST(ServerRequests, ATrainPastTheLargestCountIsRefusedAndTheServerServesOn) {
    Server server;
    borvane::classifier::ClassifierImpl full(nullptr, 5, 0.05);
    full.addClass("small");
    full.addClass("big");
    full.trainTokens("small", borvane::classifier::TokenCounts{{"rain", 3}});
    full.trainTokens("big", borvane::classifier::TokenCounts{{"rain", 4294967290u}});
    full.compact();
    std::vector<char> data;
    full.getTrainingData(data);
    const std::string path = server.installation().path("classifiers/full.dat");
    programtest::writeFile(path, std::string(data.begin(), data.end()));

    AnswerReader reader;
    const protocoltest::Answer refused =
        reader.read(ask(server.port, loadtest::trainRequest("full", "big", "one two three four five six")));
    EXPECT_EQ(statusCode::BAD_REQUEST, refused.code);
    EXPECT_NE(std::string::npos,
              refused.message.find("The counts of the class 'big' would pass 4294967295, the largest count a "
                                   "classifier holds. Nothing was changed."))
        << refused.message;
    EXPECT_EQ(std::string(data.begin(), data.end()), programtest::readFile(path));

    EXPECT_EQ(statusCode::OK, statusOf(ask(server.port, loadtest::readRequest("full", "classify", "rain"))));
    // Three words are five features (words and word pairs), which fill the
    // class to the largest count exactly.
    EXPECT_EQ(statusCode::OK, statusOf(ask(server.port, loadtest::trainRequest("full", "big", "one two three"))));
    const std::string information =
        ask(server.port, requests::request(requests::readCalls(requests::getInformation("i", "full"))));
    EXPECT_NE(std::string::npos, information.find("<totalCount>4294967295</totalCount>")) << information;
    EXPECT_TRUE(server.serves());
}

}  // namespace
