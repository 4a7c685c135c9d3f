// The whole request processor over a real registry, built by the server's
// request services: every input is a request, and every answer must be a
// well-formed document that is valid against the response schema, read by
// the server's own XML layer and strictly, as a client's parser reads it (in
// the encoding it declares, testsupport::parseStrictly). The
// classifier folder (on a memory file system where there is one) holds
// three classifiers at the start of every input: "trained" (three classes),
// "one" (one class) and "empty" (none); whatever an input writes is undone
// before the next one.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform/memory/MemoryStatus.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "platform/windows/com/xml/XMLException.h"
#include "server/ClassifierFactoryImpl.h"
#include "server/RequestServices.h"
#include "server/StringClassifier.h"
#include "support/FileServices.h"
#include "support/LinesLog.h"
#include "support/StrictXml.h"

namespace {

using namespace borvane::quarvel;
using windows::com::xml::Document;
using windows::com::xml::SchemaCache;

const std::string SCHEMAS = QUARVEL_SOURCE_DIR "/xml/schemas/server/";

// Plenty of memory: nothing is ever unloaded.
class PlentyOfMemory : public platform::memory::MemoryStatus {
public:
    uint64_t availablePhysical() override { return uint64_t(1) << 62; }
    uint64_t totalPhysical() override { return uint64_t(1) << 62; }
};

std::string makeFolder() {
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    // Lower case throughout: the registry lower-cases whole paths.
    const std::string folder = base + "/quarvel-request-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder + "/locks");
    ::chmod((folder + "/locks").c_str(), 0700);
    ::setenv("QUARVEL_LOCK_DIR", (folder + "/locks").c_str(), 1);
    std::filesystem::create_directories(folder + "/classifiers");
    return folder;
}

RequestServices::Settings settings(const std::string& classifiers) {
    RequestServices::Settings settings;
    settings.maxInput = UINT64_MAX;
    // The prefix of the classifier files' paths, as configured roots are.
    settings.classifierRootPath = classifiers + "/";
    settings.requestSchemaPath = SCHEMAS + "RequestSchema.xsd";
    settings.responseSchemaPath = SCHEMAS + "ResponseSchema.xsd";
    return settings;
}

struct Fixture {
    windows::com::ComInitializer com;
    std::string folder = makeFolder();
    std::string classifiers = folder + "/classifiers";
    // The answers' checkers: the response schema in the XML layer and in
    // libxml2 itself.
    SchemaCache responseSchemas;
    std::unique_ptr<Document> answer;
    testsupport::StrictSchema strict{readText(SCHEMAS + "ResponseSchema.xsd")};
    testsupport::LinesLog log;
    PlentyOfMemory memory;
    testsupport::FileServices files;
    // The classifier files every input starts with.
    std::vector<std::pair<std::string, std::vector<char>>> seeds;

    Fixture() {
        const std::string responseNamespace =
            readProtocolSchema(SCHEMAS + "ResponseSchema.xsd", &responseSchemas).targetNamespace;
        answer = std::make_unique<Document>(responseSchemas);
        answer->setSelectionNamespaces("xmlns:qv='" + responseNamespace + "'");
        seeds.emplace_back("trained", trained({{"spam", "cheap offer buy now cheap pills"},
                                               {"ham", "meeting at noon lunch with the team"},
                                               {"news", "the minister said today in parliament"}}));
        seeds.emplace_back("one", trained({{"only", "a single class knows these words"}}));
        seeds.emplace_back("empty", trained({}));
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static std::string readText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::vector<char> trained(const std::vector<std::pair<std::string, std::string>>& classes) {
        std::unique_ptr<borvane::classifier::Classifier> classifier = ClassifierFactoryImpl().create(nullptr);
        for (const auto& [name, text] : classes) {
            classifier->addClass(name);
            classifier->train(name, text);
        }
        classifier->compact();
        std::vector<char> data;
        classifier->getTrainingData(data);
        return data;
    }

    // The classifier folder as every input finds it.
    void restore() {
        for (const auto& entry : std::filesystem::directory_iterator(classifiers)) {
            std::filesystem::remove_all(entry.path());
        }
        for (const auto& [name, data] : seeds) files.save.save(classifiers + "/" + name + ".dat", data, 0);
    }
};

// A failure of the classifier library or an assertion is a finding.
void stopOnFailure(testsupport::LinesLog& log) {
    const std::vector<testsupport::LinesLog::Failure> failures = log.failures();
    if (failures.empty()) return;
    for (const auto& failure : failures) {
        std::fprintf(stderr, "failure: %s %s (%s:%d)\n", failure.expression.c_str(), failure.description.c_str(),
                     failure.file.c_str(), failure.line);
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Fixture fixture;
    static RequestServices services(settings(fixture.classifiers), &fixture.log, &fixture.memory,
                                    fixture.files.files(), nullptr);
    fixture.restore();
    const std::string answer =
        services.makeProcessor()->classify(std::string(reinterpret_cast<const char*>(data), size));
    stopOnFailure(fixture.log);
    fixture.log.clear();
    // Nothing that an input loaded reaches the next: the registry is empty
    // again (no request holds an entry now).
    while (services.registry().unloadLeastRecentlyUsed() > 0) {
    }
    try {
        fixture.answer->loadXml(answer);
        fixture.answer->validate();
    } catch (const windows::com::xml::XMLException& e) {
        std::fprintf(stderr, "An answer that is no valid response:\n%s\n\n%s\n", e.what(), answer.c_str());
        std::abort();
    }
    const std::string problem = fixture.strict.problem(answer);
    if (!problem.empty()) {
        std::fprintf(stderr, "An answer that a client's parser refuses:\n%s\n\n%s\n", problem.c_str(), answer.c_str());
        std::abort();
    }
    return 0;
}
