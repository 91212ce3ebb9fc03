#pragma once
// The published properties of a settings group: name, type and access, and how each type is
// laid down as a registry value.
//
//   text         REG_SZ, the text as it is
//   integer      REG_DWORD (a REG_SZ holding a decimal number is read too)
//   Boolean      REG_SZ "TRUE"/"FALSE"; reads "TRUE","YES","Y" / "FALSE","NO","N" in any letter
//                case, else an integer (non-zero true), else the property keeps its value
//   enumeration  REG_SZ, the member's name; reads a name (any letter case), else the ordinal
//                number, else the property keeps its value
//   date & time  REG_SZ in the process's short date and long time format (FormatSettings(), as
//                the program set them up from its locale; the date alone when the time part is
//                zero); a text that does not parse with them raises EConvertError
// A missing value leaves the property as it is; a value of a kind that cannot be read raises
// ERegistryException.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

class TRegistry;

enum class TPropertyKind { Text, Integer, Boolean, Enumeration, DateTime };

// Integer and Enumeration use int32_t, DateTime double (days since 30.12.1899).
using TPropertyValue = std::variant<std::string, int32_t, bool, double>;

struct TPublishedProperty {
  std::string name;
  TPropertyKind kind = TPropertyKind::Text;
  std::vector<std::string> enumNames;  // members by ordinal
  std::function<TPropertyValue()> get;
  std::function<void(const TPropertyValue&)> set;
};

// Property descriptions bound to plain fields.
TPublishedProperty PublishText(std::string name, std::string* field);
TPublishedProperty PublishInteger(std::string name, int32_t* field);
TPublishedProperty PublishBoolean(std::string name, bool* field);
TPublishedProperty PublishDateTime(std::string name, double* field);
template <typename Enum>
TPublishedProperty PublishEnumeration(std::string name, Enum* field, std::vector<std::string> names) {
  return TPublishedProperty{std::move(name), TPropertyKind::Enumeration, std::move(names),
                            [field] { return TPropertyValue(static_cast<int32_t>(*field)); },
                            [field](const TPropertyValue& v) { *field = static_cast<Enum>(std::get<int32_t>(v)); }};
}

// Writes the property into the open key of `reg` / reads it from there.
void WritePublishedProperty(TRegistry& reg, const TPublishedProperty& property);
void ReadPublishedProperty(const TRegistry& reg, const TPublishedProperty& property);

// The date and time text of the value forms, and its parser (raises EConvertError).
std::string DateTimeToRegistryText(double value);
double RegistryTextToDateTime(const std::string& text);
