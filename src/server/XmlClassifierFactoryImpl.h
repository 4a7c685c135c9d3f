#pragma once

#include <string>

#include "server/StringClassifier.h"

namespace windows {
namespace com {
namespace xml {
class SchemaCache;
}
}  // namespace com
}  // namespace windows

namespace borvane {
namespace quarvel {

class RequestBudget;
class ErrorResponseFactory;
class JobDistribution;
class Log;
class ResponseFactory;
class XmlHookFactory;

// Makes an XmlClassifier per connection. Only reads its fields, so any
// number of threads may call create at once. None of the pointers is owned;
// everything they point to must outlive the factory and every processor it
// makes. schemas holds the request schema only and is no longer changed;
// requestNamespace is its target namespace; classifierRootPath is the
// classifier folder; budget (null: no limit) is what the requests and their
// answers may take together beyond their shares.
class XmlClassifierFactoryImpl final : public StringClassifierFactory {
public:
    XmlClassifierFactoryImpl(JobDistribution* jobDistribution, ResponseFactory* responseFactory,
                             ErrorResponseFactory* errorResponseFactory, XmlHookFactory* hookFactory,
                             const windows::com::xml::SchemaCache* schemas, const std::string* requestNamespace,
                             const std::string* classifierRootPath, Log* log, RequestBudget* budget = nullptr);

    // A new XmlClassifier; needs a live windows::com::ComInitializer on the
    // calling thread (see XmlClassifier).
    StringClassifier* create() override;

private:
    JobDistribution* _jobDistribution;
    ResponseFactory* _responseFactory;
    ErrorResponseFactory* _errorResponseFactory;
    XmlHookFactory* _hookFactory;
    const windows::com::xml::SchemaCache* _schemas;
    const std::string* _requestNamespace;
    const std::string* _classifierRootPath;
    Log* _log;
    RequestBudget* _budget;
};

}  // namespace quarvel
}  // namespace borvane
