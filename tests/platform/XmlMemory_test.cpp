// Memory running out anywhere in the parser: every allocation the XML layer's
// steps make through libxml2 is refused in turn, and each step then ends with
// std::bad_alloc (which the server answers with 5030), never with an error of
// the document, a wrong result or a crash. The refusal goes through the
// layer's allocation seam, so it strikes libxml2's allocations only.

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "platform/windows/com/xml/Element.h"
#include "platform/windows/com/xml/LibXml.h"
#include "platform/windows/com/xml/NodeList.h"
#include "platform/XmlTestSupport.h"

namespace {

using namespace xmltest;
namespace detail = windows::com::xml::detail;

// Allocations still granted before the one refused; below 0 none is refused.
std::atomic<long> g_granted{-1};
std::atomic<bool> g_refused{false};

bool refuseOne(std::size_t) {
    const long granted = g_granted.load();
    if (granted < 0) return false;
    if (granted > 0) {
        g_granted.store(granted - 1);
        return false;
    }
    g_granted.store(-1);
    g_refused.store(true);
    return true;
}

class XmlMemory : public XmlTest {
protected:
    XmlMemory() { detail::setAllocationRefusal(refuseOne); }
    ~XmlMemory() override {
        g_granted.store(-1);
        detail::setAllocationRefusal(nullptr);
    }

    // Runs work once with each of its allocations refused in turn (and once
    // more with none refused); returns the number of allocations it made.
    // Refused, work must throw std::bad_alloc; granted everything, it must
    // finish.
    long refuseEachAllocation(const std::function<void()>& work) {
        for (long granted = 0;; ++granted) {
            g_refused.store(false);
            g_granted.store(granted);
            std::string outcome = "finished";
            try {
                work();
            } catch (const std::bad_alloc&) {
                outcome = "bad_alloc";
            } catch (const XMLException& e) {
                outcome = std::string("XMLException: ") + e.what();
            }
            g_granted.store(-1);
            if (!g_refused.load()) {
                EXPECT_EQ("finished", outcome);
                return granted;
            }
            EXPECT_EQ("bad_alloc", outcome) << "allocation " << granted << " refused";
        }
    }
};

// Latin-1 and UTF-8 text, references, CDATA, comments, a long text and
// namespace declarations: each asks libxml2 for memory its own way.
const std::string DOCUMENT = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + "<catalogue xmlns=\"" +
                             CATALOGUE_NAMESPACE +
                             "\" version=\"1.&#x30;1\"><texts>"
                             "<text id=\"t1\">caf\xE9 caf\xC3\xA9 &amp; &#xE9; <![CDATA[<raw>]]><!-- c --></text>"
                             "<text id=\"t2\">" +
                             std::string(3000, 'w') +
                             "</text></texts><calls><classify id=\"c1\" textId=\"t1\"/>"
                             "<classify xmlns:x=\"urn:x\" id=\"c2\" textId=\"t2\" verbose=\"1\"/></calls></catalogue>";

TEST_F(XmlMemory, EveryRefusedAllocationOfAParseValidationAndReadingIsOutOfMemory) {
    const SchemaCache cache = catalogueCache();
    const long allocations = refuseEachAllocation([&] {
        Document document(cache);
        document.setSelectionNamespaces(std::string("xmlns:c='") + CATALOGUE_NAMESPACE + "'");
        document.loadXml(DOCUMENT);
        document.validate();
        const Element root = document.getSingleElement("c:catalogue");
        EXPECT_EQ("1.01", root.getAttributeAsString("version"));
        const NodeList calls = root.selectNodes("c:calls/*");
        ASSERT_EQ(2, calls.getLength());
        const Element text = root.getSingleElement("c:texts/c:text[@id = \"t1\"]");
        EXPECT_EQ("caf\xE9 caf\xC3\xA9 & \xE9 <raw>", text.getText());
        EXPECT_EQ("1", Element(calls.getItem(1)).getAttributeAsString("verbose"));
    });
    EXPECT_GT(allocations, 50);
}

TEST_F(XmlMemory, EveryRefusedAllocationOfASchemaCompilationIsOutOfMemory) {
    const std::string schemaText = readData("Catalogue.xsd");
    refuseEachAllocation([&] {
        Document schema;
        schema.loadXml(schemaText);
        SchemaCache cache;
        cache.add(schema.getTargetNamespace(), schema);
    });
}

// Large allocations that fail reach libxml2 itself (the reserve serves small
// ones only): a text, an attribute value, a CDATA section or a comment of
// megabytes, whose buffers are allocated in one piece: the copy of the whole
// document that the parser reads from, the part itself, the buffers that
// grow. Each of them is refused in turn, in the parse and in the validation.

bool refuseOneLarge(std::size_t size) {
    if (size < (std::size_t(1) << 20)) return false;
    return refuseOne(size);
}

TEST_F(XmlMemory, EveryRefusedLargeAllocationIsOutOfMemoryAndTheNextDocumentParses) {
    const std::string large(4u << 20, 'x');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"text", catalogue("<text id=\"t\">" + large + "</text>", "")},
        {"attribute", catalogue("<text id=\"" + large + "\">x</text>", "")},
        {"CDATA", catalogue("<text id=\"t\"><![CDATA[" + large + "]]></text>", "")},
        {"comment", catalogue("<!--" + large + "-->", "")},
    };
    const SchemaCache cache = catalogueCache();
    detail::setAllocationRefusal(refuseOneLarge);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long allocations = refuseEachAllocation([&] {
            Document document(cache);
            document.loadXml(c.text);
            document.validate();
        });
        EXPECT_GE(allocations, 2);
    }
}

}  // namespace
