/*
 * Compiles parsed XSD documents into the shared collection, one schema per target namespace. add()
 * passes a Document's tree to compile(), which copies the document and runs libxml2's schema
 * compiler on the copy. The compiler's errors go into an ErrorRecord, and local files are opened
 * only when the tree was parsed to resolve externals. compile() then checks the root's
 * targetNamespace attribute against the namespace asked for. A failure becomes a
 * SchemaCacheException with the first recorded complaint; a success replaces the schema under that
 * namespace or is appended.
 */
#include "platform/windows/com/xml/SchemaCache.h"

#include <cerrno>
#include <new>

#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/LibXml.h"
#include "platform/windows/com/xml/XMLException.h"

namespace windows {
namespace com {
namespace xml {
namespace {

// Compiles the schema document of tree, or returns null with the reason in
// record.
std::unique_ptr<detail::Schema> compile(const detail::Tree& tree, const std::string& targetNamespace,
                                        detail::ErrorRecord& record) {
    if (!xmlDocGetRootElement(tree.doc())) {
        record.assign(XML_SCHEMAP_NOROOT, "The schema document has no document element.", 0, 0);
        return nullptr;
    }
    auto schema = std::make_unique<detail::Schema>();
    // The mark is cleared first so that the checks after xmlSchemaParse and xmlGetNoNsProp see
    // only allocations of this compilation.
    detail::clearAllocationFailure();
    // The compiler strips and keeps pointers into the document it reads,
    // so it reads a copy that lives as long as the compiled schema.
    schema->source = xmlCopyDoc(tree.doc(), 1);
    // A null copy or a null parser context can only mean the parser's memory ran out.
    xmlSchemaParserCtxtPtr parser = schema->source ? xmlSchemaNewDocParserCtxt(schema->source) : nullptr;
    if (!parser) throw std::bad_alloc();
    xmlSchemaSetParserStructuredErrors(parser, detail::recordError, &record);
    {
        // The scope closes right after the parse, putting back the thread's earlier setting before
        // the context is freed.
        detail::LocalResolution resolution(tree.resolveExternals());
        schema->schema = xmlSchemaParse(parser);
    }
    xmlSchemaFreeParserCtxt(parser);
    detail::throwIfAllocationFailed();
    // The compiler may hand back a schema and still have filed an error; either case rejects it.
    if (!schema->schema || record.set) {
        if (!record.set) record.assign(XML_SCHEMAP_INTERNAL, "The schema could not be compiled.", 0, 0);
        return nullptr;
    }
    // The compiler took the target namespace from the root's attribute.
    xmlChar* actual = xmlGetNoNsProp(xmlDocGetRootElement(tree.doc()), BAD_CAST "targetNamespace");
    const std::unique_ptr<xmlChar, void (*)(void*)> owner(actual, xmlFree);
    detail::throwIfAllocationFailed();
    const bool matches = detail::equalsText(actual, targetNamespace);
    if (!matches) {
        record.assign(XML_SCHEMAP_INTERNAL,
                      "The namespace '" + detail::toParserText(targetNamespace) +
                          "' is not the target namespace of the schema, '" +
                          (actual ? reinterpret_cast<const char*>(actual) : "") + "'.",
                      0, 0);
    }
    if (!matches) return nullptr;
    schema->targetNamespace = detail::toParserText(targetNamespace);
    return schema;
}

}  // namespace

SchemaCache::SchemaCache() {
    errno = 0;
    check<SchemaCacheException>(detail::comInitialized() ? RESULT_OK : RESULT_NOT_INITIALIZED, errno,
                                "Error creating schema cache.");
    _collection = std::make_shared<detail::SchemaCollection>();
}

void SchemaCache::add(const std::string& targetNamespace, const Document& schema) {
    errno = 0;
    detail::ErrorRecord record;
    std::unique_ptr<detail::Schema> compiled = compile(*schema._tree, targetNamespace, record);
    // errno is taken at once, before later calls can change it.
    const int error = errno;
    if (!compiled) {
        check<SchemaCacheException>(RESULT_FAIL, error, "Error adding schema. ",
                                    detail::narrowOrNotAvailable(record.message));
    }
    // Both sides are parser text; for example, an 8-bit "é" is stored as two UTF-8 bytes and
    // matches only a name converted the same way.
    for (auto& existing : _collection->schemas) {
        if (existing->targetNamespace == compiled->targetNamespace) {
            existing = std::move(compiled);
            return;
        }
    }
    _collection->schemas.push_back(std::move(compiled));
}

}  // namespace xml
}  // namespace com
}  // namespace windows
