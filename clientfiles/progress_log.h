#pragma once
// Progress reports recorded for a later replay in their original order. The update writes
// several files at once, but its listener must see every row's reports in the order of the rows,
// as a run on one thread would make them; a row's reports are therefore recorded while earlier
// rows are still at work and replayed when the row's turn comes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/progress.h"

struct TProgressEntry {
  bool Raw = false;            // an IHDBProgress report (Kind, Data), else a component report (Type, Progress)
  bool AnswerMatters = false;  // a compressor's report: false in the replay means cancel
  THDBProgressKind Kind = THDBProgressKind::pkProgress;
  THDBVariant Data;
  int32_t Type = 0;
  int32_t Progress = 0;
  std::string Msg;
};

using TProgressLog = std::vector<TProgressEntry>;

// An IHDBProgress report.
inline TProgressEntry RawProgressEntry(THDBProgressKind kind, const THDBVariant& data, const std::string& msg,
                                       bool answerMatters) {
  TProgressEntry entry;
  entry.Raw = true;
  entry.AnswerMatters = answerMatters;
  entry.Kind = kind;
  entry.Data = data;
  entry.Msg = msg;
  return entry;
}

// A listener for a compressor on a worker thread: records every report, answers true.
class TRecordingProgress : public IHDBProgress {
 public:
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  bool IsAborted() override { return false; }
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override {
    Log.push_back(RawProgressEntry(AKind, AData, AMsg, true));
    return true;
  }

  TProgressLog Log;
};
