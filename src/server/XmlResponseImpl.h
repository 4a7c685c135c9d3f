#pragma once

#include <string>
#include <vector>

#include "foundation/util/StringStream.h"
#include "server/RequestBudget.h"
#include "server/ProtocolVersion.h"
#include "server/Response.h"

namespace borvane {
namespace quarvel {

// The success document:
//
//   <?xml version="1.0" encoding="UTF-8" ?>\n
//   <quarvel xmlns="<namespace>" version="<version text>">\n
//   \t<status success="true" statusCode="2000"/>\n
//   \t<readCalls>\n <read-call elements> \t</readCalls>\n      (when a read call ran)
//   \t<writeCalls>\n <write-call elements> \t</writeCalls>\n   (when a write call ran)
//   </quarvel>
//
// with no line feed at the end; without any result the status element reads
// \t<status success="false" statusCode="5000">No calls were found in the
// response.</status>\n and nothing follows it but the end tag.
//
// Read-call elements (probabilities and the text coverage as "%.6g", counts
// as unsigned decimals; the coverage only for versions above 1.0):
//
//   \t<classify id="ID">\n
//   \t\t<classification textCoverage="C">\n
//   \t\t\t<class className="NAME" p="P"/>\n            (per class, by name)
//   \t\t</classification>\n
//   \t</classify>\n
//
//   \t<classifyKeywords id="ID">\n
//   \t\t<keywords>\n
//   \t\t\t<keyword className="NAME" p="P">TOKEN</keyword>\n   (collector order)
//   \t\t</keywords>\n
//   \t</classifyKeywords>\n
//
//   \t\t<getInformation id="ID">\n
//   \t\t\t<classes>\n
//   \t\t\t\t<classInformation className="NAME">\n      (class order)
//   \t\t\t\t\t<uniqueFeatures>N</uniqueFeatures>\n
//   \t\t\t\t\t<totalCount>N</totalCount>\n
//   \t\t\t\t</classInformation>\n
//   \t\t\t</classes>\n
//   \t\t</getInformation>\n
//
// Write-call elements: \t\t<create id="ID"/>\n, and so on for remove,
// addClass, removeClass, train and untrain.
//
// Ids, class names and tokens are written with xmltext::appendEscaped, so the
// document is well-formed whatever their bytes: markup as entities, UTF-8 of
// characters that XML allows as it is, any other byte of 0x80 and above as the
// reference of its ISO-8859-1 character, a carriage return as &#13; and, in
// the attribute values (ids and class names), a tab as &#9; and a line feed
// as &#10;, so that a client's parser reads them back as sent; and other
// bytes below 32, which no XML document can carry, as '?'. (The keyword
// extractor keeps no token with markup or such control bytes.)
//
// With a request's memory, the memory of the document is held against it:
// the heap buffers of the call parts before they grow, and each text that
// toString hands out before it is made (counted until the document ends,
// which the request processor lets happen only once the answer has been
// sent). Large buffers come from the buffers of answers sent that the
// budget keeps (AnswerBuffers); those of the call parts go back there when
// the parts are emptied, and a caller may hand a text that toString handed
// out back there once it is done with it. An operation that the budget refuses throws RequestBudgetException
// (a std::bad_alloc, after which the document is of no use, as after any
// other).
class XmlResponseImpl final : public Response {
public:
    // memory: the request's; null: no limit.
    XmlResponseImpl(const std::string& responseNamespace, const ProtocolVersion& version,
                    RequestMemory* memory = nullptr);

    void classify(const std::string& id, const borvane::classifier::Classification& classification) override;
    void classifyKeywords(const std::string& id, const borvane::classifier::KeywordCollector& keywords) override;
    void getInformation(const std::string& id,
                        const std::vector<borvane::classifier::ClassInformation>& records) override;
    void create(const std::string& id) override;
    void remove(const std::string& id) override;
    void addClass(const std::string& id) override;
    void removeClass(const std::string& id) override;
    void train(const std::string& id) override;
    void untrain(const std::string& id) override;
    std::string toString() override;
    void reset() override;

private:
    // indent<name id="ID">\n
    void openReadCall(const char* indent, const char* name, const std::string& id);
    void writeClassification(const borvane::classifier::Classification& classification);
    void writeKeywords(const borvane::classifier::KeywordCollector& keywords);
    // \t\t<name id="ID"/>\n
    void writeCall(const char* name, const std::string& id);

    ProtocolVersion _version;
    util::StringStream<2048> _head;
    util::StringStream<2048> _tail;
    AnswerText _readCalls;
    AnswerText _writeCalls;
    // The texts toString has handed out.
    HeldBytes _documents;
    // Where large texts come from; null without a budget.
    AnswerBuffers* _buffers;
};

// Makes XmlResponseImpl documents in one namespace. Stateless after
// construction; create may be called by many threads at once.
class XmlResponseFactoryImpl final : public ResponseFactory {
public:
    explicit XmlResponseFactoryImpl(const std::string& responseNamespace);

    Response* create(const ProtocolVersion& version, RequestMemory* memory = nullptr) override;

private:
    const std::string _namespace;
};

}  // namespace quarvel
}  // namespace borvane
