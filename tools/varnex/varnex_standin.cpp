// Stand-in for the main application "varnex.exe": writes the arguments it was started with,
// one a line, to "<its own path>.args" (replacing an older record), so that tests and the demo
// can check the command line the launcher gave it. Prints nothing: the arguments may hold a
// password.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 2;
  self[length] = 0;
  std::string record = std::string(self) + ".args";
  std::string temporary = record + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  if (std::fclose(file) != 0 || std::rename(temporary.c_str(), record.c_str()) != 0) return 4;
  return 0;
}
