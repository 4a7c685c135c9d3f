// The classifier registry's lookup, which every read and write call of the
// server makes, beside a baseline measured in the same run:
//   JobDistribution::get of a classifier in memory   vs lower-casing the path
//                                                       and finding it in a
//                                                       std::map under a
//                                                       std::mutex
//   ClassifierReadLock (lookup, read side, check)     the same
// with 1 and 8 threads over 1000 registered classifiers. Nothing is loaded
// from disk: every classifier is created in memory.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/util/StringHelper.h"
#include "platform/platform/memory/MemoryStatusImpl.h"
#include "platform/windows/com/ComInitializer.h"
#include "server/ClassifierReadLock.h"
#include "server/JobDistributionImpl.h"
#include "server/RequestServices.h"
#include "support/FileServices.h"
#include "support/LinesLog.h"

namespace {

using borvane::quarvel::JobDistributionImpl;
using borvane::quarvel::RequestServices;

constexpr std::size_t CLASSIFIERS = 1000;
const std::string SCHEMAS = QUARVEL_TEST_DATA_DIR "/../../xml/schemas/server/";

// Paths as the request layer makes them, in mixed case.
std::vector<std::string> makePaths() {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < CLASSIFIERS; ++i) paths.push_back("./classifiers/Customer" + std::to_string(i) + ".dat");
    return paths;
}

RequestServices::Settings settings() {
    RequestServices::Settings settings;
    settings.classifierRootPath = "./classifiers/";
    settings.requestSchemaPath = SCHEMAS + "RequestSchema.xsd";
    settings.responseSchemaPath = SCHEMAS + "ResponseSchema.xsd";
    return settings;
}

// The registry of the server's request services over the real file services.
struct Fixture {
    windows::com::ComInitializer com;
    testsupport::LinesLog log;
    platform::memory::MemoryStatusImpl memory;
    testsupport::FileServices files;
    RequestServices services{settings(), &log, &memory, files.files(), nullptr};
    JobDistributionImpl& registry = services.registry();
    std::vector<std::string> paths = makePaths();

    Fixture() {
        for (const std::string& path : paths) registry.create(path)->writeUnlock();
    }
};

// Made once, before the threads of a run start using it.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_RegistryGet(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.registry.get(f.paths[i++ % CLASSIFIERS]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryGet)->Threads(1)->Threads(8)->UseRealTime();

void BM_ReadLock(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        borvane::quarvel::ClassifierReadLock read(f.registry, f.paths[i++ % CLASSIFIERS]);
        benchmark::DoNotOptimize(&read.classifier());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadLock)->Threads(1)->Threads(8)->UseRealTime();

void BM_LookupBaselineMap(benchmark::State& state) {
    static std::mutex mutex;
    static const std::map<std::string, std::shared_ptr<int>> map = [] {
        std::map<std::string, std::shared_ptr<int>> made;
        for (const std::string& path : makePaths()) made.emplace(util::toLower(path), std::make_shared<int>(0));
        return made;
    }();
    const std::vector<std::string>& paths = fixture().paths;
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        const std::string key = util::toLower(paths[i++ % CLASSIFIERS]);
        std::shared_ptr<int> found;
        {
            std::lock_guard<std::mutex> held(mutex);
            found = map.find(key)->second;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupBaselineMap)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
