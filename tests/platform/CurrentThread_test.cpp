#include "platform/platform/thread/CurrentThread.h"

#include <gtest/gtest.h>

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

}  // namespace
