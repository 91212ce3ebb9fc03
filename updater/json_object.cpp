/*
 * Reads JSON through the library's SAX interface so that only the top-level pairs are built.
 * TopLevelCollector tracks nesting depth, adds a pair for each value at depth 1 under the last key
 * seen there, and notes whether the top value is an object. ParseObject turns a parse failure into
 * nothing and a top value that is not an object into EInvalidCast. ToJSON writes the pairs back
 * compactly.
 */
#include "updater/json_object.h"

#include <nlohmann/json.hpp>

namespace {

// Collects the top-level pairs. Containers below the top level are counted, not kept.
class TopLevelCollector : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<TJSONPair> pairs;
  // Set only by a container opened at depth 0, so a scalar document leaves it false and
  // ParseObject raises.
  bool topIsObject = false;
  // Set by any value at depth 0; ParseObject gives nothing while it is false.
  bool sawValue = false;

  bool null() override { return Scalar(TJSONKind::Null, "null"); }
  bool boolean(bool val) override { return Scalar(val ? TJSONKind::True : TJSONKind::False, val ? "true" : "false"); }
  // The reader calls number_integer only for texts that begin with "-", so a zero there was
  // written "-0", the one integer whose digits alone do not give back the text.
  bool number_integer(number_integer_t val) override {
    return Scalar(TJSONKind::Number, val == 0 ? "-0" : std::to_string(val));
  }
  bool number_unsigned(number_unsigned_t val) override { return Scalar(TJSONKind::Number, std::to_string(val)); }
  bool number_float(number_float_t, const string_t& s) override { return Scalar(TJSONKind::Number, s); }
  bool string(string_t& val) override { return Scalar(TJSONKind::String, val); }
  // A binary value becomes a Null pair with empty text.
  bool binary(binary_t&) override { return Scalar(TJSONKind::Null, ""); }

  bool start_object(std::size_t) override { return Open(TJSONKind::Object); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(TJSONKind::Array); }
  bool end_array() override { return Close(); }

  // Keys are kept at depth 1 only; each top-level pair takes the last such key when its value
  // arrives.
  bool key(string_t& val) override {
    if (depth_ == 1) pendingKey_ = val;
    return true;
  }

  // Returning false stops the parse, so sax_parse answers false and ParseObject gives nothing
  // instead of raising.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Scalar(TJSONKind kind, std::string text) {
    if (depth_ == 0) {
      sawValue = true;  // a scalar document
    } else if (depth_ == 1) {
      pairs.push_back({pendingKey_, {kind, std::move(text)}});
    }
    return true;
  }
  // A container inside the top object becomes a pair with empty text as it opens, and the raised
  // depth skips everything inside it. For example, {"a":[1,{"b":2}]} gives one pair "a" of kind
  // Array.
  bool Open(TJSONKind kind) {
    if (depth_ == 0) {
      sawValue = true;
      topIsObject = kind == TJSONKind::Object;
    } else if (depth_ == 1) {
      pairs.push_back({pendingKey_, {kind, ""}});
    }
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string pendingKey_;
};

}  // namespace

std::string TJSONValue::ValueText() const {
  switch (Kind) {
    case TJSONKind::Object:
    case TJSONKind::Array:
      return "";
    default:
      return Text;
  }
}

std::optional<TJSONObject> TJSONObject::ParseObject(std::string_view text) {
  TopLevelCollector collector;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &collector);
  if (!ok || !collector.sawValue) return std::nullopt;
  if (!collector.topIsObject) throw EInvalidCast("Invalid class typecast");
  TJSONObject result;
  result.pairs_ = std::move(collector.pairs);
  return result;
}

const TJSONPair* TJSONObject::Find(std::string_view name) const {
  for (const TJSONPair& pair : pairs_) {
    if (pair.Name == name) return &pair;
  }
  return nullptr;
}

void TJSONObject::AddPair(std::string name, std::string stringValue) {
  pairs_.push_back({std::move(name), {TJSONKind::String, std::move(stringValue)}});
}

// Non-string scalars are written from their stored text, so a number reappears exactly as it was
// read (1.50 stays 1.50).
std::string TJSONObject::ToJSON(std::string_view pairSeparator) const {
  // Strings are escaped by the library's serializer; invalid UTF-8 is replaced, never thrown.
  auto quote = [](const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string out = "{";
  bool first = true;
  for (const TJSONPair& pair : pairs_) {
    if (!first) out += pairSeparator;
    first = false;
    out += quote(pair.Name);
    out += ':';
    switch (pair.Value.Kind) {
      case TJSONKind::String: out += quote(pair.Value.Text); break;
      case TJSONKind::Object: out += "{}"; break;
      case TJSONKind::Array: out += "[]"; break;
      default: out += pair.Value.Text; break;
    }
  }
  out += '}';
  return out;
}
