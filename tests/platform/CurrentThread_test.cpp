#include "platform/platform/thread/CurrentThread.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace {

TEST(CurrentThread, IdIsNonZeroStableAndDiffersBetweenThreads) {
    const uint32_t mine = platform::thread::currentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(mine, platform::thread::currentThreadId());
    uint32_t other = 0;
    std::thread([&] { other = platform::thread::currentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

// The id is kept once asked; a forked child's thread, whose id is new, does
// not answer with its parent's.
TEST(CurrentThread, AForkedChildAnswersItsOwnId) {
    const uint32_t parent = platform::thread::currentThreadId();
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The only thread of a process has the process's id.
        const uint32_t mine = platform::thread::currentThreadId();
        ::_exit(mine == static_cast<uint32_t>(::getpid()) && mine != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(parent, platform::thread::currentThreadId());
}

}  // namespace
