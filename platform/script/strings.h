#pragma once
// The string lists scripts use (TScriptStrings, TScriptStringList), also handed to hosts as list arguments.
// Text joins lines with CR LF; SetText splits at CR LF, LF or CR.

#include <string>
#include <string_view>
#include <vector>

#include "platform/script/script.h"

class TScriptStrings : public ScriptObject {
 public:
  std::vector<std::string> items;

  virtual int Add(const std::string& s);
  virtual void Insert(int index, const std::string& s);
  virtual int IndexOf(const std::string& s) const;
  void Clear() { items.clear(); }
  int Count() const { return static_cast<int>(items.size()); }
  void Delete(int index);
  const std::string& Get(int index) const;
  void Put(int index, const std::string& s);
  std::string Text() const;
  void SetText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  // name=value lines
  std::string Name(int index) const;
  std::string Value(std::string_view name) const;
  void SetValue(std::string_view name, const std::string& value);
  int IndexOfName(std::string_view name) const;
  void Assign(const TScriptStrings& source) { items = source.items; }
  void AddStrings(const TScriptStrings& source);
  void CheckIndex(int index) const;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TScriptStringList : public TScriptStrings {
 public:
  bool sorted = false;
  bool caseSensitive = false;
  TDuplicates duplicates = TDuplicates::dupIgnore;

  int Add(const std::string& s) override;
  void Insert(int index, const std::string& s) override;
  int IndexOf(const std::string& s) const override;
  void Sort();
  void SetSorted(bool value);
  // Binary search of a sorted list: true when found; index is where it is or would go.
  bool Find(const std::string& s, int& index) const;
  int Compare(const std::string& a, const std::string& b) const;
};
