#pragma once

#include <string>

#include "foundation/debug/assertion.h"

namespace borvane {
namespace quarvel {

// The server's one log. Every entry point may be called from any thread at
// any time and never lets a problem of the log reach its caller: an entry
// that cannot be written whole is written in part, or dropped.
//
// Levels (logLevel::Level): log() writes at Log, error() at Error, failure()
// at Failure, test() at Test. An entry asked for from inside another entry
// on the same thread is dropped (test lines excepted), so code that the log
// calls may log without deadlocking it.
//
// As a debug::ExtendedAssertionHandler it turns an assertion's parts into a
// failure entry.
class Log : public debug::ExtendedAssertionHandler {
public:
    ~Log() override = default;

    void assertion(const char* expression, const char* description, const char* file, uint32_t line) override = 0;
    virtual void log(const std::string& text) = 0;
    virtual void log(const char* text) = 0;
    // An error entry; with dumps on it also writes a crash dump and names it.
    virtual void error(const std::string& text) = 0;
    virtual void error(const char* text) = 0;
    // Written whatever the level and even from inside another entry.
    virtual void test(const std::string& text) = 0;
    virtual void test(const char* text) = 0;
    // The framed report of a failed assertion; always writes a crash dump.
    virtual void failure(const std::string& expression, const std::string& description, const std::string& file,
                         int line) = 0;
};

}  // namespace quarvel
}  // namespace borvane
