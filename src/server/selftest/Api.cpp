/*
 * Builds request documents for the system test as plain strings. Api holds the header, the base64
 * texts and the footer. Each subclass collects its call elements in its own string, then hands
 * them to compose together with the start and end tags of its call part. The file-local helpers
 * produce tags and attribute lists by plain concatenation.
 */
#include "server/selftest/Api.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "foundation/util/Base64EncoderImpl.h"
#include "foundation/util/StringStream.h"
#include "server/XmlVocabulary.h"

namespace borvane {
namespace quarvel {

namespace v = vocabulary;

namespace {

using Attributes = std::initializer_list<std::pair<const char*, std::string>>;

// Each pair becomes a space, the name, and the value in quotes; {{"id", "7"}} gives ` id="7"`.
void appendAttributes(std::string& out, Attributes attributes) {
    for (const auto& attribute : attributes) out.append(" ").append(attribute.first).append("=\"").append(attribute.second).append("\"");
}

// startTag("texts") gives "<texts>\n"; with attributes, they sit before the closing bracket.
std::string startTag(const char* name, Attributes attributes = {}) {
    std::string tag = std::string("<") + name;
    appendAttributes(tag, attributes);
    return tag + ">\n";
}

std::string endTag(const char* name) { return std::string("</") + name + ">\n"; }

// An empty call element on a line of its own.
void appendCall(std::string& out, const char* name, Attributes attributes) {
    // appendCall(out, "create", {{"id", "a"}}) appends `<create id="a"/>\n`.
    out.append("<").append(name);
    appendAttributes(out, attributes);
    out.append("/>\n");
}

}  // namespace

// With version "1.1", the root start tag reads `<quarvel xmlns="…" version="1.1">` followed by a
// line feed.
Api::Api(const std::string& version)
    : _header(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") +
              startTag(v::QUARVEL, {{"xmlns", v::REQUEST_NAMESPACE}, {v::VERSION, version}})),
      _footer(std::string("</") + v::QUARVEL + ">") {}

void Api::addText(const std::string& id, const std::string& text) {
    std::string encoded;
    // The text's bytes are copied into a byte vector for the encoder. Base64 output contains only
    // letters, digits, '+', '/' and '=', so it can sit in the element unescaped.
    util::Base64EncoderImpl().encode(std::vector<unsigned char>(text.begin(), text.end()), encoded);
    _texts.append("<").append(v::TEXT_BASE64);
    appendAttributes(_texts, {{v::ID, id}});
    _texts.append(">").append(encoded).append(endTag(v::TEXT_BASE64));
}

std::string Api::compose(const std::string& callsStart, const std::string& calls, const std::string& callsEnd) const {
    util::StringStream<4096> out;
    out << _header.c_str();
    if (!_texts.empty()) {
        out << startTag(v::TEXTS).c_str();
        out.append(_texts.data(), _texts.size());
        out << endTag(v::TEXTS).c_str();
    }
    // When no calls were added, the start and end tags are dropped too. A WriteCallsApi without
    // calls therefore sends neither its classifierName nor its maxSize.
    if (!calls.empty()) {
        out << callsStart.c_str();
        out.append(calls.data(), calls.size());
        out << callsEnd.c_str();
    }
    out << _footer.c_str();
    // The stream's bytes are copied out, so the returned string does not depend on the stream.
    return std::string(out.c_str(), out.size());
}

ReadCallsApi::ReadCallsApi(const std::string& version) : Api(version) {}

std::string ReadCallsApi::toString() const { return compose(startTag(v::READ_CALLS), _readCalls, endTag(v::READ_CALLS)); }

void ReadCallsApi::classify(const std::string& id, const std::string& classifierName, const std::string& textId) {
    appendCall(_readCalls, v::CLASSIFY, {{v::ID, id}, {v::CLASSIFIER_NAME, classifierName}, {v::TEXT_ID, textId}});
}

WriteCallsApi::WriteCallsApi(const std::string& classifierName, const std::string& version)
    : Api(version), _classifierName(classifierName), _maxSize(0) {}

std::string WriteCallsApi::toString() const {
    // _maxSize is never set after construction, so the part always carries maxSize="0".
    const std::string start = startTag(
        v::WRITE_CALLS, {{v::CLASSIFIER_NAME, _classifierName}, {v::MAX_SIZE, std::to_string(_maxSize)}});
    return compose(start, _writeCalls, endTag(v::WRITE_CALLS));
}

void WriteCallsApi::create(const std::string& id) { appendCall(_writeCalls, v::CREATE, {{v::ID, id}}); }

void WriteCallsApi::remove(const std::string& id) { appendCall(_writeCalls, v::REMOVE, {{v::ID, id}}); }

void WriteCallsApi::addClass(const std::string& id, const std::string& className) {
    appendCall(_writeCalls, v::ADD_CLASS, {{v::ID, id}, {v::CLASS_NAME, className}});
}

void WriteCallsApi::train(const std::string& id, const std::string& className, const std::string& textId) {
    appendCall(_writeCalls, v::TRAIN, {{v::ID, id}, {v::CLASS_NAME, className}, {v::TEXT_ID, textId}});
}

}  // namespace quarvel
}  // namespace borvane
