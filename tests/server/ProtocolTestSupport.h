#pragma once

// The request processor over a real registry in a temporary classifier
// folder, the shipped request and response schemas, a log that keeps its
// lines, and a reader of answers that validates each one against the
// response schema.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/FileTestSupport.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "platform/windows/com/xml/XMLException.h"
#include "server/Log.h"
#include "server/RegistryTestSupport.h"
#include "server/XmlClassifier.h"
#include "server/XmlErrorResponseImpl.h"
#include "server/XmlHookImpl.h"
#include "server/XmlResponseImpl.h"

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
    }

    std::mutex _mutex;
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
