#pragma once
// A UTF-8 LC_CTYPE for the calling thread while the object lives.
//
// Libraries that convert names through the locale (the Firebird client, libarchive) read the
// codeset of the calling thread's LC_CTYPE, and some keep the converter they build on first use.
// The names of this system are UTF-8 whatever the process locale (in the C locale every letter
// outside ASCII would be lost), so each call that hands such a library a name runs inside one of
// these: the process locale and other threads are left alone. When the thread's codeset is
// UTF-8 already, or the machine has no C.UTF-8 locale, the thread stays as it is.

#include <locale.h>

class ScopedUtf8CType {
 public:
  ScopedUtf8CType();
  ~ScopedUtf8CType();
  ScopedUtf8CType(const ScopedUtf8CType&) = delete;
  ScopedUtf8CType& operator=(const ScopedUtf8CType&) = delete;

 private:
  locale_t utf8_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};
