#include "platform/windows/com/xml/LibXml.h"

#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xpathInternals.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#include "foundation/util/StringHelper.h"
#include "platform/windows/com/xml/ParserMemory.h"

namespace windows {
namespace com {
namespace xml {
namespace detail {
namespace {

// libxml2 releases this layer relies on (ignoring the encoding declaration,
// structured errors through the SAX handler, schemas shared by threads).
constexpr int OLDEST_PARSER_VERSION = 20900;

thread_local bool t_localResolution = false;
thread_local bool t_allocationFailed = false;
// What the parser's blocks on this thread are counted against, if anything,
// and the bytes taken (or, below 0, given back) on this thread that it has
// not been told of yet: it hears of them in steps of REPORT_STEP, so that
// the parser's many small blocks cost no call each.
thread_local ParserMemory* t_memory = nullptr;
thread_local int64_t t_unreported = 0;
constexpr int64_t REPORT_STEP = 64 << 10;
std::atomic<AllocationRefusal> g_allocationRefusal{nullptr};

bool refuses(std::size_t size) {
    const AllocationRefusal refusal = g_allocationRefusal.load(std::memory_order_relaxed);
    return refusal && refusal(size);
}

// The parser's reserve. libxml2 survives a large allocation that fails (its
// buffers grow in one piece and check), but not every small one: some of its
// validation, XPath and clean-up paths go on with what they could not get. So
// a small allocation that the system refuses is served from this reserve
// instead, and the operation under way still ends with std::bad_alloc. It
// holds blocks of 64 bytes to 64 KB in classes of powers of two, each class
// with a list of the blocks given back; its space is taken once, at the
// start, and touched only when memory runs out. Used on any thread.
class Reserve {
public:
    static constexpr std::size_t SIZE = std::size_t(4) << 20;

    // Takes the space; without it the reserve serves nothing.
    void open() {
        _begin = _next = static_cast<char*>(std::malloc(SIZE));
        _end = _begin ? _begin + SIZE : nullptr;
    }

    bool owns(const void* block) const {
        const char* at = static_cast<const char*>(block);
        return _begin && at >= _begin && at < _end;
    }

    // A block of at least size bytes, or null when size is too large or the
    // reserve is used up.
    void* allocate(std::size_t size) {
        int kind = 0;
        while (kind < KINDS && blockSize(kind) < size) ++kind;
        if (kind == KINDS) return nullptr;
        const std::lock_guard<std::mutex> lock(_mutex);
        char* block = _free[kind];
        if (block) {
            std::memcpy(&_free[kind], block, sizeof(char*));
        } else {
            if (!_begin || static_cast<std::size_t>(_end - _next) < HEADER + blockSize(kind)) return nullptr;
            block = _next + HEADER;
            _next += HEADER + blockSize(kind);
            std::memcpy(block - HEADER, &kind, sizeof kind);
        }
        return block;
    }

    void release(void* block) {
        char* at = static_cast<char*>(block);
        const int kind = kindOf(at);
        const std::lock_guard<std::mutex> lock(_mutex);
        std::memcpy(at, &_free[kind], sizeof(char*));
        _free[kind] = at;
    }

    std::size_t capacity(const void* block) const { return blockSize(kindOf(static_cast<const char*>(block))); }

private:
    static constexpr int KINDS = 11;
    // Keeps every block aligned as malloc's are.
    static constexpr std::size_t HEADER = alignof(std::max_align_t);

    static std::size_t blockSize(int kind) { return std::size_t(64) << kind; }
    static int kindOf(const char* block) {
        int kind;
        std::memcpy(&kind, block - HEADER, sizeof kind);
        return kind;
    }

    std::mutex _mutex;
    char* _begin = nullptr;
    char* _end = nullptr;
    char* _next = nullptr;
    char* _free[KINDS] = {};
};

Reserve g_reserve;

// Tells the thread's memory what it has not heard of yet. When it finds no
// room, the thread is marked as a failed allocation would mark it.
void report() {
    if (t_unreported > 0 && !t_memory->charge(static_cast<std::size_t>(t_unreported))) t_allocationFailed = true;
    if (t_unreported < 0) t_memory->credit(static_cast<std::size_t>(-t_unreported));
    t_unreported = 0;
}

// Counts a block of the heap that the parser took against the thread's
// memory, or one it gave back. Blocks of the reserve are not counted (their
// callers tell them apart): they serve only when memory ran out.
//
// A block counts as the system's allocator takes it: its usable bytes and
// the size word before them (a document of many small nodes takes a sixth
// or more beyond their usable bytes).
std::size_t heapBytes(void* block) { return ::malloc_usable_size(block) + sizeof(std::size_t); }

void charge(void* block) {
    if (!t_memory || !block) return;
    t_unreported += static_cast<int64_t>(heapBytes(block));
    if (t_unreported >= REPORT_STEP) report();
}

// What a block of the parser's counts, read before it is freed: its bytes
// are given back once it is gone, so the count never falls below what the
// parser holds.
std::size_t countedBytes(void* block) { return t_memory && block ? heapBytes(block) : 0; }

void credit(std::size_t bytes) {
    if (!t_memory || bytes == 0) return;
    t_unreported -= static_cast<int64_t>(bytes);
    if (t_unreported <= -REPORT_STEP) report();
}

// The parser's allocator: the C library's, with every failure marked, and
// the reserve behind it.
void* parserMalloc(std::size_t size) {
    if (void* block = refuses(size) ? nullptr : std::malloc(size)) {
        charge(block);
        return block;
    }
    t_allocationFailed = true;
    return g_reserve.allocate(size);
}

void parserFree(void* block) {
    if (g_reserve.owns(block)) {
        g_reserve.release(block);
    } else {
        const std::size_t bytes = countedBytes(block);
        std::free(block);
        credit(bytes);
    }
}

void* parserRealloc(void* block, std::size_t size) {
    if (g_reserve.owns(block)) {
        if (size == 0) {
            g_reserve.release(block);
            return nullptr;
        }
        void* moved = parserMalloc(size);
        if (!moved) return nullptr;
        std::memcpy(moved, block, std::min(size, g_reserve.capacity(block)));
        g_reserve.release(block);
        return moved;
    }
    // Asked for 0 bytes, realloc may free the block and answer null.
    if (size == 0) {
        const std::size_t bytes = countedBytes(block);
        void* left = std::realloc(block, size);
        credit(bytes);
        return left;
    }
    // The block's size is read before realloc may free it.
    const std::size_t before = countedBytes(block);
    if (void* moved = refuses(size) ? nullptr : std::realloc(block, size)) {
        if (t_memory) {
            t_unreported -= static_cast<int64_t>(before);
            charge(moved);
        }
        return moved;
    }
    t_allocationFailed = true;
    void* spare = g_reserve.allocate(size);
    if (!spare) return nullptr;
    if (block) {
        std::memcpy(spare, block, std::min(size, ::malloc_usable_size(block)));
        const std::size_t bytes = countedBytes(block);
        std::free(block);
        credit(bytes);
    }
    return spare;
}

char* parserStrdup(const char* text) {
    if (!text) return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(parserMalloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

void ignoreGenericError(void*, const char*, ...) {}

void refuseDoctypeOfInclusion(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    // A schema file read for an include or import brings no DTD either:
    // the compilation then reports that the file could not be parsed.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ctxt->wellFormed = 0;
    xmlStopParser(ctxt);
}

bool hasScheme(const char* url) {
    const char* p = url;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return false;
    for (++p; *p; ++p) {
        const char c = *p;
        if (c == ':') return true;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return false;
    }
    return false;
}

// The local path that url names, or false for anything that is not a
// local file (another scheme, another host).
bool localPath(const char* url, std::string& path) {
    if (!hasScheme(url)) {
        path = url;
        return !path.empty();
    }
    if (xmlStrncasecmp(reinterpret_cast<const xmlChar*>(url), BAD_CAST "file://", 7) != 0) return false;
    const char* rest = url + 7;
    if (xmlStrncasecmp(reinterpret_cast<const xmlChar*>(rest), BAD_CAST "localhost/", 10) == 0) rest += 9;
    if (*rest != '/') return false;
    char* unescaped = xmlURIUnescapeString(rest, 0, nullptr);
    if (!unescaped) return false;
    path = unescaped;
    xmlFree(unescaped);
    return true;
}

// Every external resource libxml2 asks for comes through here: external
// DTDs and entities (never reached, documents with a DOCTYPE are refused),
// schema locations of instance documents (refused) and the includes and
// imports of a schema being compiled, which are read from local files only
// and only when the schema document asked for external resolution.
xmlParserInputPtr loadEntity(const char* url, const char*, xmlParserCtxtPtr ctxt) {
    std::string path;
    if (!t_localResolution || !url || !localPath(url, path)) return nullptr;
    if (ctxt && ctxt->sax) ctxt->sax->internalSubset = refuseDoctypeOfInclusion;
    return xmlNewInputFromFile(ctxt, path.c_str());
}

// Decodes one UTF-8 character and advances p; a malformed sequence counts
// as one character U+FFFD. libxml2 hands out well-formed UTF-8, so that
// branch only guards the bounds.
uint32_t nextCharacter(const unsigned char*& p, const unsigned char* end) {
    const uint32_t first = *p++;
    if (first < 0x80) return first;
    int extra;
    uint32_t value;
    if ((first & 0xE0) == 0xC0) {
        extra = 1;
        value = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        extra = 2;
        value = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        extra = 3;
        value = first & 0x07;
    } else {
        return 0xFFFD;
    }
    if (end - p < extra) {
        p = end;
        return 0xFFFD;
    }
    for (int i = 0; i < extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            p += i;
            return 0xFFFD;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    p += extra;
    return value;
}

void trimTrailingBreaks(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
}

}  // namespace

int initializeParser() {
    static int result = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::atoi(xmlParserVersion) < OLDEST_PARSER_VERSION) {
            result = ELIBBAD;
            return;
        }
        // Before anything of the parser's runs: every allocation it makes
        // from here on is one of ours.
        g_reserve.open();
        xmlMemSetup(parserFree, parserMalloc, parserRealloc, parserStrdup);
        xmlInitParser();
        // Not done by xmlInitParser in this release, and not safe to race.
        xmlSchemaInitTypes();
        xmlSetExternalEntityLoader(loadEntity);
        xmlThrDefSetGenericErrorFunc(nullptr, ignoreGenericError);
        xmlThrDefSetStructuredErrorFunc(nullptr, nullptr);
        result = 0;
    });
    return result;
}

void initializeThread() {
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

void clearAllocationFailure() { t_allocationFailed = false; }

void throwIfAllocationFailed() {
    if (t_allocationFailed) {
        t_allocationFailed = false;
        throw std::bad_alloc();
    }
}

void noteAllocationFailure() { t_allocationFailed = true; }

bool allocationFailed() { return t_allocationFailed; }

CountedBytes::CountedBytes(std::size_t bytes) : _memory(t_memory), _bytes(bytes) {
    if (_memory) report();
    if (_memory && !_memory->charge(_bytes)) {
        _memory->credit(_bytes);
        throw std::bad_alloc();
    }
}

CountedBytes::~CountedBytes() {
    if (_memory) _memory->credit(_bytes);
}

void setAllocationRefusal(AllocationRefusal refusal) { g_allocationRefusal.store(refusal); }

}  // namespace detail

ParserMemoryScope::ParserMemoryScope(ParserMemory* memory) : _previous(detail::t_memory) {
    if (detail::t_memory) detail::report();
    detail::t_memory = memory;
}

ParserMemoryScope::~ParserMemoryScope() {
    if (detail::t_memory) detail::report();
    detail::t_memory = _previous;
}

void ParserMemoryScope::report() {
    if (detail::t_memory) detail::report();
}

namespace detail {

LocalResolution::LocalResolution(bool allowed) : _previous(t_localResolution) { t_localResolution = allowed; }
LocalResolution::~LocalResolution() { t_localResolution = _previous; }

std::size_t parserTextSize(std::string_view text) {
    std::size_t high = 0;
    for (unsigned char c : text) high += c >> 7;
    return text.size() + high;
}

std::string toParserText(std::string_view text) {
    std::string out;
    out.reserve(parserTextSize(text));
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring toWide(const xmlChar* text, std::size_t length) {
    std::wstring out;
    out.reserve(length);
    const unsigned char* p = text;
    const unsigned char* end = text + length;
    while (p < end) out += static_cast<wchar_t>(nextCharacter(p, end));
    return out;
}

void appendNarrow(std::string& out, const xmlChar* text, std::size_t length) {
    const unsigned char* p = text;
    const unsigned char* end = text + length;
    while (p < end) {
        // Runs of ASCII are copied as they are.
        const unsigned char* run = p;
        while (run < end && *run < 0x80) ++run;
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run - p));
        p = run;
        if (p == end) break;
        const uint32_t c = nextCharacter(p, end);
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    }
}

std::string narrowOrNotAvailable(const std::string& parserText) {
    try {
        return util::wideToNarrow(toWide(BAD_CAST parserText.data(), parserText.size()));
    } catch (const util::StringHelperException& e) {
        return std::string("N/A - ") + e.what();
    }
}

bool equalsText(const xmlChar* parserText, std::string_view text) {
    if (!parserText) return text.empty();
    const unsigned char* p = parserText;
    const unsigned char* end = p + std::strlen(reinterpret_cast<const char*>(p));
    for (unsigned char expected : text) {
        if (p == end || nextCharacter(p, end) != expected) return false;
    }
    return p == end;
}

bool equalsQualifiedName(const xmlChar* prefix, const xmlChar* local, std::string_view text) {
    if (!prefix) return equalsText(local, text);
    const std::size_t colon = text.find(':');
    return colon != std::string_view::npos && equalsText(prefix, text.substr(0, colon)) &&
           equalsText(local, text.substr(colon + 1));
}

bool ErrorRecord::take(const xmlError& error) {
    if (set || error.level < XML_ERR_ERROR) return false;
    assign(error.code, error.message ? error.message : "", error.line, error.int2);
    return true;
}

void ErrorRecord::assign(int32_t errorCode, std::string text, int32_t errorLine, int32_t errorColumn) {
    set = true;
    code = errorCode;
    message = std::move(text);
    trimTrailingBreaks(message);
    line = errorLine;
    column = errorColumn;
}

void recordError(void* data, xmlErrorPtr error) {
    if (!data || !error) return;
    // Called by the parser: nothing may be thrown through it.
    try {
        static_cast<ErrorRecord*>(data)->take(*error);
    } catch (const std::bad_alloc&) {
        noteAllocationFailure();
    }
}

Tree::Tree(xmlDocPtr doc, std::shared_ptr<const SelectionNamespaces> namespaces, bool resolveExternals,
           bool declared)
    : _doc(doc), _namespaces(std::move(namespaces)), _resolveExternals(resolveExternals), _declared(declared) {}

namespace {

// An XPath context that a tree left, and the prefixes registered in it.
struct KeptContext {
    xmlXPathContextPtr context = nullptr;
    std::vector<std::pair<std::string, std::string>> prefixes;
};

// Never destroyed: trees may end while the process ends.
util::KeptObjects<KeptContext>& keptContexts() {
    static auto* kept = new util::KeptObjects<KeptContext>(KEPT_XPATH_CONTEXTS);
    return *kept;
}

}  // namespace

Tree::~Tree() {
    if (_xpath && _reusable) {
        // Nothing of this document stays in the context.
        _xpath->doc = nullptr;
        _xpath->node = nullptr;
        xmlResetError(&_xpath->lastError);
        KeptContext left{_xpath, std::move(_registeredPrefixes)};
        if (keptContexts().keep(left)) _xpath = nullptr;
    }
    if (_xpath) xmlXPathFreeContext(_xpath);
    xmlFreeDoc(_doc);
}

xmlXPathContextPtr Tree::takeContext() {
    KeptContext kept;
    if (keptContexts().take(kept)) {
        _registeredPrefixes = std::move(kept.prefixes);
        kept.context->doc = _doc;
        return kept.context;
    }
    xmlXPathContextPtr context = xmlXPathNewContext(_doc);
    if (!context) return nullptr;
    context->error = [](void*, xmlErrorPtr) {};
    // Reuses the evaluation's temporary objects instead of allocating them
    // for every node a predicate tests.
    xmlXPathContextSetCache(context, 1, -1, 0);
    return context;
}

xmlXPathObjectPtr Tree::select(const std::string& expression, xmlNodePtr context) {
    // The parser reads the expression up to its first zero byte.
    if (expression.find('\0') != std::string::npos) return nullptr;
    if (!_xpath) {
        _xpath = takeContext();
        if (!_xpath) return nullptr;
    }
    if (_registered != _namespaces->generation) {
        if (_registeredPrefixes != _namespaces->prefixes) {
            // Copied first: what is registered is always what
            // _registeredPrefixes says.
            std::vector<std::pair<std::string, std::string>> prefixes = _namespaces->prefixes;
            _registeredPrefixes.clear();
            xmlXPathRegisteredNsCleanup(_xpath);
            for (const auto& prefix : prefixes) {
                if (xmlXPathRegisterNs(_xpath, BAD_CAST prefix.first.c_str(), BAD_CAST prefix.second.c_str()) !=
                    0) {
                    xmlXPathRegisteredNsCleanup(_xpath);
                    return nullptr;
                }
            }
            _registeredPrefixes = std::move(prefixes);
        }
        _registered = _namespaces->generation;
    }
    _xpath->node = context;
    _xpath->contextSize = -1;
    _xpath->proximityPosition = -1;
    xmlXPathObjectPtr result = xmlXPathEval(BAD_CAST expression.c_str(), _xpath);
    // A context that ran short of memory may be left in any state.
    if (t_allocationFailed) _reusable = false;
    if (result && result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        return nullptr;
    }
    return result;
}

xmlSchemaValidCtxtPtr Schema::takeValidation() const {
    xmlSchemaValidCtxtPtr validation = nullptr;
    if (_kept.take(validation)) return validation;
    return xmlSchemaNewValidCtxt(schema);
}

void Schema::giveBack(xmlSchemaValidCtxtPtr validation, bool reusable) const {
    if (reusable) {
        // The error record it reported to was the validation's own.
        xmlSchemaSetValidStructuredErrors(validation, nullptr, nullptr);
        if (_kept.keep(validation)) return;
    }
    xmlSchemaFreeValidCtxt(validation);
}

Selection::~Selection() {
    if (result) xmlXPathFreeObject(result);
}

std::shared_ptr<const Selection> select(const std::shared_ptr<Tree>& tree, const std::string& expression,
                                        xmlNodePtr context, int& error) {
    auto selection = std::make_shared<Selection>(tree, nullptr);
    const std::string parserExpression = toParserText(expression);
    errno = 0;
    clearAllocationFailure();
    selection->result = tree->select(parserExpression, context);
    error = errno;
    // A selection that ran short of memory may have answered with fewer
    // nodes than the expression selects; the selection owns what it got.
    throwIfAllocationFailed();
    if (!selection->result) return nullptr;
    return selection;
}

Schema::~Schema() {
    _kept.drain(xmlSchemaFreeValidCtxt);
    if (schema) xmlSchemaFree(schema);
    if (source) xmlFreeDoc(source);
}

}  // namespace detail
}  // namespace xml
}  // namespace com
}  // namespace windows
