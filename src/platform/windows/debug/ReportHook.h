#pragma once

namespace windows {
namespace debug {

// The process's one sink for debug reports of the runtime. Making one
// registers it for its lifetime: a second while one is registered is the
// assertion "_current == 0" ("A debug report hook has already been setup!"),
// releasing when none is registered the assertion "_current != 0". Made and
// destroyed on the main thread only.
//
// Registration is all there is: nothing on this platform hands reports to
// the hook by itself.
class ReportHook {
public:
    ReportHook();

    ReportHook(const ReportHook&) = delete;
    ReportHook& operator=(const ReportHook&) = delete;

    // Takes a report of reportType; sets *returnValue (when not null) to what
    // the reporter should return and answers whether the report was handled.
    virtual int report(int reportType, char* message, int* returnValue) = 0;

    // The registered hook, or null.
    static ReportHook* current();

protected:
    // Never deleted through this interface.
    ~ReportHook();

private:
    static ReportHook* _current;
};

}  // namespace debug
}  // namespace windows
