/*
 * Tests LoggingThreadImpl, which runs a Body and, when anything escapes it, writes a report to a
 * ThreadLog and fails an assertion that ends the process with SIGABRT. The death test runs each
 * case in a child process inside a folder of its own. There the body writes its thread id to
 * id.txt and FileSink appends each report to sink.txt. Afterwards the parent reads those files and
 * assertion.txt. The second test covers the factory, silence when the body returns, and the system
 * thread name.
 */
#include "platform/platform/thread/LoggingThreadImpl.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "SehFaults.h"
#include "foundation/exceptions/Exception.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/platform/thread/LoggingThreadFactoryImpl.h"
#include "platform/platform/thread/Runnable.h"
#include "platform/platform/thread/ThreadLog.h"
#include "platform/windows/seh/SehExceptionMapperImpl.h"
#include "platform/windows/seh/StructuredException.h"
#include "support/DeathTestFolder.h"

namespace {

using platform::thread::LoggingThreadImpl;
using platform::thread::Thread;
using platformtest::Body;

class Fails : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// Each call opens the file, appends and closes, so text already written survives the abort. A
// failed open skips the write.
void appendToFile(const char* name, const std::string& text) {
    if (std::FILE* file = std::fopen(name, "a")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// Keeps every report in sink.txt in the working folder; the first one may
// be refused with an exception.
class FileSink : public platform::thread::ThreadLog {
public:
    explicit FileSink(bool throwFirst) : _throwFirst(throwFirst) {}
    void log(const char* text) override {
        appendToFile("sink.txt", std::string(text) + "\n--\n");
        // Only the first report throws; later ones are still written.
        if (_throwFirst) {
            _throwFirst = false;
            throw Fails("the sink is full");
        }
    }

private:
    bool _throwFirst;
};

// One mapper is passed to the threads, and the expected texts are looked up from the same mapper.
const windows::seh::SehExceptionMapperImpl MAPPER;

std::string sehReport(const std::string& name, const std::string& ending) {
    return "A SEH exception occurred in one of the running threads.\nThread name: " + name + ".\nThread id: {id}.\n" +
           ending;
}

// Each "{id}" is replaced by the thread's id, so "Thread id: {id}." with id 42 becomes "Thread id:
// 42.".
std::string replaceId(std::string text, const std::string& id) {
    for (std::string::size_type at = text.find("{id}"); at != std::string::npos; at = text.find("{id}", at))
        text.replace(at, 4, id);
    return text;
}

// Each case runs its body on a logging thread of a child process, which the
// report ends. The sink's file and assertion.txt of the case's folder tell
// what reached them and in what order.
TEST(LoggingThreadDeathTest, ReportsWhatEscapesTheBodyAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string longName(300, 'n');
    // A std exception's description holds only its what() text, and a thrown int gets none. A long
    // name cuts the report at 256 characters, losing the id line. An unknown code prints in
    // decimal: 0xC0000409 shows as 3221226505. A sink that throws on the first report causes a
    // second report under the C++-exception code.
    const struct {
        const char* what;
        std::string name;
        std::function<void()> work;
        bool withMapper;
        bool throwingSink;
        // {id} stands for the thread's id; reports end with "\n--\n" each.
        std::string sink;
        // The assertion's description line, or empty for none.
        std::string description;
    } cases[] = {
        {"our exception", "CreateClientsThread", [] { throw Fails("x"); }, true, false,
         "An Exception occurred in one of the running threads.\nThread name: CreateClientsThread.\n"
         "Thread id: {id}.\nx\n--\n",
         "Description: An Exception occurred in one of the running threads.\nThread name: CreateClientsThread.\n"
         "Thread id: {id}.\nx\n"},
        {"a std exception", "DeleteClientsThread", [] { throw std::runtime_error("boom"); }, true, false,
         "A std exception occurred in one of the running threads.\nThread name: DeleteClientsThread.\n"
         "Thread id: {id}.\nboom\n--\n",
         "Description: boom\n"},
        {"a thrown int", "ConnnectionThread", [] { throw 7; }, true, false,
         "A running thread threw a ... exception.\nThread name: ConnnectionThread.\nThread id: {id}.\n--\n", ""},
        {"a thrown int on a thread with a long name", longName, [] { throw 7; }, true, false,
         ("A running thread threw a ... exception.\nThread name: " + longName).substr(0, 256) + "\n--\n", ""},
        {"a null-pointer read", "CreateClientsThread", [] { sehfaults::readNull(); }, true, false,
         sehReport("CreateClientsThread", MAPPER.lookup(windows::seh::ACCESS_VIOLATION)) + "\n--\n", ""},
        {"an integer division by zero", "ConnnectionThread", [] { sehfaults::divideByZero(); }, true, false,
         sehReport("ConnnectionThread", MAPPER.lookup(windows::seh::INT_DIVIDE_BY_ZERO)) + "\n--\n", ""},
        {"a deep recursion", "ConnnectionThread", [] { sehfaults::recurse(0); }, true, false,
         sehReport("ConnnectionThread", MAPPER.lookup(windows::seh::STACK_OVERFLOW)) + "\n--\n", ""},
        {"an unknown raised code", "ConnnectionThread", [] { windows::seh::raiseException(0xC0000409u); }, true,
         false,
         sehReport("ConnnectionThread",
                   "Couldn't find a seh string representation of the exception code 3221226505.") +
             "\n--\n",
         ""},
        {"a fault without a mapper", "", [] { sehfaults::readNull(); }, false, false,
         sehReport("", "Couldn't find a seh string representation of the exception code 3221225477.") + "\n--\n",
         ""},
        {"a sink that throws", "CreateClientsThread", [] { throw Fails("x"); }, true, true,
         "An Exception occurred in one of the running threads.\nThread name: CreateClientsThread.\n"
         "Thread id: {id}.\nx\n--\n" +
             sehReport("CreateClientsThread", MAPPER.lookup(windows::seh::CPP_EXCEPTION)) + "\n--\n",
         ""},
    };
    testsupport::DeathTestFolder dir;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder caseN of its own, so files from one case cannot spill into
        // another.
        const std::string name = "case" + std::to_string(index++);
        const std::string folder = dir.file(name);
        ::mkdir(folder.c_str(), 0700);
        // The child changes into the case folder so that its files land there. A setup failure
        // exits with 3, and returning normally exits with 0; neither matches SIGABRT, so either
        // one fails the case.
        EXPECT_EXIT(
            {
                if (::chdir(folder.c_str()) != 0) _exit(3);
                if (!std::freopen("stdout.txt", "w", stdout)) _exit(3);
                FileSink sink(c.throwingSink);
                Body body([&c] {
                    appendToFile("id.txt", std::to_string(platform::thread::currentThreadId()));
                    c.work();
                });
                LoggingThreadImpl thread(nullptr, &body, "", &sink, c.withMapper ? &MAPPER : nullptr);
                thread.setName(c.name);
                thread.start();
                thread.join();
                _exit(0);
            },
            testing::KilledBySignal(SIGABRT), "");
        const std::string id = dir.read(name + "/id.txt");
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(replaceId(c.sink, id), dir.read(name + "/sink.txt"));
        const std::string assertion = dir.read(name + "/assertion.txt");
        // The assertion's message is "false", whatever the cause.
        EXPECT_NE(std::string::npos, assertion.find("Assertion failed. Message: false\n")) << assertion;
        if (c.description.empty()) {
            EXPECT_EQ(std::string::npos, assertion.find("Description: ")) << assertion;
        } else {
            // The description, when there is one, sits between the Message line and the File line.
            EXPECT_NE(std::string::npos, assertion.find("Message: false\n" + replaceId(c.description, id) + "File: "))
                << assertion;
        }
    }
}

TEST(LoggingThread, ABodyThatReturnsIsNotReportedAndTheThreadBearsItsName) {
    struct Silent : platform::thread::ThreadLog {
        void log(const char*) override { ++reports; }
        int reports = 0;
    } sink;
    platform::thread::LoggingThreadFactoryImpl factory(nullptr, &sink, &MAPPER);
    std::string systemName;
    Body body([&] {
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        systemName = name;
    });
    std::unique_ptr<Thread> thread(factory.create(&body));
    // The factory makes a LoggingThreadImpl, which is still in the CREATED state before start.
    ASSERT_NE(nullptr, dynamic_cast<LoggingThreadImpl*>(thread.get()));
    EXPECT_EQ("", thread->getName());
    EXPECT_EQ(platform::thread::ThreadImpl::CREATED, static_cast<LoggingThreadImpl&>(*thread).state());
    thread->setName("CreateClientsThread");
    thread->start();
    thread->join();
    EXPECT_EQ(0, sink.reports);
    // The system keeps only 15 characters of a thread name, so the name set before start reads
    // back cut short.
    EXPECT_EQ("CreateClientsTh", systemName);
}

}  // namespace
