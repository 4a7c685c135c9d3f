#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/windows/com/xml/ExceptionThrower.h"
#include "platform/windows/com/xml/NodeList.h"

struct _xmlNode;

namespace windows {
namespace com {
namespace xml {

namespace detail {
class Tree;
}

// One element of a parsed document. Copies share it; it keeps the parsed
// document alive however long the document lives. Use it on one thread at
// a time. Names and expressions are 8-bit text (ISO-8859-1).
//
// Every operation throws ElementException on failure; an Element made from
// a node that is not an element holds none, and every operation on it
// throws ElementException.
class Element : public ExceptionThrower {
public:
    // The element that node is, or none when node is not an element.
    explicit Element(const Node& node);
    ~Element() override = default;

    // The value of the attribute with this qualified name (as written, with
    // its prefix), in the parser's wide characters. A missing attribute
    // throws.
    std::wstring getAttribute(const std::string& name) const;
    // getAttribute as 8-bit text; a character above 255 throws.
    std::string getAttributeAsString(const std::string& name) const;
    // Exactly "TRUE", "true" and "1" are true, "FALSE", "false" and "0" are
    // false; any other value throws.
    bool getAttributeAsBool(const std::string& name) const;
    // Whether the element has the attribute.
    bool hasAttribute(const std::string& name) const;

    // The text and CDATA content of the element and all its descendants,
    // without leading and trailing white space, as 8-bit text: a character
    // above 255 becomes '?'.
    std::string getText() const;
    // The bytes that getText's result takes at most (its text as the
    // document holds it, a character in one to four bytes, before white
    // space is trimmed): what a caller counts before it copies the text.
    // Copies nothing.
    std::size_t getTextSize() const;
    // The qualified name as written (a prefix stays part of it).
    std::string getTagName() const;

    // The nodes the XPath 1.0 expression selects from this element, with the
    // document's selection namespaces.
    NodeList selectNodes(const std::string& xpath) const;
    // The one element the expression selects; throws when it selects none or
    // several.
    Element getSingleElement(const std::string& xpath) const;

private:
    friend class Document;

    Element(std::shared_ptr<detail::Tree> tree, _xmlNode* element);

    // The single element of nodes, or E for any other count.
    template <class E>
    static Element singleElement(const NodeList& nodes, const std::string& xpath) {
        const int32_t count = nodes.getLength();
        if (count != 1) fail<E>("Exactly one element matching the string ", xpath, " is allowed but ", count, " was found.\n");
        return Element(nodes.getItem(0));
    }
    // The element, or throws for an Element that holds none.
    _xmlNode* element(const char* operation) const;

    std::shared_ptr<detail::Tree> _tree;
    _xmlNode* _element;
};

}  // namespace xml
}  // namespace com
}  // namespace windows
