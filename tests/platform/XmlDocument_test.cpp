/*
 * Tests for the XML Document wrapper and the Element and NodeList handles it hands out: parsing
 * from memory and from file, parse-error reports, text conversion, XPath selection under selection
 * namespaces, and attribute accessors. Each test loads text with loadXml or load, then reads
 * through getRootElement, getSingleElement or selectNodes, and compares either the values or the
 * message that errorOf captures from the expected exception type. A failed load's message is
 * checked as three parts: a head naming the source, a report block that parseErrorText also builds
 * from getParseError, and the NO_SYSTEM_ERROR tail. Several tests check that handles taken out
 * stay usable after the document fails a reload or is destroyed.
 */
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/windows/com/xml/Element.h"
#include "platform/windows/com/xml/NodeList.h"
#include "platform/XmlTestSupport.h"

namespace {

using namespace xmltest;
using windows::com::xml::parseErrorText;

// An empty fixture, so that these cases run under XmlTest's set-up and tear-down with the
// XmlDocument suite name.
class XmlDocument : public XmlTest {};

// Head of every failed loadXml message; a failed load from a file names the file here instead, as
// the missing-file test shows.
const std::string FROM_MEMORY = "Error when loading the XML document from the memory.\n\n";

// Each report block must appear twice: in the thrown message, between FROM_MEMORY and
// NO_SYSTEM_ERROR, and as parseErrorText of the stored parse error. The exception and
// getParseError must therefore agree.
TEST_F(XmlDocument, ParseErrorsCarryTheReportBlockAndTheSystemTail) {
    struct Case {
        const char* name;
        std::string text;
        std::string report;
    };
    const Case cases[] = {
        {"mismatched tag", "<a>\n<b></c></a>",
         "Error Code: 76\nLine: 2\nRow: 8\nDescription: Opening and ending tag mismatch: b line 2 and c\n"
         "Error line: <b></c></a>\n"},
        {"empty text", "", "Error Code: 4\nLine: 1\nRow: 1\nDescription: Document is empty\nError line: N/A\n"},
        {"unclosed root", "<a><b></b>",
         "Error Code: 77\nLine: 1\nRow: 11\nDescription: Premature end of data in tag a line 1\n"
         "Error line: <a><b></b>\n"},
        {"undeclared prefix", "<a>\n  <p:b/></a>",
         "Error Code: 201\nLine: 2\nRow: 7\nDescription: Namespace prefix p on b is not defined\n"
         "Error line:   <p:b/></a>\n"},
        {"DOCTYPE", "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a/>",
         "Error Code: 111\nLine: 2\nRow: 12\nDescription: DTD is prohibited.\nError line: <!DOCTYPE a>\n"},
        {"control byte", std::string("<a>x\x01</a>"),
         "Error Code: 9\nLine: 1\nRow: 5\nDescription: PCDATA invalid Char value 1\nError line: <a>x\x01</a>\n"},
        {"zero byte", std::string("<a>x\0</a>", 9),
         "Error Code: 9\nLine: 1\nRow: 5\nDescription: Char 0x0 out of allowed range\n"
         "Error line: <a>x\n"},
        // The parser would stop at the zero and take the document for whole.
        {"zero byte after the document", std::string("<a/>\n<a/>\0junk", 15),
         "Error Code: 9\nLine: 2\nRow: 5\nDescription: Char 0x0 out of allowed range\n"
         "Error line: <a/>\n"},
    };
    // A fresh Document per case, so no case sees the parse error or tree of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document document;
        const std::string message = errorOf<DocumentException>([&] { document.loadXml(c.text); });
        EXPECT_EQ(FROM_MEMORY + c.report + NO_SYSTEM_ERROR, message);
        // The parse error stays readable on the document after loadXml has thrown.
        EXPECT_EQ(c.report, parseErrorText(document.getParseError()));
    }
}

// The whole text is one line of 10011 characters, with the mismatched "</b>" after 5003
// characters.
TEST_F(XmlDocument, ALongSourceLineIsEchoedAroundTheError) {
    const std::string text = "<a>" + std::string(5000, 'x') + "</b>" + std::string(5000, 'y') + "</a>";
    Document document;
    const std::string message = errorOf<DocumentException>([&] { document.loadXml(text); });
    // 3 characters of "<a>" plus 5000 x's end at 5003, "</b>" takes positions 5004 to 5007, and
    // the error is reported at 5008.
    EXPECT_EQ(5008, document.getParseError().linePosition());
    // 12 is the length of "Error line: "; the echo runs from there to the next newline.
    const std::size_t start = message.find("Error line: ") + 12;
    const std::string echo = message.substr(start, message.find('\n', start) - start);
    // The echo is a window of 76 + 4 + 80 = 160 characters around the error, not the whole source
    // line.
    EXPECT_EQ(std::string(76, 'x') + "</b>" + std::string(80, 'y'), echo);
    // The long echo does not push the system-error tail out of the message.
    EXPECT_EQ(NO_SYSTEM_ERROR, message.substr(message.size() - std::string(NO_SYSTEM_ERROR).size()));
}

// A failed load leaves the document empty and records error 77, while an Element and a NodeList
// taken before it keep their nodes. A later good load works on the same object.
TEST_F(XmlDocument, AFailedParseEmptiesTheDocumentButNotWhatWasTakenFromIt) {
    Document document;
    document.loadXml("<a><b>kept</b></a>");
    const Element kept = document.getSingleElement("a/b");
    const NodeList list = document.selectNodes("//*");
    EXPECT_EQ(0, document.getParseError().errorCode());

    EXPECT_THROW(document.loadXml("<a>"), DocumentException);
    EXPECT_EQ(77, document.getParseError().errorCode());
    // getRootElement fails like a single-element selection of "*" that finds 0 nodes.
    EXPECT_EQ("Exactly one element matching the string * is allowed but 0 was found.\n",
              errorOf<DocumentException>([&] { document.getRootElement(); }));
    EXPECT_EQ("", document.getXml());
    EXPECT_EQ("kept", kept.getText());
    EXPECT_EQ(2, list.getLength());
    EXPECT_EQ("b", Element(list.getItem(1)).getTagName());

    document.loadXml("<c/>");
    // A successful load resets the stored error code to 0.
    EXPECT_EQ(0, document.getParseError().errorCode());
    EXPECT_EQ("c", document.getRootElement().getTagName());
}

// A plain TEST without the fixture: parseErrorText is fed hand-made ParseErrors. A default one
// gives a fixed sentence. The constructor takes code, reason, line, row and source line, and each
// nullopt part prints as N/A.
TEST(XmlParseErrorText, LayoutWithoutRecordOrParts) {
    using ParseError = Document::ParseError;
    EXPECT_EQ("Could not get parse error object.", parseErrorText(ParseError()));
    EXPECT_EQ("Error Code: -1072896760\nLine: 0\nRow: 0\nDescription: N/A\nError line: N/A\n",
              parseErrorText(ParseError(-1072896760, std::nullopt, 0, 0, std::nullopt)));
    // The reason is parser text; a character above 255 does not convert.
    EXPECT_EQ("Error Code: 3\nLine: 7\nRow: 9\nDescription: N/A - Could not get the length of the wide string.\n"
              "Error line: caf\xE9\n",
              parseErrorText(ParseError(3, std::string("\xE2\x82\xAC"), 7, 9, std::string("caf\xE9"))));
}

// The file is written as doc.xml and opened as DOC.XML; the leading byte order mark is skipped
// before the declaration.
TEST_F(XmlDocument, LoadReadsTheFileIgnoringLetterCaseAndAByteOrderMark) {
    TempFolder folder;
    writeText(folder / "doc.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\xC3\xA9</a>\n");
    Document document;
    document.load(folder / "DOC.XML");
    EXPECT_EQ("caf\xC3\xA9", document.getRootElement().getText());
    // The serialised form keeps the declaration's version but drops its encoding, and ends with a
    // newline.
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<a>caf\xC3\xA9</a>\n", document.getXml());
}

TEST_F(XmlDocument, LoadOfAMissingFileNamesTheFileAndTheSystemError) {
    TempFolder folder;
    const std::string name = folder / "missing.xml";
    Document document;
    const std::string message = errorOf<DocumentException>([&] { document.load(name); });
    // A missing file is reported with error code 1549 and line and row 0. The rest is searched for
    // rather than compared whole, since only these parts are fixed here.
    const std::string head = "Error when loading the XML document " + name + "\n\nError Code: 1549\nLine: 0\nRow: 0\n";
    EXPECT_EQ(head, message.substr(0, head.size()));
    EXPECT_NE(std::string::npos, message.find("Description: An error occurred when trying to open the file"));
    EXPECT_NE(std::string::npos, message.find("\nError line: N/A\n\n\nSystem error message: No such file or directory. "
                                              "Error code: 2."));
    // The failed file load leaves a non-zero error code in the document's parse error.
    EXPECT_FALSE(document.getParseError().errorCode() == 0);
}

// The bytes inside the root come back as written, whatever encoding the declaration names, with or
// without a byte order mark. Character references below 256 become single bytes.
TEST_F(XmlDocument, TextIsReadAsLatin1WhateverTheDeclarationSays) {
    struct Case {
        const char* name;
        std::string xml;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-8 bytes under a UTF-16 declaration", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA9</a>",
         "\xC3\xA9"},
        {"Latin-1 byte under a UTF-8 declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9</a>", "\xE9"},
        {"character reference below 256", "<a>&#xE9;&amp;&lt;</a>", "\xE9&<"},
        {"a byte order mark before the declaration",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>", "\xC3\xA9"},
        {"a byte order mark before the root", "\xEF\xBB\xBF<a>\xE9</a>", "\xE9"},
        {"character references above 255", "<a>&#x20AC;&#x1F600;.</a>", "??."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document document;
        document.loadXml(c.xml);
        EXPECT_EQ(c.text, document.getRootElement().getText());
    }
}

// getAttribute returns a wide string and keeps a character above 255. getAttributeAsString and
// getXml throw instead of substituting '?' as getText does, and one below 256 still converts to
// one byte.
TEST_F(XmlDocument, CharactersAbove255FailWhereTextIsConvertedStrictly) {
    Document document;
    document.loadXml("<a v='&#x20AC;' w='&#xFF;'>x</a>");
    const Element root = document.getRootElement();
    EXPECT_EQ(L"\u20AC", root.getAttribute("v"));
    EXPECT_EQ("\xFF", root.getAttributeAsString("w"));
    EXPECT_EQ("An exception occured when trying to get an attribute with name 'v' as a string. "
              "Could not get the length of the wide string.",
              errorOf<ElementException>([&] { root.getAttributeAsString("v"); }));
    EXPECT_EQ("An exception occured when trying to save an xml document to memory. "
              "Could not get the length of the wide string.",
              errorOf<DocumentException>([&] { document.getXml(); }));
}

// getText joins the text of all descendants, CDATA included, in document order and skips comments
// and processing instructions. It trims leading and trailing spaces, tabs, carriage returns and
// newlines, but keeps inner spaces. That gives "x yz <w>", and "" for whitespace-only content.
TEST_F(XmlDocument, ElementTextJoinsDescendantsAndIsTrimmed) {
    Document document;
    document.loadXml("<a>\n  x <b>y<c>z</c></b><!-- not text --><?pi not text?><![CDATA[ <w> ]]>\t\r\n</a>");
    EXPECT_EQ("x yz <w>", document.getRootElement().getText());
    document.loadXml("<a>  \n </a>");
    EXPECT_EQ("", document.getRootElement().getText());
}

// The c prefix matches whether the document binds the catalogue namespace by default or under p,
// because selection goes by namespace URI. It must hold whether the prefixes are set before or
// after the load.
TEST_F(XmlDocument, SelectionNamespacesHoldBeforeAndAfterLoad) {
    const std::string defaultForm = catalogue("<text id='t1'>one</text><text id='t2'>two</text>", "");
    const std::string prefixedForm = std::string("<p:catalogue xmlns:p='") + CATALOGUE_NAMESPACE +
                                     "' version='1.0'><p:texts><p:text id='t1'>one</p:text>"
                                     "<p:text id='t2'>two</p:text></p:texts></p:catalogue>";
    const std::string namespaces = std::string("xmlns:c='") + CATALOGUE_NAMESPACE + "'";
    for (const std::string* xml : {&defaultForm, &prefixedForm}) {
        for (bool before : {true, false}) {
            SCOPED_TRACE(*xml + (before ? " (namespaces first)" : " (namespaces last)"));
            Document document;
            if (before) document.setSelectionNamespaces(namespaces);
            document.loadXml(*xml);
            if (!before) document.setSelectionNamespaces(namespaces);
            const NodeList texts = document.selectNodes("c:catalogue/c:texts/c:text");
            ASSERT_EQ(2, texts.getLength());
            EXPECT_EQ("two", Element(texts.getItem(1)).getText());
            const Element root = document.getSingleElement("c:catalogue");
            EXPECT_EQ("one", root.getSingleElement("c:texts/c:text[@id = \"t1\"]").getText());
            EXPECT_EQ(2, root.selectNodes("c:texts/*").getLength());
            // Unprefixed names mean no namespace in XPath 1.0.
            EXPECT_EQ(0, document.selectNodes("catalogue").getLength());
        }
    }
}

// The list accepts spaces, newlines and tabs between entries and around '=', either quote style,
// and a default xmlns entry that gives unprefixed names no namespace.
TEST_F(XmlDocument, NamespacesCanBeReplacedAndListSeveralPrefixes) {
    Document document;
    document.loadXml("<a xmlns='urn:a'><b xmlns='urn:b'/></a>");
    document.setSelectionNamespaces(" xmlns:x=\"urn:a\"\n\txmlns:y = 'urn:b' xmlns='urn:ignored' ");
    EXPECT_EQ(1, document.selectNodes("x:a/y:b").getLength());
    // A new list replaces the old one whole: x now means urn:b, so x:a finds nothing, and y is no
    // longer bound, so y:b throws.
    document.setSelectionNamespaces("xmlns:x='urn:b'");
    EXPECT_EQ(0, document.selectNodes("x:a").getLength());
    EXPECT_THROW(document.selectNodes("y:b"), DocumentException);
}

// A document's XPath context goes on to the next document parsed: it must
// bring nothing of the one before, neither its root nor its prefixes.
TEST_F(XmlDocument, EachDocumentSelectsFromItselfWithItsOwnPrefixes) {
    struct Step {
        const char* namespaces;  // empty: none set
        const char* xml;
        const char* expression;
        int count;  // -1: the expression fails
    };
    // An unmatched prefix gives 0, while an undeclared one throws. In step 2 c means urn:b under a
    // urn:a document and finds nothing, and in step 4 no prefix is set, so c:a fails.
    const Step steps[] = {
        {"xmlns:c='urn:a'", "<a xmlns='urn:a'><t/><t/></a>", "c:a/c:t", 2},
        {"xmlns:c='urn:b'", "<a xmlns='urn:a'><t/></a>", "c:a/c:t", 0},
        {"xmlns:c='urn:b'", "<a xmlns='urn:b'><t/><t/><t/></a>", "/c:a/c:t", 3},
        {"", "<a xmlns='urn:b'><t/></a>", "c:a", -1},
        {"", "<a><t/></a>", "/a/t", 1},
        {"xmlns:c='urn:a' xmlns:d='urn:b'", "<a xmlns='urn:a'><t xmlns='urn:b'/></a>", "c:a/d:t", 1},
        {"xmlns:d='urn:b'", "<a xmlns='urn:a'><t xmlns='urn:b'/></a>", "c:a/d:t", -1},
        {"xmlns:c='urn:a'", "<a xmlns='urn:a'/>", "c:a/c:t", 0},
    };
    // run sets prefixes only when the step has some, so on a shared document an earlier step's
    // prefixes would stay in force.
    const auto run = [](Document& document, const Step& step) {
        SCOPED_TRACE(std::string(step.xml) + " " + step.namespaces + " " + step.expression);
        if (*step.namespaces) document.setSelectionNamespaces(step.namespaces);
        document.loadXml(step.xml);
        if (step.count < 0) {
            EXPECT_THROW(document.selectNodes(step.expression), DocumentException);
        } else {
            EXPECT_EQ(step.count, document.selectNodes(step.expression).getLength());
        }
    };
    // A document each, forwards and backwards; then one document for the
    // steps that set prefixes: each load replaces its tree, and the new
    // tree takes the old one's context.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            Document document;
            // The second pass reverses the order, so each step follows a different predecessor
            // than in the first.
            run(document, steps[pass == 0 ? i : std::size(steps) - 1 - i]);
        }
    }
    // Steps without prefixes are left out of the shared document: step 4 expects c:a to fail, but
    // c would still be bound to urn:b from step 3 and would match.
    Document document;
    for (const Step& step : steps) {
        if (*step.namespaces) run(document, step);
    }
}

// The error states how many nodes matched; the Element version raises ElementException.
TEST_F(XmlDocument, SingleElementWantsExactlyOne) {
    Document document;
    document.loadXml("<a><b/><b/></a>");
    EXPECT_EQ("Exactly one element matching the string a/c is allowed but 0 was found.\n",
              errorOf<DocumentException>([&] { document.getSingleElement("a/c"); }));
    EXPECT_EQ("Exactly one element matching the string a/b is allowed but 2 was found.\n",
              errorOf<DocumentException>([&] { document.getSingleElement("a/b"); }));
    EXPECT_EQ("Exactly one element matching the string b is allowed but 2 was found.\n",
              errorOf<ElementException>([&] { document.getRootElement().getSingleElement("b"); }));
}

// Each bad expression gives the same message from the document and from an element, ending with
// NO_SYSTEM_ERROR.
TEST_F(XmlDocument, BadExpressionsAndNamespaceListsFail) {
    Document document;
    document.loadXml("<a/>");
    const Element root = document.getRootElement();
    const std::string expressions[] = {"a[", "x:a", "count(*)", ""};
    for (const std::string& expression : expressions) {
        SCOPED_TRACE(expression);
        const std::string message = "Error when selecting nodes with the expression " + expression + "." +
                                    NO_SYSTEM_ERROR;
        EXPECT_EQ(message, errorOf<DocumentException>([&] { document.selectNodes(expression); }));
        EXPECT_EQ(message, errorOf<ElementException>([&] { root.selectNodes(expression); }));
    }
    // An embedded zero byte makes the expression fail rather than be cut at the zero.
    EXPECT_THROW(document.selectNodes(std::string("a\0b", 3)), DocumentException);
    // Each list is malformed: no value, unquoted value, empty prefix, unclosed quote, no colon, no
    // space between entries, no xmlns.
    const char* lists[] = {"xmlns:p", "xmlns:p=urn", "xmlns:='urn'", "xmlns:p='urn", "xmlnsp='urn'",
                           "xmlns:p='a'xmlns:q='b'", "p='urn'"};
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        EXPECT_EQ(std::string("Error when setting property \"SelectionNamespaces\".") + NO_SYSTEM_ERROR,
                  errorOf<DocumentException>([&] { document.setSelectionNamespaces(list); }));
    }
}

TEST_F(XmlDocument, AttributeAsBoolAcceptsExactlySixSpellings) {
    struct Case {
        const char* value;
        bool valid;
        bool result;
    };
    // Only the whole words in upper or lower case and the digits 1 and 0 are accepted. Mixed case,
    // a leading space, "yes", the empty string and "01" are rejected with the raw value quoted.
    const Case cases[] = {{"TRUE", true, true},   {"true", true, true},   {"1", true, true},
                          {"FALSE", true, false}, {"false", true, false}, {"0", true, false},
                          {"True", false, false}, {" true", false, false}, {"yes", false, false},
                          {"", false, false},     {"01", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Document document;
        document.loadXml(std::string("<a success='") + c.value + "'/>");
        const Element root = document.getRootElement();
        if (c.valid) {
            EXPECT_EQ(c.result, root.getAttributeAsBool("success"));
        } else {
            EXPECT_EQ(std::string("Error when getting the attribute. 'success' not a boolean. The attribute is set to: '") +
                          c.value + "'.",
                      errorOf<ElementException>([&] { root.getAttributeAsBool("success"); }));
        }
    }
}

// Attributes are found by the qualified name as written in the source. Values are not trimmed (" 7
// "), and namespace declarations read as ordinary attributes.
TEST_F(XmlDocument, AttributesAreFoundByTheirQualifiedName) {
    Document document;
    document.loadXml("<a xmlns:x='urn:x' xmlns='urn:d' id=' 7 ' x:id='8' empty=''/>");
    const Element root = document.getRootElement();
    EXPECT_EQ(" 7 ", root.getAttributeAsString("id"));
    EXPECT_EQ("8", root.getAttributeAsString("x:id"));
    EXPECT_EQ("", root.getAttributeAsString("empty"));
    EXPECT_EQ("urn:x", root.getAttributeAsString("xmlns:x"));
    EXPECT_EQ("urn:d", root.getAttributeAsString("xmlns"));
    EXPECT_TRUE(root.hasAttribute("x:id"));
    // A prefix that is not bound in the document finds nothing rather than throwing.
    EXPECT_FALSE(root.hasAttribute("y:id"));
    EXPECT_FALSE(root.hasAttribute("missing"));
    EXPECT_EQ(std::string("Error when getting the attribute 'missing' from an element.") + NO_SYSTEM_ERROR,
              errorOf<ElementException>([&] { root.getAttribute("missing"); }));
    // A missing attribute throws from getAttributeAsBool too, not just from getAttribute.
    EXPECT_THROW(root.getAttributeAsBool("missing"), ElementException);
}

TEST_F(XmlDocument, ListsAndNonElementsFailInsteadOfCrashing) {
    Document document;
    document.loadXml("<a id='1' xmlns:p='urn:p'>text<b/></a>");
    const NodeList list = document.selectNodes("a/*");
    ASSERT_EQ(1, list.getLength());
    // The list holds one node, so both -1 and 1 are out of range.
    for (int32_t index : {-1, 1}) {
        EXPECT_EQ(std::string("Error when getting the node from the nodelist.") + NO_SYSTEM_ERROR,
                  errorOf<NodeListException>([&] { list.getItem(index); }));
    }
    // A text node, an attribute and a namespace node are each wrapped as an Element. Every Element
    // accessor then throws ElementException, and the message names the method.
    for (const char* expression : {"a/text()", "a/@id", "a/namespace::p"}) {
        SCOPED_TRACE(expression);
        const NodeList nodes = document.selectNodes(expression);
        ASSERT_EQ(1, nodes.getLength());
        const Element notAnElement(nodes.getItem(0));
        EXPECT_EQ("Could not use an element made from a node that is not an element, in 'Element::getText()'.",
                  errorOf<ElementException>([&] { notAnElement.getText(); }));
        EXPECT_THROW(notAnElement.getAttribute("id"), ElementException);
        EXPECT_THROW(notAnElement.hasAttribute("id"), ElementException);
        EXPECT_THROW(notAnElement.getTagName(), ElementException);
        EXPECT_THROW(notAnElement.selectNodes("*"), ElementException);
        // A single-element selection of a non-element gives such an Element.
        EXPECT_THROW(document.getSingleElement(expression).getText(), ElementException);
    }
}

// The handles are taken inside a block, so the Document is destroyed before they are used.
TEST_F(XmlDocument, WhatWasTakenOutlivesTheDocument) {
    std::unique_ptr<Element> element;
    std::unique_ptr<NodeList> namespaces;
    {
        Document document;
        document.loadXml("<a xmlns:p='urn:p'><p:b p:c='d'>e</p:b></a>");
        document.setSelectionNamespaces("xmlns:q='urn:p'");
        element = std::make_unique<Element>(document.getSingleElement("a/q:b"));
        namespaces = std::make_unique<NodeList>(document.selectNodes("a/namespace::*"));
    }
    EXPECT_EQ("p:b", element->getTagName());
    EXPECT_EQ("d", element->getAttributeAsString("p:c"));
    EXPECT_EQ("e", element->getText());
    // The Element still resolves q through the selection namespaces of the document it came from.
    EXPECT_EQ(1, element->selectNodes("@q:c").getLength());
    EXPECT_EQ(2, namespaces->getLength());  // p and xml
}

// The declaration keeps its version and loses its encoding. Entities in attributes stay escaped,
// the single byte and the comment pass through, and a newline is appended.
TEST_F(XmlDocument, GetXmlKeepsTheDeclarationWithoutItsEncoding) {
    Document document;
    document.loadXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"&lt;&quot;\">\xE9<!--c--></a>");
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<a b=\"&lt;&quot;\">\xE9<!--c--></a>\n", document.getXml());
    document.loadXml("<a/>");
    // Without a declaration in the source, none is written.
    EXPECT_EQ("<a/>\n", document.getXml());
}

// getTargetNamespace reads the schema root. A root without that attribute raises ElementException,
// as a missing attribute does, not DocumentException.
TEST_F(XmlDocument, TargetNamespaceOfASchemaDocument) {
    Document schema;
    schema.load(dataPath("Catalogue.xsd"));
    EXPECT_EQ(CATALOGUE_NAMESPACE, schema.getTargetNamespace());
    EXPECT_EQ("1.01", schema.getRootElement().getAttributeAsString("version"));
    schema.loadXml("<schema/>");
    EXPECT_THROW(schema.getTargetNamespace(), ElementException);
}

}  // namespace
