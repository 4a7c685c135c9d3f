/*
 * Builds the server's request services. It reads the request schema, from inline text or a file,
 * into a cache of its own, and reads the response schema without a cache. It sizes the request
 * budget and wires the registry, response writers, hook factories and connection parameters in
 * member declaration order, which matters because later members take pointers to earlier ones.
 * After construction it removes leftover temporary copies from the classifier folder.
 * makeProcessor then hands out processors from the one shared factory.
 */
#include "server/RequestServices.h"

#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/io/filesystem/FolderChanges.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/platform/memory/MemoryStatus.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"
#include "server/Log.h"

namespace borvane {
namespace quarvel {

namespace {

// The request schema of settings, from its text or its file.
ProtocolSchema readRequestSchema(const RequestServices::Settings& settings, windows::com::xml::SchemaCache* schemas) {
    // An empty text means the file is read, with its includes and imports resolved. Inline text is
    // loaded without resolving externals, so it cannot pull in other schemas.
    if (settings.requestSchemaText.empty()) return readProtocolSchema(settings.requestSchemaPath, schemas);
    windows::com::xml::Document schema;
    schema.loadXml(settings.requestSchemaText);
    return protocolSchemaOf(schema, schemas);
}

}  // namespace

// A requestBudget of 0 falls back to requestBudgetFor: 16 GiB of memory gives min(4 GiB, cap),
// which is 1 GiB on 64-bit. For the hooks, given hooks win; otherwise the saver is used when
// saveRequests is set, else the empty factory.
RequestServices::RequestServices(const Settings& settings, Log* log, platform::memory::MemoryStatus* memoryStatus,
                                 const Files& files, exceptions::TerminateHandler* terminateHandler,
                                 XmlHookFactory* hooks)
    : _classifierRootPath(settings.classifierRootPath),
      // The folder part of the classifiers' paths (the root and a name).
      _classifierNames(io::filesystem::folderOf(settings.classifierRootPath)),
      _callbackFactory(log),
      _classifierFactory(),
      _jobDistribution(&_classifierFactory, memoryStatus, files.load, files.save, files.exists, files.size,
                       files.remove, files.identify, &_callbackFactory, log),
      _requestSchemas(),
      _request(readRequestSchema(settings, &_requestSchemas)),
      _response(readProtocolSchema(settings.responseSchemaPath, nullptr)),
      _errorResponseFactory(_response.targetNamespace, _response.version),
      _requestBudget(settings.requestBudget != 0 ? settings.requestBudget
                                               : requestBudgetFor(memoryStatus->totalPhysical()),
                     settings.idleDelay),
      _responseFactory(_response.targetNamespace),
      _diskSpace(),
      _savingHookFactory(files.save, log, settings.requestsFolder, &_diskSpace),
      _emptyHookFactory(),
      _classifierFactoryImpl(&_jobDistribution, &_responseFactory, &_errorResponseFactory,
                             hooks                   ? hooks
                             : settings.saveRequests ? static_cast<XmlHookFactory*>(&_savingHookFactory)
                                                     : &_emptyHookFactory,
                             &_requestSchemas, &_request.targetNamespace, &_classifierRootPath, log,
                             &_requestBudget),
      _params{settings.maxInput,
              log,
              &_classifierFactoryImpl,
              &_errorResponseFactory,
              terminateHandler,
              SILENCE_LIMIT,
              DRAIN_LIMIT,
              &_requestBudget.buffers()} {
    // Copies of written files that changes left behind, killed in the
    // middle or taken along by a copy of another folder, go before the
    // first request.
    io::filesystem::removeTemporaries(io::filesystem::folderOf(settings.classifierRootPath));
    // A nonzero watchError means the folder's changes go unreported. The code is turned into
    // system text for one log line, and construction still completes.
    if (const int error = _classifierNames.watchError()) {
        log->log("The system does not report the changes of the classifier folder '" + _classifierRootPath +
                 "' to the server, so every use of a classifier file reads the whole folder, which takes longer "
                 "with many files (the system's limits fs.inotify.max_user_instances and "
                 "fs.inotify.max_user_watches allow more reports). " +
                 platform::errorresources::systemErrorText(static_cast<uint32_t>(error)));
    }
}

std::unique_ptr<StringClassifier> RequestServices::makeProcessor() {
    // The factory returns a raw pointer, and the caller owns it through the unique_ptr.
    return std::unique_ptr<StringClassifier>(_classifierFactoryImpl.create());
}

ProtocolSchema protocolSchemaOf(const windows::com::xml::Document& schema, windows::com::xml::SchemaCache* schemas) {
    ProtocolSchema read{schema.getTargetNamespace(), schema.getRootElement().getAttributeAsString("version")};
    // The cache is keyed by target namespace. readProtocolSchema is called with null schemas for
    // the response schema, so that one is never cached.
    if (schemas) schemas->add(read.targetNamespace, schema);
    return read;
}

ProtocolSchema readProtocolSchema(const std::string& path, windows::com::xml::SchemaCache* schemas) {
    windows::com::xml::Document schema;
    // Resolving externals lets the schema file's includes and imports load with it.
    schema.setResolveExternals(true);
    schema.load(path);
    return protocolSchemaOf(schema, schemas);
}

}  // namespace quarvel
}  // namespace borvane
