#include "server/test/Api.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using borvane::quarvel::ReadCallsApi;
using borvane::quarvel::REQUEST_NAMESPACE;
using borvane::quarvel::WriteCallsApi;

const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string root(const std::string& version) {
    return "<quarvel xmlns=\"" + std::string(REQUEST_NAMESPACE) + "\" version=\"" + version + "\">\n";
}

TEST(TestApi, AnEmptyReadRequestIsTheDeclarationAndTheRootAlone) {
    EXPECT_EQ(DECLARATION + root("2.00") + "</quarvel>", ReadCallsApi("2.00").toString());
}

TEST(TestApi, ReadCallsFollowTheTextsOneElementPerLine) {
    ReadCallsApi request("1.01");
    // Latin-1 bytes go in base64 as they are; an empty text has no content.
    request.addText("0", "hej");
    request.addText("sv", "Vad g\xf6r du ikv\xe4ll");
    request.addText("empty", "");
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

TEST(TestApi, PartsWithoutContentAreLeftOut) {
    ReadCallsApi textsOnly("1.00");
    textsOnly.addText("1", "hejsan");
    EXPECT_EQ(DECLARATION + root("1.00") + "<texts>\n<textBase64 id=\"1\">aGVqc2Fu</textBase64>\n</texts>\n</quarvel>",
              textsOnly.toString());

    ReadCallsApi callsOnly("1.00");
    callsOnly.classify("1", "cn", "hejsan");
    EXPECT_EQ(DECLARATION + root("1.00") +
                  "<readCalls>\n<classify id=\"1\" classifierName=\"cn\" textId=\"hejsan\"/>\n</readCalls>\n</quarvel>",
              callsOnly.toString());

    EXPECT_EQ(DECLARATION + root("1.01") + "</quarvel>", WriteCallsApi("name", "1.01").toString());
}

TEST(TestApi, WriteCallsNameTheirClassifierWithoutASizeLimit) {
    WriteCallsApi request("stresstest_cls1", "1.00");
    request.addText("numbers", "0 1 2 3 4 5 6 7 8 9");
    request.create("call_1");
    request.addClass("1", "numbers");
    request.train("t1", "numbers", "numbers");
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

}  // namespace
