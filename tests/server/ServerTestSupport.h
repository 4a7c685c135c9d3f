#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatformTestSupport.h"
#include "server/Log.h"

namespace servertest {

using platformtest::MUST_HAPPEN;

// A log that keeps every entry as "<Level> <text>" and lets a test wait for
// one.
class LineLog : public borvane::quarvel::Log {
public:
    void assertion(const char* expression, const char* description, const char*, uint32_t) override {
        add("Failure", std::string(expression) + " " + description);
    }
    void log(const std::string& text) override { add("Log", text); }
    void log(const char* text) override { add("Log", text); }
    void error(const std::string& text) override { add("Error", text); }
    void error(const char* text) override { add("Error", text); }
    void test(const std::string& text) override { add("Test", text); }
    void test(const char* text) override { add("Test", text); }
    void failure(const std::string& expression, const std::string& description, const std::string&,
                 int) override {
        add("Failure", expression + " " + description);
    }

    // Whether an entry equal to line ("<Level> <text>") is written before the
    // limit passes.
    bool waitFor(const std::string& line, std::chrono::milliseconds limit = MUST_HAPPEN) {
        std::unique_lock<std::mutex> held(_mutex);
        return _changed.wait_for(held, limit, [&] { return positionLocked(line) != _lines.size(); });
    }

    bool has(const std::string& line) {
        std::lock_guard<std::mutex> held(_mutex);
        return positionLocked(line) != _lines.size();
    }

    // Where line stands among the entries (their number when it is missing).
    std::size_t position(const std::string& line) {
        std::lock_guard<std::mutex> held(_mutex);
        return positionLocked(line);
    }

    // The entries that begin with prefix.
    std::vector<std::string> startingWith(const std::string& prefix) {
        std::lock_guard<std::mutex> held(_mutex);
        std::vector<std::string> found;
        for (const std::string& line : _lines)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

private:
    void add(const char* level, const std::string& text) {
        std::lock_guard<std::mutex> held(_mutex);
        _lines.push_back(std::string(level) + " " + text);
        _changed.notify_all();
    }

    std::size_t positionLocked(const std::string& line) const {
        return static_cast<std::size_t>(std::find(_lines.begin(), _lines.end(), line) - _lines.begin());
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
};

}  // namespace servertest
