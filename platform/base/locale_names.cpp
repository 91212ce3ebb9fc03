#include "platform/base/locale_names.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

#include "platform/base/utf8_validity.h"

namespace {

// Converts strictly: any byte the charset does not define fails the whole conversion.
std::optional<std::string> ConvertToUtf8(std::string_view bytes, const char* charset) {
  const iconv_t cd = ::iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t rc = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  if (!IsValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> NameAsUtf8(std::string_view name) {
  if (IsValidUtf8(name)) return std::string(name);
  const char* charset = ::nl_langinfo(CODESET);
  if (!charset || std::strcmp(charset, "UTF-8") == 0) return std::nullopt;
  return ConvertToUtf8(name, charset);
}
