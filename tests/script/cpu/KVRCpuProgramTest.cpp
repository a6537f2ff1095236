// Hand-assembled programs run on the interpreter: calls between guest and natives, faults and
// exceptions unwinding to the host, threads, stale code, stack limits and the x87 rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "KVRTestAsm.h"
#include "KVRTestModes.h"
#include "script/cpu/KVRNatives.h"
#include "script/cpu/KVRScriptThread.h"

namespace kvr {
namespace {

using test::LoadAsm;

TKVRCodeMemory& Code() { return TKVRCodeMemory::Instance(); }
TKVRGuestMemory& Mem() { return TKVRGuestMemory::Instance(); }

// Calling AAt faults with AKind at AEip.
template <class TCpu>
testing::AssertionResult FaultsAt(TCpu& ACpu, TGuestAddr AAt, TKVRFaultKind AKind, TGuestAddr AEip) {
  try {
    ACpu.Call(AAt);
  } catch (const EKVRScriptFault& e) {
    if (e.Kind() == AKind && e.Eip() == AEip) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "fault of another kind or place: " << e.what() << " at 0x" << std::hex
                                       << e.Eip() << ", wanted 0x" << AEip;
  }
  return testing::AssertionFailure() << "no fault";
}

// A page of guest data followed by a page without access; the access comes back and the memory
// is freed when the test is done with it.
struct TGuardedPage {
  const TGuestAddr Block = Mem().Alloc(3 * GuestLayout::PageSize);
  const TGuestAddr Page = (Block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  TGuardedPage() { Mem().SetGuestPerm(Page + GuestLayout::PageSize, GuestLayout::PageSize, 0); }
  ~TGuardedPage() {
    Mem().SetGuestPerm(Page + GuestLayout::PageSize, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
    Mem().Free(Block);
  }
};

// Two open pages of guest data followed by a page without access.
struct TTwoOpenPages {
  const TGuestAddr Block = Mem().Alloc(4 * GuestLayout::PageSize);
  const TGuestAddr Open = (Block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  const TGuestAddr Guarded = Open + 2 * GuestLayout::PageSize;
  TTwoOpenPages() { Mem().SetGuestPerm(Guarded, GuestLayout::PageSize, 0); }
  ~TTwoOpenPages() {
    Mem().SetGuestPerm(Guarded, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
    Mem().Free(Block);
  }
};

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// b := a op y through ECX and the x87 stack, as the code generator emits a single-precision step
// on a copy: a, b and y are the frame slots [ebp-AA], [ebp-AB] and [ebp-AY].
std::string CopyStepAsm(int AA, int AB, const char* AOp, int AY) {
  const std::string b = "dword ptr [ebp-" + std::to_string(AB) + "]";
  return "mov ecx, [ebp-" + std::to_string(AA) + "]\nmov " + b + ", ecx\nfld " + b + "\n" + AOp + " dword ptr [ebp-" +
         std::to_string(AY) + "]\nfstp " + b + "\n";
}

// The head of a loop of three turns, counted down in the word at AAt + 32: label l is the turn's
// start, the body follows and jumps back to l, label e is the way out.
std::string ThreeTurnsAt(const std::string& AAt) {
  return "    mov dword ptr [" + AAt + "+32], 3\n"
         "l:  cmp dword ptr [" + AAt + "+32], 0\n"
         "    je e\n"
         "    sub dword ptr [" + AAt + "+32], 1\n";
}

// Calling AAt faults with AKind at an instruction whose bytes are AText's, assembled where the
// fault names it: the fault comes from the instruction the text gives, wherever it lies.
template <class TCpu>
testing::AssertionResult FaultsAtInstruction(TCpu& ACpu, TGuestAddr AAt, TKVRFaultKind AKind, const std::string& AText) {
  try {
    ACpu.Call(AAt);
  } catch (const EKVRScriptFault& e) {
    if (e.Kind() != AKind) return testing::AssertionFailure() << "fault of another kind: " << e.what();
    const std::vector<uint8_t> want = test::Assemble(AText, e.Eip());
    std::vector<uint8_t> there(want.size());
    Mem().ReadBytes(e.Eip(), there.data(), uint32_t(there.size()));
    if (there == want) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "fault at " << Hex(e.Eip() - AAt) << ", not at " << AText << ": " << e.what();
  }
  return testing::AssertionFailure() << "no fault";
}

// What a run of single-precision code leaves: the 256 data bytes from AData, the x87 state, EAX,
// ESI and the fault (kind and offset from AAt), on the interpreter or translated.
struct TSingleEnd {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(256);
  uint16_t Sw = 0;
  uint8_t Empty = 0;
  uint32_t Eax = 0, Esi = 0;
  std::string Fault;
};
template <class F> TSingleEnd EndOfSingles(TKVRCpu& ACpu, TGuestAddr AAt, bool ATranslated, F&& ASet, TGuestAddr AData) {
  KVRSetTranslation(ATranslated);
  ASet();
  ACpu.Fpu = TKVRFpu{};
  TSingleEnd end;
  try {
    ACpu.Call(AAt);
  } catch (const EKVRScriptFault& e) {
    end.Fault = Hex(uint32_t(e.Kind())) + " at " + Hex(e.Eip() - AAt);
  }
  Mem().ReadBytes(AData, end.Bytes.data(), 256);
  end.Sw = ACpu.Fpu.StatusWord();
  end.Empty = ACpu.Fpu.Empty;
  end.Eax = ACpu.R[EAX];
  end.Esi = ACpu.R[ESI];
  return end;
}
void ExpectSameEnd(const TSingleEnd& AGot, const TSingleEnd& AWant) {
  EXPECT_EQ(AGot.Fault, AWant.Fault);
  EXPECT_TRUE(AGot.Bytes == AWant.Bytes) << "data";
  EXPECT_EQ(AGot.Sw, AWant.Sw) << std::hex << AGot.Sw << " " << AWant.Sw;
  EXPECT_EQ(AGot.Empty, AWant.Empty);
  EXPECT_EQ(AGot.Eax, AWant.Eax);
  EXPECT_EQ(AGot.Esi, AWant.Esi);
}

// --- natives used by the chain programs ---
int GMode = 0;
TGuestAddr GFaultEntry = 0;

int32_t NativeCallGuest(TKVRCpu& c, int32_t AEntry, int32_t AValue) {
  return int32_t(c.Call(TGuestAddr(AEntry), {uint32_t(AValue)}));
}
int32_t NativeLeaf(TKVRCpu& c, int32_t AValue) {
  if (GMode == 1) throw std::runtime_error("leaf failed");
  if (GMode == 2) return int32_t(c.Call(GFaultEntry, {}));
  return AValue * 2;
}

struct TChainNatives {
  TGuestAddr CallGuest, Leaf;
};
const TChainNatives& ChainNatives() {
  static const TChainNatives n{
      TKVRNativeTable::Instance().Register<&NativeCallGuest>("function CallGuest(entry: Integer; value: Integer): Integer"),
      TKVRNativeTable::Instance().Register<&NativeLeaf>("function Leaf(value: Integer): Integer")};
  return n;
}

// f(x) = CallGuest(g, x + 1); g(y) = Leaf(y) + 100.
struct TChain {
  TGuestAddr F = 0;
};
TChain LoadChain() {
  const TChainNatives& n = ChainNatives();
  uint32_t size = 0;
  const std::string text = R"(
f:  push ebp
    mov ebp, esp
    mov eax, [ebp+8]
    add eax, 1
    push eax
    push offset g
    call )" + Hex(n.CallGuest) + R"(
    pop ebp
    ret 4
g:  push ebp
    mov ebp, esp
    push dword ptr [ebp+8]
    call )" + Hex(n.Leaf) + R"(
    add eax, 100
    pop ebp
    ret 4
)";
  TChain c;
  c.F = LoadAsm(Code(), text, &size);
  return c;
}

class CpuProgram : public test::TKVRModeTest {
protected:
  void SetUp() override {
    TKVRModeTest::SetUp();
    GMode = 0;
  }
  void ExpectRunsOfSinglePrecisionStepsToEndAsTheInterpreterEndsThem();
  TKVRCpu Cpu;
};

TEST_P(CpuProgram, GuestNativeGuestNativeChainReturnsThroughEveryLevel) {
  const TChain chain = LoadChain();
  const uint32_t esp = Cpu.R[ESP];
  // f(5): CallGuest(g, 6) -> g(6) -> Leaf(6) = 12 -> 112
  EXPECT_EQ(Cpu.Call(chain.F, {5}), 112u);
  EXPECT_EQ(Cpu.R[ESP], esp);
  EXPECT_EQ(Cpu.Depth(), 0);
}

TEST_P(CpuProgram, RecursionInsideABlockAndNativeCallsBetween) {
  const TChainNatives& n = ChainNatives();
  // f(x) = Leaf(fib(x)) with fib recursing through local calls and returns; the byte and shift
  // forms between keep the result, so registers cached across them must stay exact.
  const TGuestAddr f = LoadAsm(Code(), R"(
f:    push dword ptr [esp+4]
      call fib
      push eax
      call )" + Hex(n.Leaf) + R"(
      ret 4
fib:  push ebp
      mov ebp, esp
      mov eax, [ebp+8]
      cmp eax, 2
      jl done
      sub eax, 1
      push eax
      call fib
      push eax
      mov eax, [ebp+8]
      sub eax, 2
      push eax
      call fib
      pop ecx
      add eax, ecx
      mov bl, al
      mov bh, ah
      shl ebx, 16
      xor eax, eax
      shr ebx, 16
      mov al, bl
      mov ah, bh
done: pop ebp
      ret 4
)");
  const uint32_t esp = Cpu.R[ESP];
  EXPECT_EQ(Cpu.Call(f, {20}), 2u * 6765u);
  EXPECT_EQ(Cpu.R[ESP], esp);
  if (GetParam()) {
    EXPECT_NE(Code().Find(f)->Translation(Cpu), nullptr);
  }
}

TEST_P(CpuProgram, CallsContinueWithTheCallersTestsOnlyWhileEbpIsAsTheCallLeftIt) {
  // f keeps locals through EBP across calls of g, which keeps EBP: 3 * (7 + 5). Then, by ECX,
  // h returns with EBP moved into a page without permissions, and f's next access through EBP
  // faults at the instruction after that call; or k faults inside, one call deeper. h and k
  // store where that is.
  const TGuestAddr block = Mem().Alloc(3 * GuestLayout::PageSize);
  const TGuestAddr page = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  const TGuestAddr word = Mem().Alloc(16);
  Mem().SetGuestPerm(page, GuestLayout::PageSize, 0);
  const TGuestAddr f = LoadAsm(Code(), R"(
f:    push ebp
      mov ebp, esp
      push 0
      push 5
      mov esi, 3
l:    call g
      add eax, [ebp-8]
      add [ebp-4], eax
      sub esi, 1
      jnz l
      cmp ecx, 1
      jb done
      je bad
      call k
      jmp done
bad:  call h
      mov eax, [ebp-4]
done: mov eax, [ebp-4]
      mov esp, ebp
      pop ebp
      ret
g:    push ebp
      mov ebp, esp
      mov eax, 7
      pop ebp
      ret
h:    mov eax, [esp]
      mov [edi], eax
      mov ebp, edx
      ret
k:    call kn
kn:   pop eax
      add eax, 6
      mov [edi], eax
      mov eax, [edx]
      ret
)");
  for (uint32_t mode : {0u, 1u, 2u, 0u}) {
    SCOPED_TRACE(mode);
    Cpu.R[ECX] = mode;
    Cpu.R[EDX] = page + 0x100;
    Cpu.R[EDI] = word;
    const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
    if (mode == 0) {
      EXPECT_EQ(Cpu.Call(f), 36u);
      continue;
    }
    try {
      Cpu.Call(f);
      ADD_FAILURE() << "no fault";
    } catch (const EKVRScriptFault& e) {
      EXPECT_EQ(e.Kind(), TKVRFaultKind::AccessViolation) << e.what();
      EXPECT_EQ(e.Eip(), Mem().Read<uint32_t>(word)) << e.what();
    }
    EXPECT_EQ(Cpu.R[ESP], esp);
    EXPECT_EQ(Cpu.R[EBP], ebp);
  }
  // (k calls the place right after its call, which is both a call target and a continuation.)
  if (GetParam()) {
    EXPECT_NE(Code().Find(f)->Translation(Cpu), nullptr);
  }
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(word);
  Mem().Free(block);
}

TEST_P(CpuProgram, LoopsWhoseHeadTestsMoreThanOneTurnTouchesRunRight) {
  // The loop reads the last word of a readable page each turn and, on a turn that never comes,
  // the first word of the next page, which has no permissions: a test of every access on the
  // way into the loop fails, and the loop must still run to its sum without a fault.
  const TGuardedPage guarded;
  const TGuestAddr page = guarded.Page;
  Mem().Write<uint32_t>(page + GuestLayout::PageSize - 4, 3);
  const TGuestAddr at = LoadAsm(Code(), R"(
      xor eax, eax
      mov ecx, 10
l:    add eax, [ebx]
      cmp ecx, 99
      jne skip
      add eax, [ebx+4]
skip: sub ecx, 1
      jnz l
      ret
)");
  Cpu.R[EBX] = page + GuestLayout::PageSize - 4;
  EXPECT_EQ(Cpu.Call(at), 30u);
}

TEST_P(CpuProgram, ElementStoresOfALoopLeaveTheLoopsRegistersAndFaultAtTheirInstruction) {
  // A loop marks every step-th element of an array, in the shape a sieve compiles to: the
  // element's address as base + size * j (the size moved into EAX right before the multiply),
  // through a temporary, then the store; j := j + step through another. The registers it sets
  // in a turn (ECX, EAX, EDX) are left at the loop's exit as the last turn set them. The
  // elements end at the last bytes of a page: a limit past them faults at the store into the
  // next page, which has no access, with the elements before it stored.
  const TGuardedPage guarded;
  const TGuestAddr end = guarded.Page + GuestLayout::PageSize;
  struct TCase {
    const char* Name;
    uint32_t Size, Count, Limit;  // element size, elements before the page's end, last j tried
    bool Faults;
  } cases[] = {
      {"bytes", 1, 40, 39, false},
      {"words", 4, 10, 9, false},
      {"bytes past the page", 1, 40, 45, true},
      {"words past the page", 4, 10, 14, true},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr elems = end - tc.Size * tc.Count;
    std::vector<uint8_t> zero(tc.Size * tc.Count, 0);
    Mem().WriteBytes(elems, zero.data(), uint32_t(zero.size()));
    const std::string store = tc.Size == 1 ? "mov byte ptr [ecx], 0x5A" : "mov dword ptr [ecx], 0x5A";
    const TGuestAddr at = LoadAsm(Code(), R"(
      push ebp
      mov ebp, esp
      sub esp, 16
      mov dword ptr [ebp-4], 3
      mov dword ptr [ebp-8], 5
      mov edx, 0x77
l:    cmp dword ptr [ebp-4], )" + std::to_string(tc.Limit) + R"(
      jg out
      lea ecx, [)" + Hex(elems) + R"(]
      mov eax, )" + std::to_string(tc.Size) + R"(
      mul dword ptr [ebp-4]
      add ecx, eax
      mov [ebp-12], ecx
      mov ecx, [ebp-12]
      )" + store + R"(
      mov ecx, [ebp-4]
      mov [ebp-16], ecx
      mov ecx, [ebp-8]
      add [ebp-16], ecx
      mov ecx, [ebp-16]
      mov [ebp-4], ecx
      jmp l
out:  mov esp, ebp
      pop ebp
      ret
)");
    Cpu.R[EAX] = Cpu.R[ECX] = 1;
    uint32_t last = 0;  // the last j stored
    for (uint32_t j = 3; j <= std::min(tc.Limit, tc.Count - 1); j += 5) last = j;
    const uint32_t next = last + 5;  // the first j not stored
    try {
      Cpu.Call(at);
      EXPECT_FALSE(tc.Faults) << "no fault";
      EXPECT_EQ(Cpu.R[ECX], next);
      EXPECT_EQ(Cpu.R[EAX], tc.Size * last);
    } catch (const EKVRScriptFault& e) {
      EXPECT_TRUE(tc.Faults) << e.what();
      EXPECT_EQ(e.Kind(), TKVRFaultKind::AccessViolation) << e.what();
      const std::vector<uint8_t> want = test::Assemble(store, e.Eip());
      std::vector<uint8_t> there(want.size());
      Mem().ReadBytes(e.Eip(), there.data(), uint32_t(there.size()));
      EXPECT_EQ(there, want) << "fault at " << Hex(e.Eip() - at) << ": " << e.what();
    }
    if (!tc.Faults) EXPECT_EQ(Cpu.R[EDX], 0u);
    for (uint32_t j = 0; j < tc.Count; ++j) {
      const uint8_t want = j >= 3 && (j - 3) % 5 == 0 && j <= tc.Limit ? 0x5A : 0;
      EXPECT_EQ(Mem().Read<uint8_t>(elems + tc.Size * j), want) << "element " << j;
    }
  }
  // The multiply by the size, where the page test of the accesses after it fails (an arm not
  // taken reads the next page): what runs on from there multiplies the size.
  Mem().Write<uint32_t>(end - 4, 5);
  const TGuestAddr mul = LoadAsm(Code(), "mov eax, 3\nmov edx, 7\nlea ecx, [" + Hex(end - 4) + R"(]
      mov eax, 4
      mul dword ptr [ecx]
      cmp edx, 1
      je arm
      jmp done
arm:  mov edx, [ecx+8]
done: ret
)");
  EXPECT_EQ(Cpu.Call(mul), 20u);
  EXPECT_EQ(Cpu.R[EDX], 0u);
}

TEST_P(CpuProgram, FlagsOfArithmeticBeforeAReturnReachWhatReadsThem) {
  // An add of a constant to memory (0xFFFFFFF9 + 7: CF, ZF, PF and AF set) followed by moves,
  // pops and a return: its flags reach the caller, also through a pop the interpreter runs (ESP
  // outside the CPU's own stack), and code after a call in the same block that reads them. The
  // flags before the call are all clear.
  const TGuestAddr data = Mem().Alloc(64);
  struct TCase {
    const char* Name;
    const char* Text;
    uint32_t Eax;
  } cases[] = {
      {"through the return", "xor eax, eax\nadd dword ptr [ebx], 7\nmov ecx, [ebx]\nret", 0},
      {"through a pop handed over before it",
       "xor eax, eax\nmov edx, esp\nadd dword ptr [ebx], 7\nmov esp, ebx\npop ecx\nmov esp, edx\nret", 0},
      {"to the code after a call",
       "xor eax, eax\ncall f\njnc skip\nmov eax, 1\nskip: ret\nf: add dword ptr [ebx], 7\nmov ecx, [ebx]\nret", 1},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Mem().Write<uint32_t>(data, 0xFFFFFFF9u);
    const TGuestAddr at = LoadAsm(Code(), tc.Text);
    Cpu.R[EBX] = data;
    Cpu.SetEflags(0);
    EXPECT_EQ(Cpu.Call(at), tc.Eax);
    EXPECT_EQ(Cpu.Eflags() & FlagsArith, uint32_t(FlagCF | FlagZF | FlagPF | FlagAF));
    EXPECT_EQ(Mem().Read<uint32_t>(data), 0u);
  }
  Mem().Free(data);
}

TEST_P(CpuProgram, WhatALoopKnowsOfAFrameApartFromAbsoluteDataEndsAtItsRanges) {
  // The loop's accesses through EBP and at an absolute address lie apart, which its head tests
  // once; after the loop, stores at absolute addresses outside those ranges reach bytes known
  // through EBP (an integer, and a single-precision result not written yet): reads through EBP
  // must see the stores.
  const TGuestAddr data = Mem().Alloc(0x1000);
  const uint32_t a0 = data + 0x100, a1 = data + 0x200;
  Mem().Write<uint32_t>(a0, 2);
  Mem().Write<uint32_t>(data + 0x7F0, 1);
  Mem().Write<float>(a1, 1.5f);
  const TGuestAddr at = LoadAsm(Code(), R"(
      mov eax, [ebp-0x10]
      mov ecx, 5
l:    mov eax, [ebp-0x10]
      add eax, [)" + Hex(a0) + R"(]
      mov [ebp-0x10], eax
      sub ecx, 1
      jnz l
      mov edx, [ebp-0x600]
      fld dword ptr [ebp-0x600]
      fadd dword ptr [ebp-0x600]
      fstp dword ptr [ebp-0x5FC]
      mov dword ptr [)" + Hex(a1) + R"(], 77
      mov dword ptr [)" + Hex(a1 + 4) + R"(], 0x40400000
      mov eax, [ebp-0x600]
      mov ecx, [ebp-0x5FC]
      ret
)");
  Cpu.R[EBP] = data + 0x800;
  EXPECT_EQ(Cpu.Call(at), 77u);
  EXPECT_EQ(Cpu.R[ECX], 0x40400000u);
  EXPECT_EQ(Cpu.R[EDX], 0x3FC00000u);  // 1.5, read before the store
  EXPECT_EQ(Mem().Read<uint32_t>(data + 0x7F0), 11u);
  Mem().Free(data);
}

TEST_P(CpuProgram, CallsAndReturnsFindSinglePrecisionResultsWrittenAndRegistersInPlace) {
  // The callee leaves single-precision results unwritten and registers loaded from them held
  // only beside them: a pop straight through ESP must read the result stored over its slot, and
  // the return to the translated caller must bring the other result to memory, EAX to the
  // caller and ECX to the register file.
  const TGuestAddr data = Mem().Alloc(16);
  const TGuestAddr at = LoadAsm(Code(), R"(
start:  push ebp
        mov ebp, esp
        push 7
        call f
        mov ebx, [esi+4]
        pop ebp
        ret
f:      push ebp
        mov ebp, esp
        push 0
        mov edi, esp
        fld dword ptr [esi]
        fadd dword ptr [esi]
        fstp dword ptr [edi]
        pop edx
        mov edi, [ebp+8]
        pop ebp
        fld dword ptr [esi]
        fadd dword ptr [esi]
        fstp dword ptr [esi+4]
        mov eax, [esi+4]
        mov ecx, [esi]
        ret 4
)");
  for (const float v : {1.5f, -0.25f}) {
    SCOPED_TRACE(v);
    const uint32_t in = std::bit_cast<uint32_t>(v), sum = std::bit_cast<uint32_t>(v + v);
    Mem().Write<uint32_t>(data, in);
    Mem().Write<uint32_t>(data + 4, 0);
    Cpu.R[ESI] = data;
    EXPECT_EQ(Cpu.Call(at), sum);
    EXPECT_EQ(Cpu.R[ECX], in);
    EXPECT_EQ(Cpu.R[EDX], sum);
    EXPECT_EQ(Cpu.R[EBX], sum);
    EXPECT_EQ(Cpu.R[EDI], 7u);
    EXPECT_EQ(Mem().Read<uint32_t>(data + 4), sum);
  }
  Mem().Free(data);
}

TEST_P(CpuProgram, ReturnsGoWhereTheGuestStackSaysAtAnyDepth) {
  // sum recurses deeper than translated calls keep host return pairs for; escape leaves by a jump
  // so that its pair stays behind and a later return through it must still land right; skip
  // moves its own return address.
  const TGuestAddr start = LoadAsm(Code(), R"(
start:  push dword ptr [esp+4]
        call sum
        mov esi, eax
        mov ecx, 2
        call escape
back:   sub ecx, 1
        cmp ecx, 0
        je out
        push ebx
        ret
out:    call skip
        mov esi, 0
        mov eax, esi
        ret 4
escape: pop ebx
        jmp back
skip:   add dword ptr [esp], 5
        ret
sum:    push ebp
        mov ebp, esp
        mov eax, [ebp+8]
        cmp eax, 0
        je sdone
        sub eax, 1
        push eax
        call sum
        add eax, [ebp+8]
sdone:  pop ebp
        ret 4
)");
  const uint32_t esp = Cpu.R[ESP];
  for (uint32_t n : {0u, 1u, 100u, 10000u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Cpu.Call(start, {n}), n * (n + 1) / 2);
    EXPECT_EQ(Cpu.R[ESP], esp);
  }
  // A stack overflow deep down unwinds to the host, and the next call runs as before.
  try {
    Cpu.Call(start, {10000000});
    ADD_FAILURE() << "no stack overflow";
  } catch (const EKVRScriptFault& e) {
    EXPECT_EQ(e.Kind(), TKVRFaultKind::StackOverflow);
  }
  EXPECT_EQ(Cpu.R[ESP], esp);
  EXPECT_EQ(Cpu.Call(start, {5000}), 5000u * 5001u / 2);
  if (GetParam()) {
    EXPECT_NE(Code().Find(start)->Translation(Cpu), nullptr);
  }
}

TEST_P(CpuProgram, LoopsResumeAfterInstructionsTheInterpreterRuns) {
  struct TCase {
    const char* Name;
    const char* Text;
    uint32_t N, Result;
  } cases[] = {
      // An indirect call leaves translated code with live registers; the callee, reached only
      // that way, runs on the interpreter, and the loop resumes after the call.
      {"indirect call", R"(
    xor ebx, ebx
    xor esi, esi
l:  mov eax, esi
    mov ecx, offset dbl
    call ecx
    add ebx, eax
    add esi, 1
    cmp esi, [esp+4]
    jl l
    mov eax, ebx
    ret 4
dbl: add eax, eax
    ret
)", 1000, 999000},
      // A jump reads flags that an add left before an instruction run by its handler.
      {"flags across a handler", R"(
    mov esi, [esp+4]
    xor ebx, ebx
m:  add ebx, 3
    fldz
    add esi, -1
    fstp st(0)
    jnz m
    mov eax, ebx
    ret 4
)", 700, 2100},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const uint32_t esp = Cpu.R[ESP];
    EXPECT_EQ(Cpu.Call(LoadAsm(Code(), tc.Text), {tc.N}), tc.Result);
    EXPECT_EQ(Cpu.R[ESP], esp);
  }
}

// Single-precision values carried around a loop are loaded on the way into it; a denormal one
// raises the denormal flag, which a status word read later in the same turn must show even
// after the precision flag was seen (the loop then runs the way the interpreter does).
// Values carried around also meet what the body stored: the sum doubles every turn.
TEST_P(CpuProgram, LoopsCarrySinglePrecisionValuesWithTheirFlags) {
  const TGuestAddr data = Mem().Alloc(64);
  const std::string at = Hex(data);
  const uint32_t words[] = {0x3EAAAAAB, 0x00000001, 0x71800000, 0x3F800000};  // 1/3, 2^-149, 2^100, 1
  for (int k = 0; k < 4; ++k) Mem().WriteBytes(data + 4 * uint32_t(k), &words[k], 4);
  const std::string text = ThreeTurnsAt(at) +
                           "    fld dword ptr [" + at + "]\n"       // 1/3 x 1/3: inexact
                           "    fmul dword ptr [" + at + "]\n"
                           "    fstp dword ptr [" + at + "+16]\n"
                           "    fld dword ptr [" + at + "+16]\n"
                           "    fcomp dword ptr [" + at + "+16]\n"
                           "    fnstsw ax\n"
                           "    fld dword ptr [" + at + "+4]\n"     // denormal x 2^100: normal
                           "    fmul dword ptr [" + at + "+8]\n"
                           "    fstp dword ptr [" + at + "+20]\n"
                           "    fld dword ptr [" + at + "+20]\n"
                           "    fcomp dword ptr [" + at + "+20]\n"
                           "    fnstsw ax\n"
                           "    mov ecx, eax\n    mov [" + at + "+24], ecx\n"
                           "    fld dword ptr [" + at + "+12]\n"    // s := s + s
                           "    fadd dword ptr [" + at + "+12]\n"
                           "    fstp dword ptr [" + at + "+12]\n"
                           "    jmp l\n"
                           "e:  ret\n";
  Cpu.Fpu = TKVRFpu{};
  Cpu.Call(LoadAsm(Code(), text));
  uint16_t sw = 0;
  uint32_t sum = 0;
  Mem().ReadBytes(data + 24, &sw, 2);
  Mem().ReadBytes(data + 12, &sum, 4);
  EXPECT_EQ(sw & 0x3F, 0x22) << std::hex << sw;  // denormal and precision
  EXPECT_EQ(sum, 0x41000000u);                    // 8
  Mem().Free(data);
}

// A loop of single-precision sequences and the copies between them, whose results turn special in
// a later turn (the first turns run translated): an overflow, an underflow to a denormal, an exact
// denormal, a NaN of infinities, a NaN operand, and an operand on a page without access. The run
// must end as the interpreter ends it: results, every x87 status bit, AX, the fault and its place.
TEST_P(CpuProgram, RunsOfSinglePrecisionSequencesEndAsTheInterpreterEndsThemWhenAResultTurnsSpecial) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00;
  const std::string at = Hex(data);
  const std::string text = ThreeTurnsAt(at) +
                           "    mov ecx, [" + at + "]\n    mov [" + at + "+40], ecx\n"
                           "    fld dword ptr [" + at + "+40]\n"  // r1 := x * f
                           "    fmul dword ptr [" + at + "+4]\n"
                           "    fstp dword ptr [" + at + "+44]\n"
                           "    fld dword ptr [" + at + "+44]\n"  // r2 := r1 + c
                           "    fadd dword ptr [" + at + "+8]\n"
                           "    fstp dword ptr [" + at + "+48]\n"
                           "    fld dword ptr [" + at + "+44]\n"  // r3 := r1 * [esi]
                           "    fmul dword ptr [esi]\n"
                           "    fstp dword ptr [" + at + "+52]\n"
                           "    fld dword ptr [" + at + "+52]\n"  // r4 := r3 - c
                           "    fsub dword ptr [" + at + "+8]\n"
                           "    fstp dword ptr [" + at + "+56]\n"
                           "    mov ecx, [" + at + "+44]\n    mov [" + at + "], ecx\n"  // x := r1
                           "    fld dword ptr [" + at + "+56]\n"
                           "    fcomp dword ptr [" + at + "+12]\n"
                           "    fnstsw ax\n"
                           "    mov ecx, eax\n    mov [" + at + "+60], ecx\n"
                           "    add esi, 4\n"
                           "    jmp l\n"
                           "e:  ret\n";
  uint32_t size = 0;
  const TGuestAddr code = LoadAsm(Code(), text, &size);
  const float inf = INFINITY;
  struct TCase {
    const char* Name;
    float X, F, C, D;
    bool Walks;  // [esi] walks into the page without access in the third turn
    uint32_t XBits = 0;
  } cases[] = {
      {"ordinary values", 1.5f, 1.25f, 0.5f, 2.0f, false},
      {"the third result overflows in the third turn", 1e10f, 1e9f, 1.0f, 0.0f, false},
      {"the third result underflows to a denormal in the second turn", 1e-31f, 1e-3f, 0.5f, 0.0f, false},
      {"the third result is an exact denormal in the second turn", std::ldexp(1.0f, -124), 0.5f, 0.0f, 0.0f, false},
      {"an overflow, then infinity less infinity in the second turn", 1e30f, 1e4f, inf, 0.0f, false},
      {"a NaN operand", 0, 2.0f, 1.0f, 0.0f, false, 0x7FC01234},
      {"an operand on a page without access in the third turn", 1.5f, 1.25f, 0.5f, 2.0f, true},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    auto set = [&] {
      Mem().Fill(data, 0, 0x100);
      Mem().WriteBytes(data, &tc.X, 4);
      if (tc.XBits) Mem().Write<uint32_t>(data, tc.XBits);
      Mem().WriteBytes(data + 4, &tc.F, 4);
      Mem().WriteBytes(data + 8, &tc.C, 4);
      Mem().WriteBytes(data + 12, &tc.D, 4);
      for (uint32_t k = 0; k < 3; ++k) Mem().WriteBytes(data + 0xF4 + 4 * k, &tc.F, 4);
      Cpu.R[ESI] = tc.Walks ? data + 0xF8 : data + 0xF4;
    };
    const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data), got = EndOfSingles(Cpu, code, GetParam(), set, data);
    EXPECT_EQ(tc.Walks, !want.Fault.empty()) << want.Fault;
    ExpectSameEnd(got, want);
  }
  KVRSetTranslation(GetParam());
  Code().FreeCode(code, size);
}

// Results still unwritten (held in host registers) when more sequences need more registers than
// are free, so some of them are taken; a later result overflows in the last turn, where the
// interpreter takes over: the earlier results must reach memory all the same.
TEST_P(CpuProgram, ResultsStillUnwrittenWhenALaterOneOverflowsReachMemory) {
  const TGuestAddr data = Mem().Alloc(0x100);
  const std::string at = Hex(data);
  auto seq = [&](int a, const char* op, int b, int r) {
    return "    fld dword ptr [" + at + "+" + std::to_string(a) + "]\n    " + op + " dword ptr [" + at + "+" +
           std::to_string(b) + "]\n    fstp dword ptr [" + at + "+" + std::to_string(r) + "]\n";
  };
  std::string text = "    mov dword ptr [" + at + "+252], 2\n"
                     "l:  cmp dword ptr [" + at + "+252], 0\n"
                     "    je e\n"
                     "    sub dword ptr [" + at + "+252], 1\n";
  for (int k = 0; k < 4; ++k) text += seq(4 * k, "fmul", 128, 64 + 4 * k);  // pending at the next run
  text += "    mov dword ptr [" + at + "+248], 0\n";
  for (int k = 4; k < 8; ++k) text += seq(4 * k, "fadd", 128, 64 + 4 * k);
  text += seq(132, "fmul", 132, 132);  // 1e10, 1e20, then an overflow in the last turn
  text += "    jmp l\ne:  ret\n";
  uint32_t size = 0;
  const TGuestAddr code = LoadAsm(Code(), text, &size);
  auto set = [&] {
    Mem().Fill(data, 0, 0x100);
    for (int k = 0; k < 12; ++k) Mem().Write<float>(data + 4 * uint32_t(k), 1.0f + float(k) / 8);
    Mem().Write<float>(data + 128, 3.0f);
    Mem().Write<float>(data + 132, 1e10f);
  };
  const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data), got = EndOfSingles(Cpu, code, GetParam(), set, data);
  EXPECT_EQ(want.Sw & 0x3F, 0x28) << std::hex << want.Sw;  // overflow and precision
  ExpectSameEnd(got, want);
  KVRSetTranslation(GetParam());
  Code().FreeCode(code, size);
  Mem().Free(data);
}

// A constant stored among single-precision sequences whose last result overflows (the interpreter
// takes over there): the loads before the constant read the bytes it replaced, those after it
// the constant.
TEST_P(CpuProgram, ConstantsStoredAmongSinglePrecisionSequencesWhoseLastResultOverflowsAreReadInOrder) {
  const TGuestAddr data = Mem().Alloc(0x100);
  const std::string at = Hex(data);
  for (const int slot : {0, 12, 24}) {  // read before the constant, read after it, read by neither
    SCOPED_TRACE(slot);
    const std::string text = "    fld dword ptr [" + at + "]\n    fmul dword ptr [" + at + "+4]\n"
                             "    fstp dword ptr [" + at + "+8]\n"
                             "    mov dword ptr [" + at + "+" + std::to_string(slot) + "], 0x40000000\n"
                             "    fld dword ptr [" + at + "+12]\n    fmul dword ptr [" + at + "+8]\n"
                             "    fstp dword ptr [" + at + "+16]\n"
                             "    fld dword ptr [" + at + "+20]\n    fmul dword ptr [" + at + "+20]\n"
                             "    fstp dword ptr [" + at + "+20]\n"
                             "    ret\n";
    uint32_t size = 0;
    const TGuestAddr code = LoadAsm(Code(), text, &size);
    auto set = [&] {
      Mem().Fill(data, 0, 0x100);
      Mem().Write<float>(data, 3.0f);
      Mem().Write<float>(data + 4, 1.5f);
      Mem().Write<float>(data + 12, 0.75f);
      Mem().Write<float>(data + 20, 1e30f);  // its square overflows
    };
    const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data), got = EndOfSingles(Cpu, code, GetParam(), set, data);
    EXPECT_EQ(want.Sw & 0x3F, 0x28) << std::hex << want.Sw;
    ExpectSameEnd(got, want);
    Code().FreeCode(code, size);
  }
  KVRSetTranslation(GetParam());
  Mem().Free(data);
}

// A store that the next instruction reads back and rewrites (a temporary, `t := x; t := t + 1`):
// the sum reaches memory and registers; on a page that may be written but not read, the store is
// made and the arithmetic faults.
TEST_P(CpuProgram, StoresTheNextInstructionRewritesReachMemoryAlsoWhereItFaults) {
  TGuardedPage guarded;
  const TGuestAddr page = guarded.Page + GuestLayout::PageSize;  // the page without access
  struct TCase {
    const char* Name;
    const char* Text;
    bool WriteOnly;
    uint32_t FaultOffset;  // 0: no fault
    uint32_t Ecx, Slot;    // after the run (ECX where it ends normally); Slot: [ebx]
  } cases[] = {
      {"frame temporary plus a constant",
       "push ebp\nmov ebp, esp\nsub esp, 8\nmov [ebp-4], eax\nadd dword ptr [ebp-4], 5\nmov ecx, [ebp-4]\n"
       "mov [ebx], ecx\nmov esp, ebp\npop ebp\nret",
       false, 0, 0x1005, 0x1005},
      {"frame temporary minus a register",
       "push ebp\nmov ebp, esp\nsub esp, 8\nmov ecx, 3\nmov [ebp-8], eax\nsub [ebp-8], ecx\nmov ecx, [ebp-8]\n"
       "mov [ebx], ecx\nmov esp, ebp\npop ebp\nret",
       false, 0, 0xFFD, 0xFFD},
      {"the next instruction rewrites another slot",
       "push ebp\nmov ebp, esp\nsub esp, 8\nmov dword ptr [ebp-8], 2\nmov [ebp-4], eax\nadd dword ptr [ebp-8], 1\n"
       "mov ecx, [ebp-4]\nadd ecx, [ebp-8]\nmov [ebx], ecx\nmov esp, ebp\npop ebp\nret",
       false, 0, 0x1003, 0x1003},
      {"a page that may be written but not read", "mov ecx, 7\nmov [ebx], eax\nadd dword ptr [ebx], 1\nret", true, 7,
       0, 0x1000},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Mem().SetGuestPerm(page, GuestLayout::PageSize, tc.WriteOnly ? GuestPermWrite : GuestPermRead | GuestPermWrite);
    Mem().Fill(page, 0xEE, 16);
    Cpu.R[EBX] = page;
    Cpu.R[EAX] = 0x1000;
    uint32_t size = 0;
    const TGuestAddr at = LoadAsm(Code(), tc.Text, &size);
    if (tc.FaultOffset) {
      EXPECT_TRUE(FaultsAt(Cpu, at, TKVRFaultKind::AccessViolation, at + tc.FaultOffset));
    } else {
      Cpu.Call(at);
      EXPECT_EQ(Cpu.R[ECX], tc.Ecx);
    }
    EXPECT_EQ(Mem().Read<uint32_t>(page), tc.Slot);
    Code().FreeCode(at, size);
  }
  Mem().SetGuestPerm(page, GuestLayout::PageSize, 0);
}

TEST_P(CpuProgram, LoadsSeeStoresMadeThroughAnyNameOfTheAddress) {
  const TGuestAddr data = Mem().Alloc(64);
  const std::string at = Hex(data);
  struct TCase {
    const char* Name;
    std::string Text;
    uint32_t Result;
  } cases[] = {
      {"absolute alias", "mov dword ptr [ebp+8], ecx\nmov dword ptr [" + at + "+8], 7\nmov eax, [ebp+8]\nret", 7},
      {"byte inside", "mov [ebp+8], ecx\nmov byte ptr [ebp+9], 1\nmov eax, [ebp+8]\nret", 0x105},
      {"other base", "mov esi, ebp\nmov [ebp+8], ecx\nmov dword ptr [esi+8], 9\nmov eax, [ebp+8]\nret", 9},
      {"overlapping word", "mov [ebp+8], ecx\nmov word ptr [ebp+7], 0\nmov eax, [ebp+8]\nret", 0},
      {"register changed", "mov [ebp+8], ecx\nadd ecx, 1\nmov eax, [ebp+8]\nadd eax, ecx\nret", 11},
      // esi+0x7FFFFFFE and esi-0x7FFFFFFF are three bytes apart once the sum wraps
      {"offsets that meet across the wrap",
       "lea esi, [ebp+8-0x7FFFFFFE]\nmov [esi+0x7FFFFFFE], ecx\nmov byte ptr [esi-0x7FFFFFFF], 1\n"
       "mov eax, [esi+0x7FFFFFFE]\nret",
       0x01000005},
      {"absolute and based names across the wrap",
       "mov esi, 0x80000000\nmov [esi+" + at + "+0x80000008], ecx\nmov byte ptr [" + at + "+11], 2\n"
       "mov eax, [esi+" + at + "+0x80000008]\nret",
       0x02000005},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Cpu.R[EBP] = data;
    Cpu.R[ECX] = 5;
    EXPECT_EQ(Cpu.Call(LoadAsm(Code(), tc.Text)), tc.Result);
  }
  Mem().Free(data);
}

TEST_P(CpuProgram, FaultAndExceptionDeepInChainReachHostWithStateIntact) {
  const TChain chain = LoadChain();
  GFaultEntry = LoadAsm(Code(), "mov eax, [ecx+0x10]\nret");
  Cpu.R[ECX] = 0;
  Cpu.R[EBP] = 0x1234567;
  Cpu.R[EBX] = 0xB0B0;
  Cpu.FpuPush(1.5L);
  const uint32_t esp = Cpu.R[ESP];
  const uint8_t top = Cpu.Fpu.Top, empty = Cpu.Fpu.Empty;

  struct TCase {
    int Mode;
    const char* Message;
  } cases[] = {{1, "leaf failed"}, {2, "Access violation at address $00000010"}};
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Mode);
    GMode = tc.Mode;
    try {
      Cpu.Call(chain.F, {5});
      ADD_FAILURE() << "no exception";
    } catch (const EKVRScriptFault& e) {
      EXPECT_EQ(tc.Mode, 2);
      EXPECT_EQ(e.Kind(), TKVRFaultKind::AccessViolation);
      EXPECT_EQ(e.Eip(), GFaultEntry);
      EXPECT_NE(std::string(e.what()).find("Script fault at " + GuestHex(GFaultEntry)), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(tc.Message), std::string::npos) << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(tc.Mode, 1);
      EXPECT_STREQ(e.what(), tc.Message);
    }
    EXPECT_EQ(Cpu.R[ESP], esp);
    EXPECT_EQ(Cpu.R[EBP], 0x1234567u);
    EXPECT_EQ(Cpu.R[EBX], 0xB0B0u);
    EXPECT_EQ(Cpu.Fpu.Top, top);
    EXPECT_EQ(Cpu.Fpu.Empty, empty);
    EXPECT_EQ(Cpu.Depth(), 0);
    EXPECT_TRUE(Cpu.Pins.empty());
  }
  // The CPU still runs after the faults.
  GMode = 0;
  EXPECT_EQ(Cpu.Call(chain.F, {1}), 104u);
  EXPECT_EQ(Cpu.PopFloatResult(), 1.5L);
}

int32_t NativeRecurse(TKVRCpu& c, int32_t AEntry) { return int32_t(c.Call(TGuestAddr(AEntry), {uint32_t(AEntry)})) + 1; }

TEST_P(CpuProgram, NestingStopsAtTheDepthLimit) {
  static const TGuestAddr recurse =
      TKVRNativeTable::Instance().Register<&NativeRecurse>("function Recurse(entry: Integer): Integer");
  // r(entry) = Recurse(entry): native -> guest -> native ... without end.
  const TGuestAddr r = LoadAsm(Code(), "push dword ptr [esp+4]\ncall " + Hex(recurse) + "\nret 4");
  Cpu.MaxDepth = 5;
  const uint32_t esp = Cpu.R[ESP];
  try {
    Cpu.Call(r, {r});
    ADD_FAILURE() << "no fault";
  } catch (const EKVRScriptFault& e) {
    EXPECT_EQ(e.Kind(), TKVRFaultKind::DepthLimit);
  }
  EXPECT_EQ(Cpu.R[ESP], esp);
  EXPECT_EQ(Cpu.Depth(), 0);
}

TEST_P(CpuProgram, HostCallsPassZeroWordAndReadNarrowAndFloatResults) {
  // [esp+4] is the zero word, [esp+8] the first argument, [esp+12] the second.
  const TGuestAddr sum = LoadAsm(Code(), "mov eax, [esp+8]\nsub eax, [esp+12]\nor eax, [esp+4]\nret 12");
  EXPECT_EQ(Cpu.Call(sum, {10, 3}, true), 7u);
  const TGuestAddr byteFn = LoadAsm(Code(), "mov eax, 0x12345678\nmov al, 0xF0\nret");
  EXPECT_EQ(uint8_t(Cpu.Call(byteFn)), 0xF0);
  const TGuestAddr wordFn = LoadAsm(Code(), "mov eax, 0x12345678\nmov ax, 0xBEEF\nret");
  EXPECT_EQ(uint16_t(Cpu.Call(wordFn)), 0xBEEF);
  const TGuestAddr half = LoadAsm(Code(), "fld dword ptr [esp+4]\nfld1\nfadd st, st\nfdivp st(1), st\nret 4");
  float three = 3.0f;
  uint32_t bits;
  std::memcpy(&bits, &three, 4);
  const uint8_t top = Cpu.Fpu.Top;
  Cpu.Call(half, {bits});
  EXPECT_EQ(Cpu.PopFloatResult(), 1.5L);
  EXPECT_EQ(Cpu.Fpu.Top, top);
}

TEST_P(CpuProgram, GuestFaultsCarryTheirKindAndEip) {
  const TGuestAddr data = Mem().Alloc(64);
  struct TCase {
    const char* Name;
    std::string Text;
    TKVRFaultKind Kind;
    uint32_t FaultOffset;  // offset of the faulting instruction in the block
  } cases[] = {
      {"nil read", "mov eax, [ecx+8]\nret", TKVRFaultKind::AccessViolation, 0},
      {"zero static link", "mov ecx, 0\nmov eax, [ecx-8]\nret", TKVRFaultKind::AccessViolation, 5},
      {"handle as pointer", "mov ecx, 0x05000000\nmov eax, [ecx]\nret", TKVRFaultKind::AccessViolation, 5},
      {"write to code", "mov dword ptr [" + Hex(GuestLayout::CodeBase) + "], 1\nret", TKVRFaultKind::AccessViolation, 0},
      {"division by zero", "xor ecx, ecx\ndiv ecx\nret", TKVRFaultKind::DivideError, 2},
      {"INT_MIN / -1", "mov eax, 0x80000000\ncdq\nmov ecx, -1\nidiv ecx\nret", TKVRFaultKind::DivideError, 11},
      {"byte quotient overflow", "mov eax, 0x1000\nmov cl, 1\ndiv cl\nret", TKVRFaultKind::DivideError, 7},
      {"huge frame", "push ebp\nmov ebp, esp\nsub esp, 0x10000000\nret", TKVRFaultKind::StackOverflow, 3},
      {"unknown opcode", "cpuid\nret", TKVRFaultKind::InvalidOpcode, 0},
      {"falls off the end", "nop", TKVRFaultKind::BadTarget, 1},
      {"jump into an instruction", "l: mov eax, 1\njmp l+1", TKVRFaultKind::BadTarget, 5},
      {"return to data", "push " + Hex(data) + "\nret", TKVRFaultKind::BadTarget, 5},
      {"breakpoint", "int3", TKVRFaultKind::Breakpoint, 0},
      // Accesses that would run past the top of the space fault instead of wrapping on the host.
      {"dword across the top", "mov ecx, 0xFFFFFFFE\nmov eax, [ecx]\nret", TKVRFaultKind::AccessViolation, 5},
      {"byte store at the top", "mov ecx, -1\nmov byte ptr [ecx], 1\nret", TKVRFaultKind::AccessViolation, 5},
      {"stretch from the top", "mov ecx, 0xFFFFFFF8\nmov eax, [ecx]\nmov edx, [ecx+12]\nret",
       TKVRFaultKind::AccessViolation, 5},
      {"pop across the top", "mov esp, 0xFFFFFFFE\npop eax\nret", TKVRFaultKind::AccessViolation, 5},
      {"return across the top", "mov esp, 0xFFFFFFFD\nret", TKVRFaultKind::AccessViolation, 5},
      {"double across the top", "mov ecx, 0xFFFFFFFC\nfld qword ptr [ecx]\nret", TKVRFaultKind::AccessViolation, 5},
      {"extended across the top", "mov ecx, 0xFFFFFFF8\nfld tbyte ptr [ecx]\nret", TKVRFaultKind::AccessViolation, 5},
      {"double store across the top", "fldz\nmov ecx, 0xFFFFFFFC\nfstp qword ptr [ecx]\nret",
       TKVRFaultKind::AccessViolation, 7},
      {"disp wraps below zero", "mov ecx, 0x10\nmov eax, [ecx-0x20]\nret", TKVRFaultKind::AccessViolation, 5},
      // Stretches whose small displacements wrap: their test finds the guards, so the accesses
      // after it, which add the displacement on the host, never run.
      {"stretch wraps below zero", "mov ecx, 0x10\nmov eax, [ecx-0x20]\nmov edx, [ecx-0x1C]\nadd [ecx-0x18], eax\nret",
       TKVRFaultKind::AccessViolation, 5},
      {"stretch wraps past the top", "mov ecx, 0xFFFFFFF0\nmov eax, [ecx+0x20]\nmov [ecx+0x24], eax\nret",
       TKVRFaultKind::AccessViolation, 5},
      {"index wraps to zero", "mov ecx, 0x80000000\nmov eax, [ecx*2+8]\nret", TKVRFaultKind::AccessViolation, 5},
      {"push below a wrapped esp", "mov esp, 2\npush eax\nret", TKVRFaultKind::StackOverflow, 5},
      // A run of pushes reaching past the limit faults at the first push below it.
      {"pushes past the limit", "mov esp, " + Hex(Cpu.StackLow + 8) + "\npush eax\npush 1\npush ecx\ncall l\nl: ret",
       TKVRFaultKind::StackOverflow, 8},
      {"frame past the limit after pushes",
       "mov esp, " + Hex(Cpu.StackLow + 16) + "\npush eax\npush ecx\nsub esp, 0x20\nret", TKVRFaultKind::StackOverflow,
       7},
      {"pushes after a frame past the limit",
       "mov esp, " + Hex(Cpu.StackLow + 16) + "\npush eax\nsub esp, 8\npush ecx\npush edx\nret", TKVRFaultKind::StackOverflow,
       10},
      {"call past the limit", "mov esp, " + Hex(Cpu.StackLow + 8) + "\npush eax\npush ecx\ncall l\nl: ret",
       TKVRFaultKind::StackOverflow, 7},
      {"write to code through a stretch", "call l\nl: pop ecx\nmov eax, [ecx]\nmov [ecx+4], eax\nret",
       TKVRFaultKind::AccessViolation, 8},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), tc.Text);
    const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
    try {
      Cpu.Call(at);
      ADD_FAILURE() << "no fault";
    } catch (const EKVRScriptFault& e) {
      EXPECT_EQ(int(e.Kind()), int(tc.Kind)) << e.what();
      EXPECT_EQ(e.Eip(), at + tc.FaultOffset) << e.what();
    }
    EXPECT_EQ(Cpu.R[ESP], esp);
    EXPECT_EQ(Cpu.R[EBP], ebp);
  }
  Mem().Free(data);
}

TEST_P(CpuProgram, EffectiveAddressesWrapModulo4GiB) {
  const TGuestAddr data = Mem().Alloc(64);
  const std::string at = Hex(data);
  struct TCase {
    const char* Name;
    std::string Text;  // stores 0x1234 or 1.5 somewhere in the buffer through a wrapping address
    uint32_t Offset;   // where it lands
  } cases[] = {
      {"base + disp", "mov ecx, 0xFFFFFFF8\nmov dword ptr [ecx+" + at + "+8], 0x1234\nret", 0},
      {"index * scale + disp", "mov ecx, 0x80000001\nmov dword ptr [ecx*2+" + at + "+2], 0x1234\nret", 4},
      {"base + index * scale + disp",
       "mov ebx, 0xFFFFFF00\nmov ecx, 0x40\nmov dword ptr [ebx+ecx*4+" + at + "+8], 0x1234\nret", 8},
      {"negative disp", "mov ecx, " + at + "+0x80000010\nmov dword ptr [ecx-0x80000000], 0x1234\nret", 16},
      {"stretch through one base",
       "mov ecx, 0xFFFFFFF0\nmov dword ptr [ecx+" + at + "+0x10], 0x1230\nadd dword ptr [ecx+" + at +
           "+0x14], 4\nmov eax, [ecx+" + at + "+0x14]\nadd [ecx+" + at + "+0x10], eax\nret",
       0},
      {"byte and word forms", "mov ecx, -4\nmov word ptr [ecx+" + at + "+0x18], 0x1200\nmov byte ptr [ecx+" + at +
                                  "+0x18], 0x34\nret",
       20},
      {"x87 load and store", "mov ecx, -8\nfld dword ptr [ecx+" + at + "+0x28]\nfstp dword ptr [ecx+" + at + "+0x2C]\nret",
       36},
      {"push and pop through a wrapped base",
       "mov ecx, -16\npush dword ptr [ecx+" + at + "+0x40]\nmov ebx, ecx\npop dword ptr [ebx+" + at + "+0x44]\nret",
       52},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Mem().Fill(data, 0, 64);
    Mem().Write<float>(data + 0x20, 1.5f);
    Mem().Write<uint32_t>(data + 0x30, 0x1234);
    Cpu.Call(LoadAsm(Code(), tc.Text));
    if (tc.Offset == 36) EXPECT_EQ(Mem().Read<float>(data + tc.Offset), 1.5f);
    else EXPECT_EQ(Mem().Read<uint32_t>(data + tc.Offset), 0x1234u);
  }
  Mem().Free(data);
}

TEST_P(CpuProgram, StretchesFaultWhereTheirFirstBadAccessLies) {
  // Three pages; the middle one is made read-only, like a code page next to data.
  const TGuestAddr block = Mem().Alloc(4 * GuestLayout::PageSize);
  const TGuestAddr page = (block + 2 * GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead);
  struct TCase {
    const char* Name;
    const char* Text;      // ebx = the read-only page
    uint32_t FaultOffset;  // of the faulting instruction
    uint32_t Below;        // [page - 4] after the fault: the stores before it ran
  } cases[] = {
      {"writable then read-only", "mov [ebx-4], eax\nmov [ebx+4], eax\nret", 3, 0x11223344},
      {"read-only then writable", "mov [ebx+4], eax\nmov [ebx-4], eax\nret", 0, 0},
      {"one store across the boundary", "mov [ebx-2], eax\nret", 0, 0},
      {"reads of both, then a store across",
       "mov ecx, [ebx-4]\nmov ecx, [ebx+8]\nmov [ebx-4], eax\nmov [ebx-1], ecx\nret", 9, 0x11223344},
      {"record copy across", "mov ecx, [ebx-8]\nmov [ebx-4], ecx\nmov ecx, [ebx-12]\nmov [ebx], ecx\nret", 9,
       0x55667788},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Mem().Fill(block, 0, 4 * GuestLayout::PageSize);
    Mem().Write<uint32_t>(page - 8, 0x55667788);
    Cpu.R[EBX] = page;
    Cpu.R[EAX] = 0x11223344;
    const TGuestAddr at = LoadAsm(Code(), tc.Text);
    EXPECT_TRUE(FaultsAt(Cpu, at, TKVRFaultKind::AccessViolation, at + tc.FaultOffset));
    EXPECT_EQ(Mem().Read<uint32_t>(page - 4), tc.Below);
    EXPECT_EQ(Mem().Read<uint32_t>(page), 0u);
  }
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(block);
}

TEST_P(CpuProgram, PushesAreCheckedAgainstTheStackLimit) {
  // Records pushed word by word: a long push loop must fault at the limit, not write below it.
  TKVRCpu small(0x2000);
  const TGuestAddr at = LoadAsm(Code(), "l: push 1\njmp l");
  try {
    small.Call(at);
    ADD_FAILURE() << "no fault";
  } catch (const EKVRScriptFault& e) {
    EXPECT_EQ(e.Kind(), TKVRFaultKind::StackOverflow);
  }
  EXPECT_EQ(small.R[ESP], small.StackTop);
}

TEST_P(CpuProgram, PushesPopsAndReturnsOffTheOwnStackWorkLikeAnyAccess) {
  // ESP moved into data memory: pops and returns read it, and a page without read permission
  // faults at the pop.
  const TGuestAddr block = Mem().Alloc(3 * GuestLayout::PageSize);
  const TGuestAddr page = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  const TGuestAddr back = LoadAsm(Code(), "mov esp, [ebx]\nret");
  Mem().Write<uint32_t>(page + 8, 0x1234);
  Mem().Write<uint32_t>(page + 12, back);
  const TGuestAddr at = LoadAsm(Code(), "mov [ebx], esp\nlea esp, [ebx+8]\npop edx\nret");
  Cpu.R[EBX] = page;
  Cpu.R[EDX] = 0;
  Cpu.Call(at);
  EXPECT_EQ(Cpu.R[EDX], 0x1234u);
  EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);

  // Pushes above the own stack's top (on another CPU's stack) and pops back.
  TKVRCpu other(0x2000);
  // Run on the lower of the two stacks and push onto the higher one.
  TKVRCpu& runner = other.StackTop > Cpu.StackTop ? Cpu : other;
  const TGuestAddr above = (&runner == &Cpu ? other : Cpu).StackTop;
  const TGuestAddr swap =
      LoadAsm(Code(), "mov [ebx], esp\nmov esp, ecx\npush 7\npush eax\npop edx\npop esi\nmov esp, [ebx]\nret");
  runner.R[EBX] = page;
  runner.R[ECX] = above - 0x100;
  runner.R[EAX] = 0xABCD;
  runner.Call(swap);
  EXPECT_EQ(runner.R[EDX], 0xABCDu);
  EXPECT_EQ(runner.R[ESI], 7u);
  EXPECT_EQ(Mem().Read<uint32_t>(above - 0x104), 7u);

  Mem().SetGuestPerm(page + GuestLayout::PageSize, GuestLayout::PageSize, 0);
  const TGuestAddr bad = LoadAsm(Code(), "mov [ebx], esp\nlea esp, [ebx+0x1000]\npop edx\nmov esp, [ebx]\nret");
  EXPECT_TRUE(FaultsAt(Cpu, bad, TKVRFaultKind::AccessViolation, bad + 8));
  // A pop and a return: the pop reads the readable page, the return the one after it.
  const TGuestAddr late = LoadAsm(Code(), "mov [ebx], esp\nlea esp, [ebx+0xFFC]\npop edx\nret");
  EXPECT_TRUE(FaultsAt(Cpu, late, TKVRFaultKind::AccessViolation, late + 9));
  Mem().SetGuestPerm(page + GuestLayout::PageSize, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(block);
}

TEST_P(CpuProgram, SahfKeepsTheOverflowFlagOfWhateverSetItLast) {
  // sahf replaces SF ZF AF PF CF from ah and leaves OF as the instruction before left it.
  struct TCase {
    const char* Name;
    const char* Before;
    bool Overflow;
  } cases[] = {
      {"32-bit compare that overflows", "mov ecx, 0x80000000\ncmp ecx, 1", true},
      {"32-bit compare that does not", "mov ecx, 5\ncmp ecx, 1", false},
      {"16-bit compare that overflows", "mov ecx, 0x8000\ncmp cx, 1", true},
      {"addition that overflows", "mov ecx, 0x7FFFFFFF\nadd ecx, 1", true},
      {"logic", "mov ecx, 0x80000000\ncmp ecx, 1\nand ecx, ecx", false},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), std::string(tc.Before) + "\nmov eax, 0xC500\nsahf\nret");
    Cpu.Call(at);
    const uint32_t f = Cpu.Eflags();
    EXPECT_EQ((f & FlagOF) != 0, tc.Overflow) << std::hex << f;
    EXPECT_EQ(f & (FlagSF | FlagZF | FlagAF | FlagPF | FlagCF), uint32_t(FlagSF | FlagZF | FlagPF | FlagCF)) << std::hex << f;
  }
}

TEST_P(CpuProgram, PairsEndingInATransferFaultAndJumpLikeTheirInstructions) {
  // A straight-line instruction followed by a return, a call, a jump or a compare-and-jump runs
  // with one dispatch: each still faults at its own address, and a jump to the transfer runs it
  // alone. The good run has ebx = a writable word holding 0x77, the faulting one a page without
  // access (or, for the return, the good word: it returns to 0x77).
  const TGuardedPage guarded;
  const TGuestAddr page = guarded.Page;
  const TGuestAddr none = page + GuestLayout::PageSize + 16;
  constexpr uint32_t kNoRun = 0xFFFFFFFF;
  struct TCase {
    const char* Name;
    const char* Text;
    uint32_t Eax;          // of the good run, or kNoRun
    bool BadPage;          // the faulting run's ebx
    uint32_t FaultOffset;  // or kNoRun
    TKVRFaultKind Kind;
  } cases[] = {
      {"store then return", "mov eax, 5\nmov ecx, eax\nmov [ebx], eax\nret", 5, true, 7, TKVRFaultKind::AccessViolation},
      {"push then call", "push dword ptr [ebx]\ncall f\nret\nf: pop ecx\npop eax\npush ecx\nret", 0x77, true, 0,
       TKVRFaultKind::AccessViolation},
      {"update then compare and jump",
       "mov dword ptr [ebx], 1\nnop\nl: add dword ptr [ebx], 1\ncmp dword ptr [ebx], 4\njl l\nmov eax, [ebx]\nret", 4, true, 0,
       TKVRFaultKind::AccessViolation},
      {"move then jump into the compare", "mov eax, 9\njmp m\nmov eax, 1\nm: cmp eax, 9\nje n\nmov eax, 0\nn: ret", 9,
       true, kNoRun, TKVRFaultKind::AccessViolation},
      {"pop then return to a bad address", "push ebx\npop ecx\nmov edx, [ecx]\npush edx\nxor eax, eax\nret", kNoRun, false, 7,
       TKVRFaultKind::BadTarget},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), tc.Text);
    Mem().Write<uint32_t>(page, 0x77);
    if (tc.Eax != kNoRun) {
      Cpu.R[EBX] = page;
      EXPECT_EQ(Cpu.Call(at), tc.Eax);
    }
    if (tc.FaultOffset == kNoRun) continue;
    Cpu.R[EBX] = tc.BadPage ? none : page;
    EXPECT_TRUE(FaultsAt(Cpu, at, tc.Kind, at + tc.FaultOffset));
    EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
  }
}

TEST_P(CpuProgram, StatementShapesFaultAndJumpLikeTheirInstructions) {
  // The code generator's shapes of a statement (an update through a temporary, a sum, a copy or a
  // constant before a single-precision step, a call's arguments, a prologue, an epilogue) run
  // with one dispatch. A fault in any of their instructions is reported at that instruction, a
  // jump into the middle runs the rest, and a recursion through them gives its sum. The good
  // run has ebx = a writable word holding Word, the faulting one a page without access (or,
  // for the bad return, the good word).
  const TGuardedPage guarded;
  const TGuestAddr page = guarded.Page;
  const TGuestAddr none = page + GuestLayout::PageSize + 16;
  constexpr uint32_t kNoRun = 0xFFFFFFFF;
  const std::string prologue = "push ebp\nmov ebp, esp\nsub esp, 32\n";
  // The bits of the address page + 64 read as a single, times 3 (one product of two singles
  // rounds the same in single and in extended precision).
  const uint32_t tripled = [&] {
    const uint32_t bits = page + 64;
    float f;
    std::memcpy(&f, &bits, 4);
    f *= 3.0f;
    uint32_t out;
    std::memcpy(&out, &f, 4);
    return out;
  }();
  const std::string epilogue = "mov eax, [ebp-4]\nmov esp, ebp\npop ebp\nret\n";
  struct TCase {
    const char* Name;
    std::string Text;
    uint32_t Word;
    uint32_t Eax;       // of the good run, or kNoRun
    bool BadPage;       // the faulting run's ebx
    const char* Fault;  // the faulting instruction
    TKVRFaultKind Kind;
  } cases[] = {
      {"a counter through a temporary entered at its compare, then a sum whose first load faults",
       prologue + "mov dword ptr [ebp-4], 0\njmp t\nl: mov ecx, [ebp-4]\nmov [ebp-8], ecx\n"
                  "add dword ptr [ebp-8], 1\nmov ecx, [ebp-8]\nmov [ebp-4], ecx\nt: cmp dword ptr [ebp-4], 5\njl l\n"
                  "mov ecx, [ebx]\nmov [ebp-12], ecx\nmov ecx, [ebp-4]\nadd [ebp-12], ecx\nmov ecx, [ebp-12]\n"
                  "mov [ebp-4], ecx\n" + epilogue,
       0x77, 0x7C, true, "mov ecx, [ebx]", TKVRFaultKind::AccessViolation},
      {"an update whose temporary faults",
       prologue + "mov dword ptr [ebp-4], 7\nmov ecx, [ebp-4]\nmov [ebx], ecx\nadd dword ptr [ebx], 1\n"
                  "mov ecx, [ebx]\nmov [ebp-4], ecx\n" + epilogue,
       0x77, 8, true, "mov [ebx], ecx", TKVRFaultKind::AccessViolation},
      {"a sum whose add faults",
       prologue + "mov dword ptr [ebp-4], 3\nmov ecx, [ebp-4]\nmov [ebp-8], ecx\nmov ecx, [ebp-4]\n"
                  "add [ebx], ecx\nmov ecx, [ebx]\nmov [ebp-4], ecx\n" + epilogue,
       0x77, 0x7A, true, "add [ebx], ecx", TKVRFaultKind::AccessViolation},
      {"a jump into a step after a copy, whose operand faults, then a copy and a step",
       prologue + "mov dword ptr [ebp-4], 0x40400000\nmov dword ptr [ebp-12], 0x40000000\nmov ecx, [ebp-12]\n"
                  "mov [ebp-8], ecx\njmp s\nmov ecx, [ebp-4]\nmov [ebp-8], ecx\ns: fld dword ptr [ebp-8]\n"
                  "fmul dword ptr [ebx]\nfstp dword ptr [ebp-8]\nmov ecx, [ebp-4]\nmov [ebp-12], ecx\n"
                  "fld dword ptr [ebp-12]\nfadd dword ptr [ebp-8]\nfstp dword ptr [ebp-12]\nmov ecx, [ebp-12]\n"
                  "mov [ebp-4], ecx\n" + epilogue,
       0x40400000, 0x41100000, true, "fmul dword ptr [ebx]", TKVRFaultKind::AccessViolation},
      {"a copy whose source faults before a step",
       prologue + "mov dword ptr [ebp-4], 0x40000000\nmov ecx, [ebx]\nmov [ebp-8], ecx\nfld dword ptr [ebp-8]\n"
                  "fmul dword ptr [ebp-4]\nfstp dword ptr [ebp-8]\nmov ecx, [ebp-8]\nmov [ebp-4], ecx\n" + epilogue,
       0x40400000, 0x40C00000, true, "mov ecx, [ebx]", TKVRFaultKind::AccessViolation},
      {"a constant before a step whose store faults",
       prologue + "mov dword ptr [ebp-4], 0x3F800000\nmov dword ptr [ebp-8], 0x40000000\nfld dword ptr [ebp-8]\n"
                  "fadd dword ptr [ebp-4]\nfstp dword ptr [ebx]\nmov eax, [ebx]\nmov esp, ebp\npop ebp\nret\n",
       0, 0x40400000, true, "fstp dword ptr [ebx]", TKVRFaultKind::AccessViolation},
      {"a recursion through the call shapes whose second argument push faults",
       "mov ecx, 6\npush ecx\npush ebx\ncall f\nret\n"
       "f: " + prologue + "cmp dword ptr [ebp+12], 2\njge big\nmov ecx, [ebp+12]\nmov [ebp-4], ecx\njmp done\n"
       "big: mov ecx, [ebp+12]\nmov [ebp-8], ecx\nsub dword ptr [ebp-8], 1\npush dword ptr [ebp-8]\n"
       "push dword ptr [ebp+8]\ncall f\nmov [ebp-12], eax\nmov ecx, [ebp+12]\nmov [ebp-16], ecx\n"
       "sub dword ptr [ebp-16], 2\npush dword ptr [ebp-16]\npush dword ptr [ebx]\ncall f\nmov [ebp-20], eax\n"
       "mov ecx, [ebp-12]\nmov [ebp-24], ecx\nmov ecx, [ebp-20]\nadd [ebp-24], ecx\nmov ecx, [ebp-24]\n"
       "mov [ebp-4], ecx\ndone: mov eax, [ebp-4]\nmov esp, ebp\npop ebp\nret 8\n",
       0x77, 8, true, "push dword ptr [ebx]", TKVRFaultKind::AccessViolation},
      {"an epilogue returning to data", prologue + "mov [ebp+4], ebx\n" + epilogue, 0, kNoRun, false, "ret",
       TKVRFaultKind::BadTarget},
      // A function whose body is one update through a temporary runs as one, its result and its
      // return as the instructions give them; the caller's use of the result then faults.
      {"a function of one update returning to a use of its result that faults",
       "mov ecx, 41\npush ecx\npush ebx\ncall g\nadd eax, [ebx]\nret\n"
       "g: push ebp\nmov ebp, esp\nsub esp, 8\nmov ecx, [ebp+12]\nmov [ebp-8], ecx\nadd dword ptr [ebp-8], 1\n"
       "mov ecx, [ebp-8]\nmov [ebp-4], ecx\nmov eax, [ebp-4]\nmov esp, ebp\npop ebp\nret 8\n",
       0x77, 42 + 0x77, true, "add eax, [ebx]", TKVRFaultKind::AccessViolation},
      {"a function of one update that reads its caller's pushed word and EBP",
       "mov ebp, ebx\npush ebx\npush ebx\ncall g\nsub eax, ebx\nadd eax, ecx\nsub eax, ebx\nret\n"
       "g: push ebp\nmov ebp, esp\nsub esp, 8\nmov ecx, [ebp+8]\nmov [ebp-8], ecx\nsub dword ptr [ebp-8], 3\n"
       "mov ecx, [ebp-8]\nmov [ebp-4], ecx\nmov eax, [ebp]\nmov esp, ebp\npop ebp\nret 8\n",
       0, 0u - 3u, false, nullptr, TKVRFaultKind::AccessViolation},
      // A run of statements left by a compare's jump leaves the copy's register as the last
      // copy before the jump wrote it, though a copy after the jump writes it again (the register
      // starts at another value, so a copy that left it unwritten shows).
      {"a copy's register where a compare's jump leaves a float run",
       prologue + "mov ecx, 0x12345678\nmov dword ptr [ebp-4], 0x3F800000\nmov dword ptr [ebp-8], 0x40000000\n"
                  "mov dword ptr [ebp-12], 5\nmov ecx, [ebp-4]\nmov [ebp-16], ecx\ncmp dword ptr [ebp-12], 5\nje out\n"
                  "mov ecx, [ebp-8]\nmov [ebp-20], ecx\nfld dword ptr [ebp-20]\nfmul dword ptr [ebp-8]\n"
                  "fstp dword ptr [ebp-20]\nout: mov eax, ecx\nmov esp, ebp\npop ebp\nret\n",
       0, 0x3F800000, false, nullptr, TKVRFaultKind::AccessViolation},
      // Its temporary is the return address: the return goes where the update leaves it.
      {"a function of one update whose temporary is its return address",
       "mov ecx, 41\npush ecx\npush ebx\ncall g\nret\n"
       "g: push ebp\nmov ebp, esp\nsub esp, 8\nmov ecx, [ebp+12]\nmov [ebp+4], ecx\nadd dword ptr [ebp+4], 1\n"
       "mov ecx, [ebp+4]\nmov [ebp-4], ecx\nmov eax, [ebp-4]\nmov esp, ebp\npop ebp\nret 8\n",
       0, kNoRun, false, "ret 8", TKVRFaultKind::BadTarget},
      // Operands addressed through the copy's register see its new value.
      {"an update whose result is stored through the copy's register",
       prologue + "mov ecx, ebx\nlea edx, [ebx+64]\nmov [ebx], edx\nmov ecx, [ebx]\nmov [ebp-8], ecx\n"
                  "add dword ptr [ebp-8], 1\n"
                  "mov ecx, [ebp-8]\nmov [ecx+3], ecx\nmov eax, [ebx+68]\nsub eax, ebx\nmov esp, ebp\npop ebp\nret\n",
       0, 65, false, nullptr, TKVRFaultKind::AccessViolation},
      {"a sum whose second operand is read through the copy's register",
       prologue + "mov ecx, ebx\nlea edx, [ebx+64]\nmov [ebx], edx\nmov dword ptr [ebx+64], 5\nmov ecx, [ebx]\n"
                  "mov [ebp-8], ecx\n"
                  "mov ecx, [ecx]\nadd [ebp-8], ecx\nmov ecx, [ebp-8]\nmov [ebp-4], ecx\nmov eax, [ebp-4]\n"
                  "sub eax, ebx\nmov esp, ebp\npop ebp\nret\n",
       0, 69, false, nullptr, TKVRFaultKind::AccessViolation},
      {"a copy whose step's operand is read through the copy's register",
       prologue + "mov ecx, ebx\nlea edx, [ebx+64]\nmov [ebx], edx\nmov dword ptr [ebx+4], 0\n"
                  "mov dword ptr [ebx+68], 0x40400000\nmov ecx, [ebx]\nmov [ebp-8], ecx\nfld dword ptr [ebp-8]\n"
                  "fmul dword ptr [ecx+4]\nfstp dword ptr [ebp-8]\nmov eax, [ebp-8]\nmov esp, ebp\npop ebp\nret\n",
       0, tripled, false, nullptr, TKVRFaultKind::AccessViolation},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), tc.Text);
    Mem().Write<uint32_t>(page, tc.Word);
    if (tc.Eax != kNoRun) {
      Cpu.R[EBX] = page;
      EXPECT_EQ(Cpu.Call(at), tc.Eax);
      EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
    }
    if (!tc.Fault) continue;
    Cpu.R[EBX] = tc.BadPage ? none : page;
    EXPECT_TRUE(FaultsAtInstruction(Cpu, at, tc.Kind, tc.Fault));
    EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  }
}

TEST_P(CpuProgram, StatementRunsFaultAndJumpLikeTheirInstructions) {
  // A float expression's statements (constants, copies before single-precision steps, a step
  // alone) run as one straight run. Its step adds the absolute word W: 1.0 in a writable page
  // in the good run, in a page without access in the faulting one. A fault is reported at the
  // step's instruction with the parts before it done (the product 6.0 in its slot); a jump into
  // the run runs the rest; a frame outside the CPU's stack, or a value under the steps' x87
  // register, changes nothing.
  const TGuardedPage guarded;
  const TGuestAddr good = guarded.Page + 64, none = guarded.Page + GuestLayout::PageSize + 16;
  Mem().Write<float>(good, 1.0f);
  auto body = [](TGuestAddr AWord, bool AJump) {
    return std::string("mov dword ptr [ebp-8], 0x40000000\n") +
           (AJump ? "mov dword ptr [ebp-12], 0x40C00000\njmp s\n" : "") +
           "mov dword ptr [ebp-4], 0x40400000\nmov ecx, [ebp-4]\nmov [ebp-12], ecx\nfld dword ptr [ebp-12]\n"
           "fmul dword ptr [ebp-8]\nfstp dword ptr [ebp-12]\ns: fld dword ptr [ebp-12]\nfadd dword ptr [" +
           Hex(AWord) + "]\nfstp dword ptr [ebp-16]\nmov ecx, [ebp-16]\nmov [ebp-20], ecx\nfld dword ptr [ebp-20]\n"
           "fsub dword ptr [ebp-8]\nfstp dword ptr [ebp-20]\n";
  };
  struct TCase {
    const char* Name;
    bool Jump, OwnFrame, Below;
  } cases[] = {
      {"the whole run", false, true, false},
      {"a jump into the run", true, true, false},
      {"a frame outside the CPU's stack", false, false, false},
      {"a value under the steps' register", false, true, true},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const std::string enter = tc.OwnFrame ? "push ebp\nmov ebp, esp\nsub esp, 32\n" : "mov ebp, ebx\n";
    const std::string below = tc.Below ? "fld1\n" : "";
    const std::string leave = std::string(tc.Below ? "fadd dword ptr [ebp-20]\nfstp dword ptr [ebp-20]\n" : "") +
                              "mov eax, [ebp-20]\n" + (tc.OwnFrame ? "mov esp, ebp\npop ebp\n" : "") + "ret\n";
    Cpu.R[EBX] = guarded.Page + 0x800;
    const TGuestAddr ok = LoadAsm(Code(), enter + below + body(good, tc.Jump) + leave);
    EXPECT_EQ(Cpu.Call(ok), tc.Below ? 0x40C00000u : 0x40A00000u);  // (6 + 1 - 2) + 1 or 6 + 1 - 2
    const TGuestAddr bad = LoadAsm(Code(), enter + below + body(none, tc.Jump) + leave);
    const TGuestAddr frame = tc.OwnFrame ? Cpu.StackTop - 8 : guarded.Page + 0x800;
    Mem().Write<uint32_t>(frame - 12, 0);
    Cpu.R[EBX] = guarded.Page + 0x800;
    EXPECT_TRUE(FaultsAtInstruction(Cpu, bad, TKVRFaultKind::AccessViolation, "fadd dword ptr [" + Hex(none) + "]"));
    EXPECT_EQ(Mem().Read<uint32_t>(frame - 12), 0x40C00000u) << "the product before the fault";
    EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  }
}

TEST_P(CpuProgram, StatementRunsLeaveWhatTheirLastWritersLeave) {
  // Where a run is left (its end, or a compare's jump taken), the copy's register holds what the
  // last copy before it wrote, and the register the last single-precision step freed holds that
  // step's extended result with C1 cleared, whichever later parts (after the jump) write them
  // again. C1 starts set and the freed register at another value, so a part that left either
  // unwritten shows. The run starts after a nop, or (Straight) right after the frame's entry: the
  // function is called at the top of the stack, where the entry takes its slow way one
  // instruction at a time, and that way must still go on into the run.
  const std::string frame = "push ebp\nmov ebp, esp\nsub esp, 32\n",
                    slots = "mov dword ptr [ebp-4], 0x3F800000\nmov dword ptr [ebp-8], 0x40400000\n"
                            "mov dword ptr [ebp-16], 0x12345678\nmov dword ptr [ebp-24], 5\n";
  // a copy-step (1 / 3), a copy, a step (3 - 1), a copy-step (3 * 3) and a compare's jump taken
  const std::string third = "mov ecx, [ebp-4]\nmov [ebp-12], ecx\nfld dword ptr [ebp-12]\nfdiv dword ptr [ebp-8]\n"
                            "fstp dword ptr [ebp-12]\n",
                    copy = "mov ecx, [ebp-16]\nmov [ebp-28], ecx\n",
                    two = "fld dword ptr [ebp-8]\nfsub dword ptr [ebp-4]\nfstp dword ptr [ebp-32]\n",
                    nine = "mov ecx, [ebp-8]\nmov [ebp-20], ecx\nfld dword ptr [ebp-20]\nfmul dword ptr [ebp-8]\n"
                           "fstp dword ptr [ebp-20]\n",
                    jump = "cmp dword ptr [ebp-24], 5\nje out\n";
  const long double kThird = 1.0L / 3.0L;
  struct TCase {
    const char* Name;
    std::string Body;
    uint32_t Ecx;
    long double Freed;
    bool Straight = false;
  } cases[] = {
      {"a copy after the step", third + copy, 0x12345678, kThird},
      {"a copy after the step, straight after the entry", third + copy, 0x12345678, kThird, true},
      {"a step after the copy-step", third + two, 0x3F800000, 2.0L},
      {"a copy-step after the copy-step", third + nine, 0x40400000, 9.0L},
      {"a copy and a copy-step after the jump", third + jump + copy + nine, 0x3F800000, kThird},
      {"a step and a copy after the jump", third + jump + two + copy, 0x3F800000, kThird},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), frame + (tc.Straight ? "" : "nop\n") + slots + tc.Body + "out: mov eax, [ebp-12]\nmov esp, ebp\npop ebp\nret\n");
    Cpu.Fpu = TKVRFpu{};
    Cpu.Fpu.Sw = 0x0200;  // C1
    Cpu.Fpu.St[7] = -1.0L;
    Cpu.R[ECX] = 0;
    EXPECT_EQ(Cpu.Call(at), 0x3EAAAAABu);  // 1 / 3 as a single
    EXPECT_EQ(Cpu.R[ECX], tc.Ecx);
    // (the interpreter keeps the freed register's contents as the instructions leave them; the
    // translated code keeps only what the guest can read)
    if (!GetParam()) {
      EXPECT_EQ(Cpu.Fpu.St[7], tc.Freed);
    }
    EXPECT_EQ(Cpu.Fpu.Sw & 0x0200, 0) << "C1";
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  }
}

TEST_P(CpuProgram, AccessesAtTheEdgesOfTheOwnStackFaultOnlyOutsideIt) {
  // The stack's pages pass without a page test; the uncommitted gaps below and above must still
  // fault, at the instruction, for each kind of access (read, update, push source, copy, multiply). The
  // host call's return word lies at the top: the highest word tried is the one below it.
  TKVRCpu small(0x2000);
  const uint32_t low = small.StackLow, top = small.StackTop;
  struct TCase {
    uint32_t Address;  // ebx
    bool Faults;
  } cases[] = {{low, false},      {low + 12, false}, {top - 16, false}, {top - 8, false},
               {low - 4, true},   {low - 1, true},   {top - 2, true},   {top, true}};
  const char* forms[] = {"mov eax, [ebx]", "add dword ptr [ebx], 1", "push dword ptr [ebx]\npop eax",
                         "mov ecx, [ebx]\nmov [ebx], ecx", "mul dword ptr [ebx]\nmov [ebx], eax"};
  for (const char* form : forms)
    for (const TCase& tc : cases) {
      SCOPED_TRACE(std::string(form) + " at " + Hex(tc.Address));
      const TGuestAddr at = LoadAsm(Code(), std::string("nop\n") + form + "\nret");
      small.R[EBX] = tc.Address;
      try {
        small.Call(at);
        EXPECT_FALSE(tc.Faults) << "no fault";
      } catch (const EKVRScriptFault& e) {
        EXPECT_TRUE(tc.Faults) << e.what();
        EXPECT_EQ(e.Kind(), TKVRFaultKind::AccessViolation) << e.what();
        EXPECT_EQ(e.Eip(), at + 1) << e.what();
      }
      EXPECT_EQ(small.R[ESP], top);
    }
  // Pushes down to the lowest word of the stack, then one more: a stack overflow at that push.
  const TGuestAddr down = LoadAsm(Code(), "mov edi, esp\nlea esp, [ebx+12]\npush 1\npush 2\npush 3\nmov esp, edi\nret");
  small.R[EBX] = low;
  small.Call(down);
  EXPECT_EQ(small.R[ESP], top);
  EXPECT_EQ(Mem().Read<uint32_t>(low + 4), 2u);
  const TGuestAddr past = LoadAsm(Code(), "lea esp, [ebx+8]\npush 1\npush 2\npush 3\nret");
  EXPECT_TRUE(FaultsAt(small, past, TKVRFaultKind::StackOverflow, past + 7));
  EXPECT_EQ(small.R[ESP], top);
}

TEST_P(CpuProgram, FramesSetUpFromEspReadTheirArgumentsAndFaultOutsideTheStack) {
  // A frame pointer set from ESP reads its frame, return address and arguments where the pushes
  // before found them on the own stack. Where they are not there (too few arguments at the top
  // of the stack, a frame pointer or ESP moved off the stack), the access must fault at its own
  // instruction, whose address the program leaves in [edi]. edx points into a page without
  // permissions.
  TKVRCpu small(0x2000);
  const TGuestAddr block = Mem().Alloc(3 * GuestLayout::PageSize);
  const TGuestAddr page = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  const TGuestAddr word = Mem().Alloc(16);
  Mem().SetGuestPerm(page, GuestLayout::PageSize, 0);
  const std::string twoArgs = R"(
      mov dword ptr [edi], offset bad
      push ebp
      mov ebp, esp
      sub esp, 8
      mov eax, [ebp+8]
bad:  sub eax, [ebp+12]
      mov [ebp-4], eax
      mov eax, [ebp-4]
      mov esp, ebp
      pop ebp
      ret 8
)";
  // The argument the branch reads lies above the top when only one is passed: the test on the
  // way in fails, and the code after the branch must still run right.
  const std::string merge = R"(
      push ebp
      mov ebp, esp
      mov eax, [ebp+8]
      cmp eax, 0
      jne skip
      mov eax, [ebp+12]
skip: add eax, [ebp+8]
      pop ebp
      ret )";
  const std::string sum = R"(
f:    push ebp
      mov ebp, esp
      sub esp, 4
      mov eax, [ebp+8]
      mov [ebp-4], eax
      cmp eax, 0
      je done
      sub eax, 1
      push eax
      call f
      add eax, [ebp-4]
done: mov esp, ebp
      pop ebp
      ret 4
)";
  struct TCase {
    const char* Name;
    std::string Text;
    std::vector<uint32_t> Args;
    uint32_t Result;  // when no fault
    std::optional<TKVRFaultKind> Fault;  // none: returns Result
    bool FaultAtMark;                    // the fault's EIP is the one in [edi]
  } cases[] = {
      {"two arguments", twoArgs, {10, 3}, 7, std::nullopt, false},
      {"one argument of two", twoArgs, {10}, 0, TKVRFaultKind::AccessViolation, true},
      {"frame pointer moved off the stack", R"(
      mov dword ptr [edi], offset bad
      push ebp
      mov ebp, esp
      mov eax, [ebp+8]
      mov ebp, edx
bad:  add eax, [ebp+8]
      pop ebp
      ret 4
)", {1}, 0, TKVRFaultKind::AccessViolation, true},
      {"ESP moved off the stack", R"(
      mov dword ptr [edi], offset bad
      push ebp
      mov ebp, esp
      mov eax, [ebp+8]
      mov esp, edx
bad:  pop ecx
      mov esp, ebp
      pop ebp
      ret 4
)", {1}, 0, TKVRFaultKind::AccessViolation, true},
      {"frame left through a moved pointer", R"(
      push ebp
      mov ebp, esp
      mov ebp, edx
      mov dword ptr [edi], offset bad
      mov esp, ebp
bad:  pop ebp
      ret
)", {}, 0, TKVRFaultKind::AccessViolation, true},
      {"branch reading past the top", merge + "4", {5}, 10, std::nullopt, false},
      {"branch with both arguments", merge + "8", {0, 4}, 4, std::nullopt, false},
      {"recursion", sum, {100}, 5050, std::nullopt, false},
      {"recursion past the stack", sum, {1000}, 0, TKVRFaultKind::StackOverflow, false},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), tc.Text);
    const uint32_t esp = small.R[ESP], ebp = small.R[EBP];
    small.R[EDX] = page + 0x100;
    small.R[EDI] = word;
    Mem().Write<uint32_t>(word, 0);
    try {
      EXPECT_EQ(small.Call(at, tc.Args.data(), uint32_t(tc.Args.size()), false), tc.Result);
      EXPECT_FALSE(tc.Fault) << "no fault";
    } catch (const EKVRScriptFault& e) {
      EXPECT_TRUE(tc.Fault && e.Kind() == *tc.Fault) << e.what();
      if (tc.FaultAtMark) {
        EXPECT_EQ(e.Eip(), Mem().Read<uint32_t>(word)) << e.what();
      }
    }
    EXPECT_EQ(small.R[ESP], esp);
    EXPECT_EQ(small.R[EBP], ebp);
  }
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(word);
  Mem().Free(block);
}

TEST_P(CpuProgram, UnsignedMultipliesOfAConstantGiveTheFullProductAndCarry) {
  // mov eax, k; mul (an element's offset): EDX:EAX is the 64-bit product whether the flags are
  // read after it (jc) or not (the add rewrites them), for constants on either side of 2^31.
  const TGuestAddr word = Mem().Alloc(16);
  const uint32_t constants[] = {0, 1, 3, 12, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  const uint32_t values[] = {0, 1, 7, 0x80000001, 0xFFFFFFFF};
  for (const char* source : {"dword ptr [ebx]", "ecx"})
    for (bool carry : {false, true})
      for (uint32_t k : constants) {
        const std::string text = "mov esi, 0\nmov eax, " + Hex(k) + "\nmul " + source + "\n" +
                                 (carry ? "jnc done\nmov esi, 1\n" : "add esi, 2\n") + "done: ret";
        const TGuestAddr at = LoadAsm(Code(), text);
        for (uint32_t v : values) {
          SCOPED_TRACE(text + " with " + Hex(v));
          Mem().Write<uint32_t>(word, v);
          Cpu.R[EBX] = word;
          Cpu.R[ECX] = v;
          const uint64_t product = uint64_t(k) * v;
          EXPECT_EQ(Cpu.Call(at), uint32_t(product));
          EXPECT_EQ(Cpu.R[EDX], uint32_t(product >> 32));
          EXPECT_EQ(Cpu.R[ESI], carry ? uint32_t(product >> 32 != 0) : 2u);
        }
      }
  Mem().Free(word);
}

TEST_P(CpuProgram, BranchesCarryRegistersToTheInstructionsTheInterpreterRuns) {
  // Each arm of the branch has one way in, and the division in it runs on the interpreter,
  // which reads EAX and ECX from the register file: the moves before the branch must have
  // reached it on both arms, whether the arm changes the registers again or not.
  const TGuestAddr word = Mem().Alloc(16);
  const TGuestAddr at = LoadAsm(Code(), R"(
      mov eax, 100
      mov ecx, [ebx]
      cmp ecx, 3
      jl less
      add eax, ecx
      xor edx, edx
      div ecx
      ret
less: xor edx, edx
      div ecx
      ret
)");
  for (uint32_t v : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(v);
    Mem().Write<uint32_t>(word, v);
    Cpu.R[EBX] = word;
    EXPECT_EQ(Cpu.Call(at), v < 3 ? 100 / v : (100 + v) / v);
    EXPECT_EQ(Cpu.R[EDX], v < 3 ? 100 % v : (100 + v) % v);
  }
  Mem().Free(word);
}

TEST_P(CpuProgram, AJumpToTheSecondOfTwoInstructionsRunAsOneRunsItAlone) {
  // The moves run as one when reached in order; the jump lands between them.
  const TGuestAddr at = LoadAsm(Code(), "cmp edx, 0\nje l2\nmov ecx, 5\nl2: mov eax, ecx\npush eax\npop ebx\nret");
  for (uint32_t taken : {0u, 1u}) {
    Cpu.R[ECX] = 7;
    Cpu.R[EDX] = taken ? 0 : 1;
    EXPECT_EQ(Cpu.Call(at), taken ? 7u : 5u);
    EXPECT_EQ(Cpu.R[EBX], taken ? 7u : 5u);
  }
}

TEST_P(CpuProgram, CallIntoAFreedBlockFaults) {
  uint32_t sizeB = 0;
  const TGuestAddr b = LoadAsm(Code(), "mov eax, 41\nret", &sizeB);
  const TGuestAddr a = LoadAsm(Code(), "call " + Hex(b) + "\nadd eax, 1\nret");
  EXPECT_EQ(Cpu.Call(a), 42u);
  // Rewritten and decoded again: the next call reaches the new code, not a cached old target.
  const uint8_t fifty[] = {0xB8, 50, 0, 0, 0, 0xC3};
  ASSERT_EQ(sizeB, sizeof fifty);
  Mem().WriteBytes(b, fifty, sizeB);
  Code().ProtectCode(b, sizeB, TKVRCodeMemory::ExecutableProtection);
  EXPECT_EQ(Cpu.Call(a), 51u);
  Code().FreeCode(b, sizeB);
  try {
    Cpu.Call(a);
    ADD_FAILURE() << "no fault";
  } catch (const EKVRScriptFault& e) {
    EXPECT_EQ(e.Kind(), TKVRFaultKind::BadTarget);
    EXPECT_EQ(e.Eip(), a);
  }
  // The freed range is not handed out again at once.
  const TGuestAddr next = Code().AllocCode(sizeB);
  EXPECT_NE(next, b);
  Code().FreeCode(next, sizeB);
}

TGuestAddr GFreeWhat = 0;
uint32_t GFreeSize = 0;
int32_t NativeFreeCaller() {
  TKVRCodeMemory::Instance().FreeCode(GFreeWhat, GFreeSize);
  return 5;
}

TEST_P(CpuProgram, BlockFreedWhileRunningStaysPinnedForItsThread) {
  static const TGuestAddr freer = TKVRNativeTable::Instance().Register<&NativeFreeCaller>("function FreeCaller: Integer");
  TGuestAddr& freeWhat = GFreeWhat;
  uint32_t& freeSize = GFreeSize;
  // The block frees itself in a native and goes on running to its return.
  freeWhat = LoadAsm(Code(), "call " + Hex(freer) + "\nadd eax, 2\nret", &freeSize);
  EXPECT_EQ(Cpu.Call(freeWhat), 7u);
  EXPECT_EQ(Code().Find(freeWhat), nullptr);
}

TEST_P(CpuProgram, FrameShapesWhoseSlotsTakeOneRangeTestRunAsTheirInstructions) {
  // Three shapes whose slots are all EBP ones test them as one range: a call's argument a - 1
  // (after the result of a call before it kept, or alone), and a kept result summed into the
  // function's result before its exit. The frame is the host call's, at the top of a small stack
  // (EBP = top - 8), or EBP is moved to just above the stack's lowest word. Slots that overlap
  // each other or the frame's words must give what the instructions give; a slot above or below
  // the stack must fault at its own instruction, after the instructions before it have run.
  // g(m, t) = t * 256 + m.
  TKVRCpu small(0x2000);
  const std::string entry = "push ebp\nmov ebp, esp\nsub esp, 16\nmov dword ptr [ebp-4], 30\n"
                            "mov dword ptr [ebp-12], 12\nmov eax, 5\n",
                    exit = "mov esp, ebp\npop ebp\nret\n",
                    g = "g: mov eax, [esp+8]\nshl eax, 8\nadd eax, [esp+4]\nret 8\n",
                    low = "mov ebp, " + Hex(small.StackLow + 8) + "\n";
  auto keepSum = [&](const char* AS, const char* AT, const char* AB, const char* AX) {
    return std::string("nop\nmov ") + AS + ", eax\nmov ecx, [ebp-4]\nmov " + AT + ", ecx\nmov ecx, " + AB +
           "\nadd " + AT + ", ecx\nmov ecx, " + AT + "\nmov " + AX + ", ecx\nmov eax, " + AT + "\n" + exit;
  };
  auto argCall = [&](bool AKeep, const char* AT, const char* AM) {
    return std::string("nop\n") + (AKeep ? "mov [ebp-8], eax\n" : "") + "mov ecx, [ebp-4]\nmov " + AT +
           ", ecx\nsub dword ptr " + AT + ", 1\npush dword ptr " + AT + "\npush dword ptr " + AM +
           "\ncall g\n" + exit + g;
  };
  constexpr uint32_t kFaults = 0xFFFFFFFF;
  struct TCase {
    const char* Name;
    std::string Text;
    uint32_t Eax;       // or kFaults
    uint32_t Ebp;       // after the call, for a good run
    const char* Fault;  // the faulting instruction
  } cases[] = {
      {"a sum into a slot apart", entry + keepSum("[ebp-8]", "[ebp-16]", "[ebp-8]", "[ebp-12]"), 35, 0, nullptr},
      {"a sum whose temporary is the kept slot and is read back as b",
       entry + keepSum("[ebp-8]", "[ebp-8]", "[ebp-8]", "[ebp-12]"), 60, 0, nullptr},
      {"a sum stored over the saved EBP", entry + keepSum("[ebp-8]", "[ebp-16]", "[ebp-8]", "[ebp]"), 35, 35,
       nullptr},
      {"a sum into the word above the stack", entry + keepSum("[ebp-8]", "[ebp-16]", "[ebp-8]", "[ebp+8]"),
       kFaults, 0, "mov [ebp+8], ecx"},
      {"a sum whose temporary lies below the stack", low + keepSum("[ebp-4]", "[ebp-12]", "[ebp-4]", "[ebp-4]"),
       kFaults, 0, "mov [ebp-12], ecx"},
      {"a kept result pushed as the second argument", entry + argCall(true, "[ebp-16]", "[ebp-8]"), 7429, 0,
       nullptr},
      {"an argument whose temporary is the kept slot", entry + argCall(true, "[ebp-8]", "[ebp-12]"), 7436, 0,
       nullptr},
      {"an argument alone", entry + argCall(false, "[ebp-16]", "[ebp-12]"), 7436, 0, nullptr},
      {"a second argument above the stack", entry + argCall(true, "[ebp-16]", "[ebp+8]"), kFaults, 0,
       "push dword ptr [ebp+8]"},
      {"an argument whose temporary lies below the stack", low + argCall(false, "[ebp-12]", "[ebp-4]"), kFaults, 0,
       "mov [ebp-12], ecx"},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), tc.Text);
    small.R[EBP] = 0;
    if (tc.Eax != kFaults) {
      EXPECT_EQ(small.Call(at), tc.Eax);
      EXPECT_EQ(small.R[EBP], tc.Ebp);
    } else {
      EXPECT_TRUE(FaultsAtInstruction(small, at, TKVRFaultKind::AccessViolation, tc.Fault));
    }
    EXPECT_EQ(small.R[ESP], small.StackTop);
  }
}

TEST_P(CpuProgram, KeptResultsWhoseJumpGoesToALoopsCounterRunAsTheirInstructions) {
  // A call's result kept and copied, mov [s], eax; mov ecx, [s]; mov [g], ecx, then the jump to
  // the loop's counter (i := i + 1 through a temporary t, compared with 4), as a for loop's body
  // ends. The body adds 3 to g, which starts at 5; the result is g * 256 + i and ECX the counter's
  // last value. Slots over each other must give what the instructions give (s or g over i ends
  // the loop after one turn), and a bad kept slot or temporary faults at its own instruction (the
  // temporary's after the kept part before it ran).
  const TGuardedPage guarded;
  const TGuestAddr page = guarded.Page;
  const TGuestAddr none = page + GuestLayout::PageSize + 16;
  auto loop = [](const char* AS, const char* AG, const char* AT) {
    return std::string("push ebp\nmov ebp, esp\nsub esp, 16\nmov dword ptr [ebp-4], 0\nmov dword ptr ") + AG +
           ", 5\nl: mov eax, " + AG + "\nadd eax, 3\nmov " + AS + ", eax\nmov ecx, " + AS + "\nmov " + AG +
           ", ecx\njmp u\nnop\nu: mov ecx, [ebp-4]\nmov " + AT + ", ecx\nadd dword ptr " + AT +
           ", 1\nmov ecx, " + AT + "\nmov [ebp-4], ecx\ncmp dword ptr [ebp-4], 4\njl l\nmov eax, " + AG +
           "\nshl eax, 8\nadd eax, [ebp-4]\nmov esp, ebp\npop ebp\nret\n";
  };
  constexpr uint32_t kFaults = 0xFFFFFFFF;
  struct TCase {
    const char* Name;
    std::string Text;
    uint32_t Eax;       // or kFaults
    uint32_t Ecx;       // of a good run
    const char* Fault;  // the faulting instruction
    uint32_t Below;     // how far below the page without access EBX points in a faulting run
  } cases[] = {
      {"slots apart", loop("[ebp-8]", "[ebp-12]", "[ebp-16]"), 17 * 256 + 4, 4, nullptr, 0},
      {"the temporary is the kept slot", loop("[ebp-8]", "[ebp-12]", "[ebp-8]"), 17 * 256 + 4, 4, nullptr, 0},
      {"the kept slot is the counter", loop("[ebp-4]", "[ebp-12]", "[ebp-16]"), 8 * 256 + 9, 9, nullptr, 0},
      {"the copy's target is the counter", loop("[ebp-8]", "[ebp-4]", "[ebp-16]"), 9 * 256 + 9, 9, nullptr, 0},
      {"the copy's target and the temporary outside the stack", loop("[ebp-8]", "[ebx]", "[ebx+4]"),
       17 * 256 + 4, 4, nullptr, 0},
      {"a kept slot without access", loop("[ebx+8]", "[ebp-12]", "[ebp-16]"), kFaults, 0, "mov [ebx+8], eax", 8},
      {"a temporary without access", loop("[ebp-8]", "[ebp-12]", "[ebx+4]"), kFaults, 0, "mov [ebx+4], ecx", 4},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), tc.Text);
    if (tc.Eax != kFaults) {
      Cpu.R[EBX] = page;
      EXPECT_EQ(Cpu.Call(at), tc.Eax);
      EXPECT_EQ(Cpu.R[ECX], tc.Ecx);
    } else {
      Cpu.R[EBX] = none - tc.Below;
      EXPECT_TRUE(FaultsAtInstruction(Cpu, at, TKVRFaultKind::AccessViolation, tc.Fault));
    }
    EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
  }
  EXPECT_EQ(Mem().Read<uint32_t>(page), 17u) << "the copy's target outside the stack";
  EXPECT_EQ(Mem().Read<uint32_t>(page + 4), 4u) << "the temporary outside the stack";
}

TEST_P(CpuProgram, CountersReadAndWrittenInOneSlotFaultWhereTheirInstructionsDo) {
  // A loop's counter i := i + 1 through the temporary [ebp-8], compared with 4, with i at [ebx]:
  // one test of i for reading and writing must still let a slot that can be read but not written
  // fault at the store, after the temporary holds the sum; a slot that can be written counts on.
  const TGuardedPage guarded;
  const TGuestAddr page = guarded.Page;
  const std::string text = "push ebp\nmov ebp, esp\nsub esp, 16\njmp u\nl: nop\nu: mov ecx, [ebx]\n"
                           "mov [ebp-8], ecx\nadd dword ptr [ebp-8], 1\nmov ecx, [ebp-8]\nmov [ebx], ecx\n"
                           "cmp dword ptr [ebx], 4\njl l\nmov eax, [ebx]\nmov esp, ebp\npop ebp\nret\n";
  const TGuestAddr at = LoadAsm(Code(), text);
  Mem().Write<uint32_t>(page, 1);
  Cpu.R[EBX] = page;
  EXPECT_EQ(Cpu.Call(at), 4u);
  EXPECT_EQ(Cpu.R[ECX], 4u);
  Mem().Write<uint32_t>(page, 6);
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead);
  EXPECT_TRUE(FaultsAtInstruction(Cpu, at, TKVRFaultKind::AccessViolation, "mov [ebx], ecx"));
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  EXPECT_EQ(Mem().Read<uint32_t>(Cpu.StackTop - 16), 7u) << "the temporary before the fault";
  EXPECT_EQ(Mem().Read<uint32_t>(page), 6u);
  EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
}

TEST_P(CpuProgram, StatementRunsReadTheirOperandsWhereTheInstructionsDo) {
  // A copy before a single-precision step whose operand is the copy's target, or overlaps it,
  // reads what the copy stored; one whose operand lies apart reads its own slot. An absolute
  // operand across two pages runs where both allow it and faults at its instruction where the
  // second does not. [ebp-8] starts at 1.0, [ebp-4] is 3.0 and the absolute words are 1.0.
  const TTwoOpenPages pages;
  const std::string head = "push ebp\nmov ebp, esp\nsub esp, 16\nnop\nmov dword ptr [ebp-8], 0x3F800000\n"
                           "mov dword ptr [ebp-4], 0x40400000\nmov ecx, [ebp-4]\nmov [ebp-8], ecx\n"
                           "fld dword ptr [ebp-8]\n",
                    tail = "fstp dword ptr [ebp-8]\nmov eax, [ebp-8]\nmov esp, ebp\npop ebp\nret\n";
  const TGuestAddr across = pages.Open + GuestLayout::PageSize - 2, guarded = pages.Guarded - 2;
  const uint32_t one = 0x3F800000;
  Mem().WriteBytes(across, &one, 4);
  Mem().WriteBytes(guarded, &one, 4);
  struct TCase {
    const char* Name;
    std::string Step;
    uint32_t Eax;  // 0: faults at the step's operation
  } cases[] = {
      {"the copy's target", "fmul dword ptr [ebp-8]\n", 0x41100000},  // 3 * 3
      // the bytes 40 40 of the copy and 00 00 of [ebp-4]: 0x4040 times the least denormal
      {"half over the copy's target", "fmul dword ptr [ebp-6]\n", 0x0000C0C0},
      {"the slot after the target", "fmul dword ptr [ebp-4]\n", 0x41100000},
      {"an absolute word across two open pages", "fadd dword ptr [" + Hex(across) + "]\n", 0x40800000},
      {"an absolute word reaching into a page without access", "fadd dword ptr [" + Hex(guarded) + "]\n", 0},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), head + tc.Step + tail);
    Cpu.Fpu = TKVRFpu{};
    if (tc.Eax) {
      EXPECT_EQ(Cpu.Call(at), tc.Eax);
    } else {
      EXPECT_TRUE(FaultsAtInstruction(Cpu, at, TKVRFaultKind::AccessViolation, tc.Step));
    }
    EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  }
}

TEST_P(CpuProgram, StepsWithTheCopyOfTheirResultAfterThemRunAsTheirInstructions) {
  // A loop's run of three turns: t := x * y as a step into [ebp-16], then the copy of t to a slot
  // C whose register the counter's update overwrites, so that the run does the copy within the
  // step. Each program runs once as is and once with a nop between the step and the copy, which
  // ends the run there so that the copy and the rest run one instruction at a time: both must
  // leave the same registers, slots, flags and x87 state. x starts at 1.5, y at 2.0.
  auto program = [](const std::string& AC, bool ASplit) {
    return "push ebp\nmov ebp, esp\nsub esp, 24\nmov dword ptr [ebp-4], 0\nmov dword ptr [ebp-8], 0x3FC00000\n"
           "mov dword ptr [ebp-12], 0x40000000\nmov dword ptr [ebp-16], 0\nmov dword ptr [ebp-20], 0\n"
           "mov dword ptr [ebp-24], 0\n"
           "head: cmp dword ptr [ebp-4], 3\njge out\n"
           "fld dword ptr [ebp-8]\nfmul dword ptr [ebp-12]\nfstp dword ptr [ebp-16]\n" +
           std::string(ASplit ? "nop\n" : "") + "mov ecx, [ebp-16]\nmov " + AC + ", ecx\n" +
           "mov ecx, [ebp-4]\nmov [ebp-24], ecx\nadd dword ptr [ebp-24], 1\nmov ecx, [ebp-24]\n"
           "mov [ebp-4], ecx\njmp head\n"
           "out: mov edx, [ebp-12]\nmov esi, [ebp-16]\nmov edi, [ebp-20]\nmov eax, [ebp-8]\n"
           "mov esp, ebp\npop ebp\nret\n";
  };
  struct TCase {
    const char* Name;
    const char* C;
    uint32_t X;  // [ebp-8] at the end where the test knows it, else 0
  } cases[] = {
      {"x itself", "[ebp-8]", 0x41400000},                // 1.5 doubled three times
      {"y", "[ebp-12]", 0x3FC00000},                      // y = 3, 4.5, 6.75; x stays
      {"the step's own target", "[ebp-16]", 0x3FC00000},  // t = 3 each turn
      {"a slot apart", "[ebp-20]", 0x3FC00000},
      {"half over the target and y", "dword ptr [ebp-14]", 0x3FC00000},
      {"half over x and y", "dword ptr [ebp-10]", 0},
  };
  const uint32_t kFlags = FlagCF | FlagZF | FlagSF | FlagOF;
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    uint32_t regs[2][8] = {}, flags[2] = {}, sw[2] = {};
    for (int split = 0; split < 2; ++split) {
      const TGuestAddr at = LoadAsm(Code(), program(tc.C, split));
      Cpu.Fpu = TKVRFpu{};
      Cpu.SetEflags(0);
      Cpu.R[ESI] = Cpu.R[EDI] = Cpu.R[EDX] = 0;
      Cpu.Call(at);
      std::memcpy(regs[split], Cpu.R, sizeof regs[split]);
      flags[split] = Cpu.Eflags() & kFlags;
      sw[split] = Cpu.Fpu.StatusWord();
      EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
      EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
    }
    for (int r : {EAX, ECX, EDX, ESI, EDI}) EXPECT_EQ(regs[0][r], regs[1][r]) << "register " << r;
    EXPECT_EQ(flags[0], flags[1]);
    EXPECT_EQ(sw[0], sw[1]) << std::hex << "status words";
    if (tc.X) {
      EXPECT_EQ(regs[0][EAX], tc.X);
    }
  }
  // A copy above the stack's top: the run's slots fail their test, and the copy faults at its
  // instruction after the step's store.
  for (int split = 0; split < 2; ++split) {
    const TGuestAddr at = LoadAsm(Code(), program("[ebp+8]", split));
    Cpu.Fpu = TKVRFpu{};
    EXPECT_TRUE(FaultsAtInstruction(Cpu, at, TKVRFaultKind::AccessViolation, "mov [ebp+8], ecx"));
    EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
  }
}

TEST_P(CpuProgram, FramesAtTheEdgesOfTheOwnStackEnterAndLeaveAsTheirInstructions) {
  // A function's entry (alone, or with the test of a parameter) and exit called from the host,
  // whose frame lies at the very top of the stack, and called with ESP moved to just above the
  // stack's lowest word, where the frame fits, or its push or its locals go below the stack and
  // must fault with a stack overflow at that instruction; or jumped to with ESP at or above the
  // top, where the push or the return reaches past the top and must fault there. EBP comes back
  // as the call found it.
  TKVRCpu small(0x2000);
  const std::string f = "f: push ebp\nmov ebp, esp\nsub esp, 8\nmov dword ptr [ebp-4], 7\nmov eax, [ebp-4]\n"
                        "mov esp, ebp\npop ebp\nret\n";
  const TGuestAddr alone = LoadAsm(Code(), f);
  const TGuestAddr tested = LoadAsm(Code(), "push ebp\nmov ebp, esp\nsub esp, 8\ncmp dword ptr [ebp+8], 2\njge big\n"
                                            "mov eax, 1\njmp out\nbig: mov eax, 2\nout: mov esp, ebp\npop ebp\nret 4\n");
  small.R[EBP] = 0x1234;
  EXPECT_EQ(small.Call(alone), 7u);
  EXPECT_EQ(small.Call(tested, {5}), 2u);
  EXPECT_EQ(small.Call(tested, {1}), 1u);
  EXPECT_EQ(small.R[EBP], 0x1234u);
  EXPECT_EQ(small.R[ESP], small.StackTop);
  constexpr auto kOverflow = TKVRFaultKind::StackOverflow, kAccess = TKVRFaultKind::AccessViolation;
  struct TCase {
    bool Top;           // ESP from the top (jumped to f), else from the lowest word (f called)
    uint32_t Esp;
    const char* Fault;  // nullptr when the frame fits
    TKVRFaultKind Kind;
  } cases[] = {{false, 28, nullptr, kOverflow},    {false, 16, nullptr, kOverflow},
               {false, 12, "sub esp, 8", kOverflow}, {false, 8, "sub esp, 8", kOverflow},
               {false, 4, "push ebp", kOverflow},    {true, 8, "push ebp", kAccess},
               {true, 0, "ret", kAccess}};
  for (const TCase& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.Esp) + (tc.Top ? " from the top" : ""));
    const TGuestAddr at = LoadAsm(Code(), "mov edi, esp\nlea esp, [ebx+" + std::to_string(tc.Esp) + "]\n" +
                                              (tc.Top ? "jmp f\n" : "call f\nmov esp, edi\nret\n") + f);
    small.R[EBX] = tc.Top ? small.StackTop : small.StackLow;
    small.R[EBP] = 0x1234;
    if (!tc.Fault) {
      EXPECT_EQ(small.Call(at), 7u);
      EXPECT_EQ(small.R[EBP], 0x1234u);
    } else {
      EXPECT_TRUE(FaultsAtInstruction(small, at, tc.Kind, tc.Fault));
    }
    EXPECT_EQ(small.R[ESP], small.StackTop);
  }
}

TEST_P(CpuProgram, FloatComparesInsideARunLeaveTheirStateWhereTheirJumpIsTaken) {
  // A loop's run: the float compare of [ebp-4] with [ebp-8] and its jump out (past a jump
  // forward inside the run), then a step and the counter's update before the jump back, which
  // write the freed register and the flags again. Where the compare's jump is taken the freed
  // register holds the value it loaded, the flags are as sahf leaves them and C1 is clear; where
  // the loop ends at the counter's test, the freed register is the step's result and the flags
  // the test's. AX is the status word fnstsw gave either way.
  const std::string text =
      "push ebp\nmov ebp, esp\nsub esp, 16\nnop\nmov dword ptr [ebp-12], 0\n"
      "l: cmp dword ptr [ebp-12], 3\njge out\nfld dword ptr [ebp-4]\nfcomp dword ptr [ebp-8]\nfnstsw ax\nsahf\n"
      "ja t\njmp f\nt: jmp out\nf: fld dword ptr [ebp-4]\nfadd dword ptr [ebp-4]\nfstp dword ptr [ebp-16]\n"
      "mov ecx, [ebp-12]\nmov [ebp-16], ecx\nadd dword ptr [ebp-16], 1\nmov ecx, [ebp-16]\nmov [ebp-12], ecx\n"
      "jmp l\nout: mov ecx, [ebp-12]\nmov esp, ebp\npop ebp\nret\n";
  const TGuestAddr at = LoadAsm(Code(), text);
  struct TCase {
    const char* Name;
    uint32_t Value, Bound;  // [ebp-4] and [ebp-8], written before the call
    uint32_t Turns;         // ECX at the end
    long double Freed;
    uint32_t Flags;  // CF and ZF
  } cases[] = {
      {"the compare's jump taken in the first turn", 0x40A00000, 0x40000000, 0, 5.0L, 0},
      {"the loop ended by its counter's test", 0x3F800000, 0x40000000, 3, 2.0L, FlagZF},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    // the frame's slots lie below the host call's return word: EBP = top - 8
    Mem().Write<uint32_t>(Cpu.StackTop - 12, tc.Value);
    Mem().Write<uint32_t>(Cpu.StackTop - 16, tc.Bound);
    Cpu.Fpu = TKVRFpu{};
    Cpu.Fpu.Sw = 0x0200;  // C1
    Cpu.Fpu.St[7] = -1.0L;
    const uint32_t eax = Cpu.Call(at);
    EXPECT_EQ(Cpu.R[ECX], tc.Turns);
    if (!GetParam()) {
      EXPECT_EQ(Cpu.Fpu.St[7], tc.Freed);
    }
    EXPECT_EQ(Cpu.Fpu.Sw & 0x0200, 0) << "C1";
    EXPECT_EQ(Cpu.Eflags() & (FlagCF | FlagZF), tc.Flags);
    EXPECT_EQ(eax & 0xFFFF, Cpu.Fpu.StatusWord());
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  }
}

class CpuThreads : public test::TKVRModeTest {};

// A loop of the forms a conversion and a division take: an integer from an array stored as a
// single, divided by an integer from another array, and the quotient divided by a single. In a
// later turn a divisor is zero or too large for a single, or the array runs into a page without
// access; the dividend or the single divisor may be a zero, a denormal, an infinity or a NaN.
// The run must end as the interpreter ends it: results, every x87 status bit, the fault and its
// place.
TEST_P(CpuProgram, LoopsOfConversionsAndDivisionsEndAsTheInterpreterEndsThem) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00;
  const std::string at = Hex(data);
  const std::string text = ThreeTurnsAt(at) +
                           "    fild dword ptr [esi]\n"  // c := n
                           "    fstp dword ptr [" + at + "+40]\n"
                           "    fld dword ptr [" + at + "+40]\n"  // q := c / d
                           "    fidiv dword ptr [esi-16]\n"
                           "    fstp dword ptr [" + at + "+44]\n"
                           "    fld dword ptr [" + at + "+44]\n"  // r := q / x
                           "    fdiv dword ptr [" + at + "]\n"
                           "    fstp dword ptr [" + at + "+48]\n"
                           "    mov ecx, [" + at + "+48]\n    mov [" + at + "+52], ecx\n"
                           "    fld dword ptr [" + at + "+52]\n"
                           "    fadd dword ptr [" + at + "+56]\n"  // s := s + r
                           "    fstp dword ptr [" + at + "+56]\n"
                           "    add esi, 4\n"
                           "    jmp l\n"
                           "e:  fnstsw ax\n"
                           "    ret\n";
  uint32_t size = 0;
  const TGuestAddr code = LoadAsm(Code(), text, &size);
  const float inf = INFINITY;
  constexpr int32_t big = (1 << 24) + 1;
  struct TCase {
    const char* Name;
    int32_t N[3], D[3];
    float X;
    bool Walks = false;  // the integers run into the page without access in the third turn
    uint32_t XBits = 0;
  } cases[] = {
      {"ordinary values", {3, 5, 7}, {2, 800, -600}, 1.5f},
      {"an integer divisor of zero in the third turn", {3, 5, 7}, {2, 3, 0}, 1.5f},
      {"an integer divisor past 2^24 in the second turn", {3, 5, 7}, {2, big, 3}, 1.5f},
      {"integers that round, and zero", {big, 0x7FFFFFFF, 0}, {1, -1, 7}, 3.0f},
      {"a single divisor of minus zero", {3, 5, 7}, {2, 3, 4}, -0.0f},
      {"a denormal single divisor", {3, 5, 7}, {2, 3, 4}, 0, false, 0x00000001},
      {"an infinite single divisor", {3, -5, 0}, {2, 3, 4}, -inf},
      {"a NaN single divisor", {3, 5, 7}, {2, 3, 4}, 0, false, 0x7FC01234},
      {"a quotient that underflows", {1, 1, 1}, {1 << 24, 1 << 24, 1 << 24}, 1e30f},
      // (exact, so that no flag is raised before the fault)
      {"integers that run into a page without access", {3, 5, 7}, {2, 4, 8}, 2.0f, true},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr ints = data + (tc.Walks ? 0xF8 : 0xE0);
    auto set = [&] {
      Mem().Fill(data, 0, 0x100);
      Mem().WriteBytes(data, &tc.X, 4);
      if (tc.XBits) Mem().Write<uint32_t>(data, tc.XBits);
      for (uint32_t k = 0; k < 3; ++k) {
        if (ints + 4 * k < data + 0x100) Mem().Write<int32_t>(ints + 4 * k, tc.N[k]);
        Mem().Write<int32_t>(ints - 16 + 4 * k, tc.D[k]);
      }
      Cpu.R[ESI] = ints;
    };
    const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data), got = EndOfSingles(Cpu, code, GetParam(), set, data);
    EXPECT_EQ(tc.Walks, !want.Fault.empty()) << want.Fault;
    ExpectSameEnd(got, want);
  }
  KVRSetTranslation(GetParam());
  Code().FreeCode(code, size);
}

TEST_P(CpuThreads, TwoThreadsRunTheSameCodeOnTheirOwnStacks) {
  // sum(n) with a local counter in the frame: 1 + 2 + ... + n (mod 2^32)
  const TGuestAddr sum = LoadAsm(Code(), R"(
    push ebp
    mov ebp, esp
    sub esp, 8
    mov dword ptr [ebp-4], 0
    mov dword ptr [ebp-8], 0
l:  mov eax, [ebp-8]
    add eax, 1
    mov [ebp-8], eax
    add [ebp-4], eax
    cmp eax, [ebp+8]
    jl l
    mov eax, [ebp-4]
    mov esp, ebp
    pop ebp
    ret 4
)");
  TKVRScriptThread a(sum, {300000}), b(sum, {200001});
  EXPECT_NE(a.Cpu().StackLow, b.Cpu().StackLow);
  a.Start();
  b.Start();
  a.Join();
  b.Join();
  ASSERT_FALSE(a.Failed()) << a.ErrorMessage();
  ASSERT_FALSE(b.Failed()) << b.ErrorMessage();
  EXPECT_EQ(a.Result(), uint32_t(300000ull * 300001ull / 2));
  EXPECT_EQ(b.Result(), uint32_t(200001ull * 200002ull / 2));
}

TEST_P(CpuThreads, StopRequestEndsALoopingThread) {
  // Each program sets a word of guest memory right before its loop (a 10-byte instruction,
  // counted in the offsets below); the request is made once the thread has set it.
  const TGuestAddr started = Mem().Alloc(16);
  struct TCase {
    const char* Name;
    const char* Text;
    uint32_t StopOffset;  // of the instruction that honours the request
    uint32_t OrAt = 0;    // of another that may (a request that comes between them)
  } cases[] = {
      {"jump", "l: add eax, 1\njmp l", 13},
      // No jump or call: each return lands on the push that starts the loop again.
      {"return", "l: add eax, 1\npush offset l\nret", 18},
      // The code generator's counter through a temporary and the loop's compare, run as one:
      // the request is honoured at the jump.
      {"counter and compare",
       "push ebp\nmov ebp, esp\nsub esp, 16\nmov dword ptr [ebp-4], 0\nmov eax, 1\nl: mov ecx, [ebp-4]\n"
       "mov [ebp-8], ecx\nadd dword ptr [ebp-8], 1\nmov ecx, [ebp-8]\nmov [ebp-4], ecx\ncmp dword ptr [ebp-4], 0\njne l",
       48},
      // A float expression's run, the float compare read through the status word, its jump and
      // the jump back, run as two: the request is honoured at either jump.
      {"float run and compare",
       "push ebp\nmov ebp, esp\nsub esp, 16\nmov dword ptr [ebp-8], 0x3F800000\nmov dword ptr [ebp-12], 0x40000000\n"
       "mov eax, 0x10000\nl: mov ecx, [ebp-8]\nmov [ebp-4], ecx\nfld dword ptr [ebp-4]\nfmul dword ptr [ebp-8]\n"
       "fstp dword ptr [ebp-4]\nfld dword ptr [ebp-4]\nfmul dword ptr [ebp-8]\nfstp dword ptr [ebp-4]\n"
       "fld dword ptr [ebp-4]\nfcomp dword ptr [ebp-12]\nfnstsw ax\nsahf\nja out\njmp l\nout: ret",
       68, 70},
      // A loop's compare with a constant, a float step and the jump back, run as one turn after
      // another: the request is honoured at the jump back (the compare's jump is never taken), or
      // at the compare's jump where it comes in the first turn, before the turns run as one.
      {"loop run",
       "push ebp\nmov ebp, esp\nsub esp, 16\nmov dword ptr [ebp-8], 0x3F800000\nmov dword ptr [ebp-16], 0\n"
       "mov eax, 1\nl: cmp dword ptr [ebp-16], 100\njge out\nmov ecx, [ebp-8]\nmov [ebp-4], ecx\n"
       "fld dword ptr [ebp-4]\nfmul dword ptr [ebp-8]\nfstp dword ptr [ebp-4]\njmp l\nout: ret",
       56, 39},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Mem().Write<uint32_t>(started, 0);
    std::string text = tc.Text;
    text.insert(text.find("l: "), "mov dword ptr [" + Hex(started) + "], 1\n");
    const TGuestAddr spin = LoadAsm(Code(), text);
    TKVRScriptThread t(spin);
    t.Start();
    while (Mem().Read<uint32_t>(started) == 0 && !t.Finished()) std::this_thread::yield();
    t.RequestStop();
    t.Join();
    ASSERT_TRUE(t.Failed());
    try {
      std::rethrow_exception(t.Error());
    } catch (const EKVRScriptFault& e) {
      EXPECT_EQ(e.Kind(), TKVRFaultKind::Stopped);
      if (tc.OrAt == 0 || e.Eip() != spin + tc.OrAt) {
        EXPECT_EQ(e.Eip(), spin + tc.StopOffset);
      }
    }
  }
  Mem().Free(started);
}

// ---------------------------------------------------------------------------------------------
// x87 rules checked directly
// ---------------------------------------------------------------------------------------------

class CpuFpu : public test::TKVRModeTest {
protected:
  void SetUp() override {
    TKVRModeTest::SetUp();
    Data = Mem().Alloc(256);
  }
  void TearDown() override {
    Mem().Free(Data);
    TKVRModeTest::TearDown();
  }
  void PutExt(uint32_t AOffset, long double v) { Mem().WriteBytes(Data + AOffset, &v, 10); }
  std::string At(uint32_t AOffset) { return "[" + Hex(Data + AOffset) + "]"; }
  void ExpectSinglePrecisionStepsToGiveTheHostsBitsAndFlags();
  TKVRCpu Cpu;
  TGuestAddr Data = 0;
};

TEST_P(CpuFpu, StartsWithControlWord133FAndAnEmptyStack) {
  EXPECT_EQ(Cpu.Fpu.Cw, 0x133F);
  EXPECT_EQ(Cpu.Fpu.TagWord(), 0xFFFF);
  EXPECT_EQ(Cpu.Fpu.StatusWord(), 0);
}

TEST_P(CpuFpu, CompareThroughSahfReadsLikeAnUnsignedComparison) {
  // Bits of ebx: 1 "=", 2 "<", 4 "<=", 8 ">", 16 ">=", each taken as the code generator does:
  // the inverse jump skips the "true" path (sahf again before each, as "or" changes the flags).
  const TGuestAddr cmp = LoadAsm(Code(), R"(
    xor ebx, ebx
    fld tbyte ptr )" + At(0) + R"(
    fld tbyte ptr )" + At(16) + R"(
    fcompp
    fnstsw ax
    sahf
    jne 1f
    or ebx, 1
1:  sahf
    jae 2f
    or ebx, 2
2:  sahf
    ja 3f
    or ebx, 4
3:  sahf
    jbe 4f
    or ebx, 8
4:  sahf
    jb 5f
    or ebx, 16
5:  mov eax, ebx
    ret
)");
  const long double nan = std::nanl("");
  struct TCase {
    long double Left, Right;
    uint32_t Bits;
  } cases[] = {
      {1, 2, 2 | 4}, {2, 1, 8 | 16}, {3, 3, 1 | 4 | 16}, {nan, 1, 1 | 2 | 4}, {1, nan, 1 | 2 | 4},
      {-INFINITY, 0, 2 | 4}, {-0.0L, 0.0L, 1 | 4 | 16},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(testing::Message() << double(tc.Left) << " vs " << double(tc.Right));
    PutExt(0, tc.Right);  // pushed first: ST(1)
    PutExt(16, tc.Left);  // ST(0)
    Cpu.Fpu.Sw = 0;
    EXPECT_EQ(Cpu.Call(cmp), tc.Bits);
    // fcompp is an ordered compare: a NaN operand raises the invalid-operation flag.
    EXPECT_EQ(bool(Cpu.Fpu.Sw & 1), std::isnan(tc.Left) || std::isnan(tc.Right));
    EXPECT_EQ(Cpu.Fpu.Top, 0);
  }
}

TEST_P(CpuFpu, FistpRoundsByTheControlWordAndGivesIndefiniteOutOfRange) {
  const TGuestAddr st = LoadAsm(Code(), "fld tbyte ptr " + At(0) + "\nfistp dword ptr " + At(16) + "\nmov ecx, " +
                                            Hex(Data + 16) + "\nmov eax, [ecx]\nret");
  const TGuestAddr st16 = LoadAsm(Code(), "fld tbyte ptr " + At(0) + "\nfistp word ptr " + At(16) +
                                              "\nmovsx eax, word ptr " + At(16) + "\nret");
  struct TCase {
    long double Value;
    uint16_t Cw;
    int32_t Result32;
    bool Invalid32;
    int32_t Result16;
  } cases[] = {
      {2.5L, 0x133F, 2, false, 2},
      {3.5L, 0x133F, 4, false, 4},
      {-2.5L, 0x133F, -2, false, -2},
      {2.7L, 0x173F, 2, false, 2},    // down
      {-2.2L, 0x173F, -3, false, -3},
      {2.2L, 0x1B3F, 3, false, 3},    // up
      {-2.7L, 0x1F3F, -2, false, -2}, // towards zero
      {2147483647.4L, 0x133F, 2147483647, false, INT16_MIN},
      {2147483647.5L, 0x133F, INT32_MIN, true, INT16_MIN},
      {-2147483648.4L, 0x133F, INT32_MIN, false, INT16_MIN},
      {32767.5L, 0x133F, 32768, false, INT16_MIN},
      {1e10L, 0x133F, INT32_MIN, true, INT16_MIN},
      {std::nanl(""), 0x133F, INT32_MIN, true, INT16_MIN},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(testing::Message() << double(tc.Value) << " cw " << tc.Cw);
    PutExt(0, tc.Value);
    Cpu.Fpu.Cw = tc.Cw;
    Cpu.Fpu.Sw = 0;
    EXPECT_EQ(int32_t(Cpu.Call(st)), tc.Result32);
    EXPECT_EQ(bool(Cpu.Fpu.Sw & 1), tc.Invalid32);
    Cpu.Fpu.Sw = 0;
    EXPECT_EQ(int32_t(Cpu.Call(st16)), tc.Result16);
    EXPECT_EQ(bool(Cpu.Fpu.Sw & 1), tc.Result16 == INT16_MIN);
    EXPECT_EQ(Cpu.Fpu.Top, 0);
  }
}

TEST_P(CpuFpu, SignedWordLoadsCompareAndFreeWithoutPop) {
  Mem().Write<int16_t>(Data, -2);
  const TGuestAddr p = LoadAsm(Code(), R"(
    fild word ptr )" + At(0) + R"(
    fld st(0)
    ficomp word ptr )" + At(0) + R"(
    fnstsw ax
    ffree st(0)
    ret
)");
  const uint32_t sw = Cpu.Call(p) & 0xFFFF;
  EXPECT_EQ(sw & 0x4500, 0x4000u);  // C3 only: equal
  EXPECT_EQ((sw >> 11) & 7, 7u);    // two pushes, one pop
  EXPECT_EQ(Cpu.Fpu.Top, 7);        // ffree popped nothing...
  EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);   // ...but emptied ST(0)
  EXPECT_EQ(Cpu.Fpu.St[7], -2.0L);
}

TEST_P(CpuFpu, StickyExceptionFlagsFollowTheRules) {
  float three = 3.0f;
  Mem().Write<float>(Data, three);
  struct TCase {
    const char* Name;
    std::string Text;
    uint16_t Set, Clear;  // bits that must be set and clear in the status word afterwards
  } cases[] = {
      {"divide by zero", "fld1\nfldz\nfdivp st(1), st\nfstp st(0)\nret", 0x0004, 0x0041},
      {"inexact", "fld1\nfdiv dword ptr " + At(0) + "\nfstp st(0)\nret", 0x0020, 0x0045},
      {"exact", "fld1\nfmul dword ptr " + At(0) + "\nfstp st(0)\nret", 0, 0x007F},
      {"invalid 0/0", "fldz\nfldz\nfdivp st(1), st\nfstp st(0)\nret", 0x0001, 0x0044},
      {"stack underflow", "fld1\nfadd st, st(1)\nfstp st(0)\nret", 0x0041, 0x0200},
      {"stack overflow", "fld1\nfld1\nfld1\nfld1\nfld1\nfld1\nfld1\nfld1\nfld1\nfnstsw ax\nfninit\nret", 0, 0},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Cpu.Fpu = TKVRFpu{};
    const uint32_t eax = Cpu.Call(LoadAsm(Code(), tc.Text));
    const uint16_t sw = std::string(tc.Name) == "stack overflow" ? uint16_t(eax) : Cpu.Fpu.StatusWord();
    if (std::string(tc.Name) == "stack overflow") {
      EXPECT_EQ(sw & 0x0241, 0x0241) << std::hex << sw;  // IE, SF and C1 (overflow)
    } else {
      EXPECT_EQ(sw & tc.Set, tc.Set) << std::hex << sw;
      EXPECT_EQ(sw & tc.Clear, 0) << std::hex << sw;
    }
  }
  // The value pushed onto a full stack is the indefinite NaN.
  Cpu.Fpu = TKVRFpu{};
  for (int i = 0; i < 9; ++i) Cpu.FpuPush(1.0L);
  EXPECT_TRUE(std::isnan(Cpu.FpuPop()));
}

// fnstsw ax gives the exception flags raised so far wherever they were raised: by x87 code before
// a jump or in a called function, by single-precision arithmetic that overflows, underflows or
// meets a denormal after the precision flag was already set.
TEST_P(CpuFpu, StatusWordReadsSeeEveryFlagRaisedBefore) {
  const uint32_t bits[] = {0x7FA00001, 0x3F800000, 0x40000000, 0x7149F2CA, 0x0DA24260, 0x00000001, 0x40400000};
  for (uint32_t k = 0; k < 7; ++k) Mem().Write<uint32_t>(Data + 4 * k, bits[k]);
  const std::string snan = "dword ptr " + At(0), one = "dword ptr " + At(4), two = "dword ptr " + At(8),
                    big = "dword ptr " + At(12), tiny = "dword ptr " + At(16), denormal = "dword ptr " + At(20),
                    three = "dword ptr " + At(24), tmp = "dword ptr " + At(32);
  const std::string compare = "fld " + one + "\nfcomp " + two + "\nfnstsw ax\n";
  const std::string signal = "fld " + snan + "\nfstp " + tmp + "\n";  // invalid: a signalling NaN loaded
  struct TCase {
    const char* Name;
    std::string Text;
    uint32_t Arg;
    uint16_t Flags;  // the exception flags fnstsw must give
  } cases[] = {
      {"before a jump", signal + "jmp 1f\nnop\n1: " + compare + "ret 4", 0, 0x01},
      {"before a taken branch", signal + "mov ecx, [esp+4]\ncmp ecx, 0\njz 1f\nnop\n1: " + compare + "ret 4", 0, 0x01},
      {"before a branch not taken", signal + "mov ecx, [esp+4]\ncmp ecx, 0\njz 1f\nnop\n1: " + compare + "ret 4", 1, 0x01},
      {"in a called function", "call 2f\n" + compare + "ret 4\n2: " + signal + "ret", 0, 0x01},
      {"overflow after inexact", "fld " + one + "\nfmul " + three + "\nfstp " + tmp + "\nfld " + two + "\nfdiv " + three +
                                     "\nfstp " + tmp + "\nfld " + big + "\nfmul " + big + "\nfstp " + tmp + "\n" + compare + "ret 4",
       0, 0x28},
      {"underflow after inexact", "fld " + two + "\nfdiv " + three + "\nfstp " + tmp + "\nfld " + tiny + "\nfmul " + tiny +
                                      "\nfstp " + tmp + "\n" + compare + "ret 4",
       0, 0x30},
      {"denormal operand", "fld " + two + "\nfdiv " + three + "\nfstp " + tmp + "\nfld " + denormal + "\nfadd " + one +
                               "\nfstp " + tmp + "\n" + compare + "ret 4",
       0, 0x22},
      {"exact", "fld " + one + "\nfmul " + two + "\nfstp " + tmp + "\n" + compare + "ret 4", 0, 0x00},
      // fninit clears the flags raised before a float compare and its jump (the inexact division
      // and the compare run as one, or the compare alone after the nop), none come back later
      {"cleared after a run's float compare", "fld " + two + "\nfdiv " + three + "\nfstp " + tmp + "\nfld " + tmp +
                                                  "\nfcomp " + one + "\nfnstsw ax\nsahf\nja 1f\n1: fninit\n" + compare + "ret 4",
       0, 0x00},
      {"cleared after a float compare", "fld " + two + "\nfdiv " + three + "\nfstp " + tmp + "\nnop\nfld " + tmp +
                                            "\nfcomp " + one + "\nfnstsw ax\nsahf\nja 1f\n1: fninit\n" + compare + "ret 4",
       0, 0x00},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Cpu.Fpu = TKVRFpu{};
    const uint32_t eax = Cpu.Call(LoadAsm(Code(), tc.Text), {tc.Arg});
    EXPECT_EQ(eax & 0x3F, tc.Flags) << std::hex << eax;
    EXPECT_EQ(eax & 0x4500, 0x0100u) << "1 < 2";
  }
}

TEST_P(CpuFpu, AJumpIntoASinglePrecisionStepRunsItsLaterInstructionsAlone) {
  // fld / fmul / fstp run as one when reached in order; the jumps land on the second and third.
  Mem().Write<float>(Data, 3.0f);
  Mem().Write<float>(Data + 4, 5.0f);
  const TGuestAddr at = LoadAsm(Code(), "fld1\ncmp edx, 0\nje 2f\ncmp edx, 1\nje 3f\nfld dword ptr " + At(0) +
                                            "\n2: fmul dword ptr " + At(4) + "\n3: fstp dword ptr " + At(8) +
                                            "\nfstp st(0)\nret");
  const float expected[3] = {5.0f, 1.0f, 15.0f};
  for (uint32_t edx = 0; edx < 3; ++edx) {
    SCOPED_TRACE(edx);
    Cpu.Fpu = TKVRFpu{};
    Cpu.R[EDX] = edx;
    Cpu.Call(at);
    EXPECT_EQ(Mem().Read<float>(Data + 8), expected[edx]);
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  }
}

TEST_P(CpuFpu, ASinglePrecisionStepFaultsAtItsBadOperandAndKeepsTheStackRules) {
  // fld / op / fstp on 32-bit slots run as one; an operand on a page without access faults at
  // its own instruction with the stack as the entry left it, and the step's result and flags are
  // those of the three instructions whichever memory (stack or data) the operands are in.
  const TGuestAddr block = Mem().Alloc(3 * GuestLayout::PageSize);
  const TGuestAddr page = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  Mem().SetGuestPerm(page, GuestLayout::PageSize, 0);
  Mem().Write<float>(Data, 3.0f);
  Mem().Write<float>(Data + 4, 0.0f);
  const std::string a = "dword ptr " + At(0), zero = "dword ptr " + At(4), out = "dword ptr " + At(8),
                    bad = "dword ptr [" + Hex(page + 8) + "]";
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::string ops[3] = {k == 0 ? bad : a, k == 1 ? bad : a, k == 2 ? bad : out};
    const TGuestAddr at = LoadAsm(Code(), "fld1\nfld " + ops[0] + "\nfmul " + ops[1] + "\nfstp " + ops[2] + "\nret");
    Cpu.Fpu = TKVRFpu{};
    Mem().Write<float>(Data + 8, -1.0f);
    EXPECT_TRUE(FaultsAt(Cpu, at, TKVRFaultKind::AccessViolation, at + 2 + 6 * uint32_t(k)));
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
    EXPECT_EQ(Cpu.Fpu.Top, 0);
    EXPECT_EQ(Mem().Read<float>(Data + 8), -1.0f);
  }
  // Operands on the stack and in data memory, with and without an index, and a division by zero
  // inside the step.
  const TGuestAddr mixed = LoadAsm(Code(), "push 0x40000000\nxor ecx, ecx\nfld dword ptr [esp+ecx*4]\nfmul " + a +
                                           "\nfstp dword ptr [esp]\n"
                                           "fld dword ptr [esp]\nfdiv " + zero + "\nfstp " + out + "\npop eax\nret");
  Cpu.Fpu = TKVRFpu{};
  EXPECT_EQ(Cpu.Call(mixed), 0x40C00000u);  // 6.0f
  EXPECT_TRUE(std::isinf(Mem().Read<float>(Data + 8)));
  EXPECT_EQ(Cpu.Fpu.StatusWord() & 0x3F, 0x04);  // ZE alone
  EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  // With all eight registers full, the step's load overflows: the indefinite NaN is stored and
  // IE and SF stay set (the operation and the store clear C1).
  const TGuestAddr full = LoadAsm(Code(), "fld dword ptr " + At(0) + "\nfadd " + a + "\nfstp " + out + "\nret");
  Cpu.Fpu = TKVRFpu{};
  for (int i = 0; i < 8; ++i) Cpu.FpuPush(1.0L);
  Cpu.Call(full);
  EXPECT_TRUE(std::isnan(Mem().Read<float>(Data + 8)));
  EXPECT_EQ(Cpu.Fpu.StatusWord() & 0x0241, 0x0041) << std::hex << Cpu.Fpu.StatusWord();
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(block);
}

// The host's x87 running fld / op with a memory operand / fstp / fnstsw (for the compares fld /
// fcom / fnstsw / fstp st(0), or fld / fcomp / fnstsw) from a clean state: the reference. The
// first operand is loaded from a TA (float or double), the second is a TB (float, double, int32_t
// or int16_t); the result is stored as a TA.
struct THostStep {
  uint64_t Out;
  uint16_t Sw;
};
#define KVR_HOST_STEP(LD, OP, ST) \
  asm volatile(LD " %2\n\t" OP " %3\n\t" ST " %0\n\tfnstsw %1" : "=m"(out), "=m"(sw) : "m"(AA), "m"(AB))
#define KVR_HOST_COM(LD, OP) \
  asm volatile(LD " %2\n\t" OP " %3\n\tfnstsw %1\n\tfstp %%st(0)" : "=m"(out), "=m"(sw) : "m"(AA), "m"(AB))
#define KVR_HOST_COMP(LD, OP) asm volatile(LD " %2\n\t" OP " %3\n\tfnstsw %1" : "=m"(out), "=m"(sw) : "m"(AA), "m"(AB))
#define KVR_HOST_OPS(LD, ST, ADD, MUL, COM, COMP, SUB, SUBR, DIV, DIVR) \
  switch (AOp) {                                                       \
    case 0: KVR_HOST_STEP(LD, ADD, ST); break;                         \
    case 1: KVR_HOST_STEP(LD, MUL, ST); break;                         \
    case 2: KVR_HOST_COM(LD, COM); break;                              \
    case 3: KVR_HOST_COMP(LD, COMP); break;                            \
    case 4: KVR_HOST_STEP(LD, SUB, ST); break;                         \
    case 5: KVR_HOST_STEP(LD, SUBR, ST); break;                        \
    case 6: KVR_HOST_STEP(LD, DIV, ST); break;                         \
    default: KVR_HOST_STEP(LD, DIVR, ST); break;                       \
  }
template <class TA, class TB> THostStep HostStep(int AOp, TA AA, TB AB) {
  TA out = 0;
  uint16_t sw = 0;
  asm volatile("fnclex" ::: "memory");
  if constexpr (std::is_same_v<TB, float>)
    KVR_HOST_OPS("flds", "fstps", "fadds", "fmuls", "fcoms", "fcomps", "fsubs", "fsubrs", "fdivs", "fdivrs")
  else if constexpr (std::is_same_v<TB, double>)
    KVR_HOST_OPS("fldl", "fstpl", "faddl", "fmull", "fcoml", "fcompl", "fsubl", "fsubrl", "fdivl", "fdivrl")
  else if constexpr (std::is_same_v<TB, int32_t>)
    KVR_HOST_OPS("fldl", "fstpl", "fiaddl", "fimull", "ficoml", "ficompl", "fisubl", "fisubrl", "fidivl", "fidivrl")
  else
    KVR_HOST_OPS("fldl", "fstpl", "fiadds", "fimuls", "ficoms", "ficomps", "fisubs", "fisubrs", "fidivs", "fidivrs")
  asm volatile("fnclex" ::: "memory");
  uint64_t bits = 0;
  std::memcpy(&bits, &out, sizeof out);
  // the flags; for the compares the condition codes as well (C1 cleared)
  return THostStep{bits, uint16_t(sw & (AOp == 2 || AOp == 3 ? 0x473F : 0x3F))};
}
#undef KVR_HOST_OPS
#undef KVR_HOST_COMP
#undef KVR_HOST_COM
#undef KVR_HOST_STEP

void CpuFpu::ExpectSinglePrecisionStepsToGiveTheHostsBitsAndFlags() {
  // Every operation of the single-precision step on operands of every class (NaNs of both signs
  // with equal and different payloads, a signalling NaN, infinities, zeros, denormals, values
  // whose result overflows, underflows or is inexact) stores the bits and raises the flags the
  // host's own x87 gives for the same instructions.
  const uint32_t bits[] = {0x3F800000, 0x40400000, 0xBF800000, 0x00000000, 0x80000000, 0x7F800000, 0xFF800000,
                           0x7FC00001, 0xFFC00001, 0x7FC00002, 0x7F800001, 0x00000001, 0x807FFFFF, 0x7F7FFFFF,
                           0x0DA24260, 0x3EAAAAAB};
  const char* ops[] = {"fadd", "fmul", "fsub", "fsubr", "fdiv"};
  const int subs[] = {0, 1, 4, 5, 6};
  for (int k = 0; k < 5; ++k) {
    uint32_t size = 0;
    const TGuestAddr at = LoadAsm(Code(), "fld dword ptr " + At(0) + "\n" + ops[k] + " dword ptr " + At(4) +
                                              "\nfstp dword ptr " + At(8) + "\nfnstsw ax\nret", &size);
    for (uint32_t a : bits)
      for (uint32_t b : bits) {
        float fa, fb;
        std::memcpy(&fa, &a, 4);
        std::memcpy(&fb, &b, 4);
        const THostStep host = HostStep(subs[k], fa, fb);
        Mem().Write<uint32_t>(Data, a);
        Mem().Write<uint32_t>(Data + 4, b);
        Cpu.Fpu = TKVRFpu{};
        const uint32_t eax = Cpu.Call(at);
        SCOPED_TRACE(std::string(ops[k]) + " " + Hex(a) + " " + Hex(b));
        EXPECT_EQ(Mem().Read<uint32_t>(Data + 8), host.Out);
        EXPECT_EQ(eax & 0x3F, host.Sw);
        EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
      }
    Code().FreeCode(at, size);
  }
}

TEST_P(CpuFpu, SinglePrecisionStepsGiveTheHostsBitsAndFlags) { ExpectSinglePrecisionStepsToGiveTheHostsBitsAndFlags(); }

// ... also with the translations' SSE forms alone, where the host's AVX forms serve the test above.
TEST_P(CpuFpu, SinglePrecisionStepsInTheirSseFormsGiveTheHostsBitsAndFlags) {
  test::TSseFormsOnly sse;
  ExpectSinglePrecisionStepsToGiveTheHostsBitsAndFlags();
}

// Runs every operation (add, mul, com, comp, sub, subr, div, divr) with a memory operand of type
// TB on each pair of the operand tables and checks the stored bits, flags and condition codes
// against the host's x87.
std::string Hex64(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

template <class TA, class TB>
void ExpectHostsBitsAndFlags(TKVRCpu& ACpu, TGuestAddr AData, const std::vector<TA>& AFirst,
                             const std::vector<TB>& ASecond) {
  const auto at = [&](uint32_t AOffset) { return "[" + Hex(AData + AOffset) + "]"; };
  const std::string wa = sizeof(TA) == 4 ? "dword ptr " : "qword ptr ";
  const std::string wb = sizeof(TB) == 8 ? "qword ptr " : sizeof(TB) == 4 ? "dword ptr " : "word ptr ";
  const bool integer = std::is_integral_v<TB>;
  const char* ops[] = {"add", "mul", "com", "comp", "sub", "subr", "div", "divr"};
  for (int k = 0; k < 8; ++k) {
    const std::string op = std::string(integer ? "fi" : "f") + ops[k] + " " + wb + at(8);
    const std::string tail = k == 2 ? "\nfnstsw ax\nfstp st(0)\nret"
                             : k == 3 ? "\nfnstsw ax\nret"
                                      : "\nfstp " + wa + at(16) + "\nfnstsw ax\nret";
    const TGuestAddr code = LoadAsm(Code(), "fld " + wa + at(0) + "\n" + op + tail);
    const uint32_t mask = k == 2 || k == 3 ? 0x473F : 0x3F;
    for (TA a : AFirst)
      for (TB b : ASecond) {
        const THostStep host = HostStep(k, a, b);
        Mem().Write<TA>(AData, a);
        Mem().Write<TB>(AData + 8, b);
        Mem().Write<uint64_t>(AData + 16, 0);
        ACpu.Fpu = TKVRFpu{};
        const uint32_t eax = ACpu.Call(code);
        uint64_t ab = 0, bb = 0;
        std::memcpy(&ab, &a, sizeof a);
        std::memcpy(&bb, &b, sizeof b);
        SCOPED_TRACE(op + " " + Hex64(ab) + " " + Hex64(bb));
        EXPECT_EQ(Mem().Read<uint64_t>(AData + 16), host.Out);
        EXPECT_EQ(eax & mask, host.Sw) << std::hex << eax;
        EXPECT_EQ(ACpu.Fpu.Empty, 0xFF);
      }
  }
}

template <class T, class TBits> std::vector<T> FromBitsTable(std::initializer_list<TBits> ABits) {
  std::vector<T> out;
  for (TBits b : ABits) {
    T v;
    std::memcpy(&v, &b, sizeof v);
    out.push_back(v);
  }
  return out;
}

TEST_P(CpuFpu, MemoryOperandStepsGiveTheHostsBitsAndFlags) {
  // Every operation with a single- or double-precision memory operand, on operands of every class
  // (quiet NaNs of both signs with equal and different payloads, signalling NaNs, infinities,
  // zeros, denormals, values whose result overflows, underflows or is inexact), and with a 16- or
  // 32-bit integer operand (their extremes, zero, and values that make results inexact) stores the
  // bits and raises the flags and condition codes the host's own x87 gives.
  const std::vector<float> singles = FromBitsTable<float, uint32_t>(
      {0x3F800000, 0x40400000, 0xBF800000, 0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00001, 0xFFC00001,
       0x7FC00002, 0x7F800001, 0xFF800002, 0x00000001, 0x807FFFFF, 0x7F7FFFFF, 0x0DA24260, 0x3EAAAAAB});
  const std::vector<double> doubles = FromBitsTable<double, uint64_t>(
      {0x3FF0000000000000, 0x4008000000000000, 0xBFF0000000000000, 0x0000000000000000, 0x8000000000000000,
       0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000001, 0xFFF8000000000001, 0x7FF8000000000002,
       0x7FF0000000000001, 0xFFF0000000000002, 0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF,
       0x1FF0000000000000, 0x3FD5555555555555});
  ExpectHostsBitsAndFlags(Cpu, Data, singles, singles);
  ExpectHostsBitsAndFlags(Cpu, Data, doubles, doubles);
  ExpectHostsBitsAndFlags<double, int32_t>(Cpu, Data, doubles, {0, 1, -1, 3, 7, INT32_MAX, INT32_MIN});
  ExpectHostsBitsAndFlags<double, int16_t>(Cpu, Data, doubles, {0, 1, -1, 3, 7, INT16_MAX, INT16_MIN});
}

TEST_P(CpuFpu, ShiftCountsAreMaskedToFiveBitsForEverySize) {
  const TGuestAddr p8 = LoadAsm(Code(), "mov eax, 0xFF\nmov ecx, [esp+4]\nshl al, cl\nret 4");
  const TGuestAddr p16 = LoadAsm(Code(), "mov eax, 0xFFFF\nmov ecx, [esp+4]\nshr ax, cl\nret 4");
  const TGuestAddr p32 = LoadAsm(Code(), "mov eax, 0x80000001\nmov ecx, [esp+4]\nshl eax, cl\nret 4");
  struct TCase {
    uint32_t Count, R8, R16, R32;
  } cases[] = {
      {1, 0xFE, 0x7FFF, 0x2},       {9, 0x00, 0x007F, 0x200},    {32, 0xFF, 0xFFFF, 0x80000001},
      {33, 0xFE, 0x7FFF, 0x2},      {16, 0x00, 0x0000, 0x10000}, {31, 0x00, 0x0000, 0x80000000},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Count);
    EXPECT_EQ(Cpu.Call(p8, {tc.Count}) & 0xFF, tc.R8);
    EXPECT_EQ(Cpu.Call(p16, {tc.Count}) & 0xFFFF, tc.R16);
    EXPECT_EQ(Cpu.Call(p32, {tc.Count}), tc.R32);
  }
}

// The host's x87 running fld m32 / fidiv m32int / fstp m32 / fnstsw, and fild m32int / fstp m32 /
// fnstsw, from a clean state: the reference for the two forms below.
THostStep HostSingleByInt(float AA, int32_t AB) {
  uint32_t out = 0;
  uint16_t sw = 0;
  asm volatile("fnclex\n\tflds %2\n\tfidivl %3\n\tfstps %0\n\tfnstsw %1\n\tfnclex"
               : "=m"(out), "=m"(sw)
               : "m"(AA), "m"(AB)
               : "memory");
  return THostStep{out, uint16_t(sw & 0x3F)};
}
THostStep HostIntToSingle(int32_t AA) {
  uint32_t out = 0;
  uint16_t sw = 0;
  asm volatile("fnclex\n\tfildl %2\n\tfstps %0\n\tfnstsw %1\n\tfnclex" : "=m"(out), "=m"(sw) : "m"(AA) : "memory");
  return THostStep{out, uint16_t(sw & 0x3F)};
}

TEST_P(CpuFpu, SingleDividedByAnIntegerAndIntegersStoredAsSinglesGiveTheHostsBitsAndFlags) {
  // A single divided by a 32-bit integer and stored as a single, for dividends of every class
  // (zeros of both signs, denormals, infinities, quiet and signalling NaNs, the largest finite,
  // values whose quotient is inexact, overflows or underflows) and divisors that are zero, small,
  // the largest a single holds exactly (2^24) and past it (2^24 + 1, the extremes), where the
  // extended quotient rounded to single would part from a single division; and integers stored
  // as singles, exact or rounded (ties to even either way, the extremes). Bits and flags are the
  // host x87's.
  const std::vector<float> singles = FromBitsTable<float, uint32_t>(
      {0x3F800000, 0x40400000, 0xBF800000, 0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00001, 0xFFC00002,
       0x7F800001, 0x00000001, 0x807FFFFF, 0x00800000, 0x7F7FFFFF, 0x0DA24260, 0x3EAAAAAB, 0x4B800001});
  const int32_t divisors[] = {0, 1, -1, 3, 7, 800, -600, 1 << 24, -(1 << 24), (1 << 24) + 1, -(1 << 24) - 1,
                              (1 << 24) - 1, 0x7FFFFFFF, INT32_MIN};
  const TGuestAddr divide =
      LoadAsm(Code(), "fld dword ptr " + At(0) + "\nfidiv dword ptr " + At(8) + "\nfstp dword ptr " + At(16) +
                          "\nfnstsw ax\nret");
  for (float a : singles)
    for (int32_t b : divisors) {
      uint32_t bits;
      std::memcpy(&bits, &a, 4);
      SCOPED_TRACE("fidiv " + Hex(bits) + " " + std::to_string(b));
      const THostStep host = HostSingleByInt(a, b);
      Mem().Write<float>(Data, a);
      Mem().Write<int32_t>(Data + 8, b);
      Mem().Write<uint32_t>(Data + 16, 0);
      Cpu.Fpu = TKVRFpu{};
      const uint32_t eax = Cpu.Call(divide);
      EXPECT_EQ(Mem().Read<uint32_t>(Data + 16), host.Out);
      EXPECT_EQ(eax & 0x3F, host.Sw) << std::hex << eax;
      EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
    }
  const TGuestAddr store = LoadAsm(Code(), "fild dword ptr " + At(8) + "\nfstp dword ptr " + At(16) + "\nfnstsw ax\nret");
  const int32_t integers[] = {0, 1, -1, 800, 1 << 24, (1 << 24) + 1, (1 << 24) + 3, -(1 << 24) - 1, (1 << 25) + 2,
                              (1 << 25) + 6, 0x7FFFFFBF, 0x7FFFFFC0, 0x7FFFFFFF, INT32_MIN, INT32_MIN + 1};
  for (int32_t v : integers) {
    SCOPED_TRACE("fild " + std::to_string(v));
    const THostStep host = HostIntToSingle(v);
    Mem().Write<int32_t>(Data + 8, v);
    Mem().Write<uint32_t>(Data + 16, 0);
    Cpu.Fpu = TKVRFpu{};
    const uint32_t eax = Cpu.Call(store);
    EXPECT_EQ(Mem().Read<uint32_t>(Data + 16), host.Out);
    EXPECT_EQ(eax & 0x3F, host.Sw) << std::hex << eax;
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  }
}

TEST_P(CpuFpu, DivisionsOfTheSameSinglesTheOtherWayRoundAreTheirOwn) {
  // a / b, b / a, then a / b again: the second is no repeat of the first (the third is), for
  // operands whose two quotients differ, one of which is inexact, overflows or is exact.
  const uint32_t pairs[][2] = {{0x40400000, 0x3F800000}, {0x3F800000, 0x40400000}, {0x7F000000, 0x3E800000},
                               {0x40000000, 0xC0800000}, {0x00800000, 0x41200000}};
  const TGuestAddr code = LoadAsm(Code(), "fld dword ptr " + At(0) + "\nfdiv dword ptr " + At(4) + "\nfstp dword ptr " +
                                              At(16) + "\nfld dword ptr " + At(4) + "\nfdiv dword ptr " + At(0) +
                                              "\nfstp dword ptr " + At(20) + "\nfld dword ptr " + At(0) +
                                              "\nfdiv dword ptr " + At(4) + "\nfstp dword ptr " + At(24) +
                                              "\nfnstsw ax\nret");
  for (const auto& p : pairs) {
    SCOPED_TRACE(Hex(p[0]) + " " + Hex(p[1]));
    float a, b;
    std::memcpy(&a, &p[0], 4);
    std::memcpy(&b, &p[1], 4);
    const THostStep ab = HostStep(6, a, b), ba = HostStep(6, b, a);
    ASSERT_NE(ab.Out, ba.Out);
    Mem().Write<float>(Data, a);
    Mem().Write<float>(Data + 4, b);
    Cpu.Fpu = TKVRFpu{};
    const uint32_t eax = Cpu.Call(code);
    EXPECT_EQ(Mem().Read<uint32_t>(Data + 16), ab.Out);
    EXPECT_EQ(Mem().Read<uint32_t>(Data + 20), ba.Out);
    EXPECT_EQ(Mem().Read<uint32_t>(Data + 24), ab.Out);
    EXPECT_EQ(eax & 0x3F, ab.Sw | ba.Sw) << std::hex << eax;
  }
}

TEST_P(CpuFpu, LoopsOfSinglePrecisionCodeClearC1OnlyWhereTheirCodeRuns) {
  // C1 set or clear before a loop whose turns each clear it (with a product stored as a
  // single): after no turn it is as it was, after one or more it is clear.
  const TGuestAddr code = LoadAsm(Code(), "    mov ecx, " + At(32) + "\n"
                                          "l:  cmp ecx, 0\n"
                                          "    je e\n"
                                          "    sub ecx, 1\n"
                                          "    fld dword ptr " + At(0) + "\n"
                                          "    fmul dword ptr " + At(4) + "\n"
                                          "    fstp dword ptr " + At(8) + "\n"
                                          "    jmp l\n"
                                          "e:  fnstsw ax\n"
                                          "    ret\n");
  for (const uint32_t turns : {0u, 1u, 3u, 0u})
    for (const bool c1 : {true, false}) {
      SCOPED_TRACE(std::to_string(turns) + (c1 ? " turns, C1 set" : " turns, C1 clear"));
      Mem().Write<float>(Data, 1.5f);
      Mem().Write<float>(Data + 4, 2.0f);
      Mem().Write<uint32_t>(Data + 32, turns);
      Cpu.Fpu = TKVRFpu{};
      if (c1) Cpu.Fpu.Sw = 0x0200;
      const uint32_t eax = Cpu.Call(code);
      EXPECT_EQ(eax & 0x0200, c1 && turns == 0 ? 0x0200u : 0u) << std::hex << eax;
      EXPECT_EQ(Mem().Read<float>(Data + 8), turns ? 3.0f : 0.0f);
      Mem().Write<float>(Data + 8, 0.0f);
    }
}

TEST_P(CpuProgram, LoopsOfSinglePrecisionComparesLeaveTheStatusWordAsTheInterpreterDoes) {
  // A loop in the shape the compiler gives `while (n > 0) and (z * z <= limit)`: the status
  // word of the compare reaches AX (stored each turn), the status word after the loop and AX
  // after fnstsw there. A value pushed before the loop, or in every turn, moves TOP.
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00;
  const std::string at = Hex(data);
  auto text = [&](bool APushInLoop) {
    return "    cmp dword ptr [" + at + "+36], 0\n"
           "    je 1f\n"
           "    fld1\n"
           "1:  cmp dword ptr [" + at + "+32], 0\n"
           "    je 3f\n"
           "    sub dword ptr [" + at + "+32], 1\n"
           "    fld dword ptr [" + at + "]\n"  // p := z * z
           "    fmul dword ptr [" + at + "]\n"
           "    fstp dword ptr [" + at + "+8]\n"
           "    fld dword ptr [" + at + "+8]\n"  // p <= limit?
           "    fcomp dword ptr [" + at + "+4]\n"
           "    fnstsw ax\n"
           "    sahf\n"
           "    ja 3f\n"
           "    mov edx, eax\n    mov [" + at + "+40], edx\n"
           + (APushInLoop ? "    fld1\n" : "") +
           "    fld dword ptr [" + at + "]\n"  // z := z + step
           "    fadd dword ptr [esi]\n"
           "    fstp dword ptr [" + at + "]\n"
           "    add esi, 4\n"
           "    jmp 1b\n"
           "3:  mov edx, eax\n    mov [" + at + "+44], edx\n"
           "    fnstsw ax\n"
           "    ret\n";
  };
  uint32_t size = 0, pushingSize = 0;
  const TGuestAddr plain = LoadAsm(Code(), text(false), &size), pushing = LoadAsm(Code(), text(true), &pushingSize);
  constexpr uint32_t nan = 0x7FC00000, denormal = 0x00000010;
  struct TCase {
    const char* Name;
    uint32_t Turns;
    float Z, Limit;
    float Steps[3];
    uint16_t Top;  // TOP at the end
    bool PushBefore = false, PushInLoop = false;
    bool Walks = false;  // the steps run into the page without access in the third turn
    uint32_t LimitBits = 0, Step2Bits = 0;
  } cases[] = {
      {"no turn", 0, 1.0f, 100.0f, {1, 1, 1}, 0},
      {"no turn, a value pushed before", 0, 1.0f, 100.0f, {1, 1, 1}, 7, true},
      {"one turn, below the limit", 1, 1.0f, 100.0f, {1, 1, 1}, 0},
      {"one turn, at the limit", 1, 2.0f, 4.0f, {0, 0, 0}, 0},
      {"three turns at the limit, a value pushed before", 3, 2.0f, 4.0f, {0, 0, 0}, 7, true},
      {"three turns, inexact steps", 3, 1.0f, 100.0f, {0.1f, 0.1f, 0.1f}, 0},
      {"three turns, a push in each", 3, 1.0f, 100.0f, {1, 1, 1}, 5, false, true},
      {"three turns, pushes before and in each", 3, 1.0f, 100.0f, {0.1f, 0.1f, 0.1f}, 4, true, true},
      {"the compare ends the loop in the second turn", 3, 1.0f, 100.0f, {10, 1, 1}, 0},
      {"the compare ends the loop at once, a value pushed before", 3, 11.0f, 100.0f, {1, 1, 1}, 7, true},
      {"an unordered compare hands over", 3, 1.0f, 0, {1, 1, 1}, 7, true, false, false, nan},
      {"a denormal step hands over in the second turn", 3, 1.0f, 100.0f, {1, 0, 1}, 5, false, true, false, 0, denormal},
      // (exact, so that no flag is raised before the fault)
      {"steps that run into a page without access", 3, 1.0f, 100.0f, {1, 2, 0}, 0, false, false, true},
      // (a fault gives the stack back as the call found it; the AX stored in the second turn
      // has TOP at 5)
      {"steps that run into a page without access, pushes in each", 3, 1.0f, 100.0f, {1, 2, 0}, 0, true, true, true},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr steps = data + (tc.Walks ? 0xF8 : 0xE0);
    auto set = [&] {
      Mem().Fill(data, 0, 0x100);
      Mem().WriteBytes(data, &tc.Z, 4);
      Mem().WriteBytes(data + 4, &tc.Limit, 4);
      if (tc.LimitBits) Mem().Write<uint32_t>(data + 4, tc.LimitBits);
      Mem().Write<uint32_t>(data + 32, tc.Turns);
      Mem().Write<uint32_t>(data + 36, tc.PushBefore);
      for (uint32_t k = 0; k < 3; ++k)
        if (steps + 4 * k < data + 0x100) Mem().WriteBytes(steps + 4 * k, &tc.Steps[k], 4);
      if (tc.Step2Bits) Mem().Write<uint32_t>(steps + 4, tc.Step2Bits);
      Cpu.R[ESI] = steps;
      Cpu.R[EAX] = 0x12345678;
    };
    const TGuestAddr code = tc.PushInLoop ? pushing : plain;
    const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data), got = EndOfSingles(Cpu, code, GetParam(), set, data);
    EXPECT_EQ(tc.Walks, !want.Fault.empty()) << want.Fault;
    EXPECT_EQ(want.Sw >> 11 & 7, tc.Top);
    ExpectSameEnd(got, want);
  }
  KVRSetTranslation(GetParam());
  Code().FreeCode(plain, size);
  Code().FreeCode(pushing, pushingSize);
}

// A loop's run whose head tests a counter slot and whose last parts update it through a temporary
// (x := x +- 1, as a for or while loop's counter), with a single-precision step between: the
// counter's test and update find their slots wherever the frame lies, the temporary may be the
// counter itself, and a frame that reaches past the stack's lowest or highest word faults at the
// first instruction that touches the slot outside, with the parts before it done.
TEST_P(CpuProgram, CounterTestsAndUpdatesInsideARunUseTheirSlotsAtAnyFrame) {
  TKVRCpu small(0x2000);
  const uint32_t low = small.StackLow, top = small.StackTop;
  auto at = [](int32_t ADisp) {
    return std::string("[ebp") + (ADisp < 0 ? "-" : "+") + std::to_string(ADisp < 0 ? -ADisp : ADisp) + "]";
  };
  struct TCase {
    const char* Name;
    uint32_t Ebp;
    int32_t K, T, F, G;  // the counter, the temporary, the sum and the step's operand 1.0
    const char* Update;  // add or sub
    const char* Exit;    // the head's jump out
    int32_t Start, Limit;
    uint32_t Turns;
    bool Faults;  // at the store to the temporary in the first turn
  } cases[] = {
      {"slots apart", top - 64, -4, -8, -12, -16, "add", "jge", 0, 5, 5, false},
      {"the counter the lowest slot", top - 64, -16, -4, -8, -12, "add", "jge", 0, 5, 5, false},
      {"the temporary the counter itself", top - 64, -8, -8, -12, -16, "add", "jge", 2, 9, 7, false},
      {"counting down to a negative limit", top - 64, -4, -8, -12, -16, "sub", "jle", 3, -2, 5, false},
      {"an unsigned limit", top - 64, -12, -4, -8, -16, "add", "jae", 0, 4, 4, false},
      {"the lowest slot the stack's lowest word", low + 16, -4, -16, -8, -12, "add", "jge", 0, 3, 3, false},
      {"the highest slot below the host's return word", top - 4, -4, -8, -12, -16, "add", "jge", 1, 4, 3, false},
      {"the temporary below the stack", low + 12, -4, -16, -8, -12, "add", "jge", 0, 3, 0, true},
      {"the temporary above the stack", top + 4, -20, -4, -24, -28, "add", "jge", 0, 3, 0, true},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const std::string storeTemp = "mov " + at(tc.T) + ", ecx";
    const TGuestAddr code = LoadAsm(
        Code(), "mov ebp, ebx\nnop\nmov dword ptr " + at(tc.K) + ", " + std::to_string(tc.Start) + "\nmov dword ptr " +
                    at(tc.F) + ", 0\nmov dword ptr " + at(tc.G) + ", 0x3F800000\nl: cmp dword ptr " + at(tc.K) + ", " +
                    std::to_string(tc.Limit) + "\n" + tc.Exit + " out\nfld dword ptr " + at(tc.F) + "\nfadd dword ptr " +
                    at(tc.G) + "\nfstp dword ptr " + at(tc.F) + "\nmov ecx, " + at(tc.K) + "\n" + storeTemp + "\n" +
                    tc.Update + " dword ptr " + at(tc.T) + ", 1\nmov ecx, " + at(tc.T) + "\nmov " + at(tc.K) +
                    ", ecx\njmp l\nout: mov eax, " + at(tc.F) + "\nret\n");
    small.R[EBX] = tc.Ebp;
    small.Fpu = TKVRFpu{};
    small.R[ECX] = 0x55555555;
    if (tc.Faults) {
      EXPECT_TRUE(FaultsAtInstruction(small, code, TKVRFaultKind::AccessViolation, storeTemp));
      EXPECT_EQ(Mem().Read<uint32_t>(tc.Ebp + uint32_t(tc.K)), uint32_t(tc.Start));
      EXPECT_EQ(Mem().Read<float>(tc.Ebp + uint32_t(tc.F)), 1.0f) << "the step before the fault";
    } else {
      EXPECT_EQ(small.Call(code), std::bit_cast<uint32_t>(float(tc.Turns)));
      const uint32_t k = Mem().Read<uint32_t>(tc.Ebp + uint32_t(tc.K)), limit = uint32_t(tc.Limit), r = k - limit;
      EXPECT_EQ(int32_t(k), tc.Limit);
      EXPECT_EQ(small.R[ECX], tc.Turns ? k : 0x55555555u);
      const uint32_t flags = (k < limit ? FlagCF : 0) | (r == 0 ? FlagZF : 0) | (r >> 31 ? FlagSF : 0) |
                             (((k ^ limit) & (k ^ r)) >> 31 ? FlagOF : 0);
      EXPECT_EQ(small.Eflags() & (FlagCF | FlagZF | FlagSF | FlagOF), flags);
      EXPECT_EQ(small.Fpu.Empty, 0xFF);
    }
    EXPECT_EQ(small.R[ESP], top);
  }
}

// A loop's run: a counter's test, its update, then the float compare of 5.0 with 2.0, whose jump
// out is taken in the first turn. sahf keeps the overflow flag, so the flags there hold the
// update's OF (whichever the test before it left) with CF and ZF clear. The compare's second
// operand is a slot, an absolute word, or an absolute word in a page without access, where the
// compare faults at its instruction with the update done.
TEST_P(CpuProgram, FloatComparesAfterAnUpdateInsideARunKeepItsOverflowFlag) {
  const TGuardedPage guarded;
  const TGuestAddr word = guarded.Page + 64, none = guarded.Page + GuestLayout::PageSize + 16;
  Mem().Write<uint32_t>(word, 0x40000000);
  struct TCase {
    const char* Name;
    const char* Update;
    uint32_t Start;
    TGuestAddr Bound;  // 0: the slot [ebp-8]
    uint32_t Overflow;
  } cases[] = {
      {"an add that overflows", "add", 0x7FFFFFFF, 0, FlagOF},
      {"an add that does not", "add", 5, 0, 0},
      {"a sub that overflows", "sub", 0x80000000, 0, FlagOF},
      {"an add that overflows, the bound absolute", "add", 0x7FFFFFFF, word, FlagOF},
      {"a sub that does not, the bound absolute", "sub", 7, word, 0},
      {"the bound absolute without access", "add", 0x7FFFFFFF, none, 0},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const std::string bound = tc.Bound ? "[" + Hex(tc.Bound) + "]" : "[ebp-8]";
    const std::string compare = "fcomp dword ptr " + bound;
    const TGuestAddr at = LoadAsm(
        Code(), "push ebp\nmov ebp, esp\nsub esp, 16\nnop\nmov dword ptr [ebp-4], 0x40A00000\n"
                "mov dword ptr [ebp-8], 0x40000000\nmov dword ptr [ebp-12], " + Hex(tc.Start) +
                    "\nl: cmp dword ptr [ebp-12], 1\nje out\nmov ecx, [ebp-12]\nmov [ebp-16], ecx\n" + tc.Update +
                    " dword ptr [ebp-16], 1\nmov ecx, [ebp-16]\nmov [ebp-12], ecx\nfld dword ptr [ebp-4]\n" + compare +
                    "\nfnstsw ax\nsahf\nja out\njmp l\nout: mov ecx, [ebp-12]\nmov esp, ebp\npop ebp\nret\n");
    Cpu.Fpu = TKVRFpu{};
    const uint32_t next = std::string(tc.Update) == "add" ? tc.Start + 1 : tc.Start - 1;
    if (tc.Bound == none) {
      EXPECT_TRUE(FaultsAtInstruction(Cpu, at, TKVRFaultKind::AccessViolation, compare));
      EXPECT_EQ(Mem().Read<uint32_t>(Cpu.StackTop - 20), next) << "the update before the fault";
      continue;
    }
    Cpu.Call(at);
    EXPECT_EQ(Cpu.R[ECX], next);
    EXPECT_EQ(Cpu.Eflags() & (FlagOF | FlagCF | FlagZF), tc.Overflow);
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  }
}

// A run that ends in a fault leaves in the status word the exception flags its arithmetic raised
// before the fault, as a run that returns does (a division by 3 is inexact, a product by 3 of 1
// is not).
TEST_P(CpuFpu, ExceptionFlagsRaisedBeforeAFaultStayInTheStatusWord) {
  const TGuardedPage guarded;
  const std::string none = "[" + Hex(guarded.Page + GuestLayout::PageSize + 16) + "]";
  Mem().Write<float>(Data, 1.0f);
  Mem().Write<float>(Data + 4, 3.0f);
  struct TCase {
    const char* Name;
    const char* Op;
    std::string Fault;
    TKVRFaultKind Kind;
    uint16_t Flags;  // the exception flags afterwards
  } cases[] = {
      {"inexact, then a read without access", "fdiv", "mov ecx, dword ptr " + none, TKVRFaultKind::AccessViolation, 0x20},
      {"inexact, then a write without access", "fdiv", "mov dword ptr " + none + ", ecx", TKVRFaultKind::AccessViolation, 0x20},
      {"inexact, then a push below the stack", "fdiv", "mov esp, " + Hex(Cpu.StackLow) + "\npush eax",
       TKVRFaultKind::StackOverflow, 0x20},
      {"inexact, then a jump to what is not code", "fdiv", "mov ecx, 16\njmp ecx", TKVRFaultKind::BadTarget, 0x20},
      {"exact, then a read without access", "fmul", "mov ecx, dword ptr " + none, TKVRFaultKind::AccessViolation, 0},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr code = LoadAsm(Code(), "fld dword ptr " + At(0) + "\n" + tc.Op + " dword ptr " + At(4) +
                                                "\nfstp dword ptr " + At(8) + "\n" + tc.Fault + "\nret\n");
    Cpu.Fpu = TKVRFpu{};
    try {
      Cpu.Call(code);
      ADD_FAILURE() << "no fault";
    } catch (const EKVRScriptFault& e) {
      EXPECT_EQ(e.Kind(), tc.Kind) << e.what();
    }
    EXPECT_EQ(Cpu.Fpu.StatusWord() & 0x3F, tc.Flags) << std::hex << Cpu.Fpu.StatusWord();
    EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
  }
}

// A loop in the shape the compiler gives `while (n > 0) and (a * f + b * b <= 4.0) do begin
// a := a * f - b * b + c; b := 2.0 * f * b + e; end`, with the jumps of its condition, the
// moves between its single-precision steps and the constant 2.0 stored before its product:
// where a result of one step is a NaN, a denormal, a zero, an infinity or of the lowest binade,
// in any turn and at any place among the steps, the run ends as the interpreter ends it (the
// data, every status bit, TOP and the tags).
void CpuProgram::ExpectRunsOfSinglePrecisionStepsToEndAsTheInterpreterEndsThem() {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00;
  auto at = [&](int AOff) { return "dword ptr [" + Hex(data + uint32_t(AOff)) + "]"; };
  auto step = [&](int AA, const char* AOp, int AB, int AR) {
    return "    fld " + at(AA) + "\n    " + AOp + " " + at(AB) + "\n    fstp " + at(AR) + "\n";
  };
  const std::string text = "1:  cmp " + at(32) + ", 0\n    je 3f\n    sub " + at(32) + ", 1\n" +
                           step(0, "fmul", 48, 8) + step(4, "fmul", 4, 12) + step(8, "fadd", 12, 16) +
                           "    fld " + at(16) + "\n    fcomp " + at(36) + "\n    fnstsw ax\n    sahf\n    ja 4f\n    jmp 5f\n" +
                           "4:  jmp 3f\n5:\n" +
                           step(8, "fsub", 12, 20) + "    mov ecx, " + at(20) + "\n    mov " + at(24) + ", ecx\n" +
                           step(24, "fadd", 40, 24) + "    mov " + at(28) + ", 0x40000000\n" + step(28, "fmul", 48, 28) +
                           step(28, "fmul", 4, 52) + step(52, "fadd", 44, 56) + "    mov ecx, " + at(56) +
                           "\n    mov " + at(4) + ", ecx\n    mov ecx, " + at(24) + "\n    mov " + at(0) +
                           ", ecx\n    jmp 1b\n3:  xor ecx, ecx\n    fnstsw ax\n    ret\n";
  uint32_t size = 0;
  const TGuestAddr code = LoadAsm(Code(), text, &size);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::ldexp(1.0f, -130);  // a denormal
  // Quiet NaNs: the x87 gives the larger payload of two, the SSE code the first operand's.
  auto payload = [](uint32_t ABits) { return std::bit_cast<float>(0x7FC00000u | ABits); };
  struct TCase {
    const char* Name;
    uint32_t Turns;
    float A, B, C, E, F;
  } cases[] = {
      {"inexact steps", 6, 0.5f, 0.25f, -0.75f, 0.1f, 0.5f},
      {"exact steps", 3, 0.5f, 0.25f, 0.25f, 0.5f, 0.5f},
      {"zeros in the first turn", 4, 0, 0, -0.5f, 0.25f, 0.5f},
      {"a difference of zero", 2, 0.75f, 0.75f, 0, 0.125f, 1},
      {"a square that overflows", 3, std::ldexp(1.0f, 100), 1, 1, 1, 1},
      {"a square that underflows to a denormal", 3, std::ldexp(1.0f, -70), 1, 1, 1, 1},
      {"a square of the lowest binade", 3, std::ldexp(1.0f, -63), 0.5f, 1, 1, 1},
      {"the second square a denormal after a normal first", 3, 0.5f, std::ldexp(1.0f, -70), 1, 1, 1},
      {"the second square zero, a denormal product of the 2.0", 3, std::ldexp(1.0f, -30), std::ldexp(1.0f, -100),
       0.5f, 0, 1},
      {"a NaN sum in the fifth step", 3, 0.5f, 0.25f, nan, 0.25f, 0.5f},
      {"a NaN product of the 2.0", 3, 0.5f, 0.25f, 0.25f, 0.25f, nan},
      {"an infinite product of the 2.0", 3, 0.5f, 0.25f, 0.25f, 0.25f, std::numeric_limits<float>::max()},
      {"a product of the 2.0 and infinity, then infinity less infinity", 3, 0.5f, 0.25f, inf, -inf, inf},
      {"a denormal addend", 3, 0.5f, 0.25f, tiny, 0.25f, 0.5f},
      {"a sum that leaves the loop in the second turn", 4, 1.5f, 1.5f, 1, 1, 1},
      // (the first turn's compare has the precision flag joined and its results are plain: only
      // the sum's test joins the overflow then)
      {"a sum that overflows in the second turn, its squares not", 3, 0.2f, 0.1f, 3.0e38f, 1.8e19f, 0.1f},
      // (the first turn's compare finds no precision flag to join; the steps after it raise it)
      {"an exact first turn, inexact steps after its compare", 2, 0.5f, 0.25f, 0.1f, 0.25f, 1},
      {"an unordered compare", 3, nan, 0.5f, 1, 1, 1},
      // (the first NaN result is the one to hand over at: the later ones take it as an operand)
      {"NaNs of two payloads in the first step, then in the second", 1, payload(1), payload(2), 1, 1, payload(3)},
      {"NaNs of two payloads in the second turn's sum", 2, 1, 0, payload(1), payload(2), 1},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    auto set = [&] {
      Mem().Fill(data, 0, 0x100);
      for (auto [off, v] : {std::pair{0, tc.A}, {4, tc.B}, {36, 4.0f}, {40, tc.C}, {44, tc.E}, {48, tc.F}})
        Mem().WriteBytes(data + uint32_t(off), &v, 4);
      Mem().Write<uint32_t>(data + 32, tc.Turns);
      Cpu.R[EAX] = 0x12345678;
    };
    const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data), got = EndOfSingles(Cpu, code, GetParam(), set, data);
    EXPECT_EQ(want.Fault, "");
    ExpectSameEnd(got, want);
  }
  KVRSetTranslation(GetParam());
  Code().FreeCode(code, size);
}

TEST_P(CpuProgram, RunsOfSinglePrecisionStepsEndAsTheInterpreterEndsThem) {
  ExpectRunsOfSinglePrecisionStepsToEndAsTheInterpreterEndsThem();
}

// ... also with the translations' SSE forms alone, where the host's AVX forms serve the test above.
TEST_P(CpuProgram, RunsOfSinglePrecisionStepsInTheirSseFormsEndAsTheInterpreterEndsThem) {
  test::TSseFormsOnly sse;
  ExpectRunsOfSinglePrecisionStepsToEndAsTheInterpreterEndsThem();
}

TEST_P(CpuProgram, SievesWhoseIfsAndLoopsEndInChainsOfJumpsEndAsTheInterpreterEndsThem) {
  // The shape a sieve compiles to: an outer loop whose `if` not taken jumps to the end of the
  // if, which jumps on to the loop's head (i := i + 1 through a temporary), and an inner loop
  // whose exit jumps to the end of the while, then of the if, then to the same head. The flags
  // end at the last bytes of a page; the page after them has no access. The outer loop reads
  // up to Limit, the inner one stores up to Inner: a read or a store past the page faults
  // there, with the count and the flags as the elements before left them.
  const TGuardedPage guarded;
  const TGuestAddr end = guarded.Page + GuestLayout::PageSize;
  constexpr uint32_t count = 64;  // elements before the page's end
  const TGuestAddr flags = end - count, total = guarded.Page;
  struct TCase {
    const char* Name;
    uint32_t Limit, Inner;
    const char* Fault;  // the faulting instruction, or none
  } cases[] = {
      {"inside the page", 60, 60, nullptr},
      {"the outer loop reads past the page", 70, 63, "cmp byte ptr [eax], 0"},
      {"the inner loop stores past the page", 70, 70, "mov byte ptr [ecx], 0"},
      {"a single turn", 2, 2, nullptr},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    std::vector<uint8_t> ones(count, 1);
    Mem().WriteBytes(flags, ones.data(), count);
    Mem().Write<uint32_t>(total, 0);
    const std::string limit = std::to_string(tc.Limit), inner = std::to_string(tc.Inner);
    const TGuestAddr at = LoadAsm(Code(), R"(
      push ebp
      mov ebp, esp
      sub esp, 32
      mov dword ptr [ebp-8], 2
      mov edx, 0x77
      jmp cond
head: mov ecx, [ebp-8]
      mov [ebp-12], ecx
      add dword ptr [ebp-12], 1
      mov ecx, [ebp-12]
      mov [ebp-8], ecx
cond: cmp dword ptr [ebp-8], )" + limit + R"(
      jg out
      lea ecx, [)" + Hex(flags) + R"(]
      mov eax, 1
      mul dword ptr [ebp-8]
      add ecx, eax
      mov [ebp-24], ecx
      mov eax, [ebp-24]
      cmp byte ptr [eax], 0
      je endif
      add dword ptr [)" + Hex(total) + R"(], 1
      mov ecx, [ebp-8]
      mov [ebp-16], ecx
      mov ecx, [ebp-8]
      add [ebp-16], ecx
      mov ecx, [ebp-16]
      mov [ebp-4], ecx
inner: cmp dword ptr [ebp-4], )" + inner + R"(
      jg endwhile
      lea ecx, [)" + Hex(flags) + R"(]
      mov eax, 1
      mul dword ptr [ebp-4]
      add ecx, eax
      mov [ebp-20], ecx
      mov ecx, [ebp-20]
      mov byte ptr [ecx], 0
      mov ecx, [ebp-4]
      mov [ebp-28], ecx
      mov ecx, [ebp-8]
      add [ebp-28], ecx
      mov ecx, [ebp-28]
      mov [ebp-4], ecx
      jmp inner
endwhile: jmp endthen
endthen: jmp endif
endif: jmp head
out:  mov esp, ebp
      pop ebp
      ret
)");
    // The same sieve here, up to where the guest's faults (or its end).
    std::vector<uint8_t> want(ones);
    uint32_t primes = 0, lastI = 0;
    bool faults = false;
    for (uint32_t i = 2; i <= tc.Limit && !faults; ++i) {
      lastI = i;
      if (i >= count) {
        faults = true;
        break;
      }
      if (!want[i]) continue;
      ++primes;
      for (uint32_t j = i + i; j <= tc.Inner; j += i) {
        if (j >= count) {
          faults = true;
          break;
        }
        want[j] = 0;
      }
    }
    ASSERT_EQ(faults, tc.Fault != nullptr);
    Cpu.R[EAX] = Cpu.R[ECX] = 1;
    try {
      Cpu.Call(at);
      EXPECT_FALSE(tc.Fault) << "no fault";
      EXPECT_EQ(Cpu.R[ECX], lastI + 1);
      EXPECT_EQ(Cpu.R[EDX], 0u);
      EXPECT_EQ(Cpu.R[EAX], flags + lastI);
    } catch (const EKVRScriptFault& e) {
      ASSERT_TRUE(tc.Fault) << e.what();
      EXPECT_EQ(e.Kind(), TKVRFaultKind::AccessViolation) << e.what();
      const std::vector<uint8_t> fault = test::Assemble(tc.Fault, e.Eip());
      std::vector<uint8_t> there(fault.size());
      Mem().ReadBytes(e.Eip(), there.data(), uint32_t(there.size()));
      EXPECT_EQ(there, fault) << "fault at " << Hex(e.Eip() - at) << ": " << e.what();
    }
    EXPECT_EQ(Mem().Read<uint32_t>(total), primes);
    std::vector<uint8_t> got(count);
    Mem().ReadBytes(flags, got.data(), count);
    EXPECT_EQ(got, want);
  }
}

// A run's stack as the interpreter makes it, down to a limit: the words it keeps (by address) and
// the opcode of the first stack write below the limit.
struct TStackModel {
  uint32_t Low;
  struct {
    std::vector<std::pair<uint32_t, uint32_t>> Words;
    uint32_t Esp = 0, Fault = 0;
  } Out;
  TStackModel(uint32_t ALow, uint32_t AEsp) : Low(ALow) { Out.Esp = AEsp; }
  // Whether ASize bytes below ESP reach below the limit (the write of AOp's instruction faults).
  bool Below(uint32_t ASize, uint8_t AOp) {
    if (Out.Esp - ASize >= Low) return false;
    Out.Fault = AOp;
    return true;
  }
  bool Push(uint32_t AValue, uint8_t AOp, bool AKeep) {
    if (Below(4, AOp)) return false;
    Out.Esp -= 4;
    if (AKeep) Out.Words.push_back({Out.Esp, AValue});
    return true;
  }
};

TEST_P(CpuProgram, RecursiveCallsNearTheStackLimitFaultAtTheFirstStackWriteBelowIt) {
  // A recursive function with a frame, f(n) = n + f(n - 1), started at every word of a level's
  // stack use above the limit: the run overflows at its first push, frame or call below the
  // limit, with the arguments and frame words above it written; started high, it returns the
  // sum. Per level the stack takes push ebp, the frame, the argument's push and the call.
  TKVRCpu small(0x2000);
  const uint32_t low = small.StackLow, top = small.StackTop;
  constexpr uint32_t n = 10;
  const std::string fn = R"(
      push n
      call f
      mov esp, edi
      ret
f:    push ebp
      mov ebp, esp
      sub esp, 8
      mov eax, [ebp+8]
      cmp eax, 0
      jne deeper
      mov esp, ebp
      pop ebp
      ret 4
deeper:
      sub eax, 1
      mov [ebp-4], eax
      push dword ptr [ebp-4]
      call f
      add eax, [ebp+8]
      mov esp, ebp
      pop ebp
      ret 4
)";
  for (uint32_t start : {top - 0x400, low + 60, low + 64, low + 68, low + 72, low + 76, low + 80}) {
    SCOPED_TRACE(Hex(start - low));
    std::string text = "mov edi, esp\nmov esp, " + Hex(start) + fn;
    text.replace(text.find("push n"), 6, "push " + std::to_string(n));
    const TGuestAddr at = LoadAsm(Code(), text);
    // The run as the interpreter makes it: the words it writes (arguments and the frames'
    // [ebp-4]) and the first stack write below the limit, by its opcode.
    TStackModel m{low, start};
    auto& [words, esp, fault] = m.Out;
    auto below = [&](uint32_t ASize, uint8_t AOp) { return m.Below(ASize, AOp); };
    auto push = [&](uint32_t AValue, uint8_t AOp, bool AKeep) { return m.Push(AValue, AOp, AKeep); };
    uint32_t k = n;
    if (push(n, 0x6A, true) && push(0, 0xE8, false))
      for (;;) {
        if (!push(0, 0x55, false)) break;
        const uint32_t ebp = esp;
        if (below(8, 0x83)) break;
        esp -= 8;
        if (k == 0) break;
        words.push_back({ebp - 4, k - 1});
        if (!push(k - 1, 0xFF, true) || !push(0, 0xE8, false)) break;
        --k;
      }
    for (const auto& w : words) Mem().Write<uint32_t>(w.first, 0xDEADBEEF);
    try {
      EXPECT_EQ(small.Call(at), n * (n + 1) / 2);
      EXPECT_EQ(fault, 0u) << "no fault";
    } catch (const EKVRScriptFault& e) {
      EXPECT_EQ(e.Kind(), TKVRFaultKind::StackOverflow) << e.what();
      EXPECT_EQ(Mem().Read<uint8_t>(e.Eip()), fault) << "fault at " << Hex(e.Eip() - at) << ": " << e.what();
    }
    for (const auto& w : words) EXPECT_EQ(Mem().Read<uint32_t>(w.first), w.second) << "at " << Hex(w.first - low);
  }
}

TEST_P(CpuProgram, ByteStoresThroughAPointerIntoTheFrameAreSeenByTheNextReadOfTheSlot) {
  // A loop whose counter and sum live in frame slots, with a byte store each turn through a
  // pointer read from memory (so nothing tells where it points). The pointer is the frame
  // pointer plus an offset (ESI 0) or a data address plus it: a store into a byte of the
  // counter, of the sum or of another slot changes what the next read of that slot gives; one
  // off the frame leaves the slots alone.
  const TGuardedPage guarded;
  const TGuestAddr slot = guarded.Page, data = guarded.Page + 64;
  struct TCase {
    const char* Name;
    TGuestAddr Base;  // 0: the frame pointer
    int32_t Offset;
  } cases[] = {
      {"off the stack", data, 0},
      {"the counter's low byte", 0, -4},
      {"the counter's second byte", 0, -3},
      {"the counter's top byte", 0, -1},
      {"the sum's low byte", 0, -8},
      {"the sum's third byte", 0, -6},
      {"the untouched slot", 0, -12},
      {"the stack below the slots", 0, -16},
  };
  const TGuestAddr at = LoadAsm(Code(), R"(
      push ebp
      mov ebp, esp
      sub esp, 16
      cmp esi, 0
      jnz have
      lea esi, [ebp+edi]
      jmp keep
have: add esi, edi
keep: mov [)" + Hex(slot) + R"(], esi
      mov dword ptr [ebp-4], 0
      mov dword ptr [ebp-8], 0
      mov dword ptr [ebp-12], 0
      mov dword ptr [ebp-16], 0
next: mov ecx, [ebp-4]
      cmp ecx, 20
      jge out
      add [ebp-8], ecx
      mov edx, [)" + Hex(slot) + R"(]
      mov byte ptr [edx], 0x30
      mov ecx, [ebp-4]
      add ecx, 1
      mov [ebp-4], ecx
      jmp next
out:  mov eax, [ebp-8]
      mov ecx, [ebp-12]
      mov edx, [ebp-16]
      mov esp, ebp
      pop ebp
      ret
)");
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Mem().Write<uint8_t>(data, 0);
    // The frame's 16 bytes below the frame pointer (index = offset + 16), as the guest runs.
    uint8_t frame[16] = {};
    auto rd = [&](int AOff) {
      uint32_t v;
      std::memcpy(&v, frame + 16 + AOff, 4);
      return v;
    };
    auto wr = [&](int AOff, uint32_t v) { std::memcpy(frame + 16 + AOff, &v, 4); };
    for (int turns = 0; int32_t(rd(-4)) < 20; ++turns) {
      ASSERT_LT(turns, 20);
      wr(-8, rd(-8) + rd(-4));
      if (!tc.Base) frame[16 + tc.Offset] = 0x30;
      wr(-4, rd(-4) + 1);
    }
    Cpu.R[ESI] = tc.Base;
    Cpu.R[EDI] = uint32_t(tc.Offset);
    Cpu.Call(at);
    EXPECT_EQ(Cpu.R[EAX], rd(-8));
    EXPECT_EQ(Cpu.R[ECX], rd(-12));
    EXPECT_EQ(Cpu.R[EDX], rd(-16));
    EXPECT_EQ(Mem().Read<uint8_t>(data), tc.Base ? 0x30 : 0);
  }
}

TEST_P(CpuProgram, CallsOfAFunctionOfOneUpdateInALoopRunAsTheirInstructions) {
  // A loop total := inc(total) of four turns, as a for loop compiles it: the arguments pushed
  // (total and EBP), the call of a function whose body is result := v + 1 through a temporary,
  // the result kept in s and copied to total, the jump to the counter i := i + 1 (through a
  // temporary t, compared with 4). total starts at 5, so the result is 9 and ECX the counter's
  // last value. The slots are EBP ones, reached through EBX or absolute words (in a data page or
  // inside the stack). A kept slot that can be written but not read faults at its read after the
  // store, one that can be read but not written at the store, an absolute kept slot, temporary or
  // total in a page without access or without writing at its own instruction; a leaf whose frame
  // falls below the stack overflows it at its push; an instruction between the call and the kept
  // result runs in its place.
  const TGuardedPage guarded;
  const TGuestAddr page = guarded.Page;
  TKVRCpu small(0x2000);
  auto word = [](TGuestAddr AAddress) { return "[" + Hex(AAddress) + "]"; };
  // (the assembler's short form of mov [address], eax is not one the code generator emits)
  auto keep = [](const std::string& AS) {
    return AS.rfind("[0x", 0) == 0 ? ".byte 0x89, 0x05\n.long " + AS.substr(1, AS.size() - 2) + "\n"
                                   : "mov " + AS + ", eax\n";
  };
  auto loop = [&keep](const std::string& AS, const std::string& AG, const std::string& AHead, const char* AAfter,
                      const std::string& AI = "[ebp-4]", const std::string& AT = "[ebp-16]", bool ASetTotal = true) {
    return "push ebp\nmov ebp, esp\nsub esp, 16\nmov dword ptr " + AI + ", 0\n" +
           (ASetTotal ? "mov dword ptr " + AG + ", 5\n" : "") +
           AHead + "l: push dword ptr " + AG + "\npush ebp\ncall inc\n" + AAfter + keep(AS) + "mov ecx, " +
           AS + "\nmov " + AG + ", ecx\njmp u\nnop\nu: mov ecx, " + AI + "\nmov " + AT + ", ecx\nadd dword ptr " + AT +
           ", 1\nmov ecx, " + AT + "\nmov " + AI + ", ecx\ncmp dword ptr " + AI + ", 4\njl l\nmov edx, " + AG +
           "\nmov eax, edx\nmov esp, ebp\npop ebp\nret\n"
           "inc: push ebp\nmov ebp, esp\nsub esp, 8\nmov ecx, [ebp+12]\nmov [ebp-8], ecx\n"
           "add dword ptr [ebp-8], 1\nmov ecx, [ebp-8]\nmov [ebp-4], ecx\nmov eax, [ebp-4]\n"
           "mov esp, ebp\npop ebp\nret 8\n";
  };
  const std::string lowStack = "mov esp, " + Hex(small.StackLow + 12) + "\n";
  const TGuestAddr inStack = small.StackLow + 0x100, none = page + GuestLayout::PageSize;
  constexpr uint32_t kFaults = 0xFFFFFFFF;
  struct TCase {
    const char* Name;
    std::string Text;
    uint8_t Perm;       // of the page EBX points to
    uint32_t Eax;       // or kFaults
    std::string Fault;  // the faulting instruction
    uint32_t Kept;      // the word at [ebx+8] (EBX is the data page) afterwards
    TKVRFaultKind Kind = TKVRFaultKind::AccessViolation;
  } cases[] = {
      {"slots apart", loop("[ebp-8]", "[ebp-12]", "", ""), GuestPermRead | GuestPermWrite, 9, "", 0},
      {"the kept slot is the total", loop("[ebp-12]", "[ebp-12]", "", ""), GuestPermRead | GuestPermWrite, 9,
       "", 0},
      {"kept slot and total outside the stack", loop("[ebx+8]", "[ebx]", "", ""), GuestPermRead | GuestPermWrite, 9,
       "", 9},
      {"a nop between the call and the kept result", loop("[ebp-8]", "[ebp-12]", "", "nop\n"),
       GuestPermRead | GuestPermWrite, 9, "", 0},
      {"a kept slot that can be written but not read", loop("[ebx+8]", "[ebp-12]", "", ""), GuestPermWrite,
       kFaults, "mov ecx, [ebx+8]", 6},
      {"a kept slot that can be read but not written", loop("[ebx+8]", "[ebp-12]", "", ""), GuestPermRead, kFaults,
       "mov [ebx+8], eax", 0},
      {"a leaf whose frame falls below the stack", loop("[ebp-8]", "[ebp-12]", lowStack, ""),
       GuestPermRead | GuestPermWrite, kFaults, "push ebp", 0, TKVRFaultKind::StackOverflow},
      {"absolute slots", loop(word(page + 8), word(page), "", "", word(page + 12), word(page + 16)),
       GuestPermRead | GuestPermWrite, 9, "", 9},
      {"absolute slots inside the stack",
       loop(word(inStack), word(inStack + 4), "", "", word(inStack + 8), word(inStack + 12)), GuestPermRead | GuestPermWrite, 9, "", 0},
      {"an absolute kept slot without access",
       loop(word(none), "[ebp-12]", "", "", word(page + 12), word(page + 16)), GuestPermRead | GuestPermWrite, kFaults, keep(word(none)), 0},
      {"an absolute temporary without access",
       loop(word(page + 8), "[ebp-12]", "", "", word(page + 12), word(none + 4)), GuestPermRead | GuestPermWrite,
       kFaults, "mov " + word(none + 4) + ", ecx", 6},
      {"an absolute kept slot that can be read but not written", loop(word(page + 8), word(inStack + 4), "", ""),
       GuestPermRead, kFaults, keep(word(page + 8)), 0},
      {"an absolute temporary that can be read but not written",
       loop("[ebp-8]", "[ebp-12]", "", "", word(inStack), word(page + 16)), GuestPermRead, kFaults,
       "mov " + word(page + 16) + ", ecx", 0},
      {"an absolute total that can be read but not written",
       loop("[ebp-8]", word(page + 20), "", "", "[ebp-4]", "[ebp-16]", false), GuestPermRead, kFaults,
       "mov " + word(page + 20) + ", ecx", 0},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const TGuestAddr at = LoadAsm(Code(), tc.Text);
    Mem().Write<uint32_t>(page + 8, 0);
    Mem().Write<uint32_t>(page + 20, 5);  // (the total that the program does not set)
    Mem().SetGuestPerm(page, GuestLayout::PageSize, tc.Perm);
    small.R[EBX] = page;
    if (tc.Eax != kFaults) {
      EXPECT_EQ(small.Call(at), tc.Eax);
      EXPECT_EQ(small.R[ECX], 4u);
      EXPECT_EQ(small.R[ESP], small.StackTop);
    } else {
      EXPECT_TRUE(FaultsAtInstruction(small, at, tc.Kind, tc.Fault));
    }
    Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
    EXPECT_EQ(Mem().Read<uint32_t>(page + 8), tc.Kept);
  }
  EXPECT_EQ(Mem().Read<uint32_t>(page), 9u) << "the total outside the stack";
}

TEST_P(CpuProgram, RunsWhosePartsGoStraightOnToTheNextRunAsTheirInstructions) {
  // A whole inner loop of the escape-time iteration on EBP slots, as the code generator emits it:
  // the counter's test, the squares and their sum compared with 4.0 (an absolute word), then
  // t := zr*zr - zi*zi + cr, zi := 2.0*zr*zi + ci, zr := t, k := k + 1. Inside the run, the sum's
  // copy-step goes straight on to the float compare, the constant's store to the step that reads
  // it, the copy zr := t to the counter's update and each first square's copy-step to the
  // second's (in the test and in t's expression). Each program also runs with a nop at one of
  // those places, which ends the run there, so the rest runs by other handlers: the registers,
  // flags, slots and x87 state must agree with the run's, and the turns and zr, zi with the host's
  // single-precision arithmetic.
  const TGuardedPage guarded;
  const TGuestAddr four = guarded.Page + 64;
  const float kFour = 4.0f;
  Mem().WriteBytes(four, &kFour, 4);
  const auto copyStep = CopyStepAsm;
  auto program = [&](uint32_t ACr, uint32_t ACi, int ASplit) {
    const char* nop[5] = {"", "", "", "", ""};
    if (ASplit >= 0) nop[ASplit] = "nop\n";
    return "push ebp\nmov ebp, esp\nsub esp, 80\nmov dword ptr [ebp-4], 0\nmov dword ptr [ebp-8], 0\n"
           "mov dword ptr [ebp-12], 0\nmov dword ptr [ebp-16], " + Hex(ACr) + "\nmov dword ptr [ebp-20], " +
           Hex(ACi) + "\nhead: cmp dword ptr [ebp-4], 20\njge out\n" + copyStep(8, 24, "fmul", 8) + nop[3] +
           copyStep(12, 28, "fmul", 12) + copyStep(24, 32, "fadd", 28) + nop[0] +
           "fld dword ptr [ebp-32]\nfcomp dword ptr [" + Hex(four) + "]\nfnstsw ax\nsahf\nja out\njmp body\n"
           "body: " + copyStep(8, 36, "fmul", 8) + nop[4] + copyStep(12, 40, "fmul", 12) + copyStep(36, 44, "fsub", 40) +
           copyStep(44, 48, "fadd", 16) + "mov ecx, [ebp-48]\nmov [ebp-52], ecx\n"
           "mov dword ptr [ebp-56], 0x40000000\n" + nop[1] +
           "fld dword ptr [ebp-56]\nfmul dword ptr [ebp-8]\nfstp dword ptr [ebp-56]\n" + copyStep(56, 60, "fmul", 12) +
           copyStep(60, 64, "fadd", 20) + "mov ecx, [ebp-64]\nmov [ebp-12], ecx\n"
           "mov ecx, [ebp-52]\nmov [ebp-8], ecx\n" + nop[2] +
           "mov ecx, [ebp-4]\nmov [ebp-68], ecx\nadd dword ptr [ebp-68], 1\nmov ecx, [ebp-68]\nmov [ebp-4], ecx\n"
           "jmp head\nout: mov edx, [ebp-8]\nmov esi, [ebp-12]\nmov edi, [ebp-32]\nmov eax, [ebp-4]\n"
           "mov esp, ebp\npop ebp\nret\n";
  };
  struct TCase {
    const char* Name;
    float Cr, Ci;
  } cases[] = {
      {"inside: all twenty turns", -0.5f, 0.25f},
      {"out after a few turns", 0.4f, 0.6f},
      {"out in the first turn's compare after one", 2.5f, 0.0f},
      {"a sum of exactly 4.0 stays in", -2.0f, 0.0f},
      {"inexact steps near the edge", -0.75f, 0.1f},
  };
  const uint32_t kFlags = FlagCF | FlagZF | FlagSF | FlagOF | FlagPF;
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    float zr = 0, zi = 0;
    uint32_t k = 0;
    while (k < 20 && zr * zr + zi * zi <= 4.0f) {
      const float t = zr * zr - zi * zi + tc.Cr;
      zi = 2.0f * zr * zi + tc.Ci;
      zr = t;
      ++k;
    }
    uint32_t regs[6][8] = {}, flags[6] = {}, sw[6] = {};
    for (int split = -1; split < 5; ++split) {
      SCOPED_TRACE(split);
      const TGuestAddr at =
          LoadAsm(Code(), program(std::bit_cast<uint32_t>(tc.Cr), std::bit_cast<uint32_t>(tc.Ci), split));
      Cpu.Fpu = TKVRFpu{};
      Cpu.SetEflags(0);
      Cpu.Call(at);
      std::memcpy(regs[split + 1], Cpu.R, sizeof regs[0]);
      flags[split + 1] = Cpu.Eflags() & kFlags;
      sw[split + 1] = Cpu.Fpu.StatusWord();
      EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
      EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
      EXPECT_EQ(Cpu.R[EAX], k);
      EXPECT_EQ(Cpu.R[EDX], std::bit_cast<uint32_t>(zr));
      EXPECT_EQ(Cpu.R[ESI], std::bit_cast<uint32_t>(zi));
      for (int r : {EAX, ECX, EDX, ESI, EDI}) EXPECT_EQ(regs[split + 1][r], regs[0][r]) << "register " << r;
      EXPECT_EQ(flags[split + 1], flags[0]);
      EXPECT_EQ(sw[split + 1], sw[0]) << std::hex << "status words";
    }
  }
}

TEST_P(CpuProgram, TwoCopyStepsInARowRunAsTheirInstructionsForEachPairOfOperations) {
  // A loop of three turns: t1 := a op1 b, t2 := c op2 d, a := t1 + t2 through temporaries, each a
  // copy-step. Inside the run the first copy-step goes straight on to the second one's code. Each
  // pair of the six single-precision operations runs as is and with a nop between the two (which
  // ends the run there): the slots must hold the host's single-precision results, and the
  // registers, flags and x87 state must agree.
  struct TOp {
    const char* Name;
    float (*Fn)(float, float);
  } ops[] = {
      {"fadd", [](float x, float y) { return x + y; }},  {"fmul", [](float x, float y) { return x * y; }},
      {"fsub", [](float x, float y) { return x - y; }},  {"fsubr", [](float x, float y) { return y - x; }},
      {"fdiv", [](float x, float y) { return x / y; }},  {"fdivr", [](float x, float y) { return y / x; }},
  };
  const float a0 = 1.25f, b = 0.3f, c = 2.5f, d = -1.7f;
  const uint32_t kFlags = FlagCF | FlagZF | FlagSF | FlagOF | FlagPF;
  for (const TOp& op1 : ops)
    for (const TOp& op2 : ops) {
      SCOPED_TRACE(std::string(op1.Name) + " then " + op2.Name);
      float a = a0, t1 = 0, t2 = 0;
      for (int k = 0; k < 3; ++k) {
        t1 = op1.Fn(a, b);
        t2 = op2.Fn(c, d);
        a = t1 + t2;
      }
      uint32_t regs[2][8] = {}, flags[2] = {}, sw[2] = {};
      for (int split = 0; split < 2; ++split) {
        SCOPED_TRACE(split);
        const std::string text =
            "push ebp\nmov ebp, esp\nsub esp, 48\nmov dword ptr [ebp-4], 0\nmov dword ptr [ebp-8], " +
            Hex(std::bit_cast<uint32_t>(a0)) + "\nmov dword ptr [ebp-12], " + Hex(std::bit_cast<uint32_t>(b)) +
            "\nmov dword ptr [ebp-16], " + Hex(std::bit_cast<uint32_t>(c)) + "\nmov dword ptr [ebp-20], " +
            Hex(std::bit_cast<uint32_t>(d)) + "\nhead: cmp dword ptr [ebp-4], 3\njge out\n" +
            CopyStepAsm(8, 24, op1.Name, 12) + (split ? "nop\n" : "") + CopyStepAsm(16, 28, op2.Name, 20) +
            CopyStepAsm(24, 32, "fadd", 28) + "mov ecx, [ebp-32]\nmov [ebp-8], ecx\n"
            "mov ecx, [ebp-4]\nmov [ebp-36], ecx\nadd dword ptr [ebp-36], 1\nmov ecx, [ebp-36]\nmov [ebp-4], ecx\n"
            "jmp head\nout: mov edx, [ebp-24]\nmov esi, [ebp-28]\nmov edi, [ebp-8]\nmov eax, [ebp-4]\n"
            "mov esp, ebp\npop ebp\nret\n";
        const TGuestAddr at = LoadAsm(Code(), text);
        Cpu.Fpu = TKVRFpu{};
        Cpu.SetEflags(0);
        Cpu.Call(at);
        std::memcpy(regs[split], Cpu.R, sizeof regs[0]);
        flags[split] = Cpu.Eflags() & kFlags;
        sw[split] = Cpu.Fpu.StatusWord();
        EXPECT_EQ(Cpu.R[ESP], Cpu.StackTop);
        EXPECT_EQ(Cpu.Fpu.Empty, 0xFF);
        EXPECT_EQ(Cpu.R[EAX], 3u);
        EXPECT_EQ(Cpu.R[EDX], std::bit_cast<uint32_t>(t1));
        EXPECT_EQ(Cpu.R[ESI], std::bit_cast<uint32_t>(t2));
        EXPECT_EQ(Cpu.R[EDI], std::bit_cast<uint32_t>(a));
      }
      for (int r : {EAX, ECX, EDX, ESI, EDI}) EXPECT_EQ(regs[1][r], regs[0][r]) << "register " << r;
      EXPECT_EQ(flags[1], flags[0]);
      EXPECT_EQ(sw[1], sw[0]) << std::hex << "status words";
    }
}

TEST_P(CpuProgram, StoresOfEachSizeThroughAPointerNearTheFrameSlotsAreSeenByTheNextReadOfTheSlot) {
  // A loop that keeps its counter in [ebp-4] and a sum in [ebp-8] and stores 0x30 bytes, words
  // or dwords each turn through a pointer read from memory (so nothing tells where it points):
  // the frame pointer plus an offset, a data address, or a page with no access (the store then
  // faults in the loop's first turn, with the frame as the turns before left it). A store that
  // starts below a slot and reaches into it, or starts inside one, changes what the next read of
  // that slot gives; one beside the slots, or off the stack, leaves them alone.
  const TGuardedPage guarded;
  const TGuestAddr slot = guarded.Page, data = guarded.Page + 64, closed = guarded.Page + GuestLayout::PageSize;
  struct TSize {
    const char* Store;
    int Bytes;
  } sizes[] = {{"mov byte ptr [edx], 0x30", 1}, {"mov word ptr [edx], 0x3030", 2}, {"mov dword ptr [edx], 0x30303030", 4}};
  struct TCase {
    const char* Name;
    TGuestAddr Base;  // 0: the frame pointer
    int32_t Offset;
    bool Ends;  // the store's last byte (not its first) at Offset
  } cases[] = {
      {"off the stack", data, 0, false},
      {"a page with no access", closed, 0, false},
      {"the counter's low byte", 0, -4, false},
      {"the counter's top byte", 0, -1, false},
      {"from the slot below the sum into its low byte", 0, -8, true},
      {"the sum's second byte", 0, -7, false},
      {"the slot below the sum, up to its end", 0, -9, true},
      {"the lowest slot", 0, -16, false},
      {"above the frame pointer", 0, 0, false},
  };
  for (const TSize& sz : sizes) {
    const TGuestAddr at = LoadAsm(Code(), R"(
      push ebp
      mov ebp, esp
      sub esp, 16
      push dword ptr [ebp]
      cmp esi, 0
      jnz have
      lea esi, [ebp+edi]
      jmp keep
have: add esi, edi
keep: mov [)" + Hex(slot) + R"(], esi
      mov dword ptr [ebp-4], 0
      mov dword ptr [ebp-8], 0
      mov dword ptr [ebp-12], 0
      mov dword ptr [ebp-16], 0
next: mov ecx, [ebp-4]
      cmp ecx, 20
      jge out
      add [ebp-8], ecx
      mov edx, [)" + Hex(slot) + R"(]
      )" + sz.Store + R"(
      mov eax, [ebp-8]
      add ebx, eax
      mov ecx, [ebp-4]
      add ecx, 1
      mov [ebp-4], ecx
      jmp next
out:  mov eax, [ebp-8]
      mov ecx, [ebp-12]
      mov edx, [ebp-16]
      pop dword ptr [ebp]
      mov esp, ebp
      pop ebp
      ret
)");
    for (const TCase& tc : cases) {
      SCOPED_TRACE(std::string(sz.Store) + ", " + tc.Name);
      Mem().Write<uint32_t>(data, 0);
      // The frame's 16 bytes below the frame pointer and 4 above (index = offset + 16), as the
      // guest runs.
      uint8_t frame[20] = {};
      auto rd = [&](int AOff) {
        uint32_t v;
        std::memcpy(&v, frame + 16 + AOff, 4);
        return v;
      };
      auto wr = [&](int AOff, uint32_t v) { std::memcpy(frame + 16 + AOff, &v, 4); };
      const bool faults = tc.Base == closed;
      const int32_t offset = tc.Ends ? tc.Offset - (sz.Bytes - 1) : tc.Offset;
      uint32_t sums = 0;  // of the sum as each turn reads it after its store
      for (int turns = 0; int32_t(rd(-4)) < 20 && !faults; ++turns) {
        ASSERT_LT(turns, 20);
        wr(-8, rd(-8) + rd(-4));
        if (!tc.Base) std::memset(frame + 16 + offset, 0x30, size_t(sz.Bytes));
        sums += rd(-8);
        wr(-4, rd(-4) + 1);
      }
      Cpu.R[EBX] = 0;
      Cpu.R[ESI] = tc.Base;
      Cpu.R[EDI] = uint32_t(offset);
      const uint32_t esp = Cpu.R[ESP];
      const TGuestAddr ebp = esp - 8;  // (the frame pointer the code sets)
      try {
        Cpu.Call(at);
        EXPECT_FALSE(faults) << "no fault";
        EXPECT_EQ(Cpu.R[EAX], rd(-8));
        EXPECT_EQ(Cpu.R[EBX], sums);
        EXPECT_EQ(Cpu.R[ECX], rd(-12));
        EXPECT_EQ(Cpu.R[EDX], rd(-16));
        EXPECT_EQ(Mem().Read<uint32_t>(data), tc.Base == data ? (0x30303030u & (0xFFFFFFFFu >> (32 - 8 * sz.Bytes))) : 0u);
      } catch (const EKVRScriptFault& e) {
        ASSERT_TRUE(faults) << e.what();
        EXPECT_EQ(e.Kind(), TKVRFaultKind::AccessViolation) << e.what();
        const std::vector<uint8_t> fault = test::Assemble(sz.Store, e.Eip());
        std::vector<uint8_t> there(fault.size());
        Mem().ReadBytes(e.Eip(), there.data(), uint32_t(there.size()));
        EXPECT_EQ(there, fault) << e.what();
        // The turn's add went to the sum before the store; the counter and the other slots
        // hold what the code stored.
        EXPECT_EQ(Mem().Read<uint32_t>(ebp - 4), 0u);
        EXPECT_EQ(Mem().Read<uint32_t>(ebp - 8), 0u);
        Cpu.R[ESP] = esp;
      }
    }
  }
}

TEST_P(CpuProgram, LoopsReadTheirCounterAsItsSlotHoldsItFromEveryWayIn) {
  // A loop whose head reads its counter's slot first, entered in turn from a fall-through that
  // has just stored the slot from a register, from a jump after a store of a constant, from the
  // return of a call, and from a jump after a store through a pointer that may have changed the
  // slot. Each turn adds the counter to a sum and stores it at the next word of a table that
  // ends at a page with no access: a short table faults in the loop, with the slots and the
  // table as the turns before left them.
  const TGuardedPage guarded;
  const TGuestAddr end = guarded.Page + GuestLayout::PageSize, where = guarded.Page;
  struct TWay {
    const char* Name;
    uint32_t Way;
  } ways[] = {{"falling through", 0}, {"a jump after a constant", 1}, {"a call's return", 2},
              {"a jump after a store through a pointer", 3}};
  struct TCase {
    const char* Name;
    uint32_t Words;  // words of the table before the page's end
  } cases[] = {{"the table holds every turn", 40}, {"the table ends in the loop", 5}};
  const TGuestAddr at = LoadAsm(Code(), R"(
      push ebp
      mov ebp, esp
      sub esp, 16
      mov dword ptr [ebp-8], 0
      mov eax, 3
      cmp edi, 1
      je konst
      cmp edi, 2
      je bycall
      cmp edi, 3
      je byptr
      mov [ebp-4], eax
      jmp head
konst: mov dword ptr [ebp-4], 3
      jmp head
byptr: mov dword ptr [ebp-4], 1
      mov edx, [)" + Hex(where) + R"(]
      mov dword ptr [edx], 3
      jmp head
bycall: mov dword ptr [ebp-4], 3
      call nothing
head: mov ecx, [ebp-4]
      add [ebp-8], ecx
      mov edx, [ebp-8]
      mov [esi], edx
      add esi, 4
      add ecx, 1
      mov [ebp-4], ecx
      cmp ecx, 30
      jl head
      mov eax, [ebp-8]
      mov esp, ebp
      pop ebp
      ret
nothing: ret
)");
  for (const TWay& w : ways)
    for (const TCase& tc : cases) {
      SCOPED_TRACE(std::string(w.Name) + ", " + tc.Name);
      const TGuestAddr table = end - 4 * tc.Words;
      std::vector<uint32_t> want;
      uint32_t sum = 0;
      for (uint32_t c = 3; c < 30; ++c) want.push_back(sum += c);
      const bool faults = want.size() > tc.Words;
      const uint32_t esp = Cpu.R[ESP];
      const TGuestAddr ebp = esp - 8;
      // (the pointer of way 3 points at the counter's slot)
      Mem().Write<uint32_t>(where, ebp - 4);
      Cpu.R[EDI] = w.Way;
      Cpu.R[ESI] = table;
      try {
        Cpu.Call(at);
        EXPECT_FALSE(faults) << "no fault";
        EXPECT_EQ(Cpu.R[EAX], want.back());
        EXPECT_EQ(Cpu.R[ECX], 30u);
      } catch (const EKVRScriptFault& e) {
        ASSERT_TRUE(faults) << e.what();
        EXPECT_EQ(e.Kind(), TKVRFaultKind::AccessViolation) << e.what();
        EXPECT_EQ(Mem().Read<uint32_t>(ebp - 4), 3 + tc.Words);
        EXPECT_EQ(Mem().Read<uint32_t>(ebp - 8), want[tc.Words]);
        Cpu.R[ESP] = esp;
      }
      const size_t stored = std::min<size_t>(want.size(), tc.Words);
      for (size_t k = 0; k < stored; ++k) EXPECT_EQ(Mem().Read<uint32_t>(table + 4 * uint32_t(k)), want[k]) << k;
    }
}

TEST_P(CpuProgram, ReturnsGoWhereThePoppedAddressSaysWithOrWithoutTheirCallsPairOnTop) {
  // The return goes where EDX says: c2, c1 right after the call, or no instruction. ECX picks
  // whether it returns from a translated call, whose callee f replaces the return address, or
  // from the entry with no call under it.
  const TGuestAddr start = LoadAsm(Code(), R"(
start:  cmp ecx, 0
        je direct
        call f
c1:     add eax, 1
        ret
direct: push edx
        ret
f:      mov [esp], edx
        ret
c2:     add eax, 2
        ret
)");
  // (offsets of c1 and c2, and of the returns that pop EDX: direct's and f's)
  constexpr uint32_t C1 = 10, DirectRet = 15, CalleeRet = 19, C2 = 20;
  const struct {
    uint32_t To, Result;  // 0: a fault
  } cases[] = {{start + C2, 12}, {start + C1, 11}, {0xFFFFFFFFu, 0}, {0, 0}, {start + C2 + 1, 0}, {start + C1, 11}};
  const uint32_t esp = Cpu.R[ESP];
  for (uint32_t call : {0u, 1u})
    for (const auto& tc : cases) {
      SCOPED_TRACE(testing::Message() << "call " << call << ", to 0x" << std::hex << tc.To);
      Cpu.R[ECX] = call;
      Cpu.R[EDX] = tc.To;
      Cpu.R[EAX] = 10;
      if (tc.Result == 0) {
        EXPECT_TRUE(FaultsAt(Cpu, start, TKVRFaultKind::BadTarget, start + (call ? CalleeRet : DirectRet)));
      } else {
        EXPECT_EQ(Cpu.Call(start), tc.Result);
      }
      EXPECT_EQ(Cpu.R[ESP], esp);
    }
  if (GetParam()) {
    EXPECT_NE(Code().Find(start)->Translation(Cpu), nullptr);
  }
}

TEST_P(CpuProgram, LoopsOfCallsWhoseCalleesMoveEspGoOnFromTheEspTheyLeave) {
  // A loop of calls with one argument, on a small stack. The callee pops it (ESP as it was
  // before the push); or returns 4 bytes lower each time, which overflows the stack once the
  // loop has gone deep enough, at the callee's first push (whose room its callers test with
  // their own pushes); or 4 bytes higher. Run from high up, and from a few words above the limit.
  TKVRCpu small(0x2000);
  const uint32_t low = small.StackLow, top = small.StackTop;
  constexpr uint32_t count = 100;
  const struct {
    const char* Name;
    const char* Callee;
    int32_t Moves;  // bytes ESP moves per call
  } callees[] = {
      {"pops its argument", "f: ret 4", 0},
      {"leaves a word more", "f: push ebp\nmov ebp, esp\npop ebp\npop edx\npush ecx\npush edx\nret 4", -4},
      {"pops a word more", "f: pop edx\nadd esp, 8\npush edx\nret", 4},
  };
  for (const auto& tc : callees)
    for (uint32_t start : {top - 0x800, low + 0x40, low + 0x44, low + 0x48}) {
      SCOPED_TRACE(testing::Message() << tc.Name << ", from " << Hex(start - low));
      const TGuestAddr at = LoadAsm(Code(), "mov edi, esp\nmov esp, " + Hex(start) + R"(
      push ebp
      mov ebp, esp
      mov ecx, 100
l:    push ecx
      call f
      sub ecx, 1
      jnz l
      mov eax, esp
      mov esp, ebp
      pop ebp
      mov esp, edi
      ret
)" + tc.Callee + "\n");
      // ESP at l in turn k is b + Moves * k; a callee that leaves a word more overflows in the
      // first turn whose push ebp would go below the limit, with each turn's ECX above.
      const uint32_t b = start - 4;
      const uint32_t deep = tc.Moves < 0 ? (b - low - 12) / 4 + 1 : count;
      for (uint32_t a = low; a < b; a += 4) Mem().Write<uint32_t>(a, 0xDEADBEEF);
      if (deep >= count) {
        EXPECT_EQ(small.Call(at), b + uint32_t(tc.Moves * int32_t(count)));
      } else {
        try {
          small.Call(at);
          ADD_FAILURE() << "no fault";
        } catch (const EKVRScriptFault& e) {
          EXPECT_EQ(e.Kind(), TKVRFaultKind::StackOverflow) << e.what();
          EXPECT_EQ(Mem().Read<uint8_t>(e.Eip()), 0x55) << "fault at " << Hex(e.Eip() - at);  // push ebp
        }
        for (uint32_t j = 0; j <= deep; ++j) EXPECT_EQ(Mem().Read<uint32_t>(b - 4 * j - 4), count - j) << j;
      }
    }
}

TEST_P(CpuProgram, ComparesWhoseFlagsOnlyAReturnReadsLeaveThemWhereTheReturnGoes) {
  // f(x) = x below 2, else 2x, with the compiler's shared end: the way below 2 keeps the
  // compare's flags to the return, the other the add's. Called from the host, from a caller that
  // returns with the flags f leaves, and from one that does not; EAX and the flags as the
  // interpreter leaves them.
  const TGuestAddr start = LoadAsm(Code(), R"(
start:  cmp ecx, 1
        je reads
        push dword ptr [esp+4]
        call f
        add eax, 1000
        ret 4
reads:  push dword ptr [esp+4]
        call f
        ret 4
f:      push ebp
        mov ebp, esp
        sub esp, 4
        cmp dword ptr [ebp+8], 2
        jge big
        mov ecx, [ebp+8]
        mov [ebp-4], ecx
        jmp done
big:    mov ecx, [ebp+8]
        add ecx, ecx
        mov [ebp-4], ecx
done:   mov eax, [ebp-4]
        mov esp, ebp
        pop ebp
        ret 4
)");
  uint32_t F = 0;  // (f's offset: its push ebp; mov ebp, esp)
  while (F < 0x40 && !(Mem().Read<uint8_t>(start + F) == 0x55 && Mem().Read<uint16_t>(start + F + 1) == 0xE589)) ++F;
  ASSERT_LT(F, 0x40u);
  constexpr uint32_t Flags = 0x8D5;  // CF, PF, AF, ZF, SF, OF
  for (uint32_t x : {1u, 2u, 0u, 0xFFFFFFFBu, 0x80000001u, 0x7FFFFFFFu, 0x40000000u, 1u})
    for (int caller : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "x " << Hex(x) << ", caller " << caller);
      // (each run starts with flags other than those the one before left)
      auto run = [&](bool ATranslated, uint32_t AFlags) {
        KVRSetTranslation(ATranslated);
        Cpu.SetEflags(AFlags);
        Cpu.R[ECX] = uint32_t(caller);
        const uint32_t eax = caller == 0 ? Cpu.Call(start + F, {x}) : Cpu.Call(start, {x});
        return std::pair<uint32_t, uint32_t>{eax, Cpu.Eflags() & Flags};
      };
      const auto want = run(false, 0), got = run(GetParam(), ~want.second & Flags);
      EXPECT_EQ(got.first, want.first);
      EXPECT_EQ(got.second, want.second) << std::hex << got.second << " against " << want.second;
    }
  KVRSetTranslation(GetParam());
  if (GetParam()) {
    EXPECT_NE(Code().Find(start)->Translation(Cpu), nullptr);
  }
}

TEST_P(CpuProgram, AddsOfARegisterToMemoryWhoseFlagsOnlyAReturnReadsLeaveThemWhereTheReturnGoes) {
  // f(x, y) = x below 2, else x + y (or x - y) worked out in a frame slot, whose register operand
  // the next move overwrites, falling into the compiler's shared end. Called from the host, from
  // a caller that returns with the flags f leaves, and from one that does not; EAX and the flags
  // as the interpreter leaves them.
  for (const char* op : {"add", "sub"}) {
    SCOPED_TRACE(op);
    const TGuestAddr start = LoadAsm(Code(), std::string(R"(
start:  cmp ecx, 1
        je reads
        push dword ptr [esp+8]
        push dword ptr [esp+8]
        call f
        add eax, 1000
        ret 8
reads:  push dword ptr [esp+8]
        push dword ptr [esp+8]
        call f
        ret 8
f:      push ebp
        mov ebp, esp
        sub esp, 8
        cmp dword ptr [ebp+8], 2
        jge big
        mov ecx, [ebp+8]
        mov [ebp-4], ecx
        jmp done
big:    mov ecx, [ebp+8]
        mov [ebp-8], ecx
        mov ecx, [ebp+12]
        )") + op + R"( [ebp-8], ecx
        mov ecx, [ebp-8]
        mov [ebp-4], ecx
done:   mov eax, [ebp-4]
        mov esp, ebp
        pop ebp
        ret 8
)");
    uint32_t F = 0;  // (f's offset: its push ebp; mov ebp, esp)
    while (F < 0x40 && !(Mem().Read<uint8_t>(start + F) == 0x55 && Mem().Read<uint16_t>(start + F + 1) == 0xE589)) ++F;
    ASSERT_LT(F, 0x40u);
    constexpr uint32_t Flags = 0x8D5;  // CF, PF, AF, ZF, SF, OF
    const std::pair<uint32_t, uint32_t> args[] = {{1, 7},          {2, 3},          {0x7FFFFFFF, 1}, {0x40000000, 0x80000000},
                                                  {5, 0xFFFFFFFB}, {5, 5},          {0x0F, 0x01},    {0x10, 0x11},
                                                  {0xFFFFFFFF, 2}, {0x7FFFFFF0, 0x7FFFFFFF}};
    for (const auto& xy : args)
      for (int caller : {0, 1, 2}) {
        const uint32_t x = xy.first, y = xy.second;
        SCOPED_TRACE(testing::Message() << "x " << Hex(x) << ", y " << Hex(y) << ", caller " << caller);
        // (each run starts with flags other than those the one before left, and with a record
        // whose fields hold none of f's operands)
        auto run = [&](bool ATranslated, uint32_t AFlags) {
          KVRSetTranslation(ATranslated);
          Cpu.FlB = Cpu.FlRes = ~y;
          Cpu.SetEflags(AFlags);
          Cpu.R[ECX] = uint32_t(caller);
          const uint32_t eax = caller == 0 ? Cpu.Call(start + F, {x, y}) : Cpu.Call(start, {x, y});
          return std::pair<uint32_t, uint32_t>{eax, Cpu.Eflags() & Flags};
        };
        const auto want = run(false, 0), got = run(GetParam(), ~want.second & Flags);
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second) << std::hex << got.second << " against " << want.second;
      }
    KVRSetTranslation(GetParam());
    if (GetParam()) {
      EXPECT_NE(Code().Find(start)->Translation(Cpu), nullptr);
    }
  }
}

// Runs ASpin on a script thread until it has written 1 to AStarted, then requests a stop: the fault
// the thread ended with, or none where it ended otherwise.
std::optional<EKVRScriptFault> StoppedFault(TGuestAddr ASpin, TGuestAddr AStarted) {
  Mem().Write<uint32_t>(AStarted, 0);
  TKVRScriptThread t(ASpin);
  t.Start();
  while (Mem().Read<uint32_t>(AStarted) == 0 && !t.Finished()) std::this_thread::yield();
  t.RequestStop();
  t.Join();
  if (!t.Failed()) return std::nullopt;
  try {
    std::rethrow_exception(t.Error());
  } catch (const EKVRScriptFault& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

TEST_P(CpuThreads, StopRequestEndsLoopsOfCallsAtTheirJumpsOrCalls) {
  // As above; the instructions that may honour the request, by their offsets, translated and on
  // the interpreter (which tests at every call and return too).
  const TGuestAddr started = Mem().Alloc(16);
  struct TCase {
    const char* Name;
    const char* Text;
    std::vector<uint32_t> Translated, Interpreted;
  } cases[] = {
      // A callee that returns with no call on the way: the jump back honours it.
      {"calls of a callee that returns", "l: call f\njmp l\nf: add eax, 1\nret", {15}, {10, 15, 20}},
      // A callee that loops: its jump back.
      {"call of a callee that loops", "l: call f\nf: add eax, 1\njmp f", {18}, {10, 18}},
      // A callee that drops its return address and calls itself: no jump, the calls honour it.
      {"calls that never return", "l: call f\nf: pop ecx\ncall f", {10, 16}, {10, 16}},
      // Two that call each other so: at least one of the calls honours it.
      {"calls of each other that never return", "l: call f\nf: pop ecx\ncall g\ng: pop ecx\ncall f", {10, 16, 22},
       {10, 16, 22}},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    std::string text = tc.Text;
    text.insert(text.find("l: "), "mov dword ptr [" + Hex(started) + "], 1\n");
    const TGuestAddr spin = LoadAsm(Code(), text);
    const std::optional<EKVRScriptFault> e = StoppedFault(spin, started);
    ASSERT_TRUE(e) << "no fault";
    EXPECT_EQ(e->Kind(), TKVRFaultKind::Stopped) << e->what();
    const std::vector<uint32_t>& at = GetParam() ? tc.Translated : tc.Interpreted;
    EXPECT_NE(std::find(at.begin(), at.end(), e->Eip() - spin), at.end()) << "at offset " << e->Eip() - spin;
  }
  Mem().Free(started);
}

// The loop of a compiled `while (n > 0) and (a * a + b * b <= lim) do begin t := a * a - b * b + c;
// b := 2.0 * a * b + e; a := t; end` on frame slots, whose temporaries each turn stores and the next
// turn replaces: where the loop ends at its count, at its compare (either way round in the first
// turn or a later one), at a result that turns special in a later turn (an overflow, then infinity
// less infinity; a denormal; an underflow over turns), or before its first turn with temporaries
// that hold NaN, denormal and infinite bits, the run ends as the interpreter ends it: every slot,
// every status bit, TOP and the tags, AX. Both the host's AVX forms and the SSE forms alone.
TEST_P(CpuProgram, LoopsWhoseTemporariesEachTurnReplacesEndWithEverySlotAsTheInterpreterLeavesIt) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00, frame = data + 0x80;
  // slots (below the frame): n 4, a 8, b 12, c 16, e 20, lim 24, t 28, temporaries 32..72
  auto step = [](int AA, int AT, const char* AOp, int AY) { return CopyStepAsm(AA, AT, AOp, AY); };
  const std::string text = "    push ebp\n    mov ebp, " + Hex(frame) + "\n" +
                           "1:  cmp dword ptr [ebp-4], 0\n    je 3f\n    sub dword ptr [ebp-4], 1\n" +
                           step(8, 32, "fmul", 8) + step(12, 36, "fmul", 12) + step(32, 40, "fadd", 36) +
                           "    fld dword ptr [ebp-40]\n    fcomp dword ptr [ebp-24]\n    fnstsw ax\n    sahf\n"
                           "    ja 4f\n    jmp 5f\n4:  jmp 3f\n5:\n" +
                           step(8, 44, "fmul", 8) + step(12, 48, "fmul", 12) + step(44, 52, "fsub", 48) +
                           step(52, 56, "fadd", 16) + "    mov ecx, [ebp-56]\n    mov [ebp-28], ecx\n" +
                           "    mov dword ptr [ebp-60], 0x40000000\n    fld dword ptr [ebp-60]\n"
                           "    fmul dword ptr [ebp-8]\n    fstp dword ptr [ebp-60]\n" +
                           step(60, 64, "fmul", 12) + step(64, 68, "fadd", 20) +
                           "    mov ecx, [ebp-68]\n    mov [ebp-12], ecx\n    mov ecx, [ebp-28]\n    mov [ebp-8], ecx\n"
                           "    jmp 1b\n3:  fnstsw ax\n    pop ebp\n    ret\n";
  uint32_t size = 0;
  const TGuestAddr code = LoadAsm(Code(), text, &size);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::ldexp(1.0f, -130);
  struct TCase {
    const char* Name;
    uint32_t Turns;
    float A, B, C, E, Lim;
    bool Garbage;  // the temporaries start as NaN, denormal and infinite bits
  } cases[] = {
      {"the count ends it", 5, 0.1f, 0.2f, -0.3f, 0.25f, 4.0f, false},
      {"the compare ends it in the first turn", 9, 1.5f, 1.5f, 1, 1, 4.0f, false},
      {"the compare ends it in a later turn", 50, 0, 0, 0.4f, 0.3f, 4.0f, false},
      {"the compare never ends it", 7, 0.1f, 0.1f, 0.1f, 0.1f, inf, false},
      {"an overflow, then infinity less infinity", 6, 1e10f, 0, 0, 0, inf, false},
      // (the NaN of the third turn hands over after the turn's first steps, and the count ends
      // the loop before they run again)
      {"infinity times zero in the last turn", 3, 1e10f, 1e10f, 0, 0, inf, false},
      {"infinity times zero in a turn before the last", 5, 1e10f, 1e10f, 0, 0, inf, false},
      {"a denormal square in a later turn", 6, 1e-10f, 0, 0, 0, inf, false},
      {"a denormal square in the first turn", 6, 1e-20f, 0.5f, 0, 0, inf, false},
      {"a NaN addend", 4, 0.5f, 0.5f, nan, 0, inf, false},
      {"no turn, temporaries of special bits", 0, 0.5f, 0.5f, 0, 0, 4.0f, true},
      {"the first compare ends it, temporaries of special bits", 3, 2, 2, 0, 0, 4.0f, true},
      {"the count ends it, temporaries of special bits", 3, 0.25f, 0.5f, 0.1f, 0.1f, 4.0f, true},
  };
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const TCase& tc : cases) {
      SCOPED_TRACE(std::string(tc.Name) + (sse ? " (SSE forms)" : ""));
      auto set = [&] {
        Mem().Fill(data, 0, 0x100);
        if (tc.Garbage) {
          const uint32_t bits[] = {0x7FC00001u, 0x00000005u, 0x7F800000u, 0xFF800000u, 0x80000003u, 0x7FA00000u};
          for (int off = 32; off <= 72; off += 4) Mem().Write<uint32_t>(frame - uint32_t(off), bits[(off / 4) % 6]);
        }
        for (auto [off, v] : {std::pair{8, tc.A}, {12, tc.B}, {16, tc.C}, {20, tc.E}, {24, tc.Lim}})
          Mem().WriteBytes(frame - uint32_t(off), &v, 4);
        Mem().Write<uint32_t>(frame - 4, tc.Turns);
        Cpu.R[EAX] = 0x12345678;
      };
      const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data),
                       got = EndOfSingles(Cpu, code, GetParam(), set, data);
      EXPECT_EQ(want.Fault, "");
      ExpectSameEnd(got, want);
    }
  }
  KVRSetTranslation(GetParam());
  Code().FreeCode(code, size);
}

// What a call of a program leaves: its result, the eight registers, 64 data bytes and the fault
// (kind and offset from the entry), on the interpreter or translated. Each run loads the program
// afresh, so that the translated run starts from a fresh translation.
struct TCallEnd {
  uint32_t Result = 0;
  uint32_t R[8] = {};
  std::vector<uint8_t> Data = std::vector<uint8_t>(64);
  int Kind = -1;  // of the fault, if any
  std::string Fault;
  bool Translated = false;  // the program's block has a translation
};
TCallEnd EndOfCall(TKVRCpu& ACpu, const std::string& AText, uint32_t AArg, TGuestAddr AData, bool ATranslated) {
  KVRSetTranslation(ATranslated);
  const TGuestAddr at = LoadAsm(Code(), AText);
  Mem().WriteBytes(AData, std::vector<uint8_t>(64).data(), 64);
  ACpu.R[ECX] = 0x0C0C0C0C;
  ACpu.R[EDX] = 0x0D0D0D0D;
  ACpu.R[EDI] = AData;
  TCallEnd end;
  try {
    end.Result = ACpu.Call(at, {AArg});
  } catch (const EKVRScriptFault& e) {
    end.Kind = int(e.Kind());
    end.Fault = Hex(uint32_t(e.Kind())) + " at " + Hex(e.Eip() - at);
  }
  for (int r = 0; r < 8; ++r) end.R[r] = ACpu.R[r];
  Mem().ReadBytes(AData, end.Data.data(), 64);
  end.Translated = Code().Find(at)->Translation(ACpu) != nullptr;
  return end;
}

// Runs AText on the interpreter and in the mode ATranslated, and expects it to end the same way
// there (fault, result, every register, the data) with ESP and EBP back at AEsp and AEbp. Returns
// the interpreter's end.
TCallEnd ExpectEndAsInterpreted(TKVRCpu& ACpu, const std::string& AText, uint32_t AArg, TGuestAddr AData, bool ATranslated,
                                uint32_t AEsp, uint32_t AEbp) {
  const TCallEnd want = EndOfCall(ACpu, AText, AArg, AData, false);
  const TCallEnd got = EndOfCall(ACpu, AText, AArg, AData, ATranslated);
  KVRSetTranslation(ATranslated);
  if (ATranslated) EXPECT_TRUE(got.Translated);
  EXPECT_EQ(got.Fault, want.Fault);
  EXPECT_EQ(got.Result, want.Result);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(got.R[r], want.R[r]) << "register " << r;
  EXPECT_TRUE(got.Data == want.Data) << "data";
  EXPECT_EQ(ACpu.R[ESP], AEsp);
  EXPECT_EQ(ACpu.R[EBP], AEbp);
  return want;
}

// A program run with each of its arguments; with the first it returns Result where one is given.
struct TCallCase {
  const char* Name;
  std::string Text;
  std::vector<uint32_t> Args;
  std::optional<uint32_t> Result;  // (none: a fault, or compared with the interpreter's alone)
};
// Each case, with each argument, ends as on the interpreter (ExpectEndAsInterpreted).
template <size_t N>
void ExpectCasesEndAsInterpreted(TKVRCpu& ACpu, const TCallCase (&ACases)[N], TGuestAddr AData, bool ATranslated) {
  const uint32_t esp = ACpu.R[ESP], ebp = ACpu.R[EBP];
  for (const TCallCase& tc : ACases) {
    for (uint32_t arg : tc.Args) {
      SCOPED_TRACE(std::string(tc.Name) + " " + Hex(arg));
      const TCallEnd want = ExpectEndAsInterpreted(ACpu, tc.Text, arg, AData, ATranslated, esp, ebp);
      if (tc.Result && arg == tc.Args.front()) EXPECT_EQ(want.Result, *tc.Result);
    }
  }
}

// Calls between frames of the compiler's shape (push ebp; mov ebp, esp; sub esp, n ... mov esp,
// ebp; pop ebp; ret n) end as the interpreter ends them: recursion below the host's room for call
// pairs, callees that move their return address or the caller's saved EBP, frames without a
// sub, calls through a pointer, callees that read and leave EAX and ECX, and faults, hand-overs
// and stack exhaustion inside a callee while the caller's registers are in flight.
TEST_P(CpuProgram, CallsBetweenCompilerFramesEndAsTheInterpreterEndsThem) {
  // fib keeps the compiler's temporaries and passes a static link; n arrives at [ebp+12].
  const std::string fib = R"(
fib:   push ebp
       mov ebp, esp
       sub esp, 12
       cmp dword ptr [ebp+12], 2
       jge rec
       mov ecx, [ebp+12]
       mov [ebp-4], ecx
       jmp fin
rec:   mov ecx, [ebp+12]
       mov [ebp-8], ecx
       sub dword ptr [ebp-8], 1
       push dword ptr [ebp-8]
       push dword ptr [ebp+8]
       call fib
       mov [ebp-12], eax
       mov ecx, [ebp+12]
       sub ecx, 2
       push ecx
       push dword ptr [ebp+8]
       call fib
       add eax, [ebp-12]
       mov [ebp-4], eax
fin:   mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 8
)";
  const std::string callFib = R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+8]
       push ebp
       call fib
       mov [edi], ecx
       mov esp, ebp
       pop ebp
       ret 4
)" + fib;
  const TCallCase cases[] = {
      {"recursion", callFib, {0, 1, 2, 10, 20}, std::nullopt},
      // g works on the EAX and ECX its caller left and leaves both for it: 2 * (7 + 2n) + 100.
      {"registers across the call", R"(
start: push ebp
       mov ebp, esp
       sub esp, 8
       mov ecx, [ebp+8]
       mov eax, 7
       push ebp
       call g
       add eax, ecx
       mov esp, ebp
       pop ebp
       ret 4
g:     push ebp
       mov ebp, esp
       sub esp, 4
       lea eax, [eax+ecx*2]
       mov ecx, eax
       add ecx, 100
       mov esp, ebp
       pop ebp
       ret 4
)",
       {0, 5, 0x7FFFFFF0},
       std::nullopt},
      // skip moves its return address past the 5 bytes of mov eax, 2: 1 + 10.
      {"return address moved", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, 1
       call skip
       mov eax, 2
       add eax, 10
       mov esp, ebp
       pop ebp
       ret 4
skip:  push ebp
       mov ebp, esp
       sub esp, 4
       add dword ptr [ebp+4], 5
       mov esp, ebp
       pop ebp
       ret
)",
       {0},
       11u},
      // lower moves the caller's saved EBP 8 down: the caller's [ebp-4] is then its [ebp-12].
      {"saved EBP moved", R"(
start: push ebp
       mov ebp, esp
       sub esp, 16
       mov dword ptr [ebp-4], 111
       mov dword ptr [ebp-12], 222
       call lower
       mov eax, [ebp-4]
       lea ebp, [ebp+8]
       mov esp, ebp
       pop ebp
       ret 4
lower: push ebp
       mov ebp, esp
       sub esp, 4
       sub dword ptr [ebp], 8
       mov esp, ebp
       pop ebp
       ret
)",
       {0},
       222u},
      // Frames without a sub end in pop ebp; ret alone; the call goes through a register.
      {"frames without locals, call through a pointer", R"(
start: push ebp
       mov ebp, esp
       push dword ptr [ebp+8]
       mov ecx, offset twice
       call ecx
       sub ecx, offset twice
       push eax
       call twice
       pop ebp
       ret 4
twice: push ebp
       mov ebp, esp
       mov eax, [ebp+8]
       add eax, eax
       pop ebp
       ret 4
)",
       {3, 0x40000000},
       std::nullopt},
      // The callee divides by its argument (zero: a fault inside it, with the caller's ECX
      // and EAX still only in the callee's hands) and reads through ECX (a bad pointer: a fault).
      {"faults in the callee", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       mov ecx, [ebp+8]
       mov eax, 1000
       push ebp
       call g
       mov esp, ebp
       pop ebp
       ret 4
g:     push ebp
       mov ebp, esp
       sub esp, 4
       xor edx, edx
       div ecx
       mov [edi], eax
       mov ecx, [ecx*4]
       mov esp, ebp
       pop ebp
       ret 4
)",
       {0, 7, 0x11000000},
       std::nullopt},
      // Recursion without an end runs off the stack inside a frame's set-up or a call's push.
      {"stack exhaustion", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+8]
       call down
       mov esp, ebp
       pop ebp
       ret 4
down:  push ebp
       mov ebp, esp
       sub esp, 20
       mov ecx, [ebp+8]
       add ecx, 1
       mov [edi], ecx
       push ecx
       call down
       mov esp, ebp
       pop ebp
       ret 4
)",
       {0},
       std::nullopt},
  };
  const TGuestAddr data = Mem().Alloc(64);
  ExpectCasesEndAsInterpreted(Cpu, cases, data, GetParam());
  // The recursion's results and the fault kinds say the programs ran as meant.
  EXPECT_EQ(EndOfCall(Cpu, callFib, 20, data, GetParam()).Result, 6765u);
  EXPECT_EQ(EndOfCall(Cpu, cases[5].Text, 0, data, GetParam()).Kind, int(TKVRFaultKind::DivideError));
  EXPECT_EQ(EndOfCall(Cpu, cases[5].Text, 7, data, GetParam()).Kind, int(TKVRFaultKind::AccessViolation));
  EXPECT_EQ(EndOfCall(Cpu, cases[6].Text, 0, data, GetParam()).Kind, int(TKVRFaultKind::StackOverflow));
  KVRSetTranslation(GetParam());
  Mem().Free(data);
}

// A stop request reaches a thread whose loop calls down a chain of translated frames: it ends
// with the stop fault, wherever in the chain the request found it.
TEST_P(CpuThreads, StopRequestEndsAThreadDeepInACallChain) {
  const TGuestAddr started = Mem().Alloc(4);
  Mem().Write<uint32_t>(started, 0);
  uint32_t size = 0;
  const TGuestAddr spin = LoadAsm(Code(), R"(
start: mov dword ptr [)" + Hex(started) + R"(], 1
l:     push 40
       call down
       jmp l
down:  push ebp
       mov ebp, esp
       sub esp, 8
       mov ecx, [ebp+8]
       cmp ecx, 0
       je fin
       sub ecx, 1
       push ecx
       call down
fin:   mov esp, ebp
       pop ebp
       ret 4
)", &size);
  TKVRScriptThread t(spin);
  t.Start();
  while (Mem().Read<uint32_t>(started) == 0 && !t.Finished()) std::this_thread::yield();
  t.RequestStop();
  t.Join();
  ASSERT_TRUE(t.Failed());
  try {
    std::rethrow_exception(t.Error());
  } catch (const EKVRScriptFault& e) {
    EXPECT_EQ(e.Kind(), TKVRFaultKind::Stopped) << e.what();
    EXPECT_LT(e.Eip() - spin, size) << e.what();
  }
  Mem().Free(started);
}

TEST_P(CpuProgram, LoopsOverAByteArrayEndAsTheirInstructionsOneByOne) {
  // The loops a byte array's code compiles to: a while loop storing a byte at each element it
  // visits with its counter's sum through a temporary, a for loop (up or down) storing one, and a
  // for loop testing the byte with je or jne whose taken way jumps back. Each runs with its frame
  // in the CPU's own stack and again with the frame in guest data, where the interpreter runs the
  // instructions one by one: the registers, the flags, the frame's slots, the array and the fault
  // must be the same (an address as an offset from the array's base). The array starts 64 bytes before a page without access; a case's element
  // may lie in the frame (a store into the loop's own slots), below EBP (the saved EBP lies in the
  // stack in both runs).
  const TGuardedPage guarded;
  const TGuestAddr end = guarded.Page + GuestLayout::PageSize, array = end - 64;
  const TGuestAddr outside = Mem().Alloc(512), outsideFrame = outside + 256;
  const TGuestAddr stackFrame = Cpu.StackTop - 8;  // EBP after the host call's push of EBP
  // j is [ebp-4], i [ebp-8], the temporaries lie below; `base` is the array's address.
  auto storeWhile = [](const char* ACond, uint32_t AFactor, int32_t AI, int32_t AJ, int32_t AK, int AByte) {
    return [=](TGuestAddr ABase) {
      return "mov dword ptr [ebp-8], " + std::to_string(AI) + "\nmov dword ptr [ebp-4], " + std::to_string(AJ) +
             "\nhead: cmp dword ptr [ebp-4], " + std::to_string(AK) + "\n" + ACond + " out\nlea ecx, [" +
             Hex(ABase) + "]\nmov eax, " + Hex(AFactor) +
             "\nmul dword ptr [ebp-4]\nadd ecx, eax\nmov [ebp-36], ecx\nmov ecx, [ebp-36]\nmov byte ptr [ecx], " +
             std::to_string(AByte) +
             "\nmov ecx, [ebp-4]\nmov [ebp-40], ecx\nmov ecx, [ebp-8]\nadd [ebp-40], ecx\nmov ecx, [ebp-40]\n"
             "mov [ebp-4], ecx\njmp head\nout:\n";
    };
  };
  // for i := from to k (by ±1): with AByte < 0 the byte's test counts the turns whose byte is not
  // the value (je) or is (jne) in [ebp-28].
  auto byteFor = [](const char* AStep, const char* ACond, int32_t AFrom, int32_t AK, const char* ATest, int AByte) {
    return [=](TGuestAddr ABase) {
      std::string body = "lea ecx, [" + Hex(ABase) +
                         "]\nmov eax, 1\nmul dword ptr [ebp-8]\nadd ecx, eax\nmov [ebp-20], ecx\n";
      if (ATest)
        body += "mov eax, [ebp-20]\ncmp byte ptr [eax], " + std::to_string(AByte) + "\n" + ATest +
                " endif\nadd dword ptr [ebp-28], 1\nendif: jmp head\n";
      else
        body += "mov ecx, [ebp-20]\nmov byte ptr [ecx], " + std::to_string(AByte) + "\njmp head\n";
      return "mov dword ptr [ebp-28], 0\nmov dword ptr [ebp-8], " + std::to_string(AFrom) +
             "\njmp cond\nhead: mov ecx, [ebp-8]\nmov [ebp-12], ecx\n" + AStep +
             " dword ptr [ebp-12], 1\nmov ecx, [ebp-12]\nmov [ebp-8], ecx\ncond: cmp dword ptr [ebp-8], " +
             std::to_string(AK) + "\n" + ACond + " out\n" + body + "out:\n";
    };
  };
  using TText = std::function<std::string(TGuestAddr)>;
  struct TCase {
    const char* Name;
    TText Text;
    int32_t Base;        // the array's base from the array (AtFrame: from EBP)
    bool AtFrame;
    const char* Fault;   // the faulting instruction, or none
    bool ReadOnly = false;  // the array's page allows reading alone
  } cases[] = {
      {"a while loop storing every third byte up to its bound", storeWhile("jg", 1, 3, 6, 60, 0), 0, false, nullptr},
      {"a while loop whose bound it never passes", storeWhile("jg", 1, 3, 70, 60, 0), 0, false, nullptr},
      {"a while loop going down while above its bound", storeWhile("jl", 1, -5, 60, 2, 7), 0, false, nullptr},
      {"a while loop on an unsigned bound", storeWhile("ja", 1, 7, 1, 63, 9), 0, false, nullptr},
      {"a while loop whose factor carries into EDX", storeWhile("jg", 0x80000001u, 2, 2, 40, 5), -2, false,
       nullptr},
      {"a while loop storing past the page", storeWhile("jg", 1, 5, 10, 200, 0), 0, false, "mov byte ptr [ecx], 0"},
      {"a while loop storing into a read-only page", storeWhile("jg", 1, 5, 10, 60, 0), 0, false,
       "mov byte ptr [ecx], 0", true},
      {"a while loop storing into its counter's slot", storeWhile("jg", 1, 1, 2, 60, 0x40), -4 - 2, true, nullptr},
      {"a while loop storing into its step's slot", storeWhile("jg", 1, 1, 2, 60, 3), -12, true, nullptr},
      {"a for loop storing each byte", byteFor("add", "jg", 2, 50, nullptr, 1), 0, false, nullptr},
      {"a for loop that runs no turn", byteFor("add", "jg", 51, 50, nullptr, 1), 0, false, nullptr},
      {"a for loop of one turn", byteFor("add", "jg", 50, 50, nullptr, 1), 0, false, nullptr},
      {"a for loop going down", byteFor("sub", "jl", 60, 3, nullptr, 4), 0, false, nullptr},
      {"a for loop storing past the page", byteFor("add", "jg", 2, 100, nullptr, 1), 0, false,
       "mov byte ptr [ecx], 1"},
      {"a for loop storing into a read-only page", byteFor("add", "jg", 2, 50, nullptr, 1), 0, false,
       "mov byte ptr [ecx], 1", true},
      {"a for loop storing into its counter's slot", byteFor("add", "jg", 2, 13, nullptr, 0x0A), -8 - 6, true,
       nullptr},
      {"a for loop testing bytes with je", byteFor("add", "jg", 2, 60, "je", 1), 0, false, nullptr},
      {"a for loop testing bytes with jne", byteFor("add", "jg", 2, 60, "jne", 1), 0, false, nullptr},
      {"a for loop going down testing bytes", byteFor("sub", "jl", 60, 2, "je", 0), 0, false, nullptr},
      {"a for loop testing bytes in a read-only page", byteFor("add", "jg", 2, 60, "je", 1), 0, false, nullptr,
       true},
      {"a for loop testing bytes past the page", byteFor("add", "jg", 2, 100, "je", 1), 0, false,
       "cmp byte ptr [eax], 1"},
      {"a for loop testing its counter's slot", byteFor("add", "jg", 2, 12, "jne", 0), -8 - 5, true, nullptr},
  };
  // The array's bytes: ones and zeros apart from every third, so both ways of a byte's test occur.
  std::vector<uint8_t> start(64);
  for (size_t k = 0; k < start.size(); ++k) start[k] = k % 3 == 0 ? 0 : 1;
  struct TEnd {
    uint32_t Eax = 0, Ecx = 0, Edx = 0, Flags = 0;
    std::vector<uint8_t> Frame = std::vector<uint8_t>(64), Array = std::vector<uint8_t>(64);
    std::string Fault;
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    TEnd ends[2];
    for (int inStack = 0; inStack < 2; ++inStack) {
      const TGuestAddr frame = inStack ? stackFrame : outsideFrame;
      const TGuestAddr base = tc.AtFrame ? frame + uint32_t(tc.Base) : array + uint32_t(tc.Base);
      const TGuestAddr at = LoadAsm(Code(), "push ebp\nmov ebp, " + Hex(frame) + "\n" + tc.Text(base) + "pop ebp\nret\n");
      Mem().WriteBytes(array, start.data(), 64);
      std::vector<uint8_t> zeros(64);
      Mem().WriteBytes(frame - 64, zeros.data(), 64);
      if (tc.ReadOnly) Mem().SetGuestPerm(guarded.Page, GuestLayout::PageSize, GuestPermRead);
      Cpu.R[EAX] = Cpu.R[ECX] = Cpu.R[EDX] = 0x1234;
      TEnd& e = ends[inStack];
      try {
        Cpu.Call(at);
        e.Eax = Cpu.R[EAX];
        e.Ecx = Cpu.R[ECX];
        e.Edx = Cpu.R[EDX];
        e.Flags = Cpu.Eflags() & FlagsArith;
        EXPECT_FALSE(tc.Fault) << "no fault";
      } catch (const EKVRScriptFault& f) {
        e.Fault = Hex(uint32_t(f.Kind())) + " at " + Hex(f.Eip() - at);
        ASSERT_TRUE(tc.Fault) << f.what();
        const std::vector<uint8_t> want = test::Assemble(tc.Fault, f.Eip());
        std::vector<uint8_t> there(want.size());
        Mem().ReadBytes(f.Eip(), there.data(), uint32_t(there.size()));
        EXPECT_EQ(there, want) << "fault at " << Hex(f.Eip() - at) << ": " << f.what();
      }
      if (tc.ReadOnly) Mem().SetGuestPerm(guarded.Page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
      // (the element's address in its temporary and in EAX, where the byte's test loads it, is
      // taken from the base, which lies in the frame for some cases)
      const std::string text = tc.Text(base);
      const uint32_t slot = text.find("[ebp-36]") != std::string::npos ? 36 : 20;
      Mem().Write<uint32_t>(frame - slot, Mem().Read<uint32_t>(frame - slot) - base);
      if (e.Fault.empty() && text.find("cmp byte ptr [eax]") != std::string::npos) e.Eax -= base;
      Mem().ReadBytes(frame - 64, e.Frame.data(), 64);
      Mem().ReadBytes(array, e.Array.data(), 64);
    }
    EXPECT_EQ(ends[1].Fault, ends[0].Fault);
    EXPECT_EQ(ends[1].Eax, ends[0].Eax);
    EXPECT_EQ(ends[1].Ecx, ends[0].Ecx);
    EXPECT_EQ(ends[1].Edx, ends[0].Edx);
    EXPECT_EQ(ends[1].Flags, ends[0].Flags);
    EXPECT_EQ(ends[1].Frame, ends[0].Frame) << "frame";
    EXPECT_EQ(ends[1].Array, ends[0].Array) << "array";
  }
  Mem().Free(outside);
}

// Runs the code of ASize bytes at ASpin as StoppedFault does: it ends with the Stopped fault at
// one of its jumps.
// The offset in ASpin of the instruction whose Stopped fault ended it, and its first two bytes
// (AOp); none where no such fault inside ASpin ended it.
std::optional<uint32_t> StopAt(TGuestAddr ASpin, uint32_t ASize, TGuestAddr AStarted, uint8_t (&AOp)[2]) {
  const std::optional<EKVRScriptFault> e = StoppedFault(ASpin, AStarted);
  EXPECT_TRUE(e) << "no fault";
  if (!e) return std::nullopt;
  EXPECT_EQ(e->Kind(), TKVRFaultKind::Stopped) << e->what();
  EXPECT_LT(e->Eip() - ASpin, ASize);
  if (e->Eip() - ASpin >= ASize) return std::nullopt;
  Mem().ReadBytes(e->Eip(), AOp, 2);
  return e->Eip() - ASpin;
}

void ExpectStopAtAJump(TGuestAddr ASpin, uint32_t ASize, TGuestAddr AStarted) {
  uint8_t op[2];
  const std::optional<uint32_t> at = StopAt(ASpin, ASize, AStarted, op);
  ASSERT_TRUE(at);
  EXPECT_TRUE(op[0] == 0xE9 || op[0] == 0xEB || (op[0] & 0xF0) == 0x70 || (op[0] == 0x0F && (op[1] & 0xF0) == 0x80))
      << "at offset " << *at;
}

TEST_P(CpuThreads, StopRequestEndsLoopsOverAByteArrayAtOneOfTheirJumps) {
  // The byte array's loops of the test above with a step of 0, so they never end: a while loop
  // storing, a for loop storing and a for loop whose byte's test jumps back every turn. A stop
  // request ends each with the Stopped fault at one of the loop's jumps.
  const TGuestAddr started = Mem().Alloc(16), array = Mem().Alloc(64);
  const std::vector<uint8_t> ones(64, 1);
  Mem().WriteBytes(array, ones.data(), 64);
  const std::string element = "lea ecx, [" + Hex(array) + "]\nmov eax, 1\nmul dword ptr [ebp-8]\nadd ecx, eax\n"
                              "mov [ebp-20], ecx\n",
                    counter = "jmp cond\nhead: mov ecx, [ebp-8]\nmov [ebp-12], ecx\nadd dword ptr [ebp-12], 0\n"
                              "mov ecx, [ebp-12]\nmov [ebp-8], ecx\ncond: cmp dword ptr [ebp-8], 60\njg out\n" + element;
  struct TCase {
    const char* Name;
    std::string Loop;
  } cases[] = {
      {"a while loop storing", "mov dword ptr [ebp-4], 0\nhead: cmp dword ptr [ebp-8], 60\njg out\n" + element +
                                   "mov ecx, [ebp-20]\nmov byte ptr [ecx], 1\nmov ecx, [ebp-8]\nmov [ebp-40], ecx\n"
                                   "mov ecx, [ebp-4]\nadd [ebp-40], ecx\nmov ecx, [ebp-40]\nmov [ebp-8], ecx\n"
                                   "jmp head\nout:\n"},
      {"a for loop storing", counter + "mov ecx, [ebp-20]\nmov byte ptr [ecx], 1\njmp head\nout:\n"},
      {"a for loop testing", counter + "mov eax, [ebp-20]\ncmp byte ptr [eax], 1\nje endif\nnop\nendif: jmp head\nout:\n"},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    uint32_t size = 0;
    const TGuestAddr spin = LoadAsm(Code(), "push ebp\nmov ebp, esp\nsub esp, 64\nmov dword ptr [ebp-8], 2\nmov dword ptr [" +
                                                Hex(started) + "], 1\n" + tc.Loop + "mov esp, ebp\npop ebp\nret\n",
                                    &size);
    ExpectStopAtAJump(spin, size, started);
  }
  Mem().Free(array);
  Mem().Free(started);
}

KVR_RUN_IN_BOTH_MODES(CpuProgram);
KVR_RUN_IN_BOTH_MODES(CpuThreads);
KVR_RUN_IN_BOTH_MODES(CpuFpu);

TEST_P(CpuProgram, FrameSlotsALoopStoresEachTurnHoldWhatTheInterpreterLeavesThere) {
  // A loop over a frame: a counter in [ebp-4], which the loop reads first, a temporary in
  // [ebp-12] that each turn stores from a register and reads back, and a sum in [ebp-8] that
  // each turn adds a register to in memory; then two byte stores, through a pointer the loop
  // keeps in EDX and at the byte after it: through EDX (its pages tested once on the way in) or
  // through copies made each turn (tested each turn), off the stack, into the frame's slots or
  // beside them, or into a page with no access or just before it (the first turn faults at the
  // first store or at the second). Where the block leaves ESI, EDI or both unnamed,
  // the temporary and the sum may wait outside memory across the turns; a store into their
  // bytes, a fault, the loop's end and a loop that runs no turn still find and leave every slot
  // as the interpreter does.
  const TGuardedPage guarded;
  const TGuestAddr slot = guarded.Page, data = guarded.Page + 64, closed = guarded.Page + GuestLayout::PageSize;
  struct TUse {
    const char* Name;
    const char* Code;
  } uses[] = {{"ESI and EDI unnamed", ""}, {"ESI named", "mov esi, edx"}, {"ESI and EDI named", "mov esi, edx\nmov edi, esi"}};
  struct TCase {
    const char* Name;
    TGuestAddr Base;  // 0: the frame pointer
    int32_t Offset;
  } cases[] = {
      {"off the stack", data, 0},
      {"a page with no access", closed, 0},
      {"the last byte before a page with no access", closed - 1, 0},
      {"the temporary's low byte", 0, -12},
      {"the temporary's top byte", 0, -9},
      {"the sum's low byte", 0, -8},
      {"the sum's top byte", 0, -5},
      {"the counter's low byte", 0, -4},
      {"the byte below the temporary", 0, -13},
      {"the lowest slot", 0, -16},
  };
  for (const TUse& use : uses)
    for (const uint32_t limit : {0u, 6u})
    for (const char* store : {"mov byte ptr [edx], 0x30\nmov byte ptr [edx+1], 0x31",
                              "mov ebx, edx\nmov byte ptr [ebx], 0x30\nmov ecx, ebx\nmov byte ptr [ecx+1], 0x31"}) {
      const TGuestAddr at = LoadAsm(Code(), R"(
      push ebp
      mov ebp, esp
      sub esp, 16
      mov dword ptr [ebp-4], 0
      mov dword ptr [ebp-8], 7
      mov dword ptr [ebp-12], 9
      mov dword ptr [ebp-16], 11
      mov edx, [)" + Hex(slot) + R"(]
      )" + use.Code + R"(
next: mov ecx, [ebp-4]
      cmp ecx, )" + std::to_string(limit) + R"(
      jge out
      mov [ebp-12], ecx
      mov eax, [ebp-12]
      add eax, 100
      mov [ebp-12], eax
      add [ebp-8], eax
      )" + store + R"(
      mov ecx, [ebp-4]
      add ecx, 1
      mov [ebp-4], ecx
      jmp next
out:  mov eax, [ebp-8]
      mov ecx, [ebp-12]
      mov esp, ebp
      pop ebp
      ret
)");
      for (const TCase& tc : cases) {
        SCOPED_TRACE(std::string(use.Name) + ", " + std::to_string(limit) + " turns, " + store + ", " + tc.Name);
        Mem().Write<uint32_t>(data, 0);
        // The frame's 16 bytes below the frame pointer (index = offset + 16), as the guest runs.
        uint8_t frame[16] = {};
        auto rd = [&](int AOff) {
          uint32_t v;
          std::memcpy(&v, frame + 16 + AOff, 4);
          return v;
        };
        auto wr = [&](int AOff, uint32_t v) { std::memcpy(frame + 16 + AOff, &v, 4); };
        wr(-8, 7);
        wr(-12, 9);
        wr(-16, 11);
        bool faults = false;
        for (int turns = 0; rd(-4) < limit; ++turns) {
          ASSERT_LT(turns, 20);
          const uint32_t v = rd(-4) + 100;
          wr(-12, v);
          wr(-8, rd(-8) + v);
          if (tc.Base == closed || tc.Base == closed - 1) {
            faults = true;
            break;
          }
          if (!tc.Base) frame[16 + tc.Offset] = 0x30;
          if (!tc.Base) frame[16 + tc.Offset + 1] = 0x31;
          wr(-4, rd(-4) + 1);
        }
        Mem().Write<uint32_t>(slot, tc.Base ? tc.Base : uint32_t(Cpu.R[ESP] - 8 + uint32_t(tc.Offset)));
        const uint32_t esp = Cpu.R[ESP];
        const TGuestAddr ebp = esp - 8;  // (the frame pointer the code sets)
        try {
          Cpu.Call(at);
          EXPECT_FALSE(faults) << "no fault";
          EXPECT_EQ(Cpu.R[EAX], rd(-8));
          EXPECT_EQ(Cpu.R[ECX], rd(-12));
          EXPECT_EQ(Mem().Read<uint32_t>(data), tc.Base == data && limit ? 0x3130u : 0u);
        } catch (const EKVRScriptFault& e) {
          ASSERT_TRUE(faults) << e.what();
          EXPECT_EQ(e.Kind(), TKVRFaultKind::AccessViolation) << e.what();
          Cpu.R[ESP] = esp;
        }
        for (const int off : {-4, -8, -12, -16}) EXPECT_EQ(Mem().Read<uint32_t>(ebp + uint32_t(off)), rd(off)) << off;
      }
    }
}

// A load of a frame slot whose value r13 or a spare register holds, then a store of that
// register and a load that replaces it: the register's move may wait past the store. The store
// goes to a frame slot, off the stack, into the frame through a pointer (handed over in the
// middle, where the waiting value must reach the register file), onto the loaded slot itself or
// into a page with no access; the load comes from a slot, the data, the slot just stored, the
// loaded slot (whose value the register then keeps) or a page with no access. Loops of the
// array-walking shape carry it each turn. Every register, the data and the fault end as on the
// interpreter.
TEST_P(CpuProgram, RegistersLoadedFromHeldSlotsAndStoredBeforeTheyAreReplacedEndAsTheInterpreterLeavesThem) {
  const TGuardedPage guarded;
  const TGuestAddr closed = guarded.Page + GuestLayout::PageSize;
  struct TWay {
    const char* Name;
    const char* Set;  // sets EBX or EDX for the pointer
    const char* Operand;
  };
  const TWay stores[] = {
      {"a frame slot", "", "[ebp-8]"},
      {"the data", "", "[edi]"},
      {"the frame through a pointer", "lea ebx, [ebp-12]", "[ebx]"},
      {"the loaded slot through a pointer", "lea ebx, [ebp-4]", "[ebx]"},
      {"the frame through a pointer read from the data", "mov [edi+32], ebp\n       mov ebx, [edi+32]", "[ebx-12]"},
      {"a page with no access", "mov ebx, CLOSED", "[ebx]"},
  };
  const TWay loads[] = {
      {"a frame slot", "", "[ebp-8]"},
      {"the data", "", "[edi+8]"},
      {"the slot just stored", "", "STORED"},
      {"the loaded slot", "", "[ebp-4]"},
      {"a page with no access", "mov edx, CLOSED", "[edx]"},
  };
  auto fill = [&](std::string s, const char* AStored) {
    for (size_t at; (at = s.find("CLOSED")) != std::string::npos;) s.replace(at, 6, Hex(closed));
    for (size_t at; (at = s.find("STORED")) != std::string::npos;) s.replace(at, 6, AStored);
    return s;
  };
  const TGuestAddr data = Mem().Alloc(64);
  const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
  auto compare = [&](const std::string& AText, uint32_t AArg) {
    return ExpectEndAsInterpreted(Cpu, AText, AArg, data, GetParam(), esp, ebp);
  };
  for (const TWay& st : stores)
    for (const TWay& ld : loads) {
      SCOPED_TRACE(std::string("stored to ") + st.Name + ", loaded from " + ld.Name);
      // r13 keeps [ebp-4] after the add on memory; ECX held the argument before.
      const std::string text = fill(std::string(R"(
start: push ebp
       mov ebp, esp
       sub esp, 16
       mov dword ptr [ebp-8], 0x800
       mov dword ptr [ebp-12], 0x900
       mov ecx, [ebp+8]
       mov [edi+8], ecx
       mov [ebp-4], ecx
       add dword ptr [ebp-4], 5
       )") + st.Set + "\n       " + ld.Set + R"(
       mov ecx, [ebp-4]
       mov )" + st.Operand + R"(, ecx
       mov ecx, )" + ld.Operand + R"(
       mov [edi+16], ecx
       mov eax, [ebp-4]
       mov edx, [ebp-8]
       mov [edi+20], edx
       mov edx, [ebp-12]
       mov [edi+24], edx
       mov esp, ebp
       pop ebp
       ret 4
)", st.Operand);
      for (const uint32_t arg : {0x10u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(Hex(arg));
        const TCallEnd want = compare(text, arg);
        const bool faults = std::string(st.Name) == "a page with no access" || std::string(ld.Name) == "a page with no access";
        EXPECT_EQ(want.Kind, faults ? int(TKVRFaultKind::AccessViolation) : -1);
        if (!faults) EXPECT_EQ(want.Result, arg + 5);
      }
    }
  // The array walk of the compiler's shape: [ebp-4] (r13) is loaded, stored to the sum's slot (a
  // spare register) and replaced by the step; or the sum (a spare register) is loaded, stored to
  // [ebp-4] and replaced by the base. The pointer store lands in the data or in a page with no
  // access, after no turn, one turn or several.
  const std::string step = R"(
       mov ecx, [ebp-4]
       mov [ebp-40], ecx
       mov ecx, [ebp-8]
       add [ebp-40], ecx
       mov ecx, [ebp-40]
       mov [ebp-4], ecx)";
  for (const std::string& end : {step + "\n       jmp next", step + "\n       mov ecx, [ebp-12]\n       jmp next"})
    for (const uint32_t limit : {0u, 1u, 12u}) {
      const std::string text = std::string(R"(
start: push ebp
       mov ebp, esp
       sub esp, 40
       mov ecx, [ebp+8]
       mov [ebp-12], ecx
       mov dword ptr [ebp-8], 3
       mov dword ptr [ebp-4], 1
       mov dword ptr [ebp-40], 0x40
next:  cmp dword ptr [ebp-4], )") + std::to_string(limit) + R"(
       jg out
       mov ecx, [ebp-12]
       mov eax, 1
       mul dword ptr [ebp-4]
       add ecx, eax
       mov [ebp-36], ecx
       mov ecx, [ebp-36]
       mov byte ptr [ecx], 0x41)" + end + R"(
out:   mov eax, [ebp-4]
       mov edx, [ebp-36]
       mov ecx, [ebp-40]
       mov esp, ebp
       pop ebp
       ret 4
)";
      for (const TGuestAddr base : {data, closed - 4}) {
        SCOPED_TRACE(std::to_string(limit) + " turns, " + Hex(base) + end);
        const TCallEnd want = compare(text, base);
        if (base == data) EXPECT_EQ(want.Result, limit < 1 ? 1u : 1u + 3u * ((limit - 1) / 3 + 1));
        if (base == data && limit == 12) EXPECT_EQ(want.Data[10], 0x41);
      }
    }
  KVRSetTranslation(GetParam());
  Mem().Free(data);
}

// A recursive guest function and the arguments to run it with (see the runner below).
struct TRecursionCase {
  const char* Name;
  std::string Fn;
  std::vector<uint32_t> Args;
};
// Runs each case's function f (called by a wrapper that sets ESP from EBX and passes n and its
// EBP) with its stack in the CPU's own stack and again in guest data, where the interpreter runs
// the instructions one by one: the fault, the registers, the flags, the 64 bytes at AData (EDI)
// and 4 KB of stack words (addresses within the stack as offsets from its top) must be equal.
// Returns the fault and EAX of each run in the CPU's own stack, by case and argument.
std::vector<std::pair<std::string, uint32_t>> ExpectRecursionsEndAsOneByOne(TKVRCpu& ACpu,
                                                                             const std::vector<TRecursionCase>& ACases,
                                                                             TGuestAddr AData) {
  const TGuestAddr data = AData;
  std::vector<std::pair<std::string, uint32_t>> runs;
  // The stack in guest data lies above the running CPU's (below it, a push would overflow): in
  // the stack of a second CPU, and whichever of the two lies lower runs.
  TKVRCpu other(0x40000);
  const bool otherLower = other.StackTop <= ACpu.StackLow;
  TKVRCpu& cpu = otherLower ? other : ACpu;
  const TGuestAddr outsideTop = (otherLower ? ACpu : other).StackLow + 0x30000;
  EXPECT_GT(outsideTop, cpu.StackTop);
  struct TEnd {
    uint32_t R[8] = {}, Flags = 0;
    std::vector<uint8_t> Data = std::vector<uint8_t>(64);
    std::vector<uint32_t> Stack = std::vector<uint32_t>(1024);
    std::string Fault;
  };
  for (const TRecursionCase& tc : ACases) {
    // The wrapper sets ESP from EBX and passes n and its EBP (the static link).
    const TGuestAddr at = LoadAsm(Code(), R"(
start: push ebp
       mov ebp, esp
       mov esi, esp
       mov esp, ebx
       push dword ptr [ebp+8]
       push ebp
       call f
       mov [edi], eax
       mov esp, esi
       pop ebp
       ret 4
)" + tc.Fn);
    for (uint32_t arg : tc.Args) {
      SCOPED_TRACE(std::string(tc.Name) + " " + Hex(arg));
      TEnd ends[2];
      for (int inStack = 0; inStack < 2; ++inStack) {
        const uint32_t top = inStack ? cpu.R[ESP] - 256 : outsideTop;
        const uint32_t low = top - 4 * 1024;
        Mem().WriteBytes(data, std::vector<uint8_t>(64).data(), 64);
        Mem().WriteBytes(low, std::vector<uint8_t>(4 * 1024 + 64).data(), 4 * 1024 + 64);
        const uint32_t esp = cpu.R[ESP], ebp = cpu.R[EBP];
        cpu.R[EAX] = 0x0A0A0A0A;
        cpu.R[ECX] = 0x0C0C0C0C;
        cpu.R[EDX] = 0x0D0D0D0D;
        cpu.R[EBX] = top;
        cpu.R[EDI] = data;
        TEnd& e = ends[inStack];
        try {
          cpu.Call(at, {arg});
        } catch (const EKVRScriptFault& f) {
          e.Fault = Hex(uint32_t(f.Kind())) + " at " + Hex(f.Eip() - at);
          cpu.R[ESP] = esp;
          cpu.R[EBP] = ebp;
        }
        for (int r = 0; r < 8; ++r) e.R[r] = cpu.R[r];
        e.R[EBX] -= top;
        e.Flags = cpu.Eflags() & FlagsArith;
        Mem().ReadBytes(data, e.Data.data(), 64);
        Mem().ReadBytes(low, e.Stack.data(), 4 * 1024);
        for (uint32_t& w : e.Stack)
          if (w - low <= top - low) w -= top;
      }
      EXPECT_EQ(ends[1].Fault, ends[0].Fault);
      for (int r = 0; r < 8; ++r) EXPECT_EQ(ends[1].R[r], ends[0].R[r]) << "register " << r;
      EXPECT_EQ(ends[1].Flags, ends[0].Flags);
      EXPECT_TRUE(ends[1].Data == ends[0].Data) << "data";
      EXPECT_TRUE(ends[1].Stack == ends[0].Stack) << "stack";
      runs.emplace_back(ends[1].Fault, ends[1].R[EAX]);
    }
  }
  return runs;
}

// Recursive calls whose argument is a op imm through a temporary (mov r, [a]; mov [t], r; op [t], k;
// push [t]; push [m]; call) of a function that starts with its entry and the test of a word the call
// or the entry pushed (push ebp; mov ebp, esp; sub esp, n; cmp [ebp+d], imm; jcc). Each program runs
// with its stack in the CPU's own stack and again in guest data, where the interpreter runs the
// instructions one by one: the result, the registers, the flags, the data and the stack's words
// (addresses within the stack as offsets from its top) must be the same. Cases: fib with its
// static link and n at [ebp+12] (signed and unsigned conditions, both ways), with the result
// kept and the second call's argument a sum; a recursion 3000 deep; tests of the static link at
// [ebp+8], of the return address at [ebp+4] and of the saved EBP at [ebp]; callees whose base
// case moves its return address past the instruction after either call.
TEST_P(CpuProgram, CallsThatRunTheirCalleesEntryAndTestEndAsTheirInstructionsOneByOne) {
  // f(n) for the entry's test `cmp dword ptr [ebp+D], K; Jcc base`: the base case returns n,
  // the other adds f(n - 1) and f(n - 2) (the second call's argument through a temporary too).
  auto rec = [](const std::string& ATest, const std::string& AJcc, bool AMoved = false) {
    const std::string after = AMoved ? "       add eax, 1000\n" : "";
    return R"(
f:     push ebp
       mov ebp, esp
       sub esp, 24
       )" + ATest + "\n       " + AJcc + R"( base
       mov ecx, [ebp+12]
       mov [ebp-8], ecx
       sub dword ptr [ebp-8], 1
       push dword ptr [ebp-8]
       push dword ptr [ebp+8]
       call f
)" + after + R"(
       mov [ebp-12], eax
       mov ecx, [ebp+12]
       mov [ebp-16], ecx
       add dword ptr [ebp-16], -2
       push dword ptr [ebp-16]
       push dword ptr [ebp+8]
       call f
)" + after + R"(
       mov [ebp-20], eax
       mov ecx, [ebp-12]
       add ecx, [ebp-20]
       mov [ebp-4], ecx
       jmp fin
base:  mov ecx, [ebp+12]
       mov [ebp-4], ecx
)" + (AMoved ? "       add dword ptr [ebp+4], 5\n" : "") + R"(
fin:   mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 8
)";
  };
  // (n below 2 ends it; unsigned compares end at 0 and 1 as well)
  const std::string fibGe = rec("cmp dword ptr [ebp+12], 2", "jl"), fibL = rec("cmp dword ptr [ebp+12], 1", "jle"),
                    fibB = rec("cmp dword ptr [ebp+12], 2", "jb"), fibA = rec("cmp dword ptr [ebp+12], 1", "jbe");
  // The static link at [ebp+8] is the wrapper's EBP, [ebp+4] a return address into the code and
  // [ebp] the saved EBP, none of them 0: each test goes to the base case (the other way would
  // never end).
  const std::string link = rec("cmp dword ptr [ebp+8], 0", "jne"), ret = rec("cmp dword ptr [ebp+4], 0", "ja"),
                    saved = rec("cmp dword ptr [ebp], 0", "jne");
  // The base case moves its return address past the 5 bytes of the add after each call: only
  // the results of the calls that recurse get their 1000 (movedWant).
  const std::string movedFn = rec("cmp dword ptr [ebp+12], 2", "jl", true);
  std::function<uint32_t(uint32_t)> movedWant = [&](uint32_t n) -> uint32_t {
    return n < 2 ? n : movedWant(n - 1) + movedWant(n - 2) + (n - 1 >= 2 ? 1000 : 0) + (n - 2 >= 2 ? 1000 : 0);
  };
  // A recursion 3000 deep: g(n) = n <= 0 ? 0 : g(n - 1) + 3, each level a call of this shape.
  const std::string deep = R"(
f:     push ebp
       mov ebp, esp
       sub esp, 12
       cmp dword ptr [ebp+12], 0
       jle base
       mov ecx, [ebp+12]
       mov [ebp-8], ecx
       sub dword ptr [ebp-8], 1
       push dword ptr [ebp-8]
       push dword ptr [ebp+8]
       call f
       add eax, 3
       jmp fin
base:  xor eax, eax
fin:   mov esp, ebp
       pop ebp
       ret 8
)";
  const std::vector<TRecursionCase> cases = {
      {"fib, jl", fibGe, {0, 1, 2, 3, 12}},
      {"fib, jle", fibL, {0, 1, 2, 12, 0xFFFFFFFFu}},
      {"fib, jb", fibB, {0, 1, 2, 12}},
      {"fib, jbe", fibA, {0, 1, 2, 12}},
      {"a recursion 3000 deep", deep, {0, 1, 3000}},
      {"the static link's test", link, {0, 3, 7}},
      {"the return address's test", ret, {0, 3, 7}},
      {"the saved EBP's test", saved, {0, 3, 7}},
      {"return addresses moved", movedFn, {2, 3, 9}},
  };
  const TGuestAddr data = Mem().Alloc(64);
  for (const auto& [fault, eax] : ExpectRecursionsEndAsOneByOne(Cpu, cases, data)) EXPECT_EQ(fault, "");
  // The results say the programs ran as meant.
  auto result = [&](const std::string& AFn, uint32_t AArg) {
    Cpu.R[EBX] = Cpu.R[ESP] - 256;
    Cpu.R[EDI] = data;
    const TGuestAddr at = LoadAsm(Code(), "push ebp\nmov ebp, esp\nmov esi, esp\nmov esp, ebx\npush dword ptr [ebp+8]\n"
                                          "push ebp\ncall f\nmov [edi], eax\nmov esp, esi\npop ebp\nret 4\n" + AFn);
    return Cpu.Call(at, {AArg});
  };
  EXPECT_EQ(result(fibGe, 12), 144u);
  EXPECT_EQ(result(deep, 3000), 9000u);
  EXPECT_EQ(result(movedFn, 9), movedWant(9));
  EXPECT_NE(movedWant(9), 34u);
  Mem().Free(data);
}

// Stack exhaustion and a stop request in recursive calls that run their callee's entry and test
// (the shape of the test above): a recursion without an end, started at each word of a level's
// stack use above the limit, overflows at its first stack write below it (the entry's push, its
// frame, a call's push or the call) with the words above it written; a recursion that drops its
// frame and calls again ends at a stop request with Stopped at one of its jumps or its call.
TEST_P(CpuProgram, RecursiveCallsThatRunTheirCalleesEntryFaultAtTheFirstStackWriteBelowTheLimit) {
  TKVRCpu small(0x2000);
  const uint32_t low = small.StackLow;
  const std::string fn = R"(
      push 5
      push 0
      call f
      mov esp, edi
      ret
f:    push ebp
      mov ebp, esp
      sub esp, 8
      cmp dword ptr [ebp+12], -100
      jl out
      mov ecx, [ebp+12]
      mov [ebp-4], ecx
      add dword ptr [ebp-4], 1
      push dword ptr [ebp-4]
      push dword ptr [ebp+8]
      call f
out:  mov esp, ebp
      pop ebp
      ret 8
)";
  // A level: push ebp (0x55), sub esp, 8 (0x83), mov/mov/add, push [t] (0xFF), push [m] (0xFF),
  // call (0xE8): 24 bytes.
  for (uint32_t start = low + 64; start < low + 64 + 24; start += 4) {
    SCOPED_TRACE(Hex(start - low));
    const TGuestAddr at = LoadAsm(Code(), "mov edi, esp\nmov esp, " + Hex(start) + fn);
    TStackModel m{low, start};
    auto& [words, esp, fault] = m.Out;
    auto below = [&](uint32_t ASize, uint8_t AOp) { return m.Below(ASize, AOp); };
    auto push = [&](uint32_t AValue, uint8_t AOp, bool AKeep) { return m.Push(AValue, AOp, AKeep); };
    uint32_t k = 5;
    if (push(5, 0x6A, true) && push(0, 0x6A, true) && push(0, 0xE8, false))
      for (;;) {
        if (!push(0, 0x55, false)) break;
        const uint32_t ebp = esp;
        if (below(8, 0x83)) break;
        esp -= 8;
        words.push_back({ebp - 4, k + 1});
        if (!push(k + 1, 0xFF, true) || !push(0, 0xFF, true) || !push(0, 0xE8, false)) break;
        ++k;
      }
    ASSERT_NE(fault, 0u);
    for (const auto& w : words) small.Memory().Write<uint32_t>(w.first, 0xDEADBEEF);
    try {
      small.Call(at);
      ADD_FAILURE() << "no fault";
    } catch (const EKVRScriptFault& e) {
      EXPECT_EQ(e.Kind(), TKVRFaultKind::StackOverflow) << e.what();
      EXPECT_EQ(small.Memory().Read<uint8_t>(e.Eip()), fault) << "fault at " << Hex(e.Eip() - at) << ": " << e.what();
    }
    for (const auto& w : words) EXPECT_EQ(small.Memory().Read<uint32_t>(w.first), w.second) << "at " << Hex(w.first - low);
  }
}

TEST_P(CpuThreads, StopRequestEndsRecursiveCallsThatRunTheirCalleesEntryAtTheirCallOrJumps) {
  // The callee's test jumps to a way out that drops its frame, the return address and the
  // arguments and goes on into the call again, so that only the call closes the loop.
  const TGuestAddr started = Mem().Alloc(16);
  uint32_t size = 0;
  const TGuestAddr spin = LoadAsm(Code(), "mov dword ptr [" + Hex(started) + R"(], 1
      push ebp
      mov ebp, esp
      sub esp, 12
      mov dword ptr [ebp-4], 5
      jmp l
f:    push ebp
      mov ebp, esp
      sub esp, 12
      cmp dword ptr [ebp+12], 0
      jge back
      mov eax, 1
back: mov esp, ebp
      pop ebp
      add esp, 12
l:    mov ecx, [ebp-4]
      mov [ebp-8], ecx
      sub dword ptr [ebp-8], 1
      push dword ptr [ebp-8]
      push dword ptr [ebp-4]
      call f
)",
                                  &size);
  const std::optional<EKVRScriptFault> e = StoppedFault(spin, started);
  ASSERT_TRUE(e) << "no fault";
  EXPECT_EQ(e->Kind(), TKVRFaultKind::Stopped) << e->what();
  ASSERT_LT(e->Eip() - spin, size);
  uint8_t op[2];
  Mem().ReadBytes(e->Eip(), op, 2);
  EXPECT_TRUE(op[0] == 0xE8 || op[0] == 0xE9 || op[0] == 0xEB || (op[0] & 0xF0) == 0x70 ||
              (op[0] == 0x0F && (op[1] & 0xF0) == 0x80))
      << "at offset " << e->Eip() - spin;
  Mem().Free(started);
}

// The loop of a compiled `while (n > 0) and (a * a + b * c <= lim) do a := a * a + b * c` on frame
// slots (also the other way round: while the sum is above lim), with a load through a pointer
// slot in each turn's body, ended by its count, by its compare in the first or a later turn (an
// equal sum going on), by an unordered compare, a denormal or a fault in the middle of a turn;
// the flags first raised in a later turn (precision, overflow) must reach the AX of that turn's
// compare. After the loop the program returns with that AX or reads the status word again
// (fnstsw ax, fnstsw m16, fstsw ax): every slot, the status word, TOP, the tags, EAX and the
// fault are the interpreter's. Both the host's AVX forms and the SSE forms alone.
// Runs a loop of single compares (AProgram(exit, jump, load): the jump that leaves it, and a load
// through the pointer slot APointer, whose step is the slot below it) for each case (its Name,
// Turns in slot 4, which way round it goes on, Above, and the turn FaultTurn whose load reaches
// the guarded page after AGuard, 0: none) and each way out, on the interpreter and translated,
// with the AVX forms and with the SSE forms only. ASlots(case) writes the case's values into the
// frame below AFrame; every end (data, status word, tags, EAX, ESI, fault) must be the
// interpreter's.
template <class TCase, size_t N, class FProgram, class FSlots>
void ExpectSingleCompareLoopsAsInterpreted(TKVRCpu& ACpu, bool ATranslated, TGuestAddr AGuard, TGuestAddr AData,
                                           TGuestAddr AFrame, uint32_t APointer, const TCase (&ACases)[N],
                                           std::initializer_list<const char*> AExits, FProgram&& AProgram,
                                           FSlots&& ASlots) {
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const char* exit : AExits)
      for (const int kind : {0, 1, 2}) {  // (the way round; 2: with the load)
        const bool above = kind == 1;
        uint32_t size = 0;
        const TGuestAddr code = LoadAsm(Code(), AProgram(exit, above ? "jbe" : "ja", kind == 2), &size);
        for (const TCase& tc : ACases) {
          if (tc.Above != above || (kind == 2) != (tc.FaultTurn != 0)) continue;
          SCOPED_TRACE(std::string(tc.Name) + ", then " + exit + (sse ? " (SSE forms)" : ""));
          auto set = [&] {
            Mem().Fill(AData, 0, 0x100);
            ASlots(tc);
            Mem().Write<uint32_t>(AFrame - 4, tc.Turns);
            // (each turn's load steps 0x400 on, and the turn FaultTurn's reaches the guarded page)
            const uint32_t step = tc.FaultTurn ? 0x400 : 0, guard = AGuard + GuestLayout::PageSize;
            Mem().Write<uint32_t>(AFrame - APointer, tc.FaultTurn ? guard - step * uint32_t(tc.FaultTurn - 1) : AGuard);
            Mem().Write<uint32_t>(AFrame - APointer - 4, step);
            ACpu.R[EAX] = 0x12345678;
          };
          const TSingleEnd want = EndOfSingles(ACpu, code, false, set, AData),
                           got = EndOfSingles(ACpu, code, ATranslated, set, AData);
          if (!tc.FaultTurn) EXPECT_EQ(want.Fault, "");
          else EXPECT_NE(want.Fault, "");
          ExpectSameEnd(got, want);
        }
        KVRSetTranslation(ATranslated);
        Code().FreeCode(code, size);
      }
  }
}

TEST_P(CpuProgram, LoopsOfSingleComparesLeaveEachTurnsStatusWordInAxAndTheStatusWord) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00, frame = data + 0x80;
  // slots (below the frame): n 4, a 8, b 12, c 16, lim 24, temporaries 32 36 40, pointer 44,
  // its step 48, a stored status word 76
  auto program = [&](const std::string& AExit, const char* AJump, bool ALoad) {
    return "    push ebp\n    mov ebp, " + Hex(frame) + "\n" +
           "1:  cmp dword ptr [ebp-4], 0\n    je 3f\n    sub dword ptr [ebp-4], 1\n" + CopyStepAsm(8, 32, "fmul", 8) +
           CopyStepAsm(12, 36, "fmul", 16) + CopyStepAsm(32, 40, "fadd", 36) +
           "    fld dword ptr [ebp-40]\n    fcomp dword ptr [ebp-24]\n    fnstsw ax\n    sahf\n" + "    " + AJump +
           " 4f\n    jmp 5f\n4:  jmp 3f\n5:\n" +
           (ALoad ? "    mov edx, [ebp-44]\n    mov ecx, [edx]\n    mov ecx, [ebp-48]\n    add [ebp-44], ecx\n" : "") +
           "    mov ecx, [ebp-40]\n    mov [ebp-8], ecx\n    jmp 1b\n" +
           "3:  cmp dword ptr [ebp-4], 0\n    " + AExit + "\n    pop ebp\n    ret\n";
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct TCase {
    const char* Name;
    bool Above;  // the loop goes on while the sum is above lim (else while at or below it)
    uint32_t Turns;
    float A, B, C, Lim;
    int FaultTurn;  // the turn whose load faults (0: none)
  } cases[] = {
      {"exact turns, then the precision flag in a later turn", false, 6, 1.5f, 0, 0, inf, 0},
      {"the precision flag in the first turn", false, 3, 0.1f, 0, 0, inf, 0},
      {"an overflow in a later turn", false, 5, 1e10f, 0, 0, inf, 0},
      {"infinite sums equal to an infinite limit", false, 3, inf, 0, 0, inf, 0},
      {"the compare ends it in the first turn", false, 5, 3, 0, 0, 4, 0},
      {"the compare ends it in a later turn", false, 9, 1.5f, 0, 0, 10, 0},
      {"an equal sum goes on, then a greater one ends it", false, 9, 2, 0, 0, 4, 0},
      {"at or below ends it in the first turn", true, 5, 0.5f, 1, 1, 4, 0},
      {"at or below ends it in a later turn", true, 9, 0.9f, 0, 0, 0.5f, 0},
      {"never at or below a limit of minus infinity", true, 4, 1.5f, 0.5f, -2, -inf, 0},
      {"an unordered compare", false, 4, 1.5f, 0, 0, nan, 0},
      {"a denormal square in a later turn", false, 6, 1e-10f, 0, 0, inf, 0},
      {"a fault in the middle of the first turn", false, 6, 1.5f, 0, 0, inf, 1},
      {"a fault in the middle of a later turn", false, 6, 1.5f, 0, 0, inf, 4},
  };
  ExpectSingleCompareLoopsAsInterpreted(
      Cpu, GetParam(), guarded.Page, data, frame, 44, cases, {"nop", "fnstsw ax", "fnstsw word ptr [ebp-76]", "fstsw ax"},
      program, [&](const TCase& tc) {
        for (auto [off, v] : {std::pair{8, tc.A}, {12, tc.B}, {16, tc.C}, {24, tc.Lim}})
          Mem().WriteBytes(frame - uint32_t(off), &v, 4);
      });
}

// As above, with a double-precision step on the x87 in each turn's body, whose flags (raised on
// the host) join the guest's at the next turn's compare: each turn's AX has them. Ended by the
// count or the compare, then returning with that AX or reading the status word again.
TEST_P(CpuProgram, LoopsOfSingleComparesWithDoubleStepsLeaveTheHostsFlagsInAx) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00, frame = data + 0x80;
  // slots: n 4, a 8, lim 24, temporaries 32 40, doubles d 56 and m 64
  auto program = [&](const std::string& AExit) {
    return "    push ebp\n    mov ebp, " + Hex(frame) + "\n" +
           "1:  cmp dword ptr [ebp-4], 0\n    je 3f\n    sub dword ptr [ebp-4], 1\n" + CopyStepAsm(8, 32, "fmul", 8) +
           CopyStepAsm(32, 40, "fadd", 32) + "    fld dword ptr [ebp-40]\n    fcomp dword ptr [ebp-24]\n    fnstsw ax\n" +
           "    sahf\n    ja 4f\n    jmp 5f\n4:  jmp 3f\n5:\n" +
           "    fld qword ptr [ebp-56]\n    fmul qword ptr [ebp-64]\n    fstp qword ptr [ebp-56]\n" +
           "    mov ecx, [ebp-40]\n    mov [ebp-8], ecx\n    jmp 1b\n" + "3:  cmp dword ptr [ebp-4], 0\n    " + AExit +
           "\n    pop ebp\n    ret\n";
  };
  const float inf = std::numeric_limits<float>::infinity();
  struct TCase {
    const char* Name;
    uint32_t Turns;
    float A, Lim;
    double D, M;
  } cases[] = {
      {"inexact doubles, then one overflows in a later turn", 5, 0.75f, inf, 1e200, 1e50},
      {"exact doubles, the compare ends it in a later turn", 9, 1.5f, 10, 1, 2},
      {"an inexact double, the compare ends it in the next turn", 9, 1.5f, 10, 0.1, 0.1},
  };
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const char* exit : {"nop", "fnstsw ax", "fnstsw word ptr [ebp-76]"}) {
      uint32_t size = 0;
      const TGuestAddr code = LoadAsm(Code(), program(exit), &size);
      for (const TCase& tc : cases) {
        SCOPED_TRACE(std::string(tc.Name) + ", then " + exit + (sse ? " (SSE forms)" : ""));
        auto set = [&] {
          Mem().Fill(data, 0, 0x100);
          Mem().WriteBytes(frame - 8, &tc.A, 4);
          Mem().WriteBytes(frame - 24, &tc.Lim, 4);
          Mem().WriteBytes(frame - 56, &tc.D, 8);
          Mem().WriteBytes(frame - 64, &tc.M, 8);
          Mem().Write<uint32_t>(frame - 4, tc.Turns);
          Cpu.R[EAX] = 0x12345678;
        };
        const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data),
                         got = EndOfSingles(Cpu, code, GetParam(), set, data);
        EXPECT_EQ(want.Fault, "");
        ExpectSameEnd(got, want);
      }
      KVRSetTranslation(GetParam());
      Code().FreeCode(code, size);
    }
  }
}

// The compiler's `for` loop over [ebp-8], from its entry jump to its test against ALimit with
// the way out to `out`: the step at `head` goes through the temporary [ebp-12] (AStep after it).
std::string ForLoopHead(const std::string& ALimit, const std::string& AStep = "") {
  return "       jmp cond\nhead:  mov ecx, [ebp-8]\n       mov [ebp-12], ecx\n       add dword ptr [ebp-12], 1\n"
         "       mov ecx, [ebp-12]\n       mov [ebp-8], ecx" +
         AStep + "\ncond:  cmp dword ptr [ebp-8], " + ALimit + "\n       jg out\n";
}

// Where the loops below store through EBX: the data, 40 bytes before a page with no access
// (AClosed), a page the guest may only read, the frame. Each runs no turn, one turn and many.
struct TLoopBase {
  const char* Name;
  const char* Set;
  TGuestAddr Arg;
};
std::vector<TLoopBase> LoopBases(TGuestAddr AData, TGuestAddr AClosed, TGuestAddr AReadOnly) {
  return {{"the data", "mov ebx, [ebp+8]", AData},
          {"the end of a page before one with no access", "mov ebx, [ebp+8]", AClosed - 40},
          {"a page the guest may only read", "mov ebx, [ebp+8]", AReadOnly},
          {"the frame", "lea ebx, [ebp-32]", 0}};
}
struct TLoopTurns {
  int32_t From, Limit;
};
constexpr TLoopTurns LoopTurns[] = {{2, 1}, {9, 9}, {2, 56}};

// Loops of the compiler's `for` shape (jmp cond; head: the step through a temporary; cond: the
// test and its way out; the body; the way back to the step), whose jumps back may run the step
// before the test. Bodies: a byte store at each element, or a test of the element whose taken
// jump (je or jne) goes back to the step while the other way counts, or a byte store and an
// update of the counter in memory whose flags a jump reads. Steps: the compiler's, or
// the compiler's with a byte store at the next element. The array lies in the data, 40 bytes
// before a page with no access (a fault in the body or in the step in the middle of the run),
// in a page the guest may only read, or in the frame (stores into the count, the step's
// temporary and the counter, whose new value ends the loop). Each runs no turn, one turn and
// many turns; fault, result, registers and data end as on the interpreter.
TEST_P(CpuProgram, ForLoopsWhoseJumpsBackRunTheStepEndAsTheInterpreterEndsThem) {
  const TGuardedPage guarded;
  const TGuestAddr closed = guarded.Page + GuestLayout::PageSize;
  const TGuestAddr data = Mem().Alloc(64);
  const TGuestAddr readOnly = Mem().Alloc(3 * GuestLayout::PageSize);
  const TGuestAddr page = (readOnly + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead);
  const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
  const char* bodies[] = {
      "mov ecx, ebx\n       mov eax, 1\n       mul dword ptr [ebp-8]\n       add ecx, eax\n"
      "       mov [ebp-20], ecx\n       mov ecx, [ebp-20]\n       mov byte ptr [ecx], 0x41\n       jmp head",
      "mov ecx, ebx\n       mov eax, 1\n       mul dword ptr [ebp-8]\n       add ecx, eax\n"
      "       mov [ebp-20], ecx\n       mov eax, [ebp-20]\n       cmp byte ptr [eax], 0\n       je head\n"
      "       add dword ptr [ebp-16], 1\n       jmp head",
      "mov ecx, ebx\n       mov eax, 1\n       mul dword ptr [ebp-8]\n       add ecx, eax\n"
      "       mov [ebp-20], ecx\n       mov eax, [ebp-20]\n       cmp byte ptr [eax], 0\n       jne head\n"
      "       add dword ptr [ebp-16], 1\n       jmp head",
      // (updates of the counter in memory whose flags the next jump reads, or a later one)
      "mov ecx, ebx\n       add ecx, [ebp-8]\n       mov byte ptr [ecx], 0x41\n       add dword ptr [ebp-8], 0\n"
      "       jl out\n       jmp head",
      "mov ecx, ebx\n       add ecx, [ebp-8]\n       mov byte ptr [ecx], 0x41\n       add dword ptr [ebp-8], 0\n"
      "       mov ecx, 1\n       jl out\n       jmp head",
  };
  const char* steps[] = {"", "\n       mov byte ptr [ebx+ecx], 0x50"};
  const std::vector<TLoopBase> bases = LoopBases(data, closed, page);
  for (const char* body : bodies)
    for (const char* step : steps)
      for (const TLoopTurns& tu : LoopTurns) {
        const std::string text = std::string(R"(
start: push ebp
       mov ebp, esp
       sub esp, 32
       mov dword ptr [ebp-16], 0
       mov dword ptr [ebp-12], 0x12
       mov dword ptr [ebp-20], 0x14
       BASE
       mov dword ptr [ebp-8], )") + std::to_string(tu.From) + "\n" +
                                 ForLoopHead(std::to_string(tu.Limit), step) + "       " + body + R"(
out:   mov eax, [ebp-8]
       mov edx, [ebp-12]
       mov ecx, [ebp-16]
       mov esi, [ebp-20]
       mov esp, ebp
       pop ebp
       ret 4
)";
        for (const TLoopBase& base : bases) {
          SCOPED_TRACE(std::string(base.Name) + ", from " + std::to_string(tu.From) + " to " +
                       std::to_string(tu.Limit) + ":" + step + "\n" + body);
          std::string program = text;
          program.replace(program.find("BASE"), 4, base.Set);
          const TCallEnd want = ExpectEndAsInterpreted(Cpu, program, base.Arg, data, GetParam(), esp, ebp);
          const bool stores = (body != bodies[1] && body != bodies[2]) || step != steps[0];
          const bool runs = tu.From <= tu.Limit;
          if (base.Arg == page && runs && stores) EXPECT_EQ(want.Kind, int(TKVRFaultKind::AccessViolation));
          if (base.Arg == closed - 40) EXPECT_EQ(want.Kind, tu.Limit >= 40 ? int(TKVRFaultKind::AccessViolation) : -1);
          if (base.Arg == data) EXPECT_EQ(want.Kind, -1);
          if (base.Arg == data) EXPECT_EQ(want.Result, uint32_t(runs ? tu.Limit + 1 : tu.From));
        }
      }
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(readOnly);
  Mem().Free(data);
  KVRSetTranslation(GetParam());
}

// A translated `for` loop over an array run again after the array's page lost the guest's
// write permission, and again after it got it back: each run ends as the interpreter ends it
// (the second faults at the byte store, the third stores every element).
TEST_P(CpuProgram, ForLoopsRunAgainAfterTheirArraysPermissionChangedEndAsTheInterpreterEndsThem) {
  const TGuestAddr block = Mem().Alloc(3 * GuestLayout::PageSize);
  const TGuestAddr page = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  const std::string text = R"(
start: push ebp
       mov ebp, esp
       sub esp, 32
       mov dword ptr [ebp-8], 2
)" + ForLoopHead("100") + R"(
       mov ecx, [ebp+8]
       mov eax, 1
       mul dword ptr [ebp-8]
       add ecx, eax
       mov [ebp-20], ecx
       mov ecx, [ebp-20]
       mov byte ptr [ecx], 0x41
       jmp head
out:   mov eax, [ebp-8]
       mov esp, ebp
       pop ebp
       ret 4
)";
  struct TRun {
    uint8_t Perm;
    bool Faults;
  } runs[] = {{GuestPermRead | GuestPermWrite, false}, {GuestPermRead, true}, {GuestPermRead | GuestPermWrite, false}};
  for (const bool translated : {false, true}) {
    SCOPED_TRACE(translated ? "translated" : "interpreted");
    KVRSetTranslation(translated && GetParam());
    const TGuestAddr at = LoadAsm(Code(), text);
    const uint32_t esp = Cpu.R[ESP];
    for (const TRun& run : runs) {
      SCOPED_TRACE(int(run.Perm));
      Mem().SetGuestPerm(page, GuestLayout::PageSize, run.Perm);
      Mem().Fill(page, 0, 128);
      bool faulted = false;
      try {
        EXPECT_EQ(Cpu.Call(at, {page}), 101u);
      } catch (const EKVRScriptFault& e) {
        faulted = true;
        EXPECT_EQ(e.Kind(), TKVRFaultKind::AccessViolation) << e.what();
      }
      EXPECT_EQ(Cpu.R[ESP], esp);
      EXPECT_EQ(faulted, run.Faults);
      std::vector<uint8_t> got(128), want(128, 0);
      for (size_t b = 2; b <= 100 && !run.Faults; ++b) want[b] = 0x41;
      Mem().ReadBytes(page, got.data(), 128);
      EXPECT_EQ(got, want);
    }
  }
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(block);
  KVRSetTranslation(GetParam());
}
// Compares whose flags only the way to a return reads, with the first operand known to lie in a
// register: a frame slot just stored from ECX, tested with the taken jump going to a return
// (its record on the taken edge) or with the fall-through going there (on that edge), and a
// rotated loop's counter held in r13, whose exit returns. Constants that fit in a byte and that
// do not; the result and the flags as the interpreter leaves them.
TEST_P(CpuProgram, ComparesOfHeldOperandsWhoseFlagsOnlyAReturnReadsLeaveThemAsTheInterpreterDoes) {
  const std::string loop = "       mov dword ptr [ebp-8], 0\n" + ForLoopHead("LIMIT") + R"(
       jmp head
out:   mov eax, [ebp-8]
       mov esp, ebp
       pop ebp
       ret 4
)";
  const std::string entry = R"(
start: push ebp
       mov ebp, esp
       sub esp, 16
       mov ecx, [ebp+8]
       mov [ebp-4], ecx
       cmp dword ptr [ebp-4], LIMIT
)";
  const std::string back = "       mov eax, 7\n       mov esp, ebp\n       pop ebp\n       ret 4\n";
  const std::string texts[] = {
      entry + "       jle early\n" + loop + "early:\n" + back,  // (the taken edge reads)
      entry + "       jg skip\n" + back + "skip:\n" + loop,     // (the fall-through reads)
  };
  constexpr uint32_t Flags = 0x8D5;  // CF, PF, AF, ZF, SF, OF
  for (const std::string& shape : texts)
    for (const char* limit : {"5", "0x12345", "-3"})
      for (const uint32_t x : {0u, 5u, 6u, 0xFFFFFFFDu, 0x80000000u, 0x7FFFFFFFu, 0x12346u}) {
        std::string text = shape;
        for (size_t at; (at = text.find("LIMIT")) != std::string::npos;) text.replace(at, 5, limit);
        SCOPED_TRACE(std::string(limit) + ", x " + Hex(x) + text);
        auto run = [&](bool ATranslated, uint32_t AFlags) {
          KVRSetTranslation(ATranslated);
          const TGuestAddr at = LoadAsm(Code(), text);
          Cpu.SetEflags(AFlags);
          const uint32_t eax = Cpu.Call(at, {x});
          return std::pair<uint32_t, uint32_t>{eax, Cpu.Eflags() & Flags};
        };
        const auto want = run(false, 0), got = run(GetParam(), ~want.second & Flags);
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second) << std::hex << got.second << " against " << want.second;
      }
  KVRSetTranslation(GetParam());
}

// Recursions whose base case copies a word and jumps to the function's exit (mov r, [a];
// mov [m], r; jmp fin; fin: mov q, [s]; mov esp, ebp; pop ebp; ret 8), the compiler's shape of
// `if n < 2 then result := n else ...`, called by calls that run their callee's entry and test:
// each runs with its stack in the CPU's own stack and again in guest data, where the interpreter
// runs the instructions one by one, and must end the same (ExpectRecursionsEndAsOneByOne). Cases:
// fib with its base case on either way of the test, signed and unsigned; the copy and the
// result in other registers and slots (into an argument's slot that the exit reads, an exit
// reading another slot, the return address read); a descent 3000 deep whose flags after the return are the deepest test's;
// shapes that must run apart: a base case that writes the return address (with the caller's own,
// so that it returns one level further up, to the wrapper) or jumps to a longer exit.
TEST_P(CpuProgram, RecursionsWhoseBaseCaseCopiesAndLeavesEndAsTheirInstructionsOneByOne) {
  // TEST/JCC: the entry's test and the jump to REC (the base case falls through) or BASE (the
  // base case follows the recursion); COPY: the base case's two instructions; EXIT: its jump's
  // target.
  struct TShape {
    std::string Test, Jcc, Copy, Exit = "fin";
    bool BaseTaken = false;
  };
  auto fib = [](const TShape& AShape) {
    const std::string base = "base:  " + AShape.Copy + "\n       jmp " + AShape.Exit + "\n";
    return R"(
f:     push ebp
       mov ebp, esp
       sub esp, 24
       )" + AShape.Test + "\n       " + AShape.Jcc + (AShape.BaseTaken ? " base\n" : " rec\n" + base) + R"(
rec:   mov ecx, [ebp+12]
       mov [ebp-8], ecx
       sub dword ptr [ebp-8], 1
       push dword ptr [ebp-8]
       push dword ptr [ebp+8]
       call f
       mov [ebp-12], eax
       mov ecx, [ebp+12]
       mov [ebp-16], ecx
       sub dword ptr [ebp-16], 2
       push dword ptr [ebp-16]
       push dword ptr [ebp+8]
       call f
       mov [ebp-20], eax
       mov ecx, [ebp-12]
       mov [ebp-24], ecx
       mov ecx, [ebp-20]
       add [ebp-24], ecx
       mov ecx, [ebp-24]
       mov [ebp-4], ecx
       jmp fin
)" + (AShape.BaseTaken ? base : "") + R"(
fin:   mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 8
link:  mov eax, [ebp+8]
       mov esp, ebp
       pop ebp
       ret 8
other: mov eax, [ebp-8]
       mov esp, ebp
       pop ebp
       ret 8
long:  mov eax, [ebp-4]
       add eax, 100
       mov esp, ebp
       pop ebp
       ret 8
)";
  };
  const std::string ge = "cmp dword ptr [ebp+12], 2", le = "cmp dword ptr [ebp+12], 1",
                    copy = "mov ecx, [ebp+12]\n       mov [ebp-4], ecx";
  // A descent: g(n) = n <= 0 ? n : g(n - 1), whose result moves to EAX without a flag change.
  const std::string descent = R"(
f:     push ebp
       mov ebp, esp
       sub esp, 12
       cmp dword ptr [ebp+12], 0
       jg rec
       mov edx, [ebp+12]
       mov [ebp-4], edx
       jmp fin
rec:   mov ecx, [ebp+12]
       mov [ebp-8], ecx
       sub dword ptr [ebp-8], 1
       push dword ptr [ebp-8]
       push dword ptr [ebp+8]
       call f
       mov [ebp-4], eax
       jmp fin
fin:   mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 8
)";
  const std::vector<TRecursionCase> cases = {
      {"fib, jge to the recursion", fib({ge, "jge", copy}), {0, 1, 2, 3, 12, 0xFFFFFFFEu}},
      {"fib, jle to the base case", fib({le, "jle", copy, "fin", true}), {0, 1, 2, 3, 12, 0x80000000u}},
      {"fib, jae to the recursion", fib({ge, "jae", copy}), {0, 1, 2, 11}},
      {"fib, jbe to the base case", fib({le, "jbe", copy, "fin", true}), {0, 1, 2, 11}},
      {"the copy and the result in EAX",
       fib({ge, "jge", "mov eax, [ebp+12]\n       mov [ebp-4], eax"}), {1, 2, 9}},
      {"the copy into the argument's slot",
       fib({ge, "jge", "mov edx, [ebp+12]\n       mov [ebp+8], edx", "link"}), {1, 2, 7}},
      {"an exit reading another slot", fib({ge, "jge", copy, "other"}), {1, 5}},
      {"the return address copied", fib({ge, "jge", "mov ecx, [ebp+4]\n       mov [ebp-4], ecx"}), {1, 2, 6}},
      {"the return address written", fib({ge, "jge", "mov ecx, [ebp+44]\n       mov [ebp+4], ecx"}), {2}},
      {"a longer exit", fib({ge, "jge", copy, "long"}), {1, 2, 6}},
      {"a descent 3000 deep", descent, {0, 1, 2, 3000, 0xFFFFFFFFu}},
  };
  const TGuestAddr data = Mem().Alloc(64);
  const auto runs = ExpectRecursionsEndAsOneByOne(Cpu, cases, data);
  // The results say the programs ran as meant: fib(12), its base case in EAX, the descent's end.
  using TRun = std::pair<std::string, uint32_t>;
  ASSERT_EQ(runs.size(), 40u);
  EXPECT_EQ(runs[4], TRun("", 144u));
  EXPECT_EQ(runs[5], TRun("", 0xFFFFFFFEu));
  EXPECT_EQ(runs[10], TRun("", 144u));
  EXPECT_EQ(runs[15], TRun("", 89u));
  EXPECT_EQ(runs[19], TRun("", 89u));
  EXPECT_EQ(runs[22], TRun("", 34u));
  EXPECT_EQ(runs[25], TRun("", 13u));
  EXPECT_EQ(runs[33], TRun("", 201u));   // fib(2), 100 added at each base case
  EXPECT_EQ(runs[34], TRun("", 1308u));  // fib(6), 13 base cases
  for (size_t k = 35; k < 39; ++k) EXPECT_EQ(runs[k], TRun("", 0u)) << k;
  EXPECT_EQ(runs[39], TRun("", 0xFFFFFFFFu));
  Mem().Free(data);
}

// Calls whose way back leaves the host's guess: recursion past the host's room for call pairs
// (with frames, and without, where returns are not frame ends), callees that unwind their
// caller's frame or pop what another of their returns does not, natives called with their
// arguments pushed in a run (one calling guest code again), and faults inside a run of pushes, a
// native and the bottom of a deep recursion. Each ends as on the interpreter. (The code after each
// call sets the flags before it reads any, as the compiler's does: such calls take host pairs.)
TEST_P(CpuProgram, CallsThatLeaveTheHostsGuessEndAsTheInterpreterEndsThem) {
  const TChainNatives& n = ChainNatives();
  // sum(n) = n + sum(n - 1), sum(0) = 0 (or a divide by zero there: AEnd).
  auto sum = [](const char* AEnd) {
    return std::string(R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+8]
       push ebp
       call sum
       mov esp, ebp
       pop ebp
       ret 4
sum:   push ebp
       mov ebp, esp
       sub esp, 8
       mov ecx, [ebp+12]
       cmp ecx, 0
       je zero
       sub ecx, 1
       mov [ebp-4], ecx
       push dword ptr [ebp-4]
       push dword ptr [ebp+8]
       call sum
       add eax, [ebp+12]
       mov [edi], eax
       jmp out
zero:  xor eax, eax
)") + AEnd + R"(
out:   mov esp, ebp
       pop ebp
       ret 8
)";
  };
  // start(x) = CallGuest(g, x) + 1000, g(y) = Leaf(h(y)), h(y) = y + 3; or CallGuest(bad, x),
  // whose guest code faults (AEntry).
  auto natives = [&](const char* AEntry) {
    return std::string(R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, [ebp+8]
       push eax
       push offset )") + AEntry + R"(
       call )" + Hex(n.CallGuest) + R"(
       add eax, 1000
       mov esp, ebp
       pop ebp
       ret 4
g:     push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+8]
       push ebp
       call h
       add eax, 0
       push eax
       call )" + Hex(n.Leaf) + R"(
       mov esp, ebp
       pop ebp
       ret 4
h:     push ebp
       mov ebp, esp
       mov eax, [ebp+12]
       add eax, 3
       pop ebp
       ret 8
bad:   xor ecx, ecx
       mov eax, [ecx+0x10]
       ret 4
)";
  };
  const TCallCase cases[] = {
      {"recursion past the room for pairs", sum(""), {2000, 0, 1, 681, 682, 683, 700}, 2001000u},
      {"a fault at the bottom of a deep recursion", sum("xor edx, edx\ndiv eax"), {700, 0, 3}, std::nullopt},
      // down(n) = down(n - 1) + 3, down(0) = 7: every return a plain ret 4, every pair's EBP alike.
      {"recursion without frames past the room for pairs", R"(
start: push ebp
       mov ebp, esp
       push dword ptr [ebp+8]
       call down
       pop ebp
       ret 4
down:  mov ecx, [esp+4]
       cmp ecx, 0
       je zero
       sub ecx, 1
       push ecx
       call down
       add eax, 3
       ret 4
zero:  mov eax, 7
       ret 4
)",
       {2000, 0, 5, 700},
       6007u},
      // leaf runs mid's frame end: it returns to start past mid's arguments.
      {"a callee that unwinds its caller's frame", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push 5
       push ebp
       call mid
       add eax, 100
       mov esp, ebp
       pop ebp
       ret 4
mid:   push ebp
       mov ebp, esp
       sub esp, 4
       call leaf
       mov eax, 1
       mov esp, ebp
       pop ebp
       ret 8
leaf:  mov eax, [ebp+12]
       mov esp, ebp
       pop ebp
       ret 8
)",
       {0},
       105u},
      // point sets the caller's saved EBP to EDI + 16 + the argument: the caller's reads through
      // EBP after the call then go where EBP points (no memory for 0x11000000).
      {"a callee that moves the caller's EBP elsewhere", R"(
start: push ebp
       mov ebp, esp
       sub esp, 8
       mov dword ptr [ebp-4], 9
       push dword ptr [ebp+8]
       call point
       mov eax, [ebp-4]
       add eax, 1
       mov [edi+8], eax
       mov esp, ebp
       pop ebp
       ret 4
point: push ebp
       mov ebp, esp
       mov ecx, [ebp+8]
       add ecx, edi
       add ecx, 16
       mov [ebp], ecx
       pop ebp
       ret 4
)",
       {0x11000000, 0},
       std::nullopt},
      // two pops 8 bytes with a non-zero first argument, else 4: the ESP start sees is in EAX.
      {"a callee whose returns pop different amounts", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push 1
       push dword ptr [ebp+8]
       call two
       mov ecx, ebp
       sub ecx, esp
       add eax, ecx
       mov esp, ebp
       pop ebp
       ret 4
two:   cmp dword ptr [esp+4], 0
       je four
       mov eax, 10
       ret 8
four:  mov eax, 20
       ret 4
)",
       {1, 0},
       14u},
      {"natives called with their arguments pushed in a run", natives("g"), {4, 0x7FFFFFF0}, 1014u},
      {"a native whose guest code faults between translated frames", natives("bad"), {4}, std::nullopt},
      // The second push of the run reads through the argument plus EDI: a bad pointer faults
      // while the first push is stored and ESP not yet moved.
      {"a fault inside a run of pushes", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       mov ecx, [ebp+8]
       add ecx, edi
       push 7
       push dword ptr [ecx]
       push ebp
       call h
       add eax, 0
       mov [edi+8], eax
       mov esp, ebp
       pop ebp
       ret 4
h:     push ebp
       mov ebp, esp
       mov eax, [ebp+12]
       add eax, [ebp+16]
       pop ebp
       ret 12
)",
       {0, 0x11000000, 0x40000000},
       7u},
  };
  const TGuestAddr data = Mem().Alloc(64);
  ExpectCasesEndAsInterpreted(Cpu, cases, data, GetParam());
  // The faults are the ones the programs were written to meet.
  const std::pair<size_t, uint32_t> faults[] = {{1, 700}, {4, 0x11000000}, {4, 0}, {7, 4}, {8, 0x11000000}};
  const TKVRFaultKind kinds[] = {TKVRFaultKind::DivideError, TKVRFaultKind::AccessViolation, TKVRFaultKind::BadTarget,
                                 TKVRFaultKind::AccessViolation, TKVRFaultKind::AccessViolation};
  for (size_t k = 0; k < std::size(faults); ++k) {
    EXPECT_EQ(EndOfCall(Cpu, cases[faults[k].first].Text, faults[k].second, data, GetParam()).Kind, int(kinds[k]))
        << cases[faults[k].first].Name;
  }
  KVRSetTranslation(GetParam());
  Mem().Free(data);
}

// The mandelbrot loop's shape on frame slots: `while (n > 0) and (a * a + b * b <= lim)` with
// the turn `t := a * a - b * b + c; b := 2 * a * b + e; a := t` (each step of the compiler's
// form: a temporary set from its left operand, then the operation on it). AEntry runs first
// (after the frame is set), AJump leaves the loop at the compare, ALoad adds a load through the
// pointer slot in each turn's body, and AExit runs at the way out.
// slots: n 4, a 8, b 12, c 16, e 20, lim 24, t 28, temporaries 32..68, a stored status word 76,
// pointer 80, its step 84
std::string EscapeLoopAsm(TGuestAddr AFrame, const std::string& AEntry, const std::string& AExit, const char* AJump,
                          bool ALoad) {
  auto step = [](int AA, int AT, const char* AOp, int AY) { return CopyStepAsm(AA, AT, AOp, AY); };
  return "    push ebp\n    mov ebp, " + Hex(AFrame) + "\n" + AEntry +
         "1:  cmp dword ptr [ebp-4], 0\n    je 3f\n    sub dword ptr [ebp-4], 1\n" + step(8, 32, "fmul", 8) +
         step(12, 36, "fmul", 12) + step(32, 40, "fadd", 36) +
         "    fld dword ptr [ebp-40]\n    fcomp dword ptr [ebp-24]\n    fnstsw ax\n    sahf\n    " + AJump +
         " 4f\n    jmp 5f\n4:  jmp 3f\n5:\n" +
         (ALoad ? "    mov edx, [ebp-80]\n    mov ecx, [edx]\n    mov ecx, [ebp-84]\n    add [ebp-80], ecx\n" : "") +
         step(8, 44, "fmul", 8) + step(12, 48, "fmul", 12) + step(44, 52, "fsub", 48) + step(52, 56, "fadd", 16) +
         "    mov ecx, [ebp-56]\n    mov [ebp-28], ecx\n    mov dword ptr [ebp-60], 0x40000000\n"
         "    fld dword ptr [ebp-60]\n    fmul dword ptr [ebp-8]\n    fstp dword ptr [ebp-60]\n" +
         step(60, 64, "fmul", 12) + step(64, 68, "fadd", 20) +
         "    mov ecx, [ebp-68]\n    mov [ebp-12], ecx\n    mov ecx, [ebp-28]\n    mov [ebp-8], ecx\n    jmp 1b\n" +
         "3:  " + AExit + "\n    pop ebp\n    ret\n";
}

// The mandelbrot loop's shape, whose turns begin with zero squares and products: a zero result
// marks the SSE flags to join the status word only where it may stand for an underflow (a
// product of two nonzero operands), not where it is exact (a sum, or a product with a zero
// operand). Each turn's AX (the compare's fnstsw), the status word read again on the way out
// and every slot must be the interpreter's: an underflow to zero that left no mark would be
// missing from the AX of its turn's compare.
// The mandelbrot loop's shape (EscapeLoopAsm) from a case's a, b, c, e and lim, which runs Turns
// turns at the most, with each way out of AExits (ExpectSingleCompareLoopsAsInterpreted).
struct TEscapeCase {
  const char* Name;
  bool Above;  // the loop goes on while the sum is above lim (else while at or below it)
  uint32_t Turns;
  float A, B, C, E, Lim;
  int FaultTurn;  // the turn whose load faults (0: none)
};
// (AShape, where given, rewrites each program's text, with the jump the case's way round takes)
template <size_t N>
void ExpectEscapeLoopsAsInterpreted(TKVRCpu& ACpu, bool ATranslated, const TEscapeCase (&ACases)[N],
                                    std::initializer_list<const char*> AExits,
                                    const std::function<std::string(const std::string&, const char*)>& AShape = {}) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00, frame = data + 0x80;
  auto program = [&](const std::string& AExit, const char* AJump, bool ALoad) {
    const std::string text = EscapeLoopAsm(frame, "", AExit, AJump, ALoad);
    return AShape ? AShape(text, AJump) : text;
  };
  ExpectSingleCompareLoopsAsInterpreted(ACpu, ATranslated, guarded.Page, data, frame, 80, ACases, AExits, program,
                                        [&](const TEscapeCase& tc) {
                                          for (auto [off, v] : {std::pair{8, tc.A}, {12, tc.B}, {16, tc.C}, {20, tc.E}, {24, tc.Lim}})
                                            Mem().WriteBytes(frame - uint32_t(off), &v, 4);
                                        });
}

TEST_P(CpuProgram, LoopsWhoseTurnsMakeZerosLeaveTheUnderflowsOfTheirProductsInEachTurnsAx) {
  const float inf = std::numeric_limits<float>::infinity();
  const TEscapeCase cases[] = {
      {"exact zeros in the first turn, inexact turns after", false, 6, 0, 0, 0.4f, 0.3f, inf, 0},
      {"exact zeros in every turn", false, 4, 0, 0, 0, 0, inf, 0},
      {"sums of opposite values, then exact zeros", false, 4, 1, 1, 0, -2, inf, 0},
      {"a square underflows to zero in a later turn", false, 4, 1e-13f, 0, 0, 0, inf, 0},
      {"a square underflows to zero in the first turn", false, 3, 1e-30f, 0, 0, 0, inf, 0},
      {"the compare ends it in the turn of an underflow to zero", false, 9, 1e-13f, 0, 0, 0.5f, 0.1f, 0},
      {"a square underflows to zero after exact zeros", false, 5, 0, 0, 1e-26f, 0, inf, 0},
      {"at or below ends it at an underflow to zero", true, 9, 1e-13f, 0, 0, 0, 0, 0},
      {"a square underflows to zero, above the limit", true, 4, 1e-13f, 0, 0, 0, -1, 0},
      {"at or below ends it at the first turn's exact zeros", true, 6, 0, 0, 0.5f, 0, 0, 0},
      {"a fault in the middle of the first turn", false, 4, 0, 0, 1e-13f, 0, inf, 1},
      {"a fault in the middle of a turn after an underflow to zero", false, 5, 1e-13f, 0, 0, 0, inf, 3},
  };
  ExpectEscapeLoopsAsInterpreted(Cpu, GetParam(), cases, {"nop", "fnstsw ax", "fnstsw word ptr [ebp-76]"});
}

// Stores of each size through a pointer in a loop whose frame slots wait in host registers, to
// places whose pages one bit tells apart: the data (writable, off the stacks), a page the guest
// may only read, the last bytes before a page with no access (a store there, or one that
// straddles into it, faults in the middle of the run), the loop's own frame (a stack: each store
// is compared with the slots held, and one that hits the counter or a temporary hands over) and
// another stack (compared, and stored). No turn, one turn and many; fault, result, registers,
// data and slots end as on the interpreter.
TEST_P(CpuProgram, StoresThroughAPointerThatKeepHeldSlotsTestTheirPagesOnceAndEndAsTheInterpreterEndsThem) {
  const TGuardedPage guarded;
  const TGuestAddr closed = guarded.Page + GuestLayout::PageSize;
  const TGuestAddr data = Mem().Alloc(64);
  const TGuestAddr readOnly = Mem().Alloc(3 * GuestLayout::PageSize);
  const TGuestAddr page = (readOnly + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead);
  const TKVRGuestStack other = Mem().AllocStack(2 * GuestLayout::PageSize);
  const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
  const char* stores[] = {"mov byte ptr [ecx], 0x41", "mov word ptr [ecx], 0x4142", "mov dword ptr [ecx], 0x41424344",
                          "mov [ecx], esi"};
  std::vector<TLoopBase> bases = LoopBases(data, closed, page);
  bases.push_back({"another stack", "mov ebx, [ebp+8]", other.Low + 16});
  for (const char* store : stores)
    for (const TLoopTurns& tu : LoopTurns) {
      const std::string text = std::string(R"(
start: push ebp
       mov ebp, esp
       sub esp, 32
       mov dword ptr [ebp-16], 0
       mov dword ptr [ebp-12], 0x12
       mov dword ptr [ebp-20], 0x14
       mov esi, 0x51525354
       BASE
       mov dword ptr [ebp-8], )") + std::to_string(tu.From) + "\n" +
                               ForLoopHead(std::to_string(tu.Limit)) + "       mov ecx, ebx\n       add ecx, [ebp-8]\n       " +
                               store + R"(
       jmp head
out:   mov eax, [ebp-8]
       mov edx, [ebp-12]
       mov ecx, [ebp-16]
       mov esi, [ebp-20]
       mov esp, ebp
       pop ebp
       ret 4
)";
      for (const TLoopBase& base : bases) {
        SCOPED_TRACE(std::string(base.Name) + ", from " + std::to_string(tu.From) + " to " + std::to_string(tu.Limit) +
                     ": " + store);
        std::string program = text;
        program.replace(program.find("BASE"), 4, base.Set);
        Mem().Fill(other.Low, 0, 128);
        const TCallEnd want = ExpectEndAsInterpreted(Cpu, program, base.Arg, data, GetParam(), esp, ebp);
        const bool runs = tu.From <= tu.Limit;
        if (base.Arg == page && runs) {
          EXPECT_EQ(want.Kind, int(TKVRFaultKind::AccessViolation));
        }
        if (base.Arg == closed - 40) {
          EXPECT_EQ(want.Kind, tu.Limit >= 37 ? int(TKVRFaultKind::AccessViolation) : -1);
        }
        if (base.Arg == data || base.Arg == other.Low + 16) {
          EXPECT_EQ(want.Kind, -1);
          EXPECT_EQ(want.Result, uint32_t(runs ? tu.Limit + 1 : tu.From));
        }
        // (the other stack holds what the stores left: compared with the interpreter's run)
        if (base.Arg == other.Low + 16) {
          std::vector<uint8_t> got(128);
          Mem().ReadBytes(other.Low, got.data(), 128);
          Mem().Fill(other.Low, 0, 128);
          EndOfCall(Cpu, program, base.Arg, data, false);
          std::vector<uint8_t> wanted(128);
          Mem().ReadBytes(other.Low, wanted.data(), 128);
          EXPECT_TRUE(got == wanted);
          // (the last store over that byte, at the turn of 9, put its lowest byte there)
          const uint8_t low = store == stores[1] ? 0x42 : store == stores[2] ? 0x44 : store == stores[3] ? 0x54 : 0x41;
          EXPECT_EQ(wanted[16 + 9], runs ? low : 0);
          KVRSetTranslation(GetParam());
        }
      }
    }
  Mem().FreeStack(other);
  Mem().SetGuestPerm(page, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(readOnly);
  Mem().Free(data);
  KVRSetTranslation(GetParam());
}

// The compiler's element address (`lea ecx, [array]; mov eax, 1; mul op; add ecx, eax`) in a
// loop that stores at the element: the operand a held slot, a register, or memory through a
// pointer (to the data, or to a page with no access: the multiply faults on the first turn); and
// the forms that keep their instructions: the add's flags read by the jump after it or by a
// later one, and a multiply by 2. The array in the data or 40 bytes before a page with no
// access (the store faults in the middle of the run). Each element takes AL, so that the bytes
// stored show what EAX held at each turn.
TEST_P(CpuProgram, ElementAddressesOfTheCompilersShapeEndAsTheirInstructionsOneByOne) {
  const TGuardedPage guarded;
  const TGuestAddr closed = guarded.Page + GuestLayout::PageSize;
  const TGuestAddr data = Mem().Alloc(64);
  const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
  const char* indexes[] = {
      "lea ecx, [ARRAY]\n       mov eax, 1\n       mul dword ptr [ebp-8]\n       add ecx, eax",
      "mov esi, [ebp-8]\n       lea ecx, [ARRAY]\n       mov eax, 1\n       mul esi\n       add ecx, eax",
      "lea ecx, [ARRAY]\n       mov eax, 1\n       mul dword ptr [ebx]\n       add ecx, eax",
      "lea ecx, [ARRAY]\n       mov eax, 1\n       mul dword ptr [ebp-8]\n       add ecx, eax\n       jc out",
      "lea ecx, [ARRAY]\n       mov eax, 1\n       mul dword ptr [ebp-8]\n       add ecx, eax\n"
      "       mov [ebp-24], ecx\n       jnc over\n       mov dword ptr [ebp-12], 7\nover:  mov ecx, [ebp-24]",
      "lea ecx, [ARRAY]\n       mov eax, 2\n       mul dword ptr [ebp-8]\n       add ecx, eax",
  };
  struct TArray {
    const char* Name;
    TGuestAddr At;
  } arrays[] = {{"the data", data}, {"the end of a page before one with no access", closed - 40}};
  struct TTurns {
    int32_t From, Limit;
  } turns[] = {{2, 1}, {9, 9}, {2, 19}, {2, 56}};
  for (const char* index : indexes)
    for (const TArray& array : arrays)
      for (const TTurns& tu : turns) {
        std::string body = index;
        body.replace(body.find("ARRAY"), 5, Hex(array.At));
        const std::string text = std::string(R"(
start: push ebp
       mov ebp, esp
       sub esp, 32
       mov dword ptr [ebp-12], 0x12
       mov dword ptr [ebp-20], 0x14
       mov ebx, [ebp+8]
       mov edx, 0x0D0D
       mov dword ptr [ebp-8], )") + std::to_string(tu.From) + "\n" +
                                 ForLoopHead(std::to_string(tu.Limit)) + "       " + body + R"(
       mov [ebp-20], ecx
       mov ecx, [ebp-20]
       mov [ecx], al
       jmp head
out:   mov ecx, [ebp-8]
       mov esi, [ebp-12]
       mov edi, [ebp-20]
       mov esp, ebp
       pop ebp
       ret 4
)";
        for (const TGuestAddr arg : {data + 48, closed}) {
          SCOPED_TRACE(std::string(array.Name) + ", from " + std::to_string(tu.From) + " to " +
                       std::to_string(tu.Limit) + ", pointer " + Hex(arg) + ":\n" + body);
          // (each element takes AL: the bytes stored before a fault show EAX turn by turn)
          auto stored = [&](bool ATranslated) {
            std::vector<uint8_t> bytes(40);
            if (array.At != data) Mem().Fill(array.At, 0, 40);
            EndOfCall(Cpu, text, arg, data, ATranslated);
            Mem().ReadBytes(array.At, bytes.data(), 40);
            return bytes;
          };
          EXPECT_TRUE(stored(GetParam()) == stored(false));
          const TCallEnd want = ExpectEndAsInterpreted(Cpu, text, arg, data, GetParam(), esp, ebp);
          const bool runs = tu.From <= tu.Limit, twice = index == indexes[5], pointer = index == indexes[2];
          const bool faults = (runs && pointer && arg == closed) ||
                              (array.At == closed - 40 && !pointer && tu.Limit * (twice ? 2 : 1) >= 40);
          EXPECT_EQ(want.Kind, faults ? int(TKVRFaultKind::AccessViolation) : -1);
        }
      }
  Mem().Free(data);
  KVRSetTranslation(GetParam());
}

// A callee whose frame reads its first argument at [ebp+12] (push arg; push link; call) takes
// it from where its caller pushed it from, and ends as on the interpreter: arguments pushed
// from memory, a register, a constant and a value the caller just worked out; a callee that
// changes the argument's slot, directly and through another register, before it reads it
// again; a target also called with another shape of pushes, or through a register, from code
// where r13 holds something else; calls past the host's room for
// pairs, which enter the callee through its way in from elsewhere; stack exhaustion in a run of
// pushes of the argument and the link; a divide fault on the argument inside the callee.
TEST_P(CpuProgram, CallsWhoseCalleeReadsItsFirstArgumentEndAsTheInterpreterEndsThem) {
  // add1(v) = v + 1, in the compiler's shape.
  const std::string add1 = R"(
add1:  push ebp
       mov ebp, esp
       sub esp, 4
       mov ecx, [ebp+12]
       mov [ebp-4], ecx
       add dword ptr [ebp-4], 1
       mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 8
)";
  const TCallCase cases[] = {
      // The four results: a+1 from a frame slot, a+2 from EAX, 0x80000000 from a constant, a+2
      // from the data; the sum of the second and the last.
      {"argument pushed from memory, a register, a constant", R"(
start: push ebp
       mov ebp, esp
       sub esp, 8
       mov ecx, [ebp+8]
       mov [ebp-4], ecx
       push dword ptr [ebp-4]
       push ebp
       call add1
       mov [edi], eax
       push eax
       push ebp
       call add1
       mov [edi+4], eax
       push 0x7FFFFFFF
       push ebp
       call add1
       mov [edi+8], eax
       push dword ptr [edi]
       push ebp
       call add1
       add eax, [edi+4]
       mov esp, ebp
       pop ebp
       ret 4
)" + add1,
       {0, 5, 0xFFFFFFFF, 0x7FFFFFFF},
       4u},
      // chg(v) = v + 5 + 7: the slot is overwritten through ECX, then through EBP, between reads.
      {"argument slot changed in the callee", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, [ebp+8]
       add eax, 100
       push eax
       push ebp
       call chg
       mov [edi], eax
       mov esp, ebp
       pop ebp
       ret 4
chg:   push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, [ebp+12]
       lea ecx, [ebp+12]
       mov dword ptr [ecx], 5
       add eax, [ebp+12]
       mov dword ptr [ebp+12], 7
       add eax, [ebp+12]
       mov [edi+4], ecx
       mov esp, ebp
       pop ebp
       ret 8
)",
       {0, 0xFFFFFFF0},
       112u},
      // add1 is also called with one push and the link in ECX's slot: [ebp+12] is then the
      // caller's own pushed value two slots up.
      {"target also called with another shape of pushes", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+8]
       push ebp
       call add1
       mov [edi], eax
       push eax
       mov ecx, 1000
       push ecx
       mov eax, 3
       call add1
       add eax, [edi]
       mov esp, ebp
       pop ebp
       ret 4
)" + add1,
       {0, 41},
       std::nullopt},
      // add1 entered from elsewhere too, through a register, while r13 holds the result of the
      // add to the data: (a + 1) + (a + 1 + 3).
      {"target also called through a register", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, [ebp+8]
       push eax
       push ebp
       call add1
       mov [edi], eax
       add dword ptr [edi], 3
       push dword ptr [ebp+8]
       push ebp
       mov ecx, offset add1
       call ecx
       add eax, [edi]
       mov esp, ebp
       pop ebp
       ret 4
)" + add1,
       {0, 0x7FFFFFFF},
       5u},
      // down(n) = n with the argument taken at every depth, below the host's room for pairs
      // (682 of them) and past it, where the calls enter down through its way in from elsewhere.
      {"recursion on the argument", R"(
start: push ebp
       mov ebp, esp
       push dword ptr [ebp+8]
       push ebp
       call down
       pop ebp
       ret 4
down:  push ebp
       mov ebp, esp
       sub esp, 8
       cmp dword ptr [ebp+12], 0
       jne more
       xor eax, eax
       jmp out
more:  mov ecx, [ebp+12]
       mov [ebp-4], ecx
       sub dword ptr [ebp-4], 1
       push dword ptr [ebp-4]
       push ebp
       call down
       add eax, 1
out:   mov [edi], eax
       mov esp, ebp
       pop ebp
       ret 8
)",
       {0, 1, 2, 681, 682, 683, 2000},
       0u},
      // Recursion without an end runs off the stack in a run of pushes whose ESP move waits
      // (push arg; push ebp; call).
      {"endless recursion on the argument", R"(
start: push ebp
       mov ebp, esp
       push dword ptr [ebp+8]
       push ebp
       call deep
       pop ebp
       ret 4
deep:  push ebp
       mov ebp, esp
       sub esp, 12
       mov ecx, [ebp+12]
       add ecx, 1
       mov [edi], ecx
       mov [ebp-4], ecx
       push dword ptr [ebp-4]
       push ebp
       call deep
       mov esp, ebp
       pop ebp
       ret 8
)",
       {0},
       std::nullopt},
      // 100000 divided by the argument, in the callee: zero faults there, with the callee's
      // registers and the caller's frame in flight.
      {"divide fault on the argument", R"(
start: push ebp
       mov ebp, esp
       mov eax, [ebp+8]
       mov ecx, 0x0C0C0C0C
       push eax
       push ebp
       call quot
       add eax, ecx
       pop ebp
       ret 4
quot:  push ebp
       mov ebp, esp
       sub esp, 4
       xor edx, edx
       mov eax, 100000
       div dword ptr [ebp+12]
       mov [edi], eax
       mov esp, ebp
       pop ebp
       ret 8
)",
       {7, 0, 0xFFFFFFFF},
       14285u + 0x0C0C0C0Cu},
  };
  const TGuestAddr data = Mem().Alloc(64);
  ExpectCasesEndAsInterpreted(Cpu, cases, data, GetParam());
  // The programs ran as meant: the recursion counts its depth, the endless one runs off the
  // stack, and zero meets the divide fault.
  EXPECT_EQ(EndOfCall(Cpu, cases[4].Text, 2000, data, GetParam()).Result, 2000u);
  EXPECT_EQ(EndOfCall(Cpu, cases[5].Text, 0, data, GetParam()).Kind, int(TKVRFaultKind::StackOverflow));
  EXPECT_EQ(EndOfCall(Cpu, cases[6].Text, 0, data, GetParam()).Kind, int(TKVRFaultKind::DivideError));
  KVRSetTranslation(GetParam());
  Mem().Free(data);
}

// Runs of five to seven single-precision products whose operands registers hold take one class
// test for the run. Three steps load x0 to x4 (their products are tested alone, and stored to
// one slot, so that only the last holds a register for its store); the run then
// multiplies pairs the loads did not. Where one pair is made tiny or huge, only that pair's
// product underflows (to a denormal, which hands over, or inexactly to zero) or overflows: if
// the run's test missed it, its flag would be missing from the status word (no other result
// marks the SSE flags to join). Each run length, each position, with the AVX forms and the SSE
// forms only; data, status word, tags and AX must be the interpreter's.
TEST_P(CpuProgram, RunsOfFiveToSevenProductsJoinOrHandOverAtEachResultThatIsNotPlain) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00;
  auto at = [&](int AOff) { return "dword ptr [" + Hex(data + uint32_t(AOff)) + "]"; };
  auto step = [&](int AA, int AB, int AR) {
    return "    fld " + at(4 * AA) + "\n    fmul " + at(4 * AB) + "\n    fstp " + at(4 * AR) + "\n";
  };
  const std::pair<int, int> pairs[7] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}, {1, 4}, {2, 4}, {3, 4}};
  struct TKind {
    const char* Name;
    float Value;  // both operands of the pair (the others 1.1 or -0.9)
  } kinds[] = {{"a denormal", std::ldexp(1.0f, -70)},
               {"an underflow to zero", -std::ldexp(1.0f, -100)},
               {"an overflow", std::ldexp(1.0f, 70)}};
  for (const bool sseOnly : {false, true}) {
    std::optional<test::TSseFormsOnly> sse;
    if (sseOnly) sse.emplace();
    for (size_t n = 5; n <= 7; ++n) {
      // (one slot: two stores replaced; the status word read after them joins what the way in
      // marked, so that only the run's own tests mark the flags of the last read)
      std::string text = step(0, 1, 8) + step(2, 3, 8) + step(4, 0, 8) + "    fnstsw ax\n    mov esi, eax\n";
      for (size_t k = 0; k < n; ++k) text += step(pairs[k].first, pairs[k].second, int(11 + k));
      text += "    fnstsw ax\n    ret\n";
      uint32_t size = 0;
      const TGuestAddr code = LoadAsm(Code(), text, &size);
      auto run = [&](const std::string& AName, const float (&AX)[5]) {
        SCOPED_TRACE(AName + ", " + std::to_string(n) + " products" + (sseOnly ? ", SSE forms" : ""));
        auto set = [&] {
          Mem().Fill(data, 0, 0x100);
          Mem().WriteBytes(data, AX, sizeof AX);
          Cpu.R[EAX] = 0x12345678;
        };
        const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data),
                         got = EndOfSingles(Cpu, code, GetParam(), set, data);
        EXPECT_EQ(want.Fault, "");
        ExpectSameEnd(got, want);
      };
      run("every result plain", {1.1f, -0.9f, 1.1f, -0.9f, 1.1f});
      for (size_t k = 0; k < n; ++k)
        for (const TKind& kind : kinds) {
          float x[5] = {1.1f, -0.9f, 1.1f, -0.9f, 1.1f};
          x[pairs[k].first] = x[pairs[k].second] = kind.Value;
          run(std::string(kind.Name) + " at " + std::to_string(k), x);
        }
      // (two at once: the first joins or hands over, the second is tested after it or by the
      // interpreter)
      run("an overflow at 0 and an underflow at 4", {0x1p70f, 0x1p-100f, 0x1p70f, -0.9f, 0x1p-100f});
      run("a denormal at 0 and an overflow at 4", {0x1p-70f, 0x1p70f, 0x1p-70f, -0.9f, 0x1p70f});
      Code().FreeCode(code, size);
    }
  }
  KVRSetTranslation(GetParam());
}

// Direct calls of a short frame that runs straight to its end run its code in place of a host
// call, unless the frame may write its saved EBP or its return address. Each case ends as on the
// interpreter: result, registers, data and fault (kind and place). The callers copy what the
// calls left on the stack below ESP (the argument, the link, the return address as an offset
// from start, the saved EBP and the callee's temporaries) to the data, so that the stack the
// inlined code leaves is compared too.
TEST_P(CpuProgram, CallsOfShortStraightFramesEndAsTheInterpreterEndsThem) {
  // inc(v) = v + 1 with the compiler's temporaries.
  const std::string inc = R"(
inc:   push ebp
       mov ebp, esp
       sub esp, 8
       mov ecx, [ebp+12]
       mov [ebp-8], ecx
       add dword ptr [ebp-8], 1
       mov ecx, [ebp-8]
       mov [ebp-4], ecx
       mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 8
)";
  // After the last call: the six dwords below ESP to the data.
  const std::string below = R"(
       mov eax, [esp-4]
       mov [edi], eax
       mov eax, [esp-8]
       mov [edi+4], eax
       mov eax, [esp-12]
       sub eax, offset start
       mov [edi+8], eax
       mov eax, [esp-16]
       mov [edi+12], eax
       mov eax, [esp-20]
       mov [edi+16], eax
       mov eax, [esp-24]
       mov [edi+20], eax
)";
  // One caller of each callee f: f(arg), then the stack below, then f's result plus ECX.
  auto once = [&](const std::string& ACallee) {
    return R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+8]
       push ebp
       call f
       mov [ebp-4], eax
)" + below + R"(
       mov eax, [ebp-4]
       add eax, ecx
       mov esp, ebp
       pop ebp
       ret 4
there: mov [edi+24], eax
       mov eax, 0x5A5A
       mov esp, ebp
       pop ebp
       ret 4
)" + ACallee;
  };
  const TCallCase cases[] = {
      // The calls loop of the compiler's shape: total := inc(total) fifty times, from the argument.
      {"a loop of calls", R"(
start: push ebp
       mov ebp, esp
       sub esp, 12
       mov ecx, [ebp+8]
       mov [ebp-4], ecx
       mov dword ptr [ebp-8], 0
loop:  cmp dword ptr [ebp-8], 50
       jge done
       push dword ptr [ebp-4]
       push ebp
       call inc
       mov [ebp-12], eax
       mov ecx, [ebp-12]
       mov [ebp-4], ecx
       add dword ptr [ebp-8], 1
       jmp loop
done:
)" + below + R"(
       mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 4
)" + inc,
       {0, 0x7FFFFFF0, 0xFFFFFFFF},
       50u},
      // The same callee also called through a register (its way in from elsewhere), and from a
      // register and a constant argument: (a + 1) + (a + 2) + 8.
      {"a callee also entered through a register", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+8]
       push ebp
       call inc
       mov [ebp-4], eax
       push eax
       push ebp
       mov ecx, offset inc
       call ecx
       add [ebp-4], eax
       push 7
       push ebp
       call inc
       add [ebp-4], eax
)" + below + R"(
       mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 4
)" + inc,
       {0, 0xFFFFFFFF},
       11u},
      // The callee writes its argument and its link (both may be inlined): 7 + 9 + the argument.
      {"a callee that writes its argument and its link", once(R"(
f:     push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, [ebp+12]
       mov dword ptr [ebp+12], 7
       mov dword ptr [ebp+8], 9
       add eax, [ebp+12]
       add eax, [ebp+8]
       mov [ebp-4], eax
       mov esp, ebp
       pop ebp
       ret 8
)"),
       {0, 0xFFFFFFF0},
       16u + 0x0C0C0C0Cu},
      // The callee moves its return address to there, through EBP and through ECX.
      {"a callee that writes its return address", once(R"(
f:     push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, [ebp+12]
       mov ecx, offset there
       mov [ebp+4], ecx
       xor ecx, ecx
       mov esp, ebp
       pop ebp
       ret 8
)"),
       {3},
       0x5A5Au},
      {"a callee that writes its return address through another register", once(R"(
f:     push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, [ebp+12]
       lea ecx, [ebp+4]
       mov edx, offset there
       mov [ecx], edx
       xor ecx, ecx
       xor edx, edx
       mov esp, ebp
       pop ebp
       ret 8
)"),
       {3},
       0x5A5Au},
      // The callee moves the saved EBP down by the argument; the caller keeps that EBP and ESP
      // in the data and reads through that EBP, which faults far from the stack.
      {"a callee that writes its saved EBP", R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+8]
       push ebp
       call f
       mov [edi], ebp
       mov [edi+4], esp
       mov edx, [ebp-4]
       mov [edi+8], edx
       add esp, 4
       pop ebp
       ret 4
f:     push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, [ebp+12]
       sub [ebp], eax
       mov esp, ebp
       pop ebp
       ret 8
)",
       {4, 0, 0x40000000},
       4u},
      // The data at EDI + the argument: a fault inside the callee's code for the last two, with
      // the caller's ECX and the callee's frame in flight.
      {"a fault inside the callee", once(R"(
f:     push ebp
       mov ebp, esp
       sub esp, 8
       mov ecx, [ebp+12]
       mov [ebp-8], ecx
       mov eax, 0x0E0E0E0E
       mov [ebp-4], eax
       mov eax, [edi+ecx]
       add eax, [ebp-8]
       mov esp, ebp
       pop ebp
       ret 8
)"),
       {4, 0, 0x10000000, 0xFFFFFF00},
       8u},
      // Endless recursion that calls inc at each depth, with ESP first moved down by the
      // argument: the stack runs out at the pushes of the recursion, at the call of inc or in
      // inc's frame, by the argument.
      {"a callee run in place at the end of the stack", R"(
start: push ebp
       mov ebp, esp
       mov eax, [ebp+8]
       sub esp, eax
       push eax
       push ebp
       call deep
       mov esp, ebp
       pop ebp
       ret 4
deep:  push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+12]
       push ebp
       call inc
       mov [ebp-4], eax
       mov [edi], eax
       push dword ptr [ebp-4]
       push ebp
       call deep
       mov esp, ebp
       pop ebp
       ret 8
)" + inc,
       {0, 4, 8, 12, 16, 20, 24, 28},
       std::nullopt},
      // The caller reads the carry the callee's add leaves: (a + 2) + 100 where it is set.
      {"a caller that reads the callee's flags", R"(
start: push ebp
       mov ebp, esp
       push dword ptr [ebp+8]
       push ebp
       call plus2
       jnc skip
       add eax, 100
skip:  pop ebp
       ret 4
plus2: push ebp
       mov ebp, esp
       sub esp, 4
       mov eax, [ebp+12]
       add eax, 2
       mov esp, ebp
       pop ebp
       ret 8
)",
       {0xFFFFFFFF, 5},
       101u},
  };
  const TGuestAddr data = Mem().Alloc(64);
  ExpectCasesEndAsInterpreted(Cpu, cases, data, GetParam());
  // The programs ran as meant: the caller's EBP came back 4 down, where its ESP is then; the
  // far EBP and the far data fault, and the recursion runs off the stack.
  const TCallEnd moved = EndOfCall(Cpu, cases[5].Text, 4, data, GetParam());
  auto word = [&](size_t AAt) {
    return moved.Data[AAt] | moved.Data[AAt + 1] << 8 | moved.Data[AAt + 2] << 16 | uint32_t(moved.Data[AAt + 3]) << 24;
  };
  EXPECT_EQ(moved.Kind, -1);
  EXPECT_EQ(word(0), word(4));
  EXPECT_EQ(EndOfCall(Cpu, cases[5].Text, 0x40000000, data, GetParam()).Kind, int(TKVRFaultKind::AccessViolation));
  EXPECT_EQ(EndOfCall(Cpu, cases[6].Text, 0x10000000, data, GetParam()).Kind, int(TKVRFaultKind::AccessViolation));
  EXPECT_EQ(EndOfCall(Cpu, cases[7].Text, 8, data, GetParam()).Kind, int(TKVRFaultKind::StackOverflow));
  KVRSetTranslation(GetParam());
  Mem().Free(data);
}

// The mandelbrot loop's shape entered after integer stores of constants to a and b (as the
// compiler stores `zr := 0`): the way in may take such a constant into the loop head's register
// without its load, but only bit for bit (minus zero stays minus zero) and never a denormal,
// whose load raises the denormal flag. Each pair of constants, with loops of no turn, one turn
// and many, ended by the count or the compare (both ways round), or by a fault in the middle of
// a turn; every slot, the status word, TOP, the tags, EAX, ESI and the fault must be the
// interpreter's, with the AVX forms and the SSE forms only.
TEST_P(CpuProgram, LoopsEnteredAfterIntegerStoresOfConstantsToTheirSlotsEndAsTheInterpreterEndsThem) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00, frame = data + 0x80;
  struct TEntry {
    const char* Name;
    uint32_t A, B;  // the bits stored to a and b on the way in
  } entries[] = {
      {"zeros", 0, 0},
      {"one and minus zero", 0x3F800000, 0x80000000},
      {"plain constants", 0x3FC00000, 0xBF000000},
      {"a denormal", 0x00000001, 0},
      {"a denormal second", 0x3F000000, 0x807FFFFF},
      {"an infinity", 0x7F800000, 0},
      {"a quiet NaN", 0x7FC00000, 0x3F000000},
  };
  const float inf = std::numeric_limits<float>::infinity();
  struct TCase {
    const char* Name;
    bool Above;  // the loop goes on while the sum is above lim (else while at or below it)
    uint32_t Turns;
    float C, E, Lim;
    int FaultTurn;  // the turn whose load faults (0: none)
  } cases[] = {
      {"no turn", false, 0, 0.25f, 0, inf, 0},
      {"one turn", false, 1, 0.25f, -0.0f, inf, 0},
      {"the count ends it", false, 7, 0.25f, 0.125f, inf, 0},
      {"the compare ends it", false, 30, 0.4f, 0.3f, 4, 0},
      {"at or below ends it", true, 6, 0.5f, 0, 0, 0},
      {"a fault in the middle of the first turn", false, 4, 0.25f, 0, inf, 1},
      {"a fault in the middle of a later turn", false, 5, 0.25f, 0, inf, 3},
  };
  for (const TEntry& en : entries) {
    SCOPED_TRACE(en.Name);
    const std::string entry =
        "    mov dword ptr [ebp-8], " + Hex(en.A) + "\n    mov dword ptr [ebp-12], " + Hex(en.B) + "\n";
    ExpectSingleCompareLoopsAsInterpreted(
        Cpu, GetParam(), guarded.Page, data, frame, 80, cases, {"nop", "fnstsw ax", "fnstsw word ptr [ebp-76]"},
        [&](const std::string& AExit, const char* AJump, bool ALoad) {
          return EscapeLoopAsm(frame, entry, AExit, AJump, ALoad);
        },
        [&](const TCase& tc) {
          for (auto [off, v] : {std::pair{16, tc.C}, {20, tc.E}, {24, tc.Lim}})
            Mem().WriteBytes(frame - uint32_t(off), &v, 4);
        });
  }
  // A sum whose results stay plain, with the precision flag raised and joined on the way in:
  // no result marks the SSE flags to join the status word, so only the way in's test of a
  // denormal constant brings the denormal flag into the AX of each turn's compare.
  // (slots: n 4, a 8, s 12, c 16, lim 24, temporaries 32 36, pointer 80)
  const std::pair<const char*, uint32_t> addends[] = {
      {"a denormal", 0x00000001},
      {"a denormal of the other sign", 0x807FFFFF},
      {"a plain constant", 0x3E800000},
      {"zero", 0}};
  struct TSumCase {
    const char* Name;
    bool Above;
    uint32_t Turns;
    float Lim;
    int FaultTurn;
  } sums[] = {
      {"the count ends it", false, 5, 4, 0},
      {"the compare ends it", false, 9, 2, 0},
      {"at or below ends it", true, 6, 1, 0},
  };
  for (const auto& [name, bits] : addends) {
    SCOPED_TRACE(name);
    ExpectSingleCompareLoopsAsInterpreted(
        Cpu, GetParam(), guarded.Page, data, frame, 80, sums, {"nop", "fnstsw ax"},
        [&](const std::string& AExit, const char* AJump, bool) {
          return "    push ebp\n    mov ebp, " + Hex(frame) +
                 "\n    fld dword ptr [ebp-16]\n    fmul dword ptr [ebp-16]\n    fstp dword ptr [ebp-32]\n"
                 "    fnstsw ax\n    mov dword ptr [ebp-8], " + Hex(bits) + "\n" +
                 "1:  cmp dword ptr [ebp-4], 0\n    je 3f\n    sub dword ptr [ebp-4], 1\n" +
                 CopyStepAsm(12, 36, "fadd", 8) + "    fld dword ptr [ebp-36]\n    fcomp dword ptr [ebp-24]\n" +
                 "    fnstsw ax\n    sahf\n    " + AJump + " 4f\n    jmp 5f\n4:  jmp 3f\n5:\n" +
                 "    mov ecx, [ebp-36]\n    mov [ebp-12], ecx\n    jmp 1b\n3:  " + AExit + "\n    pop ebp\n    ret\n";
        },
        [&](const TSumCase& tc) {
          const float c = 0.1f, sum = 1.0f;
          Mem().WriteBytes(frame - 16, &c, 4);
          Mem().WriteBytes(frame - 12, &sum, 4);
          Mem().WriteBytes(frame - 24, &tc.Lim, 4);
        });
  }
}

// The tests out of line after a run's gathered class test failed tell each result's class one
// at a time: a zero that is exact (a product with a zero operand, a sum of opposite values)
// marks nothing, one that may stand for an underflow marks the SSE flags to join the status
// word, as do an infinity and the smallest normal exponent, and a NaN or a denormal hands over.
// Runs of three and four results (one gathered test each), one result of each kind at each
// position and the others plain, after a way in that loads their operands and a status word
// read that joined what it marked:
// data, status word, tags and AX must be the interpreter's, with the AVX forms and the SSE
// forms only.
TEST_P(CpuProgram, RunsWhoseGatheredTestFailsTellEachResultsClassOutOfLine) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00;
  auto at = [&](int ASlot) { return "dword ptr [" + Hex(data + uint32_t(4 * ASlot)) + "]"; };
  struct TKind {
    const char* Name;
    const char* Op;
    float X, Y;
  } kinds[] = {
      {"a product with a zero operand", "fmul", 0.0f, 1.5f},
      {"a product with a minus zero operand", "fmul", 1.5f, -0.0f},
      {"a product that underflows to zero", "fmul", 1e-30f, -1e-30f},
      {"a sum of opposite values", "fadd", 1.5f, -1.5f},
      {"a difference of equal values", "fsub", -2.5f, -2.5f},
      {"an exact product of the smallest normal exponent", "fmul", 0x1p-63f, 0x1p-63f},
      {"an inexact product of the smallest normal exponent", "fmul", 1.1f * 0x1p-63f, 1.1f * 0x1p-63f},
      {"a denormal product whose fraction's top bit is set", "fmul", 0x1.fffffep-64f, 0x1p-64f},
      {"a product that overflows", "fmul", 1e30f, 1e30f},
      {"an invalid product", "fmul", std::numeric_limits<float>::infinity(), 0.0f},
      {"a NaN operand", "fadd", std::numeric_limits<float>::quiet_NaN(), 1.0f},
      {"two NaN operands, the larger fraction second", "fadd", std::bit_cast<float>(0x7FC00000u),
       std::bit_cast<float>(0x7FC00100u)},
  };
  for (const bool sseOnly : {false, true}) {
    std::optional<test::TSseFormsOnly> sse;
    if (sseOnly) sse.emplace();
    for (int n = 3; n <= 4; ++n)
      for (int pos = 0; pos < n; ++pos)
        for (const TKind& kind : kinds) {
          SCOPED_TRACE(std::string(kind.Name) + " at " + std::to_string(pos) + " of " + std::to_string(n) +
                       (sseOnly ? ", SSE forms" : ""));
          // (slot 0 and 1: the way in's inexact product, 3 holds 1; 16 + 2k and 17 + 2k: the
          // operands of result k, stored to 32 + k. The way in loads each operand, times 1, so
          // that the run's operands are in registers and its loads jump nowhere: the run's
          // tests wait and are gathered.)
          std::string text = "    fld " + at(0) + "\n    fmul " + at(1) + "\n    fstp " + at(2) + "\n";
          for (int k = 16; k < 16 + 2 * n; ++k)
            text += "    fld " + at(k) + "\n    fmul " + at(3) + "\n    fstp " + at(2) + "\n";
          text += "    fnstsw ax\n    mov esi, eax\n";
          for (int k = 0; k < n; ++k)
            text += "    fld " + at(16 + 2 * k) + "\n    " + (k == pos ? kind.Op : "fmul") + " " + at(17 + 2 * k) +
                    "\n    fstp " + at(32 + k) + "\n";
          text += "    fnstsw ax\n    ret\n";
          uint32_t size = 0;
          const TGuestAddr code = LoadAsm(Code(), text, &size);
          auto set = [&] {
            Mem().Fill(data, 0, 0x100);
            const float way[4] = {1.1f, 1.1f, 0, 1};
            Mem().WriteBytes(data, way, sizeof way);
            for (int k = 0; k < n; ++k) {
              const float xy[2] = {k == pos ? kind.X : 1.1f + float(k), k == pos ? kind.Y : -0.9f};
              Mem().WriteBytes(data + uint32_t(4 * (16 + 2 * k)), xy, sizeof xy);
            }
            Cpu.R[EAX] = 0x12345678;
          };
          const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data),
                           got = EndOfSingles(Cpu, code, GetParam(), set, data);
          EXPECT_EQ(want.Fault, "");
          ExpectSameEnd(got, want);
          Code().FreeCode(code, size);
        }
  }
  KVRSetTranslation(GetParam());
}

// Loops whose head is a compare and a jump out (the compiler's `while` and `for` shapes), which
// each way back may run again in place of a jump to the head: with each exit condition, signed
// and unsigned, up and down; the counter a frame slot, a register or a slot read through a
// pointer (the head's test then has its page test); the loop alone, rotated (the way back runs
// the step first), or inside a `for` loop that its way out goes on with (the sieve's nesting).
// Each stores a byte at each element through EBX, in the data or 40 bytes before a page with no
// access (the up loops fault in the middle of their run, the down ones at their first store),
// and runs no turn, one turn or many. After the loop jumps read the head's flags (jge, jne, jae,
// jbe). Fault, result, registers, flags and data end as on the interpreter; in the data the
// result is the counter where the loop ends.
TEST_P(CpuProgram, LoopsWhoseWaysBackRunTheirHeadsTestEndAsTheInterpreterEndsThem) {
  const TGuardedPage guarded;
  const TGuestAddr closed = guarded.Page + GuestLayout::PageSize;
  const TGuestAddr data = Mem().Alloc(64);
  const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
  struct TCond {
    const char* Jcc;
    int32_t Step;
    bool (*Out)(int32_t AI, int32_t ALimit);
    std::vector<std::pair<int32_t, int32_t>> Runs;  // from, limit: no turn, one, many
  };
  const TCond conds[] = {
      {"jg", 1, [](int32_t i, int32_t l) { return i > l; }, {{30, 20}, {20, 20}, {2, 56}}},
      {"jge", 1, [](int32_t i, int32_t l) { return i >= l; }, {{20, 20}, {19, 20}, {2, 56}}},
      {"je", 1, [](int32_t i, int32_t l) { return i == l; }, {{20, 20}, {19, 20}, {2, 56}}},
      {"ja", 1, [](int32_t i, int32_t l) { return uint32_t(i) > uint32_t(l); }, {{-1, 20}, {20, 20}, {2, 56}}},
      {"jae", 1, [](int32_t i, int32_t l) { return uint32_t(i) >= uint32_t(l); }, {{20, 20}, {19, 20}, {2, 56}}},
      {"jl", -1, [](int32_t i, int32_t l) { return i < l; }, {{10, 20}, {20, 20}, {56, 2}}},
      {"jle", -1, [](int32_t i, int32_t l) { return i <= l; }, {{20, 20}, {21, 20}, {56, 2}}},
      {"jb", -1, [](int32_t i, int32_t l) { return uint32_t(i) < uint32_t(l); }, {{10, 20}, {20, 20}, {56, 2}}},
      {"jbe", -1, [](int32_t i, int32_t l) { return uint32_t(i) <= uint32_t(l); }, {{20, 20}, {21, 20}, {56, 2}}},
      {"jne", 1, [](int32_t i, int32_t l) { return i != l; }, {{21, 20}, {20, 20}}},
  };
  // (HEAD: the compare; EXIT: the jump out; STEP: the step's constant)
  const std::string store = "       mov ecx, ebx\n       add ecx, [ebp-8]\n       mov byte ptr [ecx], 0x41\n";
  const std::string slotStep = "       mov ecx, [ebp-8]\n       add ecx, STEP\n       mov [ebp-8], ecx\n";
  struct TShape {
    const char* Name;
    std::string Loop;
  } shapes[] = {
      {"a while loop over a frame slot",
       "head:  cmp dword ptr [ebp-8], LIMIT\n       EXIT out\n" + store + slotStep + "       jmp head\nout:\n"},
      {"a while loop over a register",
       "       mov esi, [ebp-8]\nhead:  cmp esi, LIMIT\n       EXIT out\n       mov byte ptr [ebx+esi], 0x41\n"
       "       add esi, STEP\n       mov [ebp-8], esi\n       jmp head\nout:\n"},
      {"a while loop over a slot read through a pointer",
       "       lea edi, [ebp-8]\nhead:  cmp dword ptr [edi], LIMIT\n       EXIT out\n" + store + slotStep +
           "       jmp head\nout:\n"},
      {"a rotated for loop",
       "       jmp cond\nhead:  mov ecx, [ebp-8]\n       mov [ebp-12], ecx\n       add dword ptr [ebp-12], STEP\n"
       "       mov ecx, [ebp-12]\n       mov [ebp-8], ecx\ncond:  cmp dword ptr [ebp-8], LIMIT\n       EXIT out\n" +
           store + "       jmp head\nout:\n"},
      {"a while loop in a for loop",
       "       mov dword ptr [ebp-24], 0\n       jmp ocond\nostep: mov ecx, [ebp-24]\n       mov [ebp-28], ecx\n"
       "       add dword ptr [ebp-28], 1\n       mov ecx, [ebp-28]\n       mov [ebp-24], ecx\n"
       "ocond: cmp dword ptr [ebp-24], 2\n       jg out\n       mov ecx, [ebp-32]\n       mov [ebp-8], ecx\n"
       "head:  cmp dword ptr [ebp-8], LIMIT\n       EXIT iend\n" +
           store + slotStep + "       jmp head\niend:  jmp next\nnext:  jmp ostep\nout:\n"},
  };
  auto put = [](std::string s, const char* AKey, const std::string& AValue) {
    for (size_t p = s.find(AKey); p != std::string::npos; p = s.find(AKey, p + AValue.size()))
      s.replace(p, std::strlen(AKey), AValue);
    return s;
  };
  for (const TShape& shape : shapes)
    for (const TCond& c : conds)
      for (const auto& [from, limit] : c.Runs) {
        std::string loop = put(put(put(shape.Loop, "LIMIT", std::to_string(limit)), "EXIT", c.Jcc), "STEP",
                               std::to_string(c.Step));
        const std::string program = R"(
start: push ebp
       mov ebp, esp
       sub esp, 32
       mov ebx, [ebp+8]
       mov dword ptr [ebp-8], )" + std::to_string(from) +
                                    "\n       mov dword ptr [ebp-32], " + std::to_string(from) + "\n" + loop + R"(
       mov eax, [ebp-8]
       mov ecx, 0
       mov edx, 0
       mov esi, 0
       mov edi, 0
       jge f1
       mov ecx, 1
f1:    jne f2
       mov edx, 2
f2:    jae f3
       mov esi, 4
f3:    jbe f4
       mov edi, 8
f4:    mov esp, ebp
       pop ebp
       ret 4
)";
        int32_t end = from;
        while (!c.Out(end, limit)) end += c.Step;
        const bool many = std::abs(end - from) > 1;
        for (const TGuestAddr base : {data, closed - 40}) {
          if (base != data && !many) continue;  // (no turn and one turn stay far from the page)
          SCOPED_TRACE(std::string(shape.Name) + ", " + c.Jcc + " from " + std::to_string(from) + " to " +
                       std::to_string(limit) + (base == data ? " in the data" : " before a page with no access"));
          const TCallEnd want = ExpectEndAsInterpreted(Cpu, program, base, data, GetParam(), esp, ebp);
          if (base == data) {
            EXPECT_EQ(want.Kind, -1);
            EXPECT_EQ(want.Result, uint32_t(end));
          }
          const int32_t high = std::max(from, end - c.Step);
          if (base == closed - 40 && end != from)
            EXPECT_EQ(want.Kind, high >= 40 ? int(TKVRFaultKind::AccessViolation) : -1);
        }
      }
  Mem().Free(data);
  KVRSetTranslation(GetParam());
}

// The loops above with a step of 0, so they never end: a stop request ends each with the Stopped
// fault at one of its jumps.
TEST_P(CpuThreads, StopRequestEndsLoopsWhoseWaysBackRunTheirHeadsTestAtOneOfTheirJumps) {
  const TGuestAddr started = Mem().Alloc(16), array = Mem().Alloc(64);
  const std::string set = "mov ebx, " + Hex(array) + "\nmov dword ptr [ebp-8], 2\nmov dword ptr [" + Hex(started) + "], 1\n";
  const char* loops[] = {
      "head: cmp dword ptr [ebp-8], 60\njg out\nmov ecx, ebx\nadd ecx, [ebp-8]\nmov byte ptr [ecx], 1\n"
      "mov ecx, [ebp-8]\nadd ecx, 0\nmov [ebp-8], ecx\njmp head\nout:\n",
      "mov esi, 2\nhead: cmp esi, 60\njae out\nmov byte ptr [ebx+esi], 1\nadd esi, 0\njmp head\nout:\n",
      "mov dword ptr [ebp-24], 0\njmp ocond\nostep: mov ecx, [ebp-24]\nadd ecx, 1\nmov [ebp-24], ecx\n"
      "ocond: cmp dword ptr [ebp-24], 2\njg out\nhead: cmp dword ptr [ebp-8], 60\njg iend\nmov ecx, ebx\n"
      "add ecx, [ebp-8]\nmov byte ptr [ecx], 1\nmov ecx, [ebp-8]\nadd ecx, 0\nmov [ebp-8], ecx\njmp head\n"
      "iend: jmp ostep\nout:\n",
  };
  for (const char* loop : loops) {
    SCOPED_TRACE(loop);
    uint32_t size = 0;
    const TGuestAddr spin =
        LoadAsm(Code(), "push ebp\nmov ebp, esp\nsub esp, 64\n" + set + loop + "mov esp, ebp\npop ebp\nret\n", &size);
    ExpectStopAtAJump(spin, size, started);
  }
  Mem().Free(array);
  Mem().Free(started);
}

// Loops whose step goes through a temporary the loop holds in a register (`mov ecx, [i]; mov
// [t], ecx; add [t], x; mov ecx, [t]; mov [i], ecx`), where the add may take the move's source
// in its place: x a small or a large constant, a register loaded before the loop, the moved
// register itself (the counter doubles), a register set by a move in the step; the add's flags
// dead or read by a jump after it; a load between the move and the add: of the counter, of
// another slot (into the moved register or another), of the temporary itself, or through a
// pointer (whose page test stays between). Each stores a byte at each element through EBX, in
// the data or 40 bytes before a page with no access (a fault in the middle of the run); fault,
// result, registers and data end as on the interpreter.
TEST_P(CpuProgram, StepsThroughAHeldTemporaryEndAsTheInterpreterEndsThem) {
  const TGuardedPage guarded;
  const TGuestAddr closed = guarded.Page + GuestLayout::PageSize;
  const TGuestAddr data = Mem().Alloc(512);
  const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
  struct TStep {
    const char* Add;
    int32_t (*Next)(int32_t AI);
    const char* Before = "";  // (before the move: `add ecx, 0` leaves the counter in ECX's own register)
  } steps[] = {
      {"add dword ptr [ebp-12], 1", [](int32_t i) { return i + 1; }},
      {"add dword ptr [ebp-12], 0x81", [](int32_t i) { return i + 0x81; }},
      {"add dword ptr [ebp-12], edx", [](int32_t i) { return i + 3; }},
      {"add dword ptr [ebp-12], ecx", [](int32_t i) { return i + i; }},
      {"mov edx, 5\n       add dword ptr [ebp-12], edx", [](int32_t i) { return i + 5; }},
      {"add dword ptr [ebp-12], 1\n       jb out", [](int32_t i) { return i + 1; }},
      {"add dword ptr [ebp-12], ecx\n       jb out", [](int32_t i) { return i + i; }},
      {"mov eax, [ebp-8]\n       add dword ptr [ebp-12], eax", [](int32_t i) { return i + i; }},
      {"mov eax, [ebp-20]\n       add dword ptr [ebp-12], eax", [](int32_t i) { return i + 7; }},
      {"mov eax, [ebp-20]\n       add dword ptr [ebp-12], 2", [](int32_t i) { return i + 2; }},
      {"mov ecx, [ebp-20]\n       add dword ptr [ebp-12], ecx", [](int32_t i) { return i + 7; }},
      {"mov ecx, [ebp-12]\n       add dword ptr [ebp-12], ecx", [](int32_t i) { return i + i; }},
      {"mov eax, [ebx+1]\n       add dword ptr [ebp-12], eax", nullptr},
      {"mov ecx, [ebp-20]\n       add dword ptr [ebp-12], ecx", [](int32_t i) { return i + 7; }, "add ecx, 0\n       "},
      {"mov eax, [ebp-20]\n       add dword ptr [ebp-12], ecx", [](int32_t i) { return i + i; }, "add ecx, 0\n       "},
  };
  for (const TStep& st : steps) {
    const std::string program = std::string(R"(
start: push ebp
       mov ebp, esp
       sub esp, 32
       mov ebx, [ebp+8]
       mov edx, 3
       mov dword ptr [ebp-12], 0
       mov dword ptr [ebp-20], 7
       mov dword ptr [ebp-8], 2
       jmp cond
head:  mov ecx, [ebp-8]
       )") + st.Before + "mov [ebp-12], ecx\n       " + st.Add + R"(
       mov ecx, [ebp-12]
       mov [ebp-8], ecx
cond:  cmp dword ptr [ebp-8], 300
       jg out
       mov ecx, ebx
       add ecx, [ebp-8]
       mov byte ptr [ecx], 0x41
       jmp head
out:   mov eax, [ebp-8]
       mov ecx, [ebp-12]
       mov esp, ebp
       pop ebp
       ret 4
)";
    int32_t end = 2, second = 0;
    for (int turn = 0; st.Next && end <= 300; ++turn) {
      end = st.Next(end);
      if (turn == 0) second = end;
    }
    for (const TGuestAddr base : {data, closed - 40}) {
      SCOPED_TRACE(std::string(st.Before) + st.Add + (base == data ? " in the data" : " before a page with no access"));
      const TCallEnd want = ExpectEndAsInterpreted(Cpu, program, base, data, GetParam(), esp, ebp);
      if (!st.Next) continue;  // (what the pointer reads: compared with the interpreter's run alone)
      if (base == data) {
        EXPECT_EQ(want.Kind, -1);
        EXPECT_EQ(want.Result, uint32_t(end));
      } else {
        EXPECT_EQ(want.Kind, second <= 300 ? int(TKVRFaultKind::AccessViolation) : -1);
      }
    }
  }
  Mem().Free(data);
  KVRSetTranslation(GetParam());
}

// The frame of the loops of single compares below: the data cleared, the slots (offsets below the
// frame, values), a count of 3, the pointer that each turn's load steps 0x400 on, so that the
// turn AFaultTurn's (or the way out after it) reaches the page without access, and EAX.
void SetSingleCompareFrame(TKVRCpu& ACpu, TGuestAddr AData, TGuestAddr AFrame, TGuestAddr AGuard, int AFaultTurn,
                           std::initializer_list<std::pair<int, float>> ASlots) {
  Mem().Fill(AData, 0, 0x100);
  for (auto [off, v] : ASlots) Mem().WriteBytes(AFrame - uint32_t(off), &v, 4);
  Mem().Write<uint32_t>(AFrame - 4, 3);
  const uint32_t step = AFaultTurn ? 0x400 : 0, guard = AGuard + GuestLayout::PageSize;
  Mem().Write<uint32_t>(AFrame - 44, AFaultTurn ? guard - step * uint32_t(AFaultTurn - 1) : AGuard);
  Mem().Write<uint32_t>(AFrame - 48, step);
  ACpu.R[EAX] = 0x12345678;
}

// A loop whose compare of singles (fld, fcomp, fnstsw ax, sahf) jumps on each of the six
// conditions of CF and ZF: over a jump to a jump out (the compiler's `while` shape), straight out,
// or over a jump to other code before the jump out. Each product is less than, equal to or greater
// than the limit (and -0 equal to +0, and unordered against a NaN), so each condition is taken in
// the first turn or never, both ways. The way out keeps the flags of sahf for the return, or sets
// its own. The body and the way out load through a pointer that steps
// towards a page without access, so that a fault ends the run in the body of a later turn or on
// the way out, right after the compare's status word was made. AX, the status word, the slots and
// the fault must be the interpreter's, at the end and after fnstsw on the way out.
TEST_P(CpuProgram, ComparesOfSinglesJumpingOnEachConditionEndAsTheInterpreterEndsThem) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00, frame = data + 0x80;
  // slots (below the frame): n 4, a 8, b 12, product 16, lim 20, pointer 44, its step 48,
  // the way out's copy of EAX 72
  const char* conditions[] = {"jb", "jae", "je", "jne", "jbe", "ja"};
  const char* shapes[] = {
      " 4f\n    jmp 5f\n4:  jmp 3f\n5:\n",
      " 3f\n",
      " 4f\n    jmp 5f\n4:  mov dword ptr [ebp-64], 7\n    jmp 3f\n5:\n",
  };
  // (the return reads the flags of sahf where the way out leaves them)
  const char* exits[] = {"nop", "cmp dword ptr [ebp-4], 0", "cmp dword ptr [ebp-4], 0\n    fnstsw ax\n    mov [ebp-72], eax"};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct TOperands {
    const char* Name;
    float A, B, Lim;
  } operands[] = {
      {"less", 1.5f, 2, 4},         {"equal", 2, 2, 4},       {"greater", 3, 2, 4},
      {"-0 and +0", -0.0f, 1, 0},   {"unordered", 1, 2, nan}, {"inexact and less", 0.1f, 0.1f, 1},
  };
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const char* cc : conditions)
      for (size_t shape = 0; shape < std::size(shapes); ++shape)
        for (const char* exit : exits) {
          const std::string load = "    mov edx, [ebp-44]\n    mov ecx, [edx]\n";
          const std::string text = "    push ebp\n    mov ebp, " + Hex(frame) + "\n" +
                                   "1:  cmp dword ptr [ebp-4], 0\n    je 3f\n    sub dword ptr [ebp-4], 1\n" +
                                   "    fld dword ptr [ebp-8]\n    fmul dword ptr [ebp-12]\n    fstp dword ptr [ebp-16]\n" +
                                   "    fld dword ptr [ebp-16]\n    fcomp dword ptr [ebp-20]\n    fnstsw ax\n    sahf\n" +
                                   "    " + cc + shapes[shape] + load +
                                   "    mov ecx, [ebp-48]\n    add [ebp-44], ecx\n    jmp 1b\n" + "3:  " + exit +
                                   "\n" + load + "    pop ebp\n    ret\n";
          uint32_t size = 0;
          const TGuestAddr code = LoadAsm(Code(), text, &size);
          for (const TOperands& op : operands)
            for (const int faultTurn : {0, 1, 2}) {
              SCOPED_TRACE(std::string(cc) + ", shape " + std::to_string(shape) + ", " + op.Name + ", fault turn " +
                           std::to_string(faultTurn) + ", then " + exit + (sse ? " (SSE forms)" : ""));
              auto set = [&] {
                SetSingleCompareFrame(Cpu, data, frame, guarded.Page, faultTurn, {{8, op.A}, {12, op.B}, {20, op.Lim}});
              };
              const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data),
                               got = EndOfSingles(Cpu, code, GetParam(), set, data);
              if (!faultTurn) EXPECT_EQ(want.Fault, "");
              ExpectSameEnd(got, want);
            }
          KVRSetTranslation(GetParam());
          Code().FreeCode(code, size);
        }
  }
}

// A callee run in place of its call sets EBP and ESP from where the caller's pushes and the
// call's push left ESP, in one step with its frame's set-up. Callers with no push, one and two
// before the call, of callees with frames of 4 bytes and of a page: each callee reads its frame
// back through ESP, keeps ESP less EBP, and reads the data at EDI + the argument, which faults
// for the far one inside the callee's code. Result, registers, data, the stack left below ESP and
// the fault must be the interpreter's, and the results what the code computes.
TEST_P(CpuProgram, CalleesRunInPlaceSetTheirFrameFromTheCallersPushes) {
  // What the call left below ESP to the data from EDI + 16: what the caller pushed, the return
  // address as an offset from start, the saved EBP and the callee's slot at EBP - 4.
  auto below = [](uint32_t APushed) {
    std::string text;
    for (uint32_t k = 0; k < APushed / 4 + 3; ++k) {
      text += "       mov eax, [esp-" + std::to_string(4 * k + 4) + "]\n";
      if (k == APushed / 4) text += "       sub eax, offset start\n";
      text += "       mov [edi+" + std::to_string(16 + 4 * k) + "], eax\n";
    }
    return text;
  };
  struct TShape {
    const char* Name;
    const char* Pushes;
    uint32_t Popped;
  } shapes[] = {
      {"no push", "", 0},
      {"the link", "       push ebp\n", 4},
      {"the argument and the link", "       push ecx\n       push ebp\n", 8},
  };
  const uint32_t frames[] = {4, 0x1000};
  const TGuestAddr data = Mem().Alloc(64);
  const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
  for (const TShape& shape : shapes)
    for (const uint32_t frame : frames) {
      const std::string n = std::to_string(frame), popped = std::to_string(shape.Popped);
      const std::string text = R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       mov ecx, [ebp+8]
       mov dword ptr [edi+4], 0x01020304
)" + std::string(shape.Pushes) + R"(
       call f
       mov [ebp-4], eax
       mov [edi+8], ecx
)" + below(shape.Popped) + R"(
       mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 4
f:     push ebp
       mov ebp, esp
       sub esp, )" + n + R"(
       mov [ebp-4], ecx
       mov eax, esp
       sub eax, ebp
       add eax, [esp+)" + n + R"(-4]
       mov edx, [edi+ecx]
       add eax, edx
       mov esp, ebp
       pop ebp
       ret )" + popped + "\n";
      for (const uint32_t arg : {0u, 4u, 0x10000000u}) {
        SCOPED_TRACE(std::string(shape.Name) + ", a frame of " + n + ", " + Hex(arg));
        const TCallEnd want = ExpectEndAsInterpreted(Cpu, text, arg, data, GetParam(), esp, ebp);
        if (arg == 4u) EXPECT_EQ(want.Result, 4u - frame + 0x01020304u);
        if (arg == 0x10000000u) EXPECT_EQ(want.Kind, int(TKVRFaultKind::AccessViolation));
      }
    }
  KVRSetTranslation(GetParam());
  Mem().Free(data);
}

// After ACaller, a callee f(n) with a frame of 8 bytes: ASmall for n < 2 (then a jump to fin), ABig
// for n >= 2, then AEnd, which starts at fin.
std::string TwoWayCallee(const std::string& ACaller, const std::string& ASmall, const std::string& ABig,
                         const std::string& AEnd) {
  return ACaller + R"(
f:     push ebp
       mov ebp, esp
       sub esp, 8
       mov ecx, [ebp+12]
       cmp ecx, 2
       jge big
)" + ASmall + "       jmp fin\nbig:\n" + ABig + AEnd;
}

// Its plain end: f returns [ebp-4] and pops its two arguments.
const char* const kTwoWayEnd = R"(
fin:   mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 8
)";

// A frame's set-up leaves ESP's move to ESP's first use: a frame end that sets ESP from EBP
// never makes it, a conditional jump forward takes it along to its target, and a loop head, a
// write of ESP, a read of it and a push make it first. Callees with each of these on the jump's
// taken way and on its fall-through, with the shared end copied to the fall-through or ended
// through pop, and a fault before the first use: result, registers, data, the stack left below
// ESP and the fault must be the interpreter's.
TEST_P(CpuProgram, FramesWhoseSetUpLeavesESPsMoveToItsFirstUseEndAsTheInterpreterEndsThem) {
  const std::string caller = R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       mov ecx, [ebp+8]
       push ecx
       push ebp
       call f
       mov [ebp-4], eax
       mov eax, [esp-4]
       mov [edi+16], eax
       mov eax, [esp-8]
       mov [edi+20], eax
       mov eax, [esp-12]
       sub eax, offset start
       mov [edi+24], eax
       mov eax, [esp-16]
       mov [edi+28], eax
       mov eax, [esp-20]
       mov [edi+32], eax
       mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 4
)";
  const std::string plainEnd = kTwoWayEnd;
  // f(n): one body for n < 2, the other for n >= 2, then the end.
  auto callee = [&](const std::string& ASmall, const std::string& ABig, const std::string& AEnd) {
    return TwoWayCallee(caller, ASmall, ABig, AEnd);
  };
  const std::string keep = "       mov [ebp-4], ecx\n";
  const std::string espLess = "       mov eax, esp\n       sub eax, ebp\n       add eax, ecx\n       mov [ebp-4], eax\n";
  // The far data lies at n + 0x78000010: in the unmapped guard at the top of the space for n just
  // below 2^31 and just above it (a fault on either way whatever the heap holds), in the heap for
  // the small n.
  const std::string far = "       mov eax, [ecx+0x78000010]\n       add eax, ecx\n       mov [ebp-4], eax\n";
  const std::string moved = "       sub esp, 4\n       mov [esp], ecx\n       mov eax, [ebp-12]\n       mov [ebp-4], eax\n";
  const std::string pushed = "       push ecx\n       push 7\n       pop eax\n       pop edx\n       add eax, edx\n       mov [ebp-4], eax\n";
  const std::string loop = "loop:  shr ecx, 1\n       cmp ecx, 2\n       jge loop\n" + espLess;
  struct TVariant {
    const char* Name;
    std::string Text;
  } variants[] = {
      {"ESP read on the taken way", callee(keep, espLess, plainEnd)},
      {"ESP read on the fall-through", callee(espLess, keep, plainEnd)},
      {"a fault on the taken way before ESP's first use", callee(keep, far, plainEnd)},
      {"a fault on the fall-through before ESP's first use", callee(far, keep, plainEnd)},
      {"ESP written on the taken way", callee(keep, moved, plainEnd)},
      {"pushes on the taken way", callee(keep, pushed, plainEnd)},
      {"pushes on the fall-through", callee(pushed, keep, plainEnd)},
      {"a loop head on the taken way", callee(keep, loop, plainEnd)},
      {"an end through pop", callee(keep, espLess, "fin:   mov eax, [ebp-4]\n       add esp, 8\n       pop ebp\n       ret 8\n")},
  };
  const TGuestAddr data = Mem().Alloc(64);
  const uint32_t esp = Cpu.R[ESP], ebp = Cpu.R[EBP];
  for (const TVariant& v : variants)
    for (const uint32_t arg : {0u, 1u, 2u, 9u, 0x10000000u, 0x7FFFFFF0u, 0x80000000u}) {
      SCOPED_TRACE(std::string(v.Name) + ", " + Hex(arg));
      ExpectEndAsInterpreted(Cpu, v.Text, arg, data, GetParam(), esp, ebp);
    }
  // The programs ran as meant: ESP less EBP plus n is n - 8, the far data faults on its way.
  EXPECT_EQ(EndOfCall(Cpu, variants[0].Text, 9, data, GetParam()).Result, 1u);
  EXPECT_EQ(EndOfCall(Cpu, variants[1].Text, 1, data, GetParam()).Result, 0xFFFFFFF9u);
  EXPECT_EQ(EndOfCall(Cpu, variants[2].Text, 0x7FFFFFF0, data, GetParam()).Kind, int(TKVRFaultKind::AccessViolation));
  EXPECT_EQ(EndOfCall(Cpu, variants[3].Text, 0x80000000, data, GetParam()).Kind, int(TKVRFaultKind::AccessViolation));
  EXPECT_EQ(EndOfCall(Cpu, variants[5].Text, 9, data, GetParam()).Result, 16u);
  EXPECT_EQ(EndOfCall(Cpu, variants[7].Text, 9, data, GetParam()).Result, 0xFFFFFFF9u);
  KVRSetTranslation(GetParam());
  Mem().Free(data);
}

// What a native sees of the guest: the status word in the high half, AX in the low one.
int32_t NativeStatusAndAx(TKVRCpu& c, int32_t) { return int32_t(uint32_t(c.Fpu.StatusWord()) << 16 | (c.R[EAX] & 0xFFFF)); }

// A loop of single compares whose code reads neither AX nor the status word, jumping on each
// condition over a jump out: the turns that go on leave the compare's outcome owed, and every way
// out writes AX and the status word as that compare left them. The loop tests its count at the
// head or at the bottom (whose way out falls into code of its own, or into the compare's way out). The product a * b is compared with
// lim, then a is multiplied by m, so that the outcome goes through less, equal and greater, or
// stays. The ways out: the count ends the loop (from the head), the compare ends it, a load
// faults before the compare (the first turn's owes nothing yet, a later one the turn before's)
// or after it, a product turns NaN or denormal and the interpreter takes over. Then the way out
// returns with the loop's AX (with the flags of sahf, or others), reads the status word again,
// stores EAX, or calls a native that reads both. Data, status word, tags, AX, ESI and the fault must be the interpreter's.
TEST_P(CpuProgram, LoopsThatOweTheirComparesStatusWordWriteItAtEachWayOut) {
  static const TGuestAddr native =
      TKVRNativeTable::Instance().Register<&NativeStatusAndAx>("function StatusAndAx(value: Integer): Integer");
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00, frame = data + 0x80;
  // slots (below the frame): n 4, a 8, b 12, product 16, lim 20, m 24, pointer 44, its step 48,
  // the way out's copy of EAX 72
  const char* conditions[] = {"jb", "jae", "je", "jne", "jbe", "ja"};
  // (the way out's cmp leaves the return no flags of sahf to read, so that the sahf is direct;
  // after a nop the return reads them, and the compare keeps its status word's work)
  const std::string kill = "cmp dword ptr [ebp-4], 0\n    ";
  const std::string exits[] = {"nop", kill, kill + "fnstsw ax\n    mov [ebp-72], eax", kill + "mov [ebp-72], eax",
                               kill + "push 0\n    call " + Hex(native) + "\n    mov [ebp-72], eax"};
  const float inf = std::numeric_limits<float>::infinity();
  struct TOperands {
    const char* Name;
    float A, B, Lim, M;
  } operands[] = {
      {"less in every turn", 1, 1, 4, 1},
      {"equal in every turn", 2, 2, 4, 1},
      {"greater in every turn", 3, 2, 4, 1},
      {"less, equal, then greater", 1, 2, 4, 2},
      {"greater, equal, then less", 4, 2, 4, 0.5f},
      {"-0 and +0", -0.0f, 1, 0, 1},
      {"inexact and less", 0.1f, 0.1f, 1, 1},
      {"less, then a NaN product", 1, 0, 4, inf},
      {"less, then a denormal product", 1e-20f, 1e-10f, 4, 1e-10f},
  };
  const std::string load = "    mov edx, [ebp-44]\n    mov ecx, [edx]\n";
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const char* cc : conditions)
      for (const bool loadFirst : {true, false})
        for (const int bottom : {0, 1, 2})  // (tested at the head; at the bottom, with code of its own
          for (const std::string& exit : exits) {  // after the loop, or after a test before it and
                                                   // falling into the compare's way out)
          const std::string text = "    push ebp\n    mov ebp, " + Hex(frame) + "\n" +
                                   (bottom == 2 ? "    cmp dword ptr [ebp-4], 0\n    je 3f\n" : "") +
                                   (bottom ? "1:\n" : "1:  cmp dword ptr [ebp-4], 0\n    je 3f\n    sub dword ptr [ebp-4], 1\n") +
                                   (loadFirst ? load : "") +
                                   "    fld dword ptr [ebp-8]\n    fmul dword ptr [ebp-12]\n    fstp dword ptr [ebp-16]\n" +
                                   "    fld dword ptr [ebp-16]\n    fcomp dword ptr [ebp-20]\n    fnstsw ax\n    sahf\n" +
                                   "    " + cc + " 4f\n    jmp 5f\n4:  jmp 3f\n5:\n" + (loadFirst ? "" : load) +
                                   "    mov ecx, [ebp-48]\n    add [ebp-44], ecx\n" +
                                   "    fld dword ptr [ebp-8]\n    fmul dword ptr [ebp-24]\n    fstp dword ptr [ebp-8]\n" +
                                   (bottom == 1 ? "    sub dword ptr [ebp-4], 1\n    jne 1b\n    " + exit + "\n    jmp 6f\n"
                                    : bottom == 2 ? "    sub dword ptr [ebp-4], 1\n    jne 1b\n"
                                                  : "    jmp 1b\n") +
                                   "3:  " + exit + "\n6:  pop ebp\n    ret\n";
          uint32_t size = 0;
          const TGuestAddr code = LoadAsm(Code(), text, &size);
          for (const TOperands& op : operands)
            for (const int faultTurn : {0, 1, 2, 3}) {
              SCOPED_TRACE(std::string(cc) + (bottom ? ", tested at the bottom " + std::to_string(bottom) : "") +
                           (loadFirst ? ", load before the compare, " : ", load after it, ") +
                           op.Name + ", fault turn " + std::to_string(faultTurn) + ", then " + exit +
                           (sse ? " (SSE forms)" : ""));
              auto set = [&] {
                SetSingleCompareFrame(Cpu, data, frame, guarded.Page, faultTurn,
                                      {{8, op.A}, {12, op.B}, {20, op.Lim}, {24, op.M}});
              };
              const TSingleEnd want = EndOfSingles(Cpu, code, false, set, data),
                               got = EndOfSingles(Cpu, code, GetParam(), set, data);
              ExpectSameEnd(got, want);
            }
          KVRSetTranslation(GetParam());
          Code().FreeCode(code, size);
        }
  }
}

// The shape the compiler gives nested loops over a grid of points whose escape loop counts
// turns: the escape loop's two ways out (its count's test, its compare) jump to the test of the
// count after it, a place no code falls into; its `if` jumps over the count of points inside
// (an absolute global) or runs it, and both ways jump to a jump back to the step of x. Such
// places take what their ways in know, and a loop's head takes in what the places its ways out
// go to test: so every way into the grid's loops tests the frame's lowest slot, which only the
// code after the escape loop writes, and the global inside, which only its `if` writes.
// (Frame slots as the compiler's: k 4, y 8, x 12, zi 20, zr 24, ci 28, cr 32, temporaries
// 36 to 112; the constants and inside at absolute addresses.)
// Runs the code at ACode from ASet's state on the interpreter and as AParam says, and expects the
// two to end alike (AFaults: the interpreter's run faults).
template <class F>
void ExpectSinglesEndAsInterpreted(TKVRCpu& ACpu, TGuestAddr ACode, F&& ASet, TGuestAddr AData, bool AFaults, bool AParam) {
  const TSingleEnd want = EndOfSingles(ACpu, ACode, false, ASet, AData), got = EndOfSingles(ACpu, ACode, AParam, ASet, AData);
  EXPECT_EQ(want.Fault.empty(), !AFaults) << want.Fault;
  ExpectSameEnd(got, want);
  KVRSetTranslation(AParam);
}

// The compiler's frame slot [ebp-AOff], its 32-bit copy of a slot through ecx, and its step on a
// copy: to := from op y, as CopyStepAsm, with y any operand.
std::string FrameSlotText(int AOff) { return "dword ptr [ebp-" + std::to_string(AOff) + "]"; }
std::string SlotCopyAsm(int AFrom, int ATo) {
  return "    mov ecx, " + FrameSlotText(AFrom) + "\n    mov " + FrameSlotText(ATo) + ", ecx\n";
}
std::string SlotStepAsm(int AFrom, int ATo, const char* AOp, const std::string& AY) {
  return SlotCopyAsm(AFrom, ATo) + "    fld " + FrameSlotText(ATo) + "\n    " + AOp + " " + AY + "\n    fstp " +
         FrameSlotText(ATo) + "\n";
}
// The compiler's escape loop over slots k 4, zi 20, zr 24, ci 28, cr 32 and temporaries 68 to 108:
// its head at khead tests the count, its compare with ALimit goes to kout, both leave to kend.
// ARead runs first in each turn.
std::string EscapeTurnsAsm(const std::string& ACount, const std::string& ALimit, const std::string& ARead = "") {
  const auto f = FrameSlotText;
  const auto copy = SlotCopyAsm;
  const auto step = SlotStepAsm;
  return "khead:\n    cmp dword ptr [ebp-4], " + ACount + "\n    jge kend\n" + ARead +
         step(24, 68, "fmul", f(24)) + step(20, 72, "fmul", f(20)) + step(68, 76, "fadd", f(72)) +
         "    fld " + f(76) + "\n    fcomp " + ALimit + "\n    fnstsw ax\n    sahf\n    ja kout\n    jmp kbody\n"
         "kout:\n    jmp kend\n"
         "kbody:\n" + step(24, 80, "fmul", f(24)) + step(20, 84, "fmul", f(20)) + step(80, 88, "fsub", f(84)) +
         step(88, 92, "fadd", f(32)) + copy(92, 16) + "    mov dword ptr [ebp-96], 0x40000000\n"
         "    fld " + f(96) + "\n    fmul " + f(24) + "\n    fstp " + f(96) + "\n" + step(96, 100, "fmul", f(20)) +
         step(100, 104, "fadd", f(28)) + copy(104, 20) + copy(16, 24) + copy(4, 108) +
         "    add dword ptr [ebp-108], 1\n" + copy(108, 4) + "    jmp khead\n";
}
std::string GridEscapeAsm(TGuestAddr AFrame, TGuestAddr AConsts, TGuestAddr AInside, int AXs, int AYs, int ACount) {
  const std::string in = "dword ptr [" + Hex(AInside) + "]";
  auto k = [&](int AOff) { return "dword ptr [" + Hex(AConsts + uint32_t(AOff)) + "]"; };
  const auto f = FrameSlotText;
  const auto copy = SlotCopyAsm;
  const auto step = SlotStepAsm;
  auto scale = [&](int ASlot, int AT, int AConst, int ADiv, int AOff, int ATo) {
    return "    fild " + f(ASlot) + "\n    fstp " + f(AT) + "\n    fld " + f(AT) + "\n    fmul " + k(AConst) +
           "\n    fstp " + f(AT) + "\n" + copy(AT, AT + 4) + "    fld " + f(AT + 4) + "\n    fidiv " + k(ADiv) +
           "\n    fstp " + f(AT + 4) + "\n" + step(AT + 4, AT + 8, "fsub", k(AOff)) + copy(AT + 8, ATo);
  };
  // (constants: 3.0 8, the columns 12, 2.0 16, 2.0 20, the rows 24, 1.0 28, lim 32)
  const std::string xs = std::to_string(AXs - 1), ys = std::to_string(AYs - 1), count = std::to_string(ACount);
  return "    push ebp\n    mov ebp, " + Hex(AFrame) + "\n    mov " + in + ", 0\n    mov dword ptr [ebp-8], 0\n"
         "    jmp ytest\n"
         "ystep:\n" + copy(8, 36) + "    add dword ptr [ebp-36], 1\n" + copy(36, 8) +
         "ytest:\n    cmp dword ptr [ebp-8], " + ys + "\n    jg done\n"
         "    mov dword ptr [ebp-12], 0\n    jmp xtest\n"
         "xstep:\n" + copy(12, 40) + "    add dword ptr [ebp-40], 1\n" + copy(40, 12) +
         "xtest:\n    cmp dword ptr [ebp-12], " + xs + "\n    jg yend\n" +
         scale(12, 44, 8, 12, 16, 32) + scale(8, 56, 20, 24, 28, 28) +
         "    mov dword ptr [ebp-24], 0\n    mov dword ptr [ebp-20], 0\n    mov dword ptr [ebp-4], 0\n" +
         EscapeTurnsAsm(count, k(32)) +
         "kend:\n    cmp dword ptr [ebp-4], " + count + "\n    jne xend\n"
         "    mov ecx, " + in + "\n    mov [ebp-112], ecx\n    add dword ptr [ebp-112], 1\n"
         "    mov ecx, [ebp-112]\n    mov " + in + ", ecx\n    jmp xend\n"
         "xend:\n    jmp xstep\n"
         "yend:\n    jmp ystep\n"
         "done:\n    fnstsw ax\n    pop ebp\n    ret\n";
}

// The grid's loops end as the interpreter ends them, with points inside and out, points whose
// first turn escapes, no turn or one, constants that are denormal, NaN or infinite, and faults
// at the code after the escape loop (the global inside, or the frame's lowest slot, on a page
// with no access or one the guest may only read): the ways into the loops that test those
// pages fail their tests there, and the interpreter runs on to the fault. Every slot, the globals, the status word, the tags,
// EAX, ESI and the fault must be the interpreter's, with the AVX forms and the SSE forms only.
TEST_P(CpuProgram, GridsOfEscapeLoopsWhoseWaysOutMeetAtTheirCountsTestEndAsTheInterpreterEndsThem) {
  // A page with no access, then the data's page: frame slots, then the constants and inside.
  const TGuestAddr block = Mem().Alloc(4 * GuestLayout::PageSize);
  const TGuestAddr closed = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1),
                   data = closed + GuestLayout::PageSize, consts = data + 0x90;
  Mem().SetGuestPerm(closed, GuestLayout::PageSize, 0);
  // (the columns and rows, x's scale and offset as bits, the limit)
  auto setConsts = [&](int32_t AXs, int32_t AYs, uint32_t AThree, uint32_t ATwo, float ALim) {
    const float one = 1, two = 2;
    Mem().Write<uint32_t>(consts + 8, AThree);
    Mem().Write<uint32_t>(consts + 12, uint32_t(AXs));
    Mem().Write<uint32_t>(consts + 16, ATwo);
    Mem().WriteBytes(consts + 20, &two, 4);
    Mem().Write<uint32_t>(consts + 24, uint32_t(AYs));
    Mem().WriteBytes(consts + 28, &one, 4);
    Mem().WriteBytes(consts + 32, &ALim, 4);
  };
  const float inf = std::numeric_limits<float>::infinity();
  struct TCase {
    const char* Name;
    int32_t Xs, Ys, Count;
    float Lim;
    uint32_t Three = 0x40400000, Two = 0x40000000;  // (the bits of x's scale and of its offset)
    uint32_t Frame = 0x80;   // (ebp, from the data's page)
    int32_t Inside = 0x84;   // (inside, from the data's page)
    bool Faults = false;
    uint8_t Perm = 0;  // (what the guest may do on the page before the data's)
  } cases[] = {
      {"points inside and out", 4, 3, 20, 4},
      {"every first turn escapes", 4, 3, 20, -1},
      {"no turn", 3, 2, 0, 4},
      {"one turn", 3, 2, 1, 4},
      {"the limit is infinite", 3, 2, 7, inf},
      {"a denormal scale", 4, 2, 9, 4, 0x00000001},
      {"a NaN offset", 4, 2, 9, 4, 0x40400000, 0x7FC00000},
      {"an infinite scale", 3, 2, 9, 4, 0x7F800000},
      {"inside on the page with no access", 4, 3, 20, 4, 0x40400000, 0x40000000, 0x80, -0x10, true},
      {"the lowest slot on the page with no access", 4, 3, 20, 4, 0x40400000, 0x40000000, 0x6E, 0x84, true},
      // (the ways in fail their tests of the lowest slot, which no code then reaches)
      {"no point inside, the lowest slot on the page with no access", 4, 3, 20, -1, 0x40400000, 0x40000000, 0x6E},
      {"inside on a page the guest may only read", 4, 3, 20, 4, 0x40400000, 0x40000000, 0x80, -0x10, true, GuestPermRead},
      {"the lowest slot on a page the guest may only read", 4, 3, 20, 4, 0x40400000, 0x40000000, 0x6E, 0x84, true,
       GuestPermRead},
  };
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const TCase& tc : cases) {
      SCOPED_TRACE(std::string(tc.Name) + (sse ? " (SSE forms)" : ""));
      const TGuestAddr frame = data + tc.Frame, inside = data + uint32_t(tc.Inside);
      uint32_t size = 0;
      const TGuestAddr code = LoadAsm(Code(), GridEscapeAsm(frame, consts, inside, tc.Xs, tc.Ys, tc.Count), &size);
      Mem().SetGuestPerm(closed, GuestLayout::PageSize, tc.Perm);
      auto set = [&] {
        Mem().Fill(data, 0, 0x100);
        setConsts(tc.Xs, tc.Ys, tc.Three, tc.Two, tc.Lim);
        Cpu.R[ESI] = 0x1234;
      };
      ExpectSinglesEndAsInterpreted(Cpu, code, set, data, tc.Faults, GetParam());
      Code().FreeCode(code, size);
    }
  }
  // The programs ran as meant: of the 4 by 3 points, those inside after 20 turns.
  {
    uint32_t size = 0;
    const TGuestAddr code = LoadAsm(Code(), GridEscapeAsm(data + 0x80, consts, data + 0x84, 4, 3, 20), &size);
    setConsts(4, 3, 0x40400000, 0x40000000, 4);
    KVRSetTranslation(GetParam());
    Cpu.Fpu = TKVRFpu{};
    Cpu.Call(code);
    int inside = 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const std::complex<float> c{float(x) * 3.0f / 4 - 2.0f, float(y) * 2.0f / 3 - 1.0f};
        std::complex<float> z = 0;
        int n = 0;
        for (; n < 20 && std::norm(z) <= 4.0f; ++n) z = z * z + c;
        inside += n == 20;
      }
    EXPECT_GT(inside, 0);
    EXPECT_LT(inside, 12);
    EXPECT_EQ(Mem().Read<uint32_t>(data + 0x84), uint32_t(inside));
    Code().FreeCode(code, size);
  }
  Mem().SetGuestPerm(closed, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(block);
}

// A frame's end returns on the host pair alone where the code since its set-up can change neither
// EBP nor the saved EBP and return address; a way in from elsewhere then pushes a pair that no
// return matches. Callees f(n) whose straight code, on the taken way of a jump or on its
// fall-through, keeps the frame or changes it through another register (the return address, the
// saved EBP, a dword over the saved EBP, ESP) or faults; called directly, through a register, and
// by code that falls into f with a return address of its own; and a recursion past the host's room
// for pairs. Result, registers, data, the stack left below ESP and the fault must be the
// interpreter's.
TEST_P(CpuProgram, FrameEndsThatTrustTheirOwnPairEndAsTheInterpreterEndsThem) {
  // A return moved 5 bytes on skips mov ecx, 1000; a saved EBP moved 8 down reads 222 for 111;
  // ESP is taken back from EBP's way, which the callee's ret 8 leaves as it was.
  const std::string after = R"(
       mov ecx, 1000
       add eax, ecx
       add eax, [ebp-4]
       lea ebp, [esp+16]
       mov esp, ebp
       pop ebp
       ret 4
)";
  const std::string head = R"(
start: push ebp
       mov ebp, esp
       sub esp, 16
       mov dword ptr [ebp-4], 111
       mov dword ptr [ebp-12], 222
       push dword ptr [ebp+8]
       push ebp
)";
  const std::string direct = head + "       call f\n" + after;
  const std::string pointer = head + "       mov eax, offset f\n       call eax\n" + after;
  // The code before f pushes the return address and falls into f's set-up.
  const std::string fallsIn = head + "       push offset back\n       mov eax, 3\n";
  auto callee = [&](const std::string& ACaller, const std::string& ASmall, const std::string& ABig) {
    return TwoWayCallee(ACaller, ASmall, ABig, kTwoWayEnd) + (&ACaller == &fallsIn ? "back:" + after : "");
  };
  const std::string keep = "       mov [ebp-4], ecx\n";
  const std::string above = "       mov [ebp+16], ecx\n       mov [ebp-4], ecx\n";
  const std::string movedReturn = "       lea eax, [ebp+4]\n       add dword ptr [eax], 5\n" + keep;
  const std::string movedEbp = "       mov eax, ebp\n       sub dword ptr [eax], 8\n" + keep;
  const std::string farEbp = "       mov eax, ebp\n       mov dword ptr [eax], 16\n" + keep;
  const std::string overEbp = "       mov [ebp-2], ecx\n" + keep;
  const std::string movedEsp = "       sub esp, 4\n       mov [esp], ecx\n       mov eax, [ebp-12]\n       mov [ebp-4], eax\n";
  // The far read faults for n just below and just above 2^31 (the space's unmapped top guard).
  const std::string far = "       mov eax, [ecx+0x78000010]\n       mov [ebp-4], eax\n";
  const std::string down = R"(
start: push ebp
       mov ebp, esp
       sub esp, 4
       push dword ptr [ebp+8]
       push ebp
       call rec
       mov esp, ebp
       pop ebp
       ret 4
rec:   push ebp
       mov ebp, esp
       sub esp, 8
       mov ecx, [ebp+12]
       cmp ecx, 0
       jg deeper
       mov [ebp-4], ecx
       jmp done
deeper: sub ecx, 1
       push ecx
       push dword ptr [ebp+8]
       call rec
       add eax, 2
       mov [ebp-4], eax
done:  mov eax, [ebp-4]
       mov esp, ebp
       pop ebp
       ret 8
)";
  const std::vector<uint32_t> args{9, 1, 2, 0x80000000u, 0x10000000u, 0x7FFFFFF0u};
  const TCallCase cases[] = {
      {"kept", callee(direct, keep, keep), args, 1120u},
      {"written above the return address", callee(direct, above, above), args, 1120u},
      {"return address moved on the fall-through", callee(direct, movedReturn, keep), args, 1120u},
      {"return address moved on the taken way", callee(direct, keep, movedReturn), args, 129u},
      {"saved EBP moved on the fall-through", callee(direct, movedEbp, keep), args, 1120u},
      {"saved EBP moved on the taken way", callee(direct, keep, movedEbp), args, 1231u},
      {"saved EBP replaced by one off the stack", callee(direct, farEbp, keep), args, std::nullopt},
      {"a dword over the saved EBP", callee(direct, keep, overEbp), args, std::nullopt},
      {"ESP moved on the taken way", callee(direct, keep, movedEsp), args, std::nullopt},
      {"a fault on the taken way", callee(direct, keep, far), args, std::nullopt},
      {"a fault on the fall-through", callee(direct, far, keep), args, std::nullopt},
      {"called through a register", callee(pointer, keep, keep), args, 1120u},
      {"called through a register, return address moved", callee(pointer, movedReturn, movedReturn), args, 129u},
      {"fallen into", callee(fallsIn, keep, keep), args, 1120u},
      {"fallen into, return address moved", callee(fallsIn, keep, movedReturn), args, 129u},
      {"recursion", down, {2000, 0, 1, 2, 681, 682, 683}, 4000u},
  };
  const TGuestAddr data = Mem().Alloc(64);
  ExpectCasesEndAsInterpreted(Cpu, cases, data, GetParam());
  // The fall-through's moved return skips mov ecx, 1000 too; the fault is the far read's.
  EXPECT_EQ(EndOfCall(Cpu, cases[2].Text, 1, data, GetParam()).Result, 1u + 1u + 111u);
  EXPECT_EQ(EndOfCall(Cpu, cases[12].Text, 1, data, GetParam()).Result, 1u + 1u + 111u);
  EXPECT_EQ(EndOfCall(Cpu, cases[6].Text, 1, data, GetParam()).Kind, int(TKVRFaultKind::AccessViolation));
  EXPECT_EQ(EndOfCall(Cpu, cases[9].Text, 0x7FFFFFF0u, data, GetParam()).Kind, int(TKVRFaultKind::AccessViolation));
  EXPECT_EQ(EndOfCall(Cpu, cases[10].Text, 0x80000000u, data, GetParam()).Kind, int(TKVRFaultKind::AccessViolation));
  KVRSetTranslation(GetParam());
  Mem().Free(data);
}

// The way in of the runs below: an inexact product of slots 0 and 1 (1.1 each, so that the
// guest has the precision flag), then each operand slot from 16 to ALast loaded times slot 3's
// 1, so that the run's operands are in registers and its tests wait; ESI keeps the status word.
std::string WayInToSinglesAsm(const std::function<std::string(int)>& AAt, int ALast) {
  std::string text = "    fld " + AAt(0) + "\n    fmul " + AAt(1) + "\n    fstp " + AAt(2) + "\n";
  for (int k = 16; k <= ALast; ++k) text += "    fld " + AAt(k) + "\n    fmul " + AAt(3) + "\n    fstp " + AAt(2) + "\n";
  return text + "    fnstsw ax\n    mov esi, eax\n";
}

// Runs the code at ACode on the interpreter and as ATranslated says, from the data at AData
// zeroed but for the way in's slots and the operands AOps from slot 16, and expects the same
// end, which the interpreter's run reaches at a fault where AFault says.
void ExpectSinglesEndAsInterpreted(TKVRCpu& ACpu, TGuestAddr ACode, bool ATranslated, TGuestAddr AData,
                                   const std::vector<float>& AOps, bool AFault) {
  auto set = [&] {
    Mem().Fill(AData, 0, 0x100);
    const float way[4] = {1.1f, 1.1f, 0, 1};
    Mem().WriteBytes(AData, way, sizeof way);
    Mem().WriteBytes(AData + 4 * 16, AOps.data(), uint32_t(4 * AOps.size()));
    ACpu.R[EAX] = 0x12345678;
  };
  const TSingleEnd want = EndOfSingles(ACpu, ACode, false, set, AData), got = EndOfSingles(ACpu, ACode, ATranslated, set, AData);
  EXPECT_EQ(want.Fault.empty(), !AFault) << want.Fault;
  ExpectSameEnd(got, want);
  KVRSetTranslation(ATranslated);
}

// A run whose third result is a product of a constant (ahead of it, a mov of the constant to
// the slot its fld loads) and an operand in a register, and whose fourth is a sum, difference or
// product with the third (or of other values): each constant (powers of two of both signs, whose products are exact
// or overflow, and others), each class of the operand and of the fourth's other operand (zeros,
// the smallest normal exponent, one that overflows the product, infinities, one that makes the
// fourth a NaN). The run ends at a status word read (fnstsw ax, whose AX must have every flag
// the run raised) or at a fault. Fault, data, x87 state, EAX and ESI end as on the interpreter.
TEST_P(CpuProgram, RunsOfAProductByAConstantAndALaterResultOfItEndAsTheInterpreterEndsThem) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00, closed = guarded.Page + GuestLayout::PageSize;
  auto at = [&](int ASlot) { return "dword ptr [" + Hex(data + uint32_t(4 * ASlot)) + "]"; };
  const float inf = std::numeric_limits<float>::infinity();
  const float consts[] = {2.0f, -2.0f, 1.0f, -1.0f, 4.0f, 0x1p127f, 0.5f, 3.0f};
  struct TValues {
    const char* Name;
    float X, Y;
  } values[] = {
      {"plain", 1.5f, -0.75f},
      {"a zero operand", 0.0f, 1.5f},
      {"a minus zero operand", -0.0f, 1.5f},
      {"a zero other operand", 1.5f, 0.0f},
      {"the smallest normal operand", 0x1p-126f, 1.5f},
      {"an operand that overflows the product", 0x1p127f, 1.5f},
      {"an operand that overflows the product, a zero other operand", -0x1p127f, 0.0f},
      {"an infinite operand", inf, 1.5f},
      {"an infinite operand, a zero other operand", -inf, 0.0f},
      {"an infinite other operand", 1.5f, -inf},
      {"infinite operands of one sign", inf, inf},
      {"infinite operands of opposite signs", -inf, inf},
      {"a fourth result that overflows", 1e30f, 1e30f},
      {"a fourth result that underflows", 1e-30f, 1e-30f},
  };
  // (the last: a fourth result of other values)
  const char* fourths[] = {"fld U\n    fmul Y", "fld U\n    fadd Y", "fld U\n    fsub Y", "fld Y\n    fsub U",
                           "fld Y\n    fmul Y"};
  const char* ends[] = {"fnstsw ax\n    ret", "mov ecx, dword ptr [CLOSED]\n    fnstsw ax\n    ret"};
  auto replace = [](std::string AText, const std::string& AFrom, const std::string& ATo) {
    for (size_t p; (p = AText.find(AFrom)) != std::string::npos;) AText.replace(p, AFrom.size(), ATo);
    return AText;
  };
  for (const bool sseOnly : {false, true}) {
    std::optional<test::TSseFormsOnly> sse;
    if (sseOnly) sse.emplace();
    for (const char* fourth : fourths)
      for (const char* end : ends) {
        // (16 to 22 the operands, 4 the constant, 32 to 36 the results)
        std::string text = WayInToSinglesAsm(at, 22);
        text += "    fld " + at(16) + "\n    fmul " + at(17) + "\n    fstp " + at(32) + "\n";
        text += "    fld " + at(18) + "\n    fmul " + at(19) + "\n    fstp " + at(33) + "\n";
        text += "    mov " + at(4) + ", CONST\n    fld " + at(4) + "\n    fmul " + at(20) + "\n    fstp " + at(34) + "\n";
        text += "    " + replace(replace(fourth, "U", at(34)), "Y", at(21)) + "\n    fstp " + at(35) + "\n";
        text += "    fld " + at(35) + "\n    fadd " + at(22) + "\n    fstp " + at(36) + "\n";
        text += "    " + replace(end, "CLOSED", Hex(closed)) + "\n";
        for (const float c : consts) {
          uint32_t size = 0;
          const TGuestAddr code = LoadAsm(Code(), replace(text, "CONST", Hex(std::bit_cast<uint32_t>(c))), &size);
          for (const TValues& v : values) {
            SCOPED_TRACE(std::string(v.Name) + ", the constant " + std::to_string(c) + ", " + fourth + ", " + end +
                         (sseOnly ? ", SSE forms" : ""));
            ExpectSinglesEndAsInterpreted(Cpu, code, GetParam(), data, {1.1f, -0.9f, 2.1f, 0.7f, v.X, v.Y, 0.3f},
                                          end != ends[0]);
          }
          Code().FreeCode(code, size);
        }
      }
  }
  KVRSetTranslation(GetParam());
}

// Runs of three or four squares and sums of squares (the first two squares, the third their
// sum, the fourth a square or a sum of a square and itself), one result in turn of each class:
// zeros of each sign, an underflow to zero, the smallest normal exponent (exact and inexact), a
// denormal, an overflow (of the square, or of the sum alone), infinities of each sign. Fault, data, x87 state, EAX and ESI end as on the
// interpreter.
TEST_P(CpuProgram, RunsOfSquaresAndTheirSumsEndAsTheInterpreterEndsThem) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00;
  auto at = [&](int ASlot) { return "dword ptr [" + Hex(data + uint32_t(4 * ASlot)) + "]"; };
  const float inf = std::numeric_limits<float>::infinity();
  struct TValue {
    const char* Name;
    float X;
  } values[] = {
      {"plain", 1.5f},
      {"plain, negative", -1.5f},
      {"a zero", 0.0f},
      {"a minus zero", -0.0f},
      {"an underflow to zero", 1e-30f},
      {"an exact square of the smallest normal exponent", 0x1p-63f},
      {"an inexact square of the smallest normal exponent", -1.1f * 0x1p-63f},
      {"a denormal square", 0x1p-64f},
      {"a square that overflows", 1e30f},
      {"a sum that overflows", -1.5e19f},
      {"an infinity", inf},
      {"a minus infinity", -inf},
  };
  for (const bool sseOnly : {false, true}) {
    std::optional<test::TSseFormsOnly> sse;
    if (sseOnly) sse.emplace();
    for (const int n : {3, 4}) {
      // (16 to 18 the operands, 32 to 35 the results)
      std::string text = WayInToSinglesAsm(at, 18);
      text += "    fld " + at(16) + "\n    fmul " + at(16) + "\n    fstp " + at(32) + "\n";
      text += "    fld " + at(17) + "\n    fmul " + at(17) + "\n    fstp " + at(33) + "\n";
      text += "    fld " + at(32) + "\n    fadd " + at(33) + "\n    fstp " + at(34) + "\n";
      if (n == 4) text += "    fld " + at(18) + "\n    fmul " + at(18) + "\n    fstp " + at(35) + "\n";
      text += "    fnstsw ax\n    ret\n";
      uint32_t size = 0;
      const TGuestAddr code = LoadAsm(Code(), text, &size);
      std::vector<std::pair<std::string, float>> cases;
      for (const TValue& v : values) cases.emplace_back(v.Name, v.X);
      for (int pos = 0; pos < (n == 4 ? 3 : 2); ++pos)
        for (const auto& [name, x] : cases) {
          SCOPED_TRACE(name + " at " + std::to_string(pos) + " of " + std::to_string(n) + (sseOnly ? ", SSE forms" : ""));
          // (a sum that overflows: both squares of that operand)
          const bool both = name == "a sum that overflows" && pos < 2;
          ExpectSinglesEndAsInterpreted(Cpu, code, GetParam(), data,
                                        {pos == 0 || both ? x : 1.1f, pos == 1 || both ? x : -0.9f, pos == 2 ? x : 2.1f},
                                        false);
        }
      Code().FreeCode(code, size);
    }
  }
  KVRSetTranslation(GetParam());
}

// The mandelbrot loop's shape (EscapeLoopAsm) on values whose classes go through its turns: the
// product 2 * a overflows (a square that overflows first, while the limit is infinite, so that
// the loop goes on), with b zero (2 * a * b a NaN) or not, a negative or not; 2 * a of the
// smallest normal exponent; zeros; a fault in the middle of a turn. Each turn's AX, the status
// word and every slot end as on the interpreter.
TEST_P(CpuProgram, LoopsOfTheMandelbrotShapeWhoseDoubledValueOverflowsEndAsTheInterpreterEndsThem) {
  const float inf = std::numeric_limits<float>::infinity();
  const TEscapeCase cases[] = {
      {"2 a overflows, b zero", false, 3, 0x1p127f, 0, 0, 0, inf, 0},
      {"2 a overflows, b not zero", false, 3, -0x1p127f, 0.5f, 0, 0, inf, 0},
      {"2 a overflows in a later turn", false, 4, 0x1p64f, 1, 0x1.8p127f, 0, inf, 0},
      {"a square overflows, 2 a does not", false, 3, 0x1.8p126f, 1, 0, 0, inf, 0},
      {"2 a of the smallest normal exponent", false, 3, 0x1p-126f, 1, 0, 0, inf, 0},
      {"2 a zero, b not", false, 3, 0, 1, 0, 0, inf, 0},
      {"2 a overflows, above the limit", true, 3, 0x1p127f, 1, 0, 0, -1, 0},
      {"a fault in the middle of the turn after 2 a overflows", false, 4, 0x1p127f, 1, 0, 0, inf, 2},
  };
  ExpectEscapeLoopsAsInterpreted(Cpu, GetParam(), cases, {"nop", "fnstsw ax"});
}

// Endless loops of the compiler's `while` shape whose compare of singles keeps its status word
// owed: the turn's stop test may be taken with the compare's, at its jump. Products exact in
// every turn (the SSE flags then join the status word at each compare) or inexact; turns that
// jump past the compare, or whose way on does not go straight into the body, or whose jump back
// is conditional, test at a jump of their own. (The way out's cmp leaves the return no flags of
// the sahf to read.) A stop request ends each with the Stopped fault at
// one of its jumps, with the frame as that jump left it: the turn counts n before the compare and
// adds 2 to m after it, so m is 2 (n - 1) at the compare's jumps and 2 n at the others (turns
// that skip the compare move neither).
TEST_P(CpuThreads, StopRequestEndsLoopsOfOwedComparesAtOneOfTheirJumpsWithTheirFrameAsThere) {
  const TGuestAddr started = Mem().Alloc(16), frame = Mem().Alloc(128) + 0x60;
  // (slots: a 8, b 12, product 16, lim 20, n 24, m 28, skip 32)
  const std::string turn = "    add dword ptr [ebp-24], 1\n"
                           "    fld dword ptr [ebp-8]\n    fmul dword ptr [ebp-12]\n    fstp dword ptr [ebp-16]\n"
                           "    fld dword ptr [ebp-16]\n    fcomp dword ptr [ebp-20]\n    fnstsw ax\n    sahf\n"
                           "    ja 4f\n";
  const std::string body = "    add dword ptr [ebp-28], 2\n"
                           "    fld dword ptr [ebp-8]\n    fmul dword ptr [ebp-12]\n    fstp dword ptr [ebp-16]\n";
  struct TCase {
    const char* Name;
    std::string Loop;
    bool Skips;  // (a skip slot of 1 jumps past the compare in every turn)
  } cases[] = {
      {"way on into the body", "1:\n" + turn + "    jmp 5f\n4:  jmp 3f\n5:\n" + body + "    jmp 1b\n", false},
      {"head tested, way on into the body",
       "1:  cmp dword ptr [ebp-32], 2\n    je 3f\n" + turn + "    jmp 5f\n4:  jmp 3f\n5:\n" + body + "    jmp 1b\n",
       false},
      {"a jump past the compare", "1:  cmp dword ptr [ebp-32], 1\n    je 6f\n" + turn +
                                       "    jmp 5f\n4:  jmp 3f\n5:\n" + body + "6:  jmp 1b\n", true},
      {"way on past a store", "1:\n" + turn + "    jmp 5f\n4:  jmp 3f\n    mov dword ptr [ebp-36], 1\n5:\n" + body +
                                  "    jmp 1b\n", false},
      {"conditional jump back", "1:\n" + turn + "    jmp 5f\n4:  jmp 3f\n5:\n" + body +
                                    "    cmp dword ptr [ebp-32], 2\n    jne 1b\n", false},
  };
  struct TOperands {
    const char* Name;
    float A, B;
  } operands[] = {{"exact products", 1.5f, 2}, {"inexact products", 0.1f, 0.3f}};
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const TCase& tc : cases)
      for (const int skip : {0, 1})
        for (const TOperands& op : operands) {
          if (skip && !tc.Skips) continue;
          SCOPED_TRACE(std::string(tc.Name) + ", " + op.Name + (skip ? ", skipping the compare" : "") +
                       (sse ? " (SSE forms)" : ""));
          Mem().Fill(frame - 0x60, 0, 0x60);
          const float lim = 4;
          Mem().WriteBytes(frame - 8, &op.A, 4);
          Mem().WriteBytes(frame - 12, &op.B, 4);
          Mem().WriteBytes(frame - 20, &lim, 4);
          Mem().Write<uint32_t>(frame - 32, uint32_t(skip));
          uint32_t size = 0;
          const TGuestAddr spin = LoadAsm(Code(), "    push ebp\n    mov ebp, " + Hex(frame) + "\n    mov dword ptr [" +
                                                      Hex(started) + "], 1\n" + tc.Loop +
                                                      "3:  cmp dword ptr [ebp-24], 0\n    pop ebp\n    ret\n",
                                          &size);
          uint8_t at[2];
          const std::optional<uint32_t> offset = StopAt(spin, size, started, at);
          ASSERT_TRUE(offset);
          const uint32_t n = Mem().Read<uint32_t>(frame - 24), m = Mem().Read<uint32_t>(frame - 28);
          const bool back = (at[0] == 0xEB && at[1] >= 0x80) || at[0] == 0x75 || at[0] == 0x74,
                     compares = at[0] == 0x77 || (at[0] == 0xEB && at[1] < 0x80);
          EXPECT_TRUE(back || compares) << "at offset " << *offset;
          if (skip) {
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(m, 0u);
          } else {
            EXPECT_EQ(m + (compares ? 2 : 0), 2 * n) << "at offset " << *offset;
          }
          Code().FreeCode(spin, size);
        }
  }
  Mem().Free(frame - 0x60);
  Mem().Free(started);
}

// One point's escape loop in the compiler's shape (k 4, zi 20, zr 24, ci 28, cr 32, temporaries
// 68 to 108, the limit at an absolute address), optionally reading the slot of the difference
// (88, which the loop's head holds back from memory from one turn to the next) through ESI at
// the turn's start and storing what it read at [ebp-112].
std::string PointEscapeAsm(TGuestAddr AFrame, TGuestAddr ALimit, int ACount, bool ARead) {
  const std::string read = ARead ? "    mov ecx, [esi]\n    mov [ebp-112], ecx\n" : "";
  return "    push ebp\n    mov ebp, " + Hex(AFrame) + "\n    mov dword ptr [ebp-24], 0\n    mov dword ptr [ebp-20], 0\n"
         "    mov dword ptr [ebp-4], 0\n" +
         EscapeTurnsAsm(std::to_string(ACount), "dword ptr [" + Hex(ALimit) + "]", read) +
         "kend:\n    fnstsw ax\n    pop ebp\n    ret\n";
}

// Escape loops whose head holds more of the turn's temporaries back from memory (a slot the next
// turn overwrites before anything reads it, kept in a register and written where the loop is
// left) end as the interpreter ends them: left by the count in the first turns and later ones, by
// the compare, by a hand-over in either half of a turn after one that held values back (a
// denormal square, a NaN difference), through the slow tests of an infinite value, and with the held slot read back
// through an aliasing pointer each turn (which must see every turn's store), or faulting there
// (ESI on a page with no access). Every slot, the status word, the tags, EAX, ESI and the fault
// must be the interpreter's, with the AVX forms and the SSE forms only.
TEST_P(CpuProgram, EscapeLoopsThatHoldTheirTemporariesBackWriteThemAtEveryWayOut) {
  const TGuestAddr block = Mem().Alloc(4 * GuestLayout::PageSize);
  const TGuestAddr closed = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1),
                   data = closed + GuestLayout::PageSize, frame = data + 0x80, limit = data + 0x90;
  Mem().SetGuestPerm(closed, GuestLayout::PageSize, 0);
  const float inf = std::numeric_limits<float>::infinity();
  struct TCase {
    const char* Name;
    int Count;
    float Cr, Ci, Lim = 4;
    bool Read = false;
    TGuestAddr Esi = 0;  // (0: the slot of the difference)
    bool Faults = false;
  } cases[] = {
      {"no turn", 0, -0.1f, 0.1f},
      {"one turn", 1, -0.1f, 0.1f},
      {"two turns", 2, -0.1f, 0.1f},
      {"inside for every turn", 30, -0.1f, 0.1f},
      {"escapes by the compare in the first turn", 30, 3.0f, 0.0f},
      {"escapes by the compare after some turns", 30, 0.3f, 0.6f},
      {"a denormal square in the second turn", 30, 1e-20f, 0.5f},
      // (the limit infinite: the second turn's squares overflow, and their difference is a NaN)
      {"a NaN difference in the second half of the second turn", 30, 1e30f, 1e30f, inf},
      {"an infinite offset", 30, inf, 0.5f},
      {"inside, read back through a pointer", 30, -0.1f, 0.1f, 4, true},
      {"escapes, read back through a pointer", 30, 0.3f, 0.6f, 4, true},
      {"a denormal square, read back through a pointer", 30, 1e-20f, 0.5f, 4, true},
      {"a NaN difference, read back through a pointer", 30, 1e30f, 1e30f, inf, true},
      {"read back through a pointer to a page with no access", 30, -0.1f, 0.1f, 4, true, closed + 0x40, true},
  };
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const TCase& tc : cases) {
      SCOPED_TRACE(std::string(tc.Name) + (sse ? " (SSE forms)" : ""));
      uint32_t size = 0;
      const TGuestAddr code = LoadAsm(Code(), PointEscapeAsm(frame, limit, tc.Count, tc.Read), &size);
      auto set = [&] {
        Mem().Fill(data, 0, 0x100);
        for (uint32_t o = 0x14; o < 0x7C; o += 4) Mem().Write<uint32_t>(data + o, 0x3F000000u + o);  // (old temporaries)
        Mem().WriteBytes(frame - 32, &tc.Cr, 4);
        Mem().WriteBytes(frame - 28, &tc.Ci, 4);
        Mem().WriteBytes(limit, &tc.Lim, 4);
        Cpu.R[ESI] = tc.Esi ? tc.Esi : frame - 88;
      };
      ExpectSinglesEndAsInterpreted(Cpu, code, set, data, tc.Faults, GetParam());
      Code().FreeCode(code, size);
    }
  }
  // The loop ran as meant: the turns to escape and the last value read back (the difference the
  // turn before the last made) are a host computation's.
  {
    uint32_t size = 0;
    const TGuestAddr code = LoadAsm(Code(), PointEscapeAsm(frame, limit, 30, true), &size);
    const float cr = 0.3f, ci = 0.6f, four = 4;
    Mem().Fill(data, 0, 0x100);
    Mem().WriteBytes(frame - 32, &cr, 4);
    Mem().WriteBytes(frame - 28, &ci, 4);
    Mem().WriteBytes(limit, &four, 4);
    Cpu.R[ESI] = frame - 88;
    KVRSetTranslation(GetParam());
    Cpu.Fpu = TKVRFpu{};
    Cpu.Call(code);
    float zr = 0, zi = 0, diff = 0, read = 0;
    int k = 0;
    for (; k < 30; ++k) {
      read = diff;
      if (zr * zr + zi * zi > four) break;
      diff = zr * zr - zi * zi;
      const float t = diff + cr;
      zi = 2.0f * zr * zi + ci;
      zr = t;
    }
    EXPECT_GT(k, 2);
    EXPECT_LT(k, 30);
    EXPECT_EQ(Mem().Read<uint32_t>(frame - 4), uint32_t(k));
    float got = 0;
    Mem().ReadBytes(frame - 112, &got, 4);
    EXPECT_EQ(got, read);
    Code().FreeCode(code, size);
  }
  Mem().SetGuestPerm(closed, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(block);
}

// Escape loops of the compiler's shape (PointEscapeAsm, the limit at an absolute address) on
// points inside, with a count no run reaches: a stop request ends each with the Stopped fault at
// one of its jumps, with the frame as that jump left it. The count k and its copy (slots 4 and
// 108, which the loop holds in host registers from one turn to the next and writes where it is
// left) agree, and zr, zi and t are the values of k turns, computed here. Points whose products
// are inexact, exact ones (the SSE flags then join the status word at each compare), and zeros,
// with the AVX forms and with the SSE forms only.
TEST_P(CpuThreads, StopRequestEndsEscapeLoopsWithTheCountsSlotsAndTheValuesOfItsTurnsWritten) {
  const TGuestAddr started = Mem().Alloc(16), block = Mem().Alloc(0x100), frame = block + 0x80, limit = block + 0x90;
  struct TCase {
    const char* Name;
    float Cr, Ci;
  } cases[] = {{"inexact products", 0.1f, 0.2f}, {"exact products", -1, 0}, {"zeros", 0, 0}};
  const float four = 4;
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const TCase& tc : cases) {
      SCOPED_TRACE(std::string(tc.Name) + (sse ? " (SSE forms)" : ""));
      Mem().Fill(block, 0, 0x100);
      Mem().WriteBytes(frame - 32, &tc.Cr, 4);
      Mem().WriteBytes(frame - 28, &tc.Ci, 4);
      Mem().WriteBytes(limit, &four, 4);
      std::string text = PointEscapeAsm(frame, limit, 0x7FFFFFFF, false);
      const std::string enter = "    mov dword ptr [" + Hex(started) + "], 1\n";
      text.insert(text.find("khead:"), enter);
      uint32_t size = 0;
      const TGuestAddr spin = LoadAsm(Code(), text, &size);
      uint8_t at[2];
      const std::optional<uint32_t> offset = StopAt(spin, size, started, at);
      ASSERT_TRUE(offset);
      const uint32_t k = Mem().Read<uint32_t>(frame - 4);
      EXPECT_EQ(Mem().Read<uint32_t>(frame - 108), k) << "at offset " << *offset;
      volatile float zr = 0, zi = 0, t = 0;
      for (uint32_t turn = 0; turn < k; ++turn) {
        const volatile float rr = zr * zr, ii = zi * zi, diff = rr - ii, twice = 2.0f * zr, prod = twice * zi;
        t = diff + tc.Cr;
        zi = prod + tc.Ci;
        zr = t;
      }
      const uint32_t slots[3] = {24, 20, 16};
      float got[3];
      for (int j = 0; j < 3; ++j) Mem().ReadBytes(frame - slots[j], &got[j], 4);
      EXPECT_EQ(got[0], zr) << "after " << k << " turns";
      EXPECT_EQ(got[1], zi) << "after " << k << " turns";
      EXPECT_EQ(got[2], t) << "after " << k << " turns";
      Code().FreeCode(spin, size);
    }
  }
  Mem().Free(block);
  Mem().Free(started);
}

// Loops of single-precision code with the compiler's count step (k 4 and its copy 20, which
// integer arithmetic works on: held in host registers from one turn to the next where nothing
// else touches them) and a product step (a 8, b 12, product 16), each turn first running one of
// the reads: none; an SSE sequence that reads the copy (fild), or integer code that reads one
// byte of it, which must see each turn's store; a product with absolute data apart from the
// frame, or with absolute data at the copy's own address (the head's test that the two lie
// apart fails). No turn, one, many, and a denormal product in a later turn (a hand-over in the
// middle of a turn after turns that held the slots). Every slot (and ECX, stored at the way out:
// the code names neither ESI nor EDI, whose host registers hold the slots), the status word, the
// tags, EAX and the fault end as on the interpreter, with the AVX forms and the SSE forms only;
// the count ends at its limit.
TEST_P(CpuProgram, LoopsOfSinglesHoldTheirCountsSlotsOnlyWhereNothingElseTouchesThem) {
  TGuardedPage guarded;
  const TGuestAddr data = guarded.Page + 0xF00, frame = data + 0x80, apart = data + 0x90;
  const float seven = 7;
  struct TRead {
    const char* Name;
    std::string Text;
  } reads[] = {
      {"no read", ""},
      {"an SSE read of the copy", "    fild dword ptr [ebp-20]\n    fstp dword ptr [ebp-24]\n"},
      {"a byte read of the copy", "    mov cl, byte ptr [ebp-20]\n    mov byte ptr [ebp-28], cl\n"},
      {"a product with data apart", "    fld dword ptr [" + Hex(apart) + "]\n    fmul dword ptr [ebp-12]\n"
                                    "    fstp dword ptr [ebp-32]\n"},
      {"a product with data at the copy", "    fld dword ptr [" + Hex(frame - 20) + "]\n    fmul dword ptr [ebp-12]\n"
                                          "    fstp dword ptr [ebp-32]\n"},
  };
  struct TCase {
    const char* Name;
    uint32_t Turns;
    float A, B;
  } cases[] = {
      {"no turn", 0, 1.5f, 0.75f},
      {"one turn", 1, 1.5f, 0.75f},
      {"many turns", 9, 1.5f, 0.75f},
      {"a denormal product in the fourth turn", 6, 1e-20f, 1e-5f},
  };
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const TRead& r : reads)
      for (const TCase& tc : cases) {
        SCOPED_TRACE(std::string(r.Name) + ", " + tc.Name + (sse ? " (SSE forms)" : ""));
        const std::string text = "    push ebp\n    mov ebp, " + Hex(frame) + "\n" +
                                 "1:  cmp dword ptr [ebp-4], " + std::to_string(tc.Turns) + "\n    jge 2f\n" + r.Text +
                                 "    fld dword ptr [ebp-8]\n    fmul dword ptr [ebp-12]\n    fstp dword ptr [ebp-16]\n" +
                                 SlotCopyAsm(16, 8) + SlotCopyAsm(4, 20) + "    add dword ptr [ebp-20], 1\n" +
                                 SlotCopyAsm(20, 4) + "    jmp 1b\n2:  mov [ebp-36], ecx\n    fnstsw ax\n    pop ebp\n    ret\n";
        uint32_t size = 0;
        const TGuestAddr code = LoadAsm(Code(), text, &size);
        auto set = [&] {
          Mem().Fill(data, 0, 0x100);
          Mem().WriteBytes(frame - 8, &tc.A, 4);
          Mem().WriteBytes(frame - 12, &tc.B, 4);
          Mem().WriteBytes(apart, &seven, 4);
          Cpu.R[ECX] = 0x1234;
        };
        ExpectSinglesEndAsInterpreted(Cpu, code, set, data, false, GetParam());
        EXPECT_EQ(Mem().Read<uint32_t>(frame - 4), tc.Turns);
        EXPECT_EQ(Mem().Read<uint32_t>(frame - 20), tc.Turns);
        Code().FreeCode(code, size);
      }
  }
}

// The mandelbrot loop's shape (EscapeLoopAsm) whose compare's way on bounds the sum of the two
// squares from above (at or below the limit, or below it; the sum as either operand), and whose
// way out takes no flags of the sahf (the way out's cmp), so that the compare's jump is taken on
// comiss's flags: the squares' class test then waits for the compare. Values of each class reach
// each square and the sum: plain, zeros, the smallest normal exponent (a square below and just
// above it), a denormal square, a square or only their sum that overflows, NaNs of both signs,
// with finite, infinite and NaN limits, a sum equal to the limit, the ways round whose way on is
// above the limit, and faults in the middle of a turn. Each turn's AX, the status word and every
// slot end as on the interpreter.
TEST_P(CpuProgram, EscapeLoopsWhoseCompareBoundsTheSumOfSquaresEndAsTheInterpreterEndsThem) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const TEscapeCase cases[] = {
      {"plain turns that escape", false, 20, 0.3f, 0.5f, 0.4f, 0.3f, 4, 0},
      {"plain turns to the end of the count", false, 12, 0.1f, 0.2f, -0.5f, 0.1f, 4, 0},
      {"zero squares in the first turn", false, 6, 0, 0, 0.4f, 0.3f, 4, 0},
      {"a square of the smallest normal exponent", false, 3, 0x1.6p-64f, 0.5f, 0, 0, 4, 0},
      {"a square just above the smallest normal exponent", false, 3, 0x1.8p-63f, 0.5f, 0, 0, 4, 0},
      {"a denormal square", false, 3, 0.5f, 1e-20f, 0, 0, 4, 0},
      {"a square that underflows to zero", false, 3, 1e-30f, 0.5f, 0, 0, 4, 0},
      {"a square that overflows, finite limit", false, 3, 0x1p70f, 0.5f, 0, 0, 4, 0},
      {"a square that overflows, infinite limit", false, 3, 0.5f, 0x1p70f, 0, 0, inf, 0},
      {"only the sum overflows, infinite limit", false, 3, 0x1.fp63f, 0x1.fp63f, 0, 0, inf, 0},
      {"only the sum overflows, the largest finite limit", false, 3, 0x1.fp63f, 0x1.fp63f, 0, 0, 0x1.fffffep127f, 0},
      {"a NaN square", false, 3, nan, 0.5f, 0, 0, 4, 0},
      {"a NaN square of a negative NaN", false, 3, 0.5f, -nan, 0, 0, 4, 0},
      {"two NaN squares", false, 3, nan, -nan, 0, 0, 4, 0},
      {"a NaN limit", false, 3, 0.5f, 0.25f, 0, 0, nan, 0},
      {"a negative limit", false, 3, 0.5f, 0.25f, 0, 0, -inf, 0},
      {"a sum equal to the limit", false, 4, 1, 1, 0, 0, 2, 0},
      {"a sum equal to an infinite limit in a later turn", false, 5, 0x1p20f, 0.5f, 0, 0, inf, 0},
      {"two NaN squares of their own payloads", false, 3, std::bit_cast<float>(0x7FC00001u),
       std::bit_cast<float>(0x7FC00100u), 0, 0, 4, 0},
      // (a = b in the first turn, whose squares raise the precision flag: the second turn's a is c;
      // in the last turn, only the way out's status word shows the flags)
      {"a denormal square in a later turn", false, 4, 0.1f, 0.1f, 1e-20f, 0, 4, 0},
      {"a square that underflows to zero in a later turn", false, 4, 0.1f, 0.1f, 1e-30f, 0, 4, 0},
      {"a square of the smallest normal exponent in a later turn", false, 4, 0.1f, 0.1f, 0x1.2p-63f, 0, 4, 0},
      {"a square that overflows in a later turn, finite limit", false, 4, 0.1f, 0.1f, 0x1p70f, 0, 4, 0},
      {"a square that overflows in the last turn, infinite limit", false, 2, 0.1f, 0.1f, 0x1p70f, 0, inf, 0},
      {"only the sum overflows in the last turn, infinite limit", false, 2, 0.3f, 0.1f, 0x1.fffffep63f, 0x1.cp52f, inf, 0},
      {"a fault in the middle of a turn", false, 5, 0.1f, 0.2f, 0.1f, 0.1f, 4, 3},
      {"a fault in the turn after zero squares", false, 4, 0, 0, 0.5f, 0.25f, 4, 2},
      {"above: plain", true, 6, 1.5f, 1.5f, 0.5f, 0.5f, 0.5f, 0},
      {"above: a square that overflows", true, 3, 0x1p70f, 0.5f, 0, 0, 1, 0},
      {"above: only the sum overflows in the last turn", true, 2, 0.3f, 0.1f, 0x1.fffffep63f, 0x1.cp52f, 0.05f, 0},
      {"above: a fault in the middle of a turn", true, 4, 1.5f, 1.5f, 0.5f, 0.5f, 0.5f, 2},
  };
  struct TShape {
    const char* Name;
    const char* Below;  // the jump out for the way on at or below the limit (or below it)
    const char* Above;  // and for the way on above it (or at or above it)
    bool Swapped;       // fld the limit, fcomp the sum
  };
  const TShape shapes[] = {{"at or below", "ja", "jbe", false},
                           {"below", "jae", "jb", false},
                           {"at or below, the sum second", "jb", "jae", true},
                           {"below, the sum second", "jbe", "ja", true}};
  for (const TShape& sh : shapes) {
    SCOPED_TRACE(sh.Name);
    ExpectEscapeLoopsAsInterpreted(Cpu, GetParam(), cases,
                                   {"cmp eax, eax", "cmp eax, eax\n    fnstsw ax", "cmp eax, eax\n    fnstsw word ptr [ebp-76]"},
                                   [&](const std::string& AText, const char* AJump) {
                                     const std::string compare = "    fld dword ptr [ebp-40]\n    fcomp dword ptr [ebp-24]\n",
                                                       jump = std::string("    ") + AJump + " 4f\n";
                                     std::string text = AText;
                                     if (sh.Swapped)
                                       text.replace(text.find(compare), compare.size(),
                                                    "    fld dword ptr [ebp-24]\n    fcomp dword ptr [ebp-40]\n");
                                     text.replace(text.find(jump), jump.size(),
                                                  std::string("    ") + (std::string(AJump) == "ja" ? sh.Below : sh.Above) + " 4f\n");
                                     return text;
                                   });
  }
}

// One point's escape loop in the compiler's shape (EscapeTurnsAsm's slots) entered with zr and zi
// as the frame holds them and the count from AFrom; ARead runs first in each turn. With
// ATwoWaysBack the turns of an odd count go back by a second jump, after a store over the later
// square of zi (84), which the first square's slot (72) is otherwise held as a copy of. (The way
// out sets the flags before its return: the compare's jump is then their only reader, and the
// loop owes the compare's outcome.)
// AEarlyBack: the first half of each turn also copies the first square to the later slot, and
// the turn whose count at 120 runs down to 0 goes back right after it, before the compare.
std::string CopiedSquareEscapeAsm(TGuestAddr AFrame, TGuestAddr ALimit, int ACount, int AFrom, const std::string& ARead,
                                  bool ATwoWaysBack, bool AEarlyBack = false) {
  std::string turns = EscapeTurnsAsm(std::to_string(ACount), "dword ptr [" + Hex(ALimit) + "]", ARead);
  if (AEarlyBack) {
    const std::string compare = "    fld dword ptr [ebp-76]\n    fcomp";
    turns.insert(turns.find(compare), SlotCopyAsm(72, 84) + "    sub dword ptr [ebp-120], 1\n    jz khead\n");
  }
  if (ATwoWaysBack) {
    const std::string back = "    jmp khead\n";
    turns.replace(turns.rfind(back), back.size(),
                  "    mov ecx, [ebp-4]\n    and ecx, 1\n    jnz kback\n    jmp khead\n"
                  "kback:\n    mov dword ptr [ebp-84], 0x3F400000\n    jmp khead\n");
  }
  return "    push ebp\n    mov ebp, " + Hex(AFrame) + "\n    mov dword ptr [ebp-4], " + std::to_string(AFrom) + "\n" +
         turns + "kend:\n    fnstsw ax\n    cmp dword ptr [ebp-4], 0\n    pop ebp\n    ret\n";
}

// Escape loops whose head holds a square's slot as a copy of the slot the turn before stored
// the same square in (no register and no move for it from one turn to the next; the owed byte of
// the compare tells the first turn, whose slot is in memory, from the later ones) end as the
// interpreter ends them. The old temporaries all differ, so a copy made where the slot's own
// value stands shows. The slot is read through a pointer before the turn stores it again (its
// value written first: the first turn's own, a later turn's copy, after a compare that was equal
// or less), a load through a pointer that steps each turn faults in the first turn or a later one
// (the fault's hand-over writes the slot as that turn has it), squares are denormal in the first
// or a later turn, and a second way back stores over the copied slot (that way writes the held
// slot and enters as from outside; the way after it as a copy again), and a way back before the
// compare, whose turn may have come from outside (that way too writes the held slot and enters as
// from outside). Every slot, the status word,
// the tags, EAX, ESI and the fault must be the interpreter's, with the AVX forms and the SSE forms.
TEST_P(CpuProgram, EscapeLoopsThatHoldASquareAsACopyOfItsLaterSlotEndAsTheInterpreterEndsThem) {
  const TGuestAddr block = Mem().Alloc(4 * GuestLayout::PageSize);
  const TGuestAddr closed = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1),
                   data = closed + GuestLayout::PageSize, frame = data + 0x80, limit = data + 0x90;
  Mem().SetGuestPerm(closed, GuestLayout::PageSize, 0);
  const std::string readSlot = "    mov ecx, [esi]\n    mov [ebp-112], ecx\n";
  // (the pointer at 116 steps by 4 each turn: from 8 bytes below the page with no access, the
  // third turn's load faults)
  const std::string readStep = "    mov edx, [ebp-116]\n    mov ecx, [edx]\n    mov [ebp-112], ecx\n"
                               "    add dword ptr [ebp-116], 4\n";
  struct TCase {
    const char* Name;
    int From;
    float Zr, Zi, Cr, Ci, Lim = 4;
    int Read = 0;          // 0: none, 1: [esi], 2: the stepping pointer
    TGuestAddr Esi = 0;    // ([esi]: the frame slot at this offset, or an address)
    TGuestAddr Pointer = 0;
    bool TwoWaysBack = false;
    bool Faults = false;
    int EarlyBack = 0;  // (the turn that goes back before its compare: 0, none)
  } cases[] = {
      {"inside for every turn", 0, 0, 0, -0.1f, 0.1f},
      {"escapes by the compare in the first turn", 0, 3, 0, 0.1f, 0.1f},
      {"escapes by the compare after some turns", 0, 0, 0, 0.3f, 0.6f},
      {"a denormal square of zr in the first turn", 0, 1e-20f, 0.5f, 0.1f, 0.1f},
      {"a denormal square of zi in the first turn", 0, 0.5f, 1e-20f, 0.1f, 0.1f},
      {"a denormal square in the second turn", 0, 0, 0, 1e-20f, 0.5f},
      {"inside, the held slot read each turn", 0, 0, 0, -0.1f, 0.1f, 4, 1, 72},
      {"escapes, the held slot read each turn", 0, 0, 0, 0.3f, 0.6f, 4, 1, 72},
      {"the first sum at the limit, the held slot read each turn", 0, 2, 0, 0, 0, 4, 1, 72},
      {"the slot it copies read each turn", 0, 0, 0, 0.3f, 0.6f, 4, 1, 84},
      {"a read from a page with no access in the first turn", 0, 0, 0, 0.3f, 0.6f, 4, 1, closed + 0x40, 0, false, true},
      {"a load through a stepping pointer faults in the third turn", 0, 0, 0, -0.1f, 0.1f, 4, 2, 0, closed - 8, false, true},
      {"a load through a stepping pointer faults in the first turn", 0, 0.5f, 0.5f, -0.1f, 0.1f, 4, 2, 0, closed, false, true},
      {"two ways back, inside", 0, 0, 0, -0.1f, 0.1f, 4, 0, 0, 0, true},
      {"two ways back, escapes after some turns", 0, 0, 0, 0.3f, 0.6f, 4, 0, 0, 0, true},
      {"two ways back, the held slot read each turn", 0, 0, 0, 0.3f, 0.6f, 4, 1, 72, 0, true},
      {"two ways back, the held slot read each turn, from an odd count", 1, 0, 0, 0.3f, 0.6f, 4, 1, 72, 0, true},
      {"two ways back, a fault in the third turn", 0, 0, 0, -0.1f, 0.1f, 4, 2, 0, closed - 8, true, true},
      {"two ways back, a fault in the third turn, from an odd count", 1, 0, 0, -0.1f, 0.1f, 4, 2, 0, closed - 8, true, true},
      {"two ways back, a denormal square in the second turn", 0, 0, 0, 1e-20f, 0.5f, 4, 0, 0, 0, true},
      {"back before the compare in the first turn, the held slot read each turn", 0, 0, 0, 0.3f, 0.6f, 4, 1, 72, 0, false, false, 1},
      {"back before the compare in the third turn, the held slot read each turn", 0, 0, 0, 0.3f, 0.6f, 4, 1, 72, 0, false, false, 3},
      {"back before the compare in the first turn, a fault at the start of the next", 0, 0, 0, -0.1f, 0.1f, 4, 2, 0, closed - 4, false, true, 1},
      {"back before the compare in the third turn, a fault at the start of the next", 0, 0, 0, -0.1f, 0.1f, 4, 2, 0, closed - 12, false, true, 3},
      {"back before the compare in the first turn, inside", 0, 0, 0, -0.1f, 0.1f, 4, 0, 0, 0, false, false, 1},
  };
  auto set = [&](const TCase& tc) {
    Mem().Fill(data, 0, 0x100);
    for (uint32_t o = 0x14; o < 0x7C; o += 4) Mem().Write<uint32_t>(data + o, 0x3F000000u + o);  // (old temporaries)
    Mem().WriteBytes(frame - 24, &tc.Zr, 4);
    Mem().WriteBytes(frame - 20, &tc.Zi, 4);
    Mem().WriteBytes(frame - 32, &tc.Cr, 4);
    Mem().WriteBytes(frame - 28, &tc.Ci, 4);
    Mem().WriteBytes(limit, &tc.Lim, 4);
    Mem().Write<uint32_t>(frame - 116, tc.Pointer);
    Mem().Write<uint32_t>(frame - 120, uint32_t(tc.EarlyBack));
    Cpu.R[ESI] = tc.Esi < 0x100 ? frame - tc.Esi : tc.Esi;
  };
  for (const bool sse : {false, true}) {
    std::optional<test::TSseFormsOnly> forms;
    if (sse) forms.emplace();
    for (const TCase& tc : cases) {
      SCOPED_TRACE(std::string(tc.Name) + (sse ? " (SSE forms)" : ""));
      const std::string read = tc.Read == 1 ? readSlot : tc.Read == 2 ? readStep : "";
      uint32_t size = 0;
      const TGuestAddr code =
          LoadAsm(Code(), CopiedSquareEscapeAsm(frame, limit, 30, tc.From, read, tc.TwoWaysBack, tc.EarlyBack > 0), &size);
      ExpectSinglesEndAsInterpreted(Cpu, code, [&] { set(tc); }, data, tc.Faults, GetParam());
      Code().FreeCode(code, size);
    }
  }
  // The held slot read at each turn's start is the square of zi the turn before made (the first
  // turn reads the old temporary): the last one read, after the loop escapes, is a host
  // computation's.
  for (const bool twoWaysBack : {false, true}) {
    SCOPED_TRACE(twoWaysBack ? "two ways back" : "one way back");
    uint32_t size = 0;
    const TGuestAddr code = LoadAsm(Code(), CopiedSquareEscapeAsm(frame, limit, 30, 0, readSlot, twoWaysBack), &size);
    const TCase tc{"", 0, 0, 0, 0.3f, 0.6f, 4, 1, 72};
    set(tc);
    KVRSetTranslation(GetParam());
    Cpu.Fpu = TKVRFpu{};
    Cpu.Call(code);
    const float cr = tc.Cr, ci = tc.Ci, four = tc.Lim;
    float zr = 0, zi = 0, square = 0;
    uint32_t read = 0x3F000000u + (0x80 - 72);  // (the slot's old temporary)
    int k = 0;
    for (; k < 30; ++k) {
      if (k > 0) std::memcpy(&read, &square, 4);
      square = zi * zi;
      if (zr * zr + square > four) break;
      const float t = zr * zr - square + cr;
      zi = 2.0f * zr * zi + ci;
      zr = t;
    }
    EXPECT_GT(k, 2);
    EXPECT_LT(k, 30);
    EXPECT_EQ(Mem().Read<uint32_t>(frame - 4), uint32_t(k));
    EXPECT_EQ(Mem().Read<uint32_t>(frame - 112), read);
    Code().FreeCode(code, size);
  }
  Mem().SetGuestPerm(closed, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(block);
}

// The mandelbrot loop's shape (EscapeLoopAsm) whose compare's way on is at or below the limit (the
// sum first with ja, or second with jb), and whose way out takes no flags of the sahf, where the
// limit is not known to be finite: it is set on the way in to a finite constant, an infinity or a
// NaN, or changes in the loop (squared each turn until it overflows, or stored as a constant, an
// infinity or a finite one, in each turn). The cases of one program run on its one translation, with limits that change from
// run to run (finite, infinite, NaN, finite again), squares and sums that overflow against an
// infinite limit, and faults in the middle of a turn. Each turn's AX, the status word and every
// slot end as on the interpreter.
TEST_P(CpuProgram, EscapeLoopsWhoseLimitMayBeInfiniteEndAsTheInterpreterEndsThem) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const TEscapeCase cases[] = {
      {"a finite limit", false, 12, 0.1f, 0.1f, 0.1f, 0.1f, 4, 0},
      {"an infinite limit", false, 12, 0.1f, 0.1f, 0.1f, 0.1f, inf, 0},
      {"a finite limit again, reached", false, 20, 0.3f, 0.5f, 0.4f, 0.3f, 4, 0},
      {"a NaN limit", false, 5, 0.1f, 0.1f, 0.1f, 0.1f, nan, 0},
      {"a limit of minus infinity", false, 5, 0.1f, 0.1f, 0.1f, 0.1f, -inf, 0},
      {"a limit that overflows in its first square", false, 6, 0.1f, 0.1f, 0.1f, 0.1f, 0x1p70f, 0},
      {"a sum equal to an infinite limit", false, 5, 0x1p20f, 0.5f, 0, 0, inf, 0},
      {"only the sum overflows, infinite limit", false, 3, 0x1.fp63f, 0x1.fp63f, 0, 0, inf, 0},
      {"the largest finite limit", false, 3, 0x1.fp63f, 0x1.fp63f, 0, 0, 0x1.fffffep127f, 0},
      // (in the last turn, only the way out's status word shows the flags)
      {"a square that overflows in the last turn, infinite limit", false, 2, 0.1f, 0.1f, 0x1p70f, 0, inf, 0},
      {"a finite limit between infinite ones", false, 2, 0.1f, 0.1f, 0x1p70f, 0, 4, 0},
      {"only the sum overflows in the last turn, infinite limit", false, 2, 0.3f, 0.1f, 0x1.fffffep63f, 0x1.cp52f, inf, 0},
      {"a fault in the middle of a turn, infinite limit", false, 5, 0.1f, 0.2f, 0.1f, 0.1f, inf, 3},
      {"a fault in the middle of a turn after the limit overflows", false, 5, 0.1f, 0.2f, 0.1f, 0.1f, 0x1p70f, 3},
      {"a fault in the first turn, finite limit", false, 4, 0.1f, 0.2f, 0.1f, 0.1f, 4, 1},
  };
  struct TLimit {
    const char* Name;
    const char* Entry;  // run on the way in
    const char* Turn;   // run in each turn after the compare
  };
  const TLimit limits[] = {
      {"the case's limit", "", ""},
      {"a finite constant limit", "    mov dword ptr [ebp-24], 0x40800000\n", ""},
      {"an infinite constant limit", "    mov dword ptr [ebp-24], 0x7F800000\n", ""},
      {"a NaN constant limit", "    mov dword ptr [ebp-24], 0x7FC00000\n", ""},
      {"the limit squared each turn", "",
       "    fld dword ptr [ebp-24]\n    fmul dword ptr [ebp-24]\n    fstp dword ptr [ebp-24]\n"},
      {"an infinite limit stored in each turn", "", "    mov dword ptr [ebp-24], 0x7F800000\n"},
      {"a finite limit stored in each turn", "", "    mov dword ptr [ebp-24], 0x40800000\n"},
  };
  for (const bool swapped : {false, true})
    for (const TLimit& lim : limits) {
      // (the sum second, a NaN limit ends every run at its first compare, before the faults)
      if (swapped && std::string(lim.Entry).find("0x7FC00000") != std::string::npos) continue;
      SCOPED_TRACE(std::string(lim.Name) + (swapped ? ", the sum second" : ""));
      ExpectEscapeLoopsAsInterpreted(
          Cpu, GetParam(), cases, {"cmp eax, eax", "cmp eax, eax\n    fnstsw ax", "cmp eax, eax\n    fnstsw word ptr [ebp-76]"},
          [&](const std::string& AText, const char* AJump) {
            std::string text = AText;
            auto replace = [&](const std::string& AOld, const std::string& ANew) {
              const size_t at = text.find(AOld);
              EXPECT_NE(at, std::string::npos) << AOld;
              if (at != std::string::npos) text.replace(at, AOld.size(), ANew);
            };
            const std::string go = std::string("    ") + AJump + " 4f\n";
            if (swapped) {
              replace("    fld dword ptr [ebp-40]\n    fcomp dword ptr [ebp-24]\n",
                      "    fld dword ptr [ebp-24]\n    fcomp dword ptr [ebp-40]\n");
              replace(go, std::string("    ") + (std::string(AJump) == "ja" ? "jb" : "jae") + " 4f\n");
            }
            replace("1:  cmp dword ptr [ebp-4], 0\n", std::string(lim.Entry) + "1:  cmp dword ptr [ebp-4], 0\n");
            replace("4:  jmp 3f\n5:\n", std::string("4:  jmp 3f\n5:\n") + lim.Turn);
            return text;
          });
    }
}
}  // namespace
}  // namespace kvr
