/*
 * Sends the server one faulty request after another and checks what each answer carries: the
 * status code, the message (whole or by its start), the version, and the log and error lines it
 * leaves. It also checks that no classifier file or registry entry appears. FIXTURES holds one row
 * per fault, and everyFaultOfARequestGetsItsCodeAndMessage walks it on a single Server, clearing
 * its log before each row. withFolder puts the server's folder into the expected messages, and
 * noise makes the non-XML input. A separate test reads the namespaces and versions that the
 * request and response schemas declare.
 */
#include "server/XmlClassifier.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/ProtocolTestSupport.h"
#include "server/StatusCode.h"
#include "server/XmlVocabulary.h"

namespace {

using protocoltest::Answer;
using protocoltest::AnswerReader;
using protocoltest::LinesLog;
using testsupport::requests::request;
using protocoltest::Server;
namespace statusCode = borvane::quarvel::statusCode;

// Fixed message starts and ends that the rows build their expected texts from; READ_CALL_END and
// WRITE_CALL_END follow the "Call id" and call-name lines of a call that failed.
const std::string XML_ERROR = "Caught XMLException exception while trying to read xml parameters. ";
const std::string INVALID = "Validation of an request failed, please verify your that your XML is correct.";
const std::string INTERNAL = "An error occurred when executing a classifier query.\n\n";
const std::string READ_CALL_END =
    "\n\nOne of the read calls failed. Therefore the call sequence was not completed. Please fix the error and try "
    "again.\n";
const std::string WRITE_CALL_END =
    "\n\nOne of the write calls failed. Therefore any previous call in the request was rollbacked to avoid leaving "
    "the classifier in an undefined state (transactional behaviour). Please fix the error and try again.\n";

// Bytes that are no XML, the same in every run.
std::string noise(std::size_t size) {
    std::string bytes;
    // The seed is fixed and unsigned arithmetic wraps, so every run yields the same bytes and a
    // failing row can be reproduced.
    uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 214013u + 2531011u;
        // Only bits 16 to 23 of each state become a byte, so a request of 90 bytes takes 90 steps
        // of the generator.
        bytes += static_cast<char>((state >> 16) & 0xFF);
    }
    return bytes;
}

const std::string REQUEST_NAMESPACE = borvane::quarvel::vocabulary::REQUEST_NAMESPACE;
// A single text "t"; CLASSIFY_MISSING alone fails the text-id check before any call runs, and with
// TEXT it reaches the lookup of the classifier "missing".
const std::string TEXT = testsupport::requests::plainTexts({{"t", "hello"}});
const std::string CLASSIFY_MISSING =
    testsupport::requests::readCalls(testsupport::requests::classify("c1", "missing", "t"));

// One row of the table: a request and the answer and log lines it must produce.
struct Fixture {
    const char* name;
    std::string request;
    int32_t code;
    // The message, or its start where the rest is the parser's wording.
    std::string message;
    // When false, message need only be the answer's start, and says must appear somewhere in the
    // answer.
    bool wholeMessage;
    // The lines the request leaves in the log, by level.
    std::size_t logLines;
    std::size_t errorLines;
    // The version the answer carries ("" for the error documents' own).
    const char* version;
    // What the rest of the message says, where only its start is given.
    const char* says = "";
};

// In this table, a row that fails the schema expects one line at log level and none at error
// level, while the two rows that start with INTERNAL expect one error line and no log line.
const Fixture FIXTURES[] = {
    {"empty request", "", statusCode::BAD_REQUEST, XML_ERROR, false, 0, 0, "", "Document is empty"},
    {"random bytes", noise(90), statusCode::BAD_REQUEST, XML_ERROR, false, 0, 0, ""},
    {"not well-formed", request("<readCalls>"), statusCode::BAD_REQUEST, XML_ERROR, false, 0, 0, "", "Opening and ending tag mismatch"},
    // The echo of the offending line is cut only up to a marker that the line
    // itself holds, so its control byte stays in the message.
    {"an echo that holds the cut's marker", "<a>System error\x11</a>", statusCode::BAD_REQUEST, XML_ERROR, false, 0,
     0, "", "Description: PCDATA invalid Char value 17\nSystem error?</a>"},
    {"DOCTYPE", "<!DOCTYPE quarvel [<!ENTITY e \"x\">]>" + request("<readCalls/>"), statusCode::BAD_REQUEST,
     XML_ERROR, false, 0, 0, "", "DTD is prohibited."},
    {"foreign namespace", "<quarvel xmlns=\"urn:other\" version=\"1.01\"><readCalls/></quarvel>",
     statusCode::BAD_REQUEST, INVALID, false, 1, 0, "", "No matching global declaration"},
    {"no version", "<quarvel xmlns=\"" + REQUEST_NAMESPACE +
                       "\"><readCalls/></quarvel>",
     statusCode::BAD_REQUEST, INVALID, false, 1, 0, "", "The attribute 'version' is required"},
    {"neither texts nor calls, version 2.00", request("", "2.00"), statusCode::BAD_REQUEST, INVALID, false, 1, 0,
     ""},
    {"texts without calls", request(TEXT), statusCode::BAD_REQUEST, INVALID, false, 1, 0, ""},
    // Checked before any call runs, as the schema's checks are.
    {"a textId without its text", request(CLASSIFY_MISSING), statusCode::BAD_REQUEST,
     "The call 'c1' names the text 't', which the request does not hold.", true, 0, 0, ""},
    {"two texts of one id",
     request("<texts><text id=\"t\">a</text><text id=\"t\">b</text></texts><readCalls/>"),
     statusCode::BAD_REQUEST, INVALID, false, 1, 0, "", "Duplicate key-sequence ['t']"},
    {"two base64 texts of one id",
     request("<texts><textBase64 id=\"t\">YQ==</textBase64><textBase64 id=\"t\">Yg</textBase64></texts><readCalls/>"),
     statusCode::BAD_REQUEST, INVALID, false, 1, 0, "", "Duplicate key-sequence ['t']"},
    {"two read calls of one id",
     request(TEXT + "<readCalls><classify id=\"c\" classifierName=\"x\" textId=\"t\"/>"
                    "<getInformation id=\"c\" classifierName=\"x\"/></readCalls>"),
     statusCode::BAD_REQUEST, INVALID, false, 1, 0, "", "Duplicate key-sequence ['c'] in unique identity-constraint"},
    {"two write calls of one id",
     request("<writeCalls classifierName=\"x\"><create id=\"w\"/><remove id=\"w\"/></writeCalls>"),
     statusCode::BAD_REQUEST, INVALID, false, 1, 0, "", "Duplicate key-sequence ['w'] in unique identity-constraint"},
    {"an unknown call", request("<readCalls><guess id=\"c\" classifierName=\"x\"/></readCalls>"),
     statusCode::BAD_REQUEST, INVALID, false, 1, 0, ""},
    {"a classifier name with a separator", request("<writeCalls classifierName=\"../x\"><create id=\"w\"/></writeCalls>"),
     statusCode::BAD_REQUEST, INVALID, false, 1, 0, "", "The value '../x' is not accepted by the pattern"},
    {"texts after the calls, none of them run", request("<readCalls/><texts><text id=\"t\">a</text></texts>"),
     statusCode::INTERNAL_ERROR, "No calls were found in the response.", true, 0, 0, "1.01"},
    {"a version that is no number", request("<readCalls/>", "one"), statusCode::INTERNAL_ERROR,
     INTERNAL + "Error parsing the string [one] to a double.", false, 0, 1, ""},
    {"version 2.00 counts as 1.00", request("<readCalls/>", "2.00"), statusCode::INTERNAL_ERROR,
     "No calls were found in the response.", true, 0, 0, "1.00"},
    {"version 1.010 counts as 1.01", request("<writeCalls classifierName=\"x\"/><readCalls/>", "1.010"),
     statusCode::INTERNAL_ERROR, "No calls were found in the response.", true, 0, 0, "1.01"},
    {"a missing classifier", request(TEXT + CLASSIFY_MISSING), statusCode::BAD_REQUEST,
     "The requested classifier could not be found. '<folder>/missing.dat'.\nCall id: c1\nReadCall: classify" +
         READ_CALL_END,
     true, 0, 0, ""},
    {"a prefixed call",
     "<q:quarvel xmlns:q=\"" + REQUEST_NAMESPACE +
         "\" version=\"1.01\"><q:readCalls><q:getInformation id=\"c1\" classifierName=\"x\"/></q:readCalls>"
         "</q:quarvel>",
     statusCode::BAD_REQUEST,
     "The method q:getInformation is not supported in the readCalls sequence.\nCall id: c1\nReadCall: "
     "q:getInformation" + READ_CALL_END,
     true, 0, 0, ""},
    {"a prefixed textBase64",
     "<quarvel xmlns=\"" + REQUEST_NAMESPACE + "\" xmlns:q=\"" +
         REQUEST_NAMESPACE +
         "\" version=\"1.01\"><texts><q:textBase64 id=\"t\">aGk=</q:textBase64></texts>"
         "<writeCalls classifierName=\"x\"><create id=\"w1\"/><addClass id=\"w2\" className=\"a\"/>"
         "<train id=\"w3\" className=\"a\" textId=\"t\"/></writeCalls></quarvel>",
     statusCode::BAD_REQUEST,
     "Unrecognized text element name q:textBase64. textBase64 was expected.\nCall id: w3\nWriteCall: train" +
         WRITE_CALL_END,
     true, 0, 0, ""},
    {"maxSize out of range",
     request("<writeCalls classifierName=\"x\" maxSize=\"2147483648\"><create id=\"w1\"/></writeCalls>"),
     statusCode::INTERNAL_ERROR, INTERNAL, false, 0, 1, "", "Error converting [2147483648] to a number. The number is too large."},
    {"an unsupported write call",
     "<quarvel xmlns=\"" + REQUEST_NAMESPACE + "\" xmlns:q=\"" +
         REQUEST_NAMESPACE +
         "\" version=\"1.01\"><writeCalls classifierName=\"x\"><create id=\"w1\"/><q:remove id=\"w2\"/>"
         "</writeCalls></quarvel>",
     statusCode::BAD_REQUEST,
     "The method q:remove is not supported in the writeCalls sequence.\nCall id: w2\nWriteCall: q:remove" +
         WRITE_CALL_END,
     true, 0, 0, ""},
};

// Replaces only the first "<folder>", so "'<folder>/missing.dat'" names the file in the server's
// folder; a text without the marker comes back unchanged.
std::string withFolder(std::string text, const std::string& folder) {
    const std::string marker = "<folder>";
    const std::size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), folder);
    return text;
}

// The ComInitializer lives for the whole test, since both schemas are loaded while it exists.
TEST(RequestProcessingTest, theSchemasDeclareTheirNamespacesAndVersions) {
    const windows::com::ComInitializer com;
    const protocoltest::Schema request("RequestSchema.xsd");
    EXPECT_EQ(REQUEST_NAMESPACE, request.targetNamespace);
    EXPECT_EQ("1.01", request.version);
    AnswerReader reader;
    // The response schema is read through AnswerReader, the same object that checks the answers in
    // the other test.
    EXPECT_EQ("http://schemas.borvane.com/quarvel/1/server/ResponseSchema", reader.schema().targetNamespace);
    EXPECT_EQ("1.01", reader.schema().version);
}

TEST(RequestProcessingTest, everyFaultOfARequestGetsItsCodeAndMessage) {
    // A single server serves every row, so a row that left a file or registry entry behind would
    // also show up in the checks of later rows.
    Server server;
    AnswerReader reader;
    for (const Fixture& fixture : FIXTURES) {
        SCOPED_TRACE(fixture.name);
        // Cleared before each row, so the log counts below hold only this row's lines.
        server.log.clear();
        const Answer answer = reader.read(server.ask(fixture.request));
        EXPECT_EQ(fixture.code, answer.code);
        EXPECT_FALSE(answer.success);
        // The reader trims the status text.
        std::string expected = withFolder(fixture.message, server.folder());
        while (!expected.empty() && expected.back() == '\n') expected.pop_back();
        // After trimming, a whole message must match exactly: "…Please fix the error and try
        // again.\n" is expected without its final newline.
        if (fixture.wholeMessage) {
            EXPECT_EQ(expected, answer.message);
        } else {
            // A prefix check: if the answer is shorter than expected, substr returns the shorter
            // answer and the comparison fails.
            EXPECT_EQ(expected, answer.message.substr(0, expected.size())) << answer.message;
            // says defaults to "", which find locates at 0, so a row with no says passes this
            // check.
            EXPECT_NE(std::string::npos, answer.message.find(fixture.says)) << answer.message;
        }
        // No answer may carry the parser's "Error line" part.
        EXPECT_EQ(std::string::npos, answer.message.find("Error line")) << answer.message;
        // An empty version stands for the response schema's own version; "2.00" and "1.010" rows
        // expect "1.00" and "1.01".
        EXPECT_EQ(*fixture.version ? fixture.version : reader.schema().version, answer.version);
        EXPECT_EQ(fixture.logLines, server.log.lines(LinesLog::LOG).size());
        EXPECT_EQ(fixture.errorLines, server.log.lines(LinesLog::ERROR).size());
        // Nothing of a failed request reaches the classifier folder.
        EXPECT_FALSE(server.fileExists("x"));
        // Both the file and the registry are checked, because a write that failed must leave
        // neither a saved classifier nor a registered one under "x".
        EXPECT_FALSE(server.registered("x"));
    }
}

}  // namespace
