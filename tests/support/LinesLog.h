#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/Log.h"

namespace testsupport {

// The server's log for tests, benchmarks and the fuzz target: keeps every
// entry written to it, with its level, and the parts of every failure (a
// failure entry, or an assertion turned into one as the server's log turns
// it). Any thread may write to it and read it at any time.
class LinesLog : public borvane::quarvel::Log {
public:
    enum Level { LOG, ERROR, TEST, FAILURE };
    using Line = std::pair<Level, std::string>;

    struct Failure {
        std::string expression, description, file;
        int line;
    };

    void assertion(const char* expression, const char* description, const char* file, uint32_t line) override {
        failure(expression ? expression : "", description ? description : "", file ? file : "",
                static_cast<int>(line));
    }
    void log(const std::string& text) override { add(LOG, text); }
    void log(const char* text) override { add(LOG, text); }
    void error(const std::string& text) override { add(ERROR, text); }
    void error(const char* text) override { add(ERROR, text); }
    void test(const std::string& text) override { add(TEST, text); }
    void test(const char* text) override { add(TEST, text); }
    void failure(const std::string& expression, const std::string& description, const std::string& file,
                 int line) override {
        std::lock_guard<std::mutex> held(_mutex);
        _failures.push_back({expression, description, file, line});
        addLocked(FAILURE, description);
    }

    std::vector<Line> lines() {
        std::lock_guard<std::mutex> held(_mutex);
        return _lines;
    }
    std::vector<std::string> lines(Level level) {
        std::vector<std::string> found;
        for (const Line& line : lines())
            if (line.first == level) found.push_back(line.second);
        return found;
    }
    std::vector<Failure> failures() {
        std::lock_guard<std::mutex> held(_mutex);
        return _failures;
    }
    // Whether a line of level with text is written before the limit passes.
    bool waitFor(Level level, const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> held(_mutex);
        return _added.wait_for(held, limit, [&] {
            return std::find(_lines.begin(), _lines.end(), Line(level, text)) != _lines.end();
        });
    }
    // Forgets every line and failure.
    void clear() {
        std::lock_guard<std::mutex> held(_mutex);
        _lines.clear();
        _failures.clear();
    }

private:
    void add(Level level, const std::string& text) {
        std::lock_guard<std::mutex> held(_mutex);
        addLocked(level, text);
    }
    void addLocked(Level level, const std::string& text) {
        _lines.emplace_back(level, text);
        _added.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _added;
    std::vector<Line> _lines;
    std::vector<Failure> _failures;
};

}  // namespace testsupport
