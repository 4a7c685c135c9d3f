#pragma once

// Answers read the way a client's standard parser reads them, with libxml2
// itself rather than the server's XML layer: in the encoding that the
// document declares, without recovery, so a byte that the encoding does not
// allow makes it not well-formed; and validated against a schema. Shared by
// the protocol tests and the request fuzz target. libxml2 must be set up in
// the process first (any windows::com::ComInitializer does it).

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

struct FreeDocument {
    void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};
using StrictDocument = std::unique_ptr<xmlDoc, FreeDocument>;

// The document, or null with the reason in why ("not well-formed: ...").
// Any thread may call it.
inline StrictDocument parseStrictly(const std::string& text, std::string& why) {
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) throw std::bad_alloc();
    StrictDocument document(xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), "answer", nullptr,
                                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    why.clear();
    if (!document || !parser->wellFormed) {
        xmlErrorPtr error = xmlCtxtGetLastError(parser);
        why = "not well-formed: " + std::string(error && error->message ? error->message : "(no reason)");
        document.reset();
    }
    xmlFreeParserCtxt(parser);
    return document;
}

// A compiled schema that validates strictly parsed documents. Use it on one
// thread.
class StrictSchema {
public:
    explicit StrictSchema(const std::string& schemaText) {
        xmlSchemaParserCtxtPtr parser =
            xmlSchemaNewMemParserCtxt(schemaText.data(), static_cast<int>(schemaText.size()));
        _compiled = parser ? xmlSchemaParse(parser) : nullptr;
        if (parser) xmlSchemaFreeParserCtxt(parser);
        _validation = _compiled ? xmlSchemaNewValidCtxt(_compiled) : nullptr;
        if (!_validation) throw std::runtime_error("the schema does not compile");
        xmlSchemaSetValidStructuredErrors(_validation, collect, &_errors);
    }
    ~StrictSchema() {
        xmlSchemaFreeValidCtxt(_validation);
        xmlSchemaFree(_compiled);
    }
    StrictSchema(const StrictSchema&) = delete;
    StrictSchema& operator=(const StrictSchema&) = delete;

    // The empty text when the document is valid, else why not ("not valid:
    // ...").
    std::string problem(xmlDocPtr document) {
        _errors.clear();
        if (xmlSchemaValidateDoc(_validation, document) == 0) return std::string();
        return "not valid: " + (_errors.empty() ? std::string("(no reason)") : _errors.front());
    }

    // The empty text when text is a well-formed, valid document, else why not.
    std::string problem(const std::string& text) {
        std::string why;
        const StrictDocument document = parseStrictly(text, why);
        return document ? problem(document.get()) : why;
    }

private:
    static void collect(void* errors, xmlErrorPtr error) {
        if (error && error->message) static_cast<std::vector<std::string>*>(errors)->push_back(error->message);
    }

    xmlSchemaPtr _compiled = nullptr;
    xmlSchemaValidCtxtPtr _validation = nullptr;
    std::vector<std::string> _errors;
};

}  // namespace testsupport
