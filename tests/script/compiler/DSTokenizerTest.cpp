/*
 * Checks how the tokenizer splits Pascal-like script text into tokens with kind, text, value,
 * keyword and source position. A caller sets the text and then calls Next once before the first
 * token is current; from there the tokenizer keeps a window of previous, current and next token.
 * Many table tests go through Lex, which gathers tokens up to the end or the first invalid one.
 * The tests for numbers, positions, matching and saved states drive the tokenizer directly, since
 * they need values or steps that Lex does not keep.
 */
#include "script/compiler/DSTokenizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvr {
namespace {

// A copy of the token fields the tests compare. The float value is not among them, so the number
// test reads it from the tokenizer.
struct Tok {
  uint8_t Kind;
  std::string Text;
  int32_t Int = 0;
  uint8_t Keyword = 0;
};

// The closing tkEnd or tkInvalid is part of the result, so a text of two tokens gives three
// entries. The limit bounds the loop should neither of them turn up.
std::vector<Tok> Lex(const std::string& text, size_t limit = 32) {
  TDSPasTokenizer t;
  t.SetText(text);
  t.Next();
  std::vector<Tok> out;
  while (out.size() < limit) {
    // This is a reference into the tokenizer, so its fields are copied out before Next moves on.
    const TDSToken& c = t.Current();
    out.push_back({c.Kind, c.Text, c.IntValue, t.CurrentKeyword()});
    // An invalid character is not skipped, so reading on would return the same token until the
    // limit.
    if (c.Kind == tkEnd || c.Kind == tkInvalid) break;
    t.Next();
  }
  return out;
}

std::vector<uint8_t> Kinds(const std::string& text) {
  std::vector<uint8_t> k;
  for (const Tok& t : Lex(text)) k.push_back(t.Kind);
  return k;
}

TEST(DSTokenizer, OperatorsAndPunctuation) {
  struct Case {
    const char* Text;
    // Ends with tkEnd or tkInvalid, as Lex includes it. The rows show that the longest operator
    // wins: "<>=" is "<>" and "=", while "1..5" keeps its two dots together and does not read "1."
    // as a float. A blank splits ":" from "=". An unclosed brace comment runs to the end without
    // an error, and "(*" opens no comment.
    std::vector<uint8_t> Kinds;
  } cases[] = {
      {"", {tkEnd}},
      {"a:=b", {tkIdentifier, tkAssign, tkIdentifier, tkEnd}},
      {"a: =b", {tkIdentifier, tkColon, tkEqual, tkIdentifier, tkEnd}},
      {"= <> < > <= >=", {tkEqual, tkNotEqual, tkLess, tkGreater, tkLessEqual, tkGreaterEqual, tkEnd}},
      {"()[];,.*/+-", {tkOpenParen, tkCloseParen, tkOpenBracket, tkCloseBracket, tkSemicolon, tkComma, tkDot,
                       tkStar, tkSlash, tkPlus, tkMinus, tkEnd}},
      {"1..5", {tkInteger, tkDotDot, tkInteger, tkEnd}},
      {"a.b", {tkIdentifier, tkDot, tkIdentifier, tkEnd}},
      {"<>=", {tkNotEqual, tkEqual, tkEnd}},
      {"x // comment\ny", {tkIdentifier, tkIdentifier, tkEnd}},
      {"x // to the end", {tkIdentifier, tkEnd}},
      {"x { never closed", {tkIdentifier, tkEnd}},
      {"(* x *)", {tkOpenParen, tkStar, tkIdentifier, tkStar, tkCloseParen, tkEnd}},
      {"_a1 b_2", {tkIdentifier, tkIdentifier, tkEnd}},
      {"a ? b", {tkIdentifier, tkInvalid}},
      {"\x01", {tkInvalid}},
  };
  for (const Case& c : cases) EXPECT_EQ(Kinds(c.Text), c.Kinds) << c.Text;
}

TEST(DSTokenizer, IdentifierTextAndInvalidCharacterDoesNotAdvance) {
  TDSPasTokenizer t;
  t.SetText("abc ?");
  EXPECT_EQ(t.Current().Kind, tkInvalid); // nothing current before the first Next
  EXPECT_EQ(t.Next(), tkIdentifier);
  EXPECT_EQ(t.Current().Text, "abc");
  EXPECT_EQ(t.Next(), tkInvalid);
  EXPECT_EQ(t.Current().Text, "");
  // Positions count from 1: the "?" is the fifth character of "abc ?".
  EXPECT_EQ(t.Current().Position, 5);
  t.Next();
  EXPECT_EQ(t.Current().Kind, tkInvalid); // the "?" is read again
  EXPECT_EQ(t.Current().Position, 5);
}

TEST(DSTokenizer, StringLiterals) {
  struct Case {
    const char* Text;
    // A doubled quote of the enclosing kind stands for one, and the other kind needs no doubling.
    // Quoted parts and character codes that touch form one token, whereas a blank between them
    // makes two. Two codes in a row stay apart, so "#13#10" gives two tokens, but an empty pair of
    // quotes between them joins them into one.
    std::vector<std::pair<uint8_t, std::string>> Tokens; // kind, decoded text
  } cases[] = {
      {"'it''s'", {{tkString, "it's"}}},
      {"\"say \"\"hi\"\"\"", {{tkString, "say \"hi\""}}},
      {"'a \" b'", {{tkString, "a \" b"}}},
      {"'a' 'b'", {{tkString, "a"}, {tkString, "b"}}},
      {"'a'\"b\"", {{tkString, "ab"}}},
      {"'a''b'", {{tkString, "a'b"}}},
      {"'a'#13'b'", {{tkString, "a\rb"}}},
      {"#13''#10", {{tkString, "\r\n"}}},
      {"#13#10", {{tkString, "\r"}, {tkString, "\n"}}},
      {"#65''#66", {{tkString, "AB"}}},
      {"#65#66", {{tkString, "A"}, {tkString, "B"}}},
      {"#255", {{tkString, "\xff"}}},
      {"#0", {{tkString, std::string(1, '\0')}}},
      {"''", {{tkString, ""}}},
      {"'line\nnext'", {{tkString, "line\nnext"}}},
  };
  for (const Case& c : cases) {
    auto toks = Lex(c.Text);
    // One more than the table lists, for the closing tkEnd. It is an ASSERT because the loop below
    // indexes the tokens by the table.
    ASSERT_EQ(toks.size(), c.Tokens.size() + 1) << c.Text;
    for (size_t i = 0; i < c.Tokens.size(); ++i) {
      EXPECT_EQ(toks[i].Kind, c.Tokens[i].first) << c.Text;
      EXPECT_EQ(toks[i].Text, c.Tokens[i].second) << c.Text;
    }
    EXPECT_EQ(toks.back().Kind, tkEnd) << c.Text;
  }
}

TEST(DSTokenizer, InvalidStringLiterals) {
  // A character code must fit in a byte, so 255 is the largest, and no letter or underscore may
  // follow it directly. The other texts lack the closing quote or the digits after "#"; one bad
  // part spoils the whole literal, even after a complete 'a'.
  for (const char* text : {"#256", "#65x", "#65_", "'open", "'a'#", "'a'#x", "\"open'", "#999999999999"})
    EXPECT_EQ(Lex(text).front().Kind, tkInvalid) << text;
}

TEST(DSTokenizer, Numbers) {
  // Decimal numbers stop at 2147483647 and larger ones are invalid, but hexadecimal ones keep
  // their low 32 bits: "$1ffffffff" becomes 0xFFFFFFFF, which is -1. Binary "0b101" is 4 + 1 = 5.
  // An invalid number has the value 0, and in rows such as "12ab" its text ends before the
  // character that did not fit.
  struct Case {
    const char* Text;
    uint8_t Kind;
    int32_t Int;
    float Float;
    const char* TokenText;
  } cases[] = {
      {"0", tkInteger, 0, 0, "0"},
      {"2147483647", tkInteger, 2147483647, 0, "2147483647"},
      {"2147483648", tkInvalid, 0, 0, "2147483648"},
      {"99999999999999999999", tkInvalid, 0, 0, "99999999999999999999"},
      {"$FF", tkInteger, 255, 0, "$FF"},
      {"$ff", tkInteger, 255, 0, "$ff"},
      {"$ffffffff", tkInteger, -1, 0, "$ffffffff"},
      {"$1ffffffff", tkInteger, -1, 0, "$1ffffffff"}, // wraps in 32 bits
      {"$", tkInteger, 0, 0, "$"},
      {"$FG", tkInvalid, 0, 0, "$F"},
      {"0b101", tkInteger, 5, 0, "0b101"},
      {"0B11", tkInteger, 3, 0, "0B11"},
      {"0b", tkInteger, 0, 0, "0b"},
      {"0b102", tkInvalid, 0, 0, ""},
      {"0b10a", tkInvalid, 0, 0, ""},
      {"0x10", tkInvalid, 0, 0, "0"},
      {"12ab", tkInvalid, 0, 0, "12"},
      {"1.5", tkFloat, 0, 1.5f, "1.5"},
      {"1.", tkFloat, 0, 1.0f, "1."},
      {".5", tkFloat, 0, 0.5f, ".5"},
      {"0.1", tkFloat, 0, 0.1f, "0.1"},
      {"1.5e3", tkInvalid, 0, 0, "1.5"},
  };
  for (const Case& c : cases) {
    TDSPasTokenizer t;
    t.SetText(c.Text);
    t.Next();
    EXPECT_EQ(t.Current().Kind, c.Kind) << c.Text;
    EXPECT_EQ(t.Current().IntValue, c.Int) << c.Text;
    if (c.Kind == tkFloat) {
      // Exact comparison is intended: "0.1" has to give the same float as the literal 0.1f.
      EXPECT_EQ(t.Current().FloatValue, c.Float) << c.Text;
    }
    // Rows with an empty TokenText leave the text of the token unchecked.
    if (*c.TokenText) {
      EXPECT_EQ(t.Current().Text, c.TokenText) << c.Text;
    }
  }
}

TEST(DSTokenizer, Keywords) {
  // Every reserved word maps to its id in any spelling; the text keeps the source spelling.
  const char* words[] = {"exit",  "case",  "of",    "function", "procedure", "constructor", "destructor",
                         "while", "repeat", "until", "for",     "break",     "continue",    "do",
                         "to",    "downto", "if",    "then",    "else",      "args",        "global",
                         "var",   "const", "true",  "false",   "begin",     "end",         "array",
                         "and",   "or",    "xor",   "not",     "div",       "mod",         "shl",
                         "shr",   "try",   "except", "finally", "type",     "record",      "class",
                         "packed", "private", "protected", "public", "self"};
  // Ids start at 1 and follow the order of the list, hence the index id - 1. Moving a word in the
  // list would shift the ids expected after it.
  for (uint8_t id = 1; id <= 47; ++id) {
    std::string upper = words[id - 1];
    for (char& ch : upper) ch = static_cast<char>(ch - 32);
    for (const std::string& w : {std::string(words[id - 1]), upper}) {
      auto toks = Lex(w);
      EXPECT_EQ(toks[0].Kind, tkKeyword) << w;
      EXPECT_EQ(toks[0].Keyword, id) << w;
      EXPECT_EQ(toks[0].Text, w);
    }
  }
  auto b = Lex("Begin");
  EXPECT_EQ(b[0].Keyword, kwBegin);
  EXPECT_EQ(b[0].Text, "Begin");
  // "beginx" shows that a reserved word must match in full, and "debug" is a keyword only after
  // "#", as the next test shows.
  for (const char* ident : {"program", "unit", "uses", "nil", "string", "integer", "beginx", "debug"}) {
    auto toks = Lex(ident);
    EXPECT_EQ(toks[0].Kind, tkIdentifier) << ident;
    EXPECT_EQ(toks[0].Keyword, kwNone) << ident;
  }
}

TEST(DSTokenizer, DebugDirective) {
  // The "#" and the word after it form one token whose text is the word alone, in its source
  // spelling, with blanks allowed between them. Any word but "debug" leaves the kind at tkHash,
  // and even "begin" is then not reported as a keyword.
  struct Case {
    const char* Text;
    uint8_t Kind;
    uint8_t Keyword;
    const char* TokenText;
  } cases[] = {
      {"#debug", tkKeyword, kwDebug, "debug"},
      {"#DEBUG", tkKeyword, kwDebug, "DEBUG"},
      {"#  Debug", tkKeyword, kwDebug, "Debug"},
      {"#other", tkHash, kwNone, "other"},
      {"#begin", tkHash, kwNone, "begin"},
      {"#", tkHash, kwNone, ""},
  };
  for (const Case& c : cases) {
    auto toks = Lex(c.Text);
    EXPECT_EQ(toks[0].Kind, c.Kind) << c.Text;
    EXPECT_EQ(toks[0].Keyword, c.Keyword) << c.Text;
    EXPECT_EQ(toks[0].Text, c.TokenText) << c.Text;
    // The word was consumed together with the "#", so nothing but the end follows.
    EXPECT_EQ(toks[1].Kind, tkEnd) << c.Text;
  }
  // The plain tokenizer knows no directive: "#" and the word stay two tokens.
  TDSTokenizer plain;
  plain.SetText("#debug");
  EXPECT_EQ(plain.Next(), tkHash);
  EXPECT_EQ(plain.Next(), tkIdentifier);
}

TEST(DSTokenizer, LinesAndColumns) {
  TDSPasTokenizer t;
  t.SetText("ab cd\nef\n  {one\ntwo\nthree}gh 'x\ny' z");
  struct Want {
    const char* Text;
    int32_t Line, Column, Position;
  } want[] = {
      {"ab", 0, 0, 1},  {"cd", 0, 3, 4},       {"ef", 1, 1, 7},
      {"gh", 4, 7, 27}, {"x\ny", 4, 10, 30},    {"z", 5, 4, 36},
  };
  t.Next();
  for (const Want& w : want) {
    EXPECT_EQ(t.Current().Text, w.Text);
    EXPECT_EQ(t.Current().Line, w.Line) << w.Text;
    EXPECT_EQ(t.Current().Column, w.Column) << w.Text;
    EXPECT_EQ(t.Current().Position, w.Position) << w.Text;
    t.Next();
  }
  EXPECT_EQ(t.Current().Kind, tkEnd);
}

TEST(DSTokenizer, WindowAndMatching) {
  TDSPasTokenizer t;
  t.SetText("begin x := 1 end");
  t.Next();
  // A single Next fills both the current token and the one after it.
  EXPECT_EQ(t.Lookahead().Text, "x");
  EXPECT_FALSE(t.Match(tkIdentifier));
  EXPECT_EQ(t.CurrentKeyword(), kwBegin); // a failed match leaves the window alone
  EXPECT_TRUE(t.MatchKeyword(kwBegin));
  EXPECT_EQ(t.Previous().Text, "begin");
  // Matches without regard to case, as the source has a small "x", and moves on when it succeeds.
  EXPECT_TRUE(t.MatchText("X"));
  // Take returns the kind of the token that was current and then advances, so ":=" is the previous
  // token afterwards and 1 the current one.
  EXPECT_EQ(t.Take(), tkAssign);
  EXPECT_EQ(t.Previous().Kind, tkAssign);
  EXPECT_EQ(t.Current().IntValue, 1);
  // The current token is still the number; "end" is next, and a match does not look that far
  // ahead.
  EXPECT_FALSE(t.MatchKeyword(kwEnd));
  EXPECT_TRUE(t.Match(tkInteger));
  EXPECT_TRUE(t.MatchKeyword(kwEnd));
  EXPECT_EQ(t.Current().Kind, tkEnd);
  // SetText starts over with a clean window.
  t.SetText("y");
  // The old tokens are dropped at once, and the new text has no current token until Next is
  // called.
  EXPECT_EQ(t.Current().Kind, tkInvalid);
  EXPECT_EQ(t.Previous().Text, "");
  EXPECT_EQ(t.Next(), tkIdentifier);
}

// Reading ahead and returning: the window, keywords and positions are those of the saved point,
// also across a line break.
TEST(DSTokenizer, SavedStateReturnsTheWindow) {
  TDSPasTokenizer t;
  t.SetText("a := b +\n end 'x'");
  t.Next();
  t.Next();  // at ":="
  // At this point the previous token is "a", the current one ":=" and the next one "b"; all three
  // must return after the restore.
  TDSTokenizer::TState saved = t.SaveState();
  t.Next();
  t.Next();
  t.Next();
  EXPECT_EQ(t.CurrentKeyword(), kwEnd);
  EXPECT_EQ(t.Current().Line, 1);
  // Goes back over the line break, so the line counter has to return from 1 to 0 as well.
  t.RestoreState(saved);
  EXPECT_EQ(t.Previous().Text, "a");
  EXPECT_EQ(t.Current().Kind, tkAssign);
  EXPECT_EQ(t.Lookahead().Text, "b");
  EXPECT_EQ(t.CurrentKeyword(), kwNone);
  std::vector<std::string> rest;
  // Calls Next before it records, so the list begins with "b" and not with the restored ":=". Each
  // entry is text@line:column, which shows that reading on after the restore counts lines and
  // columns correctly again.
  while (t.Next() != tkEnd) rest.push_back(t.Current().Text + "@" + std::to_string(t.Current().Line) + ":" +
                                           std::to_string(t.Current().Column));
  EXPECT_EQ(rest, (std::vector<std::string>{"b@0:5", "+@0:7", "end@1:2", "x@1:6"}));
}

} // namespace
} // namespace kvr
