#pragma once
// The update description: what the update server publishes about the newest release of a
// product. Its JSON form is the wire format of files already on update servers:
//   {"copyright":"..","mxAuthor":"..","mxDownload":"<installer url>","mxClientSideName":"<file>",
//    "mxEmail":"..","mxProduct":"..","mxVersion":"a.b.c.d","mxVersionDB":"a.b.c.d"}
// Every key is required; keys match exactly; the first pair of a key counts; other keys are
// ignored; any value kind is read as its text (numbers as written). An optional "mxSHA512" pair
// carries the installer's digest.

#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "updater/json_object.h"

// The defaults that Clear gives the publisher fields.
struct TUpdatePublisherDefaults {
  std::string Copyright;
  std::string Author;
  std::string AuthorEmail;
  // The settings VARNEX_UPDATE_COPYRIGHT, VARNEX_UPDATE_AUTHOR, VARNEX_UPDATE_EMAIL, each with
  // the firm's own text as its default.
  static const TUpdatePublisherDefaults& FromEnvironment();
};

class THUpdateJSONObject {
 public:
  THUpdateJSONObject();

  // Every field to its default: the publisher texts of TUpdatePublisherDefaults, the other texts
  // empty, both versions 0.0.0.0.
  void Clear();

  // Clear, then the eight keys in the order copyright, mxAuthor, mxDownload, mxClientSideName,
  // mxEmail, mxProduct, mxVersion, mxVersionDB, each stored as soon as it is read. A missing key
  // raises Exception "Položka JSON \"<key>\" nenalezena"; a version that is not a version text
  // raises EConvertError. Fields read before the failure keep their new values.
  void LoadFromJSON(const TJSONObject& AJSON);
  // Text that is not JSON raises Exception "Zadaná hodnota nemá formát JSON"; JSON whose top
  // level is not an object raises EInvalidCast.
  void LoadFromJSONStr(std::string_view AJSONStr);

  // Appends the eight pairs (all strings, versions in four-part form) after the object's pairs.
  void SaveToJSON(TJSONObject& AJSON) const;
  // Compact JSON with a CR LF before every pair but the first (after the comma that ends the
  // pair before it).
  std::string SaveToJSONStr() const;
  // Appends eight "key=value" lines.
  void SaveToStrings(std::vector<std::string>& AStrings) const;

  std::string Copyright;
  std::string Author;
  std::string ProductName;
  std::string AuthorEmail;
  std::string InstallURL;
  std::string ClientFileName;
  THDBVersion Version;
  THDBVersion VersionDb;
  // Optional: the installer's SHA-512 as written (key "mxSHA512"; ParseInstallerDigest reads
  // it); "" when the description has none. Read only; the eight pairs written are the ones above.
  std::string InstallSHA512;

  const THDBVersion& ProductVersion() const { return Version; }
};
