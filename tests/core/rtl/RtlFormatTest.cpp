/*
 * Pins the exact text that the number, boolean and date conversions produce, and which texts the
 * parsers accept or refuse. Most tests walk a table of inputs and expected results in one loop,
 * and print the row on a mismatch where the result alone would not identify it. The conversions
 * read process-wide format settings, so tests that change a separator hold a guard which puts the
 * old settings back; the other expectations rely on a point, a comma, a slash and a colon as
 * separators. Parsers are also checked for leaving their output variable alone when they refuse a
 * text.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlFormat.h"

using namespace kvr;

namespace {

// Restores the process-wide settings after a test changes them.
class SettingsGuard {
public:
  // Takes a copy, not a reference, so it must be constructed before the first change; built later,
  // it would save the changed values.
  SettingsGuard() : FSaved(FormatSettings()) {}
  // FormatSettings() yields a reference, so this assignment writes the saved values back. As a
  // destructor it also runs when a test is left early by a failed assertion or an exception.
  ~SettingsGuard() { FormatSettings() = FSaved; }

private:
  TFormatSettings FSaved;
};

}  // namespace

// General format keeps 15 significant digits and drops trailing zeros. A single widened to double
// shows its own rounding error: 0.1f is 0.10000000149011612 and prints as 0.100000001490116.
TEST(RtlFloatText, GeneralFormatOfDoublesAndWidenedSingles) {
  struct Case { double in; const char* out; };
  // The rows sit on both sides of the switch to exponent form. 999999999999999 has 15 integer
  // digits and stays plain, 1e15 has 16 and does not; 0.0001 stays plain, while 0.0001f is
  // slightly below it and becomes 9.99999974737875E-5. Negative zero prints without a sign.
  const Case cases[] = {
      {static_cast<double>(0.1f), "0.100000001490116"},
      {static_cast<double>(0.0001f), "9.99999974737875E-5"},
      {static_cast<double>(0.00012f), "0.000119999996968545"},
      {1e20, "1E20"},
      {0.0, "0"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {100.0, "100"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {123.456, "123.456"},
      {1.5e-10, "1.5E-10"},
      {1e-5, "1E-5"},
      {0.0001, "0.0001"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      // An exact tie at the 16th digit rounds away from zero.
      {1000000000000005.0, "1.00000000000001E15"},
      {-1000000000000005.0, "-1.00000000000001E15"},
      {0.1, "0.1"},
      {-1e-300, "-1E-300"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.in), c.out) << c.out;
  // A float passed directly must give the same text as one widened by the caller, with no shorter
  // rounding for singles.
  EXPECT_EQ(FloatToStr(0.1f), "0.100000001490116");
}

TEST(RtlFloatText, ExtendedValuesAndDecimalSeparator) {
  EXPECT_EQ(FloatToStr(0.1L), "0.1");
  // This exponent is out of range for a double, so the test needs a wider long double and a
  // conversion that never narrows its argument.
  EXPECT_EQ(FloatToStr(1e4000L), "1E4000");
  EXPECT_EQ(FloatToStr(-2.5e-4000L), "-2.5E-4000");
  SettingsGuard guard;
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(2.5), "2,5");
  EXPECT_EQ(FloatToStr(1.5e-10), "1,5E-10");
  // Settings passed as an argument win over the process-wide ones, which still hold the comma
  // here.
  EXPECT_EQ(FloatToStr(2.5, InvariantFormatSettings()), "2.5");
}

TEST(RtlFloatText, FloatToStrFFormats) {
  // The third argument counts significant digits and the fourth sets the least number of exponent
  // digits. 1234.5 is 1.2345E3; four digits leave a tie, which rounds up to 1.235.
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffExponent, 4, 2), "1.235E+03");
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffFixed, 15, 1), "1234.5");
  EXPECT_EQ(FloatToStrF(1234.55, TFloatFormat::ffNumber, 15, 0), "1,235");
  // Twenty-one integer digits do not fit a precision of 15, so fixed format falls back to exponent
  // form and the two decimals are ignored.
  EXPECT_EQ(FloatToStrF(1e20, TFloatFormat::ffFixed, 15, 2), "1E20");
  EXPECT_EQ(FloatToStrF(12345.0, TFloatFormat::ffGeneral, 3, 0), "1.23E4");
  // In general format the last argument is the minimum number of exponent digits, not decimals: 3
  // gives E020, where 0 above gives E4.
  EXPECT_EQ(FloatToStrF(1e20, TFloatFormat::ffGeneral, 15, 3), "1E020");
}

TEST(RtlFloatText, StrToFloatAcceptsAndRefuses) {
  struct Ok { const char* in; double out; };
  // Blanks around the number are ignored, and digits may be missing on one side of the point. A
  // value too small for a double is accepted as 0, whereas 1e400 in the refused list is too large
  // and fails.
  const Ok ok[] = {
      {"1.5", 1.5},    {" -2.25 ", -2.25}, {"1e3", 1000.0}, {"1.5E-2", 0.015}, {"+3", 3.0},
      {".5", 0.5},     {"5.", 5.0},        {"0.1", 0.1},    {"007", 7.0},      {"1E+2", 100.0},
      {"2.2250738585072014e-308", DBL_MIN},  {"1e-400", 0.0},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()}, {"1e-310", 1e-310},
      {"1.7976931348623157e308", DBL_MAX}, {"0.000", 0.0}, {"-0", -0.0},
  };
  for (const Ok& c : ok) {
    // Starts at a value no row expects, so a call that reports success without writing is caught.
    double v = -1;
    EXPECT_TRUE(TryStrToFloat(c.in, v)) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
  }
  // Thousand separators are not accepted, nor are INF and NAN, although FloatToStr writes those
  // two texts.
  const char* bad[] = {"", "   ", "1,5", "1e", "e5", ".", "1.2.3", "abc", "1 5", "INF", "NAN", "1e400",
                       "--1", "1e+", "1.5x", "1,000"};
  for (const char* s : bad) {
    // The marker value proves that a refused text leaves the caller's variable unchanged.
    double v = 42;
    EXPECT_FALSE(TryStrToFloat(s, v)) << s;
    EXPECT_EQ(v, 42) << s;
  }
  float f = 0;
  EXPECT_TRUE(TryStrToFloat("0.1", f));
  EXPECT_EQ(f, 0.1f);
  long double e = 0;
  // Where long double is wider than double, parsing through a double would miss this value: the
  // digits must be converted at the target's own precision.
  EXPECT_TRUE(TryStrToFloat("0.1", e));
  EXPECT_EQ(e, 0.1L);
  EXPECT_EQ(StrToFloatDef("x", 7.0), 7.0);
  try {
    StrToFloat("1.2.3");
    FAIL();
  } catch (const EConvertError& err) {
    EXPECT_EQ(err.Message(), "'1.2.3' is not a valid floating point value");
  }
}

TEST(RtlFloatText, StrToFloatUsesTheSettingsSeparator) {
  SettingsGuard guard;
  FormatSettings().DecimalSeparator = ',';
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("1,5", v));
  EXPECT_EQ(v, 1.5);
  // The configured separator replaces the point; it is not an additional choice.
  EXPECT_FALSE(TryStrToFloat("1.5", v));
  EXPECT_TRUE(TryStrToFloat("1.5", v, InvariantFormatSettings()));
}

TEST(RtlFormat, FormsUsedByTheEngine) {
  EXPECT_EQ(Format("%3d ", 5), "  5 ");
  // Width is a minimum, so a longer number is never cut.
  EXPECT_EQ(Format("%3d ", 1234), "1234 ");
  EXPECT_EQ(Format("%.3f", 2.0), "2.000");
  EXPECT_EQ(Format("%.3f", 0.0005), "0.001");   // half away from zero
  EXPECT_EQ(Format("%.3f", -0.0004), "0.000");  // rounds to zero: no sign
  EXPECT_EQ(Format("%0.4f", 3.14159265), "3.1416");
  EXPECT_EQ(Format("%0.5f", 1.0 / 3.0), "0.33333");
  // The float is widened to double first, hence the same digits as in the FloatToStr table.
  EXPECT_EQ(Format("%g", 0.1f), "0.100000001490116");
  EXPECT_EQ(Format("%g", 1e20), "1E20");
  EXPECT_EQ(Format("(%g; %g; %g)", 1.0, -0.5, 2.25), "(1; -0.5; 2.25)");
  EXPECT_EQ(Format("%X", 255), "FF");
  EXPECT_EQ(Format("%x", 255), "FF");
  // The star takes the precision from the argument before the value: 1 decimal, then 2.25, whose
  // tie rounds away from zero to 2.3.
  EXPECT_EQ(Format("%.*f", 1, 2.25), "2.3");
  EXPECT_EQ(Format("%.8d", 42), "00000042");
  // For integers precision is the least number of digits, filled with zeros. The sign is not
  // counted, so the text is nine characters long.
  EXPECT_EQ(Format("%.8d", -42), "-00000042");
  EXPECT_EQ(Format("%.4f; %.4f; %.4f", 1.0f, 0.5f, -2.0f), "1.0000; 0.5000; -2.0000");
}

TEST(RtlFormat, ConversionsWidthAndPrecision) {
  // Holds the finished text, since Format runs while the table is being built; a row that throws
  // ends the test before any row is compared.
  struct Case { std::string got; const char* expected; };
  // Argument size matters for negative values: -1 as int gives 8 hex digits, as int64_t 16.
  // Without a precision %f and %n show 2 decimals. The precision of %e counts all digits, not
  // decimals, so %.3e turns 1234.5 into 1.23E+003. An explicit index also moves the position for
  // what follows: %1:s takes b, %0:s takes a, and the plain %s continues with b.
  const Case cases[] = {
      {Format("%d", -5), "-5"},
      {Format("%d", int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {Format("%u", -1), "4294967295"},
      {Format("%u", int64_t{-1}), "18446744073709551615"},
      {Format("%x", -1), "FFFFFFFF"},
      {Format("%x", int64_t{-1}), "FFFFFFFFFFFFFFFF"},
      {Format("%.4x", 26), "001A"},
      {Format("%x", 0xFFFFFFFFu), "FFFFFFFF"},
      {Format("%5s|", "ab"), "   ab|"},
      {Format("%-5s|", "ab"), "ab   |"},
      {Format("%.2s", "abcd"), "ab"},
      {Format("%s", 'x'), "x"},
      {Format("%s", std::u16string(u"\u00e9t\u00e9")), "\xc3\xa9t\xc3\xa9"},
      {Format("%f", 1.0), "1.00"},
      {Format("%f", 0.125), "0.13"},
      {Format("%.0f", 2.5), "3"},
      {Format("%n", 1234567.891), "1,234,567.89"},
      {Format("%.0n", -1234567.5), "-1,234,568"},
      {Format("%e", 1234.5), "1.23450000000000E+003"},
      {Format("%.3e", -1234.5), "-1.23E+003"},
      {Format("%.2e", 0.0), "0.0E+000"},
      {Format("%.3e", 1e-10), "1.00E-010"},
      {Format("%s and %s", "a", std::string("b")), "a and b"},
      {Format("%1:s %0:s %s", "a", "b"), "b a b"},
      {Format("100%%"), "100%"},
      {Format("%*d", 4, 7), "   7"},
      {Format("%-*d|", 3, 7), "7  |"},
      {Format("%8.3f|", 3.14159), "   3.142|"},
      {Format("%-8.2f|", 3.14159), "3.14    |"},
      {Format("%p", reinterpret_cast<const void*>(0x1234)), "0000000000001234"},
      {Format("%6g|", std::numeric_limits<double>::infinity()), "   INF|"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // The width is limited, so a huge one yields 4096 characters instead of a text of the size asked
  // for.
  EXPECT_EQ(Format("%999999d", 1).size(), 4096u);
}

TEST(RtlFormat, ErrorsNameTheFormat) {
  // Generic because each lambda passed in has its own type. The message must quote the whole
  // format string, not just the specifier that failed.
  auto check = [](auto&& call, const char* message) {
    try {
      call();
      ADD_FAILURE() << "no error for " << message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  check([] { Format("%d", "x"); }, "Format '%d' invalid or incompatible with argument");
  // Arguments are not converted to fit: an integer is refused for %f, just as a floating value is
  // for %s.
  check([] { Format("%f", 1); }, "Format '%f' invalid or incompatible with argument");
  check([] { Format("%s", 1.5); }, "Format '%s' invalid or incompatible with argument");
  check([] { Format("%q", 1); }, "Format '%q' invalid or incompatible with argument");
  check([] { Format("abc %"); }, "Format 'abc %' invalid or incompatible with argument");
  check([] { Format("%d %d", 1); }, "No argument for format '%d %d'");
  // The star uses up the 3 as the width, leaving nothing for the value itself.
  check([] { Format("%*d", 3); }, "No argument for format '%*d'");
}

TEST(RtlFormat, FloatConversionsReadTheSettings) {
  SettingsGuard guard;
  FormatSettings().DecimalSeparator = ',';
  FormatSettings().ThousandSeparator = '.';
  EXPECT_EQ(Format("%.2f", 2.5), "2,50");
  // Both separators are swapped, so 1234.5 shows that grouping and decimals each read their own
  // setting.
  EXPECT_EQ(Format("%n", 1234.5), "1.234,50");
  EXPECT_EQ(FormatS(InvariantFormatSettings(), "%.2f", 2.5), "2.50");
}

TEST(RtlFormat, IntegerText) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-17), "-17");
  // The magnitude of this value does not fit in int64_t, so code that negates first and then
  // prints digits would overflow.
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(UIntToStr(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is a minimum: three digits remain although one was asked for.
  EXPECT_EQ(IntToHex(0xABC, 1), "ABC");
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{-1}, 0), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{0x1F}, 8), "0000001F");
}

TEST(RtlFormat, StrToIntRules) {
  struct Ok { const char* in; int32_t out; };
  // A dollar sign marks hexadecimal, after an optional sign. Hex may fill all 32 bits, so
  // $FFFFFFFF is read as the bit pattern of -1, while decimal text must lie within the signed
  // range.
  const Ok ok[] = {
      {"123", 123},           {"  -45", -45},       {"+7", 7},           {"$1F", 31},
      {"$1f", 31},            {"-$10", -16},        {"$FFFFFFFF", -1},   {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()}, {"0", 0},    {"-0", 0},
      {"0007", 7},
  };
  for (const Ok& c : ok) {
    int32_t v = 99;
    EXPECT_TRUE(TryStrToInt(c.in, v)) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
  }
  // $100000000 needs a 33rd bit. Blanks are allowed in front but not behind, unlike in the float
  // parser, and the C prefix 0x is not known.
  const char* bad[] = {"", " ", "2147483648", "-2147483649", "$100000000", "12 ", "1.5", "$", "-", "+",
                       "0x1F", "abc", "1e3", "--1", "$G"};
  for (const char* s : bad) {
    int32_t v = 99;
    EXPECT_FALSE(TryStrToInt(s, v)) << s;
    EXPECT_EQ(v, 99) << s;
  }
  int64_t w = 0;
  EXPECT_TRUE(TryStrToInt64("9223372036854775807", w));
  EXPECT_EQ(w, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(TryStrToInt64("2147483648", w));
  EXPECT_EQ(w, 2147483648LL);
  // The same bit pattern rule at 64 bits: sixteen F digits give -1.
  EXPECT_TRUE(TryStrToInt64("$FFFFFFFFFFFFFFFF", w));
  EXPECT_EQ(w, -1);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", w));
  EXPECT_EQ(StrToIntDef("x", 9), 9);
  EXPECT_EQ(StrToIntDef("$1F", 9), 31);
  try {
    StrToInt("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

TEST(RtlFormat, BooleanText) {
  struct Case { const char* in; bool ok; bool value; };
  // Accepts the two words in any letter case, or an integer, where nonzero means true; hex is
  // allowed, fractions are not.
  const Case cases[] = {
      {"true", true, true}, {"TRUE", true, true}, {"False", true, false}, {"fAlSe", true, false},
      {"0", true, false},   {"1", true, true},    {"-1", true, true},     {"42", true, true},
      {"$0", true, false},  {"yes", false, false}, {"", false, false},    {"0.5", false, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so an accepted row passes only if the call
    // really wrote its result.
    bool v = !c.value;
    EXPECT_EQ(TryStrToBool(c.in, v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.in;
    }
  }
  EXPECT_THROW(StrToBool("yes"), EConvertError);
  // The default text is numeric, and -1 reads back as true by the integer rule above.
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true), "False");
}

TEST(RtlFormat, FormatFloatPictures) {
  struct Case { const char* format; double value; const char* out; };
  // Sections split by semicolons serve positive, negative and zero values. The negative section
  // supplies its own marking, so -5 gives (5) without a minus. 0.2 rounds to 0 in the first
  // section and therefore uses the third. A 0 forces a digit and a # drops an unneeded one: 0.5
  // with #.## loses its leading zero. Literals can stand between digits, as in 12-34, and an empty
  // picture gives the general format.
  const Case cases[] = {
      {"#,##0", 1234567.4, "1,234,567"},
      {"#,##0", 0.0, "0"},
      {"#,##0", -1234.5, "-1,235"},
      {"#,##0", 999.5, "1,000"},
      {"#,##0", 12.0, "12"},
      {"0.00", 3.14159, "3.14"},
      {"#.##", 0.5, ".5"},
      {"000", 7.0, "007"},
      {"0.0#", 1.5, "1.5"},
      {"0.0#", 1.257, "1.26"},
      {"0.0#", 2.0, "2.0"},
      {"0;(0)", -5.0, "(5)"},
      {"0;(0);zero", 0.0, "zero"},
      {"0;(0);zero", 0.2, "zero"},
      {"0.00E+00", 12345.0, "1.23E+04"},
      {"0.00E+00", 0.00012345, "1.23E-04"},
      {"0.0E-0", 12345.0, "1.2E4"},
      {"\"$\"#,##0.00", 1234.5, "$1,234.50"},
      {"'x'0", 3.0, "x3"},
      {"00-00", 1234.0, "12-34"},
      {"", 2.5, "2.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.format, c.value), c.out) << c.format << " " << c.value;
}

TEST(RtlDateTime, EncodeAndDecode) {
  struct Case { int y, m, d; double serial; };
  // Serials count days from 1899-12-30, which is 0; earlier dates are negative.
  const Case cases[] = {
      {1899, 12, 30, 0},    {1899, 12, 31, 1}, {1900, 1, 1, 2},     {1899, 12, 29, -1},
      {2000, 1, 1, 36526},  {2000, 3, 1, 36586}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    // The time of day counts away from zero: -1.75 is 1899-12-29 18:00.
    int y, m, d;
    DecodeDate(c.serial < 0 ? c.serial - 0.75 : c.serial + 0.75, y, m, d);
    // Packs the date into one number, such as 20000301 for 2000-03-01, so a single comparison
    // covers three fields.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.serial;
  }
  struct Bad { int y, m, d; };
  // Years run from 1 to 9999. 1900 is divisible by 100 but not by 400, so it has no February 29,
  // while 2000 below does.
  const Bad bad[] = {{2023, 2, 29}, {1900, 2, 29}, {0, 1, 1}, {10000, 1, 1}, {2024, 13, 1}, {2024, 4, 31}, {2024, 1, 0}};
  for (const Bad& b : bad) {
    TDateTime t;
    EXPECT_FALSE(TryEncodeDate(b.y, b.m, b.d, t)) << b.y << "-" << b.m << "-" << b.d;
  }
  EXPECT_EQ(EncodeDate(2024, 2, 29), EncodeDate(2024, 3, 1) - 1);
  EXPECT_EQ(EncodeDate(2000, 2, 29), EncodeDate(2000, 3, 1) - 1);
  try {
    EncodeDate(2023, 2, 29);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to date encode");
  }

  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  // Values one past the end of a field are refused, not carried into the next one.
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  int h, n, s, z;
  // The last millisecond of a day has no exact binary fraction, so decoding must round to the
  // nearest millisecond; plain truncation could lose one.
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, z);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + z, 235959999);
  // The whole part -1 selects the day 1899-12-29 and the fraction 0.25, taken without its sign,
  // gives 06:00.
  DecodeTime(-1.25, h, n, s, z);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(n, 0);
  int y, m, d;
  DecodeDate(-1.25, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  // 1899-12-30 was a Saturday, 2024-03-05 a Tuesday (1 = Sunday).
  EXPECT_EQ(DayOfWeek(0), 7);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3);
}

TEST(RtlDateTime, FormatDateTimePatterns) {
  // Adding the time works because the serial is positive; before 1899-12-30 the time would have to
  // be subtracted. The small fields show where a pattern pads with zeros.
  const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  struct Case { const char* format; const char* out; };
  // mm is the month, except after an hour, where it means minutes: hh:mm gives 14:07 but dd/mm/yy
  // gives 03. nn means minutes in either place. An am/pm marker switches the hour to the 12-hour
  // clock, so 14 becomes 2, and quoted text is copied as it stands.
  const Case cases[] = {
      {"yy.mm.dd.hh.nn.ss", "24.03.05.14.07.09"},
      {"yymmdd_hhnnss", "240305_140709"},
      {"nn:ss:zzz", "07:09:045"},
      {"dd/mm/yy hh:nn", "05/03/24 14:07"},
      {"hh:mm", "14:07"},
      {"d/m/yyyy", "5/3/2024"},
      {"dddd mmmm", "Tuesday March"},
      {"ddd mmm", "Tue Mar"},
      {"h:nn am/pm", "2:07 pm"},
      {"h:nn AMPM", "2:07 PM"},
      {"h a/p", "2 p"},
      {"'at' hh", "at 14"},
      {"\"d\" d", "d 5"},
      {"c", "05/03/2024 14:07:09"},
      {"z", "45"},
      {"YYYY-MM-DD", "2024-03-05"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, t), c.out) << c.format;
  // With no time of day, c leaves the time out.
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5)), "05/03/2024");
  // The hour after midnight is 12 on the 12-hour clock, not 0.
  EXPECT_EQ(FormatDateTime("hh am/pm", EncodeTime(0, 30, 0, 0)), "12 am");
  SettingsGuard guard;
  FormatSettings().DateSeparator = '-';
  FormatSettings().TimeSeparator = '.';
  // The slash and colon in a pattern are placeholders for the configured separators, not literal
  // characters.
  EXPECT_EQ(FormatDateTime("dd/mm/yy hh:nn", t), "05-03-24 14.07");
}

TEST(RtlDateTime, NowIsTodayInLocalTime) {
  const TDateTime before = Now();
  // Wide bounds that still catch a wrong unit or epoch: a count of seconds since 1970 would be far
  // above the serial for 2200, which is near 110,000.
  EXPECT_GT(before, EncodeDate(2020, 1, 1));
  EXPECT_LT(before, EncodeDate(2200, 1, 1));
  EXPECT_EQ(Date(), std::trunc(Now()));
}
