// The light shader selector's choices without GL: levels, targets and IDs, the saved selections,
// the skinning query it installs and the shader set file's structure.
#include <gtest/gtest.h>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVROpenGL.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"

using namespace kvr;

namespace {

// The capabilities are three flags set by hand, so these tests need no GL context. The selector
// keeps the address of Caps rather than its values: a flag changed later in a test changes what
// the selector answers.
class LightShader : public ::testing::Test {
protected:
  void SetUp() override {
    Caps.ARB_shader_objects = Caps.ARB_vertex_shader = Caps.ARB_fragment_shader = true;
    Shader.SetGLCapabilities(&Caps);
    // Three library shaders make 0, 1 and 2 the valid library IDs at stSM20, and 3 the first one
    // past the end.
    for (int i = 0; i < 3; ++i) Shader.Library(stSM20)->AddShader();
  }
  TKVRGLExtensionFlags Caps;
  TXLightShader Shader;
};

TEST_F(LightShader, ANewSelectorIsDisabledAtLevelNone) {
  EXPECT_FALSE(Shader.Enabled());
  EXPECT_EQ(Shader.ShaderLevel(), stNone);
  EXPECT_EQ(Shader.ShaderTarget(), stDef);
  EXPECT_EQ(Shader.ShaderID(), 0);
  EXPECT_EQ(Shader.GetCurrentShader(), nullptr);
  EXPECT_EQ(Shader.GetLibrary(), nullptr);
  // Any selection at stNone changes nothing.
  Shader.SetCustomShader(-4);
  EXPECT_EQ(Shader.ShaderTarget(), stDef);
  Shader.SetShaderLevel(stSM30);
  EXPECT_TRUE(Shader.Enabled());
  Shader.SetShaderLevel(stNone);
  EXPECT_FALSE(Shader.Enabled());
}

TEST_F(LightShader, TargetsAndIDsNameTheSamePrograms) {
  Shader.SetShaderLevel(stSM20);
  struct TCase {
    TXShaderTarget Target;
    int32_t ID;
  };
  // Fixed programs have negative IDs and library shaders count up from 0. The list jumps from -1
  // to -3 because -2 is no program: it switches the level off, as the end of this test shows.
  for (const TCase c : {TCase{stDef, -1}, TCase{stHF, -3}, TCase{stGrass, -4}, TCase{stDecal, -5},
                        TCase{stDecalCubeMap, -6}, TCase{stNon, -7}}) {
    Shader.SetShaderTarget(c.Target);
    EXPECT_EQ(Shader.ShaderID(), c.ID) << int(c.Target);
    // The target stCustom alone picks no library shader. The ID stays that of the fixed program,
    // and selecting by that ID then brings the fixed target back.
    Shader.SetShaderTarget(stCustom);
    EXPECT_EQ(Shader.ShaderID(), c.ID) << "stCustom keeps the ID";
    Shader.SetCustomShader(c.ID);
    EXPECT_EQ(Shader.ShaderTarget(), c.Target) << c.ID;
    EXPECT_EQ(Shader.GetCurrentShader(), Shader.FixedShader(stSM20, c.Target));
    EXPECT_EQ(Shader.GetShaderByIDForLevel(c.ID, stSM30), Shader.FixedShader(stSM30, c.Target));
    EXPECT_TRUE(Shader.IsValidShaderID(c.ID));
  }
  Shader.SetCustomShader(2);
  EXPECT_EQ(Shader.ShaderTarget(), stCustom);
  EXPECT_EQ(Shader.GetCurrentShader(), Shader.Library(stSM20)->GetShader(2));
  // Beyond the library and unknown IDs change nothing.
  for (int32_t id : {5, 3, -8}) {
    // With indices 0 to 2 in the library, 3 and 5 lie past its end, and -8 lies below the lowest
    // fixed ID, -7. The selection stays at 2.
    Shader.SetCustomShader(id);
    EXPECT_EQ(Shader.ShaderID(), 2) << id;
    EXPECT_FALSE(Shader.IsValidShaderID(id)) << id;
  }
  EXPECT_EQ(Shader.GetShaderByID(-2), nullptr);
  EXPECT_EQ(Shader.GetShaderByIDForLevel(0, stNone), nullptr);
  // -2 switches the level off and leaves the selector enabled; later selections do nothing.
  Shader.SetCustomShader(-2);
  EXPECT_EQ(Shader.ShaderLevel(), stNone);
  EXPECT_EQ(Shader.ShaderID(), -2);
  EXPECT_TRUE(Shader.Enabled());
  Shader.SetCustomShader(-3);
  EXPECT_EQ(Shader.ShaderID(), -2);
  EXPECT_EQ(Shader.GetCurrentShader(), nullptr);
}

TEST_F(LightShader, SavedSelectionsKeepEight) {
  Shader.SetShaderLevel(stSM20);
  // Nine saves meet room for eight, so the count stops at 8. The ninth Resume then finds nothing
  // saved and must leave the count at 0 instead of going negative.
  for (int i = 0; i < 9; ++i) Shader.Suspend();
  EXPECT_EQ(Shader.SavedSelectionCount(), 8);
  for (int i = 0; i < 9; ++i) Shader.Resume();
  EXPECT_EQ(Shader.SavedSelectionCount(), 0);
}

TEST_F(LightShader, InstallsTheSkinningQueryOfTheActors) {
  // Constructing a selector is enough to install it as the query; the fixture makes no further
  // call for it.
  ASSERT_EQ(GetSkinningShaderQuery(), &Shader);
  TXCustomShader* skin = Shader.Library(stSM30)->AddShader();
  skin->BoneMatrices = true;
  skin->BoneMatricesCount = 40;
  int32_t capacity = 0;
  // The first argument chooses the library, 0 for stSM20 and 1 for stSM30, and the second is the
  // index in it. So (0, 0) finds one of the fixture's plain shaders, and (1, 1) lies past the
  // single shader added here.
  EXPECT_TRUE(Shader.SkinningShaderCapacity(1, 0, capacity));
  EXPECT_EQ(capacity, 40);
  EXPECT_FALSE(Shader.SkinningShaderCapacity(0, 0, capacity)) << "not a skinning shader";
  EXPECT_FALSE(Shader.SkinningShaderCapacity(1, 1, capacity)) << "no such shader";
  EXPECT_TRUE(Shader.GLSLSupport());
  Caps.ARB_fragment_shader = false;
  EXPECT_FALSE(Shader.GLSLSupport());
  {
    TXLightShader other;
    EXPECT_EQ(GetSkinningShaderQuery(), &other);
  }
  // The newest selector takes the query over, and its destruction clears the query. It does not
  // hand it back to the fixture's selector, which is still alive here.
  EXPECT_EQ(GetSkinningShaderQuery(), nullptr);
}

TEST_F(LightShader, PostProcessParameters) {
  struct TCase {
    uint8_t In[6];
    std::array<float, 6> Out;
  };
  // A first argument of 0 clears all six values. Otherwise the first value is 1, even for 0x81,
  // and a second argument of 0 clears the last two values while the third and fourth pass through.
  for (const TCase& c : {TCase{{0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0}}, TCase{{0x81, 1, 2, 3, 4, 5}, {1, 1, 2, 3, 4, 5}},
                         TCase{{1, 0, 2, 3, 4, 5}, {1, 0, 2, 3, 0, 0}}}) {
    Shader.SetPostProcessParams(c.In[0], c.In[1], c.In[2], c.In[3], c.In[4], c.In[5]);
    EXPECT_EQ(Shader.Condition().PostProc, c.Out);
  }
}

TEST_F(LightShader, TheShaderSetFileReadsOnlyItsFirstSectionAndKeepsMissingParts) {
  // The 9 marks a program that the first section leaves out. The second section gives it 6, so a
  // reader that went on past the first section would show up as 6 below.
  Shader.FixedShader(stSM30, stGrass)->BoneMatricesCount = 9;
  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromText(R"(section.begin
   ShadersSM20 : struct.begin
      HeightField : struct.begin
         boneMatricesCount = 5
      struct.end
      Custom : struct.begin
         [*] : struct.begin
            decal = True
         struct.end
      struct.end
   struct.end
section.end
section.begin
   ShadersSM30 : struct.begin
      Grass : struct.begin
         boneMatricesCount = 6
      struct.end
   struct.end
section.end
)"));
  TMemoryStream file;
  doc.SaveToStream(&file);
  file.SetPosition(0);
  Shader.LoadFromStream(&file);
  EXPECT_EQ(Shader.FixedShader(stSM20, stHF)->BoneMatricesCount, 5);
  // The file's Custom list replaces the library: its one entry stands in place of the fixture's
  // three shaders.
  EXPECT_EQ(Shader.Library(stSM20)->Count(), 1);
  EXPECT_EQ(Shader.FixedShader(stSM30, stGrass)->BoneMatricesCount, 9);
  EXPECT_FALSE(Shader.Built());
  // The writer's file reads back the same.
  TMemoryStream saved;
  Shader.SaveToStream(&saved);
  saved.SetPosition(0);
  TXLightShader back;
  back.LoadFromStream(&saved);
  EXPECT_EQ(back.FixedShader(stSM20, stHF)->BoneMatricesCount, 5);
  EXPECT_EQ(back.FixedShader(stSM30, stGrass)->BoneMatricesCount, 9);
  EXPECT_EQ(back.Library(stSM20)->Count(), 1);
  EXPECT_EQ(back.Library(stSM30)->Count(), 0);
  // A missing file leaves every program as it was.
  back.LoadFromFile("no such file.lsh");
  EXPECT_EQ(back.FixedShader(stSM20, stHF)->BoneMatricesCount, 5);
  // The name is taken over even though the load found no file.
  EXPECT_EQ(back.FileName(), "no such file.lsh");
}

TEST(ShaderTypeNames, ReadAndWritten) {
  EXPECT_EQ(ShaderTypeName(stSM30), "stSM30");
  // Names match without regard to case, and an unknown name gives stNone.
  EXPECT_EQ(ShaderTypeByName("STSM20"), stSM20);
  EXPECT_EQ(ShaderTypeByName("stSM40"), stNone);
}

}  // namespace
