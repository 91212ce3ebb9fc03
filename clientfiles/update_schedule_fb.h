#pragma once
// When the steps of an update run's rows happen (the rows and their steps: update_run_fb.h).
//
// Each row's turn comes on the caller's thread only after every row before it succeeded
// (TOrderedRowWork), so an error ends the run before anything of a later row happens. Ahead of
// their turn, while earlier rows are at work, the rows whose files differ have their stored
// forms read, and small ones (stored forms up to 1 MiB, contents up to 2 MiB) decompressed into
// memory on worker threads, one decoding thread each.
//
// Memory: what the rows between their preparation and their turn hold stays within the
// extraction memory budget less the workers' decoders, plus 16 MiB for the contents decompressed
// ahead. Kept and staged rows, and rows whose stored form is larger, hold the whole budget: they
// are read and extracted at their turn, on all cores, while nothing else is prepared.

#include <cstdint>
#include <memory>
#include <utility>

#include "clientfiles/ordered_row_work.h"
#include "clientfiles/update_run_fb.h"

class TUpdateSchedule {
 public:
  // `threads`: the threads that bring files up to date at once; 0 one per core the process may
  // use, 1 every step at the row's turn on the caller's thread.
  TUpdateSchedule(TUpdateRun& run, unsigned threads);
  TUpdateSchedule(const TUpdateSchedule&) = delete;
  TUpdateSchedule& operator=(const TUpdateSchedule&) = delete;

  // Prepares what of the row can be done ahead and queues its turn; turns of earlier rows may
  // come meanwhile. The error of a turn ends the run: it is raised here or by FinishAll, and no
  // later row's turn comes.
  void Add(const std::shared_ptr<TUpdateRow>& row);
  // Waits for the turns of all rows added.
  void FinishAll();

 private:
  // What of the row can be done ahead of its turn without being seen: the work for a worker
  // (may be empty) and the bytes the row holds until its turn.
  std::pair<TOrderedRowWork::TWork, uint64_t> PrepareRowAhead(const std::shared_ptr<TUpdateRow>& row);

  TUpdateRun& run_;
  const unsigned workers_;
  const uint64_t budget_;
  TOrderedRowWork rows_;
};
