// The whole request processor over a real registry: every input is a
// request, and every answer must be a well-formed document that is valid
// against the response schema. The classifier folder (on a memory file
// system where there is one) holds three classifiers at the start of every
// input: "trained" (three classes), "one" (one class) and "empty" (none);
// whatever an input writes is undone before the next one.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/filesystem/FileSystemImpl.h"
#include "platform/platform/memory/MemoryStatus.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "platform/windows/com/xml/XMLException.h"
#include "server/ClassifierCallbackFactoryImpl.h"
#include "server/ClassifierFactoryImpl.h"
#include "server/JobDistributionImpl.h"
#include "server/Log.h"
#include "server/XmlClassifier.h"
#include "server/XmlErrorResponseImpl.h"
#include "server/XmlHookImpl.h"
#include "server/XmlResponseImpl.h"

namespace {

using namespace borvane::quarvel;
using windows::com::xml::Document;
using windows::com::xml::SchemaCache;

const std::string SCHEMAS = QUARVEL_SOURCE_DIR "/xml/schemas/server/";

// Drops every line; a failure of the classifier library is a finding.
class QuietLog : public Log {
public:
    void assertion(const char* expression, const char* description, const char*, uint32_t) override {
        std::fprintf(stderr, "assertion: %s %s\n", expression, description ? description : "");
        std::abort();
    }
    void log(const std::string&) override {}
    void log(const char*) override {}
    void error(const std::string&) override {}
    void error(const char*) override {}
    void test(const std::string&) override {}
    void test(const char*) override {}
    void failure(const std::string& expression, const std::string& description, const std::string&, int) override {
        std::fprintf(stderr, "failure: %s %s\n", expression.c_str(), description.c_str());
        std::abort();
    }
};

// Plenty of memory: nothing is ever unloaded.
class PlentyOfMemory : public platform::memory::MemoryStatus {
public:
    uint64_t availablePhysical() override { return uint64_t(1) << 62; }
    uint64_t totalPhysical() override { return uint64_t(1) << 62; }
};

struct Schema {
    explicit Schema(const std::string& name) {
        document.load(SCHEMAS + name);
        targetNamespace = document.getTargetNamespace();
        version = document.getRootElement().getAttributeAsString("version");
        cache.add(targetNamespace, document);
    }
    Document document;
    std::string targetNamespace;
    std::string version;
    SchemaCache cache;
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

struct Fixture {
    windows::com::ComInitializer com;
    std::string folder = makeFolder();
    std::string classifiers = folder + "/classifiers";
    Schema request{"RequestSchema.xsd"};
    Schema response{"ResponseSchema.xsd"};
    Document answer{response.cache};
    QuietLog log;
    PlentyOfMemory memory;
    io::filesystem::LoadFileImpl loadFile;
    io::filesystem::SaveFileImpl saveFile;
    io::filesystem::ExistsFileImpl existsFile;
    io::filesystem::SizeFileImpl sizeFile;
    io::filesystem::RemoveFileImpl removeFile;
    ClassifierFactoryImpl classifierFactory;
    ClassifierCallbackFactoryImpl callbacks{&log};
    XmlResponseFactoryImpl responses{response.targetNamespace};
    XmlErrorResponseFactoryImpl errors{response.targetNamespace, response.version};
    EmptyXmlHookFactoryImpl hooks;
    // The classifier files every input starts with.
    std::vector<std::pair<std::string, std::vector<char>>> seeds;

    Fixture() {
        answer.setSelectionNamespaces("xmlns:qv='" + response.targetNamespace + "'");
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

    std::vector<char> trained(const std::vector<std::pair<std::string, std::string>>& classes) {
        std::unique_ptr<borvane::classifier::Classifier> classifier = classifierFactory.create(&callbacks);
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
        for (const auto& [name, data] : seeds) saveFile.save(classifiers + "/" + name + ".dat", data, 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fixture.restore();
    JobDistributionImpl registry(&fixture.classifierFactory, &fixture.memory, &fixture.loadFile, &fixture.saveFile,
                                 &fixture.existsFile, &fixture.sizeFile, &fixture.removeFile, &fixture.callbacks);
    XmlClassifier processor(&registry, &fixture.responses, &fixture.errors, &fixture.hooks, fixture.request.cache,
                            fixture.request.targetNamespace, &fixture.log, fixture.classifiers);
    const std::string answer = processor.classify(std::string(reinterpret_cast<const char*>(data), size));
    try {
        fixture.answer.loadXml(answer);
        fixture.answer.validate();
    } catch (const windows::com::xml::XMLException& e) {
        std::fprintf(stderr, "An answer that is no valid response:\n%s\n\n%s\n", e.what(), answer.c_str());
        std::abort();
    }
    return 0;
}
