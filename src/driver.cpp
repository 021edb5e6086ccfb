// The process entry: banner, switch, parameters, enumeration.

#include <cstring>

#include "enumerator.h"
#include "message_log.h"
#include "switch_finder.h"

namespace {

constexpr int banner_width = 79;

void log_framed(const char* text)
{
    // Centred between the two frame asterisks; an odd leftover space goes
    // to the right.
    const int inner = banner_width - 2;
    const int length = static_cast<int>(std::strlen(text));
    const int left = (inner - length) / 2;
    const int right = inner - length - left;
    log_printf("*%*s%s%*s*\n", left, "", text, right, "");
}

void log_banner()
{
    // A literal, not a string built at run time: the banner is printed even
    // when memory is short.
    static const char rule[] =
        "*******************************************************************************";
    static_assert(sizeof rule == banner_width + 1);
    log_printf("%s\n", rule);
    log_framed("Tarvique v0.1");
    log_printf("*                       for Windows 95,98,ME,NT,2000,XP                       *\n");
    log_framed("Every combination of the counts you give,");
    log_framed("one line each, written to tvq.txt");
    log_printf("*                      Compiled on %s %s                       *\n", __DATE__, __TIME__);
    log_printf("%s\n", rule);
}

}  // namespace

int main(int argc, char** argv)
{
    open_log();
    log_banner();
    if (has_switch(argc, argv, "r"))
        reverse_order = true;
    int status = exit_done;
    if (argc < 2)
        log_printf("Parameters are not specified!\n");
    else
        status = enumerate_configurations(argc - 1, argv + 1);
    close_log();
    return status;
}
