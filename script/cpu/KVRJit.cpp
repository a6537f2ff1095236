#include "script/cpu/KVRJit.h"

#include <cpuid.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>

#include "script/cpu/KVRCpu.h"

namespace kvr {

namespace {

std::atomic<int> GTranslation{-1};
std::atomic<bool> GAvxForms{true};

// Whether the host runs the VEX-encoded (three-operand) SSE forms and ptest: the processor has
// AVX and SSE4.1, and the system saves the registers they use.
bool HostHasAvx() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX) || !(c & bit_SSE4_1)) return false;
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6) == 6;  // the SSE and AVX state
  }();
  return has;
}

// ---------------------------------------------------------------------------------------------
// A small x86-64 assembler: the encodings the translator uses, labels and rel32 fixups.
// ---------------------------------------------------------------------------------------------

enum : int { RAX = 0, RCX = 1, RDX = 2, RBX = 3, RBP = 5, RSI = 6, RDI = 7, R12 = 12 };

struct TMem {
  int Base = -1;
  int Index = -1;
  int Scale = 0;
  int32_t Disp = 0;
};

class TAsm {
public:
  std::vector<uint8_t> B;

  void b(uint8_t x) { B.push_back(x); }
  void d32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b(uint8_t(v >> (8 * i)));
  }
  void d64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b(uint8_t(v >> (8 * i)));
  }
  size_t Pos() const { return B.size(); }

  int NewLabel() {
    FLabels.push_back(-1);
    return int(FLabels.size() - 1);
  }
  void Bind(int l) { FLabels[size_t(l)] = int64_t(Pos()) + (FInCold ? ColdAt : 0); }
  void Rel32(int l) {
    FFix.push_back({Pos() + size_t(FInCold ? ColdAt : 0), l});
    d32(0);
  }
  // Code of rarely taken paths goes to a second buffer between BeginCold and EndCold, which
  // Resolve places after the rest, so that the common path runs on without a jump over it.
  // (A pair inside code already out of line leaves it there.)
  void BeginCold() {
    if (FColdDepth++) return;
    std::swap(B, FCold);
    FInCold = true;
  }
  void EndCold() {
    if (--FColdDepth) return;
    std::swap(B, FCold);
    FInCold = false;
  }
  bool InCold() const { return FInCold; }
  // The code emitted in the main buffer since APos (AFixes: the label references made before
  // it), when it refers to no label but for its last instruction, a jcc (its condition in ACc,
  // its label in ALabel): code that a copy runs the same anywhere. Empty where it is not so.
  // (Code put out of line meanwhile is no part of it.)
  size_t Fixes() const { return FFix.size(); }
  std::vector<uint8_t> CodeEndingInJcc(size_t APos, size_t AFixes, uint8_t& ACc, int& ALabel) const {
    const size_t end = B.size();
    if (FInCold || end < APos + 6 || B[end - 6] != 0x0F || (B[end - 5] & 0xF0) != 0x80) return {};
    int last = -1, refs = 0;
    for (size_t f = AFixes; f < FFix.size(); ++f)
      if (FFix[f].first < size_t(ColdAt) && FFix[f].first >= APos) {
        ++refs;
        if (FFix[f].first == end - 4) last = FFix[f].second;
      }
    if (refs != 1 || last < 0) return {};
    ACc = uint8_t(B[end - 5] & 0x0F);
    ALabel = last;
    return std::vector<uint8_t>(B.begin() + std::ptrdiff_t(APos), B.end() - 6);
  }
  void Jmp(int l) {
    b(0xE9);
    Rel32(l);
  }
  void Jcc(uint8_t cc, int l) {
    b(0x0F);
    b(uint8_t(0x80 | cc));
    Rel32(l);
  }
  bool Resolve() {
    const int64_t main = int64_t(B.size());
    B.insert(B.end(), FCold.begin(), FCold.end());
    FCold.clear();
    auto at = [&](int64_t p) { return p >= ColdAt ? p - ColdAt + main : p; };
    for (const auto& f : FFix) {
      if (FLabels[size_t(f.second)] < 0) return false;
      const int64_t from = at(int64_t(f.first)), to = at(FLabels[size_t(f.second)]);
      const int32_t rel = int32_t(to - (from + 4));
      std::memcpy(&B[size_t(from)], &rel, 4);
    }
    return true;
  }

  // [66] [REX] opcode ModRM with a register operand (mod 3). AByteReg / AByteRm ask for REX
  // where a byte register 4..7 must mean spl..dil.
  void RR(int ASize, std::initializer_list<uint8_t> AOp, int AReg, int ARm, bool AByteReg = false,
          bool AByteRm = false) {
    const bool force = (AByteReg && AReg >= 4 && AReg < 8) || (AByteRm && ARm >= 4 && ARm < 8);
    Prefix(ASize, AReg, 0, ARm, force);
    for (uint8_t o : AOp) b(o);
    b(uint8_t(0xC0 | ((AReg & 7) << 3) | (ARm & 7)));
  }
  // ... with a memory operand.
  void RM(int ASize, std::initializer_list<uint8_t> AOp, int AReg, const TMem& AM, bool AByteReg = false) {
    const bool force = AByteReg && AReg >= 4 && AReg < 8;
    Prefix(ASize, AReg, AM.Index < 0 ? 0 : AM.Index, AM.Base < 0 ? 0 : AM.Base, force);
    for (uint8_t o : AOp) b(o);
    const int reg = (AReg & 7) << 3;
    if (AM.Base < 0) {
      b(uint8_t(0x04 | reg));
      b(uint8_t((AM.Scale << 6) | ((AM.Index < 0 ? 4 : AM.Index & 7) << 3) | 5));
      d32(uint32_t(AM.Disp));
      return;
    }
    const bool d8 = AM.Disp >= -128 && AM.Disp <= 127;
    const int mod = (AM.Disp == 0 && (AM.Base & 7) != 5) ? 0 : d8 ? 1 : 2;
    const bool sib = AM.Index >= 0 || (AM.Base & 7) == 4;
    b(uint8_t((mod << 6) | reg | (sib ? 4 : (AM.Base & 7))));
    if (sib) b(uint8_t((AM.Scale << 6) | ((AM.Index < 0 ? 4 : AM.Index & 7) << 3) | (AM.Base & 7)));
    if (mod == 1) b(uint8_t(int8_t(AM.Disp)));
    else if (mod == 2) d32(uint32_t(AM.Disp));
  }

  // ... with the memory operand at label AData, relative to the end of the instruction (which
  // the displacement ends).
  void RMRip(int ASize, std::initializer_list<uint8_t> AOp, int AReg, int AData) {
    Prefix(ASize, AReg, 0, 0, false);
    for (uint8_t o : AOp) b(o);
    b(uint8_t(0x05 | ((AReg & 7) << 3)));
    Rel32(AData);
  }
  void Align(size_t AUnit) {
    while (Pos() % AUnit) b(0xCC);
  }

  void MovImm32(int AReg, uint32_t AValue) {
    if (AReg >= 8) b(0x41);
    b(uint8_t(0xB8 + (AReg & 7)));
    d32(AValue);
  }
  void MovImm64(int AReg, uint64_t AValue) {
    b(uint8_t(0x48 | (AReg >= 8 ? 1 : 0)));
    b(uint8_t(0xB8 + (AReg & 7)));
    d64(AValue);
  }
  void Mov32(int ADst, int ASrc) { RR(4, {0x89}, ASrc, ADst); }
  // call rax with rsp 16-aligned, as the host's calling convention wants: the pairs of translated
  // calls take 24 bytes each, so rsp is aligned at every other depth. (Takes rcx.)
  void AlignedCall() {
    RR(8, {0x89}, 4, 1);  // mov rcx, rsp
    RR(8, {0x83}, 4, 4);  // and rsp, -16
    b(0xF0);
    b(0x51);  // push rcx (twice: rsp stays aligned)
    b(0x51);
    RR(4, {0xFF}, 2, 0);  // call rax
    RM(8, {0x8B}, 4, TMem{4, -1, 0, 0});  // mov rsp, [rsp]
  }
  void ShrImm(int AReg, uint8_t ACount) {
    RR(4, {0xC1}, 5, AReg);
    b(ACount);
  }

private:
  void Prefix(int ASize, int AReg, int AIndex, int ABase, bool AForce) {
    if (ASize == 2) b(0x66);
    const uint8_t rex = uint8_t(0x40 | (ASize == 8 ? 8 : 0) | (AReg >= 8 ? 4 : 0) | (AIndex >= 8 ? 2 : 0) |
                                (ABase >= 8 ? 1 : 0));
    if (rex != 0x40 || AForce) b(rex);
  }
  std::vector<int64_t> FLabels;
  std::vector<std::pair<size_t, int>> FFix;
  // (positions in the second buffer are kept as ColdAt plus the position there)
  static constexpr int64_t ColdAt = int64_t(1) << 40;
  std::vector<uint8_t> FCold;
  bool FInCold = false;
  int FColdDepth = 0;
};

// ---------------------------------------------------------------------------------------------
// Calls out of translated code. They never let an exception pass through native frames: it waits
// in the CPU and the run loop rethrows it.
// ---------------------------------------------------------------------------------------------

int RunHandler(TKVRCpu* c, const TKVRDecoded* d) noexcept {
  try {
    d->Fn(*c, d);
    return 0;
  } catch (...) {
    c->JitError = std::current_exception();
    return 1;
  }
}

bool JitCondition(const TKVRCpu* c, uint32_t cc) noexcept { return KVRCondition(*c, uint8_t(cc)); }

// ---------------------------------------------------------------------------------------------
// The translator
// ---------------------------------------------------------------------------------------------

using K = TKVRInsnKind;
enum Form { RR, RM, MR, RI, MI };
enum AluOp { OpAdd, OpOr, OpAnd, OpSub, OpXor, OpCmp };
constexpr uint8_t PermR = GuestPermRead, PermW = GuestPermWrite;
constexpr int GuestEsp = 4, GuestEbp = 5, GuestEax = 0, GuestEcx = 1, GuestEdx = 2;
// What a translated call leaves in registers for its target, and a translated return for the
// continuation of its call: ESP and EBP, the result register EAX and ECX, which the compiler's
// code works in, so that neither goes through the register file on the way in or back.
constexpr uint8_t ReturnRegs = (1u << GuestEsp) | (1u << GuestEbp) | (1u << GuestEax) | (1u << GuestEcx);
// Host stack the pairs of translated calls may take (24 bytes each) before calls stop using it.
constexpr uint32_t ShadowBytes = 0x4000;

// Guest register -> host register while cached: eax..edi -> esi, edi, r8d, r9d, r10d, r11d, r14d, r15d.
constexpr int HostOf[8] = {6, 7, 8, 9, 10, 11, 14, 15};

class TTranslator {
public:
  TTranslator(const TKVRCodeBlock& ABlock, const TKVRCpu& ACpu, std::vector<const uint8_t*>& AEntries)
      : FBlock(ABlock), FEntries(AEntries) {
    auto off = [&](const void* p) {
      return int32_t(reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(&ACpu));
    };
    FOffR = off(&ACpu.R[0]);
    FOffFlRes = off(&ACpu.FlRes);
    FOffFlA = off(&ACpu.FlA);
    FOffFlB = off(&ACpu.FlB);
    FOffFlOp = off(&ACpu.FlOp);
    FLayoutOk = off(&ACpu.FlSize) == FOffFlOp + 1;
    FOffStackLow = off(&ACpu.StackLow);
    FOffStackTop = off(&ACpu.StackTop);
    FOffStop = off(&ACpu.StopFlag());
    FOffMark = off(&ACpu.JitFoldMark());
    FOffMemBase = off(&ACpu.MemBase);
    FOffPerm = off(&ACpu.PermTable);
    FOffSt = off(&ACpu.Fpu.St[0]);
    FOffSw = off(&ACpu.Fpu.Sw);
    FOffTop = off(&ACpu.Fpu.Top);
    FOffEmpty = off(&ACpu.Fpu.Empty);
    FOffFrame = off(&ACpu.JitFrame);
    FOffScratch = off(&ACpu.JitScratch);
    FOffLimit = off(&ACpu.JitLimit);
    FLayoutOk = FLayoutOk && sizeof(long double) == 16;
  }

  // Emits the whole block; AEntryPos receives the code offset of each entry (0 = none).
  bool Run(std::vector<uint8_t>& ACode, std::vector<uint32_t>& AEntryPos);

private:
  const TKVRCodeBlock& FBlock;
  std::vector<const uint8_t*>& FEntries;
  int32_t FOffR = 0, FOffFlRes = 0, FOffFlA = 0, FOffFlB = 0, FOffFlOp = 0, FOffStackLow = 0, FOffStackTop = 0,
          FOffStop = 0, FOffMark = 0,
          FOffMemBase = 0, FOffPerm = 0, FOffSt = 0, FOffSw = 0, FOffTop = 0, FOffEmpty = 0, FOffFrame = 0,
          FOffScratch = 0, FOffLimit = 0;
  bool FLayoutOk = false;

  TAsm A;
  uint8_t FLoaded = 0, FDirty = 0;
  // The guest's ST(0) may be held on the host x87 stack between x87 instructions: not at all,
  // as a copy of its register slot, as a newer value the slot has not received yet, or as a
  // pushed value whose push (TOP, empty mask, slot) is still to be written.
  enum TFpuCache : uint8_t { FpuNone, FpuClean, FpuDirty, FpuPushed };
  uint8_t FFpu = FpuNone;
  bool FC1Clear = false;  // C1 is known clear since the last instruction that may set it
  bool FPushChecked = false;  // the register a push fills is known empty (TOP and tags unchanged since)
  // The upper half of the scratch word holds the status word fnstsw ax reads but its condition
  // bits: TOP << 11 and the guest status word's other bits (B, ES, SF and the exception flags),
  // so that a compare's AX is its condition bits or'ed with it (TOP and those bits unchanged
  // since it was stored there, and no host code ran that may use the scratch).
  bool FTopShifted = false;
  // A compare of singles in a loop whose code reads neither AX nor the status word (SwLoop)
  // leaves its outcome in a spare host register (FOwedReg's low byte, a flag of comiss set by
  // setcc on the way its jump goes on) and writes neither: FOwed says that the guest's AX and
  // the condition bits of its status word are owed, and how the byte tells them (OwedKind).
  // The byte is 2 where nothing is owed (a way into such a loop's head sets it), and every way
  // out of the code that keeps them owed (hand-overs, edges to other code, any instruction that
  // may read them) writes them from it first (OwedToSlots, SettleOwed), so the interpreter, the
  // natives and the guest see the status word the compare left.
  enum : uint8_t { OwedNone, OwedEqualElseLess, OwedEqualElseGreater, OwedLessElseGreater };
  static uint8_t OwedKind(uint8_t ACc) {  // (by the jump's condition, whose way on is not taken)
    return ACc == 0x7 ? OwedEqualElseLess : ACc == 0x2 || ACc == 0x5 ? OwedEqualElseGreater
           : ACc == 0x3 || ACc == 0x4 || ACc == 0x6 ? OwedLessElseGreater : OwedNone;
  }
  uint8_t FOwed = OwedNone;
  int FOwedReg = -1;
  bool FOwedSet = false;  // the byte was set by a compare since the loop head (never 2 then)
  std::vector<bool> FSwLoop;  // per instruction: inside a loop whose head takes them as owed
  bool FUsesSse = false;      // the block has single-precision sequences run as SSE code
  std::vector<uint8_t> FSse;  // per instruction: 1 first of an SSE sequence, 2 inside one
  // Ranges checked against the page permissions in this region, by base register (8: absolute
  // addresses) and by permission (read, write, both). A range of at most one page plus the
  // access touches two pages at most, its first and its last, and both were checked.
  struct TChecked {
    bool Valid = false;
    int64_t Lo = 0, Hi = 0;
  };
  TChecked FChecked[9][3];
  // FWindowEnd[g]: the instructions up to here were in the last window tried for base g.
  size_t FWindowEnd[9] = {};
  // Bytes below ESP known to lie on the CPU's own stack: pushes there need no test.
  uint32_t FStackRoom = 0;
  // Bytes from ESP up known to lie on the CPU's own stack: pops and returns there need no test.
  uint32_t FStackAbove = 0;
  // Accesses through base Base within [Lo, Hi) and at absolute addresses within [ALo, AHi)
  // touch different bytes: tested on the way into a loop head, while Base stays.
  struct TApart {
    bool Valid = false;
    int Base = 0;
    int64_t Lo = 0, Hi = 0, ALo = 0, AHi = 0;
    bool operator==(const TApart&) const = default;
  };
  TApart FApart;
  // FOnStack[g]: the range from guest register g (other than ESP) known to lie on the CPU's own
  // stack, whose pages are always read-write: accesses through g there need no page test. A
  // frame pointer set from ESP knows what ESP knew.
  TChecked FOnStack[8];
  bool OnStack(int g, int64_t ALo, int64_t AHi) const {
    return g < 8 && FOnStack[g].Valid && FOnStack[g].Lo <= ALo && AHi <= FOnStack[g].Hi;
  }
  void ForgetChecks(int g) {
    if (g == FApart.Base || g == 8) FApart.Valid = false;
    for (TChecked& c : FChecked[g]) c.Valid = false;
    FWindowEnd[g] = 0;
    if (g == GuestEsp) FStackRoom = FStackAbove = 0;
    if (g < 8) FOnStack[g].Valid = false;
    ForgetFacts(g);
  }
  // Known memory contents in this region: the 32 bits at [base g + Off] equal guest register Reg
  // (or Imm when Reg < 0), as this region stored or loaded them; a later load reads the register.
  struct TFact {
    int Base;
    int64_t Off;
    int Reg;
    uint32_t Imm;
  };
  std::vector<TFact> FFacts;
  struct TCurMem {
    bool Known = false;
    int Base = 0;
    int64_t Off = 0;
  } FCur;
  // The same for single-precision values held in host SSE registers: the 32 bits at [base g +
  // Off] equal the low 32 bits of xmm Xmm. RegXmm[g]: guest register g holds those bits of an xmm.
  // Finite: those bits are known to be no infinity or NaN (a loop head asks it of the bounds its
  // compares read, and ReachHeader tests it on each way in that does not know it).
  struct TXFact {
    int Base;
    int64_t Off;
    int Xmm;
    bool Finite = false;
  };
  std::vector<TXFact> FXFacts;
  // Constants the stores of StoreSingleImm left in xmm registers: the low 32 bits of Xmm are Imm
  // (loop heads take them from their jump back, so that a loop's constant is loaded once).
  struct TXConst {
    int Xmm;
    uint32_t Imm;
    bool operator==(const TXConst&) const = default;
  };
  std::vector<TXConst> FXConsts;
  int FRegXmm[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // Results of single-precision operations still held: xmm R holds operation Sub (as EmitSse
  // numbers them) of the values xmm A and xmm B held, which they still hold. The same operation
  // on the same bits gives the same bits and raises the same flags, which the guest has already
  // (see EmitSse), so a later one takes R.
  struct TXOp {
    uint8_t Sub;
    int A, B, R;
  };
  std::vector<TXOp> FXOps;
  void ForgetXOps(int AXmm) {
    std::erase_if(FXOps, [&](const TXOp& o) { return o.A == AXmm || o.B == AXmm || o.R == AXmm; });
  }
  // Stores of single-precision values not written yet: the 32 bits at [base + Off] are the low
  // bits of xmm Xmm (also a value fact), written at At when something may read or overwrite
  // them in part, before the base changes, and wherever the code leaves the region (hand-overs
  // included). A store the next store to the same slot replaces is never written.
  // A pending store may also come from a general host register (Gpr: Xmm names it), a spare
  // one that holds a frame slot of a loop (HeadSlotsInSpares).
  // A loop head may also hold a slot's store as a copy of another slot of the same base (Copy:
  // Xmm is -1, From the other slot's offset, FromAt its operand): where the owed byte
  // (FOwedReg) is not 2, the head was reached from a jump back after which the slot's value is
  // the bits of slot From, which the turn keeps until it stores the slot again; where it is 2,
  // the slot's memory holds its value already. Writing it copies From over it in the first case.
  struct TPending {
    int Base;
    int64_t Off;
    int Xmm;
    TMem At;
    bool Gpr = false;
    bool Copy = false;
    int64_t From = 0;
    TMem FromAt{};
    bool operator==(const TPending& o) const {
      return Gpr == o.Gpr && Copy == o.Copy && Base == o.Base && Off == o.Off && Xmm == o.Xmm &&
             (!Copy || uint32_t(From) == uint32_t(o.From));
    }
  };
  std::vector<TPending> FPending;
  // Frame slots that the loop being run holds in spare host registers (HeadSlotsInSpares): a
  // 32-bit store there goes to the register as a pending store, so that the turns store nothing
  // to them; reads take the register through its fact.
  std::vector<TPending> FSlots;
  // Host registers of the guest registers no instruction of the block names (esi, edi): the
  // translation never uses them otherwise, and host calls keep them.
  std::vector<int> FSpares;
  // After NoteStore: the 32-bit store of host register ASrc (or the constant AImm where ASrc < 0)
  // at the current memory operand goes to the spare register that holds its slot, if any.
  // AGuest: the guest register stored, whose fact goes first.
  // The last move of a host register into a spare register that holds a slot (StoreToSlot):
  // where it was emitted, the register and the source.
  struct TSlotMove {
    size_t From = SIZE_MAX, To = SIZE_MAX;
    int Reg = -1, Src = -1;
    bool Cold = false;
    size_t Insn = SIZE_MAX, Fixes = 0;
  } FSlotMove;
  size_t FEmitting = SIZE_MAX;  // the instruction EmitInsn emits
  // Whether the code emitted since the slot move m is one load `mov r32, [mem]` (or `mov r32,
  // r32`) that neither writes m's registers nor reads the slot's: the move may go after it.
  bool LoadOnlySince(const TSlotMove& m) const {
    if (A.Fixes() != m.Fixes) return false;
    const std::vector<uint8_t>& b = A.B;
    size_t p = m.To;
    const size_t end = b.size();
    uint8_t rex = 0;
    if (p < end && (b[p] & 0xF0) == 0x40) rex = b[p++];
    if (rex & 8 || p + 2 > end || b[p] != 0x8B) return false;
    const uint8_t modrm = b[p + 1];
    p += 2;
    const int mod = modrm >> 6, dst = ((rex >> 2) & 1) << 3 | ((modrm >> 3) & 7);
    int reads[2] = {-1, -1};
    if (mod == 3) {
      reads[0] = (rex & 1) << 3 | (modrm & 7);
    } else {
      int base = modrm & 7;
      if (base == 4) {
        if (p >= end) return false;
        const uint8_t sib = b[p++];
        base = sib & 7;
        const int index = ((rex >> 1) & 1) << 3 | ((sib >> 3) & 7);
        if (index != 4) reads[1] = index;
      } else if (mod == 0 && base == 5) {
        return false;  // (rip-relative)
      }
      reads[0] = (rex & 1) << 3 | base;
      if (mod == 0 && (base & 7) == 5) p += 4;
      p += mod == 1 ? 1 : mod == 2 ? 4 : 0;
    }
    return p == end && dst != m.Src && dst != m.Reg && reads[0] != m.Reg && reads[1] != m.Reg;
  }
  bool StoreToSlot(int ASrc, uint32_t AImm = 0, int AGuest = -1) {
    if (!FCur.Known || FCurSize != 4) return false;
    for (const TPending& sl : FSlots) {
      if (sl.Base != FCur.Base || uint32_t(sl.Off) != uint32_t(FCur.Off)) continue;
      if (sl.Xmm == 13 && ASrc != 13) {  // (r13 takes the slot's value: whatever it held goes)
        EndDeferred();
        std::erase_if(FFacts, [](const TFact& f) { return f.Reg == FactR13; });
      }
      if (ASrc < 0) {
        A.MovImm32(sl.Xmm, AImm);
      } else if (ASrc != sl.Xmm) {
        const size_t from = A.Pos();
        A.Mov32(sl.Xmm, ASrc);
        FSlotMove = {from, A.Pos(), sl.Xmm, ASrc, A.InCold(), FEmitting, A.Fixes()};
      }
      FPending.push_back(sl);
      if (AGuest >= 0) AddFact(AGuest, 0);
      AddFact(sl.Xmm == 13 ? FactR13 : FactSpare + sl.Xmm, 0);
      return true;
    }
    return false;
  }
  // Set while the hand-overs and the edges to region starts are emitted, whose code reads no
  // host flags (the guest's are in the register file and the record by then).
  bool FFlagsDead = false;
  // Guest registers whose value is held only in xmm FRegXmm[g] (not in their host register):
  // a use moves it there, a flush or hand-over writes it to the register file.
  uint8_t FLazy = 0;
  void WritePending(const TPending& p) {
    if (p.Gpr) {
      A.RM(4, {0x89}, p.Xmm, p.At);  // mov [guest], r32
      return;
    }
    if (p.Copy) {
      // (the general registers stay as they were, and the flags where they may be read: this
      // may run between any two host instructions of an instruction's translation)
      const int done = A.NewLabel();
      if (!FFlagsDead) A.b(0x9C);      // pushfq
      A.RR(1, {0x80}, 7, FOwedReg);    // cmp byte, 2: reached from outside the loop
      A.b(2);
      A.Jcc(0x4, done);
      A.b(0xF3);
      A.RM(4, {0x0F, 0x10}, 0, p.FromAt);  // movss xmm0, [from]
      A.b(0xF3);
      A.RM(4, {0x0F, 0x11}, 0, p.At);  // movss [guest], xmm0
      A.Bind(done);
      if (!FFlagsDead) A.b(0x9D);  // popfq
      return;
    }
    if (!FUntested.empty() && WaitingUses(p.Xmm)) Settle();
    A.b(0xF3);
    A.RM(4, {0x0F, 0x11}, p.Xmm, p.At);  // movss [guest], xmm
  }
  template <class F> void WritePendingIf(F&& AWhich) {
    std::erase_if(FPending, [&](const TPending& p) {
      if (!AWhich(p)) return false;
      WritePending(p);
      return true;
    });
  }
  void FlushPending() {
    for (const TPending& p : FPending) WritePending(p);
    FPending.clear();
  }
  // The lazy registers held in xmm AXmm (-1: all) move to their host registers.
  void MaterializeLazy(int AXmm) {
    for (int g = 0; g < 8; ++g)
      if (((FLazy >> g) & 1) && (AXmm < 0 || FRegXmm[g] == AXmm)) {
        FLazy = uint8_t(FLazy & ~(1u << g));
        Sse(0x66, 0x7E, FRegXmm[g], HostOf[g]);  // movd r32, xmm
        FLoaded = uint8_t(FLoaded | (1u << g));
        FDirty = uint8_t(FDirty | (1u << g));
      }
  }
  void ForgetFacts(int g) {
    std::erase_if(FFacts, [&](const TFact& f) { return f.Base == g || f.Reg == g; });
    // (stores pending through g were written before the instruction that changes g)
    std::erase_if(FPending, [&](const TPending& p) { return p.Base == g; });
    std::erase_if(FXFacts, [&](const TXFact& f) { return f.Base == g; });
    if (g < 8) FRegXmm[g] = -1;
  }
  void ClearFacts() {
    FlushPending();
    MaterializeLazy(-1);
    FFacts.clear();
    FXFacts.clear();
    FXConsts.clear();
    FXOps.clear();
    for (int& x : FRegXmm) x = -1;
  }
  // Whether the 4 bytes at [base ABase + AOff] may share a byte with the ASize bytes of the
  // current memory operand. Offsets are compared as the guest adds them, modulo 2^32:
  // [r+0x7FFFFFFE] and [r-0x7FFFFFFF] are three bytes apart.
  bool MayOverlap(int ABase, int64_t AOff, uint32_t ASize) const {
    return MayShare(ABase, AOff, 4, FCur.Base, FCur.Off, ASize);
  }
  // ... of the AS1 bytes at [base AB1 + AO1] with the AS2 bytes at [base AB2 + AO2].
  bool MayShare(int AB1, int64_t AO1, uint32_t AS1, int AB2, int64_t AO2, uint32_t AS2) const {
    if (AB1 == AB2) return uint32_t(AO2 - AO1) < AS1 || uint32_t(AO1 - AO2) < AS2;
    if (AB1 == 8) {
      std::swap(AB1, AB2);
      std::swap(AO1, AO2);
      std::swap(AS1, AS2);
    }
    const TApart& a = FApart;
    return !(a.Valid && AB1 == a.Base && AB2 == 8 && a.Lo <= AO1 && AO1 + AS1 <= a.Hi && a.ALo <= AO2 &&
             AO2 + AS2 <= a.AHi);
  }
  // A store of ASize bytes at the current memory operand: facts it may overlap are dropped.
  void NoteStore(uint32_t ASize) {
    if (!FCur.Known) {
      FlushPending();
      FFacts.clear();
      FXFacts.clear();
      return;
    }
    auto overlaps = [&](int ABase, int64_t AOff) { return MayOverlap(ABase, AOff, ASize); };
    // A pending store this one covers whole is dropped; one it may overlap otherwise goes first.
    FKeptOverStore = FStoreApart.On;
    std::erase_if(FPending, [&](const TPending& p) {
      // (a copy goes first where the store may change the slot it copies)
      if (p.Copy && !overlaps(p.Base, p.Off) && overlaps(p.Base, p.From)) {
        WritePending(p);
        return true;
      }
      if (!overlaps(p.Base, p.Off) || (p.Gpr && KeptOverStore(TFact{p.Base, p.Off, 0, 0}, ASize))) return false;
      if (!(ASize == 4 && p.Base == FCur.Base && uint32_t(p.Off) == uint32_t(FCur.Off))) WritePending(p);
      return true;
    });
    std::erase_if(FFacts, [&](const TFact& f) { return overlaps(f.Base, f.Off) && !KeptOverStore(f, ASize); });
    std::erase_if(FXFacts, [&](const TXFact& f) { return overlaps(f.Base, f.Off); });
    FStoreApart = {};
  }
  // A store through a pointer the translation knows nothing of, tested at run time to miss the
  // CPU's stack (KeepStackFacts): the facts about slots known to lie on the stack stay.
  struct TStoreApart {
    bool On = false;
    int Base = 0;
    int64_t Off = 0;
    uint32_t Size = 0;
  } FStoreApart;
  // The store of the current operand was tested to miss the stack slots (NoteStore saw FStoreApart).
  bool FKeptOverStore = false;
  bool StackSlot(const TFact& f) const {
    return f.Base < 8 && f.Base != FCur.Base && f.Off > -DirectDisp && f.Off < DirectDisp &&
           OnStack(f.Base, f.Off, f.Off + 4);
  }
  bool KeptOverStore(const TFact& f, uint32_t ASize) const {
    const TStoreApart& a = FStoreApart;
    return a.On && FCur.Known && a.Base == FCur.Base && a.Off == FCur.Off && a.Size == ASize && StackSlot(f);
  }
  // Out of line: a store at or above the stack's low end hands over where it may share a byte
  // with a kept slot, else goes back.
  struct TStackTest {
    int Label, Back, Stub, Addr;
    uint32_t Size;
    std::vector<std::pair<int, int32_t>> Slots;  // host register of the base, offset
  };
  std::vector<TStackTest> FStackTests;
  bool KeepStackFacts(size_t AIndex, uint32_t ASize, int AAddr, bool ATestPages = false);
  void EmitStackTest(const TStackTest& t);
  int XFactAt() const {
    if (!FCur.Known) return -1;
    for (const TXFact& f : FXFacts)
      if (f.Base == FCur.Base && uint32_t(f.Off) == uint32_t(FCur.Off)) return f.Xmm;
    return -1;
  }
  void AddXFact(int AXmm) {
    if (!FCur.Known) return;
    if (FXFacts.size() >= 16) {
      const TXFact old = FXFacts.front();
      WritePendingIf([&](const TPending& p) { return p.Base == old.Base && p.Off == old.Off; });
      FXFacts.erase(FXFacts.begin());
    }
    FXFacts.push_back({FCur.Base, FCur.Off, AXmm});
  }
  // A fresh cache register (xmm2..xmm15) other than AKeep1 and AKeep2: one that holds nothing
  // known, else the one used longest ago; what it held is forgotten.
  uint32_t FXmmUse[16] = {};
  uint32_t FXmmClock = 0;
  void UseXmm(int x) { FXmmUse[x] = ++FXmmClock; }
  bool XmmHolds(int x) const {
    for (const TXFact& f : FXFacts)
      if (f.Xmm == x) return true;
    for (const TXConst& c : FXConsts)
      if (c.Xmm == x) return true;
    for (int r : FRegXmm)
      if (r == x) return true;
    for (const TPending& p : FPending)
      if (!p.Gpr && p.Xmm == x) return true;  // (a slot held in a spare host register names no xmm)
    return false;
  }
  int NewXmm(int AKeep1 = -1, int AKeep2 = -1) {
    int x = -1;
    for (int pass = 0; pass < 2 && x < 0; ++pass)
      for (int c = 2; c < 16; ++c) {
        // (pass 0 also spares the registers a waiting test's hand-over writes back)
        if (c == AKeep1 || c == AKeep2 || (pass == 0 && (XmmHolds(c) || (!FUntested.empty() && WaitingUses(c)))))
          continue;
        if (x < 0 || FXmmUse[c] < FXmmUse[x]) x = c;
      }
    if (!FUntested.empty() && WaitingUses(x)) Settle();
    WritePendingIf([&](const TPending& p) { return !p.Gpr && p.Xmm == x; });
    MaterializeLazy(x);
    std::erase_if(FXFacts, [&](const TXFact& f) { return f.Xmm == x; });
    std::erase_if(FXConsts, [&](const TXConst& c) { return c.Xmm == x; });
    ForgetXOps(x);
    for (int& r : FRegXmm)
      if (r == x) r = -1;
    UseXmm(x);
    return x;
  }
  // NewXmm, taking APrefer where it holds nothing and no waiting test needs it.
  int NewXmmFor(int APrefer, int AKeep1 = -1, int AKeep2 = -1) {
    if (APrefer < 2 || APrefer == AKeep1 || APrefer == AKeep2 || XmmHolds(APrefer) ||
        (!FUntested.empty() && WaitingUses(APrefer)))
      return NewXmm(AKeep1, AKeep2);
    MaterializeLazy(APrefer);
    ForgetXOps(APrefer);
    UseXmm(APrefer);
    return APrefer;
  }
  int HeadXmmOf(size_t i, const TKVRDecoded& AStore) const;
  const TFact* FactAt() const {
    if (!FCur.Known) return nullptr;
    for (const TFact& f : FFacts)
      if (f.Base == FCur.Base && uint32_t(f.Off) == uint32_t(FCur.Off)) return &f;
    return nullptr;
  }
  void AddFact(int AReg, uint32_t AImm) {
    if (!FCur.Known || AReg == FCur.Base) return;
    if (FFacts.size() >= 16) {
      // (a slot whose store waits in a spare register is read through its fact: the store goes first)
      const TFact old = FFacts.front();
      WritePendingIf([&](const TPending& p) { return p.Gpr && p.Base == old.Base && p.Off == old.Off; });
      FFacts.erase(FFacts.begin());
    }
    FFacts.push_back({FCur.Base, FCur.Off, AReg, AImm});
  }
  // Facts may also name r13, which holds the result of the last 32-bit ALU operation on memory:
  // code that reads the result back then waits for no store.
  static constexpr int FactR13 = 9;
  // ... or a spare host register holding a loop's frame slot (FactSpare + the host register).
  static constexpr int FactSpare = 16;
  int FactHost(const TFact& f) { return f.Reg == FactR13 ? 13 : f.Reg >= FactSpare ? f.Reg - FactSpare : Get(f.Reg); }
  // ASize bytes at the current memory operand into scratch ADst, from the register or constant
  // known to hold them where there is one.
  void LoadMemKnown(int S, int ADst) {
    const TFact* known = S == 4 ? FactAt() : nullptr;
    if (!known) LoadMem(S, ADst);
    else if (known->Reg < 0) A.MovImm32(ADst, known->Imm);
    else if (const int h = FactHost(*known); h != ADst) A.Mov32(ADst, h);
  }
  // Before code other than a store to its slot writes r13: a loop's slot store waiting in r13
  // (HeadSlotsInSpares) is written, and nothing known names r13.
  void FreeR13() {
    WritePendingIf([](const TPending& p) { return p.Gpr && p.Xmm == 13; });
    std::erase_if(FFacts, [](const TFact& f) { return f.Reg == FactR13; });
  }
  // The 32 bits just stored from scratch ASrc at the current memory operand are kept in r13.
  void KeepInR13(int ASrc) {
    const int g = int(std::find(HostOf, HostOf + 8, ASrc) - HostOf);
    const bool held = g < 8 && R13Holds(g);  // (r13 holds the value already)
    if (ASrc != 13 && !held) FreeR13();
    std::erase_if(FFacts, [](const TFact& f) { return f.Reg == FactR13; });
    if (!FCur.Known) return;
    if (ASrc != 13 && !held) A.Mov32(13, ASrc);
    AddFact(FactR13, 0);
  }
  bool Access(size_t j, uint32_t& ASize, uint8_t& ANeed) const;
  bool Writes(size_t j, int g) const;
  void CheckWindow(size_t i, int g);
  // The lazy record of a 32-bit add or subtract of a constant or a register on memory, not
  // written yet: the result is in r13 (KeepInR13), the first operand is the result less (or
  // plus) the second, which is the constant or (FromB) the register already stored in its field.
  // It is written before any instruction but moves, pushes and pops up to a return, and on
  // every way out of those but the return to a translated call whose code after it reads no
  // flags (DeferRecord).
  struct TDeferred {
    bool On = false;
    uint8_t Kind = 0;
    uint32_t Imm = 0;
    bool FromB = false;
  } FDefer;
  void WriteDeferred(const TDeferred& r) {
    A.RM(4, {0x89}, 13, Cpu(FOffFlRes));
    A.Mov32(RAX, 13);
    if (r.FromB) {
      A.RM(4, {uint8_t(r.Kind == KVRFlAdd ? 0x2B : 0x03)}, RAX, Cpu(FOffFlB));  // sub / add eax, [b]
    } else {
      A.RR(4, {0x81}, r.Kind == KVRFlAdd ? 5 : 0, RAX);  // sub / add eax, imm
      A.d32(r.Imm);
    }
    A.RM(4, {0x89}, RAX, Cpu(FOffFlA));
    if (!r.FromB) {
      A.RM(4, {0xC7}, 0, Cpu(FOffFlB));
      A.d32(r.Imm);
    }
    StoreFlagsKind(r.Kind, 4);
  }
  void EndDeferred() {
    if (FDefer.On) WriteDeferred(FDefer);
    FDefer = {};
  }
  bool KeepsDeferred(size_t j) const {
    const K k = FInfo[j].Kind;
    // (a place entered by the fall-through of a conditional jump alone continues its code)
    const bool falls = j > 0 && FInherit[j] && FInfo[j - 1].Kind == K::Jcc && FTo[j - 1] != j;
    return !FStart[j] && (!FInherit[j] || falls) &&
           (k == K::Mov || k == K::Lea || k == K::Push || k == K::Pop || k == K::Nop || k == K::Movx || k == K::Ret ||
            (k == K::Jmp && CopiedTail(j)));
  }
  // Whether the record of instruction i may wait: the code after it reaches a return through
  // such instructions alone. (A host return, which writes none, goes back to a call whose code
  // after it reads no flags: the others return through the guest stack.)
  bool DeferRecord(size_t i) const {
    for (size_t j = i + 1; j < FBlock.Insns.size() && j < i + 16; ++j) {
      if (FallTail(j)) return true;  // (the fall-through into a shared end runs a copy of it)
      if (!KeepsDeferred(j)) return false;
      if (FInfo[j].Kind == K::Ret) return true;
    }
    return false;
  }
  struct TStub {
    int Label;
    uint8_t Dirty;
    uint8_t Fpu;
    uint32_t Insn;
    std::vector<TPending> Pending;
    std::vector<std::pair<int, int>> Lazy;  // guest register, xmm
    TDeferred Defer;
    uint32_t EspLag = 0;  // (FEspLag)
    uint8_t Owed = 0;     // (FOwed)
  };
  // The lazy registers and pending stores of this point into the register file and memory.
  std::vector<std::pair<int, int>> LazyNow() const {
    std::vector<std::pair<int, int>> r;
    for (int g = 0; g < 8; ++g)
      if ((FLazy >> g) & 1) r.push_back({g, FRegXmm[g]});
    if (FMoveLater.G >= 0) r.push_back({FMoveLater.G, LaterFromGpr + FMoveLater.Src});
    return r;
  }
  void WriteBack(const std::vector<std::pair<int, int>>& ALazy, const std::vector<TPending>& APending) {
    for (const auto& [g, x] : ALazy) {
      if (x >= LaterFromGpr) {
        A.RM(4, {0x89}, x - LaterFromGpr, RegSlot(g));  // mov [slot], r32
        continue;
      }
      A.b(0x66);
      A.RM(4, {0x0F, 0x7E}, x, RegSlot(g));  // movd [slot], xmm
    }
    for (const TPending& p : APending) WritePending(p);
  }
  std::vector<TStub> FStubs;
  std::vector<int> FLabel;
  int FExit = -1, FRethrow = -1;

  std::vector<TKVRInsnInfo> FInfo;
  std::vector<bool> FStart, FFused, FLiveOut, FLiveIn;
  // A compare whose lazy record only one edge of the fused forward jump after it needs (the
  // other reaches no reader before a writer): the compare leaves its first operand in host
  // register A (eax, or the register known to hold it, which nothing changes before the record
  // is written), and the record is written on that edge (Edge 1 taken, 2 fall-through).
  struct TEdgeRecord {
    size_t Jcc = SIZE_MAX;
    int Edge = 0;
    int B = -1;  // host register of the second operand, or the constant Imm
    uint32_t Imm = 0;
    int A = RAX;
  } FRecord;
  struct TRecordStub {
    int Label, Target;
    TEdgeRecord Record;
  };
  std::vector<TRecordStub> FRecordStubs;
  void WriteRecord(const TEdgeRecord& r) {
    A.RM(4, {0x89}, r.A, Cpu(FOffFlA));
    if (r.A != RAX) A.Mov32(RAX, r.A);
    if (r.B >= 0) {
      A.RM(4, {0x89}, r.B, Cpu(FOffFlB));
      A.RR(4, {0x29}, r.B, RAX);  // sub eax, b
    } else {
      A.RM(4, {0xC7}, 0, Cpu(FOffFlB));
      A.d32(r.Imm);
      A.RR(4, {0x81}, 5, RAX);  // sub eax, imm
      A.d32(r.Imm);
    }
    A.RM(4, {0x89}, RAX, Cpu(FOffFlRes));
    StoreFlagsKind(KVRFlSub, 4);
  }
  // FInherit: a place with a single predecessor before it (a forward jump, or the fall-through
  // of a conditional jump) that continues the predecessor's translation state instead of
  // starting a region; the code is not entered there. FSahfDirect: a sahf whose only reader is
  // the conditional jump after it, which then tests AH itself.
  std::vector<bool> FInherit, FSahfDirect;
  // What the translation knows at a point, carried along a forward jump to its target.
  struct TKnown {
    uint8_t Loaded = 0;
    bool C1Clear, PushChecked;
    TChecked Checked[9][3];
    size_t WindowEnd[9];
    std::vector<TFact> Facts;
    std::vector<TXFact> XFacts;
    int RegXmm[8];
    uint32_t StackRoom;
    std::vector<TPending> Pending;
    TApart Apart;
    uint8_t Dirty = 0, Lazy = 0;  // registers newer than their slots, and held only in an xmm
    TChecked OnStack[8];
    std::vector<TXOp> XOps;  // (not assumed at loop heads: their other ways in lack them)
    bool TopShifted = false;
    std::vector<TXConst> XConsts;
    uint32_t StackAbove = 0;  // (bytes above ESP on the stack: only a call's continuation sets it)
    std::vector<TPending> Slots;  // frame slots held in spare registers (HeadSlotsInSpares)
    uint8_t SwOwed = 0;           // (FOwed)
    bool Forward = false;         // (what a forward jump knew: FFwd)
    bool OwedSet = false;         // (FOwedSet; no head takes it)
  };
  std::vector<std::optional<TKnown>> FSaved;
  // A compare of singles whose jump (after fnstsw ax and sahf) takes the shape of JumpOver runs
  // on comiss's own flags: the jump goes out of line to its target, a jump further on, whose
  // code runs there after its own copy of the status word's work (FColdCompare names it), and
  // the way on runs the work and falls into the code after the jump it jumps over.
  struct TColdCompare {
    size_t Insn = SIZE_MAX, Compare = 0;
    int Label = -1;
    TKnown State;
    std::optional<uint32_t> Imm[8];
    bool Lahf = false;  // (the way on owes the outcome: the flags are comiss's still)
    bool Mark = false;  // (the squares' tests left an infinity's flags to it: SquaresTest)
  };
  TColdCompare FColdCompare;
  size_t FBranched = SIZE_MAX;  // the jump that comiss's flags took already
  // The compare whose fold test took the stop test of its loop's turn (TurnPollAt), and that
  // loop's jump back, which then tests none: kept while the code between them is emitted in turn.
  size_t FPolled = SIZE_MAX, FPolledBack = SIZE_MAX;
  bool StopPolled(size_t i) {
    const bool polled = FPolledBack == i;
    if (polled) FPolledBack = SIZE_MAX;
    return polled;
  }
  bool FInRun = false;          // (EmitRun: instructions emitted outside the main loop)
  std::vector<uint32_t> FSavedLag;  // (FEspLag at the jump to such a target)
  // Returns that trust the host pair on top. A call target with a frame's set-up (OwnsPair) is
  // entered by translated calls with their own pair on top, and from elsewhere only with a pair
  // that matches no return (its ESP is 0). From the set-up on, code that cannot change EBP nor the
  // saved EBP and return address (KeepsOwnPair) keeps FOwnPair: a frame end there finds on top
  // either the pair of the call that entered the frame, which then matches by construction, or
  // that other one, and tells them apart by ESP alone. FOwnEntry: the target whose set-up the
  // code emitted now starts; FSavedOwn: FOwnPair at the one jump to a place it alone enters.
  bool FOwnPair = false;
  size_t FOwnEntry = SIZE_MAX;
  std::vector<bool> FSavedOwn;
  std::vector<int> FPairedEntry;  // (where a call with its own pair enters t when the room is not known)
  std::vector<int8_t> FOwnsPair;  // (OwnsPair of each target, once known)
  bool OwnsPair(size_t t);
  // What the one jump i to t, a place it alone enters, knows, for t's code (FTakenSaved: the jump
  // saved it before code on its fall-through).
  size_t FTakenSaved = SIZE_MAX;
  void SaveTaken(size_t i, size_t t) {
    FSaved[t] = Known();
    FSavedLag[t] = FEspLag;
    FSavedOwn[t] = FOwnPair;
    FTakenSaved = i;
  }
  bool KeepsOwnPair(size_t i) const;

public:
  // Loop heads and merges. A first translation records what is known at each backward jump, and
  // at the fall-through into a place other code jumps to; the final one enters each such place
  // with part of that (SetHeaders with the first's BackStates()). A loop head takes what its
  // back edge knows, a merge what its fall-through knows.
  std::vector<std::optional<TKnown>> BackStates() const {
    std::vector<std::optional<TKnown>> r = FBack;
    for (size_t t = 0; t < r.size(); ++t)
      if (!r[t]) r[t] = FFall[t] ? FFall[t] : FFwd[t];
    return r;
  }
  void SetHeaders(std::vector<std::optional<TKnown>> ABack) { FBackIn = std::move(ABack); }
  bool HasBackEdges() const {
    auto any = [](const auto& v) { return std::any_of(v.begin(), v.end(), [](const auto& k) { return k.has_value(); }); };
    return any(FBack) || any(FFall) || any(FFwd);
  }

private:
  // FBack[t]: what was known at the first backward jump to t (after the flush before it; Dirty:
  // the loaded registers dirty before it).
  // FHeader[t]: what the code at the loop head t assumes; every way in reaches it first
  // (ReachHeader), and the code of t proper starts at FBody[t].
  // FFwd[t]: what was known at the first forward jump into a merge no code falls into
  // (MergeAfterJumps), taken as a fall-through's.
  std::vector<std::optional<TKnown>> FBack, FFall, FFwd, FHeader, FBackIn;
  // A region start that only jumps forward reach (the instruction before it never goes on into
  // it), other than a call's target or continuation: it takes a head from what its first way in
  // knew, as a merge does from its fall-through, so that the ways in that know as much test
  // nothing again (the pages, the x87 push, the image of the status word).
  bool MergeAfterJumps(size_t t) const {
    if (t == 0 || t >= FStart.size() || !FStart[t] || FCallTarget[t]) return false;
    const K prev = FInfo[t - 1].Kind;
    return prev == K::Jmp || prev == K::Ret || prev == K::Exit;
  }
  void NoteForward(size_t i, size_t t, uint8_t ADirty, const std::vector<TPending>& APending) {
    if (t <= i || FFwd[t] || FBack[t] || !MergeAfterJumps(t)) return;
    FFwd[t] = Known();
    FFwd[t]->Dirty = ADirty;
    FFwd[t]->Pending = APending;
    FFwd[t]->Forward = true;
  }
  // No instruction of the block runs host code that may change page permissions (a native):
  // while translated code runs, the pages tested stay as they were.
  bool FPermsStay = false;
  void MakeHeaders();  // FHeader from FBackIn (after Analyse)
  size_t LastJumpBack(size_t t) const;
  size_t HeadEnd(size_t t) const;
  void CarryPending(size_t t, size_t AEnd, const TKnown& k, TKnown& h) const;
  int NewValueSteps(size_t t, size_t AEnd) const;
  bool StoredFirst(size_t t, size_t AEnd, int g, int64_t AOff, int64_t AFrom) const;
  std::vector<size_t> FLastBack;  // per loop head: its last jump back (LastJumpBack)
  // (single-precision stores only: frame slots in spare registers are the head's Slots)
  bool Carried(size_t t, const TPending& p) const {
    return !p.Gpr && t < FHeader.size() && FHeader[t] &&
           std::any_of(FHeader[t]->Pending.begin(), FHeader[t]->Pending.end(), [&](const TPending& c) {
             return !c.Gpr && c.Base == p.Base && uint32_t(c.Off) == uint32_t(p.Off) && (!p.Copy || c == p);
           });
  }
  bool SetBeforeUse(size_t t, int g, int ADepth = 0) const;
  bool FrameOnStack(int g, bool AKept, int64_t lo, int64_t hi, TKnown& h) const;
  std::vector<int> FBody;
  std::vector<size_t> FLateEntries;  // heads whose other ways in are emitted after the code
  // FCallEntry[t]: where translated calls enter a call target t, with the registers of
  // ReturnRegs in their host registers (and taken as dirty).
  std::vector<int> FCallEntry;
  // (Decided before any code is emitted: a call's continuation gets its header as the call is
  // emitted, so such a place is left out.)
  bool CallEntered(size_t t) const {
    return FStart[t] && !FHeader[t] && FCallTarget[t] && !(t > 0 && FInfo[t - 1].Kind == K::CallLocal);
  }
  std::vector<bool> FCallTarget;
  // Call targets entered with r13 holding the dword 8 above the entry ESP (ArgInR13), the
  // argument a frame then reads at [ebp+12]; FArgPush: the push that left its value in r13 for
  // the call two instructions on; FArgEntry: the target whose entry the code emitted now follows.
  std::vector<int8_t> FArgInR13;
  size_t FArgPush = SIZE_MAX, FArgEntry = SIZE_MAX;
  bool ArgInR13(size_t t);
  bool FramePrologueAt(size_t j) const;
  bool ArgPush(size_t i);
  void KeepArgInR13(size_t i, int AValue, uint32_t AImm);
  std::vector<bool> FContinued;  // continuations a host return of their call runs on into
  std::vector<bool> FCallTests;  // calls that test for a stop (PlanCallStopTests)
  bool ReachesUntested(size_t t, std::vector<bool>& ASeen) const;
  size_t CopiedTail(size_t i) const;
  size_t TailRun(size_t t) const;
  size_t FallTail(size_t t) const;
  bool EmitFallTailCopy(size_t t);
  bool EmitIndexSum(size_t i);
  bool EmitTailCopy(size_t i);
  void EmitRun(size_t AFrom, size_t ATo);
  bool DeferEdgeRecord(size_t i, const TEdgeRecord& r);
  void PlanCallStopTests();
  void PushReturnPair(int AEbp, uint32_t AGuest, uint32_t AEsp);
  std::optional<uint32_t> EspAfterReturn(size_t t) const;
  void ContinueWithEsp(uint32_t AEsp, TKnown& AK) const;
  void PushFramePair();
  void ReachHeader(const TKnown& H, size_t t);
  // A loop head may take one 32-bit slot as held in r13 (a fact naming r13): the slot the loop
  // reads first, which its jump back knows. Reads of it then take r13, so that a loop variable
  // the loop stores each turn is not read back through memory at the head; every way in sets
  // r13 from what it knows of the slot, or loads it (ReachR13).
  void BoundsFinite(size_t t, size_t AEnd, TKnown& h) const;
  template <class F> void HeadSlotInR13(size_t t, size_t AEnd, const TKnown& k, TKnown& h, F&& AReadFirst) const;
  void ReachR13(const TKnown& H);
  void HeadSlotsInSpares(size_t t, size_t AEnd, TKnown& h) const;
  bool EmitAluOnSlot(size_t i, const TKVRDecoded& d, const TKVRInsnInfo& f);
  void ReachSlots(const TKnown& H);
  // The pending stores written before a jump to t, but those t's head holds: a frame slot in
  // the spare register the head has it in, a single-precision slot the head carries over.
  void FlushPendingFor(size_t t) {
    const std::vector<TPending>* keep = t < FHeader.size() && FHeader[t] ? &FHeader[t]->Slots : nullptr;
    WritePendingIf([&](const TPending& p) {
      if (p.Gpr) return !(keep && std::find(keep->begin(), keep->end(), p) != keep->end());
      return !Carried(t, p);
    });
  }
  bool R13Holds(int g) const;
  uint32_t HeaderRoom(size_t t, const TKnown& k) const;
  TKnown Known() const {
    TKnown k{FLoaded, FC1Clear, FPushChecked, {}, {}, FFacts, FXFacts, {}, FStackRoom, FPending, FApart, FDirty, FLazy, {}, {}, false, {}, 0, {}};
    std::copy(&FChecked[0][0], &FChecked[0][0] + 27, &k.Checked[0][0]);
    std::copy(FWindowEnd, FWindowEnd + 9, k.WindowEnd);
    std::copy(FRegXmm, FRegXmm + 8, k.RegXmm);
    std::copy(FOnStack, FOnStack + 8, k.OnStack);
    k.XOps = FXOps;
    k.TopShifted = FTopShifted;
    k.XConsts = FXConsts;
    k.Slots = FSlots;
    k.SwOwed = FOwed;
    k.OwedSet = FOwedSet;
    return k;
  }
  void Resume(const TKnown& k) {
    FLoaded = k.Loaded;
    FDirty = k.Dirty;
    for (auto& v : FImm) v.reset();
    FFpu = FpuNone;
    FC1Clear = k.C1Clear;
    FPushChecked = k.PushChecked;
    FTopShifted = k.TopShifted;
    FOwed = k.SwOwed;
    FOwedSet = k.OwedSet;
    std::copy(&k.Checked[0][0], &k.Checked[0][0] + 27, &FChecked[0][0]);
    std::copy(k.WindowEnd, k.WindowEnd + 9, FWindowEnd);
    FFacts = k.Facts;
    FXFacts = k.XFacts;
    FXConsts = k.XConsts;
    FXOps = k.XOps;
    std::copy(k.RegXmm, k.RegXmm + 8, FRegXmm);
    FStackRoom = k.StackRoom;
    FStackAbove = k.StackAbove;
    FPending = k.Pending;
    FLazy = k.Lazy;
    FApart = k.Apart;
    std::copy(k.OnStack, k.OnStack + 8, FOnStack);
    FSlots = k.Slots;
  }
  // After a call of host code: the registers it may change (the cached guest registers and
  // the SSE registers) hold nothing known; the register file and memory facts stay.
  void LoseCallerSaved() {  // (only where nothing is dirty)
    FLoaded = 0;
    FXFacts.clear();
    FXConsts.clear();
    FXOps.clear();
    for (int& x : FRegXmm) x = -1;
  }
  // Per instruction: the host x87 may hold exception flags that have not joined the guest's.
  std::vector<bool> FHostX87;
  bool HostX87Out(size_t i) const {
    const K k = FInfo[i].Kind;
    return FHostX87[i] ||
           (!FSse[i] && (k == K::FLd || k == K::FArith || k == K::FSt || k == K::FConst || k == K::Helper));
  }
  // A jump from instruction i to region start j joins the host flags first where the dataflow
  // above says so; the label to jump to.
  bool JoinsOnEdge(size_t i, size_t j) const { return j > i && FStart[j] && HostX87Out(i); }
  // ... and writes the pending stores where j starts a region.
  struct TEdge {
    int Label, Target;
    bool Join;
    uint8_t Dirty;
    std::vector<std::pair<int, int>> Lazy;
    std::vector<TPending> Pending;
    uint8_t Owed = 0;  // AX and the status word are written on the edge (FOwed)
  };
  std::vector<TEdge> FJoinStubs;
  int EdgeLabel(size_t i, size_t j) {
    const uint8_t owed = FStart[j] ? FOwed : OwedNone;
    const bool join = JoinsOnEdge(i, j), write = FStart[j] && (!FPending.empty() || FDirty || FLazy || owed);
    if (!join && !write) return FLabel[j];
    const int l = A.NewLabel();
    if (write) FJoinStubs.push_back({l, FLabel[j], join, FDirty, LazyNow(), FPending, owed});
    else FJoinStubs.push_back({l, FLabel[j], join, 0, {}, {}});
    return l;
  }

  size_t IndexOf(const TKVRDecoded* d) const { return size_t(d - FBlock.Insns.data()); }
  // FTo[i]: where jump or call i goes (see Analyse).
  std::vector<size_t> FTo;
  // Loops of the compiler's `for` and `while` shape, `jmp test; step: ...; test: cmp; jcc out;
  // body; jmp step`, run rotated: each jump back to the step runs a copy of the step and goes on
  // to the test as the loop head (FStep[i]: the step's first instruction, 0 for other jumps;
  // FTo[i] names the test). The test is then entered from the entry jump and the jumps back
  // alone: it is no merge inside the loop, and the loop-head work (HeadSlotsInSpares) applies.
  std::vector<size_t> FStep;
  // FRotated[t]: the step of the rotated loop whose head is t (0: none); the loop's code runs
  // from there to its last jump back.
  std::vector<size_t> FRotated;
  size_t LoopFrom(size_t t) const { return t < FRotated.size() && FRotated[t] ? FRotated[t] : t; }
  // Where the flags and the host x87 state flow from jump i: into the step it runs first.
  size_t FlowTo(size_t i) const { return FStep[i] ? FStep[i] : FTo[i]; }
  void RotateLoops();
  void EmitRotatedJump(size_t i, uint8_t cc);
  // The end of an unconditional way to t, after its flush: a jump back (ABack) records what a
  // first translation saw there for t's head (ADirty and APending: what was dirty and pending
  // before the flush), and the way enters the head's code proper through what the head
  // assumes, or else t's code.
  void EnterFrom(size_t t, bool ABack, uint8_t ADirty, const std::vector<TPending>& APending) {
    if (ABack && !FBack[t]) {
      FBack[t] = Known();
      FBack[t]->Dirty = ADirty;
      FBack[t]->Pending = APending;
    }
    if (FHeader[t]) {
      ReachHeader(*FHeader[t], t);
      JumpToHeadBody(t);
      return;
    }
    if (FStart[t]) SettleOwed();
    A.Jmp(FLabel[t]);
  }
  // A loop head whose code proper is a test and a conditional jump out of the loop, which refer
  // to nothing else (THeadTest): a way back to it that has reached what the head assumes runs a
  // copy of the test, goes on after the head's jump where the loop goes on and takes the
  // head's jump where it leaves, so a turn of the loop costs no jump to its head. The copy runs
  // the head's instructions from the head's state: it ends the same in every way.
  struct THeadTest {
    std::vector<uint8_t> Code;  // the head's code from FBody up to its jcc
    uint8_t Cc = 0;             // the jcc's condition (taken: the loop ends)
    int Out = -1, After = -1;   // the jcc's label; the label after it
  };
  std::vector<THeadTest> FHeadTests;
  size_t FHeadFrom = SIZE_MAX, FHeadPos = 0, FHeadFixes = 0;
  void JumpToHeadBody(size_t t) {
    if (t >= FHeadTests.size() || FHeadTests[t].After < 0) {
      A.Jmp(FBody[t]);
      return;
    }
    const THeadTest& h = FHeadTests[t];
    for (uint8_t x : h.Code) A.b(x);
    A.Jcc(uint8_t(h.Cc ^ 1), h.After);
    A.Jmp(h.Out);
  }
  // Marks the start of head t's code proper (at FBody[t]), and after the instruction after it,
  // keeps that code as the head's test where it is one (JumpToHeadBody).
  void HeadTestFrom(size_t t) {
    FHeadFrom = A.InCold() ? SIZE_MAX : t;
    FHeadPos = A.Pos();
    FHeadFixes = A.Fixes();
  }
  void HeadTestAfter(size_t i) {
    if (FHeadFrom == SIZE_MAX || i != FHeadFrom + 1) return;
    const size_t t = FHeadFrom;
    FHeadFrom = SIZE_MAX;
    if (FInfo[i].Kind != K::Jcc || !FFused[i] || FStart[i] || !ExitsLoop(i, FTo[i])) return;
    THeadTest h;
    h.Code = A.CodeEndingInJcc(FHeadPos, FHeadFixes, h.Cc, h.Out);
    if (h.Code.empty()) return;
    h.After = A.NewLabel();
    A.Bind(h.After);
    if (FHeadTests.size() <= t) FHeadTests.resize(t + 1);
    FHeadTests[t] = std::move(h);
  }

  TMem Cpu(int32_t AOff) const { return TMem{RBX, -1, 0, AOff}; }
  TMem RegSlot(int g) const { return Cpu(FOffR + 4 * g); }
  // The memory operand at edx. The address is worked out where a memory operand is first used:
  // an access served by a register known to hold the value needs none.
  // An access through a base register whose range was checked needs no address in edx: the host
  // adds the guest base, the register and the displacement. That sum is the guest's 32-bit one
  // because nothing wraps: a wrapped range starts or ends in the never-mapped guards at either end
  // of the guest space, so its check fails, as long as the displacements stay well inside them.
  // An absolute address below 2^31 is a displacement from the guest base.
  static constexpr int32_t DirectDisp = 0x01000000;
  static_assert(uint32_t(DirectDisp) + 2 * GuestLayout::PageSize < GuestLayout::LowGuardEnd &&
                uint32_t(DirectDisp) + 2 * GuestLayout::PageSize < 0u - GuestLayout::HighGuardBase);
  const TKVRDecoded* FEaPending = nullptr;
  TMem FEaMem{RBP, RDX, 0, 0};
  void EaInEdx() {
    FCurFresh = false;
    FKeptOverStore = false;
    FEaPending = nullptr;
    FEaMem = TMem{RBP, RDX, 0, 0};
  }
  // (FCurFresh: FCur and FCurSize describe the operand of this access.)
  uint32_t FCurSize = 0;
  bool FCurFresh = false;
  TMem Guest() {
    // An access that may read a pending store's bytes finds them written (a store of the operand
    // has dropped or written the pending stores it overlaps already).
    if (!FPending.empty()) {
      if (!FCurFresh || !FCur.Known) FlushPending();
      else
        WritePendingIf([&](const TPending& p) {
          return MayOverlap(p.Base, p.Off, FCurSize) && !(p.Gpr && FKeptOverStore && StackSlot(TFact{p.Base, p.Off, 0, 0}));
        });
    }
    if (const TKVRDecoded* d = FEaPending) {
      FEaPending = nullptr;
      if (d->Index == 8 && d->Base != 8 && d->Disp > -DirectDisp && d->Disp < DirectDisp) {
        FEaMem = TMem{Get(d->Base), RBP, 0, d->Disp};
      } else if (d->Index == 8 && d->Base == 8 && d->Disp >= 0) {
        FEaMem = TMem{RBP, -1, 0, d->Disp};
      } else {
        Ea(*d);
        FEaMem = TMem{RBP, RDX, 0, 0};
      }
    }
    return FEaMem;
  }

  // --- guest register cache ---
  // A 32-bit load of a frame slot held in r13 or a spare register, into guest register G that
  // the next instruction only stores and the one after it (or after an update of a held slot,
  // MoveLaterFits) loads anew: the register's move from Src waits. The store takes Src; the load
  // makes the move dead. Anything else (a read through Get, another instruction, the end of the
  // load) makes the move first; hand-overs inside write Src to the register file.
  struct TMoveLater {
    int G = -1, Src = -1;
    size_t Next = SIZE_MAX, Last = SIZE_MAX;
  } FMoveLater;
  static constexpr int LaterFromGpr = 100;  // (a lazy pair {g, LaterFromGpr + host register})
  void MoveNow() {
    if (FMoveLater.G < 0) return;
    const int g = FMoveLater.G;
    FMoveLater.G = -1;
    A.Mov32(HostOf[g], FMoveLater.Src);
    FLoaded = uint8_t(FLoaded | (1u << g));
    FDirty = uint8_t(FDirty | (1u << g));
  }
  size_t MoveLaterFits(size_t i, int g, int ASrc) const;
  // Inside a run of pushes the host register of ESP may lie FEspLag bytes above the guest's ESP:
  // the pushes store below it, and the last one moves it once (EmitStackPush). Any other use
  // moves it first; hand-overs move it before they write it.
  uint32_t FEspLag = 0;
  void CatchUpEsp() {
    if (!FEspLag) return;
    A.RM(4, {0x8D}, HostOf[GuestEsp], TMem{HostOf[GuestEsp], -1, 0, -int32_t(FEspLag)});
    FEspLag = 0;
  }
  int Get(int g) {
    if (g == GuestEsp) CatchUpEsp();
    if (FMoveLater.G == g) MoveNow();
    if ((FLazy >> g) & 1) MaterializeLazy(FRegXmm[g]);
    if (!((FLoaded >> g) & 1)) {
      A.RM(4, {0x8B}, HostOf[g], RegSlot(g));
      FLoaded = uint8_t(FLoaded | (1u << g));
    }
    return HostOf[g];
  }
  // The guest registers of AMask into their host registers.
  void GetMask(uint8_t AMask) {
    for (int g = 0; g < 8; ++g)
      if ((AMask >> g) & 1) Get(g);
  }
  // FImm[g]: guest register g holds this constant, as a move in this stretch of code set it.
  std::optional<uint32_t> FImm[8];
  // A move of a constant into EAX that emitted nothing: the unsigned multiply at First (the
  // next instruction, which overwrites EAX and EDX and keeps no flags) multiplies by Second.
  std::pair<size_t, uint32_t> FMulImm{SIZE_MAX, 0};
  bool MulTakes(size_t i) const {
    if (i + 1 >= FBlock.Insns.size() || FStart[i + 1] || FBlock.Insns[i].Imm >= 0x80000000u) return false;
    const TKVRInsnInfo& f = FInfo[i + 1];
    const TKVRDecoded& d = FBlock.Insns[i + 1];
    return f.Kind == K::Mul1 && !f.Op && !FLiveOut[i + 1] &&
           (f.Mem ? d.Base != GuestEax && d.Index != GuestEax : d.R1 != GuestEax);
  }
  void Def(int g) {
    if (FMoveLater.G == g) FMoveLater.G = -1;  // (overwritten: the move is dead)
    FLazy = uint8_t(FLazy & ~(1u << g));
    FImm[g].reset();
    ForgetChecks(g);
    FRegXmm[g] = -1;
    FLoaded = uint8_t(FLoaded | (1u << g));
    FDirty = uint8_t(FDirty | (1u << g));
  }
  void FlushMask(uint8_t AMask) {
    if ((AMask >> GuestEsp) & 1) CatchUpEsp();
    for (int g = 0; g < 8; ++g)
      if ((AMask >> g) & 1) A.RM(4, {0x89}, HostOf[g], RegSlot(g));
  }
  // Ends the host's hold of ST(0), writing it to its slot when newer. Leaves the flags alone.
  void DropFpu(uint8_t AState) {
    if (AState == FpuClean) {
      A.b(0xDD);  // fstp st(0)
      A.b(0xD8);
    } else if (AState == FpuDirty) {
      A.RM(4, {0x0F, 0xB6}, RCX, Cpu(FOffTop));
      A.RM(4, {0x8D}, RCX, TMem{-1, RCX, 3, 0});      // lea ecx, [rcx*8]
      A.RM(4, {0xDB}, 7, TMem{RBX, RCX, 1, FOffSt});  // fstp tbyte [rbx + rcx*2 + st]
    } else if (AState == FpuPushed) {  // changes the flags: never between an ALU and its jump
      FPushChecked = false;
      FTopShifted = false;
      PushedSlot();
      A.RM(1, {0x88}, RCX, Cpu(FOffTop));
      A.RM(4, {0x0F, 0xB6}, RAX, Cpu(FOffEmpty));
      A.RR(4, {0x0F, 0xB3}, RCX, RAX);  // btr eax, ecx
      A.RM(1, {0x88}, RAX, Cpu(FOffEmpty));
      A.RR(4, {0xC1}, 4, RCX);
      A.b(4);
      A.RM(4, {0xDB}, 7, Slot());
    }
  }
  // ecx := the physical register a push fills, (TOP - 1) & 7.
  void PushedSlot() {
    A.RM(4, {0x0F, 0xB6}, RCX, Cpu(FOffTop));
    A.RR(4, {0x83}, 0, RCX);
    A.b(7);
    A.RR(4, {0x83}, 4, RCX);
    A.b(7);
  }
  // AKeep: registers left dirty in their host registers (a loop head that assumes them so).
  void Flush(uint8_t AKeep = 0) {
    FlushMask(FDirty & ~AKeep);
    FDirty &= AKeep;
    WriteBack(LazyNow(), {});
    FLazy = 0;
    DropFpu(FFpu);
    FFpu = FpuNone;
  }
  void Forget() {  // (after code that left: nothing is pending or lazy)
    FArgPush = SIZE_MAX;
    FApart.Valid = false;
    FPending.clear();
    FSlots.clear();
    FLazy = 0;
    for (auto& v : FImm) v.reset();
    FLoaded = FDirty = 0;
    FStackRoom = FStackAbove = 0;
    for (int g = 0; g < 9; ++g) ForgetChecks(g);
    ClearFacts();
    FC1Clear = false;
    FPushChecked = false;
    FTopShifted = false;
    FOwed = OwedNone;
  }

  // A hand-over to the interpreter at instruction AInsn, taken before the instruction changed
  // anything: the dirty registers of this point go back to the register file first.
  int Stub(size_t AInsn) {
    const int l = A.NewLabel();
    FStubs.push_back({l, FDirty, FFpu, uint32_t(AInsn), FPending, LazyNow(), FDefer, FEspLag, FOwed});
    return l;
  }

  // --- operands ---
  // Value of a guest register operand of size S (byte registers as the decoder numbers them) in
  // scratch ADst, zero-extended.
  void LoadReg(int S, uint8_t r, int ADst) {
    if (S == 4) {
      A.Mov32(ADst, Get(r));
    } else if (S == 2) {
      A.RR(4, {0x0F, 0xB7}, ADst, Get(r));
    } else if ((r & 3) == 0) {
      A.RR(4, {0x0F, 0xB6}, ADst, Get(r >> 2), false, true);
    } else {
      A.Mov32(ADst, Get(r >> 2));
      A.RR(4, {0x0F, 0xB6}, ADst, 4 + ADst);  // movzx dst, ah/ch/dh (no REX)
    }
  }
  // Scratch ASrc (rax or rdx) into a guest register operand of size S, without touching the flags.
  void StoreReg(int S, uint8_t r, int ASrc) {
    if (S == 4) {
      A.Mov32(HostOf[r], ASrc);
      Def(r);
    } else if (S == 2) {
      A.RR(2, {0x89}, ASrc, Get(r));
      Def(r);
    } else if ((r & 3) == 0) {
      A.RR(1, {0x88}, ASrc, Get(r >> 2), true, true);
      Def(r >> 2);
    } else {
      const int tmp = RCX;
      A.Mov32(tmp, Get(r >> 2));
      A.RR(1, {0x88}, ASrc, 4 + tmp);  // mov ch, al (no REX)
      A.Mov32(HostOf[r >> 2], tmp);
      Def(r >> 2);
    }
  }
  void LoadMem(int S, int ADst) {
    if (S == 4) A.RM(4, {0x8B}, ADst, Guest());
    else if (S == 2) A.RM(4, {0x0F, 0xB7}, ADst, Guest());
    else A.RM(4, {0x0F, 0xB6}, ADst, Guest());
  }
  void StoreMem(int S, int ASrc) {
    NoteStore(uint32_t(S));
    if (S == 4 && StoreToSlot(ASrc)) return;
    if (S == 1) A.RM(1, {0x88}, ASrc, Guest());
    else A.RM(S, {0x89}, ASrc, Guest());
  }
  // The guest address of the memory operand in edx.
  void Ea(const TKVRDecoded& d, int ADst = RDX) {
    if (d.Base == 8 && d.Index == 8) {
      A.MovImm32(ADst, uint32_t(d.Disp));
      return;
    }
    TMem m;
    if (d.Base != 8) m.Base = Get(d.Base);
    if (d.Index != 8) m.Index = Get(d.Index);
    m.Scale = d.Scale;
    m.Disp = d.Disp;
    if (m.Base < 0 && m.Scale == 0) {  // [index + disp]: the index serves as base
      m.Base = m.Index;
      m.Index = -1;
    }
    A.RM(4, {0x8D}, ADst, m);
  }
  // The page permission test of the interpreter for ASize bytes at edx (at most a page, so
  // its first and last pages are all it touches): one test of the two pages' permissions
  // together. Clobbers eax and ecx.
  void Check(uint32_t ASize, uint8_t ANeed, int AStub, int AAddr = RDX) {
    A.Mov32(RAX, AAddr);
    A.ShrImm(RAX, 12);
    const bool one = ANeed == PermR || ANeed == PermW;
    if (ASize > 1) {
      A.RM(4, {0x8D}, RCX, TMem{AAddr, -1, 0, int32_t(ASize - 1)});
      A.ShrImm(RCX, 12);
      A.RM(4, {0x0F, 0xB6}, RAX, TMem{R12, RAX, 0, 0});  // movzx eax, byte [perm + page]
      A.RM(1, {0x22}, RAX, TMem{R12, RCX, 0, 0});        // and al, [perm + last page]
    } else if (one) {
      A.RM(1, {0xF6}, 0, TMem{R12, RAX, 0, 0});  // test byte [perm + page], need
      A.b(ANeed);
      A.Jcc(0x4, AStub);
      return;
    } else {
      A.RM(4, {0x0F, 0xB6}, RAX, TMem{R12, RAX, 0, 0});
    }
    if (one) {
      A.b(0xA8);  // test al, need
      A.b(ANeed);
      A.Jcc(0x4, AStub);
    } else {
      A.RR(4, {0xF7}, 2, RAX);  // not eax
      A.b(0xA8);                // test al, need
      A.b(ANeed);
      A.Jcc(0x5, AStub);
    }
  }
  // A read of the 4 bytes at edx, which lie on the CPU's own stack (always read-write) or
  // hand over at AStub, where the interpreter checks them as it checks any access. Clobbers rax
  // and rcx.
  void CheckStackRead(int AStub, uint32_t ASize = 4) {
    A.RM(4, {0x3B}, RDX, Cpu(FOffStackLow));  // cmp edx, [low]
    A.Jcc(0x2, AStub);
    A.RM(8, {0x8D}, RAX, TMem{RDX, -1, 0, int32_t(ASize)});  // lea rax, [rdx + size]: no wrap in 64 bits
    A.RM(4, {0x8B}, RCX, Cpu(FOffStackTop));
    A.RR(8, {0x39}, RCX, RAX);  // cmp rax, rcx
    A.Jcc(0x7, AStub);
  }
  // Whether accesses through base g (8: absolute) to [lo, hi) need no test for ANeed.
  bool Covered(int g, int64_t lo, int64_t hi, uint8_t ANeed) const {
    if (OnStack(g, lo, hi)) return true;
    for (int p = 0; p < 3; ++p) {
      const uint8_t have = uint8_t(p + 1);
      const TChecked& c = FChecked[g][p];
      if (c.Valid && (have & ANeed) == ANeed && c.Lo <= lo && hi <= c.Hi) return true;
    }
    return false;
  }
  // Whether the 32-bit store of register-to-memory move i is dead: the instruction AStep after
  // it, reached only from it, is arithmetic on the same operand that reads it (from a register,
  // as a fact says) and writes it whole, and tests nothing of it. With AStep 2 the instruction
  // between loads a register other than the base from other bytes, with no test (the caller
  // keeps the value in r13 where that register is the one stored).
  bool OverwrittenNext(size_t i, size_t AStep = 1) const {
    const TKVRDecoded& d = FBlock.Insns[i];
    if (i + AStep >= FBlock.Insns.size() || d.Index != 8 || d.Base == 8 || d.R2 == d.Base) return false;
    for (size_t j = i + 1; j <= i + AStep; ++j)
      if (FStart[j]) return false;
    if (AStep == 2) {
      const TKVRDecoded& u = FBlock.Insns[i + 1];
      const TKVRInsnInfo& l = FInfo[i + 1];
      if (l.Kind != K::Mov || l.Form != RM || l.Size != 4 || u.Index != 8 || u.R1 == d.Base || FFacts.size() > 12)
        return false;
      const int g = u.Base == 8 ? 8 : u.Base;
      const int64_t off = g == 8 ? int64_t(uint32_t(u.Disp)) : int64_t(u.Disp);
      if (!Covered(g, off, off + 4, PermR) || MayShare(g, off, 4, d.Base, d.Disp, 4)) return false;
    }
    const TKVRDecoded& e = FBlock.Insns[i + AStep];
    const TKVRInsnInfo& n = FInfo[i + AStep];
    return n.Kind == K::Alu && (n.Form == MR || n.Form == MI) && n.Op != OpCmp && n.Size == 4 && e.Index == 8 &&
           e.Base == d.Base && e.Disp == d.Disp && Covered(d.Base, d.Disp, int64_t(d.Disp) + 4, PermR | PermW);
  }
  void MemOperand(const TKVRDecoded& d, uint32_t ASize, uint8_t ANeed, size_t AIndex) {
    FStoreApart = {};
    FKeptOverStore = false;
    const int g = d.Base == 8 ? 8 : d.Base;
    FCur.Known = d.Index == 8;
    FCur.Base = g;
    FCur.Off = g == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp);
    FCurSize = ASize;
    const int64_t lo = FCur.Off, hi = lo + ASize;
    auto covered = [&] { return Covered(g, lo, hi, ANeed); };
    // A first access through g, or one past the last window tried: a window from here.
    if (d.Index == 8 && !covered() && AIndex >= FWindowEnd[g]) CheckWindow(AIndex, g);
    if (d.Index == 8 && covered()) {
      FEaPending = &d;
      FCurFresh = true;
      return;
    }
    EaInEdx();
    FCurFresh = true;
    // (a store that keeps what is known of stack slots tests its pages and the stack at once)
    auto test = [&](int AAddr) {
      if (ANeed == PermW && KeepStackFacts(AIndex, ASize, AAddr, true)) return;
      Check(ASize, ANeed, Stub(AIndex), AAddr);
      if (ANeed & PermW) KeepStackFacts(AIndex, ASize, AAddr);
    };
    if (d.Index == 8 && d.Base != 8 && d.Disp == 0) {  // the address is the register's
      const int h = Get(d.Base);
      FEaMem = TMem{h, RBP, 0, 0};
      test(h);
    } else {
      Ea(d);
      test(RDX);
    }
    if (d.Index != 8) return;
    TChecked& c = FChecked[g][ANeed - 1];
    if (c.Valid && std::max(c.Hi, hi) - std::min(c.Lo, lo) <= int64_t(GuestLayout::PageSize)) {
      c.Lo = std::min(c.Lo, lo);
      c.Hi = std::max(c.Hi, hi);
    } else {
      c = TChecked{true, lo, hi};
    }
  }

  // --- lazy flags ---
  void StoreFlagsKind(uint8_t AKind, int S) {
    A.RM(2, {0xC7}, 0, Cpu(FOffFlOp));
    A.b(AKind);
    A.b(uint8_t(S));
  }
  void StopCheck(size_t AIndex, bool AKeepFlags = false) {
    if (!AKeepFlags) {
      A.RM(1, {0x80}, 7, Cpu(FOffStop));  // cmp byte [stop], 0
      A.b(0);
      A.Jcc(0x5, Stub(AIndex));
      return;
    }
    // movzx ecx, byte [stop]; jrcxz over; jmp stub -- leaves the flags alone
    A.RM(4, {0x0F, 0xB6}, RCX, Cpu(FOffStop));
    A.b(0xE3);
    A.b(5);
    A.Jmp(Stub(AIndex));
  }

  void Analyse();
  void EmitInsn(size_t i);
  void EmitOne(size_t i);
  void EmitAlu(size_t i, const TKVRDecoded& d, const TKVRInsnInfo& f);
  void EmitShift(size_t i, const TKVRDecoded& d, const TKVRInsnInfo& f);
  void EmitJcc(size_t i, uint8_t cc);
  void EmitJccToHeader(size_t i, uint8_t cc, size_t t);
  // Whether conditional jump i to t leaves a loop that contains it (taken once per run of that
  // loop): forward past the loop's jump back, or back to a head before the loop's own.
  bool ExitsLoop(size_t i, size_t t) const {
    if (t > i) return LeavesLoop(i, t);
    for (size_t j = i + 1; j < FBlock.Insns.size(); ++j) {
      const K k = FInfo[j].Kind;
      if ((k == K::Jmp || k == K::Jcc) && FBlock.Insns[j].Target && FTo[j] > t && FTo[j] <= i) return true;
    }
    return false;
  }
  // A conditional jump i over the jump after it (the compiler's `ja 1f; jmp 2f; 1:`), where both
  // targets lie ahead, are reached from these jumps alone and take what is known along: the
  // jump after it, whose target is returned (0: not so), is taken by the conditional one, with
  // its condition the other way round, and the code of its target follows without a jump.
  size_t FJumpTaken = SIZE_MAX;
  size_t JumpOver(size_t i) const {
    const size_t n = FBlock.Insns.size();
    if (i + 2 >= n || FInfo[i + 1].Kind != K::Jmp || FStart[i + 1] || FSaved[i + 1] || CallEntered(i + 1) ||
        FDefer.On || FTo[i] != i + 2 || FStart[i + 2] || !FInherit[i + 2])
      return 0;
    if (!FBlock.Insns[i + 1].Target) return 0;
    const size_t t = FTo[i + 1];
    return t > i + 2 && t < n && FInherit[t] && !FStart[t] && !FHeader[t] ? t : 0;
  }
  // Whether a jump from i to t leaves a loop: a jump back to i or before lies between them.
  bool LeavesLoop(size_t i, size_t t) const {
    for (size_t j = i + 1; j < t; ++j) {
      const K k = FInfo[j].Kind;
      if ((k == K::Jmp || k == K::Jcc) && FBlock.Insns[j].Target && FTo[j] <= i) return true;
    }
    return false;
  }
  // Pushes the 32 bits of host register AValue, or the constant AImm when AValue < 0.
  void EmitStackPush(size_t i, int AValue, uint32_t AImm = 0, bool AMove = true);
  bool LagsNext(size_t i) const;
  bool KeepsEspLag(size_t i) const;
  bool EmitFramePrologue(size_t i);
  void EmitReturn(size_t i, int AFrame);
  void LeaveForReturn(size_t i);
  void ContinuationHeader(size_t c, std::optional<uint32_t> AEsp);
  std::vector<size_t> FInlineEnd;  // per call target: InlineEnd, SIZE_MAX before it is asked
  size_t InlineEnd(size_t t);
  bool RunsInPlace(size_t i);
  bool EmitInlineCall(size_t i);
  size_t FrameEnd(size_t i) const;
  bool EmitFrameEnd(size_t i);
  // Instructions FSkipFrom..FSkipTo were emitted with the one before them: EmitInsn skips them.
  size_t FSkipFrom = SIZE_MAX, FSkipTo = 0;
  uint32_t PushRun(size_t i, size_t* ACall = nullptr) const;
  uint32_t CalleeRoom(size_t t) const;
  void TestStackRoom(size_t i, uint32_t ARun, uint32_t AArgs);
  uint32_t FrameArgs(size_t i) const;
  void EmitFpu(size_t i, const TKVRDecoded& d, const TKVRInsnInfo& f);
  void EmitStswAx(size_t i, bool ACompare = false);
  void CompareAx(size_t i);
  bool BranchesFirst(size_t i) const;
  void FoldDue(int AStop = -1);
  size_t TurnPollAt(size_t i) const;
  bool KeepsOwed(size_t i) const;
  uint8_t SwLoop(size_t t, size_t AEnd) const;
  void OwedAx(int ANone, uint8_t AKind);
  void SettleOwed();
  void OwedToSlots(uint8_t AKind) {  // (in a hand-over, after the registers went back to the register file)
    const int none = A.NewLabel();
    OwedAx(none, AKind);
    A.RM(2, {0x89}, RAX, RegSlot(GuestEax));
    A.Bind(none);
  }
  // The host x87's exception flags join the guest's and are cleared on the host.
  void JoinHostX87() {
    JoinHostX87Kept();
    A.b(0xDB);  // fnclex
    A.b(0xE2);
  }
  // ... left raised on the host: joining them again changes nothing.
  void JoinHostX87Kept() {
    A.RM(4, {0xDD}, 7, Scratch(4));  // fnstsw [scratch + 4]
    A.RM(4, {0x0F, 0xB7}, RCX, Scratch(4));
    A.RR(4, {0x83}, 4, RCX);  // and ecx, 0x3F
    A.b(0x3F);
    A.RM(2, {0x09}, RCX, Cpu(FOffSw));
    FTopShifted = false;  // (the flags of the image may have changed)
  }
  // ecx := TOP << 11 | the status word's bits but C0..C3 and TOP's field, also stored in the
  // scratch word's upper half (FTopShifted).
  void StoreTopShifted() {
    A.RM(4, {0x0F, 0xB6}, RCX, Cpu(FOffTop));
    A.RR(4, {0xC1}, 4, RCX);  // shl ecx, 11
    A.b(11);
    A.RM(2, {0x89}, RCX, Scratch(6));
    A.RM(4, {0x0F, 0xB7}, RCX, Cpu(FOffSw));
    A.RR(4, {0x81}, 4, RCX);  // and ecx, B | ES | SF | the exception flags
    A.d32(0x80FF);
    A.RM(2, {0x0B}, RCX, Scratch(6));  // or cx, [scratch + 6]
    A.RM(2, {0x89}, RCX, Scratch(6));
    FTopShifted = true;
  }
  // Single-precision sequences run as SSE code (see Analyse).
  void EmitSse(size_t i);
  int LoadSingle(const TKVRDecoded& d, size_t i);
  // Hands over at AStub when the low 32 bits of xmm AX are a denormal single. Clobbers eax.
  void DenormalTest(int AX, int AStub) {
    const int ok = A.NewLabel();
    Sse(0x66, 0x7E, AX, RAX);  // movd eax, xmm
    A.b(0xA9);                 // test eax, exponent
    A.d32(0x7F800000);
    A.Jcc(0x5, ok);
    A.b(0xA9);  // test eax, fraction
    A.d32(0x007FFFFF);
    A.Jcc(0x5, AStub);
    A.Bind(ok);
  }
  void Sse(uint8_t APrefix, uint8_t AOp, int AReg, int ARm) {  // op xmm, xmm (APrefix 0: none)
    if (APrefix) A.b(APrefix);
    A.RR(4, {0x0F, AOp}, AReg, ARm);
  }
  // The host has the VEX forms and ptest, and translations may use them (KVRSetAvxForms).
  const bool FAvx = HostHasAvx() && KVRAvxForms();
  // AReg := AV op ARm (AReg other than ARm): the VEX form with FAvx, which needs no copy of AV
  // first, else a copy and the SSE form. Both give the same bits in every lane.
  void Sse3(uint8_t APrefix, uint8_t AOp, int AReg, int AV, int ARm) {
    if (!FAvx) {
      if (AReg != AV) Sse(0, 0x28, AReg, AV);  // movaps
      Sse(APrefix, AOp, AReg, ARm);
      return;
    }
    const uint8_t pp = APrefix == 0x66 ? 1 : APrefix == 0xF3 ? 2 : APrefix == 0xF2 ? 3 : 0;
    const uint8_t r = uint8_t((~AReg & 8) << 4), v = uint8_t((~AV & 15) << 3);
    if (ARm < 8) {
      A.b(0xC5);
      A.b(uint8_t(r | v | pp));
    } else {
      A.b(0xC4);
      A.b(uint8_t(r | 0x40 | ((~ARm & 8) << 2) | 0x01));  // X clear, the 0F map
      A.b(uint8_t(v | pp));
    }
    A.b(AOp);
    A.b(uint8_t(0xC0 | ((AReg & 7) << 3) | (ARm & 7)));
  }
  void SseMem(uint8_t APrefix, uint8_t AOp, int AReg) {  // op xmm, [guest operand]
    const TMem m = Guest();  // (the address first: the prefix leads the instruction)
    if (APrefix) A.b(APrefix);
    A.RM(4, {0x0F, AOp}, AReg, m);
  }
  // The low 32 bits of xmm AX stored at the current memory operand (after NoteStore): pending
  // where the operand is addressed without edx, so that a later store there may replace it.
  void StoreSingle(int AX) {
    const TMem m = Guest();
    if (FCur.Known && !(m.Base == RBP && m.Index == RDX)) {
      FPending.push_back({FCur.Base, FCur.Off, AX, m});
    } else {
      A.b(0xF3);
      A.RM(4, {0x0F, 0x11}, AX, m);  // movss m32, xmm
    }
    AddXFact(AX);
  }
  // The host's SSE exception flags belong to the guest while translated code runs: they join the
  // guest's x87 exception flags (the same six bits) where those are observed or the code leaves,
  // and are cleared on entry and after calls out, whose host code may raise its own.
  TMem Scratch(int32_t AOff = 0) const { return Cpu(FOffScratch + AOff); }
  // The SSE flags join the guest's status word; ecx is left holding them.
  void FoldMxcsr() {
    if (!FUsesSse) return;
    A.RM(4, {0x0F, 0xAE}, 3, Scratch());  // stmxcsr [scratch]
    A.RM(4, {0x8B}, RCX, Scratch());
    A.RR(4, {0x83}, 4, RCX);  // and ecx, 0x3F
    A.b(0x3F);
    A.RM(2, {0x09}, RCX, Cpu(FOffSw));
    FTopShifted = false;
  }
  void ClearMxcsr() {
    if (!FUsesSse) return;
    A.RM(4, {0x0F, 0xAE}, 3, Scratch());
    A.RM(4, {0x83}, 4, Scratch());  // and dword [scratch], ~0x3F
    A.b(0xC0);
    A.RM(4, {0x0F, 0xAE}, 2, Scratch());  // ldmxcsr [scratch]
    MarkUnjoined();
  }
  // The mark (the byte beside the stop flag) says whether a fold is due at the next status
  // word: where it is 0, the guest has the precision flag and every flag the SSE code raised. Code that may leave others unjoined (the
  // joins of a result's class, entries, calls out) sets it.
  void MarkUnjoined() {
    A.RM(1, {0xC6}, 0, Cpu(FOffMark));  // mov byte [mark], 1
    A.b(1);
  }
  // x87 helpers: ecx = the physical register of ST(0) (or of the pushed slot), eax = empty mask.
  TMem Slot() const { return TMem{RBX, RCX, 0, FOffSt}; }
  void FpuTop(size_t i, bool APush, bool ACommit = true);
  void HoldTop(size_t i);
  void FpuPop();
  // Quiet runs: single-precision sequences, and the moves between them that emit no code,
  // which jump nowhere but to their results' class tests (Quiet). Their tests wait and are
  // taken together at the run's end, or before anything else may read or overwrite what a
  // waiting test's hand-over needs: its result, and the xmm registers its stub writes back.
  // Op: the operation that made the result (Sub 0xFF: none known), whose operands still hold
  // their values where a multiplication's is given (ExactZero).
  struct TUntested {
    int Xmm, Stub;
    size_t StubIndex;
    TXOp Op{0xFF, -1, -1, -1};
  };
  std::vector<TUntested> FUntested;
  bool FQuiet = false;  // the instruction being emitted belongs to a quiet run
  // Out of line: the tests one at a time, where the gathered test found a result that is not
  // of the plain class, then back.
  struct TSlowTests {
    int Label, Back;
    std::vector<TUntested> Items;
  };
  std::vector<TSlowTests> FSlowTests;
  int FClassPool[3] = {-1, -1, -1};  // the gathered test's constants
  int FWordPool[5] = {-1, -1, -1, -1, -1};  // and those of its form by high words (of five to seven)
  int FSignlessPool[2] = {-1, -1};           // and of its form without the shift (SignlessLanes)
  bool Quiet(size_t i) const;
  int CoveredSlot(const TKVRDecoded& m, uint8_t ANeed, int64_t& AOff) const;
  bool XmmHeld(int g, int64_t AOff) const;  // (an xmm holds the 4 bytes at [g + AOff])
  // A run of two squares and their sum whose class test waits for the compare of the sum
  // that follows (WaitsForCompare), and where the code stood then: the compare takes the test
  // only where no code came between (SumBoundedAt).
  struct TSumTest {
    size_t Compare = SIZE_MAX, Pos = 0;
  } FSumTest;
  bool WaitsForCompare(size_t i);
  void SettleBefore(size_t i) {
    if (!WaitsForCompare(i)) Settle();
  }
  int SumBoundedAt(size_t i, int xa, int xb) const;
  std::vector<TUntested> TakeUntested();
  std::vector<TUntested> SquaresTest();
  void EmitPminsd(int AReg, int AV, int ARm) {  // vpminsd AReg, AV, ARm (the 0F38 map)
    A.b(0xC4);
    A.b(uint8_t(((~AReg & 8) << 4) | 0x40 | ((~ARm & 8) << 2) | 0x02));
    A.b(uint8_t(((~AV & 15) << 3) | 0x01));
    A.b(0x39);
    A.b(uint8_t(0xC0 | ((AReg & 7) << 3) | (ARm & 7)));
  }
  bool WaitingUses(int AXmm) const {
    for (const TUntested& u : FUntested) {
      const TStub& s = FStubs[u.StubIndex];
      if (u.Xmm == AXmm ||
          std::any_of(s.Pending.begin(), s.Pending.end(), [&](const TPending& p) { return !p.Gpr && p.Xmm == AXmm; }) ||
          std::any_of(s.Lazy.begin(), s.Lazy.end(), [&](const std::pair<int, int>& l) { return l.second == AXmm; }))
        return true;
    }
    return false;
  }
  static constexpr TXOp NoOp{0xFF, -1, -1, -1};
  void ResultTest(int AX, int AStub, const TXOp& AOp = NoOp);
  void SlowResultTest(int AX, int AStub, const TXOp& AOp);
  void ExactZero(const TXOp& AOp, int ADone, int AJoin);
  void Settle();
  std::vector<bool> InLaterLane(const std::vector<TUntested>& AItems, const std::vector<TXOp>& AMade) const;
  bool SignlessLanes(const std::vector<const TUntested*>& ALanes) const;
  void GatheredTest(const std::vector<const TUntested*>& ALanes, std::vector<TUntested> ASlow);
  void EmitLaneTest(size_t n, bool ASignless);
  void StoreSingleImm(size_t i, const TKVRDecoded& d);
  void ClearC1() {
    if (FC1Clear) return;
    A.RM(2, {0x81}, 4, Cpu(FOffSw));  // and word [sw], ~C1
    A.b(0xFF);
    A.b(0xFD);
    FC1Clear = true;
  }
};

// ecx := physical register of ST(0), or of the slot a push fills (which must be empty); eax :=
// the empty mask. A full slot on push or an empty ST(0) hands over: the interpreter has the
// overflow and underflow rules. After a push, Top and the mask are already updated.
void TTranslator::FpuTop(size_t i, bool APush, bool ACommit) {
  A.RM(4, {0x0F, 0xB6}, RCX, Cpu(FOffTop));
  if (APush) {
    A.RR(4, {0x83}, 0, RCX);  // add ecx, 7
    A.b(7);
    A.RR(4, {0x83}, 4, RCX);  // and ecx, 7
    A.b(7);
  }
  A.RM(4, {0x0F, 0xB6}, RAX, Cpu(FOffEmpty));
  A.RR(4, {0x0F, 0xA3}, RCX, RAX);  // bt eax, ecx
  A.Jcc(APush ? 0x3 : 0x2, Stub(i));
  if (APush && ACommit) {
    A.RR(4, {0x0F, 0xB3}, RCX, RAX);  // btr eax, ecx
    A.RM(1, {0x88}, RAX, Cpu(FOffEmpty));
    A.RM(1, {0x88}, RCX, Cpu(FOffTop));
    FTopShifted = false;
  }
  A.RR(4, {0xC1}, 4, RCX);  // shl ecx, 4: the slot offset
  A.b(4);
}

// Brings ST(0) onto the host stack (an empty ST(0) hands over).
void TTranslator::HoldTop(size_t i) {
  if (FFpu != FpuNone) return;
  FpuTop(i, false);
  A.RM(4, {0xDB}, 5, Slot());  // fld tbyte [slot]
  FFpu = FpuClean;
}

// Pops the held ST(0). The register becomes empty, so its slot needs no value; a pop that undoes
// a pending push leaves TOP and the empty mask as they are.
void TTranslator::FpuPop() {
  A.b(0xDD);  // fstp st(0)
  A.b(0xD8);
  const bool pushed = FFpu == FpuPushed;
  FFpu = FpuNone;
  if (pushed) return;
  A.RM(4, {0x0F, 0xB6}, RDX, Cpu(FOffTop));
  A.RM(4, {0x0F, 0xB6}, RAX, Cpu(FOffEmpty));
  A.RR(4, {0x0F, 0xAB}, RDX, RAX);  // bts eax, edx
  A.RM(1, {0x88}, RAX, Cpu(FOffEmpty));
  A.RR(4, {0x83}, 0, RDX);
  A.b(1);
  A.RR(4, {0x83}, 4, RDX);
  A.b(7);
  A.RM(1, {0x88}, RDX, Cpu(FOffTop));
  FTopShifted = false;
}

void TTranslator::EmitFpu(size_t i, const TKVRDecoded& d, const TKVRInsnInfo& f) {
  if (f.Kind != K::FStswAx) FPushChecked = false;
  // Host opcodes of the memory kinds f32 f64 f80 i16 i32 i64: load (with /r), arithmetic.
  static const uint8_t loadOp[6] = {0xD9, 0xDD, 0xDB, 0xDF, 0xDB, 0xDF};
  static const uint8_t loadExt[6] = {0, 0, 5, 0, 0, 5};
  static const uint8_t arithOp[6] = {0xD8, 0xDC, 0, 0xDE, 0xDA, 0};
  switch (f.Kind) {
    case K::FLd:
    case K::FConst:
      if (f.Kind == K::FLd) MemOperand(d, f.Size, PermR, i);
      DropFpu(FFpu);
      FFpu = FpuNone;
      FpuTop(i, true, false);
      if (f.Kind == K::FLd) {
        A.RM(4, {loadOp[f.Form]}, loadExt[f.Form], Guest());
      } else {
        static const uint8_t k[7] = {0xE8, 0xEE, 0xEB, 0xEA, 0xED, 0xE9, 0xEC};
        A.b(0xD9);
        A.b(k[d.Sub]);
      }
      FFpu = FpuPushed;
      ClearC1();
      return;
    case K::FArith:
      MemOperand(d, f.Size, PermR, i);
      HoldTop(i);
      if (d.Sub == 2 || d.Sub == 3) {
        // The compare sets C0, C2 and C3 (C1 cleared); unordered operands raise the invalid flag.
        A.RM(4, {arithOp[f.Form]}, 2, Guest());  // fcom
        A.b(0xDF);                               // fnstsw ax
        A.b(0xE0);
        A.RR(4, {0x81}, 4, RAX);  // and eax, C0|C2|C3
        A.d32(0x4500);
        A.Mov32(RDX, RAX);
        A.ShrImm(RDX, 10);  // C2 -> IE
        A.RR(4, {0x83}, 4, RDX);  // and edx, 1: C3 lands on UE otherwise
        A.b(1);
        A.RR(4, {0x09}, RDX, RAX);
        A.RM(2, {0x81}, 4, Cpu(FOffSw));  // and word [sw], ~(C0|C1|C2|C3)
        A.b(0xFF);
        A.b(0xB8);
        A.RM(2, {0x09}, RAX, Cpu(FOffSw));
        FC1Clear = true;
        if (d.Sub == 3) FpuPop();
        return;
      }
      A.RM(4, {arithOp[f.Form]}, d.Sub, Guest());
      if (FFpu != FpuPushed) FFpu = FpuDirty;
      ClearC1();
      return;
    case K::FSt:
      MemOperand(d, f.Size, PermW, i);
      HoldTop(i);
      NoteStore(f.Size);
      A.RM(4, {loadOp[f.Form]}, 2, Guest());  // fst m32 / m64
      ClearC1();
      if (f.Imm3) FpuPop();
      return;
    default:
      if (FFpu == FpuPushed) {
        DropFpu(FFpu);
        FFpu = FpuNone;
      }
      EmitStswAx(i);
      return;
  }
}

// Reading the SSE flags is slow too: they are folded where the mark says a fold is due
// (MarkUnjoined), which then stays set while the guest lacks the precision flag. The fold runs
// out of line (a loop of compares rarely folds), so that the way on takes no jump.
// With AStop, the stop flag is tested with the mark, by one compare of the word they make, and
// a stop request goes to AStop after the fold: the loop's turn then needs no test of its own.
// (Folding where no fold is due changes nothing: the flags joined were raised by code before.)
void TTranslator::FoldDue(int AStop) {
  if (!FUsesSse) return;
  const bool image = FTopShifted, cold = !A.InCold();
  const int fold = A.NewLabel(), back = A.NewLabel();
  if (AStop >= 0) {
    A.RM(2, {0x83}, 7, Cpu(FOffStop));  // cmp word [stop], 0: the stop flag and the mark
  } else {
    A.RM(1, {0x80}, 7, Cpu(FOffMark));  // cmp byte [mark], 0
  }
  A.b(0);
  A.Jcc(cold ? 0x5 : 0x4, cold ? fold : back);
  if (cold) {
    A.BeginCold();
    A.Bind(fold);
  }
  FoldMxcsr();
  A.RM(1, {0xF6}, 0, Cpu(FOffSw));  // test byte [sw], PE
  A.b(0x20);
  A.RM(4, {0x0F, 0x94}, 0, Cpu(FOffMark));  // setz byte [mark]
  if (image) {  // the flags folded (ecx) join the image too
    A.RM(2, {0x09}, RCX, Scratch(6));  // or [scratch + 6], cx
    FTopShifted = true;
  }
  if (AStop >= 0) {
    A.RM(1, {0x80}, 7, Cpu(FOffStop));  // cmp byte [stop], 0
    A.b(0);
    A.Jcc(0x5, AStop);
  }
  if (cold) {
    A.Jmp(back);
    A.EndCold();
  }
  A.Bind(back);
}

// fnstsw ax: the host's exception flags join the guest's first, where the host x87 may hold
// some: reading the host status word is slow, and loops of single-precision compares run no
// host x87 code. The flags stay raised on the host: joining them again later changes nothing,
// and every place that clears the guest's clears them.
// With ACompare, C0, C2 and C3 come from eax (C1 cleared), and AX is them with the scratch
// word's image of the other bits, which a loop of compares keeps from turn to turn (the flags a
// fold joins join it too). While the image is valid it holds exactly the status word's other
// bits (every change to them in translated code changes the image too or ends its validity),
// so the status word is AX without TOP's field: a plain store, which leaves the next turn's
// compare no read of the word to wait on. Else the condition bits replace the word's in place.
void TTranslator::EmitStswAx(size_t i, bool ACompare) {
  if (FHostX87[i]) JoinHostX87Kept();
  FoldDue();
  if (ACompare && FTopShifted) {
    A.RM(2, {0x0B}, RAX, Scratch(6));  // or ax, [scratch + 6]: the whole status word
    StoreReg(2, GuestEax, RAX);
    A.b(0x66);  // and ax, ~TOP
    A.b(0x25);
    A.b(0xFF);
    A.b(0xC7);
    A.RM(2, {0x89}, RAX, Cpu(FOffSw));  // mov [sw], ax
    return;
  }
  if (ACompare) {
    A.RM(2, {0x81}, 4, Cpu(FOffSw));  // and word [sw], ~(C0|C1|C2|C3)
    A.b(0xFF);
    A.b(0xB8);
    A.RM(2, {0x09}, RAX, Cpu(FOffSw));  // or [sw], ax
  } else {
    A.RM(4, {0x0F, 0xB7}, RAX, Cpu(FOffSw));
    A.RR(4, {0x81}, 4, RAX);
    A.d32(0xC7FF);
  }
  if (FTopShifted) {
    A.RM(2, {0x0B}, RAX, Scratch(6));  // or ax, [scratch + 6]
  } else {
    StoreTopShifted();
    A.RR(4, {0x09}, RCX, RAX);
  }
  StoreReg(2, GuestEax, RAX);
}

// The 32 bits of a single-precision memory operand in a cache register: the register that holds
// them already, or one loaded from a guest register or constant known to equal them, or from
// memory. Faults hand over at instruction i.
int TTranslator::LoadSingle(const TKVRDecoded& d, size_t i) {
  MemOperand(d, 4, PermR, i);
  if (const int x = XFactAt(); x >= 0) {
    UseXmm(x);
    return x;
  }
  const TFact* known = FactAt();
  const bool guestReg = known && known->Reg >= 0 && known->Reg < 8;
  if (guestReg && FRegXmm[known->Reg] >= 0) {
    const int x = FRegXmm[known->Reg];
    AddXFact(x);
    UseXmm(x);
    return x;
  }
  const int x = NewXmm();
  if (known && known->Reg >= 0) {
    Sse(0x66, 0x6E, x, FactHost(*known));  // movd xmm, r32
    if (guestReg) FRegXmm[known->Reg] = x;
  } else if (known) {
    A.MovImm32(RAX, known->Imm);
    Sse(0x66, 0x6E, x, RAX);
  } else {
    SseMem(0xF3, 0x10, x);  // movss xmm, m32
  }
  // A denormal operand raises the denormal flag: the interpreter runs such sequences, so that
  // the operations here raise no flag but the precision flag (see EmitSse). A constant is
  // known not to be one.
  const bool normalImm = known && known->Reg < 0 &&
                         ((known->Imm & 0x7F800000u) != 0 || (known->Imm & 0x007FFFFFu) == 0);
  if (!normalImm) DenormalTest(x, Stub(i));
  AddXFact(x);
  return x;
}

// The class test of a single-precision result in xmm AX, by its bits (ucomiss would raise the
// denormal flag on a denormal). With no denormal operand, a result with an exponent of 2 to 254
// raises the precision flag at most; a zero, infinity or one of the lowest binade may stand for
// an underflow or overflow, and their flags are marked to join the guest's at the next status
// word or way out; a NaN or a denormal (a denormal operand of the next operation) hands over at
// AStub.
// (2 x bits - 2^25 drops the sign: below 0xFD000000 for the exponents 2 to 254.)
void TTranslator::ResultTest(int AX, int AStub, const TXOp& AOp) {
  const int done = A.NewLabel(), join = A.NewLabel();
  Sse(0x66, 0x7E, AX, RAX);                               // movd eax, AX
  A.RM(4, {0x8D}, RCX, TMem{RAX, RAX, 0, -0x02000000});  // lea ecx, [rax + rax - 2^25]
  A.RR(4, {0x81}, 7, RCX);                                // cmp ecx, 0xFD000000
  A.d32(0xFD000000);
  A.Jcc(0x2, done);
  A.RR(4, {0x81}, 4, RAX);  // and eax, 0x7FFFFFFF
  A.d32(0x7FFFFFFF);
  A.RR(4, {0x81}, 7, RAX);  // cmp eax, 0x7F800000
  A.d32(0x7F800000);
  A.Jcc(0x7, AStub);
  A.RR(4, {0x85}, RAX, RAX);
  ExactZero(AOp, done, join);
  A.RR(4, {0x81}, 7, RAX);  // cmp eax, 0x00800000
  A.d32(0x00800000);
  A.Jcc(0x2, AStub);
  A.Bind(join);
  MarkUnjoined();  // (the next status word or way out folds them)
  A.Bind(done);
}

// ResultTest's classes and ways, for the tests out of line after a gathered test failed: there
// zeros are the common case (a loop's first turn on zeros), so they are told first. The bits
// without the sign, doubled (2x): zero is zero, the plain class 2x - 2^25 below 0xFD000000 as
// above, a NaN 2x above 0xFF000000 and a denormal 2x below 2^24 hand over, and the others (an
// infinity, the smallest normal exponent) mark the flags.
void TTranslator::SlowResultTest(int AX, int AStub, const TXOp& AOp) {
  const int done = A.NewLabel(), join = A.NewLabel();
  Sse(0x66, 0x7E, AX, RAX);   // movd eax, AX
  A.RR(4, {0x01}, RAX, RAX);  // add eax, eax: without the sign
  ExactZero(AOp, done, join);
  A.RM(4, {0x8D}, RCX, TMem{RAX, -1, 0, -0x02000000});  // lea ecx, [rax - 2^25]
  A.RR(4, {0x81}, 7, RCX);                             // cmp ecx, 0xFD000000
  A.d32(0xFD000000);
  A.Jcc(0x2, done);
  A.RR(4, {0x81}, 7, RAX);  // cmp eax, 0xFF000000
  A.d32(0xFF000000);
  A.Jcc(0x7, AStub);
  A.RR(4, {0x81}, 7, RAX);  // cmp eax, 0x01000000
  A.d32(0x01000000);
  A.Jcc(0x2, AStub);
  A.Bind(join);
  MarkUnjoined();
  A.Bind(done);
}

// After ResultTest's test of eax (the result's bits without the sign; SlowResultTest's doubled
// bits): a zero result goes to AJoin, or to ADone where it raised no flag. A sum or difference
// of two singles is zero only where it is exact; a product of two non-denormal finite operands
// (no other operand reaches an operation here) is zero without an underflow only where an
// operand is zero, which the operands' registers, unchanged since (AOp names them), tell.
void TTranslator::ExactZero(const TXOp& AOp, int ADone, int AJoin) {
  if (AOp.Sub == 0 || AOp.Sub == 4) {
    A.Jcc(0x4, ADone);
    return;
  }
  if (AOp.Sub != 1) {
    A.Jcc(0x4, AJoin);
    return;
  }
  const int other = A.NewLabel();
  A.Jcc(0x5, other);
  for (const int x : {AOp.A, AOp.B}) {
    Sse(0x66, 0x7E, x, RAX);    // movd eax, x
    A.RR(4, {0x01}, RAX, RAX);  // add eax, eax: without the sign
    A.Jcc(0x4, ADone);
    if (AOp.B == AOp.A) break;  // (a square: one operand)
  }
  A.Jmp(AJoin);
  A.Bind(other);
}

// The waiting class tests, in one: three to seven results gathered in xmm0's lanes (xmm1
// helps; five to seven with the VEX forms, by words), each lane's 2 x bits - 2^25 compared with 0xFD000000 as ResultTest does (signed,
// after the top bit's flip), and one jump where any is not of the plain class. Out of line the
// tests then run one at a time in their order, so that the first result that needs it hands
// over, as it would have at once: the stores, registers and flags of its stub are those of its
// sequence (Quiet kept them), and what the later operations of the run raised is raised again
// by the interpreter's run of the same straight code.
// A result whose class a later lane shows (InLaterLane) takes no lane where the others then fit
// one test, but keeps its test out of line, in its order.
void TTranslator::Settle() {
  if (FUntested.empty()) return;
  const std::vector<TXOp> made = [&] {
    std::vector<TXOp> m(FUntested.size());
    std::transform(FUntested.begin(), FUntested.end(), m.begin(), [](const TUntested& u) { return u.Op; });
    return m;
  }();
  std::vector<TUntested> items = TakeUntested();
  const std::vector<bool> shown = InLaterLane(items, made);
  const size_t lanes = size_t(std::count(shown.begin(), shown.end(), false));
  if (lanes < items.size() && lanes >= 3 && (lanes <= 4 || (FAvx && lanes <= 7))) {
    std::vector<const TUntested*> in;
    for (size_t k = 0; k < items.size(); ++k)
      if (!shown[k]) in.push_back(&items[k]);
    GatheredTest(in, items);
    return;
  }
  for (size_t at = 0; at < items.size();) {
    // (five to seven in one test by their high words, with the VEX forms: see below)
    const size_t left = items.size() - at;
    const size_t n = FAvx && left >= 5 && left <= 7 ? left : std::min<size_t>(4, left);
    if (n < 3) {  // gathering one or two costs what their own tests cost
      for (size_t k = at; k < at + n; ++k) ResultTest(items[k].Xmm, items[k].Stub, items[k].Op);
      at += n;
      continue;
    }
    std::vector<const TUntested*> in;
    for (size_t k = at; k < at + n; ++k) in.push_back(&items[k]);
    GatheredTest(in, std::vector<TUntested>(items.begin() + at, items.begin() + at + n));
    at += n;
  }
}

// The waiting tests, taken: a product keeps its operation (for ExactZero) only while its
// operands are known to hold, which they do while the register facts of the operation stay.
std::vector<TTranslator::TUntested> TTranslator::TakeUntested() {
  std::vector<TUntested> items;
  items.swap(FUntested);
  for (TUntested& u : items)
    if (u.Op.Sub == 1 && std::none_of(FXOps.begin(), FXOps.end(), [&](const TXOp& o) {
          return o.Sub == 1 && o.A == u.Op.A && o.B == u.Op.B && o.R == u.Xmm;
        }))
      u.Op = NoOp;
  return items;
}

// Instruction i, before which the waiting tests are due: where they are of two squares and
// their sum, and i begins a compare of that sum (fld, fcomp) whose operands registers hold and
// whose jump the compare's flags take, the tests wait for the compare, which then may take them
// in a cheaper form (SquaresTest). Nothing is emitted between: no hand-over can come before
// them, and the compare finds the code where it was left, or takes the tests as they were.
bool TTranslator::WaitsForCompare(size_t i) {
  FSumTest.Compare = SIZE_MAX;
  if (FUntested.size() != 3 || !FAvx || FSse[i] != 1 || i + 4 >= FBlock.Insns.size() ||
      FBlock.Insns[i + 1].Sub != 3 || FInfo[i].Form == 4 || FInfo[i + 1].Form == 4 || FStart[i] || FSaved[i] ||
      CallEntered(i) || FFpu != FpuNone || !FPushChecked || FEspLag || FDefer.On || FMoveLater.G >= 0 ||
      (FOwed && !KeepsOwed(i)) || !BranchesFirst(i))
    return false;
  const TUntested &a = FUntested[0], &b = FUntested[1], &sum = FUntested[2];
  auto square = [](const TUntested& u) { return u.Op.Sub == 1 && u.Op.A == u.Op.B && u.Op.R == u.Xmm; };
  if (!square(a) || !square(b) || a.Xmm == b.Xmm || sum.Op.Sub != 0 || sum.Op.R != sum.Xmm ||
      !((sum.Op.A == a.Xmm && sum.Op.B == b.Xmm) || (sum.Op.A == b.Xmm && sum.Op.B == a.Xmm)))
    return false;
  for (size_t k = i; k <= i + 1; ++k) {
    int64_t off = 0;
    const int g = CoveredSlot(FBlock.Insns[k], PermR, off);
    if (g < 0 || !XmmHeld(g, off)) return false;
  }
  FSumTest = {i, A.Pos()};
  return true;
}

// Whether compare i of xa with xb (comiss's operands), whose jump goes out of line where taken,
// bounds the waiting sum s from above on its way on, so that s is finite there: 1 where s is
// below the other operand, or at or below a finite constant; 2 where s is at or below a value
// that may be +infinity (s is then finite on the way on but where the two are equal); else 0.
int TTranslator::SumBoundedAt(size_t i, int xa, int xb) const {
  if (FSumTest.Compare != i || A.Pos() != FSumTest.Pos || FUntested.size() != 3) return 0;
  const int sum = FUntested[2].Xmm;
  auto finite = [&](int x) {
    return std::any_of(FXConsts.begin(), FXConsts.end(),
                       [&](const TXConst& c) { return c.Xmm == x && (c.Imm & 0x7F800000u) != 0x7F800000u; }) ||
           std::any_of(FXFacts.begin(), FXFacts.end(), [&](const TXFact& f) { return f.Xmm == x && f.Finite; });
  };
  // (taken, after an ordered comiss: ja xa > xb, jae xa >= xb; jb xa < xb, jbe xa <= xb)
  const uint8_t cc = FInfo[i + 4].Op;
  if ((cc == 0x3 && xa == sum) || (cc == 0x6 && xb == sum)) return 1;
  if (cc == 0x7 && xa == sum) return finite(xb) ? 1 : 2;
  if (cc == 0x2 && xb == sum) return finite(xa) ? 1 : 2;
  return 0;
}

// The waiting tests of squares a, b and their sum s, before the comiss of a compare whose way on
// bounds s (SumBoundedAt). The squares' signs are clear (a NaN's aside), and s is no smaller than
// either. Where both are at least 2^-125 (of an exponent of 2 or more: their signed minimum as
// integers tells, which every value with its sign set fails), each of a, b and s is of the plain
// class or an infinity, or a or b a NaN and s with it; s finite leaves only the plain class. So
// the way on needs no more (where s equals a bound that may be +infinity it marks the flags to
// join, as an infinity's test does); the way out, where comiss's flags say above, marks them
// (FColdCompare.Mark); and the unordered way runs the tests in order before the compare's own
// hand-over. Where the minimum is below, the tests run in order at once.
std::vector<TTranslator::TUntested> TTranslator::SquaresTest() {
  std::vector<TUntested> items = TakeUntested();
  EmitPminsd(0, items[0].Xmm, items[1].Xmm);  // vpminsd xmm0, a, b
  Sse(0x66, 0x7E, 0, RAX);                     // movd eax, xmm0
  A.RR(4, {0x81}, 7, RAX);                     // cmp eax, 2^24 - 1
  A.d32(0x00FFFFFF);
  TSlowTests t{A.NewLabel(), A.NewLabel(), items};
  A.Jcc(0xE, t.Label);  // jle
  A.Bind(t.Back);
  FSlowTests.push_back(std::move(t));
  return items;
}

// Which of a run's results (AMade: their operations as they were made; AItems' operations: those
// whose operands still hold) a later result's class shows: a product of a value and a constant
// power of two no smaller than one (in magnitude), whose value is an operand of a later sum,
// difference or product with a lane of its own. The product is exact or overflows: with an
// operand that is no denormal (none reaches an operation here), it is a zero only of a zero,
// which raises no flag, never a denormal nor of the smallest normal exponent, and raises a flag
// only as an infinity. An infinity or a NaN as an operand of the later result makes that one an
// infinity or a NaN, whose lane then sends every test out of line, where the product's own test
// runs in its order. So where the lanes pass, the product is a zero or of the plain class.
std::vector<bool> TTranslator::InLaterLane(const std::vector<TUntested>& AItems, const std::vector<TXOp>& AMade) const {
  std::vector<bool> shown(AItems.size(), false);
  auto scale = [&](int x) {
    return std::any_of(FXConsts.begin(), FXConsts.end(), [&](const TXConst& c) {
      const uint32_t e = (c.Imm >> 23) & 0xFF;
      return c.Xmm == x && (c.Imm & 0x007FFFFFu) == 0 && e >= 127 && e <= 254;
    });
  };
  for (size_t k = AItems.size(); k-- > 0;) {
    const TXOp& op = AItems[k].Op;  // (Sub 1 only where its operands still hold)
    if (op.Sub != 1 || op.A == op.B || !(scale(op.A) || scale(op.B))) continue;
    for (size_t j = k + 1; j < AItems.size() && !shown[k]; ++j) {
      const TXOp& later = AMade[j];
      shown[k] = !shown[j] && (later.Sub == 0 || later.Sub == 1 || later.Sub == 4) &&
                 (later.A == AItems[k].Xmm || later.B == AItems[k].Xmm);
    }
  }
  return shown;
}

// Whether every lane holds a square or a sum of squares (of this run, or still held), whose sign
// is clear: their test then needs no shift to drop it (EmitLaneTest). (A result with its sign set
// fails that test, so the choice costs speed at most, never exactness.)
bool TTranslator::SignlessLanes(const std::vector<const TUntested*>& ALanes) const {
  auto square = [&](int x) {
    return std::any_of(ALanes.begin(), ALanes.end(),
                       [&](const TUntested* u) { return u->Xmm == x && u->Op.Sub == 1 && u->Op.A == u->Op.B; }) ||
           std::any_of(FXOps.begin(), FXOps.end(), [&](const TXOp& o) { return o.R == x && o.Sub == 1 && o.A == o.B; });
  };
  return std::all_of(ALanes.begin(), ALanes.end(), [&](const TUntested* u) {
    return (u->Op.Sub == 1 && u->Op.A == u->Op.B) || (u->Op.Sub == 0 && square(u->Op.A) && square(u->Op.B));
  });
}

// One gathered test of ALanes' results (three to seven), and out of line the tests of ASlow (in
// their order) where it fails.
void TTranslator::GatheredTest(const std::vector<const TUntested*>& ALanes, std::vector<TUntested> ASlow) {
  const size_t n = ALanes.size();
  if (FClassPool[0] < 0)
    for (int& l : FClassPool) l = A.NewLabel();
  const auto u = [&](size_t k) { return ALanes[k]->Xmm; };
  Sse3(0, 0x14, 0, u(0), u(1));  // unpcklps: r0 r1 in lanes 0 1 of xmm0
  if (n >= 4) {
    Sse3(0, 0x14, 1, u(2), u(3));
    Sse(0, 0x16, 0, 1);  // movlhps xmm0, xmm1: r2 r3 in lanes 2 3
  } else {
    Sse(0, 0x16, 0, u(2));  // movlhps xmm0, r2: r2 in lane 2
  }
  if (n > 4) {
    // The class hangs on the exponent alone, which the high word holds: the high words of
    // r4 to r6 go to the low words of xmm0's lanes 0 to 2 (whose low words are mantissa
    // bits), and the test runs on words, 2 x h - 2^9 against 0xFD00 as above.
    if (FWordPool[0] < 0)
      for (int& l : FWordPool) l = A.NewLabel();
    const size_t k = n - 4;
    // (vpsrld by a count: /2 in the reg field, the destination in vvvv)
    if (k == 1) {
      Sse3(0x66, 0x72, 2, 1, u(4));  // vpsrld xmm1, r4, 16
    } else {
      Sse3(0, 0x14, 1, u(4), u(5));            // vunpcklps xmm1, r4, r5
      if (k == 3) Sse3(0, 0x16, 1, 1, u(6));  // vmovlhps xmm1, xmm1, r6
      Sse3(0x66, 0x72, 2, 1, 1);              // vpsrld xmm1, xmm1, 16
    }
    A.b(16);
    for (uint8_t x : {0x66, 0x0F, 0x3A, 0x0E, 0xC1}) A.b(x);  // pblendw xmm0, xmm1, words 0 2 4
    A.b(k == 1 ? 0x01 : k == 2 ? 0x05 : 0x15);
  }
  EmitLaneTest(n, n <= 4 && SignlessLanes(ALanes));
  TSlowTests t{A.NewLabel(), A.NewLabel(), std::move(ASlow)};
  A.Jcc(0x5, t.Label);
  A.Bind(t.Back);
  FSlowTests.push_back(std::move(t));
}

// The gathered test of n results in xmm0 (by lanes, or by words past four): ZF clear where any
// is not of the plain class. With ASignless (lanes only), the lanes' bits x themselves: x - 2^24
// below 0x7E800000 for the exponents 2 to 254 and a clear sign (signed, after the top bit's flip:
// x - (2^31 + 2^24) at most 0xFE7FFFFF), so that every result with its sign set fails.
void TTranslator::EmitLaneTest(size_t n, bool ASignless) {
  const bool words = n > 4;
  if (ASignless && !words) {
    if (FSignlessPool[0] < 0)
      for (int& l : FSignlessPool) l = A.NewLabel();
  } else {
    ASignless = false;
    A.b(0x66);  // pslld (psllw) xmm0, 1
    A.RR(4, {0x0F, uint8_t(words ? 0x71 : 0x72)}, 6, 0);
    A.b(1);
  }
  const int sub = ASignless ? FSignlessPool[0] : words ? FWordPool[0] : FClassPool[0],
            cmp = ASignless ? FSignlessPool[1] : words ? FWordPool[1] : FClassPool[1];
  A.b(0x66);  // psubd xmm0, [2^31 + 2^25] (psubw [2^15 + 2^9]; signless: psubd [2^31 + 2^24])
  A.RMRip(4, {0x0F, uint8_t(words ? 0xF9 : 0xFA)}, 0, sub);
  A.b(0x66);  // pcmpgtd xmm0, [0x7CFFFFFF] (pcmpgtw [0x7CFF]; signless: pcmpgtd [0xFE7FFFFF])
  A.RMRip(4, {0x0F, uint8_t(words ? 0x65 : 0x66)}, 0, cmp);
  if (FAvx) {  // ptest xmm0, the lanes (the words)
    A.b(0x66);
    if (words) A.RMRip(4, {0x0F, 0x38, 0x17}, 0, FWordPool[n - 3]);
    else if (n == 4) A.RR(4, {0x0F, 0x38, 0x17}, 0, 0);
    else A.RMRip(4, {0x0F, 0x38, 0x17}, 0, FClassPool[2]);
  } else {
    Sse(0, 0x50, RAX, 0);  // movmskps eax, xmm0
    A.b(0xA8);             // test al, lanes
    A.b(uint8_t((1u << n) - 1));
  }
}

// The guest register (8: none) of a memory operand [g + disp] whose 4 bytes the translation knows
// it may access with ANeed, with its offset in AOff; else -1.
int TTranslator::CoveredSlot(const TKVRDecoded& m, uint8_t ANeed, int64_t& AOff) const {
  if (m.Index != 8) return -1;
  const int g = m.Base == 8 ? 8 : m.Base;
  AOff = g == 8 ? int64_t(uint32_t(m.Disp)) : int64_t(m.Disp);
  return Covered(g, AOff, AOff + 4, ANeed) ? g : -1;
}

bool TTranslator::XmmHeld(int g, int64_t AOff) const {
  return std::any_of(FXFacts.begin(), FXFacts.end(),
                     [&](const TXFact& f) { return f.Base == g && uint32_t(f.Off) == uint32_t(AOff); });
}

// Whether instruction i may join a quiet run: it emits no code that may hand over, write guest
// memory or change a host register but its result's class test. That is a single-precision
// add, subtract or multiply whose operands a register or a normal constant holds and whose
// store waits, with the x87 push tested; or a 32-bit move that loads a register lazily from a
// slot an xmm holds, or stores a register an xmm holds as a waiting store.
bool TTranslator::Quiet(size_t i) const {
  if (FStart[i] || FSaved[i] || CallEntered(i) || FFpu != FpuNone || FDefer.On) return false;
  const TKVRDecoded& d = FBlock.Insns[i];
  auto slot = [&](const TKVRDecoded& m, uint8_t ANeed, int64_t& AOff) { return CoveredSlot(m, ANeed, AOff); };
  auto xfact = [&](int g, int64_t off) { return XmmHeld(g, off); };
  auto fact = [&](int g, int64_t off) -> const TFact* {
    for (const TFact& f : FFacts)
      if (f.Base == g && uint32_t(f.Off) == uint32_t(off)) return &f;
    return nullptr;
  };
  // (the store's address without edx: a waiting store)
  auto direct = [&](const TKVRDecoded& m) {
    return (m.Base != 8 && m.Disp > -DirectDisp && m.Disp < DirectDisp) || (m.Base == 8 && m.Disp >= 0);
  };
  int64_t off = 0;
  if (FSse[i] == 1) {
    if (!FPushChecked || FInfo[i].Form == 4 || FInfo[i + 1].Form == 4 || i + 2 >= FBlock.Insns.size()) return false;
    const TKVRDecoded& op = FBlock.Insns[i + 1];
    if (op.Sub != 0 && op.Sub != 1 && op.Sub != 4) return false;
    for (const TKVRDecoded* m : {&d, &op}) {
      const int g = slot(*m, PermR, off);
      if (g < 0) return false;
      if (xfact(g, off)) continue;
      const TFact* k = fact(g, off);
      const bool held = k && k->Reg >= 0 && k->Reg < 8 && FRegXmm[k->Reg] >= 0;
      const bool normal = k && k->Reg < 0 && ((k->Imm & 0x7F800000u) != 0 || (k->Imm & 0x007FFFFFu) == 0);
      if (!held && !normal) return false;
    }
    const TKVRDecoded& st = FBlock.Insns[i + 2];
    return slot(st, PermW, off) >= 0 && direct(st);
  }
  if (FSse[i] || FInfo[i].Kind != K::Mov || FInfo[i].Size != 4) return false;
  if (FInfo[i].Form == RM) {
    const int g = slot(d, PermR, off);
    return g >= 0 && !fact(g, off) && xfact(g, off);
  }
  if (FInfo[i].Form == MR) return slot(d, PermW, off) >= 0 && direct(d) && FRegXmm[d.R2] >= 0;
  // A normal constant (or zero) stored where the next sequence loads it (StoreSingleImm).
  if (FInfo[i].Form != MI || i + 1 >= FBlock.Insns.size()) return false;
  const TKVRDecoded& n = FBlock.Insns[i + 1];
  return FSse[i + 1] == 1 && !FStart[i + 1] && FInfo[i + 1].Form != 4 && n.Index == 8 && n.Base == d.Base && n.Disp == d.Disp &&
         slot(d, PermW, off) >= 0 && direct(d) && ((d.Imm & 0x7F800000u) != 0 || (d.Imm & 0x007FFFFFu) == 0);
}

// mov m32, imm32 before a single-precision sequence that loads it: the constant goes to an xmm
// and its store waits there, so that a store of the sequence's result to the same slot replaces
// it, and the run's class tests go on waiting.
void TTranslator::StoreSingleImm(size_t i, const TKVRDecoded& d) {
  MemOperand(d, 4, PermW, i);
  NoteStore(4);
  const auto held = std::find_if(FXConsts.begin(), FXConsts.end(), [&](const TXConst& c) { return c.Imm == d.Imm; });
  int x;
  if (held != FXConsts.end()) {
    x = held->Xmm;
    UseXmm(x);
  } else {
    x = NewXmm();
    A.MovImm32(RAX, d.Imm);
    Sse(0x66, 0x6E, x, RAX);  // movd x, eax
    FXConsts.push_back({x, d.Imm});
  }
  AddFact(-1, d.Imm);
  StoreSingle(x);
}

// After the lahf of a compare of singles (i: its fld): AX and the status word from comiss's
// flags in AH.
void TTranslator::CompareAx(size_t i) {
  A.RR(4, {0x81}, 4, RAX);
  A.d32(0x4500);
  EmitStswAx(i, true);
  FOwed = OwedNone;  // (AX and every condition bit are written)
}

// Where FOwedReg's byte says a compare's outcome is owed: its condition bits go into the status
// word (C1 and C2 clear, as the compare left them: unordered operands hand over), and eax holds
// AX, that word with TOP's field; else a jump to ANone. Takes eax, ecx and the flags.
void TTranslator::OwedAx(int ANone, uint8_t AKind) {
  A.RR(1, {0x80}, 7, FOwedReg);  // cmp byte, 2: nothing owed
  A.b(2);
  A.Jcc(0x4, ANone);
  // ecx := the byte's condition bits (1: the first, 0: the other): C3 or C0, C3 or none, C0 or
  // none
  const uint32_t one = AKind == OwedLessElseGreater ? 0x0100 : 0x4000, zero = AKind == OwedEqualElseLess ? 0x0100 : 0;
  A.RR(4, {0x0F, 0xB6}, RCX, FOwedReg);  // movzx ecx, byte
  A.RR(4, {0x69}, RCX, RCX);             // imul ecx, ecx, one - zero
  A.d32(one - zero);
  if (zero) {
    A.RR(4, {0x81}, 0, RCX);  // add ecx, zero
    A.d32(zero);
  }
  A.RM(4, {0x0F, 0xB7}, RAX, Cpu(FOffSw));
  A.RR(4, {0x81}, 4, RAX);  // and eax, ~(C0|C1|C2|C3)
  A.d32(0xB8FF);
  A.RR(4, {0x09}, RCX, RAX);
  A.RM(2, {0x89}, RAX, Cpu(FOffSw));
  A.RM(4, {0x0F, 0xB6}, RCX, Cpu(FOffTop));
  A.RR(4, {0xC1}, 4, RCX);  // shl ecx, 11
  A.b(11);
  A.RR(4, {0x09}, RCX, RAX);
}

// What a compare owes is written here, in the code, where the code that follows may read it:
// AX goes to EAX's slot and to its host register where that is loaded, so that both stay as
// clean or dirty as they were (a head's way in has written what the head does not take dirty).
void TTranslator::SettleOwed() {
  if (!FOwed) return;
  const uint8_t kind = FOwed;
  FOwed = OwedNone;
  if ((FLazy >> GuestEax) & 1) Get(GuestEax);
  const int none = A.NewLabel();
  OwedAx(none, kind);
  A.RM(2, {0x89}, RAX, RegSlot(GuestEax));
  if ((FLoaded >> GuestEax) & 1) A.RR(2, {0x89}, RAX, HostOf[GuestEax]);
  A.Bind(none);
}

// Whether instruction i leaves what a compare owes owed: it reads neither AX nor the status word
// (nor do the instructions emitted with it), and its ways out that leave the code write them
// (hand-overs, edges to region starts and heads).
bool TTranslator::KeepsOwed(size_t i) const {
  if (FSse[i]) return !FHostX87[i];
  const TKVRDecoded& d = FBlock.Insns[i];
  const TKVRInsnInfo& f = FInfo[i];
  const size_t n = FBlock.Insns.size();
  auto eax = [&](uint8_t r) { return (f.Size == 1 ? r >> 2 : r) == GuestEax; };
  switch (f.Kind) {
    case K::Nop:
    case K::Jmp:
      return true;
    case K::Jcc:  // (a jump on AX's bits reads AX, but for that of the compare that owes them)
      return FBranched == i || !(i > 0 && FSahfDirect[i - 1]);
    case K::Sahf:
      return FSahfDirect[i];
    case K::Mov:
    case K::Alu:
    case K::Lea: {
      if (d.Base == GuestEax || d.Index == GuestEax) return false;
      const bool r1 = f.Kind == K::Lea || f.Form == RR || f.Form == RM || f.Form == RI;
      const bool r2 = f.Kind != K::Lea && (f.Form == RR || f.Form == MR);
      if ((r1 && eax(d.R1)) || (r2 && eax(d.R2))) return false;
      // (not the first of the instructions a frame's end or an index's sum emits at once)
      if (f.Kind == K::Mov && FrameEnd(i)) return false;
      return !(i + 2 < n && FInfo[i + 2].Kind == K::Mul1);
    }
    default:
      return false;
  }
}

// Whether the loop from head t to its last jump back AEnd keeps a compare's outcome owed
// through its turns: it holds a compare of singles that jumps on its own flags, and its code
// reads neither AX nor the status word, so that only its ways out write them.
uint8_t TTranslator::SwLoop(size_t t, size_t AEnd) const {
  if (FOwedReg < 0 || AEnd <= t) return OwedNone;
  uint8_t kind = OwedNone;
  for (size_t j = LoopFrom(t); j <= AEnd; ++j) {
    if (FHostX87[j]) return OwedNone;  // (no edge out joins the host x87's flags)
    if (!KeepsOwed(j) && !(FInfo[j].Kind == K::Jcc && j > 0 && FSahfDirect[j - 1])) return OwedNone;
    if (FSse[j] != 1 || j + 4 > AEnd || FBlock.Insns[j + 1].Sub != 3 || FInfo[j + 3].Kind != K::Sahf ||
        FInfo[j + 4].Kind != K::Jcc)
      continue;
    const uint8_t k = OwedKind(FInfo[j + 4].Op);
    if (!k || (kind && k != kind)) return OwedNone;  // (one way to tell the byte in each loop)
    kind = k;
  }
  return kind;
}

// The jump back of the loop around compare i (fld, fcomp, fnstsw ax, sahf, jcc over a jmp, as
// BranchesFirst takes them) where every turn passes the jcc's way on, so that a stop test there
// serves the turn; SIZE_MAX where none is known to. The jcc goes to a jump that leaves the loop
// and its way on jumps to the instruction after that one; every other jump in the loop, from
// its first instruction (LoopFrom) to its jump back, leaves it. Any cycle through the jump back
// then runs the loop's code from its head in turn up to it, or takes a jump of its own back,
// which tests as before.
size_t TTranslator::TurnPollAt(size_t i) const {
  const size_t j = i + 4, n = FBlock.Insns.size();
  auto jumps = [&](size_t x) { return FInfo[x].Kind == K::Jmp || FInfo[x].Kind == K::Jcc; };
  auto known = [&](size_t x) { return FBlock.Insns[x].Target && FTo[x] < n; };
  if (j + 3 >= n || !known(j) || FTo[j] != j + 2 || FInfo[j + 1].Kind != K::Jmp || !known(j + 1) ||
      FTo[j + 1] != j + 3 || FInfo[j + 2].Kind != K::Jmp || !known(j + 2))
    return SIZE_MAX;
  size_t back = j + 3;
  while (back < n && !(jumps(back) && known(back) && FTo[back] <= i)) ++back;
  if (back == n || FInfo[back].Kind != K::Jmp) return SIZE_MAX;
  const size_t from = std::min(FTo[back], LoopFrom(FTo[back]));
  auto inside = [&](size_t x) { return x >= from && x <= back; };
  if (inside(FTo[j + 2])) return SIZE_MAX;
  for (size_t x = from; x <= back; ++x) {
    if (x == j || x == j + 1 || x == j + 2 || x == back) continue;
    const K k = FInfo[x].Kind;
    if (k == K::Exit || k == K::CallLocal || k == K::Ret) return SIZE_MAX;
    if (jumps(x) && (!known(x) || inside(FTo[x]))) return SIZE_MAX;
  }
  return back;
}

// Whether compare i (fld, fcomp, fnstsw ax) is followed by sahf and a conditional jump on CF
// and ZF over a jump (JumpOver) whose target's code is a jump, with nothing between the lahf
// and the jump that would emit code or enter: the jump can then test comiss's flags and leave
// the status word's work to both of its ways (FColdCompare).
bool TTranslator::BranchesFirst(size_t i) const {
  const size_t s = i + 3, j = i + 4, n = FBlock.Insns.size();
  if (j + 2 >= n || FInRun || A.InCold() || FDefer.On || FHostX87[i] || FMoveLater.G >= 0 || FSkipFrom != SIZE_MAX ||
      FSse[i + 2] != 2 || FInfo[s].Kind != K::Sahf || !FSahfDirect[s] || FStart[s] || FInherit[s] || CallEntered(s) ||
      FInfo[j].Kind != K::Jcc || FStep[j] || FFused[j] || CallEntered(j) || FInfo[j + 2].Kind != K::Jmp ||
      CallEntered(j + 2) || FColdCompare.Insn != SIZE_MAX)
    return false;
  return JumpOver(j) != 0;
}

// fld m32 / fadd, fmul, fsub m32 / fstp m32, and fld m32 / fcomp m32 / fnstsw ax. With the
// precision at 64 bits, the extended result of +, -, * of two singles rounded to single is the
// single-precision result, with the same exception flags; TOP and the tags end as they began and
// the register the push used is empty again. Only a NaN result may differ (the x87 picks the
// larger payload of two NaNs): the interpreter then runs the sequence.
void TTranslator::EmitSse(size_t i) {
  const TKVRDecoded& op = FBlock.Insns[i + 1];
  DropFpu(FFpu);
  FFpu = FpuNone;
  if (!FPushChecked) {
    FpuTop(i, true, false);  // a full register takes the interpreter's overflow rule
    FPushChecked = true;
  }
  if (FInfo[i].Form == 4) {
    // fild m32int / fstp m32: the integer rounded to single by the rounding of the control word,
    // which raises the precision flag at most.
    MemOperand(FBlock.Insns[i], 4, PermR, i);
    const int xr = NewXmm();
    LoadMemKnown(4, RAX);
    Sse(0xF3, 0x2A, xr, RAX);  // cvtsi2ss xr, eax
    MemOperand(op, 4, PermW, i);
    NoteStore(4);
    StoreSingle(xr);
    ClearC1();
    return;
  }
  const int xa = LoadSingle(FBlock.Insns[i], i);
  const bool byInt = FInfo[i + 1].Form == 4;
  int xb;
  if (byInt) {
    // A divisor of 0 keeps the interpreter's divide-by-zero rule, and one of more than 2^24 in
    // magnitude is not a single: the interpreter runs those. Below, the divisor is a single
    // and the extended quotient rounded to single is the single-precision one.
    MemOperand(op, 4, PermR, i);
    xb = NewXmm(xa);
    LoadMemKnown(4, RAX);
    const int stub = Stub(i);
    A.RR(4, {0x85}, RAX, RAX);
    A.Jcc(0x4, stub);
    A.RM(4, {0x8D}, RCX, TMem{RAX, -1, 0, 0x01000000});  // lea ecx, [rax + 2^24]
    A.RR(4, {0x81}, 7, RCX);                             // cmp ecx, 2^25
    A.d32(0x02000000);
    A.Jcc(0x7, stub);
    Sse(0xF3, 0x2A, xb, RAX);  // cvtsi2ss xb, eax: exact
  } else {
    xb = LoadSingle(op, i);
    if (op.Sub == 6) {  // a zero divisor (of either sign) hands over, as above
      Sse(0x66, 0x7E, xb, RAX);   // movd eax, xb
      A.RR(4, {0x01}, RAX, RAX);  // add eax, eax: without the sign
      A.Jcc(0x4, Stub(i));
    }
  }
  if (op.Sub == 3) {
    // (tests that waited for this compare: SquaresTest's form where its bound holds, else the
    // run's own, before anything of the compare)
    const bool first = BranchesFirst(i);
    const int bound = first ? SumBoundedAt(i, xa, xb) : 0;
    const bool bounded = bound != 0;
    FSumTest.Compare = SIZE_MAX;
    const std::vector<TUntested> squares = bounded ? SquaresTest() : std::vector<TUntested>{};
    if (!bounded) Settle();
    // (the setcc below may change the owed byte that tells how the copies a head holds read)
    WritePendingIf([](const TPending& p) { return p.Copy; });
    Sse(0, 0x2F, xa, xb);  // comiss: ZF PF CF as C3 C2 C0
    // Unordered: the x87 also raises the denormal flag of a denormal beside the NaN.
    if (bounded) {  // (a NaN square hands over at its own test first)
      TSlowTests t{A.NewLabel(), Stub(i), squares};
      A.Jcc(0xA, t.Label);
      FSlowTests.push_back(std::move(t));
    } else {
      A.Jcc(0xA, Stub(i));
    }
    // In a loop that keeps the outcome owed (SwLoop), the way on leaves it in FOwedReg's byte
    // (where the jump goes on, one flag tells the outcomes left apart: OwedKind) and writes
    // neither AX nor the status word: only the fold is due here, as its flags belong to this AX.
    const uint8_t owe = first && FOwedReg >= 0 && FSwLoop[i] ? OwedKind(FInfo[i + 4].Op) : OwedNone;
    if (!owe) A.b(0x9F);  // lahf: those flags land on bits 14, 10 and 8 of eax
    FC1Clear = true;
    if (first) {
      // (lahf leaves the flags as they are: the jump tests comiss's)
      const size_t j = i + 4;
      FColdCompare.Insn = j + 2;
      FColdCompare.Compare = i;
      FColdCompare.Label = A.NewLabel();
      FColdCompare.State = Known();
      FColdCompare.Lahf = owe != OwedNone;
      FColdCompare.Mark = bounded;
      std::copy(FImm, FImm + 8, FColdCompare.Imm);
      A.Jcc(FInfo[j].Op, FColdCompare.Label);
      FBranched = j;
      if (bound == 2) {
        // The way on where the sum equals a bound that may be +infinity: the sum may be an
        // infinity there, whose flags the mark joins at the next status word (the flags stay
        // comiss's for the way on).
        const int equal = A.NewLabel(), on = A.NewLabel();
        A.Jcc(0x4, equal);
        A.BeginCold();
        A.Bind(equal);
        MarkUnjoined();
        A.Jmp(on);
        A.EndCold();
        A.Bind(on);
      }
    }
    if (owe) {
      A.RR(1, {0x0F, uint8_t(owe == OwedLessElseGreater ? 0x92 : 0x94)}, 0, FOwedReg);  // setb / sete byte
      FOwed = owe;
      FOwedSet = true;
      // Where every turn of the loop comes this way, the fold's test tests for a stop too, and
      // the jump back tests none. A stop hands over at the sahf, as a stop before a direct test
      // does: the interpreter honours it at this jump.
      const size_t back = FOffMark == FOffStop + 1 ? TurnPollAt(i) : SIZE_MAX;
      if (back == SIZE_MAX) {
        FoldDue();
        return;
      }
      FoldDue(Stub(i + 3));
      FPolled = i;
      FPolledBack = back;
      return;
    }
    CompareAx(i);
    return;
  }
  // The result of the same operation on the same values, where a register still holds it
  // (tested as it was made; a sum or product with the operands swapped is the same).
  // (xb of a division by an integer holds no value the translation knows of: never the same.)
  const bool swaps = op.Sub == 0 || op.Sub == 1;
  const auto same = std::find_if(FXOps.begin(), FXOps.end(), [&](const TXOp& o) {
    return o.Sub == op.Sub && ((o.A == xa && o.B == xb) || (swaps && o.A == xb && o.B == xa));
  });
  if (!byInt && same != FXOps.end()) {
    const int xr = same->R;
    UseXmm(xr);
    MemOperand(FBlock.Insns[i + 2], 4, PermW, i);
    NoteStore(4);
    StoreSingle(xr);
    ClearC1();
    return;
  }
  static const uint8_t code[7] = {0x58, 0x59, 0, 0, 0x5C, 0, 0x5E};  // addss mulss - - subss - divss
  const int xr = NewXmmFor(HeadXmmOf(i, FBlock.Insns[i + 2]), xa, xb);
  Sse3(0xF3, code[op.Sub], xr, xa, xb);
  // The result's class (ResultTest); a sequence of a quiet run leaves it to the run's gathered
  // test (Settle).
  const int stub = Stub(i);
  const TXOp made = byInt ? NoOp : TXOp{op.Sub, xa, xb, xr};
  if (FQuiet) FUntested.push_back({xr, stub, FStubs.size() - 1, made});
  else ResultTest(xr, stub, made);
  if (!byInt) FXOps.push_back(made);
  MemOperand(FBlock.Insns[i + 2], 4, PermW, i);
  NoteStore(4);
  StoreSingle(xr);
  ClearC1();
}

// Whether every path from t sets guest register g before an access through it (or leaves the
// region, which forgets what is known of g), so that what the translation knows of the pages
// through g at t serves nothing. (A head that drops that knowledge only tests more: the answer
// is never unsound.)
bool TTranslator::SetBeforeUse(size_t t, int g, int ADepth) const {
  for (size_t j = t; j < FBlock.Insns.size(); ++j) {
    const TKVRDecoded& d = FBlock.Insns[j];
    uint32_t size;
    uint8_t need;
    const K k = FInfo[j].Kind;
    if ((Access(j, size, need) || k == K::Lea) && (d.Base == g || d.Index == g)) return false;
    if (Writes(j, g) || k == K::Ret || k == K::Exit || k == K::Helper) return true;
    if (k == K::CallLocal) return g != GuestEbp;
    if (k == K::Jmp || k == K::Jcc) {
      const size_t to = FTo[j];
      if (!d.Target || to <= j || ADepth >= 4 || !SetBeforeUse(to, g, ADepth + 1)) return false;
      if (k == K::Jmp) return true;
    }
  }
  return false;
}

// What a loop head assumes, out of what was known at a backward jump to it: what every way in
// can bring about without changing guest state. The registers are loaded, the checked ranges
// (through loaded registers or absolute) checked again, the single-precision values (one per
// cache register, in a checked range, the latest of each register) loaded and tested for
// denormals, the push test of the x87 run again, and C1 tested clear; facts about guest registers
// are not kept.
// The registers dirty at the jump back stay dirty: every other way in writes them before it
// loads them, which a head that takes them as dirty allows.
// Of the values, only those the loop reads before it writes them (in the order of the code
// from the head to its last instruction) are worth their loads on the way in.
void TTranslator::MakeHeaders() {
  const std::vector<std::optional<TKnown>>& ABack = FBackIn;
  FHeader.assign(FBlock.Insns.size(), std::nullopt);
  FLastBack.assign(FBlock.Insns.size(), 0);
  FSwLoop.assign(FBlock.Insns.size(), false);
  auto readFirst = [&](size_t t, const TXFact& f, const TApart* AApart = nullptr) {
    const size_t end = LastJumpBack(t);
    for (size_t j = t; j <= end; ++j) {
      const TKVRDecoded& d = FBlock.Insns[j];
      uint32_t size;
      uint8_t need;
      if (Access(j, size, need) && d.Index == 8 && (d.Base == 8 ? 8 : d.Base) == f.Base) {
        const int64_t a = f.Base == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp);
        if (uint32_t(a - f.Off) < 4u || uint32_t(f.Off - a) < size) return (need & PermR) != 0;
      }
      // (a store through another base, or through an index, drops a value the head would hold
      // before the loop reads it, unless the head's test that the two lie apart covers it)
      if (AApart && Access(j, size, need) && (need & PermW) && (d.Index != 8 || (d.Base == 8 ? 8 : d.Base) != f.Base)) {
        const TApart& p = *AApart;
        const int64_t a = d.Base == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp);
        const bool apart = p.Valid && d.Index == 8 &&
                           ((d.Base == p.Base && f.Base == 8 && p.Lo <= a && a + size <= p.Hi && p.ALo <= f.Off &&
                             f.Off + 4 <= p.AHi) ||
                            (d.Base == 8 && f.Base == p.Base && p.ALo <= a && a + size <= p.AHi && p.Lo <= f.Off &&
                             f.Off + 4 <= p.Hi));
        if (!apart) return false;
      }
      if (f.Base != 8 && Writes(j, f.Base)) return false;
      if (FInfo[j].Kind == K::Helper || FInfo[j].Kind == K::Exit || FInfo[j].Kind == K::CallLocal) return false;
    }
    return false;
  };
  for (size_t t = 0; t < ABack.size() && t < FHeader.size(); ++t) {
    if (!ABack[t]) continue;
    const TKnown& k = *ABack[t];
    TKnown h{};
    h.Loaded = k.Loaded;
    h.Dirty = k.Dirty & k.Loaded;
    h.PushChecked = k.PushChecked;
    h.C1Clear = k.C1Clear;
    h.TopShifted = k.TopShifted;
    h.StackRoom = HeaderRoom(t, k);
    for (int g = 0; g < 9; ++g)
      for (int p = 0; p < 3; ++p)
        if (k.Checked[g][p].Valid && (g == 8 || ((k.Loaded >> g) & 1))) h.Checked[g][p] = k.Checked[g][p];
    // The ranges grow to every access through the same base in the code the head begins (a loop
    // up to its last jump back, or else up to the next jump or return) while they fit in a page:
    // one test on the way in then serves that code, and what follows the head's own regions
    // (merges and returns inside) learns it from there.
    const size_t end = HeadEnd(t);
    for (int g = 0; g < 9; ++g) {
      if (g != 8 && !((h.Loaded >> g) & 1)) continue;
      if (g != 8 && SetBeforeUse(t, g)) {
        // (what the jump back knew of g serves nothing there, and other ways in may not have it)
        for (TChecked& c : h.Checked[g]) c.Valid = false;
        continue;
      }
      int64_t lo = 0, hi = 0;
      uint8_t need = 0;
      bool any = false, kept = true;
      auto add = [&](int64_t a, int64_t b, uint8_t n) {
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        need = uint8_t(need | n);
        any = true;
      };
      for (int p = 0; p < 3; ++p)
        if (h.Checked[g][p].Valid) add(h.Checked[g][p].Lo, h.Checked[g][p].Hi, uint8_t(p + 1));
      for (size_t j = LoopFrom(t); j <= end && kept; ++j) {
        const TKVRDecoded& d = FBlock.Insns[j];
        uint32_t size;
        uint8_t n;
        if (Access(j, size, n) && d.Index == 8 && (d.Base == 8 ? 8 : d.Base) == g) {
          const int64_t a = g == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp);
          add(a, a + size, n);
        }
        // (a call's return continues with EBP's tests only when EBP is as the call left it)
        if (g != 8 && Writes(j, g) && !(FInfo[j].Kind == K::CallLocal && g == GuestEbp)) kept = false;
      }
      // What is known to lie on the stack stays so while g does: page tests inside it are
      // not needed.
      if (g < 8 && k.OnStack[g].Valid) {
        h.OnStack[g] = k.OnStack[g];
        if (kept && any && lo >= k.OnStack[g].Lo && hi <= k.OnStack[g].Hi) {
          for (TChecked& c : h.Checked[g]) c.Valid = false;
          continue;
        }
      }
      if (FrameOnStack(g, kept && any, lo, hi, h)) continue;
      if (!kept || !any || hi - lo > int64_t(GuestLayout::PageSize)) continue;
      for (TChecked& c : h.Checked[g]) c.Valid = false;
      h.Checked[g][need - 1] = TChecked{true, lo, hi};
    }
    // A loop over a frame and absolute data tests once on the way in that the two lie apart, so
    // that stores to one keep what is known of the other.
    auto span = [&](int g, int64_t& lo, int64_t& hi) {
      bool any = false;
      for (const TChecked& c : h.Checked[g])
        if (c.Valid) {
          lo = any ? std::min(lo, c.Lo) : c.Lo;
          hi = any ? std::max(hi, c.Hi) : c.Hi;
          any = true;
        }
      return any;
    };
    // (Only in loops of single-precision code, where nothing drops what is known, which would
    // test it every turn: no call, hand-over or region start inside.)
    bool keeps = true, singles = false;
    for (size_t j = t; j <= end && keeps; ++j) {
      const K kind = FInfo[j].Kind;
      keeps = !(j > t && FStart[j]) && kind != K::CallLocal && kind != K::Helper && kind != K::Exit && kind != K::Ret;
      singles = singles || FSse[j];
    }
    keeps = keeps && singles;
    if (TApart a{true, GuestEbp}; keeps && span(GuestEbp, a.Lo, a.Hi) && span(8, a.ALo, a.AHi) && a.AHi <= 0xFFFFFFFFll)
      h.Apart = a;
    for (int& r : h.RegXmm) r = -1;
    for (auto it = k.XFacts.rbegin(); it != k.XFacts.rend(); ++it) {
      const TXFact& f = *it;
      const int g = f.Base;
      const bool readable = std::any_of(std::begin(h.Checked[g]), std::end(h.Checked[g]), [&](const TChecked& c) {
        return c.Valid && (&c - h.Checked[g]) != 1 && c.Lo <= f.Off && f.Off + 4 <= c.Hi;
      });
      const bool taken = std::any_of(h.XFacts.begin(), h.XFacts.end(), [&](const TXFact& o) {
        return o.Xmm == f.Xmm || (o.Base == f.Base && uint32_t(o.Off) == uint32_t(f.Off));
      });
      if (readable && !taken && readFirst(t, f, &h.Apart)) h.XFacts.push_back(f);
    }
    // The constants, in registers no value above takes.
    for (const TXConst& c : k.XConsts)
      if (std::none_of(h.XFacts.begin(), h.XFacts.end(), [&](const TXFact& o) { return o.Xmm == c.Xmm; }))
        h.XConsts.push_back(c);
    // So are the other single-precision operands the loop reads before it writes them (such as
    // constants at absolute addresses, whose values a first translation lost to stores that may
    // alias them), in registers no value above takes.
    for (size_t j = t; j <= end; ++j) {
      const TKVRDecoded& d = FBlock.Insns[j];
      if (!FSse[j] || (FInfo[j].Kind != K::FLd && FInfo[j].Kind != K::FArith) || FInfo[j].Form != 0 || d.Index != 8)
        continue;
      TXFact f{d.Base == 8 ? 8 : d.Base, d.Base == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp), -1};
      if (f.Base != 8 && !((h.Loaded >> f.Base) & 1)) continue;
      const bool readable = std::any_of(std::begin(h.Checked[f.Base]), std::end(h.Checked[f.Base]), [&](const TChecked& c) {
        return c.Valid && (&c - h.Checked[f.Base]) != 1 && c.Lo <= f.Off && f.Off + 4 <= c.Hi;
      });
      const bool taken = std::any_of(h.XFacts.begin(), h.XFacts.end(), [&](const TXFact& o) {
        return o.Base == f.Base && uint32_t(o.Off) == uint32_t(f.Off);
      });
      for (int x = 15; x >= 2 && f.Xmm < 0; --x)
        if (std::none_of(h.XFacts.begin(), h.XFacts.end(), [&](const TXFact& o) { return o.Xmm == x; }) &&
            std::none_of(h.XConsts.begin(), h.XConsts.end(), [&](const TXConst& c) { return c.Xmm == x; }))
          f.Xmm = x;
      if (readable && !taken && f.Xmm >= 0 && h.XFacts.size() < 16 && readFirst(t, f, &h.Apart)) h.XFacts.push_back(f);
    }
    BoundsFinite(t, end, h);
    HeadSlotInR13(t, end, k, h, readFirst);
    size_t back = t;
    for (size_t j = t; j < FBlock.Insns.size(); ++j)
      if ((FInfo[j].Kind == K::Jmp || FInfo[j].Kind == K::Jcc) && FBlock.Insns[j].Target && FTo[j] == t) back = j;
    FLastBack[t] = back;
    h.SwOwed = SwLoop(t, back);
    if (h.SwOwed)
      for (size_t j = LoopFrom(t); j <= back; ++j) FSwLoop[j] = true;
    // (a merge after jumps is no loop: no later store there replaces what its ways in store)
    if (!k.Forward) CarryPending(t, end, k, h);
    HeadSlotsInSpares(t, end, h);
    FHeader[t] = std::move(h);
  }
  // A head takes in the ranges that the heads its code goes on to (by a jump, or running into
  // one) assume through registers that code keeps, while they fit in a page: bringing those
  // heads about then tests nothing more than the way in did. (Later heads first, so that what
  // a loop's ways out assume reaches the code before the loop too.)
  for (size_t t = FHeader.size(); t-- > 0;) {
    if (!FHeader[t]) continue;
    TKnown& h = *FHeader[t];
    const size_t end = HeadEnd(t), from = LoopFrom(t);
    // (the registers that code writes nowhere, and the absolute base; none past a call)
    uint16_t kept = 0x1FF;
    for (size_t j = from; j <= end; ++j) {
      const K kind = FInfo[j].Kind;
      if (kind == K::CallLocal || kind == K::Helper || kind == K::Exit) kept = 0;
      for (int g = 0; g < 8; ++g)
        if (Writes(j, g)) kept = uint16_t(kept & ~(1u << g));
    }
    for (size_t j = from; j <= end && kept; ++j) {
      const K kind = FInfo[j].Kind;
      size_t u = SIZE_MAX;
      if ((kind == K::Jmp || kind == K::Jcc) && FBlock.Insns[j].Target && FTo[j] != t) u = FTo[j];
      else if (j > t && FStart[j]) u = j;
      if (u == SIZE_MAX || !FHeader[u]) continue;
      // (each kind of access apart: a range read alone may lie on pages the guest cannot write)
      for (int g = 0; g < 9; ++g) {
        const bool used = std::any_of(std::begin(h.Checked[g]), std::end(h.Checked[g]), [](const TChecked& c) { return c.Valid; });
        if (!((kept >> g) & 1) || !used) continue;  // (nor where the head's code does not reach memory through g)
        for (int p = 0; p < 3; ++p) {
          const TChecked& c = FHeader[u]->Checked[g][p];
          TChecked& o = h.Checked[g][p];
          const bool covered = std::any_of(std::begin(h.Checked[g]), std::end(h.Checked[g]), [&](const TChecked& a) {
            return a.Valid && ((&a - h.Checked[g] + 1) & (p + 1)) == p + 1 && a.Lo <= c.Lo && c.Hi <= a.Hi;
          });
          if (!c.Valid || covered) continue;
          const TChecked w = o.Valid ? TChecked{true, std::min(o.Lo, c.Lo), std::max(o.Hi, c.Hi)} : c;
          if (w.Hi - w.Lo <= int64_t(GuestLayout::PageSize)) o = w;
        }
      }
    }
  }
}

// The register in which the innermost loop head around instruction i holds the single-precision
// store it carries over to the slot AStore writes (-1: none). A result made there for that slot
// is the value the jump back hands the head: made in that register, it needs no move there.
int TTranslator::HeadXmmOf(size_t i, const TKVRDecoded& AStore) const {
  if (AStore.Index != 8 || AStore.Base == 8) return -1;
  for (size_t t = std::min(i + 1, FHeader.size()); t-- > 0;) {
    if (!FHeader[t] || LoopFrom(t) > i || FLastBack[t] < i) continue;
    for (const TPending& p : FHeader[t]->Pending)
      if (!p.Gpr && p.Base == AStore.Base && uint32_t(p.Off) == uint32_t(AStore.Disp)) return p.Xmm;
    return -1;
  }
  return -1;
}

// The last jump back to t (t itself where none jumps back to it).
size_t TTranslator::LastJumpBack(size_t t) const {
  size_t end = t;
  for (size_t j = t; j < FBlock.Insns.size(); ++j) {
    const TKVRDecoded& d = FBlock.Insns[j];
    if ((FInfo[j].Kind == K::Jmp || FInfo[j].Kind == K::Jcc) && d.Target && FTo[j] == t) end = j;
  }
  return end;
}

// The end of the code a head at t begins: a loop up to its last jump back, or else up to the
// next jump or return.
size_t TTranslator::HeadEnd(size_t t) const {
  size_t end = LastJumpBack(t);
  if (end == t)
    while (end + 1 < FBlock.Insns.size() && FInfo[end].Kind != K::Jmp && FInfo[end].Kind != K::Ret &&
           FInfo[end].Kind != K::Exit)
      ++end;
  return end;
}

// The single-precision steps from t to AEnd (load, operation, store) that make a new value. A
// step that repeats one made earlier on the same values, which the compiler's copies of slots
// through 32-bit registers carry from slot to slot, takes the result the translation still holds
// (EmitSse's reuse): it takes no register of its own.
int TTranslator::NewValueSteps(size_t t, size_t AEnd) const {
  struct TSlotValue {
    int Base;
    int64_t Off;
    int Value;
  };
  struct TStep {
    uint8_t Sub;
    int A, B, R;
  };
  std::vector<TSlotValue> slots;
  std::vector<TStep> made;
  int reg[8] = {-1, -1, -1, -1, -1, -1, -1, -1}, next = 0, steps = 0;
  auto value = [&](const TKVRDecoded& d) -> int& {
    const int g = d.Base == 8 ? 8 : d.Base;
    const int64_t off = g == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp);
    for (TSlotValue& v : slots)
      if (v.Base == g && uint32_t(v.Off) == uint32_t(off)) return v.Value;
    slots.push_back({g, off, next++});
    return slots.back().Value;
  };
  for (size_t j = t; j <= AEnd && j < FSse.size(); ++j) {
    const TKVRDecoded& d = FBlock.Insns[j];
    const TKVRInsnInfo& f = FInfo[j];
    if (FSse[j] == 1 && FInfo[j + 1].Kind == K::FArith && FBlock.Insns[j + 1].Sub != 3) {
      if (j + 2 > AEnd || FInfo[j + 1].Form != 0 || d.Index != 8 || FBlock.Insns[j + 1].Index != 8 ||
          FInfo[j + 2].Kind != K::FSt || FBlock.Insns[j + 2].Index != 8) {
        ++steps;
        continue;
      }
      const TKVRDecoded &op = FBlock.Insns[j + 1], &st = FBlock.Insns[j + 2];
      const int a = value(d), b = value(op);
      const bool swaps = op.Sub == 0 || op.Sub == 1;
      const auto same = std::find_if(made.begin(), made.end(), [&](const TStep& m) {
        return m.Sub == op.Sub && ((m.A == a && m.B == b) || (swaps && m.A == b && m.B == a));
      });
      int r = next++;
      if (same != made.end()) r = same->R;
      else made.push_back({op.Sub, a, b, r}), ++steps;
      value(st) = r;
      j += 2;
      continue;
    }
    uint32_t size;
    uint8_t need;
    const bool load = f.Kind == K::Mov && f.Form == RM && f.Size == 4 && d.Index == 8;
    if (f.Kind == K::Mov && f.Form == MR && f.Size == 4 && d.Index == 8) {
      const int v = reg[d.R2];
      value(d) = v >= 0 ? v : next++;
    } else if (Access(j, size, need) && (need & PermW)) {
      if (d.Index == 8) value(d) = next++;
      else slots.clear();  // (a store through a register that may reach any slot)
    }
    for (int g = 0; g < 8; ++g)
      if (Writes(j, g)) reg[g] = -1;
    if (load) reg[d.R1] = value(d);
    if (f.Kind == K::CallLocal || f.Kind == K::Helper || f.Kind == K::Exit) slots.clear();
  }
  return steps;
}

// The stores a loop's jump back leaves pending that the loop head takes over, so that a store
// the next turn replaces is never written: the head's xmm register holds the slot's value and
// every way out of the loop writes it (as any pending store). Every way in sets that register:
// from the register that holds the value there, or by a load from the slot (memory holds the
// value then, so writing it again changes nothing). A slot whose value the head also takes
// (an XFact) shares its register; the others take registers no value of the head takes, while
// enough stay free for the results of a turn (the loop's steps that make new values); a slot
// needs its range tested for reading and writing on every way in.
void TTranslator::CarryPending(size_t t, size_t AEnd, const TKnown& k, TKnown& h) const {
  if (k.Pending.empty()) return;
  auto covered = [&](int g, int64_t off) {
    if (g < 8 && h.OnStack[g].Valid && h.OnStack[g].Lo <= off && off + 4 <= h.OnStack[g].Hi) return true;
    bool r = false, w = false;
    for (int p = 0; p < 3; ++p) {
      const TChecked& c = h.Checked[g][p];
      if (!c.Valid || c.Lo > off || off + 4 > c.Hi) continue;
      r = r || p != 1;
      w = w || p != 0;
    }
    return r && w;
  };
  auto used = [&](int x) {
    return std::any_of(h.XFacts.begin(), h.XFacts.end(), [&](const TXFact& f) { return f.Xmm == x; }) ||
           std::any_of(h.XConsts.begin(), h.XConsts.end(), [&](const TXConst& c) { return c.Xmm == x; }) ||
           std::any_of(h.Pending.begin(), h.Pending.end(), [&](const TPending& c) { return c.Xmm == x; });
  };
  // (the results a turn makes: each step that stores a new value takes a register)
  const int steps = NewValueSteps(t, AEnd);
  int held = 0;
  for (int x = 2; x < 16; ++x) held += used(x) ? 1 : 0;
  int room = 14 - held - (steps + 1) / 2;
  std::vector<int> values;  // (registers of the jump back whose value a slot of the head holds)
  for (const TXFact& f : h.XFacts)
    if (std::any_of(k.XFacts.begin(), k.XFacts.end(), [&](const TXFact& o) {
          return o.Base == f.Base && uint32_t(o.Off) == uint32_t(f.Off) && o.Xmm == f.Xmm;
        }))
      values.push_back(f.Xmm);
  // (slots the jump back stores with the bits of a slot the head holds as a copy: written there)
  std::vector<const TPending*> sources;
  auto inHead = [&](const TPending& o) {
    return std::any_of(h.Pending.begin(), h.Pending.end(), [&](const TPending& c) {
      return !c.Gpr && c.Base == o.Base && uint32_t(c.Off) == uint32_t(o.Off);
    });
  };
  for (const TPending& p : k.Pending) {
    if (p.Gpr || p.Copy) continue;  // (a frame slot in a spare register: HeadSlotsInSpares)
    if (std::find(sources.begin(), sources.end(), &p) != sources.end()) continue;
    // (another slot of the head holds this value: carried too, it would cost a move at the
    // jump back for the store it saves, and a register)
    if (std::find(values.begin(), values.end(), p.Xmm) != values.end() &&
        std::none_of(h.XFacts.begin(), h.XFacts.end(), [&](const TXFact& f) {
          return f.Base == p.Base && uint32_t(f.Off) == uint32_t(p.Off);
        }))
      continue;
    if (p.Base != 8 && !((h.Loaded >> p.Base) & 1)) continue;
    if (p.At.Index == RDX || !covered(p.Base, p.Off)) continue;
    int x = -1;
    for (const TXFact& f : h.XFacts)
      if (f.Base == p.Base && uint32_t(f.Off) == uint32_t(p.Off)) x = f.Xmm;
    // A slot whose value another pending store of the jump back has, which the turn stores again
    // before anything may change that other slot, is held as a copy of it (in no register) where
    // the loop owes its compare's outcome (the owed byte tells the ways in apart).
    if (x < 0 && h.SwOwed && FOwedReg >= 0) {
      const auto q = std::find_if(k.Pending.begin(), k.Pending.end(), [&](const TPending& o) {
        return &o != &p && !o.Gpr && !o.Copy && o.Xmm == p.Xmm && o.Base == p.Base && o.At.Index != RDX &&
               covered(o.Base, o.Off) && !inHead(o) && StoredFirst(t, AEnd, p.Base, p.Off, o.Off);
      });
      if (q != k.Pending.end()) {
        TPending c = p;
        c.Xmm = -1;
        c.Copy = true;
        c.From = q->Off;
        c.FromAt = q->At;
        h.Pending.push_back(c);
        values.push_back(p.Xmm);
        sources.push_back(&*q);
        // (the room a register for it would have taken stays taken: the turn's registers are as
        // many as before, and the other slots carried the same)
        if (room > 0) --room;
        continue;
      }
    }
    if (x < 0) {
      if (room <= 0) continue;
      if (!used(p.Xmm)) x = p.Xmm;
      for (int c = 15; c >= 2 && x < 0; --c)
        if (!used(c)) x = c;
      if (x < 0) continue;
      --room;
    }
    h.Pending.push_back({p.Base, p.Off, x, p.At});
    values.push_back(p.Xmm);
  }
}

// Whether the loop's code from head t on stores the 4 bytes at [base g + AOff] whole before
// anything may write a byte at [g + AFrom] (a store that may reach it, a change of g, code that
// leaves the loop's code): the turn then keeps the slot AFrom as it was at the head until it
// stores the other.
bool TTranslator::StoredFirst(size_t t, size_t AEnd, int g, int64_t AOff, int64_t AFrom) const {
  for (size_t j = LoopFrom(t); j <= AEnd; ++j) {
    const TKVRDecoded& d = FBlock.Insns[j];
    const K kind = FInfo[j].Kind;
    if (kind == K::CallLocal || kind == K::Helper || kind == K::Exit || kind == K::Ret) return false;
    uint32_t size;
    uint8_t need;
    if (Access(j, size, need) && (need & PermW)) {
      const int base = d.Base == 8 ? 8 : d.Base;
      if (d.Index != 8 || base != g) return false;
      const int64_t a = g == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp);
      if (uint32_t(a - AFrom) < 4u || uint32_t(AFrom - a) < size) return false;
      if (size == 4 && uint32_t(a) == uint32_t(AOff)) return true;
    }
    if (g != 8 && Writes(j, g)) return false;
  }
  return false;
}

// A frame pointer the loop keeps (in a block that makes frames from ESP): the head takes the
// frame's window as lying on the CPU's stack, which every way in that does not know it tests
// once (ReachHeader). Stores through pointers tested to miss the stack then keep what is known
// of the frame's slots (KeepStackFacts).
bool TTranslator::FrameOnStack(int g, bool AKept, int64_t lo, int64_t hi, TKnown& h) const {
  // (Not in blocks of single-precision code, whose heads take values from checked ranges.)
  if (g != GuestEbp || !AKept || FUsesSse || h.OnStack[g].Valid || hi - lo > int64_t(GuestLayout::PageSize) ||
      lo <= -DirectDisp || hi >= DirectDisp)
    return false;
  const bool framed = std::any_of(FInfo.begin(), FInfo.end(), [&](const TKVRInsnInfo& f) {
    const TKVRDecoded& d = FBlock.Insns[size_t(&f - FInfo.data())];
    return f.Kind == K::Mov && f.Form == RR && f.Size == 4 && d.R1 == GuestEbp && d.R2 == GuestEsp;
  });
  if (!framed) return false;
  h.OnStack[g] = TChecked{true, lo, hi};
  for (TChecked& c : h.Checked[g]) c.Valid = false;
  return true;
}

// After the page test of a store through base register AAddr holds the address of, which no
// fact places: where facts about slots on the CPU's stack would be lost to it, a test that the
// store lies below the stack (the globals and the heap do) keeps them. At or above the stack's
// low end the store is compared with each such slot out of line, and one that may share a byte
// with one hands over before the store.
// With ATestPages (a plain store, before any page test) one test does both: the pages' bit that
// says they are writable and lie off every stack. Where it is clear, out of line, a page the
// guest may not write hands over, and a writable one (a stack's) is compared with the slots.
// Returns whether it tested the pages (false: there is nothing to keep, and nothing was emitted).
bool TTranslator::KeepStackFacts(size_t AIndex, uint32_t ASize, int AAddr, bool ATestPages) {
  if (!FCur.Known || FCur.Base == 8 || FCur.Base == GuestEsp || OnStack(FCur.Base, FCur.Off, FCur.Off + ASize))
    return false;
  TStackTest t{A.NewLabel(), A.NewLabel(), -1, AAddr, ASize, {}};
  auto keep = [&](const TFact& f) {
    if (!StackSlot(f)) return;
    const std::pair<int, int32_t> slot{Get(f.Base), int32_t(f.Off)};
    if (std::find(t.Slots.begin(), t.Slots.end(), slot) == t.Slots.end()) t.Slots.push_back(slot);
  };
  for (const TFact& f : FFacts) keep(f);
  // (a store waiting in a spare register is kept as its slot's fact is, whether or not the fact is)
  for (const TPending& p : FPending)
    if (p.Gpr) keep(TFact{p.Base, p.Off, 0, 0});
  if (t.Slots.empty()) return false;
  if (ATestPages) {
    t.Stub = Stub(AIndex);
    const int cold = A.NewLabel();
    A.Mov32(RAX, AAddr);
    A.ShrImm(RAX, 12);
    if (ASize > 1) {  // (at most a page: its first and last pages are all it touches)
      A.RM(4, {0x8D}, RCX, TMem{AAddr, -1, 0, int32_t(ASize - 1)});
      A.ShrImm(RCX, 12);
      A.RM(4, {0x0F, 0xB6}, RAX, TMem{R12, RAX, 0, 0});  // movzx eax, byte [perm + page]
      A.RM(1, {0x22}, RAX, TMem{R12, RCX, 0, 0});        // and al, [perm + last page]
      A.b(0xA8);                                         // test al, writable off the stacks
      A.b(GuestPermWriteOffStack);
    } else {
      A.RM(1, {0xF6}, 0, TMem{R12, RAX, 0, 0});  // test byte [perm + page], writable off the stacks
      A.b(GuestPermWriteOffStack);
    }
    // (code already out of line jumps over its own rare path)
    const bool nested = A.InCold();
    const int on = nested ? A.NewLabel() : -1;
    if (nested) {
      A.Jcc(0x5, on);
    } else {
      A.Jcc(0x4, cold);
      A.BeginCold();
    }
    A.Bind(cold);
    if (ASize > 1) {
      A.b(0xA8);  // test al, writable
    } else {
      A.RM(1, {0xF6}, 0, TMem{R12, RAX, 0, 0});
    }
    A.b(PermW);
    A.Jcc(0x4, t.Stub);
    A.Jmp(t.Label);
    if (nested) A.Bind(on);
    else A.EndCold();
    A.Bind(t.Back);
    FStackTests.push_back(std::move(t));
    FStoreApart = {true, FCur.Base, FCur.Off, ASize};
    return true;
  }
  if (ASize == 1) {
    A.RM(4, {0x3B}, AAddr, Cpu(FOffStackLow));  // cmp addr, [low]
  } else {  // (the page test passed: the last byte's address does not wrap)
    A.RM(4, {0x8D}, RAX, TMem{AAddr, -1, 0, int32_t(ASize - 1)});
    A.RM(4, {0x3B}, RAX, Cpu(FOffStackLow));
  }
  A.Jcc(0x3, t.Label);
  t.Stub = Stub(AIndex);
  A.Bind(t.Back);
  FStackTests.push_back(std::move(t));
  FStoreApart = {true, FCur.Base, FCur.Off, ASize};
  return true;
}

void TTranslator::EmitStackTest(const TStackTest& t) {
  A.Bind(t.Label);
  for (const auto& [base, off] : t.Slots) {
    // [addr, addr + size) and [base + off, base + off + 4) share a byte where addr - (base + off)
    // is below 4 or (base + off) - addr below size, modulo 2^32.
    A.RM(4, {0x8D}, RAX, TMem{t.Addr, -1, 0, -off});
    A.RR(4, {0x29}, base, RAX);  // sub eax, base
    A.RR(4, {0x83}, 7, RAX);     // cmp eax, 4
    A.b(4);
    A.Jcc(0x2, t.Stub);
    if (t.Size > 1) {
      A.RM(4, {0x8D}, RAX, TMem{base, -1, 0, off});
      A.RR(4, {0x29}, t.Addr, RAX);  // sub eax, addr
      A.RR(4, {0x83}, 7, RAX);       // cmp eax, size
      A.b(uint8_t(t.Size));
      A.Jcc(0x2, t.Stub);
    }
  }
  A.Jmp(t.Back);
}

// A loop whose compare bounds a sum from above, at or below a slot's value (ja with the sum
// loaded first, jb with it second), leaves that sum's class test to the compare only where the
// bound is known finite (SumBoundedAt). A slot the head holds that is such a bound is taken as
// finite: the ways in that do not know it test it (ReachHeader), and an infinity or a NaN there
// hands the loop to the interpreter.
void TTranslator::BoundsFinite(size_t t, size_t AEnd, TKnown& h) const {
  for (TXFact& f : h.XFacts) f.Finite = false;  // (what one way in knew is no head's)
  if (!FAvx) return;
  for (size_t j = t; j + 4 <= AEnd; ++j) {
    if (FSse[j] != 1 || FInfo[j + 1].Kind != K::FArith || FInfo[j + 1].Form != 0 || FBlock.Insns[j + 1].Sub != 3 ||
        FInfo[j + 3].Kind != K::Sahf || FInfo[j + 4].Kind != K::Jcc)
      continue;
    const uint8_t cc = FInfo[j + 4].Op;
    if (cc != 0x7 && cc != 0x2) continue;
    const TKVRDecoded& d = FBlock.Insns[cc == 0x7 ? j + 1 : j];
    if (d.Index != 8) continue;
    const int g = d.Base == 8 ? 8 : d.Base;
    const int64_t off = d.Base == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp);
    for (TXFact& f : h.XFacts)
      if (f.Base == g && uint32_t(f.Off) == uint32_t(off)) f.Finite = true;
  }
}

template <class F>
void TTranslator::HeadSlotInR13(size_t t, size_t AEnd, const TKnown& k, TKnown& h, F&& AReadFirst) const {
  // (only inside a loop, where the ways in run each turn and the reads with them)
  bool loop = false;
  for (size_t j = t; j < FBlock.Insns.size() && !loop; ++j)
    loop = (FInfo[j].Kind == K::Jmp || FInfo[j].Kind == K::Jcc) && FBlock.Insns[j].Target && FTo[j] <= t;
  for (size_t j = t; loop && j <= AEnd && j < FBlock.Insns.size(); ++j) {
    const TKVRDecoded& d = FBlock.Insns[j];
    uint32_t size;
    uint8_t need;
    if (!Access(j, size, need) || size != 4 || !(need & PermR) || d.Index != 8) continue;
    const int g = d.Base == 8 ? 8 : d.Base;
    const int64_t off = g == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp);
    if (g == 8 ? off >= 0x80000000ll : (!((h.Loaded >> g) & 1) || d.Disp <= -DirectDisp || d.Disp >= DirectDisp))
      continue;
    // (the way in that loads the slot needs its page known readable)
    const bool readable = (g < 8 && h.OnStack[g].Valid && h.OnStack[g].Lo <= off && off + 4 <= h.OnStack[g].Hi) ||
                          std::any_of(std::begin(h.Checked[g]), std::end(h.Checked[g]), [&](const TChecked& c) {
                            return c.Valid && (&c - h.Checked[g]) != 1 && c.Lo <= off && off + 4 <= c.Hi;
                          });
    const bool known = std::any_of(k.Facts.begin(), k.Facts.end(), [&](const TFact& f) {
      return f.Base == g && uint32_t(f.Off) == uint32_t(off);
    });
    if (readable && known && AReadFirst(t, TXFact{g, off, -1})) h.Facts.push_back({g, off, FactR13, 0});
    return;  // (only the loop's first read is worth it)
  }
}

// r13 set to the slot the head takes as held there (nothing else of the translation changes:
// the caller's facts stay as they were).
void TTranslator::ReachR13(const TKnown& H) {
  for (const TFact& f : H.Facts) {
    if (f.Reg != FactR13) continue;
    EndDeferred();  // (a waiting record keeps its result in r13)
    const auto have = std::find_if(FFacts.begin(), FFacts.end(), [&](const TFact& o) {
      return o.Base == f.Base && uint32_t(o.Off) == uint32_t(f.Off);
    });
    if (have == FFacts.end())
      A.RM(4, {0x8B}, 13, f.Base == 8 ? TMem{RBP, -1, 0, int32_t(f.Off)} : TMem{Get(f.Base), RBP, 0, int32_t(f.Off)});
    else if (have->Reg < 0) A.MovImm32(13, have->Imm);
    else if (have->Reg != FactR13 && !R13Holds(have->Reg)) A.Mov32(13, FactHost(*have));
  }
}

// A loop head may hold frame slots that its loop stores in spare host registers (FSpares), as
// pending stores: the turns then store nothing to them, and the ways out, the hand-overs and
// whatever may read them write them. Only in loops whose code keeps them so: no region start,
// call, return, stack or x87 instruction or hand-over inside, EBP unchanged, and every memory
// access a frame slot or a plain store through a pointer (whose test that it misses the stack
// keeps the slots). The slots are those stored whole, other than the one r13 holds, that the
// loop accesses in no other way.
//
// In a block of single-precision code the first spare keeps an owed compare's outcome
// (FOwedReg), and the frame is not taken as lying on the stack: the window is the one the head
// tests on the way in (h.Checked), absolute data the loop accesses must lie in the range the
// head tests to lie apart from it (h.Apart), no store goes through a pointer, and the x87
// instructions are the SSE sequences'. Only slots that integer arithmetic works on are taken
// there, which no SSE sequence accesses (copies of singles stay with their xmm registers:
// CarryPending).
void TTranslator::HeadSlotsInSpares(size_t t, size_t AEnd, TKnown& h) const {
  const size_t n = FBlock.Insns.size();
  const bool singles = FUsesSse;
  const TApart& apart = h.Apart;
  TChecked frame = h.OnStack[GuestEbp];
  if (singles) {
    frame = {};
    for (const TChecked& c : h.Checked[GuestEbp])
      if (c.Valid) frame = frame.Valid ? TChecked{true, std::min(frame.Lo, c.Lo), std::max(frame.Hi, c.Hi)} : c;
    if (apart.Valid && (apart.Base != GuestEbp || apart.Lo > frame.Lo || apart.Hi < frame.Hi)) frame = {};
  }
  if (FSpares.empty() || !frame.Valid || !((h.Loaded >> GuestEbp) & 1) || AEnd >= n) return;
  bool loop = false;
  // (a rotated loop's step, which its jumps back run, belongs to it)
  const size_t from = LoopFrom(t);
  for (size_t j = from; j <= AEnd; ++j) {
    const TKVRDecoded& d = FBlock.Insns[j];
    const K k = FInfo[j].Kind;
    if ((j > t && FStart[j]) || k == K::Helper || k == K::Exit || k == K::CallLocal || k == K::Ret || k == K::Push ||
        k == K::Pop || k == K::SubEsp || (k >= K::FLd && !(singles && FSse[j])) || Writes(j, GuestEbp))
      return;
    loop = loop || ((k == K::Jmp || k == K::Jcc) && d.Target && FTo[j] == t && j > t);
    uint32_t size;
    uint8_t need;
    if (!Access(j, size, need) || d.Index != 8) {
      if (Access(j, size, need)) return;  // (an indexed access)
      continue;
    }
    const bool slot = d.Base == GuestEbp && d.Disp > -DirectDisp && d.Disp < DirectDisp;
    const bool data = singles && d.Base == 8 && apart.Valid && apart.ALo <= int64_t(uint32_t(d.Disp)) &&
                      int64_t(uint32_t(d.Disp)) + size <= apart.AHi;
    if (!slot && !data && !(!singles && k == K::Mov && need == PermW && d.Base != 8)) return;
  }
  if (!loop) return;
  // (an SSE sequence's access of the bytes, or any other access but a whole 32-bit one, keeps
  // the slot in memory)
  auto accessedElse = [&](int64_t off) {
    for (size_t u = from; u <= AEnd; ++u) {
      const TKVRDecoded& e = FBlock.Insns[u];
      uint32_t size;
      uint8_t need;
      if (Access(u, size, need) && e.Index == 8 && e.Base == GuestEbp && MayShare(GuestEbp, off, 4, GuestEbp, e.Disp, size) &&
          (!(int64_t(e.Disp) == off && size == 4) || FSse[u]))
        return true;
    }
    return false;
  };
  auto worked = [&](int64_t off) {
    for (size_t u = from; u <= AEnd; ++u) {
      const TKVRDecoded& e = FBlock.Insns[u];
      const TKVRInsnInfo& g = FInfo[u];
      if (g.Kind == K::Alu && g.Op != OpCmp && g.Size == 4 && (g.Form == MR || g.Form == MI) && e.Index == 8 &&
          e.Base == GuestEbp && int64_t(e.Disp) == off)
        return true;
    }
    return false;
  };
  size_t next = singles && FOwedReg >= 0 ? 1 : 0;
  for (size_t j = from; j <= AEnd && next < FSpares.size(); ++j) {
    const TKVRDecoded& d = FBlock.Insns[j];
    const TKVRInsnInfo& f = FInfo[j];
    const bool store = f.Size == 4 && (f.Form == MR || f.Form == MI) &&
                       (f.Kind == K::Mov || (f.Kind == K::Alu && f.Op != OpCmp));
    if (!store || d.Index != 8 || d.Base != GuestEbp || d.Disp <= -DirectDisp || d.Disp >= DirectDisp) continue;
    const int64_t off = d.Disp;
    if (off < frame.Lo || off + 4 > frame.Hi) continue;
    const bool taken = std::any_of(h.Facts.begin(), h.Facts.end(), [&](const TFact& o) {
      return o.Base == GuestEbp && (o.Reg == FactR13 || o.Reg >= FactSpare) && uint32_t(o.Off) == uint32_t(off);
    });
    const bool carried = std::any_of(h.Pending.begin(), h.Pending.end(), [&](const TPending& o) {
      return o.Base == GuestEbp && uint32_t(o.Off) == uint32_t(off);
    });
    if (taken || carried || accessedElse(off) || (singles && !worked(off))) continue;
    const int reg = FSpares[next++];
    const TPending p{GuestEbp, off, reg, TMem{HostOf[GuestEbp], RBP, 0, int32_t(off)}, true};
    h.Slots.push_back(p);
    h.Pending.push_back(p);
    h.Facts.push_back({GuestEbp, off, FactSpare + reg, 0});
  }
  // The slot r13 holds (HeadSlotInR13) waits there too where the loop stores it whole and
  // accesses it in no other way: its stores become moves to r13. Whatever else writes r13
  // first writes the store (FreeR13).
  for (const TFact& f : h.Facts) {
    if (f.Reg != FactR13 || f.Base != GuestEbp || f.Off < frame.Lo || f.Off + 4 > frame.Hi) continue;
    bool stored = false;
    for (size_t u = from; u <= AEnd; ++u) {
      const TKVRDecoded& e = FBlock.Insns[u];
      const TKVRInsnInfo& g = FInfo[u];
      uint32_t size;
      uint8_t need;
      if (!Access(u, size, need) || e.Index != 8 || e.Base != GuestEbp) continue;
      const bool same = int64_t(e.Disp) == f.Off && size == 4;
      stored = stored || (same && (g.Form == MR || g.Form == MI) && (g.Kind == K::Mov || (g.Kind == K::Alu && g.Op != OpCmp)));
    }
    if (!stored || accessedElse(f.Off)) break;
    const TPending p{GuestEbp, f.Off, 13, TMem{HostOf[GuestEbp], RBP, 0, int32_t(f.Off)}, true};
    h.Slots.push_back(p);
    h.Pending.push_back(p);
    break;
  }
}

// A 32-bit add, or, and, subtract or xor on a frame slot held in a spare register, with no lazy
// record to keep: worked in the register, whose store waits.
bool TTranslator::EmitAluOnSlot(size_t i, const TKVRDecoded& d, const TKVRInsnInfo& f) {
  if (FLiveOut[i] || f.Size != 4 || (f.Form != MR && f.Form != MI) || f.Op == OpCmp || d.Index != 8 || d.Base == 8)
    return false;
  const auto at = std::find_if(FSlots.begin(), FSlots.end(), [&](const TPending& p) {
    return p.Base == d.Base && uint32_t(p.Off) == uint32_t(d.Disp);
  });
  if (at == FSlots.end()) return false;
  const int reg = at->Xmm;
  MemOperand(d, 4, PermR | PermW, i);
  const bool held = std::any_of(FFacts.begin(), FFacts.end(), [&](const TFact& o) {
    return o.Base == FCur.Base && uint32_t(o.Off) == uint32_t(FCur.Off) && o.Reg == FactSpare + reg;
  });
  if (!held) LoadMemKnown(4, reg);
  // An add whose slot's register was set by a move just before (the compiler's step `mov [t],
  // ecx; add [t], 1`), or before one load between (`mov [t], ecx; mov ecx, [i]; add [t],
  // ecx`), takes the move's source instead: one lea, after the load. Its flags are dead; no way
  // enters between the move and the add.
  const bool loaded = f.Form == MI || (FMoveLater.G != d.R2 && !((FLazy >> d.R2) & 1) && ((FLoaded >> d.R2) & 1));
  auto plain = [&](size_t j) { return !FStart[j] && !FInherit[j] && !FSaved[j]; };
  const TSlotMove m = FSlotMove;
  const bool next = m.To == A.Pos() && m.Insn + 1 == i, gap = m.Insn + 2 == i && plain(i - 1) && LoadOnlySince(m);
  if (f.Op == OpAdd && loaded && m.Cold == A.InCold() && m.Reg == reg && i > 1 && plain(i) && (next || gap)) {
    FSlotMove = {};
    const std::vector<uint8_t> load(A.B.begin() + std::ptrdiff_t(m.To), A.B.end());
    A.B.resize(m.From);
    for (uint8_t x : load) A.b(x);
    if (f.Form == MR) A.RM(4, {0x8D}, reg, TMem{m.Src, Get(d.R2), 0, 0});
    else A.RM(4, {0x8D}, reg, TMem{m.Src, -1, 0, int32_t(d.Imm)});
    NoteStore(4);
    return StoreToSlot(reg);
  }
  static const uint8_t code[5] = {0x01, 0x09, 0x21, 0x29, 0x31};  // add or and sub xor r/m32, r32
  if (f.Form == MR) {
    A.RR(4, {code[f.Op]}, Get(d.R2), reg);
  } else {
    const bool b8 = int32_t(d.Imm) >= -128 && int32_t(d.Imm) <= 127;
    A.RR(4, {uint8_t(b8 ? 0x83 : 0x81)}, code[f.Op] >> 3, reg);
    if (b8) A.b(uint8_t(d.Imm));
    else A.d32(d.Imm);
  }
  NoteStore(4);
  return StoreToSlot(reg);
}

// The spare registers set to the slots the head holds there: kept where their pending stores are
// the head's, else loaded (the caller wrote every other pending store: memory holds the slot).
void TTranslator::ReachSlots(const TKnown& H) {
  for (const TPending& sl : H.Slots) {
    // (r13 is set to its slot by ReachR13, from what is known or from memory, which holds the
    // value where the store is not the head's)
    if (sl.Xmm == 13 || std::find(FPending.begin(), FPending.end(), sl) != FPending.end()) continue;
    const auto have = std::find_if(FFacts.begin(), FFacts.end(), [&](const TFact& o) {
      return o.Base == sl.Base && uint32_t(o.Off) == uint32_t(sl.Off);
    });
    if (have != FFacts.end() && have->Reg < 0) A.MovImm32(sl.Xmm, have->Imm);
    else if (have != FFacts.end() && have->Reg < FactSpare) A.Mov32(sl.Xmm, FactHost(*have));
    else if (have == FFacts.end() || have->Reg != FactSpare + sl.Xmm)
      A.RM(4, {0x8B}, sl.Xmm, TMem{Get(sl.Base), RBP, 0, int32_t(sl.Off)});
  }
}

// Whether r13 is known to hold what guest register g holds: some slot is known to hold both.
bool TTranslator::R13Holds(int g) const {
  return std::any_of(FFacts.begin(), FFacts.end(), [&](const TFact& a) {
    return a.Reg == FactR13 && std::any_of(FFacts.begin(), FFacts.end(), [&](const TFact& b) {
             return b.Reg == g && b.Base == a.Base && uint32_t(b.Off) == uint32_t(a.Off);
           });
  });
}

// The room below ESP that loop head or merge t takes from what the translation before knew
// there (k): where calls follow, whose continuations know it again, so that the pushes of the
// calls test it on the way in only. Other heads take none.
uint32_t TTranslator::HeaderRoom(size_t t, const TKnown& k) const {
  if (!((k.Loaded >> GuestEsp) & 1)) return 0;
  size_t end = t;
  for (size_t j = t; j < FBlock.Insns.size(); ++j)
    if ((FInfo[j].Kind == K::Jmp || FInfo[j].Kind == K::Jcc) && FBlock.Insns[j].Target && FTo[j] == t) end = j;
  // (a merge: up to the next jump or return)
  if (end == t)
    while (end + 1 < FBlock.Insns.size() && FInfo[end].Kind != K::Jmp && FInfo[end].Kind != K::Ret &&
           FInfo[end].Kind != K::Exit)
      ++end;
  for (size_t j = t; j <= end; ++j)
    if (FInfo[j].Kind == K::CallLocal) return std::min<uint32_t>(k.StackRoom, GuestLayout::PageSize);
  return 0;
}

// Code that brings the translation from what it knows here to what loop head t assumes; a
// test that fails hands over at t (nothing is dirty: the caller flushed).
void TTranslator::ReachHeader(const TKnown& H, size_t t) {
  // The slots the head holds as copies (TPending::Copy): this way in leaves the owed byte as it
  // is where each one's value is the copied slot's bits (the same copy held, or a value whose
  // bits the copied slot holds, in memory, after the byte was set by a compare); else the
  // values are written and the byte says 2 (the stores of the head's slots are all in memory).
  auto copyOf = [&](const TPending& p) -> const TPending* {
    for (const TPending& c : H.Pending)
      if (c.Copy && !p.Gpr && c.Base == p.Base && uint32_t(c.Off) == uint32_t(p.Off)) return &c;
    return nullptr;
  };
  bool copies = H.SwOwed == FOwed;
  for (const TPending& c : H.Pending) {
    if (!c.Copy || !copies) continue;
    const auto p = std::find_if(FPending.begin(), FPending.end(), [&](const TPending& o) {
      return !o.Gpr && o.Base == c.Base && uint32_t(o.Off) == uint32_t(c.Off);
    });
    auto inMemory = [&](int AXmm) {
      const bool known = std::any_of(FXFacts.begin(), FXFacts.end(), [&](const TXFact& f) {
        return f.Xmm == AXmm && f.Base == c.Base && uint32_t(f.Off) == uint32_t(c.From);
      });
      return known && std::none_of(FPending.begin(), FPending.end(), [&](const TPending& o) {
               return !o.Gpr && MayShare(o.Base, o.Off, 4, c.Base, c.From, 4);
             });
    };
    copies = p != FPending.end() && (*p == c || (!p->Copy && FOwedSet && inMemory(p->Xmm)));
  }
  if (!copies) {
    WritePendingIf([&](const TPending& p) { return p.Copy || copyOf(p); });
    SettleOwed();
    if (H.SwOwed) {
      A.MovImm32(FOwedReg, 2);  // (nothing owed)
      FOwedSet = false;
    }
  } else {
    for (TPending& p : FPending)
      if (const TPending* c = copyOf(p)) p = *c;  // (its value is the copied slot's from here on)
  }
  for (int g = 0; g < 8; ++g)
    if ((H.Loaded >> g) & 1) Get(g);
  if (H.StackRoom > FStackRoom) TestStackRoom(t, H.StackRoom, 0);
  for (int g = 0; g < 8; ++g) {
    const TChecked& c = H.OnStack[g];
    if (!c.Valid || OnStack(g, c.Lo, c.Hi)) continue;
    // [g + Lo, g + Hi) inside [low, top), without a wrap on either side.
    const int stub = Stub(t);
    A.RM(4, {0x8D}, RDX, TMem{Get(g), -1, 0, int32_t(c.Lo)});
    A.RM(4, {0x3B}, RDX, Cpu(FOffStackLow));
    A.Jcc(0x2, stub);
    A.RM(4, {0x8D}, RCX, TMem{Get(g), -1, 0, int32_t(c.Hi)});
    A.RR(4, {0x39}, RCX, RDX);  // cmp edx, ecx
    A.Jcc(0x7, stub);
    A.RM(4, {0x3B}, RCX, Cpu(FOffStackTop));
    A.Jcc(0x7, stub);
  }
  for (int g = 0; g < 9; ++g)
    for (int p = 0; p < 3; ++p) {
      const TChecked& c = H.Checked[g][p];
      if (!c.Valid) continue;
      const uint8_t need = uint8_t(p + 1);
      const bool have = OnStack(g, c.Lo, c.Hi) ||
                        std::any_of(std::begin(FChecked[g]), std::end(FChecked[g]), [&](const TChecked& o) {
                          return o.Valid && ((uint8_t((&o - FChecked[g]) + 1) & need) == need) && o.Lo <= c.Lo &&
                                 c.Hi <= o.Hi;
                        });
      if (have) continue;
      if (g == 8) A.MovImm32(RDX, uint32_t(c.Lo));
      else A.RM(4, {0x8D}, RDX, TMem{Get(g), -1, 0, int32_t(c.Lo)});
      Check(uint32_t(c.Hi - c.Lo), need, Stub(t));
    }
  if (H.Apart.Valid && !(FApart == H.Apart)) {
    // [base + Lo, base + Hi) is checked, so it does not wrap: it lies wholly below or above.
    const int ok = A.NewLabel();
    A.RM(4, {0x8D}, RDX, TMem{Get(H.Apart.Base), -1, 0, int32_t(H.Apart.Lo)});
    A.RR(4, {0x81}, 7, RDX);  // cmp edx, AHi: at or above the absolute range
    A.d32(uint32_t(H.Apart.AHi));
    A.Jcc(0x3, ok);
    A.RM(4, {0x8D}, RDX, TMem{Get(H.Apart.Base), -1, 0, int32_t(H.Apart.Hi)});
    A.RR(4, {0x81}, 7, RDX);  // cmp edx, ALo: ... or at or below it
    A.d32(uint32_t(H.Apart.ALo));
    A.Jcc(0x6, ok);
    A.Jmp(Stub(t));
    A.Bind(ok);
  }
  if (H.PushChecked && !FPushChecked) FpuTop(t, true, false);
  if (H.TopShifted && !FTopShifted) StoreTopShifted();
  // A head that takes C1 as clear is entered with C1 clear (else the interpreter runs the head,
  // whose x87 code then clears it).
  if (H.C1Clear && !FC1Clear) {
    A.RM(1, {0xF6}, 0, Cpu(FOffSw + 1));  // test byte [sw + 1], C1
    A.b(0x02);
    A.Jcc(0x5, Stub(t));
  }
  // The single-precision values: moved where the loop head has them (a parallel move, with
  // xmm0 to break cycles), or loaded.
  struct TMove {
    int Dst, Src;
  };
  std::vector<TMove> moves;
  std::vector<TXFact> loads, plain;
  // (where the value of a slot is: an xmm known to hold it, or the one of its pending store)
  auto held = [&](int g, int64_t off) {
    for (const TXFact& o : FXFacts)
      if (o.Base == g && uint32_t(o.Off) == uint32_t(off)) return o.Xmm;
    for (const TPending& p : FPending)
      if (!p.Gpr && p.Base == g && uint32_t(p.Off) == uint32_t(off)) return p.Xmm;
    return -1;
  };
  // (a slot known to hold a constant that is no denormal takes it with no load and no test)
  std::vector<std::pair<int, uint32_t>> imms;
  std::vector<int> finite;  // (the registers of finite values this way in does not know finite)
  for (const TXFact& f : H.XFacts) {
    const int y = held(f.Base, f.Off);
    if (f.Finite && std::none_of(FXFacts.begin(), FXFacts.end(), [&](const TXFact& o) {
          return o.Finite && o.Xmm == y && o.Base == f.Base && uint32_t(o.Off) == uint32_t(f.Off);
        }))
      finite.push_back(f.Xmm);
    const auto imm = std::find_if(FFacts.begin(), FFacts.end(), [&](const TFact& o) {
      return o.Reg < 0 && o.Base == f.Base && uint32_t(o.Off) == uint32_t(f.Off);
    });
    if (y < 0 && imm != FFacts.end() && !((imm->Imm & 0x7F800000) == 0 && (imm->Imm & 0x007FFFFF) != 0))
      imms.push_back({f.Xmm, imm->Imm});
    else if (y < 0) loads.push_back(f);
    else if (y != f.Xmm) moves.push_back({f.Xmm, y});
  }
  // The slots of the pending stores the head takes over without their values: loaded without a
  // test (the loop reads them through memory, after their stores).
  for (const TPending& p : H.Pending) {
    if (p.Gpr || p.Copy) continue;  // (ReachSlots; the copies above)
    if (std::any_of(H.XFacts.begin(), H.XFacts.end(), [&](const TXFact& f) { return f.Xmm == p.Xmm; })) continue;
    const int y = held(p.Base, p.Off);
    if (y < 0) plain.push_back({p.Base, p.Off, p.Xmm});
    else if (y != p.Xmm) moves.push_back({p.Xmm, y});
  }
  // The tests of the loads hand over with the pending stores written: the moves may take the
  // registers that hold them.
  if (!loads.empty() || !finite.empty()) FlushPending();
  WritePendingIf([&](const TPending& p) {
    return std::any_of(plain.begin(), plain.end(), [&](const TXFact& f) { return MayShare(p.Base, p.Off, 4, f.Base, f.Off, 4); });
  });
  while (!moves.empty()) {
    auto free = std::find_if(moves.begin(), moves.end(), [&](const TMove& m) {
      return std::none_of(moves.begin(), moves.end(), [&](const TMove& o) { return &o != &m && o.Src == m.Dst; });
    });
    if (free == moves.end()) {
      const int src = moves.front().Src;
      Sse(0, 0x28, 0, src);  // movaps xmm0, src
      for (TMove& m : moves)
        if (m.Src == src) m.Src = 0;
      continue;
    }
    Sse(0, 0x28, free->Dst, free->Src);
    moves.erase(free);
  }
  for (const auto& [x, imm] : imms) {
    if (imm == 0) {
      Sse(0x66, 0xEF, x, x);  // pxor x, x
    } else {
      A.MovImm32(RAX, imm);
      Sse(0x66, 0x6E, x, RAX);  // movd x, eax
    }
  }
  for (const TXFact& f : loads) {
    if (f.Base == 8) A.MovImm32(RDX, uint32_t(f.Off));
    else A.RM(4, {0x8D}, RDX, TMem{Get(f.Base), -1, 0, int32_t(f.Off)});
    A.b(0xF3);
    A.RM(4, {0x0F, 0x10}, f.Xmm, TMem{RBP, RDX, 0, 0});  // movss x, [guest]
    DenormalTest(f.Xmm, Stub(t));
  }
  for (int x : finite) {
    Sse(0x66, 0x7E, x, RAX);  // movd eax, x
    A.b(0x25);                // and eax, exponent
    A.d32(0x7F800000);
    A.b(0x3D);  // cmp eax, exponent
    A.d32(0x7F800000);
    A.Jcc(0x4, Stub(t));
  }
  for (const TXFact& f : plain) {
    if (f.Base == 8) A.MovImm32(RDX, uint32_t(f.Off));
    else A.RM(4, {0x8D}, RDX, TMem{Get(f.Base), -1, 0, int32_t(f.Off)});
    A.b(0xF3);
    A.RM(4, {0x0F, 0x10}, f.Xmm, TMem{RBP, RDX, 0, 0});  // movss x, [guest]
  }
  // (no move or load above writes a register of a constant: the head's values take others)
  for (const TXConst& c : H.XConsts)
    if (std::find(FXConsts.begin(), FXConsts.end(), c) == FXConsts.end()) {
      A.MovImm32(RAX, c.Imm);
      Sse(0x66, 0x6E, c.Xmm, RAX);  // movd xmm, eax
    }
  ReachR13(H);
  ReachSlots(H);
}

// The memory operand the translation checks itself (size and permission), if any.
bool TTranslator::Access(size_t j, uint32_t& ASize, uint8_t& ANeed) const {
  const TKVRInsnInfo& f = FInfo[j];
  ASize = f.Size;
  switch (f.Kind) {
    case K::Alu:
      if (f.Form == RM) ANeed = PermR;
      else if (f.Form == MR || f.Form == MI) ANeed = f.Op == OpCmp ? PermR : PermR | PermW;
      else return false;
      return true;
    case K::Mov:
      if (f.Form == RM) ANeed = PermR;
      else if (f.Form == MR || f.Form == MI) ANeed = PermW;
      else return false;
      return true;
    case K::Movx:
      ASize = f.SrcSize;
      ANeed = PermR;
      return f.Mem;
    case K::Not:
    case K::Shift:
      ANeed = PermR | PermW;
      return f.Mem;
    case K::Mul1:
    case K::Imul:
      ASize = 4;
      ANeed = PermR;
      return f.Mem;
    case K::Push:
      ASize = 4;
      ANeed = PermR;
      return f.Form == 1;
    case K::FLd:
    case K::FArith:
      ANeed = PermR;
      return true;
    case K::FSt:
      ANeed = PermW;
      return true;
    default:
      return false;
  }
}

// Whether instruction j may change guest register g (conservative).
bool TTranslator::Writes(size_t j, int g) const {
  const TKVRInsnInfo& f = FInfo[j];
  const TKVRDecoded& d = FBlock.Insns[j];
  const int dest = f.Size == 1 ? d.R1 >> 2 : d.R1;
  switch (f.Kind) {
    case K::Alu: return f.Op != OpCmp && (f.Form == RR || f.Form == RM || f.Form == RI) && dest == g;
    case K::Mov: return (f.Form == RR || f.Form == RM || f.Form == RI) && dest == g;
    case K::Movx: case K::Lea: case K::Imul: return d.R1 == g;
    case K::Not: case K::Shift: return !f.Mem && dest == g;
    case K::Mul1: return g == GuestEax || g == GuestEdx;
    case K::Cwd: return g == GuestEdx;
    case K::Push: case K::SubEsp: return g == GuestEsp;
    case K::Pop: return g == GuestEsp || d.R1 == g;
    case K::FStswAx: return g == GuestEax;
    case K::FLd: case K::FArith: case K::FSt: case K::FConst: case K::Nop: case K::Sahf: case K::Jmp: case K::Jcc:
      return false;
    default: return true;
  }
}

// At the first access through base g in a region, or at one past the instructions the last
// window covered: one test of the pages of every access through g from here up to the next
// change of g, when they lie within a page. Should it fail, the interpreter takes
// over at this instruction, which is exact; it then meets the fault where it lies.
void TTranslator::CheckWindow(size_t i, int g) {
  int64_t lo = 0, hi = 0;
  uint8_t need = 0;
  int count = 0;
  auto add = [&](int64_t a, int64_t b, uint8_t n) {
    lo = count ? std::min(lo, a) : a;
    hi = count ? std::max(hi, b) : b;
    need = uint8_t(need | n);
    ++count;
  };
  // A loop head or merge the window's code goes on to assumes ranges of its own: the window
  // takes them in, so bringing the head about tests nothing more.
  auto head = [&](size_t t) {
    if (!FHeader[t]) return;
    for (int p = 0; p < 3; ++p)
      if (const TChecked& c = FHeader[t]->Checked[g][p]; c.Valid) add(c.Lo, c.Hi, uint8_t(p + 1));
  };
  size_t j = i;
  for (; j < FBlock.Insns.size() && (j == i || !FStart[j]); ++j) {
    uint32_t size;
    uint8_t n;
    const TKVRDecoded& d = FBlock.Insns[j];
    if (Access(j, size, n) && d.Index == 8 && (d.Base == 8 ? 8 : d.Base) == g) {
      const int64_t a = g == 8 ? int64_t(uint32_t(d.Disp)) : int64_t(d.Disp);
      add(a, a + size, n);
    }
    if (FInfo[j].Kind == K::Jmp && d.Target) head(FTo[j]);
    if (g != 8 && Writes(j, g)) break;
    if (g == 8 && FInfo[j].Kind >= K::Jmp && FInfo[j].Kind <= K::Ret) break;
  }
  if (j < FBlock.Insns.size() && j > i && FStart[j]) {
    const K k = FInfo[j - 1].Kind;
    if (k != K::Jmp && k != K::Ret && k != K::Exit && k != K::CallLocal && k != K::Helper) head(j);
  }
  FWindowEnd[g] = j + 1;
  if (count < 2 || hi - lo > int64_t(GuestLayout::PageSize)) return;
  if (g == 8) A.MovImm32(RDX, uint32_t(lo));
  else A.RM(4, {0x8D}, RDX, TMem{Get(g), -1, 0, int32_t(lo)});
  Check(uint32_t(hi - lo), need, Stub(i));
  FChecked[g][need - 1] = TChecked{true, lo, hi};
}

void TTranslator::Analyse() {
  const size_t n = FBlock.Insns.size();
  FInfo.resize(n);
  for (size_t i = 0; i < n; ++i) FInfo[i] = DescribeInsn(FBlock.Insns[i]);
  // Jumps go straight to where a chain of unconditional jumps at their target leads (the
  // compiler's jumps to the end of an if or a loop, which jump on to the enclosing loop's head):
  // the jumps skipped change nothing but EIP, and a cycle of the new edges still has a backward
  // jump, which tests for a stop. (Not in blocks of x87 code, whose loops keep values in host
  // registers that the loop heads a first translation finds at their jumps back take over:
  // chains there lead to heads from places that know fewer of them.)
  FTo.assign(n, 0);
  const bool x87 = std::any_of(FInfo.begin(), FInfo.end(), [](const TKVRInsnInfo& f) {
    return f.Kind == K::FLd || f.Kind == K::FArith || f.Kind == K::FSt || f.Kind == K::FConst;
  });
  for (size_t i = 0; i < n; ++i) {
    if (!FBlock.Insns[i].Target) continue;
    size_t t = IndexOf(FBlock.Insns[i].Target);
    if (!x87 && (FInfo[i].Kind == K::Jmp || FInfo[i].Kind == K::Jcc))
      for (int hop = 0; hop < 8 && FInfo[t].Kind == K::Jmp && FBlock.Insns[t].Target; ++hop)
        t = IndexOf(FBlock.Insns[t].Target);
    FTo[i] = t;
  }
  // A division keeps the interpreter's divide-by-zero rule: its handler runs it, but for a
  // division of a single by a single or a 32-bit integer between fld m32 and fstp m32 with no
  // jump into it, which runs as SSE code (see below) and hands over where the divisor is zero.
  {
    std::vector<bool> target(n, false);
    for (const TKVRDecoded& d : FBlock.Insns)
      if (d.Target) target[IndexOf(d.Target)] = target[FTo[IndexOf(&d)]] = true;
    for (size_t i = 0; i < n; ++i) {
      if (FInfo[i].Kind != K::FArith || (FBlock.Insns[i].Sub != 6 && FBlock.Insns[i].Sub != 7)) continue;
      const bool sse = FBlock.Insns[i].Sub == 6 && (FInfo[i].Form == 0 || FInfo[i].Form == 4) && i > 0 &&
                       i + 1 < n && FInfo[i - 1].Kind == K::FLd && FInfo[i - 1].Form == 0 &&
                       FInfo[i + 1].Kind == K::FSt && FInfo[i + 1].Form == 0 && FInfo[i + 1].Imm3 && !target[i] &&
                       !target[i + 1];
      if (sse) continue;
      FInfo[i].Kind = K::Helper;
      FInfo[i].ReadsFlags = FInfo[i].WritesFlags = false;
    }
  }
  // Region starts: where the register cache is empty and the flags live in the CPU. Translated
  // code is entered there only.
  FStart.assign(n, false);
  FStart[0] = true;
  FCallTarget.assign(n, false);
  for (size_t i = 0; i < n; ++i) {
    const K k = FInfo[i].Kind;
    if (k == K::CallLocal && FBlock.Insns[i].Target) FCallTarget[IndexOf(FBlock.Insns[i].Target)] = true;
    if ((k == K::Jmp || k == K::Jcc || k == K::CallLocal) && FBlock.Insns[i].Target) FStart[FTo[i]] = true;
    if (i + 1 < n && (k == K::Jmp || k == K::Jcc || k == K::CallLocal || k == K::Ret || k == K::Exit || k == K::Helper))
      FStart[i + 1] = true;
  }
  // Starts that keep a region going: a place reached only from one forward jump or from the
  // fall-through of a conditional jump. Calls, returns, hand-overs and backward jumps arrive
  // where code is entered (the interpreter returns there, or the state is not known).
  {
    std::vector<uint8_t> preds(n, 0);
    std::vector<bool> entered(n, false);
    entered[0] = true;
    for (size_t i = 0; i < n; ++i) {
      const K k = FInfo[i].Kind;
      if ((k == K::Jmp || k == K::Jcc || k == K::CallLocal) && FBlock.Insns[i].Target) {
        const size_t t = FTo[i];
        preds[t] = uint8_t(std::min(preds[t] + 1, 2));
        if (k == K::CallLocal || t <= i) entered[t] = true;
      }
      if (i + 1 < n && k != K::Jmp && k != K::Ret) {
        preds[i + 1] = uint8_t(std::min(preds[i + 1] + 1, 2));
        if (k == K::CallLocal || k == K::Exit || k == K::Helper) entered[i + 1] = true;
      }
    }
    FInherit.assign(n, false);
    for (size_t i = 0; i < n; ++i)
      if (FStart[i] && !entered[i] && preds[i] == 1) {
        FStart[i] = false;
        FInherit[i] = true;
      }
    FSaved.assign(n, std::nullopt);
    FSavedLag.assign(n, 0);
    FSavedOwn.assign(n, false);
  }
  RotateLoops();
  // Single-precision sequences that run as SSE code: fld m32, then an add, multiply or subtract
  // with an m32 operand, or a divide by an m32 or m32int operand, and fstp m32, or fcomp m32 and
  // fnstsw ax; and fild m32int / fstp m32; no entry inside.
  FSse.assign(n, 0);
  for (size_t i = 0; i + 1 < n; ++i) {
    const TKVRInsnInfo &a = FInfo[i], &b = FInfo[i + 1];
    if (a.Kind == K::FLd && a.Form == 4 && b.Kind == K::FSt && b.Form == 0 && b.Imm3 && !FStart[i + 1]) {
      FSse[i] = 1;
      FSse[i + 1] = 2;
      FUsesSse = true;
      i += 1;
      continue;
    }
    if (i + 2 >= n) continue;
    const TKVRInsnInfo& c = FInfo[i + 2];
    const uint8_t sub = FBlock.Insns[i + 1].Sub;
    if (a.Kind != K::FLd || a.Form != 0 || b.Kind != K::FArith || (b.Form != 0 && !(b.Form == 4 && sub == 6)) ||
        FStart[i + 1] || FStart[i + 2])
      continue;
    const bool arith = (sub == 0 || sub == 1 || sub == 4 || sub == 6) && c.Kind == K::FSt && c.Form == 0 && c.Imm3;
    const bool compare = sub == 3 && c.Kind == K::FStswAx;
    if (!arith && !compare) continue;
    FSse[i] = 1;
    FSse[i + 1] = FSse[i + 2] = 2;
    FUsesSse = true;
    i += 2;
  }
  // Host x87 exception flags not yet joined: translated code enters clean (the entry joins
  // them), x87 instructions run natively and handlers may raise them, and returns join them, so
  // the code after a call starts clean. Forward jumps and fall-throughs into a region join them
  // too (once per entry of a loop that starts there); backward jumps and calls carry them.
  FHostX87.assign(n, false);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < n; ++i) {
      const K k = FInfo[i].Kind;
      const bool out = HostX87Out(i);
      // A call joins nothing on its way: the callee's region starts with what the caller has.
      auto flow = [&](size_t j, bool ACall = false) {
        if (out && j < n && (ACall || !(FStart[j] && j > i)) && !FHostX87[j]) {
          FHostX87[j] = true;
          changed = true;
        }
      };
      if (k == K::CallLocal) {
        flow(FTo[i], true);
      } else if (k == K::Jmp) {
        flow(FlowTo(i));
      } else if (k == K::Jcc) {
        flow(FlowTo(i));
        flow(i + 1);
      } else if (k != K::Ret && k != K::Exit) {
        flow(i + 1);
      }
    }
  }
  // A conditional jump right after an ALU instruction uses the host flags of that instruction.
  FFused.assign(n, false);
  for (size_t i = 1; i < n; ++i)
    FFused[i] = FInfo[i].Kind == K::Jcc && !FStart[i] && FInfo[i - 1].Kind == K::Alu;
  // Flags liveness: the lazy record is stored only where some path may read it.
  // A sahf right before a conditional jump on CF and ZF, with no reader of the flags after the
  // jump, runs direct: the jump tests AH and the lazy record is left as it was, so neither
  // reads the record. Candidates whose jump turns out to have a reader after it are dropped and
  // the liveness worked out again.
  FPermsStay = std::none_of(FInfo.begin(), FInfo.end(), [&](const TKVRInsnInfo& f) {
    const uint8_t op = FBlock.Insns[size_t(&f - FInfo.data())].Op;
    return f.Kind == K::Helper && (op == 0xE8 || op == 0xFF || op == 0x9A || op == 0xCD);
  });
  FSahfDirect.assign(n, false);
  for (size_t i = 0; i + 1 < n; ++i)
    FSahfDirect[i] = FInfo[i].Kind == K::Sahf && FInfo[i + 1].Kind == K::Jcc && !FStart[i + 1] &&
                     FInfo[i + 1].Op >= 0x2 && FInfo[i + 1].Op <= 0x7;
  for (bool again = true; again;) {
    std::vector<bool> reads(n), kills(n), liveIn(n, false);
    for (size_t i = 0; i < n; ++i) {
      const TKVRInsnInfo& f = FInfo[i];
      switch (f.Kind) {
        case K::Alu: case K::SubEsp: case K::Mul1: case K::Imul: kills[i] = true; break;
        case K::Shift: kills[i] = f.Form == 0 || (f.Form == 1 && (FBlock.Insns[i].Imm & 31) != 0); break;
        case K::Helper:
          reads[i] = f.ReadsFlags;
          kills[i] = f.WritesFlags;
          break;
        case K::Jcc: reads[i] = !FFused[i] && !(i > 0 && FSahfDirect[i - 1]); break;
        case K::Sahf: reads[i] = !FSahfDirect[i]; break;
        case K::Exit: case K::Ret: reads[i] = true; break;
        default: break;
      }
    }
    FLiveOut.assign(n, true);
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = n; i-- > 0;) {
        const K k = FInfo[i].Kind;
        bool out;
        // A call passes the flags to its target, whose code reads them or not.
        if (k == K::Jmp || k == K::CallLocal) out = liveIn[FlowTo(i)];
        else if (k == K::Jcc) out = liveIn[FlowTo(i)] || (i + 1 < n && liveIn[i + 1]);
        else out = i + 1 >= n || liveIn[i + 1];
        const bool in = reads[i] || (!kills[i] && out);
        FLiveOut[i] = out;
        if (in != liveIn[i]) {
          liveIn[i] = in;
          changed = true;
        }
      }
    }
    FLiveIn = liveIn;
    again = false;
    for (size_t i = 0; i + 1 < n; ++i)
      if (FSahfDirect[i] && FLiveOut[i + 1]) {
        FSahfDirect[i] = false;
        again = true;
      }
  }
}

// The loops to run rotated (FStep): a step h of at most 8 moves and ALU instructions (no jump
// into it, ESP and EBP unchanged), after the loop's entry jump to the test t = the step's end
// and before it, and only jumps back to the step: unconditional ones, or conditional ones on the
// flags of the ALU instruction before them. Not in blocks of x87 code.
void TTranslator::RotateLoops() {
  const size_t n = FBlock.Insns.size();
  FStep.assign(n, 0);
  FRotated.assign(n, 0);
  if (std::any_of(FInfo.begin(), FInfo.end(), [](const TKVRInsnInfo& f) { return f.Kind >= K::FLd; })) return;
  for (size_t h = 1; h + 1 < n; ++h) {
    const size_t e = h - 1;
    if (FInfo[e].Kind != K::Jmp || !FBlock.Insns[e].Target || FTo[e] <= h || FTo[e] > h + 8) continue;
    const size_t t = FTo[e];
    bool ok = FStart[h] && FStart[t];
    for (size_t j = h; j < t && ok; ++j) {
      const K k = FInfo[j].Kind;
      ok = (j == h || (!FStart[j] && !FInherit[j])) && (k == K::Mov || k == K::Alu || k == K::Lea || k == K::Nop) &&
           !Writes(j, GuestEsp) && !Writes(j, GuestEbp);
    }
    bool back = false;
    for (size_t j = 0; j < n && ok; ++j) {
      const K k = FInfo[j].Kind;
      if (!FBlock.Insns[j].Target || FTo[j] != h) continue;
      ok = j >= t && (k == K::Jmp || (k == K::Jcc && !FStart[j] && FInfo[j - 1].Kind == K::Alu));
      back = true;
    }
    if (!ok || !back) continue;
    for (size_t j = t; j < n; ++j)
      if (FBlock.Insns[j].Target && FTo[j] == h && FInfo[j].Kind != K::CallLocal) {
        FStep[j] = h;
        FTo[j] = t;
      }
    FRotated[t] = h;
  }
}

void TTranslator::EmitAlu(size_t i, const TKVRDecoded& d, const TKVRInsnInfo& f) {
  const int S = f.Size, F = f.Form, O = f.Op;
  const bool live = FLiveOut[i];
  if (live && O == OpCmp && S == 4 && F != RM && i + 1 < FBlock.Insns.size() && FFused[i + 1]) {
    const size_t t = FTo[i + 1];
    const bool taken = FLiveIn[t], fall = i + 2 >= FBlock.Insns.size() || FLiveIn[i + 2];
    if (t > i + 1 && taken != fall) {
      int a = RAX;  // (the first operand's register, where one is known to hold it)
      if (F == MI || F == MR) {
        MemOperand(d, 4, PermR, i);
        if (const TFact* known = FactAt(); known && known->Reg >= 0) a = FactHost(*known);
        else LoadMemKnown(4, RAX);
      } else {
        a = Get(d.R1);
      }
      FRecord = TEdgeRecord{i + 1, taken ? 1 : 2, F == RR || F == MR ? Get(d.R2) : -1, d.Imm, a};
      if (FRecord.B >= 0) {
        A.RR(4, {0x39}, FRecord.B, a);  // cmp a, b
      } else {
        const bool b8 = int32_t(d.Imm) >= -128 && int32_t(d.Imm) <= 127;
        A.RR(4, {uint8_t(b8 ? 0x83 : 0x81)}, 7, a);  // cmp a, imm
        if (b8) A.b(uint8_t(d.Imm));
        else A.d32(d.Imm);
      }
      return;
    }
  }
  if (EmitAluOnSlot(i, d, f)) return;
  // cmp runs as sub: the same flags, and the difference the lazy record keeps.
  static const uint8_t base[6] = {0x00, 0x08, 0x20, 0x28, 0x30, 0x28};
  // With no lazy record to keep, 32-bit register operands are worked on in place.
  if (!live && S == 4 && (F == RR || F == RI)) {
    const int dst = Get(d.R1);
    if (F == RR) {
      A.RR(4, {uint8_t(O == OpCmp ? 0x39 : base[O] + 1)}, Get(d.R2), dst);
    } else {
      const bool b8 = int32_t(d.Imm) >= -128 && int32_t(d.Imm) <= 127;
      A.RR(4, {uint8_t(b8 ? 0x83 : 0x81)}, (O == OpCmp ? 0x38 : base[O]) >> 3, dst);
      if (b8) A.b(uint8_t(d.Imm));
      else A.d32(d.Imm);
    }
    if (O != OpCmp) Def(d.R1);
    return;
  }
  if (F == RM || F == MR || F == MI) MemOperand(d, uint32_t(S), (F == RM || O == OpCmp) ? PermR : PermR | PermW, i);
  // A 32-bit compare with a memory operand and no lazy record to keep: one host compare, on the
  // register or constant known to hold the memory operand where there is one.
  if (!live && S == 4 && O == OpCmp && F != RI) {
    const TFact* known = FactAt();
    int mem = -1;
    if (known && known->Reg >= 0) {
      mem = FactHost(*known);
    } else if (known) {
      A.MovImm32(RAX, known->Imm);
      mem = RAX;
    }
    const int reg = F == MI ? -1 : Get(F == RM ? d.R1 : d.R2);
    const bool b8 = int32_t(d.Imm) >= -128 && int32_t(d.Imm) <= 127;
    if (F == MI && mem >= 0) A.RR(4, {uint8_t(b8 ? 0x83 : 0x81)}, 7, mem);
    else if (F == MI) A.RM(4, {uint8_t(b8 ? 0x83 : 0x81)}, 7, Guest());
    else if (mem >= 0) A.RR(4, {0x39}, F == RM ? mem : reg, F == RM ? reg : mem);  // cmp r/m32, r32
    else A.RM(4, {uint8_t(F == RM ? 0x3B : 0x39)}, reg, Guest());
    if (F == MI && b8) A.b(uint8_t(d.Imm));
    else if (F == MI) A.d32(d.Imm);
    return;
  }
  // A byte or word compare with a constant and no lazy record to keep: one host compare.
  if (!live && S != 4 && O == OpCmp && F == MI) {
    A.RM(S, {uint8_t(S == 1 ? 0x80 : 0x81)}, 7, Guest());
    A.b(uint8_t(d.Imm));
    if (S == 2) A.b(uint8_t(d.Imm >> 8));
    return;
  }
  // 32-bit arithmetic on memory works in r13, which then keeps the result (KeepInR13).
  const int acc = S == 4 && (F == MR || F == MI) && O != OpCmp ? 13 : RAX;
  if (acc == 13 && std::any_of(FPending.begin(), FPending.end(), [](const TPending& p) { return p.Gpr && p.Xmm == 13; })) {
    FreeR13();  // (the operand, if it is the slot whose store waits in r13, is then read from memory)
  }
  const bool defer = live && acc == 13 && (F == MI || F == MR) && (O == OpAdd || O == OpSub) && DeferRecord(i);
  // An add or subtract of a constant with no lazy record to keep, on memory a register is
  // known to hold: one lea into r13.
  if (const TFact* known = acc == 13 && !live && F == MI && (O == OpAdd || O == OpSub) ? FactAt() : nullptr;
      known && known->Reg >= 0) {
    const int32_t k = O == OpAdd ? int32_t(d.Imm) : int32_t(0u - d.Imm);
    A.RM(4, {0x8D}, 13, TMem{FactHost(*known), -1, 0, k});  // lea r13d, [reg + k]
    StoreMem(4, 13);
    KeepInR13(13);
    return;
  }
  if (F == MR || F == MI) LoadMemKnown(S, acc);
  else LoadReg(S, d.R1, RAX);
  const uint32_t mask = S == 1 ? 0xFFu : S == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  if (S == 4 && (F == RI || F == MI)) {  // the immediate stays in the instruction
    if (live && !defer) {
      A.RM(4, {0x89}, acc, Cpu(FOffFlA));
      A.RM(4, {0xC7}, 0, Cpu(FOffFlB));
      A.d32(d.Imm);
    }
    const bool b8 = int32_t(d.Imm) >= -128 && int32_t(d.Imm) <= 127;
    A.RR(4, {uint8_t(b8 ? 0x83 : 0x81)}, base[O] >> 3, acc);
    if (b8) A.b(uint8_t(d.Imm));
    else A.d32(d.Imm);
  } else {
    // (a 32-bit register operand is taken from its host register)
    int src = RCX;
    if ((F == RR || F == MR) && S == 4) src = Get(d.R2);
    else if (F == RR || F == MR) LoadReg(S, d.R2, RCX);
    else if (F == RM) LoadMemKnown(S, RCX);
    else A.MovImm32(RCX, d.Imm & mask);
    if (live && !defer) A.RM(4, {0x89}, acc, Cpu(FOffFlA));
    if (live) A.RM(4, {0x89}, src, Cpu(FOffFlB));
    A.RR(S, {uint8_t(base[O] + (S == 1 ? 0 : 1))}, src, acc);
  }
  if (live && !defer) {
    A.RM(4, {0x89}, acc, Cpu(FOffFlRes));
    StoreFlagsKind(O == OpAdd ? KVRFlAdd : (O == OpSub || O == OpCmp) ? KVRFlSub : KVRFlLogic, S);
  }
  if (O == OpCmp) return;
  if (F == MR || F == MI) {
    StoreMem(S, acc);
    if (S == 4) KeepInR13(acc);
    if (defer) FDefer = TDeferred{true, O == OpAdd ? KVRFlAdd : KVRFlSub, d.Imm, F == MR};
  } else {
    StoreReg(S, d.R1, RAX);
  }
}

void TTranslator::EmitShift(size_t i, const TKVRDecoded& d, const TKVRInsnInfo& f) {
  const int S = f.Size;
  const bool left = f.Op != 0;
  if (f.Mem) MemOperand(d, uint32_t(S), PermR | PermW, i);
  const uint32_t n = f.Form == 0 ? 1u : (d.Imm & 31);
  if (f.Form != 2 && n == 0) return;
  if (f.Mem) LoadMem(S, RAX);
  else LoadReg(S, d.R1, RAX);
  int skip = -1;
  if (f.Form == 2) {
    A.Mov32(RCX, Get(GuestEcx));
    A.RR(4, {0x83}, 4, RCX);  // and ecx, 31
    A.b(31);
    skip = A.NewLabel();
    A.Jcc(0x4, skip);
  }
  const bool live = FLiveOut[i];
  if (live) {
    A.RM(4, {0x89}, RAX, Cpu(FOffFlA));
    if (f.Form == 2) {
      A.RM(4, {0x89}, RCX, Cpu(FOffFlB));
    } else {
      A.RM(4, {0xC7}, 0, Cpu(FOffFlB));
      A.d32(n);
    }
  }
  const int ext = left ? 4 : 5;
  if (f.Form == 2) {
    A.RR(S, {uint8_t(S == 1 ? 0xD2 : 0xD3)}, ext, RAX);
  } else {
    A.RR(S, {uint8_t(S == 1 ? 0xC0 : 0xC1)}, ext, RAX);
    A.b(uint8_t(n));
  }
  if (live) {
    A.RM(4, {0x89}, RAX, Cpu(FOffFlRes));
    StoreFlagsKind(left ? KVRFlShl : KVRFlShr, S);
  }
  if (f.Mem) StoreMem(S, RAX);
  else StoreReg(S, d.R1, RAX);
  if (skip >= 0) {
    // Both paths leave the same registers dirty: the store above marks only what the load had.
    A.Bind(skip);
  }
}

// The code a call to t runs up to its returns, exits, backward jumps and calls that test for a
// stop (those test for one themselves), in ASeen; false where it reaches another call, the block's
// end or a jump to an address not known here.
bool TTranslator::ReachesUntested(size_t t, std::vector<bool>& ASeen) const {
  const size_t n = FBlock.Insns.size();
  ASeen.assign(n, false);
  std::vector<size_t> todo{t};
  while (!todo.empty()) {
    const size_t j = todo.back();
    todo.pop_back();
    if (j >= n) return false;
    if (ASeen[j]) continue;
    ASeen[j] = true;
    const K k = FInfo[j].Kind;
    if (k == K::Ret || k == K::Exit) continue;
    if (k == K::CallLocal) {
      if (!FCallTests[j] || !FBlock.Insns[j].Target) return false;
      continue;
    }
    if (k == K::Jmp || k == K::Jcc) {
      if (!FBlock.Insns[j].Target) return false;
      if (FTo[j] > j) todo.push_back(FTo[j]);
      if (k == K::Jmp) continue;
    }
    todo.push_back(j + 1);
  }
  return true;
}

// Which calls test for a stop (FCallTests). A call needs no test where the code it runs (up to
// the tests of ReachesUntested) holds no other call without one, and it lies in no such code of
// another call without one: a run with no test then goes down one call at most below the calls
// it returns through (one host pair each, and so bounded) before it returns or tests, and each
// level runs forward only.
void TTranslator::PlanCallStopTests() {
  const size_t n = FBlock.Insns.size();
  FCallTests.assign(n, true);
  std::vector<std::vector<bool>> untested;  // the code of each call found to need no test
  std::vector<bool> seen;
  for (size_t i = 0; i < n; ++i) {
    if (FInfo[i].Kind != K::CallLocal || !FBlock.Insns[i].Target) continue;
    FCallTests[i] = false;  // (so that a call reaching itself fails)
    const bool inOther = std::any_of(untested.begin(), untested.end(), [&](const std::vector<bool>& v) { return v[i]; });
    if (!inOther && ReachesUntested(FTo[i], seen)) untested.push_back(seen);
    else FCallTests[i] = true;
  }
}

// A forward jump to a short run of moves and pops that ends in a return (a function's shared
// end), which the jump runs a copy of instead: the index of that return, else 0. Not in code
// that uses the x87 or where the run is entered other than at its start.
size_t TTranslator::CopiedTail(size_t i) const {
  if (FInfo[i].Kind != K::Jmp || !FBlock.Insns[i].Target || FUsesSse) return 0;
  const size_t t = FTo[i];
  if (t <= i || !FStart[t] || JoinsOnEdge(i, t)) return 0;
  return TailRun(t);
}

// The return that ends the run of at most 6 moves and pops from t on, entered at t alone, else 0.
size_t TTranslator::TailRun(size_t t) const {
  const size_t n = FBlock.Insns.size();
  for (size_t j = t; j < n && j < t + 6; ++j) {
    const K k = FInfo[j].Kind;
    if ((j > t && (FStart[j] || FInherit[j])) || FSse[j] || FHostX87[j] || HostX87Out(j)) return 0;
    if (k == K::Ret) return j;
    if (k != K::Mov && k != K::Pop) return 0;
  }
  return 0;
}

// The move before a function's shared end at t falls into it: its run (TailRun), else 0. With a
// record waiting, the fall-through runs a copy of the run too (EmitFallTailCopy).
size_t TTranslator::FallTail(size_t t) const {
  if (t == 0 || !FStart[t] || FUsesSse || FInfo[t - 1].Kind != K::Mov || JoinsOnEdge(t - 1, t)) return 0;
  return TailRun(t);
}

bool TTranslator::EmitFallTailCopy(size_t t) {
  if (!FDefer.On || FHeader[t] || !FallTail(t)) return false;
  EmitRun(t, FallTail(t));
  FDefer = {};  // (the return wrote it on its way out, or went back to a call that reads none)
  return true;
}

// The copy of CopiedTail's run at jump i, which goes on with what is known at the jump (the
// lazy record that DeferRecord or DeferEdgeRecord keep waiting too).
bool TTranslator::EmitTailCopy(size_t i) {
  const size_t end = CopiedTail(i);
  if (!end) return false;
  EmitRun(FTo[i], end);
  return true;
}

// The instructions from AFrom to ATo, going on with what is known here.
void TTranslator::EmitRun(size_t AFrom, size_t ATo) {
  const bool inRun = FInRun;
  FInRun = true;
  for (size_t j = AFrom; j <= ATo; ++j) {
    FQuiet = Quiet(j);
    if (!FQuiet) SettleBefore(j);
    EmitInsn(j);
  }
  FInRun = inRun;
}

// The record of a compare with a constant whose fall-through edge alone needs it, where that
// edge reaches a return through instructions that keep a waiting record (KeepsDeferred): it
// waits as DeferRecord's do, with the difference in r13, and the host return to a translated
// call writes none.
bool TTranslator::DeferEdgeRecord(size_t i, const TEdgeRecord& r) {
  if (r.B >= 0 || FDefer.On) return false;
  const size_t n = FBlock.Insns.size();
  size_t j = i + 1;
  for (int steps = 0; j < n && steps < 16 && KeepsDeferred(j) && FInfo[j].Kind != K::Ret; ++steps)
    j = FInfo[j].Kind == K::Jmp ? CopiedTail(j) : j + 1;
  if (j >= n || FInfo[j].Kind != K::Ret || !KeepsDeferred(j)) return false;
  FreeR13();
  A.RM(4, {0x8D}, 13, TMem{r.A, -1, 0, -int32_t(r.Imm)});  // lea r13d, [a - imm]: the difference
  FDefer = TDeferred{true, KVRFlSub, r.Imm};
  return true;
}

// The host half of a translated call before its host call, which the return checks: a
// quadword of the caller's EBP (low half) and the guest return address (high half), as a
// frame's saved EBP and return address lie in guest memory; above it ESP + AEsp, the ESP the
// return is to leave (EspAfterReturn). A host return taken only where all three match leaves
// the continuation nothing to test. (The return reads each half alone, as each was stored.)
void TTranslator::PushReturnPair(int AEbp, uint32_t AGuest, uint32_t AEsp) {
  static_assert(GuestLayout::CodeEnd <= 0x80000000u);
  A.RM(4, {0x8D}, RAX, TMem{Get(GuestEsp), -1, 0, int32_t(AEsp)});  // lea eax, [esp + AEsp]
  A.b(0x50);  // push rax
  if (AEbp >= 8) A.b(0x41);
  A.b(uint8_t(0x50 + (AEbp & 7)));       // push ebp's register (its upper half is overwritten:)
  A.RM(4, {0xC7}, 0, TMem{4, -1, 0, 4});  // mov dword [rsp + 4], the guest return address
  A.d32(AGuest);
}

// The ESP a return of the call to t leaves, as an offset from ESP after the call's push: 4 plus
// what every return the callee's own code reaches pops (its calls' continuations included); none
// where they differ or the code leaves by a jump not known here.
std::optional<uint32_t> TTranslator::EspAfterReturn(size_t t) const {
  const size_t n = FBlock.Insns.size();
  std::vector<bool> seen(n, false);
  std::vector<size_t> todo{t};
  std::optional<uint32_t> imm;
  while (!todo.empty()) {
    const size_t j = todo.back();
    todo.pop_back();
    if (j >= n) return std::nullopt;
    if (seen[j]) continue;
    seen[j] = true;
    const K k = FInfo[j].Kind;
    if (k == K::Exit) continue;
    if (k == K::Ret) {
      if (imm && *imm != FBlock.Insns[j].Imm) return std::nullopt;
      imm = FBlock.Insns[j].Imm;
      continue;
    }
    if (k == K::Jmp || k == K::Jcc) {
      if (!FBlock.Insns[j].Target) return std::nullopt;
      todo.push_back(FTo[j]);
      if (k == K::Jmp) continue;
    }
    todo.push_back(j + 1);
  }
  if (!imm || *imm > 0x1000) return std::nullopt;
  return 4 + *imm;
}

// A host return to the call whose continuation has the pair's ESP goes on at c's code with
// the stack room known at the call, moved to that ESP (AK, c's header, gets it).
void TTranslator::ContinueWithEsp(uint32_t AEsp, TKnown& AK) const {
  // [ESP - room, ESP + above) at the call lies on the stack; the pair's ESP lies AEsp above.
  if (FStackAbove >= AEsp) {
    AK.StackRoom = FStackRoom + AEsp;
    AK.StackAbove = FStackAbove - AEsp;
  }
}

// Below the saved registers of a run, a pair that no return matches: its ESP is 0, which no
// return leaves (the stack lies far above it), so a return finds either a translated call's
// pair or this one on top, with no test of where the run's frame starts.
void TTranslator::PushFramePair() {
  A.b(0x6A);  // push 0: the ESP
  A.b(0x00);
  A.b(0x6A);  // push -1
  A.b(0xFF);
}

// The bytes a run of pushes from instruction i takes below ESP: its pushes, the push of a call
// that ends it (its index in ACall), and the frames sub esp makes between them.
uint32_t TTranslator::PushRun(size_t i, size_t* ACall) const {
  uint32_t run = 0;
  for (size_t j = i; j < FBlock.Insns.size() && (j == i || !FStart[j]) && run < 256; ++j) {
    const K k = FInfo[j].Kind;
    if (k == K::Push || k == K::CallLocal) run += 4;
    // The frame a sub esp makes after the pushes is part of the run, and so are the pushes
    // after it.
    const bool frame = k == K::SubEsp && FBlock.Insns[j].Imm <= GuestLayout::PageSize;
    if (frame) run += FBlock.Insns[j].Imm;
    if (k == K::CallLocal && ACall) *ACall = j;
    if (k == K::CallLocal || (k != K::Push && !frame && Writes(j, GuestEsp))) break;
  }
  return std::max(run, 4u);
}

// The room below ESP that a call target entered by translated calls (CallEntered) takes from its
// callers: the run of pushes it starts with. Its callers' runs test it with theirs, and the way in
// from elsewhere tests it there; 0 where the target does not start with a push.
uint32_t TTranslator::CalleeRoom(size_t t) const { return FInfo[t].Kind == K::Push ? PushRun(t) : 0; }

// Whether call target t takes the dword 8 above its entry ESP in r13: the first argument of
// push arg; push link; call, which its frame (push ebp; mov ebp, esp) reads at [ebp+12]. So
// that the callee reads it from the register the caller pushed it from, and not back from the
// store just made (the processor would forward that store, at a few cycles on every call), each
// translated call of t is of that shape and leaves the pushed value in r13 (KeepArgInR13, or
// a load at the call), and the way in from elsewhere, whose room test takes the argument too,
// loads it.
bool TTranslator::ArgInR13(size_t t) {
  const size_t n = FBlock.Insns.size();
  if (FArgInR13.empty()) FArgInR13.assign(n, -1);
  if (FArgInR13[t] >= 0) return FArgInR13[t] != 0;
  bool ok = CallEntered(t) && t + 1 < n && FInfo[t].Kind == K::Push && FInfo[t].Form == 0 &&
            FBlock.Insns[t].R1 == GuestEbp && FInfo[t + 1].Kind == K::Mov && FInfo[t + 1].Form == RR &&
            FInfo[t + 1].Size == 4 && FBlock.Insns[t + 1].R1 == GuestEbp && FBlock.Insns[t + 1].R2 == GuestEsp &&
            FrameArgs(t) >= 12;
  for (size_t j = 0; ok && j < n; ++j)
    if (FInfo[j].Kind == K::CallLocal && FBlock.Insns[j].Target && FTo[j] == t)
      ok = j >= 2 && FInfo[j - 1].Kind == K::Push && FInfo[j - 2].Kind == K::Push && !FStart[j - 1] && !FStart[j];
  FArgInR13[t] = ok ? 1 : 0;
  return ok;
}

// Whether the push at i pushes the argument of a call of a target that takes it in r13
// (ArgInR13).
bool TTranslator::ArgPush(size_t i) {
  const size_t c = i + 2;
  return FInfo[i].Kind == K::Push && c < FBlock.Insns.size() && FInfo[c].Kind == K::CallLocal && FBlock.Insns[c].Target &&
         FInfo[i + 1].Kind == K::Push && !FStart[i + 1] && !FStart[c] && ArgInR13(FTo[c]);
}

// After the push at i of the value in host register AValue (or AImm where AValue < 0): where it
// is such an argument (ArgPush), r13 gets it too, unless r13 holds a waiting record (the call
// then loads it).
void TTranslator::KeepArgInR13(size_t i, int AValue, uint32_t AImm) {
  if (!ArgPush(i)) return;
  if (AValue != 13) {
    if (FDefer.On) return;
    FreeR13();
    if (AValue >= 0) A.Mov32(13, AValue);
    else A.MovImm32(13, AImm);
  }
  FArgPush = i;
}

// ARun bytes below ESP, and AArgs above, lie on the CPU's own stack (always read-write), or the
// interpreter runs instruction i.
void TTranslator::TestStackRoom(size_t i, uint32_t ARun, uint32_t AArgs) {
  // Where ESP and the bytes above it are known to lie on the stack, the test of the limit is the
  // only one: stacks lie at StackBase and above, past a gap, so that ESP - ARun cannot wrap. It
  // takes in a move of ESP still to come in a run of pushes (FEspLag); the other tests make it.
  static_assert(GuestLayout::StackBase + GuestLayout::StackGap > 0x10000u);
  const bool known = FStackAbove >= std::max<uint32_t>(AArgs, 1) && ARun < 0x10000u;
  if (!known) CatchUpEsp();
  const int esp = FEspLag ? HostOf[GuestEsp] : Get(GuestEsp);
  const int stub = Stub(i);
  A.RM(4, {0x8D}, RDX, TMem{esp, -1, 0, -int32_t(ARun + FEspLag)});
  A.RM(4, {0x3B}, RDX, Cpu(FOffStackLow));
  A.Jcc(0x2, stub);  // below the limit
  if (known) return;
  // Between the limit and the top of the CPU's own stack the pages are read-write; anywhere
  // else the interpreter runs the push.
  if (AArgs == 0) {
    A.RR(4, {0x39}, esp, RDX);
    A.Jcc(0x7, stub);  // wrapped
    A.RM(4, {0x3B}, esp, Cpu(FOffStackTop));
    A.Jcc(0x7, stub);
  } else {
    // The return address and arguments above ESP that the frame reads are tested too.
    A.RM(4, {0x8D}, RCX, TMem{esp, -1, 0, int32_t(AArgs)});
    A.RR(4, {0x39}, RCX, RDX);  // cmp edx, ecx: a wrap on either side
    A.Jcc(0x7, stub);
    A.RM(4, {0x3B}, RCX, Cpu(FOffStackTop));
    A.Jcc(0x7, stub);
  }
}

// The first push of a run (pushes, and the push of a call, with nothing else changing ESP in
// between) tests the room of the whole run; the others then store without a test. Without AMove
// the host register of ESP is left 4 above the new ESP, for the caller to set at once.
void TTranslator::EmitStackPush(size_t i, int AValue, uint32_t AImm, bool AMove) {
  EaInEdx();  // edx is the stack slot here
  uint32_t room = FStackRoom, above = FStackAbove;
  // A run that ends in a translated call to a target whose push takes its room from its
  // translated callers (CalleeRoom) tests that room too, and so does the call's push where the
  // room known is short of it.
  size_t call = SIZE_MAX;
  uint32_t run = PushRun(i, &call), extra = 0;
  if (call != SIZE_MAX && CallEntered(FTo[call])) extra = CalleeRoom(FTo[call]);
  const bool test = room < 4 || (call == i && room < 4 + extra);
  const int esp = FEspLag ? HostOf[GuestEsp] : Get(GuestEsp);
  if (test) {
    run += extra;
    const uint32_t args = FrameArgs(i);
    TestStackRoom(i, run, args);
    room = run;
    above = std::max(above, args);
  }
  // The slot lies in the tested room, so that the host adds the guest base to ESP - 4 directly.
  ClearFacts();
  const int32_t at = -4 - int32_t(FEspLag);
  if (AValue >= 0) {
    A.RM(4, {0x89}, AValue, TMem{esp, RBP, 0, at});
  } else {
    A.RM(4, {0xC7}, 0, TMem{esp, RBP, 0, at});
    A.d32(AImm);
  }
  const uint32_t lag = FEspLag + 4;
  Def(GuestEsp);
  FEspLag = 0;
  // (a call whose callee runs in place leaves the move to the callee's frame set-up, which sets
  // ESP and EBP from it at once)
  if (AMove && (LagsNext(i) || (FInfo[i].Kind == K::CallLocal && RunsInPlace(i)))) FEspLag = lag;
  else if (AMove) A.RM(4, {0x8D}, esp, TMem{esp, -1, 0, -int32_t(lag)});
  FStackRoom = room - 4;
  FStackAbove = above + 4;
  KeepArgInR13(i, AValue, AImm);
}

// Whether the push of EBP at j sets up a frame: mov ebp, esp follows it.
bool TTranslator::FramePrologueAt(size_t j) const {
  if (j + 1 >= FBlock.Insns.size()) return false;
  const TKVRInsnInfo& f = FInfo[j + 1];
  const TKVRDecoded& d = FBlock.Insns[j + 1];
  return f.Kind == K::Mov && f.Form == RR && f.Size == 4 && d.R1 == GuestEbp && d.R2 == GuestEsp;
}

// Whether the push at i leaves ESP's move to the next instruction: a push reached from i alone
// whose operand does not read ESP (nor EBP pushed as a frame's set-up), or the push of a call.
bool TTranslator::LagsNext(size_t i) const {
  const size_t j = i + 1;
  if (FInfo[i].Kind != K::Push || j >= FBlock.Insns.size() || FStart[j] || FInherit[j] || FSse[j]) return false;
  const TKVRInsnInfo& f = FInfo[j];
  const TKVRDecoded& d = FBlock.Insns[j];
  if (f.Kind == K::CallLocal) return true;
  if (f.Kind != K::Push) return false;
  if (f.Form == 0 && d.R1 == GuestEbp) return !FramePrologueAt(j);  // (a static link, not a frame's)
  if (f.Form == 0) return d.R1 != GuestEsp;
  if (f.Form == 1) return d.Base != GuestEsp && d.Index != GuestEsp;
  return true;
}

// Whether instruction i may run with ESP's move still to come (FEspLag): it reads ESP only
// through Get, which makes the move, and writes it not at all, or as a push or a call's push
// (EmitStackPush takes the move in), or as a frame end that sets it from EBP; or it is a
// conditional jump on the host flags forward to a place it alone enters, which goes on with the
// move still to come (FSavedLag), or a jump whose target's shared end is copied here.
bool TTranslator::KeepsEspLag(size_t i) const {
  // (A region start in the run of code makes the move first; its copies run here with it.)
  if (FSse[i] || FHostX87[i]) return false;
  const K k = FInfo[i].Kind;
  if (k == K::Push || k == K::CallLocal) return true;
  if ((k == K::Mov || k == K::Pop) && FrameEnd(i)) return true;
  if (k == K::Jcc) return FFused[i] && !FStep[i] && FTo[i] > i && FInherit[FTo[i]] && !FStart[FTo[i]];
  if (k == K::Jmp) return !FStep[i] && CopiedTail(i);  // (the copy of the shared end runs here)
  return (k == K::Mov || k == K::Alu || k == K::Lea || k == K::Movx || k == K::Nop) && !Writes(i, GuestEsp);
}

// Whether call target t starts with a frame's set-up (push ebp; mov ebp, esp; sub esp, n), so
// that its frame ends may trust the host pair on top (FOwnPair): its way in from elsewhere then
// pushes a pair that no return matches. Not where code jumps or falls into t: each such way in
// would leave a pair on the host stack that only a return drops.
bool TTranslator::OwnsPair(size_t t) {
  const size_t n = FBlock.Insns.size();
  if (FOwnsPair.empty()) FOwnsPair.assign(n, -1);
  if (FOwnsPair[t] >= 0) return FOwnsPair[t] != 0;
  const K prev = t ? FInfo[t - 1].Kind : K::Exit;
  bool ok = CallEntered(t) && t + 2 < n && FInfo[t].Kind == K::Push && FInfo[t].Form == 0 &&
            FBlock.Insns[t].R1 == GuestEbp && FramePrologueAt(t) && FInfo[t + 2].Kind == K::SubEsp &&
            (prev == K::Jmp || prev == K::Ret || prev == K::Exit);
  for (size_t j = 0; ok && j < n; ++j)
    ok = !((FInfo[j].Kind == K::Jmp || FInfo[j].Kind == K::Jcc) && FBlock.Insns[j].Target && FTo[j] == t);
  FOwnsPair[t] = ok ? 1 : 0;
  return ok;
}

// Whether instruction i leaves a frame's EBP, and its saved EBP and return address, as they are:
// it writes neither ESP nor EBP, and memory through EBP alone, below the saved EBP or above the
// return address. (A frame end that runs as one step ends the frame: EmitReturn.)
bool TTranslator::KeepsOwnPair(size_t i) const {
  const K k = FInfo[i].Kind;
  if ((k == K::Mov || k == K::Pop) && FrameEnd(i)) return true;
  if (k == K::Helper || FHostX87[i] || Writes(i, GuestEsp) || Writes(i, GuestEbp)) return false;
  uint32_t size;
  uint8_t need;
  if (!Access(i, size, need) || !(need & PermW)) return true;
  const TKVRDecoded& d = FBlock.Insns[i];
  return d.Base == GuestEbp && d.Index == 8 && (int64_t(d.Disp) + size <= 0 || int64_t(d.Disp) >= 8);
}

// A function's frame set-up at i: push ebp; mov ebp, esp; sub esp, n, with no reader of the
// flags the subtraction leaves and the instructions after i reached from i alone: the push
// stores EBP, and EBP and ESP are set from the old ESP at once, where the room the push knows or
// tests takes the frame too. Where it does not, the push alone runs here.
bool TTranslator::EmitFramePrologue(size_t i) {
  const size_t n = FBlock.Insns.size();
  if (i + 2 >= n) return false;
  const TKVRDecoded& m = FBlock.Insns[i + 1];
  const TKVRInsnInfo& fm = FInfo[i + 1];
  if (fm.Kind != K::Mov || fm.Size != 4 || fm.Form != RR || m.R1 != GuestEbp || m.R2 != GuestEsp ||
      FInfo[i + 2].Kind != K::SubEsp || FLiveOut[i + 2])
    return false;
  for (size_t j = i + 1; j <= i + 2; ++j)
    if (FStart[j] || FInherit[j] || FSse[j] || FHostX87[j] || HostX87Out(j)) return false;
  const uint32_t frame = FBlock.Insns[i + 2].Imm;
  WritePendingIf([&](const TPending& p) { return p.Base == GuestEbp; });
  // (ESP's host register may still lie above the guest's ESP by the move of the pushes before,
  // the call's among them: the push and the moves below take that too)
  const int32_t lag = int32_t(FEspLag);
  const int esp = lag ? HostOf[GuestEsp] : Get(GuestEsp), ebp = Get(GuestEbp);
  EmitStackPush(i, ebp, 0, false);
  if (FStackRoom < frame) {  // the push alone
    A.RM(4, {0x8D}, esp, TMem{esp, -1, 0, -4 - lag});
    return true;
  }
  A.RM(4, {0x8D}, ebp, TMem{esp, -1, 0, -4 - lag});  // lea ebp, [esp - 4]
  const uint32_t below = FStackRoom, above = FStackAbove;
  Def(GuestEbp);
  FOnStack[GuestEbp] = TChecked{true, -int64_t(below), int64_t(above)};
  // ESP's move waits for its first use (KeepsEspLag), which a frame end that sets ESP from EBP
  // may never make.
  Def(GuestEsp);
  FEspLag = uint32_t(4 + frame + lag);
  if (FArgEntry == i) FFacts.push_back({GuestEbp, 12, FactR13, 0});  // (ArgInR13: EBP is the entry ESP - 4)
  FOwnPair = FOwnEntry == i;
  FStackRoom = below - frame;
  FStackAbove = above + frame;
  FSkipFrom = i + 1;
  FSkipTo = i + 2;
  return true;
}


// A return. The registers of ReturnRegs stay in their registers on the way back to a translated
// call: its continuation writes them back where it leaves for code that reads the register file.
// Pending stores and the other lazy registers are written first (the lazy ones of ReturnRegs move
// to their host registers). A stop is tested on the other ways out only: each host return ends a
// translated call, which tested for one or needs none (PlanCallStopTests).
// With AFrame >= 0 the return ends a frame (FrameEnd): the host register of guest register
// AFrame (EBP after mov esp, ebp, else ESP) points at the saved EBP, with the return address
// above it, both in room known to lie on the CPU's stack; the pop of EBP runs here, and ESP is
// set once, to where the return leaves it.
void TTranslator::EmitReturn(size_t i, int AFrame) {
  const TKVRDecoded& d = FBlock.Insns[i];
  if (AFrame == GuestEbp) FEspLag = 0;  // (ESP is set from EBP: a move of it still to come is void)
  LeaveForReturn(i);
  const int esp = Get(GuestEsp), ebp = HostOf[GuestEbp];
  // (the frame's own pair, or one that no return matches, is on top: OwnsPair)
  const bool own = AFrame == GuestEbp && FOwnPair;
  int stub = -1;
  if (AFrame >= 0) {
    // eax := return address; ESP := past it and the return's bytes; EBP := the saved EBP.
    // (Each is read alone: a wider read of both would span the two stores that wrote them,
    // which the processor cannot forward.)
    const int base = Get(AFrame);
    if (!own) A.RM(4, {0x8B}, RAX, TMem{base, RBP, 0, 4});
    if (base == esp) {
      A.RM(4, {0x8B}, ebp, TMem{base, RBP, 0, 0});
      A.RR(4, {0x81}, 0, esp);  // add esp, 8 + imm
      A.d32(8 + d.Imm);
    } else {
      A.RM(4, {0x8D}, esp, TMem{base, -1, 0, int32_t(8 + d.Imm)});
      A.RM(4, {0x8B}, ebp, TMem{base, RBP, 0, 0});
    }
    Def(GuestEsp);
    Def(GuestEbp);
  } else {
    stub = Stub(i);
    if (FStackAbove < 4) {
      A.Mov32(RDX, esp);
      CheckStackRead(stub);
      LoadMem(4, RAX);
    } else {
      A.RM(4, {0x8B}, RAX, TMem{esp, RBP, 0, 0});
    }
    Get(GuestEbp);
  }
  GetMask(ReturnRegs);  // a translated caller continues with these in their registers
  {
    // The host pair of a translated call on top, with this guest return address and the EBP
    // and ESP the return leaves: return there, dropping the pair. (No pair on top: the run's
    // own frame holds one that matches none.) A pair that matches the return address alone is
    // dropped: the way back from its call is then the continuation's way in from elsewhere.
    const int slow = A.NewLabel(), drop = A.NewLabel(), undo = A.NewLabel();
    if (own) {
      // The frame's own pair holds the return address and EBP just read (the code since the
      // frame's set-up changed neither): ESP tells it from the pair of a way in from elsewhere.
      A.RM(4, {0x3B}, esp, TMem{4, -1, 0, 16});  // cmp esp, [rsp + 16]
      A.Jcc(0x5, undo);
      A.b(0xC2);  // ret 16
      A.b(16);
      A.b(0);
      A.Bind(undo);
      A.RM(4, {0x8B}, RAX, TMem{esp, RBP, 0, -4 - int32_t(d.Imm)});  // the return address
    } else {
      A.RM(4, {0x3B}, RAX, TMem{4, -1, 0, 12});  // cmp eax, [rsp + 12]
      A.Jcc(0x5, slow);
      A.RM(4, {0x3B}, ebp, TMem{4, -1, 0, 8});  // cmp ebp, [rsp + 8]
      A.Jcc(0x5, drop);
      if (AFrame < 0) {
        A.RR(4, {0x81}, 0, esp);  // add esp, 4 + imm
        A.d32(4 + d.Imm);
      }
      A.RM(4, {0x3B}, esp, TMem{4, -1, 0, 16});  // cmp esp, [rsp + 16]
      A.Jcc(0x5, AFrame >= 0 ? drop : undo);
      A.b(0xC2);  // ret 16
      A.b(16);
      A.b(0);
      if (AFrame < 0) {
        A.Bind(undo);
        A.RR(4, {0x81}, 5, esp);  // sub esp, 4 + imm
        A.d32(4 + d.Imm);
      }
    }
    A.Bind(drop);
    A.RM(8, {0x3B}, 4, Cpu(FOffFrame));  // cmp rsp, [frame]: (the run's own pair is kept)
    A.Jcc(0x3, slow);
    A.RM(8, {0x8D}, 4, TMem{4, -1, 0, 24});  // lea rsp, [rsp + 24]: the pair and its host address
    A.Bind(slow);
    if (AFrame >= 0) {
      A.RR(4, {0x81}, 5, esp);  // sub esp, 4 + imm: ESP as the return finds it
      A.d32(4 + d.Imm);
      stub = Stub(i);
    }
    A.Mov32(RCX, RAX);  // (the guest address: writing a waiting record takes rax)
    EndDeferred();
    FlushMask(FDirty);
    FDirty = 0;
    StopCheck(i);
  }
  A.RR(4, {0x81}, 5, RCX);  // sub ecx, start
  A.d32(FBlock.Start);
  A.RR(4, {0x81}, 7, RCX);  // cmp ecx, size
  A.d32(FBlock.Size);
  A.Jcc(0x3, stub);
  A.MovImm64(RDX, reinterpret_cast<uint64_t>(FBlock.Map.data()));
  A.RM(8, {0x63}, RCX, TMem{RDX, RCX, 2, 0});  // movsxd rcx, [rdx + rcx*4]
  A.RR(4, {0x85}, RCX, RCX);
  A.Jcc(0x8, stub);  // js
  A.MovImm64(RDX, reinterpret_cast<uint64_t>(FEntries.data()));
  A.RM(8, {0x8B}, RCX, TMem{RDX, RCX, 3, 0});
  A.RR(8, {0x85}, RCX, RCX);
  A.Jcc(0x4, stub);
  A.RR(4, {0x81}, 0, esp);  // add esp, 4 + imm
  A.d32(4 + d.Imm);
  A.RM(4, {0x89}, esp, RegSlot(GuestEsp));
  A.RR(4, {0xFF}, 4, RCX);  // jmp rcx
  Forget();
}

// Before the return at i: the pending stores, and the registers but those of ReturnRegs, are
// written; those of ReturnRegs go to their host registers.
void TTranslator::LeaveForReturn(size_t i) {
  FlushPending();
  {
    std::vector<std::pair<int, int>> out;
    for (const auto& [g, x] : LazyNow())
      if (!((ReturnRegs >> g) & 1)) out.push_back({g, x});
    WriteBack(out, {});
    FLazy &= ReturnRegs;
    MaterializeLazy(-1);
  }
  FlushMask(FDirty & ~ReturnRegs);
  FDirty &= ReturnRegs;
  DropFpu(FFpu);
  FFpu = FpuNone;
  if (FHostX87[i]) JoinHostX87();
}

// The header of continuation c of a call, which the call's return reaches with the registers of
// ReturnRegs in their host registers, EBP as at the call, and ESP AEsp above ESP after the call's
// push (when known): what the call knew of the room on the stack, and of the pages through EBP
// and at absolute addresses. (Only where the pages tested stay: FPermsStay.)
void TTranslator::ContinuationHeader(size_t c, std::optional<uint32_t> AEsp) {
  TKnown k{};
  if (AEsp) ContinueWithEsp(*AEsp, k);
  k.Loaded = ReturnRegs;
  k.Dirty = ReturnRegs;
  for (int g : {GuestEbp, 8})
    for (int p = 0; p < 3; ++p) k.Checked[g][p] = FChecked[g][p];
  k.OnStack[GuestEbp] = FOnStack[GuestEbp];
  for (int& r : k.RegXmm) r = -1;
  FHeader[c] = std::move(k);
  FContinued[c] = true;
}

// Where call target t is a frame whose code runs straight to its end and writes no memory but
// through EBP away from the saved EBP and the return address: push ebp; mov ebp, esp; sub esp,
// n; then moves and arithmetic on registers and on [ebp + d]; then mov esp, ebp; pop ebp; ret.
// Returns the index of its mov esp, ebp, or 0. Its saved EBP and return address then stay as its
// caller stored them, so that a call of it may run its code in place (EmitInlineCall).
size_t TTranslator::InlineEnd(size_t t) {
  const size_t n = FBlock.Insns.size();
  if (FInlineEnd.empty()) FInlineEnd.assign(n, SIZE_MAX);
  if (FInlineEnd[t] != SIZE_MAX) return FInlineEnd[t];
  size_t end = 0;
  if (t + 2 < n && FInfo[t].Kind == K::Push && FInfo[t].Form == 0 && FBlock.Insns[t].R1 == GuestEbp &&
      FramePrologueAt(t) && FInfo[t + 2].Kind == K::SubEsp && FBlock.Insns[t + 2].Imm <= GuestLayout::PageSize) {
    for (size_t j = t + 1; j < n && j < t + 40; ++j) {
      if (FStart[j] || FInherit[j] || FSse[j] || FHostX87[j] || HostX87Out(j)) break;
      const TKVRInsnInfo& f = FInfo[j];
      const TKVRDecoded& d = FBlock.Insns[j];
      if (j < t + 3) continue;
      if (f.Kind == K::Mov && f.Form == RR && f.Size == 4 && d.R1 == GuestEsp && d.R2 == GuestEbp) {
        if (j + 2 < n && !FStart[j + 1] && !FStart[j + 2] && !FInherit[j + 1] && !FInherit[j + 2] &&
            FInfo[j + 1].Kind == K::Pop && !FInfo[j + 1].Mem && FBlock.Insns[j + 1].R1 == GuestEbp &&
            FInfo[j + 2].Kind == K::Ret && FBlock.Insns[j + 2].Imm <= 0x1000)
          end = j;
        break;
      }
      const K k = f.Kind;
      if (k != K::Alu && k != K::Mov && k != K::Movx && k != K::Lea && k != K::Not && k != K::Shift &&
          k != K::Mul1 && k != K::Imul && k != K::Cwd && k != K::Nop)
        break;
      if (Writes(j, GuestEsp) || Writes(j, GuestEbp)) break;
      uint32_t size;
      uint8_t need;
      if (Access(j, size, need) && (need & PermW) &&
          (d.Base != GuestEbp || d.Index != 8 || (int64_t(d.Disp) + size > 0 && int64_t(d.Disp) < 8)))
        break;
    }
  }
  FInlineEnd[t] = end;
  return end;
}

// A direct call at i of a target whose code may run in place (InlineEnd): the call's push of the
// return address is made, and the callee's code follows it here, with what the caller knew and
// the argument still in r13; its frame end loads EBP back and sets ESP past the return address
// and the bytes the return pops, with no return address to test (nothing in the callee writes it)
// and no host call or return. A fault inside hands over at the callee's instruction, with the
// guest stack as the interpreter has it. The continuation then has the header a host return to
// it would have.
// Whether the code of call i's target may run in place of the call (when the room is known):
// its code is InlineEnd's, and the continuation is a region start with no header yet that reads
// no flags the callee leaves.
bool TTranslator::RunsInPlace(size_t i) {
  const size_t t = FTo[i], c = i + 1;
  return c < FBlock.Insns.size() && InlineEnd(t) && !FLiveIn[c] && FStart[c] && !FHeader[c];
}

bool TTranslator::EmitInlineCall(size_t i) {
  const size_t t = FTo[i], c = i + 1;
  if (!RunsInPlace(i)) return false;
  const size_t e = InlineEnd(t);
  const uint32_t room = FStackRoom, above = FStackAbove;
  TChecked checked[2][3];
  for (int p = 0; p < 3; ++p) {
    checked[0][p] = FChecked[GuestEbp][p];
    checked[1][p] = FChecked[8][p];
  }
  const TChecked onStack = FOnStack[GuestEbp];
  const size_t skipFrom = FSkipFrom, skipTo = FSkipTo;
  // (the windows of page tests the caller tried lie at its own instructions: the callee's code
  // tries its own, as where it runs on its own)
  std::fill(std::begin(FWindowEnd), std::end(FWindowEnd), size_t(0));
  FArgEntry = ArgInR13(t) && FArgPush + 2 == i ? t : SIZE_MAX;  // (the argument stayed in r13)
  // No instruction of the callee reads the flags, and the code after the call sets them before
  // it reads them (!FLiveIn[c]): here the callee's flags are dead throughout. (Its own code,
  // which other callers may continue after, keeps them.)
  const size_t ret = e + 2;
  const std::vector<bool> liveOut(FLiveOut.begin() + t, FLiveOut.begin() + ret + 1),
      liveIn(FLiveIn.begin() + t, FLiveIn.begin() + ret + 1);
  std::fill(FLiveOut.begin() + t, FLiveOut.begin() + ret + 1, false);
  std::fill(FLiveIn.begin() + t, FLiveIn.begin() + ret + 1, false);
  for (size_t j = t; j < e; ++j) {
    FQuiet = Quiet(j);
    if (!FQuiet) Settle();
    if (FDefer.On && !KeepsDeferred(j)) EndDeferred();
    EmitInsn(j);
  }
  if (FMoveLater.G >= 0) MoveNow();
  FArgEntry = SIZE_MAX;
  std::copy(liveOut.begin(), liveOut.end(), FLiveOut.begin() + t);
  std::copy(liveIn.begin(), liveIn.end(), FLiveIn.begin() + t);
  if (FrameEnd(e) != ret) {  // (no room known for the frame: the frame end runs as the callee's own)
    for (size_t j = e; j <= ret; ++j) EmitInsn(j);
    FSkipFrom = skipFrom;
    FSkipTo = skipTo;
    return true;
  }
  FEspLag = 0;  // (as in EmitReturn: ESP is set from EBP)
  LeaveForReturn(ret);
  const int base = Get(GuestEbp), esp = Get(GuestEsp), ebp = HostOf[GuestEbp];
  A.RM(4, {0x8D}, esp, TMem{base, -1, 0, int32_t(8 + FBlock.Insns[ret].Imm)});  // lea esp, [ebp + 8 + imm]
  A.RM(4, {0x8B}, ebp, TMem{base, RBP, 0, 0});                                   // mov ebp, [ebp]
  Def(GuestEsp);
  Def(GuestEbp);
  GetMask(ReturnRegs);
  FDefer = {};  // (the flags it waits for are read nowhere after: !FLiveIn[c])
  FSkipFrom = skipFrom;
  FSkipTo = skipTo;
  if (FPermsStay) {
    FStackRoom = room;
    FStackAbove = above;
    for (int p = 0; p < 3; ++p) {
      FChecked[GuestEbp][p] = checked[0][p];
      FChecked[8][p] = checked[1][p];
    }
    FOnStack[GuestEbp] = onStack;
    ContinuationHeader(c, 4 + FBlock.Insns[ret].Imm);
  } else {
    FlushMask(ReturnRegs);
  }
  FDirty = 0;
  return true;
}

// A function's frame end at i: mov esp, ebp; pop ebp; ret, or pop ebp; ret, run as one step
// of code with the moves of ESP folded (EmitReturn). Only where the instructions after i are
// reached from i alone and the slots of EBP and the return address lie in room known to be on
// the CPU's stack, so that no access of them needs a test. Returns the index of the return, or
// 0 where it does not apply (the instructions then run one by one).
size_t TTranslator::FrameEnd(size_t i) const {
  const size_t n = FBlock.Insns.size();
  const TKVRInsnInfo& f = FInfo[i];
  const TKVRDecoded& d = FBlock.Insns[i];
  size_t pop = i;
  if (f.Kind == K::Mov && f.Size == 4 && f.Form == RR && d.R1 == GuestEsp && d.R2 == GuestEbp) {
    if (!OnStack(GuestEbp, 0, 8)) return 0;
    pop = i + 1;
  } else if (f.Kind != K::Pop || FStackAbove < 8) {
    return 0;
  }
  if (pop + 1 >= n || FInfo[pop].Kind != K::Pop || FInfo[pop].Mem || FBlock.Insns[pop].R1 != GuestEbp ||
      FInfo[pop + 1].Kind != K::Ret)
    return 0;
  for (size_t j = i + 1; j <= pop + 1; ++j)
    if (FStart[j] || FInherit[j] || FSse[j] || FHostX87[j] || HostX87Out(j)) return 0;
  return pop + 1;
}

bool TTranslator::EmitFrameEnd(size_t i) {
  const size_t ret = FrameEnd(i);
  if (!ret) return false;
  EmitReturn(ret, FInfo[i].Kind == K::Mov ? GuestEbp : GuestEsp);
  FSkipFrom = i + 1;
  FSkipTo = ret;
  return true;
}

// The bytes above ESP, as a run of pushes starting at instruction i finds it, that the frame
// the run sets up reads through EBP (push ebp; mov ebp, esp; ...; [ebp + 8]): its return
// address and arguments. 0 when the run sets up no frame.
uint32_t TTranslator::FrameArgs(size_t i) const {
  int64_t esp = 0, ebp = 0, above = 0;
  bool framed = false;
  for (size_t j = i; j < FBlock.Insns.size() && (j == i || !FStart[j]); ++j) {
    const TKVRDecoded& d = FBlock.Insns[j];
    const TKVRInsnInfo& f = FInfo[j];
    uint32_t size;
    uint8_t need;
    if (framed && Access(j, size, need) && d.Base == GuestEbp && d.Index == 8)
      above = std::max(above, ebp + d.Disp + int64_t(size));
    if (f.Kind == K::Mov && f.Size == 4 && f.Form == RR && d.R1 == GuestEbp && d.R2 == GuestEsp && !framed) {
      framed = true;
      ebp = esp;
      continue;
    }
    if (!framed && f.Kind == K::Push) esp -= 4;
    else if (!framed && f.Kind == K::SubEsp) esp -= d.Imm;
    else if (!framed && Writes(j, GuestEsp)) break;
    if (Writes(j, GuestEbp) || f.Kind == K::CallLocal || f.Kind == K::Ret || f.Kind == K::Jmp) break;
  }
  return uint32_t(std::clamp<int64_t>(above, 0, 256));
}

void TTranslator::EmitJcc(size_t i, uint8_t cc) {
  if (FBranched == i) {  // (the compare before jumped out of line to FColdCompare's code)
    FBranched = SIZE_MAX;
    FJumpTaken = i + 1;
    return;
  }
  if (FStep[i]) {
    EmitRotatedJump(i, cc);
    return;
  }
  const size_t to = FTo[i];
  if (FFused[i] && FStart[to] && FHeader[to]) {
    EmitJccToHeader(i, cc, to);
    return;
  }
  // (a first translation learns a loop head from its first jump back, as for jmp)
  if (FFused[i] && to <= i && FStart[to] && !FBack[to]) {
    FBack[to] = Known();
    FBack[to]->Dirty = FDirty & FLoaded;
  }
  if (FFused[i]) NoteForward(i, to, FDirty & FLoaded, FPending);
  const bool direct = i > 0 && FSahfDirect[i - 1];
  // Dirty and lazy registers and pending stores go on with a jump that calls no host code: on
  // the edge to a region start they are written (EdgeLabel), a fall-through into one writes
  // them there.
  const bool bits = cc >= 0x2 && cc <= 0x7 && i > 0 && !FStart[i] && FInfo[i - 1].Kind == K::Sahf;
  // (Registers for a region start are written before the jump, which costs the taken edge no
  // jump through a stub; a jump out of a loop, taken once per run of the loop, writes them on
  // its edge, so that the turns keep them.)
  if (FStart[to] && !LeavesLoop(i, to)) {
    Flush();
  } else {
    DropFpu(FFpu);
    FFpu = FpuNone;
  }
  if (!FFused[i] && !direct && !bits) {
    Flush();
    FlushPending();
  }
  // Only backward jumps test for a stop: code without them runs to an end. A stop before a
  // direct test leaves at the sahf.
  if (to <= i) StopCheck(direct ? i - 1 : i, FFused[i]);
  const int target = EdgeLabel(i, to);
  if (FFused[i]) {
    const TEdgeRecord r = FRecord;
    FRecord = {};
    if (r.Jcc == i && r.Edge == 1) {
      const int l = A.NewLabel();
      FRecordStubs.push_back({l, target, r});
      A.Jcc(cc, l);
      return;
    }
    A.Jcc(cc, target);
    if (r.Jcc == i && r.Edge == 2) {
      // (the taken way goes on with what is known before the fall-through's record, which may
      // take r13 from what it is known to hold)
      if (to > i && FInherit[to]) SaveTaken(i, to);
      if (!DeferEdgeRecord(i, r)) WriteRecord(r);
    }
    return;
  }
  static const uint32_t flagBits[8] = {0, 0, FlagCF, FlagCF, FlagZF, FlagZF, FlagCF | FlagZF, FlagCF | FlagZF};
  if (direct) {
    A.RR(4, {0xF7}, 0, Get(GuestEax));  // test eax, the flags' bits in AH
    A.d32(flagBits[cc] << 8);
    if (const size_t over = JumpOver(i); over) {
      A.Jcc((cc & 1) ? 0x5 : 0x4, FLabel[over]);
      FJumpTaken = i + 1;
      return;
    }
    A.Jcc((cc & 1) ? 0x4 : 0x5, target);
    return;
  }
  if (cc >= 0x2 && cc <= 0x7 && i > 0 && !FStart[i] && FInfo[i - 1].Kind == K::Sahf) {
    // Right after sahf the flags are explicit: the unsigned conditions test the bits.
    A.RM(4, {0xF7}, 0, Cpu(FOffFlA));
    A.d32(flagBits[cc]);
    A.Jcc((cc & 1) ? 0x4 : 0x5, target);
    return;
  }
  const int notSub = A.NewLabel(), generic = A.NewLabel(), done = A.NewLabel();
  A.RM(4, {0x0F, 0xB7}, RAX, Cpu(FOffFlOp));
  A.b(0x3D);  // cmp eax, imm32
  A.d32((4u << 8) | KVRFlSub);
  A.Jcc(0x5, notSub);
  A.RM(4, {0x8B}, RAX, Cpu(FOffFlA));
  A.RM(4, {0x3B}, RAX, Cpu(FOffFlB));
  A.Jcc(cc, target);
  A.Jmp(done);
  A.Bind(notSub);
  if (cc >= 0x2 && cc <= 0x7) {
    // Explicit flags (after sahf): the unsigned conditions test the bits directly.
    A.b(0x84);  // test al, al
    A.b(0xC0);
    A.Jcc(0x5, generic);
    A.RM(4, {0xF7}, 0, Cpu(FOffFlA));
    A.d32(flagBits[cc]);
    A.Jcc((cc & 1) ? 0x4 : 0x5, target);
    A.Jmp(done);
  }
  A.Bind(generic);
  A.RR(8, {0x89}, RBX, RDI);  // mov rdi, rbx
  A.MovImm32(RSI, cc);
  A.MovImm64(RAX, reinterpret_cast<uint64_t>(&JitCondition));
  A.AlignedCall();
  A.b(0x84);                // test al, al
  A.b(0xC0);
  A.Jcc(0x5, target);
  A.Bind(done);
  LoseCallerSaved();
}

// A conditional jump on the host flags to a loop head or merge: the taken edge brings about what
// the head assumes from what is known here, as a jmp does, and goes to the head's code proper
// (tested for a stop first where it goes back), so the registers the head takes as dirty stay
// in their host registers and what is known of the pages is not tested again. The
// fall-through goes on with what was known before the edge.
void TTranslator::EmitJccToHeader(size_t i, uint8_t cc, size_t t) {
  DropFpu(FFpu);
  FFpu = FpuNone;
  const TEdgeRecord r = FRecord;
  FRecord = {};
  const uint8_t loaded = FLoaded, dirty = FDirty, lazy = FLazy;
  const std::vector<TPending> pending = FPending;
  const bool pushChecked = FPushChecked, topShifted = FTopShifted;
  const uint8_t owed = FOwed;
  NoteForward(i, t, dirty & loaded, pending);
  const int fall = A.NewLabel(), taken = A.NewLabel();
  const bool cold = ExitsLoop(i, t);
  if (cold) {
    A.Jcc(cc, taken);
    A.BeginCold();
    A.Bind(taken);
  } else {
    A.Jcc(uint8_t(cc ^ 1), fall);
  }
  if (r.Jcc == i && r.Edge == 1) WriteRecord(r);
  Flush(uint8_t(FHeader[t]->Dirty & FLoaded));
  FlushPendingFor(t);
  if (t <= i) {
    StopCheck(i);
    if (!FBack[t]) {
      FBack[t] = Known();
      FBack[t]->Dirty = dirty & loaded;
      FBack[t]->Pending = pending;
    }
  }
  if (JoinsOnEdge(i, t)) JoinHostX87();
  ReachHeader(*FHeader[t], t);
  A.Jmp(FBody[t]);
  if (cold) A.EndCold();
  A.Bind(fall);
  FLoaded = loaded;
  FDirty = dirty;
  FLazy = lazy;
  FPending = pending;
  FPushChecked = pushChecked;
  FTopShifted = topShifted;
  FOwed = owed;
  if (r.Jcc == i && r.Edge == 2) WriteRecord(r);
}

// A jump back of a rotated loop (FStep), unconditional (cc 0xFF) or on the host flags of the ALU
// instruction before it: the way taken tests for a stop (handing over at the jump, before the
// step), runs a copy of the step with what is known here and enters the head as a jump back
// does. A conditional jump's fall-through goes on with what was known before it.
void TTranslator::EmitRotatedJump(size_t i, uint8_t cc) {
  const size_t t = FTo[i];
  DropFpu(FFpu);
  FFpu = FpuNone;
  const TEdgeRecord r = FRecord;
  FRecord = {};
  const bool jcc = cc != 0xFF;
  const TKnown before = Known();
  const TDeferred defer = FDefer;
  std::optional<uint32_t> imm[8];
  std::copy(FImm, FImm + 8, imm);
  const int fall = A.NewLabel(), taken = A.NewLabel();
  const bool cold = jcc && ExitsLoop(i, t);
  if (cold) {
    A.Jcc(cc, taken);
    A.BeginCold();
    A.Bind(taken);
  } else if (jcc) {
    A.Jcc(uint8_t(cc ^ 1), fall);
  }
  if (r.Jcc == i && r.Edge == 1) WriteRecord(r);
  if (!StopPolled(i)) StopCheck(i);
  EndDeferred();
  EmitRun(FStep[i], t - 1);
  MoveNow();
  Settle();
  const uint8_t dirty = FDirty & FLoaded;
  const std::vector<TPending> pending = FPending;
  Flush(FHeader[t] ? uint8_t(FHeader[t]->Dirty & FLoaded) : 0);
  FlushPendingFor(t);
  EnterFrom(t, true, dirty, pending);
  if (cold) A.EndCold();
  if (!jcc) return;
  A.Bind(fall);
  Resume(before);
  std::copy(imm, imm + 8, FImm);
  FDefer = defer;
  if (r.Jcc == i && r.Edge == 2) WriteRecord(r);
}

// Whether the move of load i into guest register g can wait (TMoveLater): the next instruction
// stores g whole, the one after loads g whole from memory not addressed through g, and nothing
// enters or is emitted between them.
// Between the store and the load may come a 32-bit add, or, and, sub or xor of a constant or
// another register on a frame slot held in a spare register, with no flags to keep (the
// compiler's step `mov ecx, [i]; mov [t], ecx; add [t], 1; mov ecx, [t]`): EmitAluOnSlot works
// it in that register, which is neither g's nor ASrc, the one the move waits for. Returns
// the load's index, 0 where the move cannot wait.
size_t TTranslator::MoveLaterFits(size_t i, int g, int ASrc) const {
  const size_t n = FBlock.Insns.size();
  if (i + 2 >= n || FSkipFrom != SIZE_MAX) return 0;
  auto onSlot = [&](size_t j) {
    const TKVRDecoded& d = FBlock.Insns[j];
    const TKVRInsnInfo& f = FInfo[j];
    return f.Kind == K::Alu && f.Size == 4 && (f.Form == MI || (f.Form == MR && d.R2 != g)) && f.Op != OpCmp &&
           !FLiveOut[j] && d.Index == 8 && d.Base != 8 && d.Base != g &&
           std::any_of(FSlots.begin(), FSlots.end(), [&](const TPending& p) {
             return p.Base == d.Base && uint32_t(p.Off) == uint32_t(d.Disp) && p.Xmm != ASrc;
           });
  };
  const size_t last = i + 3 < n && onSlot(i + 2) ? i + 3 : i + 2;
  for (size_t j = i + 1; j <= last; ++j)
    if (FStart[j] || FInherit[j] || FHeader[j] || FSse[j] || FHostX87[j] || CallEntered(j) ||
        FInfo[j].Kind != (j == last || j == i + 1 ? K::Mov : K::Alu) || FInfo[j].Size != 4)
      return 0;
  const TKVRDecoded& s = FBlock.Insns[i + 1];
  const TKVRDecoded& l = FBlock.Insns[last];
  return FInfo[i + 1].Form == MR && s.R2 == g && FInfo[last].Form == RM && l.R1 == g && l.Base != g &&
                 l.Index != g
             ? last
             : 0;
}

// The compiler's element address `lea r, [array]; mov eax, 1; mul op; add r, eax` with no
// flags to keep (nor a jump on the add's after it) and no way into it: the operand into EAX,
// EDX cleared, and r the array plus EAX in one lea. A hand-over inside goes back to the first
// lea, before anything changed.
bool TTranslator::EmitIndexSum(size_t i) {
  const size_t n = FBlock.Insns.size();
  const TKVRDecoded& d = FBlock.Insns[i];
  if (FInfo[i].Size != 4 || d.Base != 8 || d.Index != 8 || i + 3 >= n || FSkipFrom != SIZE_MAX) return false;
  const int r = d.R1;
  for (size_t j = i + 1; j <= i + 3; ++j)
    if (FStart[j] || FInherit[j] || FSaved[j] || FHeader[j] || FSse[j] || FHostX87[j] || CallEntered(j)) return false;
  const TKVRDecoded &k = FBlock.Insns[i + 1], &m = FBlock.Insns[i + 2], &a = FBlock.Insns[i + 3];
  const TKVRInsnInfo &fk = FInfo[i + 1], &fm = FInfo[i + 2], &fa = FInfo[i + 3];
  auto names = [&](int g) { return fm.Mem ? m.Base == g || m.Index == g : m.R1 == g; };
  if (r == GuestEax || r == GuestEdx || fk.Kind != K::Mov || fk.Form != RI || fk.Size != 4 || k.R1 != GuestEax ||
      k.Imm != 1 || fm.Kind != K::Mul1 || fm.Op || FLiveOut[i + 2] || names(GuestEax) || names(r) ||
      (fm.Mem && names(GuestEdx)) || fa.Kind != K::Alu || fa.Form != RR || fa.Op != OpAdd || fa.Size != 4 ||
      a.R1 != r || a.R2 != GuestEax || FLiveOut[i + 3] || (i + 4 < n && FFused[i + 4]))
    return false;
  const int eax = HostOf[GuestEax];
  if (fm.Mem) {
    MemOperand(m, 4, PermR, i);
    LoadMemKnown(4, eax);
  } else if (const int h = Get(m.R1); h != eax) {
    A.Mov32(eax, h);
  }
  A.RR(4, {0x31}, HostOf[GuestEdx], HostOf[GuestEdx]);  // xor edx, edx
  A.RM(4, {0x8D}, HostOf[r], TMem{eax, -1, 0, d.Disp});  // lea r, [eax + array]
  Def(GuestEax);
  Def(GuestEdx);
  Def(r);
  if (fm.Mem && FCur.Base != GuestEdx) AddFact(GuestEax, 0);  // EAX holds the operand
  FSkipFrom = i + 1;
  FSkipTo = i + 3;
  return true;
}

void TTranslator::EmitInsn(size_t i) {
  FEmitting = i;
  if (FMoveLater.G >= 0 && i != FMoveLater.Next) MoveNow();
  if (FOwed && !(i >= FSkipFrom && i <= FSkipTo) && !KeepsOwed(i)) SettleOwed();
  EmitOne(i);
  if (FMoveLater.G < 0) return;
  if (i == FMoveLater.Last) MoveNow();
  else FMoveLater.Next = i + 1;
}

void TTranslator::EmitOne(size_t i) {
  if (FPolledBack != SIZE_MAX && (i <= FPolled || i > FPolledBack)) FPolledBack = SIZE_MAX;
  if (i >= FSkipFrom && i <= FSkipTo) {
    if (i == FSkipTo) FSkipFrom = SIZE_MAX;
    return;
  }
  if (FEspLag && !KeepsEspLag(i)) CatchUpEsp();
  if (FOwnPair && !KeepsOwnPair(i)) FOwnPair = false;
  const TKVRDecoded& d = FBlock.Insns[i];
  const TKVRInsnInfo& f = FInfo[i];
  EaInEdx();
  // Stores pending through a register this instruction (or its sequence) may change go first,
  // while the register still holds their base.
  if (!FPending.empty() && FSse[i] != 2) {
    size_t last = i;
    while (FSse[i] == 1 && last + 1 < FSse.size() && FSse[last + 1] == 2) ++last;
    WritePendingIf([&](const TPending& p) {
      for (size_t j = i; j <= last; ++j)
        if (p.Base != 8 && Writes(j, p.Base)) return true;
      return false;
    });
  }
  if (FSse[i]) {
    if (FSse[i] == 1) EmitSse(i);
    return;
  }
  if (FFpu == FpuPushed && i + 1 < FFused.size() && FFused[i + 1]) {
    DropFpu(FFpu);  // before the instruction whose flags the next jump reads
    FFpu = FpuNone;
  }
  if ((f.Kind == K::Mov || f.Kind == K::Pop) && EmitFrameEnd(i)) return;
  switch (f.Kind) {
    case K::Alu:
      EmitAlu(i, d, f);
      return;
    case K::SubEsp: {
      const int esp = Get(GuestEsp);
      const uint32_t room = FStackRoom, above = FStackAbove;
      if (room >= d.Imm && !FLiveOut[i]) {  // tested with the pushes before, no flags to keep
        A.RM(4, {0x8D}, esp, TMem{esp, -1, 0, -int32_t(d.Imm)});
        Def(GuestEsp);
        FStackRoom = room - d.Imm;
        FStackAbove = above + d.Imm;
        return;
      }
      A.Mov32(RAX, esp);
      A.RR(4, {0x81}, 5, RAX);
      A.d32(d.Imm);
      if (room < d.Imm) {  // else tested with the pushes before
        const int stub = Stub(i);
        A.RM(4, {0x3B}, RAX, Cpu(FOffStackLow));
        A.Jcc(0x2, stub);
        A.RR(4, {0x39}, esp, RAX);
        A.Jcc(0x7, stub);
      }
      if (FLiveOut[i]) {
        A.RM(4, {0x89}, esp, Cpu(FOffFlA));
        A.RM(4, {0xC7}, 0, Cpu(FOffFlB));
        A.d32(d.Imm);
        A.RM(4, {0x89}, RAX, Cpu(FOffFlRes));
        StoreFlagsKind(KVRFlSub, 4);
      }
      A.Mov32(esp, RAX);
      Def(GuestEsp);
      if (room >= d.Imm) {
        FStackRoom = room - d.Imm;
        FStackAbove = above + d.Imm;
      }
      return;
    }
    case K::Mov: {
      const int S = f.Size;
      switch (f.Form) {
        case RR:
          if (S == 4) {
            if (d.R1 == d.R2) return;
            const int src = Get(d.R2);
            A.Mov32(HostOf[d.R1], src);
            // The stack room known around ESP passes between ESP and a frame pointer.
            const uint32_t below = FStackRoom, above = FStackAbove;
            const TChecked from = FOnStack[d.R2];
            Def(d.R1);
            if (d.R2 == GuestEsp && (below || above)) {
              FOnStack[d.R1] = TChecked{true, -int64_t(below), int64_t(above)};
            } else if (d.R1 == GuestEsp && from.Valid) {
              FStackRoom = uint32_t(std::max<int64_t>(0, -from.Lo));
              FStackAbove = uint32_t(std::max<int64_t>(0, from.Hi));
            }
          } else {
            LoadReg(S, d.R2, RAX);
            StoreReg(S, d.R1, RAX);
          }
          return;
        case RM: {
          MemOperand(d, uint32_t(S), PermR, i);
          const TFact* known = S == 4 ? FactAt() : nullptr;
          if (const int x = S == 4 && !known ? XFactAt() : -1; x >= 0) {
            // The register takes the value lazily: it stays in the xmm until a use needs it.
            Def(d.R1);
            const uint8_t bit = uint8_t(1u << d.R1);
            FLoaded = uint8_t(FLoaded & ~bit);
            FDirty = uint8_t(FDirty & ~bit);
            FLazy = uint8_t(FLazy | bit);
            AddFact(d.R1, 0);
            FRegXmm[d.R1] = x;
            return;
          }
          if (S == 4) {  // straight into the register
            const int h = HostOf[d.R1];
            if (known && known->Reg == d.R1) return;  // the register holds the value already
            if (const size_t last = known && (known->Reg == FactR13 || known->Reg >= FactSpare) ? MoveLaterFits(i, d.R1, FactHost(*known)) : 0) {
              const int src = FactHost(*known);
              Def(d.R1);
              FLoaded = uint8_t(FLoaded & ~(1u << d.R1));
              FDirty = uint8_t(FDirty & ~(1u << d.R1));
              FMoveLater = {d.R1, src, i + 1, last};
              AddFact(d.R1, 0);
              return;
            }
            if (!known) A.RM(4, {0x8B}, h, Guest());
            else if (known->Reg >= 0) A.Mov32(h, FactHost(*known));
            else A.MovImm32(h, known->Imm);
            Def(d.R1);
            AddFact(d.R1, 0);
            return;
          }
          LoadMemKnown(S, RAX);
          StoreReg(S, d.R1, RAX);
          return;
        }
        case RI:
          if (S == 4 && d.R1 == GuestEax && MulTakes(i)) {  // the multiply after it takes the constant
            FMulImm = {i + 1, d.Imm};
            return;
          }
          if (S == 4) {
            A.MovImm32(HostOf[d.R1], d.Imm);
            Def(d.R1);
            FImm[d.R1] = d.Imm;
          } else {
            A.MovImm32(RAX, d.Imm);
            StoreReg(S, d.R1, RAX);
          }
          return;
        case MR:
          MemOperand(d, uint32_t(S), PermW, i);
          if (S == 4 && FRegXmm[d.R2] >= 0 && FCur.Known) {  // the xmm's bits, as a pending store
            NoteStore(4);
            AddFact(d.R2, 0);
            StoreSingle(FRegXmm[d.R2]);
            return;
          }
          if (S == 4) {  // straight from the register
            const int h = FMoveLater.G == d.R2 ? FMoveLater.Src : Get(d.R2);
            NoteStore(4);
            // (the register's fact first: a read of the slot into the same register then emits nothing)
            if (StoreToSlot(h, 0, d.R2)) return;
            const TMem m = Guest();
            const bool skip = OverwrittenNext(i), later = !skip && OverwrittenNext(i, 2);
            if (!skip && !later) A.RM(4, {0x89}, h, m);
            if (later && FBlock.Insns[i + 1].R1 == d.R2) {  // the load between replaces the register
              EndDeferred();
              KeepInR13(h);
            }
          } else {
            LoadReg(S, d.R2, RAX);
            StoreMem(S, RAX);
          }
          if (S == 4) AddFact(d.R2, 0);
          if (S == 4 && FRegXmm[d.R2] >= 0) AddXFact(FRegXmm[d.R2]);
          return;
        default:
          if (FQuiet) {  // a constant the single-precision sequence after it loads
            StoreSingleImm(i, d);
            return;
          }
          MemOperand(d, uint32_t(S), PermW, i);
          NoteStore(uint32_t(S));
          if (S == 4) AddFact(-1, d.Imm);
          if (S == 4 && StoreToSlot(-1, d.Imm)) return;
          if (S == 1) {
            A.RM(1, {0xC6}, 0, Guest());
            A.b(uint8_t(d.Imm));
          } else if (S == 2) {
            A.RM(2, {0xC7}, 0, Guest());
            A.b(uint8_t(d.Imm));
            A.b(uint8_t(d.Imm >> 8));
          } else {
            A.RM(4, {0xC7}, 0, Guest());
            A.d32(d.Imm);
          }
          return;
      }
    }
    case K::Movx: {
      const bool sg = f.Op != 0;
      const int ss = f.SrcSize;
      if (f.Mem) {
        MemOperand(d, uint32_t(ss), PermR, i);
        A.RM(4, {0x0F, uint8_t(ss == 1 ? (sg ? 0xBE : 0xB6) : (sg ? 0xBF : 0xB7))}, RAX, Guest());
      } else {
        LoadReg(ss, d.R2, RAX);
        if (sg) A.RR(4, {0x0F, uint8_t(ss == 1 ? 0xBE : 0xBF)}, RAX, RAX);
      }
      StoreReg(f.Size, d.R1, RAX);
      return;
    }
    case K::Lea:
      if (EmitIndexSum(i)) return;
      if (f.Size == 4) {
        Ea(d, HostOf[d.R1]);
        Def(d.R1);
        return;
      }
      Ea(d);
      StoreReg(f.Size, d.R1, RDX);
      return;
    case K::Not:
      if (f.Mem) {
        MemOperand(d, f.Size, PermR | PermW, i);
        LoadMem(f.Size, RAX);
      } else {
        LoadReg(f.Size, d.R1, RAX);
      }
      A.RR(4, {0xF7}, 2, RAX);
      if (f.Mem) StoreMem(f.Size, RAX);
      else StoreReg(f.Size, d.R1, RAX);
      return;
    case K::Shift:
      EmitShift(i, d, f);
      return;
    case K::Mul1:
    case K::Imul: {
      // An unsigned multiply of EAX holding a constant below 2^31 (an element size), with no
      // flags to keep: the 64-bit product in one host multiply.
      // A constant the move before it left unset (MulTakes) is set by the multiply: a hand-over
      // inside goes back to the move.
      const bool taken = FMulImm.first == i;
      if (f.Kind == K::Mul1 && !f.Op && !FLiveOut[i] &&
          (taken || (FImm[GuestEax] && *FImm[GuestEax] < 0x80000000u))) {
        const uint32_t k = taken ? FMulImm.second : *FImm[GuestEax];
        FMulImm = {SIZE_MAX, 0};
        const int dst = k == 1 ? HostOf[GuestEax] : RCX;
        if (f.Mem) {
          MemOperand(d, 4, PermR, taken ? i - 1 : i);
          LoadMemKnown(4, dst);
        } else if (const int h = Get(d.R1); h != dst) {
          A.Mov32(dst, h);
        }
        if (k == 1) {
          A.RR(4, {0x31}, HostOf[GuestEdx], HostOf[GuestEdx]);  // xor edx, edx
        } else {
          A.RR(8, {0x69}, RCX, RCX);  // imul rcx, rcx, k
          A.d32(k);
          A.Mov32(HostOf[GuestEax], RCX);
          A.RR(8, {0xC1}, 5, RCX);  // shr rcx, 32
          A.b(32);
          A.Mov32(HostOf[GuestEdx], RCX);
        }
        Def(GuestEax);
        Def(GuestEdx);
        if (k == 1 && f.Mem && FCur.Base != GuestEdx) AddFact(GuestEax, 0);  // EAX holds the operand
        return;
      }
      if (f.Mem) {
        MemOperand(d, 4, PermR, i);
        LoadMem(4, RCX);
      } else {
        A.Mov32(RCX, Get(f.Kind == K::Mul1 ? d.R1 : d.R2));
      }
      if (f.Kind == K::Mul1) {
        A.Mov32(RAX, Get(GuestEax));
        A.RR(4, {0xF7}, f.Op ? 5 : 4, RCX);  // mul / imul ecx
      } else {
        if (f.Imm3) A.MovImm32(RAX, d.Imm);
        else A.Mov32(RAX, Get(d.R1));
        A.RR(4, {0x0F, 0xAF}, RAX, RCX);  // imul eax, ecx
      }
      if (FLiveOut[i]) {
        A.RR(1, {0x0F, 0x92}, 0, RCX);  // setc cl
        A.RR(4, {0x0F, 0xB6}, RCX, RCX);
        A.RM(4, {0xC7}, 0, Cpu(FOffFlA));
        A.d32(0);
        A.RM(4, {0x89}, RCX, Cpu(FOffFlB));
        A.RM(4, {0x89}, RAX, Cpu(FOffFlRes));
        StoreFlagsKind(KVRFlMul, 4);
      }
      if (f.Kind == K::Mul1) {
        StoreReg(4, GuestEax, RAX);
        StoreReg(4, GuestEdx, RDX);
      } else {
        StoreReg(4, d.R1, RAX);
      }
      return;
    }
    case K::Cwd:
      A.Mov32(RAX, Get(GuestEax));
      A.b(0x99);
      StoreReg(4, GuestEdx, RDX);
      return;
    case K::Push:
      if (f.Form == 0) {
        if (d.R1 == GuestEbp && EmitFramePrologue(i)) return;
        EmitStackPush(i, Get(d.R1));  // straight from the register
        return;
      } else if (f.Form == 1) {
        MemOperand(d, 4, PermR, i);
        // A value a register or constant is known to hold is pushed from there.
        if (const TFact* known = FactAt()) {
          if (known->Reg < 0) EmitStackPush(i, -1, known->Imm);
          else EmitStackPush(i, FactHost(*known));
          return;
        }
        if (!FDefer.On && ArgPush(i)) {  // (loaded where the callee takes it: KeepArgInR13)
          FreeR13();
          LoadMem(4, 13);
          EmitStackPush(i, 13);
          return;
        }
        LoadMem(4, RAX);
      } else {
        EmitStackPush(i, -1, d.Imm);
        return;
      }
      EmitStackPush(i, RAX);
      return;
    case K::Pop: {
      // The first pop of a run (pops and a return, with nothing else changing ESP in between)
      // tests the room of the whole run; the others then read without a test.
      const int esp = Get(GuestEsp);
      uint32_t above = FStackAbove;
      if (above >= 4 && d.R1 != GuestEsp) {  // in known room: straight into the register
        WritePendingIf([&](const TPending& p) { return MayShare(p.Base, p.Off, 4, GuestEsp, 0, 4); });
        A.RM(4, {0x8B}, HostOf[d.R1], TMem{esp, RBP, 0, 0});
        A.RM(4, {0x8D}, esp, TMem{esp, -1, 0, 4});
        Def(GuestEsp);
        FStackAbove = above - 4;
        Def(d.R1);
        return;
      }
      A.Mov32(RDX, esp);
      if (above < 4) {
        uint32_t run = 0;
        for (size_t j = i; j < FBlock.Insns.size() && (j == i || !FStart[j]) && run < 256; ++j) {
          const K k = FInfo[j].Kind;
          if (k == K::Pop || k == K::Ret) run += 4;
          if (k == K::Ret || (k == K::Pop && FBlock.Insns[j].R1 == GuestEsp) || (k != K::Pop && Writes(j, GuestEsp)))
            break;
        }
        CheckStackRead(Stub(i), run);
        above = run;
      }
      LoadMem(4, RAX);
      A.RM(4, {0x8D}, esp, TMem{esp, -1, 0, 4});
      Def(GuestEsp);
      FStackAbove = above - 4;
      StoreReg(4, d.R1, RAX);
      return;
    }
    case K::Nop:
      return;
    case K::Sahf: {
      if (FSahfDirect[i]) return;
      // The flags from AH, with OF as the lazy record has it: worked out here for 32-bit add and
      // sub, logic and explicit flags; other records hand over.
      const int have = A.NewLabel(), notSub = A.NewLabel(), notAdd = A.NewLabel(), notLogic = A.NewLabel();
      A.RM(4, {0x0F, 0xB7}, RAX, Cpu(FOffFlOp));
      A.b(0x3D);
      A.d32((4u << 8) | KVRFlSub);
      A.Jcc(0x5, notSub);
      A.RM(4, {0x8B}, RCX, Cpu(FOffFlA));  // OF = ((a ^ b) & (a ^ r)) >> 31
      A.Mov32(RDX, RCX);
      A.RM(4, {0x33}, RCX, Cpu(FOffFlB));
      A.RM(4, {0x33}, RDX, Cpu(FOffFlRes));
      A.RR(4, {0x21}, RDX, RCX);
      A.ShrImm(RCX, 31);
      A.Jmp(have);
      A.Bind(notSub);
      A.b(0x3D);
      A.d32((4u << 8) | KVRFlAdd);
      A.Jcc(0x5, notAdd);
      A.RM(4, {0x8B}, RCX, Cpu(FOffFlA));  // OF = ((a ^ r) & (b ^ r)) >> 31
      A.RM(4, {0x33}, RCX, Cpu(FOffFlRes));
      A.RM(4, {0x8B}, RDX, Cpu(FOffFlB));
      A.RM(4, {0x33}, RDX, Cpu(FOffFlRes));
      A.RR(4, {0x21}, RDX, RCX);
      A.ShrImm(RCX, 31);
      A.Jmp(have);
      A.Bind(notAdd);
      A.b(0x3C);  // cmp al, logic
      A.b(KVRFlLogic);
      A.Jcc(0x5, notLogic);
      A.RR(4, {0x31}, RCX, RCX);
      A.Jmp(have);
      A.Bind(notLogic);
      A.b(0x84);  // test al, al: explicit flags
      A.b(0xC0);
      A.Jcc(0x5, Stub(i));
      A.RM(4, {0x8B}, RCX, Cpu(FOffFlA));
      A.ShrImm(RCX, 11);
      A.RR(4, {0x83}, 4, RCX);
      A.b(1);
      A.Bind(have);
      A.RR(4, {0xC1}, 4, RCX);  // shl ecx, 11
      A.b(11);
      A.Mov32(RAX, Get(GuestEax));
      A.ShrImm(RAX, 8);
      A.RR(4, {0x81}, 4, RAX);  // and eax, SF ZF AF PF CF
      A.d32(0xD5);
      A.RR(4, {0x09}, RCX, RAX);
      A.RM(4, {0x89}, RAX, Cpu(FOffFlA));
      A.RM(1, {0xC6}, 0, Cpu(FOffFlOp));  // the kind alone: the size stays as it was
      A.b(KVRFlExplicit);
      return;
    }
    case K::Jmp: {
      if (FJumpTaken == i) return;  // the jump before took its way (JumpOver)
      if (FStep[i]) {
        EmitRotatedJump(i, 0xFF);
        return;
      }
      if (EmitTailCopy(i)) return;
      const size_t t = FTo[i];
      // A loop head takes the registers its jump back has dirty as dirty (MakeHeaders): they
      // go on in their host registers, and the loop's ways out write them. A jump forward into
      // a head keeps those its head takes as dirty too.
      const uint8_t dirty = FDirty & FLoaded;
      const std::vector<TPending> pending = FPending;
      if (t > i && FInherit[t]) {  // the one way into t takes the registers along
        DropFpu(FFpu);
        FFpu = FpuNone;
      } else {
        Flush(FHeader[t] ? uint8_t(FHeader[t]->Dirty & FLoaded) : 0);
      }
      if (!(t > i && FInherit[t])) FlushPendingFor(t);  // the one way into t takes them along
      if (t <= i && !StopPolled(i)) StopCheck(i);
      if (JoinsOnEdge(i, t)) JoinHostX87();
      NoteForward(i, t, dirty, pending);
      EnterFrom(t, t <= i, dirty, pending);
      return;
    }
    case K::Jcc:
      EmitJcc(i, f.Op);
      return;
    case K::CallLocal: {
      // A target entered only as a region start takes the registers of ReturnRegs in their host
      // registers from a translated call (CallEntry); the other registers, the lazy ones and the
      // pending stores are written first.
      const size_t t = FTo[i];
      if (FCallTests.empty()) PlanCallStopTests();
      if (FCallTests[i]) StopCheck(i);
      EmitStackPush(i, -1, d.Eip + d.Len);
      // (the target's push takes its room as known here, else the call enters where it is tested)
      const uint32_t room = CalleeRoom(t);
      const bool direct = CallEntered(t) && FStackRoom >= room && FStackAbove >= (room ? FrameArgs(t) : 0);
      if (direct && EmitInlineCall(i)) return;
      CatchUpEsp();  // (the push left ESP's move for a callee run in place)
      FlushPending();  // (the push wrote them already, as it moved lazy registers to theirs)
      if (direct) {
        MaterializeLazy(-1);
        FlushMask(FDirty & ~ReturnRegs);
        FDirty &= ReturnRegs;
        DropFpu(FFpu);
        FFpu = FpuNone;
        GetMask(ReturnRegs);
        if (ArgInR13(t) && FArgPush + 2 != i) {  // (the push's value did not stay in r13)
          FreeR13();
          A.RM(4, {0x8B}, 13, TMem{Get(GuestEsp), RBP, 0, 8});  // mov r13d, [esp + 8]
        }
      } else {
        Flush();
      }
      // A host call too, with the guest return address beside the host one, while the host
      // stack has room: the return finds both on top and goes back with a host return, which
      // the processor predicts. The pair is only a guess: the guest stack decides. Only calls
      // whose code after them reads no flags take this way (a return to them writes no waiting
      // record of the flags); the others go through the guest stack alone.
      // The pair holds the caller's EBP and the ESP the return leaves too, and the return
      // checks all three. Where the pages tested stay, a host return continues with what the
      // caller knew of the pages through EBP and at absolute addresses, and with ESP and EBP in
      // their registers (the return leaves them there): the continuation's code follows the
      // call, and its way in from elsewhere, with its tests, comes after the code.
      const size_t c = i + 1;
      const bool paired = c < FBlock.Insns.size() && !FLiveIn[c];
      const bool cont = paired && FPermsStay && FStart[c] && !FHeader[c];
      const int plain = A.NewLabel();
      const int ebp = paired ? Get(GuestEbp) : -1;
      const std::optional<uint32_t> after = paired ? EspAfterReturn(t) : std::nullopt;
      if (paired) {
        A.RM(8, {0x3B}, 4, Cpu(FOffLimit));  // cmp rsp, [limit]
        A.Jcc(0x6, plain);                    // jbe: no room left
        // (a callee whose returns differ gets the plain return's ESP, which one of them may leave)
        PushReturnPair(ebp, d.Eip + d.Len, after.value_or(4));
        A.b(0xE8);  // call target
        A.Rel32(direct ? FCallEntry[t] : OwnsPair(t) ? FPairedEntry[t] : FLabel[t]);
        if (cont) {
          ContinuationHeader(c, after);
        } else {
          FlushMask(ReturnRegs);
        }
        A.BeginCold();
      }
      A.Bind(plain);
      FlushMask(FDirty);
      FDirty = 0;
      A.Jmp(FLabel[t]);
      if (paired) A.EndCold();
      return;
    }
    case K::Ret:
      EmitReturn(i, -1);
      return;
    case K::Helper:
      Flush();
      FlushPending();
      FoldMxcsr();
      A.RR(8, {0x89}, RBX, RDI);
      A.MovImm64(RSI, reinterpret_cast<uint64_t>(&d));
      A.MovImm64(RAX, reinterpret_cast<uint64_t>(&RunHandler));
      A.AlignedCall();
      ClearMxcsr();
      A.RR(4, {0x85}, RAX, RAX);
      A.Jcc(0x5, FRethrow);
      Forget();
      return;
    case K::FLd:
    case K::FArith:
    case K::FSt:
    case K::FConst:
    case K::FStswAx:
      EmitFpu(i, d, f);
      return;
    case K::Exit:
      Flush();
      FlushPending();
      A.MovImm32(RAX, uint32_t(i));
      A.Jmp(FExit);
      Forget();
      return;
  }
}

bool TTranslator::Run(std::vector<uint8_t>& ACode, std::vector<uint32_t>& AEntryPos) {
  if (!FLayoutOk) return false;
  Analyse();
  const size_t n = FBlock.Insns.size();
  FExit = A.NewLabel();
  FRethrow = A.NewLabel();
  FLabel.resize(n);
  FBody.resize(n);
  FCallEntry.resize(n);
  FPairedEntry.resize(n);
  for (size_t i = 0; i < n; ++i) {
    FPairedEntry[i] = A.NewLabel();
    FLabel[i] = A.NewLabel();
    FBody[i] = A.NewLabel();
    FCallEntry[i] = A.NewLabel();
  }
  FBack.assign(n, std::nullopt);
  FFall.assign(n, std::nullopt);
  FFwd.assign(n, std::nullopt);
  FContinued.assign(n, false);
  for (int g : {6, 7})
    if (std::none_of(FBlock.Insns.begin(), FBlock.Insns.end(), [&](const TKVRDecoded& d) {
          return d.R1 == g || d.R2 == g || d.Base == g || d.Index == g;
        }))
      FSpares.push_back(HostOf[g]);
  if (FUsesSse && !FSpares.empty()) FOwedReg = FSpares[0];  // (HeadSlotsInSpares takes none)
  MakeHeaders();
  // Entry: rdi = CPU, rsi = where to start. Callee-saved registers hold the CPU, the guest base
  // and the permission table; the frame keeps rsp 16-aligned for calls.
  // The frame pointer of the enclosing translated run (a native may run script code) is kept
  // below the saved registers and restored on the way out.
  for (uint8_t x : {0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57}) A.b(x);
  PushFramePair();
  A.RR(8, {0x89}, RDI, RBX);
  A.RM(8, {0xFF}, 6, Cpu(FOffFrame));  // push qword [frame]: rsp is 16-aligned for calls
  A.RM(8, {0x89}, 4, Cpu(FOffFrame));  // mov [frame], rsp
  A.RM(8, {0x8D}, RAX, TMem{4, -1, 0, -int32_t(ShadowBytes)});  // [limit] := rsp - ShadowBytes
  A.RM(8, {0x89}, RAX, Cpu(FOffLimit));
  A.RM(8, {0x8B}, RBP, Cpu(FOffMemBase));
  A.RM(8, {0x8B}, R12, Cpu(FOffPerm));
  ClearMxcsr();
  JoinHostX87();
  A.RR(4, {0xFF}, 4, RSI);  // jmp rsi
  AEntryPos.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // The way out of a compare that jumped on its own flags: the status word's work, then the
    // code of the jump it went to, out of line.
    const bool coldCompare = FColdCompare.Insn == i;
    const size_t polledBack = FPolledBack;  // (the way on's, which the code out of line leaves alone)
    if (coldCompare) {
      A.BeginCold();
      Resume(FColdCompare.State);
      FOwnPair = false;
      std::copy(FColdCompare.Imm, FColdCompare.Imm + 8, FImm);
      A.Bind(FColdCompare.Label);
      if (FColdCompare.Mark) MarkUnjoined();
      if (FColdCompare.Lahf) A.b(0x9F);
      CompareAx(FColdCompare.Compare);
      FColdCompare.Insn = SIZE_MAX;
    }
    if (FSse[i] != 2) {
      FQuiet = Quiet(i);
      if (!FQuiet) SettleBefore(i);
    }
    const bool copied = EmitFallTailCopy(i);
    if (FDefer.On && !KeepsDeferred(i)) EndDeferred();
    bool late = false;  // the way in from elsewhere comes after the code (FLateEntries)
    if (FStart[i]) {
      CatchUpEsp();  // (the other ways in have ESP in its register)
      const K prev = i ? FInfo[i - 1].Kind : K::Exit;
      const bool falls = !copied && prev != K::Jmp && prev != K::Ret && prev != K::Exit && prev != K::CallLocal;
      // (a head takes the registers dirty here as dirty, as at a jump back)
      const bool into = falls && prev != K::Helper;
      if (falls && !(into && FHeader[i] && FHeader[i]->SwOwed == FOwed)) SettleOwed();
      const uint8_t dirty = FDirty & FLoaded;
      Flush(into && FHeader[i] ? uint8_t(FHeader[i]->Dirty & FLoaded) : 0);
      if (into) FlushPendingFor(i);
      else FlushPending();
      if (falls && JoinsOnEdge(i - 1, i)) JoinHostX87();
      // The fall-through into a head brings about what the head assumes from what it knows.
      if (into) {
        if (!FFall[i]) {
          FFall[i] = Known();
          FFall[i]->Dirty = dirty;
        }
        // The code of the other ways in goes after the code, so that this one runs on into
        // the head's code with no jump.
        if (FHeader[i]) {
          ReachHeader(*FHeader[i], i);
          late = true;
        }
      }
      if (FContinued[i]) late = true;  // (the host return of the call before runs on into it)
      Forget();
      FOwnPair = false;
      if (late) FLateEntries.push_back(i);
      else AEntryPos[i] = uint32_t(A.Pos());
    } else if (FSaved[i]) {
      Resume(*FSaved[i]);  // the target of the one forward jump to it, after a jump or return
      FEspLag = FSavedLag[i];
      if (coldCompare) FOwed = OwedNone;  // (its status word's work wrote what the way on owes)
      FOwnPair = FSavedOwn[i];
    }
    if (!late) A.Bind(FLabel[i]);
    if (CallEntered(i)) {
      const uint32_t room = CalleeRoom(i), args = room ? FrameArgs(i) : 0;
      auto prelude = [&](uint32_t AArgs) {
        GetMask(ReturnRegs);
        if (room) TestStackRoom(i, room, AArgs);  // (translated calls tested it with their pushes)
        FArgEntry = SIZE_MAX;
        if (ArgInR13(i)) {
          A.RM(4, {0x8B}, 13, TMem{HostOf[GuestEsp], RBP, 0, 8});  // mov r13d, [esp + 8] (tested)
          FArgEntry = i;
        }
      };
      if (OwnsPair(i)) {
        // The way in from elsewhere pushes a pair that no return matches (ESP 0) and host-calls
        // the code translated calls enter: each return drops it and goes on through the guest
        // stack. Its return address half is the guest's, so that a return that tests it first
        // drops the pair too. Where the host stack has no room, the interpreter runs the call.
        prelude(std::max(args, 4u));  // (the return address is read here)
        A.RM(8, {0x3B}, 4, Cpu(FOffLimit));  // cmp rsp, [limit]
        A.Jcc(0x6, Stub(i));                  // jbe
        A.RM(4, {0x8B}, RAX, TMem{HostOf[GuestEsp], RBP, 0, 0});  // mov eax, [esp]: the return address
        A.b(0x6A);  // push 0: the ESP
        A.b(0x00);
        A.b(0x50);                              // push rax
        A.RM(4, {0x89}, RAX, TMem{4, -1, 0, 4});  // mov [rsp + 4], eax
        A.b(0xE8);                              // call the entry of translated calls
        A.Rel32(FCallEntry[i]);
        A.b(0xCC);  // (no return leaves ESP 0, so none comes back here)
        // A call with its pair whose room is not known enters here, and tests it.
        Forget();
        A.Bind(FPairedEntry[i]);
      }
      prelude(args);
      FOwnEntry = i;
      A.Bind(FCallEntry[i]);
      FDirty = ReturnRegs;  // as a translated call leaves them
      FStackRoom = room;
      FStackAbove = args;
    }
    if (FStart[i] && FHeader[i]) {
      if (!late) ReachHeader(*FHeader[i], i);
      A.Bind(FBody[i]);
      Resume(*FHeader[i]);
      HeadTestFrom(i);
    }
    EmitInsn(i);
    FOwnEntry = SIZE_MAX;
    HeadTestAfter(i);
    const K k = FInfo[i].Kind;
    if (k == K::Jmp || k == K::Jcc) {
      const size_t t = FTo[i];
      if (t > i && FInherit[t] && FTakenSaved != i) SaveTaken(i, t);
      if (k == K::Jmp) {  // written, or taken along to the target
        FPending.clear();
        FDirty = FLazy = 0;
      }
    }
    if (coldCompare) {
      A.EndCold();
      FPolledBack = polledBack;
    }
  }
  Settle();
  FQuiet = false;
  // Entries of heads whose fall-through runs on into them, from nothing known.
  for (size_t i : FLateEntries) {
    FPending.clear();
    FDirty = FLazy = 0;
    FFpu = FpuNone;
    FDefer = {};
    Forget();
    AEntryPos[i] = uint32_t(A.Pos());
    A.Bind(FLabel[i]);
    ReachHeader(*FHeader[i], i);
    A.Jmp(FBody[i]);
  }
  for (const TStackTest& t : FStackTests) EmitStackTest(t);
  for (const TSlowTests& t : FSlowTests) {
    A.Bind(t.Label);
    for (const TUntested& u : t.Items) SlowResultTest(u.Xmm, u.Stub, u.Op);
    A.Jmp(t.Back);
  }
  // Hand-overs taken inside instructions.
  FFlagsDead = true;
  for (const TStub& s : FStubs) {
    A.Bind(s.Label);
    FEspLag = s.EspLag;
    CatchUpEsp();
    if (s.Defer.On) WriteDeferred(s.Defer);
    FlushMask(s.Dirty);
    WriteBack(s.Lazy, s.Pending);
    if (s.Owed) OwedToSlots(s.Owed);
    DropFpu(s.Fpu);
    A.MovImm32(RAX, s.Insn);
    A.Jmp(FExit);
  }
  for (const TRecordStub& r : FRecordStubs) {
    A.Bind(r.Label);
    WriteRecord(r.Record);
    A.Jmp(r.Target);
  }
  for (const TEdge& e : FJoinStubs) {
    A.Bind(e.Label);
    if (e.Join) JoinHostX87();
    FlushMask(e.Dirty);
    WriteBack(e.Lazy, e.Pending);
    if (e.Owed) OwedToSlots(e.Owed);
    A.Jmp(e.Target);
  }
  FFlagsDead = false;

  A.Bind(FRethrow);
  A.MovImm64(RAX, uint64_t(-1));
  A.Bind(FExit);
  FoldMxcsr();
  A.RM(8, {0x8B}, 4, Cpu(FOffFrame));  // mov rsp, [frame]: drops the pairs of translated calls
  A.RM(8, {0x8F}, 0, Cpu(FOffFrame));  // pop qword [frame]
  A.RM(8, {0x8B}, RCX, Cpu(FOffFrame));  // the enclosing run's limit again (from its frame)
  A.RM(8, {0x8D}, RCX, TMem{RCX, -1, 0, -int32_t(ShadowBytes)});
  A.RM(8, {0x89}, RCX, Cpu(FOffLimit));
  A.RM(8, {0x8D}, 4, TMem{4, -1, 0, 16});  // lea rsp, [rsp + 16]: the frame's pair
  for (uint8_t x : {0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5D, 0x5B, 0xC3}) A.b(x);
  // The gathered tests' constants: 16 bytes at each label, four lanes (Lo in the first Low of
  // them, Hi in the others).
  auto pool = [&](int ALabel, uint32_t ALo, uint32_t AHi = 0, int ALow = 4) {
    A.Bind(ALabel);
    for (int k = 0; k < 4; ++k) A.d32(k < ALow ? ALo : AHi);
  };
  if (FClassPool[0] >= 0) {
    A.Align(16);
    pool(FClassPool[0], 0x82000000u);
    pool(FClassPool[1], 0x7CFFFFFFu);
    pool(FClassPool[2], ~0u, 0, 3);  // three lanes
  }
  if (FSignlessPool[0] >= 0) {
    A.Align(16);
    pool(FSignlessPool[0], 0x81000000u);
    pool(FSignlessPool[1], 0xFE7FFFFFu);
  }
  if (FWordPool[0] >= 0) {
    A.Align(16);
    pool(FWordPool[0], 0x82008200u);
    pool(FWordPool[1], 0x7CFF7CFFu);
    for (int w = 1; w <= 3; ++w) pool(FWordPool[1 + w], ~0u, 0xFFFF0000u, w);  // the high words, and the low words of the first w lanes
  }
  if (!A.Resolve()) return false;
  ACode = std::move(A.B);
  return true;
}

}  // namespace

TKVRJitCode::~TKVRJitCode() {
  if (FCode) munmap(FCode, FMapped);
}

std::unique_ptr<TKVRJitCode> TKVRJitCode::Translate(const TKVRCodeBlock& ABlock, const TKVRCpu& ACpu) {
  std::unique_ptr<TKVRJitCode> j(new TKVRJitCode());
  j->FEntries.assign(ABlock.Insns.size(), nullptr);
  std::vector<uint8_t> code;
  std::vector<uint32_t> entries;
  {
    // Again, with the loop heads and merges entered with what the last translation knew at
    // their ways in; a third time for the places whose ways in the second one changed (a merge
    // after a loop head).
    auto t = std::make_unique<TTranslator>(ABlock, ACpu, j->FEntries);
    if (!t->Run(code, entries)) return nullptr;
    for (int pass = 1; pass < 3 && t->HasBackEdges(); ++pass) {
      auto again = std::make_unique<TTranslator>(ABlock, ACpu, j->FEntries);
      again->SetHeaders(t->BackStates());
      if (!again->Run(code, entries)) return nullptr;
      t = std::move(again);
    }
  }
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t mapped = (code.size() + page - 1) / page * page;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memcpy(p, code.data(), code.size());
  if (mprotect(p, mapped, PROT_READ | PROT_EXEC) != 0) {
    munmap(p, mapped);
    return nullptr;
  }
  j->FCode = static_cast<uint8_t*>(p);
  j->FMapped = mapped;
  j->FSize = code.size();
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i]) j->FEntries[i] = j->FCode + entries[i];
  return j;
}

int64_t TKVRJitCode::Run(TKVRCpu& ACpu, const uint8_t* AEntry) const {
  using TFn = int64_t (*)(TKVRCpu*, const uint8_t*);
  TFn fn;
  static_assert(sizeof fn == sizeof FCode);
  std::memcpy(&fn, &FCode, sizeof fn);
  return fn(&ACpu, AEntry);
}

bool KVRTranslationEnabled() {
  int v = GTranslation.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* e = std::getenv("KVR_SCRIPT_INTERPRETER");
    v = (e && std::strcmp(e, "1") == 0) ? 0 : 1;
    int expected = -1;
    if (!GTranslation.compare_exchange_strong(expected, v)) v = expected;
  }
  return v != 0;
}

void KVRSetTranslation(bool AOn) { GTranslation.store(AOn ? 1 : 0, std::memory_order_relaxed); }

bool KVRAvxForms() { return GAvxForms.load(std::memory_order_relaxed); }
void KVRSetAvxForms(bool AOn) { GAvxForms.store(AOn, std::memory_order_relaxed); }

}  // namespace kvr
