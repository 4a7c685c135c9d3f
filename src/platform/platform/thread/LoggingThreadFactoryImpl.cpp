/*
 * Hands every LoggingThreadImpl it creates the same three unowned pointers; the caller owns each
 * returned thread.
 */
#include "platform/platform/thread/LoggingThreadFactoryImpl.h"

#include "platform/platform/thread/LoggingThreadImpl.h"

namespace platform {
namespace thread {

LoggingThreadFactoryImpl::LoggingThreadFactoryImpl(windows::info::OsInfo* osInfo, ThreadLog* log,
                                                   const windows::seh::SehExceptionMapper* mapper)
    : _osInfo(osInfo), _log(log), _mapper(mapper) {}

Thread* LoggingThreadFactoryImpl::create(Runnable* body) {
    // The empty name makes guardedEntry leave the system thread's name unset when it starts.
    return new LoggingThreadImpl(_osInfo, body, "", _log, _mapper);
}

}  // namespace thread
}  // namespace platform
