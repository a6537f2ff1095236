#pragma once
// The instruction template library: every mnemonic of the back end's vocabulary with its forms
// (operand shapes and opcode bytes), parsed from the template notation once at start-up.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/compiler/x64_Argument.h"

namespace kvr {

class TX64_LibMnemonics;
class TX64_Tokenizer;

// ModRM modes of a template.
enum : uint8_t { mmNone = 0, mmDigit0 = 1, mmDigit7 = 8, mmReg = 9, mmPlusReg = 10 };

struct TemplateOperand {
  ArgumentKind Kind = akNone;
  OperandSizeCode Size = oscNone;
  RegisterClassCode RegClass = rcNone;
  uint8_t RegMask = 0;
};

class TX64_Mnemonic {
public:
  explicit TX64_Mnemonic(TX64_LibMnemonics* owner) : FOwner(owner) {}

  // Parses one template line; true on success.
  bool Parse(const std::string& line);
  // The same with a tokenizer of the caller's (one for all the lines of a table).
  bool Parse(TX64_Tokenizer& tokenizer, const std::string& line);

  TX64_LibMnemonics* Owner() const { return FOwner; }
  uint8_t ModRmMode = mmNone;
  uint16_t PrefixBits = 0;
  uint8_t FirstOpcode = 0;
  uint8_t LastOpcode = 0;
  TemplateOperand First;
  TemplateOperand Second;

private:
  TX64_LibMnemonics* FOwner;
};

class TX64_LibMnemonics {
public:
  explicit TX64_LibMnemonics(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  // Parses the line and appends the template when it is valid; returns this list for chaining.
  TX64_LibMnemonics* AddTemplate(const std::string& line);
  TX64_LibMnemonics* AddTemplate(TX64_Tokenizer& tokenizer, const std::string& line);
  int Count() const { return int(FItems.size()); }
  TX64_Mnemonic* Item(int i) const { return (i >= 0 && i < Count()) ? FItems[size_t(i)].get() : nullptr; }

private:
  std::string FName;
  std::vector<std::unique_ptr<TX64_Mnemonic>> FItems;
};

class TX64_Library {
public:
  // The list of that name (any case), newest first; nil when absent.
  TX64_LibMnemonics* Find(const std::string& name) const;
  TX64_LibMnemonics* FindOrAdd(const std::string& name);
  // The first template, in table order, whose operand kinds (and, for a kind other than none,
  // size codes) equal those of the arguments. A name not in the library leaves an empty list.
  TX64_Mnemonic* FindTemplate(const std::string& name, const InstrArgument& first, const InstrArgument& second);
  TX64_Mnemonic* FindTemplate(const std::string& name, const InstrArgument& first) {
    return FindTemplate(name, first, InstrArgument{});
  }
  TX64_Mnemonic* FindTemplate(const std::string& name) { return FindTemplate(name, InstrArgument{}, InstrArgument{}); }
  // The same search in a list found before.
  static TX64_Mnemonic* FindTemplateIn(const TX64_LibMnemonics* list, const InstrArgument& first,
                                       const InstrArgument& second);
  int Count() const { return int(FLists.size()); }
  TX64_LibMnemonics* Item(int i) const { return (i >= 0 && i < Count()) ? FLists[size_t(i)].get() : nullptr; }

  // Fills the library with the back end's full table.
  void LoadStandardTable();

private:
  std::vector<std::unique_ptr<TX64_LibMnemonics>> FLists;
  // The lists by lower-case name: every emitted instruction looks its name up.
  std::unordered_map<std::string, TX64_LibMnemonics*> FByName;
};

// The template library of the process, built on first use and read-only afterwards.
TX64_Library& X64Library();

}  // namespace kvr
