#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/util/Base64EncoderImpl.h"
#include "server/XmlVocabulary.h"

// Request documents for tests and benchmarks, in the request namespace and
// with the protocol's names. Pieces join as strings: a request is
// request(texts(...) + readCalls(call + call ...)). Attribute values and
// plain texts are written as given, unescaped, so a test can send character
// references and odd bytes on purpose.
namespace testsupport {
namespace requests {

namespace vocabulary = borvane::quarvel::vocabulary;

// Texts by id: (id, bytes).
using Texts = std::vector<std::pair<std::string, std::string>>;

inline std::string attribute(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + value + "\"";
}

// The root element in the request namespace around body.
inline std::string request(const std::string& body, const std::string& version = "1.01") {
    return std::string("<") + vocabulary::QUARVEL + attribute("xmlns", vocabulary::REQUEST_NAMESPACE) +
           attribute(vocabulary::VERSION, version) + ">" + body + "</" + vocabulary::QUARVEL + ">";
}

inline std::string base64(const std::string& bytes) {
    std::string encoded;
    util::Base64EncoderImpl().encode(std::vector<unsigned char>(bytes.begin(), bytes.end()), encoded);
    return encoded;
}

inline std::string element(const std::string& name, const std::string& attributes, const std::string& content) {
    return "<" + name + attributes + ">" + content + "</" + name + ">";
}

// The texts as textBase64 elements, so that every byte arrives as it is.
inline std::string texts(const Texts& texts) {
    std::string content;
    for (const auto& [id, text] : texts)
        content += element(vocabulary::TEXT_BASE64, attribute(vocabulary::ID, id), base64(text));
    return element(vocabulary::TEXTS, "", content);
}

// The texts as text elements, written as given.
inline std::string plainTexts(const Texts& texts) {
    std::string content;
    for (const auto& [id, text] : texts) content += element(vocabulary::TEXT, attribute(vocabulary::ID, id), text);
    return element(vocabulary::TEXTS, "", content);
}

inline std::string readCalls(const std::string& calls) { return element(vocabulary::READ_CALLS, "", calls); }

inline std::string writeCalls(const std::string& classifier, const std::string& calls,
                              const std::string& attributes = "") {
    return element(vocabulary::WRITE_CALLS, attribute(vocabulary::CLASSIFIER_NAME, classifier) + attributes, calls);
}

// Any call element, also one the protocol does not have.
inline std::string call(const std::string& name, const std::string& id, const std::string& attributes = "") {
    return "<" + name + attribute(vocabulary::ID, id) + attributes + "/>";
}

// The read calls.
inline std::string classify(const std::string& id, const std::string& classifier, const std::string& textId) {
    return call(vocabulary::CLASSIFY, id,
                attribute(vocabulary::CLASSIFIER_NAME, classifier) + attribute(vocabulary::TEXT_ID, textId));
}
inline std::string classifyKeywords(const std::string& id, const std::string& classifier, const std::string& textId) {
    return call(vocabulary::CLASSIFY_KEYWORDS, id,
                attribute(vocabulary::CLASSIFIER_NAME, classifier) + attribute(vocabulary::TEXT_ID, textId));
}
inline std::string getInformation(const std::string& id, const std::string& classifier) {
    return call(vocabulary::GET_INFORMATION, id, attribute(vocabulary::CLASSIFIER_NAME, classifier));
}

// The write calls, on the classifier that writeCalls names.
inline std::string create(const std::string& id) { return call(vocabulary::CREATE, id); }
// The call "remove" (named apart from the C library's remove).
inline std::string removeClassifier(const std::string& id) { return call(vocabulary::REMOVE, id); }
inline std::string addClass(const std::string& id, const std::string& className) {
    return call(vocabulary::ADD_CLASS, id, attribute(vocabulary::CLASS_NAME, className));
}
inline std::string removeClass(const std::string& id, const std::string& className) {
    return call(vocabulary::REMOVE_CLASS, id, attribute(vocabulary::CLASS_NAME, className));
}
inline std::string train(const std::string& id, const std::string& className, const std::string& textId) {
    return call(vocabulary::TRAIN, id,
                attribute(vocabulary::CLASS_NAME, className) + attribute(vocabulary::TEXT_ID, textId));
}
inline std::string untrain(const std::string& id, const std::string& className, const std::string& textId) {
    return call(vocabulary::UNTRAIN, id,
                attribute(vocabulary::CLASS_NAME, className) + attribute(vocabulary::TEXT_ID, textId));
}

}  // namespace requests
}  // namespace testsupport
