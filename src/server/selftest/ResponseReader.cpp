/*
 * Turns the server's XML answers into TestResponse records. The constructor loads the response
 * schema once, keeps its target namespace and the version attribute on its root, and caches it for
 * validation. Each read builds a fresh Document on that cache. readRoot loads and validates the
 * answer, then binds the vocabulary prefix to the namespace so the prefixed XPath names resolve.
 * readStatus fills success, code and message. readReadCalls runs only for read requests and keeps
 * classify and getInformation results by call id.
 */
#include "server/selftest/ResponseReader.h"

#include <limits>

#include "foundation/util/Helpers.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"
#include "server/StatusCode.h"
#include "server/XmlVocabulary.h"

namespace borvane {
namespace quarvel {

namespace v = vocabulary;
using windows::com::xml::Document;
using windows::com::xml::Element;
using windows::com::xml::NodeList;

namespace {

// The message of the success document that reports a request without calls.
const char* const NO_CALLS_MESSAGE = "No calls were found in the response.";

// Goes through util::parseDouble, so attribute text that is not a number fails there instead of
// giving a default value.
double readNumber(const Element& element, const char* attribute) {
    return util::parseDouble(element.getAttributeAsString(attribute).c_str());
}

// parseInteger is bounded to 0 through UINT32_MAX, so the cast cannot narrow any value that passed
// the parse.
uint32_t readCount(const Element& element, const char* child) {
    return static_cast<uint32_t>(
        util::parseInteger(element.getSingleElement(child).getText().c_str(), 0, std::numeric_limits<uint32_t>::max()));
}

// Calls f with every element that xpath selects below parent, in document
// order.
template <class F>
void forEachElement(const Element& parent, const char* xpath, F f) {
    const NodeList nodes = parent.selectNodes(xpath);
    for (int32_t i = 0; i < nodes.getLength(); ++i) {
        const Element element(nodes.getItem(i));
        f(element);
    }
}

// The classification child is required; its textCoverage attribute is optional, and when absent
// the default of a fresh Classification stays.
classifier::Classification readClassification(const Element& call) {
    const Element classification = call.getSingleElement(v::QV_CLASSIFICATION);
    classifier::Classification result;
    if (classification.hasAttribute(v::TEXT_COVERAGE))
        result.textCoverage = readNumber(classification, v::TEXT_COVERAGE);
    // Each class child adds one name and probability pair; a name given twice goes to
    // setProbability a second time, and that call decides what stays.
    forEachElement(classification, v::QV_CLASS, [&](const Element& c) {
        result.setProbability(c.getAttributeAsString(v::CLASS_NAME), readNumber(c, v::P));
    });
    return result;
}

std::vector<classifier::ClassInformation> readInformation(const Element& call) {
    std::vector<classifier::ClassInformation> result;
    // The classes wrapper must be present. Each class-information child becomes one record, in
    // document order, with its two counts read as 32-bit values.
    forEachElement(call.getSingleElement(v::QV_CLASSES), v::QV_CLASS_INFORMATION, [&](const Element& c) {
        result.push_back({c.getAttributeAsString(v::CLASS_NAME), readCount(c, v::QV_UNIQUE_FEATURES),
                          readCount(c, v::QV_TOTAL_COUNT)});
    });
    return result;
}

}  // namespace

ResponseReader::ResponseReader(const std::string& schemaPath) {
    Document schema;
    // Lets references from the schema to other files be followed while it loads.
    schema.setResolveExternals(true);
    schema.load(schemaPath);
    // Kept for the selection namespaces that readRoot sets on every answer.
    _namespace = schema.getTargetNamespace();
    // Error documents carry this version, not the one from the request.
    _errorVersion = schema.getRootElement().getAttributeAsString(v::VERSION);
    _schemas.add(_namespace, schema);
}

TestResponse ResponseReader::readResponse(const std::string& response) const {
    TestResponse r;
    // A Document per answer over the shared cache keeps the reader free of per-answer state, which
    // is why the method can be const.
    Document document(_schemas);
    const Element root = readRoot(document, response, r);
    readStatus(root, r);
    readReadCalls(root, r);
    return r;
}

// Write requests have no read calls, so both result maps stay empty.
TestResponse ResponseReader::readWriteResponse(const std::string& response) const {
    TestResponse r;
    Document document(_schemas);
    readStatus(readRoot(document, response, r), r);
    return r;
}

bool ResponseReader::isErrorDocument(const TestResponse& r) {
    // Example: a failure with code INTERNAL_ERROR and exactly the no-calls message gives false,
    // because that document echoes the version from the request. The same code with any other
    // message gives true.
    return !r.success && !(r.code == statusCode::INTERNAL_ERROR && r.errorMessage == NO_CALLS_MESSAGE);
}

Element ResponseReader::readRoot(Document& document, const std::string& response, TestResponse& r) const {
    document.loadXml(response);
    // Validation comes before any selection, so an answer that breaks the schema throws here and
    // nothing further is read.
    document.validate();
    // Without this binding, the prefixed names in the vocabulary would match nothing in the XPath
    // queries below.
    document.setSelectionNamespaces(std::string("xmlns:") + v::PREFIX + "='" + _namespace + "'");
    Element root = document.getSingleElement(v::QV_QUARVEL);
    r.version = root.getAttributeAsString(v::VERSION);
    return root;
}

void ResponseReader::readStatus(const Element& root, TestResponse& r) {
    const Element status = root.getSingleElement(v::QV_STATUS);
    r.success = status.getAttributeAsBool(v::SUCCESS);
    // On success the code is forced to OK and the message cleared, whatever else the status
    // element holds.
    if (r.success) {
        r.code = statusCode::OK;
        r.errorMessage.clear();
    } else {
        // Parsed over the whole int32 range, so negative codes are kept as well.
        r.code = static_cast<int32_t>(util::parseInteger(status.getAttributeAsString(v::STATUS_CODE).c_str(),
                                                         std::numeric_limits<int32_t>::min(),
                                                         std::numeric_limits<int32_t>::max()));
        r.errorMessage = status.getText();
    }
}

void ResponseReader::readReadCalls(const Element& root, TestResponse& r) {
    const NodeList readCalls = root.selectNodes(v::QV_READ_CALLS);
    // An answer without read calls leaves both maps empty; only the first read-calls element is
    // walked.
    if (readCalls.getLength() == 0) return;
    // Keyword results are read past: the test asks for none.
    forEachElement(Element(readCalls.getItem(0)), "*", [&](const Element& call) {
        const std::string name = call.getTagName();
        const std::string id = call.getAttributeAsString(v::ID);
        // Children are told apart by tag name, and any other kind is skipped. A repeated id
        // replaces the earlier entry.
        if (name == v::CLASSIFY) {
            r.responses[id] = readClassification(call);
        } else if (name == v::GET_INFORMATION) {
            r.information[id] = readInformation(call);
        }
    });
}

}  // namespace quarvel
}  // namespace borvane
