#include "setup/xml_writer.h"

#include <string_view>

namespace {

std::string Escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out += c;
    }
  }
  return out;
}

// A CDATA section cannot hold "]]>": such text is split over two adjacent sections, which the
// reader joins again.
std::string CDataSections(std::string_view text) {
  std::string out = "<![CDATA[";
  size_t start = 0;
  for (size_t hit; (hit = text.find("]]>", start)) != std::string_view::npos; start = hit + 2) {
    out.append(text.substr(start, hit + 2 - start));
    out += "]]><![CDATA[";
  }
  out.append(text.substr(start));
  out += "]]>";
  return out;
}

}  // namespace

void WriteElement(const OutElement& element, int level, std::string& out) {
  const std::string indent(static_cast<size_t>(level) * 2, ' ');
  out += indent + "<" + element.name;
  for (const auto& [key, value] : element.attributes) out += " " + key + "=\"" + Escape(value, true) + "\"";
  if (element.hasText) {
    out += ">" + Escape(element.text, false) + "</" + element.name + ">\r\n";
    return;
  }
  if (!element.hasCData && element.children.empty()) {
    out += "/>\r\n";
    return;
  }
  out += ">\r\n";
  if (element.hasCData) out += std::string(static_cast<size_t>(level + 1) * 2, ' ') + CDataSections(element.cdata) + "\r\n";
  for (const OutElement& child : element.children) WriteElement(child, level + 1, out);
  out += indent + "</" + element.name + ">\r\n";
}
