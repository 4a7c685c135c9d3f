#pragma once

#include <cstdint>
#include <string>

namespace debug {

// Reports a failed check. Without a hook: writes the framed report to
// standard output, appends it to "assertion.txt" in the current folder and
// aborts the process. Never throws. Returns whether the caller should break.
bool assertionFailed(const char* expression, const char* description, const char* file, uint32_t line);
bool assertionFailed(const char* expression, const char* file, uint32_t line);

// Takes over the report: asked first whether to break, supplies the contact
// text and receives the finished report instead of any output or abort.
class ReportHook {
public:
    virtual ~ReportHook() = default;
    virtual bool shouldBreak() { return false; }
    virtual const char* contact() { return "the developers"; }
    virtual void report(const std::string& text) = 0;
};

// Receives the raw parts of an assertion when no report hook is set
// (the server's log implements it).
class ExtendedAssertionHandler {
public:
    virtual ~ExtendedAssertionHandler() = default;
    virtual void assertion(const char* expression, const char* description, const char* file, uint32_t line) = 0;
};

// Process-wide slots, null by default. Set them before other threads run.
void setReportHook(ReportHook* hook);
void setExtendedAssertionHandler(ExtendedAssertionHandler* handler);

}  // namespace debug

// Checks stay active in every build. The handler decides whether to trap.
#define ASSERT(expr)                                                              \
    do {                                                                          \
        if (!(expr) && ::debug::assertionFailed(#expr, __FILE__, __LINE__))       \
            __builtin_trap();                                                     \
    } while (0)

#define ASSERT_DESC(expr, description)                                                     \
    do {                                                                                   \
        if (!(expr) && ::debug::assertionFailed(#expr, (description), __FILE__, __LINE__)) \
            __builtin_trap();                                                              \
    } while (0)

// As ASSERT_DESC, reporting the check under the text it is known by where
// the code's own spelling of it differs.
#define ASSERT_AS(expr, text, description)                                             \
    do {                                                                               \
        if (!(expr) && ::debug::assertionFailed((text), (description), __FILE__, __LINE__)) \
            __builtin_trap();                                                          \
    } while (0)
