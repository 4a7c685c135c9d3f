/*
 * Wraps one element node of a parsed tree, turning each failure into ElementException. Each public
 * method first calls element(), which throws for an Element that holds none, and then works on the
 * raw node; the shared tree keeps that node alive. Attribute lookups match the qualified name as
 * written, first against the attributes and then against namespace declarations. getText and
 * getTextSize share one walk of the subtree, and selections go through detail::select into a
 * NodeList.
 */
#include "platform/windows/com/xml/Element.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/util/StringHelper.h"
#include "platform/windows/com/xml/LibXml.h"
#include "platform/windows/com/xml/XMLException.h"

namespace windows {
namespace com {
namespace xml {
namespace {

// Only these four bytes are trimmed by getText; other control bytes stay.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The attribute with the qualified name, or null.
xmlAttrPtr findAttribute(xmlNodePtr element, const std::string& name) {
    // An attribute without a namespace is compared by its local name alone, so "xml:lang" finds
    // only an attribute whose namespace prefix is "xml".
    for (xmlAttrPtr attribute = element->properties; attribute; attribute = attribute->next) {
        const xmlChar* prefix = attribute->ns ? attribute->ns->prefix : nullptr;
        if (detail::equalsQualifiedName(prefix, attribute->name, name)) return attribute;
    }
    return nullptr;
}

// The namespace declaration that the attribute name "xmlns" or
// "xmlns:prefix" stands for, or null.
xmlNsPtr findDeclaration(xmlNodePtr element, const std::string& name) {
    // "xmlns" means the default declaration, which has a null prefix. "xmlns:xs" means prefix
    // "xs", taken from offset 6. Any other name is no declaration at all.
    const bool isDefault = name == "xmlns";
    if (!isDefault && name.compare(0, 6, "xmlns:") != 0) return nullptr;
    for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) {
        if (isDefault ? ns->prefix == nullptr
                      : ns->prefix && detail::equalsText(ns->prefix, std::string_view(name).substr(6))) {
            return ns;
        }
    }
    return nullptr;
}

std::wstring attributeValue(xmlAttrPtr attribute) {
    // The value is the attribute's text children (one, as a rule).
    xmlNodePtr text = attribute->children;
    if (!text) return std::wstring();
    // Fast path for a single plain text child: nothing is allocated by the parser.
    if (!text->next && text->type == XML_TEXT_NODE) return detail::toWide(text->content);
    // Cleared first so that the check below sees only this call's allocation failures.
    detail::clearAllocationFailure();
    xmlChar* joined = xmlNodeListGetString(attribute->doc, text, 1);
    // Owned by the guard before anything can throw.
    const std::unique_ptr<xmlChar, void (*)(void*)> owner(joined, xmlFree);
    detail::throwIfAllocationFailed();
    return detail::toWide(joined);
}

// Hands each text and CDATA node below root, in document order, to
// visit(content, its length in bytes), without recursion.
template <class Visit>
void forEachText(xmlNodePtr root, Visit visit) {
    xmlNodePtr node = root->children;
    while (node) {
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content) {
            visit(node->content, std::strlen(reinterpret_cast<const char*>(node->content)));
        }
        // Descends first, then climbs to the nearest ancestor with a next sibling. Reaching root
        // ends the walk, so it never leaves root's subtree.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        while (node && !node->next) {
            node = node->parent;
            if (node == root) node = nullptr;
        }
        if (node) node = node->next;
    }
}

}  // namespace

// A missing owner or a non-element node leaves _element null, so every operation throws.
Element::Element(const Node& node)
    : _tree(node._owner ? node._owner->tree : nullptr),
      _element(node._node && node._node->type == XML_ELEMENT_NODE ? node._node : nullptr) {}

Element::Element(std::shared_ptr<detail::Tree> tree, xmlNodePtr element) : _tree(std::move(tree)), _element(element) {}

xmlNodePtr Element::element(const char* operation) const {
    if (!_element) {
        fail<ElementException>("Could not use an element made from a node that is not an element, in 'Element::",
                               operation, "()'.");
    }
    return _element;
}

std::wstring Element::getAttribute(const std::string& name) const {
    xmlNodePtr node = element("getAttribute");
    // Zeroed so that check reports only the errno this lookup left.
    errno = 0;
    if (xmlAttrPtr attribute = findAttribute(node, name)) return attributeValue(attribute);
    // A declaration counts as an attribute: "xmlns:a" yields its namespace URI.
    if (xmlNsPtr declaration = findDeclaration(node, name)) return detail::toWide(declaration->href);
    // RESULT_FALSE is not RESULT_OK, so check always throws here and the return is not reached.
    check<ElementException>(RESULT_FALSE, errno, "Error when getting the attribute '", name, "' from an element.");
    return std::wstring();
}

std::string Element::getAttributeAsString(const std::string& name) const {
    const std::wstring value = getAttribute(name);
    try {
        return util::wideToNarrow(value);
    } catch (const util::StringHelperException& e) {
        fail<ElementException>("An exception occured when trying to get an attribute with name '", name,
                               "' as a string. ", e.what());
    }
}

bool Element::getAttributeAsBool(const std::string& name) const {
    const std::string value = getAttributeAsString(name);
    // Comparison is exact: "True" or " 1" throws.
    if (value == "TRUE" || value == "true" || value == "1") return true;
    if (value == "FALSE" || value == "false" || value == "0") return false;
    fail<ElementException>("Error when getting the attribute. '", name, "' not a boolean. The attribute is set to: '",
                           value, "'.");
}

bool Element::hasAttribute(const std::string& name) const {
    xmlNodePtr node = element("hasAttribute");
    return findAttribute(node, name) || findDeclaration(node, name);
}

std::size_t Element::getTextSize() const {
    std::size_t size = 0;
    forEachText(element("getTextSize"), [&size](const xmlChar*, std::size_t length) { size += length; });
    return size;
}

std::string Element::getText() const {
    const xmlNodePtr root = element("getText");
    std::string text;
    // An upper bound: each stored character takes one to four bytes but becomes one narrow byte.
    text.reserve(getTextSize());
    forEachText(root, [&text](const xmlChar* content, std::size_t length) {
        detail::appendNarrow(text, content, length);
    });
    // Trims the end first, then the start. For "  ab \n", end falls from 6 to 4 and begin rises to
    // 2, giving "ab". All-space text becomes empty.
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && isSpace(text[begin])) ++begin;
    text.resize(end);
    text.erase(0, begin);
    return text;
}

std::string Element::getTagName() const {
    const xmlNodePtr node = element("getTagName");
    std::wstring name;
    // An element in a default namespace has no prefix and yields its local name only.
    if (node->ns && node->ns->prefix) {
        name = detail::toWide(node->ns->prefix);
        name += L':';
    }
    name += detail::toWide(node->name);
    try {
        return util::wideToNarrow(name);
    } catch (const util::StringHelperException& e) {
        fail<ElementException>("An exception occured when trying to get a tag name. ", e.what());
    }
}

NodeList Element::selectNodes(const std::string& xpath) const {
    const xmlNodePtr node = element("selectNodes");
    int error = 0;
    // A null selection throws with the errno that select left; running out of memory already threw
    // std::bad_alloc inside select.
    std::shared_ptr<const detail::Selection> selection = detail::select(_tree, xpath, node, error);
    check<ElementException>(selection ? RESULT_OK : RESULT_FAIL, error,
                            "Error when selecting nodes with the expression ", xpath, ".");
    return NodeList(std::move(selection));
}

Element Element::getSingleElement(const std::string& xpath) const {
    // Throws unless exactly one node is selected; a single non-element node gives an Element that
    // holds none.
    return singleElement<ElementException>(selectNodes(xpath), xpath);
}

}  // namespace xml
}  // namespace com
}  // namespace windows
