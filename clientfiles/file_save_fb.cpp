// The save path of THVIBDACFileUpdate (its contract: file_update_fb.h): the before-save event,
// the checks of the stored name, the content into a new blob (compressed when the flags ask for
// it), then the row's statement with the name, the digest of the plain content, the blob, the
// flags and the platform set bound to its markers.

#include <algorithm>

#include "clientfiles/file_update_fb.h"
#include "common/version.h"
#include "database/connection/connection_helper.h"
#include "database/connection/sqlvar_helpers.h"
#include "platform/base/utf8_validity.h"
#include "platform/fb/blob.h"
#include "platform/fb/statement.h"

void THVIBDACFileUpdate::SaveFileToDB(const std::string& FileName, const std::string& FileNameInDB,
                                      TFileUpdateFlags aFlags, THOSPlatforms APlatforms) {
  CheckDatabase();
  if (CompressFiles) aFlags.Include(TFileUpdateFlag::fufFlexCompress);
  DoSaveFileToDB(FileName, FileNameInDB, aFlags, APlatforms);
  CommitTransaction();
}

void THVIBDACFileUpdate::SaveFileToDB(const std::string& FileName, TFileUpdateFlags aFlags, THOSPlatforms APlatforms) {
  SaveFileToDB(FileName, FileName, aFlags, APlatforms);
}

void THVIBDACFileUpdate::SaveDirToDB(const std::string& ASrcDir, const std::string& ADBDestDir,
                                     TFileUpdateFlags aFlags, const std::string& AFileExt, THOSPlatforms APlatforms) {
  CheckDatabase();
  if (CompressFiles) aFlags.Include(TFileUpdateFlag::fufFlexCompress);
  DoSaveDirToDB(ASrcDir, ADBDestDir, aFlags, AFileExt, APlatforms);
  CommitTransaction();
}

bool THVIBDACFileUpdate::OdsAtLeast11_1() {
  const auto major = static_cast<uint16_t>(FDatabase->DatabaseInfo().IntegerItem(isc_info_ods_version));
  const auto minor = static_cast<uint16_t>(FDatabase->DatabaseInfo().IntegerItem(isc_info_ods_minor_version));
  return THDBVersion(major, minor, 0, 0) >= THDBVersion("11.1");
}

void THVIBDACFileUpdate::DoSaveFileToDB(const std::string& FileName, const std::string& FileNameInDB,
                                        TFileUpdateFlags AFlags, THOSPlatforms APlatforms) {
  const bool withPlatform = !APlatforms.Empty();
  CheckDatabase();
  PrepareTransaction();
  FInternalTransaction->EnsureActive();

  std::string storedName = FileNameInDB;
  bool goOn = true;
  if (OnBeforeSaveFileToDB) OnBeforeSaveFileToDB(this, storedName, goOn, AFlags, APlatforms);
  if (!goOn) return;
  // An empty stored name names no file on any workstation.
  if (storedName.empty()) RaiseErrorFmt("Chybná název souboru:\r\n%s", storedName);
  // Each file is one row under its own name: a name the connection's charset cannot spell would
  // be stored as another ("???.txt"), one row for all such files.
  if (FDatabase->FromClientText(FDatabase->ToClientText(storedName)) != storedName)
    RaiseErrorFmt("Jméno souboru \"%s\" nelze uložit v kódování spojení s databází (%s)",
                  EscapeForMessage(storedName), FDatabase->Charset);
  DoProgress(Format("Ukládám soubor \"%s\"", EscapeForMessage(StoredFileName(storedName))), fuoSaveFile, 0);

  TFileStream file(FileName, TFileStream::Mode::fmOpenRead);

  std::string sql;
  bool isUpdate = false;
  if (OdsAtLeast11_1()) {
    sql = GetUpdateOrInsertSQL(withPlatform);
  } else {
    const std::string countSql = FormatSQL("select count(*) from %0:s where %1:s = ?", false);
    const Variant count = TIBCConnectionHelper(*FDatabase).QueryValueParams(countSql, 0, {Variant(storedName)}, nullptr);
    isUpdate = !count.IsEmptyOrNull() && count.AsInt64() > 0;
    sql = isUpdate ? GetUpdateSQL(withPlatform) : GetInsertSQL(withPlatform);
  }
  const std::string text = FDatabase->ToClientText(sql);

  TIBCStatement statement(*FDatabase, *FInternalTransaction);
  statement.Prepare(text, static_cast<int>(std::count(text.begin(), text.end(), '?')));

  const int64_t rows =
      ExecSaveStatement(statement, file, storedName, AFlags, APlatforms, withPlatform, isUpdate);
  if (rows == 0) RaiseError("Vložení záznamu nebylo úspěšné");
}

int64_t THVIBDACFileUpdate::ExecSaveStatement(TIBCStatement& AStatement, TFileStream& AFile,
                                              const std::string& AFileNameInDB, TFileUpdateFlags AFlags,
                                              THOSPlatforms APlatforms, bool AWithPlatform, bool AIsUpdate) {
  TIBCBlob blob(FDatabase, FInternalTransaction.get());
  blob.Cached = false;
  SaveStreamToBlob(blob, AFile, Format("Načítám \"%s\"", EscapeForMessage(AFileNameInDB)),
                   AFlags.Contains(TFileUpdateFlag::fufFlexCompress));
  const TSha512Digest digest = CalcStreamHash(AFile);

  TSQLDA& descriptor = AStatement.Params();
  int index = 0;
  auto next = [&] { return TSQLVARAccessorHelper(descriptor.Vars(index++)); };
  // The name goes in as CHAR of its exact length, which the server converts to the column's
  // type: the client library reads a VARCHAR entry's count and then sqllen more bytes, so an
  // entry whose sqllen already counts the 2-byte prefix would be read beyond its buffer.
  auto nextName = [&] {
    TSQLVARAccessor var = descriptor.Vars(index);
    var.SetSqlType(static_cast<int16_t>(SQL_TEXT | (var.sqltype() & 1)));
    return next();
  };
  nextName().SetAsString(AFileNameInDB);
  next().SetAsBytes(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  next().SetAsBlobID(blob);
  next().SetAsInteger(AFlags.ToByte());
  if (AWithPlatform) next().SetAsInteger(APlatforms.ToByte());
  if (AIsUpdate) {
    nextName().SetAsString(AFileNameInDB);
    if (AWithPlatform) next().SetAsInteger(APlatforms.ToByte());
  }

  AStatement.Execute();
  return AStatement.RecordsWritten();
}

void THVIBDACFileUpdate::SaveStreamToBlob(TIBCBlob& ABlob, TStream& ASource, const std::string& AMsg,
                                          bool ACompressed) {
  CheckDatabase();
  IHDBCompressorPtr compressor = ACompressed ? GetCompressor() : IHDBCompressorPtr();
  DoProgress(AMsg, fuoSaveBlobStart, 0);
  try {
    TIBCConnectionHelper(*FDatabase).SaveStreamToBlob(ABlob, ASource, this, compressor.get());
  } catch (...) {
    DoProgress(AMsg, fuoSaveBlobEnd, 0);
    throw;
  }
  DoProgress(AMsg, fuoSaveBlobEnd, 0);
}
