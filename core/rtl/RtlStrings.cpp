/*
 * Folds, compares, converts, searches, trims, quotes and splits file names on UTF-8 and UTF-16
 * text. The Unicode routines share one path: a decoder takes one code point and advances a
 * position, UnicodeUpper or UnicodeLower folds it, and the result is encoded again or compared.
 * The ASCII routines work byte by byte and need no decoding. The file name routines build on the
 * 1-based result of LastDelimiter, whose 0 for "none" also works as an offset or a length. The
 * only state kept between calls is the case table handle made on first use.
 */
#include "core/rtl/RtlStrings.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace kvr {

namespace {

// Bytes from 0x80 up pass unchanged, so folding never damages a UTF-8 sequence or changes the
// length of a text.
inline unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
inline unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The case tables of the UTF-8 C locale (built into the C library; no user locale is read).
locale_t CaseLocale() {
  // Created on the first call and kept for the life of the process. It stays null when the C
  // library lacks this locale, so callers test it before use.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) noexcept {
  // Different lengths can be refused at once because ASCII folding keeps the byte count.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(static_cast<unsigned char>(a[i])) != AsciiUpper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int CompareText(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = AsciiUpper(static_cast<unsigned char>(a[i]));
    const int cb = AsciiUpper(static_cast<unsigned char>(b[i]));
    // Only the sign is meaningful here, not the size: "_" against "a" gives 0x5F - 0x41 = 30.
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The bytes compare as unsigned values, which for well-formed UTF-8 is also code point order. A
// text that is the beginning of the other sorts first.
int CompareStr(std::string_view a, std::string_view b) noexcept {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
  return r;
}

char32_t UnicodeUpper(char32_t c) noexcept {
  // ASCII is settled without the locale, so it folds the same way whether or not the tables exist.
  if (c < 0x80) return AsciiUpper(static_cast<unsigned char>(c));
  if (locale_t loc = CaseLocale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
  // Latin-1 letters when the C library has no UTF-8 tables.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  return c;
}

char32_t UnicodeLower(char32_t c) noexcept {
  if (c < 0x80) return AsciiLower(static_cast<unsigned char>(c));
  if (locale_t loc = CaseLocale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
  // 0xC9 becomes 0xE9. 0xD7 is the multiplication sign; adding 0x20 would turn it into the
  // division sign 0xF7, so it is left out here, as 0xF7 is in UnicodeUpper.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  return c;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 / UTF-16
// ---------------------------------------------------------------------------------------------

char32_t Utf8Next(std::string_view s, size_t& pos) noexcept {
  // The caller must ensure pos < s.size(). At least one byte is always consumed, so loops over
  // malformed text still come to an end.
  const unsigned char c0 = static_cast<unsigned char>(s[pos++]);
  if (c0 < 0x80) return c0;
  int extra;
  char32_t cp;
  char32_t minimum;
  // The lead byte gives the number of following bytes, its own payload bits and the smallest value
  // that needs this length. For C3 A9 the payload is 3, and (3 << 6) | 0x29 gives 0xE9. Stray
  // continuation bytes, C0, C1 and anything above F4 cannot start a valid sequence.
  if (c0 >= 0xC2 && c0 <= 0xDF) { extra = 1; cp = c0 & 0x1F; minimum = 0x80; }
  else if (c0 >= 0xE0 && c0 <= 0xEF) { extra = 2; cp = c0 & 0x0F; minimum = 0x800; }
  else if (c0 >= 0xF0 && c0 <= 0xF4) { extra = 3; cp = c0 & 0x07; minimum = 0x10000; }
  else return 0xFFFD;
  for (int i = 0; i < extra; ++i) {
    if (pos >= s.size()) return 0xFFFD;
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if ((c & 0xC0) != 0x80) return 0xFFFD;  // the byte starts the next sequence; leave it
    cp = (cp << 6) | (c & 0x3F);
    ++pos;
  }
  // Checked after all bytes are consumed, so a bad sequence of full length gives a single U+FFFD.
  // E0 80 80 decodes to 0, below the minimum 0x800, and is refused as overlong; ED A0 80 gives the
  // surrogate 0xD800.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

void Utf8Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Surrogates have no UTF-8 form; the replacement character also takes three bytes, so this
    // branch can still write it.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Recurses once only, as 0xFFFD takes the three-byte branch.
    Utf8Append(out, 0xFFFD);
  }
}

namespace {
void Utf16Append(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // The 20 bits left after the subtraction are split in two halves: 0x1F600 becomes 0xF600,
    // written as D83D DE00. There is no range check, so c must not exceed 0x10FFFF.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

char32_t Utf16Next(std::u16string_view s, size_t& pos) noexcept {
  const char16_t c = s[pos++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  // The second unit is consumed only when it completes a pair. After an unpaired high surrogate
  // the next unit is therefore read as a character of its own.
  if (c <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF) {
    const char32_t lo = s[pos++];
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (lo - 0xDC00);
  }
  return 0xFFFD;
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for the whole result: each decoded sequence uses at least one byte per UTF-16 unit it
  // yields, and a four-byte sequence yields two units.
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      out.push_back(c);
      ++pos;
    } else {
      Utf16Append(out, Utf8Next(s, pos));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  // Only a starting size: one unit can need three bytes, as U+20AC does.
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) Utf8Append(out, Utf16Next(s, pos));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Unicode folding
// ---------------------------------------------------------------------------------------------

namespace {
// Applies fold to each code point and encodes the result. The output can differ in length from the
// input, since a folded letter may need another number of bytes and a malformed sequence comes out
// as the three bytes of U+FFFD.
template <typename Fold>
std::string MapUtf8(std::string_view s, Fold fold) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(fold(c)));
      ++pos;
    } else {
      Utf8Append(out, fold(Utf8Next(s, pos)));
    }
  }
  return out;
}

template <typename Fold>
std::u16string MapUtf16(std::u16string_view s, Fold fold) {
  std::u16string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) Utf16Append(out, fold(Utf16Next(s, pos)));
  return out;
}

// Compares code point by code point after folding to lower case.
int CompareFoldedUtf8(std::string_view a, std::string_view b) noexcept {
  // Each text has its own position because letters that fold alike may take different numbers of
  // bytes.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[j]);
    char32_t x, y;
    if (ca < 0x80 && cb < 0x80) {
      x = AsciiLower(ca);
      y = AsciiLower(cb);
      ++i;
      ++j;
    } else {
      // Taken when either side is not ASCII; Utf8Next reads an ASCII byte on the other side just
      // as well. Malformed sequences all decode to U+FFFD and so compare equal to each other.
      x = UnicodeLower(Utf8Next(a, i));
      y = UnicodeLower(Utf8Next(b, j));
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // At most one text has anything left here, and the longer one sorts after its own beginning.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}
}  // namespace

std::string AnsiUpperCase(std::string_view s) { return MapUtf8(s, UnicodeUpper); }
std::string AnsiLowerCase(std::string_view s) { return MapUtf8(s, UnicodeLower); }
bool AnsiSameText(std::string_view a, std::string_view b) noexcept { return CompareFoldedUtf8(a, b) == 0; }
int AnsiCompareText(std::string_view a, std::string_view b) noexcept { return CompareFoldedUtf8(a, b); }
// Works on the raw bytes, so unlike AnsiCompareText it keeps different malformed sequences apart.
int AnsiCompareStr(std::string_view a, std::string_view b) noexcept { return CompareStr(a, b); }
bool AnsiSameStr(std::string_view a, std::string_view b) noexcept { return a == b; }

std::u16string WideUpperCase(std::u16string_view s) { return MapUtf16(s, UnicodeUpper); }
std::u16string WideLowerCase(std::u16string_view s) { return MapUtf16(s, UnicodeLower); }
int WideCompareText(std::u16string_view a, std::u16string_view b) noexcept {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Pairs are decoded before comparing; raw units would place characters above U+FFFF before
    // those from U+E000 to U+FFFF.
    const char32_t x = UnicodeLower(Utf16Next(a, i));
    const char32_t y = UnicodeLower(Utf16Next(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}
bool WideSameText(std::u16string_view a, std::u16string_view b) noexcept { return WideCompareText(a, b) == 0; }

// ---------------------------------------------------------------------------------------------
// Positions
// ---------------------------------------------------------------------------------------------

size_t Pos(std::string_view substr, std::string_view s, size_t offset) noexcept {
  // An offset of 0 must be stopped here, as offset - 1 would wrap around. Pos("b", "abcb", 3)
  // searches from index 2, finds index 3 and gives 4.
  if (substr.empty() || offset < 1 || offset > s.size()) return 0;
  const size_t p = s.find(substr, offset - 1);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string Copy(std::string_view s, int64_t index, int64_t count) {
  // Raising index does not shorten count: Copy("abc", -1, 2) gives "ab".
  if (index < 1) index = 1;
  const int64_t len = static_cast<int64_t>(s.size());
  if (count <= 0 || index > len) return {};
  // Written without index + count, which could overflow for a very large count. Copy("hello", 4,
  // 10) is cut to 5 - 4 + 1 = 2 and gives "lo".
  if (count > len - index + 1) count = len - index + 1;
  return std::string(s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count)));
}

void Delete(std::string& s, int64_t index, int64_t count) {
  const int64_t len = static_cast<int64_t>(s.size());
  // An index below 1 removes nothing here, whereas Copy and Insert move it to 1.
  if (index < 1 || index > len || count <= 0) return;
  if (count > len - index + 1) count = len - index + 1;
  s.erase(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

void Insert(std::string_view source, std::string& s, int64_t index) {
  const int64_t len = static_cast<int64_t>(s.size());
  if (index < 1) index = 1;
  // len + 1 appends; anything beyond would make std::string::insert throw.
  if (index > len + 1) index = len + 1;
  s.insert(static_cast<size_t>(index - 1), source);
}

// Matches single bytes, so delimiters should hold ASCII characters only.
size_t LastDelimiter(std::string_view delimiters, std::string_view s) noexcept {
  const size_t p = s.find_last_of(delimiters);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string StringOfChar(char c, int64_t count) {
  // A negative count must not reach the cast, where it would become a huge size.
  return count > 0 ? std::string(static_cast<size_t>(count), c) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Trimming, replacing, quoting
// ---------------------------------------------------------------------------------------------

namespace {
// The parameter is wide enough for a whole UTF-16 unit, so U+0120 is not cut down to 0x20 and
// taken for a blank.
inline bool IsBlank(unsigned c) { return c <= 32; }
}  // namespace

std::string Trim(std::string_view s) {
  // The second loop stops at b, so a text of blanks only ends with e == b and gives an empty
  // result.
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(0, e));
}

std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

namespace {
// Length in bytes of s matched by pattern at s[at] under Unicode folding, or npos.
size_t MatchFolded(std::string_view s, size_t at, std::string_view pattern) {
  // Returns the length matched in s, which can differ from the pattern's byte length when folded
  // letters have different encodings. The caller must skip this length, not pattern.size().
  size_t i = at, j = 0;
  while (j < pattern.size()) {
    if (i >= s.size()) return std::string_view::npos;
    if (UnicodeLower(Utf8Next(s, i)) != UnicodeLower(Utf8Next(pattern, j))) return std::string_view::npos;
  }
  return i - at;
}
}  // namespace

std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          TReplaceFlags flags) {
  // An empty pattern would match with length 0 and, under rfReplaceAll, never move pos forward.
  if (oldPattern.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = std::string_view::npos, len = 0;
    if (flags & rfIgnoreCase) {
      for (size_t k = pos; k < s.size(); ++k) {
        // Try matches at character starts only.
        if ((static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) continue;
        const size_t m = MatchFolded(s, k, oldPattern);
        if (m != std::string_view::npos) {
          at = k;
          len = m;
          break;
        }
      }
    } else {
      at = s.find(oldPattern, pos);
      len = oldPattern.size();
    }
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos));
    out.append(newPattern);
    // The search goes on behind the match in s, so inserted text is never searched again:
    // replacing every "a" in "aba" by "aa" gives "aabaa".
    pos = at + len;
    if (!(flags & rfReplaceAll)) break;
  }
  // Adds what follows the last match, or the whole text when nothing matched.
  out.append(s.substr(std::min(pos, s.size())));
  return out;
}

std::string AnsiQuotedStr(std::string_view s, char quote) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  for (char c : s) {
    out.push_back(c);
    if (c == quote) out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

std::string QuotedStr(std::string_view s) { return AnsiQuotedStr(s, '\''); }

std::string AnsiExtractQuotedStr(std::string_view s, size_t& pos, char quote) {
  if (pos >= s.size() || s[pos] != quote) return {};
  std::string out;
  size_t i = pos + 1;
  while (i < s.size()) {
    if (s[i] == quote) {
      // A doubled quote is tested before a closing one. In 'a''b'c the pair at index 2 adds one
      // quote, the quote at index 5 closes, and pos ends at 6 with a'b as the result.
      if (i + 1 < s.size() && s[i + 1] == quote) {
        out.push_back(quote);
        i += 2;
        continue;
      }
      ++i;  // the closing quote
      break;
    }
    out.push_back(s[i++]);
  }
  pos = i;
  return out;
}

std::string AnsiDequotedStr(std::string_view s, char quote) {
  size_t pos = 0;
  if (s.empty() || s[0] != quote) return std::string(s);
  // pos shows whether the closing quote was also the end: for 'a'b it stops at 3 of 4, and the
  // text is returned with its quotes.
  std::string r = AnsiExtractQuotedStr(s, pos, quote);
  // A text that does not end at its closing quote is not a quoted text.
  if (pos != s.size() || s.size() < 2 || s.back() != quote) return std::string(s);
  return r;
}

// ---------------------------------------------------------------------------------------------
// File names
// ---------------------------------------------------------------------------------------------

namespace {
constexpr std::string_view kPathDelims = "/\\:";
// Lacks ":" so that ExtractFileDir never strips the colon of a drive.
constexpr std::string_view kFolderDelims = "/\\";
}  // namespace

std::string ExtractFileName(std::string_view fileName) {
  // A 1-based position is also the 0-based index of the character after it: in C:\a.txt the last
  // delimiter is at 3 and the name starts at index 3. ExtractFilePath uses the same number as a
  // length, so path and name together give the input back.
  return std::string(fileName.substr(LastDelimiter(kPathDelims, fileName)));
}

std::string ExtractFilePath(std::string_view fileName) {
  return std::string(fileName.substr(0, LastDelimiter(kPathDelims, fileName)));
}

std::string ExtractFileDir(std::string_view fileName) {
  // For /usr/x this is 5 and drops to 4, giving /usr. For C:\a.txt it stays 3 because a colon
  // precedes the separator, and for /a it stays 1. The test i > 1 also keeps the index i - 2 in
  // range.
  size_t i = LastDelimiter(kPathDelims, fileName);
  // Keep the separator when it follows a drive (C:\) or is the root itself.
  if (i > 1 && kFolderDelims.find(fileName[i - 1]) != std::string_view::npos &&
      kPathDelims.find(fileName[i - 2]) == std::string_view::npos)
    --i;
  return std::string(fileName.substr(0, i));
}

std::string ExtractFileExt(std::string_view fileName) {
  // The separators are searched along with the dot so that a dot in a folder name does not count:
  // a.b/c stops at "/" and has no extension. A name such as .profile counts as extension entirely.
  const size_t i = LastDelimiter(".\\/:", fileName);
  if (i > 0 && fileName[i - 1] == '.') return std::string(fileName.substr(i - 1));
  return {};
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
  size_t i = LastDelimiter(".\\/:", fileName);
  // Without an extension, i - 1 becomes the full length, so the new one is appended. For a.txt i
  // is 2 and "a" is kept. The extension must bring its own dot; an empty one just removes the old.
  if (i == 0 || fileName[i - 1] != '.') i = fileName.size() + 1;
  std::string r(fileName.substr(0, i - 1));
  r.append(extension);
  return r;
}

}  // namespace kvr
