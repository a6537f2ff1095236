// Differential tests: random sequences of the instruction forms the back end emits, encoded by the
// back end's own encoder, run on the interpreter and on an independent emulator (Unicorn, 32-bit
// mode) from the same random register, flag, memory and x87 state. Registers, memory, x87 values,
// C0/C2/C3/TOP, the empty tags and every flag that x86 defines after the last flag-writing
// instruction must agree.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_InstrStream.h"
#include "script/compiler/x64_Library.h"
#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRNatives.h"
#include "KVRTestModes.h"

namespace kvr {
namespace {

constexpr uint32_t AllFlags = FlagCF | FlagPF | FlagAF | FlagZF | FlagSF | FlagOF;

enum Shape : uint8_t { None, R8, R16, R32, M8, M16, M32, M64, M80, C8, C16, C32, ST, ST0 };

struct TForm {
  const char* Name;
  Shape A, B;
};

// The forms of the template table, by mnemonic and operand shapes (jumps, calls and returns are
// covered by the jump construct and the program tests).
const TForm Forms[] = {
    // moves
    {"mov.u", R8, R8}, {"mov.u", R8, M8}, {"mov.u", R8, C8}, {"mov.u", M8, R8}, {"mov.u", M8, C8},
    {"mov.u", R16, R16}, {"mov.u", R16, M16}, {"mov.u", R16, C16}, {"mov.u", M16, R16}, {"mov.u", M16, C16},
    {"mov.u", R32, R32}, {"mov.u", R32, M32}, {"mov.u", R32, C32}, {"mov.u", M32, R32}, {"mov.u", M32, C32},
    {"mov.u", R16, R8}, {"mov.u", R16, M8}, {"mov.u", R32, R8}, {"mov.u", R32, M8}, {"mov.u", R32, R16},
    {"mov.u", R32, M16},
    {"mov.s", R16, R8}, {"mov.s", R16, M8}, {"mov.s", R32, R8}, {"mov.s", R32, M8}, {"mov.s", R32, R16},
    {"mov.s", R32, M16},
    {"push", C8, None}, {"push", M16, None}, {"push", R16, None}, {"push", C16, None}, {"push", M32, None},
    {"push", R32, None}, {"push", C32, None},
    {"pop", M16, None}, {"pop", R16, None}, {"pop", M32, None}, {"pop", R32, None},
    {"lea", R16, M16}, {"lea", R32, M32},
    // integer arithmetic
    {"i.add", R8, R8}, {"i.add", R8, M8}, {"i.add", R8, C8}, {"i.add", M8, C8}, {"i.add", M8, R8},
    {"i.add", R16, R16}, {"i.add", R16, M16}, {"i.add", R16, C16}, {"i.add", M16, C16}, {"i.add", M16, R16},
    {"i.add", R32, R32}, {"i.add", R32, M32}, {"i.add", R32, C32}, {"i.add", M32, C32}, {"i.add", M32, R32},
    {"i.sub", R8, R8}, {"i.sub", R8, M8}, {"i.sub", R8, C8}, {"i.sub", M8, C8}, {"i.sub", M8, R8},
    {"i.sub", R16, R16}, {"i.sub", R16, M16}, {"i.sub", R16, C16}, {"i.sub", M16, C16}, {"i.sub", M16, R16},
    {"i.sub", R32, R32}, {"i.sub", R32, M32}, {"i.sub", R32, C32}, {"i.sub", M32, C32}, {"i.sub", M32, R32},
    {"i.mul.u", R8, None}, {"i.mul.u", M8, None}, {"i.mul.u", R16, None}, {"i.mul.u", M16, None},
    {"i.mul.u", R32, None}, {"i.mul.u", M32, None},
    {"i.mul.s", R8, None}, {"i.mul.s", M8, None}, {"i.mul.s", R16, None}, {"i.mul.s", M16, None},
    {"i.mul.s", R16, R16}, {"i.mul.s", R16, M16}, {"i.mul.s", R32, None}, {"i.mul.s", M32, None},
    {"i.mul.s", R32, R32}, {"i.mul.s", R32, M32},
    {"i.div.u", R8, None}, {"i.div.u", M8, None}, {"i.div.u", R16, None}, {"i.div.u", M16, None},
    {"i.div.u", R32, None}, {"i.div.u", M32, None},
    {"i.div.s", R8, None}, {"i.div.s", M8, None}, {"i.div.s", R16, None}, {"i.div.s", M16, None},
    {"i.div.s", R32, None}, {"i.div.s", M32, None},
    {"i.extend.s", R16, None}, {"i.extend.s", R32, None},
    {"cmp", M8, R8}, {"cmp", M8, C8}, {"cmp", R8, R8}, {"cmp", R8, M8}, {"cmp", R8, C8}, {"cmp", M16, C8},
    {"cmp", M16, C16}, {"cmp", M16, R16}, {"cmp", R16, C8}, {"cmp", R16, C16}, {"cmp", R16, M16},
    {"cmp", R16, R16}, {"cmp", M32, R32}, {"cmp", M32, C8}, {"cmp", M32, C32}, {"cmp", R32, C8},
    {"cmp", R32, C32}, {"cmp", R32, M32}, {"cmp", R32, R32},
    {"not", R8, None}, {"not", M8, None}, {"not", R16, None}, {"not", M16, None}, {"not", R32, None},
    {"not", M32, None},
    {"and", R8, C8}, {"and", R16, C16}, {"and", R32, C32}, {"and", M8, C8}, {"and", M16, C16}, {"and", M32, C32},
    {"and", R16, C8}, {"and", R32, C8}, {"and", M16, C8}, {"and", M32, C8}, {"and", R8, R8}, {"and", R16, R16},
    {"and", R32, R32}, {"and", M8, R8}, {"and", M16, R16}, {"and", M32, R32}, {"and", R8, M8}, {"and", R16, M16},
    {"and", R32, M32},
    {"or", R8, C8}, {"or", R32, C32}, {"or", M8, C8}, {"or", M16, C16}, {"or", M32, C32}, {"or", M32, C8},
    {"or", R8, R8}, {"or", R16, R16}, {"or", R32, R32}, {"or", M8, R8}, {"or", M16, R16}, {"or", M32, R32},
    {"or", R8, M8}, {"or", R16, M16}, {"or", R32, M32},
    {"xor", R8, C8}, {"xor", R32, C32}, {"xor", M8, C8}, {"xor", M16, C16}, {"xor", M32, C32}, {"xor", M16, C8},
    {"xor", R8, R8}, {"xor", R16, R16}, {"xor", R32, R32}, {"xor", M8, R8}, {"xor", M16, R16},
    {"xor", M32, R32}, {"xor", R8, M8}, {"xor", R16, M16}, {"xor", R32, M32},
    {"shl.1", R8, None}, {"shl.1", M8, None}, {"shl.1", R16, None}, {"shl.1", M16, None}, {"shl.1", R32, None},
    {"shl.1", M32, None},
    {"shl.c8", R8, C8}, {"shl.c8", M8, C8}, {"shl.c8", R16, C8}, {"shl.c8", M16, C8}, {"shl.c8", R32, C8},
    {"shl.c8", M32, C8},
    {"shl.cl", R8, None}, {"shl.cl", M8, None}, {"shl.cl", R16, None}, {"shl.cl", M16, None},
    {"shl.cl", R32, None}, {"shl.cl", M32, None},
    {"shr.1", R8, None}, {"shr.1", M16, None}, {"shr.1", R32, None}, {"shr.1", M32, None},
    {"shr.c8", R8, C8}, {"shr.c8", M8, C8}, {"shr.c8", R16, C8}, {"shr.c8", M32, C8}, {"shr.c8", R32, C8},
    {"shr.cl", R8, None}, {"shr.cl", M8, None}, {"shr.cl", R16, None}, {"shr.cl", M16, None},
    {"shr.cl", R32, None}, {"shr.cl", M32, None},
    {"sahf", None, None}, {"nop", None, None},
    // x87
    {"f.load.f", M32, None}, {"f.load.f", M64, None}, {"f.load.f", M80, None}, {"f.load.f", ST, None},
    {"f.load.i", M16, None}, {"f.load.i", M32, None}, {"f.load.i", M64, None},
    {"f.load.1", None, None}, {"f.load.0", None, None}, {"f.load.pi", None, None}, {"f.load.log2e", None, None},
    {"f.load.loge2", None, None}, {"f.load.log210", None, None}, {"f.load.log102", None, None},
    {"f.store.f", M32, None}, {"f.store.f", M64, None}, {"f.store.f", ST, None},
    {"f.store.f.pop", M32, None}, {"f.store.f.pop", M64, None}, {"f.store.f.pop", M80, None},
    {"f.store.f.pop", ST, None},
    {"f.store.i", M16, None}, {"f.store.i", M32, None},
    {"f.store.i.pop", M16, None}, {"f.store.i.pop", M32, None}, {"f.store.i.pop", M64, None},
    {"f.store.sw", None, None}, {"f.store.sw", M16, None},
    {"f.mul.f", M32, None}, {"f.mul.f", M64, None}, {"f.mul.f", ST0, ST}, {"f.mul.f", ST, ST0},
    {"f.mul.f.pop", ST, ST0}, {"f.mul.i", M16, None}, {"f.mul.i", M32, None},
    {"f.div.f", M32, None}, {"f.div.f", M64, None}, {"f.div.f", ST0, ST}, {"f.div.f", ST, ST0},
    {"f.div.f.pop", ST, ST0}, {"f.div.i", M16, None}, {"f.div.i", M32, None},
    {"f.add.f", M32, None}, {"f.add.f", M64, None}, {"f.add.f", ST0, ST}, {"f.add.f", ST, ST0},
    {"f.add.f.pop", ST, ST0}, {"f.add.i", M16, None}, {"f.add.i", M32, None},
    {"f.sub.f", M32, None}, {"f.sub.f", M64, None}, {"f.sub.f", ST0, ST}, {"f.sub.f", ST, ST0},
    {"f.sub.f.pop", ST, ST0}, {"f.sub.i", M16, None}, {"f.sub.i", M32, None},
    {"f.xch", ST, None},
    {"f.cmp.f", M32, None}, {"f.cmp.f", M64, None}, {"f.cmp.f", ST, None},
    {"f.cmp.f.pop", M32, None}, {"f.cmp.f.pop", M64, None}, {"f.cmp.f.pop", ST, None},
    {"f.cmp.i", M16, None}, {"f.cmp.i", M32, None}, {"f.cmp.i.pop", M16, None}, {"f.cmp.i.pop", M32, None},
    {"f.cmp.f.pop.pop", None, None},
    {"f.wait", None, None}, {"f.init", None, None}, {"f.free", ST, None},
};

// Guest layout of one trial.
constexpr uint32_t DataSize = 0x1000;
constexpr uint32_t ExtPool = 0xE00;  // m80 operands only: always valid extended values
constexpr uint32_t StackWindow = 0x400;

uint32_t SizeOf(Shape s) {
  switch (s) {
    case R8: case M8: case C8: return 1;
    case R16: case M16: case C16: return 2;
    case R32: case M32: case C32: return 4;
    case M64: return 8;
    case M80: return 10;
    default: return 0;
  }
}
OperandSizeCode CodeOf(Shape s) { return SizeCodeOfBytes(SizeOf(s)); }

class TGenerator {
public:
  TGenerator(uint32_t ASeed, uint32_t AData, TX64BufferCodeMemory& AScratch)
      : FRand(ASeed), FData(AData), FScratch(AScratch) {}

  struct TInsn {
    std::vector<uint8_t> Bytes;
    std::string Text;
  };

  uint32_t Rand(uint32_t n) { return uint32_t(FRand() % n); }
  uint32_t Word() { return uint32_t(FRand()); }

  // Encodes one command with the back end's encoder; false when no template or no encoding.
  bool Encode(const char* AName, const InstrArgument& A, const InstrArgument& B, TInsn& AOut) {
    TX64_Mnemonic* t = X64Library().FindTemplate(AName, A, B);
    if (!t) return false;
    TX64_InstrStream s;
    CommandRecord r;
    r.First = A;
    r.Second = B;
    r.Template = t;
    if (!s.Add(r)) return false;
    TX64AssembledBlock blk;
    if (!s.Assemble(FScratch, blk)) return false;
    const uint8_t* p = FScratch.View(blk.Code, blk.Size);
    AOut.Bytes.assign(p, p + blk.Size);
    FScratch.FreeCode(blk.Code, blk.Size);
    AOut.Text = AName;
    return true;
  }

  int Reg(Shape s) {
    if (s == R8) return int(Rand(8));
    static const int wide[6] = {EAX, ECX, EDX, EBX, ESI, EDI};
    return wide[Rand(6)];
  }
  int32_t Const(Shape s) {
    static const int32_t special[] = {0, 1, -1, 2, 31, 32, 0x7F, -128, 0x7FFF, -32768, 0x7FFFFFFF, INT32_MIN};
    int32_t v = Rand(4) == 0 ? special[Rand(12)] : int32_t(Word());
    if (s == C8) v = int8_t(v);
    else if (s == C16) v = int16_t(v);
    return v;
  }
  InstrArgument Mem(Shape s) {
    const uint32_t size = SizeOf(s);
    if (s == M80) {
      const int32_t off = int32_t(ExtPool + 16 * Rand((DataSize - ExtPool) / 16));
      return Rand(2) ? MemArg(EBP, off - 0x800, osc80) : AbsArg(FData + uint32_t(off), osc80);
    }
    const uint32_t off = Rand(ExtPool - 32);
    switch (Rand(4)) {
      case 0: return AbsArg(FData + off, CodeOf(s));
      case 1: return MemArg(ESP, int32_t(Rand(0x40) & ~(size - 1)), CodeOf(s));
      default: return MemArg(EBP, int32_t(off) - 0x800, CodeOf(s));
    }
  }
  InstrArgument Arg(Shape s, int& AStIndex) {
    switch (s) {
      case None: return InstrArgument{};
      case R8: case R16: case R32: return RegArg(Reg(s), CodeOf(s));
      case C8: case C16: case C32: return ConstArg(Const(s), CodeOf(s));
      case ST0: return RegArg(0, oscNone, rcX87);
      case ST: return RegArg(AStIndex, oscNone, rcX87);
      default: return Mem(s);
    }
  }

  // x87 depth needed (min) and its change for a form; false when the form does not fit now.
  bool FitsFpu(const TForm& f, int& AIndex, int& ADelta) {
    const std::string n = f.Name;
    ADelta = 0;
    AIndex = 0;
    if (n.rfind("f.", 0) != 0) return true;
    const int d = FDepth;
    auto pick = [&](int lo) {
      if (d <= lo) return false;
      AIndex = lo + int(Rand(uint32_t(d - lo)));
      return true;
    };
    if (n.rfind("f.load", 0) == 0) {
      if (d >= 8) return false;
      ADelta = 1;
      return f.A != ST || pick(0);
    }
    if (n == "f.wait" || n == "f.store.sw") return true;
    if (n == "f.init") {
      ADelta = -d;
      return true;
    }
    if (n == "f.cmp.f.pop.pop") {
      ADelta = -2;
      return d >= 2;
    }
    if (n == "f.free") {
      // Freeing the bottom register keeps the stack contiguous.
      if (d < 1) return false;
      AIndex = d - 1;
      ADelta = -1;
      return true;
    }
    const bool pop = n.size() > 4 && n.compare(n.size() - 4, 4, ".pop") == 0;
    if (d < 1) return false;
    if (f.A == ST || f.B == ST) {
      if (pop && f.B == ST0) {  // st(i) op= st0, then pop: i >= 1 keeps a meaningful result
        if (d < 2) return false;
        if (!pick(1)) return false;
      } else if (!pick(0)) {
        return false;
      }
    }
    if (pop) ADelta = -1;
    return true;
  }

  // Generates a sequence; ADefined receives the flags defined after it.
  std::vector<TInsn> Sequence(int ACount, uint32_t& ADefined) {
    std::vector<TInsn> out;
    FDepth = 0;
    ADefined = AllFlags;
    int guard = 0;
    while (int(out.size()) < ACount && guard++ < ACount * 20) {
      const TForm& f = Forms[Rand(sizeof Forms / sizeof Forms[0])];
      int st = 0, delta = 0;
      if (!FitsFpu(f, st, delta)) continue;
      const std::string n = f.Name;
      InstrArgument a = Arg(f.A, st), b = Arg(f.B, st);
      if (n == "i.extend.s") a = RegArg(EAX, CodeOf(f.A));
      std::vector<TInsn> pre, post;
      uint32_t shiftCount = 0;
      if (n.rfind("shl.cl", 0) == 0 || n.rfind("shr.cl", 0) == 0) {
        shiftCount = Rand(41);
        TInsn m;
        if (!Encode("mov.u", RegArg(ECX, osc32), ConstArg(int32_t(shiftCount), osc32), m)) continue;
        pre.push_back(m);
        if (a.Kind == akRegister && a.Register.Index == ECX && f.A != R8) a = RegArg(EDX, CodeOf(f.A));
        if (a.Kind == akRegister && f.A == R8 && a.Register.Index == 1) a = RegArg(2, osc8);
      }
      if (n.rfind("shl.c8", 0) == 0 || n.rfind("shr.c8", 0) == 0) {
        shiftCount = Rand(41);
        b = ConstArg(int32_t(shiftCount), osc8);
      }
      if (n.rfind("shl.1", 0) == 0 || n.rfind("shr.1", 0) == 0) shiftCount = 1;
      if (n == "f.store.sw") {
        // The sticky exception bits are not modelled by the other emulator, nor is C1's rounding
        // indication: clear them where the status word lands.
        TInsn m;
        if (f.A == None) {
          if (!Encode("and", RegArg(EAX, osc32), ConstArg(int32_t(0xFFFFFD80), osc32), m)) continue;
        } else {
          if (!Encode("and", a, ConstArg(int32_t(0xFD80), osc16), m)) continue;
        }
        post.push_back(m);
      }
      TInsn insn;
      if (!Encode(f.Name, a, b, insn)) continue;
      // A forward conditional jump over the next instruction, now and then, after a compare.
      for (auto& p : pre) out.push_back(p);
      out.push_back(insn);
      for (auto& p : post) out.push_back(p);
      FDepth += delta;
      // Flags defined after this instruction.
      const uint32_t bits = SizeOf(f.A) * 8;
      if (n == "i.add" || n == "i.sub" || n == "cmp") ADefined = AllFlags;
      else if (n == "and" || n == "or" || n == "xor") ADefined = AllFlags & ~FlagAF;
      else if (n.rfind("i.mul", 0) == 0) ADefined = FlagCF | FlagOF;
      else if (n.rfind("i.div", 0) == 0) ADefined = 0;
      else if (n == "sahf") ADefined = (ADefined & FlagOF) | (AllFlags & ~FlagOF);
      else if (n.rfind("sh", 0) == 0) {
        const uint32_t c = shiftCount & 31;
        if (c == 1) ADefined = FlagCF | FlagOF | FlagSF | FlagZF | FlagPF;
        else if (c > 1) ADefined = FlagCF | FlagSF | FlagZF | FlagPF;
        if (c != 0 && c >= bits) ADefined &= ~FlagCF;
      }
      if (n == "f.store.sw" || !post.empty()) ADefined = post.empty() ? ADefined : AllFlags & ~FlagAF;
      if ((n == "cmp" || n == "sahf") && Rand(3) == 0 && int(out.size()) + 2 <= ACount) {
        static const char* jumps[] = {"je", "jne", "jle", "jbe", "jl", "jb", "jge", "jae", "jg", "ja"};
        TInsn skipped;
        if (!Encode("mov.u", RegArg(Reg(R32), osc32), ConstArg(int32_t(Word()), osc32), skipped)) continue;
        TInsn j;
        if (!Encode(jumps[Rand(10)], ConstArg(int32_t(skipped.Bytes.size()), osc32), InstrArgument{}, j)) continue;
        out.push_back(j);
        out.push_back(skipped);
      }
    }
    return out;
  }

  // The single-precision sequences the back end emits for float expressions: fld m32, an add,
  // multiply or subtract with an m32 operand and fstp m32; fld m32, fcomp m32, fnstsw ax, sahf
  // and a jump; and integer moves between the slots. The operands are a few 32-bit slots reached
  // both absolutely and through EBP, so that a value may be cached under one address and stored
  // under the other.
  // With AMore, also x87 operations that run natively or by their handler (an integer operand,
  // a division) between them, and the back end's shape of a condition, where each place after
  // the first jump has one way in and the second arm reads the slot the first one wrote:
  //   jcc A; jmp B; A: store to s; jmp C; B: load from s; C:
  // With AKeepStatus the status word read by fnstsw is kept in a slot of its own, exception
  // flags and all (only where the other emulator is not compared).
  static constexpr const char* ops[] = {"f.add.f", "f.mul.f", "f.sub.f"};
  static constexpr const char* x87[] = {"f.add.i", "f.mul.i", "f.div.f", "f.sub.i"};
  std::vector<TInsn> SingleSequence(int ACount, uint32_t& ADefined, bool AMore = false, bool AKeepStatus = false) {
    std::vector<TInsn> out;
    ADefined = AllFlags;
    auto slotAt = [&](uint32_t k) {
      const uint32_t off = SingleSlots + 4 * k;
      return Rand(2) ? AbsArg(FData + FAbsShift + off, osc32) : MemArg(EBP, int32_t(off) - 0x800, osc32);
    };
    auto slot = [&] { return slotAt(Rand(SingleSlotCount)); };
    // An operation (single precision, or one of the x87's own) stored to slot k, or an integer
  // move to or from it.
    auto arm = [&](uint32_t k, bool AStore, std::vector<TInsn>& AOut) {
      TInsn a, b, c;
      bool ok;
      if (Rand(2)) {
        ok = Encode("f.load.f", AStore ? slot() : slotAt(k), {}, a) &&
             Encode(Rand(2) ? ops[Rand(3)] : x87[Rand(4)], slot(), {}, b) &&
             Encode("f.store.f.pop", AStore ? slotAt(k) : slot(), {}, c);
        AOut = {a, b, c};
      } else if (AStore) {
        ok = Encode("mov.u", slotAt(k), ConstArg(int32_t(Word()), osc32), a);
        AOut = {a};
      } else {
        ok = Encode("mov.u", RegArg(ECX, osc32), slotAt(k), a) && Encode("mov.u", slot(), RegArg(ECX, osc32), b);
        AOut = {a, b};
      }
      return ok;
    };
    auto bytes = [](const std::vector<TInsn>& v) {
      size_t n = 0;
      for (const TInsn& t : v) n += t.Bytes.size();
      return int32_t(n);
    };
    auto add = [&](const char* AName, const InstrArgument& A, const InstrArgument& B) {
      TInsn i;
      if (!Encode(AName, A, B, i)) return false;
      out.push_back(i);
      return true;
    };
    static const char* jumps[] = {"je", "jne", "jbe", "jb", "jae", "ja"};
    while (int(out.size()) < ACount) {
      const uint32_t kind = Rand(AMore ? 13 : 10);
      if (kind >= 10) {
        add("f.load.f", slot(), {});
        add(x87[Rand(4)], slot(), {});
        add("f.store.f.pop", slot(), {});
      } else if (kind < 6) {
        const uint32_t a = Rand(SingleSlotCount), b = Rand(SingleSlotCount), o = Rand(3);
        add("f.load.f", slotAt(a), {});
        add(ops[o], slotAt(b), {});
        add("f.store.f.pop", slot(), {});
        // Now and then the same operands again, as the back end repeats a subexpression: the
        // same operation (or another), the operands swapped or not (the same value but for a
        // difference); the store above may have replaced one of them.
        if (Rand(3) == 0) {
          const bool swap = Rand(2);
          add("f.load.f", slotAt(swap ? b : a), {});
          add(ops[Rand(4) ? o : Rand(3)], slotAt(swap ? a : b), {});
          add("f.store.f.pop", slot(), {});
        }
      } else if (kind < 8) {
        add("f.load.f", slot(), {});
        add("f.cmp.f.pop", slot(), {});
        add("f.store.sw", {}, {});
        if (AKeepStatus) add("mov.u", AbsArg(FData + StatusSlot, osc16), RegArg(EAX, osc16));
        add("and", RegArg(EAX, osc32), ConstArg(int32_t(0xFFFFFD80), osc32));  // as in Sequence
        add("sahf", {}, {});
        TInsn skipped, j;
        if (!Encode("mov.u", RegArg(ECX, osc32), ConstArg(int32_t(Word()), osc32), skipped)) continue;
        if (AMore && Rand(2)) {
          const uint32_t k = Rand(SingleSlotCount);
          std::vector<TInsn> first, second;
          TInsn toC, toB;
          if (!arm(k, true, first) || !arm(k, false, second) ||
              !Encode("jmp", ConstArg(bytes(second), osc32), InstrArgument{}, toC) ||
              !Encode("jmp", ConstArg(bytes(first) + int32_t(toC.Bytes.size()), osc32), InstrArgument{}, toB) ||
              !Encode(jumps[Rand(6)], ConstArg(int32_t(toB.Bytes.size()), osc32), InstrArgument{}, j))
            continue;
          out.push_back(j);
          out.push_back(toB);
          out.insert(out.end(), first.begin(), first.end());
          out.push_back(toC);
          out.insert(out.end(), second.begin(), second.end());
          continue;
        }
        if (!Encode(jumps[Rand(6)], ConstArg(int32_t(skipped.Bytes.size()), osc32), InstrArgument{}, j)) continue;
        out.push_back(j);
        out.push_back(skipped);
      } else {
        const int r = Reg(R32);
        add("mov.u", RegArg(r, osc32), slot());
        add("mov.u", slot(), RegArg(r, osc32));
      }
    }
    return out;
  }
  static constexpr uint32_t SingleSlots = 0x100, SingleSlotCount = 12, StatusSlot = 0x1F0;

  // Integer moves, arithmetic on memory, compares and pushes over a few 32-bit slots reached
  // both absolutely and through EBP, with now and then a narrower or misaligned access to the
  // same bytes: a value read back from a slot must be the one the last write left there.
  std::vector<TInsn> SlotSequence(int ACount, uint32_t& ADefined) {
    std::vector<TInsn> out;
    ADefined = AllFlags;
    auto slot = [&](uint8_t ASize) {
      uint32_t off = IntSlots + 4 * Rand(IntSlotCount);
      if (Rand(8) == 0) off += ASize == osc32 ? 2 : 1;
      return Rand(2) ? AbsArg(FData + FAbsShift + off, ASize) : MemArg(EBP, int32_t(off) - 0x800, ASize);
    };
    auto add = [&](const char* AName, const InstrArgument& A, const InstrArgument& B) {
      TInsn i;
      if (!Encode(AName, A, B, i)) return;
      out.push_back(i);
    };
    static const char* alu[] = {"i.add", "i.sub", "and", "or", "xor", "cmp"};
    int pushed = 0;
    while (int(out.size()) < ACount) {
      const uint8_t size = Rand(6) == 0 ? (Rand(2) ? osc16 : osc8) : osc32;
      const Shape reg = size == osc32 ? R32 : size == osc16 ? R16 : R8;
      const char* op = alu[Rand(6)];
      switch (Rand(8)) {
        case 0: add("mov.u", RegArg(Reg(reg), size), slot(size)); break;
        case 1: add("mov.u", slot(size), RegArg(Reg(reg), size)); break;
        case 2: add("mov.u", slot(size), ConstArg(Const(size == osc32 ? C32 : size == osc16 ? C16 : C8), size)); break;
        case 3: add(op, slot(size), ConstArg(Const(size == osc32 ? C32 : size == osc16 ? C16 : C8), size)); break;
        case 4: add(op, slot(size), RegArg(Reg(reg), size)); break;
        case 5: add(op, RegArg(Reg(reg), size), slot(size)); break;
        case 6:
          add("push", slot(osc32), {});
          ++pushed;
          break;
        default:
          if (pushed > 0) {
            add("pop", Rand(2) ? RegArg(Reg(R32), osc32) : slot(osc32), {});
            --pushed;
          }
          break;
      }
    }
    return out;
  }
  static constexpr uint32_t IntSlots = 0x200, IntSlotCount = 6;

  // The back end's statement shapes, which the interpreter runs as one: an update of a slot
  // through a temporary (x := x + k), a sum of two slots (x := a + b), a copy or a constant
  // followed by a single-precision step on it, the result of a call kept and copied; each now
  // and then followed by the loop's compare of a slot with a constant and a forward jump over
  // the next instruction, or by a jump over it; and a single-precision compare with the jump on
  // its outcome. Slots may be the same or overlap.
  std::vector<TInsn> StatementSequence(int ACount, uint32_t& ADefined) {
    std::vector<TInsn> out;
    ADefined = AllFlags;
    auto islot = [&] {
      uint32_t off = IntSlots + 4 * Rand(IntSlotCount);
      if (Rand(8) == 0) off += 2;
      return Rand(2) ? AbsArg(FData + off, osc32) : MemArg(EBP, int32_t(off) - 0x800, osc32);
    };
    auto fslot = [&] {
      const uint32_t off = SingleSlots + 4 * Rand(SingleSlotCount);
      return Rand(2) ? AbsArg(FData + off, osc32) : MemArg(EBP, int32_t(off) - 0x800, osc32);
    };
    bool ok = true;
    auto add = [&](const char* AName, const InstrArgument& A, const InstrArgument& B) {
      TInsn i;
      if (!Encode(AName, A, B, i)) ok = false;
      else out.push_back(i);
    };
    static const char* jumps[] = {"je", "jne", "jbe", "jb", "jae", "ja", "jl", "jle", "jg", "jge"};
    static const char* steps[] = {"f.add.f", "f.mul.f", "f.sub.f", "f.div.f"};
    // A value the other emulator and the x87 agree on (no NaN).
    auto single = [&] {
      const float v = std::ldexp(float(Rand(1000000)) / 999.0f, int(Rand(60)) - 30) * (Rand(2) ? 1.0f : -1.0f);
      int32_t bits;
      std::memcpy(&bits, &v, 4);
      return bits;
    };
    auto tail = [&](const InstrArgument& ASlot) {
      TInsn skipped, j;
      if (!Encode("mov.u", RegArg(ECX, osc32), ConstArg(int32_t(Word()), osc32), skipped)) return;
      switch (Rand(3)) {
        case 0:
          add("cmp", ASlot, ConstArg(Const(C32), osc32));
          if (Encode(jumps[Rand(10)], ConstArg(int32_t(skipped.Bytes.size()), osc32), InstrArgument{}, j)) {
            out.push_back(j);
            out.push_back(skipped);
          }
          break;
        case 1:
          if (Encode("jmp", ConstArg(int32_t(skipped.Bytes.size()), osc32), InstrArgument{}, j)) {
            out.push_back(j);
            out.push_back(skipped);
          }
          break;
        default: break;
      }
    };
    while (int(out.size()) < ACount && ok) {
      const int r = Reg(R32);
      const InstrArgument reg = RegArg(r, osc32);
      switch (Rand(6)) {
        case 5: {
          // A single-precision compare read through the status word, and the jump on it. The
          // sticky bits and C1 in AX, which the other emulator does not model, are cleared
          // after the jump (as in Sequence).
          static const char* floatJumps[] = {"je", "jne", "jbe", "jb", "jae", "ja"};
          add("f.load.f", fslot(), {});
          add("f.cmp.f.pop", fslot(), {});
          add("f.store.sw", {}, {});
          add("sahf", {}, {});
          TInsn skipped, j;
          if (Encode("mov.u", RegArg(ECX, osc32), ConstArg(int32_t(Word()), osc32), skipped) &&
              Encode(floatJumps[Rand(6)], ConstArg(int32_t(skipped.Bytes.size()), osc32), InstrArgument{}, j)) {
            out.push_back(j);
            out.push_back(skipped);
          }
          add("and", RegArg(EAX, osc32), ConstArg(int32_t(0xFFFFFD80), osc32));
          break;
        }
        case 0: {
          const InstrArgument x = islot(), t = islot();
          add("mov.u", reg, x);
          add("mov.u", t, reg);
          add(Rand(2) ? "i.add" : "i.sub", t, ConstArg(Const(C32), osc32));
          add("mov.u", reg, t);
          add("mov.u", x, reg);
          tail(Rand(4) ? x : islot());  // the counter's test, now and then of another slot
          break;
        }
        case 1: {
          const InstrArgument x = islot(), t = islot();
          add("mov.u", reg, islot());
          add("mov.u", t, reg);
          add("mov.u", reg, islot());
          add("i.add", t, reg);
          add("mov.u", reg, t);
          add("mov.u", x, reg);
          tail(Rand(4) ? x : islot());  // the test of the sum, now and then of another slot
          break;
        }
        case 2:
        case 3: {
          const InstrArgument b = fslot();
          if (Rand(2)) {
            add("mov.u", reg, fslot());
            add("mov.u", b, reg);
          } else {
            add("mov.u", b, ConstArg(single(), osc32));
          }
          add("f.load.f", b, {});
          add(steps[Rand(4)], fslot(), {});
          add("f.store.f.pop", b, {});
          break;
        }
        default: {
          const InstrArgument t = islot();
          add("mov.u", t, RegArg(EAX, osc32));
          add("mov.u", reg, t);
          add("mov.u", islot(), reg);
          tail(t);
          break;
        }
      }
    }
    return out;
  }

  // Straight runs of the statements a float expression compiles to, which the interpreter runs
  // with one dispatch: a copy or a constant before a single-precision step on its target, a step
  // alone, a copy, a counter's update through a temporary; now and then ended by a float compare
  // read through the status word, its jump and the jump over the other arm. The float slots are
  // one array, each operand reached through EBP (mostly) or absolutely; results may be special
  // (the slots start with infinities, denormals, the largest single, zeros). Also now and then a
  // part through another base register, which ends a run.
  std::vector<TInsn> RunSequence(int ACount, uint32_t& ADefined) {
    std::vector<TInsn> out;
    ADefined = AllFlags;
    auto fslot = [&] {
      const uint32_t off = SingleSlots + 4 * Rand(SingleSlotCount);
      return Rand(4) == 0 ? AbsArg(FData + FAbsShift + off, osc32) : MemArg(EBP, int32_t(off) - 0x800, osc32);
    };
    auto islot = [&] {
      const uint32_t off = IntSlots + 4 * Rand(IntSlotCount);
      return Rand(4) == 0 ? AbsArg(FData + FAbsShift + off, osc32) : MemArg(EBP, int32_t(off) - 0x800, osc32);
    };
    bool ok = true;
    auto add = [&](const char* AName, const InstrArgument& A, const InstrArgument& B) {
      TInsn i;
      if (!Encode(AName, A, B, i)) ok = false;
      else out.push_back(i);
    };
    static const char* steps[] = {"f.add.f", "f.mul.f", "f.sub.f", "f.div.f"};
    static const uint32_t constants[] = {0x40000000, 0x3F800000, 0x7F7FFFFF, 0x00000001, 0x80000000,
                                         0x7F800000, 0x00800000, 0x3EAAAAAB, 0xC0490FDB, 0x00000000};
    while (int(out.size()) < ACount && ok) {
      const int r = Reg(R32);
      const InstrArgument reg = RegArg(r, osc32);
      switch (Rand(12)) {
        case 0: case 1: case 2: case 3: {
          // (now and then twice from the same slots into two temporaries, as a repeated
          // subexpression compiles)
          const InstrArgument src = fslot(), operand = fslot();
          const char* step = steps[Rand(4)];
          for (int n = Rand(3) == 0 ? 2 : 1; n > 0; --n) {
            const InstrArgument b = fslot();
            add("mov.u", reg, src);
            add("mov.u", b, reg);
            add("f.load.f", b, {});
            add(step, operand, {});
            add("f.store.f.pop", b, {});
          }
          break;
        }
        case 4: case 5: {
          const InstrArgument b = fslot();
          add("mov.u", b, ConstArg(int32_t(constants[Rand(10)]), osc32));
          add("f.load.f", b, {});
          add(steps[Rand(4)], fslot(), {});
          add("f.store.f.pop", b, {});
          break;
        }
        case 6:
          add("f.load.f", fslot(), {});
          add(steps[Rand(4)], fslot(), {});
          add("f.store.f.pop", fslot(), {});
          break;
        case 7:
          add("mov.u", reg, fslot());
          add("mov.u", fslot(), reg);
          break;
        case 8: {
          const InstrArgument x = islot(), t = islot();
          add("mov.u", reg, x);
          add("mov.u", t, reg);
          add(Rand(2) ? "i.add" : "i.sub", t, ConstArg(Const(C32), osc32));
          add("mov.u", reg, t);
          add("mov.u", Rand(4) ? x : islot(), reg);
          break;
        }
        case 9: {
          // the compare, the jump to the first arm and the jump over it: jcc A; jmp B; A: mov; B:
          static const char* floatJumps[] = {"je", "jne", "jbe", "jb", "jae", "ja"};
          add("f.load.f", fslot(), {});
          add("f.cmp.f.pop", fslot(), {});
          add("f.store.sw", {}, {});
          add("sahf", {}, {});
          TInsn arm, over, j;
          if (Encode("mov.u", RegArg(ECX, osc32), ConstArg(int32_t(Word()), osc32), arm) &&
              Encode("jmp", ConstArg(int32_t(arm.Bytes.size()), osc32), InstrArgument{}, over) &&
              Encode(floatJumps[Rand(6)], ConstArg(int32_t(over.Bytes.size()), osc32), InstrArgument{}, j)) {
            out.push_back(j);
            out.push_back(over);
            out.push_back(arm);
          }
          add("and", RegArg(EAX, osc32), ConstArg(int32_t(0xFFFFFD80), osc32));  // as in Sequence
          break;
        }
        case 10: {
          // a step whose operand is reached through another register (ESI holds EBP)
          add("mov.u", RegArg(ESI, osc32), RegArg(EBP, osc32));
          add("f.load.f", fslot(), {});
          add(steps[Rand(4)], MemArg(ESI, int32_t(SingleSlots + 4 * Rand(SingleSlotCount)) - 0x800, osc32), {});
          add("f.store.f.pop", fslot(), {});
          add("mov.u", RegArg(ESI, osc32), ConstArg(int32_t(Word()), osc32));
          break;
        }
        default: {
          if (Rand(2)) {
            add("mov.u", fslot(), ConstArg(int32_t(constants[Rand(10)]), osc32));
            break;
          }
          // a compare of a slot with a constant and the jumps of an "if": jcc A; jmp B; A: mov; B:
          static const char* jumps[] = {"je", "jne", "jbe", "jb", "jae", "ja", "jl", "jle", "jg", "jge"};
          const uint32_t bound = Rand(2) ? Word() : Rand(3) == 0 ? 0x80000000u : Rand(8);
          add("cmp", Rand(2) ? islot() : fslot(), ConstArg(int32_t(bound), osc32));
          // (the arm sums the registers into EDX: a register a part before the compare wrote must
          // hold that value where the jump leaves, though a later part writes it again)
          TInsn arm, over, j;
          for (int r : {EAX, ECX, EBX, ESI, EDI}) {
            TInsn sum;
            if (!Encode("i.add", RegArg(EDX, osc32), RegArg(r, osc32), sum)) ok = false;
            arm.Bytes.insert(arm.Bytes.end(), sum.Bytes.begin(), sum.Bytes.end());
            arm.Text += sum.Text + "; ";
          }
          if (ok &&
              Encode("jmp", ConstArg(int32_t(arm.Bytes.size()), osc32), InstrArgument{}, over) &&
              Encode(jumps[Rand(10)], ConstArg(int32_t(over.Bytes.size()), osc32), InstrArgument{}, j)) {
            out.push_back(j);
            out.push_back(over);
            out.push_back(arm);
          }
          break;
        }
      }
    }
    return out;
  }

  // Single-precision steps and copies over the float slots, with the slots' bytes also taken by
  // integer code in between: arithmetic, compares, shifts (by CL, 0 now and then), narrow and
  // misaligned moves, pushes and pops, x87 code run natively, EBP moved and back; and registers
  // loaded from a slot then used as integers (whole, as byte registers, as a base, as pushed
  // values). Whatever single-precision value the translation keeps unwritten, or in an xmm
  // instead of its register, every other reader must see as written. Ends with a compare (all
  // flags defined).
  std::vector<TInsn> MixedSlotSequence(int ACount, uint32_t& ADefined) {
    std::vector<TInsn> out;
    ADefined = AllFlags;
    auto slotAt = [&](uint32_t k, uint8_t ASize = osc32, uint32_t AShift = 0) {
      const uint32_t off = SingleSlots + 4 * k + AShift;
      return Rand(2) ? AbsArg(FData + FAbsShift + off, ASize) : MemArg(EBP, int32_t(off) - 0x800, ASize);
    };
    auto slot = [&] { return slotAt(Rand(SingleSlotCount)); };
    auto add = [&](const char* AName, const InstrArgument& A, const InstrArgument& B) {
      TInsn i;
      if (!Encode(AName, A, B, i)) return false;
      out.push_back(i);
      return true;
    };
    static const char* alu[] = {"i.add", "i.sub", "and", "or", "xor", "cmp"};
    static const char* jumps[] = {"je", "jne", "jbe", "jb", "jae", "ja"};
    int pushed = 0;
    while (int(out.size()) < ACount) {
      const int r = Reg(R32), r2 = Reg(R32);
      switch (Rand(13)) {
        case 0: case 1: case 2:
          add("f.load.f", slot(), {});
          add(ops[Rand(3)], slot(), {});
          add("f.store.f.pop", slot(), {});
          break;
        case 3:  // a copy through a register
          add("mov.u", RegArg(ECX, osc32), slot());
          add("mov.u", slot(), RegArg(ECX, osc32));
          break;
        case 4: {  // integer arithmetic on a slot, now and then narrow or misaligned
          const uint8_t size = Rand(3) == 0 ? (Rand(2) ? osc16 : osc8) : osc32;
          const Shape reg = size == osc32 ? R32 : size == osc16 ? R16 : R8;
          const InstrArgument m = slotAt(Rand(SingleSlotCount), size, Rand(4) == 0 ? 1 : 0);
          if (Rand(2)) add(alu[Rand(6)], m, RegArg(Reg(reg), size));
          else add(alu[Rand(6)], RegArg(Reg(reg), size), m);
          break;
        }
        case 5: {  // a shift of a slot by CL, which may be 0
          TInsn m;
          if (!Encode("mov.u", RegArg(ECX, osc32), ConstArg(int32_t(Rand(3) == 0 ? 0 : Rand(40)), osc32), m)) break;
          out.push_back(m);
          add(Rand(2) ? "shl.cl" : "shr.cl", slotAt(Rand(SingleSlotCount)), {});
          break;
        }
        case 6:  // a narrow or misaligned move into or out of a slot
          if (Rand(2)) add("mov.u", slotAt(Rand(SingleSlotCount), osc8, Rand(4)), RegArg(int(Rand(8)), osc8));
          else add("mov.u", RegArg(int(Rand(8)), osc8), slotAt(Rand(SingleSlotCount), osc8, Rand(4)));
          break;
        case 7:  // a register loaded from a slot, used as an integer
          add("mov.u", RegArg(r, osc32), slot());
          switch (Rand(6)) {
            case 0: add("i.add", RegArg(r2, osc32), RegArg(r, osc32)); break;
            case 4: add("lea", RegArg(r2, osc32), MemArg(r, 8, osc32)); break;
            case 1: add("mov.u", RegArg(EAX, osc8), RegArg(r == EAX || r == EBX || r == ECX || r == EDX ? r + 4 : 3, osc8)); break;
            case 2: add("mov.u", AbsArg(FData + IntSlots + 4 * Rand(IntSlotCount), osc32), RegArg(r, osc32)); break;
            case 3:
              add("push", RegArg(r, osc32), {});
              ++pushed;
              break;
            default: add("mov.u", slot(), RegArg(r, osc32)); break;
          }
          break;
        case 8:
          add("push", slot(), {});
          ++pushed;
          break;
        case 9:
          if (pushed > 0) {
            add("pop", Rand(2) ? RegArg(Reg(R32), osc32) : slot(), {});
            --pushed;
          }
          break;
        case 11:  // the base of the slots through EBP moves, and back
          add("i.add", RegArg(EBP, osc32), ConstArg(4, osc32));
          add("f.load.f", slot(), {});
          add(ops[Rand(3)], slot(), {});
          add("f.store.f.pop", slot(), {});
          add("i.sub", RegArg(EBP, osc32), ConstArg(4, osc32));
          break;
        case 10:  // x87 code run natively over the slots
          add("f.load.f", slot(), {});
          add(x87[Rand(4)], slot(), {});
          add("f.store.f.pop", slot(), {});
          break;
        default: {  // a compare and a jump over one instruction (a region start after it)
          add("f.load.f", slot(), {});
          add("f.cmp.f.pop", slot(), {});
          add("f.store.sw", {}, {});
          add("and", RegArg(EAX, osc32), ConstArg(int32_t(0xFFFFFD80), osc32));
          add("sahf", {}, {});
          TInsn skipped, j;
          if (!Encode("mov.u", slot(), RegArg(Reg(R32), osc32), skipped) ||
              !Encode(jumps[Rand(6)], ConstArg(int32_t(skipped.Bytes.size()), osc32), InstrArgument{}, j))
            break;
          out.push_back(j);
          out.push_back(skipped);
          break;
        }
      }
    }
    add("cmp", RegArg(EAX, osc32), RegArg(ECX, osc32));
    return out;
  }

  // ABody made the body of a loop that runs AIterations times, in the back end's shape: the
  // count in a slot (reached absolutely or through EBP) tested at the head, a jump back at the
  // end, so that values and checks the translation carries around the loop meet the values the
  // body left in the slots:
  //   mov [n], k; L: cmp [n], 0; je E; sub [n], 1; body; jmp L; E:
  // With AThroughTemporary the count goes down as a statement does, through a temporary and ECX
  // (x := x - 1), which a run of statements takes with the test and the jump back.
  bool Loop(std::vector<TInsn>& ABody, uint32_t AIterations, bool AThroughTemporary = false) {
    auto counter = [&] {
      // (one count: through EBP alone where the absolute slots lie apart)
      return Rand(2) && !FAbsShift ? AbsArg(FData + LoopSlot, osc32) : MemArg(EBP, int32_t(LoopSlot) - 0x800, osc32);
    };
    TInsn init, test, exit, dec, back;
    if (!Encode("mov.u", counter(), ConstArg(int32_t(AIterations), osc32), init) ||
        !Encode("cmp", counter(), ConstArg(0, osc32), test) || !Encode("i.sub", counter(), ConstArg(1, osc32), dec))
      return false;
    if (AThroughTemporary) {
      const InstrArgument temp = MemArg(EBP, int32_t(LoopSlot + 4) - 0x800, osc32), ecx = RegArg(ECX, osc32);
      TInsn load, keep, sub, reload, store;
      if (!Encode("mov.u", ecx, counter(), load) || !Encode("mov.u", temp, ecx, keep) ||
          !Encode("i.sub", temp, ConstArg(1, osc32), sub) || !Encode("mov.u", ecx, temp, reload) ||
          !Encode("mov.u", counter(), ecx, store))
        return false;
      dec.Bytes.clear();
      for (const TInsn* t : {&load, &keep, &sub, &reload, &store}) dec.Bytes.insert(dec.Bytes.end(), t->Bytes.begin(), t->Bytes.end());
      dec.Text = load.Text + "; " + keep.Text + "; " + sub.Text + "; " + reload.Text + "; " + store.Text;
    }
    int32_t body = 0;
    for (const TInsn& t : ABody) body += int32_t(t.Bytes.size());
    // The two jumps' sizes enter each other's distances: settle them.
    int32_t exitSize = 6, backSize = 5;
    for (int k = 0; k < 3; ++k) {
      if (!Encode("je", ConstArg(int32_t(dec.Bytes.size()) + body + backSize, osc32), InstrArgument{}, exit) ||
          !Encode("jmp",
                  ConstArg(-(int32_t(test.Bytes.size() + exit.Bytes.size() + dec.Bytes.size()) + body + backSize), osc32),
                  InstrArgument{}, back))
        return false;
      if (int32_t(exit.Bytes.size()) == exitSize && int32_t(back.Bytes.size()) == backSize) break;
      exitSize = int32_t(exit.Bytes.size());
      backSize = int32_t(back.Bytes.size());
    }
    if (int32_t(exit.Bytes.size()) != exitSize || int32_t(back.Bytes.size()) != backSize) return false;
    std::vector<TInsn> out = {init, test, exit, dec};
    out.insert(out.end(), ABody.begin(), ABody.end());
    out.push_back(back);
    ABody = std::move(out);
    return true;
  }
  static constexpr uint32_t LoopSlot = 0x1E0;
  // With AApart, the slots at absolute addresses are other bytes than those through EBP (AbsShift
  // further on): code over both then keeps what it knows of one across stores to the other.
  static constexpr uint32_t AbsShift = 0x600;
  void SetApart(bool AApart) { FAbsShift = AApart ? AbsShift : 0; }

private:
  std::mt19937 FRand;
  uint32_t FData;
  TX64BufferCodeMemory& FScratch;
  int FDepth = 0;
  uint32_t FAbsShift = 0;
};

struct TState {
  uint32_t R[8];
  uint32_t Flags;
  uint8_t Data[DataSize];
  uint8_t Stack[StackWindow];
  uint8_t St[8][10];
  uint16_t Sw;
  uint8_t Empty;
  bool Faulted;
};

const int UcReg[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                      UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

void HookInterrupt(uc_engine* uc, uint32_t, void* AUser) {
  *static_cast<bool*>(AUser) = true;
  uc_emu_stop(uc);
}

// Single-precision values where the x87 and SSE could part: NaNs with different payloads,
// quiet and signalling, zeros, infinities, denormals, the edges of the normal range, and
// ordinary values.
// The other emulator's NaN rules are not the x87's: ANaNs false leaves NaN operands out.
uint32_t RandomSingle(std::mt19937& r, bool ANaNs) {
  static const uint32_t nans[] = {0x7FC00000, 0xFFC12345, 0x7FA00001, 0xFF800001, 0x7FFFFFFF};
  if (ANaNs && r() % 8 == 0) return nans[r() % 5];
  static const uint32_t special[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x00000001,
                                     0x807FFFFF, 0x00400000, 0x00800000, 0x80800001, 0x7F7FFFFF,
                                     0x3F800000, 0x1F800000, 0x5F000000, 0x3EAAAAAB, 0xBF7FFFFF};
  if (r() % 3 == 0) return special[r() % (sizeof special / sizeof special[0])];
  const float v = std::ldexp(float(r() % 1000000) / 999.0f, int(r() % 60) - 30);
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return (r() & 1) ? bits | 0x80000000u : bits;
}

class CpuDifferential : public test::TKVRModeTest {
protected:
  void SetUp() override {
    TKVRModeTest::SetUp();
    FData = FMem.Alloc(DataSize + 0x2000);
    FData = (FData + 0xFFF) & ~0xFFFu;  // page aligned inside the block for the other emulator
  }
  TKVRGuestMemory& FMem = TKVRGuestMemory::Instance();
  TKVRCpu FCpu;
  TGuestAddr FData = 0;

  long double RandomExt(std::mt19937& r) {
    switch (r() % 8) {
      case 0: return 0.0L;
      case 1: return -1.5L;
      case 2: return std::ldexp((long double)(r() % 100000) / 7.0L, int(r() % 40) - 20);
      case 3: return INFINITY;
      case 4: return std::nanl("");
      default: {
        const long double v = std::ldexp((long double)r() * 4294967296.0L + (long double)r(), int(r() % 200) - 130);
        return (r() & 1) ? -v : v;
      }
    }
  }

  enum TKind { Mixed, Singles, SinglesMore, Slots, SlotsAndSingles, Statements, Runs };
  // With ALoop, the sequence is the body of a loop run ALoop times (TGenerator::Loop).
  void Run(uint32_t ASeed, int ALength, int& AChecked, TKind AKind = Mixed, uint32_t ALoop = 0, bool AApart = false) {
    const bool ASingles = AKind == Singles || AKind == SinglesMore || AKind == SlotsAndSingles ||
                          AKind == Statements || AKind == Runs;
    TX64BufferCodeMemory scratch(0x100000, 0x10000);
    TGenerator gen(ASeed, FData, scratch);
    gen.SetApart(AApart);
    uint32_t defined = 0;
    std::vector<TGenerator::TInsn> seq =
        AKind == Statements        ? gen.StatementSequence(ALength, defined)
        : AKind == Runs            ? gen.RunSequence(ALength, defined)
        : AKind == SlotsAndSingles ? gen.MixedSlotSequence(ALength, defined)
        : ASingles                 ? gen.SingleSequence(ALength, defined, AKind == SinglesMore)
        : AKind == Slots           ? gen.SlotSequence(ALength, defined)
                                   : gen.Sequence(ALength, defined);
    if (ALoop) ASSERT_TRUE(gen.Loop(seq, ALoop, AKind == Runs && ASeed % 2 == 0));
    std::vector<uint8_t> code;
    std::ostringstream listing;
    for (const auto& i : seq) {
      code.insert(code.end(), i.Bytes.begin(), i.Bytes.end());
      listing << i.Text << " [";
      for (uint8_t b : i.Bytes) listing << std::hex << int(b) << " ";
      listing << "] ";
    }
    // Leave through the return address whatever the pushes and pops did: save ESP, reset it.
    const uint32_t esp = FCpu.StackTop - StackWindow / 2;
    {
      // ... and put the return address back, which stores through [esp] may have changed.
      TGenerator::TInsn save, reset, ret;
      ASSERT_TRUE(gen.Encode("mov.u", AbsArg(FData + ExtPool - 16, osc32), RegArg(ESP, osc32), save));
      ASSERT_TRUE(gen.Encode("mov.u", RegArg(ESP, osc32), ConstArg(int32_t(esp - 4), osc32), reset));
      ASSERT_TRUE(gen.Encode("mov.u", MemArg(ESP, 0, osc32), ConstArg(int32_t(GuestLayout::ReturnSentinel), osc32), ret));
      for (const auto* t : {&save, &reset, &ret}) code.insert(code.end(), t->Bytes.begin(), t->Bytes.end());
    }
    const uint32_t retOffset = uint32_t(code.size());
    code.push_back(0xC3);
    SCOPED_TRACE(listing.str());

    // Initial state.
    std::mt19937 r(ASeed * 7919u + 1);
    TState init{};
    for (uint32_t& v : init.R) v = uint32_t(r());
    init.R[ESP] = esp - 4;  // the return address lies at [esp]
    init.R[EBP] = FData + 0x800;
    const TGuestAddr stackLow = esp - StackWindow / 2;
    // Statement runs have their slots through EBP in the stack, below ESP (the interpreter runs
    // a run's parts one by one where they lie elsewhere); they start with singles and words.
    std::vector<uint8_t> stackInit(StackWindow, 0);
    if (AKind == Runs) {
      init.R[EBP] = stackLow + 0x800 - TGenerator::SingleSlots;
      for (uint8_t& b : stackInit) b = uint8_t(r());
      for (uint32_t k = 0; k < TGenerator::SingleSlotCount; ++k) {
        const uint32_t bits = RandomSingle(r, false);
        std::memcpy(stackInit.data() + 4 * k, &bits, 4);
      }
      std::memset(stackInit.data() + StackWindow / 2 - 16, 0, StackWindow / 2 + 16);  // ESP and above
    }
    init.Flags = uint32_t(r()) & AllFlags;
    for (uint8_t& b : init.Data) b = uint8_t(r());
    for (uint32_t off = ExtPool; off + 10 <= DataSize; off += 16) {
      const long double v = RandomExt(r);
      std::memcpy(init.Data + off, &v, 10);
    }
    if (ASingles)
      for (uint32_t shift : {0u, TGenerator::AbsShift})
        for (uint32_t k = 0; k < TGenerator::SingleSlotCount && (shift == 0 || AApart); ++k) {
          const uint32_t bits = RandomSingle(r, false);
          std::memcpy(init.Data + shift + TGenerator::SingleSlots + 4 * k, &bits, 4);
        }

    // --- the interpreter ---
    const TGuestAddr at = TKVRCodeMemory::Instance().Load(code);
    FMem.WriteBytes(FData, init.Data, DataSize);
    FMem.WriteBytes(stackLow, stackInit.data(), StackWindow);
    std::memcpy(FCpu.R, init.R, sizeof init.R);
    FCpu.R[ESP] = esp;  // Call pushes the return sentinel
    FCpu.SetEflags(init.Flags);
    FCpu.Fpu = TKVRFpu{};
    TState ours{};
    try {
      FCpu.Call(at);
    } catch (const EKVRScriptFault& e) {
      ours.Faulted = true;
      EXPECT_EQ(e.Kind(), TKVRFaultKind::DivideError) << e.what();
    }
    std::memcpy(ours.R, FCpu.R, sizeof ours.R);
    ours.R[ESP] -= 4;  // the return popped in the interpreter, not in the other emulator
    ours.Flags = FCpu.Eflags();
    FMem.ReadBytes(FData, ours.Data, DataSize);
    FMem.ReadBytes(stackLow, ours.Stack, StackWindow);
    for (int p = 0; p < 8; ++p) std::memcpy(ours.St[p], &FCpu.Fpu.St[p], 10);
    ours.Sw = FCpu.Fpu.StatusWord();
    ours.Empty = FCpu.Fpu.Empty;
    TKVRCodeMemory::Instance().FreeCode(at, uint32_t(code.size()));

    // --- the other emulator ---
    uc_engine* uc = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), UC_ERR_OK);
    const uint32_t codePage = at & ~0xFFFu;
    ASSERT_EQ(uc_mem_map(uc, codePage, ((at + uint32_t(code.size()) - codePage) + 0xFFF) & ~0xFFFu, UC_PROT_ALL),
              UC_ERR_OK);
    uc_mem_write(uc, at, code.data(), code.size());
    ASSERT_EQ(uc_mem_map(uc, FData, DataSize, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
    uc_mem_write(uc, FData, init.Data, DataSize);
    const uint32_t stackPage = stackLow & ~0xFFFu;
    ASSERT_EQ(uc_mem_map(uc, stackPage, 0x2000, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
    std::vector<uint8_t> zero(0x2000, 0);
    uc_mem_write(uc, stackPage, zero.data(), zero.size());
    uc_mem_write(uc, stackLow, stackInit.data(), StackWindow);
    const uint32_t sentinel = GuestLayout::ReturnSentinel;
    uc_mem_write(uc, esp - 4, &sentinel, 4);
    for (int i = 0; i < 8; ++i) uc_reg_write(uc, UcReg[i], &init.R[i]);
    uint32_t eflags = init.Flags | 2;
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
    uint16_t cw = 0x133F, tag = 0xFFFF, sw = 0;
    uc_reg_write(uc, UC_X86_REG_FPCW, &cw);
    uc_reg_write(uc, UC_X86_REG_FPTAG, &tag);
    uc_reg_write(uc, UC_X86_REG_FPSW, &sw);
    bool ucFault = false;
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&HookInterrupt), &ucFault, 1, 0);
    const uc_err err = uc_emu_start(uc, at, at + retOffset, 0, 0);
    ASSERT_EQ(err, UC_ERR_OK) << uc_strerror(err);
    TState theirs{};
    theirs.Faulted = ucFault;
    for (int i = 0; i < 8; ++i) uc_reg_read(uc, UcReg[i], &theirs.R[i]);
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &theirs.Flags);
    uc_mem_read(uc, FData, theirs.Data, DataSize);
    uc_mem_read(uc, stackLow, theirs.Stack, StackWindow);
    for (int p = 0; p < 8; ++p) uc_reg_read(uc, UC_X86_REG_FP0 + p, theirs.St[p]);
    uint32_t sw32 = 0, tag32 = 0;
    uc_reg_read(uc, UC_X86_REG_FPSW, &sw32);
    uc_reg_read(uc, UC_X86_REG_FPTAG, &tag32);
    theirs.Sw = uint16_t(sw32);
    theirs.Empty = 0;
    for (int p = 0; p < 8; ++p)
      if (((tag32 >> (2 * p)) & 3) == 3) theirs.Empty = uint8_t(theirs.Empty | (1u << p));
    uc_close(uc);

    // --- compare ---
    ASSERT_EQ(ours.Faulted, theirs.Faulted);
    if (ours.Faulted) return;  // a division fault: the interpreter restored the entry state
    ++AChecked;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ours.R[i], theirs.R[i]) << "register " << i;
    EXPECT_EQ(ours.Flags & defined, theirs.Flags & defined) << std::hex << "defined " << defined;
    EXPECT_EQ(std::memcmp(ours.Data, theirs.Data, DataSize), 0) << "data memory";
    EXPECT_EQ(std::memcmp(ours.Stack, theirs.Stack, StackWindow), 0) << "stack memory";
    EXPECT_EQ(ours.Sw & 0x7D00, theirs.Sw & 0x7D00) << std::hex << "status " << ours.Sw << " " << theirs.Sw;
    EXPECT_EQ(ours.Empty, theirs.Empty);
    for (int p = 0; p < 8; ++p) {
      if ((ours.Empty >> p) & 1) continue;
      long double a, b;
      std::memcpy(&a, ours.St[p], 10);
      std::memcpy(&b, theirs.St[p], 10);
      EXPECT_EQ(std::memcmp(ours.St[p], theirs.St[p], 10), 0) << "st physical " << p << ": " << a << " vs " << b;
    }
  }
};

// The same set-up, run in both modes by the test itself.
class CpuDifferentialSticky : public ::testing::Test {
protected:
  void SetUp() override {
    FSaved = KVRTranslationEnabled();
    FData = (FMem.Alloc(DataSize + 0x2000) + 0xFFF) & ~0xFFFu;
  }
  void TearDown() override { KVRSetTranslation(FSaved); }
  TKVRGuestMemory& FMem = TKVRGuestMemory::Instance();
  TKVRCpu FCpu;
  TGuestAddr FData = 0;
  bool FSaved = true;
};

TEST_P(CpuDifferential, RandomSequencesAgreeWithTheReferenceEmulator) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE(seed);
    Run(seed, 1 + int(seed % 12), checked);
    if (HasFailure()) break;
  }
  // Most trials end normally; the others stop at a division fault in both.
  EXPECT_GT(checked, 2000);
}

TEST_P(CpuDifferential, SinglePrecisionSequencesAgreeWithTheReferenceEmulator) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    Run(seed, 4 + int(seed % 40), checked, Singles);
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 600);
}

TEST_P(CpuDifferential, SinglePrecisionSequencesAmongX87CodeAndBranchesAgreeWithTheReferenceEmulator) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    Run(seed, 4 + int(seed % 40), checked, SinglesMore);
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 600);
}

// The same kinds of sequences with the translations' SSE forms alone, where the host's AVX
// forms serve the tests above: straight, among x87 code and branches, and around loops.
TEST_P(CpuDifferential, SinglePrecisionSequencesInTheirSseFormsAgreeWithTheReferenceEmulator) {
  test::TSseFormsOnly sse;
  int checked = 0;
  for (uint32_t seed = 1; seed <= 900; ++seed) {
    SCOPED_TRACE(seed);
    const TKind kind = seed % 2 ? SinglesMore : Singles;
    if (seed <= 300) Run(seed, 4 + int(seed % 40), checked, kind);
    else Run(seed, 4 + int(seed % 30), checked, kind, 1 + seed % 4, seed > 600);
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 900);
}

TEST_P(CpuDifferential, ReadsBackOfMemorySlotsAgreeWithTheReferenceEmulator) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    Run(seed, 4 + int(seed % 40), checked, Slots);
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 600);
}

// Loops: what the translation carries around a loop (registers, checked pages, single-precision
// values in host registers) must match what the body left, iteration after iteration, also
// where a value turns special half-way and the interpreter takes over at the loop head.
// From seed 401 on, the slots at absolute addresses lie apart from those through EBP.
TEST_P(CpuDifferential, LoopsOfSinglePrecisionSequencesAgreeWithTheReferenceEmulator) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    Run(seed, 4 + int(seed % 30), checked, seed % 2 ? SinglesMore : Singles, 1 + seed % 4, seed > 400);
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 600);
}

TEST_P(CpuDifferential, LoopsOverMemorySlotsAgreeWithTheReferenceEmulator) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    Run(seed, 4 + int(seed % 30), checked, Slots, 1 + seed % 3, seed > 400);
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 600);
}

// Single-precision values a translation keeps in host registers, unwritten or in place of a
// guest register, meet integer code on the same bytes, native x87 code, branches, and loops
// (half of them over absolute slots apart from those through EBP).
TEST_P(CpuDifferential, SinglePrecisionSlotsSharedWithIntegerCodeAgreeWithTheReferenceEmulator) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 800; ++seed) {
    SCOPED_TRACE(seed);
    Run(seed, 4 + int(seed % 40), checked, SlotsAndSingles, seed % 2 ? 0 : 1 + seed % 4, seed % 4 >= 2);
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 800);
}

TEST_P(CpuDifferential, StatementShapesAgreeWithTheReferenceEmulator) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 800; ++seed) {
    SCOPED_TRACE(seed);
    Run(seed, 5 + int(seed % 40), checked, Statements, seed % 3 ? 0 : 1 + seed % 4);
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 800);
}

// Straight runs of statements, a third of them as loop bodies (their slots through EBP lie in
// the stack, apart from the absolute ones).
TEST_P(CpuDifferential, StatementRunsAgreeWithTheReferenceEmulator) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 800; ++seed) {
    SCOPED_TRACE(seed);
    Run(seed, 6 + int(seed % 50), checked, Runs, seed % 3 ? 0 : 1 + seed % 4, true);
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 800);
}

// The other emulator does not model the sticky exception bits: the translated code must raise
// exactly the interpreter's, for the same sequences and values.
// With x87 code and branches among the sequences, the host x87's flags take part as well.
TEST_F(CpuDifferentialSticky, SinglePrecisionSequencesRaiseTheInterpretersExceptionFlags) {
  for (uint32_t seed = 1; seed <= 1200; ++seed) {
    SCOPED_TRACE(seed);
    TX64BufferCodeMemory scratch(0x100000, 0x10000);
    TGenerator gen(seed, FData, scratch);
    uint32_t defined = 0;
    std::vector<uint8_t> code;
    std::vector<TGenerator::TInsn> seq = gen.SingleSequence(4 + int(seed % 40), defined, seed > 600, seed > 600);
    if (seed % 3 == 0) ASSERT_TRUE(gen.Loop(seq, 1 + seed % 5));  // and around loops
    for (const auto& i : seq) code.insert(code.end(), i.Bytes.begin(), i.Bytes.end());
    code.push_back(0xC3);
    std::mt19937 r(seed);
    std::vector<uint8_t> data(DataSize, 0);
    for (uint32_t k = 0; k < TGenerator::SingleSlotCount; ++k) {
      const uint32_t bits = RandomSingle(r, true);
      std::memcpy(data.data() + TGenerator::SingleSlots + 4 * k, &bits, 4);
    }
    const TGuestAddr at = TKVRCodeMemory::Instance().Load(code);
    uint16_t sw[2];
    uint32_t eax[2];
    std::vector<uint8_t> after[2];
    for (int mode = 0; mode < 2; ++mode) {
      KVRSetTranslation(mode == 1);
      FMem.WriteBytes(FData, data.data(), DataSize);
      FCpu.Fpu = TKVRFpu{};
      FCpu.R[EBP] = FData + 0x800;
      FCpu.Call(at);
      sw[mode] = FCpu.Fpu.StatusWord();
      eax[mode] = FCpu.R[EAX];
      after[mode].resize(DataSize);
      FMem.ReadBytes(FData, after[mode].data(), DataSize);
    }
    TKVRCodeMemory::Instance().FreeCode(at, uint32_t(code.size()));
    EXPECT_EQ(sw[0], sw[1]) << std::hex << "status words";
    EXPECT_EQ(eax[0], eax[1]);
    EXPECT_TRUE(after[0] == after[1]) << "data memory";
    if (HasFailure()) break;
  }
}

// A run gives what its parts give one by one, the sticky exception flags and the freed x87
// register's contents included, with NaNs among the values and at each precision and rounding
// of the host x87 the steps run under (the guest cannot change them; the parts are compared with
// the other emulator above). The interpreter runs the parts one by one when the slots through
// EBP lie outside its own stack: each program runs with EBP inside the stack and with EBP in the
// data block, with the same bytes there.
TEST_F(CpuDifferentialSticky, StatementRunsMatchTheirPartsAtEveryPrecisionAndRounding) {
  KVRSetTranslation(false);
  // precision 64, 24, 53 bits, rounding down, up, toward zero
  const uint16_t controls[] = {0x037F, 0x007F, 0x027F, 0x077F, 0x0B7F, 0x0F7F};
  uint16_t hostCw;
  asm volatile("fnstcw %0" : "=m"(hostCw));
  const TGuestAddr stackArea = FCpu.StackLow + 0x2000;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    TX64BufferCodeMemory scratch(0x100000, 0x10000);
    TGenerator gen(seed, FData, scratch);
    gen.SetApart(true);
    uint32_t defined = 0;
    std::vector<TGenerator::TInsn> seq = gen.RunSequence(6 + int(seed % 50), defined);
    if (seed % 3 == 0) {
      ASSERT_TRUE(gen.Loop(seq, 1 + seed % 4, seed % 2 == 0));
    }
    TGenerator::TInsn fold;
    ASSERT_TRUE(gen.Encode("f.store.sw", {}, {}, fold));  // the sticky flags to the status word
    seq.push_back(fold);
    std::vector<uint8_t> code;
    for (const auto& i : seq) code.insert(code.end(), i.Bytes.begin(), i.Bytes.end());
    code.push_back(0xC3);
    std::mt19937 r(seed);
    std::vector<uint8_t> data(DataSize);
    for (uint8_t& b : data) b = uint8_t(r());
    for (uint32_t shift : {0u, TGenerator::AbsShift})
      for (uint32_t k = 0; k < TGenerator::SingleSlotCount; ++k) {
        const uint32_t bits = RandomSingle(r, true);
        std::memcpy(data.data() + shift + TGenerator::SingleSlots + 4 * k, &bits, 4);
      }
    uint32_t regs[8];
    for (uint32_t& v : regs) v = uint32_t(r());
    const uint16_t cw = controls[seed % std::size(controls)];
    const TGuestAddr at = TKVRCodeMemory::Instance().Load(code);
    struct TOutcome {
      uint32_t R[8];
      uint32_t Flags;
      uint16_t Sw;
      uint8_t Empty;
      uint8_t St[8][10];
      std::vector<uint8_t> Frame, Data;
    } out[2];
    for (int inStack = 0; inStack < 2; ++inStack) {
      const TGuestAddr ebp = (inStack ? stackArea : FData) + 0x800;
      FMem.WriteBytes(FData, data.data(), DataSize);
      FMem.WriteBytes(ebp - 0x800, data.data(), TGenerator::AbsShift);
      std::memcpy(FCpu.R, regs, sizeof regs);
      FCpu.R[ESP] = FCpu.StackTop;
      FCpu.R[EBP] = ebp;
      FCpu.SetEflags(0);
      FCpu.Fpu = TKVRFpu{};
      asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
      FCpu.Call(at);
      asm volatile("fnclex\n\tfldcw %0" : : "m"(hostCw));
      TOutcome& o = out[inStack];
      std::memcpy(o.R, FCpu.R, sizeof o.R);
      o.Flags = FCpu.Eflags() & defined;
      o.Sw = FCpu.Fpu.StatusWord();
      o.Empty = FCpu.Fpu.Empty;
      for (int p = 0; p < 8; ++p) std::memcpy(o.St[p], &FCpu.Fpu.St[p], 10);
      o.Frame.resize(TGenerator::AbsShift);
      FMem.ReadBytes(ebp - 0x800, o.Frame.data(), TGenerator::AbsShift);
      o.Data.resize(DataSize - TGenerator::AbsShift);
      FMem.ReadBytes(FData + TGenerator::AbsShift, o.Data.data(), DataSize - TGenerator::AbsShift);
    }
    TKVRCodeMemory::Instance().FreeCode(at, uint32_t(code.size()));
    for (int i = 0; i < 8; ++i) {
      if (i != EBP) {
        EXPECT_EQ(out[0].R[i], out[1].R[i]) << "register " << i;
      }
    }
    EXPECT_EQ(out[0].Flags, out[1].Flags);
    EXPECT_EQ(out[0].Sw, out[1].Sw) << std::hex << "status words";
    EXPECT_EQ(out[0].Empty, out[1].Empty);
    for (int p = 0; p < 8; ++p) EXPECT_EQ(std::memcmp(out[0].St[p], out[1].St[p], 10), 0) << "st physical " << p;
    EXPECT_TRUE(out[0].Frame == out[1].Frame) << "slots through EBP";
    EXPECT_TRUE(out[0].Data == out[1].Data) << "absolute slots";
    if (HasFailure()) break;
  }
}

KVR_RUN_IN_BOTH_MODES(CpuDifferential);

}  // namespace
}  // namespace kvr
