/*
 * Turns template-resolved commands into x86 machine code and places it in guest memory. Assemble
 * first replaces references to sizes and storage addresses by numbers, then encodes the commands
 * in order, noting binds and fix-ups by their position in the code. Place allocates memory, gives
 * bound symbols their final addresses, patches the fields that depend on them, writes the bytes
 * and asks for execute protection. Encode appends single commands outside the list for a later
 * Place, whereas Assemble starts over and drops them.
 */
#include "script/compiler/x64_InstrStream.h"

#include "script/compiler/dsProgram.h"
#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_Immediate.h"
#include "script/compiler/x64_Library.h"
#include "script/compiler/x64_ModRm.h"
#include "script/compiler/x64_Sib.h"
#include "script/compiler/x64_Symbol.h"

namespace kvr {

namespace {

// Must agree with the width EmitField wrote, since Place overwrites exactly this many bytes.
uint32_t FieldBytes(OperandSizeCode size) { return size <= osc8 ? 1 : size == osc16 ? 2 : 4; }

// A bound code or storage address as a 32-bit guest address; false when it does not fit.
bool GuestAddressOf(const IX64Symbol* s, uint32_t& out) {
  if (!s || !(s->GetFlags() & sfAddressBound)) return false;
  const int64_t a = s->GetAddress();
  if (a < 0 || a > int64_t(0xFFFFFFFF)) return false;
  out = uint32_t(a);
  return true;
}

}  // namespace

void TX64_InstrStream::EmitByte(uint8_t value) {
  // The reported capacity grows in steps of 1024 bytes; the storage itself grows geometrically,
  // so a long stream is not copied once per step.
  if (FCode.size() >= FCapacity) FCapacity += 1024;
  FCode.push_back(value);
}

// The position is the code length at the moment of the call, so this must run before the field's
// own bytes are emitted.
void TX64_InstrStream::AddFixUp(ReferenceKind kind, OperandSizeCode size, int32_t storedValue, IX64Symbol* symbol) {
  FFixUps.push_back(TX64FixUp{Length(), kind, size, symbol, storedValue});
}

bool TX64_InstrStream::AddBind(IX64Symbol* symbol) {
  if (!IsLabelSym(symbol) && !IsFunctionSym(symbol)) return false;
  FBinds.push_back(TX64Bind{Length(), 3, symbol});
  return true;
}

bool TX64_InstrStream::ResolveArgument(InstrArgument& arg) {
  IX64Symbol* s = arg.RefObject;
  switch (arg.RefKind) {
    case rkVariableAddress: {
      if (!IsVariableSym(s) || !(s->GetFlags() & sfAddressBound)) return false;
      const int64_t a = s->GetAddress();
      int32_t value;
      // The ranges differ by storage: a static address such as 0x80001000 is valid and keeps its
      // bits as a negative int32_t, while a frame or field offset must fit a signed 32-bit value.
      if (s->GetFlags() & sfStaticStorage) {
        if (a < 0 || a > int64_t(0xFFFFFFFF)) return false;  // static storage is a guest address
        value = int32_t(uint32_t(a));
      } else {
        if (a < INT32_MIN || a > INT32_MAX) return false;  // frame or field offset
        value = int32_t(a);
      }
      // An offset already in the operand is kept: displacement 4 on a variable at -12 becomes -8.
      // The unsigned sum may wrap without undefined behaviour.
      if (arg.Kind == akMemory) arg.Memory.Displacement = int32_t(uint32_t(arg.Memory.Displacement) + uint32_t(value));
      else arg.Immediate = int32_t(uint32_t(arg.Immediate) + uint32_t(value));
      break;
    }
    case rkSymbolSize:
    case rkSymbolSizeTimes:
    case rkSymbolSizePlus: {
      if (!s || !(s->GetFlags() & sfPrepared)) return false;
      const uint32_t size = s->GetSize();
      // With a size of 8 and an immediate of 3, the Times kind gives 24 and the Plus kind 11; the
      // plain kind ignores the old immediate.
      if (arg.RefKind == rkSymbolSize) arg.Immediate = int32_t(size);
      else if (arg.RefKind == rkSymbolSizeTimes) arg.Immediate = int32_t(size * uint32_t(arg.Immediate));
      else arg.Immediate = int32_t(size + uint32_t(arg.Immediate));
      break;
    }
    case rkLocalsSize:
    case rkArgumentBytes: {
      auto* program = dynamic_cast<TDSProgram*>(s);
      if (!program || !(program->GetFlags() & sfPrepared)) return false;
      arg.Immediate = int32_t(arg.RefKind == rkLocalsSize ? program->LocalsSize() : program->ArgumentBytes());
      break;
    }
    default:
      return true;  // none, or resolved when the block is placed
  }
  // Without this, a second pass over the same list would add the address or multiply by the size
  // again.
  arg.RefKind = rkNone;
  arg.RefObject = nullptr;
  return true;
}

bool TX64_InstrStream::ResolveReferences() {
  // Resolution must finish before encoding, because the value of a displacement decides whether it
  // takes no byte, one or four.
  for (int i = FCount - 1; i >= 0; --i) {
    CommandRecord& c = FItems[size_t(i)];
    if (!ResolveArgument(c.First) || !ResolveArgument(c.Second)) return false;
  }
  return true;
}

void TX64_InstrStream::EmitField(int32_t value, uint16_t sizeFlag, ReferenceKind kind, IX64Symbol* symbol) {
  const uint32_t bytes = (sizeFlag & (eiDisp8 | eiImm8)) ? 1 : (sizeFlag & (eiDisp16 | eiImm16)) ? 2 : 4;
  // These kinds depend on where the code lands, so the bytes written below only hold the place
  // until Place overwrites them. The test relies on the order of the enumerators.
  if (kind >= rkExternalRelative && kind <= rkCodeAbsolute)
    AddFixUp(kind, bytes == 1 ? osc8 : bytes == 2 ? osc16 : osc32, value, symbol);
  for (uint32_t i = 0; i < bytes; ++i) EmitByte(uint8_t(uint32_t(value) >> (8 * i)));
}

// Sorts the operands into the r/m, reg and immediate roles, fills FCurrent, then emits it. Each
// refusal comes before the first EmitByte, so a failed command leaves the code unchanged.
bool TX64_InstrStream::EncodeCommand(const CommandRecord& command) {
  FCurrent.Clear();
  if (command.Marker == cmScopeBegin || command.Marker == cmScopeEnd) return true;
  const TX64_Mnemonic* t = command.Template;
  // Without a template only a bind has an effect, and it adds no bytes; a marker that does have a
  // template is encoded like an ordinary instruction.
  if (!t) {
    if (command.Marker == cmBind) return AddBind(command.First.RefObject);
    return true;
  }
  const InstrArgument& a1 = command.First;
  const InstrArgument& a2 = command.Second;
  const InstrArgument* rm = nullptr;
  const InstrArgument* reg = nullptr;
  const InstrArgument* imm = nullptr;
  const uint8_t mode = t->ModRmMode;
  if (mode >= mmDigit0 && mode <= mmDigit7) {
    if (a1.Kind != akMemory && a1.Kind != akRegister) return false;
    rm = &a1;
    if (a2.Kind == akConstant) imm = &a2;
    else if (a2.Kind != akNone) return false;
  } else if (mode == mmReg) {
    if (a1.Kind == akMemory && a2.Kind == akRegister) {
      rm = &a1;
      reg = &a2;
    } else if (a1.Kind == akRegister && (a2.Kind == akRegister || a2.Kind == akMemory)) {
      // With two registers the first goes into the reg field and the second into r/m, so the
      // template's opcode must be the form whose destination is reg.
      reg = &a1;
      rm = &a2;
    } else {
      return false;
    }
  } else if (mode == mmPlusReg) {
    if (a1.Kind != akRegister) return false;  // a memory operand cannot be encoded here
    if (a2.Kind == akConstant) imm = &a2;
    else if (a2.Kind != akNone) return false;  // nor a second register
  } else {
    // In this mode only a constant produces bytes; other operands must be implied by the opcode.
    if (a1.Kind == akConstant) imm = &a1;
    else if (a2.Kind == akConstant) imm = &a2;
  }
  // Prefix and opcode bytes.
  FCurrent.PrefixBits = t->PrefixBits;
  if (t->PrefixBits) FCurrent.Present |= eiPrefix;
  FCurrent.FirstOpcode = t->FirstOpcode;
  if (t->FirstOpcode) FCurrent.Present |= eiFirstOpcode;
  FCurrent.LastOpcode = t->LastOpcode;
  FCurrent.Present |= eiLastOpcode;
  if (imm) {
    // The width follows the argument's size code, not its present value; oscNone, the code for
    // zero, still takes one byte.
    FCurrent.Present |= imm->Size <= osc8 ? eiImm8 : imm->Size == osc16 ? eiImm16 : eiImm32;
    FCurrent.Immediate = imm->Immediate;
    FCurrent.ImmRefKind = imm->RefKind;
    FCurrent.ImmRef = imm->RefObject;
  }
  if (mode >= mmDigit0 && mode <= mmReg) {
    FCurrent.Present |= eiModRm;
    // Digit modes lie one above their digit, which extends the opcode through the reg field. The
    // plus-register mode must stay outside the range tested above, since it leaves rm null.
    FCurrent.Reg = mode == mmReg ? reg->Register.Index : uint8_t(mode - 1);
    if (rm->Kind == akRegister) {
      FCurrent.Mod = 3;
      FCurrent.Rm = rm->Register.Index;
    } else {
      const MemoryOperand& m = rm->Memory;
      if (m.Scale != 0) return false;  // indexed operands are not produced by the code generator
      const int32_t disp = m.Displacement;
      FCurrent.Displacement = disp;
      FCurrent.DispRefKind = rm->RefKind;
      FCurrent.DispRef = rm->RefObject;
      // Mod 0 with r/m 5 means a bare 32-bit address, so a four-byte displacement follows even
      // when it is zero.
      if (m.Base.Class == rcNone) {
        FCurrent.Mod = 0;
        FCurrent.Rm = 5;
        FCurrent.Present |= eiDisp32;
      } else {
        const uint8_t base = m.Base.Index;
        // R/m 4 announces a SIB byte instead of naming esp, so esp as base needs one; index 4 in
        // it means no index.
        if (base == regESP) {
          FCurrent.Present |= eiSib;
          FCurrent.SibScale = 0;
          FCurrent.SibIndex = 4;
          FCurrent.SibBase = 4;
        }
        const OperandSizeCode ds = ImmediateSizeCode(disp, true);
        if (base == regEBP) {
          FCurrent.Mod = ds <= osc8 ? 1 : 2;  // [ebp] has no mod 0 form
        } else {
          // There is no 16-bit displacement with 32-bit addressing: 0 takes no byte, -4 takes one,
          // and 200 goes straight to four.
          FCurrent.Mod = ds == oscNone ? 0 : ds == osc8 ? 1 : 2;
        }
        if (FCurrent.Mod == 1) FCurrent.Present |= eiDisp8;
        if (FCurrent.Mod == 2) FCurrent.Present |= eiDisp32;
        FCurrent.Rm = base;
      }
    }
  } else if (mode == mmPlusReg) {
    // The register is part of the opcode byte: base 0x50 with ecx, index 1, gives 0x51.
    FCurrent.LastOpcode = uint8_t(FCurrent.LastOpcode + a1.Register.Index);
  }
  // Bytes.
  if (FCurrent.PrefixBits & prOperand) EmitByte(0x66);
  if (FCurrent.PrefixBits & prAddress) EmitByte(0x67);
  if (FCurrent.Present & eiFirstOpcode) EmitByte(FCurrent.FirstOpcode);
  EmitByte(FCurrent.LastOpcode);
  if (FCurrent.Present & eiModRm) EmitByte(ModRmByte(FCurrent.Mod, FCurrent.Reg, FCurrent.Rm));
  if (FCurrent.Present & eiSib) EmitByte(SibByte(FCurrent.SibScale, FCurrent.SibIndex, FCurrent.SibBase));
  if (FCurrent.Present & (eiDisp8 | eiDisp16 | eiDisp32))
    EmitField(FCurrent.Displacement, FCurrent.Present & (eiDisp8 | eiDisp16 | eiDisp32), FCurrent.DispRefKind,
              FCurrent.DispRef);
  if (FCurrent.Present & (eiImm8 | eiImm16 | eiImm32))
    EmitField(FCurrent.Immediate, FCurrent.Present & (eiImm8 | eiImm16 | eiImm32), FCurrent.ImmRefKind, FCurrent.ImmRef);
  return true;
}

void TX64_InstrStream::Reset() {
  FCode.clear();
  FCapacity = 0;
  FFixUps.clear();
  FBinds.clear();
  Clear();
}

bool TX64_InstrStream::Assemble(TX64CodeMemory& memory, TX64AssembledBlock& out) {
  out = TX64AssembledBlock{};
  FCode.clear();
  FFixUps.clear();
  FBinds.clear();
  if (!ResolveReferences()) return false;
  for (int i = 0; i < FCount; ++i)
    if (!EncodeCommand(FItems[size_t(i)])) return false;
  return Place(memory, out);
}

bool TX64_InstrStream::Encode(const CommandRecord& command) {
  // Resolving a copy leaves the caller's record with its references, so it can be encoded again
  // after an address or size changes.
  CommandRecord resolved = command;
  return ResolveArgument(resolved.First) && ResolveArgument(resolved.Second) && EncodeCommand(resolved);
}

bool TX64_InstrStream::Encode(const std::string& mnemonic, const InstrArgument& first, const InstrArgument& second) {
  CommandRecord r;
  return MakeCommand(mnemonic, first, second, r) && Encode(r);
}

bool TX64_InstrStream::Place(TX64CodeMemory& memory, TX64AssembledBlock& out) {
  out = TX64AssembledBlock{};
  const uint32_t length = Length();
  if (length == 0) return false;
  const uint32_t start = memory.AllocateCode(length);
  if (!start) return false;
  auto fail = [&] {
    memory.FreeCode(start, length);
    return false;
  };
  // Binds come before fix-ups because a jump may target a label in this same block, whose address
  // is known only now.
  for (size_t i = FBinds.size(); i-- > 0;)
    if (!FBinds[i].Symbol->BindAddress(int64_t(start) + FBinds[i].Position)) return fail();
  for (size_t i = FFixUps.size(); i-- > 0;) {
    const TX64FixUp& f = FFixUps[i];
    const uint32_t bytes = FieldBytes(f.Size);
    if (uint64_t(f.Position) + bytes > length) return fail();
    // Relative values count from the end of the field, which is the next instruction when the
    // field comes last. With start 0x1000, position 5 and four bytes the end is 0x1009, so target
    // 0x1020 gives 0x17.
    const uint32_t fieldEnd = start + f.Position + bytes;
    uint32_t value;
    if (f.Kind == rkExternalRelative) {
      // Here the stored value is itself the absolute target; the other kinds ignore it and take
      // the symbol's bound address.
      value = uint32_t(f.StoredValue) - fieldEnd;
    } else {
      uint32_t target;
      if (!GuestAddressOf(f.Symbol, target)) return fail();
      value = f.Kind == rkCodeRelative ? target - fieldEnd : target;
    }
    for (uint32_t b = 0; b < bytes; ++b) FCode[f.Position + b] = uint8_t(value >> (8 * b));
  }
  if (!memory.Write(start, FCode.data(), length)) return fail();
  out.Code = start;
  out.Size = length;
  // A zero result does not fail the call: the block stays allocated and written, so the caller
  // must test Executable before running it.
  out.OldProtection = memory.ProtectCode(start, length, ExecutableProtection);
  out.Executable = out.OldProtection != 0;
  // Success empties the command list as well as the code, so the stream can take the next block;
  // out is then the only record here of this one.
  Reset();
  return true;
}

}  // namespace kvr
