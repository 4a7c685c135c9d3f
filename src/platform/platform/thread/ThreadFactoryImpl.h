#pragma once

#include "platform/platform/thread/ThreadFactory.h"

namespace windows {
namespace info {
class OsInfo;
}
}  // namespace windows

namespace platform {
namespace thread {

// Makes plain ThreadImpl threads: nothing that escapes a body is caught.
class ThreadFactoryImpl final : public ThreadFactory {
public:
    // osInfo (may be null, not owned) is handed to every thread.
    explicit ThreadFactoryImpl(windows::info::OsInfo* osInfo);
    Thread* create(Runnable* body) override;

private:
    windows::info::OsInfo* _osInfo;
};

}  // namespace thread
}  // namespace platform
