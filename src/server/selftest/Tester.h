#pragma once

#include <cstddef>
#include <string>

namespace borvane {
namespace quarvel {

class ResponseReader;
class StringClassifier;
struct TestResponse;

// The request cases of the system test, for both protocol versions. Every
// request goes through the classifier (a client of the running server), one
// connection each; every answer is validated against the response schema
// in the schema folder and checked by assertions.
//
// Many testers may run at once against one server on the same classifier
// names, so the checks hold whatever the others do meanwhile. The cases
// leave the classifier "test_engswe" behind and remove the ones they stress.
class Tester {
public:
    // The classifier the cases leave behind: its class "swe" trained with
    // the Swedish sentence (Latin-1, two of its bytes above 127), its class
    // "eng" with the English one.
    static const char* const ENGSWE;
    static const char* const SWEDISH_SENTENCE;
    static const char* const ENGLISH_SENTENCE;

    // classifier is not owned; schemaFolder ends with a separator.
    Tester(StringClassifier* classifier, const std::string& schemaFolder);

    // Runs every case on the calling thread (which it sets up for XML);
    // anything that escapes ends the run as a failed assertion.
    void run();

private:
    void testVersion(const std::string& version);
    void testBadRequests(const std::string& schemaPath, const std::string& version);
    void testStress(const std::string& schemaPath, const std::string& version);
    // Checks that response is the success document of count classifications.
    void expectClassified(const ResponseReader& reader, const std::string& response, const std::string& version,
                          std::size_t count);
    // Checks that response is the error document of a bad request.
    TestResponse expectBadRequest(const ResponseReader& reader, const std::string& response);

    StringClassifier* _classifier;
    std::string _schemaFolder;
};

}  // namespace quarvel
}  // namespace borvane
