/*
 * Runs one database transaction on a single connection. StartTransaction builds a parameter block
 * and starts the transaction through the connection's client entry points; End runs one of the
 * four commit or rollback calls, checks the status vector and only then fires the matching event.
 * The object registers itself as a dependent of its connection, and the two dependent hooks at the
 * end clear the handle so Active() follows the attachment. Every start and every confirmed end
 * advances the generation counter.
 */
#include "platform/fb/transaction.h"

#include <cstdio>

#include "platform/base/format.h"
#include "client_entry_points.h"
#include "platform/fb/errors.h"

namespace {

// One element of isc_start_multiple's vector: database handle, parameter block length and bytes.
struct TransactionElement {
  isc_db_handle* database;
  int tpbLength;
  const char* tpb;
};

}  // namespace

TIBCTransaction::TIBCTransaction(TIBCConnection* defaultConnection, std::string name) : Name(std::move(name)) {
  SetDefaultConnection(defaultConnection);
}

TIBCTransaction::~TIBCTransaction() {
  // With every handler cleared, the Notify calls inside End do nothing from here on.
  OnStart = OnCommit = OnRollback = OnCommitRetaining = OnRollbackRetaining = nullptr;
  if (Active()) {
    try {
      // A retaining action would leave the transaction open on a handle nobody will use again, so
      // taCommitRetaining maps to a plain commit and every other action maps to a rollback.
      End(DefaultCloseAction == TIBCTransactionAction::taCommit ||
                  DefaultCloseAction == TIBCTransactionAction::taCommitRetaining
              ? TIBCTransactionAction::taCommit
              : TIBCTransactionAction::taRollback);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: ending the transaction failed: %s\n", Name.c_str(), e.what());
      handle_ = 0;
    }
  }
  // The connection's dependent registry must not keep a pointer to this object once it is
  // destroyed.
  if (connection_) connection_->UnregisterDependent(this);
}

void TIBCTransaction::SetDefaultConnection(TIBCConnection* connection) {
  // Setting the same connection again, null included, changes nothing and does not raise even
  // while active.
  if (connection == connection_) return;
  // The handle belongs to the current attachment, so the connection may change only while no
  // transaction runs.
  if (Active()) throw Exception(Format("%s: the transaction is active", Name));
  if (connection_) connection_->UnregisterDependent(this);
  connection_ = connection;
  if (connection_) connection_->RegisterDependent(this);
}

TGDS& TIBCTransaction::GDS() const {
  // Every start and end goes through here, so each of them raises when there is no connection or
  // it is closed.
  if (!connection_ || !connection_->Connected())
    throw Exception(Format("%s: the transaction has no open connection", Name));
  return connection_->GDS();
}

void TIBCTransaction::StartTransaction() {
  if (Active()) throw Exception(Format("%s: the transaction is already active", Name));
  TGDS& gds = GDS();
  std::string tpb;
  // The block is the version tag followed by one byte per option. ReadOnly is read only here, so
  // changing it affects the next start, not a running transaction.
  tpb += static_cast<char>(isc_tpb_version3);
  tpb += static_cast<char>(ReadOnly ? isc_tpb_read : isc_tpb_write);
  tpb += static_cast<char>(isc_tpb_read_committed);
  tpb += static_cast<char>(isc_tpb_rec_version);
  tpb += static_cast<char>(isc_tpb_nowait);
  // teb points into tpb's buffer, which must stay alive until isc_start_multiple returns; the
  // count of 1 passed below is this single element.
  TransactionElement teb{connection_->Handle(), static_cast<int>(tpb.size()), tpb.data()};
  ISC_STATUS_ARRAY status{};
  gds.isc_start_multiple(status, &handle_, 1, &teb);
  // The generation and OnStart change only after the client library has confirmed the start.
  CheckIBCStatus(gds, status);
  ++generation_;
  Notify(OnStart);
}

bool TIBCTransaction::EnsureActive() {
  if (Active()) return false;
  StartTransaction();
  return true;
}

void TIBCTransaction::End(TIBCTransactionAction action) {
  if (!Active()) throw Exception(Format("%s: the transaction is not active", Name));
  TGDS& gds = GDS();
  ISC_STATUS_ARRAY status{};
  switch (action) {
    case TIBCTransactionAction::taCommit: gds.isc_commit_transaction(status, &handle_); break;
    case TIBCTransactionAction::taRollback: gds.isc_rollback_transaction(status, &handle_); break;
    case TIBCTransactionAction::taCommitRetaining: gds.isc_commit_retaining(status, &handle_); break;
    case TIBCTransactionAction::taRollbackRetaining: gds.isc_rollback_retaining(status, &handle_); break;
  }
  // The client library reports an error as status[0] == 1 with a nonzero status[1].
  if (status[0] == 1 && status[1] != 0) {
    // A rollback that fails (lost connection) still ends the transaction on our side.
    if (action == TIBCTransactionAction::taRollback) handle_ = 0;
    RaiseIBCError(gds, status);
  }
  // Every action advances the generation, plain commit and rollback as well as the retaining ones.
  ++generation_;
  switch (action) {
    case TIBCTransactionAction::taCommit: Notify(OnCommit); break;
    case TIBCTransactionAction::taRollback: Notify(OnRollback); break;
    case TIBCTransactionAction::taCommitRetaining: Notify(OnCommitRetaining); break;
    case TIBCTransactionAction::taRollbackRetaining: Notify(OnRollbackRetaining); break;
  }
}

void TIBCTransaction::Notify(const std::function<void(TIBCTransaction&)>& event) {
  if (event) event(*this);
}

void TIBCTransaction::Commit() { End(TIBCTransactionAction::taCommit); }
void TIBCTransaction::Rollback() { End(TIBCTransactionAction::taRollback); }
void TIBCTransaction::CommitRetaining() { End(TIBCTransactionAction::taCommitRetaining); }
void TIBCTransaction::RollbackRetaining() { End(TIBCTransactionAction::taRollbackRetaining); }

void TIBCTransaction::ConnectionClosing() noexcept {
  if (!Active()) return;
  try {
    // Only taCommit commits here; taCommitRetaining ends with a rollback, like both rollback
    // actions.
    End(DefaultCloseAction == TIBCTransactionAction::taCommit ? TIBCTransactionAction::taCommit
                                                               : TIBCTransactionAction::taRollback);
  } catch (const std::exception&) {
    // The attachment goes away; its transaction ends with it.
  }
  // The handle is dropped even when a commit failed, since the attachment is going away.
  handle_ = 0;
}

void TIBCTransaction::ConnectionDestroyed() noexcept {
  // No client call is made: the connection object is gone, so both pointers are simply forgotten.
  handle_ = 0;
  connection_ = nullptr;
}
