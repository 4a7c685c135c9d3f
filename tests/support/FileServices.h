#pragma once

#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/io/filesystem/IdentifyFileImpl.h"
#include "server/RequestServices.h"

namespace testsupport {

// The system's file services, as the server uses them, for request services
// built outside the server (benchmarks, the fuzz target).
struct FileServices {
    io::filesystem::LoadFileImpl load;
    io::filesystem::SaveFileImpl save;
    io::filesystem::ExistsFileImpl exists;
    io::filesystem::SizeFileImpl size;
    io::filesystem::RemoveFileImpl remove;
    io::filesystem::IdentifyFileImpl identify;

    borvane::quarvel::RequestServices::Files files() { return {&load, &save, &exists, &size, &remove, &identify}; }
};

}  // namespace testsupport
