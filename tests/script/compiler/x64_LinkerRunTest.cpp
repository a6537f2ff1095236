// Linked programs run on the execution layer's CPU: frames, frame links to enclosing programs,
// argument removal, results in eax and st(0), and static storage at guest addresses.
#include <gtest/gtest.h>

#include "script/compiler/DSTypes.h"
#include "script/compiler/dsProgram.h"
#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_GuestServices.h"
#include "script/compiler/x64_Linker.h"
#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRGuestMemory.h"

namespace kvr {
namespace {

// The code-memory interface over the execution layer's guest space (test adapter).
class GuestCodeMemory : public TX64CodeMemory {
public:
  uint32_t AllocateCode(uint32_t size) override { return C().AllocCode(size); }
  uint32_t ResizeCode(uint32_t a, uint32_t n, uint32_t o) override { return C().ResizeCode(a, n, o); }
  void FreeCode(uint32_t a, uint32_t s) override { C().FreeCode(a, s); }
  // Alloc takes only a size, so the second argument has no effect in this adapter.
  uint32_t AllocateData(uint32_t size, uint32_t) override { return C().Memory().Alloc(size); }
  void FreeData(uint32_t a, uint32_t) override { C().Memory().Free(a); }
  uint8_t* View(uint32_t a, uint32_t s) override {
    // The range is checked before HostPtr is asked for it, so a range that is not committed gives
    // null, as callers of View expect.
    return C().Memory().IsCommitted(a, s) ? C().Memory().HostPtr(a, s) : nullptr;
  }
  uint32_t ProtectCode(uint32_t a, uint32_t s, uint32_t p) override { return C().ProtectCode(a, s, p); }

private:
  // The adapter has no state of its own: all instances work on the same guest memory. Data
  // allocated through it outlives the adapter and has to be freed by hand.
  static TKVRCodeMemory& C() { return TKVRCodeMemory::Instance(); }
};

// Builds three programs, links them into guest memory and runs main there. The results leave
// through two static variables, since the locals of main are gone when it returns.
TEST(X64LinkedCode, RunsNestedFunctionsOnTheCpu) {
  GuestCodeMemory mem;
  TX64StaticServices services(mem);
  TX64_Linker linker(&mem, &services);

  TDSVariable total("total", nullptr, sfStaticStorage, DSIntegerType());
  TDSVariable ratio("ratio", nullptr, sfStaticStorage, DSFloatType());
  const uint32_t totalAt = mem.AllocateData(4, 4), ratioAt = mem.AllocateData(4, 4);
  ASSERT_TRUE(totalAt && ratioAt);
  // Static variables are given their guest addresses before Link, so the generated code can refer
  // to them directly.
  total.BindAddress(totalAt);
  ratio.BindAddress(ratioAt);
  // The divisor is a float constant, so h divides in floating point: 50 / 4 must give 12.5, not
  // 12.
  TDSConstant four("", nullptr, sfGenerated, DSFloatType(), 4.0);
  TDSConstant ten("", nullptr, sfGenerated, DSIntegerType(), int32_t(10));
  TDSConstant two("", nullptr, sfGenerated, DSIntegerType(), int32_t(2));
  TDSConstant three("", nullptr, sfGenerated, DSIntegerType(), int32_t(3));

  // main: k := 10; r := f(2, 3); total := r; ratio := h(r)
  // f(a, b): integer = (a + b) * k, with k of main reached through the frame link
  // h(x): float = x / 4
  TDSProgram main("main", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  // With flags of 0 these become locals in the frame of main; sfParameter, used for a, b and x,
  // makes a symbol an argument of its function.
  TDSVariable* k = main.AddParameter("k", 0, 0, 0, 0, DSIntegerType());
  TDSVariable* r = main.AddParameter("r", 0, 0, 0, 0, DSIntegerType());
  TDSVariable* fr = main.AddParameter("fr", 0, 0, 0, 0, DSFloatType());
  auto* f = static_cast<TDSProgram*>(main.CreateFunction("f", DSIntegerType(), dsfkFunction));
  TDSVariable* a = f->AddParameter("a", sfParameter, 0, 0, 0, DSIntegerType());
  TDSVariable* b = f->AddParameter("b", sfParameter, 0, 0, 0, DSIntegerType());
  auto* h = static_cast<TDSProgram*>(main.CreateFunction("h", DSFloatType(), dsfkFunction));
  TDSVariable* x = h->AddParameter("x", sfParameter, 0, 0, 0, DSIntegerType());
  ASSERT_TRUE(k && r && fr && f && a && b && h && x);

  TX64_LinkerProg* m = linker.AddProgram(&main);
  ASSERT_TRUE(m->Assign(&main, k, &ten));
  // Arguments are pushed from last to first, so 3 goes to b and 2 to a, which ends up nearest to
  // the frame link. CallFunction pushes the link itself.
  ASSERT_TRUE(m->PushArgument(&main, &three, false, DSIntegerType()));
  ASSERT_TRUE(m->PushArgument(&main, &two, false, DSIntegerType()));
  ASSERT_TRUE(m->CallFunction(&main, f, r));
  ASSERT_TRUE(m->Assign(&main, &total, r));
  ASSERT_TRUE(m->PushArgument(&main, r, false, DSIntegerType()));
  ASSERT_TRUE(m->CallFunction(&main, h, fr));
  ASSERT_TRUE(m->Assign(&main, &ratio, fr));

  TX64_LinkerProg* lf = linker.AddProgram(f);
  ASSERT_TRUE(lf->Assign(f, f->ResultVariable(), a));
  ASSERT_TRUE(lf->AddTo(f, f->ResultVariable(), b));
  // k lies in the frame of main, so this command has to fetch the frame link of f first and read k
  // relative to that.
  ASSERT_TRUE(lf->MultiplyBy(f, f->ResultVariable(), k));
  linker.ReturnToParent(f);

  TX64_LinkerProg* lh = linker.AddProgram(h);
  ASSERT_TRUE(lh->Assign(h, h->ResultVariable(), x));
  ASSERT_TRUE(lh->DivideBy(h, h->ResultVariable(), &four));
  linker.ReturnToParent(h);

  ASSERT_TRUE(linker.Link());
  EXPECT_EQ(f->ArgumentBytes(), 12u);  // frame link and two parameters
  // The frame link and x take 4 bytes each.
  EXPECT_EQ(h->ArgumentBytes(), 8u);

  TKVRCpu cpu;
  cpu.Call(TGuestAddr(main.Address));
  int32_t totalValue = 0;
  float ratioValue = 0;
  ASSERT_TRUE(mem.Read(totalAt, &totalValue, 4));
  ASSERT_TRUE(mem.Read(ratioAt, &ratioValue, 4));
  // The call f(2, 3) gives (2 + 3) × 10 = 50.
  EXPECT_EQ(totalValue, 50);
  // 12.5 has an exact binary form, so comparing floats for equality is sound here.
  EXPECT_EQ(ratioValue, 12.5f);
  mem.FreeData(totalAt, 4);
  mem.FreeData(ratioAt, 4);
}

}  // namespace
}  // namespace kvr
