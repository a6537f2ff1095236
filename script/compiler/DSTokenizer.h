// Tokenizer of the script language.
//
// TDSTokenizer turns a source text into tokens with their 1-based position, line (from 0) and
// column; TDSPasTokenizer adds the reserved words and the "#debug" directive. The tokenizer never
// reports errors: a character sequence that is no valid token yields a token of kind
// tkInvalid (0), and the caller turns that into its own message. An unrecognised character leaves
// the read position where it is, so callers stop reading at the first invalid token.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

// Token kinds. The comparison kinds tkEqual..tkGreaterEqual are contiguous, and so are
// tkStar/tkSlash and tkPlus/tkMinus: the parser tests them as ranges.
enum : uint8_t {
  tkInvalid = 0,
  tkEnd = 1,
  tkString = 2,
  tkInteger = 3,
  tkFloat = 4,
  tkIdentifier = 5,
  tkKeyword = 6,
  tkAssign = 7,        // :=
  tkEqual = 8,         // =
  tkNotEqual = 9,      // <>
  tkLess = 10,         // <
  tkGreater = 11,      // >
  tkLessEqual = 12,    // <=
  tkGreaterEqual = 13, // >=
  tkOpenParen = 14,
  tkCloseParen = 15,
  tkOpenBracket = 16,
  tkCloseBracket = 17,
  tkColon = 18,
  tkSemicolon = 19,
  tkDot = 20,
  tkDotDot = 21,
  tkComma = 22,
  tkStar = 23,
  tkSlash = 24,
  tkPlus = 25,
  tkMinus = 26,
  tkHash = 27, // "#" directive marker
};

// Reserved word ids (TDSPasToken::Keyword); kwDebug is "debug" written after a "#".
enum : uint8_t {
  kwNone = 0,
  kwExit = 1, kwCase, kwOf, kwFunction, kwProcedure, kwConstructor, kwDestructor, kwWhile,
  kwRepeat, kwUntil, kwFor, kwBreak, kwContinue, kwDo, kwTo, kwDownto, kwIf, kwThen, kwElse,
  kwArgs, kwGlobal, kwVar, kwConst, kwTrue, kwFalse, kwBegin, kwEnd, kwArray, kwAnd, kwOr, kwXor,
  kwNot, kwDiv, kwMod, kwShl, kwShr, kwTry, kwExcept, kwFinally, kwType, kwRecord, kwClass,
  kwPacked, kwPrivate, kwProtected, kwPublic, kwSelf = 47,
  kwDebug = 48,
};

// The reserved word of an id 1..47 in lower case, or an empty view.
std::string_view KeywordText(uint8_t id);
// The id of a reserved word (ASCII case ignored), or kwNone.
uint8_t KeywordId(std::string_view text);

class TDSToken {
public:
  virtual ~TDSToken() = default;
  virtual void Clear();
  virtual void Assign(const TDSToken& source);

  int32_t Position = 0;  // 1-based index of the first character in the source
  std::string Text;      // source text; the decoded value for string literals
  int32_t IntValue = 0;  // value of an integer literal, 0 otherwise
  float FloatValue = 0;  // value of a float literal
  uint8_t Kind = tkInvalid;
  int32_t Column = 0;
  int32_t Line = 0;
};

class TDSPasToken : public TDSToken {
public:
  void Clear() override;
  void Assign(const TDSToken& source) override;

  uint8_t Keyword = kwNone;
};

class TDSTokenizer {
public:
  TDSTokenizer();
  virtual ~TDSTokenizer();
  TDSTokenizer(const TDSTokenizer&) = delete;
  TDSTokenizer& operator=(const TDSTokenizer&) = delete;

  // Stores the text and reads its first token into the lookahead; call Next once more to make
  // it the current token.
  void SetText(std::string text);
  // Shifts the window (previous <- current <- lookahead) and scans a new lookahead; returns
  // the new current token's kind.
  uint8_t Next();
  bool Match(uint8_t kind);
  bool MatchText(std::string_view text); // ASCII case ignored
  uint8_t Take();

  const TDSToken& Previous() const { return *FPrevious; }
  const TDSToken& Current() const { return *FCurrent; }
  const TDSToken& Lookahead() const { return *FNext; }
  const std::string& SourceText() const { return FText; }
  int32_t ReadPosition() const { return FPos; }

  // Reading ahead: a saved state holds the read position and copies of the three tokens; after
  // any number of Next calls, RestoreState returns the tokenizer to it.
  struct TState {
    int32_t Pos = 1, LineStart = 1, Line = 0;
    std::unique_ptr<TDSToken> Previous, Current, Next;
  };
  TState SaveState() const;
  void RestoreState(TState& state);

protected:
  // Creates the three tokens of the window. Each constructor calls its own class's version, so
  // a derived tokenizer's constructor replaces the base tokens with its own kind.
  virtual void CreateTokens();
  // A token of the kind CreateTokens makes.
  virtual std::unique_ptr<TDSToken> NewToken() const { return std::make_unique<TDSToken>(); }
  // Reads the token at the read position into the given token.
  virtual void Scan(TDSToken& token);

  void SkipBlanks();
  char At(int32_t pos) const { return pos >= 1 && pos <= Length() ? FText[pos - 1] : '\0'; }
  int32_t Length() const { return static_cast<int32_t>(FText.size()); }

  std::string FText;
  int32_t FPos = 1;       // 1-based read position
  int32_t FLineStart = 1; // index at which the current line starts (the line feed's own index)
  int32_t FLine = 0;
  std::unique_ptr<TDSToken> FPrevious, FCurrent, FNext;

private:
  void ScanString(TDSToken& token);
  void ScanNumber(TDSToken& token);
};

class TDSPasTokenizer : public TDSTokenizer {
public:
  TDSPasTokenizer();
  bool MatchKeyword(uint8_t keyword);
  // Keyword id of the current token (0 when it is no keyword).
  uint8_t CurrentKeyword() const;
  uint8_t LookaheadKeyword() const;
  static uint8_t KeywordOf(const TDSToken& token);

protected:
  void CreateTokens() override;
  std::unique_ptr<TDSToken> NewToken() const override { return std::make_unique<TDSPasToken>(); }
  void Scan(TDSToken& token) override;
};

} // namespace kvr
