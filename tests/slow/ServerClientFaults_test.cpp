// The built server and what clients send it that is theirs to send or their
// own fault: names and ids holding tabs, line feeds and carriage returns come
// back as sent, a text id holding a double quote names its text, and an
// attribute beyond ISO-8859-1 is a bad request. None of it is a failure of
// the server: no error line, no dump.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/LoadTestSupport.h"
#include "server/ProgramTestSupport.h"
#include "server/ProtocolTestSupport.h"
#include "server/StatusCode.h"
#include "server/XmlVocabulary.h"
#include "support/RequestBuilder.h"

namespace {

using loadtest::ask;
using programtest::Installation;
using protocoltest::Answer;
using protocoltest::AnswerReader;
namespace statusCode = borvane::quarvel::statusCode;
namespace vocabulary = borvane::quarvel::vocabulary;
namespace requests = testsupport::requests;

// The server program with a trained classifier "weather", logging every
// level; stopped at the end of the test.
class Served {
public:
    Served() {
        programtest::Settings settings = loadtest::settings();
        settings.logLevel = "log";
        installation.configure(settings);
        library = programtest::installClassifier(installation, "weather");
        running = std::make_unique<loadtest::Running>(installation);
    }
    ~Served() { EXPECT_TRUE(running->stop()) << installation.log(); }

    uint16_t port() const { return running->port; }
    bool serves() const {
        return ask(port(), programtest::classifyRequest("weather", programtest::QUESTION)) ==
               programtest::classifyAnswer(installation, *library, programtest::QUESTION);
    }
    // Whether the log holds an entry at level Error, and the dumps beside it.
    bool loggedAnError() const { return installation.log().find("[Error]") != std::string::npos; }
    std::size_t dumps() const { return loadtest::dumpsIn(installation.path("logs")); }

    Installation installation;
    std::unique_ptr<borvane::classifier::Classifier> library;
    std::unique_ptr<loadtest::Running> running;
};

// As written in the request (a parser reads a raw one in an attribute as a
// space) and as the client means it.
struct Spaced {
    std::string written;
    std::string meant;
};

const Spaced CLASSES[] = {
    {"tab&#9;bed", "tab\tbed"},
    {"line&#10;fed", "line\nfed"},
    {"carriage&#13;return", "carriage\rreturn"},
    {"&#13;&#10;both&#9;&#9;", "\r\nboth\t\t"},
};

// A class name holding a tab came back as "a b": the attribute values of
// every answer carry their tabs, line feeds and carriage returns as
// references, and the error message its carriage return.
TEST(ServerClientFaults, TabsLineFeedsAndCarriageReturnsInNamesAndIdsComeBackAsSent) {
    Served served;
    AnswerReader reader;
    // A text of its own for each class, named by an id that holds a tab.
    const char* const TEXTS[] = {"rain and storm winds in the forecast", "shares and bonds rose as traders bought",
                                 "the coach of the league team won", "bread butter and cheese for lunch"};
    requests::Texts texts;
    std::string calls = requests::create("c&#10;1");
    for (std::size_t i = 0; i < std::size(CLASSES); ++i) {
        const std::string id = "text&#9;" + std::to_string(i);
        texts.emplace_back(id, TEXTS[i]);
        calls += requests::addClass("a" + std::to_string(i), CLASSES[i].written);
        calls += requests::train("t" + std::to_string(i), CLASSES[i].written, id);
    }
    const std::string created =
        ask(served.port(), requests::request(requests::plainTexts(texts) + requests::writeCalls("spaced", calls)));
    ASSERT_EQ(statusCode::OK, reader.read(created).code) << created;
    EXPECT_EQ("c\n1", reader.attributeValues(created, vocabulary::ID).front());

    const std::string question = "q&#13;&#10;";
    const std::string answer =
        ask(served.port(), requests::request(requests::plainTexts({{question, "rain and storm winds tonight"}}) +
                                             requests::readCalls(requests::getInformation("i&#13;1", "spaced") +
                                                                 requests::classify("c&#9;1", "spaced", question) +
                                                                 requests::classifyKeywords("k&#10;&#13;1", "spaced",
                                                                                            question))));
    ASSERT_EQ(statusCode::OK, reader.read(answer).code) << answer;
    EXPECT_EQ((std::vector<std::string>{"i\r1", "c\t1", "k\n\r1"}), reader.attributeValues(answer, vocabulary::ID));
    std::vector<std::string> meant;
    for (const Spaced& name : CLASSES) meant.push_back(name.meant);
    const std::vector<std::string> names = reader.attributeValues(answer, vocabulary::CLASS_NAME);
    // getInformation in class order, then the classification by name, then
    // the keywords' classes.
    ASSERT_GE(names.size(), 2 * meant.size() + 1);
    EXPECT_EQ(meant, std::vector<std::string>(names.begin(), names.begin() + 4));
    std::vector<std::string> sorted = meant;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, std::vector<std::string>(names.begin() + 4, names.begin() + 8));
    for (std::size_t i = 8; i < names.size(); ++i) {
        EXPECT_NE(meant.end(), std::find(meant.begin(), meant.end(), names[i])) << names[i];
    }

    // A message that echoes a name: a class that is there already.
    for (const Spaced& name : CLASSES) {
        const Answer again = reader.read(
            ask(served.port(), requests::request(requests::writeCalls("spaced", requests::addClass("w", name.written)))));
        EXPECT_EQ(statusCode::BAD_REQUEST, again.code);
        EXPECT_NE(std::string::npos, again.message.find("'" + name.meant + "'")) << again.message;
    }
    EXPECT_FALSE(served.loggedAnError()) << served.installation.log();
}

// A text id holding a double quote was put into an XPath expression, which
// it broke: 5000, an error line and a dump, although the text was there. A
// classifier name beyond ISO-8859-1 in a read call was 5000 with a dump too,
// while on writeCalls it was 4000.
TEST(ServerClientFaults, AQuotedTextIdIsServedAndAWideNameIsABadRequestWithoutAnErrorOrADump) {
    Served served;
    AnswerReader reader;
    const std::string question = programtest::QUESTION;
    const std::string plain = ask(served.port(), programtest::classifyRequest("weather", question));
    ASSERT_EQ(statusCode::OK, reader.read(plain).code) << plain;
    for (const char* id : {"a&quot;b", "&quot;]|//*[@id=&quot;q", "&quot;"}) {
        SCOPED_TRACE(id);
        for (const bool base64 : {false, true}) {
            const requests::Texts texts = {{id, question}};
            const std::string request =
                requests::request((base64 ? requests::texts(texts) : requests::plainTexts(texts)) +
                                  requests::readCalls(requests::classify("c", "weather", id)));
            EXPECT_EQ(plain, ask(served.port(), request));
        }
    }

    const std::string wide = "weather&#x4E2D;";
    const std::string text = requests::plainTexts({{"t", question}});
    for (const std::string& request :
         {requests::request(text + requests::readCalls(requests::classify("c", wide, "t"))),
          requests::request(requests::readCalls(requests::getInformation("i", wide))),
          requests::request(requests::writeCalls(wide, requests::create("w")))}) {
        const Answer answer = reader.read(ask(served.port(), request));
        EXPECT_EQ(statusCode::BAD_REQUEST, answer.code) << answer.message;
    }
    EXPECT_TRUE(served.serves());
    EXPECT_FALSE(served.loggedAnError()) << served.installation.log();
    EXPECT_EQ(0u, served.dumps());
}

}  // namespace
