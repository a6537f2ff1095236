/*
 * Checks the colour object and the face properties that hold such colours: who hears of a change,
 * how the text and packed forms are made, and what goes into a stream. Changes are counted at two
 * receivers, the owning scene object and the notify callback, so a missing or extra notice shows
 * as a wrong number. The packed and stream cases compare exact values, which pins down channel
 * order and byte layout. One test installs a shared colour resolver and removes it before it ends.
 */
#include <gtest/gtest.h>

#include "render/materials/KVRColor.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRScene.h"

using namespace kvr;

namespace {

class TStructureCounter : public TKVRBaseSceneObject {
public:
  using TKVRBaseSceneObject::TKVRBaseSceneObject;
  void StructureChanged() override { ++Count; }
  int Count = 0;
};

}  // namespace

TEST(ColorTest, NoticesGoToOwnersOnly) {
  TStructureCounter object;
  int notices = 0;
  TKVRColor owned(&object, {0, 0, 0, 1}, [&notices](TObject*) { ++notices; });
  owned.SetComponent(0, 0.5f);
  EXPECT_EQ(object.Count, 1);
  EXPECT_EQ(notices, 1);
  owned.SetComponent(0, 0.5f);  // same value: no notice
  EXPECT_EQ(notices, 1);
  // A real change raises both counts to 2; the SetColor after it stores green without raising
  // either.
  owned.SetColorRGBA(1, 1, 1, 1);
  owned.SetColor({0, 1, 0, 1});  // construction setter: silent
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(object.Count, 2);

  int loose = 0;
  TKVRColor orphan(nullptr, {0, 0, 0, 1}, [&loose](TObject*) { ++loose; });
  orphan.SetColorVector({1, 0, 0, 1});
  // By now owned holds (0, 1, 0, 1), so a green of 1 cannot be left over from the red set just
  // above.
  orphan.Assign(&owned);
  EXPECT_EQ(loose, 0) << "a colour without owner sends no notice";
  EXPECT_EQ(orphan.Green(), 1.0f) << "Assign copies the floats";
}

TEST(ColorTest, TextForm) {
  EXPECT_EQ(TKVRColor(nullptr).GetAsString(), "(0; 0; 0; 1)");
  EXPECT_EQ(TKVRColor(nullptr, {0.5f, 0.25f, 1, 0}, nullptr).GetAsString(), "(0.5; 0.25; 1; 0)");
}

TEST(ColorTest, PackedColourConversions) {
  struct {
    TVector4f color;
    // Red is the lowest byte, then green, then blue: the first case is 255 + 256 * 128 = 33023.
    uint32_t packed;
  } const toPacked[] = {
      {{1, 0.5f, 0, 1}, 33023u},       // 127.5 rounds to the even 128
      {{0, 0, 1, 1}, 16711680u},
      {{0.2f, 0.6f, 0.8f, 1}, 51u + 256u * 153u + 65536u * 204u},
  };
  for (const auto& c : toPacked) EXPECT_EQ(ConvertColorVectorToWinColor(c.color), c.packed);

  // The low byte 0x99 is red (153), 0x66 is green (102) and 0x33 is blue (51); alpha comes from
  // the second argument.
  const TVector4f v = ConvertWinColorToColorVector(0x00336699u, 0.5f);
  EXPECT_FLOAT_EQ(v.X, 153.0f / 255.0f);
  EXPECT_FLOAT_EQ(v.Y, 102.0f / 255.0f);
  EXPECT_FLOAT_EQ(v.Z, 51.0f / 255.0f);
  EXPECT_EQ(v.W, 0.5f);
  // A system colour goes through the resolver with its index.
  SetSystemColorResolver([](uint32_t index) { return index == 5 ? 0x0000FF00u : 0u; });
  const TVector4f system = ConvertWinColorToColorVector(0x80000005u);
  // The resolver outlives this test unless it is cleared, and later conversions would still reach
  // the lambda.
  SetSystemColorResolver(nullptr);
  EXPECT_EQ(system.X, 0.0f);
  EXPECT_EQ(system.Y, 1.0f);
  EXPECT_EQ(system.Z, 0.0f);
}

TEST(FacePropertiesTest, DefaultsShininessAndAssign) {
  TKVRFaceProperties face(nullptr);
  EXPECT_FLOAT_EQ(face.Ambient().Red(), 0.2f);
  EXPECT_FLOAT_EQ(face.Diffuse().Alpha(), 1.0f);
  EXPECT_FLOAT_EQ(face.Diffuse().Green(), 0.8f);
  EXPECT_EQ(face.Emission().Alpha(), 1.0f);
  EXPECT_EQ(face.Shininess(), 1);
  face.SetShininess(0);
  EXPECT_EQ(face.Shininess(), 1) << "shininess is never 0";
  face.SetShininess(64);
  face.SetPolygonMode(pmLines);
  face.Specular().SetColorRGBA(1, 0, 0, 1);

  int notices = 0;
  TKVRFaceProperties copy(nullptr);
  copy.OnNotifyChange = [&notices](TObject*) { ++notices; };
  copy.Assign(&face);
  EXPECT_EQ(copy.Shininess(), 64);
  EXPECT_EQ(copy.PolygonMode(), pmLines);
  EXPECT_EQ(copy.Specular().Red(), 1.0f);
  EXPECT_EQ(PolygonModeToGL(copy.PolygonMode()), static_cast<GLenum>(GL_LINE));
  EXPECT_EQ(PolygonModeToGL(pmPoints), static_cast<GLenum>(GL_POINT));
  EXPECT_EQ(PolygonModeToGL(pmFill), static_cast<GLenum>(GL_FILL));
}

TEST(ColorTest, StreamForms) {
  // The alpha of 2 has to come back as 2, so neither stream form may clamp to the range 0 to 1.
  TKVRColor c(nullptr, {0.5f, 1, 0, 2}, nullptr);
  TMemoryStream stream;
  {
    TWriter w(stream);
    c.WriteData(w);
  }
  const auto view = stream.View();
  const std::vector<uint8_t> bytes(view.begin(), view.end());
  // vaInt8 0, then 0.5f 1.0f 0.0f 2.0f little-endian.
  const std::vector<uint8_t> expected = {2, 0, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40};
  EXPECT_EQ(bytes, expected);
  // Writing leaves the position at the end, so reading back needs a rewind.
  stream.SetPosition(0);
  TKVRColor d(nullptr);
  {
    TReader r(stream);
    d.ReadData(r);
  }
  EXPECT_EQ(d.GetAsString(), "(0.5; 1; 0; 2)");

  // The component-stream property carries the four floats under "Color".
  TMemoryStream props;
  {
    TWriter w(props);
    w.WriteProperties(c);
  }
  EXPECT_NE(props.View().find("Color"), std::string_view::npos);
  props.SetPosition(0);
  TKVRColor e(nullptr);
  {
    TReader r(props);
    r.ReadProperties(e);
  }
  EXPECT_EQ(e.GetAsString(), "(0.5; 1; 0; 2)");
}
