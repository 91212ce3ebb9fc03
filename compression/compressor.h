#pragma once
// The compressor interface, its abstract base class with the steps common to every archive format,
// and the process-wide registry of compressor classes by archive extension.
//
// Typical use, with counting on (the last reference frees the compressor):
//   IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(".fxc", true));
//   compressor->CompressStream(data, archive, "");

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/interfaced_object.h"
#include "platform/base/progress.h"
#include "platform/base/streams.h"
#include "platform/base/string_list.h"
#include "platform/base/temporary_file.h"


// Raised by the compressors with the bare text.
class EHFBDBCompressError : public Exception {
 public:
  using Exception::Exception;
};

class IHDBCompressor : public virtual IInterface {
 public:
  // Writes the archive AZipFilename from the listed files; entry names relative to ARootDir
  // when it is given.
  virtual void CompressFiles(const TStrings& AFilenames, const std::string& AZipFilename,
                             const std::string& ARootDir) = 0;
  // Writes an archive holding the data of ASrc, as entry AFilename, into Adest.
  virtual void CompressStream(TStream& ASrc, TStream& Adest, const std::string& AFilename) = 0;
  virtual void CancelOperation() = 0;
  virtual bool GetAborted() = 0;
  // The entry names of the archive file; AFileList (may be null) receives them.
  virtual int32_t GetArchiveFilenames(const std::string& AZipFilename, TStrings* AFileList) = 0;
  virtual bool GetCanAbort() = 0;
  virtual IHDBProgress* GetCBProgress() = 0;
  // Describes format and settings.
  virtual std::string GetCompressType() = 0;
  // Extracts into ADestDir the entries that AFileMask selects (null: all); AFileList (may be
  // null) receives the destination paths. Answers the number of extracted entries.
  virtual int32_t ExtractFiles(const std::string& AZipFilename, const std::string& ADestDir, TStrings* AFileList,
                               const TStrings* AFileMask) = 0;
  // Writes the data of entry AFilename of the archive in ASrc into ADest.
  virtual void ExtractStream(TStream& ASrc, TStream& ADest, const std::string& AFilename) = 0;
  virtual void SetCBProgress(IHDBProgress* AValue) = 0;
  virtual void SetPassword(const std::string& AValue) = 0;
};

using IHDBCompressorPtr = TInterfacePtr<IHDBCompressor>;

class THDBCompressor;

// A class reference: what the registry holds for one back-end class. It answers the class's
// archive extension and creates an object of the class without needing one.
struct THDBCompressorClassInfo {
  std::string (*GetArchiveExt)();
  THDBCompressor* (*Create)(bool AUseRefCount);
};
using THDBCompressorClass = const THDBCompressorClassInfo*;

class THDBCompressor : public THDBInterfacedObject, public IHDBCompressor {
 public:
  explicit THDBCompressor(bool AUseRefCount);
  ~THDBCompressor() override;

  // The template operations: checks, progress text and rewinding around the back-end's work.
  void CompressFiles(const TStrings& AFilenames, const std::string& AZipFilename,
                     const std::string& ARootDir) override;
  void CompressStream(TStream& ASrc, TStream& Adest, const std::string& AFilename) override;
  int32_t ExtractFiles(const std::string& AZipFilename, const std::string& ADestDir, TStrings* AFileList,
                       const TStrings* AFileMask) override;
  void ExtractStream(TStream& ASrc, TStream& ADest, const std::string& AFilename) override;
  // Packs every file under ADir, depth first, with ADir as the root.
  void CompressDir(const std::string& ADir, const std::string& AZipFilename);
  // Raises "Soubor \"%s\" neexistuje" for the first listed name that is not an existing file.
  void CheckFilesExist(const TStrings& AList);

  bool GetAborted() override { return FAborted; }
  bool GetCanAbort() override { return true; }
  bool CanAbort() { return GetCanAbort(); }
  // Sets the aborted flag, but only when CanAbort.
  void CancelOperation() override;
  IHDBProgress* GetCBProgress() override { return FCBProgress.get(); }
  void SetCBProgress(IHDBProgress* AValue) override { FCBProgress = AValue; }
  virtual std::string GetPassword() = 0;
  const THDBProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(THDBProgressEvent AValue) { FOnProgress = std::move(AValue); }
  const std::string& CurrentProgressMsg() const { return FCurrentProgressMsg; }

  // One report to OnProgress, then to CBProgress; a false answer to a cancellable kind cancels.
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg);

  // The registry. Lookup ignores the case of ASCII letters; an unknown extension raises Exception
  // "Pro archiv \"%s\" není registrován žádný kompresor" or answers null.
  static void RegisterCompressor(THDBCompressorClass AClass);
  static void UnregisterCompressor(THDBCompressorClass AClass);
  static THDBCompressorClass GetCompressorClassForArchiveExt(const std::string& AExt, bool ARaiseError);
  // A new compressor of the registered class; the caller owns it (counting off) or takes an
  // interface reference to it (counting on).
  static THDBCompressor* CreateCompressorForExt(const std::string& AExt, bool AUseRefCount);
  // The registered classes in registration order.
  static std::vector<THDBCompressorClass> RegisteredCompressors();

  // The class reference of back-end class T (T has a static GetArchiveExt and a constructor
  // taking AUseRefCount).
  template <typename T>
  static THDBCompressorClass ClassOf() {
    static const THDBCompressorClassInfo info{&T::GetArchiveExt,
                                              [](bool use) -> THDBCompressor* { return new T(use); }};
    return &info;
  }
  template <typename T>
  static void RegisterCompressor() {
    RegisterCompressor(ClassOf<T>());
  }
  template <typename T>
  static void UnregisterCompressor() {
    UnregisterCompressor(ClassOf<T>());
  }

  // One wildcard mask: "*" any run, "?" one character. An empty mask, "*" and "*.*" match every
  // name; a name without a dot gets one appended first ("readme" matches "*.").
  static bool IsFileNameMatch(const std::string& AFileName, const std::string& AMask, bool ACaseSensitive);
  // Any mask of the list; false for an empty list.
  static bool IsFileNameMatch(const std::string& AFileName, const TStrings& AMasks, bool ACaseSensitive);

 protected:
  // Before an extraction writes the given paths: clears what killed writers of ours left beside
  // them, each folder once (RemoveStaleTemporaries), and holds those staging folders for the
  // extraction, so that they are made once and not once a file.
  static std::vector<std::unique_ptr<TStagingFolderHold>> PrepareStagingFoldersBeside(const TStrings& paths);
  // Raises "Stornováno uživatelem" when the aborted flag is set.
  virtual void CheckAborted();
  virtual void InitOperation();
  virtual void DoCompressFiles(const TStrings& AFilenames, const std::string& AZipFilename,
                               const std::string& ARootDir) = 0;
  virtual void DoCompressStream(TStream& ASrc, TStream& Adest, const std::string& AFilename) = 0;
  virtual int32_t DoExtractFiles(const std::string& AZipFilename, const std::string& ADestDir, TStrings* AFileList,
                                 const TStrings* AFileMask) = 0;
  virtual void DoExtractStream(TStream& ASrc, TStream& ADest, const std::string& AFilename) = 0;

  bool FAborted = false;
  int32_t FLastErrorCode = 0;
  std::string FLastErrorMsg;
  std::string FCurrentProgressMsg;
  IHDBProgressPtr FCBProgress;
  THDBProgressEvent FOnProgress;
};

// The total physical memory in whole MiB, as the back-ends choose their level by it.
uint64_t PhysicalMemoryMiB();
