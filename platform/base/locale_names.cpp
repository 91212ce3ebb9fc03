#include "platform/base/locale_names.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

#include "platform/base/utf8_validity.h"

namespace {

// The charset of the calling thread's locale when its file names are not UTF-8, else nullptr.
const char* FileNameCharset() {
  const char* charset = ::nl_langinfo(CODESET);
  if (!charset || !*charset || std::strcmp(charset, "UTF-8") == 0 || std::strcmp(charset, "ANSI_X3.4-1968") == 0)
    return nullptr;
  return charset;
}

// Converts strictly: anything the charsets do not define fails the whole conversion.
std::optional<std::string> Convert(std::string_view bytes, const char* from, const char* to) {
  const iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t used = 0;
  bool ok = true;
  // The second round (no input) writes the shift sequence a stateful charset may end with.
  for (bool flushing = false;;) {
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    const size_t rc =
        flushing ? ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) : ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (rc == static_cast<size_t>(-1) && errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (rc == static_cast<size_t>(-1)) {
      ok = false;
      break;
    }
    if (flushing) break;
    flushing = true;
  }
  ::iconv_close(cd);
  if (!ok || inLeft != 0) return std::nullopt;
  out.resize(used);
  return out;
}

}  // namespace

std::optional<std::string> FileNameAsUtf8(std::string_view fileName) {
  const char* charset = FileNameCharset();
  std::optional<std::string> text = charset ? Convert(fileName, charset, "UTF-8") : std::string(fileName);
  if (text && !IsValidUtf8(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> FileNameFromUtf8(std::string_view text) {
  if (!IsValidUtf8(text)) return std::nullopt;
  const char* charset = FileNameCharset();
  if (!charset) return std::string(text);
  return Convert(text, "UTF-8", charset);
}

std::optional<std::string> NameAsUtf8(std::string_view name) {
  if (IsValidUtf8(name)) return std::string(name);
  return FileNameAsUtf8(name);
}
