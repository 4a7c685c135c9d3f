/*
 * Classifies chosen documents from per-class feature counts in three calls that must come in
 * order. prepare() weighs the classes into a shared kernel, gives each feature of the coming
 * documents a slot in first-named order up to a budget, and fills the kept slots' log terms on
 * threads. classify() hands out documents four at a time through an atomic counter, and sums each
 * entry's terms into its worker's kernel, working out on the spot the terms of features without a
 * kept slot. forget() resets every mark prepare() set. Each thread works through its own Worker,
 * which also caches log terms of absent classes.
 */
#include "corpustool/CountClassifier.h"

#include <atomic>

#include "corpustool/CorpusFeatures.h"
#include "corpustool/FeatureClassCounts.h"
#include "corpustool/OnThreads.h"
#include "corpustool/Progress.h"

namespace borvane {
namespace classifier {
namespace {

// Marks of a feature's slot: not among the prepared documents' features, or
// among them beyond the budget.
constexpr int32_t UNSEEN = -1;
// Any negative mark sends classify() to work the terms out on its worker; only marks of zero or
// more index _logTerms.
constexpr int32_t NO_ROOM = -2;

// The most log terms of absent classes each thread keeps (8 MB).
constexpr std::size_t ABSENT_ROOM = std::size_t(1) << 20;

// Below these amounts a thread of its own costs more than it saves.
constexpr std::size_t FEATURES_PER_THREAD = 1 << 12;
constexpr std::size_t ENTRIES_PER_THREAD = 1 << 14;

// Documents a thread takes at a time.
constexpr std::size_t DOCUMENTS_PER_TAKE = 4;

}  // namespace

CountClassifier::CountClassifier(const CorpusFeatures& features, const FeatureClassCounts& counts, double alpha,
                                 uint32_t threads, std::size_t termRoom)
    : _features(features),
      _counts(counts),
      _alpha(alpha),
      _threads(threads),
      _termRoom(termRoom),
      _workers(threads) {}

CountClassifier::~CountClassifier() = default;

// Two features with the same number of holding classes and the same total share one row; for
// example, 2 classes holding a feature 5 times in all give the key (2 << 48) | 5.
const double* CountClassifier::absentTermsOf(Worker& worker, uint16_t classesWithFeature, uint64_t total) const {
    // Most features are known to one class or two, with small totals, so a
    // few of these serve most features. A total is below 2^48 (at most 65535
    // classes of 32-bit counts), so the key tells the two numbers apart.
    const uint16_t classes = _kernel.classes();
    const uint64_t key = (static_cast<uint64_t>(classesWithFeature) << 48) | total;
    auto found = worker.absentSlots.find(key);
    if (found != worker.absentSlots.end()) return worker.absentTerms.data() + found->second;
    // The whole cache is dropped once another row would pass ABSENT_ROOM; an empty cache is never
    // dropped, so a row always fits.
    if (worker.absentTerms.size() + classes > ABSENT_ROOM && !worker.absentTerms.empty()) {
        worker.absentSlots.clear();
        worker.absentTerms.clear();
    }
    worker.absentSlots.emplace(key, worker.absentTerms.size());
    // resize may move absentTerms, so the returned pointer holds only until the next call for this
    // worker.
    worker.absentTerms.resize(worker.absentTerms.size() + classes);
    double* terms = worker.absentTerms.data() + worker.absentTerms.size() - classes;
    worker.kernel.absentLogTerms(classesWithFeature, total, terms);
    return terms;
}

// A feature no class holds yields no terms; callers then leave it out of the sums and out of
// coverage.
bool CountClassifier::termsOf(Worker& worker, uint32_t id, double* terms) const {
    uint16_t classesWithFeature = 0;
    uint64_t total = 0;
    const uint32_t* counts = _counts.row(id, worker.counts.data(), classesWithFeature, total);
    if (classesWithFeature == 0) return false;
    worker.kernel.featureLogTerms(counts, classesWithFeature, total,
                                  absentTermsOf(worker, classesWithFeature, total), terms);
    return true;
}

void CountClassifier::prepare(const std::vector<std::size_t>& documents) {
    // Each worker starts from a copy of the freshly weighted kernel and an empty absent cache,
    // since the counts may have changed since the last prepare().
    _kernel.reset(_counts.totals().data(), _counts.classes(), _alpha);
    const uint16_t classes = _kernel.classes();
    for (Worker& worker : _workers) {
        worker.kernel = _kernel;
        worker.absentSlots.clear();
        worker.absentTerms.clear();
        worker.terms.resize(classes);
        worker.counts.resize(classes);
    }
    // _slots is refilled only when the feature count changes; otherwise it relies on forget()
    // having put every mark back to UNSEEN.
    if (_slots.size() != _features.features()) _slots.assign(_features.features(), UNSEEN);

    // Every feature once, in the order the documents name them.
    const std::size_t room = _termRoom / classes;
    for (std::size_t document : documents) {
        for (const FeatureEntry* entry = _features.begin(document); entry != _features.end(document); ++entry) {
            int32_t& slot = _slots[entry->id];
            if (slot != UNSEEN) continue;
            // Features past the room still go into _slotFeatures, marked NO_ROOM, so that forget()
            // resets their marks too.
            slot = _slotFeatures.size() < room ? static_cast<int32_t>(_slotFeatures.size()) : NO_ROOM;
            _slotFeatures.push_back(entry->id);
        }
    }
    const std::size_t kept = _slotFeatures.size() < room ? _slotFeatures.size() : room;
    _logTerms.resize(kept * classes);
    _slotKnown.assign(kept, 0);
    const uint32_t threads = threadsFor(kept, FEATURES_PER_THREAD, _threads);
    // Each share fills its own consecutive range of slots, so no two threads write the same part
    // of _logTerms or _slotKnown.
    onThreads(threads, [&](uint32_t share) {
        Worker& worker = _workers[share];
        const std::size_t last = shareStart(kept, threads, share + 1);
        for (std::size_t slot = shareStart(kept, threads, share); slot < last; ++slot) {
            _slotKnown[slot] = termsOf(worker, _slotFeatures[slot], _logTerms.data() + slot * classes);
        }
    });
}

void CountClassifier::classify(const std::size_t* documents, std::size_t count, double* probabilities,
                               double* coverage, double* milliseconds) {
    const uint16_t classes = _kernel.classes();
    std::size_t entries = 0;
    for (std::size_t i = 0; i < count; ++i) entries += _features.size(documents[i]);
    std::atomic<std::size_t> next{0};
    onThreads(threadsFor(entries, ENTRIES_PER_THREAD, _threads), [&](uint32_t share) {
        Worker& worker = _workers[share];
        for (;;) {
            // Each start index is handed out once, so a document's outputs are written by one
            // thread only.
            const std::size_t first = next.fetch_add(DOCUMENTS_PER_TAKE, std::memory_order_relaxed);
            if (first >= count) return;
            const std::size_t last = first + DOCUMENTS_PER_TAKE < count ? first + DOCUMENTS_PER_TAKE : count;
            for (std::size_t i = first; i < last; ++i) {
                const uint32_t start = tickCount();
                const std::size_t document = documents[i];
                worker.kernel.begin();
                uint64_t found = 0;
                for (const FeatureEntry* entry = _features.begin(document); entry != _features.end(document);
                     ++entry) {
                    const int32_t slot = _slots[entry->id];
                    const double* terms;
                    if (slot >= 0) {
                        if (!_slotKnown[static_cast<std::size_t>(slot)]) continue;
                        terms = _logTerms.data() + static_cast<std::size_t>(slot) * classes;
                    } else {
                        if (!termsOf(worker, entry->id, worker.terms.data())) continue;
                        terms = worker.terms.data();
                    }
                    ++found;
                    worker.kernel.addLogTerms(terms, entry->count);
                }
                worker.kernel.finish(probabilities + i * classes);
                const std::size_t size = _features.size(document);
                // Coverage counts entries, not occurrences: 7 of 10 entries held by some class
                // give 0.7; an empty document gives 0.0.
                coverage[i] = size == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(size);
                milliseconds[i] = static_cast<double>(static_cast<uint32_t>(tickCount() - start));
            }
        }
    });
}

void CountClassifier::forget() {
    for (uint32_t id : _slotFeatures) _slots[id] = UNSEEN;
    _slotFeatures.clear();
    _slotKnown.clear();
    _logTerms.clear();
}

}  // namespace classifier
}  // namespace borvane
