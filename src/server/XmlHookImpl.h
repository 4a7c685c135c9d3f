#pragma once

#include <string>

#include "server/XmlHook.h"

namespace io {
namespace filesystem {
class SaveFile;
}
}  // namespace io

namespace windows {
namespace file {
class DiskSpace;
}
}  // namespace windows

namespace borvane {
namespace quarvel {

class Log;

// Saves each non-empty request, byte for byte, as
//   <folder>/request_threadid_<thread id>_uid_<millisecond tick count>.xml
// (the name alone when the folder is empty) while the folder's volume has at
// least 10^9 bytes free; with less, it logs "Skipping to save request, to
// little harddrive space (less than 1gb). Free space: <bytes>" and saves
// nothing. A failure of the free-space query or of the save is logged as an
// error ("Could not save a request: " + the reason) and goes no further. Two
// requests of one thread within one tick share a name; the later one wins.
//
// None of the services is owned; they must outlive the hook.
class XmlHookImpl final : public XmlHook {
public:
    XmlHookImpl(io::filesystem::SaveFile* saveFile, Log* log, const std::string& folder,
                windows::file::DiskSpace* diskSpace);

    void onRequest(const std::string& request) override;

    // The free bytes a save needs.
    static constexpr int64_t MINIMUM_FREE_SPACE = 1000000000;

private:
    io::filesystem::SaveFile* _saveFile;
    Log* _log;
    const std::string _folder;
    windows::file::DiskSpace* _diskSpace;
};

// Makes XmlHookImpl hooks on the same services and folder (none owned).
class XmlHookFactoryImpl final : public XmlHookFactory {
public:
    XmlHookFactoryImpl(io::filesystem::SaveFile* saveFile, Log* log, const std::string& folder,
                       windows::file::DiskSpace* diskSpace);

    XmlHook* create() override;

private:
    // Every hook made is a copy of this one.
    const XmlHookImpl _hook;
};

// A hook that does nothing: request saving is off.
class EmptyXmlHookImpl final : public XmlHook {
public:
    void onRequest(const std::string&) override {}
};

class EmptyXmlHookFactoryImpl final : public XmlHookFactory {
public:
    XmlHook* create() override { return new EmptyXmlHookImpl; }
};

}  // namespace quarvel
}  // namespace borvane
