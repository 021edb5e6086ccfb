// The shuffled order a seed names must never change: π(0), π(1) and π(7)
// as seeds gave them when the construction was fixed, for sizes from ten
// lines to 2^128 - 1. shuffle_test.cpp holds tvq's permutation to them,
// shuffle_document_test.cpp the one doc/shuffle.md states.
#pragma once

#include <cstdint>

// (__extension__: the type is GCC's and clang's, which -Wpedantic names.)
__extension__ typedef unsigned __int128 golden_count;

struct golden_order {
    std::uint64_t seed;
    golden_count total;
    const char* first_three;   // π(0), π(1), π(7)
};

inline const golden_order golden_orders[] = {
    {0, 10, "8 4 3"},
    {1, 10, "9 6 8"},
    {42, 10, "6 1 4"},
    {18446744073709551615u, 10, "5 6 8"},
    {0, 10000000, "4392769 6673642 5647264"},
    {1, 10000000, "5634870 8367610 2162899"},
    {42, 10000000, "2265855 7677319 7216804"},
    {1, (golden_count{1} << 100) + 12345,
     "1135608092361956527580099859039 520620086872107548775003799294 771890282481926691498311292476"},
    {42, ~golden_count{0},
     "162513423899332629678306523879673080620 268511261396452036580454743012883175173 "
     "119362138977422498728376436622614594069"},
};
