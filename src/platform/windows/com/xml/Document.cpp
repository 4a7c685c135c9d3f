#include "platform/windows/com/xml/Document.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/util/StringHelper.h"
#include "foundation/util/StringStream.h"
#include "platform/windows/com/xml/LibXml.h"
#include "platform/windows/com/xml/XMLException.h"

namespace windows {
namespace com {
namespace xml {
namespace {

// Never the network, no entity substitution, no DTD loading; large text
// nodes; the encoding declaration is ignored (the parser reads UTF-8 that
// this layer made of the ISO-8859-1 text); errors come to the handler below
// and nowhere else.
constexpr int PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR |
                              XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
// The UTF-8 byte order mark.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// The source line of a report is cut to a window of this many characters
// around the error, so that a document on one long line does not fill the
// message.
constexpr std::size_t SOURCE_WINDOW = 160;

// What the SAX hooks of one parse share.
struct ParseState {
    detail::ErrorRecord& record;
    int depth = 0;
    int namespacesInScope = 0;
    int namespaceCounts[detail::MAX_DEPTH] = {};
};

ParseState& stateOf(void* ctx) { return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

// Ends the parse from a SAX callback with the reason at the current place.
// Like every callback of the parser, it throws nothing: a reason that cannot
// be kept for want of memory leaves the allocation failure marked.
void refuse(void* ctx, int32_t code, const char* reason) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ParseState& state = stateOf(ctx);
    if (!state.record.set) {
        try {
            state.record.assign(code, reason, ctxt->input ? ctxt->input->line : 0,
                                ctxt->input ? ctxt->input->col : 0);
        } catch (const std::bad_alloc&) {
            detail::noteAllocationFailure();
        }
    }
    xmlStopParser(ctxt);
}

void onError(void* ctx, xmlErrorPtr error) {
    if (!error) return;
    detail::recordError(&stateOf(ctx).record, error);
    // The first error decides; the parser winds down without building more
    // and without reporting every following byte.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (error->level >= XML_ERR_ERROR) {
        ctxt->disableSAX = 1;
        ctxt->instate = XML_PARSER_EOF;
    }
}

void onDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    // Refused before the internal subset is read, so no entity is ever
    // declared and nothing external is named.
    refuse(ctx, XML_ERR_USER_STOP, "DTD is prohibited.");
}

void onStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                    const xmlChar** attributes) {
    // Memory ran short, or the thread's count of it has no room left: the
    // parse ends here rather than building the rest for nothing.
    if (detail::allocationFailed()) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        return;
    }
    ParseState& state = stateOf(ctx);
    if (state.depth >= detail::MAX_DEPTH) {
        refuse(ctx, XML_ERR_INTERNAL_ERROR, "Excessive depth in document: more than 256 nested elements");
        return;
    }
    if (state.namespacesInScope + nbNamespaces > detail::MAX_NAMESPACES_IN_SCOPE) {
        refuse(ctx, XML_ERR_INTERNAL_ERROR, "Excessive number of namespace declarations in scope: more than 256");
        return;
    }
    state.namespaceCounts[state.depth++] = nbNamespaces;
    state.namespacesInScope += nbNamespaces;
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                          attributes);
}

void onEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    ParseState& state = stateOf(ctx);
    if (state.depth > 0) state.namespacesInScope -= state.namespaceCounts[--state.depth];
}

std::size_t findFrom(std::string_view text, std::size_t from, std::string_view what) {
    return from <= text.size() ? text.find(what, from) : std::string_view::npos;
}

// The offset of the first start tag with more than MAX_ATTRIBUTES
// attributes (namespace declarations included), or npos. libxml2 checks the
// attributes of a tag for duplicates pairwise before any callback sees the
// tag, so such a tag must be refused before the parse. Reads tags the way
// the parser does for well-formed text; what it misreads in malformed text
// the parser refuses anyway.
std::size_t findCrowdedStartTag(std::string_view text) {
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != npos) {
        const std::size_t tag = i++;
        if (i >= text.size()) return npos;
        const char kind = text[i];
        if (kind == '!') {
            if (text.compare(i, 3, "!--") == 0) {
                i = findFrom(text, i + 3, "-->");
            } else if (text.compare(i, 8, "![CDATA[") == 0) {
                i = findFrom(text, i + 8, "]]>");
            } else {
                return npos;  // a DOCTYPE (refused) or malformed
            }
            if (i == npos) return npos;
            continue;
        }
        if (kind == '?') {
            if ((i = findFrom(text, i + 1, "?>")) == npos) return npos;
            continue;
        }
        if (kind == '/') continue;
        int attributes = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"' || c == '\'') {
                if ((i = text.find(c, i + 1)) == npos) return npos;
            } else if (c == '=') {
                if (++attributes > detail::MAX_ATTRIBUTES) return tag;
            } else if (c == '>' || c == '<') {
                break;
            }
        }
    }
    return npos;
}

// Line (from 1) and column (from 1) of an offset.
void positionOf(std::string_view text, std::size_t offset, int32_t& line, int32_t& column) {
    line = 1;
    std::size_t lineStart = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos && at < offset; at = text.find('\n', at + 1)) {
        ++line;
        lineStart = at + 1;
    }
    column = static_cast<int32_t>(offset - lineStart + 1);
}

// The text of line (from 1) without its line break (nor anything after a zero), cut to SOURCE_WINDOW
// characters around column; none when the text has no such line.
std::optional<std::string> sourceLine(std::string_view text, int32_t line, int32_t column) {
    if (line < 1) return std::nullopt;
    std::size_t start = 0;
    for (int32_t i = 1; i < line; ++i) {
        const std::size_t next = text.find('\n', start);
        if (next == std::string_view::npos) return std::nullopt;
        start = next + 1;
    }
    if (start >= text.size()) return std::nullopt;
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    // Like every text the parser hands out, the line ends at a zero.
    end = std::min(end, text.find('\0', start));
    if (end - start > SOURCE_WINDOW) {
        const std::size_t at = column > 0 ? static_cast<std::size_t>(column - 1) : 0;
        std::size_t from = at > SOURCE_WINDOW / 2 ? at - SOURCE_WINDOW / 2 : 0;
        if (from > end - start - SOURCE_WINDOW) from = end - start - SOURCE_WINDOW;
        start += from;
        end = start + SOURCE_WINDOW;
    }
    return std::string(text.substr(start, end - start));
}

// Parses utf8, the parser's text made of a document's text. Returns the
// document, or null when the parse failed (the reason in record); throws
// std::bad_alloc when memory ran out.
xmlDocPtr parseUtf8(std::string_view utf8, const char* url, detail::ErrorRecord& record) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        detail::clearAllocationFailure();
        throw std::bad_alloc();
    }
    ParseState state{record};
    ctxt->_private = &state;
    ctxt->sax->serror = onError;
    ctxt->sax->internalSubset = onDoctype;
    ctxt->sax->startElementNs = onStartElement;
    ctxt->sax->endElementNs = onEndElement;
    xmlCtxtUseOptions(ctxt, PARSE_OPTIONS);
    // The input is made here rather than by xmlCtxtReadMemory, which loses
    // its buffer when the copy of the text cannot be made. No encoding: the
    // text is UTF-8 already, so the parser converts nothing (and cannot fail
    // to).
    xmlParserInputBufferPtr buffer = xmlAllocParserInputBuffer(XML_CHAR_ENCODING_NONE);
    if (buffer && !utf8.empty() &&
        xmlParserInputBufferPush(buffer, static_cast<int>(utf8.size()), utf8.data()) < 0) {
        xmlFreeParserInputBuffer(buffer);
        buffer = nullptr;
    }
    xmlParserInputPtr input = buffer ? xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE) : nullptr;
    if (buffer && !input) xmlFreeParserInputBuffer(buffer);
    // The context owns the input once pushed (and frees it when the push
    // fails).
    if (input && inputPush(ctxt, input) >= 0) {
        if (url) input->filename = reinterpret_cast<char*>(xmlStrdup(BAD_CAST url));
        xmlParseDocument(ctxt);
    }
    xmlDocPtr doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    // A stopped parse may still hand over the part it built.
    const bool wellFormed = ctxt->wellFormed && ctxt->nsWellFormed;
    xmlFreeParserCtxt(ctxt);
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> owner(doc, xmlFreeDoc);
    // Whatever the parser made of it, a parse that ran short of memory
    // answers for want of memory.
    detail::throwIfAllocationFailed();
    if (doc && !record.set && wellFormed) return owner.release();
    owner.reset();
    if (!record.set) record.assign(XML_ERR_INTERNAL_ERROR, "The document could not be parsed.", 0, 0);
    return nullptr;
}

// Parses text (8-bit text read as ISO-8859-1), or returns null with the
// reason in record; throws std::bad_alloc when memory runs out.
xmlDocPtr parseText(std::string_view text, const char* url, detail::ErrorRecord& record) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        record.assign(XML_ERR_INTERNAL_ERROR, "The document is larger than 2147483647 bytes.", 0, 0);
        return nullptr;
    }
    int32_t line = 0;
    int32_t column = 0;
    // The parser would take a zero for the end of the text and read no
    // further; XML has no such character, so the document is not
    // well-formed.
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) {
        positionOf(text, zero, line, column);
        record.assign(XML_ERR_INVALID_CHAR, "Char 0x0 out of allowed range", line, column);
        return nullptr;
    }
    const std::size_t crowded = findCrowdedStartTag(text);
    if (crowded != std::string_view::npos) {
        positionOf(text, crowded, line, column);
        record.assign(XML_ERR_INTERNAL_ERROR, "Excessive number of attributes on an element: more than 256", line,
                      column);
        return nullptr;
    }
    // Text of ASCII alone is its own UTF-8.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return parseUtf8(text, url, record);
    const detail::CountedBytes counted(detail::parserTextSize(text) + 1);
    const std::string utf8 = detail::toParserText(text);
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        record.assign(XML_ERR_INTERNAL_ERROR, "The document is larger than 2147483647 bytes.", 0, 0);
        return nullptr;
    }
    return parseUtf8(utf8, url, record);
}

// Whether the text starts with an XML declaration.
bool declares(std::string_view text) {
    return text.size() > 5 && text.compare(0, 5, "<?xml") == 0 &&
           (text[5] == ' ' || text[5] == '\t' || text[5] == '\r' || text[5] == '\n');
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads "xmlns:prefix='namespace' ..." into prefixes; false when malformed.
bool parseNamespaces(std::string_view text, std::vector<std::pair<std::string, std::string>>& prefixes) {
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < text.size() && isSpace(text[i])) ++i;
    };
    for (skipSpaces(); i < text.size(); skipSpaces()) {
        if (text.compare(i, 5, "xmlns") != 0) return false;
        i += 5;
        std::string_view prefix;
        const bool isDefault = i >= text.size() || text[i] != ':';
        if (!isDefault) {
            const std::size_t start = ++i;
            while (i < text.size() && !isSpace(text[i]) && text[i] != '=' && text[i] != ':' && text[i] != '\'' &&
                   text[i] != '"' && text[i] != '\0')
                ++i;
            prefix = text.substr(start, i - start);
            if (prefix.empty()) return false;
        }
        skipSpaces();
        if (i >= text.size() || text[i] != '=') return false;
        ++i;
        skipSpaces();
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return false;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view uri = text.substr(i + 1, close - i - 1);
        if (uri.find('\0') != std::string_view::npos) return false;
        i = close + 1;
        if (i < text.size() && !isSpace(text[i])) return false;
        if (!isDefault) prefixes.emplace_back(detail::toParserText(prefix), detail::toParserText(uri));
    }
    return true;
}

using BufferOwner = std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)>;

}  // namespace

Document::ParseError::ParseError() : _hasRecord(false), _text("Could not get parse error object.") {}

Document::ParseError::ParseError(int32_t errorCode, std::optional<std::string> reason, int32_t line,
                                 int32_t linePosition, std::optional<std::string> sourceText)
    : _hasRecord(true),
      _errorCode(errorCode),
      _reason(std::move(reason)),
      _line(line),
      _linePosition(linePosition),
      _sourceText(std::move(sourceText)) {}

std::string parseErrorText(const Document::ParseError& error) {
    if (!error._hasRecord) return error._text;
    const std::string reason = error._reason ? detail::narrowOrNotAvailable(*error._reason) : "N/A";
    util::StringStream<2048> text;
    text << "Error Code: " << static_cast<long long>(error._errorCode) << "\n";
    text << "Line: " << static_cast<long long>(error._line) << "\n";
    text << "Row: " << static_cast<long long>(error._linePosition) << "\n";
    text << "Description: ";
    text.append(reason.data(), reason.size());
    text << "\nError line: ";
    // The source line is the document's own 8-bit text already.
    if (error._sourceText) {
        text.append(error._sourceText->data(), error._sourceText->size());
    } else {
        text << "N/A";
    }
    text << "\n";
    return std::string(text.c_str(), text.size());
}

Document::Document() { createInstance(); }

Document::Document(const SchemaCache& schemas) {
    createInstance();
    _schemas = schemas._collection;
}

Document::~Document() = default;

void Document::clear() { clear(ParseError(0, std::nullopt, 0, 0, std::nullopt)); }

void Document::createInstance() {
    errno = 0;
    check<DocumentException>(detail::comInitialized() ? RESULT_OK : RESULT_NOT_INITIALIZED, errno,
                             "Error when creating the DOM_DOCUMENT_INSTANCE.");
    _namespaces = std::make_shared<detail::SelectionNamespaces>();
    clear();
}

void Document::clear(const ParseError& report) {
    detail::clearAllocationFailure();
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> empty(xmlNewDoc(BAD_CAST "1.0"), xmlFreeDoc);
    detail::throwIfAllocationFailed();
    if (!empty) throw std::bad_alloc();
    _tree = std::make_shared<detail::Tree>(empty.get(), _namespaces, false, false);
    empty.release();
    _parseError = report;
}

void Document::setResolveExternals(bool resolve) { _resolveExternals = resolve; }

bool Document::parse(std::string_view text, const char* url, int& error) {
    // A byte order mark names the encoding that the text is read in anyway.
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) text.remove_prefix(BYTE_ORDER_MARK.size());
    errno = 0;
    detail::ErrorRecord record;
    detail::clearAllocationFailure();
    xmlDocPtr doc = parseText(text, url, record);
    error = errno;
    if (!doc) {
        clear(ParseError(record.code, record.message, record.line, record.column,
                         sourceLine(text, record.line, record.column)));
        return false;
    }
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> owner(doc, xmlFreeDoc);
    _tree = std::make_shared<detail::Tree>(doc, _namespaces, _resolveExternals, declares(text));
    owner.release();
    _parseError = ParseError(0, std::nullopt, 0, 0, std::nullopt);
    return true;
}

void Document::load(const std::string& fileName) {
    errno = 0;
    std::vector<char> bytes;
    try {
        bytes = io::filesystem::LoadFileImpl().load(fileName, 0);
    } catch (const io::filesystem::LoadFileException& e) {
        const int error = errno;
        clear(ParseError(XML_IO_LOAD_ERROR, detail::toParserText(e.what()), 0, 0, std::nullopt));
        check<DocumentException>(RESULT_FALSE, error, "Error when loading the XML document ", fileName, "\n\n",
                                 parseErrorText(_parseError));
    }
    int error = 0;
    const bool parsed = parse(std::string_view(bytes.data(), bytes.size()), fileName.c_str(), error);
    check<DocumentException>(parsed ? RESULT_OK : RESULT_FALSE, error, "Error when loading the XML document ",
                             fileName, "\n\n", parseErrorText(_parseError));
}

void Document::loadXml(const std::string& xml) {
    int error = 0;
    const bool parsed = parse(xml, nullptr, error);
    if (!parsed) {
        check<DocumentException>(RESULT_FALSE, error, "Error when loading the XML document from the memory.\n\n",
                                 parseErrorText(_parseError));
    }
}

std::string Document::getXml() const {
    errno = 0;
    detail::clearAllocationFailure();
    BufferOwner buffer(xmlBufferCreate(), xmlBufferFree);
    xmlSaveCtxtPtr save = buffer ? xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL) : nullptr;
    bool saved = save && xmlSaveDoc(save, _tree->doc()) >= 0;
    if (save && xmlSaveClose(save) < 0) saved = false;
    const int error = errno;
    detail::throwIfAllocationFailed();
    check<DocumentException>(saved ? RESULT_OK : RESULT_FAIL, error,
                             "Error when saving the xml to memory on an xml document.");
    std::wstring text;
    if (_tree->declared()) {
        text = L"<?xml version=\"";
        text += detail::toWide(_tree->doc()->version);
        text += L"\"?>\n";
    }
    text += detail::toWide(xmlBufferContent(buffer.get()), static_cast<std::size_t>(xmlBufferLength(buffer.get())));
    try {
        return util::wideToNarrow(text);
    } catch (const util::StringHelperException& e) {
        fail<DocumentException>("An exception occured when trying to save an xml document to memory. ", e.what());
    }
}

void Document::setSelectionNamespaces(const std::string& namespaces) {
    errno = 0;
    std::vector<std::pair<std::string, std::string>> prefixes;
    const bool parsed = parseNamespaces(namespaces, prefixes);
    check<DocumentException>(parsed ? RESULT_OK : RESULT_FAIL, errno,
                             "Error when setting property \"SelectionNamespaces\".");
    _namespaces->prefixes = std::move(prefixes);
    ++_namespaces->generation;
}

NodeList Document::selectNodes(const std::string& xpath) const {
    int error = 0;
    std::shared_ptr<const detail::Selection> selection =
        detail::select(_tree, xpath, reinterpret_cast<xmlNodePtr>(_tree->doc()), error);
    check<DocumentException>(selection ? RESULT_OK : RESULT_FAIL, error,
                             "Error when selecting nodes with the expression ", xpath, ".");
    return NodeList(std::move(selection));
}

Element Document::getSingleElement(const std::string& xpath) const {
    return Element::singleElement<DocumentException>(selectNodes(xpath), xpath);
}

Element Document::getRootElement() const { return getSingleElement("*"); }

std::string Document::getTargetNamespace() const { return getRootElement().getAttributeAsString("targetNamespace"); }

void Document::validate() const {
    errno = 0;
    detail::ErrorRecord record;
    const xmlDocPtr doc = _tree->doc();
    const xmlNodePtr root = xmlDocGetRootElement(doc);
    const detail::Schema* schema = nullptr;
    if (_schemas && root) {
        const xmlChar* rootNamespace = root->ns ? root->ns->href : BAD_CAST "";
        for (const auto& candidate : _schemas->schemas) {
            if (xmlStrEqual(BAD_CAST candidate->targetNamespace.c_str(), rootNamespace)) schema = candidate.get();
        }
        // Otherwise the first schema says that it does not declare the root.
        if (!schema && !_schemas->schemas.empty()) schema = _schemas->schemas.front().get();
    }
    if (!root) {
        record.assign(XML_SCHEMAV_DOCUMENT_ELEMENT_MISSING, "The document has no document element.", 0, 0);
    } else if (!schema) {
        record.assign(XML_SCHEMAV_CVC_ELT_1, "No schema is associated with the document.", 0, 0);
    } else {
        // A context of this validation's own: the compiled schema is shared
        // by all threads and only read.
        detail::clearAllocationFailure();
        xmlSchemaValidCtxtPtr validation = schema->takeValidation();
        if (!validation) throw std::bad_alloc();
        xmlSchemaSetValidStructuredErrors(validation, detail::recordError, &record);
        const int result = xmlSchemaValidateDoc(validation, doc);
        schema->giveBack(validation, !detail::allocationFailed());
        // A validation that ran short of memory proves nothing either way.
        detail::throwIfAllocationFailed();
        if (result != 0 && !record.set) {
            record.assign(XML_SCHEMAV_INTERNAL, "The document could not be validated.", 0, 0);
        }
    }
    const int error = errno;
    if (!record.set) return;
    const ParseError report(record.code, record.message, record.line, record.column, std::nullopt);
    check<ValidateException>(RESULT_FALSE, error, "Problems validating the xml document.\r\n",
                             parseErrorText(report));
}

Document::ParseError Document::getParseError() const { return _parseError; }

}  // namespace xml
}  // namespace com
}  // namespace windows
