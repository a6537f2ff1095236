/*
 * Checks how one mt call is turned into GL calls for the selected texture units, by comparing the
 * recorded calls with exact traces. The Use functions choose a mode and its units, and the mt
 * entries then address those units. Mode, unit list, second-unit block, deferral bracket and save
 * stack are global state that outlives a test, so a test has to close the brackets and empty the
 * stack it uses. The fixture puts the block and the mode back before and after each test.
 */
#include <gtest/gtest.h>

#include "GLTraceRecorder.h"
#include "render/gl/KVRXOpenGL.h"

namespace {

using kvrtest::RecordingGLTest;
using TCallList = std::vector<std::string>;

class MappedTexCoords : public RecordingGLTest {
protected:
  void SetUp() override {
    RecordingGLTest::SetUp();
    // A block left behind would change the next selection that includes unit 1, so it is lifted
    // before a mode is chosen.
    kvr::UnblockSecondTexUnit();
    kvr::UseNoTexCoords();
  }
  void TearDown() override {
    kvr::UnblockSecondTexUnit();
    kvr::UseNoTexCoords();
    RecordingGLTest::TearDown();
  }
  // Runs one call of every entry group and returns the trace.
  TCallList Exercise() {
    // Drops what was recorded earlier, so the result holds the calls of these three entries alone:
    // an immediate coordinate, a server-side switch and a client-array switch.
    Calls().clear();
    kvr::mtTexCoord2f(1, 2);
    kvr::mtEnable(GL_TEXTURE_2D);
    kvr::mtEnableClientState(GL_TEXTURE_COORD_ARRAY);
    return Calls();
  }
};

TEST_F(MappedTexCoords, EachModeAddressesItsUnits) {
  // Bit n of mask stands for texture unit n: 5 is binary 101, units 0 and 2, and 0xA is units 1
  // and 3.
  struct Case {
    const char* name;
    void (*select)();
    uint32_t mask;
    TCallList expected;
  };
  // In the traces 0x84C0 is unit 0 and the following units count up from it. Coordinates name
  // their unit in the call, whereas glEnable needs glActiveTextureARB first and client arrays need
  // glClientActiveTextureARB. Both selectors end on unit 0, which other code can then rely on.
  // Dual mode starts on unit 0 without selecting it, while a unit list selects each of its units,
  // unit 0 included.
  const Case cases[] = {
      {"null", [] { kvr::UseNoTexCoords(); }, 0, {}},
      {"main",
       [] { kvr::UseMainTexUnit(); },
       1,
       {"glTexCoord2f(1,2)", "glEnable(0xDE1)", "glEnableClientState(0x8078)"}},
      {"second",
       [] { kvr::UseSecondTexUnit(); },
       2,
       {"glMultiTexCoord2fARB(0x84C1,1,2)", "glActiveTextureARB(0x84C1)", "glEnable(0xDE1)",
        "glActiveTextureARB(0x84C0)", "glClientActiveTextureARB(0x84C1)",
        "glEnableClientState(0x8078)", "glClientActiveTextureARB(0x84C0)"}},
      {"dual",
       [] { kvr::UseBothTexUnits(); },
       3,
       {"glTexCoord2f(1,2)", "glMultiTexCoord2fARB(0x84C1,1,2)", "glEnable(0xDE1)",
        "glActiveTextureARB(0x84C1)", "glEnable(0xDE1)", "glActiveTextureARB(0x84C0)",
        "glEnableClientState(0x8078)", "glClientActiveTextureARB(0x84C1)",
        "glEnableClientState(0x8078)", "glClientActiveTextureARB(0x84C0)"}},
      {"mask 5 is units 0 and 2",
       [] { kvr::UseTexUnitMask(5); },
       5,
       {"glMultiTexCoord2fARB(0x84C0,1,2)", "glMultiTexCoord2fARB(0x84C2,1,2)",
        "glActiveTextureARB(0x84C0)", "glEnable(0xDE1)", "glActiveTextureARB(0x84C2)",
        "glEnable(0xDE1)", "glActiveTextureARB(0x84C0)", "glClientActiveTextureARB(0x84C0)",
        "glEnableClientState(0x8078)", "glClientActiveTextureARB(0x84C2)",
        "glEnableClientState(0x8078)", "glClientActiveTextureARB(0x84C0)"}},
      {"empty list only resets unit 0",
       [] { kvr::UseTexUnitList({}); },
       0,
       {"glActiveTextureARB(0x84C0)", "glClientActiveTextureARB(0x84C0)"}},
      {"list in its own order",
       [] { kvr::UseTexUnitList({GL_TEXTURE3_ARB, GL_TEXTURE1_ARB}); },
       0xA,
       {"glMultiTexCoord2fARB(0x84C3,1,2)", "glMultiTexCoord2fARB(0x84C1,1,2)",
        "glActiveTextureARB(0x84C3)", "glEnable(0xDE1)", "glActiveTextureARB(0x84C1)",
        "glEnable(0xDE1)", "glActiveTextureARB(0x84C0)", "glClientActiveTextureARB(0x84C3)",
        "glEnableClientState(0x8078)", "glClientActiveTextureARB(0x84C1)",
        "glEnableClientState(0x8078)", "glClientActiveTextureARB(0x84C0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvr::UseMainTexUnit();  // from a known other mode
    c.select();
    EXPECT_EQ(kvr::TexUnitMask(), c.mask);
    // Comparing whole traces also catches a missing return to unit 0 or units visited in the wrong
    // order.
    EXPECT_EQ(Exercise(), c.expected);
  }
}

TEST_F(MappedTexCoords, EveryEntryFollowsTheSecondUnitMode) {
  // The record is not cleared after this selection, so the exact trace at the end also shows that
  // choosing the mode makes no GL call.
  kvr::UseSecondTexUnit();
  const GLfloat v[4] = {1, 2, 3, 4};
  const GLint iv[1] = {7};
  kvr::mtTexCoord2fv(v);
  kvr::mtTexCoord3f(1, 2, 3);
  kvr::mtTexCoord3fv(v);
  kvr::mtTexCoord4f(1, 2, 3, 4);
  kvr::mtTexCoord4fv(v);
  kvr::mtTexGenf(GL_S, GL_TEXTURE_GEN_MODE, 2);
  kvr::mtTexGenfv(GL_S, GL_OBJECT_PLANE, v);
  kvr::mtTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  kvr::mtTexGeniv(GL_T, GL_TEXTURE_GEN_MODE, iv);
  kvr::mtTexCoordPointer(2, GL_FLOAT, 8, v);
  kvr::mtDisableClientState(GL_TEXTURE_COORD_ARRAY);
  kvr::mtDisable(GL_TEXTURE_2D);
  // Five coordinate calls give one entry each and the other seven give three each, select, call,
  // return, so 26 in all. Pointers are recorded as p, and 9218 is GL_SPHERE_MAP in decimal.
  const TCallList expected = {
      "glMultiTexCoord2fvARB(0x84C1,p)", "glMultiTexCoord3fARB(0x84C1,1,2,3)",
      "glMultiTexCoord3fvARB(0x84C1,p)", "glMultiTexCoord4fARB(0x84C1,1,2,3,4)",
      "glMultiTexCoord4fvARB(0x84C1,p)",
      "glActiveTextureARB(0x84C1)", "glTexGenf(0x2000,0x2500,2)", "glActiveTextureARB(0x84C0)",
      "glActiveTextureARB(0x84C1)", "glTexGenfv(0x2000,0x2501,p)", "glActiveTextureARB(0x84C0)",
      "glActiveTextureARB(0x84C1)", "glTexGeni(0x2001,0x2500,9218)", "glActiveTextureARB(0x84C0)",
      "glActiveTextureARB(0x84C1)", "glTexGeniv(0x2001,0x2500,p)", "glActiveTextureARB(0x84C0)",
      "glClientActiveTextureARB(0x84C1)", "glTexCoordPointer(2,0x1406,8,p)",
      "glClientActiveTextureARB(0x84C0)",
      "glClientActiveTextureARB(0x84C1)", "glDisableClientState(0x8078)",
      "glClientActiveTextureARB(0x84C0)",
      "glActiveTextureARB(0x84C1)", "glDisable(0xDE1)", "glActiveTextureARB(0x84C0)"};
  EXPECT_EQ(Calls(), expected);
}

TEST_F(MappedTexCoords, BlockedSecondUnitIsLeftOut) {
  kvr::BlockSecondTexUnit();
  // With unit 1 blocked, a selection keeps what remains: both units become main, the second unit
  // alone becomes null, and a list loses just its unit 1 entry.
  kvr::UseBothTexUnits();
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmMain);
  EXPECT_EQ(kvr::TexUnitMask(), 1u);
  kvr::UseSecondTexUnit();
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmNull);
  EXPECT_EQ(kvr::TexUnitMask(), 0u);
  kvr::UseTexUnitList({GL_TEXTURE0_ARB, GL_TEXTURE1_ARB, GL_TEXTURE2_ARB});
  EXPECT_EQ(kvr::TexCoordUnitList(), (std::vector<GLenum>{GL_TEXTURE0_ARB, GL_TEXTURE2_ARB}));
  EXPECT_EQ(kvr::TexUnitMask(), 5u);
  // The block acts on the next selection only: unblocking does not change the stored list.
  kvr::UnblockSecondTexUnit();
  EXPECT_EQ(kvr::TexUnitMask(), 5u);
  kvr::UseBothTexUnits();
  EXPECT_EQ(kvr::TexUnitMask(), 3u);
}

TEST_F(MappedTexCoords, DeferralBracketAppliesOnlyAtTheOutermostClose) {
  kvr::UseMainTexUnit();
  // Two opens need two closes; the first close below must leave the main mode in force.
  kvr::DeferTexCoordModes();
  kvr::DeferTexCoordModes();
  kvr::UseBothTexUnits();
  // The mask already reports the requested units while the entries still use the old mode.
  EXPECT_EQ(kvr::TexUnitMask(), 3u);
  EXPECT_EQ(Exercise().size(), 3u) << "entries must stay on the main unit inside the bracket";
  kvr::ApplyDeferredTexCoordMode();
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmMain);
  EXPECT_EQ(Exercise().size(), 3u);
  kvr::ApplyDeferredTexCoordMode();
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmDual);
  // The trace length tells the modes apart: the three entries make 3 calls in main mode and 10 in
  // dual mode, as in the table of the first test.
  EXPECT_EQ(Exercise().size(), 10u);
  // A close without an open bracket changes nothing.
  kvr::ApplyDeferredTexCoordMode();
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmDual);
}

TEST_F(MappedTexCoords, DeferredUnitListIsStoredAtOnce) {
  kvr::UseMainTexUnit();
  kvr::DeferTexCoordModes();
  // Mask 6 is units 1 and 2. List and mask change at once; only the switch of the mode waits for
  // the close.
  kvr::UseTexUnitMask(6);
  EXPECT_EQ(kvr::TexCoordUnitList(), (std::vector<GLenum>{GL_TEXTURE1_ARB, GL_TEXTURE2_ARB}));
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmMain);
  EXPECT_EQ(kvr::TexUnitMask(), 6u);
  kvr::UseMainTexUnit();  // back to the mode in force: closing changes nothing
  kvr::ApplyDeferredTexCoordMode();
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmMain);
}

TEST_F(MappedTexCoords, SaveAndRestoreAndModeRoutines) {
  kvr::UseMainTexUnit();
  kvr::SaveTexCoordMode();
  kvr::UseTexUnitMask(4);
  // The stack now holds main below arbitrary, and the restores take them off in reverse order.
  kvr::SaveTexCoordMode();
  // Changes the mode but not the stored unit list, which is why restoring the arbitrary mode
  // brings unit 2 back.
  kvr::UseSecondTexUnit();
  kvr::RestoreTexCoordMode();
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmArbitrary);
  EXPECT_EQ(kvr::TexUnitMask(), 4u);  // the unit list was kept
  kvr::RestoreTexCoordMode();
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmMain);
  kvr::RestoreTexCoordMode();  // empty stack: nothing
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmMain);

  // The undefined mode is ignored, so main stays in force.
  kvr::UseTexCoordMode(kvr::mtcmUndefined);
  EXPECT_EQ(kvr::CurrentTexCoordMode(), kvr::mtcmMain);
  // Selecting the arbitrary mode directly reuses the stored list, still unit 2 from the mask 4
  // above.
  kvr::UseTexCoordMode(kvr::mtcmArbitrary);
  EXPECT_EQ(kvr::TexUnitMask(), 4u);
  kvr::UseTexCoordMode(kvr::mtcmSecond);
  EXPECT_EQ(kvr::TexUnitMask(), 2u);
  // The bits join the units of the mode in force, not the stored list: 0x02 with 0x11 gives 0x13,
  // units 0, 1 and 4, and unit 2 does not return.
  kvr::AddTexUnitMask(0x11);
  EXPECT_EQ(kvr::TexCoordUnitList(),
            (std::vector<GLenum>{GL_TEXTURE0_ARB, GL_TEXTURE1_ARB, GL_TEXTURE4_ARB}));
  kvr::UseTexUnitMask(0x100 | 0x80);  // only the low 8 bits count
  EXPECT_EQ(kvr::TexCoordUnitList(), (std::vector<GLenum>{GL_TEXTURE7_ARB}));
}

}  // namespace
