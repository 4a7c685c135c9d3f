/*
 * Saves each non-empty request to its own file in the configured folder, named from the calling
 * thread's id and a tick count, when the folder's disk has at least MINIMUM_FREE_SPACE free;
 * otherwise it logs the free space. Library exceptions raised while checking or saving are logged
 * and go no further, so the request always proceeds. The factory keeps one configured hook and
 * hands out copies of it.
 */
#include "server/XmlHookImpl.h"

#include <cstdint>
#include <vector>

#include "foundation/io/filesystem/SaveFile.h"
#include "foundation/util/DateAndTime.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/Path.h"
#include "foundation/windows/file/DiskSpace.h"
#include "platform/platform/thread/CurrentThread.h"
#include "server/Log.h"

namespace borvane {
namespace quarvel {

XmlHookImpl::XmlHookImpl(io::filesystem::SaveFile* saveFile, Log* log, const std::string& folder,
                         windows::file::DiskSpace* diskSpace)
    : _saveFile(saveFile), _log(log), _folder(folder), _diskSpace(diskSpace) {}

void XmlHookImpl::onRequest(const std::string& request) {
    // An empty request is neither saved nor logged.
    if (request.empty()) return;
    try {
        const int64_t free = static_cast<int64_t>(_diskSpace->getFreeSpace(_folder));
        if (free >= MINIMUM_FREE_SPACE) {
            util::FixedStream<512> path;
            // With an empty folder the path is the bare file name.
            if (!_folder.empty()) path << _folder.c_str() << util::PATH_SEPARATOR_TEXT;
            path << "request_threadid_" << static_cast<unsigned long long>(platform::thread::currentThreadId())
                 << "_uid_" << static_cast<unsigned long long>(util::tickCount()) << ".xml";
            // The request's bytes are copied into a vector for the save call.
            _saveFile->save(path.c_str(), std::vector<char>(request.begin(), request.end()), 0);
        } else {
            util::FixedStream<256> text;
            text << "Skipping to save request, to little harddrive space (less than 1gb). Free space: "
                 << static_cast<long long>(free);
            _log->log(text.c_str());
        }
    } catch (const exceptions::Exception& e) {
        _log->error(std::string("Could not save a request: ") + e.what());
    }
}

XmlHookFactoryImpl::XmlHookFactoryImpl(io::filesystem::SaveFile* saveFile, Log* log, const std::string& folder,
                                       windows::file::DiskSpace* diskSpace)
    : _hook(saveFile, log, folder, diskSpace) {}

// Each hook is a copy of the configured one and shares its save file, log and disk-space pointers.
XmlHook* XmlHookFactoryImpl::create() { return new XmlHookImpl(_hook); }

}  // namespace quarvel
}  // namespace borvane
