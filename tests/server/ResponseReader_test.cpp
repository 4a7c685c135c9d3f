/*
 * Tests the reader that turns XML answer documents into TestResponse values. A fixture initialises
 * COM and then builds one reader from the response schema. Helper functions compose documents with
 * the server's tabs, line breaks and number forms, and each test checks what the reader gives
 * back: version, success, code, message, classification results and class information. Reads of
 * write responses keep only the status, failure documents give their code and message, and answers
 * that break the XML or the schema throw XMLException. Documents from the server's own response
 * and error writers must come back unchanged, byte for byte.
 */
#include "server/selftest/ResponseReader.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/XMLException.h"
#include "server/ProtocolTestSupport.h"
#include "server/ProtocolVersion.h"
#include "server/XmlErrorResponseImpl.h"
#include "server/XmlResponseImpl.h"
#include "support/ErrorText.h"

namespace {

using borvane::quarvel::ResponseReader;
using borvane::quarvel::TestResponse;
using windows::com::xml::XMLException;

// Only a path. The fixture's reader loads it, and the missing-schema test appends a suffix so that
// it names no file.
const std::string RESPONSE_SCHEMA = protocoltest::schemaPath("ResponseSchema.xsd");

// Needs an initialiser on the thread.
std::string responseNamespace() { return protocoltest::Schema("ResponseSchema.xsd").targetNamespace; }

// Answers as the server writes them: the tabs, line breaks and number forms
// of its writers.
std::string document(const std::string& version, const std::string& body) {
    // The body is put in as it is, so it must end with its own line break. The start tag alone
    // runs past byte 60, so the "not well-formed" case cuts inside it.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<quarvel xmlns=\"" + responseNamespace() +
           "\" version=\"" + version + "\">\n" + body + "</quarvel>";
}

// Tab-indented and self-closing, with the code 2000 that every success below reports.
const std::string SUCCESS_STATUS = "\t<status success=\"true\" statusCode=\"2000\"/>\n";

// One classify, one classifyKeywords, two getInformation and one create. Only classify reaches
// responses, and only getInformation reaches information. 4294967295 is the largest unsigned
// 32-bit value, and "1.23457e-06" is the six-digit form of the writers.
const std::string READ_RESULTS =
    "\t<readCalls>\n"
    "\t<classify id=\"c1\">\n"
    "\t\t<classification textCoverage=\"0.5\">\n"
    "\t\t\t<class className=\"eng\" p=\"0.25\"/>\n"
    "\t\t\t<class className=\"s&amp;w\" p=\"1.23457e-06\"/>\n"
    "\t\t</classification>\n"
    "\t</classify>\n"
    "\t<classifyKeywords id=\"k1\">\n"
    "\t\t<keywords>\n"
    "\t\t\t<keyword className=\"eng\" p=\"0.9\">weather</keyword>\n"
    "\t\t</keywords>\n"
    "\t</classifyKeywords>\n"
    "\t\t<getInformation id=\"i1\">\n"
    "\t\t\t<classes>\n"
    "\t\t\t\t<classInformation className=\"eng\">\n"
    "\t\t\t\t\t<uniqueFeatures>12</uniqueFeatures>\n"
    "\t\t\t\t\t<totalCount>4294967295</totalCount>\n"
    "\t\t\t\t</classInformation>\n"
    "\t\t\t\t<classInformation className=\"swe\">\n"
    "\t\t\t\t\t<uniqueFeatures>0</uniqueFeatures>\n"
    "\t\t\t\t\t<totalCount>0</totalCount>\n"
    "\t\t\t\t</classInformation>\n"
    "\t\t\t</classes>\n"
    "\t\t</getInformation>\n"
    "\t\t<getInformation id=\"i2\">\n"
    "\t\t\t<classes>\n"
    "\t\t\t</classes>\n"
    "\t\t</getInformation>\n"
    "\t</readCalls>\n"
    "\t<writeCalls>\n"
    "\t\t<create id=\"w1\"/>\n"
    "\t</writeCalls>\n";

// An error document; the message is escaped and may end with a line break.
std::string failure() {
    // The message text is followed by a line break and a tab before the closing tag. The reader
    // drops these but keeps the inner line break.
    return document("1.00",
                    "\t<status success=\"false\" statusCode=\"4000\">The classifier could not be found &amp; so "
                    "on.\nCall id: 1\n\t</status>\n");
}

// _com is declared first, so COM is initialised before _reader loads the schema and is torn down
// after it.
class ResponseReaderTest : public ::testing::Test {
protected:
    windows::com::ComInitializer _com;
    ResponseReader _reader{RESPONSE_SCHEMA};
};

// The keywords and create calls add no entry, so responses holds c1 alone. "s&amp;w" comes back
// unescaped, and class information keeps document order.
TEST_F(ResponseReaderTest, ASuccessDocumentGivesTheResultsOfItsReadCalls) {
    const TestResponse r = _reader.readResponse(document("1.01", SUCCESS_STATUS + READ_RESULTS));
    EXPECT_EQ("1.01", r.version);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(2000, r.code);
    EXPECT_EQ("", r.errorMessage);

    ASSERT_EQ(1u, r.responses.size());
    const auto& classification = r.responses.at("c1");
    // Exact double comparison works because 0.5 and 0.25 parse exactly, and 1.23457e-06 parses to
    // the same value as the literal.
    EXPECT_EQ(0.5, classification.textCoverage);
    ASSERT_EQ(2u, classification.getProbabilities().size());
    EXPECT_EQ(0.25, classification.getProbabilities().at("eng"));
    EXPECT_EQ(1.23457e-06, classification.getProbabilities().at("s&w"));

    ASSERT_EQ(2u, r.information.size());
    const auto& classes = r.information.at("i1");
    ASSERT_EQ(2u, classes.size());
    EXPECT_EQ("eng", classes[0].className);
    EXPECT_EQ(12u, classes[0].uniqueFeatures);
    EXPECT_EQ(4294967295u, classes[0].totalCount);
    EXPECT_EQ("swe", classes[1].className);
    // An empty classes element gives an empty list under i2, not a missing key.
    EXPECT_TRUE(r.information.at("i2").empty());

    EXPECT_FALSE(ResponseReader::isErrorDocument(r));
}

// A classification with no textCoverage attribute reads as coverage 0.0.
TEST_F(ResponseReaderTest, WithoutTextCoverageTheCoverageIsZero) {
    const TestResponse r = _reader.readResponse(document(
        "1.00", SUCCESS_STATUS + "\t<readCalls>\n\t<classify id=\"0\">\n\t\t<classification>\n\t\t\t<class className=\"a\" "
                                 "p=\"1\"/>\n\t\t</classification>\n\t</classify>\n\t</readCalls>\n"));
    EXPECT_EQ("1.00", r.version);
    EXPECT_EQ(0.0, r.responses.at("0").textCoverage);
    EXPECT_EQ(1.0, r.responses.at("0").getProbabilities().at("a"));
}

// The same document as the first test, read as a write response: the version and status are kept,
// and both maps stay empty.
TEST_F(ResponseReaderTest, AWriteResponseIsReadForItsStatusOnly) {
    const TestResponse r = _reader.readWriteResponse(document("1.01", SUCCESS_STATUS + READ_RESULTS));
    EXPECT_EQ("1.01", r.version);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(2000, r.code);
    EXPECT_TRUE(r.responses.empty());
    EXPECT_TRUE(r.information.empty());
}

// A success of "1" counts as true, as xs:boolean allows. The reader then reports code 2000 and no
// message, whatever the statusCode and text say.
TEST_F(ResponseReaderTest, SuccessIsCode2000WithoutMessageWhateverTheDocumentSays) {
    const TestResponse r =
        _reader.readResponse(document("1.00", "\t<status success=\"1\" statusCode=\"4000\">ignored</status>\n"));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(2000, r.code);
    EXPECT_EQ("", r.errorMessage);
}

TEST_F(ResponseReaderTest, AFailureDocumentGivesItsCodeAndMessage) {
    // Both readers, called through member pointers, must read a failure document the same way.
    for (const auto read : {&ResponseReader::readResponse, &ResponseReader::readWriteResponse}) {
        const TestResponse r = (_reader.*read)(failure());
        EXPECT_EQ("1.00", r.version);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(4000, r.code);
        // The entity is decoded, the inner line break is kept and the trailing "\n\t" is gone.
        EXPECT_EQ("The classifier could not be found & so on.\nCall id: 1", r.errorMessage);
        EXPECT_TRUE(r.responses.empty());
        EXPECT_TRUE(ResponseReader::isErrorDocument(r));
    }
}

// A 5000 failure inside a document with the request's version 1.01.
TEST_F(ResponseReaderTest, ARequestWithoutCallsIsReportedInASuccessDocument) {
    const TestResponse r = _reader.readResponse(document(
        "1.01", "\t<status success=\"false\" statusCode=\"5000\">No calls were found in the response.</status>\n"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(5000, r.code);
    // Not an error document: its version is the request's.
    EXPECT_FALSE(ResponseReader::isErrorDocument(r));
}

TEST_F(ResponseReaderTest, ErrorDocumentsCarryTheVersionOfTheResponseSchema) {
    // Error documents use the version written in the schema itself, not a request's version.
    EXPECT_EQ(protocoltest::Schema("ResponseSchema.xsd").version, _reader.errorVersion());
}

// Every case must throw XMLException from readResponse. They cover empty input, invalid bytes, a
// cut document, zero or two status elements, a missing version, a foreign namespace, a non-numeric
// code and an unknown call element.
TEST_F(ResponseReaderTest, AnswersThatCannotBeReadThrow) {
    const struct {
        const char* what;
        std::string answer;
    } cases[] = {
        {"empty", ""},
        {"random bytes", "\x81\x02 <quarvel"},
        {"not well-formed", document("1.00", SUCCESS_STATUS).substr(0, 60)},
        {"no status", document("1.00", "")},
        {"two status elements", document("1.00", SUCCESS_STATUS + SUCCESS_STATUS)},
        {"no version", "<quarvel xmlns=\"" + responseNamespace() + "\">" + SUCCESS_STATUS + "</quarvel>"},
        {"another namespace", "<quarvel xmlns=\"urn:other\" version=\"1.00\">" + SUCCESS_STATUS + "</quarvel>"},
        {"a code that is no number", document("1.00", "\t<status success=\"false\" statusCode=\"x\">m</status>\n")},
        {"an unknown call", document("1.01", SUCCESS_STATUS + "\t<readCalls>\n\t<guess id=\"1\"/>\n\t</readCalls>\n")},
    };
    for (const auto& c : cases) {
        // The check fails when errorOf reports "(no error)", and the case's name is streamed to
        // say which one failed.
        EXPECT_NE("(no error)", testsupport::errorOf<XMLException>([&] { _reader.readResponse(c.answer); })) << c.what;
    }
}

// The reader and the server's writers agree on every document the test
// reads, on the bytes of names and messages too: Latin-1 ones travel as
// references, UTF-8 ones as they are, and both come back as they were.
TEST_F(ResponseReaderTest, ReadsWhatTheServersWritersWrite) {
    borvane::classifier::Classification classification;
    classification.textCoverage = 0.75;
    classification.setProbability("eng", 0.25);
    classification.setProbability("s&w", 1);
    // One name holds a single Latin-1 byte, the next a UTF-8 sequence. Both must come back with
    // the same bytes.
    classification.setProbability("sw\xE5", 0.5);
    classification.setProbability("\xC3\xA9t\xC3\xA9", 0.125);
    // Written under both versions. For "1.00", number 1.0 is not above 1.0, so coverage reads 0.0;
    // for "1.01", the 0.75 survives.
    for (const auto& version : {borvane::quarvel::ProtocolVersion{"1.00", 1.0},
                                borvane::quarvel::ProtocolVersion{"1.01", 1.01}}) {
        SCOPED_TRACE(version.text);
        borvane::quarvel::XmlResponseImpl writer(responseNamespace(), version);
        writer.classify("c", classification);
        // One class, expected back with uniqueFeatures 3 and totalCount 7.
        writer.getInformation("i", {{"caf\xE9", 3, 7}});
        // A write call in the same document must not stop readResponse from reading the read
        // results.
        writer.create("w");
        const TestResponse r = _reader.readResponse(writer.toString());
        EXPECT_EQ(version.text, r.version);
        EXPECT_TRUE(r.success);
        EXPECT_EQ(2000, r.code);
        EXPECT_EQ(version.number > 1.0 ? 0.75 : 0.0, r.responses.at("c").textCoverage);
        EXPECT_EQ(classification.getProbabilities(), r.responses.at("c").getProbabilities());
        ASSERT_EQ(1u, r.information.at("i").size());
        EXPECT_EQ("caf\xE9", r.information.at("i")[0].className);
        EXPECT_EQ(3u, r.information.at("i")[0].uniqueFeatures);
        EXPECT_EQ(7u, r.information.at("i")[0].totalCount);
    }

    // The error writer uses the reader's errorVersion, so isErrorDocument holds for what it
    // writes.
    borvane::quarvel::XmlErrorResponseImpl errors(responseNamespace(), _reader.errorVersion());
    const TestResponse r =
        _reader.readWriteResponse(errors.write(4000, "A <bad> & \"odd\" r\xE9quest, r\xC3\xA9quest.\n"));
    EXPECT_EQ(_reader.errorVersion(), r.version);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(4000, r.code);
    EXPECT_EQ("A <bad> & \"odd\" r\xE9quest, r\xC3\xA9quest.", r.errorMessage);
    EXPECT_TRUE(ResponseReader::isErrorDocument(r));
    // An empty message is written and read back as empty under code 5030.
    const TestResponse outOfMemory = _reader.readResponse(errors.write(5030, ""));
    EXPECT_EQ(5030, outOfMemory.code);
    EXPECT_EQ("", outOfMemory.errorMessage);
}

// No fixture here, so COM is initialised locally. Constructing the reader on a path to no file
// must itself throw.
TEST(ResponseReader, AMissingSchemaThrows) {
    windows::com::ComInitializer com;
    EXPECT_NE("(no error)",
              testsupport::errorOf<XMLException>([] { ResponseReader reader(RESPONSE_SCHEMA + ".missing"); }));
}

}  // namespace
