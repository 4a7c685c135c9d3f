// Parses every input as a request would be parsed, validates it against a
// request-like schema and reads it the way the server does.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"
#include "platform/windows/com/xml/NodeList.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "platform/windows/com/xml/XMLException.h"

namespace {

using namespace windows::com::xml;

// The schema's target namespace, under which the cache files the schema and to which the prefix c
// is bound for selections.
const char* const NAMESPACE = "http://quarvel.test/1/catalogue";

// Beyond structure, the key makes every text's id unique and the keyref requires each call's
// textId to name a text, so validation also exercises identity constraints.
const char* const SCHEMA = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    xmlns:c="http://quarvel.test/1/catalogue" targetNamespace="http://quarvel.test/1/catalogue"
    elementFormDefault="qualified">
  <xs:element name="catalogue">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="texts" minOccurs="0">
          <xs:complexType><xs:sequence>
            <xs:element name="text" minOccurs="0" maxOccurs="unbounded">
              <xs:complexType><xs:simpleContent><xs:extension base="xs:string">
                <xs:attribute name="id" type="xs:string" use="required"/>
              </xs:extension></xs:simpleContent></xs:complexType>
            </xs:element>
          </xs:sequence></xs:complexType>
        </xs:element>
        <xs:element name="calls" minOccurs="0">
          <xs:complexType><xs:sequence>
            <xs:any processContents="lax" minOccurs="0" maxOccurs="unbounded"/>
          </xs:sequence></xs:complexType>
        </xs:element>
      </xs:sequence>
      <xs:attribute name="version" type="xs:string" use="required"/>
    </xs:complexType>
    <xs:key name="textKey"><xs:selector xpath="c:texts/c:text"/><xs:field xpath="@id"/></xs:key>
    <xs:keyref name="textRef" refer="c:textKey"><xs:selector xpath="c:calls/*"/><xs:field xpath="@textId"/></xs:keyref>
  </xs:element>
</xs:schema>)";

// Built once and kept for every input; members are constructed in declaration order, so COM is
// initialised before the cache and torn down after it.
struct Fixture {
    windows::com::ComInitializer com;
    SchemaCache cache;

    // Every document built on the cache is validated against this one schema.
    Fixture() {
        Document schema;
        schema.loadXml(SCHEMA);
        cache.add(NAMESPACE, schema);
    }
};

// Reads the parts the server reads; every result is discarded, so only the calls themselves are
// exercised.
void read(const Document& document) {
    const Element root = document.getSingleElement("c:catalogue");
    root.getAttributeAsString("version");
    const NodeList calls = root.selectNodes("c:calls/*");
    // At most 64 calls are read, bounding the work of a single input.
    for (int32_t i = 0; i < calls.getLength() && i < 64; ++i) {
        const Element call(calls.getItem(i));
        call.getTagName();
        if (call.hasAttribute("textId")) {
            const std::string id = call.getAttributeAsString("textId");
            // Looks up the text whose id matches the call's textId.
            const NodeList texts = root.selectNodes("c:texts/c:text[@id = \"" + id + "\"]");
            if (texts.getLength() > 0) Element(texts.getItem(0)).getText();
        }
    }
    document.getXml();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Fixture fixture;
    Document document(fixture.cache);
    // The c prefix in read's selections resolves only through this binding.
    document.setSelectionNamespaces(std::string("xmlns:c='") + NAMESPACE + "'");
    try {
        document.loadXml(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const XMLException&) {
        // Malformed input still runs parseErrorText on its parse error.
        parseErrorText(document.getParseError());
        return 0;
    }
    // A document the schema refuses is still read, so reading also runs on structures that
    // validation rejects.
    try {
        document.validate();
    } catch (const XMLException&) {
    }
    // Missing elements or attributes throw here and are expected; only crashes and sanitizer
    // reports count as findings.
    try {
        read(document);
    } catch (const XMLException&) {
    }
    return 0;
}
