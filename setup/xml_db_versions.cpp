/*
 * Implements the version-script model. TXMLDBScript owns a TXMLDBVersions list, which owns its
 * items through unique_ptr; each item holds a reference to its list and reaches the script through
 * the list's FXMLDBScript pointer. Item setters flag the item modified with a time and pass the
 * change to the script's OnVersionItemChanged. Version setters refuse duplicates and re-sort,
 * unless the list is in xvsLoading, when duplicate checks and default versions use
 * loadedVersions_. The script counts as modified when its own flag or any item's flag is set.
 */
#include "setup/xml_db_versions.h"

#include <algorithm>

#include "common/locale_correct.h"
#include "platform/base/conversions.h"
#include "platform/base/format.h"

// --- TXMLDBVersion -----------------------------------------------------------------------------

TXMLDBVersion::TXMLDBVersion(TXMLDBVersions& Collection) : collection_(Collection) {
  FVersion.Clear();
  // Adding an item marks the script modified, except while a document is being read.
  if (collection_.FXMLState != xvsLoading) collection_.SetItemsModified(true);
  FModified = false;
  FCreateTime = Now();
  FModifiedTime = FCreateTime;
  FEnabled = true;
  // The default version: the highest other version with the minor part raised, or 1.0.0.0.
  if (collection_.Count() > 0) {
    THDBVersion highest = collection_.HighestVersion();
    highest.SetMinor(static_cast<uint16_t>(highest.Minor() + 1));
    FVersion.Version = highest.Version;
  } else {
    FVersion.Version = THDBVersion(1, 0, 0, 0).Version;
  }
}

TXMLDBVersion::~TXMLDBVersion() {
  // The list sets destroying_ before freeing its items, so items freed by its destructor do not
  // call back into the owning script.
  if (!collection_.destroying_ && collection_.FXMLState != xvsLoading) collection_.SetItemsModified(true);
}

TXMLDBScript& TXMLDBVersion::XMLDBScript() const { return *collection_.FXMLDBScript; }

int TXMLDBVersion::Index() const {
  for (int i = 0; i < collection_.Count(); ++i)
    if (collection_.items_[static_cast<size_t>(i)].get() == this) return i;
  return -1;
}

std::string TXMLDBVersion::VersionString() const { return FormatVersion(FVersion, 4); }

void TXMLDBVersion::SetVersionString(std::string_view Value) {
  // Comparing the text first skips parsing an unchanged text. The THDBVersion conversion can throw
  // before anything changes.
  if (Value == VersionString()) return;
  SetVersion(Value.empty() ? THDBVersion() : THDBVersion(Value));
}

void TXMLDBVersion::SetVersion(const THDBVersion& Value) {
  if (Value == FVersion) return;
  // Value differs from FVersion here, so any item found holding it is another item.
  if (collection_.HasVersion(Value))
    throw EXMLDBVersionsError(Format("Version %s allready exists", FormatVersion(Value, 4)));
  FVersion = Value;
  Changed();
  // While a document is being read the list is not re-sorted here.
  if (collection_.FXMLState != xvsLoading) collection_.Sort();
}

void TXMLDBVersion::SetVersionMajor(int32_t Value) {
  if (Value == VersionMajor()) return;
  // The int32 is cast to uint16_t, so -1 becomes 65535. The early return compares against the
  // widened current part.
  THDBVersion v = FVersion;
  v.SetMajor(static_cast<uint16_t>(Value));
  SetVersion(v);
}
void TXMLDBVersion::SetVersionMinor(int32_t Value) {
  if (Value == VersionMinor()) return;
  THDBVersion v = FVersion;
  v.SetMinor(static_cast<uint16_t>(Value));
  SetVersion(v);
}
void TXMLDBVersion::SetVersionRelease(int32_t Value) {
  if (Value == VersionRelease()) return;
  THDBVersion v = FVersion;
  v.SetRelease(static_cast<uint16_t>(Value));
  SetVersion(v);
}
void TXMLDBVersion::SetVersionBuild(int32_t Value) {
  if (Value == VersionBuild()) return;
  THDBVersion v = FVersion;
  v.SetBuild(static_cast<uint16_t>(Value));
  SetVersion(v);
}

void TXMLDBVersion::SetCondition(std::string_view Value) {
  if (Value == FCondition) return;
  FCondition = Value;
  Changed();
}
void TXMLDBVersion::SetScriptLanguage(std::string_view Value) {
  if (Value == FScriptLanguage) return;
  FScriptLanguage = Value;
  Changed();
}
void TXMLDBVersion::SetScript(const TStrings& Value) {
  if (Value == FScript) return;
  FScript = Value;
  Changed();
}
void TXMLDBVersion::SetDescription(std::string_view Value) {
  if (Value == FDescription) return;
  FDescription = Value;
  Changed();
}
void TXMLDBVersion::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Changed();
}

namespace {
void SetCheckedVersionText(std::string& field, std::string_view Value) {
  if (Value == field) return;
  const std::string trimmed = Trim(Value);
  // StrToVersion runs only to throw on text that is not a version, before the field changes.
  // Unlike the other setters, no Changed() follows, so the flag, time and notification stay
  // untouched.
  if (!trimmed.empty()) (void)THDBVersion::StrToVersion(trimmed);
  field = trimmed;
}
}  // namespace

void TXMLDBVersion::SetMinServerVersion(std::string_view Value) { SetCheckedVersionText(FMinServerVersion, Value); }
void TXMLDBVersion::SetMinDBVersion(std::string_view Value) { SetCheckedVersionText(FMinDBVersion, Value); }

void TXMLDBVersion::Changed() {
  MarkModified(true);
  if (collection_.FXMLDBScript) collection_.FXMLDBScript->DoVersionItemChanged(*this);
}

void TXMLDBVersion::MarkModified(bool AValue) {
  FModified = AValue;
  // Clearing the flag keeps the last modification time.
  if (AValue) FModifiedTime = Now();
}

bool TXMLDBVersion::CreateSignature() {
  TXMLDBScript* script = collection_.FXMLDBScript;
  // Without a script or callback no signature is made and false is returned.
  if (script && script->OnCreateSignature) return script->OnCreateSignature(*this, FSignature);
  return false;
}

bool TXMLDBVersion::CheckSignature() {
  TXMLDBScript* script = collection_.FXMLDBScript;
  // A missing script or callback counts as a valid signature; the callback starts from isOK true.
  if (!script || !script->OnCheckSignature) return true;
  bool isOK = true;
  script->OnCheckSignature(*this, FSignature, isOK);
  return isOK;
}

void TXMLDBVersion::AssignTo(TXMLDBVersion& Dest) const {
  if (&Dest == this) return;
  Dest.FVersion = FVersion;
  Dest.FCondition = FCondition;
  Dest.FScriptLanguage = FScriptLanguage;
  Dest.FScript = FScript;
  Dest.FSignature = FSignature;
  Dest.FCreateTime = FCreateTime;
  Dest.FModifiedTime = FModifiedTime;
  Dest.FDescription = FDescription;
  Dest.FEnabled = FEnabled;
  Dest.FModified = false;
  // Dest is left unmodified, then a signature callback may overwrite the copied signature. Dest is
  // neither checked for duplicates nor re-sorted.
  Dest.CreateSignature();
}

std::string TXMLDBVersion::GetDisplayName() const { return "Version " + VersionString(); }

// --- TXMLDBVersions ----------------------------------------------------------------------------

TXMLDBVersions::~TXMLDBVersions() {
  // Set before clearing so that item destructors skip marking the script modified.
  destroying_ = true;
  items_.clear();
}

TXMLDBVersion& TXMLDBVersions::Add() {
  // The item's constructor reads the list, so it is built before it joins the list.
  auto item = std::make_unique<TXMLDBVersion>(*this);
  items_.push_back(std::move(item));
  return *items_.back();
}

void TXMLDBVersions::Clear() {
  while (!items_.empty()) Delete(Count() - 1);
}

void TXMLDBVersions::Delete(int Index) {
  // The item leaves the list before it is destroyed, so its destructor runs once the list no
  // longer holds it. at() throws std::out_of_range for a bad index.
  std::unique_ptr<TXMLDBVersion> item = std::move(items_.at(static_cast<size_t>(Index)));
  items_.erase(items_.begin() + Index);
  item.reset();
}

TXMLDBVersion* TXMLDBVersions::FindVersion(const THDBVersion& Value) const {
  for (const auto& item : items_)
    if (item->FVersion == Value) return item.get();
  return nullptr;
}

bool TXMLDBVersions::HasVersion(const THDBVersion& Value) const {
  // During loading the lookup uses the packed Version value.
  if (FXMLState == xvsLoading) return loadedVersions_.contains(Value.Version);
  return FindVersion(Value) != nullptr;
}

THDBVersion TXMLDBVersions::HighestVersion() {
  // During loading the largest key of loadedVersions_ is taken; the constructor calls this only
  // when the list has items.
  if (FXMLState == xvsLoading) return THDBVersion::FromValue(*loadedVersions_.rbegin());
  Sort();
  return items_.back()->FVersion;
}

void TXMLDBVersions::Sort() {
  // stable_sort keeps items with equal versions in their current order.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return a->FVersion < b->FVersion; });
}

TXMLDBVersion* TXMLDBVersions::FirstVersion() {
  if (items_.empty()) return nullptr;
  Sort();
  return items_.front().get();
}

TXMLDBVersion* TXMLDBVersions::LastVersion() {
  if (items_.empty()) return nullptr;
  Sort();
  return items_.back().get();
}

TXMLDBVersion* TXMLDBVersions::LastEnabledVersion() {
  if (items_.empty()) return nullptr;
  Sort();
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if ((*it)->FEnabled) return it->get();
  return nullptr;
}

std::string TXMLDBVersions::FirstUniqueVersionStr() {
  TXMLDBVersion* last = LastVersion();
  if (!last) return "1.0.0.0";
  const THDBVersion& v = last->FVersion;
  return FormatVersion(THDBVersion(v.Major(), v.Minor(), static_cast<uint16_t>(v.Release() + 1), 0), 4);
}

bool TXMLDBVersions::Modified() const {
  return std::any_of(items_.begin(), items_.end(), [](const auto& item) { return item->FModified; });
}

void TXMLDBVersions::SetItemsModified(bool AValue) {
  // true only flags the script and stamps its time; false clears every item's flag and leaves the
  // script flag alone.
  if (AValue) {
    if (FXMLDBScript) FXMLDBScript->SetModified(true);
    return;
  }
  for (auto& item : items_) item->MarkModified(false);
}

// --- TXMLDBScript ------------------------------------------------------------------------------

TXMLDBScript::TXMLDBScript(std::string AName) : name_(std::move(AName)) {
  CorrectDateSeparator();
  NewScript();
}

TXMLDBScript::~TXMLDBScript() = default;

void TXMLDBScript::NewScript() {
  FScriptVersion = THDBVersion("3.0.0.0");
  SetProjectName({});
  SetModifiedTime(Now());
  // SetCreateTime raises the modified time when creation is later, so the modified time never ends
  // up earlier than creation.
  SetCreateTime(Now());
  SetDescription({});
  FVersions.Clear();
  // The setters and Clear above can set flags (a changed project name, item destructors), so
  // clearing last leaves a new script unmodified.
  SetModified(false);
}

bool TXMLDBScript::Modified() const { return FModified || FVersions.Modified(); }

void TXMLDBScript::SetModified(bool Value) {
  FModified = Value;
  if (Value)
    FModifiedTime = Now();
  else
    FVersions.SetItemsModified(false);
}

void TXMLDBScript::SetProjectName(std::string_view Value) {
  if (Value == FProjectName) return;
  FProjectName = Value;
  // Sets the flag directly, without the time stamp that SetModified(true) adds.
  FModified = true;
}

void TXMLDBScript::SetDescription(std::string_view Value) {
  if (Value == FDescription) return;
  FDescription = Value;
  FModified = true;
}

void TXMLDBScript::SetCreateTime(TDateTime Value) {
  FCreateTime = Value;
  if (Value.Value > FModifiedTime.Value) FModifiedTime = Value;
}

void TXMLDBScript::DoVersionItemChanged(const TXMLDBVersion& AVersion) {
  // No notification is sent while the update lock count is above zero.
  if (OnVersionItemChanged && !IsUpdateLocked()) OnVersionItemChanged(*this, AVersion);
}

void TXMLDBScript::Error(std::string_view AText) const {
  throw EXMLDBVersionsError(Format("%s\r\n%s", name_, std::string(AText)));
}
