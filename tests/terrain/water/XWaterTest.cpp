// Water kinds, the kinds file and the water manager without a driver: the reader's values for
// missing keys against a new kind's, the file's kinds in order with the default index and the
// program names, the writer's round trip, reflection modes with their distances and reflected
// lists, the kind index stream, and the depth-to-alpha ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "models/XDynamicUniforms.h"
#include "models/XRenderPool.h"
#include "render/game/XRender.h"
#include "support/KVRTestSupport.h"
#include "terrain/XShadowMap.h"
#include "terrain/shaders/XLightShader.h"
#include "terrain/water/XWater.h"
#include "terrain/water/XWaterShader.h"

using namespace kvr;

namespace {

// A kinds file with three kinds: the first has only a name, the second a few keys, the third its
// uniform names partly given.
const char* const cKindsFile = R"(section.begin
   waters : struct.begin
      first : struct.begin
         Name = Plain
      struct.end
      [*] : struct.begin
         Name = Lake
         MaxDepth = 2
         MinAlpha = 0.2
         WaveDir0 : struct.begin
            X = 3
         struct.end
         BlendingMode = bmAdditive
         CustomEnable = True
         CustomUniforms : struct.begin
            [*] : struct.begin
               UIndex = 4
            struct.end
         struct.end
         TextureCombiners : struct.begin
            [*] = ;Tex0:=Tex0;
         struct.end
      struct.end
      last : struct.begin
         Name = Sea
         BlendingMode = bmNoSuchMode
         ShaderUniforms : struct.begin
            fWaterStates : struct.begin
               wstTime = False
            struct.end
            fEyePos = camPos
         struct.end
      struct.end
   struct.end
   Tag = 300
   VertexProgramFileName = water.vp
section.end
)";

// Names given to the manager without a folder are found in Work, so a test can write a file and
// load it by its bare name.
class WaterFiles : public ::testing::Test {
protected:
  void Write(const std::string& name, const std::string& text) { Work.Dir.Write(name, text); }
  test::TWorkFolder Work;
  TXWaterManager Manager;
};

TEST_F(WaterFiles, MissingKeysReadAsZeroWhileUnreadSettingsKeepTheNewKindsValues) {
  Write("waters.txt", cKindsFile);
  Manager.LoadFromFile("waters.txt");
  const TXWaterCollection& c = Manager.Collection();
  // The keys of the entries, a name or [*], make no difference: each becomes a kind, in file
  // order, and is known by its Name value.
  ASSERT_EQ(c.Count(), 3);
  EXPECT_EQ(c.GetItem(0)->Name, "Plain");
  EXPECT_EQ(c.GetItem(1)->Name, "Lake");
  EXPECT_EQ(c.GetItem(2)->Name, "Sea");

  TXWaterItem fresh;
  // These two show that the zeros below come from the reader. A new kind has 1 and 0.5 here, but a
  // number missing from the file is read as 0 and not left at the default.
  EXPECT_EQ(fresh.MaxDepth, 1.0f);
  EXPECT_EQ(fresh.Offset, 0.5f);
  const TXWaterItem& plain = *c.GetItem(0);
  EXPECT_EQ(plain.MaxDepth, 0.0f);
  EXPECT_EQ(plain.MaxAlpha, 0.0f);
  EXPECT_EQ(plain.ReflectionAmount, 0.0f);
  EXPECT_EQ(plain.Width, 0.0f);
  EXPECT_EQ(plain.Offset, 0.0f);
  EXPECT_EQ(plain.LayerCount, 0);
  // Unlike the plain numbers, the colours, directions, blending mode, texture units and combiner
  // text keep a new kind's values when the file does not mention them.
  EXPECT_EQ(plain.DeepColor.W, 0.5f);
  EXPECT_EQ(plain.WaveDir1.S, -0.7f);
  EXPECT_EQ(plain.BlendingMode, bmTransparency);
  EXPECT_TRUE(plain.CustomTexCoord);
  EXPECT_EQ(plain.HeightMapTexUnit, 2);
  EXPECT_EQ(plain.NormalTexUnit, 1);
  EXPECT_EQ(plain.DiffuseTexScale1.W, 0.0165f);
  EXPECT_EQ(plain.TextureCombiners, "Tex0:=Tex1*Tex0;\r\nTex1:=Tex0+Col;");

  const TXWaterItem& lake = *c.GetItem(1);
  EXPECT_EQ(lake.MaxDepth, 2.0f);
  EXPECT_EQ(lake.MinAlpha, 0.2f);
  // A direction node without one of its children reads 0 for it.
  EXPECT_EQ(lake.WaveDir0.S, 3.0f);
  // The node's presence is what counts: plain has no WaveDir1 node and keeps its default
  // direction, while lake's WaveDir0 node gives only X, so T becomes 0.
  EXPECT_EQ(lake.WaveDir0.T, 0.0f);
  EXPECT_EQ(lake.BlendingMode, bmAdditive);
  EXPECT_TRUE(lake.CustomEnable);
  ASSERT_EQ(lake.CustomUniforms().Count(), 1);
  // The reader ends each combiner line with a line break, the last one included. The default text
  // of the first kind has none at its end.
  EXPECT_EQ(lake.TextureCombiners, "Tex0:=Tex0;\r\n");

  const TXWaterItem& sea = *c.GetItem(2);
  EXPECT_EQ(sea.BlendingMode, bmTransparency) << "an unknown mode keeps the kind's";
  const TXWaterUniforms& u = sea.ShaderUniforms();
  // Only the flag the file sets to False is cleared; flags it does not name stay on. The names
  // work the same way: fEyePos is replaced and the others keep their defaults.
  EXPECT_FALSE(u.Has(wstTime));
  EXPECT_TRUE(u.Has(wstEyePos));
  EXPECT_TRUE(u.Has(wstCameraModel));
  EXPECT_EQ(u.Names[wstEyePos], "camPos");
  EXPECT_EQ(u.Names[wstTime], "time");
  EXPECT_EQ(u.Names[wstHMapWidth], "hmapW");

  EXPECT_EQ(c.Tag, 300);
  EXPECT_EQ(c.DefaultWaterIndex, 0);
  EXPECT_EQ(Manager.GetCurrentWater(), c.GetItem(0)) << "no DefaultWaterIndex makes the first kind current";
  // Only one of the two program names: the built-in programs stay.
  EXPECT_EQ(Manager.Shader().GetVertexProgramText(), TXWaterShader::BuiltInVertexProgram());
}

TEST_F(WaterFiles, DefaultIndexOutOfRangeSelectsNoKindAndAMissingFileChangesNothing) {
  std::string text = cKindsFile;
  // Replacing zero characters inserts the key in front of Tag, at section level beside the waters
  // node.
  text.replace(text.find("   Tag = 300"), 0, "   DefaultWaterIndex = 5\n");
  Write("waters.txt", text);
  Manager.LoadFromFile("waters.txt");
  EXPECT_EQ(Manager.Collection().Count(), 3);
  // Index 5 of three kinds is not clamped to the last one: no kind is current, which the manager
  // reports as null, -1 and an empty name.
  EXPECT_EQ(Manager.GetCurrentWater(), nullptr);
  EXPECT_EQ(Manager.GetCurrentIndex(), -1);
  EXPECT_EQ(Manager.GetCurrentWaterName(), "");
  Manager.LoadFromFile("missing.txt");
  EXPECT_EQ(Manager.Collection().Count(), 3);
  // The struct and the section are never closed, so the text does not parse, and the kinds loaded
  // earlier stay.
  Write("broken.txt", "section.begin\n   waters : struct.begin\n");
  Manager.LoadFromFile("broken.txt");
  EXPECT_EQ(Manager.Collection().Count(), 3);
}

TEST_F(WaterFiles, BothProgramNamesReplaceTheProgramsAndNamesStayInsideTheDataFolders) {
  Write("progs/w.vp", "vertex text");
  Write("progs/w.fp", "fragment text");
  // One name uses a backslash and the other a slash, and both must be found.
  Write("waters.txt", "section.begin\n   VertexProgramFileName = progs\\w.vp\n   FragmentProgramFileName = progs/w.fp\nsection.end\n");
  Manager.LoadFromFile("waters.txt");
  EXPECT_EQ(Manager.Shader().GetVertexProgramText(), "vertex text");
  EXPECT_EQ(Manager.Shader().GetFragmentProgramText(), "fragment text");
  // The first name leads out of the data folders and the second names no existing file. The texts
  // loaded before must not survive this.
  Write("waters.txt", "section.begin\n   VertexProgramFileName = ../../x.vp\n   FragmentProgramFileName = nothing.fp\nsection.end\n");
  Manager.LoadFromFile("waters.txt");
  // Neither is read: the empty texts mean the built-in programs.
  EXPECT_EQ(Manager.Shader().GetVertexProgramText(), TXWaterShader::BuiltInVertexProgram());
  EXPECT_EQ(Manager.Shader().GetFragmentProgramText(), TXWaterShader::BuiltInFragmentProgram());
}

TEST_F(WaterFiles, TheWriterAndTheReaderRoundTrip) {
  TXWaterCollection& c = Manager.Collection();
  // The values set here differ from those of a new kind, so a key that is lost on the way shows up
  // as a default or a zero after reading.
  TXWaterItem& a = *c.Add();
  a.Name = "A";
  a.MaxDepth = 3;
  a.DeepColor = {0.1f, 0.2f, 0.3f, 0.4f};
  a.WaveDir1 = {0.25f, -2};
  a.BlendingMode = bmModulate;
  a.CustomShaderID = 7;
  a.CustomUniforms().AddUniform()->UniformIndex = 2;
  a.ShaderUniforms().SetFlag(wstFogEnabled, false);
  a.ShaderUniforms().Names[wstReflectTex] = "mirror";
  a.TextureCombiners = "Tex0:=Tex0;\r\nTex1:=Tex1;";
  c.Add()->Name = "B";
  c.DefaultWaterIndex = 1;
  c.Tag = 77;
  c.FragmentProgramLODFileName = "lod.fp";
  ASSERT_TRUE(Manager.SaveToFile("out.txt"));
  // An empty name is refused with false.
  EXPECT_FALSE(Manager.SaveToFile(""));

  TXWaterManager back;
  back.LoadFromFile("out.txt");
  ASSERT_EQ(back.Collection().Count(), 2);
  // DefaultWaterIndex is 1, so loading makes the second kind current.
  EXPECT_EQ(back.GetCurrentWaterName(), "B");
  const TXWaterItem& r = *back.Collection().GetItem(0);
  EXPECT_EQ(r.MaxDepth, 3.0f);
  EXPECT_EQ(r.DeepColor.Y, 0.2f);
  EXPECT_EQ(r.WaveDir1.T, -2.0f);
  EXPECT_EQ(r.BlendingMode, bmModulate);
  EXPECT_EQ(r.CustomShaderID, 7);
  ASSERT_EQ(r.CustomUniforms().Count(), 1);
  EXPECT_EQ(r.CustomUniforms().GetUniform(0)->UniformIndex, 2);
  EXPECT_FALSE(r.ShaderUniforms().Has(wstFogEnabled));
  EXPECT_TRUE(r.ShaderUniforms().Has(wstWaveTex));
  EXPECT_EQ(r.ShaderUniforms().Names[wstReflectTex], "mirror");
  EXPECT_EQ(back.Collection().Tag, 77);
  EXPECT_EQ(back.Collection().FragmentProgramLODFileName, "lod.fp");
  ASSERT_TRUE(back.SaveToFile("again.txt"));
  // The combiner lines come back with a line end after the last one; the second save is the same.
  TXWaterManager third;
  third.LoadFromFile("again.txt");
  ASSERT_TRUE(third.SaveToFile("third.txt"));
  // Comparing bytes also covers the keys not checked one by one. It starts from the second save
  // because the first still holds the combiner text without its final line break.
  EXPECT_EQ(test::ReadFileBytes(Work.Dir.Path() / "again.txt"), test::ReadFileBytes(Work.Dir.Path() / "third.txt"));
}

// ---- Manager ------------------------------------------------------------------------------------

TEST(WaterManager, ReflectionModesSetTheDistanceAndTheClipFlag) {
  TXWaterManager m;
  // Tag serves as the render distance in the lowest mode; the table below expects 300 there and
  // 512 in the other modes.
  m.Collection().Tag = 300;
  TXRenderPoolCollection pools;
  TXRenderPoolItem* entry = pools.GetOrAddByKey(&m, nullptr, nullptr, nullptr);
  // The manager needs its pool entry before the modes are set, as SetReflection passes the new
  // distance on to it.
  m.SetRenderPoolEntry(entry);
  struct TRow {
    TXWaterReflectionMode Mode;
    float Distance;
    bool Enabled;
  };
  // The last row goes back to wrmLow, so the distance and the clip flag must also be undone, not
  // only raised. Reflection is on for wrmHigh and wrmUltra alone.
  for (const TRow& row : {TRow{wrmLow, 300, false}, TRow{wrmMedium, 512, false}, TRow{wrmHigh, 512, true},
                          TRow{wrmUltra, 512, true}, TRow{wrmLow, 300, false}}) {
    m.SetReflection(row.Mode);
    EXPECT_EQ(entry->MaxDist(), row.Distance) << int(row.Mode);
    EXPECT_EQ(m.GetRenderDistance(), row.Distance);
    EXPECT_EQ(m.IsReflectionEnabled(), row.Enabled);
    EXPECT_EQ(m.Shader().ReflectionClip, row.Enabled);
  }
  EXPECT_EQ(WaterReflectionModeName(wrmHigh), "wrmHigh");
  // Names are matched without regard to case. An unknown name gives the second argument back.
  EXPECT_EQ(WaterReflectionModeByName("WRMULTRA", wrmLow), wrmUltra);
  EXPECT_EQ(WaterReflectionModeByName("best", wrmMedium), wrmMedium);
}

TEST(WaterManager, WithoutAKindTheSizesAreTheDefaultsAndTheShaderIsReset) {
  TXWaterManager m;
  EXPECT_EQ(m.GetWaterOffset(), 0.5f);
  EXPECT_EQ(m.GetWaterWidth(), 1.0f);
  EXPECT_EQ(m.GetWaterHeight(), 1.0f);
  TXWaterItem& k = *m.Collection().Add();
  k.Name = "Deep";
  k.Offset = 0.25f;
  k.Width = 2;
  k.MaxDepth = 7;
  // Selecting a kind copies its values to the shader, so they are set before this call. The
  // lower-case name still finds "Deep".
  m.SelectWaterByName("deep");
  EXPECT_EQ(m.GetCurrentIndex(), 0);
  EXPECT_EQ(m.GetWaterOffset(), 0.25f);
  EXPECT_EQ(m.GetWaterWidth(), 2.0f);
  EXPECT_EQ(m.Shader().MaxDepth, 7.0f);
  // An unknown name does not keep the old kind: it clears the selection, and the sizes and the
  // shader fall back to their defaults.
  m.SelectWaterByName("shallow");
  EXPECT_EQ(m.GetCurrentWater(), nullptr);
  EXPECT_EQ(m.Shader().MaxDepth, 1.0f) << "the shader returns to a new kind's values";
  m.SelectWaterByIndex(0);
  // Index 1 is past the single kind and clears the selection just made, in the same way as an
  // unknown name.
  m.SelectWaterByIndex(1);
  EXPECT_EQ(m.GetCurrentWater(), nullptr);
}

TEST(WaterManager, TheKindIndexStream) {
  TXWaterManager m;
  m.Collection().Add();
  m.Collection().Add();
  TMemoryStream s;
  // No kind has been selected yet, although two exist, so the first record holds -1.
  m.SaveToStream(&s);
  m.SelectWaterByIndex(1);
  m.SaveToStream(&s);
  // Each save writes one 32-bit index, low byte first: -1 gives four bytes of 0xFF, and index 1
  // puts its 1 at offset 4.
  ASSERT_EQ(s.Size(), 8);
  const uint8_t* b = static_cast<const uint8_t*>(s.Memory());
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[3], 0xFF);
  EXPECT_EQ(b[4], 1);
  s.SetPosition(0);
  m.LoadFromStream(&s);
  EXPECT_EQ(m.GetCurrentWater(), nullptr);
  m.LoadFromStream(&s);
  EXPECT_EQ(m.GetCurrentIndex(), 1);
  // The two loads have used up all eight bytes, so a third finds no data and throws. The current
  // kind stays at index 1, and a null stream is ignored in both directions.
  EXPECT_THROW(m.LoadFromStream(&s), EReadError);
  m.SaveToStream(nullptr);
  m.LoadFromStream(nullptr);
  EXPECT_EQ(m.GetCurrentIndex(), 1);
}

TEST(WaterManager, TheReflectedListFollowsTheModeThroughTheRenderTreesParts) {
  TXRender render;
  TXRenderTree& tree = *render.RenderTree();
  TXWaterManager m;
  // The mode is set before there is a map, and the list stays empty because it is made of the
  // map's parts. SetMap must therefore fill it from the mode already chosen.
  m.SetReflection(wrmHigh);
  EXPECT_TRUE(m.Shader().ReflectedObjects().empty()) << "nothing without a map";
  m.SetMap(&tree);
  auto* shadowMap = dynamic_cast<TXShadowMap*>(tree.ShadowMap());
  ASSERT_NE(shadowMap, nullptr);
  EXPECT_EQ(m.Shader().LightShader, shadowMap->GetLightShader());
  using TList = std::vector<TKVRBaseSceneObject*>;
  // The comparison includes the order: environment, terrain, then the space partition. wrmMedium
  // keeps only the first of them, and wrmUltra appends the effect renderers after all three.
  EXPECT_EQ(m.Shader().ReflectedObjects(), (TList{tree.Environment(), tree.Terrain(), tree.SpacePartition()}));
  m.SetReflection(wrmMedium);
  EXPECT_EQ(m.Shader().ReflectedObjects(), (TList{tree.Environment()}));
  m.SetReflection(wrmUltra);
  EXPECT_EQ(m.Shader().ReflectedObjects(),
            (TList{tree.Environment(), tree.Terrain(), tree.SpacePartition(), tree.TracerFXRenderer(),
                   tree.ThorFXRenderer(), tree.FountainFXRenderer(), tree.FireFXRenderer(), tree.TrailFXRenderer(),
                   tree.AtmosphereFXRenderer(), tree.PerlinFXRenderer(), tree.SpriteFXRenderer(),
                   tree.AnimatedSpriteFXRenderer()}));
  // 9 is none of the modes, and such a value gives an empty list instead of keeping the previous
  // one.
  m.SetReflection(TXWaterReflectionMode(9));
  EXPECT_TRUE(m.Shader().ReflectedObjects().empty());
  m.SetMap(nullptr);
  // Taking the map away must also drop the light shader, which came from the map's shadow map.
  EXPECT_EQ(m.Shader().LightShader, nullptr);
}

// ---- Alpha by depth -------------------------------------------------------------------------------

TEST(WaterShader, AlphaByDepthFollowsTheRampAndStepsWhenItHasNoExtent) {
  TXWaterShader s;
  // Alpha rises linearly between the two depths and is held at the ends. Depth 1 is halfway from 0
  // to 2, so it gives 0.2 + 0.5 * 0.8 = 0.6; -1 and 5 give the end values.
  s.MinDepth = 0, s.MaxDepth = 2, s.MinAlpha = 0.2f, s.MaxAlpha = 1.0f;
  EXPECT_FLOAT_EQ(s.AlphaByDepth(-1), 0.2f);
  EXPECT_FLOAT_EQ(s.AlphaByDepth(1), 0.6f);
  EXPECT_FLOAT_EQ(s.AlphaByDepth(5), 1.0f);
  // A kind read without "MaxDepth" has 0 for both ends.
  s.MaxDepth = 0;
  for (float d : {-1.0f, 0.0f, 0.5f}) {
    const float a = s.AlphaByDepth(d);
    EXPECT_TRUE(std::isfinite(a)) << d;
    EXPECT_EQ(a, d >= 0 ? 1.0f : 0.2f) << d;
  }
}

TEST(WaterShader, ReflectionSizesMustBeNewPowersOfTwo) {
  TXWaterShader s;
  EXPECT_EQ(s.ReflectionWidth(), 512);
  // 500 is not a power of two, so the call changes nothing.
  s.SetReflectionSize(500, 512);
  EXPECT_EQ(s.ReflectionWidth(), 512);
  s.SetReflectionSize(1024, 256);
  EXPECT_EQ(s.ReflectionWidth(), 1024);
  EXPECT_EQ(s.ReflectionHeight(), 256);
  // 0 is refused like 500, and the width of 1024 from the call before stays.
  s.SetReflectionSize(0, 256);
  EXPECT_EQ(s.ReflectionWidth(), 1024);
}

TEST(WaterUniforms, DefaultNamesAndKeys) {
  TXWaterUniforms u;
  EXPECT_EQ(u.Flags, cAllWaterUniforms);
  EXPECT_EQ(u.Names[wstReflectTex], "reflectionMap");
  EXPECT_EQ(u.Names[wstCameraModel], "cameraModel");
  // The name keys are the ones the kinds file uses for renaming, such as fEyePos, while the flag
  // names are those of the entries under fWaterStates.
  EXPECT_EQ(TXWaterUniforms::NameKey(wstHMapMax), "fHMapMax");
  EXPECT_EQ(TXWaterUniforms::FlagName(wstShadowColor), "wstShadowColor");
}

}  // namespace
