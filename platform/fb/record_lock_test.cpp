/*
 * Tests TIBCQuery row locks against an embedded database through two connections. One connection
 * belongs to the dataset, whose single transaction the fixture keeps open. The other runs short
 * transactions whose writes must fail with a conflict while a lock is held and pass once it is
 * released. The fixture creates an upper-case keyed table, a table with quoted lower-case names
 * and a table with no key. Each test opens the dataset, moves to a row, locks it and probes the
 * row with OtherCanWrite. The cases cover lock scope, what UnLock undoes, a lock ending with its
 * transaction, quoted names, rows that cannot be locked and rows changed or deleted elsewhere.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fb/errors.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

// Two attachments to one database: the dataset's and another user's, whose writes must conflict
// with a held lock and pass once it is given back.
class RecordLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ITEMS holds rows 1 and 2 with V 10 and 20. "Mixed" stores lower-case names, which only work
    // if Lock quotes them. NOKEY has no primary key.
    db_.Exec(std::vector<std::string>{
        "create table ITEMS (ID integer not null primary key, V integer)",
        "create table \"Mixed\" (\"k\" integer not null primary key, \"v\" integer)",
        "create table NOKEY (V integer)",
        "insert into ITEMS values (1, 10)",
        "insert into ITEMS values (2, 20)",
        "insert into \"Mixed\" values (1, 10)",
        "insert into NOKEY values (1)"});
    mine_ = db_.NewConnection("Mine");
    mine_->Open();
    other_ = db_.NewConnection("Other");
    other_->Open();
    // The transaction started here stays the dataset's for the whole test, and AutoCommit is off
    // so that opening the dataset does not end it.
    transaction_ = std::make_unique<TIBCTransaction>(mine_.get(), "MyTransaction");
    transaction_->StartTransaction();
    dataset_ = std::make_unique<TIBCQuery>(mine_.get(), "Orders");
    dataset_->AutoCommit = false;
    dataset_->SetTransaction(transaction_.get());
  }

  void OpenDataset(const std::string& sql) {
    dataset_->SetSQL(sql);
    dataset_->Open();
  }

  // Whether another transaction can change the row now (it never waits); its change is undone.
  bool OtherCanWrite(const std::string& sql) {
    // This is a fresh transaction per probe, so one probe's change never carries into the next.
    TIBCTransaction transaction(other_.get(), "OtherTransaction");
    transaction.StartTransaction();
    TIBCQuery update(other_.get(), "OtherUpdate");
    update.AutoCommit = false;
    update.SetTransaction(&transaction);
    update.SetSQL(sql);
    try {
      update.Execute();
    } catch (const EIBCError& e) {
      // A write blocked by the lock raises EIBCError with a message containing "concurrent". Any
      // other server error fails this expectation but still counts as "cannot write".
      EXPECT_NE(e.IBCErrorMsg().find("concurrent"), std::string::npos) << e.IBCErrorMsg();
      return false;
    }
    // The rollback drops the probe's own change and its write lock, so the dataset can still lock
    // the row afterwards.
    transaction.Rollback();
    return true;
  }

  int ValueSeenByMe(int id) {
    // Reading through the dataset's own transaction shows its uncommitted changes, including the
    // ones UnLock undoes.
    TIBCQuery q(mine_.get(), "Check");
    q.AutoCommit = false;
    q.SetTransaction(transaction_.get());
    q.SetSQL("select V from ITEMS where ID = " + std::to_string(id));
    q.Open();
    return q.Fields(0).AsInteger();
  }

  EmbeddedDatabase db_;
  std::unique_ptr<TIBCConnection> mine_;
  std::unique_ptr<TIBCConnection> other_;
  std::unique_ptr<TIBCTransaction> transaction_;
  std::unique_ptr<TIBCQuery> dataset_;
};

TEST_F(RecordLockTest, LocksTheCurrentRowUntilUnlock) {
  OpenDataset("select ID, V from ITEMS order by ID");
  dataset_->Next();  // row 2
  // This is the baseline: before Lock, another transaction can change row 2.
  ASSERT_TRUE(OtherCanWrite("update ITEMS set V = 21 where ID = 2"));
  dataset_->Lock();
  EXPECT_TRUE(dataset_->Locked());
  EXPECT_FALSE(OtherCanWrite("update ITEMS set V = 22 where ID = 2"));
  EXPECT_TRUE(OtherCanWrite("update ITEMS set V = 11 where ID = 1")) << "only the current row is locked";
  dataset_->UnLock();
  EXPECT_FALSE(dataset_->Locked());
  EXPECT_TRUE(OtherCanWrite("update ITEMS set V = 23 where ID = 2"));
  // UnLock rolls back to a savepoint, so the transaction itself is not ended.
  EXPECT_TRUE(transaction_->Active()) << "the dataset's transaction goes on";
}

TEST_F(RecordLockTest, UnlockUndoesWhatFollowedTheLockButNotWhatCameBefore) {
  OpenDataset("select ID, V from ITEMS where ID = 1");
  TIBCQuery write(mine_.get(), "Write");
  write.AutoCommit = false;
  write.SetTransaction(transaction_.get());
  write.SetSQL("update ITEMS set V = V + 1 where ID = 1");
  // The traced values are 10 before this write and 11 after it. The second write gives 12, and
  // UnLock's rollback to the savepoint made by Lock brings the value back to 11.
  write.Execute();  // before the lock: 11
  dataset_->Lock();
  write.Execute();  // after the lock: 12
  EXPECT_EQ(ValueSeenByMe(1), 12);
  dataset_->UnLock();
  EXPECT_EQ(ValueSeenByMe(1), 11);
}

TEST_F(RecordLockTest, LockEndsWithItsTransactionAndUnlockThenDoesNothing) {
  // Each way of ending the transaction releases the lock. The dataset is reopened for every round.
  for (const char* end : {"commit retaining", "rollback retaining", "commit"}) {
    SCOPED_TRACE(end);
    if (!transaction_->Active()) transaction_->StartTransaction();
    OpenDataset("select ID, V from ITEMS where ID = 1");
    dataset_->Lock();
    ASSERT_FALSE(OtherCanWrite("update ITEMS set V = 30 where ID = 1"));
    const std::string how = end;
    if (how == "commit retaining") transaction_->CommitRetaining();
    else if (how == "rollback retaining") transaction_->RollbackRetaining();
    else transaction_->Commit();
    // Once the transaction has ended, even by a retaining commit or rollback, the row is free for
    // other writers.
    EXPECT_TRUE(OtherCanWrite("update ITEMS set V = 31 where ID = 1"));
    if (how == "commit") transaction_->StartTransaction();  // a new transaction in the same object
    // Lock recorded a generation that no longer matches, so Locked is false and UnLock runs no
    // rollback to the old savepoint.
    EXPECT_NO_THROW(dataset_->UnLock());
    EXPECT_FALSE(dataset_->Locked());
    dataset_->Close();
  }
}

TEST_F(RecordLockTest, QuotedNamesAreLockedByTheirExactNames) {
  // The lock SQL must write "Mixed" and "k" quoted. Unquoted, the server would look for MIXED and
  // K.
  OpenDataset("select \"k\", \"v\" from \"Mixed\"");
  dataset_->Lock();
  EXPECT_FALSE(OtherCanWrite("update \"Mixed\" set \"v\" = 2 where \"k\" = 1"));
  dataset_->UnLock();
  EXPECT_TRUE(OtherCanWrite("update \"Mixed\" set \"v\" = 3 where \"k\" = 1"));
}

TEST_F(RecordLockTest, RowsThatCannotBeLockedRaiseAndLeaveNoLock) {
  // The cases fail in order: an empty result gives no current row, a table has no key, the key
  // column is left out of the select list, a system table has no key, and an aggregate comes from
  // no table.
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"select ID from ITEMS where ID = 99", "Orders: no current row"},
      {"select V from NOKEY", "Orders: table NOKEY has no primary key, so its rows cannot be locked"},
      {"select V from ITEMS where ID = 1", "Orders: the key column ID of table ITEMS is not in the result"},
      {"select RDB$RELATION_ID from RDB$DATABASE",
       "Orders: table RDB$DATABASE has no primary key, so its rows cannot be locked"},
      {"select count(*) from ITEMS", "Orders: the result comes from no table, so its row cannot be locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The dataset is closed so that each case opens its own result.
    dataset_->Close();
    OpenDataset(c.sql);
    try {
      dataset_->Lock();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // A failed Lock must leave no lock recorded.
    EXPECT_FALSE(dataset_->Locked());
  }
}

// The dataset is positioned on row 1, which the other transaction then deletes and commits. The
// test expects the locking select to find no row.
TEST_F(RecordLockTest, ARowChangedOrDeletedByAnotherTransactionIsNotLocked) {
  OpenDataset("select ID, V from ITEMS order by ID");
  // Another user deletes row 1 and commits; then holds an uncommitted change of row 2.
  TIBCTransaction transaction(other_.get(), "OtherTransaction");
  transaction.StartTransaction();
  TIBCQuery change(other_.get(), "OtherChange");
  change.AutoCommit = false;
  change.SetTransaction(&transaction);
  change.SetSQL("delete from ITEMS where ID = 1");
  change.Execute();
  transaction.CommitRetaining();
  try {
    dataset_->Lock();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Orders: the row of table ITEMS to lock no longer exists");
  }
  EXPECT_FALSE(dataset_->Locked());

  // An uncommitted change of row 2 by the other transaction makes the "with lock" select fail with
  // the server's error, passed on as EIBCError.
  change.SetSQL("update ITEMS set V = 25 where ID = 2");
  change.Execute();
  dataset_->Next();
  EXPECT_THROW(dataset_->Lock(), EIBCError);
  EXPECT_FALSE(dataset_->Locked());
  transaction.Rollback();
  // Both failed attempts rolled back and released their savepoints, so this third attempt
  // succeeds.
  dataset_->Lock();  // the failed attempts left no savepoint behind that would get in the way
  EXPECT_TRUE(dataset_->Locked());
  dataset_->UnLock();
}

}  // namespace
