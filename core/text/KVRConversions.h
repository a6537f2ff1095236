#pragma once
// Value convertors between the typed fields of data classes and the text values of structured text
// nodes. Each convertor has a ToText and a FromText; FromText answers false when it refuses the
// text and then leaves the value as it was. They are used as template arguments of the node's
// exchange operations (TKVRParserStruct::ExchangeValue).
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// Text.
struct TKVRDC_String {
  using TValue = std::string;
  static bool ToText(const std::string& Value, std::string& Text);
  static bool FromText(std::string_view Text, std::string& Value);
};

// Signed 32-bit: exactly "0" gives 0; any other text must parse to a non-zero integer.
struct TKVRDC_Integer {
  using TValue = int32_t;
  static bool ToText(const int32_t& Value, std::string& Text);
  static bool FromText(std::string_view Text, int32_t& Value);
};

// Unsigned 16-bit: the low 16 bits of the parsed integer, accepted only when they are not 0.
struct TKVRDC_Word {
  using TValue = uint16_t;
  static bool ToText(const uint16_t& Value, std::string& Text);
  static bool FromText(std::string_view Text, uint16_t& Value);
};

// Unsigned 32-bit. Accepts the integer rule's texts and also the unsigned decimals above the
// signed range, so every value written can be read back.
struct TKVRDC_LongWord {
  using TValue = uint32_t;
  static bool ToText(const uint32_t& Value, std::string& Text);
  static bool FromText(std::string_view Text, uint32_t& Value);
};

// 32-bit float: "." float text; any text is accepted, text that is no number gives 0.
struct TKVRDC_Single {
  using TValue = float;
  static bool ToText(const float& Value, std::string& Text);
  static bool FromText(std::string_view Text, float& Value);
};

struct TKVRDC_Double {
  using TValue = double;
  static bool ToText(const double& Value, std::string& Text);
  static bool FromText(std::string_view Text, double& Value);
};

// "True"/"False"; reads "0"/"false" and "1"/"true" in any case, refuses anything else.
struct TKVRDC_Boolean {
  using TValue = bool;
  static bool ToText(const bool& Value, std::string& Text);
  static bool FromText(std::string_view Text, bool& Value);
};

// Unsigned 8-bit: the integer rule, then the low 8 bits.
struct TKVRDC_Byte {
  using TValue = uint8_t;
  static bool ToText(const uint8_t& Value, std::string& Text);
  static bool FromText(std::string_view Text, uint8_t& Value);
};

}  // namespace kvr
