#pragma once

// Ratios of interleaved pairs for the benchmarks: each pair runs its two sides back to back, in
// turns which one goes first, so that a slow spell of the machine weighs on both sides of the
// pairs it falls in; the verdict is on the pairs' ratios, never on one side's best run.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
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

// Seconds taken by `run`.
inline double time_s(const std::function<void()>& run) {
  return time_ms(run) / 1000;
}

struct Pairs {
  std::vector<double> subject; // the measured side, ms
  std::vector<double> base;    // the side it is compared with, ms
  std::vector<double> ratios;  // subject / base, pair by pair
};

// `pairs` pairs of one run of `subject` and one of `base`, alternating which runs first; each
// pair holds what the two runs answered, the subject's first. `before_pair` and `after_pair`,
// when given, run around each pair outside the two runs: the sides' setup, and the check of what
// each side produced.
template <class Measure>
std::vector<std::pair<Measure, Measure>>
alternate_pairs(int pairs, const std::function<Measure()>& subject,
                const std::function<Measure()>& base, const std::function<void()>& before_pair = {},
                const std::function<void()>& after_pair = {}) {
  std::vector<std::pair<Measure, Measure>> out;
  for (int pair = 0; pair < pairs; ++pair) {
    if (before_pair)
      before_pair();
    if (pair % 2) {
      Measure s = subject();
      out.emplace_back(std::move(s), base());
    } else {
      Measure b = base();
      out.emplace_back(subject(), std::move(b));
    }
    if (after_pair)
      after_pair();
  }
  return out;
}

// `pairs` pairs of one run of `subject` and one of `base`, alternating which runs first, timed.
inline Pairs run_pairs(int pairs, const std::function<void()>& subject,
                       const std::function<void()>& base,
                       const std::function<void()>& before_pair = {},
                       const std::function<void()>& after_pair = {}) {
  Pairs out;
  for (const auto& [s, b] : alternate_pairs<double>(
           pairs, [&] { return time_ms(subject); }, [&] { return time_ms(base); }, before_pair,
           after_pair)) {
    out.subject.push_back(s);
    out.base.push_back(b);
    out.ratios.push_back(s / b);
  }
  return out;
}

// The ratio of each pair's base time to its subject time: the subject's rate as a fraction of the
// base's, pair by pair.
inline std::vector<double> rate_ratios(const Pairs& pairs) {
  std::vector<double> out;
  for (std::size_t i = 0; i < pairs.subject.size(); ++i)
    out.push_back(pairs.base[i] / pairs.subject[i]);
  return out;
}

// A goal on the median of the pairs' ratios: at most or at least `bound`.
struct Goal {
  enum class Kind { at_most, at_least };
  Kind kind;
  double bound;

  static Goal at_most(double bound) { return {Kind::at_most, bound}; }
  static Goal at_least(double bound) { return {Kind::at_least, bound}; }

  bool met_by(const Spread& s) const {
    return kind == Kind::at_most ? s.median <= bound : s.median >= bound;
  }
  std::string describe() const {
    return fmt::format("{} {:.2f}", kind == Kind::at_most ? "at most" : "at least", bound);
  }
};

// Prints the spread of the pairs' ratios against the goal, and whether the goal is met.
inline bool report_goal(std::string_view what, const std::vector<double>& ratios,
                        const Goal& goal) {
  const Spread s = spread_of(ratios);
  const bool met = goal.met_by(s);
  fmt::print("{}: {} (min / median / max of {} pairs; goal: median {}) {}\n", what, describe(s),
             ratios.size(), goal.describe(), met ? "met" : "MISSED");
  return met;
}

} // namespace kalvo::bench
