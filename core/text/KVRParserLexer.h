#pragma once
// Line classification of the text form of the structured text document.
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

enum class TLexemeKind { Skip, Assignment, Block, Reference, Other };

struct TLexeme {
  std::string Key;
  std::string Value;
  std::string RefUrl;
  std::string RefKey;
  TLexemeKind Kind = TLexemeKind::Other;
  std::string Scratch;  // the line with its reference cut out
};

// Classifies one line: skip (blank or "/..."), assignment ("path = value"), block ("path : word"
// or a bare block keyword), reference (braces holding refurl/refkey pairs) or other text.
void ParseLine(std::string_view LineText, TLexeme& Lexeme);

// Splits a text into lines at CR LF, LF or CR; a character of code 0 ends the text, and a line
// break at the very end adds no empty line.
std::vector<std::string_view> SplitParserLines(std::string_view Text);

}  // namespace kvr
