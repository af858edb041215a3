/*
 * Checks the filter that looks at raw XML bytes before the SOAP runtime parses them. Each sample
 * is fed in two pieces, cut at every possible position, and the verdict must be the same for all
 * cuts. A last test checks that a refusal is permanent.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/XmlInputScreen.h"

using Zor::Middleware::Terminal::XmlInputScreen;

namespace {

// The results of Feed are ignored on purpose: the final Refused must also remember a refusal from
// the first piece.
bool ScreenInChunks(const std::string& text, size_t split) {
    XmlInputScreen screen;
    screen.Feed(text.data(), split);
    screen.Feed(text.data() + split, text.size() - split);
    return !screen.Refused();
}

// The verdict must not depend on where the runtime's reads cut the input.
TEST(XmlInputScreen, VerdictDoesNotDependOnChunkBoundaries) {
    // The sample with a NUL byte passes its length, 10, because a std::string built from the bare
    // literal would end at the NUL.
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"<a x=\"&amp;\">&lt;&gt;&quot;&apos;&#65;&#x41;&#x10FFFF;</a>", true},
        {"\xEF\xBB\xBF <?xml version=\"1.0\"?>\r\n\t<a/>", true},
        {"<!-- <!DOCTYPE a> &nbsp; -- - --><a/>", true},
        {"<a><![CDATA[<!DOCTYPE &x; ]] ]>]]></a>", true},
        {"<?pi &x; <!DOCTYPE ? >?><a/>", true},
        {"<a></a>trailing & text", true},  // an unfinished reference is the runtime's to refuse
        {"<!DOCTYPE a><a/>", false},
        {"<a><!ENTITY x \"y\"></a>", false},
        {"<!-x-><a/>", false},
        {"<![CDAT[x]]><a/>", false},
        {"<a>&nbsp;</a>", false},
        {"<a>&#0;</a>", false},
        {"<a>&#x0000;</a>", false},
        {"<a>&#xD800;</a>", false},
        {"<a>&#x110000;</a>", false},
        {"<a>&#99999999999999;</a>", false},
        {"<a>&#;</a>", false},
        {"<a>&#x;</a>", false},
        {"<a>&#12a;</a>", false},
        {"<a>&ampamp;</a>", false},
        {"<a>&;</a>", false},
        {std::string("<a>x\0y</a>", 10), false},
        {"\x1F\x8B\x08<a/>", false},
        {"x<a/>", false},
        {"\xEF\xBB<a/>", false},
        {" \xEF\xBB\xBF<a/>", false},
    };
    for (const auto& c : cases) {
        // Runs up to and including size(), so a text of n bytes is tried n + 1 times and the first
        // and last cut feed one empty piece.
        for (size_t split = 0; split <= c.text.size(); ++split) {
            EXPECT_EQ(ScreenInChunks(c.text, split), c.accepted) << c.text << " split at " << split;
        }
    }
}

TEST(XmlInputScreen, StaysRefusedOnceRefused) {
    XmlInputScreen screen;
    EXPECT_FALSE(screen.Feed("<!DOCTYPE", 9));
    // Harmless on its own, this input is refused only because of the call before it.
    EXPECT_FALSE(screen.Feed("<a/>", 4));
    EXPECT_TRUE(screen.Refused());
}

}  // namespace
