#pragma once
// Numbers and dates as text, with the run-time library's rules.
//
// Format settings: one process-wide record, FormatSettings(), read by every routine that is
// locale-dependent in the library (the float texts, StrToFloat, Format's %f/%n/%e/%g, FormatFloat,
// FormatDateTime). Its defaults are "." decimal, "," thousands, "/" date and ":" time separators;
// tests and the settings code may change it. The C library's locale is never read. Every such
// routine also has an overload that takes a settings record; InvariantFormatSettings() holds the
// defaults and never changes.
//
// Float text. Values are converted as extended-precision values (a float or double widened is the
// same value). The digits are the value rounded correctly to 18 significant digits, then rounded
// half away from zero to the digits the format asks for (15 significant digits for the general
// format), as the library's decimal conversion does.
//   General format (FloatToStr, %g): at most 15 significant digits, trailing zeros dropped, no
//   decimal point for whole numbers; scientific ("1E20", "1.5E-10": "E", a "-" only for negative
//   exponents, no leading zeros) when the rounded value is not 0 and below 0.0001 in magnitude or
//   has more than 15 integer digits.
//   Decisions for the values no rule fixes:
//     -0 (and any value that rounds to zero) prints without a sign: "0", "0.00".
//     +infinity prints "INF", -infinity "-INF", NaN "NAN" (in every format, padded by width in
//     Format). StrToFloat does not accept these texts.
//
// Format(fmt, args...): "%" [index ":"] ["-"] [width] ["." precision] type, where width, precision
// and index may be "*" (taken from the next integer argument) and "%%" gives "%".
//   d  integer; precision = minimum digits, zero-padded after the sign ("%.8d" of -5 = "-00000005")
//   u  integer as unsigned (a 32-bit argument as 32 bits, a 64-bit one as 64 bits)
//   x  integer in upper-case hexadecimal (also for "%x"), two's complement of the argument's width;
//      precision = minimum digits
//   e  scientific "-d.dddE+ddd": precision = significant digits (default 15), exponent with sign and
//      at least 3 digits
//   f  fixed: precision = decimals (default 2)
//   g  general format: precision = significant digits (default 15)
//   n  fixed with thousands separators: precision = decimals (default 2)
//   p  pointer: 16 upper-case hexadecimal digits
//   s  string (also a single char); precision = maximum bytes
// Width right-justifies with blanks, "-" left-justifies. A leading "0" in the width is part of the
// number ("%0.4f" is width 0), not a zero-padding flag. Width and precision are capped at 4096 so a
// format string from data cannot exhaust memory. A wrong argument type raises EConvertError
// "Format '%s' invalid or incompatible with argument", a missing one "No argument for format '%s'".
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kvr {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dddd, d mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
  std::string ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  std::string TrueBoolStr = "True";
  std::string FalseBoolStr = "False";
};

// The process-wide record (mutable; used from the main thread).
TFormatSettings& FormatSettings();
// The default record; never changes.
const TFormatSettings& InvariantFormatSettings();

// ---------------------------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------------------------
std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hexadecimal with at least `digits` digits; a negative 32-bit value as its 8-digit
// two's complement, a negative 64-bit value as 16 digits.
std::string IntToHex(int32_t value, int digits);
std::string IntToHex(int64_t value, int digits);
inline std::string IntToHex(uint32_t value, int digits) { return IntToHex(static_cast<int32_t>(value), digits); }
inline std::string IntToHex(uint64_t value, int digits) { return IntToHex(static_cast<int64_t>(value), digits); }

// Text to integer: leading blanks, an optional "+" or "-", then decimal digits or "$" and
// hexadecimal digits, and nothing after. Decimal values must fit the result; hexadecimal values
// may use all bits ("$FFFFFFFF" is -1 as 32 bits). StrToInt raises EConvertError
// "'%s' is not a valid integer value".
bool TryStrToInt(std::string_view s, int32_t& value) noexcept;
bool TryStrToInt64(std::string_view s, int64_t& value) noexcept;
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def) noexcept;
int64_t StrToInt64Def(std::string_view s, int64_t def) noexcept;

// Booleans: the true and false words of the settings in any case, "0" false, any other integer
// true. BoolToStr gives "-1"/"0", or the words when useBoolStrs is set.
bool TryStrToBool(std::string_view s, bool& value) noexcept;
bool StrToBool(std::string_view s);
bool StrToBoolDef(std::string_view s, bool def) noexcept;
std::string BoolToStr(bool value, bool useBoolStrs = false);

// ---------------------------------------------------------------------------------------------
// Floats
// ---------------------------------------------------------------------------------------------

// The decimal form of a value: Digits[0..Count) significant digits (no trailing zeros), the
// decimal point after Exponent digits (value = 0.d1d2... x 10^Exponent). Count 0 means zero.
// Special: 0 finite, 1 +/-infinity, 2 NaN.
struct TFloatDecimal {
  int Exponent = 0;
  int Count = 0;
  bool Negative = false;
  uint8_t Special = 0;
  char Digits[20] = {};
};
// Rounds to at most `precision` (1..18) significant digits and at most `decimals` digits after
// the decimal point, half away from zero.
void FloatToDecimal(TFloatDecimal& result, long double value, int precision, int decimals);
void FloatToDecimal(TFloatDecimal& result, double value, int precision, int decimals);

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber };
// FloatToStrF: the library's four formats. General: precision = significant digits, digits =
// minimum exponent digits. Exponent: precision digits, digits = minimum exponent digits. Fixed and
// Number: precision = significant digits (scientific when the integer part has more), digits =
// decimals.
std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings);
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings);
std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits);
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);

// General format, 15 significant digits.
std::string FloatToStr(long double value, const TFormatSettings& settings);
std::string FloatToStr(double value, const TFormatSettings& settings);
std::string FloatToStr(long double value);
std::string FloatToStr(double value);
inline std::string FloatToStr(float value) { return FloatToStr(static_cast<double>(value)); }
inline std::string FloatToStr(float value, const TFormatSettings& s) { return FloatToStr(static_cast<double>(value), s); }
// Appends the general text to out (no allocation when out has room).
void AppendFloatGeneral(std::string& out, double value, int precision, const TFormatSettings& settings);

// Picture formats: up to three sections "positive;negative;zero" made of "0" (digit), "#"
// (optional digit), "." (decimal point), "," (thousands separators on), "E+"/"E-"/"e+"/"e-"
// (scientific, followed by "0"s giving the minimum exponent digits), quoted text '...' or "..."
// and other characters copied as they stand. A negative value printed with the first section gets
// "-" in front. An empty format gives the general format.
std::string FormatFloat(std::string_view format, long double value, const TFormatSettings& settings);
std::string FormatFloat(std::string_view format, long double value);

// Text to float: leading and trailing blanks, an optional sign, digits with at most one decimal
// separator of the settings (and at least one digit), an optional "E"/"e" with an optional sign
// and at least one digit. The value is rounded correctly; a value beyond the type's range is
// refused, a value below its smallest magnitude gives zero. StrToFloat raises EConvertError
// "'%s' is not a valid floating point value".
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& settings) noexcept;
bool TryStrToFloat(std::string_view s, float& value, const TFormatSettings& settings) noexcept;
bool TryStrToFloat(std::string_view s, long double& value, const TFormatSettings& settings) noexcept;
bool TryStrToFloat(std::string_view s, double& value) noexcept;
bool TryStrToFloat(std::string_view s, float& value) noexcept;
bool TryStrToFloat(std::string_view s, long double& value) noexcept;
double StrToFloat(std::string_view s, const TFormatSettings& settings);
double StrToFloat(std::string_view s);
double StrToFloatDef(std::string_view s, double def) noexcept;

// ---------------------------------------------------------------------------------------------
// Format
// ---------------------------------------------------------------------------------------------

struct TFormatArg {
  enum Kind : uint8_t { kInt32, kInt64, kFloat, kString, kWString, kChar, kPointer };
  Kind VType;
  union {
    int64_t VInt;
    long double VFloat;
    const void* VPointer;
    struct {
      const char* Data;
      size_t Size;
    } VString;
    struct {
      const char16_t* Data;
      size_t Size;
    } VWString;
  };

  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char>, int> = 0>
  TFormatArg(T v) : VType(sizeof(T) <= 4 ? kInt32 : kInt64), VInt(static_cast<int64_t>(v)) {
    // 32-bit unsigned values keep their bit pattern as a 32-bit argument.
    if constexpr (sizeof(T) <= 4 && std::is_unsigned_v<T>) VInt = static_cast<int32_t>(v);
  }
  TFormatArg(bool) = delete;
  TFormatArg(char c) : VType(kChar), VInt(static_cast<unsigned char>(c)) {}
  TFormatArg(float v) : VType(kFloat), VFloat(v) {}
  TFormatArg(double v) : VType(kFloat), VFloat(v) {}
  TFormatArg(long double v) : VType(kFloat), VFloat(v) {}
  TFormatArg(const char* s) : VType(kString), VString{s ? s : "", s ? std::char_traits<char>::length(s) : 0} {}
  TFormatArg(const std::string& s) : VType(kString), VString{s.data(), s.size()} {}
  TFormatArg(std::string_view s) : VType(kString), VString{s.data(), s.size()} {}
  TFormatArg(const std::u16string& s) : VType(kWString), VWString{s.data(), s.size()} {}
  TFormatArg(std::u16string_view s) : VType(kWString), VWString{s.data(), s.size()} {}
  TFormatArg(const void* p) : VType(kPointer), VPointer(p) {}
  TFormatArg(std::nullptr_t) : VType(kPointer), VPointer(nullptr) {}
};

std::string FormatArgs(std::string_view format, const TFormatArg* args, size_t count, const TFormatSettings& settings);
void FormatAppend(std::string& out, std::string_view format, const TFormatArg* args, size_t count,
                  const TFormatSettings& settings);

template <typename... A>
std::string Format(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(format, nullptr, 0, FormatSettings());
  } else {
    const TFormatArg list[] = {TFormatArg(args)...};
    return FormatArgs(format, list, sizeof...(A), FormatSettings());
  }
}

template <typename... A>
std::string FormatS(const TFormatSettings& settings, std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(format, nullptr, 0, settings);
  } else {
    const TFormatArg list[] = {TFormatArg(args)...};
    return FormatArgs(format, list, sizeof...(A), settings);
  }
}

// ---------------------------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------------------------

// Days since 1899-12-30 00:00; the fraction is the time of day. Before that date the whole part is
// negative and the fraction still counts forwards from midnight (-1.25 is 1899-12-29 06:00).
using TDateTime = double;

bool IsLeapYear(int year) noexcept;
int DaysInAMonth(int year, int month) noexcept;  // 0 for an invalid month
// Year 1..9999, month 1..12, day 1..days of the month; EncodeDate raises EConvertError
// "Invalid argument to date encode" otherwise.
bool TryEncodeDate(int year, int month, int day, TDateTime& date) noexcept;
TDateTime EncodeDate(int year, int month, int day);
// Hour 0..23, minute and second 0..59, millisecond 0..999; EncodeTime raises EConvertError
// "Invalid argument to time encode" otherwise.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) noexcept;
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// The value is first rounded to whole milliseconds.
void DecodeDate(TDateTime date, int& year, int& month, int& day) noexcept;
void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& msec) noexcept;
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime date) noexcept;
// The local date and time from the system clock.
TDateTime Now();
TDateTime Date();

// Pattern letters (any case): d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes right after an
// hour), yy yyyy, h hh, n nn, s ss, z zzz, t tt, c, am/pm, a/p, ampm; "/" and ":" give the
// settings' separators; '...' and "..." are copied; every other character is copied.
std::string FormatDateTime(std::string_view format, TDateTime dateTime, const TFormatSettings& settings);
std::string FormatDateTime(std::string_view format, TDateTime dateTime);
std::string DateTimeToStr(TDateTime dateTime);

}  // namespace kvr
