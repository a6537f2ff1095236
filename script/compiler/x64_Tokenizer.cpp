/*
 * Extends the script tokenizer so that template words such as "gr_32" or "eax" arrive as operand
 * specs. Scan lets the base class read a token and then offers identifiers to Classify, which
 * either changes the token's kind or leaves it an identifier. This relies on all three token slots
 * holding TX64_Token objects, which CreateTokens provides.
 */
#include "script/compiler/x64_Tokenizer.h"

#include <string_view>

namespace kvr {

namespace {

// ASCII case folding: the notation's words are ASCII, and their reading must not depend on the
// process's locale.
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether s holds the lower-case prefix at its start, ignoring the case of s.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  // Keeps the loop below from reading past the end of a shorter word.
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != prefix[i]) return false;
  return true;
}

// Whether s equals the lower-case word, ignoring the case of s.
bool EqualsNoCase(std::string_view s, std::string_view word) {
  return s.size() == word.size() && StartsWithNoCase(s, word);
}

}  // namespace

// Reads prefix, register digit, number type and size from left to right, with p marking what has
// been consumed. "gr_32" gives a general register, mask 0xFF and osc32. After a false result the
// spec may be partly filled, so callers must not use it.
bool TX64_Token::Classify(const std::string& ident, OperandSpec& spec) {
  spec = OperandSpec{};
  size_t p = 0;
  bool prefixed = true;
  bool registerPrefix = false;
  struct RegPrefix { std::string_view text; RegisterClassCode cls; };
  static constexpr RegPrefix kPrefixes[] = {{"st", rcX87}, {"xmm", rcXMM}, {"dr", rcDebug}, {"mm", rcMMX}, {"gr", rcGeneral}};
  bool found = false;
  // A matching prefix settles the reading: a word such as "str" is taken as "st" plus an unread
  // "r" and rejected, without trying the register names.
  for (const RegPrefix& rp : kPrefixes) {
    if (StartsWithNoCase(ident, rp.text)) {
      spec.Kind = akRegister;
      spec.RegClass = rp.cls;
      p = rp.text.size();
      registerPrefix = true;
      found = true;
      break;
    }
  }
  if (!found) {
    if (!ident.empty() && Lower(ident[0]) == 'm' && !(ident.size() > 1 && Lower(ident[1]) == 'm')) {
      spec.Kind = akMemory;
      // The underscore is required, so that "cx" and "cl" still reach the register names below.
      p = 1;
    } else if (ident.size() > 1 && Lower(ident[0]) == 'c' && ident[1] == '_') {
      spec.Kind = akConstant;
      p = 1;  // the underscore stays for the size suffix
    } else {
      prefixed = false;
    }
  }
  if (prefixed) {
    if (registerPrefix) {
      // A digit selects one register, so "st3" has mask 8; without a digit all eight are allowed.
      // An 8 or 9 is not consumed and makes the word fail.
      if (p < ident.size() && ident[p] >= '0' && ident[p] <= '7') {
        spec.RegMask = uint8_t(1u << (ident[p] - '0'));
        ++p;
      } else {
        spec.RegMask = 0xFF;
      }
    }
    if (p < ident.size() && (ident[p] == 'f' || ident[p] == 'i')) {
      spec.NumberType = ident[p] == 'f' ? 2 : 1;
      ++p;
    }
    // "_80" has to come before "_8", which would otherwise match its start and leave a "0" unread.
    static constexpr struct { std::string_view text; OperandSizeCode code; } kSizes[] = {
        {"_128", osc128}, {"_16", osc16}, {"_32", osc32}, {"_64", osc64}, {"_80", osc80}, {"_8", osc8}};
    const std::string_view rest = std::string_view(ident).substr(p);
    for (const auto& sz : kSizes) {
      if (rest.starts_with(sz.text)) {
        spec.Size = sz.code;
        p += sz.text.size();
        break;
      }
    }
    return p == ident.size();
  }
  // A general register by name: a word of two or three letters.
  if (ident.size() < 2 || ident.size() > 3) {
    spec = OperandSpec{};
    return false;
  }
  static constexpr std::string_view kNames[3][8] = {{"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"},
                                                   {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"},
                                                   {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"}};
  static constexpr OperandSizeCode kNameSizes[3] = {osc32, osc16, osc8};
  // The column is the register number and the row gives the size: "cl" yields mask 2 with osc8,
  // and "ah", in column 4, yields mask 0x10.
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < 8; ++i)
      if (EqualsNoCase(ident, kNames[s][i])) {
        spec.Kind = akRegister;
        spec.RegClass = rcGeneral;
        spec.RegMask = uint8_t(1u << i);
        spec.Size = kNameSizes[s];
        return true;
      }
  spec = OperandSpec{};
  return false;
}

void TX64_Token::Clear() {
  TDSToken::Clear();
  Spec = OperandSpec{};
}

void TX64_Token::Assign(const TDSToken& source) {
  TDSToken::Assign(source);
  const auto* t = dynamic_cast<const TX64_Token*>(&source);
  // A plain token has no spec to copy, so the old one is cleared rather than kept from the
  // previous contents.
  Spec = t ? t->Spec : OperandSpec{};
}

TX64_Tokenizer::TX64_Tokenizer() {
  // While the base class is being constructed, a virtual call cannot reach this override, so the
  // slots are filled here.
  TX64_Tokenizer::CreateTokens();
  FPrevious->Clear();
  FCurrent->Clear();
  FNext->Clear();
}

void TX64_Tokenizer::CreateTokens() {
  FPrevious = std::make_unique<TX64_Token>();
  FCurrent = std::make_unique<TX64_Token>();
  FNext = std::make_unique<TX64_Token>();
}

void TX64_Tokenizer::Scan(TDSToken& token) {
  TDSTokenizer::Scan(token);
  if (token.Kind != tkIdentifier) return;
  auto& t = static_cast<TX64_Token&>(token);
  // Kind tells whether Spec is valid: a rejected word stays an identifier even if Classify filled
  // part of its spec.
  if (TX64_Token::Classify(t.Text, t.Spec)) t.Kind = x64tkOperandSpec;
}

}  // namespace kvr
