#pragma once

namespace platform {
namespace thread {

// Thread::terminate ends a thread by unwinding its stack from the thread's
// next cancellation point (see ThreadImpl::terminate). That unwinding must
// reach the thread's entry: a handler that catches everything and goes on
// would stop it, and the process would abort.
//
// So every catch (...) handler on a thread that may be terminated calls this
// first: it rethrows the exception in hand when it is the unwinding of a
// terminated thread, and returns otherwise, leaving the handler to deal with
// an ordinary exception. Called outside a handler it ends the process
// (std::terminate), as a bare rethrow does.
void rethrowIfTerminating();

}  // namespace thread
}  // namespace platform
