/*
 * Parses Pascal-like script text in one pass and drives the code generator as each construct is
 * recognised. Compile sets up a tokenizer and a compiler; statement, declaration and expression
 * methods then call one another by recursive descent and share the tokenizer's current token.
 * Expressions hand their operand upward, and a condition travels as a label that is jumped to when
 * it fails, until ToValue or ToJump gives it the form its user needs. A false result unwinds the
 * body's parse back to Compile, which aborts the code and makes sure that an error is recorded.
 */
#include "script/compiler/dsManager.h"

#include <exception>
#include <utility>

#include "script/compiler/DSTypes.h"
#include "script/compiler/dsCompiler.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/compiler/dsProgram.h"

namespace kvr {

namespace {

// FormatMessage fills the places in these texts by position, with the line first and the column
// second, so a text that names something must have its %s after both.
constexpr const char* kUnknownToken = "Syntax error: Line: %d, Column: %d: Unknown Token";
constexpr const char* kNameExpected = "Syntax error: Line: %d, Column: %d: Name expected";
constexpr const char* kInvalidArgument = "Syntax error: Line: %d, Column: %d: Invalid argument";
constexpr const char* kCloseParen = "Syntax error: Line: %d, Column: %d: ')' expected";
constexpr const char* kInvalidType = "Syntax error: Line: %d, Column: %d: Invalid type";
constexpr const char* kCompilationError = "Syntax error: Line: %d, Column: %d: Compilation error";
constexpr const char* kInvalidExpression = "Syntax error: Line: %d, Column: %d: Invalid expression";
constexpr const char* kSemicolon = "Syntax error: Line: %d, Column: %d: ';' expected";
constexpr const char* kExpressionExpected = "Syntax error: Line: %d, Column: %d: Expression expected";
constexpr const char* kNameRedeclaration = "Syntax error: Line: %d, Column: %d: Name redeclaration";
constexpr const char* kCloseBracket = "Syntax error: Line: %d, Column: %d: ']' expected";
constexpr const char* kInvalidLoop = "Syntax error: Line: %d, Column: %d: Invalid loop declaration";
constexpr const char* kVariableExpected = "Syntax error: Line: %d, Column: %d: Variable expected";
constexpr const char* kIntegerTypeExpected = "Syntax error: Line: %d, Column: %d: Integer type expected";
constexpr const char* kInvalidTypeDeclaration = "Syntax error: Line: %d, Column: %d: Invalid type declaraion";
constexpr const char* kAlignSizeExpected = "Syntax error: Line: %d, Column: %d: Align size expected";
constexpr const char* kInvalidPackSize = "Syntax error: Line: %d, Column: %d: Invalid packe size";
constexpr const char* kUnknownCategory = "Syntax error: Line: %d, Column: %d: Unknown error category";
constexpr const char* kBeginExpected = "Syntax error: Line: %d, Column: %d: 'begin' expected";
constexpr const char* kCantCreateVariable = "Syntax error: Line: %d, Column: %d: Can't create variable %s";
constexpr const char* kUnknownLoopName = "Syntax error: Line: %d, Column: %d: Unknown loop name";
constexpr const char* kEndExpected = "Syntax error: Line: %d, Column: %d: 'end' expected";
constexpr const char* kBooleanExpected = "Syntax error: Line: %d, Column: %d: Boolean type expected";
constexpr const char* kUnknownName = "Syntax error: Line: %d, Column: %d: Unknown Name";
constexpr const char* kCantPassArgument = "Syntax error: Line: %d, Column: %d: Can't pass function argument";
constexpr const char* kMemoryOut = "Internal error: Line: %d, Column: %d: Memory out";
constexpr const char* kCantCreateProgram = "Internal error: Line: %d, Column: %d: Can't create program";
constexpr const char* kFlowCorrupted = "Internal error: Line: %d, Column: %d: Parser flow corrupted";
constexpr const char* kNestingTooDeep = "Syntax error: Line: %d, Column: %d: Nesting too deep";

TDSVariable* AsVariable(TDSBaseObject* o) { return DSAsVariable(o); }
TDSConstant* AsConstant(TDSBaseObject* o) { return DSAsConstant(o); }
TDSLabel* AsLabel(TDSBaseObject* o) { return DSAsLabel(o); }
bool IsData(TDSBaseObject* o) { return DSIsData(o); }
// Gives tcNone for null, labels and other operands without a data type, so the tests built on it
// can be asked of any operand.
uint8_t CategoryOf(TDSBaseObject* o) {
  TDSTypeBase* type = DSDataTypeOf(o);
  return type ? type->Category : uint8_t(tcNone);
}
bool IsBoolean(TDSBaseObject* o) { return IsData(o) && CategoryOf(o) == tcBoolean; }
bool IsIntegerValue(TDSBaseObject* o) { return IsData(o) && CategoryOf(o) == tcInteger; }

}  // namespace

TDSManager::TDSManager(std::string_view name, TDSBaseObject* owner) : TDSUnit(name, owner) {}

TDSManager::~TDSManager() {
  // The compiler was created with this manager as its owner, so it is destroyed first, while the
  // manager is still whole.
  FCompiler.reset();
  FTokenizer.reset();
}

std::string TDSManager::FormatMessage(std::string_view format, int32_t line, int32_t column, std::string_view text1,
                                      std::string_view text2) {
  std::string out;
  int next = 0;
  const std::string args[4] = {std::to_string(line), std::to_string(column), std::string(text1), std::string(text2)};
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == 's')) {
      if (next < 4) out += args[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void TDSManager::Error(std::string_view format, std::string_view text1, std::string_view text2) {
  int32_t line = 0, column = 0;
  // The position is that of the token last consumed, because the parser mostly reports after a
  // Match or Next has moved on. AddErrorAtCurrent uses the token where the parse stopped instead.
  // Without a tokenizer both report 0, 0.
  if (FTokenizer) {
    line = FTokenizer->Previous().Line;
    column = FTokenizer->Previous().Column;
  }
  Errors.push_back(FormatMessage(format, line, column, text1, text2));
  HasErrors = true;
}

void TDSManager::AddErrorAtCurrent(std::string_view format) {
  int32_t line = 0, column = 0;
  if (FTokenizer) {
    line = FTokenizer->Current().Line;
    column = FTokenizer->Current().Column;
  }
  Errors.push_back(FormatMessage(format, line, column, {}, {}));
  HasErrors = true;
}

bool TDSManager::Err(const char* format, std::string_view text) {
  // The constant false result lets a parse method record its message and fail in one return
  // statement.
  Error(format, text, {});
  return false;
}

// Counts the level first and then tests it, so levels up to kMaxNesting pass and the next one
// records the error. Methods that can recurse hold one of these in a named local and fail when it
// tests false, which bounds the native stack that deeply nested source can use.
TDSManager::TNestingLevel::TNestingLevel(TDSManager& manager)
    : FManager(manager), FEntered(++manager.FNesting <= kMaxNesting || manager.Err(kNestingTooDeep)) {}

TDSTypeCompileBase* TDSManager::Owner() const { return FCompiler ? FCompiler->CodeOwner() : nullptr; }

TDSProgram* TDSManager::Compile(std::string_view source, uint32_t flags, const char* header) {
  // Returns null just for a header that can't be read. After any other failure the program object
  // still comes back, so a caller has to look at HasErrors before it uses the result. Errors and
  // the nesting count are reset here, and the lock covers the whole compile because the parser's
  // state lives in members.
  std::lock_guard<std::mutex> lock(CompileLock);
  FCompiler.reset();
  FTokenizer.reset();
  Errors.clear();
  HasErrors = false;
  FNesting = 0;
  FTokenizer = std::make_unique<TDSPasTokenizer>();
  FCompiler = std::make_unique<TDSCompiler>("", this, flags);
  std::vector<TDSVariableInfo> params;
  TDSProgram* program = nullptr;
  TDSPasTokenizer& t = *FTokenizer;
  // Each return after this point goes through finish, which drops the compiler and the tokenizer.
  // The reference t dangles from then on, so nothing may read a token afterwards.
  auto finish = [&](TDSProgram* result) {
    FCompiler.reset();
    FTokenizer.reset();
    return result;
  };
  // A header such as "function F(a: Integer): Integer" supplies the name, parameters and result of
  // the program, and the source is then its body. No program exists yet, so types are read in the
  // manager's scope and the parameters wait in params.
  if (header) {
    t.SetText(header);
    t.Next();
    uint8_t kind = 0;
    if (t.MatchKeyword(kwProcedure)) kind = dsfkProcedure;
    else if (t.MatchKeyword(kwFunction)) kind = dsfkFunction;
    else {
      Err(kUnknownToken);
      return finish(nullptr);
    }
    if (t.Current().Kind != tkIdentifier) {
      Err(kNameExpected);
      return finish(nullptr);
    }
    const std::string name = t.Current().Text;
    t.Next();
    if (t.Match(tkOpenParen)) {
      if (!t.Match(tkCloseParen)) {
        if (!ParseParameterList(t, this, {}, params)) {
          Err(kInvalidArgument);
          return finish(nullptr);
        }
        if (!t.Match(tkCloseParen)) {
          Err(kCloseParen);
          return finish(nullptr);
        }
      }
    }
    TDSTypeBase* result = nullptr;
    if (kind == dsfkFunction) {
      if (!t.Match(tkColon)) {
        Err(kUnknownToken);
        return finish(nullptr);
      }
      if (!(result = ParseType(t, this))) {
        Err(kInvalidType);
        return finish(nullptr);
      }
    }
    program = new TDSProgram(name, nullptr, kind, result, this, flags | cfStaticProgram);
    // The compiler made above is replaced because its flags are set at construction, and a program
    // with a header also needs cfStaticProgram. Nothing has been generated yet, so nothing is
    // lost.
    FCompiler = std::make_unique<TDSCompiler>("", this, flags | cfStaticProgram);
  } else {
    program = new TDSProgram("", nullptr, dsfkProcedure, nullptr, this, flags);
  }
  try {
    t.SetText(std::string(source));
    t.Next();
    if (!FCompiler->BeginCode(program, source)) {
      Err(kCantCreateProgram);
      return finish(program);
    }
    // The parameters are added after BeginCode and before the first statement is parsed, so that
    // the body can name them.
    for (const TDSVariableInfo& p : params) {
      if (!p.Type || !program->AddParameter(p.Name, p.Flags | sfParameter, p.Column, p.Line, 0, p.Type)) {
        Err(kCantCreateProgram);
        break;
      }
    }
    bool ok;
    // The text may be a bare statement list or a row of begin blocks. A leading block ends one
    // round, and another round starts only at a further "begin"; after "begin a; end;" a plain
    // statement is left unread and fails the end-of-text test below.
    do {
      ok = ParseStatementList();
    } while (ok && t.CurrentKeyword() == kwBegin);
    // The general message is added only when nothing more exact was recorded. Many parse methods
    // return false without a message of their own and rely on this.
    const bool hadErrors = HasErrors;
    if (!ok) {
      FCompiler->Abort();
      if (!hadErrors) AddErrorAtCurrent(kCompilationError);
    } else if (t.Current().Kind != tkEnd) {
      FCompiler->Abort();
      if (!hadErrors) AddErrorAtCurrent(kCompilationError);
    } else if (!FCompiler->FinishAndLink()) {
      // A failed link is aborted like a failed parse, so that no half-finished code stays with the
      // program.
      FCompiler->Abort();
      if (!HasErrors) AddErrorAtCurrent(kCompilationError);
    }
  } catch (const std::bad_alloc&) {
    if (FCompiler) FCompiler->Abort();
    if (!HasErrors) AddErrorAtCurrent(kMemoryOut);
  } catch (...) {
    // No exception leaves through here: the compiler is still open and finish has yet to release
    // it. Errors in the source travel as false results, not as exceptions.
    if (FCompiler) FCompiler->Abort();
    if (!HasErrors) AddErrorAtCurrent(kCompilationError);
  }
  return finish(program);
}

// --- statements --------------------------------------------------------------------------------

bool TDSManager::EndOfStatement() {
  TDSPasTokenizer& t = *FTokenizer;
  // A semicolon is consumed, but "else", "end" and the end of the text are accepted and left in
  // place, since the enclosing rule tests for them. That is what lets the last statement before
  // "end" go without a semicolon.
  if (t.Match(tkSemicolon)) return true;
  const uint8_t kw = t.CurrentKeyword();
  return kw == kwElse || kw == kwEnd || t.Current().Kind == tkEnd;
}

bool TDSManager::IsStatementStart() const {
  const TDSPasTokenizer& t = *FTokenizer;
  return t.Current().Kind == tkIdentifier || t.CurrentKeyword() == kwSelf;
}

bool TDSManager::ParseExpressionStatement() {
  TDSBaseObject* op = nullptr;
  // The scope bounds the statement's temporaries, so managed ones are finalised at its end and do
  // not pile up to the end of the block.
  if (!FCompiler->BeginScope()) return false;
  if (!ParseAssignment(op)) return false;
  // A label here means a bare condition: "a = b;" compares and leaves a jump that nobody places,
  // so it is refused. A call or an assignment gives another kind of operand and passes.
  if (AsLabel(op)) return Err(kInvalidExpression);
  return FCompiler->EndScope();
}

bool TDSManager::ParseDeclarationStatement(uint8_t keyword) {
  switch (keyword) {
    case kwArgs: return ParseArgsDeclaration();
    case kwGlobal: return ParseGlobalDeclaration();
    case kwVar: return ParseVarDeclaration();
    case kwConst: return ParseConstDeclaration();
    default: return false;
  }
}

bool TDSManager::ParseStatementSequence() {
  TDSPasTokenizer& t = *FTokenizer;
  for (;;) {
    const TDSToken& cur = t.Current();
    // The position is copied before any token is consumed, because the hook has to report where
    // the statement starts.
    const int32_t line = cur.Line, column = cur.Column;
    if (cur.Kind == tkSemicolon) {
      t.Next();
      continue;
    }
    bool ok = true;
    if (IsStatementStart()) {
      ok = FCompiler->StatementHook(false, line, column) && ParseExpressionStatement();
    } else {
      const uint8_t kw = t.CurrentKeyword();
      switch (kw) {
        case kwExit:
        case kwBreak:
        case kwContinue: ok = FCompiler->StatementHook(false, line, column) && ParseJump(); break;
        case kwCase: ok = FCompiler->StatementHook(false, line, column) && ParseCase(); break;
        case kwWhile: ok = FCompiler->StatementHook(false, line, column) && ParseWhile(); break;
        case kwRepeat: ok = FCompiler->StatementHook(false, line, column) && ParseRepeat(); break;
        case kwFor: ok = FCompiler->StatementHook(false, line, column) && ParseFor(); break;
        case kwIf: ok = FCompiler->StatementHook(false, line, column) && ParseIf(); break;
        case kwArgs:
        case kwGlobal:
        case kwVar: ok = FCompiler->StatementHook(false, line, column) && ParseDeclarationStatement(kw); break;
        // Constant and type declarations and "try" get no hook of their own; the statements inside
        // a "try" call it for themselves.
        case kwConst: ok = ParseConstDeclaration(); break;
        case kwType: ok = ParseTypeDeclaration(); break;
        case kwTry: ok = ParseTry(); break;
        case kwDebug:
          t.Next();
          ok = FCompiler->StatementHook(true, line, column);
          break;
        case kwFunction:
        case kwProcedure:
          // Functions and nested blocks skip the terminator test below: both end in
          // ParseStatementList, which has already taken the semicolon after their "end". Testing
          // again would demand a second one.
          if (!ParseFunctionDeclaration()) return false;
          continue;
        case kwBegin:
          if (!ParseStatementList()) return false;
          continue;
        // A token that starts no statement ends the sequence with success. Whether it is the right
        // one ("end", "until", "finally" or the end of the text) is for the caller to decide.
        default: return true;
      }
    }
    if (!ok) return false;
    if (!EndOfStatement()) return Err(kSemicolon);
  }
}

bool TDSManager::ParseStatementList() {
  const TNestingLevel level(*this);
  if (!level) return false;
  TDSPasTokenizer& t = *FTokenizer;
  // Without "begin" no scope is opened and the closing keyword stays unread, which is how "repeat"
  // and "try" use this for their bodies. With "begin" the block has its own scope and its
  // terminator is consumed here.
  const bool block = t.MatchKeyword(kwBegin);
  if (block && !FCompiler->BeginScope()) return false;
  if (!ParseStatementSequence()) return false;
  if (!block) return true;
  if (!t.MatchKeyword(kwEnd)) return false;
  if (!FCompiler->EndScope()) return false;
  if (!EndOfStatement()) return Err(kSemicolon);
  return true;
}

bool TDSManager::ParseStatement() {
  const TNestingLevel level(*this);
  if (!level) return false;
  TDSPasTokenizer& t = *FTokenizer;
  const int32_t line = t.Current().Line, column = t.Current().Column;
  // An empty statement, as in "while x do ;", succeeds and leaves the semicolon for the enclosing
  // sequence, which expects one after the loop.
  if (t.Current().Kind == tkSemicolon) return true;
  if (IsStatementStart()) return FCompiler->StatementHook(false, line, column) && ParseExpressionStatement();
  const uint8_t kw = t.CurrentKeyword();
  switch (kw) {
    case kwBegin:
      // The block is read here and not through ParseStatementList, which would take the semicolon
      // after "end". In "if a then begin b; end; c;" the sequence around the "if" needs that
      // semicolon, and would otherwise find "c" and report an error.
      t.Next();
      if (!FCompiler->BeginScope() || !ParseStatementSequence()) return false;
      if (!t.MatchKeyword(kwEnd)) return false;
      return FCompiler->EndScope();
    case kwExit:
    case kwBreak:
    case kwContinue: return FCompiler->StatementHook(false, line, column) && ParseJump();
    case kwCase: return FCompiler->StatementHook(false, line, column) && ParseCase();
    case kwWhile: return FCompiler->StatementHook(false, line, column) && ParseWhile();
    case kwRepeat: return FCompiler->StatementHook(false, line, column) && ParseRepeat();
    case kwFor: return FCompiler->StatementHook(false, line, column) && ParseFor();
    case kwIf: return FCompiler->StatementHook(false, line, column) && ParseIf();
    case kwArgs:
    case kwGlobal:
    case kwVar: return FCompiler->StatementHook(false, line, column) && ParseDeclarationStatement(kw);
    case kwTry: return ParseTry();
    case kwDebug: t.Next(); return FCompiler->StatementHook(true, line, column);
    default: return Err(kUnknownToken);
  }
}

bool TDSManager::ToValue(TDSBaseObject*& operand) {
  // Turns a pending jump into a Boolean that can be stored, passed or compared; other operands
  // stay as they are. It has to run before the label is dropped, since its jumps would have no
  // target.
  if (TDSLabel* l = AsLabel(operand)) {
    if (!FCompiler->BoolFromJump(l)) return false;
    operand = FCompiler->LastResult;
  }
  return true;
}

bool TDSManager::ToJump(TDSBaseObject* operand, TDSLabel*& falseLabel) {
  TDSCompiler& c = *FCompiler;
  // On success code falls through when the condition holds, and the caller must place falseLabel
  // where the failing case continues. A constant true emits no jump and a constant false an
  // unconditional one, but both still give a label, so callers can place it without a test.
  if (TDSLabel* l = AsLabel(operand)) {
    falseLabel = l;
    return true;
  }
  if (!IsBoolean(operand)) return Err(kExpressionExpected);
  falseLabel = c.NewLabel();
  if (TDSConstant* k = AsConstant(operand)) return k->AsBoolean() ? true : c.JumpTo(falseLabel);
  return c.JumpIfEqual(operand, c.BoolConstant(false), falseLabel);
}

bool TDSManager::ParseLoopName(std::string& name) {
  TDSPasTokenizer& t = *FTokenizer;
  name.clear();
  // The name is optional and written in brackets, as in "while [outer] x do", for "break(outer)"
  // to refer to. Without brackets the name stays empty.
  if (!t.Match(tkOpenBracket)) return true;
  if (t.Current().Kind != tkIdentifier) return Err(kInvalidLoop);
  name = t.Current().Text;
  t.Next();
  if (!t.Match(tkCloseBracket)) return Err(kCloseBracket);
  return true;
}

bool TDSManager::ParseIf() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  t.Next();
  TDSBaseObject* cond = nullptr;
  TDSLabel* f = nullptr;
  // The condition's scope closes before the branches, so its temporaries do not live through them.
  // The label f outlives the scope because it is placed further down.
  if (!c.BeginScope() || !ParseAssignment(cond) || !ToJump(cond, f) || !c.EndScope()) return false;
  if (!t.MatchKeyword(kwThen)) return false;
  if (!ParseStatement()) return false;
  TDSLabel* e = c.NewLabel();
  // The true branch jumps over the else part to e, and f is placed where a false condition goes
  // on. Without an "else" both labels mark the same spot, so no separate form is needed.
  if (!c.JumpTo(e) || !c.PlaceLabel(f)) return false;
  if (t.MatchKeyword(kwElse) && !ParseStatement()) return false;
  return c.PlaceLabel(e);
}

bool TDSManager::ParseCase() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  t.Next();
  TDSLabel* end = c.NewLabel();
  TDSBaseObject* selector = nullptr;
  // The selector is evaluated once, and its scope stays open to the end of the statement because
  // the comparisons of all arms read it.
  if (!c.BeginScope() || !ParseAssignment(selector) || !ToValue(selector)) return false;
  if (!t.MatchKeyword(kwOf)) return false;
  while (t.CurrentKeyword() != kwElse && t.CurrentKeyword() != kwEnd) {
    TDSLabel* body = c.NewLabel();
    TDSLabel* next = c.NewLabel();
    do {
      TDSBaseObject* v = nullptr;
      if (!c.BeginScope() || !ParseAssignment(v) || !ToValue(v)) return false;
      if (t.Match(tkDotDot)) {
        TDSBaseObject* w = nullptr;
        if (!ParseAssignment(w) || !ToValue(w)) return false;
        TDSLabel* skip = c.NewLabel();
        // For "3..5", a selector of 2 jumps to skip, 4 jumps to body, and 6 passes both tests and
        // arrives at skip, where the next value of the list is tried.
        if (!c.JumpIfLess(selector, v, skip) || !c.JumpIfLessEqual(selector, w, body) || !c.PlaceLabel(skip))
          return false;
      } else if (!c.JumpIfEqual(selector, v, body)) {
        return false;
      }
      if (!c.EndScope()) return false;
    } while (t.Match(tkComma));
    if (!t.Match(tkColon)) return false;
    // When no value of the arm has matched, control jumps to next. The body ends with a jump to
    // end, so one arm never runs into the following one.
    if (!c.JumpTo(next) || !c.PlaceLabel(body) || !ParseStatement() || !c.JumpTo(end) || !c.PlaceLabel(next))
      return false;
    if (!EndOfStatement()) return Err(kSemicolon);
  }
  if (t.MatchKeyword(kwElse)) {
    if (!ParseStatement()) return false;
    if (!EndOfStatement()) return Err(kSemicolon);
  }
  if (!t.MatchKeyword(kwEnd)) return false;
  // The end label is placed inside the selector's scope, so that matched arms, the else part and
  // the case without a match all run through the same finalisation of the selector.
  return c.PlaceLabel(end) && c.EndScope();
}

bool TDSManager::ParseWhile() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  t.Next();
  std::string name;
  if (!ParseLoopName(name)) return false;
  TDSLabel* top = c.NewLabel();
  TDSLabel* body = c.NewLabel();
  TDSLabel* exit = nullptr;
  TDSBaseObject* cond = nullptr;
  // The top label stands before the condition, so each round evaluates it again. The scope is
  // closed before the body starts, and exit is the label that ToJump made or passed on.
  if (!c.PlaceLabel(top) || !c.BeginScope() || !ParseAssignment(cond) || !ToJump(cond, exit) || !c.EndScope())
    return false;
  if (!t.MatchKeyword(kwDo)) return Err(kInvalidLoop);
  // The loop is registered for the body alone: "continue" goes to top and tests the condition
  // again, "break" goes to exit.
  if (!c.PlaceLabel(body) || !c.BeginLoop(name, top, exit) || !ParseStatement() || !c.EndLoop()) return false;
  return c.JumpTo(top) && c.PlaceLabel(exit);
}

bool TDSManager::ParseRepeat() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  t.Next();
  std::string name;
  if (!ParseLoopName(name)) return false;
  TDSLabel* cont = c.NewLabel();
  TDSLabel* top = c.NewLabel();
  TDSLabel* exit = c.NewLabel();
  // "continue" goes to cont, which is placed before the condition and not at the top, so a
  // continued round still tests whether to stop.
  if (!c.PlaceLabel(top) || !c.BeginLoop(name, cont, exit) || !ParseStatementList() || !c.EndLoop()) return false;
  if (!t.MatchKeyword(kwUntil)) return false;
  TDSBaseObject* cond = nullptr;
  if (!c.PlaceLabel(cont) || !c.BeginScope() || !ParseAssignment(cond)) return false;
  if (TDSLabel* l = AsLabel(cond)) {
    // A label falls through when the condition holds, and for "until" that means leaving. The true
    // path therefore jumps to exit, and the label is placed so that the false path goes on to
    // repeat.
    if (!c.JumpTo(exit) || !c.PlaceLabel(l)) return false;
  } else if (TDSConstant* k = AsConstant(cond); k && IsBoolean(k)) {
    // A constant needs no test: "until true" leaves at once, and "until false" adds no jump, so
    // the loop runs until something in its body leaves it.
    if (k->AsBoolean() && !c.JumpTo(exit)) return false;
  } else if (IsBoolean(cond)) {
    if (!c.JumpIfNotEqual(cond, c.BoolConstant(false), exit)) return false;
  } else {
    return Err(kExpressionExpected);
  }
  // The scope closes on the repeating path before the jump back, so the condition's temporaries
  // are finalised in every round.
  return c.EndScope() && c.JumpTo(top) && c.PlaceLabel(exit);
}

bool TDSManager::ParseFor() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  t.Next();
  std::string name;
  if (!ParseLoopName(name)) return false;
  TDSLabel* test = c.NewLabel();
  TDSLabel* step = c.NewLabel();
  TDSLabel* body = c.NewLabel();
  TDSLabel* exit = nullptr;
  if (t.Match(tkOpenParen)) {
    if (t.Current().Kind != tkSemicolon) {
      do {
        const uint8_t kw = t.CurrentKeyword();
        if (IsStatementStart()) {
          TDSBaseObject* op = nullptr;
          if (!c.BeginScope() || !ParseAssignment(op) || !c.EndScope()) return false;
        } else if (kw == kwArgs || kw == kwGlobal || kw == kwVar || kw == kwConst) {
          if (!ParseDeclarationStatement(kw)) return false;
        } else {
          return Err(kInvalidLoop);
        }
      } while (t.Match(tkComma));
    }
    if (!t.Match(tkSemicolon)) return Err(kSemicolon);
    // The parts are emitted in reading order: start, test, step, body. From the test a jump leads
    // over the step to the body, the body's end jumps to step, and the step jumps back to test.
    // "continue" goes to step, so the counter still advances.
    if (!c.PlaceLabel(test)) return false;
    if (t.Current().Kind != tkSemicolon) {
      TDSBaseObject* cond = nullptr;
      if (!c.BeginScope() || !ParseAssignment(cond) || !ToJump(cond, exit) || !c.EndScope()) return false;
    } else {
      // A missing condition never fails, but the label is still needed as the target of "break".
      exit = c.NewLabel();
    }
    if (!t.Match(tkSemicolon)) return Err(kSemicolon);
    if (!c.JumpTo(body) || !c.PlaceLabel(step)) return false;
    if (t.Current().Kind != tkCloseParen) {
      do {
        if (!IsStatementStart()) return Err(kInvalidLoop);
        TDSBaseObject* op = nullptr;
        if (!c.BeginScope() || !ParseAssignment(op) || !c.EndScope()) return false;
      } while (t.Match(tkComma));
    }
    if (!t.Match(tkCloseParen)) return Err(kSemicolon);
    if (!c.JumpTo(test)) return false;
  } else {
    if (!IsStatementStart()) return Err(kVariableExpected);
    // The counter is looked up by the name at the current token before the assignment is parsed,
    // since the parsed assignment would not show whether it began with a plain variable. Fields
    // and elements are thus no counters.
    TDSVariable* v = Owner() ? Owner()->FindVariable(t.Current().Text) : nullptr;
    if (!v) return Err(kVariableExpected);
    if (!v->DataType || v->DataType->Category != tcInteger) return Err(kIntegerTypeExpected);
    TDSBaseObject* op = nullptr;
    if (!c.BeginScope() || !ParseAssignment(op) || !c.EndScope()) return false;
    bool up;
    if (t.MatchKeyword(kwTo)) up = true;
    else if (t.MatchKeyword(kwDownto)) up = false;
    else return Err(kInvalidLoop);
    TDSConstant* one = c.MakeConstant(TDSValue(int32_t(1)), DSIntegerType());
    exit = c.NewLabel();
    // The start value jumps straight to test, so a loop such as "for i := 5 to 3" never runs its
    // body. Later rounds enter at step, where StepGuard must come before the addition. After "for
    // i := 1 to 3" an Integer i is 4, the value that failed the test.
    if (!c.JumpTo(test) || !c.PlaceLabel(step) || !StepGuard(v, up, exit) ||
        !(up ? c.Add(v, one) : c.Subtract(v, one)) || !c.Store(v, c.LastResult) || !c.PlaceLabel(test) ||
        !c.BeginScope())
      return false;
    TDSBaseObject* bound = nullptr;
    // The bound is parsed after the test label was placed, so its code runs before each round: a
    // body that changes n alters the length of "for i := 1 to n". Its temporaries end with the
    // scope in each round.
    if (!ParseAssignment(bound) || !ToValue(bound)) return false;
    auto* bd = dynamic_cast<TDSBaseDataObject*>(bound);
    if (!IsData(bound) || !v->DataType->IsAssignable(bd->DataType)) return Err(kInvalidLoop);
    if (!(up ? c.JumpIfGreater(v, bound, exit) : c.JumpIfLess(v, bound, exit)) || !c.EndScope()) return false;
  }
  if (!t.MatchKeyword(kwDo)) return Err(kInvalidLoop);
  if (!c.PlaceLabel(body) || !c.BeginLoop(name, step, exit) || !ParseStatement() || !c.EndLoop()) return false;
  return c.JumpTo(step) && c.PlaceLabel(exit);
}

// A counter narrower than 32 bits or unsigned ends its loop where the next step would leave the
// values of its type: comparisons are by value, so a byte counted down from 0 would wrap to 255 and
// never pass the bound 0. (A 32-bit integer counter keeps its plain step.)
bool TDSManager::StepGuard(TDSVariable* counter, bool up, TDSLabel* exit) {
  const TDSTypeBase* type = counter->DataType;
  if (type->Signed && type->GetSize() == 4) return true;
  const int bits = int(8 * type->GetSize());
  int64_t edge;
  // A signed byte gets the edge 127 upward and -128 downward, an unsigned 16-bit counter 65535 and
  // 0. The sum is done in 64 bits, so that the shift by 32 for an unsigned 32-bit counter does not
  // overflow.
  if (type->Signed) edge = up ? (int64_t(1) << (bits - 1)) - 1 : -(int64_t(1) << (bits - 1));
  else edge = up ? (int64_t(1) << bits) - 1 : 0;
  // The value is passed as a 32-bit pattern: 4294967295 becomes -1, and the counter's unsigned
  // type makes the constant mean the edge again. The jump comes before the step, so the body has
  // already run with the edge value.
  TDSConstant* last = FCompiler->MakeConstant(TDSValue(int32_t(uint32_t(uint64_t(edge)))), counter->DataType);
  return last && FCompiler->JumpIfEqual(counter, last, exit);
}

bool TDSManager::ParseJump() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  const uint8_t kw = t.CurrentKeyword();
  t.Next();
  if (kw == kwExit) return c.ExitFunction();
  std::string name;
  // The loop name is given in parentheses, as in "break(outer)". A plain "break" or "break()"
  // passes an empty name.
  if (t.Match(tkOpenParen)) {
    if (t.Current().Kind == tkIdentifier) {
      name = t.Current().Text;
      t.Next();
    }
    if (!t.Match(tkCloseParen)) return false;
  }
  // The loop methods only report success, so the message is added here: an unknown name for
  // "break", an invalid loop for "continue".
  if (kw == kwBreak) return c.BreakLoop(name) || Err(kUnknownLoopName);
  return c.ContinueLoop(name) || Err(kInvalidLoop);
}

bool TDSManager::ParseTry() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  t.Next();
  if (!ParseStatementList()) return false;
  // The finally part is emitted straight after the body and is entered when the body runs to its
  // end.
  if (t.MatchKeyword(kwFinally)) {
    if (!ParseStatementList()) return false;
  } else if (t.MatchKeyword(kwExcept)) {
    // The handler is compiled but never reached.
    TDSLabel* skip = c.NewLabel();
    if (!c.JumpTo(skip) || !ParseStatementList() || !c.PlaceLabel(skip)) return false;
  }
  if (!t.MatchKeyword(kwEnd)) return Err(kEndExpected);
  return true;
}

// --- declarations ------------------------------------------------------------------------------

bool TDSManager::ParseNameList(std::vector<std::string>& names) {
  TDSPasTokenizer& t = *FTokenizer;
  do {
    if (t.Current().Kind != tkIdentifier) return Err(kNameExpected);
    names.push_back(t.Current().Text);
    t.Next();
  } while (t.Match(tkComma));
  return true;
}

bool TDSManager::ParseVarDeclaration() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  t.Next();
  std::vector<std::string> names;
  if (!ParseNameList(names)) return false;
  if (!t.Match(tkColon)) return Err(kInvalidType);
  TDSTypeBase* type = ParseType(t, Owner());
  if (!type) return Err(kInvalidType);
  const int32_t line = t.Previous().Line, column = t.Previous().Column;
  std::vector<TDSVariable*> vars;
  // The names are declared from last to first: "a, b, c: Integer" declares c, b and a, and the
  // initial stores follow the same order.
  for (size_t i = names.size(); i-- > 0;) {
    TDSVariable* v = c.DeclareLocal(names[i], 0, column, line, 0, type);
    if (!v) return Err(kCantCreateVariable, names[i]);
    vars.push_back(v);
  }
  if (!t.Match(tkEqual)) return true;
  TDSBaseObject* value = nullptr;
  // The initial value is evaluated once and stored in each name, so "a, b: Integer = f(x)" calls f
  // once. The variables were declared outside this scope and outlive it; only the temporaries of
  // the expression end here.
  if (!c.BeginScope() || !ParseAssignment(value) || !ToValue(value)) return false;
  for (TDSVariable* v : vars)
    if (!c.Store(v, value)) return false;
  return c.EndScope();
}

bool TDSManager::ParseGlobalDeclaration() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  t.Next();
  std::vector<std::string> names;
  if (!ParseNameList(names)) return false;
  if (!t.Match(tkColon)) return false;
  // The variable lives in the manager beyond this program, so its type is read in the manager's
  // scope: an array shape is made there, and a type of this program (freed with it) is not seen.
  TDSTypeBase* type = ParseType(t, this);
  if (!type) return Err(kInvalidType);
  std::vector<TDSVariable*> vars;
  for (size_t i = names.size(); i-- > 0;) {
    // A variable already known to the manager is used as it is, with its storage and present
    // value. This is how a later program reaches a global that an earlier one declared.
    TDSVariable* v = FindVariable(names[i]);
    if (!v) {
      // A type of size 0 gets 4 bytes, so the variable has storage of its own.
      const uint32_t size = type->GetSize() ? type->GetSize() : 4;
      const uint32_t address = TKVRGuestCodeMemory::Instance().AllocateData(size, 8);
      if (address) v = CreateVariableAt(names[i], type, address);
      if (!v) {
        // Until a variable is bound to it, the block is known only here, so it has to be given
        // back when no variable could be created.
        if (address) TKVRGuestCodeMemory::Instance().FreeData(address, size);
        return Err(kCantCreateVariable, names[i]);
      }
    }
    vars.push_back(v);
  }
  if (!t.Match(tkEqual)) return true;
  TDSBaseObject* value = nullptr;
  // The store is code of the current program, so the value is assigned each time that code runs,
  // also when the global already existed.
  if (!c.BeginScope() || !ParseAssignment(value) || !ToValue(value)) return false;
  for (TDSVariable* v : vars)
    if (!c.Store(v, value)) return false;
  return c.EndScope();
}

bool TDSManager::ParseArgsDeclaration() {
  TDSPasTokenizer& t = *FTokenizer;
  t.Next();
  const int32_t line = t.Current().Line, column = t.Current().Column;
  std::vector<std::string> names;
  if (!ParseNameList(names)) return false;
  // A name that is already a variable of the manager itself is refused, before anything is
  // declared.
  for (const std::string& n : names)
    if (FindVariable(n) && FindVariable(n)->Owner() == this) return Err(kInvalidArgument, n);
  if (!t.Match(tkColon)) return Err(kInvalidType);
  TDSTypeBase* type = ParseType(t, Owner());
  if (!type) return Err(kInvalidType);
  if (t.Match(tkEqual)) {
    TDSValue value;
    TDSTypeBase* vt = nullptr;
    if (!EvaluateConstExpression(t, Owner(), value, vt)) return Err(kInvalidExpression);
    if (!type->IsAssignable(vt)) return Err(kInvalidType);
  }
  // The names become by-reference parameters of the code being compiled, so it works on storage
  // that its caller provides.
  for (const std::string& n : names)
    if (!Owner()->AddParameter(n, sfByReference | sfParameter, column, line, 0, type)) return Err(kInvalidArgument);
  return true;
}

bool TDSManager::ParseConstDeclaration() {
  TDSPasTokenizer& t = *FTokenizer;
  t.Next();
  if (t.Current().Kind != tkIdentifier) return Err(kNameExpected);
  const std::string name = t.Current().Text;
  t.Next();
  TDSTypeBase* declared = nullptr;
  if (t.Match(tkColon) && !(declared = ParseType(t, Owner()))) return Err(kInvalidType);
  if (!t.Match(tkEqual)) return Err(kExpressionExpected);
  TDSValue value;
  TDSTypeBase* vt = nullptr;
  // The value is worked out during the parse and emits no code, so the expression must be
  // constant. A declared type replaces the value's own type, after the check that the value can be
  // assigned to it.
  if (!EvaluateConstExpression(t, Owner(), value, vt)) return Err(kInvalidExpression);
  if (declared && !declared->IsAssignable(vt)) return Err(kInvalidType);
  if (!Owner()->CreateConstant(name, 0x80, value, declared ? declared : vt)) return Err(kNameRedeclaration);
  return true;
}

bool TDSManager::ParseTypeDeclaration() {
  const TNestingLevel level(*this);
  if (!level) return false;
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  t.Next();
  if (t.Current().Kind != tkIdentifier) return Err(kNameExpected);
  const std::string name = t.Current().Text;
  t.Next();
  if (!t.Match(tkEqual)) return Err(kInvalidTypeDeclaration);
  // The scope is taken before BeginCode makes the record the code owner; after that, Owner() would
  // return the record itself.
  TDSTypeCompileBase* scope = Owner();
  TDSTypeBase* existing = scope->FindType(name);
  if (existing && !AllowRedeclaration) return Err(kNameRedeclaration);
  // The packing is kept as a code and not as a size: "packed" alone gives code 1, while
  // "packed(n)" goes through PackingCode, whose answer must lie from 1 to 7.
  uint8_t packing = 3;
  if (t.MatchKeyword(kwPacked)) {
    packing = 1;
    if (t.Match(tkOpenParen)) {
      if (t.Current().Kind != tkInteger) return Err(kAlignSizeExpected);
      const int32_t n = t.Current().IntValue;
      t.Next();
      const int32_t code = PackingCode(n);
      if (code < 1 || code > 7) return Err(kInvalidPackSize);
      packing = uint8_t(code);
      if (!t.Match(tkCloseParen)) return Err(kCloseParen);
    }
  }
  const uint8_t kw = t.CurrentKeyword();
  if (kw == kwArray) {
    if (existing) return true;
    return ParseType(t, scope, name) ? true : Err(kInvalidType);
  }
  if (kw != kwRecord && kw != kwClass) return Err(kInvalidTypeDeclaration);
  t.Next();
  // A redeclared name must already be a class or record type. It is then extended in place and not
  // replaced, so code that refers to the type object stays valid.
  auto* rec = dynamic_cast<TDSTypeClass*>(existing);
  const bool created = !rec;
  if (existing && !rec) return Err(kInvalidTypeDeclaration);
  if (created) rec = dynamic_cast<TDSTypeClass*>(scope->CreateClassType(name, 0, 0, packing));
  if (!rec) return Err(kInvalidTypeDeclaration);
  auto failed = [&]() {
    if (!HasErrors) Err(kInvalidTypeDeclaration);
    return false;
  };
  // From here on the record is the code owner, and methods and nested types are declared in it.
  // FinishAndLink at the end closes this level again.
  if (!c.BeginCode(rec, {})) return failed();
  uint32_t visibility = sfPublic;
  TDSListTerminators stops;
  for (uint8_t k : {kwFunction, kwProcedure, kwConstructor, kwDestructor, kwEnd, kwType, kwPrivate, kwProtected,
                    kwPublic})
    stops.Keywords |= uint64_t(1) << k;
  stops.Kinds = 1u << tkEqual;
  while (!t.MatchKeyword(kwEnd)) {
    const uint8_t m = t.CurrentKeyword();
    if (m == kwPublic || m == kwPrivate || m == kwProtected) {
      visibility = m == kwPublic ? sfPublic : m == kwPrivate ? sfPrivate : sfProtected;
      t.Next();
    } else if (m == kwFunction || m == kwProcedure || m == kwConstructor || m == kwDestructor) {
      // A reused (prepared) type takes the method again: unprepared, the old method of that name
      // retired, the new one read, prepared again.
      const bool again = !created && rec->IsPrepared();
      if (again) {
        rec->Flags &= ~uint32_t(sfPrepared);
        // The method's name is read ahead, while the keyword is still current. For the index
        // operator the next token is a bracket, so the name is spelled "[]", as
        // ParseFunctionDeclaration will name it. The old method has to go first, or the new one
        // would meet its name.
        const std::string mname = t.Lookahead().Kind == tkOpenBracket ? std::string("[]") : t.Lookahead().Text;
        TDSFunction* old = m == kwConstructor  ? rec->FindConstructor(mname)
                           : m == kwDestructor ? rec->FindDestructor()
                                               : rec->FindLocalFunction(mname);
        c.RetireMethod(rec, old);
      }
      if (!ParseFunctionDeclaration()) return failed();
      if (again) rec->Prepare();
    } else if (m == kwType) {
      if (!ParseTypeDeclaration()) return failed();
      if (!t.Match(tkSemicolon) && t.CurrentKeyword() != kwEnd) return failed();
    } else {
      // Without this test, a record whose "end" is missing would be read on at the end of the
      // text.
      if (t.Current().Kind == tkEnd) return failed();
      std::vector<TDSVariableInfo> list;
      const int32_t before = t.ReadPosition();
      // A list that gave no member and did not move the tokenizer is an error; otherwise this loop
      // would come back to the same token for ever.
      if (!ParseParameterList(t, rec, stops, list) || (list.empty() && t.ReadPosition() == before))
        return Err(kInvalidTypeDeclaration);
      for (const TDSVariableInfo& info : list) {
        if (rec->FindLocal(info.Name)) {
          // In a redeclaration a member that exists is skipped, so it keeps its type and place,
          // and new names are added after it.
          if (AllowRedeclaration) continue;
          return Err(kNameRedeclaration);
        }
        // Read-only entries are constants: they need a value and take their type from it. The
        // others become fields, with the visibility last set.
        if (info.Flags & sfReadOnly) {
          if (!info.DefaultType) return Err(kExpressionExpected);
          if (!rec->CreateConstant(info.Name, visibility | info.Flags, info.DefaultValue, info.DefaultType))
            return Err(kUnknownCategory);
        } else if (!rec->AddParameter(info.Name, visibility | info.Flags, info.Column, info.Line, 0, info.Type)) {
          return Err(kUnknownCategory);
        }
      }
    }
  }
  rec->Prepare();
  if (!c.FinishAndLink()) return failed();
  return true;
}

bool TDSManager::ParseFunctionDeclaration() {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  const uint8_t kw = t.CurrentKeyword();
  const uint8_t kind = kw == kwFunction ? dsfkFunction
                       : kw == kwProcedure ? dsfkProcedure
                       : kw == kwConstructor ? dsfkConstructor
                                             : dsfkDestructor;
  t.Next();
  std::string name;
  const uint8_t k = t.Current().Kind;
  if (k == tkIdentifier) {
    name = t.Current().Text;
    t.Next();
  } else if (k == tkOpenBracket) {
    t.Next();
    if (!t.Match(tkCloseBracket)) return Err(kNameExpected);
    name = "[]";
  } else if ((k >= tkAssign && k <= tkGreaterEqual) || (k >= tkStar && k <= tkMinus)) {
    name = t.Current().Text;
    t.Next();
  } else {
    return Err(kNameExpected);
  }
  std::vector<TDSVariableInfo> params;
  // Constructors and destructors take no parameter list, so an opening parenthesis after their
  // name fails at the semicolon test below.
  if (kind == dsfkFunction || kind == dsfkProcedure) {
    if (t.Match(tkOpenParen) && !t.Match(tkCloseParen)) {
      if (!ParseParameterList(t, Owner(), {}, params)) return Err(kInvalidArgument);
      if (!t.Match(tkCloseParen)) return Err(kCloseParen);
    }
  }
  TDSTypeBase* result = nullptr;
  if (kind == dsfkFunction) {
    if (!t.Match(tkColon)) return Err(kInvalidType);
    if (!(result = ParseType(t, Owner()))) return Err(kInvalidType);
  }
  // Parameter and result types were read before this call, in the scope around the function. The
  // parameters are added before the body is parsed, so that its statements can find them.
  TDSFunction* f = c.BeginFunction(name, result, kind);
  if (!f) return false;
  for (const TDSVariableInfo& p : params)
    if (!p.Type || !f->AddParameter(p.Name, p.Flags | sfParameter, p.Column, p.Line, 0, p.Type))
      return Err(kInvalidArgument);
  if (!t.Match(tkSemicolon)) return false;
  // The body must follow the semicolon at once, so local declarations are written inside the
  // block. ParseStatementList also takes the semicolon after the closing "end".
  if (t.CurrentKeyword() != kwBegin) return Err(kBeginExpected);
  if (!ParseStatementList()) return false;
  return c.EndFunction();
}

// --- expressions -------------------------------------------------------------------------------

bool TDSManager::ParseAssignment(TDSBaseObject*& out) {
  const TNestingLevel level(*this);
  if (!level) return false;
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  TDSBaseObject* left = nullptr;
  const int32_t start = t.Current().Position;
  const bool name = t.Current().Kind == tkIdentifier;
  if (!ParseOrXor(left)) return false;
  const bool plainName = name && t.Previous().Position == start;  // the left side is one name
  while (t.Match(tkAssign)) {
    TDSVariable* target = AsVariable(left);
    if (!target) return Err(kVariableExpected);
    TDSBaseObject* right = nullptr;
    if (!c.BeginScope()) return false;
    // The check runs with the token after ":=" current and decides whether the coming expression
    // may append to the target. The first ParseAdditive call takes the target out again, so
    // operands nested deeper do not see it.
    FAppendTarget = plainName && AppendsInPlace(target) ? target : nullptr;
    FAppended = false;
    const bool parsed = ParseOrXor(right);
    // Both members are cleared whether or not the parse succeeded, so that no later expression
    // inherits the target or the flag.
    const bool appended = std::exchange(FAppended, false);
    FAppendTarget = nullptr;
    if (!parsed || !ToValue(right)) return false;
    // Appended in place: the target already holds the value.
    if (!(appended && right == target) && !c.Store(left, right)) return false;
    if (!c.EndScope()) return false;
  }
  // The left side is the value of an assignment, so "(a := b)" can stand inside a larger
  // expression and yields a.
  out = left;
  return true;
}

// `v := v + e1 + ... + en` normally evaluates e1, copies v into a temporary, appends e1 to the
// copy, then each further operand, and stores the copy back: every append copies the whole
// string. Appending to v itself gives the same result (and amortised constant cost per append)
// when nothing after e1 can observe or change v, since e1 is evaluated before v is read either
// way:
//  - v is a string variable of this code (not read-only, not a reference, not a temporary): a
//    local of the current program, or static storage;
//  - the operands are joined by "+" alone at their top level and the expression ends after
//    them (";", "end", "else", "until", "except", "finally", or the closing token of an
//    enclosing list);
//  - no operand after e1 names v (at any depth, also as a field name), assigns anything, uses a
//    pointer variable or pointerof, or calls a script function or method; natives are allowed
//    there for a local v when none of their parameters is writable by reference (a native
//    cannot reach a local otherwise), none at all for static v (natives may read globals by
//    name).
bool TDSManager::AppendsInPlace(TDSVariable* v) {
  TDSPasTokenizer& t = *FTokenizer;
  if (!v || !v->DataType || v->DataType->Category != tcString) return false;
  if ((v->Flags & (sfReadOnly | sfGenerated)) || v->Indirection != 0 || v->Name().empty()) return false;
  TDSProgram* p = FCompiler->GetProgram();
  const bool isStatic = (v->Flags & sfStaticStorage) != 0;
  // A local counts only at the level of the current program; a variable of an enclosing function
  // lies in another frame and takes the normal path.
  const bool local = !isStatic && (v->Flags & sfFrameStorage) && p && v->GetLevel() == p->GetLevel();
  if (!local && !isStatic) return false;
  // The expression must start with the variable and a plus: "s := s + 'a'" qualifies, while "s :=
  // 'a' + s" and "s := (s) + 'a'" do not.
  if (t.Current().Kind != tkIdentifier || !SameText(t.Current().Text, v->Name()) || t.Lookahead().Kind != tkPlus)
    return false;
  if (Owner()->FindSymbol(v->Name()) != v || !FCompiler->HasOperator(v, "+")) return false;
  // The scan only reads ahead. The tokenizer is put back on either outcome, because the real parse
  // has yet to start at v.
  TDSTokenizer::TState saved = t.SaveState();
  const bool ok = ScanAppendOperands(v, local);
  t.RestoreState(saved);
  return ok;
}

bool TDSManager::ScanAppendOperands(TDSVariable* v, bool nativeCallsAllowed) {
  TDSPasTokenizer& t = *FTokenizer;
  // Refusing here costs just the faster form, as the normal copy gives the same value, so doubtful
  // tokens lead to false. In "s := s + f(s) + 'b'" the call is operand 1 and may name s, while 'b'
  // is operand 2 and falls under the strict rules.
  t.Next();  // past v: at the first "+"
  int depth = 0;
  int index = 0;         // the operand being read: 1 for e1
  bool operand = false;  // a token since the last top-level "+"
  uint8_t previous = tkInvalid;
  for (;;) {
    const TDSToken& tok = t.Current();
    const uint8_t kind = tok.Kind;
    // An assignment is tolerated only inside the parentheses of operand 1, which is evaluated
    // before v is read in either form.
    if (kind == tkInvalid || (kind == tkAssign && (depth == 0 || index > 1))) return false;
    if (kind == tkEnd) return depth == 0 && operand;
    if (depth == 0) {
      // At depth 0 a comma or closing bracket belongs to a list around the assignment, so it ends
      // the expression. The scan succeeds only if an operand followed the last plus, and depth
      // cannot go below 0 further down.
      if (kind == tkSemicolon || kind == tkComma || kind == tkCloseParen || kind == tkCloseBracket) return operand;
      const uint8_t kw = t.CurrentKeyword();
      if (kw == kwEnd || kw == kwElse || kw == kwUntil || kw == kwExcept || kw == kwFinally) return operand;
      if (kind == tkPlus) {
        // A second plus without an operand between is a sign and not a join, so the scan gives up.
        if (!operand && index > 0) return false;
        ++index;
        operand = false;
        previous = kind;
        t.Next();
        continue;
      }
      const bool operandToken = kind == tkIdentifier || kind == tkString || kind == tkInteger || kind == tkFloat ||
                                kind == tkDot || kind == tkOpenParen || kind == tkOpenBracket || kw == kwSelf;
      // Other tokens at the top level, such as "-", "*" or a comparison, make it more than a chain
      // of plus and refuse it. Inside parentheses they are allowed.
      if (!operandToken) return false;
    }
    if (kind == tkOpenParen || kind == tkOpenBracket) {
      ++depth;
    } else if (kind == tkCloseParen || kind == tkCloseBracket) {
      --depth;
    } else if (kind == tkIdentifier && index > 1) {
      if (SameText(tok.Text, v->Name())) return false;
      // A name before "(" is a call and must pass HarmlessCall; after a dot it is a method and is
      // refused. Names without "(" are looked up just to find pointer variables, through which v
      // might be read.
      if (t.Lookahead().Kind == tkOpenParen) {
        if (previous == tkDot || !HarmlessCall(tok.Text, nativeCallsAllowed)) return false;
      } else if (previous != tkDot) {
        TDSVariable* x = Owner()->FindVariable(tok.Text);
        if (x && x->DataType && x->DataType->Category == tcPointer) return false;
      }
    }
    operand = true;
    previous = kind;
    t.Next();
  }
}

bool TDSManager::HarmlessCall(std::string_view name, bool nativeCallsAllowed) {
  if (SameText(name, "sizeof")) return true;
  if (SameText(name, "pointerof")) return false;
  if (TDSFunction* f = Owner()->FindFunction(name)) {
    // A function that is a code owner itself has a script body, which could touch v, so it is
    // refused. For other functions, one parameter that is by reference and not read-only is enough
    // to refuse.
    if (!nativeCallsAllowed || dynamic_cast<TDSTypeCompileBase*>(f)) return false;
    for (int32_t i = 0; i < f->GetParamCount(); ++i) {
      const uint32_t flags = f->GetParam(i)->Flags;
      if ((flags & sfByReference) && !(flags & sfReadOnly)) return false;
    }
    return true;
  }
  return Owner()->FindType(name) != nullptr;  // a pointer cast
}

bool TDSManager::ParseOrXor(TDSBaseObject*& out) {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  TDSBaseObject* a = nullptr;
  if (!ParseAnd(a)) return false;
  for (;;) {
    const uint8_t kw = t.CurrentKeyword();
    // Only Boolean operands are joined here. "or" and "xor" on integers are bit operations and
    // were already taken by ParseAdditive.
    if ((kw != kwOr && kw != kwXor) || !(AsLabel(a) || IsBoolean(a))) break;
    t.Next();
    if (kw == kwOr) {
      // The right side is skipped when the left one holds. All true paths meet at tr, and the
      // label of the right side becomes the result. For "a or b" with a true, control jumps to tr
      // and falls through; with both false it leaves through result.
      TDSLabel* tr = c.NewLabel();
      if (TDSLabel* l = AsLabel(a)) {
        if (!c.JumpTo(tr) || !c.PlaceLabel(l)) return false;
      } else if (TDSConstant* k = AsConstant(a)) {
        if (k->AsBoolean() && !c.JumpTo(tr)) return false;
      } else if (!c.JumpIfNotEqual(a, c.BoolConstant(false), tr)) {
        return false;
      }
      TDSBaseObject* r = nullptr;
      if (!c.BeginScope() || !ParseAnd(r)) return false;
      TDSLabel* result = nullptr;
      if (TDSLabel* rl = AsLabel(r)) {
        if (!c.JumpTo(tr)) return false;
        result = rl;
      } else if (IsBoolean(r)) {
        if (!ToJump(r, result)) return false;
      } else {
        return Err(kBooleanExpected);
      }
      // The scope of the right side closes before tr is placed: a path that skipped the right side
      // never entered that scope and must not run its finalisation.
      if (!c.EndScope() || !c.PlaceLabel(tr)) return false;
      a = result;
    } else {
      // "xor" needs both values, so nothing is skipped. The left one is fixed before the scope of
      // the right side opens, so that it outlives that scope.
      if (!ToValue(a)) return false;
      TDSBaseObject* r = nullptr;
      if (!c.BeginScope() || !ParseAnd(r)) return false;
      if (!AsLabel(r) && !IsBoolean(r)) return Err(kBooleanExpected);
      if (!ToValue(r)) return false;
      TDSConstant* ka = AsConstant(a);
      TDSConstant* kb = AsConstant(r);
      if (ka && kb) {
        a = c.BoolConstant((ka->AsBoolean() != 0) != (kb->AsBoolean() != 0));
        if (!c.EndScope()) return false;
        continue;
      }
      // Holds when the two differ: jump away when they are equal.
      TDSLabel* x = c.NewLabel();
      if (!c.JumpIfEqual(a, r, x) || !c.EndScope()) return false;
      a = x;
    }
  }
  out = a;
  return true;
}

bool TDSManager::ParseAnd(TDSBaseObject*& out) {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  TDSBaseObject* a = nullptr;
  if (!ParseComparison(a)) return false;
  while (t.CurrentKeyword() == kwAnd && (AsLabel(a) || IsBoolean(a))) {
    t.Next();
    TDSLabel* f = nullptr;
    if (!ToJump(a, f)) return false;
    TDSBaseObject* r = nullptr;
    if (!c.BeginScope() || !ParseComparison(r)) return false;
    if (TDSLabel* rl = AsLabel(r)) {
      // The result can carry one label, but both sides have their own way of failing. Success
      // jumps to s, the right side's label is placed and leads on to f, and so every failure ends
      // at f.
      TDSLabel* s = c.NewLabel();
      if (!c.JumpTo(s) || !c.PlaceLabel(rl) || !c.JumpTo(f) || !c.PlaceLabel(s)) return false;
    } else if (IsBoolean(r)) {
      if (TDSConstant* k = AsConstant(r)) {
        if (!k->AsBoolean() && !c.JumpTo(f)) return false;
      } else if (!c.JumpIfEqual(r, c.BoolConstant(false), f)) {
        return false;
      }
    } else {
      return Err(kBooleanExpected);
    }
    // The label f stays unplaced: the user of the result decides where the failing case continues.
    if (!c.EndScope()) return false;
    a = f;
  }
  out = a;
  return true;
}

bool TDSManager::ParseComparison(TDSBaseObject*& out) {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  TDSBaseObject* a = nullptr;
  if (!ParseAdditive(a)) return false;
  for (;;) {
    const uint8_t k = t.Current().Kind;
    // The test relies on the comparison kinds lying side by side from tkEqual to tkGreaterEqual.
    if (k < tkEqual || k > tkGreaterEqual) break;
    t.Next();
    TDSBaseObject* b = nullptr;
    // In a chain such as "a < b = c" the first comparison arrives as a label, and ToValue makes a
    // Boolean of it that is then compared with c.
    if (!c.BeginScope() || !ToValue(a) || !ParseAdditive(b) || !ToValue(b)) return false;
    TDSLabel* l = c.NewLabel();
    bool ok = false;
    // Each case emits the opposite relation, because the label is taken when the comparison fails:
    // "a < b" jumps if a >= b and falls through otherwise.
    switch (k) {
      case tkEqual: ok = c.JumpIfNotEqual(a, b, l); break;
      case tkNotEqual: ok = c.JumpIfEqual(a, b, l); break;
      case tkLess: ok = c.JumpIfGreaterEqual(a, b, l); break;
      case tkGreater: ok = c.JumpIfLessEqual(a, b, l); break;
      case tkLessEqual: ok = c.JumpIfGreater(a, b, l); break;
      case tkGreaterEqual: ok = c.JumpIfLess(a, b, l); break;
    }
    if (!ok || !c.EndScope()) return false;
    a = l;
  }
  out = a;
  return true;
}

bool TDSManager::ParseAdditive(TDSBaseObject*& out) {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  TDSBaseObject* a = nullptr;
  // Only the additive rule that reads the assignment's first operand appends in place.
  TDSVariable* target = std::exchange(FAppendTarget, nullptr);
  if (!ParseMultiplicative(a)) return false;
  const bool inPlace = target && a == target;
  for (;;) {
    const uint8_t k = t.Current().Kind;
    const uint8_t kw = t.CurrentKeyword();
    // Bit "or" and "xor" rank with plus and minus, and only an integer left operand selects them;
    // with a Boolean one the loop ends and ParseOrXor takes over.
    const bool bit = (kw == kwOr || kw == kwXor) && IsIntegerValue(a);
    if (k != tkPlus && k != tkMinus && !bit) break;
    t.Next();
    TDSBaseObject* b = nullptr;
    if (!ParseMultiplicative(b)) return false;
    // A comparison in parentheses is still a label and can't be an arithmetic operand, so "a + (b
    // = c)" is refused.
    if (!IsData(b)) return Err(kInvalidExpression);
    bool ok;
    // AppendTo leaves the target as LastResult, so a stays equal to it and each further plus
    // appends again: "s + x + y" becomes two appends to s. FAppended tells ParseAssignment that no
    // store is needed.
    if (k == tkPlus && inPlace && a == target) ok = FAppended = c.AppendTo(target, b);
    else if (k == tkPlus) ok = c.Add(a, b);
    else if (k == tkMinus) ok = c.Subtract(a, b);
    else if (kw == kwOr) ok = c.BitOr(a, b);
    else ok = c.BitXor(a, b);
    if (!ok) return false;
    a = c.LastResult;
  }
  out = a;
  return true;
}

bool TDSManager::ParseMultiplicative(TDSBaseObject*& out) {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  TDSBaseObject* a = nullptr;
  if (!ParseUnary(a)) return false;
  for (;;) {
    const uint8_t k = t.Current().Kind;
    const uint8_t kw = t.CurrentKeyword();
    // The type of the left operand tells bit "and" from logical "and". In "x > 0 and y > 0" the
    // right side of the first comparison is the integer 0, so "0 and y" is taken as a bit
    // operation; the comparisons need parentheses, as in Pascal.
    const bool intOnly = (kw == kwAnd || kw == kwShl || kw == kwShr) && IsIntegerValue(a);
    if (k != tkStar && k != tkSlash && kw != kwDiv && kw != kwMod && !intOnly) break;
    t.Next();
    TDSBaseObject* b = nullptr;
    if (!ParseUnary(b) || !IsData(b) || !IsData(a)) return false;
    bool ok;
    if (k == tkStar) ok = c.Multiply(a, b);
    else if (k == tkSlash) ok = c.Divide(a, b);
    else if (kw == kwDiv) ok = c.IntDivide(a, b);
    else if (kw == kwMod) ok = c.Modulo(a, b);
    else if (kw == kwAnd) ok = c.BitAnd(a, b);
    else if (kw == kwShl) ok = c.ShiftLeft(a, b);
    else ok = c.ShiftRight(a, b);
    if (!ok) return false;
    a = c.LastResult;
  }
  out = a;
  return true;
}

bool TDSManager::ParseUnary(TDSBaseObject*& out) {
  const TNestingLevel level(*this);
  if (!level) return false;
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  const TDSToken& cur = t.Current();
  switch (cur.Kind) {
    // The value of a literal is taken before Next moves to the following token.
    case tkString: out = c.MakeConstant(TDSValue(cur.Text), DSStringType()); t.Next(); return true;
    case tkInteger: out = c.MakeConstant(TDSValue(cur.IntValue), DSIntegerType()); t.Next(); return true;
    case tkFloat: out = c.MakeConstant(TDSValue(double(cur.FloatValue)), DSFloatType()); t.Next(); return true;
    case tkOpenParen:
      t.Next();
      // Parentheses may hold a whole assignment. A comparison passes through them as a label, so
      // conditions in parentheses keep their short circuit.
      if (!ParseAssignment(out)) return false;
      if (!t.Match(tkCloseParen)) return Err(kCloseParen);
      return true;
    case tkPlus: t.Next(); return ParseUnary(out);
    case tkMinus: {
      t.Next();
      TDSBaseObject* a = nullptr;
      if (!ParseUnary(a) || !IsData(a) || !c.Negate(a)) return false;
      out = c.LastResult;
      return true;
    }
    default: break;
  }
  if (IsStatementStart()) return ParseDesignator(nullptr, out);
  switch (t.CurrentKeyword()) {
    case kwTrue: out = c.BoolConstant(true); t.Next(); return true;
    case kwFalse: out = c.BoolConstant(false); t.Next(); return true;
    case kwNot: {
      t.Next();
      TDSBaseObject* a = nullptr;
      // "not" applies to the unary operand alone, so "not a = b" means "(not a) = b". A condition
      // in parentheses is first turned into a value.
      if (!ParseUnary(a) || !ToValue(a) || !IsData(a) || !c.LogicalNot(a)) return false;
      out = c.LastResult;
      return true;
    }
    default: return false;
  }
}

bool TDSManager::ParseCallArguments(TDSFunction* function, TDSBaseObject* container, TDSBaseObject*& out) {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  if (!c.BeginCall(function, container)) return false;
  // The parentheses are optional, so a bare function name is a call as well, with no arguments
  // passed.
  if (t.Match(tkOpenParen)) {
    while (!t.Match(tkCloseParen)) {
      // NextParameter has to come before the argument is parsed: it opens the list for that
      // parameter, and the argument's code is appended there. It also fails when there are more
      // arguments than parameters.
      if (!c.NextParameter()) return Err(kCantPassArgument);
      TDSBaseObject* arg = nullptr;
      if (!ParseAssignment(arg) || !ToValue(arg)) return false;
      if (!IsData(arg)) return Err(kInvalidArgument);
      if (!c.PassArgument(arg)) return false;
      // A comma right before the closing parenthesis is refused.
      if (t.Match(tkComma) && t.Current().Kind == tkCloseParen) return false;
    }
  }
  if (!c.EndCall()) return false;
  out = c.LastResult;
  return true;
}

bool TDSManager::ParsePostfix(TDSBaseObject*& operand) {
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  for (;;) {
    const uint8_t cat = CategoryOf(operand);
    if (cat == tcString && t.Current().Kind == tkOpenBracket && IsData(operand)) {
      t.Next();
      TDSBaseObject* index = nullptr;
      if (!ParseAssignment(index) || !ToValue(index)) return false;
      if (!IsData(index)) return Err(kInvalidType);
      if (!t.Match(tkCloseBracket)) return Err(kCloseBracket);
      // A character of a string is no variable that could be stored to, so the assignment is
      // handled here and not in ParseAssignment. The operand becomes null because this form yields
      // no value.
      if (t.Match(tkAssign)) {
        TDSBaseObject* value = nullptr;
        if (!c.BeginScope() || !ParseAssignment(value) || !ToValue(value)) return false;
        if (!c.WriteStringChar(operand, index, value) || !c.EndScope()) return false;
        operand = nullptr;
        return true;
      }
      if (!c.ReadStringChar(operand, index)) return false;
      operand = c.LastResult;
    } else if (cat == tcArray && t.Current().Kind == tkOpenBracket) {
      t.Next();
      // "a[i, j]" is the same as "a[i][j]": the element found by one index is the array for the
      // next. The current position goes along for the report of an index out of range.
      do {
        TDSBaseObject* index = nullptr;
        if (!ParseAssignment(index) || !ToValue(index)) return false;
        if (!c.IndexArray(operand, index, t.Current().Line, t.Current().Column)) return false;
        operand = c.LastResult;
      } while (t.Match(tkComma));
      if (!t.Match(tkCloseBracket)) return Err(kCloseBracket);
    } else if (cat == tcRecord && t.Current().Kind == tkDot) {
      t.Next();
      // The designator that reads the member also handles what follows it, so the loop is left
      // here. Each dot in "a.b.c" thus costs one nesting level.
      return ParseDesignator(operand, operand);
    } else {
      return true;
    }
  }
}

bool TDSManager::ParseDesignator(TDSBaseObject* container, TDSBaseObject*& out) {
  const TNestingLevel level(*this);
  if (!level) return false;
  TDSPasTokenizer& t = *FTokenizer;
  TDSCompiler& c = *FCompiler;
  if (!IsStatementStart()) return Err(kNameExpected);
  const std::string name = t.Current().Text;
  t.Next();
  const bool call = t.Current().Kind == tkOpenParen;
  TDSBaseObject* operand = nullptr;
  if (container) {
    auto* d = dynamic_cast<TDSBaseDataObject*>(container);
    auto* rec = d ? dynamic_cast<TDSTypeClass*>(d->DataType) : nullptr;
    if (!rec) return Err(kFlowCorrupted);
    // With "(" after the name a method is preferred; if there is none, any member of that name
    // will do, so an element or field can still be followed by other syntax.
    TDSBaseObject* member = call ? static_cast<TDSBaseObject*>(rec->FindLocalFunction(name)) : rec->FindLocal(name);
    if (!member) member = rec->FindLocal(name);
    if (!member) return Err(kUnknownName);
    // Private and protected members can be reached only through an operand named "self", that is,
    // from the record's own methods.
    if ((member->Flags & (sfProtected | sfPrivate)) && !SameText(container->Name(), "self")) return Err(kUnknownName);
    if (auto* f = dynamic_cast<TDSFunction*>(member); f && member->GetKind() == skFunction) {
      if (!ParseCallArguments(f, container, operand)) return false;
    } else {
      if (!c.SelectField(container, member)) return false;
      operand = c.LastResult;
    }
  } else if (call && (SameText(name, "sizeof") || SameText(name, "pointerof"))) {
    const bool size = SameText(name, "sizeof");
    t.Next();
    TDSBaseObject* arg = nullptr;
    // A type name followed directly by ")" is taken as the type itself. Function names get the
    // same treatment for pointerof alone, since parsing one as an expression would call it.
    if (t.Current().Kind == tkIdentifier && t.Lookahead().Kind == tkCloseParen && Owner()->FindType(t.Current().Text)) {
      arg = Owner()->FindType(t.Current().Text);
      t.Next();
    } else if (t.Current().Kind == tkIdentifier && t.Lookahead().Kind == tkCloseParen && !size &&
               Owner()->FindFunction(t.Current().Text)) {
      arg = Owner()->FindFunction(t.Current().Text);
      t.Next();
    } else if (!ParseAssignment(arg)) {
      return Err(kUnknownName);
    }
    if (!arg) return Err(kUnknownName);
    if (!t.Match(tkCloseParen)) return Err(kCloseParen);
    if (!(size ? c.SizeOf(arg) : c.PointerOf(arg))) return Err(kUnknownName);
    operand = c.LastResult;
  } else {
    TDSBaseObject* sym = nullptr;
    if (call) {
      sym = Owner()->FindFunction(name);
      if (!sym) {
        // A function takes precedence over a type of the same name. Otherwise "T(p)" views the
        // pointer p as type T, and what follows, such as a field, applies to the result.
        if (TDSTypeBase* type = Owner()->FindType(name)) {
          t.Next();
          TDSBaseObject* p = nullptr;
          if (!ParseAssignment(p) || !ToValue(p)) return false;
          if (CategoryOf(p) != tcPointer) return Err(kInvalidType);
          if (!t.Match(tkCloseParen)) return Err(kCloseBracket);
          if (!c.CastPointer(p, type)) return false;
          operand = c.LastResult;
          if (!ParsePostfix(operand)) return false;
          out = operand;
          return true;
        }
      }
    } else {
      sym = Owner()->FindSymbol(name);
    }
    if (!sym) return Err(kUnknownName);
    // Inside a method a plain field name finds the symbol in the record type, which has no storage
    // of its own. It is rewritten as a selection on self, so "x" means "self.x".
    if (sym->GetKind() == skVariable && (sym->Flags & (sfPublic | sfProtected | sfPrivate)) &&
        dynamic_cast<TDSTypeClass*>(sym->Owner())) {
      TDSVariable* self = Owner()->FindVariable("self");
      if (!self || !c.SelectField(self, sym)) return Err(kUnknownName);
      sym = c.LastResult;
    }
    if (sym->GetKind() == skFunction) {
      if (!ParseCallArguments(static_cast<TDSFunction*>(sym), nullptr, operand)) return false;
    } else {
      operand = sym;
    }
  }
  if (!ParsePostfix(operand)) return false;
  out = operand;
  return true;
}

}  // namespace kvr
