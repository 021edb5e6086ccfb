#include "switch_finder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool find(std::vector<const char*> arguments, const char* spec = "r")
{
    arguments.insert(arguments.begin(), "tvq");
    return has_switch(static_cast<int>(arguments.size()), arguments.data(), spec);
}

TEST(SwitchFinder, FindsTheSwitchInEverySpelling)
{
    const struct {
        std::vector<const char*> arguments;
        bool found;
    } cases[] = {
        {{"-r"}, true},
        {{"/r"}, true},
        {{"\\r"}, true},
        {{"-R"}, true},
        {{"3", "2", "/R"}, true},
        {{"-rx"}, true},
        {{"-r", "-r"}, true},
        {{}, false},
        {{"r"}, false},
        {{"-"}, false},
        {{"/"}, false},
        {{"-5"}, false},
        {{"--r"}, false},
        {{"+r"}, false},
        {{"3", "2"}, false},
        {{"-\xd2"}, false},   // a byte above 127 is no letter to fold
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const char* a : c.arguments)
            shown += std::string(a) + ' ';
        EXPECT_EQ(find(c.arguments), c.found) << "arguments: " << shown;
    }
}

TEST(SwitchFinder, ProgramNameIsNeverExamined)
{
    const char* arguments[] = {"-r", "3"};
    EXPECT_FALSE(has_switch(2, arguments, "r"));
}

TEST(SwitchFinder, FirstCandidateSettlesLongerSwitchTexts)
{
    // Further characters of the switch text must occur in the first
    // candidate, case respected; a later candidate is never consulted.
    EXPECT_TRUE(find({"-rx"}, "rx"));
    EXPECT_TRUE(find({"/Rx"}, "rx"));
    EXPECT_FALSE(find({"-rX"}, "rx"));
    EXPECT_FALSE(find({"-r", "-rx"}, "rx"));
    EXPECT_TRUE(find({"-xr"}, "x-"));   // the prefix itself counts
}

}  // namespace
