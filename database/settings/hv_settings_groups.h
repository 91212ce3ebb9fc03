#pragma once
// The five settings groups of the store, their defaults, value forms and the take-over of the
// value names that older versions wrote.
//
// An older value is deleted only after the group has been saved with its new form, so a failed
// save loses nothing: the next load takes it over again.

#include <cstdint>
#include <string>
#include <vector>

#include "common/user.h"
#include "database/settings/hv_registry.h"

inline constexpr const char* kProductKey = "Software\\Halbek\\VarnexQK";

// The database protocol, stored by name.
enum TProtocol : uint8_t { TCP = 0, SPX = 1, NamedPipe = 2, Local = 3 };

// The FTP proxy kinds, stored by name.
enum TIdFtpProxyType : uint8_t {
  fpcmNone,
  fpcmUserSite,
  fpcmSite,
  fpcmOpen,
  fpcmUserPass,
  fpcmTransparent,
  fpcmUserHostFireWallID,
  fpcmNovellBorder,
  fpcmHttpProxyWithFtp,
  fpcmCustomProxy,
};

class THVRAppRootSettings : public THVRPersistent {
 public:
  THVRAppRootSettings(THVRegistry* registry, const std::vector<std::string>* ignoreList, std::string keyPath,
                      HKEY hive);
  std::string ClassName() const override { return "THVRAppRootSettings"; }

  // Also reads "User", the 12-byte REG_BINARY image; a missing or longer value raises the
  // registry error after the other values were read.
  bool Load() override;
  void Save() override;

  std::string AppDir;
  std::string BckDir;
  std::string ExpDir;
  TUser User{};
  std::string WeldersFotoDir;

 protected:
  void AssignTo(TPersistent& target) const override;
};

class THVRDatabaseSettings : public THVRPersistent {
 public:
  THVRDatabaseSettings(THVRegistry* registry, const std::vector<std::string>* ignoreList, std::string keyPath,
                       HKEY hive);
  std::string ClassName() const override { return "THVRDatabaseSettings"; }

  bool Load() override;
  void Save() override;

  // TCP: server:database; SPX: server@database; NamedPipe: \\server\database; else database.
  static std::string BuildConnectionString(TProtocol protocol, const std::string& serverName,
                                           const std::string& database);
  std::string GetConnectionString(const std::string& database) const;
  // The connection target: the alias "VARNEXQK" on the stored server.
  std::string GetDatabaseName() const;
  std::string GetCharset() const { return "WIN1250"; }

  std::string BackupCompressExt = ".7z";
  TProtocol DBProtocol = TCP;
  std::string DBServerName;
  std::string DBLastUserName;
  bool DBRememberLogin = false;
  std::string DBRememberPassword;
  std::string DBRememberUserName;
  double DBLastRVKCheck = 0;

 protected:
  void AssignTo(TPersistent& target) const override;
};

class THVRWelderFotoSettings : public THVRPersistent {
 public:
  THVRWelderFotoSettings(THVRegistry* registry, const std::vector<std::string>* ignoreList, std::string keyPath,
                         HKEY hive);
  std::string ClassName() const override { return "THVRWelderFotoSettings"; }

  std::string BlackPrinter;
  std::string ColorPrinter;
  int32_t EN13133FotoLeft = 0, EN13133FotoTop = 0;
  int32_t EN1418FotoLeft = 0, EN1418FotoTop = 0;
  int32_t EN17660FotoLeft = 0, EN17660FotoTop = 0;
  int32_t EN287FotoLeft = 0, EN287FotoTop = 0;
  int32_t EN13067PrintLeft = 0, EN13067PrintTop = 0;
  // Always true, whatever was stored or set.
  bool PrintFoto() const { return true; }
  void SetPrintFoto(bool value) { printFoto_ = value; }

 protected:
  void AssignTo(TPersistent& target) const override;

 private:
  bool printFoto_ = true;
};

class THVRLastFTPExportDownload : public THVRPersistent {
 public:
  THVRLastFTPExportDownload(THVRegistry* registry, const std::vector<std::string>* ignoreList, std::string keyPath,
                            HKEY hive);
  std::string ClassName() const override { return "THVRLastFTPExportDownload"; }

  std::string SrcDir;
  std::string SrcFileName;
  std::string DestFileName;
  bool DownloadDone = false;

 protected:
  void AssignTo(TPersistent& target) const override;
};

class THVRProxySettings : public THVRPersistent {
 public:
  THVRProxySettings(THVRegistry* registry, const std::vector<std::string>* ignoreList, std::string keyPath,
                    HKEY hive);
  std::string ClassName() const override { return "THVRProxySettings"; }

  bool Load() override;
  void Save() override;

  bool FTPPassiveMode = true;
  int32_t FTPProxyPort = 3128;
  std::string FTPProxyServer;
  std::string FTPProxyPassword;
  std::string FTPProxyUserName;
  TIdFtpProxyType FTPProxyType = fpcmNone;
  int32_t HTTPProxyPort = 3128;
  std::string HTTPProxyServer;
  std::string HTTPProxyPassword;
  std::string HTTPProxyUserName;
  bool HTTPUseProxy = false;

 protected:
  void AssignTo(TPersistent& target) const override;
};
