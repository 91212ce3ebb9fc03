// Blob transfer through a compressor of TIBCConnectionHelper.
//
// The data move in segments of one database page through the client library's segment calls.
// Without a compressor nothing holds the whole content: segments go straight between the stream
// and the blob. With one, the stored form is held once, in a memory stream, while it is packed or
// unpacked; when reading, that stream is sized from the blob's length before the first segment.

#include <algorithm>
#include <vector>

#include "database/connection/connection_helper.h"

namespace {

// The listener's answer is ignored here. Only the percentage reports in SaveStreamToBlob, which go
// through CheckContinue, can cancel a transfer.
void Report(IHDBProgress* progress, THDBProgressKind kind, THDBVariant data, const std::string& msg) {
  CBShowProgress(progress, kind, data, msg);
}

}  // namespace

// Checks the field's connection and type before it fetches the blob, so a refused field produces
// no progress report. The blob is taken from the field's dataset by field name.
int64_t TIBCConnectionHelper::LoadBlobToStream(TIBCField& AField, TStream& AStream, IHDBProgress* ACBProgress,
                                               IHDBCompressor* ACompressor) {
  CheckBlobField(&AField);
  if (!AField.IsBlob()) RaiseErrorFmt("TField \"%s\" není typ BLOB", AField.FieldName());
  std::unique_ptr<TIBCBlob> blob = AField.DataSet()->GetBlob(AField.FieldName());
  return LoadBlobToStream(*blob, AField.IsNull(), AStream, ACBProgress, ACompressor);
}

// Returns the number of bytes read from the blob. With a compressor this is the packed size, not
// the length of the unpacked content.
int64_t TIBCConnectionHelper::LoadBlobToStream(TIBCBlob& ABlob, bool AIsNull, TStream& AStream,
                                               IHDBProgress* ACBProgress, IHDBCompressor* ACompressor) {
  // Each segment is at most one database page long, and the buffer is sized to match.
  const auto pageSize = static_cast<unsigned>(c_.DatabaseInfo().IntegerItem(isc_info_page_size));
  Report(ACBProgress, THDBProgressKind::pkProgress, int32_t{0}, "Zahajuji načítání BLOBu z databáze");
  TIBCBlob* blob = &ABlob;
  TIBCTransaction* transaction = blob->Transaction();
  // A transaction is started only if the blob's transaction is inactive, and only a transaction
  // started here is committed at the end.
  const bool startTransaction = !transaction->Active();

  TMemoryStream stored;  // the stored form when it must be unpacked
  TStream& target = ACompressor ? static_cast<TStream&>(stored) : AStream;
  // Without a compressor the caller's stream is cleared now and receives the segments directly.
  // With one, it is left untouched until the stored form has been read successfully.
  if (!ACompressor) {
    AStream.SetPosition(0);
    AStream.SetSize(0);
  }
  int64_t bytesRead = 0;
  bool failed = false;
  std::exception_ptr failure;
  try {
    if (startTransaction) {
      Report(ACBProgress, THDBProgressKind::pkProgress, int32_t{0}, "Spouštím transakci");
      transaction->StartTransaction();
    }
    if (AIsNull) {
      // A NULL blob reads as an empty one.
      Report(ACBProgress, THDBProgressKind::pkMsg, int32_t{4}, "Zahajuji načítání BLOBu z databáze");
    } else {
      blob->AllocBlob(true);
      blob->Cached = false;
      const int64_t size = blob->Size();
      if (ACompressor) stored.Reserve(static_cast<size_t>(size));
      std::vector<char> buffer(pageSize);
      // One percent of the size. nextReport starts at 0, so the first segment always reports. For
      // a 50-byte blob the step is 0, and its single segment reports 100%.
      const int64_t step = size / 100;
      int64_t nextReport = 0;
      Report(ACBProgress, THDBProgressKind::pkMsg, int32_t{4}, "Zahajuji načítání BLOBu z databáze");
      while (bytesRead < size) {
        const auto requested = static_cast<unsigned short>(std::min<int64_t>(pageSize, size - bytesRead));
        unsigned actual = 0;
        // When ReadSegment returns false the loop ends early, and bytesRead is then smaller than
        // size.
        if (!blob->ReadSegment(buffer.data(), requested, actual)) break;
        target.WriteBuffer(buffer.data(), actual);
        bytesRead += actual;
        if (bytesRead >= nextReport) {
          nextReport = bytesRead + step;
          Report(ACBProgress, THDBProgressKind::pkProgress, int64_t{100 * bytesRead / size},
                 Format("Načítám data, %d%% hotovo", 100 * bytesRead / size));
        }
      }
    }
    Report(ACBProgress, THDBProgressKind::pkMsg, int32_t{5}, "Načítání dat hotovo");
  } catch (...) {
    failed = true;
    failure = std::current_exception();
  }
  // The blob is closed even after a failure. An error from CloseBlob is reported only if nothing
  // failed earlier.
  try {
    blob->CloseBlob();
  } catch (...) {
    if (!failed) {
      failed = true;
      failure = std::current_exception();
    }
  }
  // The final 100% report is sent even when the transfer failed.
  Report(ACBProgress, THDBProgressKind::pkProgress, int32_t{100}, Format("Načítám data, %d%% hotovo", 100));
  // The commit happens before the failure is rethrown, so a transaction started here never stays
  // open.
  if (startTransaction && transaction->Active()) {
    Report(ACBProgress, THDBProgressKind::pkProgress, int32_t{0}, "Commit transakce");
    transaction->Commit();
  }
  if (failed) {
    // What was written so far is not the blob's content.
    AStream.SetPosition(0);
    AStream.SetSize(0);
    std::rethrow_exception(failure);
  }
  // Decompression starts only after the blob is closed and the transaction committed. It writes
  // into the emptied caller stream from the start of the stored form.
  if (ACompressor) {
    AStream.SetPosition(0);
    AStream.SetSize(0);
    stored.SetPosition(0);
    Report(ACBProgress, THDBProgressKind::pkMsg, int32_t{6}, "Zahajuji dekompresi souboru");
    ACompressor->ExtractStream(stored, AStream, "");
    Report(ACBProgress, THDBProgressKind::pkMsg, int32_t{7}, "Dekomprese souboru ukončena");
  }
  AStream.SetPosition(0);
  return bytesRead;
}

// The whole stream is written from position 0, whatever its current position. With a compressor
// the packed form is built in memory first and becomes the source.
int64_t TIBCConnectionHelper::SaveStreamToBlob(TIBCBlob& ABlob, TStream& AStream, IHDBProgress* ACBProgress,
                                               IHDBCompressor* ACompressor) {
  const auto pageSize = static_cast<unsigned>(c_.DatabaseInfo().IntegerItem(isc_info_page_size));
  TMemoryStream packed;
  TStream* source = &AStream;
  if (ACompressor) {
    Report(ACBProgress, THDBProgressKind::pkMsg, int32_t{0}, "Zahajuji komprimaci souboru");
    ACompressor->CompressStream(AStream, packed, "");
    Report(ACBProgress, THDBProgressKind::pkMsg, int32_t{1}, "Komprese souboru ukončena");
    source = &packed;
  }
  Report(ACBProgress, THDBProgressKind::pkProgress, int32_t{0}, "Zahajuji zápis do BLOBu");
  const int64_t length = source->Size();
  source->SetPosition(0);
  // For example, 250000 bytes give a step of 2500. With 16384-byte pages every segment passes
  // nextReport, so each of the 16 segments reports.
  const int64_t step = length / 100;
  int64_t nextReport = 0;
  int64_t bytesWritten = 0;
  Report(ACBProgress, THDBProgressKind::pkMsg, int32_t{2}, "Zahajuji zápis do BLOBu");
  bool failed = false;
  std::exception_ptr failure;
  try {
    // Creates a new blob for writing. The caller then uses its id, for example in an insert
    // parameter.
    ABlob.AllocBlob(false);
    ABlob.Cached = false;
    std::vector<char> buffer(pageSize);
    while (bytesWritten < length) {
      const auto segment = static_cast<unsigned short>(std::min<int64_t>(pageSize, length - bytesWritten));
      source->ReadBuffer(buffer.data(), segment);
      ABlob.WriteSegment(buffer.data(), segment);
      bytesWritten += segment;
      if (bytesWritten >= nextReport) {
        nextReport = bytesWritten + step;
        // Unlike the other reports, this answer is checked. A false answer throws the cancel
        // error, which is caught below so that the blob is still closed.
        CheckContinue(CBShowProgress(ACBProgress, THDBProgressKind::pkProgress, int64_t{100 * bytesWritten / length},
                                     Format("Zapisuji data, %d%% hotovo", 100 * bytesWritten / length)));
      }
    }
    Report(ACBProgress, THDBProgressKind::pkMsg, int32_t{3}, "Zápis do BLOBu ukončen");
  } catch (...) {
    failed = true;
    failure = std::current_exception();
  }
  try {
    ABlob.CloseBlob();
  } catch (...) {
    if (!failed) {
      failed = true;
      failure = std::current_exception();
    }
  }
  Report(ACBProgress, THDBProgressKind::pkProgress, int32_t{100}, Format("Zapisuji data, %d%% hotovo", 100));
  // Returns the number of bytes stored in the blob, which is the compressed size when a compressor
  // was used.
  if (failed) std::rethrow_exception(failure);
  return bytesWritten;
}
