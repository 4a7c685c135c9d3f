// Hand-offs of one named mutex (the lock of a classifier file) under
// contention, by threads that watch a stop request as the server's
// connections do (watched/1) beside threads that watch none (watched/0),
// measured in the same run:
//   BM_NamedMutexThreads    threads of one process (they queue in the
//                           process; the holder takes the lock file)
//   BM_NamedMutexProcesses  this process against a second one that takes
//                           the lock as often (they meet at the lock file)
// Each holder keeps the lock for about 20 us. A wait that woke late when
// the lock is given back would show as fewer hand-offs a second.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform/mutex/MutexImpl.h"
#include "platform/platform/thread/StopRequest.h"

namespace {

using platform::mutex::MutexImpl;
using platform::thread::StopRequest;
using platform::thread::WatchedStop;

const char NAME[] = "bench:lock:classifier.dat";

// Keeps the lock folder of the run apart from the servers'.
struct LockFolder {
    LockFolder() {
        char folder[] = "/tmp/quarvel-lock-bench-XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        path = folder;
        ::setenv("QUARVEL_LOCK_DIR", (path + "/locks").c_str(), 1);
    }
    ~LockFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

LockFolder& lockFolder() {
    static LockFolder folder;
    return folder;
}

// About 20 us of work while the lock is held.
void holdBriefly() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < end) {
    }
}

// Takes and gives back the lock once, watching stop when watched.
void handOff(MutexImpl& mutex) {
    mutex.lock();
    holdBriefly();
    mutex.unlock();
}

void BM_NamedMutexThreads(benchmark::State& state) {
    lockFolder();
    static StopRequest stop;
    std::optional<WatchedStop> watching;
    if (state.range(0) != 0) watching.emplace(stop);
    MutexImpl mutex(NAME);
    for (auto _ : state) handOff(mutex);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexThreads)->ArgName("watched")->Arg(0)->Arg(1)->Threads(8)->UseRealTime();

void BM_NamedMutexProcesses(benchmark::State& state) {
    lockFolder();
    const bool watched = state.range(0) != 0;
    // Set by this process when the measuring ends.
    auto* done = static_cast<std::atomic<bool>*>(
        ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (done == MAP_FAILED) std::abort();
    new (done) std::atomic<bool>(false);
    const pid_t other = ::fork();
    if (other < 0) std::abort();
    if (other == 0) {
        StopRequest stop;
        std::optional<WatchedStop> watching;
        if (watched) watching.emplace(stop);
        MutexImpl mutex(NAME);
        while (!done->load()) handOff(mutex);
        ::_exit(0);
    }
    {
        StopRequest stop;
        std::optional<WatchedStop> watching;
        if (watched) watching.emplace(stop);
        MutexImpl mutex(NAME);
        for (auto _ : state) handOff(mutex);
    }
    done->store(true);
    int status = 0;
    ::waitpid(other, &status, 0);
    ::munmap(done, sizeof(std::atomic<bool>));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexProcesses)->ArgName("watched")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
