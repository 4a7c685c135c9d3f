#include "corpustool/CorpusFeatures.h"

#include <limits>
#include <utility>

#include "classifier/FeatureExtractor.h"
#include "classifier/TokenCounts.h"
#include "corpustool/Corpus.h"
#include "corpustool/FeatureDictionary.h"
#include "corpustool/OnThreads.h"
#include "corpustool/Progress.h"
#include "foundation/debug/assertion.h"
#include "foundation/platform/memory/FreedMemory.h"

namespace borvane {
namespace classifier {
namespace {

// Entries per block of a run (512 KB).
constexpr std::size_t BLOCK_ENTRIES = std::size_t(1) << 16;

// What one thread makes of its run of documents [first, last): its own
// numbering of the features it met (first met, first numbered), and the
// entries of each document in those numbers.
struct Part {
    std::size_t first = 0;
    std::size_t last = 0;
    FeatureDictionary dictionary;
    // Blocks of entries that never move once written, so that a document's
    // entries stay where its span points; a document never straddles two.
    std::vector<std::vector<FeatureEntry>> blocks;
    std::vector<CorpusFeatures::Span> spans;

    FeatureEntry* room(std::size_t entries) {
        if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < entries) {
            blocks.emplace_back();
            blocks.back().reserve(entries > BLOCK_ENTRIES ? entries : BLOCK_ENTRIES);
        }
        std::vector<FeatureEntry>& block = blocks.back();
        block.resize(block.size() + entries);
        return block.data() + block.size() - entries;
    }
};

// Lookups in a large dictionary wait for memory; asking for the slot of the
// lookup this many places ahead overlaps the waits.
constexpr std::size_t PREFETCH_DISTANCE = 16;

// The number of each of features in dictionary (hashes are their
// hashOf()), in order.
void numberAll(FeatureDictionary& dictionary, const std::vector<std::string_view>& features,
               const std::vector<uint32_t>& hashes, uint32_t* numbers) {
    const std::size_t n = features.size();
    for (std::size_t i = 0; i < n && i < PREFETCH_DISTANCE; ++i) dictionary.prefetch(hashes[i]);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + PREFETCH_DISTANCE < n) dictionary.prefetch(hashes[i + PREFETCH_DISTANCE]);
        numbers[i] = dictionary.idOf(features[i], hashes[i]);
    }
}

void extractPart(const std::vector<const Document*>& documents, const FeatureExtractor& extractor, Part& part,
                 std::vector<double>& milliseconds) {
    part.spans.reserve(part.last - part.first);
    std::vector<std::string_view> features;
    std::vector<uint32_t> hashes;
    std::vector<uint32_t> numbers;
    for (std::size_t d = part.first; d < part.last; ++d) {
        // The thread's own processor time: a document's work, whatever the
        // other threads and programs kept the cores busy with meanwhile.
        const double start = threadCpuMilliseconds();
        TokenCounts counts = freshTokenCounts();
        extractor.extract(documents[d]->text, counts);
        features.clear();
        hashes.clear();
        for (const auto& entry : counts) {
            features.push_back(entry.first);
            hashes.push_back(FeatureDictionary::hashOf(entry.first));
        }
        numbers.resize(counts.size());
        numberAll(part.dictionary, features, hashes, numbers.data());
        FeatureEntry* out = part.room(counts.size());
        part.spans.push_back(CorpusFeatures::Span{out, counts.size()});
        std::size_t i = 0;
        for (const auto& entry : counts) {
            out[i] = FeatureEntry{numbers[i], entry.second};
            ++i;
        }
        milliseconds[d] = threadCpuMilliseconds() - start;
    }
}

// The shard of the corpus numbering that a feature's hash falls into.
uint32_t shardOf(uint32_t hash, uint32_t shards) {
    return static_cast<uint32_t>((static_cast<uint64_t>(hash) * shards) >> 32);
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
    onThreads(threads, [&](uint32_t p) {
        extractPart(documents, extractor, parts[p], times);
        // Renumbering only reads the features from here on.
        parts[p].dictionary.dropIndex();
    });

    // Each thread numbered the features of its own run. The corpus numbers
    // come from shards of features split by hash, each filled on a thread of
    // its own from the runs in run order, so the numbers depend only on the
    // documents: shard by shard, and inside a shard in the order the runs
    // first name its features.
    std::vector<FeatureDictionary> shards(threads);
    std::vector<std::vector<uint32_t>> renumbered(parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) renumbered[p].resize(parts[p].dictionary.size());
    onThreads(threads, [&](uint32_t shard) {
        std::vector<std::string_view> features;
        std::vector<uint32_t> hashes;
        std::vector<uint32_t> ids;
        std::vector<uint32_t> numbers;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const FeatureDictionary& own = parts[p].dictionary;
            features.clear();
            hashes.clear();
            ids.clear();
            for (uint32_t id = 0; id < own.size(); ++id) {
                if (shardOf(own.hash(id), threads) != shard) continue;
                features.push_back(own.feature(id));
                hashes.push_back(own.hash(id));
                ids.push_back(id);
            }
            numbers.resize(ids.size());
            numberAll(shards[shard], features, hashes, numbers.data());
            for (std::size_t i = 0; i < ids.size(); ++i) renumbered[p][ids[i]] = numbers[i];
        }
    });
    std::vector<uint32_t> bases(threads + 1, 0);
    for (uint32_t shard = 0; shard < threads; ++shard) {
        const std::size_t next = bases[shard] + shards[shard].size();
        ASSERT_DESC(next < std::numeric_limits<uint32_t>::max(), "More features than numbers");
        bases[shard + 1] = static_cast<uint32_t>(next);
    }
    _features = bases.back();
    shards.clear();

    onThreads(threads, [&](uint32_t p) {
        Part& part = parts[p];
        std::vector<uint32_t>& numbers = renumbered[p];
        for (uint32_t id = 0; id < numbers.size(); ++id) {
            numbers[id] += bases[shardOf(part.dictionary.hash(id), threads)];
        }
        part.dictionary = FeatureDictionary();
        for (std::vector<FeatureEntry>& block : part.blocks) {
            for (FeatureEntry& entry : block) entry.id = numbers[entry.id];
        }
        std::vector<uint32_t>().swap(numbers);
    });
    _blocks.clear();
    _documents.clear();
    _documents.reserve(documents.size());
    for (Part& part : parts) {
        for (std::vector<FeatureEntry>& block : part.blocks) _blocks.push_back(std::move(block));
        _documents.insert(_documents.end(), part.spans.begin(), part.spans.end());
    }
    milliseconds.insert(milliseconds.end(), times.begin(), times.end());
    parts.clear();
    // What the threads freed stays with their allocation arenas, where the
    // calling thread's later work cannot use it: give it back to the system.
    platform::memory::returnFreedMemory();
}

}  // namespace classifier
}  // namespace borvane
