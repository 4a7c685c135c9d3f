/*
 * Drives the request cases through a StringClassifier and validates each answer with a
 * ResponseReader built from ResponseSchema.xsd in the schema folder. run sets up COM for the
 * thread and then runs testVersion for 1.00 and 1.01. For each version, the bad-request cases and
 * the stress passes run first. Then test_engswe is trained and used for classification, and then
 * malformed requests are sent. The stress passes share a process-wide counter with other testers,
 * so their seeds differ. Every check is an assertion, and an escaping exception becomes a failed
 * one.
 */
#include "server/selftest/Tester.h"

#include <atomic>
#include <cstdint>

#include "foundation/debug/assertion.h"
#include "foundation/exceptions/Exception.h"
#include "foundation/util/Random.h"
#include "foundation/util/StringHelper.h"
#include "platform/platform/thread/Termination.h"
#include "platform/windows/com/ComInitializer.h"
#include "server/StatusCode.h"
#include "server/StringClassifier.h"
#include "server/selftest/Api.h"
#include "server/selftest/ResponseReader.h"

namespace borvane {
namespace quarvel {

namespace {

// Shared by every tester of the process; each stress pass takes the next
// value, so the passes of concurrent testers pick their classifiers from
// different seeds.
std::atomic<uint32_t> g_stressPasses{0};

// Latin-1: two of its bytes are above 127.
const char* const SWEDISH_PHRASE = "Vad g\xf6r du ikv\xe4ll";

// Returns the raw answer text, which callers validate and check.
std::string send(StringClassifier* classifier, const Api& request) { return classifier->classify(request.toString()); }

// An answer echoes the version of its request, except an error document,
// which carries the version of the response schema.
void checkVersion(const ResponseReader& reader, const TestResponse& r, const std::string& requestVersion) {
    // Example: a BAD_REQUEST failure is an error document and must carry the version of the
    // schema. A success, or the internal-error no-calls answer, must echo requestVersion.
    const std::string& version = ResponseReader::isErrorDocument(r) ? reader.errorVersion() : requestVersion;
    ASSERT(r.version == version);
}

}  // namespace

const char* const Tester::ENGSWE = "test_engswe";
const char* const Tester::SWEDISH_SENTENCE = "Idag \xe4r det en fin dag och solen skiner \xf6ver.";
const char* const Tester::ENGLISH_SENTENCE = "The weather is lovely in the mountains";

Tester::Tester(StringClassifier* classifier, const std::string& schemaFolder)
    : _classifier(classifier), _schemaFolder(schemaFolder) {}

void Tester::run() {
    try {
        // COM stays initialized for the life of com, which covers every reader made below. It is
        // released during unwinding, before either handler runs.
        windows::com::ComInitializer com;
        testVersion("1.00");
        testVersion("1.01");
    } catch (const exceptions::Exception& e) {
        ASSERT_DESC(false, e.what());
    } catch (...) {
        platform::thread::rethrowIfTerminating();
        ASSERT(false);
    }
}

void Tester::testVersion(const std::string& version) {
    const std::string schemaPath = _schemaFolder + "ResponseSchema.xsd";
    // This reader serves the checks made here; the two helper tests each build their own from the
    // same path.
    const ResponseReader reader(schemaPath);
    testBadRequests(schemaPath, version);
    testStress(schemaPath, version);

    // Creates and trains the classifier on the first run against a folder
    // without it; afterwards the create fails, and with it the whole
    // request, which leaves the classifier as it is.
    WriteCallsApi train(ENGSWE, version);
    train.addText("sweText", SWEDISH_SENTENCE);
    train.addText("engText", ENGLISH_SENTENCE);
    train.create("call_1");
    train.addClass("call_2", "swe");
    train.addClass("call_3", "eng");
    train.train("call_4", "swe", "sweText");
    train.train("call_5", "eng", "engText");
    // Only read, so schema validation is all that is checked. The status differs between the first
    // run against a folder and later runs.
    reader.readResponse(send(_classifier, train));

    ReadCallsApi one(version);
    one.addText("0", "hej");
    one.classify("0", ENGSWE, "0");
    // One text and one classify call must give exactly one classification.
    expectClassified(reader, send(_classifier, one), version, 1);

    ReadCallsApi two(version);
    two.addText("0", "hejsan svejsan");
    // A text with bytes above 127 must also be classified.
    two.addText("1", SWEDISH_PHRASE);
    two.classify("0", ENGSWE, "0");
    two.classify("1", ENGSWE, "1");
    expectClassified(reader, send(_classifier, two), version, 2);

    // An answer of bad request is required for this version.
    expectBadRequest(reader, send(_classifier, ReadCallsApi("2.00")));
    {
        ReadCallsApi noTexts(version);
        noTexts.classify("0", ENGSWE, "0");
        expectBadRequest(reader, send(_classifier, noTexts));
    }
    {
        ReadCallsApi noCalls(version);
        noCalls.addText("0", "hejsan svejsan");
        expectBadRequest(reader, send(_classifier, noCalls));
    }
    {
        // Two texts under the same id must be refused.
        ReadCallsApi twoTexts(version);
        twoTexts.addText("0", "hejsan svejsan");
        twoTexts.addText("0", "hejsan svejsan");
        twoTexts.classify("0", ENGSWE, "0");
        expectBadRequest(reader, send(_classifier, twoTexts));
    }
    {
        // Two calls under the same id must be refused.
        ReadCallsApi twoCalls(version);
        twoCalls.addText("0", "hejsan svejsan");
        twoCalls.classify("0", ENGSWE, "0");
        twoCalls.classify("0", ENGSWE, "0");
        expectBadRequest(reader, send(_classifier, twoCalls));
    }
    // Random strings of 0, 10, …, 90 characters go to the classifier directly, not through an Api.
    // Each must get a schema-valid bad-request document; n = 0 sends an empty request.
    for (std::size_t n = 0; n < 100; n += 10) expectBadRequest(reader, _classifier->classify(util::randomString(n)));
}

void Tester::expectClassified(const ResponseReader& reader, const std::string& response, const std::string& version,
                              std::size_t count) {
    const TestResponse r = reader.readResponse(response);
    ASSERT(r.success);
    ASSERT(r.code == statusCode::OK);
    // The expected count is written into the assertion text, so a failure shows the size that was
    // wanted.
    const std::string sizeCheck = "r.responses.size() == " + std::to_string(count);
    ASSERT_AS(r.responses.size() == count, sizeCheck.c_str(), nullptr);
    checkVersion(reader, r, version);
}

TestResponse Tester::expectBadRequest(const ResponseReader& reader, const std::string& response) {
    TestResponse r = reader.readResponse(response);
    ASSERT(!r.success);
    ASSERT(r.code == statusCode::BAD_REQUEST);
    ASSERT(!r.errorMessage.empty());
    ASSERT(r.responses.empty());
    return r;
}

void Tester::testBadRequests(const std::string& schemaPath, const std::string& version) {
    const ResponseReader reader(schemaPath);

    // A request with neither texts nor calls.
    expectBadRequest(reader, send(_classifier, ReadCallsApi(version)));
    {
        ReadCallsApi noCalls(version);
        noCalls.addText("1", "hejsan");
        expectBadRequest(reader, send(_classifier, noCalls));
    }
    {
        ReadCallsApi noTexts(version);
        // The call refers to a text id that the request never defines.
        noTexts.classify("1", "cn", "hejsan");
        expectBadRequest(reader, send(_classifier, noTexts));
    }
    ReadCallsApi missingClassifier(version);
    missingClassifier.addText("textId1", "hejsan");
    missingClassifier.classify("1", "classifierName", "textId1");
    // The message names the missing classifier by its path.
    const TestResponse r = expectBadRequest(reader, send(_classifier, missingClassifier));
    // Only substrings are checked, so the rest of the wording may vary.
    ASSERT(r.errorMessage.find("could not be found") != std::string::npos);
    ASSERT(r.errorMessage.find("classifierName") != std::string::npos);
}

void Tester::testStress(const std::string& schemaPath, const std::string& version) {
    for (int pass = 0; pass < 10; ++pass) {
        // The atomic increment gives each pass a seed that no other pass in the process uses; the
        // first pass in the process seeds with 1.
        util::crtSrand(++g_stressPasses);
        // The parity of the first draw picks one of two names, so concurrent testers often work on
        // the same classifier.
        const std::string name = util::crtRand() % 2 == 0 ? "stresstest_cls1" : "stresstest_cls2";

        // Any of these calls may meet a classifier that another tester has
        // just made or removed, so only the version echo is checked.
        {
            WriteCallsApi request(name, version);
            request.create("call_1");
            const ResponseReader reader(schemaPath);
            // A fresh reader for each request. Only the version rule is checked, because create
            // may meet a classifier that already exists.
            checkVersion(reader, reader.readWriteResponse(send(_classifier, request)), version);
        }
        {
            WriteCallsApi request(name, version);
            request.addText("numbers", "0 1 2 3 4 5 6 7 8 9");
            request.addText("letters", "a b c d e f g h i j");
            request.addClass("1", "numbers");
            request.addClass("2", "letters");
            request.train("t1", "numbers", "numbers");
            request.train("t2", "letters", "letters");
            const ResponseReader reader(schemaPath);
            checkVersion(reader, reader.readWriteResponse(send(_classifier, request)), version);
        }
        {
            ReadCallsApi request(version);
            request.addText("textId1", "6 1 2 3");
            request.addText("textId2", "e j k a");
            request.classify("call_1", name, "textId1");
            request.classify("call_2", name, "textId2");
            const ResponseReader reader(schemaPath);
            checkVersion(reader, reader.readResponse(send(_classifier, request)), version);
        }
        // Both names are removed on every pass, whichever one was used, so the pass leaves neither
        // behind unless another tester makes one again.
        for (const char* removed : {"stresstest_cls1", "stresstest_cls2"}) {
            WriteCallsApi request(removed, version);
            request.remove("call_1");
            const ResponseReader reader(schemaPath);
            checkVersion(reader, reader.readWriteResponse(send(_classifier, request)), version);
        }
    }
}

}  // namespace quarvel
}  // namespace borvane
