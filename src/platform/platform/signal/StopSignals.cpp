#include "platform/platform/signal/StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

#include "foundation/debug/assertion.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/platform/event/Event.h"

namespace platform {
namespace signal {

struct StopSignals::Watcher {
    explicit Watcher(platform::event::Event* event) : stopEvent(event), closing(false) {
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
    }

    void watch() {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) continue;
            if (closing.load()) return;
            try {
                stopEvent->set();
            } catch (const exceptions::Exception&) {
                // Nothing is left to tell: the program will not stop by itself
                // then, and a further signal tries again.
            }
        }
    }

    platform::event::Event* stopEvent;
    sigset_t signals;
    sigset_t previous;
    std::atomic<bool> closing;
    std::thread thread;
};

StopSignals::StopSignals(platform::event::Event* stopEvent) : _watcher(new Watcher(stopEvent)) {
    const int blocked = pthread_sigmask(SIG_BLOCK, &_watcher->signals, &_watcher->previous);
    if (blocked != 0) {
        errorresources::throwSystemError<StopSignalsException>("Could not watch the stop signals. ", blocked);
    }
    try {
        _watcher->thread = std::thread(&Watcher::watch, _watcher.get());
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &_watcher->previous, nullptr);
        errorresources::throwSystemError<StopSignalsException>("Could not watch the stop signals. ",
                                                               e.code().value());
    }
}

StopSignals::~StopSignals() {
    _watcher->closing.store(true);
    // The signal is blocked on the watcher too, so it stays pending for that
    // thread until its sigwait takes it.
    const int woken = pthread_kill(_watcher->thread.native_handle(), SIGTERM);
    ASSERT(woken == 0);
    _watcher->thread.join();
    // A request to stop that came meanwhile is answered already: the program
    // is ending.
    const timespec now = {0, 0};
    while (sigtimedwait(&_watcher->signals, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &_watcher->previous, nullptr);
}

}  // namespace signal
}  // namespace platform
