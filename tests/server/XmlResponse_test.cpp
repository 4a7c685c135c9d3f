/*
 * Checks the XML writers of success answers and of error answers. Tables of golden cases list the
 * calls made on a response of a given protocol version. Each document must match a file under
 * responses/ byte for byte, pass the answer reader's schema check, and come out the same when
 * written twice. Other tests compare the number writer with snprintf's "%.6g", run classes of
 * bytes through every writer and read them back, check that reset empties a response, and check
 * how error messages are escaped and cut.
 */
#include "server/XmlResponseImpl.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/FileTestSupport.h"
#include "server/ProtocolTestSupport.h"
#include "server/ProtocolVersion.h"
#include "server/StatusCode.h"
#include "server/XmlErrorResponseImpl.h"
#include "server/XmlText.h"

namespace {

using borvane::classifier::Classification;
using borvane::classifier::ClassInformation;
using borvane::classifier::Keyword;
using borvane::classifier::KeywordCollector;
using borvane::quarvel::ErrorResponse;
using borvane::quarvel::ProtocolVersion;
using borvane::quarvel::Response;
using borvane::quarvel::XmlErrorResponseFactoryImpl;
using borvane::quarvel::XmlErrorResponseImpl;
using borvane::quarvel::XmlResponseFactoryImpl;
using protocoltest::AnswerReader;
namespace statusCode = borvane::quarvel::statusCode;

// The two versions the goldens cover; the factory makes one response per version, so the same
// calls can give different documents (classify_100 against classify_101).
const ProtocolVersion V101 = ProtocolVersion::fromNumber(1.01);
const ProtocolVersion V100 = ProtocolVersion::fromNumber(1.0);

// Sets each named probability in the order given, so a list out of order (b before a) lets the
// golden file fix the order in which the writer puts the classes.
Classification classification(double coverage, std::vector<std::pair<std::string, double>> probabilities) {
    Classification result;
    result.textCoverage = coverage;
    for (const auto& [name, p] : probabilities) result.setProbability(name, p);
    return result;
}

// Keywords offered from the most probable down, so the collector's array
// holds them in this order.
void offer(KeywordCollector& keywords, const std::vector<Keyword>& candidates) {
    for (const Keyword& keyword : candidates) keywords.offer(keyword);
}

// An ordinary entry, a name that needs escaping with zero counts, and counts at the largest uint64
// and uint32 values, which must be written in full.
const std::vector<ClassInformation> INFORMATION = {{"spam", 12, 40}, {"ham & eggs", 0, 0},
                                                    {"big", 18446744073709551615ull, 4294967295u}};

// The name serves as the trace label and picks responses/<name>.xml; version chooses the writer,
// and calls makes the calls on it.
struct Golden {
    const char* name;
    ProtocolVersion version;
    std::function<void(Response&)> calls;
};

const Golden SUCCESS_DOCUMENTS[] = {
    {"classify_101", V101,
     [](Response& r) {
         // Out-of-order probabilities, a name with an ampersand, a value small enough for %.6g's
         // exponent form, and a name of bytes above 0x7F.
         r.classify("c1", classification(0.5, {{"b", 0.5}, {"a", 1.0}, {"A&B", 0.000001234567}, {"\xe5\xe4", 0.0}}));
     }},
    {"classify_100", V100, [](Response& r) { r.classify("c1", classification(0.25, {{"a", 0.75}, {"b", 0.25}})); }},
    {"classify_nan", V101,
     [](Response& r) {
         // A NaN coverage, an infinite probability and a huge one: the golden fixes how values
         // that are not finite or are very large are written.
         r.classify("c1", classification(std::numeric_limits<double>::quiet_NaN(),
                                         {{"a", std::numeric_limits<double>::infinity()}, {"b", 1e300}}));
     }},
    {"classifyKeywords", V101,
     [](Response& r) {
         KeywordCollector keywords(30, 0.1);
         offer(keywords, {{"cheap", 5, 0.9, 2, "spam"}, {"offer", 5, 0.75, 1, "spam"},
                          {"lunch", 5, 0.5, 1, "ham & eggs"}, {"meeting", 7, 0.25, 3, "ham & eggs"}});
         r.classifyKeywords("k1", keywords);
         // A collector given no keywords still yields a result under its id.
         r.classifyKeywords("k2", KeywordCollector(30, 0.1));
     }},
    {"getInformation", V101,
     [](Response& r) {
         r.getInformation("i1", INFORMATION);
         // An empty information list likewise still yields a result under its id.
         r.getInformation("i2", {});
     }},
    {"writeCalls", V101,
     [](Response& r) {
         // Every write method once, each under its own id.
         r.create("w1");
         r.addClass("w2");
         r.removeClass("w3");
         r.train("w4");
         r.untrain("w5");
         r.remove("w6");
     }},
    {"readAndWriteCalls", V100,
     [](Response& r) {
         // Write and read results mixed on version 1.0, in the order of the calls.
         r.train("w1");
         r.getInformation("i1", {INFORMATION[0]});
         r.classify("c1", classification(1.0, {{"spam", 1.0}}));
     }},
    {"hostileIds", V101,
     [](Response& r) {
         // Ids and class names of quotes, angle brackets, ampersands and control bytes, with an
         // embedded NUL kept by the explicit length 5. The schema check shows the document stays
         // well formed.
         r.classify("\"/><x y=\"&amp;<", classification(1.0, {{"a\"<b>", 0.5}, {std::string("\x01\t\x1f\0z", 5), 0.5}}));
         r.create("'<&>\"");
     }},
    {"noCalls", V101, [](Response&) {}},
};

TEST(XmlResponseTest, successDocumentsMatchTheirGoldenFilesAndTheResponseSchema) {
    AnswerReader reader;
    // The writer is given the schema's target namespace, so its documents are in the namespace the
    // reader validates against.
    XmlResponseFactoryImpl factory(reader.schema().targetNamespace);
    for (const Golden& golden : SUCCESS_DOCUMENTS) {
        SCOPED_TRACE(golden.name);
        const std::unique_ptr<Response> response(factory.create(golden.version));
        golden.calls(*response);
        const std::string document = response->toString();
        EXPECT_EQ(filetest::readText(protocoltest::dataPath(std::string("responses/") + golden.name + ".xml")),
                  document);
        // An empty problem means the reader found the document valid against the schema.
        EXPECT_EQ("", reader.problem(document));
        // Writing changes nothing.
        EXPECT_EQ(document, response->toString());
    }
}

// Bytes as a request hands them to the writers (class names, ids, keyword
// tokens, messages) and the characters a client's parser reads back, as
// UTF-8: UTF-8 of characters that XML allows comes back as it was sent, any
// other byte as the ISO-8859-1 character it is (what a Latin-1 client sent,
// or a reference such as &#xE9; named), tab, line feed and carriage return as
// they are (a parser reads them raw in an attribute as spaces, and a raw
// carriage return anywhere as a line feed), and a control byte as '?'.
const struct {
    const char* name;
    std::string bytes;
    std::string readBack;
} ANY_BYTES[] = {
    {"ASCII with markup", "a&<>\"b", "a&<>\"b"},
    {"UTF-8 of two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"Latin-1", "caf\xE9 \xE5\xE4\xF6", "caf\xC3\xA9 \xC3\xA5\xC3\xA4\xC3\xB6"},
    {"a cut sequence at the end", "ab\xE2\x82", "ab\xC3\xA2\xC2\x82"},
    {"a lone continuation byte", "\x80x", "\xC2\x80x"},
    {"an overlong form", "\xC0\xAF\xE0\x80\xAF", "\xC3\x80\xC2\xAF\xC3\xA0\xC2\x80\xC2\xAF"},
    {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
    {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xC3\xAF\xC2\xBF\xC2\xBE\xC3\xAF\xC2\xBF\xC2\xBF"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
    {"bytes F5 to FF", "\xF5\xFE\xFF", "\xC3\xB5\xC3\xBE\xC3\xBF"},
    {"control bytes", "a\x01\x7F\x1F" "b", "a?\x7F?b"},
    {"tab, line feed and carriage return", "a\tb\nc\rd\r\ne\t\t\n\nf", "a\tb\nc\rd\r\ne\t\t\n\nf"},
};

// Probabilities and coverages read exactly as the C library's "%.6g" writes
// them: at the edges of its notations and of rounding, the special values,
// and random bit patterns and probabilities.
TEST(XmlResponseTest, numbersReadAsTheCLibrarysSixSignificantDigits) {
    // The reference text is the n characters snprintf wrote. 64 bytes hold any "%.6g" output; the
    // longest, such as -1.79769e+308, has 13 characters.
    const auto c = [](double value) {
        char text[64];
        const int n = std::snprintf(text, sizeof text, "%.6g", value);
        return std::string(text, static_cast<std::size_t>(n));
    };
    const auto ours = [](double value) {
        std::string text;
        borvane::quarvel::xmltext::appendSixDigits(text, value);
        return text;
    };
    // "%g" switches to exponent form when the exponent is below -4 or at least 6. So 1e-4 prints
    // as 0.0001 while 9.99999e-5 prints as 9.99999e-05. 999999.5 and 9.999995e-5 round up across
    // those edges, and 1e6 prints as 1e+06. Also covered: ties, the smallest subnormal and normal
    // values, the largest double, infinities, and the signs of zero and NaN.
    const double edges[] = {0.0, -0.0, 1.0, 0.5, 1e-4, 9.99999e-5, 9.999995e-5, 0.0001234565, 999999.0, 999999.5,
                            1e6, 123456.5, 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0, 5e-324, 2.2250738585072014e-308,
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN()};
    for (const double value : edges) EXPECT_EQ(c(value), ours(value)) << c(value);
    // A fixed seed makes every run draw the same values.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> probability(0.0, 1.0);
    int differences = 0;
    // Stops after ten differences, so a broken writer does not report up to 800,000 failures
    // (200,000 rounds of four values).
    for (int i = 0; i < 200000 && differences < 10; ++i) {
        // Random 64-bit patterns, reinterpreted through memcpy, reach every exponent as well as
        // subnormals, infinities and NaNs.
        const uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        const double p = probability(random);
        // p, its next double toward 1, and p scaled by 1e-9 so that it is written in exponent
        // form.
        for (const double value : {any, p, std::nextafter(p, 1.0), p * 1e-9}) {
            if (c(value) != ours(value)) {
                ++differences;
                ADD_FAILURE() << c(value) << " written as " << ours(value);
            }
        }
    }
}

TEST(XmlResponseTest, anyBytesGiveAWellFormedAnswerThatReadsBackAsSent) {
    AnswerReader reader;
    XmlResponseFactoryImpl factory(reader.schema().targetNamespace);
    const std::unique_ptr<ErrorResponse> errors(
        XmlErrorResponseFactoryImpl(reader.schema().targetNamespace, reader.schema().version).create());
    for (const auto& c : ANY_BYTES) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Response> response(factory.create(V101));
        // The same bytes go in as id, class name, keyword token, information name and message, so
        // each escaping path in each writer sees every class of byte.
        response->classify(c.bytes, classification(1.0, {{c.bytes, 1.0}}));
        KeywordCollector keywords(30, 0.1);
        keywords.offer(Keyword{c.bytes.data(), c.bytes.size(), 0.5, 1, c.bytes.c_str()});
        response->classifyKeywords("k", keywords);
        response->getInformation("i", {{c.bytes, 1, 2}});
        response->train(c.bytes);
        const std::string document = response->toString();
        const std::vector<std::string> once = {c.readBack};
        // The ids in document order: classify's, the keyword call's "k", getInformation's "i", and
        // train's.
        EXPECT_EQ((std::vector<std::string>{c.readBack, "k", "i", c.readBack}),
                  reader.attributeValues(document, borvane::quarvel::vocabulary::ID));
        // The class name appears three times: in classify's probability, as the keyword's class,
        // and in the information entry.
        EXPECT_EQ(std::vector<std::string>(3, c.readBack),
                  reader.attributeValues(document, borvane::quarvel::vocabulary::CLASS_NAME));
        EXPECT_EQ(once, reader.elementTexts(document, borvane::quarvel::vocabulary::KEYWORD));
        // The error writer must escape the same way: the message read back equals "x " followed by
        // the readBack text.
        EXPECT_EQ("x " + c.readBack, reader.read(errors->write(statusCode::BAD_REQUEST, "x " + c.bytes)).message);
    }
}

TEST(XmlResponseTest, resetDropsEveryResult) {
    XmlResponseFactoryImpl factory("urn:x");
    const std::unique_ptr<Response> response(factory.create(V101));
    const std::string empty = response->toString();
    response->create("w1");
    response->classify("c1", classification(1.0, {{"a", 1.0}}));
    // After reset, a response that held both write and read results writes the same document as
    // one just created.
    response->reset();
    EXPECT_EQ(empty, response->toString());
}

struct ErrorGolden {
    const char* name;
    int32_t code;
    std::string message;
};

// A message with markup and a trailing line feed, a plain one, a parser message with its echo, an
// internal error, and an empty message.
const ErrorGolden ERROR_DOCUMENTS[] = {
    {"error_badRequest", statusCode::BAD_REQUEST, "The method <x> & \"y\" is not supported.\n"},
    {"error_tooLarge", statusCode::REQUEST_TOO_LARGE, "Client with id 7 exceeded maximum input size 1000."},
    // A parse error's echo of the source line goes, its reason stays.
    {"error_parse", statusCode::BAD_REQUEST,
     "Caught XMLException exception while trying to read xml parameters. Error Code: 4\nLine: 1\nRow: 1\n"
     "Description: Document is empty\nError line: <a href=\"&\">\n\nSystem error message: Success. Error code: 0."},
    {"error_internal", statusCode::INTERNAL_ERROR, "An error occurred when executing a classifier query.\n\nBroken."},
    {"error_outOfMemory", statusCode::OUT_OF_MEMORY, ""},
};

TEST(XmlResponseTest, errorDocumentsMatchTheirGoldenFilesAndTheResponseSchema) {
    AnswerReader reader;
    XmlErrorResponseFactoryImpl factory(reader.schema().targetNamespace, reader.schema().version);
    const std::unique_ptr<ErrorResponse> writer(factory.create());
    for (const ErrorGolden& golden : ERROR_DOCUMENTS) {
        SCOPED_TRACE(golden.name);
        const std::string document = writer->write(golden.code, golden.message);
        EXPECT_EQ(filetest::readText(protocoltest::dataPath(std::string("responses/") + golden.name + ".xml")),
                  document);
        // read parses the error document and reports failure, the code written, and the version
        // the factory was given.
        const protocoltest::Answer answer = reader.read(document);
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(golden.code, answer.code);
        EXPECT_EQ(reader.schema().version, answer.version);
    }
}

// The cut runs from the first "Error line" to the first "System error" after it. In "Error line A
// Error line B System error C System error D", everything before "System error C" goes. When no
// "System error" follows, nothing is cut.
TEST(XmlResponseTest, cleanMessageEscapesAndCutsOnlyAWholeEcho) {
    const struct {
        const char* message;
        const char* cleaned;
    } cases[] = {
        {"a < b & c", "a &lt; b &amp; c"},
        {"reason Error line: x System error: y", "reason System error: y"},
        // The second marker is looked for after the first only.
        {"System error first, Error line: x", "System error first, Error line: x"},
        {"reason Error line: x, never the other", "reason Error line: x, never the other"},
        {"Error line A Error line B System error C System error D", "System error C System error D"},
        {"", ""},
        // Bytes that no XML document can carry; in element content tab and
        // line feed stay, a carriage return is a reference, as a parser turns
        // a raw one into a line feed.
        {"a\x01" "b\x1f\t\r\n", "a?b?\t&#13;\n"},
        // UTF-8 stays, any other byte of 0x80 and above is a reference.
        {"caf\xC3\xA9 caf\xE9 \xC3", "caf\xC3\xA9 caf&#xE9; &#xC3;"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.cleaned, XmlErrorResponseImpl::cleanMessage(c.message)) << c.message;
}

}  // namespace
