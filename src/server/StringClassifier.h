#pragma once

#include <string>

namespace borvane {
namespace quarvel {

// Turns the text of one client request into the text of one answer: a
// success document, or an error document with a status code and a message
// (statusCode::Code). A connection makes one for itself and uses it on its
// own thread only.
class StringClassifier {
public:
    virtual ~StringClassifier() = default;

    // The whole answer to request (any bytes, the empty request included).
    // Every failure of the system's own error kinds (exceptions::Exception)
    // is answered with an error document. Throws std::bad_alloc when memory
    // runs out (the caller answers statusCode::OUT_OF_MEMORY); any other
    // exception that is no exceptions::Exception is logged and passes on,
    // and the caller sends no answer for it.
    virtual std::string classify(const std::string& request) = 0;

    // Whether the requests answered took memory beyond their own share, from
    // what the requests being served share: ending the processor gives it
    // back.
    virtual bool drewOnSharedMemory() const { return false; }
};

// Makes the request processors of the connections. Shared by every
// connection thread; create may be called by many threads at once.
class StringClassifierFactory {
public:
    virtual ~StringClassifierFactory() = default;

    // A new processor, never null, owned by the caller and used on the
    // calling thread only. The XML processor needs a live
    // windows::com::ComInitializer on the calling thread for the processor's
    // whole life, and throws the XML layer's exceptions when it cannot be
    // made.
    virtual StringClassifier* create() = 0;
};

}  // namespace quarvel
}  // namespace borvane
