/*
 * Builds the instruction list of script routines: operations append command records whose operands
 * were matched to a library template, while labels, scopes and returns become marker records. The
 * operand builders turn a symbol into a register, memory or constant operand and may emit loads on
 * the way, so the order of calls is also the order of instructions. The emitters work in eax, ecx
 * and edx without saving them and pick each scratch register so that it does not overwrite a value
 * still needed. An emitter that returns false can leave records it already added in the list.
 */
#include "script/compiler/x64_Command.h"

#include <algorithm>
#include <unordered_map>

#include "script/compiler/DSSymbols.h"
#include "script/compiler/dsProgram.h"
#include "script/compiler/x64_Immediate.h"
#include "script/compiler/x64_Library.h"
#include "script/compiler/x64_Symbol.h"

namespace kvr {

void ClearCommand(CommandRecord& record) { record = CommandRecord{}; }

namespace {

// The types' own assignment rule.
bool Accepts(const IX64Symbol* target, const IX64Symbol* source) {
  // A null symbol, or one that is not a type, fails the cast and is refused.
  const auto* t = dynamic_cast<const TDSTypeBase*>(target);
  const auto* s = dynamic_cast<const TDSTypeBase*>(source);
  return t && s && t->IsAssignable(s);
}

}  // namespace

namespace {

// Signed reading of a constant's 32-bit word.
int32_t ConstValue(const IX64Symbol* c) { return int32_t(c->ValueWord()); }

InstrArgument Reg(int index, OperandSizeCode size) { return RegArg(index, size); }

// 0x3F800000 is 1.0 as a 32-bit IEEE float; an integer constant is compared with plain 1.
bool IsFloatConstantOne(const IX64Symbol* c) {
  return IsFloatValue(c) ? c->ValueWord() == 0x3F800000u : c->ValueWord() == 1u;
}
// Tests the raw word: integer 0 and float +0.0 match, while -0.0 has its sign bit set and does
// not.
bool IsConstantZero(const IX64Symbol* c) { return c->ValueWord() == 0u; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// List operations

bool TX64_Commands::EnsureCapacity(int needed) {
  // Geometric growth of the reserve only: lists of tens of thousands of commands, and the many
  // short argument lists of calls, both stay cheap, and no record beyond the count is built.
  if (size_t(needed) > FItems.capacity())
    FItems.reserve(std::max<size_t>({size_t(needed), FItems.capacity() * 2, 16}));
  return true;
}

bool TX64_Commands::Add(const CommandRecord& record) {
  // An instruction record must name a template; only the other marker kinds may go without one.
  if (!record.Template && record.Marker == cmInstruction) return false;
  // Only the operand kinds are compared with the template here, not their sizes.
  if (record.Template &&
      (record.Template->First.Kind != record.First.Kind || record.Template->Second.Kind != record.Second.Kind))
    return false;
  EnsureCapacity(FCount + 1);
  FItems.push_back(record);
  // FCount mirrors the vector's size, so both must change together; the position checks of
  // InsertList and SetAt rely on it.
  ++FCount;
  return true;
}

bool TX64_Commands::AppendList(const TX64_Commands* other) {
  if (!other) return false;
  return InsertList(FCount, other);
}

bool TX64_Commands::InsertList(int position, const TX64_Commands* other) {
  if (!other || position < 0 || position > FCount) return false;
  const int n = other->Count();
  if (n == 0) return true;
  EnsureCapacity(FCount + n);
  // A vector may not be given iterators into itself as the range to insert, so a list inserted
  // into itself goes through a copy. The count was read beforehand and is simply doubled.
  if (other == this) {
    const std::vector<CommandRecord> copy(FItems);
    FItems.insert(FItems.begin() + position, copy.begin(), copy.end());
  } else {
    FItems.insert(FItems.begin() + position, other->FItems.begin(), other->FItems.end());
  }
  FCount += n;
  return true;
}

// Replaces a record without the template checks that Add makes, so the caller has to supply a
// consistent one.
bool TX64_Commands::SetAt(const CommandRecord& record, int index) {
  if (index < 0 || index >= FCount) return false;
  FItems[size_t(index)] = record;
  return true;
}

bool MakeCommand(const std::string& mnemonic, const InstrArgument& first, const InstrArgument& second,
                 CommandRecord& out) {
  // Resetting first means a failed lookup leaves an empty record with a null template, not a mix
  // of old and new fields.
  out = CommandRecord{};
  out.Template = X64Library().FindTemplate(mnemonic, first, second);
  if (!out.Template) return false;
  out.First = first;
  out.Second = second;
  return true;
}

bool TX64_Commands::Emit(const std::string& mnemonic, const InstrArgument& first, const InstrArgument& second) {
  CommandRecord r;
  return MakeCommand(mnemonic, first, second, r) && Add(r);
}

// Same result as the string overload, but the template list of a mnemonic is looked up once per
// thread and text address; only the choice by operands runs on each call.
bool TX64_Commands::Emit(const char* mnemonic, const InstrArgument& first, const InstrArgument& second) {
  // Keyed by the text's address, confirmed by the text itself (a caller's buffer may change).
  struct Cached {
    std::string Text;
    TX64_LibMnemonics* List;
  };
  // The list pointers are kept for as long as the thread runs, so the library must not free or
  // move a mnemonic's list.
  thread_local std::unordered_map<const char*, Cached> cache;
  auto it = cache.find(mnemonic);
  if (it == cache.end() || it->second.Text != mnemonic) {
    it = cache.insert_or_assign(mnemonic, Cached{mnemonic, X64Library().FindOrAdd(mnemonic)}).first;
  }
  CommandRecord r;
  r.Template = TX64_Library::FindTemplateIn(it->second.List, first, second);
  if (!r.Template) return false;
  r.First = first;
  r.Second = second;
  return Add(r);
}

// The symbol travels in the first operand's reference. There is no template, so Add refuses the
// record if the marker is cmInstruction.
bool TX64_Commands::AddMarker(CommandMarker marker, IX64Symbol* symbol) {
  CommandRecord r;
  r.Marker = marker;
  r.First.RefObject = symbol;
  return Add(r);
}

// ---------------------------------------------------------------------------------------------
// Operand builders

bool TX64_Commands::ConstantArg(IX64Symbol* constant, OperandSizeCode size, InstrArgument& out) const {
  if (!IsConstantSym(constant)) return false;
  out = ConstArg(ConstValue(constant), size);
  return true;
}

OperandSizeCode TX64_Commands::SizeCodeOf(const IX64Symbol* symbol) {
  if (!symbol) return oscNone;
  // A data object is measured by its type, not by its own storage, so a by-reference variable
  // reports the width of the value it leads to.
  if (IsDataObjectSym(symbol))
    return symbol->GetDataType() ? SizeCodeOfBytes(symbol->GetDataType()->GetSize()) : OperandSizeCode(oscNone);
  if (IsTypeSym(symbol)) return SizeCodeOfBytes(symbol->GetSize());
  return oscNone;
}

// Builds the operand for one level of a variable's pointer chain: 0 is the value, the variable's
// indirection is its own storage, and one more (or -1) is that storage with a fixed 32-bit size,
// for use with lea. With indirection 2, level 0 emits two chain loads and yields [scratch], while
// level 2 emits none. The scratch register may be overwritten, so it must not hold anything the
// caller still needs. out is set only on success.
bool TX64_Commands::MemOperand(TDSProgram* program, IX64Symbol* variable, int level, int scratch, InstrArgument& out) {
  if (!program || !IsVariableSym(variable) || !variable->GetDataType()) return false;
  const int indirection = variable->GetIndirection();
  if (level == -1) level = indirection + 1;
  if (level < 0 || level > indirection + 1) return false;
  IX64Symbol* type = variable->GetDataType();
  const uint8_t cat = type->GetCategory();
  // An unprepared record can pass because step 1 does not read a record's size.
  if (!(type->GetFlags() & sfPrepared) && cat != tcRecord) return false;
  // 1. size
  OperandSizeCode size = osc32;
  // Above level 0 the operand is a pointer or a bare address, hence 32 bits: a byte variable gives
  // osc8 at level 0 and osc32 at level 1. Arrays and records also stay at osc32, and callers set
  // another size where they need it.
  if (level == 0 && cat != tcArray && cat != tcRecord) size = SizeCodeOfBytes(type->GetSize());
  // 2./3. storage
  InstrArgument op;
  const uint32_t flags = variable->GetFlags();
  if (flags & sfStaticStorage) {
    op = MemArg(-1, 0, osc32);
  } else if (flags & sfFrameStorage) {
    const int32_t progLevel = program->GetLevel();
    const int32_t varLevel = variable->GetLevel();
    if (varLevel == progLevel) {
      op = MemArg(regEBP, 0, osc32);
    } else if (varLevel < progLevel) {
      // The frame pointers of the enclosing levels lie above the saved ebp and the return address,
      // nearest level first, as CallFunction pushes them; a hidden result moves them up. From
      // level 3 to a variable of level 1 without a hidden result the slot is 4 * (3 - 1 + 1) = 12.
      const int32_t slot = 4 * (progLevel - varLevel + 1 + program->HiddenResult());
      if (!Emit("mov.u", Reg(scratch, osc32), MemArg(regEBP, slot, osc32))) return false;
      op = MemArg(scratch, 0, osc32);
    } else {
      // A variable of a deeper level than the running routine has no frame that can be reached
      // from here.
      return false;
    }
  } else {
    return false;
  }
  // The displacement stays 0 and the variable's own position is left to this reference. When the
  // chain is followed, the first load carries the reference and the final [scratch] operand has
  // none.
  op.RefObject = variable;
  op.RefKind = rkVariableAddress;
  // 4. pointer chain
  if (level < indirection) {
    if (!Emit("mov.u", Reg(scratch, osc32), op)) return false;
    // The load above took the first step, so counting starts at 1.
    for (int i = 1; i < indirection - level; ++i)
      if (!Emit("mov.u", Reg(scratch, osc32), MemArg(scratch, 0, osc32))) return false;
    op = MemArg(scratch, 0, osc32);
  }
  op.Size = size;
  out = op;
  return true;
}

// Loads a constant or a scalar variable into reg and returns that register as out. The size
// oscNone means the value's own width; a larger one extends by the value's own signedness. reg
// also serves as scratch for the pointer chain, so no other register changes.
bool TX64_Commands::LoadToRegister(TDSProgram* program, IX64Symbol* value, OperandSizeCode size, int reg,
                                   InstrArgument& out) {
  InstrArgument src;
  if (IsConstantSym(value)) {
    if (size == oscNone) size = osc32;
    src = ConstArg(ConstValue(value), size);
  } else if (IsVariableSym(value) && !IsArrayOrRecordValue(value)) {
    if (!MemOperand(program, value, 0, reg, src)) return false;
    if (size == oscNone) size = src.Size;
    // Memory is little-endian, so the low bytes lie at the same address and only the operand size
    // changes.
    if (src.Size > size) src.Size = size;  // narrowed: the low bytes
  } else {
    return false;
  }
  const InstrArgument dst = Reg(reg, size);
  if (!Emit(IsSignedSymbol(value) ? "mov.s" : "mov.u", dst, src)) return false;
  out = dst;
  return true;
}

bool TX64_Commands::ValueIntoRegister(TDSProgram* program, IX64Symbol* value, OperandSizeCode size, int reg) {
  InstrArgument r;
  return LoadToRegister(program, value, size, reg, r);
}

// Works in two ways. With buildOnly it returns a memory operand for a following FPU instruction
// and leaves the FPU stack alone; otherwise it pushes the value on that stack and returns an empty
// operand. Either way ecx may be overwritten.
bool TX64_Commands::FloatOperand(TDSProgram* program, IX64Symbol* value, bool buildOnly, InstrArgument& out) {
  if (!IsDataObjectSym(value)) return false;
  // This slot lies just below the stack top and esp is not moved, so a push or call between the
  // store and the use would overwrite it.
  const InstrArgument espSlot = MemArg(regESP, -4, osc32);
  // The FPU has no 8-bit integer operand, so a byte is widened to 32 bits in ecx and then read
  // from the slot.
  auto viaStackSlot = [&]() -> bool {
    return ValueIntoRegister(program, value, osc32, regECX) && Emit("mov.u", espSlot, Reg(regECX, osc32));
  };
  if (buildOnly) {
    if (IsConstantSym(value)) {
      // FPU instructions take no immediates, so a constant needs an address in guest memory;
      // without services, or with address 0, the operand cannot be built.
      const uint32_t address = FServices ? FServices->ConstantAddress(value) : 0;
      if (!address) return false;
      out = AbsArg(address, osc32);
      return true;
    }
    if (SizeCodeOf(value) == osc8) {
      if (!viaStackSlot()) return false;
      out = espSlot;
      return true;
    }
    return MemOperand(program, value, 0, regECX, out);
  }
  out = InstrArgument{};
  if (IsConstantSym(value)) {
    // 1 and 0 have load instructions of their own, which work without a stored constant and
    // therefore also without FServices.
    if (IsFloatConstantOne(value)) return Emit("f.load.1");
    if (IsConstantZero(value)) return Emit("f.load.0");
    const uint32_t address = FServices ? FServices->ConstantAddress(value) : 0;
    if (!address) return false;
    return Emit(IsFloatValue(value) ? "f.load.f" : "f.load.i", AbsArg(address, osc32));
  }
  if (SizeCodeOf(value) == osc8) return viaStackSlot() && Emit("f.load.i", espSlot);
  InstrArgument m;
  if (!MemOperand(program, value, 0, regECX, m)) return false;
  return Emit(IsFloatValue(value) ? "f.load.f" : "f.load.i", m);
}

// ---------------------------------------------------------------------------------------------
// Emitters

bool TX64_Commands::Assign(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src) {
  if (!IsVariableSym(dest) || !IsDataObjectSym(src)) return false;
  InstrArgument d;
  // A pointer given a variable that is not a pointer receives that variable's address. LoadAddress
  // leaves it in ecx, so the destination's chain has to use edx.
  if (IsPointerValue(dest) && IsVariableSym(src) && !IsPointerValue(src)) {
    if (!LoadAddress(program, src)) return false;
    return MemOperand(program, dest, 0, regEDX, d) && Emit("mov.u", d, Reg(regECX, osc32));
  }
  // Two floats are copied as plain bits through ecx, just like integers; the FPU is needed only
  // when the kinds differ.
  const bool df = IsFloatValue(dest), sf = IsFloatValue(src);
  if (df == sf) {
    const OperandSizeCode width = SizeCodeOf(dest);
    if (IsConstantSym(src)) {
      // The value is an immediate, so ecx is free as scratch here, unlike in the variable case
      // below.
      if (!MemOperand(program, dest, 0, regECX, d)) return false;
      return Emit("mov.u", d, ConstArg(ConstValue(src), d.Size));
    }
    if (!ValueIntoRegister(program, src, width, regECX)) return false;
    if (!MemOperand(program, dest, 0, regEDX, d)) return false;  // ecx holds the value
    return Emit("mov.u", d, Reg(regECX, d.Size));
  }
  if (df) {
    if (IsConstantSym(src)) {
      // The conversion happens while compiling, and the float's bit pattern is stored as an
      // integer immediate: 3 becomes 0x40400000.
      const float f = src->AsFloat();
      uint32_t bits;
      static_assert(sizeof(bits) == sizeof(f));
      __builtin_memcpy(&bits, &f, sizeof(bits));
      if (!MemOperand(program, dest, 0, regECX, d)) return false;
      return Emit("mov.u", d, ConstArg(int32_t(bits), d.Size));
    }
    InstrArgument unused;
    // Loading the integer on the FPU stack converts it. The value waits there, so ecx can be
    // reused to reach the destination before the store pops it.
    if (!FloatOperand(program, src, false, unused)) return false;
    return MemOperand(program, dest, 0, regECX, d) && Emit("f.store.f.pop", d);
  }
  return false;  // an integer destination never takes a float
}

// Applies a two-operand instruction with dest as the memory operand, so the result lands in the
// variable directly. The source is brought to dest's width first: a wider one keeps its low bytes,
// a narrower one is extended by its own signedness.
bool TX64_Commands::IntegerOp(TDSProgram* program, const char* mnemonic, IX64Symbol* dest, IX64Symbol* src) {
  InstrArgument d;
  if (IsConstantSym(src)) {
    if (!MemOperand(program, dest, 0, regECX, d)) return false;
    return Emit(mnemonic, d, ConstArg(ConstValue(src), d.Size));
  }
  if (!ValueIntoRegister(program, src, SizeCodeOf(dest), regECX)) return false;
  if (!MemOperand(program, dest, 0, regEDX, d)) return false;  // ecx holds the value
  return Emit(mnemonic, d, Reg(regECX, d.Size));
}

// Pushes dest, applies src from memory and stores the result back with a pop, which leaves the FPU
// stack as it was. An integer dest gets the result converted by the integer store.
bool TX64_Commands::FloatOp(TDSProgram* program, const char* baseName, IX64Symbol* dest, IX64Symbol* src) {
  InstrArgument pushed, operand, d;
  if (!FloatOperand(program, dest, false, pushed)) return false;
  if (!FloatOperand(program, src, true, operand)) return false;
  const std::string op = std::string(baseName) + (IsFloatValue(src) ? ".f" : ".i");
  // The operand may address through ecx, so it must be used before the next step loads dest's
  // address into that register.
  if (!Emit(op, operand)) return false;
  if (!MemOperand(program, dest, 0, regECX, d)) return false;
  return Emit(IsFloatValue(dest) ? "f.store.f.pop" : "f.store.i.pop", d);
}

bool TX64_Commands::AddTo(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src) {
  if (!IsVariableSym(dest) || !IsDataObjectSym(src)) return false;
  // One float operand is enough to send the whole operation through the FPU, even when dest is an
  // integer.
  if (IsFloatValue(dest) || IsFloatValue(src)) return FloatOp(program, "f.add", dest, src);
  return IntegerOp(program, "i.add", dest, src);
}

bool TX64_Commands::SubtractFrom(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src) {
  if (!IsVariableSym(dest) || !IsDataObjectSym(src)) return false;
  if (IsFloatValue(dest) || IsFloatValue(src)) return FloatOp(program, "f.sub", dest, src);
  return IntegerOp(program, "i.sub", dest, src);
}

bool TX64_Commands::MultiplyBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src) {
  if (!IsVariableSym(dest) || !IsDataObjectSym(src)) return false;
  if (IsFloatValue(dest) || IsFloatValue(src)) return FloatOp(program, "f.mul", dest, src);
  InstrArgument d;
  // The one-operand multiply takes eax, or its low part, as the implied factor and cannot write
  // its result to memory, so a separate store follows.
  if (!ValueIntoRegister(program, src, SizeCodeOf(dest), regEAX)) return false;
  // The multiply overwrites edx with the high half of a word or longword product, so an address
  // kept there would be lost before the store; ecx survives.
  if (!MemOperand(program, dest, 0, regECX, d)) return false;
  if (!Emit(IsSignedSymbol(dest) ? "i.mul.s" : "i.mul.u", d)) return false;
  return Emit("mov.u", d, Reg(regEAX, d.Size));
}

// Shared by division and remainder: one divide instruction leaves the quotient in eax and the
// remainder in edx. Both operands are widened to 32 bits, each by its own signedness, but dest
// alone decides whether the division is signed.
bool TX64_Commands::DivOp(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src, bool remainder) {
  const bool isSigned = IsSignedSymbol(dest);
  if (!ValueIntoRegister(program, dest, osc32, regEAX)) return false;
  // The processor divides the 64-bit pair edx:eax, so edx must hold the sign of eax, or 0 when
  // unsigned. For -7 by 2, edx becomes -1, and the results are -3 and -1.
  if (isSigned) {
    if (!Emit("i.extend.s", Reg(regEAX, osc32))) return false;
  } else if (!Emit("xor", Reg(regEDX, osc32), Reg(regEDX, osc32))) {
    return false;
  }
  if (!ValueIntoRegister(program, src, osc32, regECX)) return false;
  if (!Emit(isSigned ? "i.div.s" : "i.div.u", Reg(regECX, osc32))) return false;
  InstrArgument d;
  // ecx is the only one of the three registers free now: the divisor is used up, while eax and edx
  // hold the results.
  if (!MemOperand(program, dest, 0, regECX, d)) return false;
  return Emit("mov.u", d, Reg(remainder ? regEDX : regEAX, d.Size));
}

bool TX64_Commands::DivideBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src) {
  if (!IsVariableSym(dest) || !IsDataObjectSym(src)) return false;
  if (IsFloatValue(dest) || IsFloatValue(src)) return FloatOp(program, "f.div", dest, src);
  return DivOp(program, dest, src, false);
}

bool TX64_Commands::RemainderBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src) {
  if (!IsVariableSym(dest) || !IsDataObjectSym(src) || IsFloatValue(dest) || IsFloatValue(src)) return false;
  return DivOp(program, dest, src, true);
}

bool TX64_Commands::LogicOp(TDSProgram* program, const char* mnemonic, IX64Symbol* dest, IX64Symbol* src) {
  if (!IsVariableSym(dest) || !IsDataObjectSym(src)) return false;
  // A constant takes this way too, loaded into ecx at dest's width, not used as an immediate.
  if (!ValueIntoRegister(program, src, SizeCodeOf(dest), regECX)) return false;
  InstrArgument d;
  if (!MemOperand(program, dest, 0, regEDX, d)) return false;  // ecx holds the value
  return Emit(mnemonic, d, Reg(regECX, d.Size));
}

bool TX64_Commands::AndWith(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src) { return LogicOp(program, "and", dest, src); }
bool TX64_Commands::OrWith(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src) { return LogicOp(program, "or", dest, src); }
bool TX64_Commands::XorWith(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src) { return LogicOp(program, "xor", dest, src); }

// Flips every bit at dest's width and works directly on memory, so a byte holding 1 becomes 254,
// not 0.
bool TX64_Commands::NotInPlace(TDSProgram* program, IX64Symbol* dest) {
  InstrArgument d;
  return MemOperand(program, dest, 0, regECX, d) && Emit("not", d);
}

bool TX64_Commands::ShiftOp(TDSProgram* program, const char* base, IX64Symbol* dest, IX64Symbol* count) {
  if (!IsVariableSym(dest) || !IsIntegerValue(count)) return false;
  InstrArgument d;
  if (IsConstantSym(count)) {
    const int32_t n = ConstValue(count);
    // A shift by nothing succeeds without adding a command.
    if (n == 0) return true;
    // The count is encoded as one byte, which limits constants to 1 through 255 here.
    if (n < 0 || n > 255) return false;
    if (!MemOperand(program, dest, 0, regECX, d)) return false;
    // A shift by one has its own template without a count operand.
    if (n == 1) return Emit(std::string(base) + ".1", d);
    return Emit(std::string(base) + ".c8", d, ConstArg(n, osc8));
  }
  // A variable count has to be in cl, so dest's address goes through eax instead of ecx.
  if (!ValueIntoRegister(program, count, osc32, regECX)) return false;
  if (!MemOperand(program, dest, 0, regEAX, d)) return false;
  return Emit(std::string(base) + ".cl", d);
}

bool TX64_Commands::ShiftLeftBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* count) { return ShiftOp(program, "shl", dest, count); }
bool TX64_Commands::ShiftRightBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* count) { return ShiftOp(program, "shr", dest, count); }

namespace {

// These values index the jump name tables in ConditionalJump, so the order here and there must
// stay the same.
enum { relEqual, relNotEqual, relLess, relLessEqual, relGreater, relGreaterEqual };

// Gives the relation that holds once the operands are exchanged, which is not its negation: 5 < x
// becomes x > 5, and equality tests stay as they are.
int Mirrored(int relation) {
  switch (relation) {
    case relLess: return relGreater;
    case relGreater: return relLess;
    case relLessEqual: return relGreaterEqual;
    case relGreaterEqual: return relLessEqual;
    default: return relation;
  }
}

// The width two integer operands are compared at unless their values need more: the wider
// operand, a constant counting with the smallest immediate that holds it.
OperandSizeCode CompareWidth(const IX64Symbol* left, const IX64Symbol* right) {
  auto widthOf = [](const IX64Symbol* s) -> OperandSizeCode {
    return IsConstantSym(s) ? ImmediateSizeCode(ConstValue(s), IsSignedSymbol(s)) : TX64_Commands::SizeCodeOf(s);
  };
  const OperandSizeCode lw = widthOf(left), rw = widthOf(right);
  const OperandSizeCode width = lw > rw ? lw : rw;
  return width == oscNone ? OperandSizeCode(osc32) : width;
}

// The values an operand of an integer comparison can hold: a variable every value of its type; a
// constant its one value, read as a 32-bit variable on the other side reads its 32 bits (a
// script has no unsigned literals, so $FFFFFFFF against a longword is 4294967295), else by the
// constant's own type.
struct TValueRange {
  // 64 bits hold both the signed and the unsigned 32-bit range, so the bounds can be compared
  // directly.
  int64_t Low = 0;
  int64_t High = 0;
};

bool ValueRangeOf(const IX64Symbol* s, const IX64Symbol* other, TValueRange& out) {
  if (IsConstantSym(s)) {
    const uint32_t word = s->ValueWord();
    const bool asOther = IsVariableSym(other) && other->GetDataType() && other->GetDataType()->GetSize() == 4;
    const bool readSigned = asOther ? IsSignedSymbol(other) : IsSignedSymbol(s);
    const int64_t v = readSigned ? int64_t(int32_t(word)) : int64_t(word);
    out = {v, v};
    return true;
  }
  const uint32_t bytes = s->GetDataType() ? s->GetDataType()->GetSize() : 0;
  // Other sizes have no range here, and ConditionalJump then keeps the usual width and signedness.
  if (bytes != 1 && bytes != 2 && bytes != 4) return false;
  const int bits = int(8 * bytes);
  // A signed byte gives -128 to 127, an unsigned one 0 to 255.
  if (IsSignedSymbol(s)) out = {-(int64_t(1) << (bits - 1)), (int64_t(1) << (bits - 1)) - 1};
  else out = {0, (int64_t(1) << bits) - 1};
  return true;
}

// Whether every value of the range is one number of the width read as signed (or as unsigned).
bool HeldAt(const TValueRange& r, OperandSizeCode width, bool asSigned) {
  // The range 0 to 255 is held at 8 bits as unsigned but not as signed, where the limit is 127; at
  // 16 bits it is held either way.
  const int bits = width == osc8 ? 8 : width == osc16 ? 16 : 32;
  const int64_t low = asSigned ? -(int64_t(1) << (bits - 1)) : 0;
  const int64_t high = asSigned ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
  return r.Low >= low && r.High <= high;
}

}  // namespace

bool TX64_Commands::Compare(TDSProgram* program, IX64Symbol* left, IX64Symbol* right) {
  if (!IsDataObjectSym(left) || !IsDataObjectSym(right)) return false;
  if (IsFloatValue(left) || IsFloatValue(right)) {
    InstrArgument unused, r;
    if (!FloatOperand(program, left, false, unused)) return false;
    if (!FloatOperand(program, right, true, r)) return false;
    // The compare pops left again. Its status word goes to ax, and sahf copies ah into the
    // processor flags, where the outcome reads like that of an unsigned integer compare. eax is
    // overwritten.
    return Emit(IsFloatValue(right) ? "f.cmp.f.pop" : "f.cmp.i.pop", r) && Emit("f.store.sw") && Emit("sahf");
  }
  return IntegerCompare(program, left, right, CompareWidth(left, right));
}

// "cmp" of two integers at the width: an operand narrower than it (and a constant on the left)
// goes into a register extended by its own signedness, a constant on the right is an immediate.
bool TX64_Commands::IntegerCompare(TDSProgram* program, IX64Symbol* left, IX64Symbol* right, OperandSizeCode width) {
  if (width > osc32) return false;
  // A constant counts as having the full width, since it can be loaded or encoded at whatever
  // width is chosen.
  const OperandSizeCode lw = IsConstantSym(left) ? width : SizeCodeOf(left);
  const OperandSizeCode rw = IsConstantSym(right) ? width : SizeCodeOf(right);
  InstrArgument l, r;
  // "cmp" takes no immediate as its first operand, so a constant on the left needs a register.
  if (IsConstantSym(left) || lw < width) {
    if (!LoadToRegister(program, left, width, regEAX, l)) return false;
  } else if (!MemOperand(program, left, 0, regEAX, l)) {
    return false;
  }
  if (IsConstantSym(right)) {
    r = ConstArg(ConstValue(right), width);
  } else if (l.Kind == akMemory || rw < width) {
    if (!LoadToRegister(program, right, width, regECX, r)) return false;
  } else if (!MemOperand(program, right, 0, regECX, r)) {
    return false;
  }
  // Both in registers (two operands narrower than the width): the register-register row of "cmp"
  // encodes its operands exchanged, so they are handed over in that order.
  if (l.Kind == akRegister && r.Kind == akRegister) return Emit("cmp", r, l);
  return Emit("cmp", l, r);
}

// Ordered tests of integers compare the values (a constant read as above). They run at the first
// width, from the usual one upwards, at which both operands are held exactly as signed numbers
// or as unsigned ones (the usual signedness tried first: unsigned when neither type is signed),
// with the jump of that signedness: an unsigned variable against a constant that fits its type
// compares at its own width as unsigned, a byte or word against a negative constant at 32 bits as
// signed. Equality tests compare the bits at the usual width. The ordered tests that no single
// jump decides (a longword against a signed variable) reach here split by the compiler: a sign
// test of the signed side, then both as longwords.
bool TX64_Commands::ConditionalJump(TDSProgram* program, int relation, IX64Symbol* left, IX64Symbol* label,
                                    IX64Symbol* right) {
  if (!IsLabelSym(label) && !IsFunctionSym(label)) return false;
  if (!IsDataObjectSym(left) || !IsDataObjectSym(right)) return false;
  // With the constant on the right it can be an immediate. Two constants stay in place, and the
  // left one is loaded into eax.
  if (IsConstantSym(left) && !IsConstantSym(right)) {
    std::swap(left, right);
    relation = Mirrored(relation);
  }
  bool useUnsigned = !IsSignedSymbol(left) && !IsSignedSymbol(right);
  if (IsFloatValue(left) || IsFloatValue(right)) {
    if (!Compare(program, left, right)) return false;
    // The flags set through sahf have the unsigned meaning, so floats need the jb and ja family
    // whatever their sign.
    useUnsigned = true;
  } else {
    OperandSizeCode width = CompareWidth(left, right);
    TValueRange a, b;
    if (relation != relEqual && relation != relNotEqual && ValueRangeOf(left, right, a) &&
        ValueRangeOf(right, left, b)) {
      // If no width up to 32 bits fits both ranges, width and signedness keep their usual values.
      bool planned = false;
      for (OperandSizeCode w = width; !planned && w <= osc32; ++w) {
        // A word variable holds 0 to 65535, so against -1 neither reading works at 16 bits:
        // unsigned cannot hold -1 and signed cannot hold 65535. The search goes on to 32 bits,
        // where signed holds both.
        for (const bool asUnsigned : {useUnsigned, !useUnsigned}) {
          if (HeldAt(a, w, !asUnsigned) && HeldAt(b, w, !asUnsigned)) {
            width = w;
            useUnsigned = asUnsigned;
            planned = true;
            break;
          }
        }
      }
    }
    if (!IntegerCompare(program, left, right, width)) return false;
  }
  // Indexed by relation. The equality jumps are the same in both tables, so signedness matters
  // only for the ordered ones.
  static const char* const kSigned[] = {"je", "jne", "jl", "jle", "jg", "jge"};
  static const char* const kUnsigned[] = {"je", "jne", "jb", "jbe", "ja", "jae"};
  CommandRecord r;
  // The displacement is a placeholder of 0; the reference to the label or function says where the
  // jump goes.
  r.First = ConstArg(0, osc32, label, rkCodeRelative);
  r.Template = X64Library().FindTemplate(useUnsigned ? kUnsigned[relation] : kSigned[relation], r.First);
  // Unlike the markers made by AddMarker, this record also has a template: it is an instruction
  // that can be recognised as a jump.
  r.Marker = cmConditionalJump;
  return r.Template && Add(r);
}

bool TX64_Commands::JumpIfEqual(TDSProgram* p, IX64Symbol* l, IX64Symbol* lab, IX64Symbol* r) { return ConditionalJump(p, relEqual, l, lab, r); }
bool TX64_Commands::JumpIfNotEqual(TDSProgram* p, IX64Symbol* l, IX64Symbol* lab, IX64Symbol* r) { return ConditionalJump(p, relNotEqual, l, lab, r); }
bool TX64_Commands::JumpIfLess(TDSProgram* p, IX64Symbol* l, IX64Symbol* lab, IX64Symbol* r) { return ConditionalJump(p, relLess, l, lab, r); }
bool TX64_Commands::JumpIfLessEqual(TDSProgram* p, IX64Symbol* l, IX64Symbol* lab, IX64Symbol* r) { return ConditionalJump(p, relLessEqual, l, lab, r); }
bool TX64_Commands::JumpIfGreater(TDSProgram* p, IX64Symbol* l, IX64Symbol* lab, IX64Symbol* r) { return ConditionalJump(p, relGreater, l, lab, r); }
bool TX64_Commands::JumpIfGreaterEqual(TDSProgram* p, IX64Symbol* l, IX64Symbol* lab, IX64Symbol* r) { return ConditionalJump(p, relGreaterEqual, l, lab, r); }

bool TX64_Commands::Jump(TDSProgram*, IX64Symbol* label) {
  if (!IsLabelSym(label) && !IsFunctionSym(label)) return false;
  CommandRecord r;
  r.First = ConstArg(0, osc32, label, rkCodeRelative);
  r.Template = X64Library().FindTemplate("jmp", r.First);
  r.Marker = cmJump;
  return r.Template && Add(r);
}

bool TX64_Commands::Bind(TDSProgram*, IX64Symbol* labelOrFunction) {
  if (IsLabelSym(labelOrFunction)) {
    // The label has to accept being placed before its marker is added; a refused label leaves the
    // list unchanged. A function has no such check.
    if (!labelOrFunction->MarkPlaced()) return false;
  } else if (!IsFunctionSym(labelOrFunction)) {
    return false;
  }
  return AddMarker(cmBind, labelOrFunction);
}

bool TX64_Commands::ScopeBegin(TDSProgram*) {
  // The depth changes only once the marker is in the list, here and in ScopeEnd, so the two stay
  // in step.
  if (!AddMarker(cmScopeBegin, nullptr)) return false;
  ++FScopeDepth;
  return true;
}

bool TX64_Commands::ScopeEnd(TDSProgram*) {
  // An end without an open scope is refused before a marker is added.
  if (FScopeDepth <= 0) return false;
  if (!AddMarker(cmScopeEnd, nullptr)) return false;
  --FScopeDepth;
  return true;
}

bool TX64_Commands::Declare(TDSProgram*, IX64Symbol* variable) {
  return IsVariableSym(variable) && AddMarker(cmDeclare, variable);
}

bool TX64_Commands::PushConstant(int32_t value, IX64Symbol* ref, ReferenceKind kind) {
  // Only the 8- and 32-bit constant pushes move esp by 4.
  const bool small = ref == nullptr && value >= -128 && value <= 127;
  // A value with a reference keeps the 32-bit form, because what the reference makes of it may not
  // fit in a byte. Without one, 127 is pushed as one byte and 128 as four.
  return Emit("push", ConstArg(value, small ? osc8 : osc32, ref, kind));
}

// Fails when there are no services or the routine has no address. Callers push the arguments
// beforehand, and esp is not adjusted here after the call.
bool TX64_Commands::CallRoutine(TX64Routine routine) {
  const uint32_t address = FServices ? FServices->RoutineAddress(routine) : 0;
  if (!address) return false;
  return Emit("call", ConstArg(int32_t(address), osc32, nullptr, rkExternalRelative));
}

bool TX64_Commands::ZeroVariable(TDSProgram* program, IX64Symbol* variable) {
  if (!IsVariableSym(variable) || !variable->GetDataType()) return false;
  if (!(variable->GetDataType()->GetFlags() & sfPrepared)) return false;
  // This is the variable's own storage, so a by-reference variable has its pointer cleared, not
  // the value it leads to.
  const uint32_t size = variable->GetSize();
  InstrArgument m;
  // Sizes without a store width (above 4 bytes, or 3: an array of three bytes) go to the routine.
  if (size > 4 || size == 3) {
    // The size is pushed before the address, so the address is on top of the stack when FillZero
    // is called.
    if (!PushConstant(int32_t(size))) return false;
    if (!MemOperand(program, variable, -1, regEAX, m)) return false;
    return Emit("lea", Reg(regEAX, osc32), m) && Emit("push", Reg(regEAX, osc32)) && CallRoutine(TX64Routine::FillZero);
  }
  if (!Emit("xor", Reg(regECX, osc32), Reg(regECX, osc32))) return false;
  // The level equal to the indirection addresses the storage itself, and eax as scratch keeps the
  // zero in ecx intact.
  if (!MemOperand(program, variable, variable->GetIndirection(), regEAX, m)) return false;
  // MemOperand reports 32 bits for arrays, records and pointers, so the width is set from the real
  // size: an array of two bytes is cleared with a 16-bit store.
  m.Size = SizeCodeOfBytes(size);
  return Emit("mov.u", m, Reg(regECX, m.Size));
}

// Leaves the address of the variable's value in ecx. AddFieldOffset and AddScaledIndex then
// advance that register, and StoreAddress saves it, so nothing between these calls may change ecx.
bool TX64_Commands::LoadAddress(TDSProgram* program, IX64Symbol* variable) {
  if (!IsVariableSym(variable)) return false;
  InstrArgument m;
  if (variable->GetIndirection() == 0) {
    return MemOperand(program, variable, -1, regECX, m) && Emit("lea", Reg(regECX, osc32), m);
  }
  // At level 1 the cell already contains the value's address, so it is loaded, not computed with
  // lea.
  return MemOperand(program, variable, 1, regECX, m) && Emit("mov.u", Reg(regECX, osc32), m);
}

bool TX64_Commands::AddFieldOffset(TDSProgram*, IX64Symbol* field) {
  // A static field is not at an offset inside the object, so it cannot be reached by adding to
  // ecx.
  if (!IsVariableSym(field) || (field->GetFlags() & sfStaticStorage)) return false;
  if (!Emit("i.add", Reg(regECX, osc32), ConstArg(0, osc32, field, rkVariableAddress))) return false;
  // A field that is itself held through pointers is followed to its value, one load per
  // indirection, so ecx ends at the value and not at a pointer.
  for (int i = 0; i < field->GetIndirection(); ++i)
    if (!Emit("mov.u", Reg(regECX, osc32), MemArg(regECX, 0, osc32))) return false;
  return true;
}

// Adds index times element size to the address in ecx, which is why only eax and edx are used for
// the product. An index of 3 with elements of 8 bytes adds 24.
bool TX64_Commands::AddScaledIndex(TDSProgram* program, IX64Symbol* index, IX64Symbol* elementType) {
  if (!IsTypeSym(elementType) || !IsDataObjectSym(index) || !IsIntegerValue(index)) return false;
  // The product is left to the reference, which carries the index as its value and the element
  // type as its symbol.
  if (IsConstantSym(index))
    return Emit("i.add", Reg(regECX, osc32), ConstArg(ConstValue(index), osc32, elementType, rkSymbolSizeTimes));
  if (!Emit("mov.u", Reg(regEAX, osc32), ConstArg(0, osc32, elementType, rkSymbolSize))) return false;
  InstrArgument m;
  if (SizeCodeOf(index) == osc32) {
    // Only the low 32 bits of the product are used, and these are the same for signed and unsigned
    // factors: -1 times 8 gives the word for -8. edx is overwritten, but the index has been read
    // by then.
    if (!MemOperand(program, index, 0, regEDX, m) || !Emit("i.mul.u", m)) return false;
  } else {
    // A narrower index is widened first: a byte or word multiply would use only al or ax.
    if (!ValueIntoRegister(program, index, osc32, regEDX) || !Emit("i.mul.u", Reg(regEDX, osc32))) return false;
  }
  return Emit("i.add", Reg(regECX, osc32), Reg(regEAX, osc32));
}

// Changes the pointer variable itself, not its target: the level equal to its indirection
// addresses its own storage.
bool TX64_Commands::AddToAddress(TDSProgram* program, IX64Symbol* pointerVariable, IX64Symbol* amount) {
  if (!IsVariableSym(pointerVariable) || !amount) return false;
  InstrArgument m;
  // A type as the amount stands for its size, supplied through the reference, which moves the
  // pointer by one element.
  if (IsTypeSym(amount)) {
    return MemOperand(program, pointerVariable, pointerVariable->GetIndirection(), regEAX, m) &&
           Emit("i.add", m, ConstArg(0, osc32, amount, rkSymbolSize));
  }
  if (IsConstantSym(amount)) {
    return MemOperand(program, pointerVariable, pointerVariable->GetIndirection(), regEAX, m) &&
           Emit("i.add", m, ConstArg(ConstValue(amount), osc32));
  }
  // ecx holds the amount, so the pointer variable has to be reached through eax.
  if (!IsIntegerValue(amount) || !ValueIntoRegister(program, amount, osc32, regECX)) return false;
  return MemOperand(program, pointerVariable, pointerVariable->GetIndirection(), regEAX, m) &&
         Emit("i.add", m, Reg(regECX, osc32));
}

// Stores the address from ecx in the variable's pointer cell, so it belongs after LoadAddress or
// LoadPointer and the steps that advance ecx. eax is the scratch register because ecx is the value
// being stored.
bool TX64_Commands::StoreAddress(TDSProgram* program, IX64Symbol* byRefVariable) {
  if (!IsVariableSym(byRefVariable) || byRefVariable->GetIndirection() < 1) return false;
  InstrArgument m;
  return MemOperand(program, byRefVariable, byRefVariable->GetIndirection(), regEAX, m) &&
         Emit("mov.u", m, Reg(regECX, osc32));
}

// Starts an address chain from a pointer's contents: ecx then holds the address of the target, as
// LoadAddress does for a variable.
bool TX64_Commands::LoadPointer(TDSProgram* program, IX64Symbol* pointerValue) {
  if (!IsDataObjectSym(pointerValue) || CategoryOfSym(pointerValue) != tcPointer) return false;
  return ValueIntoRegister(program, pointerValue, osc32, regECX);
}

bool TX64_Commands::PushArgument(TDSProgram* program, IX64Symbol* value, bool byReference, IX64Symbol* parameterType) {
  if (!IsDataObjectSym(value) || !value->GetDataType() || !IsTypeSym(parameterType)) return false;
  if (!Accepts(parameterType, value->GetDataType())) return false;
  // By reference the callee works on the caller's storage as parameterType, so the very same type
  // is required and an assignable one is not enough.
  if (byReference && (!IsVariableSym(value) || value->GetDataType() != parameterType)) return false;
  const InstrArgument eax = Reg(regEAX, osc32);
  if (parameterType->GetCategory() == tcFloat && CategoryOfSym(value) == tcInteger) {
    if (byReference) return false;
    // The pushed integer reserves the slot; it is then read back as an integer and overwritten
    // with its float form in place, so esp moves only once.
    const InstrArgument top = MemArg(regESP, 0, osc32);
    return ValueIntoRegister(program, value, osc32, regEAX) && Emit("push", eax) && Emit("f.load.i", top) &&
           Emit("f.store.f.pop", top);
  }
  if (IsConstantSym(value)) {
    if (CategoryOfSym(value) == tcString) {
      // A string constant is passed as the guest address of its stored text.
      const uint32_t address = FServices ? FServices->ConstantAddress(value) : 0;
      return address && Emit("push", ConstArg(int32_t(address), osc32));
    }
    return Emit("push", ConstArg(ConstValue(value), osc32));
  }
  InstrArgument m;
  if (byReference) {
    if (value->GetIndirection() == 0) {
      // Without indirection the address is computed; otherwise the pointer cell already holds it
      // and is loaded in the branch below.
      if (!MemOperand(program, value, -1, regEAX, m) || !Emit("lea", eax, m)) return false;
    } else if (!MemOperand(program, value, 1, regEAX, m) || !Emit("mov.u", eax, m)) {
      return false;
    }
    return Emit("push", eax);
  }
  // The value's own size, also for a field, element or pointer target (a by-reference temporary
  // whose symbol is one pointer wide).
  const uint32_t size = value->GetDataType()->GetSize();
  if (size == 4 && !IsArrayOrRecordValue(value)) {
    return MemOperand(program, value, 0, regEAX, m) && Emit("push", m);
  }
  if ((size == 1 || size == 2) && !IsArrayOrRecordValue(value)) {
    // Small values are widened by their own signedness, so that each argument takes a whole 4-byte
    // slot.
    return ValueIntoRegister(program, value, osc32, regEAX) && Emit("push", eax);
  }
  // Records and arrays travel as copies of their words, in memory order on the stack: the
  // callee's frame holds a value parameter's whole size.
  if (!IsArrayOrRecordValue(value) || size == 0) return false;
  // The size is rounded up to whole words, so 10 bytes are pushed as 3 words.
  const uint32_t words = (size + 3) / 4;
  // The stack grows downwards, so the last word goes first and word 0 ends at the lowest address.
  for (uint32_t w = words; w-- > 0;) {
    // The operand is rebuilt on each pass, so the displacement added below starts afresh and does
    // not pile up.
    if (!MemOperand(program, value, 0, regEAX, m)) return false;
    m.Memory.Displacement += int32_t(w * 4);
    m.Size = osc32;
    if (!Emit("push", m)) return false;
  }
  return true;
}

// Emits the tail of a call: the frame pointers of the enclosing levels, the hidden result address
// if there is one, the call, and the store of the result. Ordinary arguments must already have
// been pushed. A null destination discards the result.
bool TX64_Commands::CallFunction(TDSProgram* program, IX64Symbol* function, IX64Symbol* destination) {
  if (!program || !IsFunctionSym(function)) return false;
  IX64Symbol* resultType = function->GetResultType();
  if (destination && (!resultType || !IsVariableSym(destination) || destination->GetDataType() != resultType))
    return false;
  const bool hidden = IsHiddenResultType(resultType);
  const uint32_t flags = function->GetFlags();
  // Static functions and methods receive no frame pointers; a nested function receives one per
  // enclosing level, fl in all.
  if (!(flags & (sfStaticStorage | sfMethod))) {
    const int32_t fl = function->GetLevel();
    const int32_t cl = program->GetLevel();
    const int32_t ch = program->HiddenResult();
    if (fl < 1) return false;
    if (fl <= cl) {
      // The callee shares the caller's outer levels, so the caller's own slots are passed on,
      // skipping the k nearest. From level 2 to level 1 without a hidden result, k is 1 and the
      // single push is [ebp + 12], the frame of level 0.
      const int32_t k = cl - fl;
      for (int32_t n = fl - 1; n >= 0; --n)
        if (!Emit("push", MemArg(regEBP, 4 * (n + k + 2 + ch), osc32))) return false;
    } else if (fl == cl + 1) {
      // The callee is nested directly in the caller: all the caller's slots are copied, and the
      // caller's ebp goes last, so it becomes the nearest level.
      for (int32_t n = cl - 1; n >= 0; --n)
        if (!Emit("push", MemArg(regEBP, 4 * (n + 2 + ch), osc32))) return false;
      if (!Emit("push", Reg(regEBP, osc32))) return false;
    } else {
      return false;
    }
  }
  // Pushed last, so the address lies directly above the return address in the callee; this is the
  // extra slot that MemOperand counts with HiddenResult. Such a call cannot do without a
  // destination.
  if (hidden) {
    if (!destination || !PushArgument(program, destination, true, resultType)) return false;
  }
  if (!Emit("call", ConstArg(0, osc32, function, rkCodeRelative))) return false;
  if (!resultType) return true;
  if (destination && !hidden) {
    InstrArgument d;
    // The result waits in eax or on the FPU stack, so the destination is reached through ecx.
    if (!MemOperand(program, destination, 0, regECX, d)) return false;
    if (resultType->GetCategory() == tcFloat) return Emit("f.store.f.pop", d);
    return Emit(resultType->GetSigned() ? "mov.s" : "mov.u", d, Reg(regEAX, d.Size));
  }
  // An unused float result must still be released, since each one left behind would occupy one of
  // the eight FPU registers.
  if (!destination && resultType->GetCategory() == tcFloat) return Emit("f.free", RegArg(0, oscNone, rcX87));
  return true;
}

// Pushes the last two arguments shared by the debug hooks: ebp first, then the identity of the
// current block on top. An identity of 0 counts as failure.
bool TX64_Commands::PushBlockAndFrame(TDSProgram* program) {
  if (!program || !FServices) return false;
  const uint32_t block = FServices->BlockIdentity(program->CurrentBlock());
  if (!block) return false;
  return Emit("push", Reg(regEBP, osc32)) && PushConstant(int32_t(block));
}

bool TX64_Commands::EmitReturn(TDSProgram* program, bool hook) {
  if (!program) return false;
  // A return directly after another adds nothing, and neither does its hook. A label bound in
  // between makes the last record a cmBind, so the return is emitted again.
  if (FCount > 0 && FItems[size_t(FCount - 1)].Marker == cmReturn) return true;
  // The hook call comes before the result is loaded, because a call afterwards could overwrite
  // eax.
  if (hook && !(PushBlockAndFrame(program) && CallRoutine(TX64Routine::DebugLeave))) return false;
  IX64Symbol* result = program->ResultVariable();
  // A hidden result is written through the address the caller passed, so nothing has to be loaded
  // for it.
  if (result && !program->HiddenResult()) {
    InstrArgument m;
    // A float is returned on the FPU stack and other values in eax at their own width, which is
    // where CallFunction picks them up.
    if (IsFloatValue(result)) {
      if (!MemOperand(program, result, 0, regECX, m) || !Emit("f.load.f", m)) return false;
    } else if (!ValueIntoRegister(program, result, oscNone, regEAX)) {
      return false;
    }
  }
  return AddMarker(cmReturn, program);
}

bool TX64_Commands::EntryHookCall(TDSProgram* program, bool hook) {
  if (!hook) return true;
  return PushBlockAndFrame(program) && CallRoutine(TX64Routine::DebugEnter);
}

// The flag works the other way round from the hook flag of EntryHookCall: true here means that
// nothing is emitted, and that counts as success.
bool TX64_Commands::StatementHookCall(TDSProgram* program, bool suppress, int32_t column, int32_t line) {
  if (suppress) return true;
  // The stack receives the column, the line, ebp and the block identity, in that order.
  return PushConstant(column) && PushConstant(line) && PushBlockAndFrame(program) &&
         CallRoutine(TX64Routine::DebugStatement);
}

bool TX64_Commands::SetStringChar(TDSProgram* program, IX64Symbol* stringVariable, IX64Symbol* charValue,
                                  IX64Symbol* position) {
  if (CategoryOfSym(stringVariable) != tcString || !IsIntegerValue(charValue) || !IsIntegerValue(position)) return false;
  // Each value is passed with its own type as the parameter type, so no integer is turned into a
  // float. The string goes last and by reference, which makes PushArgument refuse a string
  // constant.
  return PushArgument(program, charValue, false, charValue->GetDataType()) &&
         PushArgument(program, position, false, position->GetDataType()) &&
         PushArgument(program, stringVariable, true, stringVariable->GetDataType()) &&
         CallRoutine(TX64Routine::SetStringChar);
}

bool TX64_Commands::RangeErrorCall(TDSProgram* program, IX64Symbol* line, IX64Symbol* index, IX64Symbol* arrayName,
                                   IX64Symbol* column) {
  if (!IsDataObjectSym(line) || !IsDataObjectSym(index) || !IsDataObjectSym(arrayName) || !IsDataObjectSym(column))
    return false;
  // The push order is index, array name, column, line, which differs from the order of the
  // parameters; the line ends on top of the stack.
  return PushArgument(program, index, false, index->GetDataType()) &&
         PushArgument(program, arrayName, false, arrayName->GetDataType()) &&
         PushArgument(program, column, false, column->GetDataType()) &&
         PushArgument(program, line, false, line->GetDataType()) && CallRoutine(TX64Routine::RangeError);
}

}  // namespace kvr
