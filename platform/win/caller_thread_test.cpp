// A library loaded at run time runs the platform layers in its caller's thread: what they keep for
// that thread must not outlive the library. A thread-local object with a destructor keeps the
// library loaded after its dlclose (the C library holds a module with pending thread-local
// destructors), so each call is followed by an unload that must really unmap the library. The
// shared window layer (thread queues) stays loaded for other reasons; it registers no such
// destructor either. This program links none of them.

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tools/testsupport/elf_imports.h"
#include "tools/testsupport/temp_dir.h"

namespace {

bool Mapped(const std::string& path) {
  const std::string real = std::filesystem::canonical(path).string();
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.size() > real.size() && line.compare(line.size() - real.size(), real.size(), real) == 0) return true;
  return false;
}

template <typename F>
F Bind(void* module, const char* name) {
  return reinterpret_cast<F>(dlsym(module, name));
}

struct Call {
  const char* name;
  std::function<void(void* module, const TempDir& dir)> run;
};

const Call kCalls[] = {
    {"HashingAFile",
     [](void* module, const TempDir& dir) {
       const std::string file = dir.file("data.bin");
       std::ofstream(file) << std::string(100000, 'x');
       EXPECT_EQ(Bind<int (*)(const char*)>(module, "probe_hash_file")(file.c_str()), 1);
     }},
    {"AMutexThatCannotBeCreated",
     [](void* module, const TempDir& dir) {
       // A runtime folder open to others is refused, so the mutex fails with the folder named.
       const std::string open = dir.file("open");
       std::filesystem::create_directory(open);
       chmod(open.c_str(), 0777);
       setenv("VARNEX_RUNTIME_DIR", open.c_str(), 1);
       char reason[512] = {};
       EXPECT_EQ(Bind<int (*)(const char*, char*, int)>(module, "probe_create_mutex_fails")("Probe mutex", reason,
                                                                                          sizeof reason),
                 1);
       EXPECT_NE(std::string(reason).find(open), std::string::npos) << reason;
     }},
};

class CallerThreadTest : public ::testing::TestWithParam<Call> {};

TEST_P(CallerThreadTest, TheLibraryUnloadsAfterTheCall) {
  TempDir dir;
  void* module = dlopen(CALLER_THREAD_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  GetParam().run(module, dir);
  dlclose(module);
  EXPECT_FALSE(Mapped(CALLER_THREAD_PROBE_PATH));
}

INSTANTIATE_TEST_SUITE_P(Calls, CallerThreadTest, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<Call>& info) { return std::string(info.param.name); });

TEST(CallerThreadState, TheWindowLayerRegistersNoThreadLocalDestructor) {
  EXPECT_EQ(ThreadLocalDestructorImports(WINDOW_LAYER_PATH), std::vector<std::string>{});
}

}  // namespace
