#pragma once
// Tokenizer of the instruction template notation: the script tokenizer (identifiers, "$"
// hexadecimal numbers, quoted strings, ":" and ",") with one addition: an identifier that reads
// completely as an operand spec (gr_32, m_16, c_8, st0, eax ...) becomes an operand-spec token.
#include <cstdint>
#include <string>

#include "script/compiler/DSTokenizer.h"
#include "script/compiler/x64_Argument.h"

namespace kvr {

// The token kind of an operand spec.
constexpr uint8_t x64tkOperandSpec = 6;

class TX64_Token : public TDSToken {
public:
  void Clear() override;
  void Assign(const TDSToken& source) override;

  OperandSpec Spec;

  // Reads an identifier as an operand spec; true when every character was consumed.
  static bool Classify(const std::string& ident, OperandSpec& spec);
};

class TX64_Tokenizer : public TDSTokenizer {
public:
  TX64_Tokenizer();
  const TX64_Token& CurrentToken() const { return static_cast<const TX64_Token&>(Current()); }

protected:
  void CreateTokens() override;
  void Scan(TDSToken& token) override;
};

}  // namespace kvr
