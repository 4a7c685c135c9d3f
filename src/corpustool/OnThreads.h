#pragma once

#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace borvane {
namespace classifier {

// Runs work(0) to work(count - 1), each on a thread of its own (one alone
// runs on the calling thread), and waits for all of them; then rethrows the
// failure of the lowest number, if any. The pieces of work must not depend
// on each other; what each one writes is its own.
template <class Work>
void onThreads(uint32_t count, Work work) {
    if (count == 1) {
        work(0);
        return;
    }
    std::vector<std::exception_ptr> errors(count);
    std::vector<std::thread> running;
    running.reserve(count);
    try {
        for (uint32_t i = 0; i < count; ++i) {
            running.emplace_back([&work, &errors, i] {
                try {
                    work(i);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        }
    } catch (...) {
        for (std::thread& thread : running) thread.join();
        throw;
    }
    for (std::thread& thread : running) thread.join();
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
}

// How many of at most most threads work on work items, so that each has at
// least perThread of them: a thread costs more to start than a little work.
inline uint32_t threadsFor(std::size_t work, std::size_t perThread, uint32_t most) {
    const std::size_t wanted = work / perThread;
    if (wanted < 1) return 1;
    return wanted < most ? static_cast<uint32_t>(wanted) : most;
}

// The share i of count shares of n things: [first, last).
inline std::size_t shareStart(std::size_t n, uint32_t count, uint32_t i) {
    return static_cast<std::size_t>(static_cast<unsigned long long>(n) * i / count);
}

}  // namespace classifier
}  // namespace borvane
