#pragma once
// Paired rounds for the benchmarks: ours and its peer run alternately (ours, peer, ours, peer
// ...), so that a change of the machine's load hits both sides alike. Every pair gives one ratio
// ours / peer of the two measured figures; a case reports the median of each side, the median
// of the pair ratios and their range. Both callbacks must measure the same way (both wall time
// of the same work) and return the figure of one round.
//
// The printed line:
//   bench <case>: ours <x> <unit>, <peer> <y> <unit>, ratio <r> (min <a>, max <b>, <n> pairs)
// With times, a ratio below 1 means ours is faster.

#include <functional>
#include <string>
#include <vector>

struct TPairedResult {
  double ours = 0;   // median of our rounds
  double peer = 0;   // median of the peer's rounds
  double ratio = 0;  // median of the pair ratios
  double minRatio = 0;
  double maxRatio = 0;
  int pairs = 0;
};

// The number of pairs a case runs: the setting VARNEX_BENCH_PAIRS, at least 5; `fallback` when
// it is not set.
int BenchPairs(int fallback = 7);

double Median(std::vector<double> values);

TPairedResult RunPairs(int pairs, const std::function<double()>& ours, const std::function<double()>& peer);
// The same from figures measured elsewhere in alternate rounds: ours[i] and peer[i] are pair i.
TPairedResult PairFigures(const std::vector<double>& ours, const std::vector<double>& peer);

void PrintPairedLine(const std::string& name, const TPairedResult& result, const std::string& peer,
                     const std::string& unit);

// Milliseconds of wall time that `work` takes.
double WallMs(const std::function<void()>& work);
