#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "classifier/ClassInformation.h"
#include "classifier/Classification.h"
#include "platform/windows/com/xml/SchemaCache.h"

namespace windows {
namespace com {
namespace xml {
class Document;
class Element;
}  // namespace xml
}  // namespace com
}  // namespace windows

namespace borvane {
namespace quarvel {

// What the system test reads from one answer.
struct TestResponse {
    // The root's version attribute.
    std::string version;
    bool success = false;
    // The status text of a failure; empty on success.
    std::string errorMessage;
    // statusCode::OK on success, else the status element's statusCode.
    int32_t code = 0;
    // The classify results by call id.
    std::map<std::string, classifier::Classification> responses;
    // The getInformation results by call id.
    std::map<std::string, std::vector<classifier::ClassInformation>> information;
};

// Validates answers against the response schema and reads them into
// TestResponse records. Made and used on one thread, which needs a live
// windows::com::ComInitializer for the reader's whole life.
//
// Failures are exceptions of the XML layer (windows::com::xml): a schema
// that cannot be loaded or compiled, an answer that is not well-formed or
// breaks the schema, or one that lacks what is read; a number that cannot be
// read throws exceptions::NumberFormatException.
class ResponseReader {
public:
    explicit ResponseReader(const std::string& schemaPath);

    // The status and the results of the read calls.
    TestResponse readResponse(const std::string& response) const;
    // The status only.
    TestResponse readWriteResponse(const std::string& response) const;

    // The version that error documents carry: the response schema's own.
    const std::string& errorVersion() const { return _errorVersion; }
    // Whether r was read from an error document, whose version is
    // errorVersion() whatever the request's (a success document that
    // reports a request without calls echoes the request's).
    static bool isErrorDocument(const TestResponse& r);

private:
    // Loads and validates response into document and reads the root's
    // version; returns the root.
    windows::com::xml::Element readRoot(windows::com::xml::Document& document, const std::string& response,
                                        TestResponse& r) const;
    static void readStatus(const windows::com::xml::Element& root, TestResponse& r);
    static void readReadCalls(const windows::com::xml::Element& root, TestResponse& r);

    windows::com::xml::SchemaCache _schemas;
    std::string _namespace;
    std::string _errorVersion;
};

}  // namespace quarvel
}  // namespace borvane
