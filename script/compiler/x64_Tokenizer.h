#pragma once
// Tokenizer of the instruction template notation: identifiers, "$" hexadecimal and decimal
// numbers, double-quoted strings, ":" and ",". An identifier that reads completely as an operand
// spec (gr_32, m_16, c_8, st0, eax ...) becomes an operand-spec token.
#include <cstdint>
#include <string>

#include "script/compiler/x64_Argument.h"

namespace kvr {

// Token kinds used by the notation (the script tokenizer's numbering, plus the operand spec).
enum : uint8_t {
  x64tkInvalid = 0,
  x64tkEnd = 1,
  x64tkString = 2,
  x64tkInteger = 3,
  x64tkIdentifier = 5,
  x64tkOperandSpec = 6,
  x64tkColon = 18,
  x64tkComma = 22,
};

struct TX64_Token {
  std::string Text;
  int64_t IntValue = 0;
  uint8_t Kind = x64tkInvalid;
  int32_t Position = 0;
  OperandSpec Spec;

  void Clear() { *this = TX64_Token{}; }
  // Reads an identifier as an operand spec; true when every character was consumed.
  static bool Classify(const std::string& ident, OperandSpec& spec);
};

class TX64_Tokenizer {
public:
  // Stores the text and reads the first token into the lookahead; call Next once more to make it
  // the current token.
  void SetText(const std::string& text);
  // Advances the window; returns the new current token's kind.
  uint8_t Next();
  // Advances when the current token has this kind.
  bool Match(uint8_t kind);
  // Advances when the current token is an identifier of this text (any case).
  bool MatchText(const std::string& text);

  const TX64_Token& Current() const { return FCurrent; }
  const TX64_Token& Previous() const { return FPrevious; }

private:
  void Scan(TX64_Token& token);

  std::string FText;
  size_t FPos = 0;
  TX64_Token FPrevious, FCurrent, FNext;
};

}  // namespace kvr
