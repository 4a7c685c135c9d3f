/*
 * Writes the error document. The constructor builds, once, the fixed text before and after the
 * status element, with namespace and version escaped as attribute values. Each write escapes the
 * message, cuts the parser's echoed source line out of it, and places it between that head and
 * tail with the status code as an attribute.
 */
#include "server/XmlErrorResponseImpl.h"

#include "server/XmlText.h"
#include "server/XmlVocabulary.h"

namespace borvane {
namespace quarvel {

using namespace vocabulary;

XmlErrorResponseImpl::XmlErrorResponseImpl(const std::string& responseNamespace, const std::string& version) {
    _head << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<" << QUARVEL << " xmlns=\"";
    xmltext::appendEscaped(_head, responseNamespace, xmltext::Place::ATTRIBUTE);
    _head << "\" " << VERSION << "=\"";
    xmltext::appendEscaped(_head, version, xmltext::Place::ATTRIBUTE);
    // The head stops inside the open status tag, after `success="false" `, so write can append the
    // statusCode attribute and close the tag.
    _head << "\">\n\t<" << STATUS << " " << SUCCESS << "=\"false\" ";
    _tail << "\t</" << STATUS << ">\n</" << QUARVEL << ">";
}

std::string XmlErrorResponseImpl::cleanMessage(const std::string& message) {
    std::string cleaned;
    // Allows an eighth extra for escape growth; an 800-byte message reserves 900, and more growth
    // simply reallocates.
    cleaned.reserve(message.size() + message.size() / 8);
    xmltext::appendEscaped(cleaned, message, xmltext::Place::CONTENT);
    // Parse errors echo the offending source line between these two markers;
    // the reason before them stays.
    const std::size_t echo = cleaned.find("Error line");
    if (echo != std::string::npos) {
        const std::size_t systemError = cleaned.find("System error", echo);
        if (systemError != std::string::npos) cleaned.erase(echo, systemError - echo);
    }
    return cleaned;
}

std::string XmlErrorResponseImpl::write(int32_t statusCode, const std::string& message) {
    const std::string cleaned = cleanMessage(message);
    util::StringStream<4096> document;
    document.append(_head.c_str(), _head.size());
    document << STATUS_CODE << "=\"" << static_cast<long long>(statusCode) << "\">";
    document.append(cleaned.data(), cleaned.size());
    document.append(_tail.c_str(), _tail.size());
    return std::string(document.c_str(), document.size());
}

XmlErrorResponseFactoryImpl::XmlErrorResponseFactoryImpl(const std::string& responseNamespace,
                                                         const std::string& errorVersion)
    : _namespace(responseNamespace), _errorVersion(errorVersion) {}

// The caller owns the returned writer.
ErrorResponse* XmlErrorResponseFactoryImpl::create() { return new XmlErrorResponseImpl(_namespace, _errorVersion); }

}  // namespace quarvel
}  // namespace borvane
