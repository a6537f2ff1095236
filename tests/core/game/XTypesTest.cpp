// The stored names of the game enumerations, both ways, with the defaults for unknown names.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "core/game/XTypes.h"

namespace kvr {
namespace {

// One conversion pair: the expected names in value order, the to-name routine over an ordinal and
// the from-name routine giving an ordinal, with the routine's fixed default.
struct Pair {
  // Label streamed into each expectation of the table loop. All pairs run inside one test, so this
  // text is what tells a failing pair from the others.
  const char* What;
  // The position in the vector is the expected ordinal, so the names have to follow the
  // enumeration's values from 0 without gaps. In the first pair "cmPlayer" stands at index 2 and
  // is therefore expected for ordinal 2.
  std::vector<std::string> Names;
  std::function<std::string(int)> ToName;
  std::function<int(const std::string&)> FromName;
  // Held as a plain int so that pairs of different enumerations fit in one vector; the enumerators
  // convert implicitly.
  int Default;
};

// Erases the enumeration type: E is deduced from the function pointer, and the returned callable
// casts the ordinal to E before calling it. The pointer is captured by value, so the callable may
// outlive this call.
template <class E>
std::function<std::string(int)> To(std::string (*F)(E)) {
  return [F](int V) { return F(static_cast<E>(V)); };
}
// Counterpart of To for the reading direction. The string is viewed by the wrapped routine for the
// length of the call, and its enumeration result is cast back to an ordinal.
template <class E>
std::function<int(const std::string&)> From(E (*F)(std::string_view)) {
  return [F](const std::string& S) { return static_cast<int>(F(S)); };
}

// Works on its own copy, so the expected name in the table stays as written. The cast to unsigned
// char is needed because toupper has undefined behaviour for negative char values.
std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

TEST(XTypesNames, EveryPairBothWaysWithItsDefault) {
  // The default is listed per pair because it need not be the first value: selection picking falls
  // back to spmClear, ordinal 1, while spmNone is ordinal 0.
  const std::vector<Pair> Pairs = {
      {"control mode", {"cmNone", "cmPC", "cmPlayer"}, To(ControlModeToName), From(NameToControlMode), cmNone},
      {"actor animation mode",
       {"aamNone", "aamPlayOnce", "aamLoop", "aamBounceForward", "aamBounceBackward", "aamLoopBackward", "aamExternal"},
       To(ActorAnimationModeToName), From(NameToActorAnimationMode), aamNone},
      {"animation cycles mode", {"acmNone", "acmPlayOnce", "acmLoop"}, To(AnimationCyclesModeToName),
       From(NameToAnimationCyclesMode), acmNone},
      {"vertical alignment",
       {"valTop", "valBottom", "valMiddle", "valBottomHeight", "valParentTop", "valParentBottom", "valParentMiddle",
        "valParentBottomHeight"},
       To(VAlignToName), From(NameToVAlign), valTop},
      {"horizontal alignment",
       {"halLeft", "halRight", "halMiddle", "halRightWidth", "halParentLeft", "halParentRight", "halParentMiddle",
        "halParentRightWidth"},
       To(HAlignToName), From(NameToHAlign), halLeft},
      {"selection picking mode", {"spmNone", "spmClear", "spmXor", "spmNot", "spmRunTime", "spmAdd", "spmRemove"},
       To(SelectionPickingModeToName), From(NameToSelectionPickingMode), spmClear},
      {"collision bounding mode", {"cbmAABB", "cbmSphere"}, To(CollisionBoundingModeToName),
       From(NameToCollisionBoundingMode), cbmAABB},
      {"collision bounding data", {"cbdGeometry", "cbdCustom"}, To(CollisionBoundingDataToName),
       From(NameToCollisionBoundingData), cbdGeometry},
      {"collision bounding space", {"cbsProj", "cbsAbs"}, To(CollisionBoundingSpaceToName),
       From(NameToCollisionBoundingSpace), cbsProj},
      {"movement mode",
       {"mmNone", "mmDoTrackOnce", "mmDoTrackListLoop", "mmDoTrackListBounceForward", "mmDoTrackListBounceBackward",
        "mmDoTrackPosition"},
       To(MovementModeToName), From(NameToMovementMode), mmNone},
      {"grid format", {"gfNone", "gfWedge", "gfLine", "gfChess", "gfStatic"}, To(GridFormatToName),
       From(NameToGridFormat), gfNone},
      {"relative quarter", {"rqBack", "rqLeft", "rqFront", "rqRight"}, To(RelativeQuarterToName),
       From(NameToRelativeQuarter), rqBack},
      {"camera control mode", {"ccmNone", "ccmRTS"}, To(CameraControlModeToName), From(NameToCameraControlMode),
       ccmNone},
      {"offset option", {"ocoTerrain", "ocoWater", "ocoTerrainWater", "ocoNone"}, To(OffsetOptionToName),
       From(NameToOffsetOption), ocoTerrain},
      {"trigger event type", {"tetOneShot", "tetContinuous", "tetPeriodic"}, To(TriggerEventTypeToName),
       From(NameToTriggerEventType), tetOneShot},
      {"trigger event mode", {"temCadencer"}, To(TriggerEventModeToName), From(NameToTriggerEventMode), temCadencer},
  };
  for (const Pair& P : Pairs) {
    for (size_t I = 0; I < P.Names.size(); ++I) {
      EXPECT_EQ(P.ToName(static_cast<int>(I)), P.Names[I]) << P.What;
      EXPECT_EQ(P.FromName(P.Names[I]), static_cast<int>(I)) << P.What;
      // Reading ignores case: "CMPC" has to give 1 just as "cmPC" does. Writing gives the stored
      // spelling, as checked two lines earlier.
      EXPECT_EQ(P.FromName(Upper(P.Names[I])), static_cast<int>(I)) << P.What;
    }
    EXPECT_EQ(P.FromName("xyz"), P.Default) << P.What;
    EXPECT_EQ(P.FromName(""), P.Default) << P.What;
    // Selection picking shows this best: "spmNone " must give 1 (spmClear), where a trimmed name
    // would give 0.
    EXPECT_EQ(P.FromName(P.Names[0] + " "), P.Default) << P.What;  // no trimming
  }
}

// Goes to the name tables directly through EnumValueToName and NameToValue where no named routine
// is used, and checks two routines in a single direction: target rotating from its name, relative
// position to its name.
TEST(XTypesNames, OneWayRoutinesAndTablesWithoutRoutines) {
  EXPECT_EQ(NameToSelectionPickingMode("xyz"), spmClear);
  EXPECT_EQ(NameToSelectionPickingMode("SPMADD"), spmAdd);
  EXPECT_EQ(NameToMovementMode(""), mmNone);
  EXPECT_EQ(NameToTargetRotatingMode("TRMTOTARGETDIRECTIONVECTOR"), trmToTargetDirectionVector);
  EXPECT_EQ(NameToTargetRotatingMode("other"), trmNone);
  EXPECT_EQ(RelativePositionToName(rpRight), "rpRight");
  EXPECT_EQ(RelativePositionToName(rpNone), "rpNone");
  // The second selection option is stored as "stoRectangle", not under its own name.
  EXPECT_EQ(EnumValueToName(cXSelectionOptionNames, stoTexture), "stoRectangle");
  // The enumerator's own identifier is not in the table, so the lookup ends in the default passed
  // here.
  EXPECT_EQ(NameToValue(cXSelectionOptionNames, "stoTexture", stoBox), stoBox);
  // Readers that keep the current value pass it as the default.
  EXPECT_EQ(NameToValue(cXDisplayModeNames, "dmwindow", dmFullScreen), dmWindow);
  // The prefix is part of the stored name. Without "dm" nothing matches, and the passed value
  // comes back.
  EXPECT_EQ(NameToValue(cXDisplayModeNames, "window", dmFullScreen), dmFullScreen);
  // An ordinal with no entry in the table gives an empty string.
  EXPECT_EQ(EnumValueToName(cXDisplayModeNames, 7), "");
  EXPECT_EQ(EnumValueToName(cXChildOptionNames, achildDisabled), "achildDisabled");
  EXPECT_EQ(EnumValueToName(cMeshAutoCenteringNames, macUseBarycenter), "macUseBarycenter");
  EXPECT_EQ(EnumValueToName(cXHDRTypeNames, htPseudoHDR), "htPseudoHDR");
  EXPECT_EQ(EnumValueToName(cXCollidedExecRQNames, cerqFull), "cerqFull");
  EXPECT_EQ(EnumValueToName(cXStateMachineProgressChildrenOptionNames, smpcoNever), "smpcoNever");
  EXPECT_EQ(EnumValueToName(cActorAnimationReferenceNames, aarTransform), "aarTransform");
  EXPECT_EQ(EnumValueToName(cActorFrameInterpolationNames, afpLSkin), "afpLSkin");
  EXPECT_EQ(EnumValueToName(cMeshNormalsOrientationNames, mnoInvert), "mnoInvert");
  EXPECT_EQ(EnumValueToName(cXFrameAnimationSynchronizeOptionNames, fasoNone), "fasoNone");
  EXPECT_EQ(EnumValueToName(cXStateMachineProgressOptionNames, smpoNever), "smpoNever");
  // Ordinals of the enumerations without name tables.
  EXPECT_EQ(mgcArrowPointOrObjectClick, 12);
  // These values are compared as plain numbers, so inserting or reordering an enumerator ahead of
  // them fails here.
  EXPECT_EQ(pmRun, 2);
  EXPECT_EQ(gmtReplay, 2);
  EXPECT_EQ(rmSameTimeMove, 3);
  EXPECT_EQ(lmSpline, 1);
  EXPECT_EQ(amSqrt, 3);
}

}  // namespace
}  // namespace kvr
