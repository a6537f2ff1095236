// The identity and text kinds: main, debug, design and string.
#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStringList.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "world/objects/XProperty.h"

namespace kvr {
namespace {

using test::TBytes;
using test::TSavedSection;
using test::TSectionText;

// Leaves Static and StaticObject alone. The layout test counts on both being false afterwards, and
// the copy tests set them by hand where they matter. The priority is negative so that a lost sign
// would show.
void Fill(TXMainProperty& p) {
  p.Enabled = true;
  p.CustomName = "Custom";
  p.RaceName = "Race";
  p.BaseName = "Base";
  p.PlayerID = 3;
  p.PlayerName = "Player";
  p.Priority = -2;
  p.PlayableObject = true;
  p.TargetObject = true;
}

TEST(XMainProperty, MissingKeysKeepTheirValues) {
  TXMainProperty p(nullptr);
  p.PlayerID = 5;
  p.Static = true;
  // None of PlayerID, Static or their values appear in this section, so the checks on them show
  // that loading touches only what it finds.
  TSectionText t("ClassName = MainProperty\nBaseName = Knight\nPlayableObject = true");
  ASSERT_TRUE(p.LoadFromParserStruct(t.Section()));
  EXPECT_EQ(p.PlayerID, 5);
  EXPECT_TRUE(p.Static);
  EXPECT_EQ(p.BaseName, "Knight");
  EXPECT_TRUE(p.PlayableObject);
}

// The target starts with its own race, player and StaticObject, which must survive. The names,
// priority and the other two object flags come from the source. Enabled is true in the source and
// stays false here, so the base flags are not part of this copy either.
TEST(XMainProperty, TryAssignCopiesTheClassPartOnly) {
  TXMainProperty source(nullptr);
  Fill(source);
  TXMainProperty p(nullptr);
  p.RaceName = "Mine";
  p.PlayerID = 9;
  p.PlayerName = "Me";
  p.StaticObject = true;
  ASSERT_TRUE(p.TryAssign(&source));
  EXPECT_EQ(p.BaseName, "Base");
  EXPECT_EQ(p.CustomName, "Custom");
  EXPECT_EQ(p.Priority, -2);
  EXPECT_TRUE(p.PlayableObject);
  EXPECT_TRUE(p.TargetObject);
  EXPECT_EQ(p.RaceName, "Mine");
  EXPECT_EQ(p.PlayerID, 9);
  EXPECT_EQ(p.PlayerName, "Me");
  EXPECT_TRUE(p.StaticObject);
  EXPECT_FALSE(p.Enabled);

  TXMainProperty fixed(nullptr);
  // A target marked Static refuses the copy and keeps its empty BaseName, even though the source
  // is of the right kind.
  fixed.Static = true;
  EXPECT_FALSE(fixed.TryAssign(&source));
  EXPECT_EQ(fixed.BaseName, "");
  TXDebugProperty other(nullptr);
  // The remaining refusals come from the argument: a property of another kind, the target itself
  // and null each give false.
  EXPECT_FALSE(p.TryAssign(&other));
  EXPECT_FALSE(p.TryAssign(&p));
  EXPECT_FALSE(p.TryAssign(nullptr));
}

TEST(XMainProperty, AssignCopiesEverythingAndFromAnotherKindOnlyTheFlags) {
  TXMainProperty source(nullptr);
  Fill(source);
  // Fill leaves these two false, so they are raised here to show that Assign carries them over,
  // unlike TryAssign. Comparing the binary forms then covers the stored fields in one check.
  source.Static = true;
  source.StaticObject = true;
  TXMainProperty p(nullptr);
  p.Assign(&source);
  EXPECT_EQ(test::PropertyBytes(p), test::PropertyBytes(source));

  TXDebugProperty other(nullptr);
  // The target took true for both flags from the first source, so seeing false afterwards proves
  // they were copied from the debug property. BaseName has no counterpart there and stays.
  other.Enabled = false;
  other.Static = false;
  p.Assign(&other);
  EXPECT_FALSE(p.Enabled);
  EXPECT_FALSE(p.Static);
  EXPECT_EQ(p.BaseName, "Base");
}

TEST(XStringProperty, ReadingOrderAndDefaults) {
  TXStringProperty p(nullptr);
  // The old values are there to be cleared. Unlike the main kind, this one resets what the section
  // lacks.
  p.StringTag = 7;
  p.Description = "old";
  p.Classification().Add("old");
  TSectionText t(
      "ClassName = StringProperty\nCategorieName = Tree\n"
      "Description[*] = Line one\nDescription[*] = Line two\n");
  ASSERT_TRUE(p.LoadFromParserStruct(t.Section()));
  EXPECT_EQ(p.StringTag, 0);  // missing: 0
  EXPECT_EQ(p.Description, "Line one\r\nLine two\r\n");
  EXPECT_EQ(p.Classification().Count(), 0);
  EXPECT_EQ(p.CategorieName, "Tree");

  // The second load goes into the same object: the two description lines from before must vanish,
  // and the three classification entries keep their order, which puts "B" at index 1.
  TSectionText list("ClassName = StringProperty\nStringTag = 12\nClassification[*] = a\nClassification[*] = B\nClassification[*] = c\n");
  ASSERT_TRUE(p.LoadFromParserStruct(list.Section()));
  EXPECT_EQ(p.StringTag, 12);
  EXPECT_EQ(p.Description, "");
  ASSERT_EQ(p.Classification().Count(), 3);
  EXPECT_EQ(p.Classification().IndexOf("b"), 1);  // without regard to case
}

// The text goes in without a final line break and comes back with one, so a first save and load is
// not an exact round trip: "Two\r\nlines" gains a trailing "\r\n".
TEST(XStringProperty, SavedDescriptionReadsBackWithALineBreakAfterEachLine) {
  TXStringProperty p(nullptr);
  p.Description = "Two\r\nlines";
  TSavedSection saved(p);
  // The document has just been written to. It is switched to reading before the same section is
  // loaded.
  saved.Doc.SetWriting(false);
  TXStringProperty back(nullptr);
  ASSERT_TRUE(back.LoadFromParserStruct(saved.Section()));
  EXPECT_EQ(back.Description, "Two\r\nlines\r\n");
}

TEST(XStringProperty, CopiesLeaveStringTag) {
  TXStringProperty source(nullptr);
  source.StringTag = 4;
  source.CategorieName = "C";
  source.Description = "D\r\n";
  source.Classification().Add("x");
  // One copy is made with each method, and the same checks run on both. Neither takes the source's
  // tag of 4, so the copies stay at 0.
  TXStringProperty a(nullptr), b(nullptr);
  a.Assign(&source);
  ASSERT_TRUE(b.TryAssign(&source));
  for (TXStringProperty* p : {&a, &b}) {
    EXPECT_EQ(p->StringTag, 0);
    EXPECT_EQ(p->CategorieName, "C");
    EXPECT_EQ(p->Description, "D\r\n");
    EXPECT_EQ(p->Classification().Text(), source.Classification().Text());
  }
}

// The binary forms byte for byte.
TEST(XIdentityProperties, BinaryLayouts) {
  TXMainProperty main(nullptr);
  Fill(main);
  // Enabled and Static lead, as in the other kinds. The closing bytes are PlayableObject,
  // StaticObject and TargetObject, so the unset StaticObject is the 0 between two ones.
  EXPECT_EQ(test::PropertyBytes(main), TBytes()
                                           .B(1).B(0)
                                           .S("Custom").S("Race").S("Base").I(3).S("Player").I(-2)
                                           .B(1).B(0).B(1)
                                           .Str());
  TXDebugProperty debug(nullptr);
  debug.Static = true;
  debug.DebugShowBoundingBox = true;
  EXPECT_EQ(test::PropertyBytes(debug), TBytes().B(0).B(1).B(0).B(1).Str());
  TXDesignProperty design(nullptr);
  design.VisibleAtDesignTime = true;
  // 258 does not fit in one byte, so the check also shows that the priority is stored as a full
  // integer.
  design.DesignPriority = 258;
  EXPECT_EQ(test::PropertyBytes(design), TBytes().B(0).B(0).B(1).I(258).Str());
  TXStringProperty str(nullptr);
  str.CategorieName = "Cat";
  str.Description = "D";
  str.StringTag = 6;
  str.Classification().Add("x");
  str.Classification().Add("yz");
  // StringTag follows the description, and the list comes last as its count, here 2, followed by
  // that many strings.
  EXPECT_EQ(test::PropertyBytes(str),
            TBytes().B(0).B(0).S("Cat").S("D").I(6).I(2).S("x").S("yz").Str());
}

TEST(XIdentityProperties, BinaryFormsRoundTripAndFailWhenCut) {
  TXMainProperty main(nullptr), main2(nullptr);
  Fill(main);
  TXDebugProperty debug(nullptr), debug2(nullptr);
  debug.DebugShowAxes = true;
  TXDesignProperty design(nullptr), design2(nullptr);
  design.DesignPriority = -1;
  TXStringProperty str(nullptr), str2(nullptr);
  str.Description = "a\r\nb\r\n";
  str.StringTag = 1;
  str.Classification().Add("q");
  // This entry must not survive the load: the list is replaced, not added to. If it stayed, the
  // stored count would be 2 and the byte comparison would fail.
  str2.Classification().Add("dropped");
  const std::pair<TXBaseProperty*, TXBaseProperty*> pairs[] = {
      {&main, &main2}, {&debug, &debug2}, {&design, &design2}, {&str, &str2}};
  for (auto [source, target] : pairs) {
    // Besides trying the shortened forms, this call leaves the target loaded with the complete
    // one. The comparison below depends on that.
    EXPECT_TRUE(test::EveryCutFails(*source, *target)) << source->GetName();
    EXPECT_EQ(test::PropertyBytes(*target), test::PropertyBytes(*source)) << source->GetName();
  }
}

TEST(XIdentityProperties, HugeCountsFailWithoutAllocating) {
  TXStringProperty p(nullptr);
  // After the two flags comes the length of the first string, here the lowest 32-bit integer, with
  // nothing behind it.
  const std::string hugeString = TBytes().B(0).B(0).I(INT32_MIN).Str();
  EXPECT_THROW(test::LoadPropertyBytes(p, hugeString), EReadError);
  // Both strings are empty and the tag is 0, so the reader gets as far as the list count. It
  // promises 2147483647 entries, but the data ends there.
  const std::string hugeList = TBytes().B(0).B(0).S("").S("").I(0).I(0x7FFFFFFF).Str();
  EXPECT_THROW(test::LoadPropertyBytes(p, hugeList), EReadError);
  const std::string negativeList = TBytes().B(0).B(0).S("").S("").I(0).I(-1).Str();
  EXPECT_THROW(test::LoadPropertyBytes(p, negativeList), EReadError);
}

}  // namespace
}  // namespace kvr
