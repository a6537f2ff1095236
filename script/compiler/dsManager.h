#pragma once
// The compile driver: a unit holding the host's natives, globals and shared types that compiles
// script texts into programs. The parser (statements and declarations, expressions and
// designators) is part of it and drives the code generator while it reads; there is no syntax
// tree. Messages of the last compile are kept in Errors, lines counted from 0.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "script/compiler/DSTokenizer.h"
#include "script/compiler/DSUnit.h"

namespace kvr {

class TDSCompiler;
class TDSProgram;
class TDSTypeClass;

class TDSManager : public TDSUnit {
public:
  explicit TDSManager(std::string_view name = "manager", TDSBaseObject* owner = nullptr);
  ~TDSManager() override;

  // Compiles a source text (flags: 0x40 debugger hooks, 0x80 no statement hooks, 0x100 static
  // storage for the program, 0x10000 range checks). With a header ("function Name(params):
  // Type" or "procedure Name...") the program takes that signature. The caller owns the result,
  // also when errors were recorded; nil only when the header does not read. Never raises.
  virtual TDSProgram* Compile(std::string_view source, uint32_t flags, const char* header = nullptr);

  // Formats the message with the line and column of the most recently consumed token and the
  // two texts, and records it.
  void Error(std::string_view format, std::string_view text1, std::string_view text2) override;
  // Records a message at the current token.
  void AddErrorAtCurrent(std::string_view format);

  std::vector<std::string> Errors;
  bool HasErrors = false;
  bool AllowRedeclaration = false;
  std::mutex CompileLock;

  // Formats a message text: "%d" takes the next integer, "%s" the next text, in that order
  // (line, column, then the two texts).
  static std::string FormatMessage(std::string_view format, int32_t line, int32_t column, std::string_view text1,
                                   std::string_view text2);

protected:
  // Statements and declarations.
  bool ParseStatementList();
  bool ParseStatementSequence();
  bool ParseStatement();
  bool EndOfStatement();
  bool ParseExpressionStatement();
  bool ParseIf();
  bool ParseCase();
  bool ParseWhile();
  bool ParseRepeat();
  bool ParseFor();
  bool StepGuard(TDSVariable* counter, bool up, TDSLabel* exit);
  bool ParseJump();
  bool ParseTry();
  bool ParseVarDeclaration();
  bool ParseGlobalDeclaration();
  bool ParseArgsDeclaration();
  bool ParseConstDeclaration();
  bool ParseTypeDeclaration();
  bool ParseFunctionDeclaration();
  bool ParseDeclarationStatement(uint8_t keyword);

  // Expressions: each leaves its operand (nil for nothing) in the out parameter.
  bool ParseAssignment(TDSBaseObject*& out);
  bool ParseOrXor(TDSBaseObject*& out);
  bool ParseAnd(TDSBaseObject*& out);
  bool ParseComparison(TDSBaseObject*& out);
  bool ParseAdditive(TDSBaseObject*& out);
  bool ParseMultiplicative(TDSBaseObject*& out);
  bool ParseUnary(TDSBaseObject*& out);
  bool ParseDesignator(TDSBaseObject* container, TDSBaseObject*& out);
  bool ParseCallArguments(TDSFunction* function, TDSBaseObject* container, TDSBaseObject*& out);
  bool ParsePostfix(TDSBaseObject*& operand);

  // Helpers.
  bool Err(const char* format, std::string_view text = {});
  bool ToValue(TDSBaseObject*& operand);
  bool ToJump(TDSBaseObject* operand, class TDSLabel*& falseLabel);
  bool ParseLoopName(std::string& name);
  bool ParseNameList(std::vector<std::string>& names);
  TDSTypeCompileBase* Owner() const;
  bool IsStatementStart() const;
  // Whether `v := v + e1 + ... + en`, read from the current token (the v after ":="), may append
  // to v in place: v is a string variable that only this code can reach, and no operand can
  // read or change it (see the implementation for the rules).
  bool AppendsInPlace(class TDSVariable* v);
  bool ScanAppendOperands(TDSVariable* v, bool nativeCallsAllowed);
  bool HarmlessCall(std::string_view name, bool nativeCallsAllowed);

  // Source nested deeper than this many levels of the parser's recursion (blocks, statement
  // bodies, type declarations, expressions, unary operators, member designators) is refused with
  // "Nesting too deep" before it can exhaust the stack; real scripts stay far below it.
  static constexpr int kMaxNesting = 500;
  // One level of that recursion for the lifetime of the object; false when it is one too many
  // (the message is recorded then).
  class TNestingLevel {
  public:
    explicit TNestingLevel(TDSManager& manager);
    ~TNestingLevel() { --FManager.FNesting; }
    TNestingLevel(const TNestingLevel&) = delete;
    TNestingLevel& operator=(const TNestingLevel&) = delete;
    explicit operator bool() const { return FEntered; }

  private:
    TDSManager& FManager;
    bool FEntered;
  };

  std::unique_ptr<TDSPasTokenizer> FTokenizer;
  std::unique_ptr<TDSCompiler> FCompiler;
  // The assignment target that the additive rule appends to in place, and whether it did.
  TDSVariable* FAppendTarget = nullptr;
  bool FAppended = false;
  int FNesting = 0;
};

}  // namespace kvr
