#pragma once

#include <string>

#include "platform/windows/com/xml/Document.h"

namespace systemtest {

// The request and response schemas as they ship with the server.
inline const std::string SCHEMA_FOLDER = std::string(QUARVEL_TEST_DATA_DIR) + "/../../xml/schemas/server/";
inline const std::string REQUEST_SCHEMA = SCHEMA_FOLDER + "RequestSchema.xsd";
inline const std::string RESPONSE_SCHEMA = SCHEMA_FOLDER + "ResponseSchema.xsd";

// The target namespace of a schema file; needs a ComInitializer.
inline std::string targetNamespace(const std::string& schemaPath) {
    windows::com::xml::Document schema;
    schema.load(schemaPath);
    return schema.getTargetNamespace();
}

inline std::string responseNamespace() { return targetNamespace(RESPONSE_SCHEMA); }

}  // namespace systemtest
