#include "clientfiles/update_schedule_fb.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "compression/fxc_archive.h"

namespace {

// Stored forms up to this size are read and decompressed ahead of their row's turn, on a worker.
constexpr uint64_t kSmallStoredForm = 1 << 20;
// A content decompressed ahead is held in memory up to this size; a larger one is extracted at
// its row's turn, straight into the file.
constexpr uint64_t kAheadContentBound = 2 << 20;
// The memory for the contents decompressed ahead, beside the decoders' budget.
constexpr uint64_t kAheadContentBudget = 16ull << 20;

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Each decoding thread may hold a bzip2 decoder and a block of the highest level.
uint64_t DecoderBytesPerWorker() { return FxcExtractionShape(1, 1, 9).Bytes; }

unsigned WorkersFor(unsigned threads) {
  if (threads == 0) threads = UsableCores();
  if (threads <= 1) return 0;
  return std::clamp<unsigned>(
      static_cast<unsigned>((kFxcExtractMemoryBudget - kSmallStoredForm) / DecoderBytesPerWorker()), 1, threads);
}

}  // namespace

TUpdateSchedule::TUpdateSchedule(TUpdateRun& run, unsigned threads)
    : run_(run),
      workers_(WorkersFor(threads)),
      budget_(kFxcExtractMemoryBudget - workers_ * DecoderBytesPerWorker() + kAheadContentBudget),
      rows_(workers_, budget_, 4 * workers_ + 4) {}

void TUpdateSchedule::Add(const std::shared_ptr<TUpdateRow>& row) {
  std::pair<TOrderedRowWork::TWork, uint64_t> ahead;
  if (workers_ > 0) ahead = PrepareRowAhead(row);
  rows_.Add(
      std::move(ahead.first), [&run = run_, row](std::exception_ptr error) { run.UpdateRow(*row, error); },
      ahead.second);
}

void TUpdateSchedule::FinishAll() { rows_.FinishAll(); }

std::pair<TOrderedRowWork::TWork, uint64_t> TUpdateSchedule::PrepareRowAhead(
    const std::shared_ptr<TUpdateRow>& row) {
  // A row that holds the whole budget runs alone: nothing else is prepared until its turn is
  // over, and its extraction at the turn takes all cores.
  const uint64_t alone = budget_;
  const auto flags = TFileUpdateFlags::FromByte(row->flags);
  if (flags.Contains(TFileUpdateFlag::fufAfterRestart) || flags.Contains(TFileUpdateFlag::fufAfterDisconnect))
    return {{}, alone};
  if (!run_.NeedsWritingAhead(*row)) return {{}, 0};
  if (!run_.ReadStoredFormAhead(*row)) return {{}, 0};
  const uint64_t storedBytes = row->stored.Bytes().size();
  if (storedBytes > kSmallStoredForm) return {{}, alone};
  // A plain content is the stored form; other contents are extracted at the turn.
  const std::optional<uint64_t> contentSize = run_.PrepareDecompressionAhead(*row, kAheadContentBound);
  if (!contentSize) return {{}, storedBytes};
  return {[row = row.get()] { TUpdateRun::DecompressAhead(*row); }, storedBytes + *contentSize};
}
