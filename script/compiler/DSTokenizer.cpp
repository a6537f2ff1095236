/*
 * Turns script source text into tokens, seen through a window of three: previous, current and
 * next. Next rotates the window and has Scan fill the freed slot, so the read position is always
 * one token ahead of the current one. Scan skips blanks and comments, then hands strings and
 * numbers to their own scanners; bad input becomes a tkInvalid token. The Pascal tokenizer wraps
 * Scan to turn identifiers into keywords, and needs its own token type in all three slots. SetText
 * must come first, followed by one Next to make the first token current.
 */
#include "script/compiler/DSTokenizer.h"

#include "core/rtl/RtlStrings.h"

#include <array>
#include <charconv>
#include <system_error>

namespace kvr {

namespace {

// Indexed by keyword id, so the order must match the kw constants. Entries must be lower case,
// since KeywordId files them under their first character minus 'a'.
constexpr std::array<std::string_view, 48> kKeywords = {
    "",         "exit",     "case",      "of",      "function", "procedure", "constructor",
    "destructor", "while",  "repeat",    "until",   "for",      "break",     "continue",
    "do",       "to",       "downto",    "if",      "then",     "else",      "args",
    "global",   "var",      "const",     "true",    "false",    "begin",     "end",
    "array",    "and",      "or",        "xor",     "not",      "div",       "mod",
    "shl",      "shr",      "try",       "except",  "finally",  "type",      "record",
    "class",    "packed",   "private",   "protected", "public", "self"};

// Only ASCII letters count, whatever the locale. A byte above 127 is therefore invalid outside
// strings and comments.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

std::string_view KeywordText(uint8_t id) {
  return id >= 1 && id <= kwSelf ? kKeywords[id] : std::string_view();
}

// Returns kwNone for text that is no keyword. The length limits must be widened if a shorter or
// longer keyword joins the table.
uint8_t KeywordId(std::string_view text) {
  if (text.size() < 2 || text.size() > 11) return kwNone; // "do" .. "constructor"
  // The keywords by first letter; length and the folded comparison decide among those.
  static const std::array<std::array<uint8_t, 8>, 26> byLetter = [] {
    std::array<std::array<uint8_t, 8>, 26> t{};
    for (uint8_t id = 1; id <= kwSelf; ++id) {
      auto& row = t[size_t(kKeywords[id][0] - 'a')];
      // A row takes eight ids and a ninth would be dropped without notice. The fullest rows, such
      // as c and t, hold five now.
      for (uint8_t& slot : row)
        if (!slot) {
          slot = id;
          break;
        }
    }
    return t;
  }();
  // Setting bit 0x20 folds upper case to lower. Characters below 'a' wrap round to huge unsigned
  // values, so the single test against 26 rejects everything that is not a letter.
  const unsigned first = unsigned(uint8_t(text[0]) | 0x20u) - 'a';
  if (first >= 26) return kwNone;
  for (uint8_t id : byLetter[first]) {
    if (!id) break;
    const std::string_view k = kKeywords[id];
    if (k.size() == text.size() && SameText(k, text)) return id;
  }
  return kwNone;
}

// ---------------------------------------------------------------------------------------------

void TDSToken::Clear() {
  Text.clear();
  IntValue = 0;
  FloatValue = 0;
  Kind = tkInvalid;
  Column = 0;
  Line = 0;
  Position = 0;
}

void TDSToken::Assign(const TDSToken& source) {
  Position = source.Position;
  Text = source.Text;
  IntValue = source.IntValue;
  FloatValue = source.FloatValue;
  Kind = source.Kind;
  Column = source.Column;
  Line = source.Line;
}

void TDSPasToken::Clear() {
  Keyword = kwNone;
  TDSToken::Clear();
}

// Accepts a plain token too, which then counts as having no keyword.
void TDSPasToken::Assign(const TDSToken& source) {
  auto* pas = dynamic_cast<const TDSPasToken*>(&source);
  Keyword = pas ? pas->Keyword : uint8_t{kwNone};
  TDSToken::Assign(source);
}

// ---------------------------------------------------------------------------------------------

TDSTokenizer::TDSTokenizer() {
  // The call is qualified because a derived class does not exist yet at this point; a derived
  // tokenizer has to replace the tokens in its own constructor.
  TDSTokenizer::CreateTokens();
  FPrevious->Clear();
  FCurrent->Clear();
  FNext->Clear();
}

TDSTokenizer::~TDSTokenizer() = default;

void TDSTokenizer::CreateTokens() {
  FPrevious = std::make_unique<TDSToken>();
  FCurrent = std::make_unique<TDSToken>();
  FNext = std::make_unique<TDSToken>();
}

// Positions count from 1 and lines from 0. The single Next only fills the lookahead: the current
// token stays blank, with kind tkInvalid, until the caller calls Next again.
void TDSTokenizer::SetText(std::string text) {
  FPrevious->Clear();
  FCurrent->Clear();
  FNext->Clear();
  FLine = 0;
  FPos = 1;
  FLineStart = 1;
  FText = std::move(text);
  Next();
}

uint8_t TDSTokenizer::Next() {
  // The three tokens rotate (all are of the kind CreateTokens made), so no text is copied; the
  // old previous token becomes the one that is scanned next.
  std::swap(FPrevious, FCurrent);
  std::swap(FCurrent, FNext);
  // Scan leaves fields it has no value for untouched, so the recycled token must be emptied first
  // or old text and numbers would show through.
  FNext->Clear();
  Scan(*FNext);
  return FCurrent->Kind;
}

// Copies the window and the read position for backtracking. The source text is not part of the
// state, so a state is only meaningful while the same text is loaded.
TDSTokenizer::TState TDSTokenizer::SaveState() const {
  TState s;
  s.Pos = FPos;
  s.LineStart = FLineStart;
  s.Line = FLine;
  s.Previous = NewToken();
  s.Previous->Assign(*FPrevious);
  s.Current = NewToken();
  s.Current->Assign(*FCurrent);
  s.Next = NewToken();
  s.Next->Assign(*FNext);
  return s;
}

// Assigns into the existing tokens instead of taking over the saved ones, so one state can be
// restored repeatedly.
void TDSTokenizer::RestoreState(TState& state) {
  FPos = state.Pos;
  FLineStart = state.LineStart;
  FLine = state.Line;
  if (state.Previous) FPrevious->Assign(*state.Previous);
  if (state.Current) FCurrent->Assign(*state.Current);
  if (state.Next) FNext->Assign(*state.Next);
}

bool TDSTokenizer::Match(uint8_t kind) {
  if (FCurrent->Kind != kind) return false;
  Next();
  return true;
}

// Compares the text alone, ignoring case and kind, so a string literal with the same content
// matches as well.
bool TDSTokenizer::MatchText(std::string_view text) {
  if (!SameText(FCurrent->Text, text)) return false;
  Next();
  return true;
}

// Returns the kind of the token being consumed, whereas Next returns the kind of the one that
// becomes current.
uint8_t TDSTokenizer::Take() {
  const uint8_t kind = FCurrent->Kind;
  Next();
  return kind;
}

// Newlines inside comments are counted too, so later tokens keep correct line numbers. A brace
// comment does not nest, and an unclosed one runs to the end of the text.
void TDSTokenizer::SkipBlanks() {
  const int32_t len = Length();
  while (FPos <= len) {
    const char c = At(FPos);
    if (c == ' ' || c == '\t' || c == '\r') {
      ++FPos;
    } else if (c == '\n') {
      ++FLine;
      FLineStart = FPos;
      ++FPos;
    } else if (c == '/' && At(FPos + 1) == '/') {
      FPos += 2;
      while (FPos <= len && At(FPos) != '\n') ++FPos;
      if (FPos <= len) {
        ++FLine;
        FLineStart = FPos;
        ++FPos;
      }
    } else if (c == '{') {
      ++FPos;
      while (FPos <= len && At(FPos) != '}') {
        if (At(FPos) == '\n') {
          ++FLine;
          FLineStart = FPos;
        }
        ++FPos;
      }
      if (FPos <= len) ++FPos; // the closing brace
    } else {
      break;
    }
  }
}

void TDSTokenizer::Scan(TDSToken& token) {
  SkipBlanks();
  token.Position = FPos;
  token.Column = FPos - FLineStart;
  token.Line = FLine;
  if (FPos > Length()) {
    // The position does not move, so every further scan yields tkEnd again.
    token.Kind = tkEnd;
    return;
  }
  const int32_t start = FPos;
  const char c = At(FPos);
  const char n = At(FPos + 1);
  auto one = [&](uint8_t kind, int width) {
    token.Kind = kind;
    FPos += width;
  };
  if (IsLetter(c) || c == '_') {
    while (IsIdentChar(At(FPos))) ++FPos;
    token.Kind = tkIdentifier;
  } else if (c == '\'' || c == '"' || (c == '#' && IsDigit(n))) {
    ScanString(token);
    return; // Text holds the decoded value
  } else if (c == '#') {
    one(tkHash, 1);
  } else if (IsDigit(c) || c == '$' || (c == '.' && IsDigit(n))) {
    ScanNumber(token);
  } else {
    switch (c) {
    case '.': one(n == '.' ? tkDotDot : tkDot, n == '.' ? 2 : 1); break;
    case ':': one(n == '=' ? tkAssign : tkColon, n == '=' ? 2 : 1); break;
    case '<':
      if (n == '=') one(tkLessEqual, 2);
      else if (n == '>') one(tkNotEqual, 2);
      else one(tkLess, 1);
      break;
    case '>': one(n == '=' ? tkGreaterEqual : tkGreater, n == '=' ? 2 : 1); break;
    case '=': one(tkEqual, 1); break;
    case '(': one(tkOpenParen, 1); break;
    case ')': one(tkCloseParen, 1); break;
    case '[': one(tkOpenBracket, 1); break;
    case ']': one(tkCloseBracket, 1); break;
    case ';': one(tkSemicolon, 1); break;
    case ',': one(tkComma, 1); break;
    case '*': one(tkStar, 1); break;
    case '/': one(tkSlash, 1); break;
    case '+': one(tkPlus, 1); break;
    case '-': one(tkMinus, 1); break;
    default:
      // Scanning again gives the same invalid token, so a caller that loops must stop on
      // tkInvalid.
      token.Kind = tkInvalid; // the read position stays on the character
      return;
    }
  }
  // FPos counts from 1 and std::string from 0, hence start - 1. Text is the source spelling, also
  // for numbers.
  token.Text.assign(FText, static_cast<size_t>(start - 1), static_cast<size_t>(FPos - start));
}

// Each round takes an optional #code and then a quoted run, joining them without blanks between.
// 'a'#13'b' is one token of three characters, but #13#10 is two tokens, as no quoted run follows
// the first code.
void TDSTokenizer::ScanString(TDSToken& token) {
  const int32_t len = Length();
  std::string value;
  token.Kind = tkString;
  for (;;) {
    if (At(FPos) == '#') {
      ++FPos;
      if (!IsDigit(At(FPos))) {
        token.Kind = tkInvalid;
        break;
      }
      int code = 0;
      while (IsDigit(At(FPos))) {
        // Digits past the limit are skipped without being added, so a long run cannot overflow
        // code: it stops growing once above 255.
        if (code <= 255) code = code * 10 + (At(FPos) - '0');
        ++FPos;
      }
      if (code > 255 || IsIdentChar(At(FPos))) {
        token.Kind = tkInvalid;
        break;
      }
      value.push_back(static_cast<char>(code));
    }
    const char q = At(FPos);
    if (FPos > len || (q != '\'' && q != '"')) break; // a step without a quoted run ends it
    ++FPos;
    bool closed = false;
    while (FPos <= len) {
      const char ch = At(FPos);
      if (ch == q) {
        // A doubled quote stands for one: 'it''s' gives it's. The other quote character needs no
        // doubling.
        if (At(FPos + 1) == q && FPos + 1 <= len) {
          value.push_back(q);
          FPos += 2;
          continue;
        }
        ++FPos;
        closed = true;
        break;
      }
      if (ch == '\n') {
        ++FLine;
        FLineStart = FPos;
      }
      value.push_back(ch);
      ++FPos;
    }
    if (!closed) {
      token.Kind = tkInvalid;
      break;
    }
  }
  token.Text = std::move(value);
}

void TDSTokenizer::ScanNumber(TDSToken& token) {
  const int32_t start = FPos;
  auto finish = [&](uint8_t kind) {
    // A letter directly after a number spoils it: 12ab gives an invalid token 12, and ab is
    // scanned next.
    token.Kind = IsLetter(At(FPos)) ? uint8_t{tkInvalid} : kind;
    if (token.Kind != tkInteger) token.IntValue = 0;
  };
  if (At(FPos) == '$') {
    ++FPos;
    uint32_t value = 0;
    // Unsigned arithmetic wraps, keeping the low 32 bits: $FFFFFFFF becomes -1 and $80000000 the
    // lowest integer.
    for (int d; (d = HexDigit(At(FPos))) >= 0; ++FPos) value = value * 16u + static_cast<uint32_t>(d);
    token.IntValue = static_cast<int32_t>(value);
    finish(tkInteger);
    return;
  }
  if (At(FPos) == '0' && (At(FPos + 1) == 'b' || At(FPos + 1) == 'B')) {
    FPos += 2;
    uint32_t value = 0;
    for (; At(FPos) == '0' || At(FPos) == '1'; ++FPos) value = value * 2u + static_cast<uint32_t>(At(FPos) - '0');
    token.IntValue = static_cast<int32_t>(value);
    // The shared check looks for letters only, so a digit such as the 2 in 0b12 has to be refused
    // here.
    if (IsDigit(At(FPos))) {
      token.Kind = tkInvalid;
      token.IntValue = 0;
      return;
    }
    finish(tkInteger);
    return;
  }
  uint64_t value = 0;
  bool tooBig = false;
  while (IsDigit(At(FPos))) {
    value = value * 10 + static_cast<uint64_t>(At(FPos) - '0');
    // Pinning the value just above the limit keeps the 64-bit sum from overflowing however many
    // digits follow. It is no error yet, because the digits may turn out to be the whole part of a
    // float.
    if (value > 2147483647u) tooBig = true, value = 2147483648u;
    ++FPos;
  }
  // Two dots are a range, so 1..5 scans as 1, the range sign and 5, while 1.5 is a float.
  if (At(FPos) == '.' && At(FPos + 1) != '.') {
    ++FPos;
    while (IsDigit(At(FPos))) ++FPos;
    const char* first = FText.data() + (start - 1);
    const char* last = FText.data() + (FPos - 1);
    float f = 0;
    auto [end, ec] = std::from_chars(first, last, f, std::chars_format::fixed);
    token.FloatValue = f;
    finish(tkFloat);
    // Must follow finish, which sets the kind. A number outside the range of float ends up here
    // with value 0.
    if (ec != std::errc() || end != last) token.Kind = tkInvalid;
    return;
  }
  token.IntValue = tooBig ? 0 : static_cast<int32_t>(value);
  finish(tkInteger);
  if (tooBig) token.Kind = tkInvalid;
}

// ---------------------------------------------------------------------------------------------

TDSPasTokenizer::TDSPasTokenizer() {
  // The base constructor made plain tokens; they are replaced before any scan because Scan casts
  // each token to TDSPasToken unchecked.
  TDSPasTokenizer::CreateTokens();
  FPrevious->Clear();
  FCurrent->Clear();
  FNext->Clear();
}

void TDSPasTokenizer::CreateTokens() {
  FPrevious = std::make_unique<TDSPasToken>();
  FCurrent = std::make_unique<TDSPasToken>();
  FNext = std::make_unique<TDSPasToken>();
}

// Takes a token from anywhere, hence the checked cast, unlike the two window lookups below.
uint8_t TDSPasTokenizer::KeywordOf(const TDSToken& token) {
  if (token.Kind != tkKeyword) return kwNone;
  auto* pas = dynamic_cast<const TDSPasToken*>(&token);
  return pas ? pas->Keyword : uint8_t{kwNone};
}

// The window's tokens are the ones CreateTokens made: Pascal tokens.
uint8_t TDSPasTokenizer::CurrentKeyword() const {
  return FCurrent->Kind == tkKeyword ? static_cast<const TDSPasToken&>(*FCurrent).Keyword : uint8_t{kwNone};
}
uint8_t TDSPasTokenizer::LookaheadKeyword() const {
  return FNext->Kind == tkKeyword ? static_cast<const TDSPasToken&>(*FNext).Keyword : uint8_t{kwNone};
}

bool TDSPasTokenizer::MatchKeyword(uint8_t keyword) {
  // Without the kwNone test, asking for kwNone would match and consume any token that is not a
  // keyword.
  if (keyword == kwNone || CurrentKeyword() != keyword) return false;
  Next();
  return true;
}

// Relies on receiving a Pascal token. Text keeps the source spelling, so BEGIN is a keyword whose
// text is still BEGIN.
void TDSPasTokenizer::Scan(TDSToken& token) {
  auto& pas = static_cast<TDSPasToken&>(token);
  TDSTokenizer::Scan(token);
  if (token.Kind == tkHash) {
    // The word after the hash is scanned into the same token, whose position is then that of the
    // word. #debug becomes one keyword; #foo stays a tkHash whose text is foo.
    token.Clear();
    TDSTokenizer::Scan(token);
    if (token.Kind == tkIdentifier && SameText(token.Text, "debug")) {
      token.Kind = tkKeyword;
      pas.Keyword = kwDebug;
    } else {
      token.Kind = tkHash;
      pas.Keyword = kwNone;
    }
    return;
  }
  if (token.Kind == tkIdentifier) {
    const uint8_t id = KeywordId(token.Text);
    if (id != kwNone) {
      token.Kind = tkKeyword;
      pas.Keyword = id;
    }
  }
}

} // namespace kvr
