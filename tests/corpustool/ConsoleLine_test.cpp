#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "corpustool/ConsoleLine.h"

using borvane::classifier::endOpenLine;
using borvane::classifier::TrackedLines;

// What reaches the stream when an error follows the output before it.
TEST(ConsoleLine, AnErrorAfterAnOpenLineStartsALineOfItsOwn) {
    struct Case {
        const char* what;
        std::string before;
        std::string shown;
    } cases[] = {
        {"nothing written yet", "", "Error"},
        {"banner", "Quarvel Corpus Tool 2.40\n\n", "Quarvel Corpus Tool 2.40\n\nError"},
        {"progress figures", "Reading documents ...4% 8% ", "Reading documents ...4% 8% \nError"},
        {"one character", "x", "x\nError"},
        {"ended line", "Migrating a => b\n", "Migrating a => b\nError"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        {
            TrackedLines lines(out);
            // Strings and single characters reach the buffer in different ways.
            for (char character : c.before) out << std::string(1, character);
            out << std::flush;
            endOpenLine(out);
            out << "Error";
        }
        EXPECT_EQ(c.shown, out.str()) << c.what;

        std::ostringstream whole;
        {
            TrackedLines lines(whole);
            whole << c.before;
            endOpenLine(whole);
            whole.put('E') << "rror";
        }
        EXPECT_EQ(c.shown, whole.str()) << c.what;
    }
}

TEST(ConsoleLine, AStreamThatIsNotTrackedIsLeftAlone) {
    std::ostringstream out;
    out << "4% ";
    endOpenLine(out);
    EXPECT_EQ("4% ", out.str());
    // The stream's own buffer is back once the tracking ends.
    std::streambuf* own = out.rdbuf();
    { TrackedLines lines(out); }
    EXPECT_EQ(own, out.rdbuf());
}
