#pragma once
// A set of privileges, held and exchanged as one 32-bit value: bit n is the privilege of ordinal n.
// Bits 9 to 31 belong to no privilege but are kept when an integer is turned into a set.
#include <cstdint>
#include <string>

#include "platform/fb/variant.h"

enum TFBDBPrivilege : int32_t {
  pvUnknown = 0,
  pvSelect = 1,
  pvInsert = 2,
  pvUpdate = 3,
  pvDelete = 4,
  pvExecute = 5,
  pvReferences = 6,
  pvUsage = 7,
  pvGrant = 8,  // membership of a role (RDB$PRIVILEGE "M")
};

struct TFBDBPrivileges {
  uint32_t Value = 0;

  TFBDBPrivileges() = default;
  TFBDBPrivileges(std::initializer_list<TFBDBPrivilege> members) {
    for (auto m : members) Include(m);
  }
  static TFBDBPrivileges FromInteger(int32_t value) {
    TFBDBPrivileges p;
    p.Value = static_cast<uint32_t>(value);
    return p;
  }

  bool Has(TFBDBPrivilege m) const { return (Value >> m) & 1u; }
  void Include(TFBDBPrivilege m) { Value |= 1u << m; }
  void Exclude(TFBDBPrivilege m) { Value &= ~(1u << m); }
  void Set(TFBDBPrivilege m, bool on) { on ? Include(m) : Exclude(m); }

  void Clear() { Value = 0; }
  bool IsEmpty() const { return Value == 0; }
  int32_t AsInteger() const { return static_cast<int32_t>(Value); }
  Variant AsVariant() const { return Variant(AsInteger()); }
  // SQL words joined by "," in the order UNKNOWN, SELECT, INSERT, UPDATE, DELETE, EXECUTE, USAGE,
  // REFERENCES, GRANT.
  std::string ToString() const;

  bool GetUnknown() const { return Has(pvUnknown); }
  bool GetSelect() const { return Has(pvSelect); }
  bool GetInsert() const { return Has(pvInsert); }
  bool GetUpdate() const { return Has(pvUpdate); }
  bool GetDelete() const { return Has(pvDelete); }
  bool GetExecute() const { return Has(pvExecute); }
  bool GetReferences() const { return Has(pvReferences); }
  bool GetUsage() const { return Has(pvUsage); }
  bool GetGrant() const { return Has(pvGrant); }
  void SetSelect(bool v) { Set(pvSelect, v); }
  void SetInsert(bool v) { Set(pvInsert, v); }
  void SetUpdate(bool v) { Set(pvUpdate, v); }
  void SetDelete(bool v) { Set(pvDelete, v); }
  void SetExecute(bool v) { Set(pvExecute, v); }
  void SetReferences(bool v) { Set(pvReferences, v); }
  void SetUsage(bool v) { Set(pvUsage, v); }
  void SetGrant(bool v) { Set(pvGrant, v); }

  friend bool operator==(const TFBDBPrivileges&, const TFBDBPrivileges&) = default;
};

// The SQL word of one privilege ("SELECT", ...).
std::string PrivilegeWord(TFBDBPrivilege APrivilege);
