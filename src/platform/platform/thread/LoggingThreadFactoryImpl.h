#pragma once

#include "platform/platform/thread/LoggingThreadImpl.h"
#include "platform/platform/thread/ThreadFactory.h"

namespace platform {
namespace thread {

// Makes LoggingThreadImpl threads (unnamed, not started) that report to the
// log through the mapper. The three pointers are not owned, may be null and
// must outlive every thread made.
class LoggingThreadFactoryImpl : public ThreadFactory {
public:
    LoggingThreadFactoryImpl(windows::info::OsInfo* osInfo, ThreadLog* log,
                             const windows::seh::SehExceptionMapper* mapper);
    Thread* create(Runnable* body) override;

private:
    windows::info::OsInfo* _osInfo;
    ThreadLog* _log;
    const windows::seh::SehExceptionMapper* _mapper;
};

}  // namespace thread
}  // namespace platform
