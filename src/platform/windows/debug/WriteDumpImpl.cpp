#include "platform/windows/debug/WriteDumpImpl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "foundation/io/FileDescriptor.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"
#include "foundation/windows/file/DeleteFileImpl.h"
#include "platform/windows/debug/MiniDump.h"
#include "platform/windows/debug/MiniDumpException.h"

namespace windows {
namespace debug {

WriteDumpImpl::WriteDumpImpl(MiniDump* miniDump) : _miniDump(miniDump), _failed(false) {}

void WriteDumpImpl::write(const std::string& fileName) {
    io::FileDescriptor file(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid()) {
        const int error = errno;
        util::FixedStream<4096> context;
        context << "Couldn't create a file to write a dump file to with name " << fileName.c_str() << ".\n\n";
        platform::errorresources::throwSystemError<WriteDumpException>(
            std::string_view(context.c_str(), context.size()), error);
    }

    int error = 0;
    try {
        _miniDump->writeDump(file.get());
        _failed = false;
    } catch (const WriteDumpException&) {
        error = errno;
        _failed = true;
    }
    // The dump is written through: on disk before it is reported written,
    // since the process it shows may be about to end. A file that does not
    // close cleanly may not hold the whole dump either.
    if (!_failed && ::fsync(file.get()) != 0) {
        error = errno;
        _failed = true;
    }
    if (!_failed) {
        error = file.close();
        _failed = error != 0;
    }
    if (!_failed) return;

    util::FixedStream<4096> message;
    message << "Couldn't write dump.\n\n";
    platform::errorresources::appendSystemError(message, static_cast<uint32_t>(error));
    file.close();
    try {
        windows::file::DeleteFileImpl().deleteFile(fileName, false);
    } catch (const windows::file::DeleteFileException& e) {
        message << e.what();
    }
    throw WriteDumpException(message.c_str());
}

}  // namespace debug
}  // namespace windows
