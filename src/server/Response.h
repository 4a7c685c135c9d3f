#pragma once

#include <string>
#include <vector>

#include "classifier/ClassInformation.h"
#include "classifier/Classification.h"
#include "classifier/KeywordCollector.h"

namespace borvane {
namespace quarvel {

struct ProtocolVersion;
class RequestMemory;

// Builds the success document of one request while its calls run: each call
// that succeeds adds its result element, read calls and write calls in their
// own parts, in call order. Made per request with the request's version and
// used on one thread. Every text it inserts is escaped for XML, so the
// document is well-formed whatever ids and class names hold. Every operation
// throws std::bad_alloc only.
class Response {
public:
    virtual ~Response() = default;

    // Read-call results. classification has at least one probability.
    virtual void classify(const std::string& id, const borvane::classifier::Classification& classification) = 0;
    // Writes the keywords in the collector's storage order; they point into
    // a classifier, which must stay unchanged during the call.
    virtual void classifyKeywords(const std::string& id, const borvane::classifier::KeywordCollector& keywords) = 0;
    virtual void getInformation(const std::string& id,
                                const std::vector<borvane::classifier::ClassInformation>& records) = 0;

    // Write-call results.
    virtual void create(const std::string& id) = 0;
    virtual void remove(const std::string& id) = 0;
    virtual void addClass(const std::string& id) = 0;
    virtual void removeClass(const std::string& id) = 0;
    virtual void train(const std::string& id) = 0;
    virtual void untrain(const std::string& id) = 0;

    // The whole document (status 2000 with the results; without any result,
    // status 5000 with "No calls were found in the response."). Changes
    // nothing: a second call gives the same text.
    virtual std::string toString() = 0;
    // Drops every result added so far.
    virtual void reset() = 0;
};

// Makes the success documents; shared by every connection thread, create
// may be called by many threads at once.
class ResponseFactory {
public:
    virtual ~ResponseFactory() = default;

    // A new, empty document for a request of this version, never null,
    // owned by the caller, whose memory is held against the request's
    // (memory, which must outlive it; null: no limit). Throws std::bad_alloc
    // only.
    virtual Response* create(const ProtocolVersion& version, RequestMemory* memory = nullptr) = 0;
};

}  // namespace quarvel
}  // namespace borvane
