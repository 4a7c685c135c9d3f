// What a request's document is expected to take, against what the parser
// takes for it as the request processor uses it (parse, validation against
// the request schema, the selections of its texts and calls): the estimate
// holds the parser's peak for every shape of request, and markup that the
// parser makes one node of (a CDATA section, a comment or a processing
// instruction full of '<', escaped '<') reserves no elements.

#include "server/ExpectedDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"
#include "platform/windows/com/xml/NodeList.h"
#include "platform/windows/com/xml/ParserMemory.h"
#include "platform/windows/com/xml/XMLException.h"
#include "server/ProtocolTestSupport.h"
#include "server/XmlVocabulary.h"
#include "support/Sanitizers.h"

namespace {

using borvane::quarvel::expectedDocument;
using namespace testsupport::requests;
namespace vocabulary = borvane::quarvel::vocabulary;

// The parser's blocks on this thread, and the most they took at once.
class PeakMemory final : public windows::com::xml::ParserMemory {
public:
    bool charge(std::size_t bytes) noexcept override {
        _held += bytes;
        _peak = std::max(_peak, _held);
        return true;
    }
    void credit(std::size_t bytes) noexcept override { _held -= std::min<uint64_t>(bytes, _held); }
    uint64_t peak() const { return _peak; }

private:
    uint64_t _held = 0;
    uint64_t _peak = 0;
};

// The most the parser takes at once for request while it is parsed,
// validated and its parts selected, as the processor does (a request the
// parser or the schema refuses is measured as far as they went).
uint64_t parserPeak(const windows::com::xml::SchemaCache& schemas, const std::string& request) {
    using namespace windows::com::xml;
    PeakMemory memory;
    {
        const ParserMemoryScope scope(&memory);
        Document document(schemas);
        document.setSelectionNamespaces(std::string("xmlns:qv='") + vocabulary::REQUEST_NAMESPACE + "'");
        try {
            document.loadXml(request);
            document.validate();
            const Element root = document.getSingleElement(vocabulary::QV_QUARVEL);
            for (const char* texts : {"qv:texts/qv:text", "qv:texts/qv:textBase64"}) {
                const NodeList nodes = root.selectNodes(texts);
                for (int32_t i = 0; i < nodes.getLength(); ++i) Element(nodes.getItem(i)).getAttribute(vocabulary::ID);
            }
            for (const char* sequence : {vocabulary::QV_READ_CALLS, vocabulary::QV_WRITE_CALLS}) {
                const NodeList found = root.selectNodes(sequence);
                if (found.getLength() != 1) continue;
                const NodeList calls = Element(found.getItem(0)).selectNodes("*");
                for (int32_t i = 0; i < calls.getLength(); ++i) {
                    const Element call(calls.getItem(i));
                    call.getAttribute(vocabulary::ID);
                    call.getTagName();
                }
            }
        } catch (const XMLException&) {
        }
        ParserMemoryScope::report();
    }
    return memory.peak();
}

std::string repeat(const std::string& piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

// What the estimate is checked against hardly depends on the size: the
// sanitizers' slower allocators get smaller requests.
constexpr std::size_t BYTES = QUARVEL_SANITIZED ? 320000 : 3200000;

TEST(ExpectedDocument, HoldsWhatTheParserTakesForEveryShapeOfRequest) {
    const windows::com::ComInitializer com;
    const windows::com::xml::SchemaCache schemas = protocoltest::Schema("RequestSchema.xsd").cache();
    std::string attributes;
    std::string declarations;
    for (int i = 0; i < 250; ++i) {
        attributes += " a" + std::to_string(i) + "=\"v\"";
        declarations += " xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\"";
    }
    std::string trains;
    for (int i = 0; trains.size() < BYTES; ++i) trains += train(std::to_string(i), "a", "t");
    std::string classifications;
    for (int i = 0; classifications.size() < BYTES; ++i) classifications += classify(std::to_string(i), "c", "t");
    std::string creates;
    for (int i = 0; creates.size() < BYTES; ++i) creates += create(std::to_string(i));
    std::string informations;
    for (int i = 0; informations.size() < BYTES; ++i) informations += getInformation(std::to_string(i), "c");
    std::string manyTexts;
    for (int i = 0; manyTexts.size() < BYTES; ++i) {
        manyTexts += "<" + std::string(vocabulary::TEXT) + attribute(vocabulary::ID, std::to_string(i)) + ">rain</" +
                     vocabulary::TEXT + ">";
    }
    std::string latin1;
    for (std::size_t i = 0; latin1.size() < BYTES; ++i) latin1 += static_cast<char>(i % 2 ? 0xE9 : 'e');
    const std::string shell = "<" + std::string(vocabulary::TEXT) + attribute(vocabulary::ID, "t") + ">";
    const std::string close = "</" + std::string(vocabulary::TEXT) + ">";
    const struct {
        const char* name;
        std::string request;
        // Few nodes, however many '<' the text holds: the estimate is little
        // more than the copies of its text.
        bool fewNodes;
    } cases[] = {
        {"many train calls", request(plainTexts({{"t", "rain"}}) + writeCalls("c", trains)), false},
        {"many classify calls", request(plainTexts({{"t", "rain"}}) + readCalls(classifications)), false},
        {"many create calls", request(writeCalls("c", creates)), false},
        {"many getInformation calls", request(readCalls(informations)), false},
        {"many texts", request(element(vocabulary::TEXTS, "", manyTexts) + readCalls("")), false},
        {"one long attribute value", request(readCalls(classify(repeat("i", BYTES), "c", "t"))), true},
        {"elements of 250 attributes",
         request(element(vocabulary::TEXTS, "", repeat("<text id=\"x\"" + attributes + ">t</text>", BYTES)) +
                 readCalls("")),
         false},
        {"elements of 250 namespace declarations",
         request(element(vocabulary::TEXTS, "", repeat("<text id=\"x\"" + declarations + ">t</text>", BYTES)) +
                 readCalls("")),
         false},
        {"bare elements", request(element(vocabulary::TEXTS, "", repeat("<x/>", BYTES))), false},
        {"text between elements", request(element(vocabulary::TEXTS, "", repeat("x<x/>", BYTES))), false},
        {"nested elements", request(repeat("<x>", 2000 * 3) + repeat("</x>", 2000 * 4)), false},
        {"one text", request(plainTexts({{"t", repeat("rain and storm ", BYTES)}}) + readCalls(classify("c", "c", "t"))),
         true},
        {"one text of Latin-1 bytes", request(plainTexts({{"t", latin1}}) + readCalls(classify("c", "c", "t"))), false},
        {"CDATA full of '<'",
         request(element(vocabulary::TEXTS, "", shell + "<![CDATA[" + repeat("a<b ", BYTES) + "]]>" + close) +
                 readCalls(classify("c", "c", "t"))),
         true},
        {"escaped '<'",
         request(element(vocabulary::TEXTS, "", shell + repeat("a&lt;b ", BYTES) + close) +
                 readCalls(classify("c", "c", "t"))),
         true},
        {"comments full of '<'",
         request(element(vocabulary::TEXTS, "", shell + "t" + close + "<!--" + repeat("a<b ", BYTES) + "-->") +
                 readCalls(classify("c", "c", "t"))),
         true},
        {"processing instructions full of '<'",
         request(element(vocabulary::TEXTS, "", shell + "t" + close + "<?pi " + repeat("a<b ", BYTES) + "?>") +
                 readCalls(classify("c", "c", "t"))),
         true},
        {"many small comments", request(element(vocabulary::TEXTS, "", repeat("<!--<x>-->", BYTES))), false},
        {"an unclosed CDATA section", request(element(vocabulary::TEXTS, "", "<![CDATA[" + repeat("<x>", BYTES))),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t peak = parserPeak(schemas, c.request);
        const uint64_t expected = expectedDocument(c.request);
        std::cout << c.name << ": " << c.request.size() << " bytes, parser's peak " << peak << ", expected "
                  << expected << "\n";
        EXPECT_LE(peak, expected);
        // The copies of its text alone: no element for a '<' that is none.
        if (c.fewNodes) {
            EXPECT_LE(expected, 6 * c.request.size());
        }
    }
}

// Bytes of 128 and above are counted wherever they stand, also in the last
// bytes of a text whose length is no multiple of a word.
TEST(ExpectedDocument, CountsEveryHighByteWhereverItStands) {
    for (const std::size_t length : {1, 7, 8, 9, 15, 16, 17, 64, 67}) {
        const std::string ascii(length, 'e');
        const uint64_t none = expectedDocument(ascii);
        std::string twoHigh = ascii;
        twoHigh[0] = static_cast<char>(0xE9);
        twoHigh[length - 1] = static_cast<char>(0xFF);
        const uint64_t two = expectedDocument(twoHigh);
        for (std::size_t at = 0; at < length; ++at) {
            SCOPED_TRACE(std::to_string(length) + " bytes, high byte at " + std::to_string(at));
            std::string oneHigh = ascii;
            oneHigh[at] = static_cast<char>(0x80);
            const uint64_t one = expectedDocument(oneHigh);
            EXPECT_GT(one, none);
            EXPECT_EQ(one, expectedDocument(std::string(length - at - 1, 'e') + std::string(1, '\x80') +
                                            std::string(at, 'e')));
            if (length > 1) {
                EXPECT_LT(one, two);
            }
        }
    }
}

}  // namespace
