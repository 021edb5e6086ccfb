#include "switch_finder.h"

#include <cstring>

namespace {

// Folds A-Z onto a-z and leaves every other byte alone, whatever the
// locale: the "C" locale's tolower, without its undefined cases for
// negative char values.
char fold_case(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_switch_prefix(char c)
{
    return c == '-' || c == '/' || c == '\\';
}

}  // namespace

bool has_switch(int argument_count, const char* const* arguments, const char* spec)
{
    if (spec == nullptr || spec[0] == '\0')
        return false;
    for (int i = 1; i < argument_count; ++i) {
        const char* argument = arguments[i];
        if (!is_switch_prefix(argument[0]) || argument[1] == '\0' ||
            fold_case(argument[1]) != fold_case(spec[0]))
            continue;
        for (const char* wanted = spec + 1; *wanted != '\0'; ++wanted)
            if (std::strchr(argument, *wanted) == nullptr)
                return false;
        return true;
    }
    return false;
}
