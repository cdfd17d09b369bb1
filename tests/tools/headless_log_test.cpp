// zelmo-headless's log: a line that repeats the one before is counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/repeated_lines.h"

namespace {

int64_t g_fakeNow = 0;
int64_t FakeNow() { return g_fakeNow; }

}  // namespace

// A line that repeats the one before is counted: the count follows when
// another line comes, at the end, and once a second while the repeats go
// on. Lines come in any fragments, and the note ends as its line does.
TEST(HeadlessLog, RepeatedLinesAreCounted) {
    struct Step { int64_t ms; std::string text; };
    struct Case { const char* what; std::vector<Step> steps; std::string out; };
    const std::string a = "2A03: Invalid Instruction: $02\r\n";
    const Case cases[] = {
        {"different lines", {{0, "a\nb\na\n"}}, "a\nb\na\n"},
        {"repeats, then another line", {{0, "a\na\na\nb\n"}}, "a\n(the line above repeated 2 more times)\nb\n"},
        {"one repeat", {{0, "a\na\nb\n"}}, "a\n(the line above repeated 1 more time)\nb\n"},
        {"repeats at the end", {{0, a + a + a}}, a + "(the line above repeated 2 more times)\r\n"},
        {"in fragments", {{0, "ab"}, {0, "c\nab"}, {0, "c"}, {0, "\n"}, {0, "abc\nb\n"}},
         "abc\n(the line above repeated 2 more times)\nb\n"},
        {"a line that starts as the one before", {{0, "abc\n"}, {0, "ab"}, {0, "x\n"}}, "abc\nabx\n"},
        {"a shorter line", {{0, "abc\nab\n"}}, "abc\nab\n"},
        {"a longer line", {{0, "ab\nabc\n"}}, "ab\nabc\n"},
        {"a line not ended", {{0, "a\n"}, {0, "a"}}, "a\na"},
        {"repeats, then a line not ended", {{0, "a\na\nb"}}, "a\n(the line above repeated 1 more time)\nb"},
        {"once a second",
         {{0, "a\n"}, {500, "a\n"}, {1000, "a\n"}, {1499, "a\n"}, {1500, "a\n"}, {1700, "a\n"}, {1800, "b\n"}},
         "a\n(the line above repeated 4 more times)\n(the line above repeated 1 more time)\nb\n"},
        {"the second starts again", {{0, "a\na\n"}, {900, "a\n"}, {1000, "b\nb\n"}, {1500, "b\n"}, {2100, "c\n"}},
         "a\n(the line above repeated 2 more times)\nb\n(the line above repeated 2 more times)\nc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        ASSERT_NE(out, nullptr);
        {
            RepeatedLines lines(out, FakeNow);
            for (const Step& step : c.steps) {
                g_fakeNow = step.ms * 1'000'000;
                EXPECT_TRUE(lines.Add(step.text.data(), step.text.size()));
            }
            EXPECT_TRUE(lines.Finish());
        }
        std::fclose(out);
        EXPECT_EQ(std::string(text, length), c.out);
        std::free(text);
    }
}
