/*
 * Turns typed field values into node text and back, one convertor for each type. In each of them
 * ToText succeeds for every value, while FromText writes to Value only on the paths that return
 * true, so a caller can preset a default and keep it on refusal. The integer types share
 * IntegerFromText and then narrow or widen its result.
 */
#include "core/text/KVRConversions.h"

#include <charconv>

#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"

namespace kvr {

namespace {

// The integer rule shared by the integer convertors: exactly "0" gives 0; any other text is read by
// the platform's integer conversion and accepted only when the result is not 0 ("00", "-0" and
// texts that are no integer are refused).
bool IntegerFromText(std::string_view Text, int32_t& Value) {
  if (Text == "0") {
    Value = 0;
    return true;
  }
  // The fallback 0 doubles as the failure mark, which is why a genuine "0" has to be settled
  // beforehand.
  const int32_t V = StrToIntDef(Text, 0);
  if (V == 0) return false;
  Value = V;
  return true;
}

std::string UnsignedText(uint32_t V) {
  // The longest uint32_t, 4294967295, has ten digits, so to_chars cannot run out of room. It
  // writes no terminator, hence the string built from the pointer range.
  char Buf[16];
  const auto R = std::to_chars(Buf, Buf + sizeof(Buf), V);
  return std::string(Buf, R.ptr);
}

}  // namespace

bool TKVRDC_String::ToText(const std::string& Value, std::string& Text) {
  Text = Value;
  return true;
}
bool TKVRDC_String::FromText(std::string_view Text, std::string& Value) {
  Value.assign(Text);
  return true;
}

bool TKVRDC_Integer::ToText(const int32_t& Value, std::string& Text) {
  Text = IntToStr(Value);
  return true;
}
bool TKVRDC_Integer::FromText(std::string_view Text, int32_t& Value) { return IntegerFromText(Text, Value); }

bool TKVRDC_Word::ToText(const uint16_t& Value, std::string& Text) {
  Text = UnsignedText(Value);
  return true;
}
bool TKVRDC_Word::FromText(std::string_view Text, uint16_t& Value) {
  if (Text == "0") {
    Value = 0;
    return true;
  }
  // The mask comes before the zero test: "65537" gives 1, "-1" gives 65535, and "65536" is refused
  // because its low 16 bits are 0.
  const uint16_t Low = static_cast<uint16_t>(static_cast<uint32_t>(StrToIntDef(Text, 0)) & 0xFFFFu);
  if (Low == 0) return false;
  Value = Low;
  return true;
}

bool TKVRDC_LongWord::ToText(const uint32_t& Value, std::string& Text) {
  Text = UnsignedText(Value);
  return true;
}
bool TKVRDC_LongWord::FromText(std::string_view Text, uint32_t& Value) {
  int32_t V = 0;
  // A negative text passes this signed step too, so "-1" is stored as 4294967295.
  if (IntegerFromText(Text, V)) {
    Value = static_cast<uint32_t>(V);
    return true;
  }
  // Unsigned decimals above the signed range, as ToText writes them.
  int64_t Wide = 0;
  // The lower bound keeps texts refused above, such as "00", from slipping in here; "3000000000"
  // lies inside the range and is stored unchanged.
  if (TryStrToInt64(Text, Wide) && Wide > INT32_MAX && Wide <= static_cast<int64_t>(UINT32_MAX)) {
    Value = static_cast<uint32_t>(Wide);
    return true;
  }
  return false;
}

bool TKVRDC_Single::ToText(const float& Value, std::string& Text) {
  Text = FloatToStrDot(static_cast<long double>(Value));
  return true;
}
bool TKVRDC_Single::FromText(std::string_view Text, float& Value) {
  Value = static_cast<float>(StrToFloatDefDot(std::string(Text), 0));
  return true;
}

bool TKVRDC_Double::ToText(const double& Value, std::string& Text) {
  Text = FloatToStrDot(static_cast<long double>(Value));
  return true;
}
bool TKVRDC_Double::FromText(std::string_view Text, double& Value) {
  Value = static_cast<double>(StrToFloatDefDot(std::string(Text), 0));
  return true;
}

bool TKVRDC_Boolean::ToText(const bool& Value, std::string& Text) {
  Text = Value ? "True" : "False";
  return true;
}
bool TKVRDC_Boolean::FromText(std::string_view Text, bool& Value) {
  if (Text == "0" || SameText(Text, "false")) {
    Value = false;
    return true;
  }
  if (Text == "1" || SameText(Text, "true")) {
    Value = true;
    return true;
  }
  return false;
}

bool TKVRDC_Byte::ToText(const uint8_t& Value, std::string& Text) {
  Text = UnsignedText(Value);
  return true;
}
bool TKVRDC_Byte::FromText(std::string_view Text, uint8_t& Value) {
  int32_t V = 0;
  if (!IntegerFromText(Text, V)) return false;
  // Narrowing follows the zero test here, unlike in the Word convertor: "300" gives 44 and "256"
  // is accepted as 0.
  Value = static_cast<uint8_t>(V & 0xFF);
  return true;
}

}  // namespace kvr
