// A small timing harness: the best of several runs, so that side-by-side figures taken in
// one process are comparable.
#pragma once
#include <chrono>
#include <cstdio>

namespace vrd::bench {

template <class F>
double bestSeconds(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

inline void ratio(const char* what, double ours, double theirs, double target) {
  double r = ours / theirs;
  std::printf("%-44s %9.3f ms vs %9.3f ms  ratio %.2fx (target <= %.2fx) %s\n", what, ours * 1e3, theirs * 1e3, r,
              target, r <= target ? "ok" : "OVER");
}

}  // namespace vrd::bench
