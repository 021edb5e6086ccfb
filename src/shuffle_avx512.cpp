#include "shuffle_avx512.h"

#include "shuffled_lines_fields.h"

// Eight lines to an instruction
//
// The order. The portable kernel spends a table look-up per index and
// round; here a round is worked out for eight indices at once in 64-bit
// lanes: the xor with the key, the two multiplies (VPMULLQ, of AVX-512 DQ)
// and the shifts of shuffle_round, lane by lane, in the compiler's vector
// operators, so the numbers are the same. An index below 2^64 is held
// whole in a lane, a wider one as its two halves in two. Four vectors go
// through the rounds side by side, so that one's multiplies overlap the
// others'. The
// first pass takes indices in a row, made in the registers, and stores
// those inside the walk straight to their places. After each pass the
// lanes inside the walk and those outside are each compressed
// (VPCOMPRESSQ, to a register, then stored whole: its form that stores to
// memory is slow on some processors), the first with their places into a
// list of results, put in place once the batch is done, the others into
// the list of the next pass.
//
// The values. For line numbers below 2^32, quotient_32 of mixed_radix.h in
// each lane, the 32-bit products by VPMULUDQ, a divisor after the other.
//
// The fields. write_fields's arithmetic (shuffled_lines_fields.cpp) in
// each lane: the digits in lanes of 32 and then 16 bits, where one
// multiply serves two or four of them; the leading zeros found by counting
// the zeros below the word's lowest set bit (VPLZCNTQ, of AVX-512 CD); the
// two characters above 10^8 from a table of 22 (VPERMW, of AVX-512 BW).
//
// The kernels are built for x86-64 with GCC or Clang, in functions
// compiled for AVX-512 alone, and run only where the processor and the
// system say they can. Not on Windows: there GCC keeps the stack 16-byte
// aligned and may spill a 64-byte vector to it with an aligned store,
// which faults (GCC bug 54412), so tvq.exe takes the portable code.

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <bit>
#include <cstring>

namespace {

#define TVQ_AVX512 [[gnu::target("avx512f,avx512dq,avx512cd,avx512bw")]]

constexpr int vectors_side_by_side = 4;
constexpr std::size_t step = 8 * vectors_side_by_side;

// Eight 64-bit lanes, with the compiler's operators lane by lane.
typedef std::uint64_t lanes __attribute__((vector_size(64)));
typedef std::uint32_t lanes_32 __attribute__((vector_size(64)));
typedef std::uint16_t lanes_16 __attribute__((vector_size(64)));

// What every pass of a run needs. The halves are carried with the next
// round's key already xored in (see pass), so each round xors in the
// difference of two keys instead.
struct round_constants {
    std::uint64_t keys[shuffle_rounds];
    std::uint64_t key_steps[shuffle_rounds];   // k[r-1] xor k[r+1], with k[-1] = k[6] = 0
    std::uint64_t half_mask;
    unsigned half_bits;
    unsigned out_shift;   // 64 - half_bits
};

round_constants constants_of(const batch_shuffle& order)
{
    round_constants c;
    const auto& k = order.key.round_keys;
    for (int r = 0; r < shuffle_rounds; ++r) {
        c.keys[r] = k[r];
        c.key_steps[r] = (r > 0 ? k[r - 1] : 0) ^ (r + 1 < shuffle_rounds ? k[r + 1] : 0);
    }
    c.half_bits = order.half_bits;
    c.half_mask = order.half_bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << order.half_bits) - 1;
    c.out_shift = 64 - order.half_bits;
    return c;
}

// shuffle_round without its xor with the key: of `keyed`, the half with
// the key xored in already, lane by lane.
TVQ_AVX512 inline lanes keyed_round(const round_constants& c, lanes keyed)
{
    lanes z = keyed * shuffle_first_multiplier;
    z ^= z >> 32;
    z *= shuffle_second_multiplier;
    return z >> c.out_shift;
}

// One pass of the network over the halves in left[g] and right[g]. With
// a(-1) = L and a(0) = R, round r makes a(r+1) = a(r-1) xor F(k[r], a(r)),
// and the pass ends with (a(5), a(6)). Carried instead is
// b(r) = a(r) xor k[r] (k[-1] = k[6] = 0), the multiply's input, for which
// b(r+1) = b(r-1) xor F'(b(r)) xor k[r-1] xor k[r+1]: one xor of three a
// round in place of two.
TVQ_AVX512 inline void pass(const round_constants& c, lanes (&left)[vectors_side_by_side],
                            lanes (&right)[vectors_side_by_side])
{
    for (int g = 0; g < vectors_side_by_side; ++g)
        right[g] ^= c.keys[0];
    for (int r = 0; r < shuffle_rounds; ++r) {
        for (int g = 0; g < vectors_side_by_side; ++g) {
            const lanes next = left[g] ^ keyed_round(c, right[g]) ^ c.key_steps[r];
            left[g] = right[g];
            right[g] = next;
        }
    }
    for (int g = 0; g < vectors_side_by_side; ++g)
        left[g] ^= c.keys[shuffle_rounds - 1];
}

TVQ_AVX512 inline lanes load(__mmask8 live, const std::uint64_t* from)
{
    return reinterpret_cast<lanes>(_mm512_maskz_loadu_epi64(live, from));
}

// The lanes of `v` in `keep`, packed to the front, stored whole at `to`.
TVQ_AVX512 inline void store_compressed(std::uint64_t* to, __mmask8 keep, lanes v)
{
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi64(keep, reinterpret_cast<__m512i>(v)));
}

// a * b, lane by lane, for lanes of a below 2^32 (VPMULUDQ, cheaper than
// VPMULLQ).
TVQ_AVX512 inline lanes times(lanes a, std::uint32_t b)
{
    return reinterpret_cast<lanes>(
        _mm512_maskz_mul_epu32(0xff, reinterpret_cast<__m512i>(a), _mm512_set1_epi64(static_cast<long long>(b))));
}

// The lanes of a vector that hold one of the `n` entries left.
inline __mmask8 lanes_for(std::size_t n)
{
    return static_cast<__mmask8>(n >= 8 ? 0xff : (1u << n) - 1);
}

// How a kernel holds an index in its lanes: below 2^64, whole in one word
// (Words = 1); or as its two halves, one word each (Words = 2), for
// indices of up to 128 bits.
template <int Words>
struct index_lanes {
    lanes word[Words];
};

template <int Words>
struct walk_end {
    __m512i word[Words];   // the total as the index is held
};

template <int Words>
TVQ_AVX512 inline walk_end<Words> end_of(const batch_shuffle& order)
{
    walk_end<Words> end;
    if constexpr (Words == 1) {
        end.word[0] = _mm512_set1_epi64(static_cast<long long>(order.total));
    } else {
        end.word[0] = _mm512_set1_epi64(static_cast<long long>(order.total >> order.half_bits));
        end.word[1] = _mm512_set1_epi64(
            static_cast<long long>(order.total & ((wide_count{1} << order.half_bits) - 1)));
    }
    return end;
}

// The lanes of `live` whose index is at or past the walk's end.
template <int Words>
TVQ_AVX512 inline __mmask8 outside_of(__mmask8 live, const index_lanes<Words>& x, const walk_end<Words>& end)
{
    const auto first = reinterpret_cast<__m512i>(x.word[0]);
    if constexpr (Words == 1) {
        return _mm512_mask_cmpge_epu64_mask(live, first, end.word[0]);
    } else {
        const __mmask8 above = _mm512_mask_cmpgt_epu64_mask(live, first, end.word[0]);
        const __mmask8 level = _mm512_mask_cmpeq_epu64_mask(live, first, end.word[0]);
        return static_cast<__mmask8>(above |
                                     (level & _mm512_cmpge_epu64_mask(reinterpret_cast<__m512i>(x.word[1]), end.word[1])));
    }
}

// One pass over indices held either way.
template <int Words>
TVQ_AVX512 inline void pass_over(const round_constants& c, index_lanes<Words> (&x)[vectors_side_by_side])
{
    lanes left[vectors_side_by_side];
    lanes right[vectors_side_by_side];
    for (int g = 0; g < vectors_side_by_side; ++g) {
        left[g] = Words == 1 ? x[g].word[0] >> c.half_bits : x[g].word[0];
        right[g] = Words == 1 ? x[g].word[0] & c.half_mask : x[g].word[Words - 1];
    }
    pass(c, left, right);
    for (int g = 0; g < vectors_side_by_side; ++g) {
        if constexpr (Words == 1) {
            x[g].word[0] = left[g] << c.half_bits | right[g];
        } else {
            x[g].word[0] = left[g];
            x[g].word[1] = right[g];
        }
    }
}

// The indices still to go through a pass, and the results of later passes,
// each with its place; a step's worth of room past the end for
// whole-vector stores.
template <int Words>
struct lane_lists {
    alignas(64) std::uint64_t again[Words][shuffle_batch_lines + step];
    alignas(64) std::uint64_t where_again[shuffle_batch_lines + step];
    alignas(64) std::uint64_t done[Words][shuffle_batch_lines + step];
    alignas(64) std::uint64_t where_done[shuffle_batch_lines + step];
    std::size_t waiting = 0;
    std::size_t finished = 0;
};

// Keeps the lanes of `outside` for the next pass.
template <int Words>
TVQ_AVX512 inline void keep_for_next_pass(lane_lists<Words>& lists, __mmask8 outside, const index_lanes<Words>& x,
                                          lanes at)
{
    for (int i = 0; i < Words; ++i)
        store_compressed(lists.again[i] + lists.waiting, outside, x.word[i]);
    store_compressed(lists.where_again + lists.waiting, outside, at);
    lists.waiting += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(outside)));
}

// Puts the lanes of `inside` with the results.
template <int Words>
TVQ_AVX512 inline void keep_results(lane_lists<Words>& lists, __mmask8 inside, const index_lanes<Words>& x, lanes at)
{
    for (int i = 0; i < Words; ++i)
        store_compressed(lists.done[i] + lists.finished, inside, x.word[i]);
    store_compressed(lists.where_done + lists.finished, inside, at);
    lists.finished += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(inside)));
}

// π(first + k), k < count, into out[i][k] for each word i of the index.
template <int Words>
TVQ_AVX512 void permute_in_lanes(const batch_shuffle& order, wide_count first, std::size_t count,
                                 std::uint64_t* const (&out)[Words])
{
    const round_constants c = constants_of(order);
    const walk_end<Words> end = end_of<Words>(order);
    lane_lists<Words> lists;

    // The first pass, over indices in a row made in the registers (held in
    // halves: first's right half plus the lane's place, the carry into the
    // left half). Those inside the walk go straight to their places.
    const auto first_left = static_cast<std::uint64_t>(first >> c.half_bits);
    const auto first_right = static_cast<std::uint64_t>(first & c.half_mask);
    const lanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
    for (std::size_t j = 0; j < count; j += step) {
        __mmask8 live[vectors_side_by_side];
        index_lanes<Words> x[vectors_side_by_side];
        for (int g = 0; g < vectors_side_by_side; ++g) {
            const std::size_t from = j + 8 * g;
            live[g] = lanes_for(from < count ? count - from : 0);
            if constexpr (Words == 1) {
                x[g].word[0] = lane + from + static_cast<std::uint64_t>(first);
            } else {
                const lanes sum = lane + from + first_right;
                const lanes carry =
                    c.half_bits == 64 ? reinterpret_cast<lanes>(sum < first_right) & 1 : sum >> c.half_bits;
                x[g].word[0] = first_left + carry;
                x[g].word[1] = sum & c.half_mask;
            }
        }
        pass_over(c, x);
        for (int g = 0; g < vectors_side_by_side; ++g) {
            const std::size_t from = j + 8 * g;
            const __mmask8 outside = outside_of(live[g], x[g], end);
            const auto inside = static_cast<__mmask8>(live[g] & ~outside);
            for (int i = 0; i < Words; ++i)
                _mm512_mask_storeu_epi64(out[i] + from, inside, reinterpret_cast<__m512i>(x[g].word[i]));
            keep_for_next_pass(lists, outside, x[g], lane + from);
        }
    }
    // Then passes over those outside, until none is left. Compressed lanes
    // are stored at `waiting`, never past the vectors of the step at hand,
    // which are already loaded.
    while (lists.waiting > 0) {
        const std::size_t pending = lists.waiting;
        lists.waiting = 0;
        for (std::size_t j = 0; j < pending; j += step) {
            __mmask8 live[vectors_side_by_side];
            index_lanes<Words> x[vectors_side_by_side];
            lanes at[vectors_side_by_side];
            for (int g = 0; g < vectors_side_by_side; ++g) {
                const std::size_t from = j + 8 * g;
                live[g] = lanes_for(from < pending ? pending - from : 0);
                for (int i = 0; i < Words; ++i)
                    x[g].word[i] = load(live[g], lists.again[i] + from);
                at[g] = load(live[g], lists.where_again + from);
            }
            pass_over(c, x);
            for (int g = 0; g < vectors_side_by_side; ++g) {
                const __mmask8 outside = outside_of(live[g], x[g], end);
                keep_for_next_pass(lists, outside, x[g], at[g]);
                keep_results(lists, static_cast<__mmask8>(live[g] & ~outside), x[g], at[g]);
            }
        }
    }
    for (std::size_t f = 0; f < lists.finished; ++f)
        for (int i = 0; i < Words; ++i)
            out[i][lists.where_done[f]] = lists.done[i][f];
}

}  // namespace

bool avx512_kernel_runs()
{
    // The checks include the system's: the processor's flags alone do not
    // say that the vector registers are saved across a switch of tasks.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512bw");
}

TVQ_AVX512 void permute_batch_avx512(const batch_shuffle& order, std::uint64_t first, std::size_t count,
                                     std::uint64_t* lines)
{
    std::uint64_t* const out[1] = {lines};
    permute_in_lanes<1>(order, first, count, out);
}

TVQ_AVX512 void permute_halves_avx512(const batch_shuffle& order, wide_count first, std::size_t count,
                                      std::uint64_t* left, std::uint64_t* right)
{
    std::uint64_t* const out[2] = {left, right};
    permute_in_lanes<2>(order, first, count, out);
}

// The eight digits of each lane's number (below 10^8), one a byte, the
// first in the lowest: eight_digits of shuffled_lines_fields.cpp, in lanes
// of 32 bits, then of 16, where no product reaches 2^26.
TVQ_AVX512 inline lanes eight_digits(lanes x)
{
    const lanes x_high = times(x, 3518437209u) >> 45;   // x / 10^4, exact for x < 2^32
    const auto fours = reinterpret_cast<lanes_32>(x_high | (x - times(x_high, 10000)) << 32);
    const lanes_32 hundreds = fours * 5243 >> 19;
    const auto twos = reinterpret_cast<lanes_16>(hundreds | (fours - hundreds * 100) << 16);
    const lanes_16 tens = twos * 103 >> 10;
    return reinterpret_cast<lanes>(tens | (twos - tens * 10) << 8);
}

// The fields of eight values at once, as put_value does it for one. A
// field's 16 bytes are the two characters above 10^8, the eight below,
// and six bytes of nothing; two permutes put four fields in a row into
// each of two vectors.
TVQ_AVX512 void write_fields_avx512(const std::uint32_t* value_indices, std::size_t count, char* out)
{
    // The two characters for each number above 10^8 (0 to 21), a 16-bit
    // element each: spaces for none.
    alignas(64) std::uint16_t tops[32] = {};
    for (int high = 0; high < 22; ++high)
        tops[high] = static_cast<std::uint16_t>((high < 10 ? ' ' : '0' + high / 10) | ('0' + high % 10) << 8);
    tops[0] = ' ' | ' ' << 8;
    const __m512i top_table = _mm512_load_si512(tops);
    const __m512i first_four = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i last_four = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    for (std::size_t k = 0; k < count; k += 8) {
        const std::size_t n = count - k < 8 ? count - k : 8;
        std::uint32_t tail_indices[8] = {};
        const std::uint32_t* indices = value_indices + k;
        if (n < 8)
            indices = static_cast<const std::uint32_t*>(std::memcpy(tail_indices, indices, n * sizeof *indices));
        const lanes value = reinterpret_cast<lanes>(_mm512_maskz_cvtepu32_epi64(
                                0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices)))) + 1;
        // value / 10^8 by multiplying, exact for value < 2^31.
        const lanes high = times(value, 1441151881) >> 57;
        const lanes digits = eight_digits(value - times(high, 100000000));
        const auto nothing_above = reinterpret_cast<lanes>(high == 0);
        const lanes lowest_bit = digits & (0 - digits);
        const lanes zero_bits = (63 - reinterpret_cast<lanes>(_mm512_lzcnt_epi64(reinterpret_cast<__m512i>(lowest_bit)))) & 56;
        const lanes spaces = (((lanes{} + 1) << zero_bits) - 1) & 0x1010101010101010u & nothing_above;
        const lanes text = (digits | 0x3030303030303030u) - spaces;
        const lanes top =
            reinterpret_cast<lanes>(_mm512_permutexvar_epi16(reinterpret_cast<__m512i>(high), top_table)) & 0xffff;
        const auto head = reinterpret_cast<__m512i>(top | text << 16);
        const auto tail = reinterpret_cast<__m512i>(text >> 48);
        char* at = out + k * field_stride;
        if (n == 8) {
            _mm512_storeu_si512(at, _mm512_permutex2var_epi64(head, first_four, tail));
            _mm512_storeu_si512(at + 64, _mm512_permutex2var_epi64(head, last_four, tail));
        } else {
            _mm512_mask_storeu_epi64(at, lanes_for(2 * n), _mm512_permutex2var_epi64(head, first_four, tail));
            _mm512_mask_storeu_epi64(at + 64, lanes_for(n > 4 ? 2 * n - 8 : 0),
                                     _mm512_permutex2var_epi64(head, last_four, tail));
        }
    }
}

// quotient_32, lane by lane, for each divisor in turn: the quotient by one
// is the number the next divides.
TVQ_AVX512 void split_lines_avx512(const std::uint64_t* lines, std::size_t count, std::span<const reciprocal> radix,
                                   std::uint32_t* values, std::size_t stride)
{
    for (std::size_t k = 0; k < count; k += 8) {
        const __mmask8 live = lanes_for(count - k);
        lanes x = load(live, lines + k);
        for (std::size_t d = 0; d < radix.size(); ++d) {
            const reciprocal& r = radix[d];
            const lanes t = times(x, r.multiplier_32) >> 32;
            const lanes q = (t + ((x - t) >> r.shift_1)) >> r.shift_2;
            const lanes digit = x - times(q, r.divisor);
            _mm512_mask_cvtepi64_storeu_epi32(values + d * stride + k, live, reinterpret_cast<__m512i>(digit));
            x = q;
        }
    }
}

#else

bool avx512_kernel_runs()
{
    return false;
}

void permute_batch_avx512(const batch_shuffle&, std::uint64_t, std::size_t, std::uint64_t*) {}

void permute_halves_avx512(const batch_shuffle&, wide_count, std::size_t, std::uint64_t*, std::uint64_t*) {}

void write_fields_avx512(const std::uint32_t*, std::size_t, char*) {}

void split_lines_avx512(const std::uint64_t*, std::size_t, std::span<const reciprocal>, std::uint32_t*, std::size_t) {}

#endif
