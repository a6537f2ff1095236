/*
 * Converts integers, booleans, floats and dates to text and back, and expands "%" patterns and
 * number or date pictures. Float output runs in two steps: DecimalOf turns the value into at most
 * 18 rounded decimal digits with an exponent, and a renderer then lays those digits out as
 * general, exponent, fixed or picture text. In the other direction the Try... functions do the
 * parsing, and the raising and defaulting forms only wrap them. Date routines pass through a day
 * number and the milliseconds of the day. Overloads without a settings parameter read the one
 * changeable object behind FormatSettings(), so a change to it alters their later results.
 */
#include "core/rtl/RtlFormat.h"

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStrings.h"

namespace kvr {

// Hands out a reference to one shared object that callers may modify. Being a local static, it is
// built on the first call, so it can also be used while other static objects are being
// constructed.
TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

// Keeps the default member values of TFormatSettings. It is a separate object, so changes made
// through FormatSettings() do not reach it.
const TFormatSettings& InvariantFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

// =============================================================================================
// Integers
// =============================================================================================

namespace {

// Writes the decimal digits of v backwards ending at end; returns the start.
inline char* WriteDecimal(char* end, uint64_t v) {
  // The body runs before the test so that zero yields "0" and not an empty text. A 64-bit value
  // has at most 20 digits, which leaves room for a sign in the callers' 24-byte buffers.
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

// Works like WriteDecimal but takes four bits a step, so a 64-bit value fills at most 16
// characters in front of end.
inline char* WriteHex(char* end, uint64_t v) {
  static const char kHex[] = "0123456789ABCDEF";
  do {
    *--end = kHex[v & 15];
    v >>= 4;
  } while (v != 0);
  return end;
}

// The negation is done in unsigned arithmetic because the lowest int64_t has no positive
// counterpart: -9223372036854775808 gives 9223372036854775808 without signed overflow.
inline uint64_t Magnitude(int64_t v) { return v < 0 ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

std::string HexText(uint64_t v, int digits) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = WriteHex(end, v);
  std::string r;
  const int n = static_cast<int>(end - p);
  // The digit count is a minimum and never shortens the number: 255 with 4 digits gives "00FF",
  // and with 1 digit "FF". The cap of 64 bounds the padding, and a zero or negative count adds
  // none.
  if (digits > 64) digits = 64;
  if (digits > n) r.assign(static_cast<size_t>(digits - n), '0');
  r.append(p, end);
  return r;
}

// The shared integer scanner: blanks, sign, "$" hex or decimal; magnitude limit for decimal.
bool ScanInteger(std::string_view s, bool is64, int64_t& out) {
  // Only leading blanks are skipped; a trailing blank fails the digit tests below. The result is
  // written on success alone, so a caller's variable keeps its value when the text is refused.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Refuses empty text, blanks alone and a sign with nothing after it.
  if (i >= s.size()) return false;
  uint64_t v = 0;
  if (s[i] == '$') {
    ++i;
    if (i >= s.size()) return false;
    const uint64_t limit = is64 ? ~0ull : 0xFFFFFFFFull;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return false;
      // The top four bits of the allowed width must still be free before the shift. Leading zeros
      // therefore do not count towards the 8 or 16 hex digits that fit.
      if (v > (limit >> 4)) return false;
      v = (v << 4) | d;
    }
    // Hex text is a bit pattern, not a magnitude, so in 32-bit mode "$FFFFFFFF" is accepted and
    // gives -1.
    if (!is64) v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
    out = negative ? static_cast<int64_t>(0ull - v) : static_cast<int64_t>(v);
    // Negation can leave the 32-bit range again: "-$80000000" becomes 2147483648 in 64 bits, and
    // this step wraps it to -2147483648.
    if (!is64) out = static_cast<int32_t>(static_cast<uint32_t>(out));
    return true;
  }
  // The negative range reaches one further than the positive one, so "-2147483648" is accepted as
  // a 32-bit number while "2147483648" is refused.
  const uint64_t limit = is64 ? (negative ? 9223372036854775808ull : 9223372036854775807ull)
                              : (negative ? 2147483648ull : 2147483647ull);
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v itself can't overflow. With the limit 2147483647 and v at
    // 214748364, the digit 7 passes because (limit - 7) / 10 is 214748364, and the digit 8 fails
    // because the quotient drops to 214748363.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = negative ? static_cast<int64_t>(0ull - v) : static_cast<int64_t>(v);
  return true;
}

[[noreturn]] void RaiseConvert(std::string_view pattern, std::string_view arg) {
  throw EConvertError(RtlMessage(pattern, arg));
}

}  // namespace

std::string IntToStr(int64_t value) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = WriteDecimal(end, Magnitude(value));
  // The digits were written from the right, so the sign goes into the free byte before them.
  if (value < 0) *--p = '-';
  return std::string(p, end);
}

std::string UIntToStr(uint64_t value) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = WriteDecimal(end, value);
  return std::string(p, end);
}

// The cast to uint32_t comes before the widening, otherwise sign extension would turn -1 into
// sixteen "F" digits where eight are meant.
std::string IntToHex(int32_t value, int digits) { return HexText(static_cast<uint32_t>(value), digits); }
std::string IntToHex(int64_t value, int digits) { return HexText(static_cast<uint64_t>(value), digits); }

bool TryStrToInt(std::string_view s, int32_t& value) noexcept {
  int64_t v;
  if (!ScanInteger(s, false, v)) return false;
  // The narrowing loses nothing, since the scan in 32-bit mode yields only values that fit
  // int32_t.
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view s, int64_t& value) noexcept { return ScanInteger(s, true, value); }

namespace {
// The raising and the defaulting forms of a Try... conversion.
template <typename T, typename Try>
T ConvertOrRaise(std::string_view s, Try tryConvert, std::string_view message) {
  // The local is left without a value until tryConvert succeeds, so it may be read only after the
  // test. The refused text itself goes into the message.
  T v;
  if (!tryConvert(s, v)) RaiseConvert(message, s);
  return v;
}
template <typename T, typename Try>
T ConvertOrDefault(std::string_view s, Try tryConvert, T def) noexcept {
  T v;
  return tryConvert(s, v) ? v : def;
}
bool TryInt32(std::string_view s, int32_t& v) noexcept { return TryStrToInt(s, v); }
bool TryInt64(std::string_view s, int64_t& v) noexcept { return TryStrToInt64(s, v); }
bool TryBool(std::string_view s, bool& v) noexcept { return TryStrToBool(s, v); }
}  // namespace

int32_t StrToInt(std::string_view s) { return ConvertOrRaise<int32_t>(s, TryInt32, rtlmsg::SInvalidInteger); }
int64_t StrToInt64(std::string_view s) { return ConvertOrRaise<int64_t>(s, TryInt64, rtlmsg::SInvalidInteger); }
int32_t StrToIntDef(std::string_view s, int32_t def) noexcept { return ConvertOrDefault(s, TryInt32, def); }
int64_t StrToInt64Def(std::string_view s, int64_t def) noexcept { return ConvertOrDefault(s, TryInt64, def); }

// A number is tried first, so "-1", "2" and "$1" are true and "0" is false. Only text that is no
// integer is compared with the two words from FormatSettings(), whatever settings the caller uses
// elsewhere.
bool TryStrToBool(std::string_view s, bool& value) noexcept {
  int64_t n;
  if (TryStrToInt64(s, n)) {
    value = n != 0;
    return true;
  }
  const TFormatSettings& fs = FormatSettings();
  if (AnsiSameText(s, fs.TrueBoolStr)) {
    value = true;
    return true;
  }
  if (AnsiSameText(s, fs.FalseBoolStr)) {
    value = false;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view s) { return ConvertOrRaise<bool>(s, TryBool, rtlmsg::SInvalidBoolean); }
bool StrToBoolDef(std::string_view s, bool def) noexcept { return ConvertOrDefault(s, TryBool, def); }

std::string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? FormatSettings().TrueBoolStr : FormatSettings().FalseBoolStr;
  // Both texts are integers, so TryStrToBool reads them back through its numeric branch,
  // independent of the configured words.
  return value ? "-1" : "0";
}

// =============================================================================================
// Float to decimal
// =============================================================================================

namespace {

// Fills r from the 18-digit scientific text of to_chars ("d.ddddddddddddddddde[+-]xx").
void ParseScientific(TFloatDecimal& r, const char* p, const char* end) {
  // The sign is dropped because DecimalOf has already recorded it in Negative.
  if (*p == '-') ++p;
  int n = 0;
  r.Digits[n++] = *p++;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p != 'e') r.Digits[n++] = *p++;
  }
  int exp10 = 0;
  if (p < end && *p == 'e') {
    ++p;
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
    std::from_chars(*p == '+' ? p + 1 : p, end, exp10);
  }
  r.Count = n;
  // The digits are held as a fraction with the point before the first one: 123.45 arrives as
  // "1.2345...e+02" and gets Exponent 3, the number of integer digits. Zero or a negative Exponent
  // means the value is below one.
  r.Exponent = exp10 + 1;
}

// Rounds the 18 digits of r to the precision / decimals limits, half away from zero.
void RoundDecimal(TFloatDecimal& r, int precision, int decimals) {
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  int keep = precision;
  // Precision limits the significant digits and decimals limits those after the point; the tighter
  // limit wins. For 123.456 with 2 decimals, keep is 3 + 2 = 5, so 12345 followed by 6 rounds to
  // 12346. A decimals value of 9999 or more means no limit after the point.
  if (decimals < 9999 && r.Exponent + decimals < keep) keep = r.Exponent + decimals;
  // A negative keep puts the first digit at least one place beyond the one that decides rounding,
  // so the value is zero: 0.04 with 0 decimals has Exponent -1 and keep -1.
  if (keep < 0) {
    r.Count = 0;
  } else if (keep < r.Count) {
    const bool up = r.Digits[keep] >= '5';
    r.Count = keep;
    if (up) {
      // A carry runs left over the nines. 9.99 with 1 decimal keeps 99, finds no digit to raise,
      // and becomes the digit 1 with Exponent 2, which is 10.
      int i = keep - 1;
      while (i >= 0 && r.Digits[i] == '9') --i;
      if (i < 0) {
        // Carry out of the top digit (also when no digit was kept: 0.5 rounded to 0 decimals).
        r.Digits[0] = '1';
        r.Count = 1;
        r.Exponent += 1;
      } else {
        r.Digits[i] += 1;
        // The nines passed over have become zeros, so cutting them off keeps the rule that no
        // trailing zeros are stored.
        r.Count = i + 1;
      }
    }
  }
  while (r.Count > 0 && r.Digits[r.Count - 1] == '0') --r.Count;
  // A value rounded away to nothing becomes a plain zero without a sign, so -0.001 with 2 decimals
  // prints as "0.00". Renderers and FormatFloat rely on a Count of 0 as the test for zero.
  if (r.Count == 0) {
    r.Exponent = 0;
    r.Negative = false;
  }
}

template <typename F>
void DecimalOf(TFloatDecimal& r, F value, int precision, int decimals) {
  // Starts from a fresh record, so the result can be reused between calls. Special becomes 2 for
  // NaN and 1 for infinity, and in both cases no digits are produced; callers must test it before
  // they use the digits.
  r = TFloatDecimal();
  if (std::isnan(value)) {
    r.Special = 2;
    return;
  }
  // The sign is taken before the infinity test because "-INF" needs it. Zero loses it again below,
  // so negative zero prints like zero.
  r.Negative = std::signbit(value);
  if (std::isinf(value)) {
    r.Special = 1;
    return;
  }
  if (value == 0) {
    r.Negative = false;
    return;
  }
  char buf[64];
  std::to_chars_result res;
  if constexpr (std::is_same_v<F, long double>) {
    // Most extended values are widened doubles; the double conversion gives the same digits faster.
    const double narrow = static_cast<double>(value);
    if (static_cast<long double>(narrow) == value)
      res = std::to_chars(buf, buf + sizeof buf, narrow, std::chars_format::scientific, 17);
    else
      res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 17);
  } else {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 17);
  }
  // One digit before the point and 17 after it make the 18 digits that RoundDecimal starts from.
  ParseScientific(r, buf, res.ptr);
  RoundDecimal(r, precision, decimals);
}

inline void AppendDigits(std::string& out, const TFloatDecimal& d, int from, int to) {
  // Digits from..to-1, zeros beyond the significant ones.
  for (int i = from; i < to; ++i) out.push_back(i < d.Count ? d.Digits[i] : '0');
}

void AppendSpecial(std::string& out, const TFloatDecimal& d) {
  if (d.Special == 2) {
    out.append("NAN");
  } else {
    if (d.Negative) out.push_back('-');
    out.append("INF");
  }
}

void AppendExponentDigits(std::string& out, int exponent, int minDigits) {
  char buf[16];
  char* end = buf + sizeof buf;
  // The padding counts digits only; the callers write the exponent's sign themselves.
  char* p = WriteDecimal(end, static_cast<uint64_t>(exponent < 0 ? -exponent : exponent));
  for (int n = static_cast<int>(end - p); n < minDigits; ++n) out.push_back('0');
  out.append(p, end);
}

// Scientific general form: d[.ddd]E[-]x
void AppendGeneralScientific(std::string& out, const TFloatDecimal& d, int minExpDigits, char decimal) {
  // Needs at least one digit, which AppendGeneral ensures by handling zero first. The digits 15
  // with Exponent 21 give "1.5E20"; a positive exponent gets no plus sign.
  out.push_back(d.Digits[0]);
  if (d.Count > 1) {
    out.push_back(decimal);
    out.append(d.Digits + 1, d.Digits + d.Count);
  }
  out.push_back('E');
  const int e = d.Exponent - 1;
  if (e < 0) out.push_back('-');
  AppendExponentDigits(out, e, minExpDigits);
}

void AppendGeneral(std::string& out, const TFloatDecimal& d, int precision, int minExpDigits, char decimal) {
  if (d.Special) return AppendSpecial(out, d);
  if (d.Count == 0) {
    out.push_back('0');
    return;
  }
  if (d.Negative) out.push_back('-');
  // Plain notation is kept down to Exponent -3: 0.00012 prints as "0.00012", while 0.000012 has
  // Exponent -4 and prints as "1.2E-5". At the upper end, more integer digits than the precision
  // would have to be filled with invented zeros.
  if (d.Exponent > precision || d.Exponent < -3) return AppendGeneralScientific(out, d, minExpDigits, decimal);
  if (d.Exponent <= 0) {
    out.push_back('0');
    out.push_back(decimal);
    out.append(static_cast<size_t>(-d.Exponent), '0');
    out.append(d.Digits, d.Digits + d.Count);
    return;
  }
  // Trailing zeros are not stored, so they are put back here: the digits 12 with Exponent 4 give
  // "1200".
  AppendDigits(out, d, 0, d.Exponent);
  if (d.Count > d.Exponent) {
    out.push_back(decimal);
    out.append(d.Digits + d.Exponent, d.Digits + d.Count);
  }
}

void AppendExponentForm(std::string& out, const TFloatDecimal& d, int precision, int minExpDigits, char decimal) {
  if (d.Special) return AppendSpecial(out, d);
  // Here the precision is the full number of mantissa digits, padded with zeros: 1234.5 with
  // precision 3 and 3 exponent digits gives "1.23E+003". Zero keeps the same layout with exponent
  // 0.
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (d.Negative) out.push_back('-');
  if (d.Count == 0) {
    out.push_back('0');
  } else {
    out.push_back(d.Digits[0]);
  }
  if (precision > 1) {
    out.push_back(decimal);
    AppendDigits(out, d, 1, precision);
  }
  out.push_back('E');
  const int e = d.Count == 0 ? 0 : d.Exponent - 1;
  out.push_back(e < 0 ? '-' : '+');
  AppendExponentDigits(out, e, minExpDigits);
}

// Fixed form with `decimals` decimals; thousands separators when thousands != 0.
void AppendFixed(std::string& out, const TFloatDecimal& d, int decimals, char decimal, char thousands) {
  if (d.Special) return AppendSpecial(out, d);
  if (d.Negative) out.push_back('-');
  if (d.Exponent <= 0) {
    out.push_back('0');
  } else {
    for (int i = 0; i < d.Exponent; ++i) {
      out.push_back(i < d.Count ? d.Digits[i] : '0');
      // The group position is counted from the right. In 1234567 a separator follows the digit
      // with 6 left and the one with 3 left, and none follows the last digit.
      const int left = d.Exponent - 1 - i;
      if (thousands && left > 0 && left % 3 == 0) out.push_back(thousands);
    }
  }
  if (decimals > 0) {
    out.push_back(decimal);
    for (int k = 0; k < decimals; ++k) {
      // The index is negative while the decimals still lie before the first stored digit: 0.05 has
      // Exponent -1, so the first decimal is a filling zero and the second is the 5.
      const int i = d.Exponent + k;
      out.push_back(i >= 0 && i < d.Count ? d.Digits[i] : '0');
    }
  }
}

template <typename F>
void AppendFloatF(std::string& out, F value, TFloatFormat format, int precision, int digits,
                  const TFormatSettings& settings) {
  TFloatDecimal d;
  // The meaning of digits depends on the format: for general and exponent form it is the minimum
  // number of exponent digits, at most 4, and for the fixed forms it is the number of decimals, at
  // most 18.
  if (precision > 18) precision = 18;
  if (precision < 1) precision = 1;
  if (digits < 0) digits = 0;
  switch (format) {
    case TFloatFormat::ffGeneral:
      DecimalOf(d, value, precision, 9999);
      AppendGeneral(out, d, precision, digits > 4 ? 4 : digits, settings.DecimalSeparator);
      break;
    case TFloatFormat::ffExponent:
      DecimalOf(d, value, precision, 9999);
      AppendExponentForm(out, d, precision, digits > 4 ? 4 : digits, settings.DecimalSeparator);
      break;
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
      if (digits > 18) digits = 18;
      DecimalOf(d, value, precision, digits);
      // The value is converted afresh, since the first rounding used the decimals limit. 1234567
      // with precision 5 has Exponent 7, is rounded to 12346 and comes out as "1.2346E6".
      if (!d.Special && d.Exponent > precision) {
        // Too many integer digits for the precision: the general scientific form.
        DecimalOf(d, value, precision, 9999);
        AppendGeneral(out, d, precision, 0, settings.DecimalSeparator);
      } else {
        AppendFixed(out, d, digits, settings.DecimalSeparator,
                    format == TFloatFormat::ffNumber ? settings.ThousandSeparator : '\0');
      }
      break;
  }
}

}  // namespace

void FloatToDecimal(TFloatDecimal& result, long double value, int precision, int decimals) {
  DecimalOf(result, value, precision, decimals);
}
void FloatToDecimal(TFloatDecimal& result, double value, int precision, int decimals) {
  DecimalOf(result, value, precision, decimals);
}

std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings) {
  std::string out;
  AppendFloatF(out, value, format, precision, digits, settings);
  return out;
}
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings) {
  std::string out;
  AppendFloatF(out, value, format, precision, digits, settings);
  return out;
}
std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, FormatSettings());
}
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, FormatSettings());
}

// Appends to the caller's string, which saves the temporary that FloatToStrF returns.
void AppendFloatGeneral(std::string& out, double value, int precision, const TFormatSettings& settings) {
  AppendFloatF(out, value, TFloatFormat::ffGeneral, precision, 0, settings);
}

// Fifteen significant digits hide the binary tail, so 0.1 prints as "0.1". Values that differ only
// beyond the fifteenth digit give the same text, so this form does not preserve a double exactly.
std::string FloatToStr(long double value, const TFormatSettings& settings) {
  std::string out;
  AppendFloatF(out, value, TFloatFormat::ffGeneral, 15, 0, settings);
  return out;
}
std::string FloatToStr(double value, const TFormatSettings& settings) {
  std::string out;
  AppendFloatF(out, value, TFloatFormat::ffGeneral, 15, 0, settings);
  return out;
}
std::string FloatToStr(long double value) { return FloatToStr(value, FormatSettings()); }
std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

// =============================================================================================
// FormatFloat
// =============================================================================================

namespace {

// Splits the picture into its sections, respecting quotes.
int SplitSections(std::string_view format, std::string_view sections[3]) {
  // At most three sections come back, and a further semicolon stays in the third as ordinary text.
  // A section may be empty; FormatFloat then falls back to the first one.
  int n = 0;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';' && n < 2) {
      sections[n++] = format.substr(start, i - start);
      start = i + 1;
    }
  }
  sections[n++] = format.substr(start);
  return n;
}

struct TPicture {
  int IntPlaces = 0;      // digit placeholders before the decimal point
  int IntRequired = 0;    // of which from the first "0" on
  int FracRequired = 0;   // "0"s after the point up to the last "0"
  int FracPlaces = 0;     // all placeholders after the point
  bool HasPoint = false;
  bool Thousands = false;
  bool Scientific = false;
  char ExpChar = 'E';
  bool ExpPlus = false;
  // The number of zeros right after the exponent's sign in the picture, used as the least number
  // of exponent digits.
  int ExpDigits = 0;
};

TPicture ScanPicture(std::string_view sec) {
  TPicture p;
  char quote = 0;
  int firstZero = -1;
  for (size_t i = 0; i < sec.size(); ++i) {
    const char c = sec[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    // Nothing after the exponent counts as a placeholder, which matches RenderPicture, where zeros
    // in that part are swallowed.
    if (p.Scientific) continue;
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case '0':
      case '#':
        if (p.HasPoint) {
          ++p.FracPlaces;
          // Takes the place number of the latest "0", so a "#" before it becomes required too:
          // "0.0#0#" has 4 places, of which 3 are required.
          if (c == '0') p.FracRequired = p.FracPlaces;
        } else {
          if (c == '0' && firstZero < 0) firstZero = p.IntPlaces;
          ++p.IntPlaces;
        }
        break;
      case '.':
        p.HasPoint = true;
        break;
      case ',':
        p.Thousands = true;
        break;
      case 'E':
      case 'e':
        // Without a sign directly behind it the letter is ordinary text, so a word in the picture
        // may contain an "e".
        if (i + 1 < sec.size() && (sec[i + 1] == '+' || sec[i + 1] == '-')) {
          p.Scientific = true;
          p.ExpChar = c;
          p.ExpPlus = sec[i + 1] == '+';
          for (size_t k = i + 2; k < sec.size() && sec[k] == '0'; ++k) ++p.ExpDigits;
        }
        break;
      default:
        break;
    }
  }
  // From the first "0" on, the places are filled even where the picture has "#": "#,##0" requires
  // 1 of its 4 places and "0##" requires all 3.
  if (firstZero >= 0) p.IntRequired = p.IntPlaces - firstZero;
  return p;
}

// Works in two passes: first it settles the integer and fraction digits, then it walks the picture
// and puts them in place of the placeholders. The pic argument must come from ScanPicture on the
// same section, because the counts steer that walk.
std::string RenderPicture(std::string_view sec, const TPicture& pic, long double value, bool withSign,
                          const TFormatSettings& fs) {
  TFloatDecimal d;
  int expValue = 0;
  std::string intDigits, fracDigits;
  if (pic.Scientific) {
    int places = pic.IntPlaces + pic.FracPlaces;
    if (places < 1) places = 1;
    DecimalOf(d, value, places > 18 ? 18 : places, 9999);
    const int intCount = pic.IntPlaces > 0 ? pic.IntPlaces : 1;
    // The mantissa uses up all integer places, so the exponent shrinks by their number. 12345
    // under "00.0E+00" is rounded to 123 with Exponent 5, giving "12.3" and an exponent of 3. Zero
    // keeps exponent 0.
    if (d.Count > 0) expValue = d.Exponent - intCount;
    for (int i = 0; i < intCount; ++i) intDigits.push_back(i < d.Count ? d.Digits[i] : '0');
    // Leading zeros of the mantissa's integer part drop like those of a plain number.
    size_t lead = 0;
    while (lead + 1 < intDigits.size() && intDigits[lead] == '0') ++lead;
    intDigits.erase(0, lead);
    int fracAvail = d.Count - intCount;
    if (fracAvail < 0) fracAvail = 0;
    int fracShown = std::max(pic.FracRequired, std::min(pic.FracPlaces, fracAvail));
    for (int i = 0; i < fracShown; ++i) {
      const int k = intCount + i;
      fracDigits.push_back(k < d.Count ? d.Digits[k] : '0');
    }
  } else {
    DecimalOf(d, value, 18, pic.FracPlaces);
    // Infinity and NaN replace the whole section, so literal text in the picture is not written
    // either.
    if (d.Special) {
      std::string s;
      AppendSpecial(s, d);
      return s;
    }
    // For a value below one no integer digit arises here; zeros are added later only as far as the
    // picture requires them. Thus 0.5 is ".5" under "#.##" and "0.5" under "0.##".
    for (int i = 0; i < d.Exponent; ++i) intDigits.push_back(i < d.Count ? d.Digits[i] : '0');
    int fracAvail = d.Count - d.Exponent;
    if (fracAvail < 0) fracAvail = 0;
    // Significant digits after the point, counted with the leading zeros.
    int sig = 0;
    for (int k = 0; k < pic.FracPlaces; ++k) {
      const int i = d.Exponent + k;
      // The last place holding a stored digit decides how many optional places show: for 0.05
      // under "0.0##" the 5 is in place 2, so two decimals are written and the third is left out.
      if (i >= 0 && i < d.Count) sig = k + 1;
    }
    const int fracShown = std::max(pic.FracRequired, sig);
    for (int k = 0; k < fracShown; ++k) {
      const int i = d.Exponent + k;
      fracDigits.push_back(i >= 0 && i < d.Count ? d.Digits[i] : '0');
    }
  }
  if (d.Special) {
    std::string s;
    AppendSpecial(s, d);
    return s;
  }
  while (static_cast<int>(intDigits.size()) < pic.IntRequired) intDigits.insert(intDigits.begin(), '0');

  std::string out;
  // The sign goes in front of the whole section and so also before literal text: -5 under "$0"
  // gives "-$5".
  if (withSign && d.Negative && d.Count > 0) out.push_back('-');
  const int n = pic.IntPlaces;
  const int len = static_cast<int>(intDigits.size());
  int placeholder = 0;  // index of the next integer placeholder
  int next = 0;         // next digit of intDigits to write
  int fracIndex = 0;
  bool afterPoint = false;
  bool expDone = false;
  auto emitIntDigit = [&](int j) {
    out.push_back(intDigits[static_cast<size_t>(j)]);
    const int left = len - 1 - j;
    if (pic.Thousands && left > 0 && left % 3 == 0) out.push_back(fs.ThousandSeparator);
  };
  char quote = 0;
  for (size_t i = 0; i < sec.size(); ++i) {
    const char c = sec[i];
    if (quote) {
      if (c == quote) quote = 0;
      else out.push_back(c);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (expDone) {
      if (c != '0') out.push_back(c);
      continue;
    }
    if ((c == '0' || c == '#') && !afterPoint) {
      // Digits whose slot is this placeholder; extra leading digits go to the first one.
      const int shift = n - len;  // slot of digit j is j + shift
      // Literals between placeholders keep their position from the right. Under "000-0000" there
      // are 7 places; for 15551234 the shift is -1, so the first place takes "15", the next two
      // take "55", and the text becomes "1555-1234".
      while (next < len && next + shift <= placeholder) {
        emitIntDigit(next);
        ++next;
      }
      ++placeholder;
      if (placeholder == n) {
        while (next < len) emitIntDigit(next++);
      }
    } else if ((c == '0' || c == '#') && afterPoint) {
      if (fracIndex < static_cast<int>(fracDigits.size())) out.push_back(fracDigits[static_cast<size_t>(fracIndex)]);
      ++fracIndex;
    } else if (c == '.') {
      // A picture without integer places still shows the integer part: 12.5 under ".00" gives
      // "12.50".
      if (n == 0 && next < len) {
        while (next < len) emitIntDigit(next++);
      }
      afterPoint = true;
      // No separator is written without a digit behind it, so 3 under "0.##" gives "3".
      if (!fracDigits.empty()) out.push_back(fs.DecimalSeparator);
    } else if (c == ',') {
      // thousands flag only
    } else if ((c == 'E' || c == 'e') && pic.Scientific && i + 1 < sec.size() && (sec[i + 1] == '+' || sec[i + 1] == '-')) {
      out.push_back(c);
      // "E-" shows a sign only for a negative exponent, while "E+" shows one in both cases.
      if (expValue < 0) out.push_back('-');
      else if (sec[i + 1] == '+') out.push_back('+');
      AppendExponentDigits(out, expValue, pic.ExpDigits);
      ++i;
      // The exponent digits are already written, so the zeros that stood for them in the picture
      // must be skipped from here on.
      expDone = true;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string FormatFloat(std::string_view format, long double value, const TFormatSettings& settings) {
  if (format.empty()) return FloatToStr(value, settings);
  std::string_view sections[3];
  const int count = SplitSections(format, sections);
  int index = 0;
  bool withSign = true;
  // NaN compares with nothing, so it skips the choice and uses the first section.
  if (!std::isnan(value)) {
    // Zero section: the value is zero once rounded to the first section's picture.
    const TPicture first = ScanPicture(sections[0]);
    TFloatDecimal d;
    if (first.Scientific) DecimalOf(d, value, std::min(18, std::max(1, first.IntPlaces + first.FracPlaces)), 9999);
    else DecimalOf(d, value, 18, first.FracPlaces);
    // The test looks at the rounded digits and not at the value: 0.04 and -0.04 under
    // "0.0;(0.0);none" both become zero and take the third section. Without a third section they
    // are printed by the first.
    if (!d.Special && d.Count == 0) {
      if (count >= 3 && !sections[2].empty()) {
        index = 2;
      }
    } else if (value < 0 && count >= 2 && !sections[1].empty()) {
      index = 1;
      // The negative section brings its own marking, so the value is negated below and no minus is
      // added: -2.5 under "0.00;(0.00)" gives "(2.50)".
      withSign = false;
    }
  }
  const TPicture pic = ScanPicture(sections[index]);
  return RenderPicture(sections[index], pic, index == 1 ? -value : value, withSign, settings);
}

std::string FormatFloat(std::string_view format, long double value) {
  return FormatFloat(format, value, FormatSettings());
}

// =============================================================================================
// Text to float
// =============================================================================================

namespace {

// Checks the text against the grammar. On success [begin, end) is the number without blanks,
// `plus` tells whether it starts with "+", and decExp estimates the decimal exponent of the leading
// digit (for telling overflow from underflow).
bool ScanFloatText(std::string_view s, char decimal, size_t& begin, size_t& end, bool& plus, long& decExp,
                   bool& negative) {
  // Blanks are cut at both ends, unlike in ScanInteger, which refuses trailing ones.
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  if (b == e) return false;
  begin = b;
  end = e;
  plus = false;
  negative = false;
  size_t i = b;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    plus = !negative;
    ++i;
  }
  int digits = 0;
  long intDigits = 0;  // significant digits before the point
  long leadZeros = 0;  // zeros after the point before the first significant digit
  bool seenPoint = false;
  bool seenSignificant = false;
  for (; i < e; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (c != '0') seenSignificant = true;
      if (!seenPoint) {
        if (seenSignificant) ++intDigits;
      } else if (!seenSignificant) {
        ++leadZeros;
      }
    } else if (c == decimal && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  // One digit on either side of the separator is enough: ".5" and "5." pass, a lone separator does
  // not.
  if (digits == 0) return false;
  long exp = 0;
  if (i < e) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    bool expNeg = false;
    if (i < e && (s[i] == '+' || s[i] == '-')) {
      expNeg = s[i] == '-';
      ++i;
    }
    if (i >= e) return false;
    for (; i < e; ++i) {
      const char c = s[i];
      if (c < '0' || c > '9') return false;
      // Further exponent digits are still checked but no longer added once the number reaches
      // 100000. That keeps it from overflowing and is already far beyond the range of the float
      // types.
      if (exp < 100000) exp = exp * 10 + (c - '0');
    }
    if (expNeg) exp = -exp;
  }
  // "123e5" gives 3 + 5 = 8 and "0.001" gives -2. Text made of zeros alone gets a very low value,
  // so that it can't be mistaken for an overflow whatever its exponent says.
  decExp = seenSignificant ? (intDigits > 0 ? intDigits : -leadZeros) + exp : -1000000;
  return true;
}

template <typename F>
bool ParseFloat(std::string_view s, F& value, char decimal) {
  size_t b, e;
  bool plus, negative;
  long decExp;
  // The scan comes first because from_chars alone would also accept words such as "inf" and "nan",
  // which are refused here.
  if (!ScanFloatText(s, decimal, b, e, plus, decExp, negative)) return false;
  const char* first = s.data() + b;
  const char* last = s.data() + e;
  char local[128];
  std::string heap;
  if (plus || decimal != '.') {
    // The standard parser knows neither "+" nor other separators: hand it a canonical copy.
    if (plus) ++first;
    const size_t n = static_cast<size_t>(last - first);
    char* buf = local;
    // Ordinary numbers fit the local buffer; only longer text costs an allocation.
    if (n > sizeof local) {
      heap.resize(n);
      buf = heap.data();
    }
    for (size_t k = 0; k < n; ++k) buf[k] = first[k] == decimal ? '.' : first[k];
    first = buf;
    last = buf + n;
  }
  F v{};
  const auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both ends of the range with the same error, and decExp tells them apart.
    // "1e999" has 1000 and fails, while "1e-999" has -998 and is accepted as zero with the sign of
    // the text.
    if (decExp > 0) return false;  // beyond the largest value
    value = negative ? -F(0) : F(0);
    return true;
  }
  // The parser must have consumed the whole text; the caller's variable is written only after
  // that.
  if (r.ec != std::errc() || r.ptr != last) return false;
  value = v;
  return true;
}

}  // namespace

bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& settings) noexcept {
  return ParseFloat(s, value, settings.DecimalSeparator);
}
// Parses straight to float, so the value is rounded once and the range is that of float: "1e39"
// fails here but is a valid double.
bool TryStrToFloat(std::string_view s, float& value, const TFormatSettings& settings) noexcept {
  return ParseFloat(s, value, settings.DecimalSeparator);
}
bool TryStrToFloat(std::string_view s, long double& value, const TFormatSettings& settings) noexcept {
  return ParseFloat(s, value, settings.DecimalSeparator);
}
bool TryStrToFloat(std::string_view s, double& value) noexcept { return TryStrToFloat(s, value, FormatSettings()); }
bool TryStrToFloat(std::string_view s, float& value) noexcept { return TryStrToFloat(s, value, FormatSettings()); }
bool TryStrToFloat(std::string_view s, long double& value) noexcept {
  return TryStrToFloat(s, value, FormatSettings());
}

double StrToFloat(std::string_view s, const TFormatSettings& settings) {
  // The lambda selects the double overload and carries the settings, which the two-argument form
  // expected by ConvertOrRaise has no place for.
  return ConvertOrRaise<double>(
      s, [&settings](std::string_view t, double& v) { return TryStrToFloat(t, v, settings); }, rtlmsg::SInvalidFloat);
}
double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings()); }
double StrToFloatDef(std::string_view s, double def) noexcept {
  return ConvertOrDefault(s, [](std::string_view t, double& v) { return TryStrToFloat(t, v); }, def);
}

// =============================================================================================
// Format
// =============================================================================================

namespace {

// Upper bound for width and precision, whether written in the pattern or passed through "*"; it
// limits how much padding one specifier can produce.
constexpr int kMaxFormatWidth = 4096;

[[noreturn]] void RaiseFormat(std::string_view format) { RaiseConvert(rtlmsg::SInvalidFormat, format); }

void AppendPadded(std::string& out, std::string_view text, int width, bool left) {
  // Width and text length are counted in bytes, so a multi-byte UTF-8 character uses up more than
  // one position. Text longer than the width is never cut, and the width -1 means no padding.
  const int pad = width - static_cast<int>(text.size());
  if (pad > 0 && !left) out.append(static_cast<size_t>(pad), ' ');
  out.append(text);
  if (pad > 0 && left) out.append(static_cast<size_t>(pad), ' ');
}

}  // namespace

void FormatAppend(std::string& out, std::string_view format, const TFormatArg* args, size_t count,
                  const TFormatSettings& fs) {
  // A specifier reads as an optional index with ":", an optional "-", a width, "." with a
  // precision, and the type letter. On an error an exception leaves the function, and the text
  // appended to out up to then stays there.
  size_t argIndex = 0;
  const size_t n = format.size();
  size_t i = 0;
  char numBuf[80];
  std::string tmp;
  while (i < n) {
    const size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) RaiseFormat(format);
    if (format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Fetches the number for a "*". It consumes an argument, so that argument must stand before
    // the value: "%*d" with 5 and 42 gives three blanks and "42".
    auto takeInt = [&]() -> int {
      if (argIndex >= count) RaiseConvert(rtlmsg::SArgumentMissing, format);
      const TFormatArg& a = args[argIndex++];
      if (a.VType != TFormatArg::kInt32 && a.VType != TFormatArg::kInt64) RaiseFormat(format);
      return static_cast<int>(std::max<int64_t>(-kMaxFormatWidth, std::min<int64_t>(kMaxFormatWidth, a.VInt)));
    };
    auto readNumber = [&](int& value) -> bool {
      if (i < n && format[i] == '*') {
        value = takeInt();
        ++i;
        return true;
      }
      if (i < n && format[i] >= '0' && format[i] <= '9') {
        int v = 0;
        while (i < n && format[i] >= '0' && format[i] <= '9') {
          // Adding stops once the value exceeds the limit, but the remaining digits are still
          // consumed; otherwise they would be taken for the type letter.
          if (v <= kMaxFormatWidth) v = v * 10 + (format[i] - '0');
          ++i;
        }
        value = v > kMaxFormatWidth ? kMaxFormatWidth : v;
        return true;
      }
      return false;
    };
    int width = -1, prec = -1;
    bool left = false;
    // Index, "-", width.
    {
      // A leading number can be an index or a width, and only the character after it decides. In
      // "%1:-8s" the colon makes 1 the index, and 8 becomes the width; in "%8s" the same first
      // number is the width.
      int number = -1;
      const bool had = readNumber(number);
      if (had && i < n && format[i] == ':') {
        if (number < 0) RaiseFormat(format);
        // The index moves the running position and is not limited to this specifier: in "%1:s %s"
        // the second one takes argument 2, counted from zero.
        argIndex = static_cast<size_t>(number);
        ++i;
        number = -1;
        if (i < n && format[i] == '-') {
          left = true;
          ++i;
        }
        readNumber(number);
      } else if (!had && i < n && format[i] == '-') {
        left = true;
        ++i;
        readNumber(number);
      }
      width = number;
    }
    // A negative width can come only from "*" and asks for left alignment with its absolute value.
    // -1 is left alone because it marks a missing width.
    if (width < 0 && width != -1) {
      left = true;
      width = -width;
    }
    if (i < n && format[i] == '.') {
      ++i;
      int p = 0;
      // A point without a number means precision 0. A negative precision from "*" counts as none
      // given, so the type's default applies.
      if (!readNumber(p)) p = 0;
      prec = p < 0 ? -1 : p;
    }
    if (i >= n) RaiseFormat(format);
    const char type = format[i++];
    // Checked after the index was applied, so this also catches an explicit index beyond the last
    // argument.
    if (argIndex >= count) RaiseConvert(rtlmsg::SArgumentMissing, format);
    const TFormatArg& a = args[argIndex++];
    tmp.clear();
    switch (type | 0x20) {
      case 'd':
      case 'u':
      case 'x': {
        // Argument types are not converted into each other: an integer for "%f" or a float for
        // "%d" raises the format error.
        if (a.VType != TFormatArg::kInt32 && a.VType != TFormatArg::kInt64) RaiseFormat(format);
        const char lower = static_cast<char>(type | 0x20);
        uint64_t mag;
        bool neg = false;
        if (lower == 'd') {
          neg = a.VInt < 0;
          mag = Magnitude(a.VInt);
        } else {
          // A 32-bit argument is cut back to 32 bits before it is read as unsigned, so -1 gives
          // "FFFFFFFF" with "%x" and 4294967295 with "%u".
          mag = a.VType == TFormatArg::kInt32 ? static_cast<uint32_t>(a.VInt) : static_cast<uint64_t>(a.VInt);
        }
        char* end = numBuf + sizeof numBuf;
        char* p = lower == 'x' ? WriteHex(end, mag) : WriteDecimal(end, mag);
        const int digits = static_cast<int>(end - p);
        if (neg) tmp.push_back('-');
        // For integers the precision is the least number of digits, not counting the sign: "%.5d"
        // with -42 gives "-00042".
        if (prec > digits) tmp.append(static_cast<size_t>(prec - digits), '0');
        tmp.append(p, end);
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n': {
        if (a.VType != TFormatArg::kFloat) RaiseFormat(format);
        const char lower = static_cast<char>(type | 0x20);
        // For "e" and "g" the precision means significant digits, 15 by default. For "f" and "n"
        // it means decimals, 2 by default, with the significant digits fixed at 18.
        if (lower == 'e') AppendFloatF(tmp, a.VFloat, TFloatFormat::ffExponent, prec < 0 ? 15 : prec, 3, fs);
        else if (lower == 'g') AppendFloatF(tmp, a.VFloat, TFloatFormat::ffGeneral, prec < 0 ? 15 : prec, 0, fs);
        else
          AppendFloatF(tmp, a.VFloat, lower == 'f' ? TFloatFormat::ffFixed : TFloatFormat::ffNumber, 18,
                       prec < 0 ? 2 : prec, fs);
        break;
      }
      case 'p': {
        if (a.VType != TFormatArg::kPointer) RaiseFormat(format);
        tmp = HexText(reinterpret_cast<uintptr_t>(a.VPointer), 16);
        break;
      }
      case 's': {
        std::string_view sv;
        // The converted text and the single character are declared at this level because sv only
        // points to them and is still read after the branches.
        std::string conv;
        char ch;
        if (a.VType == TFormatArg::kString) {
          sv = std::string_view(a.VString.Data, a.VString.Size);
        } else if (a.VType == TFormatArg::kWString) {
          conv = Utf16ToUtf8(std::u16string_view(a.VWString.Data, a.VWString.Size));
          sv = conv;
        } else if (a.VType == TFormatArg::kChar) {
          ch = static_cast<char>(a.VInt);
          sv = std::string_view(&ch, 1);
        } else {
          RaiseFormat(format);
        }
        // For strings the precision is a maximum length in bytes and cuts the text, whereas the
        // width only pads it.
        if (prec >= 0 && static_cast<size_t>(prec) < sv.size()) sv = sv.substr(0, static_cast<size_t>(prec));
        AppendPadded(out, sv, width, left);
        // The string was appended directly without going through tmp, so the common append after
        // the switch must be skipped.
        continue;
      }
      default:
        RaiseFormat(format);
    }
    AppendPadded(out, tmp, width, left);
  }
}

std::string FormatArgs(std::string_view format, const TFormatArg* args, size_t count, const TFormatSettings& settings) {
  std::string out;
  out.reserve(format.size() + 16);
  FormatAppend(out, format, args, count, settings);
  return out;
}

// =============================================================================================
// Dates and times
// =============================================================================================

namespace {
constexpr int64_t kDateDelta = 693594;  // days from 0001-01-01 to 1899-12-30
constexpr int64_t kMSecsPerDay = 86400000;
constexpr int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days since 0001-01-01 (1-based day number) and milliseconds of the day.
void SplitDateTime(TDateTime dt, int64_t& days, int64_t& msecs) {
  int64_t total = Round(dt * static_cast<double>(kMSecsPerDay));
  if (total == kIntIndefinite64) total = 0;
  // The day is truncated towards zero and the time taken from the absolute value, so the fraction
  // of a negative date still counts forward within its day: -1.25 is 1899-12-29 at 06:00, not
  // 18:00 of the day before.
  days = total / kMSecsPerDay + kDateDelta;
  msecs = (total < 0 ? -total : total) % kMSecsPerDay;
}

void DecodeDays(int64_t days, int& year, int& month, int& day) {
  // Day numbers before 0001-01-01 give zero for year, month and day. Users of the month as an
  // index must allow for that.
  if (days <= 0) {
    year = month = day = 0;
    return;
  }
  constexpr int64_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  int64_t t = days - 1;
  int64_t y = 1;
  while (t >= D400) {
    t -= D400;
    y += 400;
  }
  int64_t i = t / D100, d = t % D100;
  // The last day of a 400-year cycle divides to a fifth century, since the cycle is one day longer
  // than four centuries. For t = 146096 the quotient is 4 with remainder 0; it is set back to 3
  // with 36524 days left, which ends up as 31 December 400.
  if (i == 4) {
    --i;
    d += D100;
  }
  y += i * 100;
  i = d / D4;
  d = d % D4;
  y += i * 4;
  i = d / D1;
  d = d % D1;
  // The same correction for four years: the 366th day of the leap year would otherwise start a
  // fifth year. Here d becomes 365, the zero-based last day.
  if (i == 4) {
    --i;
    d += D1;
  }
  y += i;
  const int leap = IsLeapYear(static_cast<int>(y)) ? 1 : 0;
  int m = 0;
  while (d >= kMonthDays[leap][m]) {
    d -= kMonthDays[leap][m];
    ++m;
  }
  year = static_cast<int>(y);
  month = m + 1;
  day = static_cast<int>(d) + 1;
}
}  // namespace

bool IsLeapYear(int year) noexcept { return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0)); }

int DaysInAMonth(int year, int month) noexcept {
  // An impossible month gives 0 and is kept from indexing the table.
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) noexcept {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  const int leap = IsLeapYear(year) ? 1 : 0;
  if (day < 1 || day > kMonthDays[leap][month - 1]) return false;
  int64_t d = day;
  for (int m = 0; m < month - 1; ++m) d += kMonthDays[leap][m];
  const int64_t y = year - 1;
  // Adds the days of the completed years, including their leap days. For 1899-12-30 that is 692770
  // + 474 - 18 + 4 = 693230, plus day 364 of the year makes 693594, so the result is 0.
  d += y * 365 + y / 4 - y / 100 + y / 400;
  date = static_cast<double>(d - kDateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError(std::string(rtlmsg::SDateEncodeError));
  return d;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) noexcept {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  // A time is the fraction of a day: 06:00 is 21600000 of 86400000 milliseconds, or 0.25. The
  // integer part stays below 86400000 and fits an int.
  time = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / static_cast<double>(kMSecsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, minute, second, msec, t)) throw EConvertError(std::string(rtlmsg::STimeEncodeError));
  return t;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) noexcept {
  int64_t days, ms;
  SplitDateTime(date, days, ms);
  DecodeDays(days, year, month, day);
}

void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& msec) noexcept {
  int64_t days, ms;
  SplitDateTime(time, days, ms);
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  second = static_cast<int>(ms % 60);
  ms /= 60;
  minute = static_cast<int>(ms % 60);
  // Needs no remainder step, because the milliseconds are less than one day and so give at most 23
  // hours.
  hour = static_cast<int>(ms / 60);
}

// Counts from 1 for Sunday to 7 for Saturday: date 0 is day 693594, whose remainder by 7 is 6, so
// the result is 7.
int DayOfWeek(TDateTime date) noexcept {
  int64_t days, ms;
  SplitDateTime(date, days, ms);
  // Day 1 (0001-01-01) was a Monday.
  return static_cast<int>(days % 7) + 1;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  TDateTime d = 0, t = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, d);
  // The system may report second 60 in a leap second. TryEncodeTime would refuse it and leave t at
  // 0, turning the time into midnight, hence the cut to 59.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000), t);
  return d + t;
}

// The integer part of Now() is the local date at midnight.
TDateTime Date() { return std::trunc(Now()); }

namespace {

void AppendNumber(std::string& out, int64_t v, int minDigits) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = WriteDecimal(end, Magnitude(v));
  if (v < 0) out.push_back('-');
  // The minimum covers digits only and the sign stands before the zeros: -5 with 3 digits gives
  // "-005".
  for (int k = static_cast<int>(end - p); k < minDigits; ++k) out.push_back('0');
  out.append(p, end);
}

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view word) {
  // The position must not lie beyond the end of s, since the unsigned subtraction would wrap to a
  // huge length.
  return s.size() - at >= word.size() && SameText(s.substr(at, word.size()), word);
}

// Whether an am/pm marker appears from position `at` on (it makes hours 12-hour).
bool HasAmPm(std::string_view f, size_t at) {
  char quote = 0;
  for (size_t i = at; i < f.size(); ++i) {
    const char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if ((c == 'a' || c == 'A') &&
             (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p") || StartsWithNoCase(f, i, "ampm")))
      return true;
  }
  return false;
}

// Walks the picture once and replaces runs of letters by parts of the date. The depth starts at 0
// and lets stored formats be expanded only two levels down, so a ShortDateFormat that refers to
// itself ends and does not recurse without limit.
void FormatDateTimeTo(std::string& out, std::string_view f, TDateTime dt, const TFormatSettings& fs, int depth) {
  int64_t days, ms;
  SplitDateTime(dt, days, ms);
  int year, month, day;
  DecodeDays(days, year, month, day);
  const int msec = static_cast<int>(ms % 1000);
  const int sec = static_cast<int>((ms / 1000) % 60);
  const int minute = static_cast<int>((ms / 60000) % 60);
  const int hour = static_cast<int>(ms / 3600000);
  const int dow = static_cast<int>(((days % 7) + 7) % 7);  // 0 = Sunday (day 1 was a Monday)
  char lastToken = ' ';
  size_t i = 0;
  // Decided for the whole picture beforehand, because the hour usually comes before its marker. A
  // nested format from the settings decides this anew from its own text.
  const bool twelve = HasAmPm(f, 0);
  while (i < f.size()) {
    char token = f[i];
    const size_t start = i++;
    char upper = (token >= 'a' && token <= 'z') ? static_cast<char>(token - 32) : token;
    // Measures the run of one letter in either case from the token's start and moves i behind it.
    // It expects the capital letter, as the small one is derived by adding 32.
    auto run = [&](char c) {
      size_t k = start;
      while (k < f.size() && (f[k] == c || f[k] == static_cast<char>(c + 32))) ++k;
      i = k;
      return static_cast<int>(k - start);
    };
    if (upper >= 'A' && upper <= 'Z') {
      // An "m" means minutes if the last letter token was an hour. Separators and quoted text do
      // not change lastToken, so "hh:mm" shows minutes while "mm" on its own shows the month.
      if (upper == 'M' && lastToken == 'H') upper = 'N';
      lastToken = upper;
    }
    switch (upper) {
      case 'Y': {
        const int cnt = run('Y');
        if (cnt <= 2) AppendNumber(out, year % 100, 2);
        else AppendNumber(out, year, 4);
        break;
      }
      case 'M': {
        // The names are stored from index 0 and a date before year 1 has month 0, so a name is
        // appended only from month 1 on.
        const int cnt = run('M');
        if (cnt == 1) AppendNumber(out, month, 1);
        else if (cnt == 2) AppendNumber(out, month, 2);
        else if (month >= 1) out.append(cnt == 3 ? fs.ShortMonthNames[month - 1] : fs.LongMonthNames[month - 1]);
        break;
      }
      case 'D': {
        // One or two letters give the day number, three and four the day's name; five expand the
        // short date format and more than five the long one.
        const int cnt = run('D');
        if (cnt <= 2) AppendNumber(out, day, cnt);
        else if (cnt == 3) out.append(fs.ShortDayNames[dow]);
        else if (cnt == 4) out.append(fs.LongDayNames[dow]);
        else if (depth < 2) FormatDateTimeTo(out, cnt == 5 ? fs.ShortDateFormat : fs.LongDateFormat, dt, fs, depth + 1);
        break;
      }
      case 'H': {
        const int cnt = run('H');
        int h = hour;
        if (twelve) {
          // In the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
          h = hour % 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, cnt >= 2 ? 2 : 1);
        break;
      }
      case 'N': {
        // Either "n" or "m" right after an hour.
        const char lowerToken = static_cast<char>(token | 0x20);
        // Minutes may be spelled with "n" or "m", so the run is measured with the letter found in
        // the picture; run('N') would not advance over an "m".
        size_t k = start;
        while (k < f.size() && static_cast<char>(f[k] | 0x20) == lowerToken) ++k;
        i = k;
        AppendNumber(out, minute, (k - start) >= 2 ? 2 : 1);
        break;
      }
      case 'S': {
        const int cnt = run('S');
        AppendNumber(out, sec, cnt >= 2 ? 2 : 1);
        break;
      }
      case 'Z': {
        const int cnt = run('Z');
        AppendNumber(out, msec, cnt >= 3 ? 3 : 1);
        break;
      }
      case 'T': {
        const int cnt = run('T');
        if (depth < 2) FormatDateTimeTo(out, cnt == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt, fs, depth + 1);
        break;
      }
      case 'C': {
        if (depth < 2) {
          FormatDateTimeTo(out, fs.ShortDateFormat, dt, fs, depth + 1);
          // At exactly midnight only the date is written, so a pure date shows no time.
          if (ms != 0) {
            out.push_back(' ');
            FormatDateTimeTo(out, fs.LongTimeFormat, dt, fs, depth + 1);
          }
        }
        break;
      }
      case 'A': {
        const bool pm = hour >= 12;
        // The fixed markers follow the case of their first letter in the picture, whereas "ampm"
        // uses the texts from the settings. An "a" that starts none of the three is copied.
        if (StartsWithNoCase(f, start, "am/pm")) {
          const bool lowerCase = f[start] == 'a';
          out.append(pm ? (lowerCase ? "pm" : "PM") : (lowerCase ? "am" : "AM"));
          i = start + 5;
        } else if (StartsWithNoCase(f, start, "a/p")) {
          const bool lowerCase = f[start] == 'a';
          out.push_back(pm ? (lowerCase ? 'p' : 'P') : (lowerCase ? 'a' : 'A'));
          i = start + 3;
        } else if (StartsWithNoCase(f, start, "ampm")) {
          out.append(pm ? fs.TimePMString : fs.TimeAMString);
          i = start + 4;
        } else {
          out.push_back(token);
        }
        break;
      }
      case '/':
        out.push_back(fs.DateSeparator);
        break;
      case ':':
        out.push_back(fs.TimeSeparator);
        break;
      case '"':
      case '\'': {
        // Quoted text is copied without its quotes. If the closing quote is absent, the rest of
        // the picture counts as literal.
        const size_t close = f.find(token, i);
        if (close == std::string_view::npos) {
          out.append(f.substr(i));
          i = f.size();
        } else {
          out.append(f.substr(i, close - i));
          i = close + 1;
        }
        break;
      }
      default:
        out.push_back(token);
        break;
    }
  }
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime dateTime, const TFormatSettings& settings) {
  std::string out;
  // An empty picture stands for "c", the short date followed by the long time if there is one.
  if (format.empty()) format = "c";
  FormatDateTimeTo(out, format, dateTime, settings, 0);
  return out;
}

std::string FormatDateTime(std::string_view format, TDateTime dateTime) {
  return FormatDateTime(format, dateTime, FormatSettings());
}

std::string DateTimeToStr(TDateTime dateTime) { return FormatDateTime("c", dateTime); }

}  // namespace kvr
