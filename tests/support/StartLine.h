#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testsupport {

// Lets a number of threads start their work at the same moment: each calls
// arriveAndWait(), which returns once all of them have arrived. Bounded in
// time: a thread that waits longer than the limit returns false (the test
// then fails instead of hanging).
class StartLine {
public:
    explicit StartLine(std::size_t threads) : _waiting(threads) {}

    bool arriveAndWait(std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_waiting > 0 && --_waiting == 0) _all.notify_all();
        return _all.wait_for(lock, limit, [this] { return _waiting == 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _all;
    std::size_t _waiting;
};

}  // namespace testsupport
