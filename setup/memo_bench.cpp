// The installer's memo: the time AddMemoLine takes per line on an edit that already holds 1 000
// and 100 000 lines, against a plain append of the same line to a string of the same text. Rounds
// are paired (ours, peer, ours, peer ...); each line gives the medians in microseconds per line
// and the median of the pair ratios ours / peer. The growth line compares our time per line at
// 100 000 lines with the time at 1 000 (1.0 = a line costs the same however long the memo is).
// VARNEX_BENCH_PAIRS sets the number of pairs (default 7).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win/controls.h"
#include "platform/win/messages.h"
#include "setup/setup_ctrls.h"
#include "tools/testsupport/paired_rounds.h"
#include "tools/testsupport/temp_dir.h"

namespace {

constexpr int kAddedLines = 2000;
const std::string kLine = "Klientský soubor \"<app>\\data\\f123.bin\"";

std::string TextOfLines(int lines) {
  std::string text;
  for (int n = 0; n < lines; ++n) text += kLine + "\r\n";
  return text;
}

// Microseconds per line of kAddedLines lines added to an edit that holds `text`.
double OursPerLine(HWND edit, const std::string& text) {
  SetWindowText(edit, text);
  SendMessage(edit, EM_GETLINECOUNT, 0, 0);  // the text is indexed before the clock starts
  const double ms = WallMs([&] {
    for (int n = 0; n < kAddedLines; ++n) AddMemoLine(edit, kLine);
  });
  return ms * 1000 / kAddedLines;
}

// The same lines appended to a string that holds `text`.
double PeerPerLine(const std::string& text) {
  std::string memo = text;
  const double ms = WallMs([&] {
    for (int n = 0; n < kAddedLines; ++n) memo += kLine + "\r\n";
  });
  if (memo.size() != text.size() + kAddedLines * (kLine.size() + 2)) std::abort();
  return ms * 1000 / kAddedLines;
}

}  // namespace

int main() {
  TempDir runtime;
  setenv("VARNEX_RUNTIME_DIR", runtime.path().c_str(), 1);
  const HWND edit = CreateWindow(WC_EDIT, "");
  if (edit == 0) {
    std::fprintf(stderr, "memo_bench: no edit window\n");
    return 1;
  }
  double oursAt[2] = {0, 0};
  int at = 0;
  for (int lines : {1000, 100000}) {
    const std::string text = TextOfLines(lines);
    SetWindowText(edit, text);
    AddMemoLine(edit, kLine);
    if (SendMessage(edit, EM_GETLINECOUNT, 0, 0) != lines + 2) {
      std::fprintf(stderr, "memo_bench: the memo does not hold %d lines and the one added\n", lines);
      return 1;
    }
    const TPairedResult result =
        RunPairs(BenchPairs(7), [&] { return OursPerLine(edit, text); }, [&] { return PeerPerLine(text); });
    PrintPairedLine("memo_line_at_" + std::to_string(lines) + "_lines", result, "string_append", "us/line");
    oursAt[at++] = result.ours;
  }
  std::printf("bench memo_line growth: per line at 100000 / at 1000 lines x%.2f (1.0 = constant)\n",
              oursAt[1] / oursAt[0]);
  DestroyWindow(edit);
  return 0;
}
