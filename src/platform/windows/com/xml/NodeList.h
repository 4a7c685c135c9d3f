#pragma once

#include <cstdint>
#include <memory>

#include "platform/windows/com/xml/ExceptionThrower.h"
#include "platform/windows/com/xml/Node.h"

namespace windows {
namespace com {
namespace xml {

// The nodes an XPath expression selected, in document order. Copies share
// the list; it keeps the parsed document alive. Use it on one thread at a
// time.
class NodeList : public ExceptionThrower {
public:
    ~NodeList() override = default;

    // The number of nodes.
    int32_t getLength() const;

    // The node at index, counted from 0. Throws NodeListException for an
    // index outside the list.
    Node getItem(int32_t index) const;

private:
    friend class Document;
    friend class Element;

    explicit NodeList(std::shared_ptr<const detail::Selection> selection) : _selection(std::move(selection)) {}

    std::shared_ptr<const detail::Selection> _selection;
};

}  // namespace xml
}  // namespace com
}  // namespace windows
