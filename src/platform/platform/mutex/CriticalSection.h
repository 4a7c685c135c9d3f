#pragma once

#include "platform/platform/mutex/Mutex.h"

namespace platform {
namespace mutex {

// A plain lock of this process, recursive for its holder; no owner check and
// no errors.
class CriticalSection final : public Mutex {
public:
    CriticalSection();
    ~CriticalSection() override;

    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() override;
    void unlock() override;

private:
    struct Section;
    Section* _section;
};

}  // namespace mutex
}  // namespace platform
