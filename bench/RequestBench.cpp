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
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/util/Base64EncoderImpl.h"
#include "platform/platform/memory/MemoryStatusImpl.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "server/ClassifierCallbackFactoryImpl.h"
#include "server/ClassifierFactoryImpl.h"
#include "server/JobDistributionImpl.h"
#include "server/Log.h"
#include "server/XmlClassifier.h"
#include "server/XmlErrorResponseImpl.h"
#include "server/XmlHookImpl.h"
#include "server/XmlResponseImpl.h"

using namespace borvane::quarvel;
using windows::com::xml::Document;
using windows::com::xml::SchemaCache;

namespace {

const std::string SCHEMAS = QUARVEL_TEST_DATA_DIR "/../../xml/schemas/server/";

class SilentLog : public Log {
public:
    void assertion(const char*, const char*, const char*, uint32_t) override {}
    void log(const std::string&) override {}
    void log(const char*) override {}
    void error(const std::string&) override {}
    void error(const char*) override {}
    void test(const std::string&) override {}
    void test(const char*) override {}
    void failure(const std::string&, const std::string&, const std::string&, int) override {}
};

std::string words(int length, int seed) {
    static const char* const vocabulary[] = {"cheap", "offer", "meeting", "lunch", "minister", "parliament",
                                             "weather", "station", "ticket", "prize", "money", "team"};
    std::string text;
    for (int i = 0; static_cast<int>(text.size()) < length; ++i) {
        text += vocabulary[(i * 7 + seed) % 12];
        text += ' ';
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

struct Fixture {
    windows::com::ComInitializer com;
    std::string folder = std::filesystem::temp_directory_path().string() + "/quarvel-request-bench";
    std::string requestNamespace;
    SchemaCache requestSchemas;
    std::string responseNamespace;
    SilentLog log;
    platform::memory::MemoryStatusImpl memory;
    io::filesystem::LoadFileImpl loadFile;
    io::filesystem::SaveFileImpl saveFile;
    io::filesystem::ExistsFileImpl existsFile;
    io::filesystem::SizeFileImpl sizeFile;
    io::filesystem::RemoveFileImpl removeFile;
    ClassifierFactoryImpl classifierFactory;
    ClassifierCallbackFactoryImpl callbacks{&log};
    std::unique_ptr<JobDistributionImpl> registry;
    std::unique_ptr<XmlResponseFactoryImpl> responses;
    std::unique_ptr<XmlErrorResponseFactoryImpl> errors;
    EmptyXmlHookFactoryImpl hooks;

    Fixture() {
        Document request;
        request.load(SCHEMAS + "RequestSchema.xsd");
        requestNamespace = request.getTargetNamespace();
        requestSchemas.add(requestNamespace, request);
        Document response;
        response.load(SCHEMAS + "ResponseSchema.xsd");
        responseNamespace = response.getTargetNamespace();
        responses = std::make_unique<XmlResponseFactoryImpl>(responseNamespace);
        errors = std::make_unique<XmlErrorResponseFactoryImpl>(responseNamespace, "1.01");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        registry = std::make_unique<JobDistributionImpl>(&classifierFactory, &memory, &loadFile, &saveFile,
                                                         &existsFile, &sizeFile, &removeFile, &callbacks);
        std::unique_ptr<borvane::classifier::Classifier> classifier = classifierFactory.create(&callbacks);
        for (int c = 0; c < 3; ++c) {
            const std::string name = "class" + std::to_string(c);
            classifier->addClass(name);
            for (int d = 0; d < 50; ++d) classifier->train(name, words(2000, c * 3 + d));
        }
        classifier->compact();
        std::vector<char> data;
        classifier->getTrainingData(data);
        saveFile.save(folder + "/bench.dat", data, 0);
    }
    ~Fixture() { std::filesystem::remove_all(folder); }

    std::unique_ptr<XmlClassifier> processor() {
        return std::make_unique<XmlClassifier>(registry.get(), responses.get(), errors.get(), &hooks, requestSchemas,
                                               requestNamespace, &log, folder);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::string request(int texts, int length, bool base64, const char* call) {
    std::string xml = "<quarvel xmlns='" + fixture().requestNamespace + "' version='1.01'><texts>";
    util::Base64EncoderImpl encoder;
    for (int i = 0; i < texts; ++i) {
        const std::string text = words(length, i);
        if (base64) {
            std::string encoded;
            encoder.encode(std::vector<unsigned char>(text.begin(), text.end()), encoded);
            xml += "<textBase64 id='t" + std::to_string(i) + "'>" + encoded + "</textBase64>";
        } else {
            xml += "<text id='t" + std::to_string(i) + "'>" + text + "</text>";
        }
    }
    xml += "</texts><readCalls>";
    for (int i = 0; i < texts; ++i) {
        xml += std::string("<") + call + " id='c" + std::to_string(i) + "' classifierName='bench' textId='t" +
               std::to_string(i) + "'/>";
    }
    return xml + "</readCalls></quarvel>";
}

void run(benchmark::State& state, const std::string& xml) {
    const std::unique_ptr<XmlClassifier> processor = fixture().processor();
    std::size_t answered = 0;
    for (auto _ : state) answered += processor->classify(xml).size();
    benchmark::DoNotOptimize(answered);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_Classify(benchmark::State& state) {
    run(state, request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false, "classify"));
}
void BM_ClassifyBase64(benchmark::State& state) {
    run(state, request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true, "classify"));
}
void BM_Keywords(benchmark::State& state) {
    run(state, request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false, "classifyKeywords"));
}

void BM_ParseAndValidateBaseline(benchmark::State& state) {
    const std::string xml =
        request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0, "classify");
    Document document(fixture().requestSchemas);
    for (auto _ : state) {
        document.loadXml(xml);
        document.validate();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

}  // namespace

BENCHMARK(BM_Classify)->Args({1, 200})->Args({10, 2000})->Args({1000, 100})->Args({1, 10000000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassifyBase64)->Args({1, 200})->Args({10, 2000})->Args({1000, 100})->Args({1, 10000000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Keywords)->Args({1, 200})->Args({10, 2000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndValidateBaseline)
    ->Args({1, 200, 0})->Args({10, 2000, 0})->Args({1000, 100, 0})->Args({1, 10000000, 0})
    ->Args({1, 200, 1})->Args({10, 2000, 1})->Args({1000, 100, 1})->Args({1, 10000000, 1})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
