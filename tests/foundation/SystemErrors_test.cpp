/*
 * Tests for the system error text. systemErrorText and formatSystemError produce "System error
 * message: <text>. Error code: <n>." and take the text from the system or, when it has none, from
 * an optional ErrorMapper; appendSystemError writes the same text into a FixedStream and cuts it
 * at the stream's size.
 */
#include "foundation/platform/errorresources/SystemErrors.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/platform/errorresources/ErrorMapper.h"

namespace {

using platform::errorresources::appendSystemError;
using platform::errorresources::systemErrorText;

class OneCodeMapper : public platform::errorresources::ErrorMapper {
public:
    // Knows text only for code 10061 and reports every other code as not found.
    Result lookup(uint32_t code) const override {
        if (code == 10061) return {true, "No connection could be made because the target machine actively refused it"};
        return {false, nullptr};
    }
};

TEST(SystemErrors, SystemTextGetsFullStopAndCode) {
    EXPECT_EQ("System error message: No such file or directory. Error code: 2.", systemErrorText(ENOENT));
    EXPECT_EQ("System error message: Permission denied. Error code: 13.", systemErrorText(EACCES));
}

TEST(SystemErrors, MapperSuppliesWhatTheSystemLacks) {
    OneCodeMapper mapper;
    EXPECT_EQ(
        "System error message: No connection could be made because the target machine actively refused it. "
        "Error code: 10061.",
        systemErrorText(10061, &mapper));
    // With a mapper that lacks the code, or with no mapper at all, the text reads "Error message
    // not found".
    EXPECT_EQ("System error message: Error message not found. Error code: 10062.", systemErrorText(10062, &mapper));
    EXPECT_EQ("System error message: Error message not found. Error code: 10061.", systemErrorText(10061));
}

TEST(SystemErrors, AppendCutsInANearlyFullStream) {
    util::FixedStream<4096> out;
    // 4080 characters leave room for 16 more in the 4096-character stream, so only the first 16
    // characters of the error text are kept.
    std::string filler(4080, 'x');
    out << filler.c_str();
    appendSystemError(out, ENOENT);
    EXPECT_EQ(4096u, out.size());
    EXPECT_EQ(filler + std::string("System error message: No such file or directory. Error code: 2.").substr(0, 16),
              out.c_str());
}

TEST(SystemErrors, AppendToAnEmptyStream) {
    util::FixedStream<2048> out;
    out << "Could not start.\n\n";
    appendSystemError(out, EINVAL);
    EXPECT_STREQ("Could not start.\n\nSystem error message: Invalid argument. Error code: 22.", out.c_str());
}

TEST(SystemErrors, ShortBufferIsCutAndTerminated) {
    char buf[10];
    std::memset(buf, 'q', sizeof buf);
    // A 10-byte buffer takes 9 characters and the terminating null, and the return value counts
    // the characters without the null; a buffer of size 0 gets nothing and returns 0.
    std::size_t n = platform::errorresources::formatSystemError(buf, sizeof buf, ENOENT, nullptr);
    EXPECT_EQ(9u, n);
    EXPECT_STREQ("System er", buf);
    EXPECT_EQ(0u, platform::errorresources::formatSystemError(buf, 0, ENOENT, nullptr));
}

}  // namespace
