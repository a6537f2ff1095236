/*
 * Turns C++ routines into natives that guest code can call by address. Declaration texts pass
 * through a small scanner that ignores case and become signatures; Add compares each with the
 * signature made from the C++ types and gives an accepted routine the next gate of a fixed table.
 * Registrations run under a lock and are published by storing the count, so lookups need no lock.
 * A refused registration returns 0 and reports through the log hook, which can be replaced at run
 * time.
 */
#include "script/cpu/KVRNatives.h"

#include <cctype>

#include "core/platform/KVRDebug.h"

namespace kvr {

namespace {
// The engine log: a line that starts with "ERROR" goes to the error log without that word (the
// log's ERROR style marks it), any other line to the normal log.
void EngineLog(const std::string& ALine) {
  // "ERROR: disk full" and "ERROR disk full" both reach the error log as "disk full": one colon
  // and then one space are removed, further ones stay.
  std::string_view line = ALine;
  if (line.substr(0, 5) != "ERROR") {
    DebugLog(ALine);
    return;
  }
  line.remove_prefix(5);
  if (!line.empty() && line[0] == ':') line.remove_prefix(1);
  if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
  DebugLogError(std::string(line));
}
std::atomic<TKVRCpuLogHook> GLogHook{&EngineLog};

std::string Lower(std::string_view s) {
  std::string r(s);
  // The cast matters: std::tolower is undefined for negative values other than EOF, which a plain
  // char above 127 can be.
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// A small scanner over declaration texts: identifiers and single punctuation characters.
class TDeclScanner {
public:
  explicit TDeclScanner(std::string_view AText) : FText(AText) {}
  // Next token: an identifier (letters, digits, '_') or one character; empty at the end.
  std::string_view Peek() {
    // Skipping blanks moves FPos to the start of the token, so Next and Accept only have to add
    // the token's length to consume it.
    Skip();
    if (FPos >= FText.size()) return {};
    size_t e = FPos;
    if (IsIdent(FText[e])) {
      while (e < FText.size() && IsIdent(FText[e])) ++e;
    } else if (FText[e] == '\'') {
      // A quoted text is one token, so a ';' or ')' inside a default value such as ';' does not
      // end the parameter. Without a closing quote the token runs to the end of the text.
      ++e;
      while (e < FText.size() && FText[e] != '\'') ++e;
      if (e < FText.size()) ++e;
    } else {
      ++e;
    }
    return FText.substr(FPos, e - FPos);
  }
  std::string_view Next() {
    std::string_view t = Peek();
    FPos += t.size();
    return t;
  }
  bool Accept(std::string_view AWord) {
    std::string_view t = Peek();
    // Nothing is consumed on a mismatch, so a caller can try one word after another at the same
    // position.
    if (t.empty() || Lower(t) != Lower(AWord)) return false;
    FPos += t.size();
    return true;
  }
  static bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
  // Peek also groups tokens that begin with a digit, such as "1abc"; this test keeps them from
  // passing as names.
  static bool IsName(std::string_view t) {
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
  }

private:
  void Skip() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
  }
  std::string_view FText;
  size_t FPos = 0;
};
}  // namespace

// A null hook selects the engine log again, so GLogHook always holds a callable function and
// CpuLog needs no test.
void SetCpuLogHook(TKVRCpuLogHook AHook) { GLogHook.store(AHook ? AHook : &EngineLog); }
void CpuLog(const std::string& ALine) { GLogHook.load()(ALine); }

std::string TKVRNativeSignature::Text() const {
  std::string s = IsFunction ? "function " : "procedure ";
  s += Name.empty() ? "?" : Name;
  if (!Params.empty()) {
    s += "(";
    for (size_t i = 0; i < Params.size(); ++i) {
      if (i) s += "; ";
      if (Params[i].ByRef) s += "var ";
      // The signature keeps no parameter names, so they are numbered from 1: a by-reference
      // integer and a string print as "(var p1: integer; p2: string)".
      s += "p" + std::to_string(i + 1) + ": " + Params[i].Type;
    }
    s += ")";
  }
  if (IsFunction) s += ": " + Result;
  return s;
}

bool ParseNativeDeclaration(std::string_view AText, TKVRNativeSignature& ASignature) {
  TDeclScanner sc(AText);
  // Parsing fills a local signature that is moved out at the end, so a failed parse leaves
  // ASignature as it was.
  TKVRNativeSignature s;
  if (sc.Accept("function")) s.IsFunction = true;
  else if (!sc.Accept("procedure")) return false;
  std::string_view name = sc.Next();
  if (!TDeclScanner::IsName(name)) return false;
  s.Name = std::string(name);
  if (sc.Accept("(")) {
    if (!sc.Accept(")")) {
      for (;;) {
        bool byRef = false;
        if (sc.Accept("var")) byRef = true;
        // "const" may follow "var" or stand alone and changes nothing in the signature; only "var"
        // sets ByRef.
        sc.Accept("const");
        size_t names = 0;
        for (;;) {
          std::string_view id = sc.Next();
          if (!TDeclScanner::IsName(id)) return false;
          ++names;
          if (!sc.Accept(",")) break;
        }
        if (!sc.Accept(":")) return false;  // a parameter without type
        std::string_view type = sc.Next();
        if (!TDeclScanner::IsName(type)) return false;
        // Each name in a group yields one entry: "var a, b: Integer" pushes {"integer", true}
        // twice.
        for (size_t i = 0; i < names; ++i) s.Params.push_back(TKVRNativeParam{Lower(type), byRef});
        if (sc.Accept("=")) {  // a default value: read and dropped
          while (!sc.Peek().empty() && sc.Peek() != ";" && sc.Peek() != ")") sc.Next();
        }
        // After a ';' another parameter must follow, so "(a: Integer;)" fails at the ')' that is
        // read as a name.
        if (sc.Accept(";")) continue;
        if (sc.Accept(")")) break;
        return false;
      }
    }
  }
  if (sc.Accept(":")) {
    if (!s.IsFunction) return false;
    std::string_view type = sc.Next();
    if (!TDeclScanner::IsName(type)) return false;
    s.Result = Lower(type);
  } else if (s.IsFunction) {
    return false;
  }
  // What follows the declaration is ignored, as the compiler's reader of declarations ignores it
  // (a text such as "function F(a: Integer): Boolean)" registers with both).
  ASignature = std::move(s);
  return true;
}

namespace natives_detail {
const uint8_t* SlotsOutsideTheStack(TKVRCpu& ACpu, TGuestAddr AAt, uint32_t ASize) {
  const uint8_t* p = ACpu.Memory().GuestPtr(AAt, ASize, GuestPermRead);
  return p ? p : ACpu.Memory().HostPtr(AAt, ASize);  // (the latter raises the fault)
}
}  // namespace natives_detail

// The array gets its full size here and does not grow, so readers can index it while Add fills a
// later slot.
TKVRNativeTable::TKVRNativeTable() : FEntries(new std::unique_ptr<TKVRNativeEntry>[Capacity]) {}

TKVRNativeTable& TKVRNativeTable::Instance() {
  static TKVRNativeTable table;
  return table;
}

TGuestAddr TKVRNativeTable::Add(std::string_view ADeclaration, const TKVRNativeSignature& ACppSignature,
                                TKVRNativeThunk AThunk, void* AContext) {
  TKVRNativeSignature decl;
  if (!ParseNativeDeclaration(ADeclaration, decl)) {
    CpuLog("ERROR RegisterNative(" + std::string(ADeclaration) + ") - the declaration does not parse");
    return 0;
  }
  if (!decl.Matches(ACppSignature)) {
    TKVRNativeSignature cpp = ACppSignature;
    // Matches ignores names, and the C++ signature has none; the declared name is lent to it for
    // the message only.
    cpp.Name = decl.Name;
    CpuLog("ERROR RegisterNative(" + std::string(ADeclaration) + ") - the routine's signature is " + cpp.Text());
    return 0;
  }
  // Without the lock two threads could read the same count and fill the same slot.
  std::lock_guard<std::mutex> g(FLock);
  // The count starts at 1 because gate 0 is reserved, so the table holds at most 32767 natives.
  const uint32_t i = FCount.load();
  if (i >= Capacity) {
    CpuLog("ERROR RegisterNative(" + std::string(ADeclaration) + ") - no free native gate");
    return 0;
  }
  auto e = std::make_unique<TKVRNativeEntry>();
  e->Name = decl.Name;
  e->Declaration = std::string(ADeclaration);
  e->Gate = GuestLayout::GateBase + i * GuestLayout::GateStride;
  e->Signature = std::move(decl);
  e->Thunk = AThunk;
  e->Context = AContext;
  const TGuestAddr gate = e->Gate;
  FEntries[i] = std::move(e);
  // The entry must be in its slot before the count covers it; this release store pairs with the
  // acquire loads in AtGate and Find.
  FCount.store(i + 1, std::memory_order_release);
  return gate;
}

const TKVRNativeEntry* TKVRNativeTable::Find(std::string_view AName) const {
  const std::string n = Lower(AName);
  const uint32_t count = FCount.load(std::memory_order_acquire);
  // Goes from the newest entry down to index 1, so the latest registration of a name wins. With a
  // count of 3 it tests 2, then 1; slot 0 holds no entry.
  for (uint32_t i = count; i-- > 1;)
    if (Lower(FEntries[i]->Name) == n) return FEntries[i].get();
  return nullptr;
}

}  // namespace kvr
