/*
 * Wraps a thread body so that nothing escapes it unreported. start gives ThreadImpl the static
 * guardedEntry, which runs on the new thread: it sets the system name, then calls runReporting
 * inside the structured-exception guard. runReporting catches thrown exceptions and builds their
 * reports itself, while a nonzero guard code gets the SEH report afterwards. Every report passes
 * through report, which logs it before the assertion.
 */
#include "platform/platform/thread/LoggingThreadImpl.h"

#include <pthread.h>

#include <exception>

#include "foundation/debug/assertion.h"
#include "foundation/exceptions/Exception.h"
#include "foundation/util/FixedStream.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/platform/thread/Runnable.h"
#include "platform/platform/thread/Termination.h"
#include "platform/platform/thread/ThreadLog.h"
#include "platform/windows/seh/SehExceptionMapper.h"
#include "platform/windows/seh/StructuredException.h"

namespace platform {
namespace thread {
namespace {

// The opening of every report: the sentence, then the thread's name and id.
template <std::size_t SIZE>
void appendOpening(util::FixedStream<SIZE>& report, const char* sentence, const std::string& name) {
    // currentThreadId gives the calling thread's id, which is right here because every report is
    // built on the failing thread itself.
    report << sentence << "\nThread name: " << name.c_str()
           << ".\nThread id: " << static_cast<unsigned long long>(currentThreadId()) << ".";
}

// The system shows at most 15 characters of a thread's name.
void nameSystemThread(const std::string& name) {
    // copy writes at most 15 characters and no terminator, so the zeroed last byte ends the
    // string; a 20-character name keeps its first 15.
    char shortName[16] = {0};
    name.copy(shortName, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace

LoggingThreadImpl::LoggingThreadImpl(windows::info::OsInfo* osInfo, Runnable* body, const std::string& name,
                                     ThreadLog* log, const windows::seh::SehExceptionMapper* mapper)
    : ThreadImpl(osInfo, body, name), _log(log), _mapper(mapper) {}

LoggingThreadImpl::~LoggingThreadImpl() = default;

void LoggingThreadImpl::start() { startWith(&LoggingThreadImpl::guardedEntry); }

void LoggingThreadImpl::guardedEntry(ThreadImpl& thread) {
    // The cast holds because only LoggingThreadImpl::start passes this entry to startWith.
    LoggingThreadImpl& self = static_cast<LoggingThreadImpl&>(thread);
    if (!self.getName().empty()) nameSystemThread(self.getName());
    // Made before the guard: a structured exception abandons everything
    // inside it.
    util::FixedStream<4096> sehReport;
    // 0 means the guarded call came back normally; any other code is a structured exception to
    // report.
    const uint32_t code = windows::seh::runGuarded([&self] { self.runReporting(); });
    if (code == 0) return;
    appendOpening(sehReport, "A SEH exception occurred in one of the running threads.", self.getName());
    sehReport << "\n";
    // With no mapper, or no text for the code, the code is written as a decimal number.
    const char* text = self._mapper ? self._mapper->lookup(code) : nullptr;
    if (text)
        sehReport << text;
    else
        sehReport << "Couldn't find a seh string representation of the exception code "
                  << static_cast<unsigned long long>(code) << ".";
    self.report(sehReport.c_str(), nullptr);
}

void LoggingThreadImpl::runReporting() {
    try {
        body()->run();
    } catch (const exceptions::Exception& e) {
        util::FixedStream<4096> report;
        appendOpening(report, "An Exception occurred in one of the running threads.", getName());
        report << "\n" << e.what();
        this->report(report.c_str(), report.c_str());
    } catch (const std::exception& e) {
        util::FixedStream<4096> report;
        appendOpening(report, "A std exception occurred in one of the running threads.", getName());
        report << "\n" << e.what();
        this->report(report.c_str(), e.what());
    } catch (...) {
        // First in the handler: the unwinding of a cancelled thread leaves by this rethrow, before
        // any report is built.
        rethrowIfTerminating();
        util::FixedStream<256> report;
        appendOpening(report, "A running thread threw a ... exception.", getName());
        this->report(report.c_str(), nullptr);
    }
}

void LoggingThreadImpl::report(const char* text, const char* description) {
    // The log comes before the assertion, which may stop the process.
    if (_log) _log->log(text);
    if (debug::assertionFailed("false", description, __FILE__, __LINE__)) __builtin_trap();
}

}  // namespace thread
}  // namespace platform
