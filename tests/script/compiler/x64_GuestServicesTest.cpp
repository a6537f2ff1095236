// Static guest services: constants' storage, routine gates and block identities.
#include <gtest/gtest.h>

#include <cstring>

#include "script/compiler/DSTypes.h"
#include "script/compiler/dsProgram.h"
#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_GuestServices.h"

namespace kvr {
namespace {

// Follows constants through first storage, rewriting and release. The inner block ends the
// services early, so that the block count can be checked afterwards while the memory still exists.
TEST(X64StaticServices, StoresConstantValuesInGuestData) {
  TX64BufferCodeMemory mem(0x00600000, 0x1000);
  TDSConstant i("i", nullptr, 0, DSIntegerType(), int32_t(-2));
  // 1.5 is exact in single precision, so the narrowed value can be compared for equality.
  TDSConstant f("f", nullptr, 0, DSFloatType(), 1.5);
  TDSConstant s("s", nullptr, 0, DSStringType(), std::string("abc"));
  uint32_t ia = 0;
  {
    TX64StaticServices services(mem);
    ia = services.ConstantAddress(&i);
    const uint32_t fa = services.ConstantAddress(&f);
    const uint32_t sa = services.ConstantAddress(&s);
    ASSERT_TRUE(ia && fa && sa);
    EXPECT_EQ(services.ConstantAddress(&i), ia);  // one storage per constant
    int32_t iv = 0;
    float fv = 0;
    // Filled with ones, so the string comparison succeeds only if the terminating zero was stored
    // as well.
    char sv[4] = {1, 1, 1, 1};
    ASSERT_TRUE(mem.Read(ia, &iv, 4));
    ASSERT_TRUE(mem.Read(fa, &fv, 4));
    ASSERT_TRUE(mem.Read(sa, sv, 4));
    EXPECT_EQ(iv, -2);
    EXPECT_EQ(fv, 1.5f);
    EXPECT_STREQ(sv, "abc");
    // A changed value is written again in place.
    ASSERT_TRUE(i.SetValue(int32_t(40)));
    EXPECT_TRUE(services.RefreshConstant(&i));
    ASSERT_TRUE(mem.Read(ia, &iv, 4));
    EXPECT_EQ(iv, 40);
    ASSERT_TRUE(s.SetValue(std::string("longer text")));
    EXPECT_FALSE(services.RefreshConstant(&s));  // no longer fits its storage
    TDSVariable v("v", nullptr, sfStaticStorage, DSIntegerType());
    // A variable is not a constant: it gets address 0 and no storage.
    EXPECT_EQ(services.ConstantAddress(&v), 0u);
    // One block per constant; asking again for i, and asking for v, added none.
    EXPECT_EQ(mem.BlockCount(), 3);
  }
  EXPECT_EQ(mem.BlockCount(), 0);  // freed with the services
  (void)ia;
}

// Identities are given out from 1 in the order of first request, and 0 stands for no block. The
// root is asked for before the inner block, which makes them 1 and 2.
TEST(X64StaticServices, RoutinesAndBlockIdentities) {
  TX64BufferCodeMemory mem(0x00600000, 0x100);
  TX64StaticServices services(mem);
  // A routine without an address reads as 0.
  EXPECT_EQ(services.RoutineAddress(TX64Routine::FillZero), 0u);
  services.SetRoutineAddress(TX64Routine::DebugLeave, 0x7000);
  EXPECT_EQ(services.RoutineAddress(TX64Routine::DebugLeave), 0x7000u);
  TDSProgram p("p", nullptr, dsfkProcedure, nullptr, nullptr, 0);
  TDSProgramBlock* inner = p.PushBlock();
  const uint32_t a = services.BlockIdentity(p.RootBlock());
  const uint32_t b = services.BlockIdentity(inner);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(services.BlockIdentity(inner), 2u);
  EXPECT_EQ(services.BlockOf(2), inner);
  EXPECT_EQ(services.BlockOf(0), nullptr);
  // Just past the last identity given out.
  EXPECT_EQ(services.BlockOf(3), nullptr);
  EXPECT_EQ(services.BlockIdentity(nullptr), 0u);
}

}  // namespace
}  // namespace kvr
