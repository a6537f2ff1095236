// Post-processing presets: the file's keys and defaults, the two-sided and blended values written into
// the pipeline, the presets file and the map's four bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/KVRLogCapture.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/game/XPHDR.h"
#include "render/game/XPHDRCollection.h"
#include "render/game/XRenderParts.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;

// Light patterns standing in for the environment's: a blend runs while Target is set.
class TBlendDouble : public TXPresetBlendSource {
public:
  std::optional<int32_t> Target;
  float Lerp = 0;
  std::optional<int32_t> GetBlendToPattern() const override { return Target; }
  float BlendToPatternLerp() const override { return Lerp; }
};

// The pipeline's switches need GLSL and draw buffers: the flags are set for each test.
class Presets : public ::testing::Test {
protected:
  void SetUp() override {
    Saved = KVRGLExtensions;
    for (bool* f : {&KVRGLExtensions.EXT_framebuffer_object, &KVRGLExtensions.ARB_shader_objects,
                    &KVRGLExtensions.ARB_fragment_shader, &KVRGLExtensions.ARB_vertex_shader,
                    &KVRGLExtensions.ARB_texture_float, &KVRGLExtensions.ARB_texture_non_power_of_two,
                    &KVRGLExtensions.ARB_draw_buffers})
      *f = true;
  }
  void TearDown() override { KVRGLExtensions = Saved; }
  // Two presets whose every float differs: preset 0 holds v, preset 1 holds 2 v + 1.
  void TwoPresets() {
    for (int i = 0; i < 2; ++i) {
      TXPHDRItem* p = Collection.Add();
      const float k = i == 0 ? 1.0f : 2.0f, c = i == 0 ? 0.0f : 1.0f;
      p->TMBlurOpacity = 0.2f * k + c;
      p->TMHDRIntencity = 0.4f * k + c;
      p->FocalLength = 10 * k + c;
      p->ContrastBright = 3 * k + c;
      p->HDRFilterStart = 0.1f * k + c;
      p->BlurOffset = 0.01f * k + c;
      p->GammaFade = 0.5f * k + c;
      p->TMMulColor = {0.5f * k + c, 0, 0, 1};
      p->SSAOColor = {0.25f * k + c, 0, 0};
      p->BlurNumPasses = i == 0 ? 4 : 5;
      p->HDRNumPasses = i == 0 ? 5 : 6;
    }
  }
  TKVRGLExtensionFlags Saved;
  TXPHDR Pipeline;
  TXPHDRCollection Collection;
};

TEST_F(Presets, NewValuesAndFileDefaults) {
  const TXPHDRItem* made = Collection.Add();
  EXPECT_EQ(made->Name, "PHDRDefName");
  EXPECT_EQ(made->FocalLength, 0);
  EXPECT_EQ(made->FocalDNear, 0);
  EXPECT_EQ(made->FocalDFar, 0);
  TKVRParserEx doc;
  TXPHDRItem read;
  read.ReadFrom(doc.AddSection(nullptr));
  EXPECT_EQ(read.Name, "HDRDefName");
  EXPECT_EQ(read.FocalLength, 128);
  EXPECT_EQ(read.FocalDNear, 256);
  EXPECT_EQ(read.FocalDFar, 256);
  EXPECT_EQ(read.SSAOMultiplier, 500);
  EXPECT_EQ(read.SecondHDRIndex, -1);
  EXPECT_FLOAT_EQ(read.BlurOffset, 1.0f / 256);
}

// A node's value and the values of its children (the components of a vector).
std::string Text(const TKVRParserStruct* n) {
  std::string s = n->Value();
  for (const TKVRParserStruct* c : n->Children()) s += "," + c->Name() + "=" + Text(c);
  return s;
}

// Every key written and read back, key by key, with values unlike the defaults.
TEST_F(Presets, FileRoundTripKeyByKey) {
  kvr::test::TempDir dir;
  TXPHDRItem* p = Collection.Add();
  Collection.Add()->Name = "second";
  p->Name = "Dusk glow";
  p->Enabled = false;
  p->BlurOffset = 0.0125f;
  p->BlurNumPasses = 3;
  p->HDRNumPasses = 7;
  p->ContrastBright = 1.25f;
  p->ContrastSaturate = 0.75f;
  p->ContrastContrast = 1.5f;
  p->ContrastAvgLumR = 0.1f;
  p->ContrastAvgLumG = 0.2f;
  p->ContrastAvgLumB = 0.3f;
  p->ContrastAfterBlur = 0.05f;
  p->ContrastVignetteInner = 0.6f;
  p->ContrastVignetteOuter = 1.4f;
  p->ContrastVignetteAdjust = 1.1f;
  p->TMBlurOpacity = 0.33f;
  p->TMHDRIntencity = 0.9f;
  p->TMMulColor = {0.9f, 0.8f, 0.7f, 0.6f};
  p->TMBrightMax = 0.45f;
  p->DOFEnable = true;
  p->FocalLength = 12.5f;
  p->FocalDNear = 40;
  p->FocalDFar = 900;
  p->HDRFilterColor = {0.2f, 0.3f, 0.4f, 0.5f};
  p->HDRFilterStart = 0.15f;
  p->HDRFilterEnd = 0.85f;
  p->HDRSmoothStart = 0.35f;
  p->HDRSmoothEnd = 0.95f;
  p->ContrastEnabled = true;
  p->TwoSideHDREnabled = true;
  p->SecondHDRIndex = 1;
  p->GammaEnabled = true;
  p->GammaFade = 0.4f;
  p->SetGammaTexName("Curve");
  p->SSAOEnable = true;
  p->SSAODepthMul = 0.5f;
  p->SSAODepthTolerance = 0.01f;
  p->SSAOCap = 0.8f;
  p->SSAOMultiplier = 250;
  p->SSAORange = 12;
  p->SSAOToneHDRIntMul = 1.4f;
  p->SSAOColor = {0.3f, 0.2f, 0.1f};
  p->FXAAEnable = true;
  Collection.SetCurrentHDRIndex(1);
  const std::string file = (dir.Path() / "presets.txt").string();
  ASSERT_TRUE(Collection.SaveToFile(file));

  TXPHDRCollection back;
  ASSERT_TRUE(back.LoadFromFile(file));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.CurrentHDRIndex(), 1);
  EXPECT_EQ(back.GetItem(1)->Name, "second");
  TKVRParserEx want, got;
  TKVRParserStruct* w = want.AddSection(nullptr);
  TKVRParserStruct* g = got.AddSection(nullptr);
  p->WriteTo(w);
  back.GetItem(0)->WriteTo(g);
  ASSERT_EQ(w->GetCount(), 43);
  ASSERT_EQ(g->GetCount(), 43);
  TXPHDRItem fresh;
  TKVRParserEx defaults;
  TKVRParserStruct* d = defaults.AddSection(nullptr);
  fresh.WriteTo(d);
  for (int i = 0; i < 43; ++i) {
    EXPECT_EQ(g->GetChild(i)->Name(), w->GetChild(i)->Name());
    EXPECT_EQ(Text(g->GetChild(i)), Text(w->GetChild(i))) << w->GetChild(i)->Name();
    // The fixture really leaves every default.
    EXPECT_NE(Text(w->GetChild(i)), Text(d->GetChild(i))) << w->GetChild(i)->Name();
  }

  // Loading appends: the same file twice doubles the list.
  ASSERT_TRUE(back.LoadFromFile(file));
  EXPECT_EQ(back.Count(), 4);
  EXPECT_EQ(back.GetItem(2)->Name, "Dusk glow");
}

// A file the parser refuses logs its line and leaves the presets and the current index as they were.
TEST_F(Presets, UnreadableFileKeepsThePresets) {
  kvr::test::TempDir dir;
  Collection.Add()->Name = "kept";
  Collection.SetCurrentHDRIndex(0);
  const std::string file = dir.Write("broken.txt", "section.begin\n Items : struct.begin\n").string();
  kvrtest::TLogCapture log;
  EXPECT_FALSE(Collection.LoadFromFile(file));
  EXPECT_EQ(Collection.Count(), 1);
  EXPECT_EQ(Collection.CurrentHDRIndex(), 0);
  bool parserLine = false, fileLine = false;
  for (const std::string& l : log.Lines()) {
    parserLine |= l.find("Parser load error: line") != std::string::npos;
    fileLine |= l.find(file) != std::string::npos;
  }
  EXPECT_TRUE(parserLine);
  EXPECT_TRUE(fileLine);
  // A missing file is no document: nothing changes either.
  EXPECT_FALSE(Collection.LoadFromFile((dir.Path() / "missing.txt").string()));
  EXPECT_EQ(Collection.Count(), 1);
}

// Selecting writes the preset into the pipeline; an index without a preset switches it off.
TEST_F(Presets, SelectionAndDeletion) {
  Collection.SetPHDR(&Pipeline);
  for (const char* name : {"a", "b", "c"}) Collection.Add()->Name = name;
  Collection.GetItem(2)->TMBrightMax = 0.25f;
  Collection.GetItem(2)->ContrastEnabled = true;
  Collection.GetItem(2)->FocalLength = 77;
  Collection.SetCurrentHDRIndex(2);
  EXPECT_TRUE(Pipeline.Enabled);
  EXPECT_FLOAT_EQ(Pipeline.ToneMapShader().BrightMax, 0.25f);
  EXPECT_FLOAT_EQ(Pipeline.ToneMapShader().FocalLength, 77);
  EXPECT_TRUE(Pipeline.ContActive());

  // Deleting a preset before the current one keeps the same preset current.
  Collection.Delete(0);
  EXPECT_EQ(Collection.CurrentHDRIndex(), 1);
  EXPECT_EQ(Collection.GetItem(Collection.CurrentHDRIndex())->Name, "c");
  Collection.Delete(5);
  EXPECT_EQ(Collection.Count(), 2);
  // Deleting the current one switches post-processing off.
  Collection.Delete(1);
  EXPECT_EQ(Collection.CurrentHDRIndex(), -1);
  EXPECT_FALSE(Pipeline.Enabled);
  Collection.SetCurrentHDRIndex(0);
  EXPECT_TRUE(Pipeline.Enabled);
  Collection.SetCurrentHDRIndex(9);
  EXPECT_FALSE(Pipeline.Enabled);
  EXPECT_EQ(Collection.CurrentHDRIndex(), -1);
}

// A two-sided preset shows its floats between its second preset's (t = 0) and its own (t = 1); a
// second index outside the list or naming the preset itself makes it one-sided.
TEST_F(Presets, TwoSidedValues) {
  TwoPresets();
  Collection.SetPHDR(&Pipeline);
  TXPHDRItem* own = Collection.GetItem(0);
  own->TwoSideHDREnabled = true;
  own->SecondHDRIndex = 1;
  Collection.SetCurrentHDRIndex(0);
  Collection.Update(true, 0.25f);
  // A quarter of the way from preset 1's values (2 v + 1) to its own (v): 2 v + 1 - 0.25 (v + 1).
  auto quarter = [](float v) { return 2 * v + 1 - 0.25f * (v + 1); };
  const TXPHDRToneMapShader& tone = Pipeline.ToneMapShader();
  EXPECT_FLOAT_EQ(tone.BlurOpacity, quarter(0.2f));
  EXPECT_FLOAT_EQ(tone.HDRIntencity, quarter(0.4f));
  EXPECT_FLOAT_EQ(tone.FocalLength, quarter(10));
  EXPECT_FLOAT_EQ(tone.Bright, quarter(3));
  EXPECT_FLOAT_EQ(Pipeline.FilterShader().FilterStart, quarter(0.1f));
  EXPECT_FLOAT_EQ(Pipeline.GaussShader().Offset, quarter(0.01f));
  EXPECT_FLOAT_EQ(tone.Fade, quarter(0.5f));
  EXPECT_FLOAT_EQ(tone.MulColor.X, quarter(0.5f));
  EXPECT_FLOAT_EQ(tone.SSAOColor.X, quarter(0.25f));
  // 4.75 and 5.75 round to 5 and 6.
  EXPECT_EQ(Pipeline.BlurNumPasses, 5);
  EXPECT_EQ(Pipeline.HDRNumPasses, 6);
  // Without applyFocal the focal value stays.
  Collection.Update(false, 1);
  EXPECT_FLOAT_EQ(tone.FocalLength, quarter(10));
  EXPECT_FLOAT_EQ(tone.BlurOpacity, 0.2f);
  // At t = 0.5 the pass counts 4.5 and 5.5 round to even: 4 and 6.
  Collection.Update(true, 0.5f);
  EXPECT_EQ(Pipeline.BlurNumPasses, 4);
  EXPECT_EQ(Pipeline.HDRNumPasses, 6);

  for (int32_t second : {0, 2, -1}) {
    own->SecondHDRIndex = second;
    Pipeline.ToneMapShader().BlurOpacity = -1;
    Collection.Update(true, 0.25f);
    EXPECT_FLOAT_EQ(tone.BlurOpacity, -1) << second;
  }
}

// The light patterns' blend: b = 0.5 rounds the switches to the even 0, and the colour curve
// changes to the target's with fade 0; before the half the current curve fades out.
TEST_F(Presets, BlendTowardsTheLightPatternsPreset) {
  TwoPresets();
  TKVRLibMaterial* first = Pipeline.MaterialLibrary().AddTextureMaterial("First", "");
  TKVRLibMaterial* second = Pipeline.MaterialLibrary().AddTextureMaterial("Second", "");
  TXPHDRItem* c = Collection.GetItem(0);
  TXPHDRItem* t = Collection.GetItem(1);
  c->SetGammaTexName("First");
  t->SetGammaTexName("Second");
  c->GammaEnabled = true;
  t->Enabled = false;
  TBlendDouble patterns;
  Collection.LightPatterns = &patterns;
  Collection.SetPHDR(&Pipeline);
  Collection.SetCurrentHDRIndex(0);
  const TXPHDRToneMapShader& tone = Pipeline.ToneMapShader();
  EXPECT_EQ(tone.ColorCurveMaterial, first);

  struct TCase {
    float b;
    bool enabled, gamma;
    TKVRLibMaterial* curve;
    float fade;
  } cases[] = {
      {0.25f, true, true, first, 0.5f * 0.5f},  // c.fade (1 - 2b)
      {0.5f, false, false, second, 0},          // both switches 0.5: even 0
      {0.75f, false, false, second, 2 * 0.5f},  // d.fade (2b - 1), d.fade = 2
  };
  for (const TCase& k : cases) {
    patterns.Target = 1;
    patterns.Lerp = k.b;
    Collection.Update(true, 1);
    EXPECT_EQ(Pipeline.Enabled, k.enabled) << k.b;
    EXPECT_EQ(Pipeline.GammaActive(), k.gamma) << k.b;
    EXPECT_EQ(tone.ColorCurveMaterial, k.curve) << k.b;
    EXPECT_FLOAT_EQ(tone.Fade, k.fade) << k.b;
    EXPECT_FLOAT_EQ(tone.BlurOpacity, 0.2f + k.b * (1.4f - 0.2f)) << k.b;
  }
  // A pattern whose preset index names nothing means no blending: nothing is written.
  patterns.Target = 7;
  Pipeline.ToneMapShader().BlurOpacity = -1;
  Collection.Update(true, 1);
  EXPECT_FLOAT_EQ(tone.BlurOpacity, -1);

  // SetFocal reaches the pipeline, the current preset, its second preset and the target's preset.
  c->SecondHDRIndex = 1;
  Collection.Add();
  patterns.Target = 2;
  Collection.SetFocal(5, 6, 7);
  EXPECT_FLOAT_EQ(tone.FocalDFar, 7);
  for (int i : {0, 1, 2}) {
    EXPECT_FLOAT_EQ(Collection.GetItem(i)->FocalLength, 5) << i;
    EXPECT_FLOAT_EQ(Collection.GetItem(i)->FocalDNear, 6) << i;
  }
}

// A colour-curve name that names no material of the pipeline's library is cleared; a reloaded
// library makes the presets find their curve again by name.
TEST_F(Presets, ColourCurveLookup) {
  TXPHDRItem* p = Collection.Add();
  p->SetGammaTexName("Nowhere");
  Collection.SetPHDR(&Pipeline);
  Collection.SetCurrentHDRIndex(0);
  EXPECT_EQ(p->GammaTexName(), "");
  EXPECT_EQ(Pipeline.ToneMapShader().ColorCurveMaterial, nullptr);

  kvr::test::TempDir dir;
  const std::string lib = dir.Write("curves.material", "section.begin\n Material.Name = Warm\nsection.end\n").string();
  Pipeline.Presets = &Collection;
  Pipeline.LoadMaterialLibrary(lib);
  p->SetGammaTexName("Warm");
  Collection.ReapplyCurrent();
  TKVRLibMaterial* warm = Pipeline.ToneMapShader().ColorCurveMaterial;
  ASSERT_NE(warm, nullptr);
  EXPECT_EQ(warm->Name(), "Warm");
  // The library read again: its materials are new ones, and the preset does not keep the old one.
  Pipeline.LoadMaterialLibrary(lib);
  EXPECT_EQ(Pipeline.ToneMapShader().ColorCurveMaterial, Pipeline.MaterialLibrary().LibMaterialByName("Warm"));
  EXPECT_EQ(p->ColorCurveMaterial(), Pipeline.MaterialLibrary().LibMaterialByName("Warm"));
  EXPECT_EQ(Pipeline.MaterialLibraryFileName, lib);
}

// The map's copy of the current index: four little-endian bytes; -1 switches off; a short stream
// raises the read error and keeps the index.
TEST_F(Presets, MapStream) {
  Collection.SetPHDR(&Pipeline);
  Collection.Add();
  Collection.Add();
  Collection.SetCurrentHDRIndex(1);
  TMemoryStream out;
  Collection.WriteToStream(&out);
  Collection.WriteToStream(nullptr);
  EXPECT_EQ(std::string(out.View()), std::string("\x01\x00\x00\x00", 4));

  TMemoryStream off;
  off.WriteBuffer("\xFF\xFF\xFF\xFF", 4);
  off.SetPosition(0);
  Collection.ReadFromStream(off);
  EXPECT_EQ(Collection.CurrentHDRIndex(), -1);
  EXPECT_FALSE(Pipeline.Enabled);

  out.SetPosition(0);
  Collection.ReadFromStream(out);
  EXPECT_EQ(Collection.CurrentHDRIndex(), 1);
  EXPECT_TRUE(Pipeline.Enabled);
  TMemoryStream shortStream;
  shortStream.WriteBuffer("\x00\x00", 2);
  shortStream.SetPosition(0);
  EXPECT_THROW(Collection.ReadFromStream(shortStream), EReadError);
  EXPECT_EQ(Collection.CurrentHDRIndex(), 1);
  EXPECT_TRUE(Pipeline.Enabled);
}

}  // namespace
