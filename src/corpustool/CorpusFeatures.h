#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace borvane {
namespace classifier {

class Corpus;
class FeatureExtractor;

// One feature of a document: its number in the corpus and how often it
// occurs in the document.
struct FeatureEntry {
    uint32_t id;
    uint32_t count;
};

// The features of every document of a corpus, each feature numbered once
// per corpus, so that later stages never look a feature up by its bytes
// again. Documents are numbered in corpus order (class order, then the
// class's document order); a document's entries keep the order in which the
// tool's feature map of the document (TokenCounts, made with 8 buckets and
// a maximum load factor of 1) visits its features, which is the order in
// which classification sums them.
class CorpusFeatures {
public:
    // Cuts every document of corpus with extractor on threads threads (at
    // least 1), each taking a run of consecutive documents of about the same
    // bytes; for a number of threads, the numbers and entries depend on the
    // documents alone. milliseconds gets the extraction time of every
    // document in document order: the processor time its thread spent
    // cutting and numbering it, which waiting for a core does not add to. After every thread has ended, rethrows the
    // failure of the earliest run that failed.
    void extract(const Corpus& corpus, const FeatureExtractor& extractor, uint32_t threads,
                 std::vector<double>& milliseconds);

    std::size_t documents() const { return _documents.size(); }
    std::size_t features() const { return _features; }
    // The first document of each class, and one past the last of the last
    // class.
    const std::vector<std::size_t>& classStarts() const { return _classStarts; }
    const FeatureEntry* begin(std::size_t document) const { return _documents[document].first; }
    const FeatureEntry* end(std::size_t document) const {
        return _documents[document].first + _documents[document].size;
    }
    std::size_t size(std::size_t document) const { return _documents[document].size; }

    // Where a document's entries are.
    struct Span {
        FeatureEntry* first;
        std::size_t size;
    };

private:
    std::size_t _features = 0;
    // The documents' entries, in blocks that never move.
    std::vector<std::vector<FeatureEntry>> _blocks;
    std::vector<Span> _documents;
    std::vector<std::size_t> _classStarts;
};

}  // namespace classifier
}  // namespace borvane
