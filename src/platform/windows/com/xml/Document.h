#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/com/xml/Element.h"
#include "platform/windows/com/xml/ExceptionThrower.h"
#include "platform/windows/com/xml/NodeList.h"
#include "platform/windows/com/xml/SchemaCache.h"

namespace windows {
namespace com {
namespace xml {

namespace detail {
class Tree;
struct SelectionNamespaces;
}  // namespace detail

// A parsed XML document with XPath selection and schema validation.
//
// Text handed in (XML text, file names, expressions, namespaces) and text
// handed out is 8-bit text read as ISO-8859-1, whatever the XML declaration
// says: byte b is character b, so UTF-8 passes through unchanged.
//
// Parsing is synchronous and closed: it reads nothing but the one file or
// text asked for, never the network, substitutes no entity beyond the five
// predefined ones and the character references, and refuses any document
// with a DOCTYPE ("DTD is prohibited."). An undeclared namespace prefix is an
// error. Text nodes may be large (the caller bounds the input); elements nest
// at most 256 deep and carry at most 256 attributes and namespace
// declarations each, with at most 256 declarations in scope.
//
// Needs a live windows::com::ComInitializer on the calling thread for its
// whole life. Not copyable; use it on one thread at a time. Elements, nodes
// and lists taken from it live on independently. Every failure throws
// DocumentException unless said otherwise; memory running out, in this
// layer or in the parser, throws std::bad_alloc from every operation.
class Document : public ExceptionThrower {
public:
    // The parser's report of an error: its code, reason, line, position in
    // the line and the source text of the line. A holder without a record
    // carries only a text instead.
    class ParseError {
    public:
        // No record: the text is "Could not get parse error object.".
        ParseError();
        // A record. reason is the parser's text (UTF-8); sourceText is 8-bit
        // text. Either may be missing.
        ParseError(int32_t errorCode, std::optional<std::string> reason, int32_t line, int32_t linePosition,
                   std::optional<std::string> sourceText);

        bool hasRecord() const { return _hasRecord; }
        int32_t errorCode() const { return _errorCode; }
        int32_t line() const { return _line; }
        int32_t linePosition() const { return _linePosition; }

    private:
        friend std::string parseErrorText(const ParseError& error);

        bool _hasRecord;
        int32_t _errorCode = 0;
        std::optional<std::string> _reason;
        int32_t _line = 0;
        int32_t _linePosition = 0;
        std::optional<std::string> _sourceText;
        std::string _text;
    };

    // An empty document.
    Document();
    // An empty document that validate() checks against the schemas of the
    // cache (shared: schemas added later count too).
    explicit Document(const SchemaCache& schemas);
    ~Document() override;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Whether the next parse lets the schema compiler read the includes and
    // imports that the document names (local files only). Off by default.
    void setResolveExternals(bool resolve);

    // Parses the file (its letter case ignored where the name does not exist
    // as given) or the text. A leading UTF-8 byte order mark is skipped; a
    // zero byte anywhere makes the text not well-formed. On failure the
    // document is empty, getParseError() tells why and the message carries
    // that report ("Error Code/Line/Row/Description/Error line"), "\n\n" and
    // the system error text. When memory runs out (also inside the parser)
    // they throw std::bad_alloc and the document keeps what it held.
    void load(const std::string& fileName);
    void loadXml(const std::string& xml);

    // Empties the document, as a new one is. What the last parse built goes
    // once no element, node or list taken from it is left.
    void clear();

    // The whole document as text (the declaration without its encoding, when
    // the parsed text had one); a character above 255 throws.
    std::string getXml() const;

    // Declares the prefixes that expressions may use, as space-separated
    // declarations xmlns:prefix='namespace' (a default declaration xmlns='...'
    // is accepted and has no effect). Replaces the previous list; holds for
    // documents parsed before and after.
    void setSelectionNamespaces(const std::string& namespaces);

    // The nodes the XPath 1.0 expression selects from the document.
    NodeList selectNodes(const std::string& xpath) const;
    // The one element the expression selects; throws for none or several.
    Element getSingleElement(const std::string& xpath) const;
    // The document element.
    Element getRootElement() const;
    // The root's attribute "targetNamespace" (of a schema document); throws
    // ElementException when it has none.
    std::string getTargetNamespace() const;

    // Validates the document against the schema of its cache whose target
    // namespace is the root's namespace (the first schema when none is).
    // Throws ValidateException with the report of the first violation.
    // Thread-safe against validations on other threads that share the cache.
    void validate() const;

    // The report of the last parse (code 0 after a successful one).
    ParseError getParseError() const;

private:
    friend class SchemaCache;

    void createInstance();
    // Parses text into the document, or empties it and keeps the report.
    // Returns whether it parsed; error is the errno the parse left.
    bool parse(std::string_view text, const char* url, int& error);
    // Empties the document and keeps the report of why.
    void clear(const ParseError& report);

    std::shared_ptr<detail::SelectionNamespaces> _namespaces;
    std::shared_ptr<detail::Tree> _tree;
    std::shared_ptr<const detail::SchemaCollection> _schemas;
    bool _resolveExternals = false;
    ParseError _parseError;
};

// The layout every parse and validation report takes:
// "Error Code: N\nLine: N\nRow: N\nDescription: ...\nError line: ...\n".
std::string parseErrorText(const Document::ParseError& error);

}  // namespace xml
}  // namespace com
}  // namespace windows
