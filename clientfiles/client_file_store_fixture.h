#pragma once
// Tests of the client-file store against an embedded database: the register's file table, and a
// store bound to it over an open connection, with its application folder in a private folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "clientfiles/file_update_fb.h"
#include "compression/standard_compressors.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/temp_dir.h"

class ClientFileStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardCompressors();
    db_.Exec({"create table KLIENT_SOUBORY (JMENO_SOUBORU varchar(250) not null primary key,"
              " HASH char(64) character set octets, SOUBOR blob sub_type 0, PRIZNAK integer)"});
    connection_ = db_.NewConnection();
    connection_->Open();
    store_.Name = "HVIBDACFileUpdate1";
    UseRegisterFileTable(store_);
    store_.SetDatabase(connection_.get());
    store_.AppDir = work_.file("app");
    std::filesystem::create_directories(store_.AppDir);
  }

  EmbeddedDatabase db_;
  TempDir work_;
  std::unique_ptr<TIBCConnection> connection_;
  THVIBDACFileUpdate store_;
};
