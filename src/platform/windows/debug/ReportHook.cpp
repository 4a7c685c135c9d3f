/*
 * Keeps the single registered hook in a static pointer that the constructor sets and the
 * destructor clears, each checked by an assertion; current() only reads it.
 */
#include "platform/windows/debug/ReportHook.h"

#include "foundation/debug/assertion.h"

namespace windows {
namespace debug {

ReportHook* ReportHook::_current = nullptr;

ReportHook::ReportHook() {
    ASSERT_DESC(_current == 0, "A debug report hook has already been setup!");
    _current = this;
}

ReportHook::~ReportHook() {
    ASSERT_DESC(_current != 0, "Trying to release a debug report hook thas has not been setup!");
    _current = nullptr;
}

ReportHook* ReportHook::current() { return _current; }

}  // namespace debug
}  // namespace windows
