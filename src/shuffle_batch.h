// The shuffled order for many indices at once: π(first) .. π(first+n-1),
// the same numbers permuted_index gives one at a time (shuffle.h), made
// side by side so that their chains of work overlap. Two kernels make
// them: a portable one, and one in AVX-512 instructions where the
// processor has them. How and why: shuffle_batch.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numbers.h"
#include "shuffle.h"

// The most indices one call takes.
inline constexpr std::size_t shuffle_batch_lines = 2048;

enum class shuffle_kernel { portable, avx512 };

// Whether this build and this processor can run the AVX-512 kernel.
bool avx512_kernel_available();

// The kernel a run uses: AVX-512 where available, the portable one
// otherwise.
shuffle_kernel best_shuffle_kernel();

// The order of `total` lines (below 2^128) under one key, ready for
// batches.
struct batch_shuffle {
    shuffle_key key;
    wide_count total = 0;
    unsigned half_bits = 0;
    shuffle_kernel kernel = shuffle_kernel::portable;
    // The portable kernel's round functions where halves have 16 bits or
    // fewer: round r's F(R) at (r << half_bits) + R; empty otherwise.
    std::vector<std::uint16_t> tables;
};

batch_shuffle make_batch_shuffle(const shuffle_key& key, wide_count total, shuffle_kernel kernel = best_shuffle_kernel());

// lines[k] = π(first + k) for k < count, count <= shuffle_batch_lines, and
// first + count <= total, which is below 2^64.
void permute_batch(const batch_shuffle& order, std::uint64_t first, std::size_t count, std::uint64_t* lines);

// The same for any total below 2^128.
void permute_wide_batch(const batch_shuffle& order, wide_count first, std::size_t count, wide_count* lines);
