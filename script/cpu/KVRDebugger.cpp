/*
 * Connects running guest code to a debugger. Guest code calls three gates, whose hooks wrap the
 * pushed frame, block and position in a TDSWatcher and hand it to the registered debugger, if
 * there is one. The debugger then names variables by text: Resolve splits the expression, finds
 * the symbol from the watcher's block, gets its guest address from GetAddress and walks indices
 * and members, after which ReadValue or WriteValue converts between guest bytes and a TDSValue.
 * The watcher is a local of the hook, so it is gone once the debugger's callback returns.
 */
#include "script/cpu/KVRDebugger.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "script/compiler/DSTypes.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRNatives.h"
#include "script/cpu/KVRScriptBinding.h"

namespace kvr {

namespace {
// Not owned: nothing here deletes the debugger, so it must be replaced or cleared through
// SetDebugger before it is destroyed. It is atomic because hooks may run on another thread than
// the one that sets it.
std::atomic<IDSDebugger*> GDebugger{nullptr};

TKVRGuestMemory& Mem() { return TKVRGuestMemory::Instance(); }

// The program level of a variable: the depth of the program whose block or parameter list holds it.
int LevelOf(const TDSBaseObject* AVariable, bool& AFound) {
  // Walks outwards and stops at the nearest program or program block. When neither is found,
  // AFound is false and the 0 returned is not a level.
  for (const TDSBaseObject* o = AVariable->Owner(); o; o = o->Owner()) {
    if (auto* p = dynamic_cast<const TDSProgram*>(o)) {
      AFound = true;
      return p->Depth;
    }
    if (auto* b = dynamic_cast<const TDSProgramBlock*>(o)) {
      AFound = true;
      return b->Program()->Depth;
    }
  }
  AFound = false;
  return 0;
}

// "[1][3]" or "[1,3]" -> {1, 3}; false when malformed.
bool ParseIndices(std::string_view AText, std::vector<int32_t>& AOut) {
  // A missing index part is valid and yields no indices, which lets ApplyIndices run on a plain
  // name.
  if (AText.empty()) return true;
  if (AText.front() != '[' || AText.back() != ']') return false;
  std::string inner(AText.substr(1, AText.size() - 2));
  // Both spellings end up with commas: "[1][3]" without its outer brackets is "1][3", which
  // becomes "1,3".
  for (size_t p; (p = inner.find("][")) != std::string::npos;) inner.replace(p, 2, ",");
  size_t start = 0;
  // The test is <= so that an empty last item is still seen: for "1," the second turn starts at 2,
  // the size, finds no text and refuses. "[]" fails the same way.
  while (start <= inner.size()) {
    size_t end = inner.find(',', start);
    if (end == std::string::npos) end = inner.size();
    std::string t = inner.substr(start, end - start);
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty()) return false;
    size_t used = 0;
    try {
      AOut.push_back(std::stoi(t, &used));
    } catch (...) {
      return false;
    }
    // stoi stops quietly at the first character it cannot use, so "12x" is caught by comparing the
    // 2 characters used with the length 3.
    if (used != t.size()) return false;
    start = end + 1;
  }
  return true;
}

// Each index moves AAddress and AType one array dimension inwards. On failure they may already be
// partly moved, so the caller must drop them.
bool ApplyIndices(std::string_view AIndexPart, TGuestAddr& AAddress, TDSTypeBase*& AType) {
  std::vector<int32_t> idx;
  if (!ParseIndices(AIndexPart, idx)) return false;
  for (int32_t i : idx) {
    auto* a = dynamic_cast<TDSTypeArray*>(AType);
    if (!a || !a->ElementType) return false;
    // With a low bound of 1 and 4-byte elements, index 3 adds (3 - 1) * 4 = 8. The 64-bit
    // arithmetic keeps the subtraction from overflowing.
    AAddress += uint32_t((int64_t(i) - a->LowBound) * int64_t(a->ElementType->GetSize()));
    AType = a->ElementType;
  }
  return true;
}

// Declared ahead because Display and ReadValue call each other to work through nested arrays and
// records.
TDSValue ReadValue(TGuestAddr AAddress, const TDSTypeBase* AType);

// Arrays are shown by their ends only: elements 10, 20, 30 give "{10..30}". An array of arrays
// shows its first and last row side by side, each in its own braces.
std::string Display(TGuestAddr AAddress, const TDSTypeBase* AType) {
  if (auto* a = dynamic_cast<const TDSTypeArray*>(AType)) {
    const TDSTypeBase* e = a->ElementType;
    const uint32_t es = e->GetSize();
    const TGuestAddr last = AAddress + uint32_t(a->Count() - 1) * es;
    if (dynamic_cast<const TDSTypeArray*>(e)) return Display(AAddress, e) + Display(last, e);
    return "{" + Display(AAddress, e) + ".." + Display(last, e) + "}";
  }
  return DSValueToText(ReadValue(AAddress, AType));
}

TDSValue ReadValue(TGuestAddr AAddress, const TDSTypeBase* AType) {
  const uint32_t size = AType->GetSize();
  switch (AType->Category) {
    case tcPointer:
    case tcInteger: {
      int64_t v = 0;
      switch (size) {
        case 1: v = AType->Signed ? int64_t(Mem().Read<int8_t>(AAddress)) : int64_t(Mem().Read<uint8_t>(AAddress)); break;
        case 2: v = AType->Signed ? int64_t(Mem().Read<int16_t>(AAddress)) : int64_t(Mem().Read<uint16_t>(AAddress)); break;
        case 4: v = AType->Signed ? int64_t(Mem().Read<int32_t>(AAddress)) : int64_t(Mem().Read<uint32_t>(AAddress)); break;
        case 8: v = Mem().Read<int64_t>(AAddress); break;
        default: return {};
      }
      // Values that fit stay integers; an unsigned 4294967295 does not fit int32_t and is returned
      // as a double.
      if (v >= INT32_MIN && v <= INT32_MAX) return int32_t(v);
      return double(v);
    }
    case tcFloat:
      if (size == 4) return double(Mem().Read<float>(AAddress));
      if (size == 8) return Mem().Read<double>(AAddress);
      // The ten guest bytes are copied straight into a long double, which needs a host whose long
      // double has the x87 80-bit layout. The result is then narrowed to double.
      if (size == 10) {
        long double v = 0;
        Mem().ReadBytes(AAddress, &v, 10);
        return double(v);
      }
      return {};
    // The variable holds the 32-bit guest address of its text, so that word is read first.
    case tcString: return GuestStrings::Text(Mem(), Mem().Read<uint32_t>(AAddress));
    case tcBoolean: return Mem().Read<uint8_t>(AAddress) != 0;
    case tcArray: return Display(AAddress, AType);
    case tcRecord: {
      auto* r = dynamic_cast<const TDSTypeCompileBase*>(AType);
      if (!r) return {};
      // A field's Address is its offset from the start of the record; Resolve relies on the same
      // rule.
      std::string s = "{";
      for (int32_t i = 0; i < r->GetVariableCount(); ++i) {
        const TDSVariable* f = r->GetVariable(i);
        if (i) s += ";";
        s += Display(AAddress + uint32_t(f->Address), f->DataType);
      }
      return s + "}";
    }
    default: return {};
  }
}

// Covers fewer categories than ReadValue: pointers, whole arrays and whole records can be shown
// but end in the default case here and give false.
bool WriteValue(TGuestAddr AAddress, const TDSTypeBase* AType, const TDSValue& AValue) {
  const uint32_t size = AType->GetSize();
  auto asDouble = [&](double& out) {
    if (auto* i = std::get_if<int32_t>(&AValue)) out = *i;
    else if (auto* d = std::get_if<double>(&AValue)) out = *d;
    else if (auto* b = std::get_if<bool>(&AValue)) out = *b ? 1 : 0;
    else if (auto* t = std::get_if<std::string>(&AValue)) {
      try {
        size_t used = 0;
        out = std::stod(*t, &used);
        // Text must be a number to its last character: "12x" uses 2 of 3 characters and is
        // refused.
        return used == t->size();
      } catch (...) {
        return false;
      }
    } else return false;
    return true;
  };
  double d = 0;
  switch (AType->Category) {
    case tcInteger: {
      if (!asDouble(d)) return false;
      // In the default rounding mode halves go to the even neighbour, so 2.5 stores 2 and 3.5
      // stores 4. The store keeps the low bytes only: 300 in a one-byte variable becomes 44.
      const int64_t v = int64_t(std::nearbyint(d));
      switch (size) {
        case 1: Mem().GuestWrite<uint8_t>(AAddress, uint8_t(v)); return true;
        case 2: Mem().GuestWrite<uint16_t>(AAddress, uint16_t(v)); return true;
        case 4: Mem().GuestWrite<uint32_t>(AAddress, uint32_t(v)); return true;
        case 8: Mem().GuestWrite<int64_t>(AAddress, v); return true;
        default: return false;
      }
    }
    case tcFloat:
      if (!asDouble(d)) return false;
      if (size == 4) Mem().GuestWrite<float>(AAddress, float(d));
      else if (size == 8) Mem().GuestWrite<double>(AAddress, d);
      else if (size == 10) {
        const long double v = d;
        uint8_t b[10];
        std::memcpy(b, &v, 10);
        for (int i = 0; i < 10; ++i) Mem().GuestWrite<uint8_t>(AAddress + uint32_t(i), b[i]);
      } else return false;
      return true;
    case tcString: {
      // A value that is not text is stored in its display form, so a number can be assigned to a
      // string variable.
      const std::string text = std::holds_alternative<std::string>(AValue) ? std::get<std::string>(AValue)
                                                                          : DSValueToText(AValue);
      TKVRStringVar(Mem(), AAddress).Set(text);
      return true;
    }
    case tcBoolean: {
      bool b = false;
      if (auto* p = std::get_if<bool>(&AValue)) b = *p;
      else if (asDouble(d)) b = d != 0;
      else return false;
      Mem().GuestWrite<uint8_t>(AAddress, b ? 1 : 0);
      return true;
    }
    default: return false;
  }
}

void EnterHook(int32_t ABlock, int32_t AFrame) {
  // The pointer is loaded once and used from the local, so clearing the debugger between the test
  // and the call cannot produce a null call.
  if (IDSDebugger* d = GDebugger.load()) {
    TDSWatcher w(uint32_t(AFrame), uint32_t(ABlock), 0, 0);
    d->OnEnter(w);
  }
}
void LeaveHook(int32_t ABlock, int32_t AFrame) {
  if (IDSDebugger* d = GDebugger.load()) {
    TDSWatcher w(uint32_t(AFrame), uint32_t(ABlock), 0, 0);
    d->OnLeave(w);
  }
}
void StatementHook(int32_t ABlock, int32_t AFrame, int32_t ALine, int32_t AColumn) {
  if (IDSDebugger* d = GDebugger.load()) {
    // The line matters beyond display: GetAddress uses it to decide which locals are already
    // declared.
    TDSWatcher w(uint32_t(AFrame), uint32_t(ABlock), ALine, AColumn);
    d->OnStatement(w);
  }
}
}  // namespace

void SetDebugger(IDSDebugger* ADebugger) { GDebugger.store(ADebugger); }
IDSDebugger* GetDebugger() { return GDebugger.load(); }

const TKVRDebugHookGates& DebugHookGates() {
  // The hooks are registered on the first call, inside the initialiser of a static, so threads
  // arriving together still register them once and get the same gates.
  static const TKVRDebugHookGates g = [] {
    TKVRNativeTable& t = TKVRNativeTable::Instance();
    TKVRDebugHookGates r;
    r.Enter = t.Register<&EnterHook>("procedure DebugEnterHook(block: Integer; frame: Integer)");
    r.Statement = t.Register<&StatementHook>(
        "procedure DebugStatementHook(block: Integer; frame: Integer; line: Integer; column: Integer)");
    r.Leave = t.Register<&LeaveHook>("procedure DebugLeaveHook(block: Integer; frame: Integer)");
    return r;
  }();
  return g;
}

bool SetDEPPolicy() { return false; }

TDSProgramBlock* TDSWatcher::GetBlock() const { return TKVRGuestServices::Instance().BlockOf(Block); }

TDSProgram* TDSWatcher::GetProgram() const {
  TDSProgramBlock* b = GetBlock();
  return b ? b->Program() : nullptr;
}

TGuestAddr TDSWatcher::GetAddress(const TDSBaseObject* AVariable) const {
  if (!AVariable || AVariable->GetKind() != skVariable) return 0;
  const auto* v = static_cast<const TDSVariable*>(AVariable);
  TGuestAddr addr = 0;
  try {
    if (v->Flags & sfStaticStorage) {
      addr = uint32_t(v->Address);
    } else {
      if (!(v->Flags & sfFrameStorage)) return 0;
      if (!(v->Flags & sfParameter) && v->Line >= Line) return 0;
      const TDSProgram* prog = GetProgram();
      if (!prog) return 0;
      bool found = false;
      const int level = LevelOf(v, found);
      // Only this program and those enclosing it can be reached from the frame; a deeper level has
      // no link here.
      if (!found || level > prog->Depth) return 0;
      const int n = prog->Depth - level;
      if (n == 0) {
        addr = Frame + uint32_t(v->Address);
      } else {
        // The frame holds a direct link for each enclosing level, so one read is enough however
        // far out the variable is. With HiddenResult() at 0, one level out is read at Frame + 8
        // and two levels out at Frame + 12; a hidden result of 1 moves both up by 4.
        const uint32_t link = Mem().Read<uint32_t>(Frame + uint32_t(4 * (n + 1 + prog->HiddenResult())));
        addr = link + uint32_t(v->Address);
      }
    }
    // Each indirection replaces the address by the word stored there, so with a count of 1 the
    // slot holds the variable's address, not its value.
    for (int32_t i = 0; i < v->Indirection; ++i) addr = Mem().Read<uint32_t>(addr);
  } catch (const EKVRGuestFault&) {
    // A bad frame or link means "no address", since callers may use this method outside the catch
    // blocks of GetValue and SetValue.
    return 0;
  }
  return addr;
}

bool TDSWatcher::Resolve(std::string_view AText, TDSBaseObject*& ASymbol, TGuestAddr& AAddress,
                         TDSTypeBase*& AType) const {
  TDSProgramBlock* block = GetBlock();
  if (!block) return false;
  // "Rec.Items[2].X" splits into the head "Rec" and the rest "Items[2].X"; each part is later cut
  // at its first bracket. Without a dot, substr up to npos takes the whole text.
  const size_t dot = AText.find('.');
  const std::string_view head = AText.substr(0, dot);
  std::string_view rest = dot == std::string_view::npos ? std::string_view() : AText.substr(dot + 1);
  const size_t br = head.find('[');
  const std::string_view name = head.substr(0, br);
  const std::string_view index = br == std::string_view::npos ? std::string_view() : head.substr(br);
  TDSBaseObject* sym = block->Find(name, skAny, false);
  if (!sym) return false;
  // A constant has no guest address: AAddress is left untouched and the null type is what makes
  // SetValue refuse it.
  if (sym->GetKind() == skConstant) {
    ASymbol = sym;
    AType = nullptr;
    return true;
  }
  if (sym->GetKind() != skVariable) return false;
  auto* v = static_cast<TDSVariable*>(sym);
  TGuestAddr addr = GetAddress(v);
  if (!addr || !v->DataType) return false;
  TDSTypeBase* type = v->DataType;
  if (!ApplyIndices(index, addr, type)) return false;
  // Each turn takes one member off the front of rest, adds its offset and applies its indices. The
  // outputs are assigned only after the last part, so a failure leaves them as they were.
  while (!rest.empty()) {
    const size_t d2 = rest.find('.');
    const std::string_view part = rest.substr(0, d2);
    rest = d2 == std::string_view::npos ? std::string_view() : rest.substr(d2 + 1);
    const size_t b2 = part.find('[');
    const std::string_view member = part.substr(0, b2);
    auto* record = dynamic_cast<TDSTypeCompileBase*>(type);
    if (!record || type->Category != tcRecord) return false;
    TDSBaseObject* f = record->Find(member, skVariable, true);
    if (!f || f->GetKind() != skVariable) return false;
    auto* field = static_cast<TDSVariable*>(f);
    addr += uint32_t(field->Address);
    type = field->DataType;
    // The symbol reported is the last member of the path, not the variable it starts from.
    sym = field;
    if (b2 != std::string_view::npos && !ApplyIndices(part.substr(b2), addr, type)) return false;
  }
  ASymbol = sym;
  AAddress = addr;
  AType = type;
  return true;
}

bool TDSWatcher::GetValue(std::string_view AText, TDSBaseObject*& ASymbol, TDSValue& AValue) const {
  ASymbol = nullptr;
  AValue = std::string();
  try {
    TDSBaseObject* sym = nullptr;
    TGuestAddr addr = 0;
    TDSTypeBase* type = nullptr;
    if (!Resolve(AText, sym, addr, type)) return false;
    if (sym->GetKind() == skConstant) {
      AValue = static_cast<TDSConstant*>(sym)->Value;
    } else {
      TDSValue v = ReadValue(addr, type);
      // An unreadable type yields no value; AValue then still holds the empty text set at the
      // start.
      if (std::holds_alternative<std::monostate>(v)) return false;
      AValue = std::move(v);
    }
    ASymbol = sym;
    return true;
  } catch (...) {
    AValue = std::string();
    return false;
  }
}

bool TDSWatcher::SetValue(std::string_view AText, const TDSValue& AValue) const {
  try {
    TDSBaseObject* sym = nullptr;
    TGuestAddr addr = 0;
    TDSTypeBase* type = nullptr;
    if (!Resolve(AText, sym, addr, type) || !type) return false;
    return WriteValue(addr, type, AValue);
  } catch (...) {
    return false;
  }
}

}  // namespace kvr
