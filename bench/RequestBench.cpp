// Throughput of the request processor, each beside a baseline measured in
// the same run:
//   a read request through the processor   vs parsing and validating it alone
//   the same with the texts in base64      vs the same baseline
//   keyword calls                          vs classify calls
// A request holds N texts of L bytes and N calls that name them, against a
// classifier of three classes held in memory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform/memory/MemoryStatusImpl.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "server/ClassifierFactoryImpl.h"
#include "server/RequestServices.h"
#include "server/StringClassifier.h"
#include "support/FileServices.h"
#include "support/LinesLog.h"
#include "server/XmlVocabulary.h"
#include "support/RequestBuilder.h"

using namespace borvane::quarvel;
using windows::com::xml::Document;
using windows::com::xml::SchemaCache;
namespace requests = testsupport::requests;

namespace {

// Ends in a slash, so each schema's file name is appended straight onto it.
const std::string SCHEMAS = QUARVEL_TEST_DATA_DIR "/../../xml/schemas/server/";

// Builds exactly length bytes by walking the twelve words with a stride of 7 from seed. Because 7
// and 12 share no factor, all twelve words appear before any repeats. For example, seed 0 gives
// "cheap station meeting …". The final word may be cut short by the resize.
std::string words(int length, int seed) {
    static const char* const vocabulary[] = {"cheap", "offer", "meeting", "lunch", "minister", "parliament",
                                             "weather", "station", "ticket", "prize", "money", "team"};
    std::string text;
    // Stops once at least length bytes are appended. A length of 0 never enters the loop and
    // returns an empty string.
    for (int i = 0; static_cast<int>(text.size()) < length; ++i) {
        text += vocabulary[(i * 7 + seed) % 12];
        text += ' ';
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Uses the same fixed path on every run, so anything left behind by an earlier run is removed
// before the classifier file is written.
std::string makeFolder() {
    const std::string folder = std::filesystem::temp_directory_path().string() + "/quarvel-request-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

RequestServices::Settings settings(const std::string& folder) {
    RequestServices::Settings settings;
    // An unbounded input limit lets the 10,000,000-byte requests through.
    settings.maxInput = std::numeric_limits<uint64_t>::max();
    // The prefix of the classifier files' paths, as configured roots are.
    settings.classifierRootPath = folder + "/";
    settings.requestSchemaPath = SCHEMAS + "RequestSchema.xsd";
    settings.responseSchemaPath = SCHEMAS + "ResponseSchema.xsd";
    return settings;
}

// The server's request services over the real file services, with the
// classifier "bench" of three classes in a fresh folder.
struct Fixture {
    windows::com::ComInitializer com;
    std::string folder = makeFolder();
    testsupport::LinesLog log;
    platform::memory::MemoryStatusImpl memory;
    testsupport::FileServices files;
    // Members are built in declaration order. The folder therefore exists before settings(folder)
    // reads it, and COM is initialized before everything after it and torn down last.
    RequestServices services{settings(folder), &log, &memory, files.files(), nullptr};
    // The request schema alone, for the baseline.
    SchemaCache requestSchemas;

    // Trains three classes on 50 texts of 2000 bytes each, with seeds c*3+d, so the classes' seed
    // ranges overlap. The compacted training data is then saved as bench.dat in the folder that
    // classifierRootPath prefixes.
    Fixture() {
        readProtocolSchema(SCHEMAS + "RequestSchema.xsd", &requestSchemas);
        std::unique_ptr<borvane::classifier::Classifier> classifier = ClassifierFactoryImpl().create(nullptr);
        for (int c = 0; c < 3; ++c) {
            const std::string name = "class" + std::to_string(c);
            classifier->addClass(name);
            for (int d = 0; d < 50; ++d) classifier->train(name, words(2000, c * 3 + d));
        }
        classifier->compact();
        std::vector<char> data;
        classifier->getTrainingData(data);
        files.save.save(folder + "/bench.dat", data, 0);
    }
    // Because the fixture is a function-local static, this runs at program exit.
    ~Fixture() { std::filesystem::remove_all(folder); }
};

// Built on first use, inside a benchmark but before its timed loop. Schema loading and training
// therefore run once and are never timed.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Texts are t0…tN-1, each holding words(length, i), and call ci names classifier bench and text
// ti. For example, request(2, 5, false, …) holds texts "cheap" and "offer". base64 chooses between
// the encoded and the plain text form.
std::string request(int texts, int length, bool base64, const char* call) {
    requests::Texts content;
    std::string calls;
    for (int i = 0; i < texts; ++i) {
        const std::string id = "t" + std::to_string(i);
        content.emplace_back(id, words(length, i));
        calls += requests::call(call, "c" + std::to_string(i),
                                requests::attribute(vocabulary::CLASSIFIER_NAME, "bench") +
                                    requests::attribute(vocabulary::TEXT_ID, id));
    }
    return requests::request((base64 ? requests::texts(content) : requests::plainTexts(content)) +
                             requests::readCalls(calls));
}

void run(benchmark::State& state, const std::string& xml) {
    // The processor is made once, outside the timed loop, so each iteration measures only classify
    // on the same XML.
    const std::unique_ptr<StringClassifier> processor = fixture().services.makeProcessor();
    std::size_t answered = 0;
    // Summing the answer sizes and passing the sum to DoNotOptimize keeps the calls from being
    // discarded.
    for (auto _ : state) answered += processor->classify(xml).size();
    benchmark::DoNotOptimize(answered);
    // Bytes are counted as request size times iterations, which makes the throughput directly
    // comparable with the parse-and-validate baseline.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_Classify(benchmark::State& state) {
    run(state, request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false, vocabulary::CLASSIFY));
}
void BM_ClassifyBase64(benchmark::State& state) {
    run(state, request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true, vocabulary::CLASSIFY));
}
void BM_Keywords(benchmark::State& state) {
    run(state, request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false, vocabulary::CLASSIFY_KEYWORDS));
}

// range(2) picks the plain (0) or base64 (1) form of the same request. The document is only loaded
// and validated against the request schema, with no classification.
void BM_ParseAndValidateBaseline(benchmark::State& state) {
    const std::string xml =
        request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0, vocabulary::CLASSIFY);
    // One document is reused across iterations; each loadXml replaces its content.
    Document document(fixture().requestSchemas);
    for (auto _ : state) {
        document.loadXml(xml);
        document.validate();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

}  // namespace

// Each Args pair is {texts, length}; {1, 10000000} is one 10 MB text.
BENCHMARK(BM_Classify)->Args({1, 200})->Args({10, 2000})->Args({1000, 100})->Args({1, 10000000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassifyBase64)->Args({1, 200})->Args({10, 2000})->Args({1000, 100})->Args({1, 10000000})->Unit(benchmark::kMicrosecond);
// Keyword calls are measured only at the two smaller sizes.
BENCHMARK(BM_Keywords)->Args({1, 200})->Args({10, 2000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndValidateBaseline)
    ->Args({1, 200, 0})->Args({10, 2000, 0})->Args({1000, 100, 0})->Args({1, 10000000, 0})
    ->Args({1, 200, 1})->Args({10, 2000, 1})->Args({1000, 100, 1})->Args({1, 10000000, 1})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
