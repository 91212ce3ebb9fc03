// Server version, attachments and client-library unload of TIBCConnectionHelper.
#include "database/connection/connection_helper.h"

#include <cctype>

// A non-empty Firebird version item is the only thing that marks the server as Firebird.
bool TGDSDatabaseInfoHelper::IsFirebird() { return !info_.TextItem(isc_info_firebird_version).empty(); }

void TGDSDatabaseInfoHelper::GetServerVersion(THDBVersion& AVersion) {
  // Firebird's own version text is preferred; otherwise the generic version item is parsed.
  ParseVersionText(IsFirebird() ? info_.TextItem(isc_info_firebird_version) : info_.TextItem(isc_info_version), AVersion);
}

uint16_t TGDSDatabaseInfoHelper::ServerMajorVersion() {
  // Each of these accessors reads and parses the version again, so a caller that needs several
  // parts can call GetServerVersion once instead.
  THDBVersion v;
  GetServerVersion(v);
  return v.Major();
}
uint16_t TGDSDatabaseInfoHelper::ServerMinorVersion() {
  THDBVersion v;
  GetServerVersion(v);
  return v.Minor();
}
uint16_t TGDSDatabaseInfoHelper::ServerBuild() {
  THDBVersion v;
  GetServerVersion(v);
  return v.Build();
}
uint16_t TGDSDatabaseInfoHelper::ServerRelease() {
  THDBVersion v;
  GetServerVersion(v);
  return v.Release();
}

void TGDSDatabaseInfoHelper::ParseVersionText(const std::string& AText, THDBVersion& AVersion) {
  const auto inRun = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) || ch == '.'; };
  // Skips everything before the first digit or dot, such as "WI-V" in "WI-V3.0.10.33601 Firebird
  // 3.0". The run then stops at the space, giving "3.0.10.33601".
  size_t begin = 0;
  while (begin < AText.size() && !inRun(AText[begin])) ++begin;
  std::string run;
  if (begin == AText.size()) {
    run = AText;
  } else {
    size_t end = begin;
    while (end < AText.size() && inRun(AText[end])) ++end;
    run = AText.substr(begin, end - begin);
  }
  try {
    AVersion.Create(std::string_view(run));
  } catch (...) {
    // The version is cleared before rethrowing, so the caller never keeps an earlier value.
    AVersion.Clear();
    throw;
  }
}

// Nothing is unloaded here. It strips any directory up to the last '/' and reports true only when
// no library of that file name is loaded.
bool FreeLibraryByName(const std::string& AFileName) {
  const size_t slash = AFileName.find_last_of('/');
  const std::string name = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
  return !IsLibraryLoaded(name);
}

void TIBCConnectionHelper::GetServerVersion(THDBVersion& AVersion) {
  CheckConnected();
  TGDSDatabaseInfoHelper(c_.DatabaseInfo()).GetServerVersion(AVersion);
}

int32_t TIBCConnectionHelper::ServerMajorVersion() {
  CheckConnected();
  return TGDSDatabaseInfoHelper(c_.DatabaseInfo()).ServerMajorVersion();
}
int32_t TIBCConnectionHelper::ServerMinorVersion() {
  CheckConnected();
  return TGDSDatabaseInfoHelper(c_.DatabaseInfo()).ServerMinorVersion();
}
int32_t TIBCConnectionHelper::ServerBuild() {
  CheckConnected();
  return TGDSDatabaseInfoHelper(c_.DatabaseInfo()).ServerBuild();
}
int32_t TIBCConnectionHelper::ServerRelease() {
  CheckConnected();
  return TGDSDatabaseInfoHelper(c_.DatabaseInfo()).ServerRelease();
}

bool TIBCConnectionHelper::IsFirebirdConnect() {
  CheckConnected();
  return TGDSDatabaseInfoHelper(c_.DatabaseInfo()).IsFirebird();
}

namespace {

bool AtLeast(TIBCConnectionHelper& helper, const char* version) {
  // Non-Firebird servers fail every check whatever their version number.
  if (!helper.IsFirebirdConnect()) return false;
  return helper.GetServerVersion() >= THDBVersion(version);
}

}  // namespace

bool TIBCConnectionHelper::IsFirebird20() { return AtLeast(*this, "2.0"); }
bool TIBCConnectionHelper::IsFirebird21() { return AtLeast(*this, "2.1"); }
bool TIBCConnectionHelper::IsFirebird25() { return AtLeast(*this, "2.5"); }
bool TIBCConnectionHelper::IsFirebird30() { return AtLeast(*this, "3.0"); }

bool TIBCConnectionHelper::GetAttachedUserNames(TStrings* AList) {
  CheckConnected();
  const std::vector<std::string> names = c_.DatabaseInfo().UserNames();
  if (AList) *AList = names;
  // There is one name per attachment, so this is true only when a single attachment exists.
  return names.size() == 1;
}

std::shared_ptr<TGDS> TIBCConnectionHelper::GetGDS() const { return TGDSList::Get(c_.ClientLibrary); }

bool TIBCConnectionHelper::UnloadClientLibrary() {
  if (std::shared_ptr<TGDS> gds = TGDSList::Find(c_.ClientLibrary)) {
    // The client's shutdown takes about 50 ms whatever the time-out (0, 1, 100 and 10000 ms
    // alike): a fixed pause of its own while its two threads end. Closing the library without
    // the shutdown runs the same cleanup from the library's destructor and takes as long.
    ShutdownClientLibrary(*gds);
  }
  // Clears every entry in the list, not only the one for this library.
  TGDSList::Clear();
  // The result is false while any connection still holds the library.
  return FreeLibraryByName(c_.ClientLibrary);
}
