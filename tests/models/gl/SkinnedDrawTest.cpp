// Skinned mesh objects and the frame-animated actor drawn in whole frames on a headless context:
// the processor and the shader path give the same pixels, display lists of the shader path and
// of the actor's stored frames, and a linear morph between two frames.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ModelFixtures.h"
#include "models/KVRSkinnedMesh.h"
#include "models/XBaseActor.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/SceneFrameTest.h"

namespace {

using namespace kvr;

// The test's own skinning shader: up to three weights, row-vector bone matrices read as GLSL
// columns, so each is applied as M * v.
const char* const kSkinShader = R"(#version 110
uniform mat4 boneMatrices[2];
void main() {
  vec4 w = gl_MultiTexCoord4;
  vec4 b = gl_MultiTexCoord5;
  vec4 p = vec4(0.0);
  for (int i = 0; i < 3; ++i)
    if (w[i] != 0.0) p += w[i] * (boneMatrices[int(b[i] + 0.5)] * gl_Vertex);
  gl_Position = gl_ModelViewProjectionMatrix * vec4(p.xyz, 1.0);
  gl_FrontColor = gl_Color;
}
)";

// Lets the test's program take part in the render state's shader stack. The fixture passes the
// address of its one instance to PushShader and again to PopShader, so the object has to outlive
// the frame.
class TSkinShader : public TKVRStateShader {
 public:
  TKVRProgramHandle Program;
  void Apply(TRenderContextInfo&, void*) override {
    Program.UseProgramObject();
    FApplied = true;
  }
  // Binding program 0 hands drawing back to the fixed-function pipeline; without it, what is drawn
  // after PopShader would still run through the skinning program.
  bool UnApply(TRenderContextInfo&) override {
    GL->glUseProgramObjectARB(0);
    FApplied = false;
    return false;
  }
  bool Applied() const override { return FApplied; }
  // Names are looked up in the program itself, so a name that kSkinShader does not declare, such
  // as noSuchUniform, has no location to find.
  int32_t GetUniformLocation(const std::string& Name) override { return Program.GetUniformLocation(Name); }

 private:
  bool FApplied = false;
};

// A mesh that draws through a callback, in one flat colour.
class TCallbackMesh : public TKVRBaseMesh {
 public:
  using TKVRBaseMesh::TKVRBaseMesh;
  // Empty until Use assigns it, and BuildList then draws nothing.
  std::function<void(TRenderContextInfo&)> Draw;
  void BuildList(TRenderContextInfo& rci) override {
    if (Draw) Draw(rci);
  }
};

// SetUp links the shader and adds a callback mesh to the scene, Use chooses what that mesh draws
// and by which path, and Frame renders the scene and returns its pixels. Use comes before Frame,
// and a callback stays in place until the next Use.
class SkinnedFrame : public kvrtest::SceneFrameTest {
 protected:
  SkinnedFrame() : SceneFrameTest(6) {}

  void SetUp() override {
    SceneFrameTest::SetUp();
    // Creating and linking a program are GL calls and need a current context. It is released
    // afterwards because Frame starts its render with no context held.
    Buffer->RenderingContext()->Activate();
    Shader.Program.AllocateHandle();
    Shader.Program.CompileAndAttach(ShaderHandleClass<TKVRVertexShaderHandle>(), kSkinShader, false);
    ASSERT_TRUE(Shader.Program.LinkProgram()) << Shader.Program.ObjectLog();
    Buffer->RenderingContext()->Deactivate();
    Mesh = Scene->Objects()->AddNewChild<TCallbackMesh>();
    // The callback has to run on each render: Use swaps it between frames, and the tests look at
    // what every single run did.
    Mesh->IncludeObjectStyle(osDirectDraw);
    // The skinning shader passes gl_Color through unlit. With lighting on, the processor path
    // would be shaded and the two images would differ in colour as well as in position.
    Mesh->Material()->SetMaterialOptions(MaterialOptionBit(moNoLighting));
    Mesh->Material()->FrontProperties().Diffuse().SetColor({1, 0.5f, 0, 1});
    Mesh->Position()->SetPoint(-1, 0, 0);
  }
  // Undoes SetUp in reverse: the program is deleted while its context is current, before the base
  // class takes down its own part.
  void TearDown() override {
    Buffer->RenderingContext()->Activate();
    Shader.Program.DestroyHandle();
    Buffer->RenderingContext()->Deactivate();
    SceneFrameTest::TearDown();
  }

  // Renders once and reads the whole frame as four bytes a pixel. Rows come bottom first, which
  // does not matter here because callers only count pixels or compare two such frames.
  std::vector<uint8_t> Frame() {
    Buffer->Render();
    std::vector<uint8_t> px(kvrtest::kFrameSize * kvrtest::kFrameSize * 4);
    Buffer->RenderingContext()->Activate();
    GL->glReadPixels(0, 0, kvrtest::kFrameSize, kvrtest::kFrameSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    Buffer->RenderingContext()->Deactivate();
    return px;
  }
  // Steps from red byte to red byte. The mesh's red is 1, read back as 255, so it passes the 0x80
  // threshold, while the background has to stay at or below it.
  static int Covered(const std::vector<uint8_t>& Px) {
    int n = 0;
    for (size_t i = 0; i < Px.size(); i += 4) n += Px[i] > 0x80 ? 1 : 0;
    return n;
  }
  // Draws with the shader path (Shader true) or the processor path.
  void Use(TSkinnedMeshObject& Skinned, bool WithShader, const std::function<void(TRenderContextInfo&)>& Call) {
    (void)Skinned;
    // WithShader and Call are copied because the lambda runs during a later render, after Use has
    // returned. What Call itself captured by reference must still exist at that time.
    Mesh->Draw = [this, WithShader, Call](TRenderContextInfo& rci) {
      // Call receives nothing but rci, so this flag and the pushed shader are all that tells the
      // two paths apart.
      if (WithShader) rci.GLStates->IncludeShaderFlag(sfBoneMatrices);
      if (WithShader) rci.GLStates->PushShader(&Shader, rci, nullptr);
      Call(rci);
      if (WithShader) rci.GLStates->PopShader(&Shader, rci);
      // Runs on the processor path too, where the flag was not set, so that both paths leave it
      // clear for the next draw.
      rci.GLStates->ExcludeShaderFlag(sfBoneMatrices);
    };
  }

  TSkinShader Shader;
  // Created as a child of the scene's objects; the fixture only keeps the pointer and does not
  // delete it.
  TCallbackMesh* Mesh = nullptr;
};

// Each draw is rendered by both paths and compared byte by byte. Frame 0 comes first on purpose,
// as its image is the one the later poses must differ from.
TEST_F(SkinnedFrame, ProcessorAndShaderGiveTheSamePixels) {
  TSkinnedMeshObject bar;
  test::BuildBendingBar(bar, 4);
  const std::function<void(TRenderContextInfo&)> draws[] = {
      [&](TRenderContextInfo& rci) { bar.RenderFrame(0, rci); },
      [&](TRenderContextInfo& rci) { bar.RenderFrame(3, rci); },
      [&](TRenderContextInfo& rci) { bar.RenderLerp(1, 3, 0.5f, rci); },
      [&](TRenderContextInfo& rci) { bar.RenderTween(3, 0, 0.75f, rci); },
      [&](TRenderContextInfo& rci) { bar.RenderTweenBlend(3, 3, 1, 2, 0.5f, 0.25f, rci); },
  };
  std::vector<uint8_t> first;
  int i = 0;
  for (const auto& draw : draws) {
    SCOPED_TRACE(i++);
    Use(bar, false, draw);
    const std::vector<uint8_t> cpu = Frame();
    Use(bar, true, draw);
    Frame();  // the first shader draw compiles the display list
    const std::vector<uint8_t> gpu = Frame();
    // Two empty frames would also match, so the bar must cover a fair area before the comparison
    // means something.
    EXPECT_GT(Covered(cpu), 200);
    int differing = 0;
    // A difference of 1 is accepted as rounding between the two paths: 128 against 127 passes, 128
    // against 126 counts.
    for (size_t p = 0; p < cpu.size(); ++p) differing += std::abs(int(cpu[p]) - int(gpu[p])) > 1 ? 1 : 0;
    EXPECT_EQ(differing, 0);
    if (first.empty()) {
      first = cpu;
    } else {
      EXPECT_NE(cpu, first);  // the bar bends
    }
  }
}

TEST_F(SkinnedFrame, FirstShaderDrawWithDisplayListsDrawsNothing) {
  TSkinnedMeshObject bar;
  test::BuildBendingBar(bar, 4);
  Use(bar, true, [&](TRenderContextInfo& rci) { bar.RenderFrame(2, rci); });
  // The two lines look alike but see different frames: the first render only compiles the list,
  // the second one draws from it.
  EXPECT_EQ(Covered(Frame()), 0);
  EXPECT_GT(Covered(Frame()), 200);
  // Without a uniform of that name the shader path draws nothing and keeps its caches.
  TSkinnedMeshObject other;
  test::BuildBendingBar(other, 4);
  other.MatrixUniformName = "noSuchUniform";
  Use(other, true, [&](TRenderContextInfo& rci) { other.RenderFrame(2, rci); });
  // Thrown away because a first shader frame is empty even with a good uniform; only the second
  // one can show that the missing name stops the drawing.
  Frame();
  EXPECT_EQ(Covered(Frame()), 0);
  // No frame has the number -1, so this shows that the failed draw did not record frame 2 as
  // cached.
  EXPECT_EQ(other.CachedFrame, -1);
}

TEST_F(SkinnedFrame, WholeFramesSkinOncePerFrameAndMaterialMode) {
  TSkinnedMeshObject bar;
  test::BuildBendingBar(bar, 4);
  int frame = 1;
  // The lambda holds frame by reference, so changing the variable below changes the next render
  // without another call to Use.
  Use(bar, false, [&](TRenderContextInfo& rci) { bar.RenderFrame(frame, rci); });
  Frame();
  Frame();
  // The second render of frame 1 reuses the skinned vertices of the first, so two renders cost one
  // skinning.
  EXPECT_EQ(bar.SkinCount, 1u);
  frame = 2;
  Frame();
  EXPECT_EQ(bar.SkinCount, 2u);
  // Frame 2 again, but with the colour pass off: the cached result was made for the other material
  // mode and is not reused, so the count goes from 2 to 3. The flag is put back so that it covers
  // this draw alone.
  Use(bar, false, [&](TRenderContextInfo& rci) {
    rci.NoColorPass = true;
    bar.RenderFrame(2, rci);
    rci.NoColorPass = false;
  });
  Frame();
  EXPECT_EQ(bar.SkinCount, 3u);
  Use(bar, false, [&](TRenderContextInfo& rci) { bar.RenderLerp(1, 2, 0.5f, rci); });
  Frame();
  Frame();
  // Blends are skinned on every render, even with the same arguments: two renders take the count
  // from 3 to 5.
  EXPECT_EQ(bar.SkinCount, 5u);
  // A frame the processor cached does not stand for the shader's matrices, nor the reverse.
  Use(bar, false, [&](TRenderContextInfo& rci) { bar.RenderFrame(3, rci); });
  Frame();
  Use(bar, true, [&](TRenderContextInfo& rci) { bar.RenderFrame(3, rci); });
  Frame();
  Use(bar, false, [&](TRenderContextInfo& rci) { bar.RenderFrame(3, rci); });
  Frame();
  // Three renders of frame 3 by alternating paths take the count from 5 to 8, so none was served
  // from what another had left.
  EXPECT_EQ(bar.SkinCount, 8u);
}

// ---- The actor ---------------------------------------------------------------------------------

class ActorFrame : public kvrtest::SceneFrameTest {
 protected:
  ActorFrame() : SceneFrameTest(20) {}
};

// Draws the actor through RenderActor from a callback mesh.
class TActorHost : public TKVRBaseMesh {
 public:
  using TKVRBaseMesh::TKVRBaseMesh;
  // Not owned. The host belongs to the scene and outlives the test's local actor, so the test sets
  // this back to null before it ends.
  TXBaseActor* Actor = nullptr;
  void BuildList(TRenderContextInfo& rci) override {
    if (Actor != nullptr) Actor->RenderActor(rci);
  }
};

TEST_F(ActorFrame, LinearMorphAndCompiledFrames) {
  TKVRMaterialLibrary library;
  TKVRLibMaterial* white = library.Materials().Add();
  white->SetName("white");
  white->Material().SetMaterialOptions(MaterialOptionBit(moNoLighting));
  auto* host = Scene->Objects()->AddNewChild<TActorHost>();
  host->IncludeObjectStyle(osDirectDraw);
  host->Material()->SetMaterialOptions(MaterialOptionBit(moNoLighting));
  TXBaseActor actor;
  host->Actor = &actor;
  // Two frames of a square: frame 0 at x -3 .. -1, frame 1 at x 1 .. 3.
  auto* m = new TMorphableMeshObject(&actor.MeshObjects());
  m->Layout = mlFaceGroups;
  auto* g = new TFGIndexTexCoordList(&m->Groups);
  // Corners 0 1 2 and 0 2 3 split the square along one diagonal. Both morph targets list their
  // corners in the same order, so one index list serves both.
  for (int c : {0, 1, 2, 0, 2, 3}) g->AddIndexTexCoord(c, 0, 0);
  for (float x : {-2.0f, 2.0f}) {
    auto* t = new TMeshMorphTarget(&m->MorphTargets);
    t->Positions.Add(x - 1, -1, 0);
    t->Positions.Add(x + 1, -1, 0);
    t->Positions.Add(x + 1, 1, 0);
    t->Positions.Add(x - 1, 1, 0);
  }
  actor.Reference = aarMorph;
  // The mesh is built by hand instead of being read from a file, so the closing step of loading is
  // called here, once the groups and both targets exist.
  actor.FinishLoading();
  actor.Material()->SetMaterialLibrary(&library);
  actor.SetMaterialIndex(0);
  actor.FrameInterpolation = afpLinear;
  actor.AnimationMode = aamLoop;
  // Each corner moves 4 to the right between the frames: at 0.5 the left edge is -3 + 0.5 * 4 = -1
  // and the right edge -1 + 0.5 * 4 = 1.
  actor.CurrentFrameDelta = 0.5f;  // midway: the square at -1 .. 1
  Buffer->Render();
  EXPECT_FALSE(PixelOf({0, 0, 0}).IsBackground());
  EXPECT_TRUE(PixelOf({-2.5f, 0, 0}).IsBackground());
  EXPECT_TRUE(PixelOf({2.5f, 0, 0}).IsBackground());
  // Compiled frames: every stored frame of the ranges becomes a GL list, and the morph data go.
  TXAnimations ranges;
  TXAnimation* all = ranges.Add();
  // With its end at 1 the range takes in both frames, hence the two handles expected below
  // although only frame 1 is drawn.
  all->SetEndFrame(1);
  actor.Animations = &ranges;
  actor.FrameInterpolation = afpNone;
  actor.SetOptions(1u << aoRenderOptimize);
  actor.SetRenderOptimizeOptions(1u << baroCompileFrameOnRequest);
  actor.SetDirectCurrentFrame(1);
  Buffer->Render();
  EXPECT_FALSE(PixelOf({2.5f, 0, 0}).IsBackground());
  EXPECT_TRUE(PixelOf({-2.5f, 0, 0}).IsBackground());
  ASSERT_EQ(actor.HandleList().size(), 2u);
  Buffer->RenderingContext()->Activate();
  for (auto& h : actor.HandleList()) {
    ASSERT_TRUE(h);
    EXPECT_EQ(GL->glIsList(h->Handle()), GL_TRUE);
  }
  Buffer->RenderingContext()->Deactivate();
  EXPECT_EQ(m->MorphTargets.TargetAt(0)->Positions.Count(), 0);
  // The positions of frame 0 have been released by now, so this picture can only come from its
  // compiled list.
  actor.SetDirectCurrentFrame(0);
  Buffer->Render();
  EXPECT_FALSE(PixelOf({-2.5f, 0, 0}).IsBackground());
  // The lists are deleted with their context current, and the links from the host and to the
  // library are cut while the local objects still exist.
  Buffer->RenderingContext()->Activate();
  actor.DestroyHandle();
  Buffer->RenderingContext()->Deactivate();
  host->Actor = nullptr;
  actor.Material()->SetMaterialLibrary(nullptr);
}

}  // namespace
