#include "server/RequestServices.h"

#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"

namespace borvane {
namespace quarvel {

RequestServices::RequestServices(const Settings& settings, Log* log, platform::memory::MemoryStatus* memoryStatus,
                                 io::filesystem::LoadFile* loadFile, io::filesystem::SaveFile* saveFile,
                                 io::filesystem::ExistsFile* existsFile, io::filesystem::SizeFile* sizeFile,
                                 io::filesystem::RemoveFile* removeFile,
                                 exceptions::TerminateHandler* terminateHandler)
    : _classifierRootPath(settings.classifierRootPath),
      _callbackFactory(log),
      _classifierFactory(),
      _jobDistribution(&_classifierFactory, memoryStatus, loadFile, saveFile, existsFile, sizeFile, removeFile,
                       &_callbackFactory),
      _requestSchemas(),
      _request(readProtocolSchema(settings.requestSchemaPath, &_requestSchemas)),
      _response(readProtocolSchema(settings.responseSchemaPath, nullptr)),
      _errorResponseFactory(_response.targetNamespace, _response.version),
      _responseFactory(_response.targetNamespace),
      _diskSpace(),
      _savingHookFactory(saveFile, log, settings.requestsFolder, &_diskSpace),
      _emptyHookFactory(),
      _classifierFactoryImpl(&_jobDistribution, &_responseFactory, &_errorResponseFactory,
                             settings.saveRequests ? static_cast<XmlHookFactory*>(&_savingHookFactory)
                                                   : &_emptyHookFactory,
                             &_requestSchemas, &_request.targetNamespace, &_classifierRootPath, log),
      _params{settings.maxInput, log, &_classifierFactoryImpl, &_errorResponseFactory, terminateHandler} {}

ProtocolSchema readProtocolSchema(const std::string& path, windows::com::xml::SchemaCache* schemas) {
    windows::com::xml::Document schema;
    schema.setResolveExternals(true);
    schema.load(path);
    ProtocolSchema read{schema.getTargetNamespace(), schema.getRootElement().getAttributeAsString("version")};
    if (schemas) schemas->add(read.targetNamespace, schema);
    return read;
}

}  // namespace quarvel
}  // namespace borvane
