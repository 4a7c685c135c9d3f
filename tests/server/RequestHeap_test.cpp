// While a request is served, the heap bytes that the process takes stay
// within what the request counts: the budget sees what a request holds, so a
// request that it refuses is refused before it takes more than the budget
// leaves. Every block of the process is counted (CountedHeap: the request's
// copies of its texts, the parser's blocks, the classifier's work, the
// answer), and at every call to the allocator the heap's growth since before
// the request was made is held against what the request's memory counts at
// that moment.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>

#include "foundation/io/filesystem/FolderChanges.h"
#include "server/CountedHeap.h"
#include "server/ProtocolTestSupport.h"
#include "server/StatusCode.h"
#include "server/ThreadSafeClassifier.h"
#include "server/XmlClassifier.h"
#include "support/NaturalText.h"

namespace {

using borvane::quarvel::RequestBudget;
using borvane::quarvel::XmlClassifier;
using io::filesystem::FolderChanges;
using namespace testsupport::requests;
namespace statusCode = borvane::quarvel::statusCode;

// What a request may take beside what it counts: the parser's blocks, which
// it hears of in steps of 64 KiB, and the small objects of its calls and
// answer (ids, names, the answer's writer); never a copy of a text.
constexpr int64_t UNCOUNTED = 128 << 10;

// The system's folder changes, noting the first rename: a commit putting its
// file in place. From then on the classifier that the request changed holds
// what the request added to it, which the registry keeps, beside the budget.
class CommitMark final : public FolderChanges {
public:
    CommitMark() : _previous(FolderChanges::use(this)) {}
    ~CommitMark() override { FolderChanges::use(_previous); }
    CommitMark(const CommitMark&) = delete;
    CommitMark& operator=(const CommitMark&) = delete;

    int rename(int folder, const std::string& from, const std::string& to, Rename how) override {
        committed.store(true);
        return system().rename(folder, from, to, how);
    }
    int remove(int folder, const std::string& name) override { return system().remove(folder, name); }
    int syncFolder(int folder) override { return system().syncFolder(folder); }

    std::atomic<bool> committed{false};

private:
    FolderChanges* _previous;
};

// The most the process's heap passed what the request counted while the
// processor served it, before its commit and after. Beside the request, the
// budget counts the buffers of answers sent that it keeps (AnswerBuffers): a
// growing answer leaves its smaller buffers there, and a large answer may
// take one of them.
struct Excess {
    const XmlClassifier* processor;
    const RequestBudget* budget;
    const CommitMark* commit;
    int64_t baseline;
    int64_t keptBefore;
    // What the request's text takes, which the request counts first.
    uint64_t request = 0;
    bool started = false;
    int64_t beforeCommit = 0;
    int64_t afterCommit = 0;

    // What the budget counts of the buffers it keeps: all it counts but what
    // the request draws on it beyond its share.
    static int64_t kept(const RequestBudget& budget, uint64_t counted) {
        const uint64_t share = borvane::quarvel::REQUEST_SHARE;
        return static_cast<int64_t>(budget.inUse()) - static_cast<int64_t>(counted > share ? counted - share : 0);
    }

    static void watch(int64_t live, void* context) {
        Excess& excess = *static_cast<Excess*>(context);
        const uint64_t counted = excess.processor->memoryCounted();
        // Before the request's own bytes count, nothing of the request has
        // been made.
        if (!excess.started && counted < excess.request) return;
        excess.started = true;
        const int64_t keptMore = kept(*excess.budget, counted) - excess.keptBefore;
        int64_t& worst = excess.commit->committed.load() ? excess.afterCommit : excess.beforeCommit;
        worst = std::max(worst, live - excess.baseline - static_cast<int64_t>(counted) - keptMore);
    }
};

struct Shape {
    const char* name;
    // A request with a text of about bytes bytes; name: the classifier that
    // it creates, if it creates one.
    std::function<std::string(std::size_t bytes, const std::string& name)> request;
    // The classifier that it writes: "c", the name it was given, or none.
    enum class Writes { NONE, C, NEW } writes = Writes::NONE;
};

std::string english(std::size_t bytes) { return testsupport::englishLikeText(bytes); }

// What the classifier of that name holds now, 0 when there is none.
uint64_t memoryOf(protocoltest::Server& server, const std::string& name) {
    const auto entry = server.services.registry().find(server.path(name));
    return entry ? entry->classifier->memoryUse() : 0;
}

TEST(RequestHeap, WhileARequestIsServedTheHeapStaysWithinWhatItCounts) {
    const Shape shapes[] = {
        {"a text element",
         [](std::size_t bytes, const std::string&) {
             return request(plainTexts({{"t", english(bytes)}}) + readCalls(classify("1", "c", "t")));
         }},
        {"a textBase64 element",
         [](std::size_t bytes, const std::string&) {
             return request(texts({{"t", english(bytes)}}) + readCalls(classify("1", "c", "t")));
         }},
        {"keywords of multi-byte text",
         [](std::size_t bytes, const std::string&) {
             return request(plainTexts({{"t", testsupport::cjkText(bytes)}}) +
                            readCalls(classifyKeywords("1", "c", "t")));
         }},
        {"a train",
         [](std::size_t bytes, const std::string&) {
             return request(plainTexts({{"t", english(bytes)}}) + writeCalls("c", train("1", "a", "t")));
         },
         Shape::Writes::C},
        {"a create with a text",
         [](std::size_t bytes, const std::string& name) {
             return request(texts({{"t", english(bytes)}}) +
                            writeCalls(name, create("1") + addClass("2", "a") + train("3", "a", "t")));
         },
         Shape::Writes::NEW},
        {"many calls on many texts",
         [](std::size_t bytes, const std::string&) {
             const std::string words = english(bytes);
             Texts all;
             std::string calls;
             for (std::size_t i = 0; i + 400 <= words.size(); i += 512) {
                 const std::string id = "t" + std::to_string(i);
                 all.emplace_back(id, words.substr(i, 400));
                 calls += classify("c" + id, "c", id) + classifyKeywords("k" + id, "c", id);
             }
             return request(plainTexts(all) + readCalls(calls));
         }},
        {"a call id of a megabyte",
         [](std::size_t bytes, const std::string&) {
             return request(plainTexts({{"t", "a few words"}}) +
                            readCalls(classify(std::string(bytes / 4, 'i'), "c", "t")));
         }},
        {"a text id of a megabyte",
         [](std::size_t bytes, const std::string&) {
             const std::string id(bytes / 4, 't');
             return request(plainTexts({{id, "a few words"}}) + readCalls(classify("1", "c", id)));
         }},
        {"a large answer",
         [](std::size_t bytes, const std::string&) {
             std::string calls;
             for (std::size_t i = 0; i < bytes / 64; ++i) calls += classify(std::to_string(i), "c", "t");
             return request(plainTexts({{"t", "a few words"}}) + readCalls(calls));
         }},
    };
    protocoltest::Server server;
    protocoltest::AnswerReader reader;
    ASSERT_EQ(statusCode::OK,
              reader
                  .read(server.ask(request(plainTexts({{"a", english(20000)}, {"b", testsupport::cjkText(20000)}}) +
                                           writeCalls("c", create("1") + addClass("2", "a") + addClass("3", "b") +
                                                               train("4", "a", "a") + train("5", "b", "b")))))
                  .code);
    const auto* processor = dynamic_cast<const XmlClassifier*>(server.processor.get());
    ASSERT_NE(nullptr, processor);
    const RequestBudget& budget = server.services.requestBudget();
    int created = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Once small first, so that what the process keeps from a request's
        // first use (the parser's kept contexts) is there before the count.
        ASSERT_EQ(statusCode::OK,
                  reader.read(server.ask(shape.request(4096, "new" + std::to_string(++created)))).code);
        const std::string written = shape.writes == Shape::Writes::C     ? "c"
                                    : shape.writes == Shape::Writes::NEW ? "new" + std::to_string(++created)
                                                                         : "";
        const uint64_t classifierBefore = written.empty() ? 0 : memoryOf(server, written);
        const CommitMark commit;
        Excess excess{processor, &budget, &commit, heaptest::liveBytes(),
                      Excess::kept(budget, processor->memoryCounted())};
        std::string answer;
        {
            const std::string request = shape.request(4 << 20, written);
            excess.request = request.capacity() + 1;
            heaptest::watchThisThread(&Excess::watch, &excess);
            answer = server.processor->classify(request);
            heaptest::watchThisThread(nullptr, nullptr);
        }
        EXPECT_EQ(statusCode::OK, reader.read(answer).code);
        const int64_t added =
            written.empty() ? 0 : static_cast<int64_t>(memoryOf(server, written) - classifierBefore);
        std::cout << shape.name << ": the heap beyond what the request counted, at most " << excess.beforeCommit
                  << " bytes";
        if (!written.empty()) {
            std::cout << " before its commit, " << excess.afterCommit - added << " after it beside what the classifier "
                      << "grew by";
        }
        std::cout << std::endl;
        EXPECT_LE(excess.beforeCommit, UNCOUNTED) << "the heap passed what the request counted by "
                                                  << excess.beforeCommit << " bytes";
        // Once committed, what the request added to the classifier is the
        // registry's.
        EXPECT_LE(excess.afterCommit, UNCOUNTED + added) << "after the commit, the heap passed what the request "
                                                            "counted and the classifier's growth by "
                                                         << excess.afterCommit - added << " bytes";
    }
}

}  // namespace
