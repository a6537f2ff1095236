/*
 * Turns text into numbers, colours, list items, paths and command-line values, and back again. The
 * number and colour parsers report bad input through a false result or the caller's default.
 * SplitDelimitedItems is the base for counting and picking items and for indexed names. Three
 * things outlive a call: the gamma table and the program's file name, which are filled on first
 * use and then stay, and the parameter list, which SetCmdLineParams can replace at any time and
 * which the switch queries read afresh on each call.
 */
#include "core/text/KVRUtils.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace kvr {

// ---- Numbers as text ----------------------------------------------------------------------------

namespace {

long double PowerOfTen(int N) {
  // Division by an exact power keeps "1.5" and "15e-1" exactly 1.5; 10^27 is the last exact one.
  return std::pow(10.0L, static_cast<long double>(N));
}

}  // namespace

// Reads the digits into a mantissa without regard to the point, counts the decimals, and applies
// them together with the exponent as one power of ten at the end. Both point and comma are
// accepted as the decimal sign. Value is written only on success. An empty text fails, whereas a
// text of blanks alone succeeds with 0.
bool TryStrToFloatDot(const std::string& Text, long double& Value) {
  if (Text.empty()) return false;
  size_t len = Text.size();
  while (len > 0 && Text[len - 1] == ' ') --len;
  if (len == 0) {
    Value = 0;
    return true;
  }
  long double mantissa = 0;
  bool negative = false;
  bool seenPoint = false;
  bool seenAny = false;  // anything but leading blanks
  int decimals = 0;
  size_t i = 0;
  for (; i < len; ++i) {
    const char c = Text[i];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + (c - '0');
      if (seenPoint) ++decimals;
      seenAny = true;
    } else if (c == '.' || c == ',') {
      if (seenPoint) return false;
      seenPoint = true;
      seenAny = true;
    } else if (c == '+' || c == '-') {
      if (seenAny) return false;
      negative = c == '-';
      seenAny = true;
    } else if (c == ' ') {
      // A blank is accepted until a nonzero digit has been read: "- 5" gives -5, while "1 5"
      // fails.
      if (mantissa != 0) return false;
    } else if (c == 'e' || c == 'E') {
      break;
    } else {
      return false;
    }
  }
  long exponent = 0;
  if (i < len) {  // at the "E"
    ++i;
    if (i >= len) return false;
    bool expNegative = false;
    if (Text[i] == '+' || Text[i] == '-') {
      expNegative = Text[i] == '-';
      ++i;
      if (i >= len) return false;
    }
    for (; i < len; ++i) {
      const char c = Text[i];
      if (c < '0' || c > '9') return false;
      // The exponent stops growing once it reaches 100000, so a long run of digits cannot overflow
      // it; the remaining characters are still checked for being digits.
      if (exponent < 100000) exponent = exponent * 10 + (c - '0');
    }
    if (expNegative) exponent = -exponent;
  }
  // "1.5" arrives here as mantissa 15 with one decimal, so the scale is -1 and 15 / 10 gives 1.5.
  // "1.25e3" has mantissa 125 and scale 3 - 2 = 1, which gives 1250.
  const long scale = exponent - decimals;
  long double v = mantissa;
  if (v != 0 && scale != 0) {
    const int clamped = static_cast<int>(std::max(-20000L, std::min(20000L, scale)));
    if (clamped > 0) {
      v *= PowerOfTen(clamped);
    } else if (clamped >= -4900) {
      v /= PowerOfTen(-clamped);
    } else {
      // A power beyond about 10^4932 overflows the x87 extended type, and dividing by infinity
      // would turn a tiny but representable number into 0. The division is therefore done in two
      // steps: scale -4940 divides by 10^4900 and then by 10^40.
      v = v / PowerOfTen(4900) / PowerOfTen(-clamped - 4900);
    }
  }
  Value = negative ? -v : v;
  return true;
}

// Parses in extended precision and narrows once at the end; Value keeps its old content on
// failure.
bool TryStrToFloatDot(const std::string& Text, double& Value) {
  long double v;
  if (!TryStrToFloatDot(Text, v)) return false;
  Value = static_cast<double>(v);
  return true;
}

long double StrToFloatDefDot(const std::string& Text, long double Default) {
  long double v;
  return TryStrToFloatDot(Text, v) ? v : Default;
}

// Rounds to 15 significant digits, drops trailing zeros, and then places the point by the decimal
// exponent. Exponents from -4 to 14 give plain notation and the others the "E" form: 0.0001 stays
// "0.0001", 0.000012 becomes "1.2E-5" and 10^15 becomes "1E15".
std::string FloatToStrDot(long double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  if (Value == 0) return "0";
  // 15 significant digits, correctly rounded from the extended value: "d.dddddddddddddde+X".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", Value);
  const char* p = buf;
  std::string result;
  if (*p == '-') {
    result += '-';
    ++p;
  }
  std::string digits;
  // Only digits are collected, so the decimal sign that snprintf takes from the locale never
  // reaches the result. Afterwards p stands at the "e", and the exponent follows it.
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  const int exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (exponent < -4 || exponent >= 15) {
    result += digits[0];
    if (digits.size() > 1) {
      result += '.';
      result.append(digits, 1, std::string::npos);
    }
    result += 'E';
    result += std::to_string(exponent);
  } else if (exponent < 0) {
    result += "0.";
    // 0.0012 has digits "12" and exponent -3, so two zeros go between "0." and the digits.
    result.append(static_cast<size_t>(-exponent - 1), '0');
    result += digits;
  } else {
    // 1234.5 has digits "12345" and exponent 3, so four digits stand before the point. 1500 has
    // only "15" left after the zeros were dropped, and two zeros are added back.
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      result += digits;
      result.append(intDigits - digits.size(), '0');
    } else {
      result.append(digits, 0, intDigits);
      result += '.';
      result.append(digits, intDigits, std::string::npos);
    }
  }
  return result;
}

// Doubles from 1 until Value is reached: 5 gives 8, 8 stays 8, and 0 or a negative value gives 1.
int32_t RoundUpToPowerOf2(int32_t Value) {
  int64_t r = 1;
  while (r < Value) r <<= 1;
  return static_cast<int32_t>(r);
}

// ---- Hexadecimal colour text --------------------------------------------------------------------

bool IsHexDigit(char C) {
  return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}

// Removes surrounding blanks and then at most one prefix character; a second "#" stays and makes
// the text fail the hex checks.
std::string StripHexPrefix(const std::string& Text) {
  std::string s = Trim(Text);
  if (!s.empty() && (s[0] == '#' || s[0] == '$')) s.erase(0, 1);
  return s;
}

bool IsHexText(const std::string& Text) {
  const std::string s = StripHexPrefix(Text);
  if (s.empty()) return false;
  for (char c : s)
    if (!IsHexDigit(c)) return false;
  return true;
}

// Counts whole digit pairs, so a single last digit is ignored: "#FFF" counts as 1. A result of 0
// can mean an empty text, a lone digit or a character that is not hexadecimal.
int HexByteCount(const std::string& Text) {
  const std::string s = StripHexPrefix(Text);
  for (char c : s)
    if (!IsHexDigit(c)) return 0;
  return static_cast<int>(s.size() / 2);
}

namespace {
// Expects a stripped text of hex digits with both digits of the pair present, since neither is
// checked here; the callers make sure of it through HexByteCount. Pair 0 of "80FF" gives 8 * 16 +
// 0 = 128.
int HexPair(const std::string& S, size_t Pair) {
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
  };
  return nibble(S[2 * Pair]) * 16 + nibble(S[2 * Pair + 1]);
}
}  // namespace

// Writes X, Y, Z and W as two digits each: 0.5 gives 127.5, cut to 127, hence "7F". Components
// outside 0 to 1 wrap instead of being limited: 2.0 gives 510, whose low byte is 254, hence "FE".
std::string ColorVectorToHex(const TVector4f& Color) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    // Truncation toward zero of the component times 255, kept to one byte.
    const int v = static_cast<int>(std::trunc(static_cast<double>(Color[i]) * 255.0)) & 0xFF;
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// Needs at least three pairs, otherwise the whole Default is returned. With exactly three, the
// fourth component comes from Default: "#FF0000" gives 1, 0, 0 and Default's W. Pairs after the
// fourth are ignored.
TVector4f HexToColorVector(const std::string& Text, const TVector4f& Default) {
  const int pairs = HexByteCount(Text);
  if (pairs < 3) return Default;
  const std::string s = StripHexPrefix(Text);
  TVector4f c = Default;
  for (int i = 0; i < std::min(pairs, 4); ++i) c[i] = static_cast<float>(HexPair(s, static_cast<size_t>(i)) / 255.0);
  return c;
}

// Follows the same rule for three components; a fourth pair is accepted but not used.
TAffineVector HexToAffineColor(const std::string& Text, const TAffineVector& Default) {
  if (HexByteCount(Text) < 3) return Default;
  const std::string s = StripHexPrefix(Text);
  TAffineVector c;
  for (int i = 0; i < 3; ++i) c[i] = static_cast<float>(HexPair(s, static_cast<size_t>(i)) / 255.0);
  return c;
}

const uint8_t* GetSqrtGammaTable() {
  static uint8_t table[256];
  // The last entry doubles as the "filled" mark: static storage starts at 0, and the square root
  // of 255 / 255 makes this entry 255. Entry 64 becomes 127, as the root of 64 / 255 is about
  // 0.501.
  if (table[255] != 255) {
    for (int i = 0; i < 256; ++i) {
      const float root = std::sqrt(static_cast<float>(i) / 255.0f);
      table[i] = static_cast<uint8_t>(std::trunc(static_cast<double>(root) * 255.0));
    }
  }
  return table;
}

std::string VectorToStr(const TAffineVector& V) { return Format("(%.3f; %.3f; %.3f)", V.X, V.Y, V.Z); }

std::string Vector4ToStr(const TVector4f& V) { return Format("(%.3f; %.3f; %.3f; %.3f)", V.X, V.Y, V.Z, V.W); }

// ---- Text lines on streams ----------------------------------------------------------------------

bool ReadStreamLine(TStream* Stream, std::string& Line) {
  Line.clear();
  if (!Stream) return false;
  char c;
  // Tells an empty line from the end of the stream: a lone line end returns true with an empty
  // Line, and only a null stream or one with nothing left to read returns false.
  bool any = false;
  while (Stream->Read(&c, 1) == 1) {
    any = true;
    if (c == '\r' || c == '\n') {
      // A CR LF or LF CR pair ends the line together; a lone end consumes one byte.
      char next;
      const int64_t p = Stream->Position();
      // Looks one byte ahead and moves back unless that byte completes a pair, so the stream must
      // support setting its position. In "a\n\nb" the second LF equals the first, is given back,
      // and yields an empty line of its own.
      if (Stream->Read(&next, 1) == 1 && !((next == '\r' || next == '\n') && next != c)) Stream->SetPosition(p);
      return true;
    }
    Line += c;
  }
  return any;
}

void WriteStreamLine(TStream* Stream, const std::string& Text) {
  if (!Stream) return;
  if (!Text.empty()) Stream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  Stream->WriteBuffer("\r\n", 2);
}

bool SaveStringToFile(const std::string& FileName, const std::string& Text) {
  return SaveFile(FileName, [&Text](TStream& s) {
    if (!Text.empty()) s.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  });
}

bool SaveStringToConfinedFile(const std::string& FileName, const std::string& Text) {
  std::string name;
  // The write uses the name that ConfineFileName delivers, not the caller's, and does not happen
  // at all when that call returns false.
  return ConfineFileName(FileName, name) && SaveStringToFile(name, Text);
}

// A missing file, one that cannot be opened and an empty one all give an empty text, so the caller
// cannot tell them apart.
std::string LoadStringFromFile(const std::string& FileName) {
  if (!FileStreamExists(FileName)) return {};
  std::unique_ptr<TStream> s = CreateFileStream(FileName, fmOpenRead | fmShareDenyNone, false);
  if (!s) return {};
  std::string text(static_cast<size_t>(std::max<int64_t>(s->Size(), 0)), '\0');
  // Shortens the text to the number of bytes Read reported, so a short read leaves no zero bytes
  // at the end.
  text.resize(static_cast<size_t>(s->Read(text.data(), static_cast<int64_t>(text.size()))));
  return text;
}

// Compares single UTF-16 units, so the halves of a surrogate pair count with their own values. An
// empty text gives 0 for both ends.
void GetWideCharRange(const std::u16string& Text, char16_t& Lowest, char16_t& Highest) {
  Lowest = 0;
  Highest = 0;
  if (Text.empty()) return;
  Lowest = Highest = Text[0];
  for (char16_t c : Text) {
    if (c < Lowest) Lowest = c;
    if (c > Highest) Highest = c;
  }
}

// ---- Delimited and indexed names ----------------------------------------------------------------

namespace {
inline bool IsBlank(char C) {
  const unsigned char u = static_cast<unsigned char>(C);
  return u >= 1 && u <= 32;
}
}  // namespace

bool StrContainsChar(const std::string& Text, char C) {
  // Leading blanks are passed over first, so a search for a blank succeeds in "a b" but not in "
  // ab".
  size_t i = 0;
  while (i < Text.size() && IsBlank(Text[i])) ++i;
  return Text.find(C, i) != std::string::npos;
}

// Each round reads one item, quoted or plain, then skips blanks and at most one delimiter. Two
// delimiters in a row therefore give an empty item: "a,,b" yields "a", "" and "b". A text that is
// empty or blank yields no items.
std::vector<std::string> SplitDelimitedItems(const std::string& Text, char Delimiter, char Quote) {
  std::vector<std::string> items;
  // A character of code 0 ends the text, as it ends the platform's character pointer.
  const size_t len = std::min(Text.size(), Text.find('\0'));
  size_t p = 0;
  while (p < len && IsBlank(Text[p])) ++p;
  while (p < len) {
    std::string item;
    if (Text[p] == Quote) {
      ++p;
      while (p < len) {
        if (Text[p] == Quote) {
          // A doubled quote inside a quoted item stands for one quote character. A single one
          // closes the item; without it the item runs to the end of the text.
          if (p + 1 < len && Text[p + 1] == Quote) {
            item += Quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += Text[p++];
      }
    } else {
      // A plain item ends at a blank as well as at the delimiter, so "a b,c" yields three items.
      // Text with blanks has to be quoted to stay together.
      while (p < len && static_cast<unsigned char>(Text[p]) > ' ' && Text[p] != Delimiter)
        item += Text[p++];
    }
    items.push_back(std::move(item));
    while (p < len && IsBlank(Text[p])) ++p;
    if (p < len && Text[p] == Delimiter) {
      // A delimiter as the last character is followed by an empty item, which has to be added here
      // because the loop ends before it could read one: "a," yields "a" and "".
      if (p + 1 == len) items.emplace_back();
      ++p;
      while (p < len && IsBlank(Text[p])) ++p;
    }
  }
  return items;
}

int CountDelimitedItems(const std::string& Text, char Delimiter, char Quote) {
  return static_cast<int>(SplitDelimitedItems(Text, Delimiter, Quote).size());
}

// Splits the whole text again on each call; for going through many items, one call of
// SplitDelimitedItems does less work. An index out of range gives an empty text, just like an
// empty item.
std::string GetDelimitedItem(const std::string& Text, char Delimiter, char Quote, int Index) {
  const auto items = SplitDelimitedItems(Text, Delimiter, Quote);
  if (Index < 0 || Index >= static_cast<int>(items.size())) return {};
  return items[static_cast<size_t>(Index)];
}

namespace {

// The decimal value of a trimmed text, 0 when it is not a 32-bit decimal number.
int DecimalOrZero(const std::string& S) {
  const std::string t = Trim(S);
  if (t.empty()) return 0;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return 0;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (t[i] - '0');
    // Leaving early keeps the 64-bit value from overflowing on long input. 2147483648 itself
    // passes, because with a minus sign it is the lowest 32-bit number; without one the range
    // check below rejects it.
    if (v > 2147483648LL) return 0;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int>(v);
}

}  // namespace

// Takes the first index off a name and returns it, leaving the others in Rest, so repeated calls
// on Rest work through the dimensions. "Tex[2,5]" gives Name "Tex", result 2 and Rest "Tex[5]";
// "Tex[1][2][3]" gives 1 and Rest "Tex[2,3]". Without a bracket the result is 0, and an index that
// is not a number also counts as 0.
int ParseIndexedName(const std::string& Text, std::string& Name, std::string& Rest) {
  std::vector<int> indexes;
  std::vector<std::string> parts;
  if (Text.find('[') != std::string::npos) parts = SplitDelimitedItems(Text, '[', '"');
  if (parts.size() > 1) {
    Name = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
      std::string item;
      for (char c : parts[i])
        if (c != ']') item += c;
      item = Trim(item);
      if (item.find(',') != std::string::npos) {
        for (const auto& sub : SplitDelimitedItems(item, ',', '"')) indexes.push_back(DecimalOrZero(sub));
      } else {
        indexes.push_back(DecimalOrZero(item));
      }
    }
  } else {
    Name = Text;
  }
  if (indexes.empty()) indexes.push_back(0);
  if (indexes.size() == 1) {
    Rest = Name;
  } else {
    Rest = Name + "[";
    for (size_t i = 1; i < indexes.size(); ++i) {
      if (i > 1) Rest += ',';
      Rest += std::to_string(indexes[i]);
    }
    Rest += "]";
  }
  return indexes[0];
}

// ---- Windows-style file names and paths ---------------------------------------------------------

bool IsPathDelimiterChar(char C) { return C == '/' || C == '\\' || C == ':'; }

// Keeps the delimiter at the end, so folder and name part joined give the input again:
// "C:\a\b.txt" gives "C:\a\" and "C:b" gives "C:".
std::string ExtractFolderPart(const std::string& FileName) {
  for (size_t i = FileName.size(); i > 0; --i)
    if (IsPathDelimiterChar(FileName[i - 1])) return FileName.substr(0, i);
  return {};
}

std::string ExtractNamePart(const std::string& FileName) {
  return FileName.substr(ExtractFolderPart(FileName).size());
}

// Searches for the dot in the name part only, so a dot in a folder name is not taken for an
// extension. With several dots the last one counts: "x.tar.gz" gives "gz".
std::string ExtractFileExtNoDot(const std::string& FileName) {
  const std::string name = ExtractNamePart(FileName);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string ExtractFileNameNoExt(const std::string& FileName) {
  const std::string name = ExtractNamePart(FileName);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Strips the base file's folder from the front, comparing case and delimiters exactly. With base
// "C:\app\x.exe", "C:\app\data\t.bmp" becomes ".\data\t.bmp", while "D:\t.bmp" keeps its drive and
// gets no ".\" in front.
std::string MakeRelativePath(const std::string& BaseFileName, const std::string& Path) {
  const std::string folder = ExtractFolderPart(BaseFileName);
  std::string result = Path;
  if (!folder.empty() && result.compare(0, folder.size(), folder) == 0) result.erase(0, folder.size());
  if (result.compare(0, 2, ".\\") != 0 && result.find(":\\") == std::string::npos) result = ".\\" + result;
  return result;
}

std::string MakeExeRelativePath(const std::string& Path) {
  // Our own paths are in the system's "/" form; the data files use "\".
  auto toBackslash = [](std::string s) {
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  };
  // Both names are converted, since the folder comparison would fail between "/" and "\".
  return MakeRelativePath(toBackslash(GetProgramFileName()), toBackslash(Path));
}

// ---- The program and its command line -----------------------------------------------------------

std::string GetProgramFileName() {
  static const std::string name = [] {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the text is built from the returned length. A failure
    // gives an empty name, which is then kept for the whole run.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }();
  return name;
}

// The result ends in "/", so a file name can be appended directly; "./" stands in when the
// program's name is unknown.
std::string GetProgramFolder() {
  const std::string name = GetProgramFileName();
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string("./") : name.substr(0, slash + 1);
}

namespace {

// Holds the one parameter list, read from the system on first use unless it is replaced. Entry 0
// is the program, and the list is never empty, which CmdLineParamCount relies on when it subtracts
// 1.
std::vector<std::string>& CmdLine() {
  static std::vector<std::string> params = [] {
    std::vector<std::string> list;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) list.push_back(arg);
    if (list.empty()) list.push_back(GetProgramFileName());
    return list;
  }();
  return params;
}

}  // namespace

void SetCmdLineParams(int Argc, const char* const* Argv) {
  std::vector<std::string> list;
  // A null entry becomes an empty text, so the positions of the later parameters do not shift.
  for (int i = 0; i < Argc; ++i) list.emplace_back(Argv[i] ? Argv[i] : "");
  SetCmdLineParams(list);
}

void SetCmdLineParams(const std::vector<std::string>& Params) {
  CmdLine() = Params;
  if (CmdLine().empty()) CmdLine().push_back(GetProgramFileName());
}

int CmdLineParamCount() { return static_cast<int>(CmdLine().size()) - 1; }

std::string CmdLineParam(int Index) {
  if (Index < 0 || Index >= static_cast<int>(CmdLine().size())) return {};
  return CmdLine()[static_cast<size_t>(Index)];
}

bool HasCmdLineParams() { return CmdLineParamCount() > 0; }

// Name is given without its "-" or "+" and compared without regard to case. The result is a
// position in the parameter list, or -1 when the switch is absent; a negative FirstIndex starts at
// 0.
int FindCmdLineSwitch(const std::string& Name, int FirstIndex) {
  for (int i = std::max(FirstIndex, 0); i <= CmdLineParamCount(); ++i) {
    const std::string& p = CmdLine()[static_cast<size_t>(i)];
    if (!p.empty() && (p[0] == '-' || p[0] == '+') && SameText(p.substr(1), Name)) return i;
  }
  return -1;
}

std::string GetCmdLineParam(int Index, int Offset) { return CmdLineParam(Index + Offset); }

// The value is whatever parameter follows the switch: with "-res 800", "res" gives "800". A switch
// in last place gives an empty text, not Default. The search starts at 1 to leave out the
// program's name.
std::string GetCmdLineSwitchValue(const std::string& Name, const std::string& Default) {
  const int i = FindCmdLineSwitch(Name, 1);
  return i < 0 ? Default : GetCmdLineParam(i, 1);
}

}  // namespace kvr

namespace kvr {

// The switch's mere presence does not mean true: when TryStrToBool rejects the parameter after it,
// the result is Default, as if the switch were absent.
bool GetCmdLineSwitchBool(const std::string& Name, bool Default) {
  if (FindCmdLineSwitch(Name, 1) < 0) return Default;
  bool value;
  return TryStrToBool(GetCmdLineSwitchValue(Name, ""), value) ? value : Default;
}

}  // namespace kvr
