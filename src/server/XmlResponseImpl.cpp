/*
 * Builds the XML answer to one request. The constructor writes the declaration, the root start tag
 * and the root end tag once. Each read call (classify, classifyKeywords, getInformation) appends
 * its element to _readCalls, and each write call appends one empty element to _writeCalls, in the
 * order the calls arrive. toString joins the head, a status element, the non-empty call parts and
 * the tail into one string without emptying the parts. reset clears only the two call parts, so
 * the same head and tail serve the next answer.
 */
#include "server/XmlResponseImpl.h"

#include "foundation/debug/assertion.h"
#include "server/StatusCode.h"
#include "server/XmlText.h"
#include "server/XmlVocabulary.h"

namespace borvane {
namespace quarvel {

using namespace vocabulary;
using xmltext::appendEscaped;
using xmltext::appendNumber;
using xmltext::appendSixDigits;
using xmltext::Place;

XmlResponseImpl::XmlResponseImpl(const std::string& responseNamespace, const ProtocolVersion& version,
                                 RequestMemory* memory)
    : _version(version),
      _readCalls(memory),
      _writeCalls(memory),
      _documents(memory),
      _buffers(memory ? memory->buffers() : nullptr) {
    // Head and tail depend only on the namespace and the version, so they are built here and reset
    // leaves them alone.
    _head << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<" << QUARVEL << " xmlns=\"";
    appendEscaped(_head, responseNamespace, Place::ATTRIBUTE);
    // The version text goes in unescaped, unlike the namespace, so it must hold no quote,
    // ampersand or angle bracket.
    _head << "\" " << VERSION << "=\"" << _version.text << "\">\n";
    _tail << "</" << QUARVEL << ">";
}

void XmlResponseImpl::openReadCall(const char* indent, const char* name, const std::string& id) {
    _readCalls << indent << "<" << name << " " << ID << "=\"";
    appendEscaped(_readCalls, id, Place::ATTRIBUTE);
    _readCalls << "\">\n";
}

void XmlResponseImpl::classify(const std::string& id, const borvane::classifier::Classification& classification) {
    // Without the assertion, a classification with no classes would produce an empty
    // classification element; with it, every classify answer names at least one class.
    ASSERT(!classification.getProbabilities().empty());
    openReadCall("\t", CLASSIFY, id);
    writeClassification(classification);
    _readCalls << "\t</" << CLASSIFY << ">\n";
}

void XmlResponseImpl::writeClassification(const borvane::classifier::Classification& classification) {
    _readCalls << "\t\t<" << CLASSIFICATION;
    // Only versions strictly greater than 1.0 get textCoverage. A coverage of 0.123456789 is
    // written as textCoverage="0.123457".
    if (_version.number > 1.0) {
        _readCalls << " " << TEXT_COVERAGE << "=\"";
        appendSixDigits(_readCalls, classification.textCoverage);
        _readCalls << "\"";
    }
    _readCalls << ">\n";
    // One self-closed class element per probability. A probability of 1 is written as p="1" and
    // 0.25 as p="0.25".
    for (const auto& [className, probability] : classification.getProbabilities()) {
        _readCalls << "\t\t\t<" << CLASS << " " << CLASS_NAME << "=\"";
        appendEscaped(_readCalls, className, Place::ATTRIBUTE);
        _readCalls << "\" " << P << "=\"";
        appendSixDigits(_readCalls, probability);
        _readCalls << "\"/>\n";
    }
    _readCalls << "\t\t</" << CLASSIFICATION << ">\n";
}

void XmlResponseImpl::classifyKeywords(const std::string& id, const borvane::classifier::KeywordCollector& keywords) {
    openReadCall("\t", CLASSIFY_KEYWORDS, id);
    writeKeywords(keywords);
    _readCalls << "\t</" << CLASSIFY_KEYWORDS << ">\n";
}

void XmlResponseImpl::writeKeywords(const borvane::classifier::KeywordCollector& keywords) {
    _readCalls << "\t\t<" << KEYWORDS << ">\n";
    // The heap's own iteration walks its array: the collector's storage order.
    for (const borvane::classifier::Keyword& keyword : keywords.heap()) {
        _readCalls << "\t\t\t<" << KEYWORD << " " << CLASS_NAME << "=\"";
        appendEscaped(_readCalls, keyword.className, Place::ATTRIBUTE);
        _readCalls << "\" " << P << "=\"";
        appendSixDigits(_readCalls, keyword.probability);
        // Tokens are element content: tabs and line feeds stay raw there, and only a carriage
        // return becomes &#13;.
        _readCalls << "\">";
        // The keyword extractor keeps no markup in a token, but a token may
        // hold Latin-1 bytes or end inside a UTF-8 sequence it was cut in.
        appendEscaped(_readCalls, std::string_view(keyword.token, static_cast<std::size_t>(keyword.tokenLength)),
                      Place::CONTENT);
        _readCalls << "</" << KEYWORD << ">\n";
    }
    _readCalls << "\t\t</" << KEYWORDS << ">\n";
}

void XmlResponseImpl::getInformation(const std::string& id,
                                     const std::vector<borvane::classifier::ClassInformation>& records) {
    // Two tabs here against one for classify and classifyKeywords, so only the whitespace between
    // elements differs.
    openReadCall("\t\t", GET_INFORMATION, id);
    _readCalls << "\t\t\t<" << CLASSES << ">\n";
    for (const borvane::classifier::ClassInformation& record : records) {
        _readCalls << "\t\t\t\t<" << CLASS_INFORMATION << " " << CLASS_NAME << "=\"";
        appendEscaped(_readCalls, record.className, Place::ATTRIBUTE);
        _readCalls << "\">\n\t\t\t\t\t<" << UNIQUE_FEATURES << ">";
        // The cast makes the argument match "%llu" whatever unsigned width the field has; a count
        // of 42 is written as 42.
        appendNumber(_readCalls, "%llu", static_cast<unsigned long long>(record.uniqueFeatures));
        _readCalls << "</" << UNIQUE_FEATURES << ">\n\t\t\t\t\t<" << TOTAL_COUNT << ">";
        appendNumber(_readCalls, "%llu", static_cast<unsigned long long>(record.totalCount));
        _readCalls << "</" << TOTAL_COUNT << ">\n\t\t\t\t</" << CLASS_INFORMATION << ">\n";
    }
    _readCalls << "\t\t\t</" << CLASSES << ">\n\t\t</" << GET_INFORMATION << ">\n";
}

// A write call answers with its id alone; its element being present is the whole result.
void XmlResponseImpl::writeCall(const char* name, const std::string& id) {
    _writeCalls << "\t\t<" << name << " " << ID << "=\"";
    appendEscaped(_writeCalls, id, Place::ATTRIBUTE);
    _writeCalls << "\"/>\n";
}

void XmlResponseImpl::create(const std::string& id) { writeCall(CREATE, id); }
void XmlResponseImpl::remove(const std::string& id) { writeCall(REMOVE, id); }
void XmlResponseImpl::addClass(const std::string& id) { writeCall(ADD_CLASS, id); }
void XmlResponseImpl::removeClass(const std::string& id) { writeCall(REMOVE_CLASS, id); }
void XmlResponseImpl::train(const std::string& id) { writeCall(TRAIN, id); }
void XmlResponseImpl::untrain(const std::string& id) { writeCall(UNTRAIN, id); }

std::string XmlResponseImpl::toString() {
    // The status line and the part elements take less than this.
    constexpr std::size_t MARKUP = 128;
    // For example, a 120-byte head, 300 bytes of read calls, no write calls and a 10-byte tail
    // reserve 430 + 128 = 558 bytes, so the appends below need no further growth.
    const std::size_t room = _head.size() + _readCalls.size() + _writeCalls.size() + _tail.size() + MARKUP;
    // A large one in a buffer of an answer sent before, when there is one.
    std::string document = takeBuffer(_documents, _buffers, room);
    document.append(_head.c_str(), _head.size());
    document += "\t<";
    document += STATUS;
    document += " ";
    document += SUCCESS;
    // The failure status appears only when both parts are empty; a single write call is enough for
    // success.
    if (_readCalls.size() == 0 && _writeCalls.size() == 0) {
        document += "=\"false\" ";
        document += STATUS_CODE;
        document += "=\"";
        document += std::to_string(statusCode::INTERNAL_ERROR);
        document += "\">No calls were found in the response.</";
        document += STATUS;
        document += ">\n";
    } else {
        document += "=\"true\" ";
        document += STATUS_CODE;
        document += "=\"";
        document += std::to_string(statusCode::OK);
        document += "\"/>\n";
        // An empty part is skipped whole, so an answer with only write calls has no readCalls
        // element at all.
        const auto part = [&document](const char* name, const auto& calls) {
            if (calls.size() == 0) return;
            document += "\t<";
            document += name;
            document += ">\n";
            document.append(calls.c_str(), calls.size());
            document += "\t</";
            document += name;
            document += ">\n";
        };
        part(READ_CALLS, _readCalls);
        part(WRITE_CALLS, _writeCalls);
    }
    // The tail ends without a line feed, so the document ends exactly at the root end tag.
    document.append(_tail.c_str(), _tail.size());
    return document;
}

// _documents is left alone, so texts that toString already handed out stay counted after a reset.
void XmlResponseImpl::reset() {
    _readCalls.clear();
    _writeCalls.clear();
}

XmlResponseFactoryImpl::XmlResponseFactoryImpl(const std::string& responseNamespace)
    : _namespace(responseNamespace) {}

// Each call builds a new document with its own copy of the namespace, and the caller owns the
// returned object.
Response* XmlResponseFactoryImpl::create(const ProtocolVersion& version, RequestMemory* memory) {
    return new XmlResponseImpl(_namespace, version, memory);
}

}  // namespace quarvel
}  // namespace borvane
