/*
 * Switches only the calling thread's LC_CTYPE to C.UTF-8 while the object lives, then restores it.
 * utf8_ stays null when nothing was switched, so the destructor then does nothing.
 */
#include "platform/base/thread_locale.h"

#include <langinfo.h>

#include <cstring>

ScopedUtf8CType::ScopedUtf8CType() {
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  locale_t base = duplocale(uselocale(static_cast<locale_t>(0)));
  if (base == static_cast<locale_t>(0)) return;
  utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
  if (utf8_ == static_cast<locale_t>(0)) {
    // newlocale takes over base only on success.
    freelocale(base);
    return;
  }
  previous_ = uselocale(utf8_);
}

ScopedUtf8CType::~ScopedUtf8CType() {
  if (utf8_ == static_cast<locale_t>(0)) return;
  uselocale(previous_);
  freelocale(utf8_);
}
