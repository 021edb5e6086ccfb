// The AVX-512 kernels of a shuffled run, eight lines to an instruction: a
// batch of the order (shuffle_batch.h), its line numbers into values
// (mixed_radix.h), and fields of values (shuffled_lines_fields.h); the
// same numbers and the same text as the portable code.
#pragma once

#include <cstddef>
#include <cstdint>

#include <span>

#include "mixed_radix.h"
#include "shuffle_batch.h"

// Whether this build has the kernel and this processor and system run it
// (AVX-512 F, DQ, CD and BW, and the system saves the vector registers).
bool avx512_kernel_runs();

// permute_batch: `order` of fewer than 2^64 lines, half_bits >= 1.
void permute_batch_avx512(const batch_shuffle& order, std::uint64_t first, std::size_t count, std::uint64_t* lines);

// The halves of π(first + k), k < count, for any total below 2^128,
// half_bits >= 1: the left into left[k], the right into right[k].
void permute_halves_avx512(const batch_shuffle& order, wide_count first, std::size_t count, std::uint64_t* left,
                           std::uint64_t* right);

// write_fields.
void write_fields_avx512(const std::uint32_t* value_indices, std::size_t count, char* out);

// For line numbers below 2^32: lines[k] into its digits in the mixed radix
// of `radix`, the last digit first: values[d * stride + k] = the digit of
// radix[d], for k < count.
void split_lines_avx512(const std::uint64_t* lines, std::size_t count, std::span<const reciprocal> radix,
                        std::uint32_t* values, std::size_t stride);
