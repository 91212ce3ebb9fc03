/*
 * Manages one database attachment. It builds the DPB from the connection's settings, then attaches
 * or creates the database through the library from TGDSList. While attached it holds the handle
 * together with a shared reference to that library. Dependents such as blobs register themselves;
 * they are told before the attachment ends and again when the connection is destroyed, after its
 * free notifications have run. The default transaction is either set from outside or created and
 * owned on demand. Text is converted between UTF-8 and the charset's iconv code page, and
 * TGDSDatabaseInfo reads database information items over the same attachment.
 */
#include "platform/fb/connection.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "platform/base/text_encoding.h"
#include "platform/base/thread_locale.h"
#include "platform/fb/client_entry_points.h"
#include "platform/fb/errors.h"
#include "platform/fb/query.h"
#include "platform/fb/sql_parser.h"
#include "platform/fb/transaction.h"

namespace {

struct CharsetInfo {
  const char* name;
  int id;
  const char* codePage;  // iconv name; nullptr: bytes pass unchanged
};

// A charset missing from this table finds no entry: its text then passes unchanged and CharsetId
// answers 0.
constexpr CharsetInfo kCharsets[] = {
    {"NONE", 0, nullptr},           {"OCTETS", 1, nullptr},        {"ASCII", 2, nullptr},
    {"UNICODE_FSS", 3, nullptr},    {"UTF8", 4, nullptr},          {"ISO8859_1", 21, "ISO-8859-1"},
    {"ISO8859_2", 22, "ISO-8859-2"}, {"WIN1250", 51, "CP1250"},    {"WIN1251", 52, "CP1251"},
    {"WIN1252", 53, "CP1252"},      {"DOS852", 45, "CP852"},
};

const CharsetInfo* FindCharset(const std::string& name) {
  // Matching uses the trimmed upper-case name, so " utf8 " finds UTF8.
  const std::string upper = UpperCase(Trim(name));
  for (const auto& info : kCharsets)
    if (upper == info.name) return &info;
  return nullptr;
}

// A DPB string has a one-byte length. A longer value is refused rather than cut: a cut password
// would be a different password, and a cut UTF-8 sequence a malformed string.
void AppendDpbString(std::string& dpb, char item, const std::string& value, const std::string& connectionName,
                     const char* what) {
  // An item is laid out as the item byte, one length byte, then the value, so 255 is the largest
  // length that fits.
  if (value.size() > 255)
    throw Exception(Format("%s: the %s is longer than 255 bytes", connectionName, std::string(what)));
  dpb += item;
  dpb += static_cast<char>(value.size());
  dpb += value;
}

// Firebird 3 takes user names of at most 31 bytes, and its server aborts on a longer one: every
// attachment of every user ends. A name in double quotes counts without them, a doubled quote
// inside them as one, as the server reads it.
constexpr size_t kServerUserNameBytes = 31;

size_t ServerUserNameLength(const std::string& name) {
  // An unquoted name counts all of its bytes. As a worked case, the 6-byte name "a""b" in outer
  // quotes counts 3: a, one quote, b.
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return name.size();
  size_t length = 0;
  for (size_t i = 1; i + 1 < name.size(); ++i, ++length)
    if (name[i] == '"' && i + 2 < name.size() && name[i + 1] == '"') ++i;
  return length;
}

// Four bytes, least significant first; for example, 4096 gives 00 10 00 00.
void AppendDpbInt(std::string& dpb, char item, int value) {
  dpb += item;
  dpb += static_cast<char>(4);
  for (int i = 0; i < 4; ++i) dpb += static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

}  // namespace

TIBCConnection::TIBCConnection(std::string name)
    : Name(std::move(name)), databaseInfo_(std::make_unique<TGDSDatabaseInfo>(*this)) {}

TIBCConnection::~TIBCConnection() {
  // The callbacks and the dependents are iterated over copies, so a callback or dependent that
  // unregisters itself does not disturb the loop.
  auto notifications = freeNotifications_;
  for (auto& [id, callback] : notifications) {
    try {
      callback(this);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: free notification failed: %s\n", Name.c_str(), e.what());
    }
  }
  Close();
  ownTransaction_.reset();
  auto dependents = dependents_;
  // Dependents hear of the destruction last, after the attachment is closed and the owned
  // transaction is gone.
  for (auto* dependent : dependents) dependent->ConnectionDestroyed();
}

bool TIBCConnection::Connected() const { return iconnection_.handle_ != 0; }

std::string TIBCConnection::AttachName() const {
  // With no server the database name is used alone; otherwise, for example, server db1, no port
  // and /data/x.fdb give db1/3050:/data/x.fdb.
  if (Trim(Server).empty()) return Database;
  const std::string port = Trim(Port).empty() ? std::string("3050") : Trim(Port);
  return Trim(Server) + "/" + port + ":" + Database;
}

std::string TIBCConnection::BuildDpb() const {
  std::string dpb;
  dpb += static_cast<char>(isc_dpb_version1);
  // Every string of this DPB is UTF-8. Without this item the client converts user name, password
  // and role from the process locale's codeset first, and in the C locale any Czech letter fails
  // with "Bad international character in tag isc_dpb_password"; with it they pass unchanged.
  dpb += static_cast<char>(isc_dpb_utf8_filename);
  dpb += '\0';
  if (!Username.empty()) AppendDpbString(dpb, isc_dpb_user_name, Username, Name, "user name");
  if (!Password.empty()) AppendDpbString(dpb, isc_dpb_password, Password, Name, "password");
  if (!Trim(Role).empty()) AppendDpbString(dpb, isc_dpb_sql_role_name, Trim(Role), Name, "role name");
  if (!Trim(Charset).empty()) AppendDpbString(dpb, isc_dpb_lc_ctype, UpperCase(Trim(Charset)), Name, "charset");
  // Dialect 3 also lets the server find a role whose name is not plain upper-case ASCII.
  AppendDpbInt(dpb, isc_dpb_sql_dialect, SQLDialect);
  // The timeout is sent only for a server connection and only when it is positive.
  if (!Trim(Server).empty() && ConnectTimeoutSeconds > 0) AppendDpbInt(dpb, isc_dpb_connect_timeout, ConnectTimeoutSeconds);
  return dpb;
}

void TIBCConnection::Attach(const std::string& dpb, bool create) {
  // With no charset, NONE is used and there is no code page; an unknown charset also gives an
  // empty code page, so text passes unchanged.
  const CharsetInfo* charset = Trim(Charset).empty() ? FindCharset("NONE") : FindCharset(Charset);
  codePage_ = charset && charset->codePage ? charset->codePage : "";
  // The library is fetched before the user-name check because RaiseIBCError needs it to build the
  // error.
  std::shared_ptr<TGDS> gds = TGDSList::Get(ClientLibrary);
  if (ServerUserNameLength(Username) > kServerUserNameBytes) {
    // Answered as the server answers a user it does not know, without reaching it.
    const ISC_STATUS refused[] = {isc_arg_gds, kIscLoginError, isc_arg_end};
    RaiseIBCError(*gds, refused);
  }
  const std::string name = AttachName();
  ISC_STATUS_ARRAY status{};
  isc_db_handle handle = 0;
  {
    ScopedUtf8CType utf8;
    if (create)
      gds->isc_create_database(status, static_cast<short>(name.size()), name.c_str(), &handle,
                               static_cast<short>(dpb.size()), dpb.data(), 0);
    else
      gds->isc_attach_database(status, static_cast<short>(name.size()), name.c_str(), &handle,
                               static_cast<short>(dpb.size()), dpb.data());
  }
  // On failure neither handle nor library is stored, so Connected stays false and the local
  // reference is released.
  if (status[0] == 1 && status[1] != 0) RaiseIBCError(*gds, status);
  // Recorded with the library before the handle is stored, so a library shutdown ends this
  // attachment too.
  gds->AddAttachment(this);
  iconnection_.gds_ = std::move(gds);
  iconnection_.handle_ = handle;
}

void TIBCConnection::Open() {
  if (Connected()) return;
  Attach(BuildDpb(), false);
}

void TIBCConnection::Close() {
  if (Connected()) EndAttachment();
  // The library reference is dropped even when no attachment was open.
  iconnection_.gds_.reset();
}

void TIBCConnection::EndAttachment() noexcept {
  auto dependents = dependents_;
  // Dependents are told before the detach, so blobs close their handles while the attachment still
  // exists.
  for (auto* dependent : dependents) dependent->ConnectionClosing();
  ISC_STATUS_ARRAY status{};
  iconnection_.gds_->isc_detach_database(status, &iconnection_.handle_);
  // A broken attachment cannot be detached; its handle is dropped all the same.
  iconnection_.handle_ = 0;
  iconnection_.gds_->RemoveAttachment(this);
}

void TIBCConnection::CreateDatabase(int pageSize) {
  if (Connected()) throw Exception(Format("%s: the connection is already open", Name));
  // The attach DPB plus the creation items: the login reaches the client in the same UTF-8 form
  // as on Open, and the new attachment stays open.
  std::string dpb = BuildDpb();
  // The creation items follow the login items; a successful create leaves the connection attached.
  AppendDpbInt(dpb, isc_dpb_page_size, pageSize);
  if (!Trim(Charset).empty())
    AppendDpbString(dpb, isc_dpb_set_db_charset, UpperCase(Trim(Charset)), Name, "default character set");
  Attach(dpb, true);
}

void TIBCConnection::DropDatabase() {
  if (!Connected()) throw Exception(Format("%s: the connection is not open", Name));
  auto dependents = dependents_;
  for (auto* dependent : dependents) dependent->ConnectionClosing();
  ISC_STATUS_ARRAY status{};
  // This local reference keeps the library loaded even after Close resets the member, so
  // RaiseIBCError can still use it.
  std::shared_ptr<TGDS> gds = iconnection_.gds_;
  {
    ScopedUtf8CType utf8;  // the engine removes the file by its name
    gds->isc_drop_database(status, &iconnection_.handle_);
  }
  if (status[0] == 1 && status[1] != 0) {
    // Close ends the attachment through EndAttachment, which detaches and clears the handle.
    Close();
    RaiseIBCError(*gds, status);
  }
  // After a successful drop the attachment no longer exists, so the handle and the registration
  // are cleared without a detach.
  iconnection_.handle_ = 0;
  gds->RemoveAttachment(this);
  iconnection_.gds_.reset();
}

TIBCTransaction* TIBCConnection::DefaultTransaction() {
  // An external transaction takes precedence; otherwise one is created on first use and owned
  // until the destructor.
  if (defaultTransaction_) return defaultTransaction_;
  if (!ownTransaction_) ownTransaction_ = std::make_unique<TIBCTransaction>(this, Name + "DefaultTransaction");
  return ownTransaction_.get();
}

void TIBCConnection::SetDefaultTransaction(TIBCTransaction* transaction) { defaultTransaction_ = transaction; }

void TIBCConnection::CommitRetaining() { DefaultTransaction()->CommitRetaining(); }
void TIBCConnection::RollbackRetaining() { DefaultTransaction()->RollbackRetaining(); }

TGDS& TIBCConnection::GDS() {
  if (iconnection_.gds_) return *iconnection_.gds_;
  // Not attached: the list keeps the library; the connection takes no reference of its own, so
  // that an unload after closing is not held up by it.
  return *TGDSList::Get(ClientLibrary);
}

void TIBCConnection::SetDatabaseInfo(std::unique_ptr<TGDSDatabaseInfo> info) {
  // Passing null restores a default reader for this connection.
  databaseInfo_ = info ? std::move(info) : std::make_unique<TGDSDatabaseInfo>(*this);
}

bool TIBCConnection::IsReadOnly() { return DatabaseInfo().IntegerItem(isc_info_db_read_only) != 0; }
int TIBCConnection::DBSQLDialect() { return static_cast<int>(DatabaseInfo().IntegerItem(isc_info_db_sql_dialect)); }

void TIBCConnection::GetTableNames(std::vector<std::string>& list, bool allTables, bool onlyTables) {
  list.clear();
  std::string sql = "select trim(RDB$RELATION_NAME) from RDB$RELATIONS";
  if (!allTables) sql = AddWhere(sql, "coalesce(RDB$SYSTEM_FLAG,0) = 0");
  if (onlyTables) sql = AddWhere(sql, "RDB$VIEW_BLR is null");
  sql += " order by 1";
  // A separate transaction of its own, ended when it goes out of scope at the return.
  TIBCTransaction transaction(this, Name + "TableNames");
  TIBCQuery query(this);
  query.SetTransaction(&transaction);
  query.SetSQL(sql);
  for (query.Open(); !query.Eof(); query.Next()) list.push_back(query.Fields(0).AsString());
}

void TIBCConnection::GetFieldNames(const std::string& tableName, std::vector<std::string>& list) {
  list.clear();
  TIBCTransaction transaction(this, Name + "FieldNames");
  TIBCQuery query(this);
  query.SetTransaction(&transaction);
  query.SetSQL(
      "select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = :T order by RDB$FIELD_POSITION");
  // The table name goes in as a parameter, not into the SQL text, and is compared exactly with
  // RDB$RELATION_NAME.
  query.Params(0).SetAsString(tableName);
  for (query.Open(); !query.Eof(); query.Next()) list.push_back(query.Fields(0).AsString());
}

std::string TIBCConnection::ToClientText(std::string_view utf8) const {
  return codePage_.empty() ? std::string(utf8) : Utf8ToCodePage(utf8, codePage_);
}

std::string TIBCConnection::FromClientText(std::string_view bytes) const {
  return codePage_.empty() ? std::string(bytes) : CodePageToUtf8(bytes, codePage_);
}

int TIBCConnection::CharsetId() const {
  const CharsetInfo* info = FindCharset(Trim(Charset).empty() ? std::string("NONE") : Charset);
  return info ? info->id : 0;
}

int TIBCConnection::AddFreeNotification(std::function<void(TIBCConnection*)> callback) {
  // Ids rise with each registration, so RemoveFreeNotification removes only the callback
  // registered under that id.
  const int id = nextNotificationId_++;
  freeNotifications_.emplace_back(id, std::move(callback));
  return id;
}

void TIBCConnection::RemoveFreeNotification(int id) {
  std::erase_if(freeNotifications_, [id](const auto& entry) { return entry.first == id; });
}

void TIBCConnection::RegisterDependent(TIBCConnectionDependent* dependent) {
  // Registering the same dependent twice keeps a single entry.
  if (std::find(dependents_.begin(), dependents_.end(), dependent) == dependents_.end())
    dependents_.push_back(dependent);
}

void TIBCConnection::UnregisterDependent(TIBCConnectionDependent* dependent) { std::erase(dependents_, dependent); }

// --- database information -------------------------------------------------------------------

std::string TGDSDatabaseInfo::RawItem(unsigned char item) {
  if (!connection_.Connected()) throw Exception(Format("%s: the connection is not open", connection_.Name));
  TGDS& gds = connection_.GDS();
  // The buffer starts at 1024 bytes and grows fourfold up to 32000: 1024, 4096, 16384, 32000.
  std::string buffer(1024, '\0');
  for (;;) {
    ISC_STATUS_ARRAY status{};
    const char items[] = {static_cast<char>(item), static_cast<char>(isc_info_end)};
    gds.isc_database_info(status, connection_.Handle(), 1, items, static_cast<short>(buffer.size()), buffer.data());
    CheckIBCStatus(gds, status);
    // Walk the reply; a truncated one is asked again with a larger buffer.
    size_t pos = 0;
    bool truncated = false;
    while (pos < buffer.size()) {
      const auto code = static_cast<unsigned char>(buffer[pos]);
      if (code == isc_info_end) break;
      if (code == isc_info_truncated) {
        truncated = true;
        break;
      }
      // Fewer than 3 bytes left leave no room for an item header, so the walk stops.
      if (pos + 3 > buffer.size()) break;
      const auto length = static_cast<size_t>(gds.isc_vax_integer(&buffer[pos + 1], 2));
      pos += 3 + length;
    }
    // Only the walked part is returned, ending before isc_info_end.
    if (!truncated) return buffer.substr(0, std::min(pos, buffer.size()));
    // At the largest size a reply that is still truncated is returned as far as it was walked.
    if (buffer.size() >= 32000) return buffer.substr(0, pos);
    buffer.assign(std::min<size_t>(buffer.size() * 4, 32000), '\0');
  }
}

int64_t TGDSDatabaseInfo::IntegerItem(unsigned char item) {
  const std::string reply = RawItem(item);
  TGDS& gds = connection_.GDS();
  if (reply.size() < 3 || static_cast<unsigned char>(reply[0]) != item)
    throw Exception(Format("%s: the server gave no database information item %d", connection_.Name, static_cast<int>(item)));
  const auto length = static_cast<short>(gds.isc_vax_integer(&reply[1], 2));
  // An empty value, or one running past the reply, gives 0.
  if (length <= 0 || static_cast<size_t>(3 + length) > reply.size()) return 0;
  // An 8-byte value is read as two 4-byte halves, the low half first.
  if (length == 8) {
    return static_cast<int64_t>(static_cast<uint32_t>(gds.isc_vax_integer(&reply[3], 4))) |
           (static_cast<int64_t>(gds.isc_vax_integer(&reply[7], 4)) << 32);
  }
  return gds.isc_vax_integer(&reply[3], length);
}

std::string TGDSDatabaseInfo::TextItem(unsigned char item) {
  const std::string reply = RawItem(item);
  TGDS& gds = connection_.GDS();
  if (reply.size() < 3 || static_cast<unsigned char>(reply[0]) != item) return "";
  const auto length = static_cast<size_t>(gds.isc_vax_integer(&reply[1], 2));
  const std::string data = reply.substr(3, length);
  if (item == isc_info_version || item == isc_info_firebird_version) {
    // A count of texts, then each text with a one-byte length.
    if (data.size() < 2) return "";
    // The first byte of the data is the count; only the first text is returned.
    const auto textLength = static_cast<size_t>(static_cast<unsigned char>(data[1]));
    return data.substr(2, textLength);
  }
  return data;
}

std::vector<std::string> TGDSDatabaseInfo::UserNames() {
  const std::string reply = RawItem(isc_info_user_names);
  TGDS& gds = connection_.GDS();
  std::vector<std::string> names;
  size_t pos = 0;
  // Each name comes as its own item: item byte, two-byte length, then a one-byte name length and
  // the name. The loop stops at the first other item.
  while (pos + 3 <= reply.size() && static_cast<unsigned char>(reply[pos]) == isc_info_user_names) {
    const auto length = static_cast<size_t>(gds.isc_vax_integer(&reply[pos + 1], 2));
    if (length > 0 && pos + 3 + length <= reply.size()) {
      const auto nameLength = static_cast<size_t>(static_cast<unsigned char>(reply[pos + 3]));
      // The name is cut to length minus one so it stays inside its item.
      names.push_back(reply.substr(pos + 4, std::min(nameLength, length - 1)));
    }
    pos += 3 + length;
  }
  return names;
}
