// Throughput of the request path of the XML layer, each beside a baseline
// measured in the same run:
//   parse + validate + read a request  vs parse alone (libxml2 and our hooks)
//   element text of a large text node  vs memcpy of its bytes
// A request holds N texts of L bytes and N calls that name them, in the
// test catalogue vocabulary (tests/data/xml/Catalogue.xsd).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/Element.h"
#include "platform/windows/com/xml/NodeList.h"
#include "platform/windows/com/xml/SchemaCache.h"

using namespace windows::com::xml;

namespace {

// The requests' default namespace, and also the key under which the schema is added to the cache.
const char* const NAMESPACE = "http://quarvel.test/1/catalogue";

// Writes N text elements of L characters, then N classify calls in which call ci's textId names
// text ti. Characters cycle through a 17-character pattern offset by i; for example, i=0 and j=8
// gives the space.
std::string request(int texts, int length) {
    std::string xml = std::string("<catalogue xmlns='") + NAMESPACE + "' version='1.01'><texts>";
    for (int i = 0; i < texts; ++i) {
        xml += "<text id='t" + std::to_string(i) + "'>";
        for (int j = 0; j < length; ++j) xml += static_cast<char>("abcdefgh ijklmnop"[(i + j) % 17]);
        xml += "</text>";
    }
    xml += "</texts><calls>";
    for (int i = 0; i < texts; ++i) {
        xml += "<classify id='c" + std::to_string(i) + "' textId='t" + std::to_string(i) + "'/>";
    }
    return xml + "</calls></catalogue>";
}

struct Fixture {
    windows::com::ComInitializer com;
    SchemaCache cache;
    // The schema file is loaded once per process, through the static fixture.
    Fixture() {
        Document schema;
        schema.load(QUARVEL_TEST_DATA_DIR "/xml/Catalogue.xsd");
        cache.add(NAMESPACE, schema);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_Request(benchmark::State& state) {
    const std::string xml = request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Document document(fixture().cache);
    // Binds prefix c to the namespace, so the c: XPath steps below match the default-namespaced
    // elements.
    document.setSelectionNamespaces(std::string("xmlns:c='") + NAMESPACE + "'");
    std::size_t textBytes = 0;
    // Each iteration parses, validates, and then, for every call, reads its textId. It finds that
    // text with an XPath predicate on id and adds the text's size to textBytes.
    for (auto _ : state) {
        document.loadXml(xml);
        document.validate();
        const Element root = document.getSingleElement("c:catalogue");
        const NodeList calls = root.getSingleElement("c:calls").selectNodes("*");
        for (int32_t i = 0; i < calls.getLength(); ++i) {
            const std::string id = Element(calls.getItem(i)).getAttributeAsString("textId");
            textBytes += root.getSingleElement("c:texts/c:text[@id = \"" + id + "\"]").getText().size();
        }
    }
    benchmark::DoNotOptimize(textBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_Request)->Args({10, 2000})->Args({1000, 100})->Args({1, 10000000})->Unit(benchmark::kMicrosecond);

// The same request as BM_Request, only loaded, with no validation or reads, as that benchmark's
// baseline.
void BM_ParseOnly(benchmark::State& state) {
    const std::string xml = request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Document document(fixture().cache);
    for (auto _ : state) document.loadXml(xml);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ParseOnly)->Args({10, 2000})->Args({1000, 100})->Args({1, 10000000})->Unit(benchmark::kMicrosecond);

// The document is loaded once, outside the loop and without validation, so only getText on a
// 10,000,000-byte text node is timed.
void BM_LargeText(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    Document document(fixture().cache);
    document.loadXml("<a>" + text + "</a>");
    const Element root = document.getRootElement();
    for (auto _ : state) benchmark::DoNotOptimize(root.getText());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeText)->Arg(10000000)->Unit(benchmark::kMicrosecond);

// Each iteration allocates and fills a fresh string of the same size, so allocation counts along
// with the copy.
void BM_LargeTextCopyBaseline(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        std::string copy(text.size(), '\0');
        std::memcpy(&copy[0], text.data(), text.size());
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeTextCopyBaseline)->Arg(10000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
