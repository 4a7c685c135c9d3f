#pragma once

#include <cstdint>
#include <string>

namespace borvane {
namespace quarvel {

// Writes one request document of the system test, one element per line:
// the declaration, the root start tag (the request namespace of
// XmlVocabulary.h and the version), the texts, the call sequence and the
// root end tag (without a line feed after it). Texts always go as
// textBase64, in the order added; attribute values are written as given,
// unescaped, so they must need no escaping. A builder serves one request;
// it is not shared between threads.
class Api {
public:
    explicit Api(const std::string& version);
    virtual ~Api() = default;

    // The whole request document.
    virtual std::string toString() const = 0;

    // Appends a text under id (its bytes are sent exactly, in base64).
    void addText(const std::string& id, const std::string& text);

protected:
    // Header, texts, callsStart + calls + callsEnd, footer; a part without
    // content (no texts, no calls) is left out whole.
    std::string compose(const std::string& callsStart, const std::string& calls, const std::string& callsEnd) const;

private:
    std::string _header;
    std::string _texts;
    std::string _footer;
};

// A request of read calls.
class ReadCallsApi : public Api {
public:
    explicit ReadCallsApi(const std::string& version);

    std::string toString() const override;

    void classify(const std::string& id, const std::string& classifierName, const std::string& textId);

private:
    std::string _readCalls;
};

// A request of write calls on one classifier, without a size limit
// (maxSize 0).
class WriteCallsApi : public Api {
public:
    WriteCallsApi(const std::string& classifierName, const std::string& version);

    std::string toString() const override;

    void create(const std::string& id);
    void remove(const std::string& id);
    void addClass(const std::string& id, const std::string& className);
    void train(const std::string& id, const std::string& className, const std::string& textId);

private:
    std::string _classifierName;
    std::string _writeCalls;
    uint64_t _maxSize;
};

}  // namespace quarvel
}  // namespace borvane
