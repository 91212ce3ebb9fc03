// libsetrix.so as built: it runs on its caller's threads and is unloaded by its caller, so it
// registers no thread-local destructor (the C library keeps a module with pending thread-local
// destructors loaded after its dlclose, and would run its code in the caller's thread later).

#include <gtest/gtest.h>

#include "tools/testsupport/elf_imports.h"

namespace {

TEST(SetrixImage, RegistersNoThreadLocalDestructor) {
  const std::vector<std::string> imports = DynamicImports(SETRIX_PATH);
  ASSERT_FALSE(imports.empty());
  for (const std::string& name : imports)
    EXPECT_EQ(name.rfind("__cxa_thread_atexit", 0), std::string::npos) << name;
}

}  // namespace
