#pragma once
// A JSON object as the update description needs it: its top-level pairs in document order, each
// value kept as its kind and its text. Strings keep their decoded content, numbers the text
// exactly as written in the document, true/false/null their words; nested objects and arrays are
// kept as their kind only (empty text), since nothing here reads inside them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"

// A JSON value used as a type it does not have (the platform's invalid type conversion).
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};

enum class TJSONKind { String, Number, True, False, Null, Object, Array };

struct TJSONValue {
  TJSONKind Kind = TJSONKind::Null;
  std::string Text;  // see the header comment

  // Value text: whatever the kind, the value as text (objects and arrays give "").
  std::string ValueText() const;
};

struct TJSONPair {
  std::string Name;
  TJSONValue Value;
};

class TJSONObject {
 public:
  // Parses a document in non-raising mode: std::nullopt when the text is not JSON. A document
  // whose top level is not an object raises EInvalidCast "Invalid class typecast".
  static std::optional<TJSONObject> ParseObject(std::string_view text);

  const std::vector<TJSONPair>& Pairs() const { return pairs_; }
  // The first pair of that exact (case-sensitive) name, nullptr when none.
  const TJSONPair* Find(std::string_view name) const;

  void AddPair(std::string name, std::string stringValue);
  void AddPair(TJSONPair pair) { pairs_.push_back(std::move(pair)); }

  // Compact text: no white space between tokens (`pairSeparator` between the pairs); nested
  // objects and arrays are written empty.
  std::string ToJSON(std::string_view pairSeparator = ",") const;

 private:
  std::vector<TJSONPair> pairs_;
};
