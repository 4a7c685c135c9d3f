#include "platform/platform/thread/StopRequest.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <type_traits>

#include "foundation/debug/assertion.h"

// glibc names the field of the thread that a timer signals only inside.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace platform {
namespace thread {
namespace {

static_assert(std::is_same_v<timer_t, void*>, "WakeTicks keeps a timer_t in a void*");

thread_local const StopRequest* watched = nullptr;

// The signal of the ticks: a real-time one that nothing else in the system
// sends or blocks.
int tickSignal() { return SIGRTMIN + 4; }

void onTick(int) {
    // Nothing to do: the tick is there to end a blocking call with EINTR.
}

// A handler that does nothing, installed once, without SA_RESTART: the
// system would resume the interrupted call otherwise, and an ignored signal
// interrupts nothing.
void installTickHandler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = &onTick;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return ::sigaction(tickSignal(), &action, nullptr) == 0;
    }();
    ASSERT(installed);
}

}  // namespace

WatchedStop::WatchedStop(const StopRequest& request) noexcept : _previous(watched) { watched = &request; }

WatchedStop::~WatchedStop() { watched = _previous; }

const StopRequest* watchedStop() noexcept { return watched; }

WakeTicks::WakeTicks() noexcept : _timer(nullptr), _running(false), _unblocked(false) {
    installTickHandler();
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = tickSignal();
    event.sigev_notify_thread_id = ::gettid();
    timer_t timer = nullptr;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
    sigset_t tick;
    sigemptyset(&tick);
    sigaddset(&tick, tickSignal());
    sigset_t previous;
    if (pthread_sigmask(SIG_UNBLOCK, &tick, &previous) == 0) _unblocked = sigismember(&previous, tickSignal()) == 1;
    const long period = static_cast<long>(StopRequest::LATENCY) * 1000000L;
    const itimerspec ticks{{0, period}, {0, period}};
    if (::timer_settime(timer, 0, &ticks, nullptr) != 0) {
        ::timer_delete(timer);
        if (_unblocked) pthread_sigmask(SIG_BLOCK, &tick, nullptr);
        _unblocked = false;
        return;
    }
    _timer = timer;
    _running = true;
}

WakeTicks::~WakeTicks() {
    if (!_running) return;
    // Deleting the timer takes back a tick that is still pending, so nothing
    // interrupts the thread afterwards.
    const int deleted = ::timer_delete(static_cast<timer_t>(_timer));
    ASSERT_AS(deleted == 0, "false", nullptr);
    if (_unblocked) {
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, tickSignal());
        pthread_sigmask(SIG_BLOCK, &tick, nullptr);
    }
}

}  // namespace thread
}  // namespace platform
