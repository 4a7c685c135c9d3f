/*
 * Checks schema validation through SchemaCache and Document. A cache is built from a schema
 * document, and a Document made over that cache loads XML. Its validate() either returns or throws
 * ValidateException, whose message has a fixed prefix, an error code, a line, a row, a description
 * and the system-error tail. The tests also cover how add refuses schemas, how a later add for the
 * same namespace replaces the earlier schema, how includes depend on setResolveExternals, that
 * validations through one cache do not see each other's keys or errors, and that many threads can
 * share one cache.
 */
#include <atomic>
#include <cstddef>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformTestSupport.h"
#include "platform/XmlTestSupport.h"

namespace {

using namespace xmltest;

// The fixture adds nothing; it gets the initialiser member from XmlTest, so every Document and
// SchemaCache call in a test runs on an initialised thread.
class XmlSchema : public XmlTest {};

// Every ValidateException message starts with this prefix; the tests compare the rest after it.
const std::string PROBLEMS = "Problems validating the xml document.\r\n";

TEST_F(XmlSchema, ValidDocumentsPassAndTheFirstViolationIsReported) {
    // One cache serves every case; each case still gets its own Document at the top of the loop.
    const SchemaCache cache = catalogueCache();
    struct Case {
        const char* name;
        std::string xml;
        // Left empty, the case must validate; otherwise this text must appear in the refusal's
        // Description line.
        const char* description;  // empty: valid
    };
    const Case cases[] = {
        {"the sample file", readData("Catalogue.xml"), ""},
        {"prefixed form", std::string("<c:catalogue xmlns:c='") + CATALOGUE_NAMESPACE +
                              "' version='1'><c:texts><c:text id='a'/></c:texts></c:catalogue>",
         ""},
        {"unexpected element", catalogue("<text id='t1'/><call/>", ""),
         "Element '{http://quarvel.test/1/catalogue}call': This element is not expected. Expected is ( "
         "{http://quarvel.test/1/catalogue}text )."},
        {"missing attribute", catalogue("<text/>", ""),
         "Element '{http://quarvel.test/1/catalogue}text': The attribute 'id' is required but missing."},
        {"typed attribute", catalogue("<text id='t1'/>", "<classify id='c' textId='t1' verbose='yes'/>"),
         "Element '{http://quarvel.test/1/catalogue}classify', attribute 'verbose': 'yes' is not a valid value of "
         "the atomic type 'xs:boolean'."},
        {"unknown text id", catalogue("<text id='t1'/>", "<classify id='c' textId='t9'/>"),
         "Element '{http://quarvel.test/1/catalogue}classify': No match found for key-sequence ['t9'] of keyref "
         "'{http://quarvel.test/1/catalogue}textRef'."},
        {"duplicate text id", catalogue("<text id='t1'/><text id='t1'/>", ""),
         "Element '{http://quarvel.test/1/catalogue}text': Duplicate key-sequence ['t1'] in key identity-constraint "
         "'{http://quarvel.test/1/catalogue}textKey'."},
        {"root of another namespace", "<catalogue xmlns='urn:other' version='1'/>",
         "Element '{urn:other}catalogue': No matching global declaration available for the validation root."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Document per case, so no case validates content that an earlier case loaded.
        Document document(cache);
        document.loadXml(c.xml);
        // True only for "", whose first character is already the terminator.
        if (!*c.description) {
            EXPECT_NO_THROW(document.validate());
            continue;
        }
        // errorOf returns the message of the ValidateException that the lambda throws.
        const std::string message = errorOf<ValidateException>([&] { document.validate(); });
        // The 12 is the length of "Error Code: ", so only the prefix is pinned here; the code and
        // line of each case vary and are checked for one case in the next test.
        EXPECT_EQ(PROBLEMS + "Error Code: ", message.substr(0, PROBLEMS.size() + 12));
        // The description must be followed directly by the N/A error line and the empty
        // system-error tail, so any extra text after it fails the case.
        EXPECT_NE(std::string::npos, message.find(std::string("\nDescription: ") + c.description +
                                                  "\nError line: N/A\n" + NO_SYSTEM_ERROR))
            << message;
    }
}

// The line breaks inside the literal put <text/> on the fourth line, which is why the expected
// message reads Line: 4 with Row 0.
TEST_F(XmlSchema, AViolationNamesItsCodeAndLine) {
    Document document(catalogueCache());
    // The document has no id on <text>, so the only violation is the missing required attribute.
    document.loadXml(std::string("<catalogue xmlns='") + CATALOGUE_NAMESPACE + "'\n version='1'>\n<texts>\n<text/>"
                     "</texts></catalogue>");
    EXPECT_EQ(PROBLEMS +
                  "Error Code: 1868\nLine: 4\nRow: 0\nDescription: Element '{http://quarvel.test/1/catalogue}text': "
                  "The attribute 'id' is required but missing.\nError line: N/A\n" +
                  NO_SYSTEM_ERROR,
              errorOf<ValidateException>([&] { document.validate(); }));
}

// Both refusals come from validate, not from loading: first a Document with no cache, then one
// with a cache but nothing loaded.
TEST_F(XmlSchema, ValidationNeedsASchemaAndARoot) {
    Document withoutSchemas;
    withoutSchemas.loadXml("<a/>");
    EXPECT_EQ(PROBLEMS +
                  "Error Code: 1845\nLine: 0\nRow: 0\nDescription: No schema is associated with the document.\n"
                  "Error line: N/A\n" +
                  NO_SYSTEM_ERROR,
              errorOf<ValidateException>([&] { withoutSchemas.validate(); }));
    // Without loadXml the document has no root element, so the description reports exactly that.
    Document empty(catalogueCache());
    EXPECT_NE(std::string::npos, errorOf<ValidateException>([&] { empty.validate(); })
                                     .find("Description: The document has no document element.\n"));
}

// Unlike validation errors, a refused add carries no Error Code or Line fields: only "Error adding
// schema. ", the description and the tail.
TEST_F(XmlSchema, RefusedSchemasSayWhy) {
    struct Case {
        const char* name;
        std::string xml;
        std::string targetNamespace;
        const char* description;
    };
    const std::string schemaHead =
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:s'>";
    const Case cases[] = {
        {"not a schema", "<a/>", "", "The XML document 'in_memory_buffer' is not a schema document."},
        {"empty document", "", "", "The schema document has no document element."},
        {"another namespace", schemaHead + "</xs:schema>", "urn:t",
         "The namespace 'urn:t' is not the target namespace of the schema, 'urn:s'."},
        {"broken declaration", schemaHead + "<xs:element type='xs:string'/></xs:schema>", "urn:s",
         "Element '{http://www.w3.org/2001/XMLSchema}element': The attribute 'name' is required but missing."},
        {"unknown type", schemaHead + "<xs:element name='a' type='xs:nothing'/></xs:schema>", "urn:s",
         "element decl. '{urn:s}a', attribute 'type': The QName value "
         "'{http://www.w3.org/2001/XMLSchema}nothing' does not resolve to a(n) type definition."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document schema;
        // For the "empty document" case loadXml is skipped, so add is given a Document that holds
        // nothing.
        if (!c.xml.empty()) schema.loadXml(c.xml);
        // A fresh cache per case, so a failed add cannot affect the next case.
        SchemaCache cache;
        EXPECT_EQ(std::string("Error adding schema. ") + c.description + NO_SYSTEM_ERROR,
                  errorOf<SchemaCacheException>([&] { cache.add(c.targetNamespace, schema); }));
    }
}

// add must leave the schema document untouched, comment and trailing white space included. A
// second add for the same namespace replaces the first schema rather than adding to it.
TEST_F(XmlSchema, AddingCompilesACopyAndReplacesBySameNamespace) {
    const std::string head = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:s'>";
    Document first;
    first.loadXml(head + "<!-- kept --><xs:element name='a'/>\n  </xs:schema>");
    const std::string before = first.getXml();
    SchemaCache cache;
    cache.add("urn:s", first);
    // Comparing getXml before and after shows that add did not alter the Document it was given.
    EXPECT_EQ(before, first.getXml());

    // The document is built over the cache before the second add, yet the validate after the
    // replacement already uses the new schema.
    Document document(cache);
    document.loadXml("<a xmlns='urn:s'/>");
    EXPECT_NO_THROW(document.validate());

    Document second;
    second.loadXml(head + "<xs:element name='b'/></xs:schema>");
    cache.add("urn:s", second);
    // The first schema declared only <a>; after the replacement <a> has no declaration, so
    // validation now throws.
    EXPECT_THROW(document.validate(), ValidateException);
    // loadXml on the same Document replaces its content, and <b> is declared by the replacing
    // schema.
    document.loadXml("<b xmlns='urn:s'/>");
    EXPECT_NO_THROW(document.validate());
}

// Settings.xsd refers to SettingsTypes.xsd. Only a schema Document loaded with resolving switched
// on brings the referenced file in; otherwise add fails and names that file.
TEST_F(XmlSchema, IncludesResolveOnlyWhenTheSchemaDocumentAsks) {
    const std::string settings = std::string("<settings xmlns='") + SETTINGS_NAMESPACE + "'><port>";
    for (bool resolve : {true, false}) {
        SCOPED_TRACE(resolve ? "resolving" : "not resolving");
        Document schema;
        // Set before load, since load is the call that reads Settings.xsd.
        schema.setResolveExternals(resolve);
        schema.load(dataPath("Settings.xsd"));
        SchemaCache cache;
        if (!resolve) {
            const std::string message = errorOf<SchemaCacheException>([&] { cache.add(SETTINGS_NAMESPACE, schema); });
            EXPECT_NE(std::string::npos, message.find("Error adding schema. ")) << message;
            EXPECT_NE(std::string::npos, message.find("SettingsTypes.xsd")) << message;
            continue;
        }
        cache.add(SETTINGS_NAMESPACE, schema);
        Document document(cache);
        // 8080 is accepted and 70000 is refused, which shows the port type from the included file
        // is in force.
        document.loadXml(settings + "8080</port></settings>");
        EXPECT_NO_THROW(document.validate());
        document.loadXml(settings + "70000</port></settings>");
        EXPECT_THROW(document.validate(), ValidateException);
    }
}

// A validation's context goes on to the next validation against the same
// schema: its keys, its errors and its document stay behind.
TEST_F(XmlSchema, EachValidationSeesOnlyItsOwnDocument) {
    // Each pair of documents would expose state left behind. If document 0's t1 key lingered,
    // document 1 would report a duplicate. If document 3's t2 key lingered, document 2 (validated
    // right after it in the reverse pass) would wrongly pass.
    const std::string documents[] = {
        catalogue("<text id='t1'/><text id='t1'/>", ""),
        catalogue("<text id='t1'/>", "<classify id='c' textId='t1'/>"),
        catalogue("<text id='t1'/>", "<classify id='c' textId='t2'/>"),
        catalogue("<text id='t2'/>", "<classify id='c' textId='t2'/>"),
        catalogue("<text/>", ""),
        catalogue("<text id='t1'/><call/>", ""),
        catalogue("<text id='t1'/><text id='t2'/>", "<classify id='c' textId='t2'/><classify id='d' textId='t1'/>"),
    };
    // What each document gets from a cache of its own, whose schema has
    // never validated anything.
    const auto outcome = [](const SchemaCache& cache, const std::string& xml) {
        // Each call builds a new Document, so any state carried over can only come through the
        // cache.
        Document document(cache);
        document.loadXml(xml);
        try {
            document.validate();
            return std::string("valid");
        } catch (const ValidateException& e) {
            // The full message is returned, so the comparison covers the description and line, not
            // just pass or fail.
            return std::string(e.what());
        }
    };
    std::vector<std::string> alone;
    // The reference outcomes: a new catalogueCache per document, so no schema has validated
    // anything before.
    for (const std::string& xml : documents) alone.push_back(outcome(catalogueCache(), xml));
    // Guards the reference itself: the set holds at least one valid and one refused document.
    EXPECT_EQ("valid", alone[1]);
    EXPECT_NE("valid", alone[0]);
    const SchemaCache shared = catalogueCache();
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < std::size(documents); ++i) {
            // Pass 0 runs forward and pass 1 backward; with 7 documents, i = 0 in pass 1 gives at
            // = 6. Each document is therefore preceded by different neighbours in each pass.
            const std::size_t at = pass == 0 ? i : std::size(documents) - 1 - i;
            SCOPED_TRACE(documents[at]);
            EXPECT_EQ(alone[at], outcome(shared, documents[at]));
            // Validating the same document twice in a row also catches a document tripping over
            // its own leftovers, such as its own keys reported as duplicates.
            EXPECT_EQ(alone[at], outcome(shared, documents[at]));
        }
    }
}

TEST_F(XmlSchema, ThreadsShareOneCacheEachWithItsOwnInitializer) {
    const SchemaCache cache = catalogueCache();
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 150;
    // Threads block on the gate until every thread exists; a wait that returns false counts as a
    // failure.
    platformtest::Gate start;
    std::atomic<int> passed{0};
    std::atomic<int> refused{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Each thread gets its own initialiser before touching any Document; only the cache is
            // shared.
            windows::com::ComInitializer com;
            // Even rounds reuse this Document and odd rounds use a fresh one, so both paths run
            // alongside other threads.
            Document reused(cache);
            // A per-thread id means a key leaking from another thread would show up as a wrong
            // result.
            const std::string id = "t" + std::to_string(t);
            const std::string valid = catalogue("<text id='" + id + "'>text</text>", "<classify id='c' textId='" + id + "'/>");
            const std::string invalid = catalogue("<text id='" + id + "'/>", "<classify id='c' textId='x'/>");
            if (!start.wait()) {
                wrong++;
                return;
            }
            for (int round = 0; round < ROUNDS; ++round) {
                Document fresh(cache);
                Document& document = round % 2 ? fresh : reused;
                try {
                    // round % 3 == 0 picks the invalid document, whose textId 'x' matches no key.
                    document.loadXml(round % 3 ? valid : invalid);
                    document.validate();
                    (round % 3 ? passed : wrong)++;
                } catch (const ValidateException& e) {
                    (round % 3 ? wrong : refused)++;
                    // A refusal must be about 'x'; any other message, such as a leaked duplicate
                    // key, counts as wrong on top of the count above.
                    if (std::string(e.what()).find("'x'") == std::string::npos) wrong++;
                }
            }
        });
    }
    // Opened only after all threads have been created, so their rounds overlap.
    start.open();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
    // Of rounds 0 to 149, those with round % 3 == 0 are 0, 3, …, 147, which is 50 = (150 + 2) / 3.
    // That gives 8 × 100 = 800 passes and 8 × 50 = 400 refusals.
    EXPECT_EQ(THREADS * (ROUNDS - (ROUNDS + 2) / 3), passed.load());
    EXPECT_EQ(THREADS * ((ROUNDS + 2) / 3), refused.load());
}

}  // namespace
