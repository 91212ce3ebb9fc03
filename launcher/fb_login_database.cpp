#include "launcher/fb_login_database.h"

#include "clientfiles/file_update_fb.h"
#include "database/connection/connection_helper.h"
#include "platform/base/exceptions.h"
#include "platform/fb/transaction.h"
#include "platform/fb/variant.h"

namespace {

class TFirebirdLoginDatabase : public ILoginDatabase {
 public:
  TFirebirdLoginDatabase() : connection_("IBCConVarnex") {
    connection_.Port = "3050";
    store_.Name = "HVIBDACFileUpdate1";
    UseRegisterFileTable(store_);
    store_.SetDatabase(&connection_);
  }
  // A login that failed leaves the client library loaded with its threads running: it is shut
  // down here, so that the launcher ends as cleanly after a refused login as after a good one.
  ~TFirebirdLoginDatabase() override {
    store_.SetDatabase(nullptr);
    connection_.Close();
    if (loaded_) {
      try {
        Helper().UnloadClientLibrary();
      } catch (const std::exception&) {
        // the process ends anyway
      }
    }
  }

  TIBCConnection& Connection() override { return connection_; }
  void SetDBName(const std::string& databaseName) override { Helper().SetDBName(databaseName); }
  void Open() override {
    loaded_ = true;
    connection_.Open();
  }
  void Close() override { connection_.Close(); }
  bool Connected() override { return connection_.Connected(); }
  std::string GetCurrentRole() override { return Helper().GetCurrentRole(); }

  std::vector<std::string> QueryValues(const std::string& sql) override {
    Variant row = Helper().QueryValues(sql);
    // A query without rows gives Null; the version check cannot go on without a row.
    if (!row.IsArray()) throw Exception("Dotaz nevrátil žádný řádek: " + sql);
    std::vector<std::string> values;
    for (const Variant& value : row.AsArray()) values.push_back(VarToStr(value));
    return values;
  }

  bool InTransaction() override { return connection_.Connected() && connection_.DefaultTransaction()->Active(); }
  void Commit() override { connection_.DefaultTransaction()->Commit(); }
  void UnloadClientLibrary() override {
    Helper().UnloadClientLibrary();
    loaded_ = false;
  }
  THVDBFileUpdateBase& FileStore() override { return store_; }

 private:
  TIBCConnectionHelper Helper() { return TIBCConnectionHelper(connection_); }
  TIBCConnection connection_;
  THVIBDACFileUpdate store_;
  bool loaded_ = false;
};

}  // namespace

std::unique_ptr<ILoginDatabase> CreateFirebirdLoginDatabase() { return std::make_unique<TFirebirdLoginDatabase>(); }
