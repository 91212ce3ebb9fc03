#pragma once
// A transaction on one connection (read committed, record versions, no wait).
// Destroying an active transaction ends it with DefaultCloseAction (errors are reported to
// stderr, never thrown from the destructor).
//
// The events report every start and end that the client library confirmed, whoever asked for
// it: the owner, a statement runner, a script, or the connection closing (which ends the
// transaction with DefaultCloseAction). The destructor's ending raises no event, since the
// handlers' owner may already be gone.
#include <ibase.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/fb/connection.h"

enum class TIBCTransactionAction { taCommit, taRollback, taCommitRetaining, taRollbackRetaining };

class TIBCTransaction : public TIBCConnectionDependent {
 public:
  explicit TIBCTransaction(TIBCConnection* defaultConnection = nullptr, std::string name = "IBCTransaction1");
  ~TIBCTransaction() override;
  TIBCTransaction(const TIBCTransaction&) = delete;
  TIBCTransaction& operator=(const TIBCTransaction&) = delete;

  std::string Name;
  TIBCTransactionAction DefaultCloseAction = TIBCTransactionAction::taRollback;
  bool ReadOnly = false;

  std::function<void(TIBCTransaction&)> OnStart;
  std::function<void(TIBCTransaction&)> OnCommit;
  std::function<void(TIBCTransaction&)> OnRollback;
  std::function<void(TIBCTransaction&)> OnCommitRetaining;
  std::function<void(TIBCTransaction&)> OnRollbackRetaining;

  TIBCConnection* DefaultConnection() const { return connection_; }
  void SetDefaultConnection(TIBCConnection* connection);
  // Whether this transaction works on that connection.
  bool ServesConnection(const TIBCConnection* connection) const {
    return connection != nullptr && connection == connection_;
  }

  bool Active() const { return handle_ != 0; }
  void StartTransaction();
  void Commit();
  void Rollback();
  void CommitRetaining();
  void RollbackRetaining();
  // Starts the transaction when it is not active; answers whether it did.
  bool EnsureActive();

  isc_tr_handle* Handle() { return &handle_; }
  // Changes at every start, commit retaining and rollback retaining: each of them ends every
  // savepoint of the transaction, so a savepoint lives only within one generation.
  uint64_t Generation() const { return generation_; }

  void ConnectionClosing() noexcept override;
  void ConnectionDestroyed() noexcept override;

 private:
  void End(TIBCTransactionAction action);
  void Notify(const std::function<void(TIBCTransaction&)>& event);
  TGDS& GDS() const;

  TIBCConnection* connection_ = nullptr;
  isc_tr_handle handle_ = 0;
  uint64_t generation_ = 0;
};
