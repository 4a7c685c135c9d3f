#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "classifier/ClassificationKernel.h"

namespace borvane {
namespace classifier {

class CorpusFeatures;
class FeatureClassCounts;

// Classifies documents of a corpus from a table of class counts, as a
// classifier holding those counts would (through ClassificationKernel, each
// document's features in their own order), on several threads.
//
// prepare() takes the counts as they are, weighs the classes and makes the
// logarithms of the per-class values of every feature of the documents to
// come, once, whatever the number of documents holding it (within a memory
// budget; features beyond it are worked out where they occur). classify()
// then reads them on the threads. The counts must not change from prepare()
// to forget(). One caller thread at a time.
class CountClassifier {
public:
    // The most log terms kept by default (32 MB).
    static constexpr std::size_t TERM_ROOM = std::size_t(1) << 22;

    // termRoom: the most log terms prepare() keeps.
    CountClassifier(const CorpusFeatures& features, const FeatureClassCounts& counts, double alpha,
                    uint32_t threads, std::size_t termRoom = TERM_ROOM);
    ~CountClassifier();

    void prepare(const std::vector<std::size_t>& documents);
    // For each of count documents: the probability of every class in class
    // order (probabilities gets classes() per document), the text coverage
    // and the milliseconds its classification took.
    void classify(const std::size_t* documents, std::size_t count, double* probabilities, double* coverage,
                  double* milliseconds);
    // Drops what prepare() made.
    void forget();

    uint16_t classes() const { return _kernel.classes(); }

private:
    // What one thread works with: a kernel for its texts, the log terms of
    // absent classes it has made (see ClassificationKernel::absentLogTerms),
    // and scratch.
    struct Worker {
        ClassificationKernel kernel;
        std::unordered_map<uint64_t, std::size_t> absentSlots;
        std::vector<double> absentTerms;
        std::vector<double> terms;
        std::vector<uint32_t> counts;
    };

    // The log terms of feature id into terms; false when no class holds it.
    bool termsOf(Worker& worker, uint32_t id, double* terms) const;
    const double* absentTermsOf(Worker& worker, uint16_t classesWithFeature, uint64_t total) const;

    const CorpusFeatures& _features;
    const FeatureClassCounts& _counts;
    double _alpha;
    uint32_t _threads;
    std::size_t _termRoom;
    ClassificationKernel _kernel;
    std::vector<Worker> _workers;
    // Per feature: its slot of log terms, or a mark (see the source).
    std::vector<int32_t> _slots;
    std::vector<uint32_t> _slotFeatures;
    std::vector<uint8_t> _slotKnown;
    std::vector<double> _logTerms;
};

}  // namespace classifier
}  // namespace borvane
