// The selection-marker and decal kinds.
#include <gtest/gtest.h>

#include <array>

#include "core/rtl/RtlStringList.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "tests/world/objects/PropertyReadBack.h"
#include "world/objects/XPropertySelection.h"

namespace kvr {
namespace {

using test::LoadPropertyBytes;
using test::PropertyBytes;
using test::TBytes;
using test::TSavedSection;
using test::TSectionText;

// A colour's components, comparable.
std::array<float, 4> RGBA(const TVector4f& V) { return {V.X, V.Y, V.Z, V.W}; }
// Takes expected values in the same order, red to alpha, so that a check compares two arrays
// exactly, component by component.
std::array<float, 4> RGBA(float R, float G, float B, float A) { return {R, G, B, A}; }

TEST(XSelectionProperty, SectionReadsColourAndNames) {
  TXSelectionProperty p(nullptr);
  // Each field gets a value that loading could disturb. The bare section then splits them: the
  // colour and both names are reset when missing, while the size stays and the unknown option name
  // leaves stoBox in place.
  p.SelectionOption = stoBox;
  p.SelectionColor().SetColorRGBA(1, 1, 1, 1);
  p.MaterialName = "old";
  p.MaterialLibraryName = "old";
  p.SelectionSize = 3;
  TSectionText bare("SelectionOption = stoTriangle");  // unknown: kept
  p.LoadFromParserStruct(bare.Section());
  EXPECT_EQ(p.SelectionOption, stoBox);
  EXPECT_EQ(RGBA(p.SelectionColor().Color()), RGBA(0, 0, 0, 0));
  EXPECT_EQ(p.MaterialName, "");
  EXPECT_EQ(p.MaterialLibraryName, "");
  EXPECT_EQ(p.SelectionSize, 3.0f);

  // The option name is matched without regard to case. Green and Alpha are left out on purpose,
  // and they must not keep earlier values.
  TSectionText text(
      "SelectionOption = STORECTANGLE\nSelectionColor : struct.begin\n  Red = 1\n  Blue = 0.5\nstruct.end\n"
      "MaterialName = ring\nSelectionWidth = 2");
  p.LoadFromParserStruct(text.Section());
  EXPECT_EQ(p.SelectionOption, stoTexture);  // stored under "stoRectangle"
  EXPECT_EQ(RGBA(p.SelectionColor().Color()), RGBA(1, 0, 0.5f, 0));  // a missing component reads as 0
  EXPECT_EQ(p.MaterialName, "ring");
  EXPECT_EQ(p.SelectionWidth, 2.0f);

  // Saving writes the name in its usual spelling, whatever the case it was read in, and writes
  // Alpha even though it is 0.
  TSavedSection saved(p);
  EXPECT_EQ(saved.Section()->ReadString("SelectionOption"), "stoRectangle");
  EXPECT_EQ(saved.Section()->ReadSingle("SelectionColor.Blue"), 0.5f);
  EXPECT_TRUE(saved.Section()->PathExists("SelectionColor.Alpha"));
  TXSelectionProperty q(nullptr);
  q.LoadFromParserStruct(test::TReadBack(saved).Section());
  EXPECT_EQ(PropertyBytes(q), PropertyBytes(p));
}

// The colour is set as red 1, green 0.5, blue 0.25, alpha 1 and stored in reverse, so 0.25 comes
// before 0.5. The option is one byte, 2 for stoBox, and the two names close the form.
TEST(XSelectionProperty, BinaryFormStoresTheColourAlphaFirst) {
  TXSelectionProperty p(nullptr);
  p.Enabled = true;
  p.SelectionOption = stoBox;
  p.SelectionSize = 2;
  p.SelectionOffsetY = 0.5f;
  p.SelectionTerrainCollide = true;
  p.SelectionWidth = 3;
  p.SelectionColor().SetColorRGBA(1, 0.5f, 0.25f, 1);
  p.MaterialName = "m";
  p.MaterialLibraryName = "lib";
  const std::string bytes =
      TBytes().B(1).B(0).B(2).F(2).F(0.5f).B(0).B(1).F(3).F(1).F(0.25f).F(0.5f).F(1).S("m").S("lib").Str();
  EXPECT_EQ(PropertyBytes(p), bytes);
  TXSelectionProperty q(nullptr);
  EXPECT_TRUE(test::EveryCutFails(p, q));
  EXPECT_EQ(RGBA(q.SelectionColor().Color()), RGBA(1, 0.5f, 0.25f, 1));
  EXPECT_EQ(PropertyBytes(q), bytes);
  // A damaged form changes nothing.
  EXPECT_THROW(LoadPropertyBytes(q, bytes.substr(0, 20)), EReadError);
  EXPECT_EQ(q.SelectionOption, stoBox);
}

TEST(XSelectionProperty, CopiesAssignColourAndMaterial) {
  TXSelectionProperty src(nullptr), dst(nullptr);
  src.Static = true;
  src.SelectionAutoScale = true;
  src.SelectionColor().SetColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
  // The blending mode has no place in the binary form, so comparing bytes could not show whether
  // the material was copied. It is checked directly below.
  src.Material().SetBlendingMode(bmAdditive);
  src.MaterialName = "m";
  ASSERT_TRUE(dst.TryAssign(&src));
  EXPECT_FALSE(dst.Static);
  EXPECT_TRUE(dst.SelectionAutoScale);
  EXPECT_EQ(RGBA(dst.SelectionColor().Color()), RGBA(src.SelectionColor().Color()));
  // The values are equal but the colour objects are distinct: each property keeps its own, and a
  // later change to one does not reach the other.
  EXPECT_NE(&dst.SelectionColor(), &src.SelectionColor());
  EXPECT_EQ(dst.Material().BlendingMode(), bmAdditive);
  EXPECT_EQ(dst.MaterialName, "m");
  TKVRColor c(nullptr);
  c.SetColorRGBA(0, 1, 0, 1);
  dst.SetSelectionColor(&c);
  EXPECT_EQ(RGBA(dst.SelectionColor().Color()), RGBA(0, 1, 0, 1));
  // Passing null is accepted and leaves the green set just before.
  dst.SetSelectionColor(nullptr);
  EXPECT_EQ(RGBA(dst.SelectionColor().Color()), RGBA(0, 1, 0, 1));
}

TEST(XDecalProperty, SectionListAndBinaryForm) {
  TXDecalProperty p(nullptr);
  // The two fields react differently to a section that lacks them: the list is emptied, while the
  // decal name stays.
  p.DecalLibraryNames().Add("stale");
  p.DefaultDecalName = "kept";
  TSectionText bare("RandomDecal = True");
  p.LoadFromParserStruct(bare.Section());
  EXPECT_EQ(p.DecalLibraryNames().Count(), 0);
  EXPECT_EQ(p.DefaultDecalName, "kept");
  EXPECT_TRUE(p.RandomDecal);
  TSectionText text("DecalLibraryNames[*] = ground\nDecalLibraryNames[*] = blood\nAutoDestroyDecal = True");
  p.LoadFromParserStruct(text.Section());
  ASSERT_EQ(p.DecalLibraryNames().Count(), 2);
  EXPECT_EQ(p.DecalLibraryNames()[1], "blood");

  // RandomDecal is still on from the first load, because the second section does not mention it.
  // The list is again a count followed by its strings.
  const std::string bytes = TBytes().B(0).B(0).B(1).S("kept").B(1).I(2).S("ground").S("blood").Str();
  EXPECT_EQ(PropertyBytes(p), bytes);
  TXDecalProperty q(nullptr);
  EXPECT_TRUE(test::EveryCutFails(p, q));
  EXPECT_EQ(PropertyBytes(q), bytes);
  // The negative count is refused, and the two names loaded earlier remain.
  EXPECT_THROW(LoadPropertyBytes(q, TBytes().B(0).B(0).B(0).S("").B(0).I(INT32_MIN).Str()), EReadError);
  EXPECT_EQ(q.DecalLibraryNames().Count(), 2);

  TXDecalProperty r(nullptr);
  r.Assign(&q);
  EXPECT_EQ(PropertyBytes(r), bytes);
  TStringList names;
  names.Add("only");
  // The new list replaces the two copied names. That q still has both shows Assign gave r a list
  // of its own.
  r.SetDecalLibraryNames(&names);
  EXPECT_EQ(r.DecalLibraryNames().Count(), 1);
  EXPECT_EQ(q.DecalLibraryNames().Count(), 2);
}

}  // namespace
}  // namespace kvr
