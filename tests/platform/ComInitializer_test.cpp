/*
 * Checks that xmltest's Document and SchemaCache can be built only while a ComInitializer lives on
 * the current thread, that initialisers nest, and that each thread keeps its own count.
 * onFreshThread runs each body on a new thread, so no initialiser from the test thread or from an
 * earlier test is in effect.
 */
#include "platform/windows/com/ComInitializer.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/XmlTestSupport.h"

namespace {

using namespace xmltest;
using windows::com::ComInitializer;

// Runs body on a thread of its own, whose initialisers start from none.
template <class Body>
void onFreshThread(Body body) {
    std::thread(body).join();
}

TEST(ComInitializer, XmlObjectsNeedAnInitializerOnTheirThread) {
    onFreshThread([] {
        EXPECT_EQ(std::string("Error when creating the DOM_DOCUMENT_INSTANCE.") + NO_SYSTEM_ERROR,
                  errorOf<DocumentException>([] { Document document; }));
        EXPECT_EQ(std::string("Error creating schema cache.") + NO_SYSTEM_ERROR,
                  errorOf<SchemaCacheException>([] { SchemaCache cache; }));
        ComInitializer com;
        Document document;
        document.loadXml("<a/>");
        EXPECT_EQ("a", document.getRootElement().getTagName());
    });
}

TEST(ComInitializer, InitializersNestAndEachEndsOnce) {
    onFreshThread([] {
        {
            ComInitializer outer;
            {
                ComInitializer inner;
                EXPECT_NO_THROW(Document());
            }
            // The inner initialiser's end did not undo the outer one.
            EXPECT_NO_THROW(Document());
        }
        EXPECT_THROW(Document(), DocumentException);
    });
}

TEST(ComInitializer, EachThreadCountsItsOwn) {
    ComInitializer mine;
    onFreshThread([] { EXPECT_THROW(Document(), DocumentException); });
    // The test thread's initialiser still holds after another thread ran without one.
    EXPECT_NO_THROW(Document());
}

}  // namespace
