#pragma once
// A small serializer for the fixed layout of the version script: two blanks per level, texts on
// the start tag's line, CDATA sections on a line of their own (a CDATA text holding "]]>" is
// written as escaped text on the start tag's line instead), CR LF after every line.

#include <string>
#include <utility>
#include <vector>

struct OutElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool hasText = false;
  std::string text;
  bool hasCData = false;
  std::string cdata;
  std::vector<OutElement> children;

  OutElement& Child(const std::string& childName) {
    children.push_back(OutElement{childName, {}, false, {}, false, {}, {}});
    return children.back();
  }
  void SetAttribute(const std::string& key, const std::string& value) {
    for (auto& [k, v] : attributes) {
      if (k == key) {
        v = value;
        return;
      }
    }
    attributes.emplace_back(key, value);
  }
};

// Appends the element, its attributes escaped and its children indented one level deeper.
void WriteElement(const OutElement& element, int level, std::string& out);
