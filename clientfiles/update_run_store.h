#pragma once
// What an update run (update_run_fb.h) needs of the client-file store: the store's rules for a
// row (its local path, its before-load event, the restart folder), its reports and its progress
// listener, its compressor, the reading of a row's blob and the list of kept files. The store
// hands a run this interface, so that the run does not depend on the store's own header.

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>

#include "clientfiles/file_update_types.h"
#include "clientfiles/progress_log.h"
#include "compression/compressor.h"
#include "platform/base/progress.h"
#include "platform/base/streams.h"

class TUpdateRunStore {
 public:
  virtual ~TUpdateRunStore() = default;

  // The component errors of a store without an open database.
  virtual void CheckDatabase() = 0;
  // The local path of a stored name; a name that could leave its folder raises.
  virtual std::string LocalPath(const std::string& storedName) = 0;
  // The before-load event, which may change the path, the flags and the platforms; false passes
  // the row over.
  virtual bool BeforeLoad(std::string& path, TFileUpdateFlags& flags, THOSPlatforms& platforms) = 0;
  // One report of the store's own (its progress event's text, operation code and progress).
  virtual void Report(const std::string& msg, int32_t type, int32_t progress) = 0;
  // The listener of the blob transfers and compressors a run starts.
  virtual IHDBProgress& Listener() = 0;
  // While set, Report and the listener record their reports here instead of delivering them;
  // null delivers.
  virtual TProgressLog* Recording() const = 0;
  virtual void SetRecording(TProgressLog* log) = 0;
  // The store's compressor with the store's listener, or none when the store does not compress.
  virtual IHDBCompressorPtr Compressor() = 0;
  // The blob of a row as it is stored into `dest`, with the blob reader's reports.
  virtual void ReadStoredForm(const ISC_QUAD& blobId, bool blobNull, TStream& dest) = 0;
  // The restart folder (empty when not set) and its batch file.
  virtual std::string RestartFolder() const = 0;
  virtual std::string RestartBatchFile() const = 0;
  // Keeps a file's new content for the writing after the disconnection.
  virtual void Keep(const std::string& path, std::unique_ptr<TMemoryStream> content) = 0;
  // Raises the component error of the store (its name, a colon and a line break, the message).
  [[noreturn]] virtual void Fail(const std::string& msg) = 0;
};
