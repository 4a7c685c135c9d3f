/*
 * Creates each thread as a plain, unnamed, unstarted ThreadImpl sharing the factory's OsInfo
 * pointer; the caller owns the result.
 */
#include "platform/platform/thread/ThreadFactoryImpl.h"

#include "platform/platform/thread/ThreadImpl.h"

namespace platform {
namespace thread {

ThreadFactoryImpl::ThreadFactoryImpl(windows::info::OsInfo* osInfo) : _osInfo(osInfo) {}

Thread* ThreadFactoryImpl::create(Runnable* body) { return new ThreadImpl(_osInfo, body, std::string()); }

}  // namespace thread
}  // namespace platform
