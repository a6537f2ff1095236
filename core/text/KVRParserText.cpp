// The text form of the structured text document, the references between documents and the
// process-wide cache of referenced documents.
#include <memory>
#include <string>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRParserInternal.h"
#include "core/text/KVRParserLexer.h"
#include "core/text/KVRUtils.h"

namespace kvr {

// ---------------------------------------------------------------------------------------------
// Line classification
// ---------------------------------------------------------------------------------------------

namespace {

bool IsWordChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}
bool IsRegexSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r'; }

void AssignReplacingBrackets(std::string& Out, std::string_view In) {
  Out.assign(In);
  for (char& C : Out)
    if (C == '[' || C == ']') C = '.';
}

// The pairs "word = value" of a reference text, found the way the pattern (\w*)(\s|)=(\s|)([^;]*)
// finds them match after match: the word is the run of word characters directly before the "="
// (one blank may stand between), the value runs to the next ";" or the end.
bool ScanReferencePairs(std::string_view Inner, std::string& Url, std::string& Key) {
  bool Found = false;
  size_t From = 0;
  while (From < Inner.size()) {
    const size_t Eq = Inner.find('=', From);
    if (Eq == std::string_view::npos) break;
    size_t WordEnd = Eq;
    if (WordEnd > From && IsRegexSpace(Inner[WordEnd - 1])) --WordEnd;
    size_t WordBegin = WordEnd;
    while (WordBegin > From && IsWordChar(Inner[WordBegin - 1])) --WordBegin;
    size_t End = Inner.find(';', Eq + 1);
    if (End == std::string_view::npos) End = Inner.size();
    const std::string_view Word = Inner.substr(WordBegin, WordEnd - WordBegin);
    const std::string_view Val = TrimView(Inner.substr(Eq + 1, End - Eq - 1));
    if (SameText(Word, "refurl")) {
      Url.assign(Val);
      Found = true;
    } else if (SameText(Word, "refkey")) {
      Key.assign(Val);
      Found = true;
    }
    From = End;
  }
  return Found;
}

bool IsBlockKeyword(std::string_view S) {
  return SameText(S, "section.begin") || SameText(S, "section.end") || SameText(S, "struct.begin") ||
         SameText(S, "struct.end");
}

}  // namespace

void ParseLine(std::string_view LineText, TLexeme& Lexeme) {
  Lexeme.Key.clear();
  Lexeme.Value.clear();
  Lexeme.RefUrl.clear();
  Lexeme.RefKey.clear();
  std::string_view Line = TrimView(LineText);
  if (Line.empty() || Line.front() == '/') {
    Lexeme.Kind = TLexemeKind::Skip;
    return;
  }
  Lexeme.Kind = TLexemeKind::Other;
  const size_t Open = Line.find('{');
  if (Open != std::string_view::npos) {
    const size_t Close = Line.find('}');
    if (Close != std::string_view::npos) {
      const std::string_view Inner = Close > Open ? TrimView(Line.substr(Open + 1, Close - Open - 1)) : std::string_view();
      if (ScanReferencePairs(Inner, Lexeme.RefUrl, Lexeme.RefKey)) {
        Lexeme.Scratch.assign(TrimView(Line.substr(0, Open)));
        Lexeme.Scratch.append(TrimView(Line.substr(Close + 1)));
        Line = Lexeme.Scratch;
        Lexeme.Kind = TLexemeKind::Reference;
      }
    }
  }
  const size_t Eq = Line.find('=');
  if (Eq != std::string_view::npos) {
    AssignReplacingBrackets(Lexeme.Key, TrimView(Line.substr(0, Eq)));
    Lexeme.Value.assign(TrimView(Line.substr(Eq + 1)));
    Lexeme.Kind = TLexemeKind::Assignment;
    return;
  }
  const size_t Colon = Line.find(':');
  if (Colon != std::string_view::npos) {
    AssignReplacingBrackets(Lexeme.Value, TrimView(Line.substr(0, Colon)));
    Lexeme.Key.assign(TrimView(Line.substr(Colon + 1)));
    Lexeme.Kind = TLexemeKind::Block;
    return;
  }
  Lexeme.Key.assign(Line);
  if (IsBlockKeyword(Line)) Lexeme.Kind = TLexemeKind::Block;
}

std::vector<std::string_view> SplitParserLines(std::string_view Text) {
  const size_t Nul = Text.find('\0');
  if (Nul != std::string_view::npos) Text = Text.substr(0, Nul);
  std::vector<std::string_view> Lines;
  Lines.reserve(Text.size() / 24 + 1);
  const char* P = Text.data();
  const char* E = P + Text.size();
  while (P < E) {
    const char* Q = P;
    while (Q < E && *Q != '\r' && *Q != '\n') ++Q;
    Lines.emplace_back(P, static_cast<size_t>(Q - P));
    if (Q < E && *Q == '\r' && Q + 1 < E && Q[1] == '\n') ++Q;
    P = Q + 1;
  }
  return Lines;
}

// ---------------------------------------------------------------------------------------------
// The reference cache
// ---------------------------------------------------------------------------------------------

namespace {

struct TReferParser {
  std::string FileName;
  std::unique_ptr<TKVRParserEx> Document;
  bool Loading = false;  // its load is running: a reference to it now leads back to itself
};

std::vector<std::unique_ptr<TReferParser>> GReferCache;
int GReferScopes = 0;

// A resolution scope: the cache lives while any scope is open.
struct TReferScope {
  TReferScope() { ++GReferScopes; }
  ~TReferScope() {
    if (GReferScopes > 0) --GReferScopes;
    if (GReferScopes == 0) GReferCache.clear();
  }
  TReferScope(const TReferScope&) = delete;
  TReferScope& operator=(const TReferScope&) = delete;
};

// The configuration program's engine code logs nothing.
void ParserLog(const std::string& Message) {
  if (GetDebugConfigBuild()) return;
  DebugLogError(Message);
}

// The document of a referenced file, read once per outermost load; none when the file layer's
// confining routine refuses the name (it logs why) or the name leads back to a document whose load
// is still running.
TKVRParserEx* CachedDocument(const std::string& RefUrl) {
  std::string FileName;
  if (!ConfineFileName(RefUrl, FileName)) return nullptr;
  for (const auto& E : GReferCache) {
    if (SameText(E->FileName, FileName)) {
      if (E->Loading) {
        ParserLog("Parser reference leads back to itself: " + RefUrl);
        return nullptr;
      }
      return E->Document.get();
    }
  }
  // The entry is made before the load so that a file that refers to itself finds it loading.
  GReferCache.push_back(std::make_unique<TReferParser>());
  TReferParser* E = GReferCache.back().get();
  E->FileName = FileName;
  E->Document = std::make_unique<TKVRParserEx>();
  E->Loading = true;
  E->Document->LoadFromFile(FileName);
  E->Loading = false;
  return E->Document.get();
}

}  // namespace

bool TKVRParserStruct::ResolveReference() {
  if (!HasReference()) return false;
  TReferScope Scope;
  TKVRParserEx* Doc = FReference->RefUrl.empty() ? FDocument : CachedDocument(FReference->RefUrl);
  if (!Doc) return false;
  const TKVRParserStruct* Source = Doc->FindPath(FReference->RefKey);
  if (!Source) return false;
  if (Source->IsSelfOrAncestorOf(this)) {
    ParserLog("Parser reference to the node itself or its parent block: " + FReference->RefKey);
    return false;
  }
  AssignStruct(Source, true);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading the text form
// ---------------------------------------------------------------------------------------------

// Walks the lines of a text (ends at CR LF, LF or CR) without splitting it up front.
struct TLineCursor {
  const char* P;
  const char* E;
  int Index = -1;  // of the line last returned

  bool Next(std::string_view& Line) {
    if (P >= E) return false;
    const char* Q = P;
    while (Q < E && *Q != '\r' && *Q != '\n') ++Q;
    Line = std::string_view(P, static_cast<size_t>(Q - P));
    if (Q < E && *Q == '\r' && Q + 1 < E && Q[1] == '\n') ++Q;
    P = Q + 1;
    ++Index;
    return true;
  }
};

struct TKVRParserTextReader {
  TKVRParserEx& Doc;
  TLineCursor Lines;
  TLexeme Lex;
  int FailLine = -1;
  bool TooDeep = false;

  // The node at a dotted path below Start, made as needed; the line's reference is set on it and
  // resolved at once. None for an empty path or one that would nest too deep.
  TKVRParserStruct* ForcePath(std::string_view Path, TKVRParserStruct* Start, int StartDepth) {
    Path = TrimView(Path);
    if (Path.empty()) return nullptr;
    TKVRParserStruct* N = Start;
    int Depth = StartDepth;
    bool Any = false;
    size_t I = 0;
    while (I <= Path.size()) {
      size_t J = Path.find('.', I);
      if (J == std::string_view::npos) J = Path.size();
      // A part is trimmed like the whole key, and a blank part ("a[ ]", "a. .b") names no node, as
      // an empty one does: a node named by blanks would be written as a line without a name.
      const std::string_view Part = TrimView(Path.substr(I, J - I));
      if (!Part.empty()) {
        if (++Depth > cParserMaxDepth) {
          TooDeep = true;
          return nullptr;
        }
        N = N->ForceChild(Part);
        Any = true;
      }
      I = J + 1;
    }
    if (!Any) return nullptr;
    N->SetRefUrl(Lex.RefUrl);
    N->SetRefKey(Lex.RefKey);
    if (N->HasReference()) N->ResolveReference();
    return N;
  }

  static int DepthOf(const TKVRParserStruct* N) {
    int D = 0;
    for (; N->Parent(); N = N->Parent()) ++D;
    return D;
  }

  // Reads the body of a section from the next line up to its "section.end" line.
  bool ReadSectionBody(TKVRParserStruct* Section) {
    struct TOpen {
      TKVRParserStruct* Node;
      int Depth;
    };
    std::vector<TOpen> Stack{{Section, 0}};
    std::string_view Line;
    while (Lines.Next(Line)) {
      ParseLine(Line, Lex);
      TOpen& Top = Stack.back();
      switch (Lex.Kind) {
        case TLexemeKind::Skip:
          break;
        case TLexemeKind::Block:
          if (SameText(Lex.Key, "section.end")) {
            if (Stack.size() != 1) return Fail();
            return true;
          }
          if (SameText(Lex.Key, "struct.end")) {
            if (Stack.size() == 1) return Fail();
            Stack.pop_back();
            break;
          }
          if (SameText(Lex.Key, "struct.begin")) {
            TKVRParserStruct* N = ForcePath(Lex.Value, Top.Node, Top.Depth);
            if (!N) return Fail();
            Stack.push_back({N, DepthOf(N)});
            break;
          }
          return Fail();
        case TLexemeKind::Assignment: {
          TKVRParserStruct* N = ForcePath(Lex.Key, Top.Node, Top.Depth);
          if (N)
            N->SetValue(Lex.Value);
          else if (TooDeep)
            return Fail();
          break;
        }
        default:
          break;  // other text inside a body is ignored
      }
    }
    return Fail();  // out of lines: the last line of the text
  }

  // Fails at the line last read.
  bool Fail() {
    FailLine = Lines.Index < 0 ? 0 : Lines.Index;
    return false;
  }

  void Include(const std::string& Url, const std::string& Key) {
    TKVRParserEx* Source = CachedDocument(Url);
    if (!Source) return;
    if (!Key.empty()) {
      const TKVRParserStruct* N = Source->FindPath(Key);
      if (N) Doc.AddSection(nullptr, N->Name())->AssignStruct(N, true);
      return;
    }
    for (const TKVRParserStruct* S : Source->Sections()) Doc.AddSection(nullptr, S->Name())->AssignStruct(S, true);
  }

  bool Run() {
    std::string_view Line;
    while (Lines.Next(Line)) {
      ParseLine(Line, Lex);
      switch (Lex.Kind) {
        case TLexemeKind::Skip:
          break;
        case TLexemeKind::Block: {
          if (!SameText(Lex.Key, "section.begin")) return Fail();
          TKVRParserStruct* S = Doc.AddSection(nullptr, Lex.Value, Lex.RefUrl, Lex.RefKey);
          if (!ReadSectionBody(S)) return false;
          break;
        }
        case TLexemeKind::Reference:
          if (Lex.RefUrl.empty()) return Fail();
          Include(Lex.RefUrl, Lex.RefKey);
          break;
        default:
          return Fail();
      }
    }
    return true;
  }
};

bool TKVRParserEx::LoadFromText(std::string_view Text) {
  Clear();
  FWriting = false;
  const size_t Nul = Text.find('\0');
  if (Nul != std::string_view::npos) Text = Text.substr(0, Nul);
  TKVRParserTextReader Reader{*this, {Text.data(), Text.data() + Text.size()}, {}, -1};
  bool Ok;
  {
    TReferScope Scope;
    Ok = Reader.Run();
  }
  if (!Ok) {
    FErrorLine = Reader.FailLine;
    ParserLog("Parser load error: line " + IntToStr(FErrorLine));
    Clear();
  }
  return Ok;
}

// ---------------------------------------------------------------------------------------------
// Writing the text form
// ---------------------------------------------------------------------------------------------

namespace {

// Text the writer puts on one line. A line break would end the line early on reading and a
// character of code 0 would end the whole text, so each is written as a blank.
void AppendOneLine(std::string& Out, std::string_view Text) {
  static constexpr std::string_view cBreaks("\r\n\0", 3);
  size_t From = 0;
  for (size_t At; (At = Text.find_first_of(cBreaks, From)) != std::string_view::npos; From = At + 1) {
    Out.append(Text.substr(From, At - From));
    Out += ' ';
  }
  Out.append(Text.substr(From));
}

// The value as the writer puts it behind " = ", so that it reads back as the same one value: the
// reader trims the characters of codes 0 to 32 at both ends, so they are left out here too; a
// value holding braces around "refurl=" or "refkey=" would read back as a reference of the node
// rather than as its text, so its braces are written as parentheses then.
void AppendValue(std::string& Out, std::string_view Value) {
  const size_t Start = Out.size();
  AppendOneLine(Out, TrimView(Value));
  if (Out.find('{', Start) == std::string::npos) return;
  TLexeme Lex;
  ParseLine(std::string_view(Out).substr(Start), Lex);
  if (Lex.RefUrl.empty() && Lex.RefKey.empty()) return;
  for (size_t I = Start; I < Out.size(); ++I) {
    if (Out[I] == '{') Out[I] = '(';
    else if (Out[I] == '}') Out[I] = ')';
  }
}

void AppendReference(std::string& Out, const TKVRParserStruct* N) {
  if (!N->HasReference()) return;
  const std::string Url = N->GetRefUrl();
  const std::string Key = N->GetRefKey();
  Out += " {";
  if (!Url.empty() && !Key.empty()) {
    Out += "refurl=";
    AppendOneLine(Out, Url);
    Out += "; refkey=";
    AppendOneLine(Out, Key);
  } else if (!Url.empty()) {
    Out += "refurl=";
    AppendOneLine(Out, Url);
  } else {
    Out += "refkey=";
    AppendOneLine(Out, Key);
  }
  Out += '}';
}

// The node's path as the writer puts it: its name, bracketed for list-index names, behind the path
// of a parent that writes no block of its own (a parent below a section with exactly one child).
// A name that starts with "/" is bracketed at the start of a line too (the reader takes brackets
// for dots), which would otherwise read as a comment.
void AppendPathPart(std::string& Out, const std::string& Name, bool First) {
  if (IsListIndexName(Name) || (First && !Name.empty() && Name.front() == '/')) {
    Out += '[';
    AppendOneLine(Out, Name);
    Out += ']';
  } else {
    if (!First) Out += '.';
    AppendOneLine(Out, Name);
  }
}

// The reader takes a block line's path from the text before its first ":", so a block header cannot
// hold a name with a colon. The highest node at or above N (below the section) whose name holds
// one, or none: that node and everything below it write no block of their own, their children are
// written with the whole path on each line.
const TKVRParserStruct* HighestColonName(const TKVRParserStruct* N) {
  const TKVRParserStruct* Top = nullptr;
  for (; N && N->Parent(); N = N->Parent())
    if (N->Name().find(':') != std::string::npos) Top = N;
  return Top;
}

// True when the node (below a section) writes no block: it has exactly one child, or its path holds
// a colon.
bool WritesNoBlock(const TKVRParserStruct* N) {
  return N->Parent() && (N->GetCount() == 1 || HighestColonName(N));
}

void AppendOutputPath(std::string& Out, const TKVRParserStruct* N) {
  // Iterative: a long chain of single children writes one long path.
  const TKVRParserStruct* Top = HighestColonName(N);
  bool BelowColon = Top != nullptr;  // the node C lies at or below Top
  std::vector<const TKVRParserStruct*> Chain{N};
  for (const TKVRParserStruct* C = N;; C = C->Parent()) {
    if (C == Top) BelowColon = false;
    const TKVRParserStruct* P = C->Parent();
    if (!P || !P->Parent() || !(BelowColon || P->GetCount() == 1)) break;
    Chain.push_back(P);
  }
  for (size_t I = Chain.size(); I-- > 0;) AppendPathPart(Out, Chain[I]->Name(), I + 1 == Chain.size());
}

// The lines of a node and its subtree: its value line, then its only child's lines, or a block of
// all its children. Iterative so that deep trees do not exhaust the stack.
void WriteNode(std::string& Out, const TKVRParserStruct* Root, std::string& Indent) {
  std::vector<const TKVRParserStruct*> Todo{Root};  // nil closes the innermost open block
  while (!Todo.empty()) {
    const TKVRParserStruct* N = Todo.back();
    Todo.pop_back();
    if (!N) {
      Indent.resize(Indent.size() - 3);
      Out += Indent;
      Out += "struct.end";
      continue;
    }
    if (N->HasValue()) {
      Out += Indent;
      AppendOutputPath(Out, N);
      Out += " = ";
      AppendValue(Out, N->Value());
    }
    const int Count = N->GetCount();
    if (Count == 0) continue;
    if (WritesNoBlock(N)) {
      Todo.insert(Todo.end(), N->Children().rbegin(), N->Children().rend());
      continue;
    }
    Out += Indent;
    AppendOutputPath(Out, N);
    Out += " : struct.begin";
    AppendReference(Out, N);
    Indent += "   ";
    Todo.push_back(nullptr);
    Todo.insert(Todo.end(), N->Children().rbegin(), N->Children().rend());
  }
}

}  // namespace

std::string TKVRParserEx::SaveToText() const {
  std::string Out;
  std::string Indent = "\r\n   ";
  for (const TKVRParserStruct* S : FSections) {
    if (!S->Name().empty()) {
      AppendOneLine(Out, S->Name());
      Out += " : ";
    }
    Out += "section.begin";
    AppendReference(Out, S);
    for (const TKVRParserStruct* C : S->Children()) WriteNode(Out, C, Indent);
    Out += "\r\nsection.end\r\n\r\n";
  }
  return Out;
}

// ---------------------------------------------------------------------------------------------
// Streams and files
// ---------------------------------------------------------------------------------------------

bool TKVRParserEx::LoadFromStream(TStream* Stream) {
  Clear();
  if (!Stream) return false;
  FWriting = false;
  const int64_t Start = Stream->Position();
  switch (LoadBinary(*Stream)) {
    case TBinaryLoad::Loaded:
      return true;
    case TBinaryLoad::Damaged:
      Clear();
      return false;
    case TBinaryLoad::NoSignature:
      break;
  }
  Stream->Seek(Start, soBeginning);
  const int64_t Size = Stream->Size() - Start;
  std::string Text;
  if (Size > 0) {
    Text.resize(static_cast<size_t>(Size));
    Text.resize(static_cast<size_t>(Stream->Read(Text.data(), static_cast<int64_t>(Text.size()))));
  }
  return LoadFromText(Text);
}

bool TKVRParserEx::SaveToStream(TStream* Stream) {
  if (!Stream) return false;
  const std::string Text = SaveToText();
  if (!Text.empty()) Stream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  FWriting = true;
  return true;
}

bool TKVRParserEx::LoadFromFile(const std::string& FileName) {
  Clear();
  if (!FileStreamExists(FileName)) return false;
  std::unique_ptr<TStream> Stream = CreateFileStream(FileName, 0x0040);
  if (!Stream) return false;
  return LoadFromStream(Stream.get());
}

bool TKVRParserEx::SaveToFile(const std::string& FileName) {
  return SaveFile(FileName, [this](TStream& Stream) { SaveToStream(&Stream); });
}

}  // namespace kvr
