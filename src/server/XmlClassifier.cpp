#include "server/XmlClassifier.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "classifier/ClassifierException.h"
#include "foundation/util/Base64DecoderImpl.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/HeapBytes.h"
#include "foundation/util/Helpers.h"
#include "foundation/util/MethodCaller.h"
#include "platform/platform/mutex/MutexException.h"
#include "platform/platform/thread/Termination.h"
#include "platform/windows/com/xml/NodeList.h"
#include "platform/windows/com/xml/XMLException.h"
#include "server/RequestBudget.h"
#include "server/BadRequestException.h"
#include "server/CallException.h"
#include "server/ClassifierFolderChangedException.h"
#include "server/ClassifierName.h"
#include "server/ClassifierReadLock.h"
#include "server/ClassifierTransactionImpl.h"
#include "server/ExpectedDocument.h"
#include "server/ErrorResponse.h"
#include "server/JobDistribution.h"
#include "server/Log.h"
#include "server/ProtocolVersion.h"
#include "server/Response.h"
#include "server/StatusCode.h"
#include "server/XmlHook.h"
#include "server/XmlVocabulary.h"

namespace borvane {
namespace quarvel {

using namespace vocabulary;
using borvane::classifier::Classification;
using borvane::classifier::Classifier;
using borvane::classifier::ClassifierException;
using borvane::classifier::KeywordCollector;
using windows::com::xml::Element;
using windows::com::xml::NodeList;

namespace {

// A fault of the request that the schema does not catch.
class InternalCallException : public exceptions::MessageException<BadRequestException> {
public:
    using MessageException::MessageException;
};

// The keywords of one classifyKeywords call.
constexpr uint64_t MAX_KEYWORDS_PER_CALL = 30;

// What reading a request's names and attribute values copies at most, in
// its longest start tag's bytes: a value read becomes wide text (four bytes
// a character) and then 8-bit text, and a call keeps its id, its name and
// the values it uses (its classifier's path, its text's id and that id's
// key among the kept texts) while it runs, and a failed one a few of them in
// its error.
constexpr uint64_t ATTRIBUTE_COPIES = 10;

// The answer's message, and the log's line at level log, for a request that
// waited for a classifier's lock when the server was asked to stop.
const char STOPPING[] = "The server is stopping, so the request no longer waited for its classifier, which another "
                        "request was using, and nothing was changed. Please send it again once the server runs.";

// Runs one call, turning its failure into a call exception of type
// CallError: 4000 for the classifier library's errors and the request's own
// faults, 5000 (logged) for any other error of the system's kinds, a change
// refused for a replaced classifier folder and a wait given up at a stop
// among them (both logged at level log). Other exceptions pass unchanged.
//
// A call reads nothing of the XML layer but the request itself (its
// attributes and texts), so an error of that layer is the request's fault
// here as it is outside the calls: an attribute holding a character that 8
// bits cannot hold, for one.
template <class CallError, class Call>
void runCall(Log& log, const std::string& name, const std::string& id, Call call) {
    try {
        call();
    } catch (const ClassifierException& e) {
        throw CallError(name, id, e.what(), statusCode::BAD_REQUEST);
    } catch (const BadRequestException& e) {
        throw CallError(name, id, e.what(), statusCode::BAD_REQUEST);
    } catch (const windows::com::xml::XMLException& e) {
        throw CallError(name, id, e.what(), statusCode::BAD_REQUEST);
    } catch (const ClassifierFolderChangedException& e) {
        // As at the commit: a folder that another program moved is no fault
        // of the server's that a crash dump could tell of.
        log.log(e.what());
        throw CallError(name, id, e.what(), statusCode::INTERNAL_ERROR);
    } catch (const platform::mutex::WaitStoppedException&) {
        // No failure of anybody's: the call gave up before it changed
        // anything.
        log.log(std::string("Caught an exception while iterating calls. Method: ") + name + ". " + STOPPING);
        throw CallError(name, id, STOPPING, statusCode::INTERNAL_ERROR);
    } catch (const exceptions::Exception& e) {
        log.error("Caught an exception while iterating calls. Method: " + name + ". " + e.what());
        throw CallError(name, id, e.what(), statusCode::INTERNAL_ERROR);
    }
}

template <class CallError>
[[noreturn]] void unsupportedCall(const std::string& name, const std::string& id, const char* sequence) {
    throw CallError(name, id, "The method " + name + " is not supported in the " + sequence + " sequence.",
                    statusCode::BAD_REQUEST);
}

// The answer's message for a failed call: the reason, the call and what
// became of the request.
std::string callFailure(const CallException& e, const char* kind, const char* consequence) {
    util::FixedStream<4096> message;
    message << e.what() << "\nCall id: " << e.id().c_str() << "\n" << kind << ": " << e.method().c_str() << "\n\n"
            << consequence;
    return std::string(message.c_str(), message.size());
}

// The attribute as narrow text, or nothing when it holds a character above
// 255 (such a value never equals a narrow text).
std::optional<std::string> narrowAttribute(const Element& element, const char* name) {
    const std::wstring wide = element.getAttribute(name);
    std::string narrow;
    narrow.reserve(wide.size());
    for (const wchar_t c : wide) {
        if (static_cast<uint32_t>(c) > 255) return std::nullopt;
        narrow += static_cast<char>(static_cast<unsigned char>(c));
    }
    return narrow;
}

// What the bucket array of a hash map takes, at most, once it has room for
// entries entries (the standard library's next prime, within twice as
// many).
uint64_t bucketBytesFor(std::size_t entries) { return (2 * static_cast<uint64_t>(entries) + 16) * sizeof(void*); }

// The value of key in index, added with value when index lacks it, counted
// against held before the map grows (see Texts).
template <class Map>
typename Map::mapped_type& addEntry(Map& index, std::string key, const typename Map::mapped_type& value,
                                    HeldBytes& held) {
    const auto found = index.find(key);
    if (found != index.end()) return found->second;
    if (static_cast<float>(index.size() + 1) > static_cast<float>(index.bucket_count()) * index.max_load_factor()) {
        held.take(bucketBytesFor(index.size() + 1));
    }
    held.take(util::hashNodeBytes<Map>() + util::heapBytesOfString(key.size()));
    return index.emplace(std::move(key), value).first->second;
}

// The elements that expression selects from root by their id attribute, the
// first one of each id.
void indexById(const Element& root, const std::string& expression, std::unordered_map<std::string, Element>& index,
               HeldBytes& held) {
    const NodeList nodes = root.selectNodes(expression);
    const int32_t count = nodes.getLength();
    held.take(bucketBytesFor(static_cast<std::size_t>(count)));
    index.reserve(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const Element element(nodes.getItem(i));
        if (!element.hasAttribute(ID)) continue;
        if (std::optional<std::string> id = narrowAttribute(element, ID)) {
            addEntry(index, std::move(*id), element, held);
        }
    }
}

// The error of a call whose textId names no text of the request.
InternalCallException missingText(const std::string& callId, const std::string& textId) {
    return InternalCallException("The call '" + callId + "' names the text '" + textId +
                                 "', which the request does not hold.");
}

// The single element that expression selects from root, if it selects one.
std::optional<Element> singleOrNone(const Element& root, const char* expression) {
    const NodeList nodes = root.selectNodes(expression);
    if (nodes.getLength() != 1) return std::nullopt;
    return Element(nodes.getItem(0));
}

}  // namespace

XmlClassifier::XmlClassifier(JobDistribution* jobDistribution, ResponseFactory* responseFactory,
                             ErrorResponseFactory* errorResponseFactory, XmlHookFactory* hookFactory,
                             const windows::com::xml::SchemaCache& schemas, const std::string& requestNamespace,
                             Log* log, const std::string& classifierRootPath, RequestBudget* budget)
    : _memory(budget),
      _jobDistribution(jobDistribution),
      _responseFactory(responseFactory),
      _errorResponseFactory(errorResponseFactory),
      _document(schemas),
      _xmlHook(hookFactory->create()),
      _log(log),
      // The configured root ends with its separator: nothing goes between it
      // and a name.
      _classifierFolder(classifierRootPath),
      _texts(&_memory),
      _attributeCopies(&_memory) {
    _document.setSelectionNamespaces(std::string("xmlns:") + PREFIX + "='" + requestNamespace + "'");
}

XmlClassifier::~XmlClassifier() = default;

std::string XmlClassifier::classify(const std::string& request) {
    _memory.forgetRefusal();
    _attributeCopies.give(_attributeCopies.held());
    try {
        return process(request);
    } catch (const windows::com::xml::ValidateException& e) {
        _log->log(e.what());
        return respond(statusCode::BAD_REQUEST,
                       std::string("Validation of an request failed, please verify your that your XML is correct.") +
                           e.what());
    } catch (const windows::com::xml::XMLException& e) {
        return respond(statusCode::BAD_REQUEST,
                       std::string("Caught XMLException exception while trying to read xml parameters. ") + e.what());
    } catch (const WriteCallException& e) {
        return respond(static_cast<int32_t>(e.statusCode()),
                       callFailure(e, "WriteCall",
                                   "One of the write calls failed. Therefore any previous call in the request was "
                                   "rollbacked to avoid leaving the classifier in an undefined state (transactional "
                                   "behaviour). Please fix the error and try again.\n"));
    } catch (const ReadCallException& e) {
        return respond(static_cast<int32_t>(e.statusCode()),
                       callFailure(e, "ReadCall",
                                   "One of the read calls failed. Therefore the call sequence was not completed. "
                                   "Please fix the error and try again.\n"));
    } catch (const BadRequestException& e) {
        // A fault found before any call ran (a text id that names no text, an
        // unsafe classifier name on writeCalls): the client's, like every bad
        // request.
        return respond(statusCode::BAD_REQUEST, e.what());
    } catch (const platform::mutex::WaitStoppedException&) {
        // A removal's commit that gave up before it removed anything.
        _log->log(STOPPING);
        return respond(statusCode::INTERNAL_ERROR, STOPPING);
    } catch (const exceptions::Exception& e) {
        // A folder that another program moved is no fault of the server's
        // that a crash dump could tell of.
        if (dynamic_cast<const ClassifierFolderChangedException*>(&e)) {
            _log->log(e.what());
        } else {
            _log->error(e.what());
        }
        return respond(statusCode::INTERNAL_ERROR,
                       std::string("An error occurred when executing a classifier query.\n\n") + e.what());
    } catch (const RequestBudgetException&) {
        // No failure of the server: the connection answers it and logs it.
        throw;
    } catch (const std::exception& e) {
        // The parser's blocks found no room in the budget: the same.
        if (_memory.refused() && dynamic_cast<const std::bad_alloc*>(&e)) throw RequestBudgetException(_memory.limit());
        _log->error(std::string("A std exception occured when trying to read xml parameters, exception type: ") +
                    e.what());
        throw;
    } catch (...) {
        platform::thread::rethrowIfTerminating();
        _log->error("An unknown ... exception was caught while trying to read xml parameters.");
        throw;
    }
}

std::string XmlClassifier::process(const std::string& request) {
    _errorResponse.reset(_errorResponseFactory->create());
    // The answer of an earlier request goes with it.
    _response.reset();
    _xmlHook->onRequest(request);
    const RequestMemory::Parsing parsing(_memory);
    HeldBytes text(&_memory);
    text.take(static_cast<uint64_t>(request.capacity()) + 1);
    // However the request ends, what was made of it is given back before
    // the answer goes out.
    util::MethodCaller0<XmlClassifier, void (XmlClassifier::*)()> release(this, &XmlClassifier::releaseRequest);
    std::optional<ClassifierTransactionImpl> transaction;
    {
        uint64_t longestStartTag = 0;
        {
            // A document that the budget cannot hold is refused before it is
            // built, rather than all the requests that build theirs at once
            // once the budget runs out. Once it is built, what the parser
            // holds counts instead, as does all it takes later.
            const RequestMemory::Reservation expected(_memory, expectedDocument(request, &longestStartTag));
            _document.loadXml(request);
            _document.validate();
        }
        _attributeCopies.take(ATTRIBUTE_COPIES * longestStartTag);
        const Element root = _document.getSingleElement(QV_QUARVEL);
        const std::optional<Element> readCalls = singleOrNone(root, QV_READ_CALLS);
        const std::optional<Element> writeCalls = singleOrNone(root, QV_WRITE_CALLS);
        std::vector<Element> sequences;
        if (readCalls) sequences.push_back(*readCalls);
        if (writeCalls) sequences.push_back(*writeCalls);
        prepareTexts(root, sequences);
        const ProtocolVersion version =
            ProtocolVersion::fromNumber(util::parseDouble(root.getAttributeAsString(VERSION).c_str()));
        _response.reset(_responseFactory->create(version, &_memory));

        // Read calls first, so that they see the classifiers as the request
        // found them.
        if (readCalls) _readCalls(*readCalls);
        if (writeCalls) _writeCalls(*writeCalls, transaction);
    }
    release.call();
    std::string answer = _response->toString();
    // The document holds everything the call parts held.
    _response->reset();
    // Only now, with the answer made: a request that the budget refuses
    // leaves nothing stored, and one whose changes are stored is answered.
    if (transaction) transaction->commit();
    return answer;
}

void XmlClassifier::releaseRequest() noexcept {
    _texts.clear();
    try {
        _document.clear();
    } catch (const std::bad_alloc&) {
        // The empty document that takes its place could not be made: the
        // parsed one stays until the next request or the processor's end.
    }
}

void XmlClassifier::prepareTexts(const Element& root, const std::vector<Element>& sequences) {
    indexById(root, std::string(QV_TEXTS) + "/" + QV_TEXT, _texts.plain, _texts.held);
    indexById(root, std::string(QV_TEXTS) + "/" + QV_TEXT_BASE64, _texts.base64, _texts.held);
    for (const Element& sequence : sequences) {
        const NodeList calls = sequence.selectNodes("*");
        const int32_t count = calls.getLength();
        for (int32_t i = 0; i < count; ++i) {
            const Element call(calls.getItem(i));
            if (!call.hasAttribute(TEXT_ID)) continue;
            // A text id that no narrow text can equal fails its call.
            std::optional<std::string> id = narrowAttribute(call, TEXT_ID);
            if (!id) continue;
            if (!_texts.plain.count(*id) && !_texts.base64.count(*id))
                throw missingText(narrowAttribute(call, ID).value_or(""), *id);
            ++addEntry(_texts.uses, std::move(*id), 0u, _texts.held);
        }
    }
    _texts.countIndex();
}

std::string XmlClassifier::respond(int32_t statusCode, const std::string& message) {
    return _errorResponse->write(statusCode, message);
}

template <class Run>
void XmlClassifier::forEachCall(const Element& sequence, Run run) {
    const NodeList calls = sequence.selectNodes("*");
    const int32_t count = calls.getLength();
    for (int32_t i = 0; i < count; ++i) {
        const Element call(calls.getItem(i));
        _callId = call.getAttributeAsString(ID);
        // The name as written: a prefixed call is no call of ours.
        run(call, call.getTagName());
    }
}

void XmlClassifier::_readCalls(const Element& readCalls) {
    forEachCall(readCalls, [&](const Element& call, const std::string& name) {
        const auto run = [&](auto work) { runCall<ReadCallException>(*_log, name, _callId, work); };
        if (name == CLASSIFY) {
            run([&] { _classifyCall(call); });
        } else if (name == CLASSIFY_KEYWORDS) {
            run([&] { _classifyKeywordsCall(call); });
        } else if (name == GET_INFORMATION) {
            run([&] { _getInformationCall(call); });
        } else {
            unsupportedCall<ReadCallException>(name, _callId, READ_CALLS);
        }
    });
}

void XmlClassifier::_classifyCall(const Element& call) {
    TextUse text = useText(call);
    const std::string path = _getClassifierPath(call);
    const ClassifierReadLock lock(*_jobDistribution, path);
    Classification classification;
    classification.textCoverage = -1.0;
    {
        const RequestMemory::Reservation room = reserveFor(text, lock.classifier(), Classifier::Call::CLASSIFY);
        lock.classifier().classify(text.features(), classification);
        text.count();
    }
    _response->classify(_callId, classification);
}

void XmlClassifier::_classifyKeywordsCall(const Element& call) {
    TextUse text = useText(call);
    const std::string path = _getClassifierPath(call);
    const ClassifierReadLock lock(*_jobDistribution, path);
    const Classifier& classifier = lock.classifier();
    const double classes = static_cast<double>(classifier.getInformation().size());
    KeywordCollector keywords(MAX_KEYWORDS_PER_CALL, classes >= 2.0 ? 1.8 / (classes + 1.0) : 0.0);
    {
        const RequestMemory::Reservation room = reserveFor(text, classifier, Classifier::Call::CLASSIFY_KEYWORDS);
        classifier.classifyKeywords(text.features(), keywords);
        text.count();
    }
    // The keywords point into the classifier: written while the read lock
    // keeps it unchanged.
    _response->classifyKeywords(_callId, keywords);
}

void XmlClassifier::_getInformationCall(const Element& call) {
    const std::string path = _getClassifierPath(call);
    const ClassifierReadLock lock(*_jobDistribution, path);
    _response->getInformation(_callId, lock.classifier().getInformation());
}

RequestMemory::Reservation XmlClassifier::reserveFor(TextUse& text, const Classifier& classifier,
                                                     Classifier::Call call) {
    classifier.extractFeatures(text.features(), call);
    return RequestMemory::Reservation(_memory,
                                      classifier.memoryBound(text.features(), call, MAX_KEYWORDS_PER_CALL));
}

XmlClassifier::TextUse XmlClassifier::useText(const Element& call) {
    std::string id = call.getAttributeAsString(TEXT_ID);
    auto kept = _texts.kept.find(id);
    if (kept == _texts.kept.end()) {
        std::unique_ptr<Text> text = makeText(id);
        const auto uses = _texts.uses.find(id);
        if (uses != _texts.uses.end()) text->usesLeft = uses->second;
        kept = _texts.kept.emplace(id, std::move(text)).first;
    }
    return TextUse(_texts, std::move(id), *kept->second);
}

XmlClassifier::Text::Text(std::string textBytes, RequestMemory* memory)
    : held(memory), bytes(std::move(textBytes)), features(bytes, this) {
    count();
}

void XmlClassifier::Text::count() { hold(features.memoryUse()); }

void XmlClassifier::Text::hold(uint64_t featureBytes) { held.holdExactly(bytes.capacity() + 1 + featureBytes); }

void XmlClassifier::Texts::countIndex() {
    held.holdExactly(util::hashMapBytes(plain) + util::hashMapBytes(base64) + util::hashMapBytes(uses));
}

void XmlClassifier::Texts::clear() {
    // Swapped with empty maps, which give their buckets back too.
    decltype(kept)().swap(kept);
    decltype(uses)().swap(uses);
    decltype(base64)().swap(base64);
    decltype(plain)().swap(plain);
    held.give(held.held());
}

XmlClassifier::TextUse::~TextUse() {
    // The last call that names the text gives it, and all that was made of
    // it, back.
    if (_text.usesLeft <= 1) {
        _texts.kept.erase(_id);
    } else {
        --_text.usesLeft;
    }
}

std::unique_ptr<XmlClassifier::Text> XmlClassifier::makeText(const std::string& id) {
    // Looked up in the index of the request's texts, never through an
    // expression made from the id: an id may hold any character.
    const auto plain = _texts.plain.find(id);
    const auto base64 = plain == _texts.plain.end() ? _texts.base64.find(id) : _texts.base64.end();
    if (plain == _texts.plain.end() && base64 == _texts.base64.end()) throw missingText(_callId, id);
    const Element& element = plain != _texts.plain.end() ? plain->second : base64->second;
    // Every copy of the element's text counts before it is made: those that
    // live at once while the text is made are reserved (the element's text
    // and, from base64, the bytes it decodes to), and the text holds what it
    // keeps once it is made.
    const std::size_t size = element.getTextSize();
    uint64_t copies = util::heapBytesOfString(size);
    if (plain == _texts.plain.end()) copies += util::heapBlockBytes(util::Base64DecoderImpl::decodedBound(size));
    const RequestMemory::Reservation room(_memory, copies);
    return std::make_unique<Text>(plain != _texts.plain.end() ? element.getText() : _decodeTextBase64(element),
                                  &_memory);
}

std::string XmlClassifier::_decodeTextBase64(const Element& element) {
    const std::string name = element.getTagName();
    if (name != TEXT_BASE64) {
        throw InternalCallException("Unrecognized text element name " + name + ". " + TEXT_BASE64 +
                                    " was expected.");
    }
    std::vector<unsigned char> bytes;
    util::Base64DecoderImpl().decode(element.getText(), bytes);
    // Made once the element's text is gone.
    std::string text(bytes.size(), '\0');
    if (!bytes.empty()) std::memcpy(text.data(), bytes.data(), bytes.size());
    return text;
}

void XmlClassifier::_writeCalls(const Element& writeCalls, std::optional<ClassifierTransactionImpl>& transaction) {
    const std::string path = _getClassifierPath(writeCalls);
    uint64_t maxSize = 0;
    if (writeCalls.hasAttribute(MAX_SIZE)) {
        // Widened with its sign: a negative limit is above every file size.
        maxSize = static_cast<uint64_t>(static_cast<int64_t>(
            util::parseInteger(writeCalls.getAttributeAsString(MAX_SIZE).c_str(), INT32_MIN, INT32_MAX)));
    }
    // Ended uncommitted when a call fails: nothing of the request stays.
    transaction.emplace(_jobDistribution, path, &_memory);
    forEachCall(writeCalls, [&](const Element& call, const std::string& name) {
        const auto run = [&](auto work) { runCall<WriteCallException>(*_log, name, _callId, work); };
        if (name == CREATE) {
            run([&] {
                transaction->create();
                _response->create(_callId);
            });
        } else if (name == REMOVE) {
            run([&] {
                transaction->remove();
                _response->remove(_callId);
            });
        } else if (name == ADD_CLASS) {
            run([&] {
                transaction->get()->addClass(call.getAttributeAsString(CLASS_NAME));
                transaction->recount();
                _response->addClass(_callId);
            });
        } else if (name == REMOVE_CLASS) {
            run([&] {
                transaction->get()->removeClass(call.getAttributeAsString(CLASS_NAME));
                transaction->recount();
                _response->removeClass(_callId);
            });
        } else if (name == TRAIN) {
            run([&] { _trainCall(*transaction, call, maxSize); });
        } else if (name == UNTRAIN) {
            run([&] { _untrainCall(*transaction, call); });
        } else {
            unsupportedCall<WriteCallException>(name, _callId, WRITE_CALLS);
        }
    });
}

void XmlClassifier::_trainCall(ClassifierTransactionImpl& transaction, const Element& call, uint64_t maxSize) {
    // The file as last committed: calls of this request do not count.
    if (maxSize != 0 && _jobDistribution->size(transaction.name()) >= maxSize) {
        util::FixedStream<1024> message;
        message << "The classifier has reached the maximum allowed size of " << static_cast<unsigned long long>(maxSize)
                << " bytes.";
        throw InternalCallException(message.c_str());
    }
    TextUse text = useText(call);
    const std::string className = call.getAttributeAsString(CLASS_NAME);
    Classifier* classifier = transaction.get();
    {
        const RequestMemory::Reservation room = reserveFor(text, *classifier, Classifier::Call::TRAIN);
        classifier->train(className, text.features());
        text.count();
        classifier->compact();
        transaction.recount();
    }
    _response->train(_callId);
}

void XmlClassifier::_untrainCall(ClassifierTransactionImpl& transaction, const Element& call) {
    TextUse text = useText(call);
    const std::string className = call.getAttributeAsString(CLASS_NAME);
    Classifier* classifier = transaction.get();
    {
        const RequestMemory::Reservation room = reserveFor(text, *classifier, Classifier::Call::UNTRAIN);
        classifier->untrain(className, text.features());
        text.count();
        classifier->compact();
        transaction.recount();
    }
    _response->untrain(_callId);
}

std::string XmlClassifier::_getClassifierPath(const Element& element) {
    const std::string name = element.getAttributeAsString(CLASSIFIER_NAME);
    if (!isSafeClassifierName(name)) {
        throw InternalCallException("The classifier name '" + name +
                                    "' is not allowed. A classifier name has 1 to 200 characters, does not start "
                                    "with '.' and holds no '/', '\\', ':' or control character.");
    }
    return _classifierFolder + name + ".dat";
}

}  // namespace quarvel
}  // namespace borvane
