#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A counting semaphore with the maximum count 2147483647.
//
// The name "Non shared semaphore" makes a semaphore of its own. Semaphores
// made with any other name in this process share one count (the first one
// made sets it; later ones ignore their initial count).
//
// Every operation may be called from any thread. wait() is a cancellation
// point (ThreadImpl::terminate). A thread whose wait has returned may destroy
// the semaphore at once, while the release that let it through is still
// running: a release touches the semaphore only before it adds its count.
class Semaphore {
public:
    // An initial count above 2147483647 throws util::ConverterException.
    Semaphore(uint64_t initialCount, const std::string& name);
    virtual ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Blocks until it has taken one count.
    void wait();
    // Adds count. A count above 2147483647 throws util::ConverterException;
    // a release of 0, or one that would lift the count above the maximum,
    // changes nothing. Always returns 0.
    int release(uint64_t count);

private:
    struct Count;
    struct Named;

    uint64_t _initialCount;
    std::string _name;
    std::shared_ptr<Count> _semaphore;
};

}  // namespace platform
