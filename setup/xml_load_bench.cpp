// Reading XML version scripts of 20 000, 40 000 and 80 000 items (TXMLDBScript::LoadFromFile)
// against a peer doing the same essential work on the same file: pugixml parses it, the VERSION
// of every item is converted and the versions are sorted (std::sort). Rounds are paired (ours,
// peer, ours, peer ...); each line gives the medians of the wall times and the median of the pair
// ratios ours / peer (below 1 = faster). A ratio that stays level as the items double says that
// reading grows as the peer does, in n log n. VARNEX_BENCH_PAIRS sets the number of pairs
// (default 5).
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/version.h"
#include "platform/base/files.h"
#include "setup/xml_db_versions.h"
#include "tools/testsupport/paired_rounds.h"
#include "tools/testsupport/temp_dir.h"

namespace {

constexpr const char* kTimes = R"(CREATED_TIME="22.12.2023 17:53:59" MODIFIED_TIME="23.12.2023 08:00:00")";

// A format 3.0 document of `count` items with distinct versions in a shuffled order.
std::string Document(int count) {
  std::vector<int> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(20231222));
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DATABASE_UPDATE VERSION=\"3.0.0.0\" " +
                     std::string(kTimes) + ">\r\n";
  for (int n : order) {
    const std::string version = std::to_string(n / 1000 + 1) + "." + std::to_string(n % 1000) + ".0.0";
    text += "  <VERSION_ITEM VERSION=\"" + version + "\" " + kTimes + " DESCRIPTION=\"Verze " + version +
            "\" ENABLED=\"true\" SCRIPT_LANGUAGE=\"SQL\">\r\n"
            "    <SQL_SCRIPT>\r\n      <![CDATA[update POPISDB set MINORVERSION = " +
            std::to_string(n % 1000) + ";\r\n]]>\r\n    </SQL_SCRIPT>\r\n  </VERSION_ITEM>\r\n";
  }
  return text + "</DATABASE_UPDATE>\r\n";
}

size_t Ours(const std::string& file) {
  TXMLDBScript script("XMLDBScript1");
  script.LoadFromFile(file);
  return static_cast<size_t>(script.Versions().Count());
}

size_t Peer(const std::string& file) {
  const std::string bytes = ReadWholeFile(file, kMaxXMLDBScriptFileBytes);
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size())) return 0;
  std::vector<int64_t> versions;
  for (pugi::xml_node item : document.document_element().children("VERSION_ITEM"))
    versions.push_back(THDBVersion(std::string_view(item.attribute("VERSION").value())).Version);
  std::sort(versions.begin(), versions.end());
  return versions.size();
}

}  // namespace

int main() {
  TempDir dir;
  std::vector<double> oursMedians;
  for (int count : {20000, 40000, 80000}) {
    const std::string file = dir.file("script-" + std::to_string(count) + ".xml");
    WriteFileBytes(file, Document(count));
    if (Ours(file) != static_cast<size_t>(count) || Peer(file) != static_cast<size_t>(count)) {
      std::fprintf(stderr, "xml_load_bench: the %d items were not all read\n", count);
      return 1;
    }
    const TPairedResult result = RunPairs(
        BenchPairs(5), [&] { return WallMs([&] { Ours(file); }); }, [&] { return WallMs([&] { Peer(file); }); });
    PrintPairedLine("xml_script_load_" + std::to_string(count) + "_items", result, "pugixml+sort", "ms");
    oursMedians.push_back(result.ours);
  }
  std::printf("bench xml_script_load growth: 40000/20000 items x%.2f, 80000/40000 items x%.2f (2.0 = linear)\n",
              oursMedians[1] / oursMedians[0], oursMedians[2] / oursMedians[1]);
  return 0;
}
