#pragma once

#include <memory>
#include <string>

#include "platform/windows/com/xml/ExceptionThrower.h"

namespace windows {
namespace com {
namespace xml {

class Document;

namespace detail {
struct SchemaCollection;
}

// A set of compiled XSD schemas, each under its target namespace, against
// which documents made with the cache are validated. Copies share the set.
//
// Fill it on one thread (with a live windows::com::ComInitializer), then
// hand it to documents on any thread: from then on it is only read, and
// adding to it while other threads validate is not allowed. Throws
// SchemaCacheException.
class SchemaCache : public ExceptionThrower {
public:
    // An empty cache; throws without a ComInitializer on the thread.
    SchemaCache();
    ~SchemaCache() override = default;

    // Compiles the parsed XSD document into the cache under targetNamespace,
    // which must be the schema's target namespace; a schema already under
    // that namespace is replaced. Compiles from a copy: the document stays
    // as it is. Includes and imports are read only from local files, and
    // only when the document was parsed with setResolveExternals(true).
    // Throws "Error adding schema. " with the compiler's first complaint.
    void add(const std::string& targetNamespace, const Document& schema);

private:
    friend class Document;

    std::shared_ptr<detail::SchemaCollection> _collection;
};

}  // namespace xml
}  // namespace com
}  // namespace windows
