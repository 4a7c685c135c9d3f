/*
 * Tests ReadCallsApi and WriteCallsApi, which build request documents as text: the declaration,
 * the quarvel root in the request namespace with its version, a texts part of base64 texts, then
 * readCalls or writeCalls. Most tests compare the exact text, with each element on a line of its
 * own. The last two load the shipped request schema through COM XML, check that its target
 * namespace is the builders' namespace, and validate each of the cases' requests against it.
 */
#include "server/selftest/Api.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "platform/windows/com/xml/XMLException.h"
#include "server/ProtocolTestSupport.h"
#include "server/XmlVocabulary.h"
#include "support/ErrorText.h"

namespace {

using borvane::quarvel::ReadCallsApi;
using borvane::quarvel::vocabulary::REQUEST_NAMESPACE;
using borvane::quarvel::WriteCallsApi;

// Every request begins with this declaration and its newline.
const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The root's opening tag with its newline; each test adds the closing tag itself.
std::string root(const std::string& version) {
    return "<quarvel xmlns=\"" + std::string(REQUEST_NAMESPACE) + "\" version=\"" + version + "\">\n";
}

// With neither texts nor calls only the root is written, and the builder accepts version 2.00 just
// as it accepts any other version.
TEST(TestApi, AnEmptyReadRequestIsTheDeclarationAndTheRootAlone) {
    EXPECT_EQ(DECLARATION + root("2.00") + "</quarvel>", ReadCallsApi("2.00").toString());
}

TEST(TestApi, ReadCallsFollowTheTextsOneElementPerLine) {
    ReadCallsApi request("1.01");
    // Latin-1 bytes go in base64 as they are; an empty text has no content.
    request.addText("0", "hej");
    request.addText("sv", "Vad g\xf6r du ikv\xe4ll");
    request.addText("empty", "");
    // classify takes the call id, the classifier name and the text id, in that order, and writes
    // them as attributes in the order of the calls.
    request.classify("c0", "test_engswe", "0");
    request.classify("c1", "other", "sv");
    EXPECT_EQ(DECLARATION + root("1.01") +
                  "<texts>\n"
                  "<textBase64 id=\"0\">aGVq</textBase64>\n"
                  "<textBase64 id=\"sv\">VmFkIGf2ciBkdSBpa3bkbGw=</textBase64>\n"
                  "<textBase64 id=\"empty\"></textBase64>\n"
                  "</texts>\n"
                  "<readCalls>\n"
                  "<classify id=\"c0\" classifierName=\"test_engswe\" textId=\"0\"/>\n"
                  "<classify id=\"c1\" classifierName=\"other\" textId=\"sv\"/>\n"
                  "</readCalls>\n"
                  "</quarvel>",
              request.toString());
}

// A part is written only once something has been added to it.
TEST(TestApi, PartsWithoutContentAreLeftOut) {
    ReadCallsApi textsOnly("1.00");
    textsOnly.addText("1", "hejsan");
    EXPECT_EQ(DECLARATION + root("1.00") + "<texts>\n<textBase64 id=\"1\">aGVqc2Fu</textBase64>\n</texts>\n</quarvel>",
              textsOnly.toString());

    ReadCallsApi callsOnly("1.00");
    // The text id need not name any added text; the builder does not check it.
    callsOnly.classify("1", "cn", "hejsan");
    EXPECT_EQ(DECLARATION + root("1.00") +
                  "<readCalls>\n<classify id=\"1\" classifierName=\"cn\" textId=\"hejsan\"/>\n</readCalls>\n</quarvel>",
              callsOnly.toString());

    // A classifier name alone does not make a writeCalls element.
    EXPECT_EQ(DECLARATION + root("1.01") + "</quarvel>", WriteCallsApi("name", "1.01").toString());
}

TEST(TestApi, WriteCallsNameTheirClassifierWithoutASizeLimit) {
    // Without a size given, maxSize is written as 0.
    WriteCallsApi request("stresstest_cls1", "1.00");
    request.addText("numbers", "0 1 2 3 4 5 6 7 8 9");
    request.create("call_1");
    request.addClass("1", "numbers");
    request.train("t1", "numbers", "numbers");
    // remove takes only a call id.
    request.remove("call_2");
    EXPECT_EQ(DECLARATION + root("1.00") +
                  "<texts>\n"
                  "<textBase64 id=\"numbers\">MCAxIDIgMyA0IDUgNiA3IDggOQ==</textBase64>\n"
                  "</texts>\n"
                  "<writeCalls classifierName=\"stresstest_cls1\" maxSize=\"0\">\n"
                  "<create id=\"call_1\"/>\n"
                  "<addClass id=\"1\" className=\"numbers\"/>\n"
                  "<train id=\"t1\" className=\"numbers\" textId=\"numbers\"/>\n"
                  "<remove id=\"call_2\"/>\n"
                  "</writeCalls>\n"
                  "</quarvel>",
              request.toString());
}

TEST(TestApi, RequestsAreInTheNamespaceOfTheShippedRequestSchema) {
    // The schema is read through COM XML, so COM must be initialized for the test's scope.
    windows::com::ComInitializer com;
    EXPECT_EQ(protocoltest::Schema("RequestSchema.xsd").targetNamespace, REQUEST_NAMESPACE);
}

// The requests of the cases are what they are meant to be for the server's
// request schema: the ones that must be bad requests break it, the others
// keep to it (a missing classifier is found out later).
TEST(TestApi, TheCasesRequestsKeepToTheRequestSchemaOrBreakItAsMeant) {
    windows::com::ComInitializer com;
    // One compiled schema cache serves every document below.
    const windows::com::xml::SchemaCache schemas = protocoltest::Schema("RequestSchema.xsd").cache();

    ReadCallsApi classify("1.01");
    classify.addText("textId1", "hejsan");
    classify.classify("1", "classifierName", "textId1");
    WriteCallsApi train("test_engswe", "1.00");
    train.addText("sweText", "Vad g\xf6r du ikv\xe4ll");
    train.create("call_1");
    train.addClass("call_2", "swe");
    train.train("call_4", "swe", "sweText");
    WriteCallsApi remove("stresstest_cls1", "1.01");
    remove.remove("call_1");
    ReadCallsApi noTexts("1.00");
    noTexts.classify("0", "test_engswe", "0");
    ReadCallsApi noCalls("1.00");
    noCalls.addText("0", "hejsan svejsan");
    ReadCallsApi twoTexts("1.00");
    twoTexts.addText("0", "hejsan svejsan");
    // The builder writes both texts; the schema refuses the duplicate id, as the case expects.
    twoTexts.addText("0", "hejsan svejsan");
    twoTexts.classify("0", "test_engswe", "0");
    ReadCallsApi twoCalls("1.00");
    twoCalls.addText("0", "hejsan svejsan");
    twoCalls.classify("0", "test_engswe", "0");
    twoCalls.classify("0", "test_engswe", "0");

    // valid tells whether the request must pass validation against the schema.
    const struct {
        const char* what;
        std::string request;
        bool valid;
    } cases[] = {
        {"classify", classify.toString(), true},
        {"train", train.toString(), true},
        {"remove", remove.toString(), true},
        {"nothing", ReadCallsApi("2.00").toString(), false},
        // The server refuses it itself, before any call runs.
        {"a call without its text", noTexts.toString(), true},
        {"texts without calls", noCalls.toString(), false},
        {"two texts of one id", twoTexts.toString(), false},
        {"two calls of one id", twoCalls.toString(), false},
    };
    for (const auto& c : cases) {
        // A new document for each case, so nothing carries over; loadXml only parses, and validate
        // checks against the cache.
        windows::com::xml::Document document(schemas);
        document.loadXml(c.request);
        // errorOf gives the ValidateException's message, or "(no error)" when validate throws
        // nothing.
        const std::string error =
            testsupport::errorOf<windows::com::xml::ValidateException>([&] { document.validate(); });
        EXPECT_EQ(c.valid, error == "(no error)") << c.what << ": " << error;
    }
}

}  // namespace
