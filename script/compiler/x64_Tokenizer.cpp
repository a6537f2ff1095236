#include "script/compiler/x64_Tokenizer.h"

#include <cctype>
#include <cstring>

namespace kvr {

namespace {

bool StartsWithNoCase(const std::string& s, size_t at, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < at + n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != prefix[i]) return false;
  return true;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

bool TX64_Token::Classify(const std::string& ident, OperandSpec& spec) {
  spec = OperandSpec{};
  size_t p = 0;
  bool prefixed = true;
  bool registerPrefix = false;
  struct RegPrefix { const char* text; RegisterClass cls; };
  static const RegPrefix kPrefixes[] = {{"st", rcX87}, {"xmm", rcXMM}, {"dr", rcDebug}, {"mm", rcMMX}, {"gr", rcGeneral}};
  bool found = false;
  for (const RegPrefix& rp : kPrefixes) {
    if (StartsWithNoCase(ident, 0, rp.text)) {
      spec.Kind = akRegister;
      spec.RegClass = rp.cls;
      p = std::strlen(rp.text);
      registerPrefix = true;
      found = true;
      break;
    }
  }
  if (!found) {
    if (!ident.empty() && std::tolower(static_cast<unsigned char>(ident[0])) == 'm' &&
        !(ident.size() > 1 && std::tolower(static_cast<unsigned char>(ident[1])) == 'm')) {
      spec.Kind = akMemory;
      p = 1;
    } else if (ident.size() > 1 && std::tolower(static_cast<unsigned char>(ident[0])) == 'c' && ident[1] == '_') {
      spec.Kind = akConstant;
      p = 1;  // the underscore stays for the size suffix
    } else {
      prefixed = false;
    }
  }
  if (prefixed) {
    if (registerPrefix) {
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
    static const struct { const char* text; OperandSizeCode code; } kSizes[] = {
        {"_128", osc128}, {"_16", osc16}, {"_32", osc32}, {"_64", osc64}, {"_80", osc80}, {"_8", osc8}};
    for (const auto& sz : kSizes) {
      if (ident.compare(p, std::strlen(sz.text), sz.text) == 0) {
        spec.Size = sz.code;
        p += std::strlen(sz.text);
        break;
      }
    }
    return p == ident.size();
  }
  static const char* kNames[3][8] = {{"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"},
                                     {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"},
                                     {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"}};
  static const OperandSizeCode kNameSizes[3] = {osc32, osc16, osc8};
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

void TX64_Tokenizer::SetText(const std::string& text) {
  FText = text;
  FPos = 0;
  FPrevious.Clear();
  FCurrent.Clear();
  FNext.Clear();
  Scan(FNext);
}

uint8_t TX64_Tokenizer::Next() {
  FPrevious = FCurrent;
  FCurrent = FNext;
  FNext.Clear();
  Scan(FNext);
  return FCurrent.Kind;
}

bool TX64_Tokenizer::Match(uint8_t kind) {
  if (FCurrent.Kind != kind) return false;
  Next();
  return true;
}

bool TX64_Tokenizer::MatchText(const std::string& text) {
  if ((FCurrent.Kind != x64tkIdentifier && FCurrent.Kind != x64tkOperandSpec) || !EqualsNoCase(FCurrent.Text, text))
    return false;
  Next();
  return true;
}

void TX64_Tokenizer::Scan(TX64_Token& token) {
  token.Clear();
  while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\r' || FText[FPos] == '\n'))
    ++FPos;
  token.Position = int32_t(FPos + 1);
  if (FPos >= FText.size()) {
    token.Kind = x64tkEnd;
    return;
  }
  const size_t start = FPos;
  const char c = FText[FPos];
  if (IsIdentStart(c)) {
    while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
    token.Text = FText.substr(start, FPos - start);
    token.Kind = TX64_Token::Classify(token.Text, token.Spec) ? x64tkOperandSpec : x64tkIdentifier;
    return;
  }
  if (c == '"') {
    ++FPos;
    std::string value;
    while (FPos < FText.size() && FText[FPos] != '"') value += FText[FPos++];
    if (FPos >= FText.size()) {  // unterminated
      token.Kind = x64tkInvalid;
      return;
    }
    ++FPos;
    token.Text = value;
    token.Kind = x64tkString;
    return;
  }
  if (c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
    const bool hex = c == '$';
    if (hex) ++FPos;
    const size_t digits = FPos;
    uint64_t value = 0;
    while (FPos < FText.size() &&
           (hex ? std::isxdigit(static_cast<unsigned char>(FText[FPos])) : std::isdigit(static_cast<unsigned char>(FText[FPos])))) {
      const char d = char(std::tolower(static_cast<unsigned char>(FText[FPos])));
      value = value * (hex ? 16 : 10) + uint64_t(d <= '9' ? d - '0' : d - 'a' + 10);
      if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate: out of range
      ++FPos;
    }
    token.Text = FText.substr(start, FPos - start);
    if (FPos == digits || value > 0xFFFFFFFFull || (FPos < FText.size() && IsIdentChar(FText[FPos]))) {
      token.Kind = x64tkInvalid;
      return;
    }
    token.IntValue = int64_t(value);
    token.Kind = x64tkInteger;
    return;
  }
  if (c == ':') {
    ++FPos;
    token.Text = ":";
    token.Kind = x64tkColon;
    return;
  }
  if (c == ',') {
    ++FPos;
    token.Text = ",";
    token.Kind = x64tkComma;
    return;
  }
  token.Kind = x64tkInvalid;  // the read position stays
}

}  // namespace kvr
