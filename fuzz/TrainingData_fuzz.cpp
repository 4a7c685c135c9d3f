// Classifier data from outside: loading refuses what is damaged or loads a
// classifier that classifies without a failed check; migration of old data
// either refuses it or writes data that loading accepts. Input: classifier
// data of any version (3, 4 and 5 are the ones that load). Seeds:
// tests/data/classifier/trained.dat and tests/data/legacy/.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "classifier/Callback.h"
#include "classifier/CallbackFactory.h"
#include "classifier/ClassifierException.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/KeywordCollector.h"
#include "classifier/storage/Migration.h"
#include "foundation/exceptions/Exception.h"

namespace {

// A failed internal check is a finding: stop where the fuzzer sees it.
class AbortingCallback final : public borvane::classifier::Callback {
public:
    void assertion(const char* expression, const char* description, const char*, uint32_t) override {
        std::fprintf(stderr, "%s: %s\n", expression, description);
        std::abort();
    }
    std::unique_ptr<borvane::classifier::Callback> clone() const override {
        return std::make_unique<AbortingCallback>();
    }
};

class AbortingFactory final : public borvane::classifier::CallbackFactory {
public:
    std::unique_ptr<borvane::classifier::Callback> create() override { return std::make_unique<AbortingCallback>(); }
};

bool loads(const std::vector<char>& data) {
    AbortingFactory callbacks;
    borvane::classifier::ClassifierImpl classifier(&callbacks, 5, 0.05);
    try {
        classifier.setTrainingData(data);
    } catch (const borvane::classifier::ClassifierException&) {
        return false;
    }
    if (!classifier.getInformation().empty()) {
        classifier.classify("the quick brown fox jumps over the lazy dog 123 ab");
        borvane::classifier::KeywordCollector keywords(10, 0.0);
        classifier.classifyKeywords("the quick brown fox", keywords);
    }
    std::vector<char> written;
    classifier.getTrainingData(written);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    const std::vector<char> data(reinterpret_cast<const char*>(bytes), reinterpret_cast<const char*>(bytes) + size);
    loads(data);

    std::vector<char> migrated;
    try {
        borvane::classifier::storage::migrate(data, migrated);
    } catch (const exceptions::Exception&) {
        return 0;
    }
    // Version 5 data passes unchanged and is judged by loading alone.
    const bool converted =
        size >= 4 && (bytes[0] == 3 || bytes[0] == 4) && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
    if (converted && !loads(migrated)) {
        std::fprintf(stderr, "migration wrote data that loading refuses\n");
        std::abort();
    }
    return 0;
}
