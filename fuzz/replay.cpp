// Replays inputs through a fuzz target without libFuzzer, so that the
// committed seeds run as ordinary tests in every build tree (both widths and
// the sanitizer trees). Linked with one *_fuzz.cpp; a failed check of the
// target ends the process (abort, a sanitizer report), as it would under the
// fuzzer.
//
//   <target>_replay PATH...   every file of each folder (in name order) and
//                             every file named, each once
//
// Each input is handed over in a buffer of exactly its size, as the fuzzer
// does, so a read past its end is caught by AddressSanitizer. The exit code is
// 0 when every input was replayed, 1 when a path cannot be read or there was
// nothing to replay (an empty seed folder must not pass unnoticed).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The files path names: itself, or the regular files of the folder in name
// order. False when path cannot be listed.
bool inputsOf(const fs::path& path, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        inputs.push_back(path);
        return true;
    }
    std::vector<fs::path> found;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) found.push_back(it->path());
    }
    if (error) {
        std::fprintf(stderr, "cannot list %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

bool replay(const fs::path& input) {
    std::ifstream file(input, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return false;
    }
    // Named first, so that a failing input is known.
    std::printf("replaying %s (%llu bytes)\n", input.c_str(), static_cast<unsigned long long>(bytes.size()));
    std::fflush(stdout);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!inputsOf(argv[i], inputs)) return 1;
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "nothing to replay\n");
        return 1;
    }
    for (const fs::path& input : inputs) {
        if (!replay(input)) return 1;
    }
    std::printf("%llu inputs replayed\n", static_cast<unsigned long long>(inputs.size()));
    return 0;
}
