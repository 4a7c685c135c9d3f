#include "foundation/io/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// One owner at a time, one close: moving hands the descriptor over, closing
// twice closes once, and the destructor closes what is still held.
TEST(FileDescriptor, MovesAndClosesOnce) {
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    const int readEnd = pipeEnds[0];
    io::FileDescriptor writer(pipeEnds[1]);
    {
        io::FileDescriptor reader(readEnd);
        io::FileDescriptor moved(std::move(reader));
        EXPECT_FALSE(reader.valid());
        EXPECT_EQ(readEnd, moved.get());
        io::FileDescriptor assigned;
        assigned = std::move(moved);
        EXPECT_EQ(readEnd, assigned.get());
        EXPECT_TRUE(isOpen(readEnd));
    }
    EXPECT_FALSE(isOpen(readEnd));

    EXPECT_EQ(0, writer.close());
    EXPECT_FALSE(writer.valid());
    // The number may already belong to a new descriptor; a second close must
    // leave that one alone.
    io::FileDescriptor reuse(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reuse.valid());
    EXPECT_EQ(0, writer.close());
    EXPECT_TRUE(isOpen(reuse.get()));

    const int released = reuse.release();
    EXPECT_FALSE(reuse.valid());
    EXPECT_TRUE(isOpen(released));
    // A descriptor closed behind the owner's back: the failure is reported once.
    io::FileDescriptor stale(released);
    ASSERT_EQ(0, ::close(released));
    EXPECT_EQ(EBADF, stale.close());
    EXPECT_EQ(0, stale.close());
}

}  // namespace
