// The end-to-end tests' entry: GoogleTest's own flags, and which build to
// run:
//   end_to_end_tests [--windows-exe=tvq.exe --wine=LOADER [--wine-prefix=DIR]
//                     [--windows-holder=hold_open.exe]]
// Without --windows-exe the Linux build runs. The holder is a Windows
// program that holds a file open (hold_open_win32.cpp).

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "tool_runner.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&](std::string_view flag) { return std::string(argument.substr(flag.size())); };
        if (argument.starts_with("--windows-exe="))
            tool_under_test.windows_exe = value("--windows-exe=");
        else if (argument.starts_with("--wine="))
            tool_under_test.wine = value("--wine=");
        else if (argument.starts_with("--wine-prefix="))
            tool_under_test.wine_prefix = value("--wine-prefix=");
        else if (argument.starts_with("--windows-holder="))
            tool_under_test.windows_holder = value("--windows-holder=");
        else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    if (windows_build() && tool_under_test.wine.empty()) {
        std::fprintf(stderr, "--windows-exe needs --wine\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
