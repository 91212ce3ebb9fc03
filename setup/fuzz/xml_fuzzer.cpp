// libFuzzer target: the loader of XML version scripts, from file bytes (UTF-8 or UTF-16 by their
// byte-order mark, the ANSI code page without one).
// Contract: bytes that break their encoding are refused with ETextFileEncodingError; a document is
// either refused with EXMLDocError, EXMLDBVersionsError or EConvertError, or loaded; a loaded document, saved and loaded again, gives the same header and the same items
// in the same order.
#include <cstdint>
#include <string>

#include "setup/text_file_lines.h"
#include "setup/xml_db_versions.h"
#include "tools/testsupport/fuzz_check.h"

namespace {

bool Load(TXMLDBScript& script, const TStrings& lines) {
  try {
    script.SetXML(lines);
    return true;
  } catch (const EXMLDocError&) {
  } catch (const EXMLDBVersionsError&) {
  } catch (const EConvertError&) {
  }
  return false;
}

void CheckSame(const TXMLDBScript& a, const TXMLDBScript& b) {
  FUZZ_CHECK(a.ProjectName() == b.ProjectName());
  FUZZ_CHECK(a.Description() == b.Description());
  FUZZ_CHECK(a.Versions().Count() == b.Versions().Count());
  for (int i = 0; i < a.Versions().Count(); ++i) {
    const TXMLDBVersion& x = a.Versions()[i];
    const TXMLDBVersion& y = b.Versions()[i];
    FUZZ_CHECK(x.Version() == y.Version());
    FUZZ_CHECK(x.Condition() == y.Condition());
    FUZZ_CHECK(x.ScriptLanguage() == y.ScriptLanguage());
    FUZZ_CHECK(x.Script() == y.Script());
    FUZZ_CHECK(x.Description() == y.Description());
    FUZZ_CHECK(x.Enabled() == y.Enabled());
    FUZZ_CHECK(x.MinServerVersion() == y.MinServerVersion());
    FUZZ_CHECK(x.MinDBVersion() == y.MinDBVersion());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  try {
    text = DecodeTextFileBytes(bytes);
  } catch (const ETextFileEncodingError&) {
    return 0;
  }
  TXMLDBScript script("fuzz.xml");
  if (!Load(script, SplitTextLines(text))) return 0;
  const TStrings saved = script.XML();
  TXMLDBScript reloaded("saved.xml");
  FUZZ_CHECK(Load(reloaded, saved));
  CheckSame(script, reloaded);
  return 0;
}
