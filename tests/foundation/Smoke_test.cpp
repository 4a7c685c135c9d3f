/*
 * Checks that FixedStream appends a string and an unsigned number in order.
 */
#include <gtest/gtest.h>

#include "util/FixedStream.h"

TEST(FixedStream, Appends) {
    util::FixedStream<16> s;
    s << "a" << 12ull;
    EXPECT_STREQ("a12", s.c_str());
}
