#pragma once
// The XML database-version script: an ordered list of version items, each naming the schema
// version it produces and carrying the script (SQL or Pascal script) that produces it.
//
// Document format (read from a file or from lines, written as lines):
//   <?xml version="1.0" encoding="UTF-8"?>
//   <DATABASE_UPDATE VERSION="3.0.0.0" PROJECT_NAME=".." DESCRIPTION=".." CREATED_TIME=".."
//                    MODIFIED_TIME="..">
//     <VERSION_ITEM VERSION=".." CREATED_TIME=".." MODIFIED_TIME=".." MIN_SERVER_VERSION=".."
//                   MIN_DV_VERSION=".." DESCRIPTION=".." ENABLED=".." SCRIPT_LANGUAGE="..">
//       <SQL_CONDITION>..</SQL_CONDITION>
//       <DESCRIPTION>..</DESCRIPTION>
//       <SIGNATURE>..</SIGNATURE>
//       <SQL_SCRIPT>
//         <![CDATA[one line of the script and a line break for each]]>
//       </SQL_SCRIPT>
//     </VERSION_ITEM>
//   </DATABASE_UPDATE>
// The root's VERSION is the format version and decides which fields an item carries: below 2.0
// the condition is the item's SQL_CONDITION attribute and no signature exists; from 2.0 on the
// condition is a child element and SIGNATURE is read and checked; from 3.0 on the two minimum
// versions are read. The writer always writes format 3.0.0.0, items in ascending version order.
// Date-times are "dd.mm.yyyy hh:nn:ss"; the reader takes day.month.year then h:m:s.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "platform/base/exceptions.h"
#include "platform/base/string_list.h"
#include "platform/fb/variant.h"
#include "setup/xml_date_time.h"

class EXMLDBVersionsError : public Exception {
 public:
  using Exception::Exception;
};

// Errors of the XML layer itself: text that is not well-formed, a missing root element, an
// element read for its text that holds element children.
class EXMLDocError : public Exception {
 public:
  using Exception::Exception;
};

enum TXMLDBVersionsState { xvsLoading = 0, xvsSaving = 1, xvsReady = 2 };

class TXMLDBScript;
class TXMLDBVersions;
class TXMLDBVersion;

using TXMLDBGetScriptEvent = std::function<void(TXMLDBScript& Sender, const TStrings& AScript)>;
using TXMLDBVersionBefore =
    std::function<void(TXMLDBScript& Sender, const TXMLDBVersion& AVersion, const TStrings& AScript, bool& Accept)>;
using TXMLDBVersionAfter =
    std::function<void(TXMLDBScript& Sender, const TXMLDBVersion& AVersion, const TStrings& AScript)>;
using TXMLDBVersionItemEvent = std::function<void(TXMLDBScript& Sender, const TXMLDBVersion& AVersion)>;
using TXMLDBVersionCreateSignatureEvent = std::function<bool(TXMLDBVersion& Sender, std::string& Signature)>;
using TXMLDBVersionCheckSignatureEvent =
    std::function<void(TXMLDBVersion& Sender, const std::string& Signature, bool& IsOK)>;

class TXMLDBVersion {
 public:
  // Appends the new item to the list (TXMLDBVersions::Add calls this).
  explicit TXMLDBVersion(TXMLDBVersions& Collection);
  ~TXMLDBVersion();
  TXMLDBVersion(const TXMLDBVersion&) = delete;
  TXMLDBVersion& operator=(const TXMLDBVersion&) = delete;

  std::string VersionString() const;
  // Converts the text (an empty text is 0.0.0.0) and sets the version; a conversion error or a
  // version another item already has raises, and nothing changes.
  void SetVersionString(std::string_view Value);
  const THDBVersion& Version() const { return FVersion; }
  void SetVersion(const THDBVersion& Value);
  int32_t VersionMajor() const { return FVersion.Major(); }
  int32_t VersionMinor() const { return FVersion.Minor(); }
  int32_t VersionRelease() const { return FVersion.Release(); }
  int32_t VersionBuild() const { return FVersion.Build(); }
  void SetVersionMajor(int32_t Value);
  void SetVersionMinor(int32_t Value);
  void SetVersionRelease(int32_t Value);
  void SetVersionBuild(int32_t Value);

  const std::string& Condition() const { return FCondition; }
  void SetCondition(std::string_view Value);
  const std::string& ScriptLanguage() const { return FScriptLanguage; }
  void SetScriptLanguage(std::string_view Value);
  const TStrings& Script() const { return FScript; }
  void SetScript(const TStrings& Value);
  const std::string& Description() const { return FDescription; }
  void SetDescription(std::string_view Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // Trimmed version text or empty; a text that is no version raises and nothing is stored.
  const std::string& MinServerVersion() const { return FMinServerVersion; }
  void SetMinServerVersion(std::string_view Value);
  const std::string& MinDBVersion() const { return FMinDBVersion; }
  void SetMinDBVersion(std::string_view Value);
  TDateTime CreateTime() const { return FCreateTime; }
  TDateTime ModifiedTime() const { return FModifiedTime; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  const std::string& Signature() const { return FSignature; }
  TXMLDBScript& XMLDBScript() const;
  TXMLDBVersions& Collection() const { return collection_; }
  int Index() const;

  // Flag and modification time, then OnVersionItemChanged of the script.
  void Changed();
  void MarkModified(bool AValue);
  bool CreateSignature();
  bool CheckSignature();
  // Copies everything but the minimum versions into Dest (no duplicate check), clears its
  // flag and lets it create its signature.
  void AssignTo(TXMLDBVersion& Dest) const;
  // "Version " and the four-part version.
  std::string GetDisplayName() const;

 private:
  friend class TXMLDBVersions;
  friend class XMLDBVersionIO;

  TXMLDBVersions& collection_;
  THDBVersion FVersion;
  std::string FCondition;
  std::string FScriptLanguage;
  TStrings FScript;
  std::string FSignature;
  TDateTime FCreateTime;
  TDateTime FModifiedTime;
  std::string FDescription;
  bool FEnabled = true;
  bool FModified = false;
  std::string FMinServerVersion;
  std::string FMinDBVersion;
};

class TXMLDBVersions {
 public:
  // A list without a script (items then must not be created).
  TXMLDBVersions() = default;
  explicit TXMLDBVersions(TXMLDBScript* AOwner) : FXMLDBScript(AOwner) {}
  ~TXMLDBVersions();
  TXMLDBVersions(const TXMLDBVersions&) = delete;
  TXMLDBVersions& operator=(const TXMLDBVersions&) = delete;

  TXMLDBVersion& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TXMLDBVersion& Items(int Index) const { return *items_.at(static_cast<size_t>(Index)); }
  TXMLDBVersion& operator[](int Index) const { return Items(Index); }
  void Clear();
  void Delete(int Index);
  TXMLDBVersion* FindVersion(const THDBVersion& Value) const;
  // Ascending by version.
  void Sort();
  TXMLDBVersion* FirstVersion();
  TXMLDBVersion* LastVersion();
  TXMLDBVersion* LastEnabledVersion();
  // "1.0.0.0" for an empty list, otherwise the highest version with release + 1 and build 0.
  std::string FirstUniqueVersionStr();
  bool Modified() const;
  void SetItemsModified(bool AValue);
  TXMLDBVersionsState XMLState() const { return FXMLState; }
  TXMLDBScript* XMLDBScript() const { return FXMLDBScript; }

 private:
  friend class TXMLDBVersion;
  friend class XMLDBVersionIO;

  // An item other than the new one has this version (SetVersion's duplicate check).
  bool HasVersion(const THDBVersion& Value) const;
  // The highest version of the list (sorting it, as the item's default version is found).
  THDBVersion HighestVersion();

  TXMLDBScript* FXMLDBScript = nullptr;
  TXMLDBVersionsState FXMLState = xvsReady;
  bool destroying_ = false;
  std::vector<std::unique_ptr<TXMLDBVersion>> items_;
  // While a document is read: the versions of the items read so far. A new item is checked and
  // given its default version by a lookup there, and the list is sorted once at the end, so
  // that reading costs n log n, not a search and a sort per item.
  std::set<int64_t> loadedVersions_;
};

// The largest version-script file LoadFromFile reads: real scripts are a few MiB, and reading
// one takes several times its size in memory.
constexpr uint64_t kMaxXMLDBScriptFileBytes = uint64_t{64} << 20;

class TXMLDBScript {
 public:
  explicit TXMLDBScript(std::string AName = {});
  ~TXMLDBScript();
  TXMLDBScript(const TXMLDBScript&) = delete;
  TXMLDBScript& operator=(const TXMLDBScript&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string AName) { name_ = std::move(AName); }

  // Empty document of format 3.0.0.0, times now, not modified.
  void NewScript();
  // Reads the file (decoded by its byte-order mark, the ANSI code page without one) as the XML
  // property; on success the script and every item are unmodified. A file larger than
  // kMaxXMLDBScriptFileBytes is refused before it is read; a file whose bytes break the encoding
  // it is read in is refused with EXMLDocError naming the file and the offset of the first bad
  // byte, and the script keeps what it held.
  void LoadFromFile(const std::string& FileName);
  // Writes the document into the kept lines and returns them.
  const TStrings& XML();
  // Reads the document from the lines; the kept lines become a copy of them.
  void SetXML(const TStrings& Value);
  void SaveToXML(TStrings& AStrings);
  void LoadFromXML(const TStrings& AStrings);

  bool Modified() const;
  void SetModified(bool Value);
  const std::string& ProjectName() const { return FProjectName; }
  void SetProjectName(std::string_view Value);
  const std::string& Description() const { return FDescription; }
  void SetDescription(std::string_view Value);
  TDateTime CreateTime() const { return FCreateTime; }
  void SetCreateTime(TDateTime Value);
  TDateTime ModifiedTime() const { return FModifiedTime; }
  void SetModifiedTime(TDateTime Value) { FModifiedTime = Value; }
  const THDBVersion& ScriptVersion() const { return FScriptVersion; }
  std::string ScriptVersionStr() const { return FormatVersion(FScriptVersion, 4); }
  TXMLDBVersions& Versions() { return FVersions; }
  const TXMLDBVersions& Versions() const { return FVersions; }
  bool IsUpdateLocked() const { return FUpdateLockCount > 0; }

  void DoVersionItemChanged(const TXMLDBVersion& AVersion);
  // Raises EXMLDBVersionsError "<Name>\r\n<AText>".
  [[noreturn]] void Error(std::string_view AText) const;

  TXMLDBGetScriptEvent BeforeScript;
  TXMLDBGetScriptEvent AfterScript;
  TXMLDBVersionBefore BeforeVersionScript;
  TXMLDBVersionAfter AfterVersionScript;
  TXMLDBVersionItemEvent OnVersionItemChanged;
  TXMLDBVersionCreateSignatureEvent OnCreateSignature;
  TXMLDBVersionCheckSignatureEvent OnCheckSignature;

 private:
  friend class XMLDBVersionIO;

  std::string name_;
  THDBVersion FScriptVersion;
  std::string FProjectName;
  std::string FDescription;
  TDateTime FCreateTime;
  TDateTime FModifiedTime;
  bool FModified = false;
  int32_t FUpdateLockCount = 0;
  TStrings FXML;
  TXMLDBVersions FVersions{this};
};
