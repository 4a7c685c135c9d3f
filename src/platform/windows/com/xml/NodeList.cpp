/*
 * Hands out nodes of one shared XPath selection by index; every Node made here holds that same
 * Selection, so the parsed tree lives as long as any of them.
 */
#include "platform/windows/com/xml/NodeList.h"

#include <cerrno>

#include "platform/windows/com/xml/LibXml.h"
#include "platform/windows/com/xml/XMLException.h"

namespace windows {
namespace com {
namespace xml {

int32_t NodeList::getLength() const { return _selection->size(); }

Node NodeList::getItem(int32_t index) const {
    errno = 0;
    // An index outside 0 to size()-1 gives RESULT_FALSE, which check turns into NodeListException
    // before nodeTab is read; an empty selection of size 0 refuses every index.
    const Result result = index >= 0 && index < _selection->size() ? RESULT_OK : RESULT_FALSE;
    check<NodeListException>(result, errno, "Error when getting the node from the nodelist.");
    return Node(_selection, _selection->result->nodesetval->nodeTab[index]);
}

}  // namespace xml
}  // namespace com
}  // namespace windows
