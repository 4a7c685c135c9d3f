/*
 * Tests the single global slot for debug report hooks. A hook takes the slot when it is
 * constructed and gives it up when it is destroyed, and ReportHook::current reports which hook
 * holds it. A second hook made while the slot is taken is reported through the assertion
 * mechanism, and so is a release with no hook set. These reports are captured here so their
 * messages can be checked.
 */
#include "platform/windows/debug/ReportHook.h"

#include <memory>

#include <gtest/gtest.h>

#include "support/CapturedAssertions.h"

namespace {

using windows::debug::ReportHook;

class Hook final : public ReportHook {
public:
    // A minimal override, so that the abstract hook can be constructed. It clears returnValue when
    // one is given and returns 1.
    int report(int, char*, int* returnValue) override {
        if (returnValue) *returnValue = 0;
        return 1;
    }
};

TEST(ReportHook, OneHookIsRegisteredForItsLifetime) {
    EXPECT_EQ(nullptr, ReportHook::current());
    {
        Hook first;
        EXPECT_EQ(&first, ReportHook::current());
    }
    EXPECT_EQ(nullptr, ReportHook::current());
    // Once the first is gone a new one may register.
    Hook second;
    EXPECT_EQ(&second, ReportHook::current());
}

TEST(ReportHook, ASecondRegistrationAndAReleaseWithoutOneAreAssertions) {
    testsupport::CapturedAssertions captured;
    {
        auto first = std::make_unique<Hook>();
        {
            Hook second;
            // The second construction reports at once, while the first hook still holds the slot.
            ASSERT_EQ(1u, captured.reports().size());
            EXPECT_TRUE(captured.anyMentions("_current == 0"));
            EXPECT_NE(std::string::npos,
                      captured.reports()[0].find("Description: A debug report hook has already been setup!\n"));
        }
        // The second one's release took the registration with it.
        EXPECT_EQ(nullptr, ReportHook::current());
        // Releasing first now finds no hook set, which gives the second report.
        first.reset();
    }
    ASSERT_EQ(2u, captured.reports().size());
    EXPECT_TRUE(captured.anyMentions("_current != 0"));
    EXPECT_NE(std::string::npos,
              captured.reports()[1].find(
                  "Description: Trying to release a debug report hook thas has not been setup!\n"));
}

}  // namespace
