#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/io/filesystem/FolderIndex.h"
#include "foundation/windows/file/DiskSpaceImpl.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "server/RequestBudget.h"
#include "server/ClassifierCallbackFactoryImpl.h"
#include "server/ClassifierFactoryImpl.h"
#include "server/ConnectionParams.h"
#include "server/JobDistributionImpl.h"
#include "server/StringClassifier.h"
#include "server/XmlClassifierFactoryImpl.h"
#include "server/XmlErrorResponseImpl.h"
#include "server/XmlHookImpl.h"
#include "server/XmlResponseImpl.h"

namespace exceptions {
class TerminateHandler;
}

namespace windows {
namespace com {
namespace xml {
class Document;
}
}  // namespace com
}  // namespace windows

namespace borvane {
namespace quarvel {

// What the server takes from the request or the response schema file.
struct ProtocolSchema {
    std::string targetNamespace;
    std::string version;
};

// Everything the connections use to answer requests, made in this order
// and destroyed in reverse: the index of the classifier folder's names
// (io::filesystem::FolderIndex, through which file services that take paths
// as PathRules::Confined find a name's letter-case variants without reading
// the folder), the classifier registry with its factories, the request
// schema (in a cache of its own) and the response schema, the response
// writers, the request savers and the request processors' factory, and the
// ConnectionParams that hand them to every connection.
// This is the one place where the request processor is put together: the
// start-up, the tests, the benchmarks and the fuzz target all build it here,
// each with the parts it needs in place of the server's own.
//
// When the system gives no reports of the classifier folder's changes to
// its index, the constructor logs so at level log, with the reason.
//
// Needs a live windows::com::ComInitializer on the making thread. None of
// the pointers is owned; all must outlive the object, which must outlive
// every connection and processor that uses it. Throws the XML layer's
// errors when a schema cannot be read or has no root attribute "version".
class RequestServices {
public:
    // The file operations of the classifier registry (and of the request
    // saver, which uses save), all taking paths by the same rules.
    struct Files {
        io::filesystem::LoadFile* load;
        io::filesystem::SaveFile* save;
        io::filesystem::ExistsFile* exists;
        io::filesystem::SizeFile* size;
        io::filesystem::RemoveFile* remove;
        io::filesystem::IdentifyFile* identify;
    };

    struct Settings {
        uint64_t maxInput = 0;
        // The folder of the classifier files, with its trailing separator.
        std::string classifierRootPath;
        bool saveRequests = false;
        std::string requestSchemaPath;
        // When not empty, the request schema itself, read in place of the
        // file at requestSchemaPath (it may not include or import others).
        std::string requestSchemaText;
        std::string responseSchemaPath;
        // Where saved requests go.
        std::string requestsFolder;
        // The bytes that the requests being served and their answers may take
        // together beyond their shares; 0, the server's setting:
        // requestBudgetFor the machine's memory.
        uint64_t requestBudget = 0;
        // How long no large request is served before kept answer buffers and
        // the heap's free memory go back to the system.
        std::chrono::milliseconds idleDelay = RequestBudget::IDLE_DELAY;
    };

    // terminateHandler: what every connection installs; may be null when no
    // connection is served. hooks: the request hooks in place of those that
    // saveRequests chooses (a request saver, or none), when not null.
    // Throws what MemoryStatus::totalPhysical throws when the settings leave
    // the answer budget to the machine's memory.
    RequestServices(const Settings& settings, Log* log, platform::memory::MemoryStatus* memoryStatus,
                    const Files& files, exceptions::TerminateHandler* terminateHandler,
                    XmlHookFactory* hooks = nullptr);

    RequestServices(const RequestServices&) = delete;
    RequestServices& operator=(const RequestServices&) = delete;

    const ConnectionParams* connectionParams() const { return &_params; }
    JobDistributionImpl& registry() { return _jobDistribution; }
    const RequestBudget& requestBudget() const { return _requestBudget; }
    // A request processor as every connection makes one: owned by the
    // caller and used on the calling thread only, which needs a live
    // windows::com::ComInitializer for the processor's whole life. Any
    // number of threads may make processors at once.
    std::unique_ptr<StringClassifier> makeProcessor();

private:
    const std::string _classifierRootPath;
    const io::filesystem::FolderIndex _classifierNames;
    ClassifierCallbackFactoryImpl _callbackFactory;
    ClassifierFactoryImpl _classifierFactory;
    JobDistributionImpl _jobDistribution;
    windows::com::xml::SchemaCache _requestSchemas;
    const ProtocolSchema _request;
    const ProtocolSchema _response;
    XmlErrorResponseFactoryImpl _errorResponseFactory;
    RequestBudget _requestBudget;
    XmlResponseFactoryImpl _responseFactory;
    windows::file::DiskSpaceImpl _diskSpace;
    XmlHookFactoryImpl _savingHookFactory;
    EmptyXmlHookFactoryImpl _emptyHookFactory;
    XmlClassifierFactoryImpl _classifierFactoryImpl;
    const ConnectionParams _params;
};

// Reads a schema of the protocol with its includes and imports, takes its
// target namespace and its root's attribute "version" (which it must have)
// and adds it to schemas when they are given.
ProtocolSchema readProtocolSchema(const std::string& path, windows::com::xml::SchemaCache* schemas);
// The same for a schema document already parsed.
ProtocolSchema protocolSchemaOf(const windows::com::xml::Document& schema, windows::com::xml::SchemaCache* schemas);

}  // namespace quarvel
}  // namespace borvane
