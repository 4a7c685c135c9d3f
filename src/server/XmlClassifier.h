#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "classifier/Classifier.h"
#include "classifier/TextFeatures.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"
#include "server/RequestBudget.h"
#include "server/StringClassifier.h"

namespace borvane {
namespace quarvel {

class ClassifierTransaction;
class ClassifierTransactionImpl;
class ErrorResponse;
class ErrorResponseFactory;
class JobDistribution;
class Log;
class Response;
class ResponseFactory;
class XmlHook;
class XmlHookFactory;

// The request processor: turns one XML request into its answer.
//
// A request is handed to the hook, parsed and validated against the request
// schema; its version decides the answer's; then every read call runs, then
// every write call inside one transaction on the classifier that writeCalls
// names (whatever the order of the two in the document, so read calls see
// the classifiers as they were before the request). The answer is the
// success document, or, when anything fails, the error document alone:
//
//   the request breaks the schema    4000 "Validation of an request failed, please verify your that your
//                                          XML is correct." + reason (also logged)
//   other XML errors (not well-formed,
//   a missing attribute, ...)        4000 "Caught XMLException exception while trying to read xml
//                                          parameters. " + reason
//   a write call failed              its code: reason, "\nCall id: ", id, "\nWriteCall: ", name and the
//                                          rollback sentences
//   a read call failed               its code: reason, "\nCall id: ", id, "\nReadCall: ", name and a
//                                          closing sentence
//   an unsafe classifier name on
//   writeCalls, a textId that names
//   no text                          4000 the reason
//   any other exceptions::Exception  5000 "An error occurred when executing a classifier query.\n\n" +
//                                          reason (also logged as an error)
//
// A call fails with 4000 for a classifier-library error and for the
// request's own faults (a missing classifier, an unsupported call, an unsafe
// classifier name, an attribute with a character beyond ISO-8859-1, any
// other error of the XML layer, ...), and with 5000, logged, for any other
// error. Any other exception is logged as an error and passes on
// (std::bad_alloc among them), but for a RequestBudgetException, an answer
// that would pass the memory answers may take, which passes on unlogged.
//
// The classifier of a call is the file <root><classifierName>.dat (the
// configured root ends with its separator); a name that could leave the
// classifier folder is refused (4000) before any file is touched.
//
// What a request holds counts against its memory (RequestMemory) from its
// start until its answer has been sent: its text, the parsed document (every
// block the parser takes for it), the table of its texts, each text and
// what classifiers made of it, the working copy of a write's classifier with
// the training data its commit writes, and its answer. A request the budget
// cannot hold is refused before it takes more than the budget leaves: what
// its document is expected to take is reserved while it is parsed and
// validated (expectedDocument); what reading its names and attribute values
// copies is held once it is parsed, before anything is read (ten times its
// longest start tag); the table of its texts counts ahead of its growth, and
// the copies of a text before they are made (its element's text, and the
// bytes that base64 decodes to); a text's features are counted ahead
// of their growth while they are extracted (the text is their meter); what a
// call adds to them and to a copy is reserved before the call
// (Classifier::memoryBound), a copy before it is made
// (ClassifierTransactionImpl); once a step is done, what it took counts.
// What passes the request's share comes from the budget of all requests;
// when the budget has no more (a RequestBudgetException, or the
// std::bad_alloc of a parser whose blocks found no room), the request ends as
// memory running out: a RequestBudgetException passes on unlogged, and the
// connection answers 5030.
// The document, the texts and the call parts are given back once the
// answer's document is built, and that happens before the write calls are
// committed: a request refused for memory has changed nothing, and one whose
// changes are stored is answered.
//
// A request's work grows with its size, not with its size times its calls:
// each text is found and decoded once, its features are extracted once per
// extractor, and a classifier that answers for it twice in the same state
// gives its first answer again (borvane::classifier::TextFeatures); a text is
// dropped once the last call that names it has run.
//
// Needs a live windows::com::ComInitializer on its thread for its whole
// life; belongs to that thread. None of the pointers is owned; all must
// outlive the processor.
class XmlClassifier final : public StringClassifier {
public:
    // requestNamespace: the request schema's target namespace; schemas: a
    // cache holding the request schema. classifierRootPath: the prefix of the
    // classifier files' paths, the classifier folder with its separator at
    // the end (nothing is put between it and a name; the empty path means the
    // current folder). budget: what requests and answers may take together
    // beyond their shares; null: no limit. Throws the XML layer's
    // exceptions.
    XmlClassifier(JobDistribution* jobDistribution, ResponseFactory* responseFactory,
                  ErrorResponseFactory* errorResponseFactory, XmlHookFactory* hookFactory,
                  const windows::com::xml::SchemaCache& schemas, const std::string& requestNamespace, Log* log,
                  const std::string& classifierRootPath, RequestBudget* budget = nullptr);
    ~XmlClassifier() override;

    XmlClassifier(const XmlClassifier&) = delete;
    XmlClassifier& operator=(const XmlClassifier&) = delete;

    std::string classify(const std::string& request) override;
    bool drewOnSharedMemory() const override { return _memory.drewOnBudget(); }
    // What the request being processed counts of its memory now, what it
    // reserves included (RequestMemory::counted).
    uint64_t memoryCounted() const { return _memory.counted(); }

private:
    using Element = windows::com::xml::Element;

    // A text of the request and what classifiers made of it, held against
    // the request's memory: its features as they are extracted (it is their
    // meter), and what they take once they are whole.
    struct Text final : borvane::classifier::MemoryMeter {
        // Throws RequestBudgetException when the memory has no room for the
        // text.
        Text(std::string textBytes, RequestMemory* memory);
        // Holds what the text and its features take now; throws
        // RequestBudgetException when that is more than the memory has room
        // for.
        void count();
        // Holds the text and featureBytes; throws RequestBudgetException,
        // holding what it held, when the memory has no room for them.
        void hold(uint64_t featureBytes) override;

        // Declared first: given back once the rest has gone.
        HeldBytes held;
        std::string bytes;
        borvane::classifier::TextFeatures features;
        // The calls yet to come that name it.
        uint32_t usesLeft = 1;
    };
    // The request's texts: the first text and textBase64 element of each id,
    // how many calls name each id, and the texts that calls have used and
    // later calls will use again.
    //
    // The index counts ahead of its growth, an entry and a bucket array at a
    // time, and holds what it takes once it is made.
    struct Texts {
        explicit Texts(RequestMemory* memory) : held(memory) {}
        // Holds what the index takes; throws RequestBudgetException when the
        // memory has no room for it.
        void countIndex();
        // Drops everything, and gives back what it held.
        void clear();

        // Of the index (the texts keep their own).
        HeldBytes held;
        std::unordered_map<std::string, Element> plain;
        std::unordered_map<std::string, Element> base64;
        std::unordered_map<std::string, uint32_t> uses;
        std::unordered_map<std::string, std::unique_ptr<Text>> kept;
    };
    // The text of one call, handed back when the call ends.
    class TextUse {
    public:
        TextUse(Texts& texts, std::string id, Text& text) : _texts(texts), _id(std::move(id)), _text(text) {}
        ~TextUse();
        TextUse(const TextUse&) = delete;
        TextUse& operator=(const TextUse&) = delete;
        borvane::classifier::TextFeatures& features() { return _text.features; }
        // Holds what the text's features take after a call; throws
        // RequestBudgetException when the memory has no room for it.
        void count() { _text.count(); }

    private:
        Texts& _texts;
        std::string _id;
        Text& _text;
    };

    // A request to its answer. The write calls are committed after the
    // answer has been built, and nothing of the request is kept but its
    // answer (held against the request's memory by _response).
    std::string process(const std::string& request);
    // Gives back what was made of the request: its texts and its parsed
    // document (which goes once no element of it is left). Throws nothing: a
    // document that cannot be emptied for want of memory goes with the next
    // request or the processor.
    void releaseRequest() noexcept;
    // Indexes the texts of the request and counts the calls of the sequences
    // that name each; throws a BadRequestException for a textId that names
    // no text.
    void prepareTexts(const Element& root, const std::vector<Element>& sequences);
    std::string respond(int32_t statusCode, const std::string& message);

    // Runs run(call element, its name as written) for every child element of
    // a call sequence, in document order, with _callId set to its id.
    template <class Run>
    void forEachCall(const Element& sequence, Run run);

    // Read calls (throw ReadCallException for the first call that fails).
    void _readCalls(const Element& readCalls);
    void _classifyCall(const Element& call);
    void _classifyKeywordsCall(const Element& call);
    void _getInformationCall(const Element& call);

    // The text that the call's textId names, kept for the calls after it.
    TextUse useText(const Element& call);
    // Cuts text into the features that call of classifier uses, counted as
    // they grow, then reserves what the call may add to them (see
    // Classifier::memoryBound): a call that the budget cannot hold is
    // refused (RequestBudgetException) before it has taken more than the
    // budget leaves.
    RequestMemory::Reservation reserveFor(TextUse& text, const borvane::classifier::Classifier& classifier,
                                          borvane::classifier::Classifier::Call call);
    // The text of that id, held against the request's memory: the first
    // text element with it, else the decoded bytes of the first textBase64
    // element (from the index prepareTexts made, whatever characters the id
    // holds). Its copies are counted before they are made: a text that the
    // budget cannot hold is refused (RequestBudgetException) before it is
    // copied. Throws a BadRequestException when the request holds neither.
    std::unique_ptr<Text> makeText(const std::string& id);
    std::string _decodeTextBase64(const Element& element);

    // Write calls, run in transaction, made here; the caller commits
    // (throw WriteCallException for the first call that fails; the
    // transaction then rolls back when it ends).
    void _writeCalls(const Element& writeCalls, std::optional<ClassifierTransactionImpl>& transaction);
    void _trainCall(ClassifierTransactionImpl& transaction, const Element& call, uint64_t maxSize);
    void _untrainCall(ClassifierTransactionImpl& transaction, const Element& call);

    // _classifierFolder + the element's classifierName + ".dat". Throws a
    // BadRequestException for an unsafe name.
    std::string _getClassifierPath(const Element& element);

    // Declared first: what the members below hold is given back to it
    // before it ends.
    RequestMemory _memory;
    JobDistribution* _jobDistribution;
    ResponseFactory* _responseFactory;
    ErrorResponseFactory* _errorResponseFactory;
    windows::com::xml::Document _document;
    // The id of the call being run.
    std::string _callId;
    std::unique_ptr<Response> _response;
    std::unique_ptr<ErrorResponse> _errorResponse;
    std::unique_ptr<XmlHook> _xmlHook;
    Log* _log;
    std::string _classifierFolder;
    Texts _texts;
    // What reading the request's names and attribute values copies, at most
    // (its longest start tag's bytes times ATTRIBUTE_COPIES), held from the
    // end of its parse, before anything is read, until the next request or
    // the processor's end: the copies are made and kept (the call's id, a
    // failed call's error) where nothing else counts them.
    HeldBytes _attributeCopies;
};

}  // namespace quarvel
}  // namespace borvane
