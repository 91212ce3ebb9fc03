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

// A CDATA section cannot hold "]]>", and the reader takes an element's text only from its one
// text or CDATA node: such a text is written as escaped character data instead of a section.
bool FitsCData(std::string_view text) { return text.find("]]>") == std::string_view::npos; }

}  // namespace

void WriteElement(const OutElement& element, int level, std::string& out) {
  const std::string indent(static_cast<size_t>(level) * 2, ' ');
  out += indent + "<" + element.name;
  for (const auto& [key, value] : element.attributes) out += " " + key + "=\"" + Escape(value, true) + "\"";
  const bool cdataAsText = element.hasCData && !FitsCData(element.cdata);
  if (element.hasText || cdataAsText) {
    out += ">" + Escape(cdataAsText ? element.cdata : element.text, false) + "</" + element.name + ">\r\n";
    return;
  }
  if (!element.hasCData && element.children.empty()) {
    out += "/>\r\n";
    return;
  }
  out += ">\r\n";
  if (element.hasCData)
    out += std::string(static_cast<size_t>(level + 1) * 2, ' ') + "<![CDATA[" + element.cdata + "]]>\r\n";
  for (const OutElement& child : element.children) WriteElement(child, level + 1, out);
  out += indent + "</" + element.name + ">\r\n";
}
