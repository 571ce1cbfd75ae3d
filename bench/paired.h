#pragma once

// Ratios of interleaved pairs for the benchmarks: each pair runs its two sides back to back, in
// turns which one goes first, so that a slow spell of the machine weighs on both sides of the
// pairs it falls in; the verdict is on the pairs' ratios, never on one side's best run.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <fmt/format.h>

namespace kalvo::bench {

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

inline double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0)
    return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline Spread spread_of(const std::vector<double>& values) {
  if (values.empty())
    return {};
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {*low, median_of(values), *high};
}

inline std::string describe(const Spread& s, int decimals = 3) {
  return fmt::format("{:.{}f} / {:.{}f} / {:.{}f}", s.min, decimals, s.median, decimals, s.max,
                     decimals);
}

// Milliseconds taken by `run`.
inline double time_ms(const std::function<void()>& run) {
  const auto started = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
      .count();
}

struct Pairs {
  std::vector<double> subject; // the measured side, ms
  std::vector<double> base;    // the side it is compared with, ms
  std::vector<double> ratios;  // subject / base, pair by pair
};

// `pairs` pairs of one run of `subject` and one of `base`, alternating which runs first.
inline Pairs run_pairs(int pairs, const std::function<void()>& subject,
                       const std::function<void()>& base) {
  Pairs out;
  for (int pair = 0; pair < pairs; ++pair) {
    double s = 0;
    double b = 0;
    if (pair % 2) {
      s = time_ms(subject);
      b = time_ms(base);
    } else {
      b = time_ms(base);
      s = time_ms(subject);
    }
    out.subject.push_back(s);
    out.base.push_back(b);
    out.ratios.push_back(s / b);
  }
  return out;
}

} // namespace kalvo::bench
