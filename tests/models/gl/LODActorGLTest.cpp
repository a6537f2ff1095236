// LOD actors drawn on a headless context: many instances through the mesh pool against single
// draws (morph and skinned levels), the pool's flush and its colour array, an impostored set
// against the near render, the rebuild of released impostor textures, and two proxies of one
// actor advanced by a manual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ModelFiles.h"
#include "../ModelFixtures.h"
#include "models/KVRImposter.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "models/XMeshObjectsLibrary.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/SceneFrameTest.h"

namespace {

using namespace kvr;

// A morph model of a square of edge 0.4 whose target t is moved by 0.1 t along x, optionally red.
void BuildSquareMorph(TKVRBaseMesh& Mesh, int Targets, bool Red) {
  // The square's shape goes into the morph targets only; nothing in this function adds to the
  // object's own positions directly.
  auto* m = new TMorphableMeshObject(&Mesh.MeshObjects());
  m->Layout = mlFaceGroups;
  auto* g = new TFGIndexTexCoordList(&m->Groups);
  // Six corners over four positions make two triangles, 0-1-2 and 0-2-3. The flush test below
  // counts corners, not positions, so one square weighs 6 vertices there.
  const int corners[6] = {0, 1, 2, 0, 2, 3};
  for (int k : corners) g->AddIndexTexCoord(k, 0, 0);
  const float xy[4][2] = {{-0.2f, -0.2f}, {0.2f, -0.2f}, {0.2f, 0.2f}, {-0.2f, 0.2f}};
  for (int t = 0; t < Targets; ++t) {
    auto* target = new TMeshMorphTarget(&m->MorphTargets);
    for (const auto& p : xy) {
      target->Positions.Add(p[0] + 0.1f * t, p[1], 0);
      target->Normals.Add(0, 0, 1);
    }
  }
  // Puts the object on the first target before a caller saves it, so the model starts from the
  // unshifted square. Colours then follow the four positions, one each.
  m->MorphTo(0);
  if (Red)
    for (int i = 0; i < 4; ++i) m->VertexColors.Add(TVector4f{1, 0, 0, 1});
}

// Joins the pieces as they are, so Extra must be whole lines, each with its leading space and
// closing newline, or it runs into the ActorList line. A model name containing ".kvs" gets the
// skin interpolation line; any other name goes without it.
std::string ActorText(const std::string& Model, const std::string& Extra) {
  return "section.begin\n Reference = aarMorph\n Direction.Z = 1\n Up.Y = 1\n" + Extra +
         " ActorList.Items.[0] : struct.begin\n  Name = S\n  LODList.Items.[0] : struct.begin\n"
         "   DistanceMin = 0\n   DistanceMax = 50\n   MeshObjects.LoadFromFile = " + Model + "\n" +
         (Model.find(".kvs") != std::string::npos ? "   FrameInterpolation = afpSkin\n" : "") +
         "  struct.end\n struct.end\nsection.end\n";
}

// Calls a function from inside the frame, where the scene's render context is at hand.
struct TFrameHook {
  // An empty function means the hook draws nothing. Frame() sets it for one render and clears it
  // again, so renders outside Frame() pass through Run() without effect.
  std::function<void(TRenderContextInfo&)> Call;
  void Run(TObject*, TRenderContextInfo& rci) {
    if (Call) Call(rci);
  }
};

// Counts the draw calls of the array path while it lives.
struct TDrawCounter {
  // The counter and the saved pointer are static because the replacement must be a plain function
  // pointer, and a lambda that captures cannot become one. Only one counter may live at a time: a
  // second would save the replacement itself as the original, and the call would then recurse
  // without end.
  static inline int Calls = 0;
  static inline decltype(TKVRGLDispatch::glDrawArrays) Saved = nullptr;
  TDrawCounter() {
    Calls = 0;
    Saved = GL->glDrawArrays;
    GL->glDrawArrays = [](GLenum Mode, GLint First, GLsizei Count) {
      ++Calls;
      Saved(Mode, First, Count);
    };
  }
  // Puts the driver's entry back when the scope ends, also when an early return leaves it, so
  // later frames draw uncounted.
  ~TDrawCounter() { GL->glDrawArrays = Saved; }
};

class LODActorFrame : public kvrtest::SceneFrameTest {
 protected:
  LODActorFrame() : SceneFrameTest(10) {}

  // The render point is a scene child whose callback runs Hook during a frame, which is how the
  // tests reach a live render context. The single material "m" gives index 0, chosen by
  // NewActor(), something to refer to.
  void SetUp() override {
    SceneFrameTest::SetUp();
    Point = Scene->Objects()->AddNewChild<TKVRRenderPoint>();
    Point->RegisterCallback(KVRRenderMethod<TFrameHook, &TFrameHook::Run>(&Hook), TKVRNotifyMethod{});
    Materials.Materials().Add()->SetName("m");
  }
  // The order matters: each actor holds a raw pointer to the mesh library, so the actors go first
  // and the library after them. The hook is dropped before both because its function may refer to
  // them.
  void TearDown() override {
    Hook.Call = nullptr;
    Actors.clear();
    Library.reset();
    SceneFrameTest::TearDown();
  }

  // Writes the text under Name and loads it back by that same name, so two actors of one test need
  // different names. The mesh library is set before LoadFromFile(), because loading is when the
  // models named in the text are fetched; actors of one model can then share its data. The fixture
  // keeps ownership, and the returned pointer stays valid when the vector grows, since only the
  // unique_ptr moves.
  TXLODActor* NewActor(const std::string& Text, const std::string& Name = "a.lod") {
    Folder.Write(Name, Text);
    auto actor = std::make_unique<TXLODActor>();
    actor->MeshObjectsLibrary = Library.get();
    actor->LoadFromFile(Name);
    actor->Material()->SetMaterialLibrary(&Materials);
    actor->SetMaterialIndex(0);
    Actors.push_back(std::move(actor));
    return Actors.back().get();
  }
  // A frame whose hook draws with lighting and textures off in white.
  std::vector<uint8_t> Frame(const std::function<void(TRenderContextInfo&)>& Draw) {
    // Draw is captured by copy, but what it refers to still belongs to the caller. That is why the
    // hook is cleared straight after the render and never left for a later frame.
    Hook.Call = [Draw](TRenderContextInfo& rci) {
      rci.GLStates->Disable(capLighting);
      rci.GLStates->Disable(capTexture2D);
      rci.GLStates->Disable(capCullFace);
      GL->glColor4f(1, 1, 1, 1);
      Draw(rci);
    };
    Buffer->Render();
    Hook.Call = nullptr;
    return FramePixels();
  }
  // Counts pixels that differ from the background in red or blue; green is not looked at. White
  // and red squares both qualify.
  static int Covered(const std::vector<uint8_t>& Px) {
    int n = 0;
    for (size_t i = 0; i < Px.size(); i += 4) n += Px[i] != kvrtest::kBackR || Px[i + 2] != kvrtest::kBackB;
    return n;
  }
  // Returns the largest difference of a single byte over all four channels. The loop runs over the
  // size of A, so B must be at least as long; both come from the same frame buffer here.
  static int MaxDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
    int d = 0;
    for (size_t i = 0; i < A.size(); ++i) d = std::max(d, std::abs(int(A[i]) - int(B[i])));
    return d;
  }
  // 50 instances on a grid of 10 x 5, every other one scaled by 1.5.
  static std::vector<TMatrix4f> Grid() {
    std::vector<TMatrix4f> out;
    for (int i = 0; i < 50; ++i) {
      TMatrix4f m = IdentityMatrix;
      // Instance 13, for example, is odd and gets scale 1.5, column 3 and row 1, so it sits at x =
      // -3.6 + 2.4 = -1.2 and y = -1.8 + 0.9 = -0.9. A scaled square is 0.6 wide, less than the
      // column step of 0.8, so neighbouring squares do not overlap.
      const float s = i % 2 ? 1.5f : 1.0f;
      m.V[0].X = m.V[1].Y = m.V[2].Z = s;
      m.V[3] = {-3.6f + 0.8f * (i % 10), -1.8f + 0.9f * (i / 10), 0, 1};
      out.push_back(m);
    }
    return out;
  }
  // Draws the same 50 placements twice, once through the OpenGL matrix stack and once through the
  // pool, which gets each matrix as an argument. The actor's frame must be set beforehand, as both
  // draws use it.
  void ExpectPoolMatchesSingleDraws(TXLODActor* A) {
    const std::vector<TMatrix4f> grid = Grid();
    const std::vector<uint8_t> single = Frame([&](TRenderContextInfo& rci) {
      for (const TMatrix4f& m : grid) {
        GL->glPushMatrix();
        GL->glMultMatrixf(&m.V[0].X);
        A->RenderLOD(rci);
        GL->glPopMatrix();
      }
    });
    const std::vector<uint8_t> pooled = Frame([&](TRenderContextInfo& rci) {
      A->BeginMeshPool(rci, 50);
      for (const TMatrix4f& m : grid) A->AddToMeshPool(rci, m);
      A->RenderMeshPool(rci);
    });
    // Two blank frames would also be equal, so the first check demands real coverage. The second
    // allows one step per channel for rounding between the two ways of transforming.
    EXPECT_GT(Covered(single), 1000);
    EXPECT_LE(MaxDifference(single, pooled), 1);
  }

  test::TModelFolder Folder;
  std::unique_ptr<TXMeshObjectsLibrary> Library = std::make_unique<TXMeshObjectsLibrary>();
  TKVRMaterialLibrary Materials;
  std::vector<std::unique_ptr<TXLODActor>> Actors;
  TKVRRenderPoint* Point = nullptr;
  TFrameHook Hook;
};

TEST_F(LODActorFrame, PooledInstancesMatchSingleDrawsOfAMorphLevel) {
  TKVRBaseMesh mesh;
  BuildSquareMorph(mesh, 3, false);
  mesh.SaveToFile("square.kvm");
  TXLODActor* a = NewActor(ActorText("square.kvm", " MeshPooled = True\n"));
  // Makes sure the level really is stored as a morph level; the skinned test expects mode 2 at the
  // same place. Without it a wrongly loaded model could pass on another path.
  ASSERT_EQ(a->GetLevel(0, 0)->LevelMeshObjects().StorageMode, 1);
  a->SetDirectEndFrame(2);
  // Target 2 lies 0.2 to the right of target 0, so a pool that ignored the actor's current frame
  // would shift every square and fail the comparison.
  a->SetDirectCurrentFrame(2);  // the third target
  ExpectPoolMatchesSingleDraws(a);
}

TEST_F(LODActorFrame, PooledInstancesMatchSingleDrawsOfASkinnedLevel) {
  test::TKVSFixture kvs;
  Folder.Write("bar.kvs", kvs.Write());
  TXLODActor* a = NewActor(ActorText("bar.kvs", " MeshPooled = True\n"));
  ASSERT_EQ(a->GetLevel(0, 0)->LevelMeshObjects().StorageMode, 2);
  a->SetDirectEndFrame(3);
  a->SetDirectCurrentFrame(1);
  ExpectPoolMatchesSingleDraws(a);
}

TEST_F(LODActorFrame, APoolFlushesAbove64999Vertices) {
  TKVRBaseMesh mesh;
  BuildSquareMorph(mesh, 1, false);
  mesh.SaveToFile("square.kvm");
  TXLODActor* a = NewActor(ActorText("square.kvm", " MeshPooled = True\n"));
  int calls = 0;
  int32_t counted = 0;
  Frame([&](TRenderContextInfo& rci) {
    TDrawCounter counter;
    // This gives 11667 instances. After 10833 of them the pool holds 64998 vertices, still not
    // above 64999; the next one brings it to 65004 and sets off the draw. The 10 passed to
    // BeginMeshPool() does not cap how many may be added.
    const int instances = 70002 / 6;  // six corners each
    a->BeginMeshPool(rci, 10);
    TMatrix4f m = IdentityMatrix;
    for (int i = 0; i < instances; ++i) {
      a->AddToMeshPool(rci, m);
      // Has to be read after the last add but before RenderMeshPool() draws the rest. The 833
      // instances left over make 4998 vertices.
      if (i == instances - 1) counted = CurrentMeshPool()->PoolCount;
    }
    a->RenderMeshPool(rci);
    // Copied out while the counter still lives; the two expected calls are the flush on the way
    // and the final RenderMeshPool().
    calls = TDrawCounter::Calls;
  });
  EXPECT_EQ(calls, 2);
  // The first draw took the first 10834 instances (65004 vertices), the rest waited.
  EXPECT_EQ(counted, (70002 / 6 - 10834) * 6);
}

TEST_F(LODActorFrame, AColourlessActorAfterAColouredOneDrawsWithoutColours) {
  TKVRBaseMesh mesh;
  BuildSquareMorph(mesh, 1, true);
  mesh.SaveToFile("red.kvm");
  TXLODActor* red = NewActor(ActorText("red.kvm", " MeshPooled = True\n"), "red.lod");
  TXLODActor* plain = NewActor(ActorText("red.kvm", " MeshPooled = True\n"), "plain.lod");
  ASSERT_TRUE(red->GotColors);
  // Both actors load the same red model, so the flag is switched off by hand to get an actor
  // without colours that still shares the library's mesh.
  plain->GotColors = false;
  auto draw = [&](TXLODActor* A) {
    return Frame([&](TRenderContextInfo& rci) {
      A->BeginMeshPool(rci, 1);
      A->AddToMeshPool(rci, IdentityMatrix);
      A->RenderMeshPool(rci);
    });
  };
  // The red actor must draw first: its draw leaves a colour array in the shared library entry,
  // which the assertion below confirms, and the second draw then has to ignore that array.
  const std::vector<uint8_t> first = draw(red);
  ASSERT_NE(Library->FindFile("red.kvm")->Colors, nullptr);
  const std::vector<uint8_t> second = draw(plain);
  // Byte offset of the middle pixel at four bytes each. In a frame 100 wide it would be (50 * 100
  // + 50) * 4 = 20200. The square is centred on the origin and so covers it.
  const size_t centre = (size_t(kvrtest::kFrameSize / 2) * kvrtest::kFrameSize + kvrtest::kFrameSize / 2) * 4;
  EXPECT_EQ(first[centre + 0], 255);
  EXPECT_EQ(first[centre + 1], 0);
  EXPECT_EQ(second[centre + 0], 255);
  EXPECT_EQ(second[centre + 1], 255);  // white: no colour array
}

TEST_F(LODActorFrame, AnImpostoredSetMatchesTheNearRenderAndIsRebuiltAfterRelease) {
  TKVRBaseMesh mesh;
  BuildSquareMorph(mesh, 1, true);
  mesh.SaveToFile("red.kvm");
  TXLODActor* a = NewActor(ActorText("red.kvm", ""));
  a->SetImpostored(0, true);
  TKVRStaticImposterBuilder* builder = a->GetCollection(0)->ImposterBuilder();
  ASSERT_NE(builder, nullptr);
  // The near render runs with lighting off, so the impostor has to be built unlit as well or the
  // colours could not be compared.
  builder->SetLighting(siblNoLighting);
  TImposter* imposter = a->AcquireImposter(0, nullptr);
  ASSERT_NE(imposter, nullptr);
  EXPECT_EQ(imposter->RequestCount, 1);
  // The reference for both passes. At 16 x 16 pixels it covers about 256, and a third of that is
  // 85; losing one pixel on each edge leaves 14 x 14 = 196, which is 60 fewer and within the
  // tolerance.
  const std::vector<uint8_t> near = Frame([&](TRenderContextInfo& rci) { a->RenderLOD(rci); });
  std::vector<uint8_t> far;
  // The first pass builds the texture, the second has to build it again after the release at the
  // end of the first.
  for (int pass = 0; pass < 2; ++pass) {
    far = Frame([&](TRenderContextInfo& rci) {
      a->PrepareSets(rci);
      // A failed ASSERT returns from the lambda only, so the frame still finishes and the checks
      // below still run.
      ASSERT_NE(imposter->TextureName(), 0u);
      imposter->RenderOnce(rci, {0, 0, 0, 1}, {0, 0, 10, 0}, 1);
    });
    // The impostor shows the red square where the near render does; the alpha test of the
    // filtered cell takes up to a pixel off each edge (16 x 16 pixels here).
    EXPECT_NEAR(Covered(far), Covered(near), Covered(near) / 3) << pass;
    const size_t centre = (size_t(kvrtest::kFrameSize / 2) * kvrtest::kFrameSize + kvrtest::kFrameSize / 2) * 4;
    EXPECT_NEAR(far[centre], near[centre], 8);
    EXPECT_NEAR(far[centre + 1], near[centre + 1], 8);
    // Released textures are rebuilt by the next preparation.
    a->ReleaseImposterTextures();
    EXPECT_EQ(imposter->TextureName(), 0u);
  }
  // The request count was 1, so this release ends the only request and the builder's register must
  // be empty.
  a->ReleaseImposter(imposter);
  EXPECT_TRUE(builder->ImposterRegister().empty());
}

// Counts the display lists compiled while it lives.
struct TListCounter {
  // Works like TDrawCounter but patches another dispatch entry, so the two can live side by side,
  // while two of this kind cannot.
  static inline int Lists = 0;
  static inline decltype(TKVRGLDispatch::glNewList) Saved = nullptr;
  TListCounter() {
    Lists = 0;
    Saved = GL->glNewList;
    GL->glNewList = [](GLuint List, GLenum Mode) {
      ++Lists;
      Saved(List, Mode);
    };
  }
  ~TListCounter() { GL->glNewList = Saved; }
};

TEST_F(LODActorFrame, TwoActorsOfOneModelCompileItsFramesOnce) {
  TKVRBaseMesh mesh;
  BuildSquareMorph(mesh, 4, false);
  mesh.SaveToFile("square.kvm");
  // The range 0 to 3 spans all four targets, which is why four compiled lists are expected from
  // the first actor.
  Folder.Write("square.aaf", "AAF\r\n1\r\n\"all\",0,3,-1\r\n");
  const std::string text = ActorText("square.kvm", " Animations.LoadFromFile = square.aaf\n"
                                                   " Options.aoRenderOptimize = True\n"
                                                   " RenderOptimizeOptions.baroCompileFrameOnRequest = True\n");
  TXLODActor* first = NewActor(text, "first.lod");
  TXLODActor* second = NewActor(text, "second.lod");
  // The rest of the test depends on this: only if both levels point to the same mesh data can the
  // second actor find lists compiled by the first.
  ASSERT_EQ(first->GetLevel(0, 0)->MeshObjectsData(), second->GetLevel(0, 0)->MeshObjectsData());
  int compiled[2] = {-1, -1};
  std::vector<uint8_t> px[2];
  for (int i = 0; i < 2; ++i) {
    TXLODActor* a = i == 0 ? first : second;
    px[i] = Frame([&](TRenderContextInfo& rci) {
      // Created inside the hook, so lists compiled elsewhere in the frame are not counted.
      TListCounter counter;
      a->RenderLOD(rci);  // precompiles the set on its first draw
      compiled[i] = TListCounter::Lists;
    });
  }
  EXPECT_EQ(compiled[0], 4);  // every stored frame of the range
  EXPECT_EQ(compiled[1], 0);  // the second actor draws the shared lists
  EXPECT_GT(Covered(px[1]), 100);
  EXPECT_EQ(px[0], px[1]);
}

TEST_F(LODActorFrame, TwoProxiesOfOneActorKeepTheirOwnFrames) {
  TKVRBaseMesh mesh;
  BuildSquareMorph(mesh, 11, false);
  mesh.SaveToFile("square.kvm");
  // Animation 0 runs over frames 0 to 10; animation 1 starts and ends at frame 0, so its proxy has
  // nowhere to advance to.
  Folder.Write("square.aaf", "AAF\r\n2\r\n\"a\",0,10,-1\r\n\"still\",0,0,-1\r\n");
  TXLODActor* a = NewActor(ActorText("square.kvm", " Animations.LoadFromFile = square.aaf\n"));
  auto* moving = Scene->Objects()->AddNewChild<TXLODProxyActor>();
  auto* still = Scene->Objects()->AddNewChild<TXLODProxyActor>();
  for (TXLODProxyActor* p : {moving, still}) p->SetLODActor(a);
  moving->Position()->SetPoint(-2, 0, 0);
  still->Position()->SetPoint(2, 0, 0);
  moving->SetAnimation(0, false);
  moving->AnimationMode = aamLoop;
  still->SetAnimation(1, false);
  // Five steps of 0.11 s, each drawn: the moving proxy reaches frame 5 (shifted by 0.5), the other
  // stays at frame 0.
  std::vector<uint8_t> px;
  for (int i = 1; i <= 5; ++i) {
    // The first argument is the step and the second the time reached, so the clock is fully under
    // the test's control. Each step takes the looping proxy one frame further, and five steps stay
    // well short of its last frame.
    Scene->Progress(0.11, 0.11 * i);
    px = Frame([](TRenderContextInfo&) {});
  }
  EXPECT_EQ(moving->CurrentFrame, 5);
  EXPECT_EQ(still->CurrentFrame, 0);
  // Looks at the pixel under a scene point in the last frame drawn, because px is captured by
  // reference and overwritten in every step.
  auto covered = [&](const TAffineVector& P) {
    const TAffineVector s = ScreenOf(P);
    const size_t i = (size_t(s.Y) * kvrtest::kFrameSize + size_t(s.X)) * 4;
    return px[i] != kvrtest::kBackR || px[i + 2] != kvrtest::kBackB;
  };
  // Frame t spans x from 0.1 t - 0.2 to 0.1 t + 0.2 around its proxy. An offset of 0.6 is hit by
  // frames 4 to 8 and an offset of -0.15 by frame 0 alone, so the pair tells the two proxies
  // apart.
  EXPECT_TRUE(covered({-2 + 0.6f, 0, 0}));   // frame 5 spans x -0.2 + 0.5 .. 0.2 + 0.5
  EXPECT_FALSE(covered({-2 - 0.15f, 0, 0}));
  EXPECT_TRUE(covered({2 - 0.15f, 0, 0}));   // frame 0 spans -0.2 .. 0.2
  EXPECT_FALSE(covered({2 + 0.6f, 0, 0}));
}

}  // namespace
