#pragma once

// What the tests of the XML layer share: an initialiser per test, the test
// schemas and documents, and the tail a failed step ends with.

#include <string>

#include <gtest/gtest.h>

#include "foundation/FileTestSupport.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "platform/windows/com/xml/XMLException.h"

namespace xmltest {

using filetest::errorOf;
using filetest::writeText;
using testsupport::TempFolder;
using windows::com::xml::Document;
using windows::com::xml::DocumentException;
using windows::com::xml::Element;
using windows::com::xml::ElementException;
using windows::com::xml::NodeList;
using windows::com::xml::NodeListException;
using windows::com::xml::SchemaCache;
using windows::com::xml::SchemaCacheException;
using windows::com::xml::ValidateException;
using windows::com::xml::XMLException;

constexpr const char* CATALOGUE_NAMESPACE = "http://quarvel.test/1/catalogue";
constexpr const char* SETTINGS_NAMESPACE = "http://quarvel.test/1/settings";

// What every checked step appends when it left errno at 0.
constexpr const char* NO_SYSTEM_ERROR = "\n\nSystem error message: Success. Error code: 0.";

inline std::string dataPath(const std::string& name) { return std::string(QUARVEL_TEST_DATA_DIR) + "/xml/" + name; }

inline std::string readData(const std::string& name) { return filetest::readText(dataPath(name)); }

// A valid catalogue with the given texts and calls (element text).
inline std::string catalogue(const std::string& texts, const std::string& calls) {
    return std::string("<catalogue xmlns=\"") + CATALOGUE_NAMESPACE + "\" version=\"1.01\"><texts>" + texts +
           "</texts><calls>" + calls + "</calls></catalogue>";
}

// The cache that holds the catalogue schema; needs an initialiser.
inline SchemaCache catalogueCache() {
    Document schema;
    schema.load(dataPath("Catalogue.xsd"));
    SchemaCache cache;
    cache.add(schema.getTargetNamespace(), schema);
    return cache;
}

// Each test runs with an initialiser on its thread.
class XmlTest : public ::testing::Test {
protected:
    windows::com::ComInitializer _com;
};

}  // namespace xmltest
