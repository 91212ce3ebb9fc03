// libFuzzer target: the JSON reader and the update description read from it.
// Contract: a text is not JSON (no object), not an object (EInvalidCast), or an object whose
// compact form parses to the same pairs and writes the same text again. The description is
// refused with Exception (EConvertError for a bad version, EInvalidCast for a top level that is
// no object) or read; a read description saved and read again has the same fields, and its
// saved form has exactly the eight keys in their order.
#include <cstdint>
#include <string>

#include "tools/testsupport/fuzz_check.h"
#include "updater/json_object.h"
#include "updater/update_json.h"

namespace {

void CheckObjectRoundTrip(const std::string& text) {
  std::optional<TJSONObject> object;
  try {
    object = TJSONObject::ParseObject(text);
  } catch (const EInvalidCast&) {
    return;
  }
  if (!object) return;
  const std::string compact = object->ToJSON();
  const std::optional<TJSONObject> again = TJSONObject::ParseObject(compact);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->Pairs().size() == object->Pairs().size());
  for (size_t i = 0; i < object->Pairs().size(); ++i) {
    const TJSONPair& a = object->Pairs()[i];
    const TJSONPair& b = again->Pairs()[i];
    FUZZ_CHECK(a.Name == b.Name);
    FUZZ_CHECK(a.Value.Kind == b.Value.Kind);
    const bool nested = a.Value.Kind == TJSONKind::Object || a.Value.Kind == TJSONKind::Array;
    FUZZ_CHECK(nested || a.Value.Text == b.Value.Text);
  }
  FUZZ_CHECK(again->ToJSON() == compact);
}

void CheckDescription(const std::string& text) {
  THUpdateJSONObject description;
  try {
    description.LoadFromJSONStr(text);
  } catch (const Exception&) {
    return;
  }
  const std::string saved = description.SaveToJSONStr();
  THUpdateJSONObject again;
  again.LoadFromJSONStr(saved);
  FUZZ_CHECK(again.Copyright == description.Copyright);
  FUZZ_CHECK(again.Author == description.Author);
  FUZZ_CHECK(again.ProductName == description.ProductName);
  FUZZ_CHECK(again.AuthorEmail == description.AuthorEmail);
  FUZZ_CHECK(again.InstallURL == description.InstallURL);
  FUZZ_CHECK(again.ClientFileName == description.ClientFileName);
  FUZZ_CHECK(again.Version == description.Version);
  FUZZ_CHECK(again.VersionDb == description.VersionDb);
  const std::optional<TJSONObject> object = TJSONObject::ParseObject(saved);
  FUZZ_CHECK(object.has_value());
  const char* const keys[] = {"copyright", "mxAuthor", "mxDownload", "mxClientSideName",
                              "mxEmail",   "mxProduct", "mxVersion", "mxVersionDB"};
  FUZZ_CHECK(object->Pairs().size() == 8);
  for (size_t i = 0; i < 8; ++i) FUZZ_CHECK(object->Pairs()[i].Name == keys[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckObjectRoundTrip(text);
  CheckDescription(text);
  return 0;
}
