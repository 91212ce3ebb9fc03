// The client-file store's files depend on each other without a circle: a unit (a header with
// its .cpp) never reaches itself again through the units it includes. Tests, benchmarks and
// fixtures stand outside the graph: nothing includes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using TGraph = std::map<std::string, std::set<std::string>>;

bool IsOutsideTheGraph(const std::string& stem) {
  return stem.ends_with("_test") || stem.ends_with("_bench") || stem.ends_with("_fixture");
}

// The units of `folder` (named by their file stem) and the units of the same folder each one
// includes, from its `#include "<folder>/..."` lines (the project's one spelling of them).
TGraph ReadUnits(const fs::path& root, const std::string& folder) {
  const std::string prefix = "#include \"" + folder + "/";
  TGraph graph;
  for (const auto& entry : fs::directory_iterator(root / folder)) {
    const std::string ext = entry.path().extension().string();
    const std::string stem = entry.path().stem().string();
    if ((ext != ".h" && ext != ".cpp") || IsOutsideTheGraph(stem)) continue;
    std::set<std::string>& includes = graph[stem];
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(prefix)) continue;
      const size_t end = line.find(".h\"", prefix.size());
      if (end == std::string::npos) continue;
      const std::string unit = line.substr(prefix.size(), end - prefix.size());
      if (unit != stem && unit.find('/') == std::string::npos) includes.insert(unit);
    }
  }
  return graph;
}

// A circle of units, as "a -> b -> a", or empty when there is none.
std::string FindCircle(const TGraph& graph) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::string circle;
  std::function<bool(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    if (auto found = graph.find(unit); found != graph.end()) {
      for (const std::string& next : found->second) {
        if (state[next] == 1) {
          for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) circle += *at + " -> ";
          circle += next;
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    }
    path.pop_back();
    state[unit] = 2;
    return false;
  };
  for (const auto& [unit, includes] : graph)
    if (state[unit] == 0 && visit(unit)) return circle;
  return {};
}

TEST(IncludeGraph, FindsACircleOfUnits) {
  EXPECT_EQ(FindCircle({{"run", {"store", "types"}}, {"store", {"types"}}, {"types", {}}}), "");
  EXPECT_EQ(FindCircle({{"run", {"store"}}, {"store", {"schedule"}}, {"schedule", {"run"}}}),
            "run -> store -> schedule -> run");
}

TEST(IncludeGraph, ClientFilesHaveNoCircle) {
  const TGraph graph = ReadUnits(VARNEX_SOURCE_DIR, "clientfiles");
  ASSERT_TRUE(graph.count("file_update_fb")) << "the store's sources were not found under " << VARNEX_SOURCE_DIR;
  EXPECT_EQ(FindCircle(graph), "");
}

}  // namespace
