#pragma once
// Operations added to the database connection: checks and error texts, statements and queries,
// metadata existence checks and name lists, DDL and object descriptions, privileges, server
// version and attachments, client-library unload, blob transfer through a compressor, and the
// connection target and current role.
//
// TIBCConnectionHelper holds only a reference to the connection it works on:
//   TIBCConnectionHelper(connection).QueryValue("select ...", 0);
//
// Transaction rule: every operation takes an optional transaction last. A given transaction must
// serve the connection and is never committed or rolled back here; without one, statements run in
// the connection's DefaultTransaction and queries in a private transaction that is rolled back
// (a connection in disconnected mode commits its queries) and freed before the call returns.
//
// Names pasted into SQL: a plain name ([A-Za-z][A-Za-z0-9_$]*) is written as the templates write
// it, any other name in double quotes with its double quotes doubled, so no name can widen a
// statement; descriptions are literals with doubled apostrophes or parameter values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/version.h"
#include "compression/compressor.h"
#include "database/connection/privileges.h"
#include "platform/base/format.h"
#include "platform/base/progress.h"
#include "platform/base/streams.h"
#include "platform/base/string_list.h"
#include "platform/fb/blob.h"
#include "platform/fb/client_library.h"
#include "platform/fb/connection.h"
#include "platform/fb/errors.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"
#include "platform/fb/variant.h"

class EHIBDACClassHelperError : public Exception {
 public:
  using Exception::Exception;
};

using THDBStringArray = std::vector<std::string>;

// Object kinds with the ordinals of the Firebird system tables (RDB$OBJECT_TYPE, RDB$USER_TYPE).
// Other ordinals may be passed (scripts pass integers) and are treated as kinds without entry.
enum TFBDBObjectType : int32_t {
  otTable = 0,
  otView = 1,
  otTrigger = 2,
  otProcedure = 5,
  otExpressionIndex = 6,
  otException = 7,
  otUser = 8,
  otColumn = 9,
  otIndex = 10,
  otRole = 13,
  otGenerator = 14,
  otFunction = 15,
};

// Raises the bare "Stornováno uživatelem" when AContinue is false.
void CheckContinue(bool AContinue);
// ASQL with ACondition added to the WHERE clause of its select (platform/fb/sql_parser.h).
std::string AddWhereCondition(const std::string& ASQL, const std::string& ACondition);
// The trimmed text, or Null when nothing remains.
Variant StrToVariantOrNull(const std::string& AText);
// "VIEW", "TRIGGER", "PROCEDURE", "EXCEPTION", "USER", "ROLE", "GENERATOR", "FUNCTION"; any other
// kind raises the bare "Neznámý typ databázového objektu %d".
std::string FBDBObjectTypeKeyword(TFBDBObjectType AObjectType);

struct EIBCErrorHelper {
  static int32_t GetErrorNumber(const EIBCError& AError) { return AError.ErrorNumber(); }
  // The server refused the user name and password (335544472).
  static bool IsLoginError(const EIBCError& AError) { return AError.ErrorNumber() == kIscLoginError; }
};

struct TIBCQueryHelper {
  // Cached updates, fetch all, local master-detail on, deferred blob read off, auto-commit on.
  static void SetDisconnectedMode(TIBCQuery& AQuery);
};

// Version-text parsing of the database information (isc_info_firebird_version and
// isc_info_version texts).
struct TGDSDatabaseInfoHelper {
  explicit TGDSDatabaseInfoHelper(TGDSDatabaseInfo& info) : info_(info) {}
  bool IsFirebird();
  void GetServerVersion(THDBVersion& AVersion);
  uint16_t ServerMajorVersion();
  uint16_t ServerMinorVersion();
  uint16_t ServerBuild();
  uint16_t ServerRelease();
  // The first run of digits and dots converted as a version; a text without any converted as a
  // whole. On a conversion error AVersion is cleared and the error propagates.
  static void ParseVersionText(const std::string& AText, THDBVersion& AVersion);

 private:
  TGDSDatabaseInfo& info_;
};

// Whether no library of that file name (folder part ignored) is loaded any more. References that
// other holders keep (an open connection) are never released here.
bool FreeLibraryByName(const std::string& AFileName);

class TIBCConnectionHelper {
 public:
  explicit TIBCConnectionHelper(TIBCConnection& AConnection) : c_(AConnection) {}
  TIBCConnection& Connection() const { return c_; }

  // --- errors and checks ---
  // "<Name>:\r\n<AMsg>"
  [[noreturn]] void RaiseError(const std::string& AMsg) const;
  template <typename... Args>
  [[noreturn]] void RaiseErrorFmt(std::string_view AMsg, const Args&... AArgs) const {
    RaiseError(Format(AMsg, AArgs...));
  }
  void CheckConnected() const;
  void CheckNotConnected() const;
  void CheckTransaction(const TIBCTransaction* ATransaction) const;
  void CheckBlobField(const TIBCField* AField) const;
  // Raises when the database has another attachment than the caller's own. For a user without
  // administrator rights the server lists only that user's attachments.
  void CheckSingleUser();

  // --- objects, statements and queries ---
  std::unique_ptr<TIBCQuery> CreateQuery() const;
  std::unique_ptr<TIBCSQL> CreateSQL() const;
  std::unique_ptr<TIBCTransaction> CreateTransaction() const;
  void ExecSQLStatement(const std::string& ASQL, TIBCTransaction* ATransaction = nullptr);
  Variant QueryValue(const std::string& ASQL, int32_t AFieldNo, TIBCTransaction* ATransaction = nullptr);
  Variant QueryValueParams(const std::string& ASQL, int32_t AFieldNo, const std::vector<Variant>& AParams,
                           TIBCTransaction* ATransaction = nullptr);
  // The first row as an array of its columns, or Null without rows.
  Variant QueryValues(const std::string& ASQL, TIBCTransaction* ATransaction = nullptr);
  Variant QueryValuesParams(const std::string& ASQL, const std::vector<Variant>& AParams,
                            TIBCTransaction* ATransaction = nullptr);
  int32_t QueryStrings(TStrings& AList, const std::string& ASQL, TIBCTransaction* ATransaction = nullptr);
  // Values that are missing or empty leave their parameter unassigned (NULL).
  int32_t QueryStringsParams(TStrings& AList, const std::string& ASQL, const std::vector<Variant>& AParams,
                             TIBCTransaction* ATransaction = nullptr);
  TDateTime GetServerTime();

  static std::string StringArrayToInList(const THDBStringArray& AValues);
  static std::string EncodeFieldName(const std::string& ATableName, const std::string& AFieldName);
  static bool DecodeFieldName(const std::string& AText, std::string& ATableName, std::string& AFieldName,
                              bool ARaiseError);

  // --- metadata existence checks and name lists ---
  bool DBObjectExists(TFBDBObjectType AObjectType, const std::string& AObjectName,
                      TIBCTransaction* ATransaction = nullptr);
  void CheckDBObjectExists(TFBDBObjectType AObjectType, const std::string& AObjectName,
                           TIBCTransaction* ATransaction = nullptr);
  bool RelationExists(const std::string& AName, TIBCTransaction* ATransaction = nullptr);
  bool ViewExists(const std::string& AName, TIBCTransaction* ATransaction = nullptr);
  bool ProcedureExists(const std::string& AName, TIBCTransaction* ATransaction = nullptr);
  bool IndexExists(const std::string& AName, TIBCTransaction* ATransaction = nullptr);
  bool RoleExists(const std::string& AName, TIBCTransaction* ATransaction = nullptr);
  bool GeneratorExists(const std::string& AName, TIBCTransaction* ATransaction = nullptr);
  bool FunctionExists(const std::string& AName, TIBCTransaction* ATransaction = nullptr);
  bool FieldExists(const std::string& ATableName, const std::string& AFieldName,
                   TIBCTransaction* ATransaction = nullptr);
  bool ForeignKeyConstraintExists(const std::string& AName, TIBCTransaction* ATransaction = nullptr);
  // Tables, views and system tables, names compared without regard to case.
  bool TableExists(const std::string& ATableName);
  int32_t GetRelationNames(TStrings& AList, bool ATables, bool AViews, bool ASystem, const THDBStringArray& AIgnore,
                           TIBCTransaction* ATransaction = nullptr);
  int32_t GetIndexNames(TStrings& AList, bool AActive, bool AInactive, bool ASystem, const std::string& ATableName,
                        const THDBStringArray& AIgnore, TIBCTransaction* ATransaction = nullptr);
  int32_t GetProcedureNames(TStrings& AList, const THDBStringArray& AIgnore, TIBCTransaction* ATransaction = nullptr);
  int32_t GetGeneratorNames(TStrings& AList, bool ASystem, TIBCTransaction* ATransaction = nullptr);
  std::string GetTablePrimaryKeyConstraint(const std::string& ATableName, TIBCTransaction* ATransaction = nullptr);
  bool GetComputedFieldInfo(const std::string& ATableName, const std::string& AFieldName, int32_t& APosition,
                            std::string& ASource, std::string& ADescription, TIBCTransaction* ATransaction = nullptr);

  // --- DDL and object descriptions ---
  void CreateDomain(const std::string& ADomainName, const std::string& ADataType, const std::string& ADescription,
                    TIBCTransaction* ATransaction = nullptr);
  // A position of 0 or less leaves the column where the server put it.
  void AddField(const std::string& ATableName, const std::string& AFieldName, const std::string& ADataType,
                const std::string& ADescription, int32_t APosition, TIBCTransaction* ATransaction = nullptr);
  void AlterComputedField(const std::string& ATableName, const std::string& AFieldName, const std::string& ANewSource,
                          TIBCTransaction* ATransaction = nullptr);
  void CreateGenerator(const std::string& AGenName, int64_t AValue, const std::string& ADescription,
                       TIBCTransaction* ATransaction = nullptr);
  void SetGeneratorValue(const std::string& AGenName, int64_t AValue, TIBCTransaction* ATransaction = nullptr);
  void CreateIndex(const std::string& AIndexName, const std::string& ATableName, const std::string& AColumns,
                   const std::string& ADescription, bool AUnique, bool ADescending,
                   TIBCTransaction* ATransaction = nullptr);
  void CreateRole(const std::string& ARoleName, const std::string& ADescription, TIBCTransaction* ATransaction = nullptr);
  void DropDomain(const std::string& ADomainName, TIBCTransaction* ATransaction = nullptr);
  void DropField(const std::string& ATableName, const std::string& AFieldName, TIBCTransaction* ATransaction = nullptr);
  void SetDBObjectDescription(const std::string& AObjectName, const std::string& ADescription,
                              TFBDBObjectType AObjectType, TIBCTransaction* ATransaction = nullptr);

  // --- privileges ---
  TFBDBPrivileges GetPrivileges(const std::string& AUserName, const std::string& AObjectName, TFBDBObjectType AUserType,
                                TFBDBObjectType AObjectType, TIBCTransaction* ATransaction = nullptr);
  TFBDBPrivileges GrantPrivileges(const std::string& AUserName, const std::string& AObjectName,
                                  TFBDBObjectType AUserType, TFBDBObjectType AObjectType, TFBDBPrivileges APrivileges,
                                  TIBCTransaction* ATransaction = nullptr);
  void RevokeAllPrivileges(const std::string& AUserName, const std::string& AObjectName, TFBDBObjectType AUserType,
                           TFBDBObjectType AObjectType, TIBCTransaction* ATransaction = nullptr);
  void SetPrivileges(const std::string& AUserName, const std::string& AObjectName, TFBDBObjectType AUserType,
                     TFBDBObjectType AObjectType, TFBDBPrivileges APrivileges, TIBCTransaction* ATransaction = nullptr);

  // --- server version, attachments, client library ---
  void GetServerVersion(THDBVersion& AVersion);
  THDBVersion GetServerVersion() {
    THDBVersion v;
    GetServerVersion(v);
    return v;
  }
  int32_t ServerMajorVersion();
  int32_t ServerMinorVersion();
  int32_t ServerBuild();
  int32_t ServerRelease();
  bool IsFirebirdConnect();
  bool IsFirebird20();
  bool IsFirebird21();
  bool IsFirebird25();
  bool IsFirebird30();
  // One user name per attachment into AList (may be null); true when there is exactly one.
  bool GetAttachedUserNames(TStrings* AList);
  // The client-library object for the connection's ClientLibrary (loaded when needed).
  std::shared_ptr<TGDS> GetGDS() const;
  TGDSConnection& GetIConnection() const { return c_.IConnection(); }
  // After the connection was closed: fb_shutdown, the library list cleared; true when the client
  // library is no longer loaded in the process.
  bool UnloadClientLibrary();

  // --- blob transfer ---
  // Reads the blob of AField's current row into AStream (truncated first); answers the bytes read
  // from the blob (the stored form).
  int64_t LoadBlobToStream(TIBCField& AField, TStream& AStream, IHDBProgress* ACBProgress,
                           IHDBCompressor* ACompressor);
  // The same for the blob that ABlob's ID names in ABlob's transaction, read at any time while
  // that transaction lives (the row it came from may be long passed); AIsNull reads as empty.
  int64_t LoadBlobToStream(TIBCBlob& ABlob, bool AIsNull, TStream& AStream, IHDBProgress* ACBProgress,
                           IHDBCompressor* ACompressor);
  // Writes the whole of AStream (from its start) into a new blob of ABlob; answers the bytes
  // written (the stored form). The caller keeps and commits the blob's transaction.
  int64_t SaveStreamToBlob(TIBCBlob& ABlob, TStream& AStream, IHDBProgress* ACBProgress, IHDBCompressor* ACompressor);

  // --- connection target and current role ---
  void SetDBName(const std::string& AValue);
  std::string GetCurrentRole(TIBCTransaction* ATransaction = nullptr);

 private:
  std::unique_ptr<TIBCQuery> PrepareQuery(const std::string& ASQL, TIBCTransaction* ATransaction,
                                          std::unique_ptr<TIBCTransaction>& APrivate);
  TIBCConnection& c_;
};
