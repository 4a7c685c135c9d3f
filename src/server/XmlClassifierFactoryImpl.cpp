/*
 * Builds one XmlClassifier per create call from the pointers the constructor stores. The schema
 * cache, request namespace and root path are kept by address and dereferenced only in create, so
 * they must point to valid objects by the first create, not at construction.
 */
#include "server/XmlClassifierFactoryImpl.h"

#include "server/XmlClassifier.h"

namespace borvane {
namespace quarvel {

// Stores pointers only and dereferences nothing, so null or still-empty targets are accepted here.
XmlClassifierFactoryImpl::XmlClassifierFactoryImpl(JobDistribution* jobDistribution, ResponseFactory* responseFactory,
                                                   ErrorResponseFactory* errorResponseFactory,
                                                   XmlHookFactory* hookFactory,
                                                   const windows::com::xml::SchemaCache* schemas,
                                                   const std::string* requestNamespace,
                                                   const std::string* classifierRootPath, Log* log,
                                                   RequestBudget* budget)
    : _jobDistribution(jobDistribution),
      _responseFactory(responseFactory),
      _errorResponseFactory(errorResponseFactory),
      _hookFactory(hookFactory),
      _schemas(schemas),
      _requestNamespace(requestNamespace),
      _classifierRootPath(classifierRootPath),
      _log(log),
      _budget(budget) {}

StringClassifier* XmlClassifierFactoryImpl::create() {
    // The log goes before the root path here, the reverse of this factory's constructor. The
    // caller owns the returned processor.
    return new XmlClassifier(_jobDistribution, _responseFactory, _errorResponseFactory, _hookFactory, *_schemas,
                             *_requestNamespace, _log, *_classifierRootPath, _budget);
}

}  // namespace quarvel
}  // namespace borvane
