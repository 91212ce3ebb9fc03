/*
 * Runs and summarizes paired benchmark rounds. RunPairs alternates the two callbacks and hands
 * their figures to PairFigures, which computes medians and per-pair ratios. PrintPairedLine prints
 * the result, and WallMs supplies a wall-time figure.
 */
#include "tools/testsupport/paired_rounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int BenchPairs(int fallback) {
  const char* value = std::getenv("VARNEX_BENCH_PAIRS");
  // An unparsable setting gives atoi's 0, which the floor of 5 raises; so does any value below 5.
  int pairs = value && *value ? std::atoi(value) : fallback;
  return std::max(pairs, 5);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  // For {3, 1, 4, 2}, sorted to {1, 2, 3, 4} with middle 2, the median is (2 + 3) / 2 = 2.5; an
  // odd count takes the middle element alone.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

TPairedResult RunPairs(int pairs, const std::function<double()>& ours, const std::function<double()>& peer) {
  std::vector<double> oursFigures, peerFigures;
  for (int i = 0; i < pairs; ++i) {
    // Ours always runs first in each pair.
    oursFigures.push_back(ours());
    peerFigures.push_back(peer());
  }
  return PairFigures(oursFigures, peerFigures);
}

TPairedResult PairFigures(const std::vector<double>& ours, const std::vector<double>& peer) {
  std::vector<double> ratios;
  // Extra figures on the longer side are ignored, and pairs counts only matched ones; ours {10,
  // 12} and peer {20, 24} give ratios 0.5 and 0.5.
  for (size_t i = 0; i < ours.size() && i < peer.size(); ++i) ratios.push_back(ours[i] / peer[i]);
  // Without any pair, every field stays 0.
  if (ratios.empty()) return {};
  TPairedResult result;
  result.ours = Median(ours);
  result.peer = Median(peer);
  result.ratio = Median(ratios);
  result.minRatio = *std::min_element(ratios.begin(), ratios.end());
  result.maxRatio = *std::max_element(ratios.begin(), ratios.end());
  result.pairs = static_cast<int>(ratios.size());
  return result;
}

void PrintPairedLine(const std::string& name, const TPairedResult& r, const std::string& peer, const std::string& unit) {
  std::printf("bench %s: ours %.2f %s, %s %.2f %s, ratio %.3f (min %.3f, max %.3f, %d pairs)\n", name.c_str(), r.ours,
              unit.c_str(), peer.c_str(), r.peer, unit.c_str(), r.ratio, r.minRatio, r.maxRatio, r.pairs);
  // Flushed so each line reaches a pipe at once instead of when the buffer fills.
  std::fflush(stdout);
}

double WallMs(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  // Measured on the monotonic clock, so a change of the system time does not distort the figure.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
