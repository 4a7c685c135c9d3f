#pragma once

// The request processor over a real registry in a temporary classifier
// folder, built by RequestServices as the start-up builds it, with the
// shipped request and response schemas and a log that keeps its lines; the
// same served over TCP; and a reader of answers that proves each one
// well-formed in its declared encoding and valid against the response
// schema, with libxml2 itself rather than the server's XML layer.

#include <libxml/tree.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/Classifier.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/KeywordCollector.h"
#include "foundation/FileTestSupport.h"
#include "platform/SocketTestSupport.h"
#include "platform/net/server/ThreadServer.h"
#include "platform/net/socket/SocketInitializerImpl.h"
#include "platform/platform/thread/LoggingThreadFactoryImpl.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "platform/windows/seh/SehExceptionMapperImpl.h"
#include "server/ClassifyConnection.h"
#include "server/ProtocolVersion.h"
#include "server/RegistryTestSupport.h"
#include "server/RequestServices.h"
#include "server/ServerLog.h"
#include "server/StringClassifier.h"
#include "server/TerminateHandlerImpl.h"
#include "server/XmlHook.h"
#include "server/XmlResponseImpl.h"
#include "server/XmlVocabulary.h"
#include "support/LinesLog.h"
#include "support/RequestBuilder.h"
#include "support/StartLine.h"
#include "support/StrictXml.h"
#include "support/TempFolder.h"

namespace protocoltest {

using windows::com::xml::Document;
using windows::com::xml::SchemaCache;
// The protocol tests' log.
using testsupport::LinesLog;
// The request builder's pieces, for the requests below.
using namespace testsupport::requests;

inline std::string schemaFolder() { return std::string(QUARVEL_TEST_DATA_DIR) + "/../../xml/schemas/server/"; }

inline std::string schemaPath(const std::string& name) { return schemaFolder() + name; }

inline std::string dataPath(const std::string& name) { return std::string(QUARVEL_TEST_DATA_DIR) + "/server/" + name; }

// A schema file: its document, target namespace and version attribute, as
// the start-up reads them. Needs an initialiser on the thread.
struct Schema {
    explicit Schema(const std::string& name) {
        document.load(schemaPath(name));
        targetNamespace = document.getTargetNamespace();
        version = document.getRootElement().getAttributeAsString("version");
    }
    SchemaCache cache() const {
        SchemaCache schemas;
        schemas.add(targetNamespace, document);
        return schemas;
    }

    Document document;
    std::string targetNamespace;
    std::string version;
};

// An answer as a client reads it.
struct Answer {
    std::string version;
    bool success = false;
    int32_t code = 0;
    // The status element's text.
    std::string message;
};

// Reads answers, failing the test for one that is not well-formed or not
// valid against the shipped response schema. The answer is parsed as it
// stands, in the encoding that its declaration names, by libxml2 without
// recovery: a byte that the encoding does not allow fails it
// (testsupport::parseStrictly). Use it on one thread.
class AnswerReader {
public:
    AnswerReader() : _schema("ResponseSchema.xsd"), _strict(filetest::readText(schemaPath("ResponseSchema.xsd"))) {}
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;

    // The empty text when the answer is a well-formed document, else why
    // not. Needs no reader: any thread may ask (once libxml2 is set up in the
    // process, as any initialiser does).
    static std::string malformation(const std::string& answer) {
        std::string why;
        testsupport::parseStrictly(answer, why);
        return why;
    }

    // The empty text when the answer is a valid response, else why not.
    std::string problem(const std::string& answer) {
        std::string why;
        _document = testsupport::parseStrictly(answer, why);
        if (_document) why = _strict.problem(_document.get());
        if (!why.empty()) _document.reset();
        return why;
    }

    Answer read(const std::string& answer) {
        Answer read;
        if (!readable(answer)) return read;
        const xmlNodePtr root = xmlDocGetRootElement(_document.get());
        const xmlNodePtr status = firstElement(root);
        read.version = attribute(root, borvane::quarvel::vocabulary::VERSION);
        const std::string success = attribute(status, borvane::quarvel::vocabulary::SUCCESS);
        read.success = success == "true" || success == "1";
        read.code = static_cast<int32_t>(std::stol(attribute(status, borvane::quarvel::vocabulary::STATUS_CODE)));
        read.message = trimmed(content(status));
        return read;
    }

    // What a client reads from the answer, as UTF-8, in document order: the
    // values of every attribute of the name, or the text of every element of
    // the name.
    std::vector<std::string> attributeValues(const std::string& answer, const char* name) {
        std::vector<std::string> values;
        if (readable(answer)) collect(xmlDocGetRootElement(_document.get()), name, true, values);
        return values;
    }
    std::vector<std::string> elementTexts(const std::string& answer, const char* name) {
        std::vector<std::string> values;
        if (readable(answer)) collect(xmlDocGetRootElement(_document.get()), name, false, values);
        return values;
    }

    const Schema& schema() const { return _schema; }

private:
    // Reads the answer, failing the test when it is no valid response.
    bool readable(const std::string& answer) {
        const std::string why = problem(answer);
        if (why.empty()) return true;
        ADD_FAILURE() << why << "\n" << answer;
        return false;
    }
    static void collect(xmlNodePtr element, const char* name, bool attributes, std::vector<std::string>& values) {
        for (; element; element = element->next) {
            if (element->type != XML_ELEMENT_NODE) continue;
            if (attributes && xmlHasProp(element, BAD_CAST name)) values.push_back(attribute(element, name));
            if (!attributes && xmlStrEqual(element->name, BAD_CAST name)) values.push_back(content(element));
            collect(element->children, name, attributes, values);
        }
    }
    static xmlNodePtr firstElement(xmlNodePtr parent) {
        for (xmlNodePtr node = parent->children; node; node = node->next)
            if (node->type == XML_ELEMENT_NODE) return node;
        return nullptr;
    }
    static std::string attribute(xmlNodePtr element, const char* name) {
        xmlChar* value = xmlGetProp(element, BAD_CAST name);
        const std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    static std::string content(xmlNodePtr element) {
        xmlChar* value = xmlNodeGetContent(element);
        const std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    // Without the white space around it.
    static std::string trimmed(const std::string& text) {
        const char* const space = " \t\r\n";
        const std::size_t begin = text.find_first_not_of(space);
        return begin == std::string::npos ? std::string()
                                          : text.substr(begin, text.find_last_not_of(space) + 1 - begin);
    }

    // Sets libxml2 up for this thread as the rest of the process has it.
    windows::com::ComInitializer _com;
    Schema _schema;
    testsupport::StrictSchema _strict;
    // The answer just read.
    testsupport::StrictDocument _document;
};

// Fails the test for an answer that is not a well-formed document.
inline const std::string& wellFormed(const std::string& answer) {
    const std::string why = AnswerReader::malformation(answer);
    if (!why.empty()) ADD_FAILURE() << why << "\n" << answer;
    return answer;
}

// The shipped request schema without the checks that the processor makes
// again itself, or does without: classifier names are any text, and text ids
// need not be unique.
inline std::string laxRequestSchema() {
    std::string schema = filetest::readText(schemaPath("RequestSchema.xsd"));
    const std::string safeName = "type=\"qv:classifierName\"";
    for (std::size_t at; (at = schema.find(safeName)) != std::string::npos;) {
        schema.replace(at, safeName.size(), "type=\"xs:string\"");
    }
    const std::size_t unique = schema.find("<xs:unique name=\"textIds\">");
    const std::size_t last = schema.find("<xs:unique name=\"textBase64Ids\">");
    const std::string uniqueEnd = "</xs:unique>";
    schema.erase(unique, schema.find(uniqueEnd, last) + uniqueEnd.size() - unique);
    return schema;
}

// A three-class corpus: per class, its documents in training order.
inline const std::vector<std::pair<std::string, Texts>> CORPUS = {
    {"eng", {{"e1", "The weather is fine today and we walk to the park."},
             {"e2", "Where is the station? I would like a ticket to the city."}}},
    {"spam", {{"s1", "Cheap pills! Buy now, limited offer, cheap cheap cheap."},
              {"s2", "You have won a prize: click here to claim your money now."}}},
    {"swe", {{"w1", "Hej, hur m\xe5r du? Vi ses i morgon vid stationen."},
             {"w2", "V\xe4" "dret \xe4r fint idag och vi g\xe5r till parken."}}},
};

// The file of a classifier as the server makes one, with the class
// className trained with texts one after another, as the server trains.
inline std::string fileTrainedWith(const std::string& className, const std::vector<std::string>& texts) {
    borvane::classifier::ClassifierImpl library(nullptr, 5, 0.05);
    library.addClass(className);
    for (const std::string& text : texts) {
        library.train(className, text);
        library.compact();
    }
    std::vector<char> data;
    library.getTrainingData(data);
    return std::string(data.begin(), data.end());
}

// What a client asks the trained classifier, with a text that two calls
// share.
inline const Texts QUESTIONS = {{"q1", "Cheap tickets to the park, buy now!"}, {"q2", "Vi g\xe5r till stationen idag."},
                                {"q3", "\xc3\xa5\xc3\xa4\xc3\xb6 UTF-8 bytes pass as they are"}};

// One request that creates the classifier and trains it with the corpus.
inline std::string buildRequest(const std::string& name) {
    Texts all;
    std::string calls = create("create");
    for (const auto& [className, documents] : CORPUS) calls += addClass("add-" + className, className);
    for (const auto& [className, documents] : CORPUS) {
        for (const auto& [id, text] : documents) {
            all.emplace_back(id, text);
            calls += train("train-" + id, className, id);
        }
    }
    return request(texts(all) + writeCalls(name, calls));
}

// The same classifier, trained in process.
inline std::unique_ptr<borvane::classifier::Classifier> buildInProcess() {
    auto classifier = std::make_unique<borvane::classifier::ClassifierImpl>(nullptr, 5, 0.05);
    for (const auto& [className, documents] : CORPUS) classifier->addClass(className);
    for (const auto& [className, documents] : CORPUS) {
        for (const auto& [id, text] : documents) {
            classifier->train(className, text);
            classifier->compact();
        }
    }
    return classifier;
}

inline std::string askQuestions(const std::string& name) {
    std::string calls;
    for (const auto& [id, text] : QUESTIONS)
        calls += classify("c-" + id, name, id) + classifyKeywords("k-" + id, name, id);
    calls += classify("again", name, "q1");
    calls += getInformation("info", name);
    return request(texts(QUESTIONS) + readCalls(calls));
}

// The answer to askQuestions from a classifier that holds what buildRequest
// trains: the library's own results, written by the writer whose format the
// golden documents fix.
inline std::string questionsAnswer(const std::string& responseNamespace,
                                   const borvane::classifier::Classifier& library) {
    const std::unique_ptr<borvane::quarvel::Response> answer(
        borvane::quarvel::XmlResponseFactoryImpl(responseNamespace)
            .create(borvane::quarvel::ProtocolVersion::fromNumber(1.01)));
    for (const auto& [id, text] : QUESTIONS) {
        answer->classify("c-" + id, library.classify(text));
        borvane::classifier::KeywordCollector keywords(30, 0.45);
        library.classifyKeywords(text, keywords);
        answer->classifyKeywords("k-" + id, keywords);
    }
    answer->classify("again", library.classify(QUESTIONS[0].second));
    answer->getInformation("info", library.getInformation());
    return answer->toString();
}

// Classifier names that would reach outside the classifier folder, or that
// no file name may carry.
inline const std::vector<std::string> HOSTILE_NAMES = {
    "../victim", "a/b", "..", "", std::string(300, 'n'), "a&#9;b", "a&#10;b", ".hidden", "a\\b", "c:victim"};

// Every kind of call with the classifier name, one request each.
inline std::vector<std::string> hostileRequests(const std::string& name) {
    const std::string text = plainTexts({{"t", "x"}});
    return {
        request(text + readCalls(classify("r", name, "t"))),
        request(text + readCalls(classifyKeywords("r", name, "t"))),
        request(readCalls(getInformation("r", name))),
        request(writeCalls(name, create("w"))),
        request(writeCalls(name, removeClassifier("w"))),
        request(text + writeCalls(name, train("w", "c", "t"))),
    };
}

// Every file and folder below a folder, with the content of the files.
inline std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        files[entry.path().string()] = entry.is_regular_file() ? filetest::readText(entry.path()) : "(folder)";
    }
    return files;
}

// Clients that train and classify one classifier at the same time: the
// classifier "shared" with the classes "a" and "b", into which half of the
// requests train one text while the other half classify it.
namespace sharedload {

inline const std::string TEXT = "red green blue red";

inline std::string creation() {
    return request(writeCalls("shared", create("1") + addClass("2", "a") + addClass("3", "b")));
}

inline std::string informationRequest() { return request(readCalls(getInformation("i", "shared"))); }

struct Result {
    int answered;
    int trained;
};

// Starts clients threads at once; each makes its asker (a callable from a
// request to its answer) with makeAsker on its own thread, then sends
// requests requests through it, training and classifying by turns. Counts
// the answers with status 2000 and the requests that trained.
template <class MakeAsker>
Result run(int clients, int requests, MakeAsker makeAsker) {
    const std::string text = plainTexts({{"t", TEXT}});
    const std::string train = request(text + writeCalls("shared", testsupport::requests::train("1", "a", "t")));
    const std::string classify = request(
        text + readCalls(testsupport::requests::classify("1", "shared", "t") + classifyKeywords("2", "shared", "t")));
    testsupport::StartLine start(static_cast<std::size_t>(clients));
    std::atomic<int> answered{0};
    std::atomic<int> trained{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            auto ask = makeAsker();
            if (!start.arriveAndWait()) return;
            for (int i = 0; i < requests; ++i) {
                const bool training = (i + t) % 2 == 0;
                const std::string answer = ask(training ? train : classify);
                if (answer.find("statusCode=\"2000\"") != std::string::npos) ++answered;
                if (training) ++trained;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return {answered.load(), trained.load()};
}

// The answer to informationRequest once TEXT was trained trained times.
inline std::string information(const std::string& responseNamespace, int trained) {
    borvane::classifier::ClassifierImpl library(nullptr, 5, 0.05);
    library.addClass("a");
    library.addClass("b");
    for (int i = 0; i < trained; ++i) library.train("a", TEXT);
    library.compact();
    const std::unique_ptr<borvane::quarvel::Response> expected(
        borvane::quarvel::XmlResponseFactoryImpl(responseNamespace)
            .create(borvane::quarvel::ProtocolVersion::fromNumber(1.01)));
    expected->getInformation("i", library.getInformation());
    return expected->toString();
}

}  // namespace sharedload

constexpr uint64_t UNLIMITED = std::numeric_limits<uint64_t>::max();

// The request processor of one connection over a registry in a fresh
// classifier folder, with the shipped schemas, built by RequestServices as
// the start-up builds it, over the registry tests' file services and memory
// status and the log. The thread that makes it keeps an initialiser for its
// life.
class Server {
public:
    // requestSchemaText: a request schema of the test's in place of the
    // shipped one; hooks: the request hooks (none by default); base: where
    // the classifier folder goes (the system's temporary folder when empty);
    // requestBudget: the budget of requests and answers in bytes (0: the
    // machine's); idleDelay: how long no large request is served before it
    // gives back kept buffers.
    explicit Server(const std::string& requestSchemaText = "", borvane::quarvel::XmlHookFactory* hooks = nullptr,
                    const std::string& base = "", uint64_t maxInput = UNLIMITED, uint64_t requestBudget = 0,
                    std::chrono::milliseconds idleDelay = borvane::quarvel::RequestBudget::IDLE_DELAY)
        : _folder(base),
          log(doubles.log),
          services(settings(requestSchemaText, maxInput, requestBudget, idleDelay), &doubles.log, &doubles.memory,
                   doubles.files(), &_terminateHandler, hooks),
          processor(services.makeProcessor()) {}

    // Another processor on the same registry, for another thread (which needs
    // an initialiser of its own).
    std::unique_ptr<borvane::quarvel::StringClassifier> makeProcessor() { return services.makeProcessor(); }

    // The answer to request, which the test fails unless it is well-formed.
    std::string ask(const std::string& request) { return wellFormed(processor->classify(request)); }

    const std::string& folder() const { return _folder.path(); }
    std::string path(const std::string& name) const { return _folder / (name + ".dat"); }
    bool fileExists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    bool registered(const std::string& name) { return static_cast<bool>(services.registry().find(path(name))); }

private:
    borvane::quarvel::RequestServices::Settings settings(const std::string& requestSchemaText, uint64_t maxInput,
                                                         uint64_t requestBudget, std::chrono::milliseconds idleDelay) {
        borvane::quarvel::RequestServices::Settings settings;
        settings.maxInput = maxInput;
        settings.requestBudget = requestBudget;
        settings.idleDelay = idleDelay;
        // The prefix of the classifier files' paths, as configured roots are.
        settings.classifierRootPath = _folder.path() + "/";
        settings.requestSchemaPath = schemaPath("RequestSchema.xsd");
        settings.requestSchemaText = requestSchemaText;
        settings.responseSchemaPath = schemaPath("ResponseSchema.xsd");
        settings.requestsFolder = _folder.path() + "/requests/";
        return settings;
    }

    windows::com::ComInitializer _com;
    platformtest::LockFolder _locks;
    testsupport::TempFolder _folder;

public:
    registrytest::Services doubles;
    LinesLog& log;

private:
    borvane::quarvel::TerminateHandlerImpl _terminateHandler{&log};

public:
    borvane::quarvel::RequestServices services;
    std::unique_ptr<borvane::quarvel::StringClassifier> processor;
};

// The server's request path on 127.0.0.1 at a port of the system's choice:
// a Server's request services under the accept server with logging threads,
// as the start-up serves them; stopped and joined at the end.
class Served {
public:
    // processors: what makes the connections' request processors in place of
    // the request services (which still write the error answers), when not
    // null. requestBudget, idleDelay: as Server's.
    explicit Served(uint64_t maxInput = UNLIMITED, int32_t maxClients = 4, const std::string& base = "",
                    borvane::quarvel::StringClassifierFactory* processors = nullptr, uint64_t requestBudget = 0,
                    std::chrono::milliseconds idleDelay = borvane::quarvel::RequestBudget::IDLE_DELAY)
        : server("", nullptr, base, maxInput, requestBudget, idleDelay),
          _params(*server.services.connectionParams()),
          _tcp(&_threads, 0, maxClients, 64, &_params, &_serverLog, net::socket::ListenOn::LOOPBACK),
          port(_tcp.localPort()) {
        if (processors) _params.classifierFactory = processors;
        _tcp.start();
    }
    ~Served() {
        _tcp.stop();
        _tcp.join();
    }

    // As Server's; any thread may ask.
    std::string ask(const std::string& request) const { return wellFormed(sockettest::ask(port, request)); }

private:
    net::socket::SocketInitializerImpl _sockets;

public:
    Server server;

private:
    using Tcp =
        net::server::ThreadServer<borvane::quarvel::ClassifyConnection, const borvane::quarvel::ConnectionParams*>;

    borvane::quarvel::ConnectionParams _params;
    windows::seh::SehExceptionMapperImpl _mapper;
    borvane::quarvel::QuarvelThreadLog _threadLog{&server.log};
    platform::thread::LoggingThreadFactoryImpl _threads{nullptr, &_threadLog, &_mapper};
    borvane::quarvel::ServerLog _serverLog{&server.log};
    Tcp _tcp;

public:
    const uint16_t port;
};

}  // namespace protocoltest
