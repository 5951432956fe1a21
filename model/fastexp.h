#pragma once
// exp(x) for the device equations, inline and without errno handling: the junction equations
// call it several times per device evaluation, inside the solver's innermost loop.
//
// Method: x = k ln2/16 + r with |r| <= ln2/32, so exp(x) = 2^(k/16) e^r. 2^(k/16) is
// 2^floor(k/16) times one of 16 table values (each held as its double plus the relative rounding
// error of that double), and e^r - 1 is its Taylor polynomial to r^7, whose truncation error
// (r^8/8! < 2e-18) lies far below a double's resolution. Error within 1 ulp of the true value;
// tested against std::exp. Sixteen entries fit two vector registers, so the vector form looks
// them up with register permutes instead of memory gathers.

#include <bit>
#include <cstdint>

namespace vela {

namespace fastexp_detail {

inline constexpr int kBits = 4;
inline constexpr int kSize = 1 << kBits;

// 2^(j/16) in long double by its Taylor series (compile time; |j/16 ln2| < 0.7).
constexpr long double exp2Frac(int j) {
    const long double x = static_cast<long double>(j) / kSize * 0.693147180559945309417232121458176568L;
    long double term = 1.0L, sum = 1.0L;
    for (int n = 1; n < 40; ++n) {
        term *= x / n;
        sum += term;
    }
    return sum;
}

struct Table {
    alignas(64) double hi[kSize];     // 2^(j/16) rounded to double
    alignas(64) double relLo[kSize];  // (2^(j/16) - hi) / hi
};

constexpr Table makeTable() {
    Table t{};
    for (int j = 0; j < kSize; ++j) {
        const long double v = exp2Frac(j);
        t.hi[j] = static_cast<double>(v);
        t.relLo[j] = static_cast<double>((v - static_cast<long double>(t.hi[j])) / t.hi[j]);
    }
    return t;
}

inline constexpr Table kTable = makeTable();
inline constexpr double kInvLn2N = 23.083120654223414;  // 16 / ln 2
// ln2/16 split so that k * kLn2HiN is exact for every k in range (35 significant bits).
inline constexpr double kLn2HiN = 0.043321698783984175;
inline constexpr double kLn2LoN = 1.012406886666035e-12;        // ln2/16 - kLn2HiN
inline constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer

}  // namespace fastexp_detail

// e^x for x up to 709; 0 below -708.39 (where e^x is no longer a normal double), NaN for NaN.
inline double fastExp(double x) {
    using namespace fastexp_detail;
    if (!(x > -708.39)) return x != x ? x : 0.0;
    double kd = x * kInvLn2N + kShift;
    kd -= kShift;  // nearest integer to x * 128 / ln2
    const double r = (x - kd * kLn2HiN) - kd * kLn2LoN;
    const std::int64_t k = static_cast<std::int64_t>(kd);
    const int j = static_cast<int>(k & (kSize - 1));
    const std::int64_t e = k >> kBits;  // floor(k / 16)
    const double scale = std::bit_cast<double>(std::bit_cast<std::uint64_t>(kTable.hi[j]) +
                                                (static_cast<std::uint64_t>(e) << 52));
    const double r2 = r * r;
    const double poly =
        r + r2 * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0 + r * (1.0 / 5040.0))))));
    return scale + scale * (kTable.relLo[j] + poly);
}

}  // namespace vela
