#include "cover_algebra.h"

#include <algorithm>

// Three constructions, each from its textbook description (Hedayat, Sloane
// and Stufken, "Orthogonal Arrays", 1999; Colbourn, "Combinatorial aspects
// of covering arrays", 2004):
//
// Strength 1: line i gives position j the value i mod count_j; as many
// lines as the largest count, which no set can do with fewer.
//
// Strength 2, every count 2 (Kleitman and Spencer, 1973; Katona, 1973):
// N lines cover k positions whenever C(N-1, ceil(N/2)) >= k, and no fewer
// lines can. The first line is all zeros; each position's column below it
// is the indicator of its own ceil(N/2)-subset of the other N-1 lines. Two
// distinct subsets of one size each have a line the other lacks (1 0 and
// 0 1), and two of more than half of N-1 lines share one (1 1).
//
// Strength t, counts at most a prime power q and at most q+1 positions
// (Bush, 1952): the q^t polynomials f of degree below t over GF(q), one a
// line; position j < q takes f(element j), position q takes f's
// coefficient of x^(t-1). Any t of the positions determine f (Lagrange,
// or the leading coefficient and t-1 values), so each of the q^t lines
// gives a different combination: every combination appears exactly once.
// A position of fewer than q values takes each field element's number mod
// its count, which still gives every one of its values.

namespace {

struct field {
    std::uint32_t q = 0;
    std::uint32_t p = 0;
    std::vector<std::uint32_t> multiply;   // q * q, for a prime power; empty for a prime
    std::vector<std::uint32_t> add;

    std::uint32_t plus(std::uint32_t a, std::uint32_t b) const
    {
        return add.empty() ? (a + b) % q : add[a * q + b];
    }
    std::uint32_t times(std::uint32_t a, std::uint32_t b) const
    {
        return multiply.empty() ? static_cast<std::uint32_t>(std::uint64_t{a} * b % q) : multiply[a * q + b];
    }
};

// The prime of which n is a power, 0 when there is none.
std::uint32_t prime_of(std::uint32_t n)
{
    if (n < 2)
        return 0;
    std::uint32_t p = 2;
    while (static_cast<std::uint64_t>(p) * p <= n && n % p != 0)
        ++p;
    if (n % p != 0)
        return n;   // n is prime
    while (n % p == 0)
        n /= p;
    return n == 1 ? p : 0;
}

// Elements of GF(p^m) as polynomials over GF(p) in base p digits.
std::uint32_t polynomial_product(std::uint32_t a, std::uint32_t b, std::uint32_t p, std::uint32_t m,
                                 const std::vector<std::uint32_t>& modulus)
{
    std::vector<std::uint32_t> x(m), y(m), z(2 * m, 0);
    for (std::uint32_t i = 0; i < m; ++i, a /= p, b /= p) {
        x[i] = a % p;
        y[i] = b % p;
    }
    for (std::uint32_t i = 0; i < m; ++i)
        for (std::uint32_t j = 0; j < m; ++j)
            z[i + j] = (z[i + j] + x[i] * y[j]) % p;
    // Reduce by the monic modulus of degree m (coefficients 0 .. m-1 given).
    for (std::uint32_t d = 2 * m - 1; d >= m; --d) {
        const std::uint32_t top = z[d];
        z[d] = 0;
        for (std::uint32_t i = 0; i < m; ++i)
            z[d - m + i] = (z[d - m + i] + (p - modulus[i]) * top) % p;
    }
    std::uint32_t product = 0;
    for (std::uint32_t i = m; i-- > 0;)
        product = product * p + z[i];
    return product;
}

std::optional<field> make_field(std::uint32_t q)
{
    field f;
    f.q = q;
    f.p = prime_of(q);
    if (f.p == 0)
        return std::nullopt;
    if (f.p == q)
        return f;
    if (q > 256)
        return std::nullopt;
    std::uint32_t m = 0;
    for (std::uint32_t n = q; n > 1; n /= f.p)
        ++m;
    // A monic modulus of degree m under which the powers of x reach every
    // non-zero element (a primitive polynomial, so irreducible), found by
    // trying them in order.
    std::vector<std::uint32_t> modulus(m);
    for (std::uint32_t code = 0; code < q; ++code) {
        for (std::uint32_t i = 0, c = code; i < m; ++i, c /= f.p)
            modulus[i] = c % f.p;
        std::uint32_t x = f.p;   // the element x
        std::uint32_t power = 1;
        std::uint32_t order = 0;
        do {
            power = polynomial_product(power, x, f.p, m, modulus);
            ++order;
        } while (power != 1 && power != 0 && order < q);
        if (power != 1 || order != q - 1)
            continue;
        f.multiply.resize(static_cast<std::size_t>(q) * q);
        f.add.resize(static_cast<std::size_t>(q) * q);
        for (std::uint32_t a = 0; a < q; ++a)
            for (std::uint32_t b = 0; b < q; ++b) {
                f.multiply[a * q + b] = polynomial_product(a, b, f.p, m, modulus);
                std::uint32_t sum = 0;
                for (std::uint32_t i = 0, u = a, v = b, w = 1; i < m; ++i, u /= f.p, v /= f.p, w *= f.p)
                    sum += (u % f.p + v % f.p) % f.p * w;
                f.add[a * q + b] = sum;
            }
        return f;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> one_at_a_time(const std::vector<std::uint32_t>& counts)
{
    const std::uint32_t lines = *std::max_element(counts.begin(), counts.end());
    std::vector<std::uint32_t> rows;
    for (std::uint32_t i = 0; i < lines; ++i)
        for (std::uint32_t count : counts)
            rows.push_back(i % count);
    return rows;
}

std::uint64_t binomial(std::uint64_t n, std::uint64_t r)
{
    std::uint64_t result = 1;
    for (std::uint64_t i = 1; i <= r; ++i) {
        result = result * (n - r + i) / i;
        if (result > (std::uint64_t{1} << 40))
            return result;   // already more than any number of positions
    }
    return result;
}

std::vector<std::uint32_t> binary_pairs(std::size_t k)
{
    std::uint32_t lines = 4;
    while (binomial(lines - 1, (lines + 1) / 2) < k)
        ++lines;
    const std::uint32_t weight = (lines + 1) / 2;
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(lines) * k, 0);
    std::vector<std::uint32_t> subset(weight);
    for (std::uint32_t i = 0; i < weight; ++i)
        subset[i] = i;
    for (std::size_t j = 0; j < k; ++j) {
        for (std::uint32_t member : subset)
            rows[(member + 1) * k + j] = 1;
        // The next weight-subset of the lines 1 .. lines-1, colex order.
        for (std::uint32_t i = 0; i < weight; ++i) {
            const std::uint32_t limit = i + 1 < weight ? subset[i + 1] : lines - 1;
            if (subset[i] + 1 < limit) {
                ++subset[i];
                for (std::uint32_t h = 0; h < i; ++h)
                    subset[h] = h;
                break;
            }
        }
    }
    return rows;
}

std::vector<std::uint32_t> bush_array(const field& f, const std::vector<std::uint32_t>& counts, int strength)
{
    const std::uint32_t q = f.q;
    std::uint64_t lines = 1;
    for (int i = 0; i < strength; ++i)
        lines *= q;
    std::vector<std::uint32_t> rows;
    rows.reserve(lines * counts.size());
    std::vector<std::uint32_t> coefficients(static_cast<std::size_t>(strength));
    for (std::uint64_t n = 0; n < lines; ++n) {
        std::uint64_t code = n;
        for (auto& c : coefficients) {
            c = static_cast<std::uint32_t>(code % q);
            code /= q;
        }
        for (std::uint32_t j = 0; j < counts.size(); ++j) {
            std::uint32_t value = coefficients.back();   // the position past the field's elements
            if (j < q) {
                value = 0;   // Horner, from the leading coefficient
                for (std::size_t i = coefficients.size(); i-- > 0;)
                    value = f.plus(f.times(value, j), coefficients[i]);
            }
            rows.push_back(value % counts[j]);
        }
    }
    return rows;
}

}  // namespace

std::optional<algebraic_set> algebraic_cover(const std::vector<std::uint32_t>& counts, int strength,
                                             std::uint64_t most_lines)
{
    const std::uint32_t widest = *std::max_element(counts.begin(), counts.end());
    if (strength == 1 && widest <= most_lines)
        return algebraic_set{one_at_a_time(counts), "one line for each value of the widest position", true};
    if (strength == 2 && widest == 2)
        return algebraic_set{binary_pairs(counts.size()), "the binary pairwise construction (Kleitman and Spencer)", true};
    // The smallest prime power that takes every count and the positions.
    for (std::uint64_t q = std::max<std::uint64_t>(widest, counts.size() - 1); q <= 65536; ++q) {
        std::uint64_t lines = 1;
        for (int i = 0; i < strength && lines <= most_lines; ++i)
            lines *= q;
        if (lines > most_lines)
            return std::nullopt;
        if (std::optional<field> f = make_field(static_cast<std::uint32_t>(q)))
            return algebraic_set{bush_array(*f, counts, strength),
                                 "an orthogonal array over GF(" + std::to_string(q) + ") (Bush)"};
    }
    return std::nullopt;
}
