/*
 * Holds an update description in plain fields and moves it to and from the JSON object type.
 * LoadFromJSONStr parses text and hands the object to LoadFromJSON, which clears every field and
 * then reads the required keys one by one. SaveToJSON appends the fields as string pairs.
 * SaveToJSONStr renders such an object and breaks its compact text into lines, and SaveToStrings
 * gives the same pairs as key=value lines. The publisher fields that Clear sets come from one set
 * of defaults, read from the environment once per process.
 */
#include "updater/update_json.h"

#include <cstdlib>

#include "platform/base/format.h"

namespace {

// The variable's text when it is set, even when it is set to empty; the fallback only when it is
// unset.
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string(fallback);
}

const char* const kKeyCopyright = "copyright";
const char* const kKeyAuthor = "mxAuthor";
const char* const kKeyDownload = "mxDownload";
const char* const kKeyClientSideName = "mxClientSideName";
const char* const kKeyEmail = "mxEmail";
const char* const kKeyProduct = "mxProduct";
const char* const kKeyVersion = "mxVersion";
const char* const kKeyVersionDb = "mxVersionDB";

// Builds the result in a second string, copying each stretch between hits and then the
// replacement, so text that `to` puts in is never searched again; with "a,b,c", from "," and to
// ";" the pieces are "a", ";", "b", ";" and then the tail "c".
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

const TUpdatePublisherDefaults& TUpdatePublisherDefaults::FromEnvironment() {
  // A function-local static: the environment is read at the first call only, and later changes to
  // the variables never reach Clear.
  static const TUpdatePublisherDefaults defaults{
      EnvOr("VARNEX_UPDATE_COPYRIGHT", "Copyright (c) brantek s.r.o."),
      EnvOr("VARNEX_UPDATE_AUTHOR", "brantek s.r.o."),
      EnvOr("VARNEX_UPDATE_EMAIL", "podpora@brantek.cz"),
  };
  return defaults;
}

THUpdateJSONObject::THUpdateJSONObject() { Clear(); }

void THUpdateJSONObject::Clear() {
  const TUpdatePublisherDefaults& defaults = TUpdatePublisherDefaults::FromEnvironment();
  Copyright = defaults.Copyright;
  Author = defaults.Author;
  ProductName.clear();
  AuthorEmail = defaults.AuthorEmail;
  InstallURL.clear();
  ClientFileName.clear();
  Version.Clear();
  VersionDb.Clear();
  InstallSHA512.clear();
}

void THUpdateJSONObject::LoadFromJSON(const TJSONObject& AJSON) {
  auto GetJSONValue = [&AJSON](const char* AName) {
    const TJSONPair* pair = AJSON.Find(AName);
    if (!pair) throw Exception(Format("Položka JSON \"%s\" nenalezena", AName));
    return pair->Value.ValueText();
  };
  // Clearing first makes InstallSHA512 end as "" when the optional key is absent, instead of
  // keeping the digest of an earlier read.
  Clear();
  Copyright = GetJSONValue(kKeyCopyright);
  Author = GetJSONValue(kKeyAuthor);
  InstallURL = GetJSONValue(kKeyDownload);
  ClientFileName = GetJSONValue(kKeyClientSideName);
  AuthorEmail = GetJSONValue(kKeyEmail);
  ProductName = GetJSONValue(kKeyProduct);
  Version = THDBVersion(GetJSONValue(kKeyVersion));
  VersionDb = THDBVersion(GetJSONValue(kKeyVersionDb));
  if (const TJSONPair* digest = AJSON.Find("mxSHA512")) InstallSHA512 = digest->Value.ValueText();
}

void THUpdateJSONObject::LoadFromJSONStr(std::string_view AJSONStr) {
  std::optional<TJSONObject> parsed = TJSONObject::ParseObject(AJSONStr);
  if (!parsed) throw Exception("Zadaná hodnota nemá formát JSON");
  LoadFromJSON(*parsed);
}

void THUpdateJSONObject::SaveToJSON(TJSONObject& AJSON) const {
  AJSON.AddPair(kKeyCopyright, Copyright);
  AJSON.AddPair(kKeyAuthor, Author);
  AJSON.AddPair(kKeyDownload, InstallURL);
  AJSON.AddPair(kKeyClientSideName, ClientFileName);
  AJSON.AddPair(kKeyEmail, AuthorEmail);
  AJSON.AddPair(kKeyProduct, ProductName);
  AJSON.AddPair(kKeyVersion, VersionToStr(Version));
  AJSON.AddPair(kKeyVersionDb, VersionToStr(VersionDb));
}

std::string THUpdateJSONObject::SaveToJSONStr() const {
  TJSONObject json;
  SaveToJSON(json);
  std::string text = json.ToJSON();
  // A quote inside a string is always escaped, so "," between quotes only occurs between pairs.
  ReplaceAll(text, "\",\"", "\",\r\n\"");
  return text;
}

void THUpdateJSONObject::SaveToStrings(std::vector<std::string>& AStrings) const {
  AStrings.push_back(std::string(kKeyCopyright) + "=" + Copyright);
  AStrings.push_back(std::string(kKeyAuthor) + "=" + Author);
  AStrings.push_back(std::string(kKeyDownload) + "=" + InstallURL);
  AStrings.push_back(std::string(kKeyClientSideName) + "=" + ClientFileName);
  AStrings.push_back(std::string(kKeyEmail) + "=" + AuthorEmail);
  AStrings.push_back(std::string(kKeyProduct) + "=" + ProductName);
  AStrings.push_back(std::string(kKeyVersion) + "=" + VersionToStr(Version));
  AStrings.push_back(std::string(kKeyVersionDb) + "=" + VersionToStr(VersionDb));
}
