// The file layer's hot paths, each beside a baseline of the bare system
// calls measured in the same run:
//   loading a whole file                     vs open, fstat, read, close
//   replacing a file (fsyncs of the file and
//   of its folder included) in a folder of
//   0, 1000 and 10000 files, also as the
//   server's classifier files (Confined)     vs write, fsync, rename of a
//                                              temporary file, without and
//                                              with a flush of the folder
//   a file's size, Followed and Confined
//   a path found under another letter case   (the cost of the lookup)
// Everything lives in a temporary folder that the run removes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/io/FileDescriptor.h"
#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/io/filesystem/FileSystemImpl.h"

namespace {

// A fresh folder below the system's temporary folder, removed at exit.
const std::string& benchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-bench-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (!::mkdtemp(buffer.data())) std::abort();
        std::atexit([] { std::filesystem::remove_all(benchFolder()); });
        return std::string(buffer.data());
    }();
    return folder;
}

// A folder holding count other files, made once per count.
std::string crowdedFolder(int64_t count) {
    const std::string folder = benchFolder() + "/crowd" + std::to_string(count);
    if (std::filesystem::create_directory(folder)) {
        for (int64_t i = 0; i < count; ++i) {
            io::FileDescriptor file(::open((folder + "/other" + std::to_string(i) + ".dat").c_str(),
                                           O_WRONLY | O_CREAT, 0600));
        }
    }
    return folder;
}

std::string fileOf(std::size_t size) {
    const std::string path = benchFolder() + "/file" + std::to_string(size);
    io::filesystem::SaveFileImpl().save(path, std::vector<char>(size, 'x'), 0);
    return path;
}

void BM_Load(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::string path = fileOf(size);
    io::filesystem::LoadFileImpl loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(path, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Load)->Arg(4 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

void BM_LoadBaselineSystemCalls(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::string path = fileOf(size);
    for (auto _ : state) {
        io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info;
        ::fstat(file.get(), &info);
        std::vector<char> bytes(static_cast<std::size_t>(info.st_size));
        benchmark::DoNotOptimize(::read(file.get(), bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LoadBaselineSystemCalls)->Arg(4 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

void BM_SaveReplace(benchmark::State& state) {
    const std::string path = crowdedFolder(state.range(0)) + "/classifier.dat";
    const std::vector<char> data(64 << 10, 'x');
    io::filesystem::SaveFileImpl saver;
    for (auto _ : state) saver.save(path, data, 0);
}
BENCHMARK(BM_SaveReplace)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The classifier files' saver: the name's case variants are looked for in
// the folder first.
void BM_SaveReplaceConfined(benchmark::State& state) {
    const std::string path = crowdedFolder(state.range(0)) + "/classifier.dat";
    const std::vector<char> data(64 << 10, 'x');
    io::filesystem::SaveFileImpl saver(io::filesystem::PathRules::Confined);
    for (auto _ : state) saver.save(path, data, 0);
}
BENCHMARK(BM_SaveReplaceConfined)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Write, fsync and rename of a temporary file; with the second argument 1
// the folder is flushed after the rename as well.
void BM_SaveBaselineSystemCalls(benchmark::State& state) {
    const std::string folder = crowdedFolder(state.range(0));
    const std::string path = folder + "/baseline.dat";
    const std::string temporary = path + ".tmp";
    const bool flushFolder = state.range(1) != 0;
    const std::vector<char> data(64 << 10, 'x');
    for (auto _ : state) {
        io::FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        benchmark::DoNotOptimize(::write(file.get(), data.data(), data.size()));
        ::fsync(file.get());
        file.close();
        ::rename(temporary.c_str(), path.c_str());
        if (flushFolder) {
            io::FileDescriptor entries(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ::fsync(entries.get());
        }
    }
}
BENCHMARK(BM_SaveBaselineSystemCalls)
    ->ArgsProduct({{0, 1000, 10000}, {0, 1}})
    ->ArgNames({"files", "folder_flush"})
    ->Unit(benchmark::kMicrosecond);

// The size query that precedes every train call, as the registry asks it
// (Confined, argument 1) and as other callers do (Followed).
void BM_Size(benchmark::State& state) {
    const std::string path = crowdedFolder(state.range(0)) + "/classifier.dat";
    io::filesystem::SaveFileImpl().save(path, std::vector<char>(4096, 'x'), 0);
    io::filesystem::SizeFileImpl sizes(state.range(1) != 0 ? io::filesystem::PathRules::Confined
                                                           : io::filesystem::PathRules::Followed);
    for (auto _ : state) benchmark::DoNotOptimize(sizes.size(path, false));
}
BENCHMARK(BM_Size)
    ->ArgsProduct({{0, 1000, 10000}, {0, 1}})
    ->ArgNames({"files", "confined"})
    ->Unit(benchmark::kMicrosecond);

void BM_ResolveLetterCase(benchmark::State& state) {
    const std::string folder = crowdedFolder(state.range(0));
    const std::string wanted = folder + "/OTHER0.DAT";
    for (auto _ : state) benchmark::DoNotOptimize(io::filesystem::resolveLetterCase(wanted));
}
BENCHMARK(BM_ResolveLetterCase)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
