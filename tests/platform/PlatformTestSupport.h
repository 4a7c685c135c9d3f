#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "platform/platform/thread/Runnable.h"
#include "support/TempFolder.h"

namespace platformtest {

using namespace std::chrono_literals;

// How long a test waits for something that must happen; only a failing test
// waits that long.
constexpr std::chrono::milliseconds MUST_HAPPEN = 20s;
// How long a test watches for something that must not happen (a thread that
// must stay blocked). A wrong implementation is caught with high likelihood;
// a right one never fails for it.
constexpr std::chrono::milliseconds MUST_NOT_HAPPEN = 60ms;

// A thread body that runs a function.
class Body : public platform::thread::Runnable {
public:
    explicit Body(std::function<void()> work) : _work(std::move(work)) {}
    void run() override { _work(); }

private:
    std::function<void()> _work;
};

// A one-way gate between threads: closed until opened, then open for good.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> held(_mutex);
        _open = true;
        _changed.notify_all();
    }
    // Whether the gate opened within the limit.
    bool wait(std::chrono::milliseconds limit = MUST_HAPPEN) {
        std::unique_lock<std::mutex> held(_mutex);
        return _changed.wait_for(held, limit, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
};

// Whether an asynchronous call is still blocked after MUST_NOT_HAPPEN.
template <class T>
bool staysBlocked(std::future<T>& call) {
    return call.wait_for(MUST_NOT_HAPPEN) == std::future_status::timeout;
}

// Whether an asynchronous call completes within MUST_HAPPEN.
template <class T>
bool completes(std::future<T>& call) {
    return call.wait_for(MUST_HAPPEN) == std::future_status::ready;
}

// Named mutexes keep their lock files in a fresh folder for the test's life.
class LockFolder {
public:
    LockFolder() : _path(_root / "locks") { setenv("QUARVEL_LOCK_DIR", _path.c_str(), 1); }
    ~LockFolder() { unsetenv("QUARVEL_LOCK_DIR"); }
    LockFolder(const LockFolder&) = delete;
    LockFolder& operator=(const LockFolder&) = delete;

    const testsupport::TempFolder& root() const { return _root; }
    const std::string& path() const { return _path; }

private:
    testsupport::TempFolder _root;
    std::string _path;
};

// Runs a test in a fresh working folder (an assertion report would append to
// assertion.txt there) and goes back afterwards.
class WorkingFolder {
public:
    WorkingFolder() : _previous(std::filesystem::current_path()) { std::filesystem::current_path(_folder.path()); }
    ~WorkingFolder() { std::filesystem::current_path(_previous); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    testsupport::TempFolder _folder;
    std::filesystem::path _previous;
};

}  // namespace platformtest
