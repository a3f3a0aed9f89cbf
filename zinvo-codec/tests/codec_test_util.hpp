// Helpers shared by the codec tests: child-process probes and picture makers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zinvo/testing/support.hpp"

namespace zinvo::test {

// True inside a child started by run_child; probe tests skip otherwise.
inline bool in_child() { return std::getenv("ZINVO_TEST_CHILD") != nullptr; }

// Re-runs this test binary with only `test` selected and `env` added, and
// returns what the child printed after "PROBE:" (up to the end of the line).
inline std::string run_child(const std::string& test, std::vector<std::string> env) {
  env.push_back("ZINVO_TEST_CHILD=1");
  const auto r = zinvo::testing::run_process({"/proc/self/exe", "--gtest_filter=" + test}, {}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto at = r.out.find("PROBE:");
  if (at == std::string::npos) return "<no probe output>";
  const auto end = r.out.find('\n', at);
  return r.out.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

// A smooth picture with texture and noise: closer to camera content than
// white noise, so lossy tests see realistic coefficients.
inline std::vector<std::uint16_t> natural_plane(std::size_t w, std::size_t h, unsigned depth, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 2.0);
  const double max = (1u << depth) - 1;
  std::vector<std::uint16_t> out(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double v = 0.5 + 0.3 * std::sin(x * 0.031 + seed) * std::cos(y * 0.017) + 0.1 * std::sin((x + 2 * y) * 0.21) +
                 ((x / 37 + y / 23) % 2 ? 0.05 : -0.05);
      v = v * max + noise(rng) * (max / 255.0);
      out[y * w + x] = static_cast<std::uint16_t>(std::clamp(v, 0.0, max));
    }
  return out;
}

}  // namespace zinvo::test
