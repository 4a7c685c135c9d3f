#pragma once

#include <memory>
#include <utility>

#include "platform/windows/com/xml/ExceptionThrower.h"

struct _xmlNode;

namespace windows {
namespace com {
namespace xml {

namespace detail {
struct Selection;
}

// One node of a selection (an element, an attribute, a text, ...). Copies
// share it; it keeps the parsed document alive, however long the document
// or list it came from lives. Use it on one thread at a time.
class Node : public ExceptionThrower {
public:
    ~Node() override = default;

private:
    friend class Element;
    friend class NodeList;

    Node(std::shared_ptr<const detail::Selection> owner, _xmlNode* node) : _owner(std::move(owner)), _node(node) {}

    std::shared_ptr<const detail::Selection> _owner;
    _xmlNode* _node;
};

}  // namespace xml
}  // namespace com
}  // namespace windows
