/*
 * Checks that the hook writes each incoming request, byte for byte, to its own file in a folder
 * before the request is processed. Each test builds a hook through the factory from a save
 * service, a line log, a folder and a disk-space source. The fakes here let a test fix the free
 * space, count how often it is asked for, or make every save throw. The checks then read the
 * folder's file names and contents and the log's lines.
 */
#include "server/XmlHookImpl.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/FileTestSupport.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/util/DateAndTime.h"
#include "foundation/windows/file/DiskSpaceImpl.h"
#include "platform/platform/thread/CurrentThread.h"
#include "server/ProtocolTestSupport.h"
#include "support/TempFolder.h"

namespace {

using borvane::quarvel::XmlHook;
using borvane::quarvel::XmlHookFactoryImpl;
using protocoltest::LinesLog;
using testsupport::TempFolder;

// The free space a test wants, or the real figure.
class FakeDiskSpace : public windows::file::DiskSpace {
public:
    // Counts every query, then answers with the figure the test set, or with the real disk's
    // figure while that figure is negative.
    uint64_t getFreeSpace(const std::string& directory) override {
        ++asked;
        if (free < 0) return _real.getFreeSpace(directory);
        return static_cast<uint64_t>(free);
    }
    // The default -1 passes the query through to the real disk; a test stores its figure here
    // before the hook asks.
    std::atomic<int64_t> free{-1};
    std::atomic<uint32_t> asked{0};

private:
    windows::file::DiskSpaceImpl _real;
};

// Both operations throw, so the hook's error path runs without touching the disk.
class FailingSave : public io::filesystem::SaveFile {
public:
    void save(const std::string&, const std::vector<char>&, uint32_t) override {
        throw io::filesystem::SaveFileExceptionImpl("the disk said no");
    }
    void replace(const std::string&, const std::vector<char>&, const io::filesystem::HeldFolder&,
                 const io::filesystem::FileStamp*, io::filesystem::FileIdentity&) override {
        throw io::filesystem::SaveFileExceptionImpl("the disk said no");
    }
};

// Returns bare file names, not paths, in the directory iterator's order, so the tests index into
// the list only when it holds exactly one file.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

struct HookTest : testing::Test {
    TempFolder folder;
    io::filesystem::SaveFileImpl saveFile;
    FakeDiskSpace diskSpace;
    LinesLog log;

    // Builds a fresh hook on each call. A null save uses the fixture's real one and an empty where
    // uses the temporary folder, so hook(nullptr, other) aims the real save at another folder.
    std::unique_ptr<XmlHook> hook(io::filesystem::SaveFile* save = nullptr, const std::string& where = "") {
        XmlHookFactoryImpl factory(save ? save : &saveFile, &log, where.empty() ? folder.path() : where, &diskSpace);
        return std::unique_ptr<XmlHook>(factory.create());
    }
};

TEST_F(HookTest, aRequestIsSavedByteForByteUnderTheThreadAndTickCount) {
    diskSpace.free = 2000000000;
    // The explicit length 11 keeps the embedded NUL and the byte above 0x7F inside the string. The
    // CR LF ending shows that no line endings are converted on save.
    const std::string request = std::string("<quarvel>\0\xff", 11) + "\r\n";
    const uint32_t before = util::tickCount();
    hook()->onRequest(request);
    const uint32_t after = util::tickCount();

    const std::vector<std::string> files = filesIn(folder.path());
    ASSERT_EQ(1u, files.size());
    const std::string prefix = "request_threadid_" + std::to_string(platform::thread::currentThreadId()) + "_uid_";
    ASSERT_EQ(prefix, files[0].substr(0, prefix.size()));
    ASSERT_EQ(".xml", files[0].substr(files[0].size() - 4));
    // The tick count follows the prefix; stoul stops at the first non-digit, so the ".xml" suffix
    // is ignored.
    const uint32_t tick = static_cast<uint32_t>(std::stoul(files[0].substr(prefix.size())));
    // Unsigned differences keep the check valid across a wrap of the tick counter: the tick must
    // lie between before and after, both measured from before.
    EXPECT_LE(tick - before, after - before);
    EXPECT_EQ(request, filetest::readText(folder / files[0]));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(HookTest, nothingIsSavedOfAnEmptyRequestOrWithoutTheSpace) {
    diskSpace.free = 0;
    // An empty request returns before free space is asked for, so asked stays 0 even though free
    // is 0.
    hook()->onRequest("");
    EXPECT_EQ(0u, diskSpace.asked.load());
    EXPECT_TRUE(log.lines().empty());

    // 999,999,999 bytes is one byte under 1,000,000,000, so the request is refused with a Log
    // line; that exact threshold, set below, is accepted.
    diskSpace.free = 999999999;
    hook()->onRequest("<quarvel/>");
    EXPECT_EQ((std::vector<std::string>{
                  "Skipping to save request, to little harddrive space (less than 1gb). Free space: 999999999"}),
              log.lines(LinesLog::LOG));

    diskSpace.free = 1000000000;
    hook()->onRequest("<quarvel/>");
    EXPECT_EQ(1u, filesIn(folder.path()).size());
}

TEST_F(HookTest, aFailureIsLoggedAndGoesNoFurther) {
    FailingSave failingSave;
    hook(&failingSave)->onRequest("<a/>");
    // A folder that does not exist makes the real save fail. Its message comes from the file
    // system, so only the prefix of the second error is checked.
    hook(nullptr, folder / "vanished")->onRequest("<a/>");

    const std::vector<std::string> errors = log.lines(LinesLog::ERROR);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ("Could not save a request: the disk said no", errors[0]);
    EXPECT_EQ("Could not save a request: ", errors[1].substr(0, 26));
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

TEST_F(HookTest, theProcessorHandsEveryRequestToItsHookBeforeParsingIt) {
    diskSpace.free = 2000000000;
    // A protocol server is built on this factory. Text that is not XML is answered 4000, yet the
    // saved file is there, which shows the hook runs before the parse.
    XmlHookFactoryImpl factory(&saveFile, &log, folder.path(), &diskSpace);
    protocoltest::Server server("", &factory);
    protocoltest::AnswerReader reader;
    EXPECT_EQ(4000, reader.read(server.ask("not xml")).code);
    const std::vector<std::string> files = filesIn(folder.path());
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("not xml", filetest::readText(folder / files[0]));
}

}  // namespace
