// Read calls and write calls through the whole request processor, against
// the classifier library in process and the corpus tool's build.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/ClassifierImpl.h"
#include "corpustool/ToolTestSupport.h"
#include "server/ProtocolTestSupport.h"
#include "server/ProtocolVersion.h"
#include "server/StatusCode.h"
#include "server/XmlResponseImpl.h"

namespace {

using borvane::classifier::Classifier;
using borvane::classifier::KeywordCollector;
using borvane::quarvel::ProtocolVersion;
using borvane::quarvel::Response;
using protocoltest::Answer;
using protocoltest::AnswerReader;
using protocoltest::askQuestions;
using protocoltest::buildInProcess;
using protocoltest::buildRequest;
using protocoltest::CORPUS;
using protocoltest::filesBelow;
using protocoltest::HOSTILE_NAMES;
using protocoltest::hostileRequests;
using protocoltest::LinesLog;
using protocoltest::QUESTIONS;
using protocoltest::questionsAnswer;
using protocoltest::Server;
namespace statusCode = borvane::quarvel::statusCode;
using namespace testsupport::requests;

// The fixture gives each test a Server and an AnswerReader. expected() builds a Response for the
// reader's schema namespace, so a test can assemble the exact answer document the server should
// send and compare it byte for byte.
class CallsTest : public testing::Test {
protected:
    // Each test gets its own server, folder and log, so classifiers trained in one test are not
    // seen by the next.
    Server server;
    AnswerReader reader;

    // Unless a version is given, the expected answer is built for protocol 1.01.
    std::unique_ptr<Response> expected(const ProtocolVersion& version = ProtocolVersion::fromNumber(1.01)) {
        return std::unique_ptr<Response>(
            borvane::quarvel::XmlResponseFactoryImpl(reader.schema().targetNamespace).create(version));
    }
    // For checks that need only the parsed status code and message, not the whole answer text.
    Answer ask(const std::string& text) { return reader.read(server.ask(text)); }
    // Reads the classifier's file as the server left it on disk.
    std::string fileOf(const std::string& name) { return filetest::readText(server.path(name)); }
};

TEST_F(CallsTest, aTrainedClassifierAnswersAsTheLibraryDoesInProcess) {
    // Trains the classifier "lang" on the server from the shared corpus, so the in-process library
    // below is built from the same documents.
    ASSERT_EQ(statusCode::OK, ask(buildRequest("lang")).code);

    const std::unique_ptr<Classifier> library = buildInProcess();
    // The answer the server should give, produced by the in-process library for the same
    // questions.
    const std::string document = questionsAnswer(reader.schema().targetNamespace, *library);
    // Guards against comparing two answers that both lack keywords.
    EXPECT_NE(std::string::npos, document.find("<keyword "));
    // The Latin-1 keywords go out as references, the UTF-8 ones as they are.
    EXPECT_NE(std::string::npos, document.find("&#xE5;"));
    // Byte equality covers the probabilities, the keywords and the character references at once.
    EXPECT_EQ(document, server.ask(askQuestions("lang")));
    // "" means the answer document passes the reader's schema.
    EXPECT_EQ("", reader.problem(document));

    // Version 1.00 answers leave the coverage out.
    const std::unique_ptr<Response> old = expected(ProtocolVersion::fromNumber(1.0));
    // A 1.00 Response built from the library's classification; the comparison then shows that the
    // server's 1.00 answer has the same shape.
    old->classify("c", library->classify(QUESTIONS[1].second));
    EXPECT_EQ(old->toString(),
              server.ask(request(texts({QUESTIONS[1]}) + readCalls(classify("c", "lang", "q2")), "1.00")));
}

TEST_F(CallsTest, keywordsOfAOneClassClassifierHaveNoMinimumProbability) {
    const std::string text = "alpha beta gamma alpha";
    // A classifier with a single class, trained on the very text it is later asked about.
    ASSERT_EQ(statusCode::OK, ask(request(texts({{"t", text}}) + writeCalls("one", create("1") + addClass("2", "only") +
                                                                                       train("3", "only", "t"))))
                                  .code);
    // Feature-extractor version 5 and smoothing 0.05, the same parameters given to the corpus tool
    // later in this file.
    auto library = std::make_unique<borvane::classifier::ClassifierImpl>(nullptr, 5, 0.05);
    library->addClass("only");
    library->train("only", text);
    library->compact();
    // A minimum probability of 0.0 rather than the 0.45 used further down, matching the test's
    // claim that one class sets no minimum.
    KeywordCollector keywords(30, 0.0);
    library->classifyKeywords(text, keywords);
    // Without this check, an empty keyword list on both sides would pass unnoticed.
    ASSERT_FALSE(keywords.empty());
    const std::unique_ptr<Response> answer = expected();
    answer->classifyKeywords("k", keywords);
    EXPECT_EQ(answer->toString(),
              server.ask(request(texts({{"t", text}}) + readCalls(classifyKeywords("k", "one", "t")))));
}

TEST_F(CallsTest, theClassifierFileIsTheCorpusToolsBuildOfTheSameDocuments) {
    ASSERT_EQ(statusCode::OK, ask(buildRequest("lang")).code);

    testsupport::TempFolder corpus;
    // Writes each corpus document as <class>/<id>.txt, the layout the tool reads with -dir.
    for (const auto& [className, documents] : CORPUS) {
        for (const auto& [id, text] : documents) tooltest::writeFile(corpus / (className + "/" + id + ".txt"), text);
    }
    // Same feature version and smoothing as the library classifiers in these tests.
    const tooltest::RunResult run = tooltest::runTool({"-build", "-dir", corpus.path(), "-fe_version", "5",
                                                       "-smoothing", "0.05"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    std::string built;
    // The tool writes its output beside the class folders; the .dat file found is the build to
    // compare.
    for (const auto& entry : std::filesystem::directory_iterator(corpus.path())) {
        if (entry.path().extension() == ".dat") built = filetest::readText(entry.path());
    }
    // An empty result means no .dat was produced; the tool's output is shown to explain why.
    ASSERT_FALSE(built.empty()) << run.output;
    EXPECT_EQ(built, fileOf("lang"));
}

// One text named by many calls on classifiers of every feature-extractor
// version (each extracts it its own way, once) is answered as the library
// answers each call on its own, and trained twice as twice.
TEST_F(CallsTest, oneTextNamedByManyCallsIsAnsweredAsEachCallAlone) {
    // One text made of three questions, which every call below names.
    const std::string text = QUESTIONS[0].second + " " + QUESTIONS[1].second + " " + QUESTIONS[2].second;
    std::vector<std::unique_ptr<borvane::classifier::ClassifierImpl>> library;
    std::string calls;
    const std::unique_ptr<Response> answer = expected();
    // Versions 3 to 7 give five classifiers, so library[2] is version 5, the one the write calls
    // train.
    for (uint32_t version = 3; version <= 7; ++version) {
        auto classifier = std::make_unique<borvane::classifier::ClassifierImpl>(nullptr, version, 0.05);
        for (const auto& [className, documents] : CORPUS) {
            classifier->addClass(className);
            for (const auto& [id, document] : documents) classifier->train(className, document);
        }
        classifier->compact();
        std::vector<char> data;
        classifier->getTrainingData(data);
        const std::string name = "v" + std::to_string(version);
        // The training data goes straight into the server's folder, so the server loads these
        // classifiers from files instead of creating them.
        tooltest::writeFile(server.path(name), std::string(data.begin(), data.end()));
        // Each classifier is named twice, so the request holds two classify calls and two
        // classifyKeywords calls per version for the same text.
        for (int time = 0; time < 2; ++time) {
            const std::string suffix = name + "-" + std::to_string(time);
            calls += classify("c" + suffix, name, "q") + classifyKeywords("k" + suffix, name, "q");
            answer->classify("c" + suffix, classifier->classify(text));
            // 0.45 here, unlike the 0.0 of the one-class test.
            KeywordCollector keywords(30, 0.45);
            classifier->classifyKeywords(text, keywords);
            answer->classifyKeywords("k" + suffix, keywords);
        }
        library.push_back(std::move(classifier));
    }
    // Read calls run before the write calls, whatever the order.
    const std::string twice = writeCalls("v5", train("t1", "eng", "q") + train("t2", "eng", "q"));
    answer->train("t1");
    answer->train("t2");
    // One comparison covers all twenty read answers and both train answers.
    EXPECT_EQ(answer->toString(), server.ask(request(twice + texts({{"q", text}}) + readCalls(calls))));
    // Two train calls are two separate trainings; compacting after each reproduces them for
    // comparison with the server's file.
    library[2]->train("eng", text);
    library[2]->compact();
    library[2]->train("eng", text);
    library[2]->compact();
    std::vector<char> data;
    library[2]->getTrainingData(data);
    // The file must equal the library's data after both trainings.
    EXPECT_EQ(std::string(data.begin(), data.end()), fileOf("v5"));
}

TEST_F(CallsTest, writeCallsChangeTheClassifierAndItsFileAsOne) {
    const Texts both = {{"a", "apples and pears"}, {"b", "bricks and mortar"}};
    // Training "house" on "a" and then untraining it cancels out, so the file must equal a library
    // that never saw that pair.
    ASSERT_EQ(statusCode::OK,
              ask(request(texts(both) + writeCalls("w", create("1") + addClass("2", "fruit") + addClass("3", "house") +
                                                            train("4", "fruit", "a") + train("5", "house", "b") +
                                                            train("6", "house", "a") + untrain("7", "house", "a"))))
                  .code);
    auto library = std::make_unique<borvane::classifier::ClassifierImpl>(nullptr, 5, 0.05);
    library->addClass("fruit");
    library->addClass("house");
    library->train("fruit", both[0].second);
    library->train("house", both[1].second);
    library->compact();
    std::vector<char> data;
    library->getTrainingData(data);
    // The file is compared right after the request, so the in-memory changes and the file are
    // checked as one.
    EXPECT_EQ(std::string(data.begin(), data.end()), fileOf("w"));

    // A later request reads them, and can take a class away again.
    ASSERT_EQ(statusCode::OK, ask(request(writeCalls("w", removeClass("1", "fruit")))).code);
    const std::unique_ptr<Response> answer = expected();
    // The library still has "fruit"; index 1 is "house" in the order the classes were added, and
    // it is the one class left on the server.
    answer->getInformation("i", {{"house", library->getInformation()[1].uniqueFeatures, library->getInformation()[1].totalCount}});
    EXPECT_EQ(answer->toString(), server.ask(request(readCalls(getInformation("i", "w")))));

    // A removed classifier leaves neither file nor entry.
    ASSERT_EQ(statusCode::OK, ask(request(writeCalls("w", removeClassifier("1")))).code);
    // Both the file and the server's registry entry must be gone after removeClassifier.
    EXPECT_FALSE(server.fileExists("w"));
    EXPECT_FALSE(server.registered("w"));
}

// A trained classifier "c" with classes "a" and "b", its file and answers
// as they stand.
class ChangesTest : public CallsTest {
protected:
    // ASSERT inside SetUp ends the test on failure, so no test body runs against an untrained
    // classifier.
    void SetUp() override {
        ASSERT_EQ(statusCode::OK,
                  ask(request(texts(TEXTS) + writeCalls("c", create("1") + addClass("2", "a") + addClass("3", "b") +
                                                                 train("4", "a", "ta") + train("5", "b", "tb"))))
                      .code);
        // Both snapshots are taken after training; expectUnchanged compares against them.
        _file = fileOf("c");
        _state = state();
    }

    // What the classifier answers now.
    std::string state() {
        // The read calls only classify and get information, so asking for the state changes
        // nothing.
        return server.ask(request(texts(TEXTS) + readCalls(classify("r1", "c", "ta") + getInformation("r2", "c"))));
    }
    // Whether the classifier and its file are as SetUp left them.
    void expectUnchanged() {
        EXPECT_EQ(_file, fileOf("c"));
        EXPECT_EQ(_state, state());
    }

    // TEXTS is set by the constructor before SetUp uses it. "tc" plays no part in SetUp and is
    // left for the tests to train with.
    const Texts TEXTS = {{"ta", "one two three"}, {"tb", "four five six"}, {"tc", "seven eight nine"}};
    std::string _file;
    std::string _state;
};

// In every case the first two calls would succeed alone and the third fails. The classifier and
// its file must stay as SetUp left them, so the earlier calls were not committed.
TEST_F(ChangesTest, aRequestWhoseThirdWriteCallFailsChangesNothing) {
    const struct {
        const char* name;
        std::string calls;
        const char* message;
    } cases[] = {
        {"an existing class", train("1", "a", "tc") + addClass("2", "z") + addClass("3", "a"),
         "\nCall id: 3\nWriteCall: addClass"},
        {"a missing class", removeClass("1", "a") + train("2", "b", "tc") + train("3", "a", "tc"),
         "\nCall id: 3\nWriteCall: train"},
        {"a removed classifier", train("1", "a", "tc") + removeClassifier("2") + addClass("3", "z"),
         "Trying to get a classifier that has been marked for deletion"},
        {"an existing classifier", train("1", "a", "tc") + train("2", "b", "tc") + create("3"),
         "Trying to create a classifier that already exists (in memory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = ask(request(texts(TEXTS) + writeCalls("c", c.calls)));
        // Each failure is the client's fault, so the answer is a bad request.
        EXPECT_EQ(statusCode::BAD_REQUEST, answer.code);
        EXPECT_NE(std::string::npos, answer.message.find(c.message)) << answer.message;
        expectUnchanged();
    }
    // Failures caused by the request are answered but never logged as errors.
    EXPECT_TRUE(server.log.lines(LinesLog::ERROR).empty());
}

TEST_F(ChangesTest, aClassifierCreatedByAFailingRequestLeavesNoTrace) {
    // call 4 removes a class the new classifier never had, after create, addClass and train have
    // already run in memory.
    const Answer answer =
        ask(request(texts(TEXTS) + writeCalls("new", create("1") + addClass("2", "a") + train("3", "a", "ta") +
                                                         removeClass("4", "b"))));
    EXPECT_EQ(statusCode::BAD_REQUEST, answer.code);
    EXPECT_FALSE(server.fileExists("new"));
    EXPECT_FALSE(server.registered("new"));
}

TEST_F(ChangesTest, readCallsSeeTheClassifierAsItWasBeforeTheRequestsWriteCalls) {
    // The write calls come first in the document and still run last.
    const std::string changing = writeCalls("c", train("w1", "b", "ta") + train("w2", "b", "ta"));
    const std::string reading = readCalls(classify("r1", "c", "ta") + getInformation("r2", "c"));
    const std::string answer = server.ask(request(texts(TEXTS) + changing + reading));
    EXPECT_EQ(statusCode::OK, reader.read(answer).code);
    // The read part equals what the classifier answered before.
    const auto readPart = [](const std::string& document) {
        // Cuts from <readCalls> up to where </readCalls> begins; the write-call results elsewhere
        // in the answer are excluded.
        return document.substr(document.find("<readCalls>"), document.find("</readCalls>") - document.find("<readCalls>"));
    };
    EXPECT_EQ(readPart(_state), readPart(answer));
    // The writes did commit: the classifier's answers and its file both changed.
    EXPECT_NE(_state, state());
    EXPECT_NE(_file, fileOf("c"));

    // A read call on a classifier that the request's own write calls create
    // finds none.
    const Answer created =
        ask(request(texts(TEXTS) + writeCalls("fresh", create("w1")) + readCalls(getInformation("r1", "fresh"))));
    EXPECT_EQ(statusCode::BAD_REQUEST, created.code);
    EXPECT_NE(std::string::npos, created.message.find("The requested classifier could not be found.")) << created.message;
    EXPECT_FALSE(server.fileExists("fresh"));
}

TEST_F(ChangesTest, maxSizeLimitsTrainingOfTheFileAsLastCommitted) {
    const std::string limited = "The classifier has reached the maximum allowed size of ";
    // Sizes relative to the file as it stands (-1: none given).
    const struct {
        const char* maxSize;
        int64_t overFile;
        int32_t code;
    } cases[] = {
        {"", -1, statusCode::OK},  {"0", -1, statusCode::OK}, {"-1", -1, statusCode::OK},
        {"-2147483648", -1, statusCode::OK}, {"1", -1, statusCode::BAD_REQUEST}, {"", 0, statusCode::BAD_REQUEST},
        {"", 1, statusCode::OK},
    };
    for (const auto& c : cases) {
        const std::string maxSize =
            c.overFile < 0 ? c.maxSize : std::to_string(static_cast<int64_t>(fileOf("c").size()) + c.overFile);
        SCOPED_TRACE(maxSize);
        // The untrain takes back what the train of the request before added,
        // so the file keeps its size.
        const std::string calls = untrain("1", "a", "tc") + train("2", "a", "tc");
        const Answer answer =
            ask(request(texts(TEXTS) + writeCalls("c", calls, maxSize.empty() ? "" : attribute("maxSize", maxSize))));
        EXPECT_EQ(c.code, answer.code) << answer.message;
        if (c.code != statusCode::OK) {
            // The message names call 2, the train; the untrain before it is not refused.
            const std::string expected = limited + maxSize + " bytes.\nCall id: 2\nWriteCall: train\n";
            EXPECT_EQ(expected, answer.message.substr(0, expected.size()));
        }
    }

    // A classifier without a file trains freely, however often.
    ASSERT_EQ(statusCode::OK, ask(request(texts(TEXTS) + writeCalls("small",
                                                                    create("1") + addClass("2", "a") +
                                                                        train("3", "a", "ta") + train("4", "a", "tb"),
                                                                    attribute("maxSize", "1"))))
                                  .code);
    // The next request's first train is refused.
    const Answer refused = ask(request(texts(TEXTS) + writeCalls("small", train("1", "a", "tc"), attribute("maxSize", "1"))));
    EXPECT_EQ(statusCode::BAD_REQUEST, refused.code);
    // limited.size() + 8 covers exactly "1 bytes.", since "1 bytes." is 8 characters.
    EXPECT_EQ(limited + "1 bytes.", refused.message.substr(0, limited.size() + 8));
}

TEST_F(ChangesTest, emptyWriteCallsCommitNothing) {
    // A writeCalls element with no calls in it.
    const Answer answer = ask(request(writeCalls("c", "")));
    // This case is answered as an internal error, not a bad request, and expectUnchanged shows
    // nothing was committed.
    EXPECT_EQ(statusCode::INTERNAL_ERROR, answer.code);
    EXPECT_EQ("No calls were found in the response.", answer.message);
    expectUnchanged();
}

TEST(HostileNamesTest, unsafeClassifierNamesAreBadRequestsThatTouchNoFile) {
    // The shipped schema refuses them; the processor refuses them again on
    // its own.
    for (const std::string& schema : {std::string(), protocoltest::laxRequestSchema()}) {
        SCOPED_TRACE(schema.empty() ? "shipped schema" : "lax schema");
        testsupport::TempFolder outside;
        // The third argument is the outside folder that the hostile names try to reach.
        Server server(schema, nullptr, outside.path());
        AnswerReader reader;
        // Classifiers that a name reaching outside would find.
        const std::string trained = request(plainTexts({{"t", "x"}}) +
                                            writeCalls("victim", create("1") + addClass("2", "c") + train("3", "c", "t")));
        ASSERT_EQ(statusCode::OK, reader.read(server.ask(trained)).code);
        // Copies of a real classifier outside the folder and in a subfolder, so a name that
        // escaped would find a loadable file.
        std::filesystem::copy_file(server.path("victim"), outside / "victim.dat");
        std::filesystem::create_directory(server.folder() + "/a");
        std::filesystem::copy_file(server.path("victim"), server.folder() + "/a/b.dat");
        const std::map<std::string, std::string> before = filesBelow(outside.path());
        // If the load count stays the same, no hostile name made the server try to load a file.
        const uint32_t loads = server.doubles.loadFile.loads;

        for (const std::string& name : HOSTILE_NAMES) {
            SCOPED_TRACE(name.substr(0, 20));
            for (const std::string& text : hostileRequests(name)) {
                const Answer answer = reader.read(server.ask(text));
                EXPECT_EQ(statusCode::BAD_REQUEST, answer.code) << answer.message;
                // Only the shipped schema produces this wording; with the lax schema just the
                // status code is checked.
                if (!schema.empty()) {
                    EXPECT_NE(std::string::npos, answer.message.find("' is not allowed. A classifier name has 1 to 200 "
                                                                     "characters"))
                        << answer.message;
                }
            }
        }
        EXPECT_EQ(before, filesBelow(outside.path()));
        EXPECT_EQ(loads, server.doubles.loadFile.loads);
        EXPECT_TRUE(server.log.lines(LinesLog::ERROR).empty());
    }
}

TEST(TextsTest, aCallFindsItsTextWhereverAndHoweverItIsWritten) {
    // Texts after the calls, a text and a textBase64 of one id, base64
    // without padding or with bytes outside the alphabet: all the shipped
    // schema's.
    Server server;
    AnswerReader reader;
    // The texts come after the calls in every request built below; the cases that follow give the
    // text each id trains with.
    const std::string body =
        "<texts><textBase64 id=\"both\">" + base64("from base64") + "</textBase64><text id=\"both\">  plain  </text>"
        "<text id=\"b64\">first wins</text><textBase64 id=\"b64\">" + base64("second") + "</textBase64>"
        "<textBase64 id=\"raw\">" + base64(std::string("\0\xff\r\n", 4)) + "</textBase64><textBase64 id=\"none\"></textBase64>"
        "<textBase64 id=\"unpadded\">Zm9vYg</textBase64><textBase64 id=\"spaced\">Zm9v\n Y\tg=@=</textBase64>"
        "<textBase64 id=\"junk\">@@@!</textBase64></texts>";
    const struct {
        const char* textId;
        std::string trained;
    } cases[] = {
        {"both", "plain"},  // a plain text wins, without the white space around it
        {"b64", "first wins"},
        {"raw", std::string("\0\xff\r\n", 4)},
        {"none", ""},
        {"unpadded", "foob"},
        {"spaced", "foob"},
        {"junk", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textId);
        // One classifier per case, so each file shows exactly the text its call found.
        const std::string name = std::string("t") + c.textId;
        const std::string training =
            request(writeCalls(name, create("1") + addClass("2", "c") + train("3", "c", c.textId)) + body);
        ASSERT_EQ(statusCode::OK, reader.read(server.ask(training)).code);
        // fileTrainedWith gives the file a class "c" trained with just this text should have.
        EXPECT_EQ(protocoltest::fileTrainedWith("c", {c.trained}), filetest::readText(server.path(name)));
    }

    // A call that names a text the request does not hold is the client's
    // fault, found before any call runs.
    const Answer missing = reader.read(
        server.ask(request(body + readCalls(getInformation("r0", "tb64") + classify("r1", "tb64", "gone")))));
    EXPECT_EQ(statusCode::BAD_REQUEST, missing.code);
    EXPECT_EQ("The call 'r1' names the text 'gone', which the request does not hold.", missing.message);
    EXPECT_TRUE(server.log.lines(LinesLog::ERROR).empty());
}

// Text ids are the client's to choose: quotes and the pieces of an XPath
// expression name a text like any other id (an id with a double quote was
// once put into an expression, which it broke: 5000, an error line and a
// dump).
TEST(TextsTest, aTextIdOfAnyCharactersNamesItsTextLikeAnyOther) {
    Server server;
    AnswerReader reader;
    const std::string text = "alpha beta gamma alpha";
    ASSERT_EQ(statusCode::OK,
              reader.read(server.ask(request(plainTexts({{"t", text}}) +
                                             writeCalls("ids", create("1") + addClass("2", "a") + addClass("3", "b") +
                                                                   train("4", "a", "t")))))
                  .code);
    // The baseline answer for text id "t"; every odd id below must give the same bytes.
    const std::string plain = server.ask(request(plainTexts({{"t", text}}) + readCalls(classify("c", "ids", "t") +
                                                                                      classifyKeywords("k", "ids", "t"))));
    ASSERT_EQ(statusCode::OK, reader.read(plain).code) << plain;
    // As written inside the request's double-quoted attributes.
    const char* const ids[] = {"a&quot;b", "&quot;", "&quot;]|//*[@id=&quot;t", "' or '1'='1", "a'b&quot;c", "]", "&lt;&amp;&gt;"};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        const std::string id = ids[i];
        SCOPED_TRACE(id);
        for (const bool base64Text : {false, true}) {
            const Texts body = {{id, text}};
            const std::string calls = readCalls(classify("c", "ids", id) + classifyKeywords("k", "ids", id));
            // The call ids "c" and "k" and the text are the same as in the baseline, so only the
            // text id differs, and the answer must not.
            EXPECT_EQ(plain, server.ask(request((base64Text ? texts(body) : plainTexts(body)) + calls)));
        }
        const std::string name = "trained" + std::to_string(i);
        const Answer trained = reader.read(
            server.ask(request(texts({{id, text}}) + writeCalls(name, create("1") + addClass("2", "c") + train("3", "c", id)))));
        ASSERT_EQ(statusCode::OK, trained.code) << trained.message;
        EXPECT_EQ(protocoltest::fileTrainedWith("c", {text}), filetest::readText(server.path(name)));
    }
    EXPECT_TRUE(server.log.lines(LinesLog::ERROR).empty());
}

// An attribute holding a character beyond ISO-8859-1 cannot be read as the
// server's 8-bit text: that is the client's fault wherever it stands, 4000
// without an error line (in a read call it was 5000 with an error line and a
// dump, while the same name on writeCalls was 4000).
TEST(TextsTest, anAttributeBeyondLatin1IsABadRequestInEveryCall) {
    Server server;
    AnswerReader reader;
    // The second text's id is itself beyond Latin-1 and serves the textId cases.
    const std::string text = plainTexts({{"t", "alpha beta"}, {"&#x4E2D;", "alpha beta"}});
    ASSERT_EQ(statusCode::OK,
              reader.read(server.ask(request(text + writeCalls("wide", create("1") + addClass("2", "a") +
                                                                           train("3", "a", "t")))))
                  .code);
    // A name whose second character lies outside ISO-8859-1.
    const std::string wide = "n&#x4E2D;";
    const struct {
        const char* name;
        std::string request;
        // Where the message says the failure was ("" for before any call).
        const char* call;
    } cases[] = {
        {"classifierName of classify", request(text + readCalls(classify("c", wide, "t"))), "ReadCall: classify"},
        {"classifierName of classifyKeywords", request(text + readCalls(classifyKeywords("c", wide, "t"))),
         "ReadCall: classifyKeywords"},
        {"classifierName of getInformation", request(readCalls(getInformation("c", wide))), "ReadCall: getInformation"},
        {"classifierName of writeCalls", request(writeCalls(wide, create("1"))), ""},
        {"textId of classify", request(text + readCalls(classify("c", "wide", "&#x4E2D;"))), "ReadCall: classify"},
        {"className of addClass", request(writeCalls("wide", addClass("w", wide))), "WriteCall: addClass"},
        {"className of train", request(text + writeCalls("wide", train("w", wide, "t"))), "WriteCall: train"},
        {"textId of untrain", request(text + writeCalls("wide", untrain("w", "a", "&#x4E2D;"))), "WriteCall: untrain"},
        {"id of a call", request(readCalls(getInformation(wide, "wide"))), ""},
    };
    const std::string before = filetest::readText(server.path("wide"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so the error-log check below covers only this case.
        server.log.clear();
        const Answer answer = reader.read(server.ask(c.request));
        EXPECT_EQ(statusCode::BAD_REQUEST, answer.code) << answer.message;
        EXPECT_NE(std::string::npos, answer.message.find("' as a string. ")) << answer.message;
        // For cases with call "", find("") matches at 0, so only the status and the phrase are
        // checked.
        EXPECT_NE(std::string::npos, answer.message.find(c.call)) << answer.message;
        EXPECT_TRUE(server.log.lines(LinesLog::ERROR).empty()) << answer.message;
    }
    // No case may change the trained classifier's file.
    EXPECT_EQ(before, filetest::readText(server.path("wide")));
}

TEST(TextsTest, theFirstTextOfAnIdIsUsedWhereTheSchemaLetsSeveralStand) {
    // The lax schema lets two texts share an id, which the shipped schema refuses.
    Server server(protocoltest::laxRequestSchema());
    AnswerReader reader;
    const std::string body = "<texts><text id=\"t\">first</text><text id=\"t\">second</text>"
                             "<textBase64 id=\"b\">" + base64("one") + "</textBase64><textBase64 id=\"b\">" +
                             base64("two") + "</textBase64></texts>";
    // Both the plain and the base64 form keep the first text of a repeated id.
    for (const auto& [id, text] : {std::pair<const char*, const char*>{"t", "first"}, {"b", "one"}}) {
        const std::string name = std::string("first") + id;
        ASSERT_EQ(statusCode::OK, reader.read(server.ask(request(body + writeCalls(name, create("1") + addClass("2", "c") +
                                                                                            train("3", "c", id)))))
                                      .code);
        EXPECT_EQ(protocoltest::fileTrainedWith("c", {text}), filetest::readText(server.path(name)));
    }
}

}  // namespace
