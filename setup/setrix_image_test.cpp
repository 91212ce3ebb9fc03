// libsetrix.so as built: it runs on its caller's threads and is unloaded by its caller, so it
// registers no thread-local destructor (the C library keeps a module with pending thread-local
// destructors loaded after its dlclose, and would run its code in the caller's thread later).

#include <gtest/gtest.h>

#include "tools/testsupport/elf_imports.h"

namespace {

TEST(SetrixImage, RegistersNoThreadLocalDestructor) {
  EXPECT_EQ(ThreadLocalDestructorImports(SETRIX_PATH), std::vector<std::string>{});
}

}  // namespace
