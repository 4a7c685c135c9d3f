#include "corpustool/CorpusFeatures.h"

#include <exception>
#include <thread>
#include <utility>

#include "classifier/FeatureExtractor.h"
#include "classifier/TokenCounts.h"
#include "corpustool/Corpus.h"
#include "corpustool/FeatureDictionary.h"
#include "corpustool/Progress.h"
#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {
namespace {

// What one thread makes of its run of documents: its own numbering of the
// features it met (first met, first numbered), the entries in those numbers
// and the entry count of each document.
struct Part {
    std::size_t first = 0;
    std::size_t last = 0;
    FeatureDictionary dictionary;
    std::vector<FeatureEntry> entries;
    std::vector<std::size_t> sizes;
    std::exception_ptr error;
};

void extractPart(const std::vector<const Document*>& documents, const FeatureExtractor& extractor, Part& part,
                 std::vector<double>& milliseconds) {
    try {
        part.sizes.reserve(part.last - part.first);
        for (std::size_t d = part.first; d < part.last; ++d) {
            const uint32_t start = tickCount();
            TokenCounts counts = freshTokenCounts();
            extractor.extract(documents[d]->text, counts);
            for (const auto& entry : counts) part.entries.push_back(FeatureEntry{part.dictionary.idOf(entry.first), entry.second});
            part.sizes.push_back(counts.size());
            milliseconds[d] = static_cast<double>(static_cast<uint32_t>(tickCount() - start));
        }
    } catch (...) {
        part.error = std::current_exception();
    }
}

// Cuts documents into runs of about equal bytes, one per thread.
void split(const std::vector<const Document*>& documents, std::vector<Part>& parts) {
    uint64_t bytes = 0;
    for (const Document* document : documents) bytes += document->text.size();
    std::size_t d = 0;
    uint64_t done = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        parts[p].first = d;
        const uint64_t target = bytes * (p + 1) / parts.size();
        while (d < documents.size() && (p + 1 == parts.size() || done + documents[d]->text.size() <= target)) {
            done += documents[d]->text.size();
            ++d;
        }
        parts[p].last = d;
    }
}

}  // namespace

void CorpusFeatures::extract(const Corpus& corpus, const FeatureExtractor& extractor, uint32_t threads,
                             std::vector<double>& milliseconds) {
    ASSERT_DESC(threads > 0, "Extracting on no thread");
    std::vector<const Document*> documents;
    documents.reserve(corpus.documentCount());
    _classStarts.clear();
    for (const CorpusClass& corpusClass : corpus.classes()) {
        _classStarts.push_back(documents.size());
        for (const Document& document : corpusClass.documents) documents.push_back(&document);
    }
    _classStarts.push_back(documents.size());

    std::vector<Part> parts(threads);
    split(documents, parts);
    std::vector<double> times(documents.size());
    std::vector<std::thread> running;
    running.reserve(threads);
    try {
        for (Part& part : parts) {
            running.emplace_back([&documents, &extractor, &part, &times] { extractPart(documents, extractor, part, times); });
        }
    } catch (...) {
        for (std::thread& thread : running) thread.join();
        throw;
    }
    for (std::thread& thread : running) thread.join();
    for (const Part& part : parts) {
        if (part.error) std::rethrow_exception(part.error);
    }

    // The numbers of the first run hold for the corpus; every further run's
    // features are renumbered in run order, so the numbering is the order in
    // which the documents first name each feature.
    std::size_t total = 0;
    for (const Part& part : parts) total += part.entries.size();
    _entries.clear();
    _entries.reserve(total);
    _starts.assign(1, 0);
    _starts.reserve(documents.size() + 1);
    FeatureDictionary corpusNumbers = std::move(parts.front().dictionary);
    std::vector<uint32_t> renumbered;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        Part& part = parts[p];
        if (p == 0) {
            _entries.insert(_entries.end(), part.entries.begin(), part.entries.end());
        } else {
            renumbered.resize(part.dictionary.size());
            for (uint32_t id = 0; id < renumbered.size(); ++id) {
                renumbered[id] = corpusNumbers.idOf(part.dictionary.feature(id));
            }
            part.dictionary = FeatureDictionary();
            for (const FeatureEntry& entry : part.entries) {
                _entries.push_back(FeatureEntry{renumbered[entry.id], entry.count});
            }
        }
        std::vector<FeatureEntry>().swap(part.entries);
        for (std::size_t size : part.sizes) _starts.push_back(_starts.back() + size);
    }
    _features = corpusNumbers.size();
    milliseconds.insert(milliseconds.end(), times.begin(), times.end());
}

}  // namespace classifier
}  // namespace borvane
