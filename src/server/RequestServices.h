#pragma once

#include <cstdint>
#include <string>

#include "foundation/windows/file/DiskSpaceImpl.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "server/ClassifierCallbackFactoryImpl.h"
#include "server/ClassifierFactoryImpl.h"
#include "server/ConnectionParams.h"
#include "server/JobDistributionImpl.h"
#include "server/XmlClassifierFactoryImpl.h"
#include "server/XmlErrorResponseImpl.h"
#include "server/XmlHookImpl.h"
#include "server/XmlResponseImpl.h"

namespace exceptions {
class TerminateHandler;
}

namespace borvane {
namespace quarvel {

// What the server takes from the request or the response schema file.
struct ProtocolSchema {
    std::string targetNamespace;
    std::string version;
};

// Everything the connections use to answer requests, made in this order
// and destroyed in reverse: the classifier registry with its factories, the
// request schema (in a cache of its own) and the response schema, the
// response writers, the request savers and the request processors'
// factory, and the ConnectionParams that hand them to every connection.
//
// Needs a live windows::com::ComInitializer on the making thread. None of
// the pointers is owned; all must outlive the object, which must outlive
// every connection that uses it. Throws the XML layer's errors when a
// schema cannot be read or has no root attribute "version".
class RequestServices {
public:
    struct Settings {
        uint64_t maxInput;
        // The folder of the classifier files, with its trailing separator.
        std::string classifierRootPath;
        bool saveRequests;
        std::string requestSchemaPath;
        std::string responseSchemaPath;
        // Where saved requests go.
        std::string requestsFolder;
    };

    RequestServices(const Settings& settings, Log* log, platform::memory::MemoryStatus* memoryStatus,
                    io::filesystem::LoadFile* loadFile, io::filesystem::SaveFile* saveFile,
                    io::filesystem::ExistsFile* existsFile, io::filesystem::SizeFile* sizeFile,
                    io::filesystem::RemoveFile* removeFile, exceptions::TerminateHandler* terminateHandler);

    RequestServices(const RequestServices&) = delete;
    RequestServices& operator=(const RequestServices&) = delete;

    const ConnectionParams* connectionParams() const { return &_params; }
    JobDistributionImpl& registry() { return _jobDistribution; }

private:
    const std::string _classifierRootPath;
    ClassifierCallbackFactoryImpl _callbackFactory;
    ClassifierFactoryImpl _classifierFactory;
    JobDistributionImpl _jobDistribution;
    windows::com::xml::SchemaCache _requestSchemas;
    const ProtocolSchema _request;
    const ProtocolSchema _response;
    XmlErrorResponseFactoryImpl _errorResponseFactory;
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

}  // namespace quarvel
}  // namespace borvane
