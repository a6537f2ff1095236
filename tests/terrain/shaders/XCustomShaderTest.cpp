// The custom shader section and the library section in structured text, without GL.
#include <gtest/gtest.h>

#include "core/text/KVRParser.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"

using namespace kvr;

namespace {

// Parses the text into the caller's document and hands back its first section, or null if there is
// none. A failed parse is recorded without stopping the test, so the count is checked before
// section 0 is asked for. The tests keep the document alive for as long as they read through the
// returned pointer.
TKVRParserStruct* Section(TKVRParserEx& doc, const std::string& text) {
  EXPECT_TRUE(doc.LoadFromText(text));
  return doc.GetCount() ? doc.GetSection(0) : nullptr;
}

TEST(CustomShaderSection, UniformDefaultsAndValueForms) {
  TKVRParserEx doc;
  const TKVRParserStruct* s = Section(doc, R"(section.begin
   uniforms : struct.begin
      [*] : struct.begin
         name = a
         value = 2
      struct.end
      [*] : struct.begin
         name = b
         type = SUT3F
         static = False
         random = True
         bindOnStart = False
         absMatrix = True
         value.X = 1
         value.Z = 3
      struct.end
      [*] : struct.begin
         name = m
         type = sutMat4f
         boneMatrices = True
         value.3.W = 7
      struct.end
   struct.end
section.end
)");
  TXCustomShader shader;
  shader.LoadFromParserStruct(s);
  ASSERT_EQ(shader.UniformsCount(), 3);
  // The first entry gives only a name and a value, so the type and flags checked here are the
  // defaults.
  const TXShaderUniform& a = *shader.GetUniform(0);
  EXPECT_EQ(a.Type, sut1i);
  EXPECT_TRUE(a.Static);
  EXPECT_TRUE(a.BindOnStart);
  EXPECT_FALSE(a.Random || a.AbsMatrix || a.BoneMatrices);
  EXPECT_EQ(a.Value[0], 2);
  const TXShaderUniform& b = *shader.GetUniform(1);
  // The text spells the type SUT3F, so type names are matched without regard to case.
  EXPECT_EQ(b.Type, sut3f);
  EXPECT_FALSE(b.Static || b.BindOnStart);
  EXPECT_TRUE(b.Random && b.AbsMatrix);
  // A component suffix picks the slot: X is 0 and Z is 2.
  EXPECT_EQ(b.Value[0], 1);
  EXPECT_EQ(b.Value[2], 3);
  // A matrix is stored row by row in one array of 16, so value.3.W lands at 3 * 4 + 3 = 15.
  EXPECT_EQ(shader.GetUniform(2)->Value[15], 7);
  EXPECT_TRUE(shader.GetUniform(2)->BoneMatrices);
  // The uniform was named in lower case, so the lookup ignores case too.
  EXPECT_EQ(shader.IndexOfUniform("M"), 2);
  EXPECT_EQ(shader.IndexOfUniform("none"), -1);
  // Three uniforms take indices 0 to 2; the first index past them gives null.
  EXPECT_EQ(shader.GetUniform(3), nullptr);
  EXPECT_EQ(UniformTypeByName("nonsense"), sut1i);
  EXPECT_EQ(UniformTypeName(sutMat4f), "sutMat4f");
}

TEST(CustomShaderSection, SaveAndLoadRoundTrip) {
  test::TWorkFolder work;
  TXCustomShader shader;
  shader.VertexProgramFileName = "v.glsl";
  shader.FragmentProgramFileName = "f.glsl";
  shader.SetVertexProgram("vertex text");
  shader.SetFragmentProgram("fragment text");
  // Each register is one bit of the mask. The two set here must survive the round trip, and
  // shadowColor stays clear for the check on the saved section.
  shader.Registers = (1u << srEyePos) | (1u << srPostProc);
  shader.TangentSpace = true;
  shader.BoneMatrices = true;
  shader.BoneMatricesCount = 40;
  shader.Decal = true;
  // The repeated 3 is dropped and the order of first adding is kept, hence {3, 1} below.
  for (int level : {3, 1, 3}) shader.AddTexLevel(level);
  const TXShaderUniformType kinds[] = {sut1i, sut1f, sut2f, sut3f, sut4f, sutMat4f};
  for (TXShaderUniformType kind : kinds) {
    TXShaderUniform* u = shader.AddUniform();
    u->SetName(UniformTypeName(kind));
    u->Type = kind;
    u->Static = kind % 2 == 0;
    // All 16 slots get a nonzero number, so a component that is not saved shows up as 0 after
    // loading.
    for (int i = 0; i < 16; ++i) u->Value[size_t(i)] = float(i + 1);
  }
  TKVRParserEx doc;
  shader.SaveToParserStruct(doc.AddSection(nullptr, "S"));
  const TKVRParserStruct* saved = doc.GetSection(0);
  // Clear register bits are not written.
  EXPECT_TRUE(saved->ReadBoolean("eyePos"));
  EXPECT_EQ(saved->FindChild("shadowColor"), nullptr);
  TKVRParserEx read;
  // Going through text rather than handing over the saved section puts the writer's output through
  // the parser as well.
  ASSERT_TRUE(read.LoadFromText(doc.SaveToText()));
  TXCustomShader back;
  back.LoadFromParserStruct(read.GetSection(0));
  EXPECT_EQ(back.VertexProgram(), "vertex text");
  EXPECT_EQ(back.FragmentProgram(), "fragment text");
  EXPECT_EQ(back.Registers, shader.Registers);
  EXPECT_TRUE(back.TangentSpace && back.BoneMatrices && back.Decal);
  EXPECT_EQ(back.BoneMatricesCount, 40);
  EXPECT_EQ(back.UsedTexLevels(), std::vector<int32_t>({3, 1}));
  EXPECT_TRUE(back.Dirty());
  ASSERT_EQ(back.UniformsCount(), 6);
  // Each kind keeps the components it has: an integer, a float, four-float vectors, four rows.
  const int components[] = {1, 1, 4, 4, 4, 16};
  for (int k = 0; k < 6; ++k) {
    const TXShaderUniform& u = *back.GetUniform(k);
    EXPECT_EQ(u.Name(), UniformTypeName(kinds[k]));
    EXPECT_EQ(u.Type, kinds[k]);
    // The flag was set from the enumerator's parity but is checked by array index, so this needs
    // the two to agree for every entry of kinds.
    EXPECT_EQ(u.Static, k % 2 == 0);
    // For example, sut2f still brings back 1, 2, 3, 4 and then zeros, while sut1f brings back only
    // the 1.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(u.Value[size_t(i)], i < components[k] ? float(i + 1) : 0) << k << ":" << i;
  }
  // A missing section changes nothing; a load clears first.
  back.LoadFromParserStruct(nullptr);
  EXPECT_EQ(back.UniformsCount(), 6);
}

TEST(CustomShaderSection, SourceFilesStayInsideTheDataFolders) {
  test::TWorkFolder work;
  work.Dir.Write("inside/v.glsl", "inside text");
  // The capture has to exist before the load, which is when the refusal is logged.
  kvrtest::TLogCapture log;
  TKVRParserEx doc;
  TXCustomShader shader;
  shader.LoadFromParserStruct(
      Section(doc, "section.begin\n   vertex = inside\\v.glsl\n   fragment = ../../etc/passwd\nsection.end\n"));
  // The file was written with a forward slash and is named with a backslash in the section, so
  // either separator must reach it.
  EXPECT_EQ(shader.VertexProgram(), "inside text");
  // A refused name leaves its program empty and does not undo the vertex program loaded beside it.
  EXPECT_EQ(shader.FragmentProgram(), "");
  EXPECT_TRUE(log.Contains("ConfineFileName: refused"));
}

TEST(CustomShaderLibrarySection, LoadsInOrderAndEditsByIndex) {
  TKVRParserEx doc;
  const TKVRParserStruct* s = Section(doc, R"(section.begin
   [*] : struct.begin
      boneMatricesCount = 1
   struct.end
   [*] : struct.begin
      boneMatricesCount = 2
   struct.end
section.end
)");
  TXCustomShaderLibrary lib;
  // This shader is there to be replaced: a load that appended would give a count of 3, not 2.
  lib.AddShader();
  lib.LoadFromParserStruct(s);
  ASSERT_EQ(lib.Count(), 2);
  EXPECT_EQ(lib.GetShader(1)->BoneMatricesCount, 2);
  EXPECT_EQ(lib.GetShader(2), nullptr);
  lib.LoadFromParserStruct(nullptr);
  EXPECT_EQ(lib.Count(), 2);
  // Index 5 is out of range and must be ignored. Deleting index 0 then moves the second shader
  // down, so the count of 2 is found at index 0.
  lib.DeleteShader(5);
  lib.DeleteShader(0);
  ASSERT_EQ(lib.Count(), 1);
  EXPECT_EQ(lib.GetShader(0)->BoneMatricesCount, 2);
}

}  // namespace
