#pragma once
// String routines with the run-time library's rules.
//
// The 8-bit string is std::string holding UTF-8 text; the wide string is std::u16string (UTF-16).
// - SameText, CompareText, UpperCase and LowerCase fold the ASCII letters only. CompareText folds to
//   upper case, so "_" (0x5F) sorts after the letters: CompareText("_", "a") > 0.
// - The Ansi... routines fold Unicode letters (simple one-to-one case mapping per code point).
//   AnsiCompareText folds to LOWER case and then compares code points, so "_" sorts before the
//   letters: AnsiCompareText("_", "a") < 0 (as the original collation put punctuation before
//   letters). AnsiCompareStr compares code points (UTF-8 bytes) with regard to case.
//   The case-insensitive string list sorts with AnsiCompareText.
// - Positions (Pos, Copy, Delete, Insert) are 1-based and count bytes (UTF-8 code units).
// - Trim removes every character up to and including the blank (codes 0 to 32) at both ends.
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// ASCII-only folding.
bool SameText(std::string_view a, std::string_view b) noexcept;
int CompareText(std::string_view a, std::string_view b) noexcept;  // <0, 0, >0
int CompareStr(std::string_view a, std::string_view b) noexcept;   // byte order
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Unicode folding on UTF-8 text.
char32_t UnicodeUpper(char32_t c) noexcept;
char32_t UnicodeLower(char32_t c) noexcept;
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
bool AnsiSameText(std::string_view a, std::string_view b) noexcept;
int AnsiCompareText(std::string_view a, std::string_view b) noexcept;
int AnsiCompareStr(std::string_view a, std::string_view b) noexcept;
bool AnsiSameStr(std::string_view a, std::string_view b) noexcept;

// Unicode folding on UTF-16 text (same rules as the Ansi routines).
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);
bool WideSameText(std::u16string_view a, std::u16string_view b) noexcept;
int WideCompareText(std::u16string_view a, std::u16string_view b) noexcept;

// 1-based positions. Pos gives 0 when the substring is absent or empty; the search starts at
// offset (1 = the first character). Copy clamps index and count to the string.
size_t Pos(std::string_view substr, std::string_view s, size_t offset = 1) noexcept;
std::string Copy(std::string_view s, int64_t index, int64_t count);
// Removes count characters from index on; nothing when index is outside 1..length or count <= 0.
void Delete(std::string& s, int64_t index, int64_t count);
// Inserts source before position index (clamped to 1..length+1).
void Insert(std::string_view source, std::string& s, int64_t index);
// The 1-based position of the last character of s that occurs in delimiters, 0 when none.
size_t LastDelimiter(std::string_view delimiters, std::string_view s) noexcept;
std::string StringOfChar(char c, int64_t count);

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::u16string Trim(std::u16string_view s);

enum TReplaceFlag : unsigned { rfReplaceAll = 1u, rfIgnoreCase = 2u };
using TReplaceFlags = unsigned;
// Replaces the first (or every, with rfReplaceAll) occurrence of oldPattern; rfIgnoreCase matches
// with Unicode folding. An empty pattern replaces nothing.
std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          TReplaceFlags flags);

// 'text' with every ' doubled.
std::string QuotedStr(std::string_view s);
// The text in the quote character with every quote doubled.
std::string AnsiQuotedStr(std::string_view s, char quote);
// Reads a quoted text starting at s[pos] (which must be the quote): the text with doubled quotes
// undoubled, pos moved past the closing quote (or to the end when it is missing). Returns an empty
// text and leaves pos unchanged when s[pos] is not the quote.
std::string AnsiExtractQuotedStr(std::string_view s, size_t& pos, char quote);
// The text without its quotes when it is quoted, else the text unchanged.
std::string AnsiDequotedStr(std::string_view s, char quote);

// File names; "/" and "\" are both folder separators and ":" ends a drive.
std::string ExtractFileName(std::string_view fileName);
std::string ExtractFilePath(std::string_view fileName);  // with the trailing separator
std::string ExtractFileDir(std::string_view fileName);   // without it (except after a drive or root)
std::string ExtractFileExt(std::string_view fileName);   // with the dot; empty when none
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);

// UTF-8 <-> UTF-16. Malformed input (bad or truncated UTF-8 sequences, overlong forms,
// unpaired surrogates) becomes U+FFFD, one per bad sequence.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Decodes one code point at s[pos], advancing pos; U+FFFD for a malformed sequence.
char32_t Utf8Next(std::string_view s, size_t& pos) noexcept;
void Utf8Append(std::string& out, char32_t c);

}  // namespace kvr
