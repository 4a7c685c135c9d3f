#pragma once

// The XML layer's side of libxml2. Included only by the .cpp files of
// windows/com and windows/com/xml: no other code sees libxml2.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/util/KeptObjects.h"

namespace windows {
namespace com {
namespace xml {

class ParserMemory;

namespace detail {

// Limits that keep a hostile document from costing more than linear time:
// libxml2 checks attributes for duplicates pairwise and looks namespace
// prefixes up through every declaration in scope. The depth is the usual
// default limit of element nesting.
constexpr int MAX_DEPTH = 256;
constexpr int MAX_ATTRIBUTES = 256;
constexpr int MAX_NAMESPACES_IN_SCOPE = 256;

// --- Initialisation (ComInitializer) ---------------------------------------

// Sets libxml2 up for the process, once: returns 0, or an errno value when
// the library cannot serve (too old). Thread-safe.
int initializeParser();
// Silences libxml2's default error output for the calling thread.
void initializeThread();
// Whether a ComInitializer lives on the calling thread.
bool comInitialized();

// --- Memory -------------------------------------------------------------------
// Every allocation of the parser goes through this layer (xmlMemSetup). One
// that fails marks the calling thread: the parser reports such a failure in
// many ways, or not at all, so each operation of the wrappers clears the mark
// before it calls the parser and throws std::bad_alloc when it finds it set
// afterwards, whatever the parser answered.

// Clears the calling thread's mark.
void clearAllocationFailure();
// Throws std::bad_alloc when an allocation of the parser failed on the
// calling thread since the mark was last cleared.
void throwIfAllocationFailed();
// For callbacks that the parser calls, which must not throw: marks the
// calling thread as if the parser's own allocation had failed.
void noteAllocationFailure();
// Whether the calling thread is marked; a parse that finds it so stops.
bool allocationFailed();

// A buffer of this layer counted against the calling thread's ParserMemory
// (if any) while it lives, as the parser's blocks are. Throws
// std::bad_alloc, counting nothing, when the memory has no room for it.
class CountedBytes {
public:
    explicit CountedBytes(std::size_t bytes);
    ~CountedBytes();
    CountedBytes(const CountedBytes&) = delete;
    CountedBytes& operator=(const CountedBytes&) = delete;

private:
    ParserMemory* _memory;
    std::size_t _bytes;
};

// Test seam: when set, every allocation of the parser on any thread asks it
// first, with the size asked for, and fails when it answers true. Set it only
// while no other thread uses the parser; null by default.
using AllocationRefusal = bool (*)(std::size_t size);
void setAllocationRefusal(AllocationRefusal refusal);

// While one lives on a thread, the entity loader may open local files for
// that thread's schema compilation; otherwise it opens nothing at all.
class LocalResolution {
public:
    explicit LocalResolution(bool allowed);
    ~LocalResolution();
    LocalResolution(const LocalResolution&) = delete;
    LocalResolution& operator=(const LocalResolution&) = delete;

private:
    bool _previous;
};

// --- Text -------------------------------------------------------------------
// The system's 8-bit text is ISO-8859-1: byte b is character U+00bb. The
// parser's text is UTF-8.

// The length of the parser text of 8-bit text.
std::size_t parserTextSize(std::string_view text);
// 8-bit text as parser text.
std::string toParserText(std::string_view text);
// Parser text as wide characters (what the original handed out).
std::wstring toWide(const xmlChar* text, std::size_t length);
inline std::wstring toWide(const xmlChar* text) {
    return text ? toWide(text, std::strlen(reinterpret_cast<const char*>(text))) : std::wstring();
}
// Appends parser text as 8-bit text; a character above 255 becomes '?'.
void appendNarrow(std::string& out, const xmlChar* text, std::size_t length);
// Parser text as 8-bit text through util::wideToNarrow, or, when a
// character does not fit, "N/A - " and the conversion's complaint.
std::string narrowOrNotAvailable(const std::string& parserText);
// Whether parser text equals the 8-bit text.
bool equalsText(const xmlChar* parserText, std::string_view text);
// Whether the qualified name prefix:local (or local without a prefix)
// equals the 8-bit text.
bool equalsQualifiedName(const xmlChar* prefix, const xmlChar* local, std::string_view text);

// --- Error records ------------------------------------------------------------

// The first error of a parse, a schema compilation or a validation.
struct ErrorRecord {
    bool set = false;
    int32_t code = 0;
    std::string message;  // parser text, without a trailing line break
    int32_t line = 0;
    int32_t column = 0;

    // Keeps the first error or fatal error; warnings are ignored. Returns
    // whether it was kept.
    bool take(const xmlError& error);
    void assign(int32_t errorCode, std::string text, int32_t errorLine, int32_t errorColumn);
};

// An xmlStructuredErrorFunc that files into the ErrorRecord at data.
void recordError(void* data, xmlErrorPtr error);

// --- Documents -------------------------------------------------------------

// The XPath prefixes of a document; trees read them when they select.
struct SelectionNamespaces {
    std::vector<std::pair<std::string, std::string>> prefixes;  // parser text
    uint64_t generation = 0;
};

// One parsed document and its XPath context. Shared by the Document that
// parsed it and every element, node and list taken from it; used by one
// thread at a time.
//
// XPath contexts outlive their trees: a tree takes one that an earlier tree
// left (with the prefixes it had registered) and leaves its own for the
// next, KEPT_XPATH_CONTEXTS of them at most in the process. Making and
// freeing a context costs a registration of every XPath function and two
// hash tables, each of which takes a lock of libxml2's that every thread
// of the process shares; a server that parses a request on each of many
// threads then waits on that lock more than it works.
class Tree {
public:
    Tree(xmlDocPtr doc, std::shared_ptr<const SelectionNamespaces> namespaces, bool resolveExternals,
         bool declared);
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    xmlDocPtr doc() const { return _doc; }
    // Whether the parse that made it was asked to resolve external
    // definitions (schema includes and imports).
    bool resolveExternals() const { return _resolveExternals; }
    // Whether the text began with an XML declaration.
    bool declared() const { return _declared; }

    // The node set that expression (parser text) selects from context, or
    // null when the expression fails or is not a node set. The caller
    // frees the result.
    xmlXPathObjectPtr select(const std::string& expression, xmlNodePtr context);

private:
    // A context taken from those that earlier trees left, or a new one;
    // null when memory ran out.
    xmlXPathContextPtr takeContext();

    xmlDocPtr _doc;
    std::shared_ptr<const SelectionNamespaces> _namespaces;
    bool _resolveExternals;
    bool _declared;
    xmlXPathContextPtr _xpath = nullptr;
    // The prefixes registered in _xpath, and the generation of _namespaces
    // that they are the prefixes of.
    std::vector<std::pair<std::string, std::string>> _registeredPrefixes;
    uint64_t _registered = ~uint64_t(0);
    // Whether _xpath may serve another tree: not once memory ran out while
    // it was used.
    bool _reusable = true;
};

// The most XPath contexts that trees leave for later ones.
constexpr std::size_t KEPT_XPATH_CONTEXTS = 64;

// The result of one selection; keeps its tree (and namespace nodes, which
// belong to the result) alive.
struct Selection {
    std::shared_ptr<Tree> tree;
    xmlXPathObjectPtr result = nullptr;

    Selection(std::shared_ptr<Tree> owner, xmlXPathObjectPtr object) : tree(std::move(owner)), result(object) {}
    ~Selection();
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

    int32_t size() const { return result && result->nodesetval ? result->nodesetval->nodeNr : 0; }
};

// The nodes that expression (8-bit text) selects from context in tree, or
// null when the expression fails; error is the errno the selection left.
std::shared_ptr<const Selection> select(const std::shared_ptr<Tree>& tree, const std::string& expression,
                                        xmlNodePtr context, int& error);

// --- Schemas -----------------------------------------------------------------

// One compiled schema and the copy of the document it was compiled from
// (the compiled form points into it).
//
// A validation context serves one validation at a time, and then the next:
// the schema keeps those that validations gave back, KEPT_VALIDATIONS at
// most, for the following ones, on any thread. Making and freeing one takes
// a lock of libxml2's that every thread of the process shares (its
// dictionary); a server that validates on many threads at once then waits
// on that lock more than it works.
struct Schema {
    static constexpr std::size_t KEPT_VALIDATIONS = 64;

    std::string targetNamespace;  // parser text
    xmlDocPtr source = nullptr;
    xmlSchemaPtr schema = nullptr;

    Schema() = default;
    ~Schema();
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    // A context for one validation against the schema: one kept, or a new
    // one; null when memory ran out.
    xmlSchemaValidCtxtPtr takeValidation() const;
    // Gives back a context that takeValidation() gave: kept for the next
    // validation when reusable (its validation did not run out of memory)
    // and there is room, else freed.
    void giveBack(xmlSchemaValidCtxtPtr validation, bool reusable) const;

private:
    mutable util::KeptObjects<xmlSchemaValidCtxtPtr> _kept{KEPT_VALIDATIONS};
};

// Filled on one thread, then only read: compiled schemas are shared by the
// validations of every thread.
struct SchemaCollection {
    std::vector<std::unique_ptr<Schema>> schemas;
};

}  // namespace detail
}  // namespace xml
}  // namespace com
}  // namespace windows
