#pragma once
// Test seam: database information that reports the version texts of another server and forwards
// every other item to the real server.
#include <string>

#include "platform/fb/connection.h"

class FakeServerVersionInfo : public TGDSDatabaseInfo {
 public:
  FakeServerVersionInfo(TIBCConnection& connection, std::string versionText, std::string firebirdVersionText)
      : TGDSDatabaseInfo(connection), version_(std::move(versionText)), firebird_(std::move(firebirdVersionText)) {}
  std::string TextItem(unsigned char item) override {
    if (item == isc_info_version) return version_;
    if (item == isc_info_firebird_version) return firebird_;
    return TGDSDatabaseInfo::TextItem(item);
  }

 private:
  std::string version_;
  std::string firebird_;
};
