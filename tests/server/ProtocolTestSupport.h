#pragma once

// The request processor over a real registry in a temporary classifier
// folder, the shipped request and response schemas, a log that keeps its
// lines, and a reader of answers that validates each one against the
// response schema.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/Classifier.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/KeywordCollector.h"
#include "foundation/FileTestSupport.h"
#include "foundation/util/Base64EncoderImpl.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "platform/windows/com/xml/XMLException.h"
#include "server/Log.h"
#include "server/ProtocolVersion.h"
#include "server/RegistryTestSupport.h"
#include "server/XmlClassifier.h"
#include "server/XmlErrorResponseImpl.h"
#include "server/XmlHookImpl.h"
#include "server/XmlResponseImpl.h"
#include "support/StartLine.h"

namespace protocoltest {

using windows::com::xml::Document;
using windows::com::xml::Element;
using windows::com::xml::SchemaCache;

// The target namespace of the shipped request schema.
inline const std::string REQUEST_NAMESPACE = "http://schemas.borvane.com/quarvel/1/server/RequestSchema";

inline std::string schemaPath(const std::string& name) {
    return std::string(QUARVEL_TEST_DATA_DIR) + "/../../xml/schemas/server/" + name;
}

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

// Keeps every line written to it, with its level.
class LinesLog : public borvane::quarvel::Log {
public:
    enum Level { LOG, ERROR, TEST, FAILURE };
    using Line = std::pair<Level, std::string>;

    void assertion(const char*, const char* description, const char*, uint32_t) override {
        add(FAILURE, description ? description : "");
    }
    void log(const std::string& text) override { add(LOG, text); }
    void log(const char* text) override { add(LOG, text); }
    void error(const std::string& text) override { add(ERROR, text); }
    void error(const char* text) override { add(ERROR, text); }
    void test(const std::string& text) override { add(TEST, text); }
    void test(const char* text) override { add(TEST, text); }
    void failure(const std::string&, const std::string& description, const std::string&, int) override {
        add(FAILURE, description);
    }

    std::vector<Line> lines() {
        std::lock_guard<std::mutex> held(_mutex);
        return _lines;
    }
    // Whether a line of level with text is written before the limit passes.
    bool waitFor(Level level, const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> held(_mutex);
        return _added.wait_for(held, limit, [&] {
            return std::find(_lines.begin(), _lines.end(), Line(level, text)) != _lines.end();
        });
    }
    std::vector<std::string> lines(Level level) {
        std::vector<std::string> found;
        for (const Line& line : lines())
            if (line.first == level) found.push_back(line.second);
        return found;
    }
    void clear() {
        std::lock_guard<std::mutex> held(_mutex);
        _lines.clear();
    }

private:
    void add(Level level, const std::string& text) {
        std::lock_guard<std::mutex> held(_mutex);
        _lines.emplace_back(level, text);
        _added.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _added;
    std::vector<Line> _lines;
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
// valid against the shipped response schema. Use it on one thread.
class AnswerReader {
public:
    AnswerReader() : _schema("ResponseSchema.xsd"), _schemas(_schema.cache()), _document(_schemas) {
        _document.setSelectionNamespaces("xmlns:qv='" + _schema.targetNamespace + "'");
    }

    // The empty text when the answer is a valid response, else why not.
    std::string problem(const std::string& answer) {
        try {
            _document.loadXml(answer);
            _document.validate();
        } catch (const windows::com::xml::XMLException& e) {
            return e.what();
        }
        return std::string();
    }

    Answer read(const std::string& answer) {
        EXPECT_EQ("", problem(answer)) << answer;
        Answer read;
        try {
            const Element root = _document.getSingleElement("qv:quarvel");
            const Element status = root.getSingleElement("qv:status");
            read.version = root.getAttributeAsString("version");
            read.success = status.getAttributeAsBool("success");
            read.code = static_cast<int32_t>(std::stol(status.getAttributeAsString("statusCode")));
            read.message = status.getText();
        } catch (const windows::com::xml::XMLException& e) {
            ADD_FAILURE() << e.what() << "\n" << answer;
        }
        return read;
    }

    const Schema& schema() const { return _schema; }
    // The answer just read, for further selection.
    const Document& document() const { return _document; }

private:
    windows::com::ComInitializer _com;
    Schema _schema;
    SchemaCache _schemas;
    Document _document;
};

// The shipped request schema without the checks that the processor makes
// again itself: classifier names are any text, and text ids need not be
// unique nor exist.
inline std::string laxRequestSchema() {
    std::string schema = filetest::readText(schemaPath("RequestSchema.xsd"));
    const std::string safeName = "type=\"qv:classifierName\"";
    for (std::size_t at; (at = schema.find(safeName)) != std::string::npos;) {
        schema.replace(at, safeName.size(), "type=\"xs:string\"");
    }
    const std::size_t key = schema.find("<xs:key ");
    const std::string keyrefEnd = "</xs:keyref>";
    schema.erase(key, schema.find(keyrefEnd) + keyrefEnd.size() - key);
    return schema;
}

// A request in the request namespace.
inline std::string request(const std::string& body, const std::string& version = "1.01") {
    return "<quarvel xmlns=\"" + REQUEST_NAMESPACE + "\" version=\"" + version + "\">" +
           body + "</quarvel>";
}

// Requests are built from these pieces.
using Texts = std::vector<std::pair<std::string, std::string>>;

inline std::string base64(const std::string& bytes) {
    std::string encoded;
    util::Base64EncoderImpl().encode(std::vector<unsigned char>(bytes.begin(), bytes.end()), encoded);
    return encoded;
}

// The texts as textBase64 elements, so that every byte arrives as it is.
inline std::string texts(const Texts& texts) {
    std::string element = "<texts>";
    for (const auto& [id, text] : texts) element += "<textBase64 id=\"" + id + "\">" + base64(text) + "</textBase64>";
    return element + "</texts>";
}

inline std::string writeCalls(const std::string& classifier, const std::string& calls,
                              const std::string& attributes = "") {
    return "<writeCalls classifierName=\"" + classifier + "\"" + attributes + ">" + calls + "</writeCalls>";
}

inline std::string readCalls(const std::string& calls) { return "<readCalls>" + calls + "</readCalls>"; }

inline std::string call(const std::string& name, const std::string& id, const std::string& attributes = "") {
    return "<" + name + " id=\"" + id + "\"" + attributes + "/>";
}

inline std::string attribute(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + value + "\"";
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

// What a client asks the trained classifier, with a text that two calls
// share.
inline const Texts QUESTIONS = {{"q1", "Cheap tickets to the park, buy now!"}, {"q2", "Vi g\xe5r till stationen idag."},
                                {"q3", "\xc3\xa5\xc3\xa4\xc3\xb6 UTF-8 bytes pass as they are"}};

// One request that creates the classifier and trains it with the corpus.
inline std::string buildRequest(const std::string& name) {
    Texts all;
    std::string calls = call("create", "create");
    for (const auto& [className, documents] : CORPUS) {
        calls += call("addClass", "add-" + className, attribute("className", className));
    }
    for (const auto& [className, documents] : CORPUS) {
        for (const auto& [id, text] : documents) {
            all.emplace_back(id, text);
            calls += call("train", "train-" + id, attribute("className", className) + attribute("textId", id));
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
    for (const auto& [id, text] : QUESTIONS) {
        const std::string names = attribute("classifierName", name) + attribute("textId", id);
        calls += call("classify", "c-" + id, names) + call("classifyKeywords", "k-" + id, names);
    }
    calls += call("classify", "again", attribute("classifierName", name) + attribute("textId", "q1"));
    calls += call("getInformation", "info", attribute("classifierName", name));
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
    const std::string text = "<texts><text id=\"t\">x</text></texts>";
    const std::string named = attribute("classifierName", name);
    return {
        request(text + readCalls(call("classify", "r", named + attribute("textId", "t")))),
        request(text + readCalls(call("classifyKeywords", "r", named + attribute("textId", "t")))),
        request(readCalls(call("getInformation", "r", named))),
        request(writeCalls(name, call("create", "w"))),
        request(writeCalls(name, call("remove", "w"))),
        request(text + writeCalls(name, call("train", "w", attribute("className", "c") + attribute("textId", "t")))),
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
    return request(writeCalls("shared", call("create", "1") + call("addClass", "2", attribute("className", "a")) +
                                            call("addClass", "3", attribute("className", "b"))));
}

inline std::string informationRequest() {
    return request(readCalls(call("getInformation", "i", attribute("classifierName", "shared"))));
}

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
    const std::string text = "<texts><text id=\"t\">" + TEXT + "</text></texts>";
    const std::string train =
        request(text + writeCalls("shared", call("train", "1", attribute("className", "a") + attribute("textId", "t"))));
    const std::string classify =
        request(text + readCalls(call("classify", "1", attribute("classifierName", "shared") + attribute("textId", "t")) +
                                 call("classifyKeywords", "2",
                                      attribute("classifierName", "shared") + attribute("textId", "t"))));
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

// The processor of one connection over a registry in a fresh classifier
// folder, with the shipped schemas, built the way the start-up builds it.
// The thread that makes it keeps an initialiser for its life.
class Server {
public:
    // requestSchemaText: a request schema of the test's in place of the
    // shipped one; hooks: the request hooks (none by default); base: where
    // the classifier folder goes (the system's temporary folder when empty).
    explicit Server(const std::string& requestSchemaText = "", borvane::quarvel::XmlHookFactory* hooks = nullptr,
                    const std::string& base = "")
        : _requestSchema("RequestSchema.xsd"),
          _responseSchema("ResponseSchema.xsd"),
          _responses(_responseSchema.targetNamespace),
          _errors(_responseSchema.targetNamespace, _responseSchema.version),
          _hooks(hooks ? hooks : &_noHooks),
          registry(base) {
        if (requestSchemaText.empty()) {
            _requestCache = _requestSchema.cache();
        } else {
            Document schema;
            schema.loadXml(requestSchemaText);
            _requestCache.add(_requestSchema.targetNamespace, schema);
        }
        processor = makeProcessor();
    }

    // Another processor on the same registry, for another thread (which needs
    // an initialiser of its own).
    std::unique_ptr<borvane::quarvel::XmlClassifier> makeProcessor() {
        return std::make_unique<borvane::quarvel::XmlClassifier>(
            registry.registry.get(), &_responses, &_errors, _hooks, _requestCache, _requestSchema.targetNamespace,
            &log, registry.folder());
    }

    std::string ask(const std::string& request) { return processor->classify(request); }

    const std::string& folder() const { return registry.folder(); }
    std::string path(const std::string& name) const { return registry.path(name); }

private:
    windows::com::ComInitializer _com;
    Schema _requestSchema;
    Schema _responseSchema;
    SchemaCache _requestCache;
    borvane::quarvel::XmlResponseFactoryImpl _responses;
    borvane::quarvel::XmlErrorResponseFactoryImpl _errors;
    borvane::quarvel::EmptyXmlHookFactoryImpl _noHooks;
    borvane::quarvel::XmlHookFactory* _hooks;

public:
    LinesLog log;
    registrytest::Registry registry;
    std::unique_ptr<borvane::quarvel::XmlClassifier> processor;
};

}  // namespace protocoltest
