// Mesh objects, face groups, the base mesh and the simple mesh drawn in whole frames on a
// headless context, checked at pixels whose places follow from the camera and colours from the
// materials.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRMesh.h"
#include "models/KVRMeshObjects.h"
#include "models/KVRSkeleton.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialExtra.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/SceneFrameTest.h"

namespace {

using namespace kvr;
using kvrtest::TPixel;

// Counts the applies of the library material it is the shader of.
class TCountingShader : public TKVRShader {
 public:
  using TKVRShader::TKVRShader;
  // The only method with an effect. The count keeps growing until a test resets it, as the shaders
  // are members of the fixture.
  void DoApply(TRenderContextInfo&, void*) override { ++Applied; }
  bool DoUnApply(TRenderContextInfo&) override { return false; }
  void Suspend() override {}
  void Resume() override {}
  // OpenGL reports -1 for a name that has no location, and this shader has no program to look in.
  int32_t GetUniformLocation(const std::string&) override { return -1; }
  int32_t GetAttribLocation(const std::string&) override { return -1; }
  int Applied = 0;
};

// Appends a unit square facing +Z centred at (X, Y), counter-clockwise seen from the camera.
void AddSquare(TMeshObject& Mesh, float X, float Y) {
  // Half the edge, so a square at x = -1 covers -1.4 to -0.6. Each call appends four positions and
  // four normals; when a mesh is built from squares alone, square n therefore starts at index 4 n.
  const float h = 0.4f;
  Mesh.Positions.Add(X - h, Y - h, 0);
  Mesh.Positions.Add(X + h, Y - h, 0);
  Mesh.Positions.Add(X + h, Y + h, 0);
  Mesh.Positions.Add(X - h, Y + h, 0);
  for (int i = 0; i < 4; ++i) Mesh.Normals.Add(0, 0, 1);
}

// First is the index of the square's first corner: 4 yields the indices 4, 5, 6 and 7. The group
// is created into the mesh's own group list, and the returned pointer only serves to adjust it.
TFGVertexIndexList* AddQuadGroup(TMeshObject& Mesh, int32_t First, const std::string& Material) {
  auto* g = new TFGVertexIndexList(&Mesh.Groups);
  g->Primitive = fpQuads;
  g->GroupMaterialName = Material;
  g->Indices.AddSerie(First, 1, 4);
  return g;
}

// 20 away the view is 5 wide at the origin.
class MeshFrame : public kvrtest::SceneFrameTest {
 protected:
  MeshFrame() : SceneFrameTest(20) {}

  void TearDown() override {
    // The scene and its meshes go before the libraries they draw with.
    SceneFrameTest::TearDown();
    Library.reset();
    Lightmaps.reset();
  }

  // An unlit library material of one colour.
  TKVRLibMaterial* AddColor(const std::string& Name, const TVector4f& Color, TKVRShader* Shader = nullptr) {
    // The library comes into being with the first colour, so tests that use only a mesh's own
    // material run without one. With lighting off, the diffuse colour arrives unchanged at the
    // pixel, which is what the colour checks rely on.
    if (!Library) Library = std::make_unique<TKVRMaterialLibrary>();
    TKVRLibMaterial* m = Library->Materials().Add();
    m->SetName(Name);
    m->Material().SetMaterialOptions(MaterialOptionBit(moNoLighting));
    m->Material().FrontProperties().Diffuse().SetColor(Color);
    if (Shader != nullptr) m->SetShader(Shader);
    return m;
  }

  // With direct drawing the mesh is walked anew in each frame and the shader counts follow every
  // render. Without it the mesh is compiled into a display list, and later frames replay that.
  TKVRBaseMesh* AddMesh(bool Direct = true) {
    auto* mesh = Scene->Objects()->AddNewChild<TKVRBaseMesh>();
    if (Direct) mesh->IncludeObjectStyle(osDirectDraw);
    return mesh;
  }

  static void ExpectColor(const TPixel& P, int R, int G, int B) { ExpectPixel(P, R, G, B, 2); }

  TCountingShader RedShader, GreenShader;
  std::unique_ptr<TKVRMaterialLibrary> Library;
  std::unique_ptr<TKVRMaterialLibrary> Lightmaps;
};

TEST_F(MeshFrame, GroupByMaterialAppliesEachMaterialOncePerDraw) {
  AddColor("red", {1, 0, 0, 1}, &RedShader);
  AddColor("green", {0, 1, 0, 1}, &GreenShader);
  struct TCase {
    uint8_t DrawOptions;
    bool Direct;
    int RedApplies;
  };
  // Red, green, red: grouped, the two red groups share one apply; in runs, each red run has its own.
  for (const TCase& c : {TCase{1, true, 1}, TCase{0, true, 2}, TCase{1, false, 1}}) {
    // Names the failing case by a number: 11, 1 and 10 for the three cases in order.
    SCOPED_TRACE(int(c.DrawOptions) * 10 + int(c.Direct));
    TKVRBaseMesh* mesh = AddMesh(c.Direct);
    mesh->SetMaterialLibrary(Library.get());
    auto* m = new TMeshObject(&mesh->MeshObjects());
    m->Layout = mlFaceGroups;
    m->DrawOptions = c.DrawOptions;
    // The centres are -1.5, 0 and 1.5, and the squares start at indices 0, 4 and 8, the values
    // handed to the three groups below.
    for (int i = 0; i < 3; ++i) AddSquare(*m, -1.5f + 1.5f * i, 0);
    AddQuadGroup(*m, 0, "red");
    AddQuadGroup(*m, 4, "green");
    AddQuadGroup(*m, 8, "red");
    mesh->StructureChanged();
    // The shaders outlive the case, so counts left by the previous one have to be cleared.
    RedShader.Applied = GreenShader.Applied = 0;
    Buffer->Render();
    EXPECT_EQ(RedShader.Applied, c.RedApplies);
    EXPECT_EQ(GreenShader.Applied, 1);
    ExpectColor(PixelOf({-1.5f, 0, 0}), 255, 0, 0);
    ExpectColor(PixelOf({0, 0, 0}), 0, 255, 0);
    ExpectColor(PixelOf({1.5f, 0, 0}), 255, 0, 0);
    EXPECT_TRUE(PixelOf({0, 1.2f, 0}).IsBackground());
    // A second frame applies again (a display list draws what it compiled).
    Buffer->Render();
    EXPECT_EQ(RedShader.Applied, c.Direct ? 2 * c.RedApplies : c.RedApplies);
    // Takes the mesh out of the scene before the next case; otherwise it would be drawn again
    // there and add its own applies to the counts.
    delete mesh;
  }
}

TEST_F(MeshFrame, LightmapModulatesOnTheSecondUnit) {
  AddColor("white", {1, 1, 1, 1});
  Lightmaps = std::make_unique<TKVRMaterialLibrary>();
  TKVRBMPGraphic texel;
  texel.SetSize(2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // All four texels get the same colour, so neither filtering nor the exact lightmap
      // coordinate can change the expected result.
      uint8_t* p = texel.Pixel(x, y);
      p[0] = 128, p[1] = 64, p[2] = 255, p[3] = 255;
    }
  TKVRLibMaterial* lm = Lightmaps->AddBitmapMaterial("lm", texel);
  // Linear filtering reads the base level only, so the texture does not depend on mipmaps.
  lm->Material().GetTexture()->SetMinFilter(miLinear);
  TKVRBaseMesh* mesh = AddMesh();
  mesh->SetMaterialLibrary(Library.get());
  mesh->SetLightmapLibrary(Lightmaps.get());
  auto* m = new TMeshObject(&mesh->MeshObjects());
  m->Layout = mlFaceGroups;
  AddSquare(*m, -1, 0);
  AddSquare(*m, 1, 0);
  // One coordinate for each of the eight positions, including the second square, so that its
  // missing lightmap can only be due to the slot number.
  for (int i = 0; i < 8; ++i) m->LightmapCoords.Add(0.5f, 0.5f);
  AddQuadGroup(*m, 0, "white")->LightmapSlot = 0;
  // A slot the library does not hold binds no lightmap.
  AddQuadGroup(*m, 4, "white")->LightmapSlot = 5;
  mesh->StructureChanged();
  Buffer->Render();
  // White times the texel gives the texel itself: 255 * 128 / 255 = 128 in red, and likewise 64
  // and 255. The second square follows in the same mesh and must stay white, so the first one's
  // lightmap may not carry over to it.
  ExpectColor(PixelOf({-1, 0, 0}), 128, 64, 255);
  ExpectColor(PixelOf({1, 0, 0}), 255, 255, 255);

}

TEST_F(MeshFrame, InvertedNormalsTurnTheWinding) {
  TKVRBaseMesh* mesh = AddMesh();
  mesh->Material()->SetMaterialOptions(MaterialOptionBit(moNoLighting));
  mesh->Material()->FrontProperties().Diffuse().SetColor({1, 1, 0, 1});
  // Culling is what makes the winding visible; without it the triangle would show from both sides
  // and the second check could not succeed.
  mesh->Material()->SetFaceCulling(fcCull);
  auto* m = new TMeshObject(&mesh->MeshObjects());
  m->Layout = mlTriangles;
  m->Positions.Add(-1, -1, 0);
  m->Positions.Add(1, -1, 0);
  m->Positions.Add(0, 1, 0);
  mesh->StructureChanged();
  Buffer->Render();
  ExpectColor(PixelOf({0, -0.5f, 0}), 255, 255, 0);
  // No StructureChanged() is needed here, since the mesh is drawn directly and the next frame
  // takes up the new orientation.
  mesh->SetNormalsOrientation(mnoInvert);
  Buffer->Render();
  EXPECT_TRUE(PixelOf({0, -0.5f, 0}).IsBackground()) << "the front face is now the other side";
}

TEST_F(MeshFrame, SimpleMeshDrawsItsStrip) {
  // The new mesh: one strip triangle over (1, 0, 0), (0, 1, 0), (0, 0, 1), black without colours.
  auto* mesh = Scene->Objects()->AddNewChild<TKVRMesh>();
  Buffer->Render();
  // The point lies on the triangle's plane, as its coordinates add up to 1. The next one adds up
  // to 1.6 and falls outside.
  ExpectColor(PixelOf({0.25f, 0.25f, 0.5f}), 0, 0, 0);
  EXPECT_TRUE(PixelOf({0.8f, 0.8f, 0}).IsBackground());

  // A lit square of four strip vertices whose colours become the material colours.
  auto* light = Scene->Objects()->AddNewChild<TKVRLightSource>();
  light->SetLightStyle(lsParallel);
  TKVRCoordinates d(nullptr, {0, 0, 1, 0}, csVector);
  light->SetSpotDirection(&d);
  TKVRColor white(nullptr);
  white.SetColor({1, 1, 1, 1});
  light->SetDiffuse(&white);
  mesh->Vertices().Clear();
  const TVector4f red{1, 0, 0, 1};
  // Strip order runs in a zigzag: lower left, lower right, upper left, upper right. Listing the
  // corners around the edge instead would not fill the square.
  for (const TAffineVector& p : {TAffineVector{-1, -1, 0}, TAffineVector{1, -1, 0}, TAffineVector{-1, 1, 0},
                                 TAffineVector{1, 1, 0}})
    mesh->Vertices().Add(p, {0, 0, 1}, red, {0, 0});
  mesh->SetVertexMode(vmVNC);
  Buffer->Render();
  // The lower left point lies in the strip's first triangle and the upper right one in its second,
  // so both have to be drawn and coloured.
  for (const TAffineVector& p : {TAffineVector{-0.8f, -0.8f, 0}, TAffineVector{0.8f, 0.8f, 0}}) {
    const TPixel px = PixelOf(p);
    EXPECT_GT(px.R, 200);
    EXPECT_EQ(px.G, 0);
    EXPECT_EQ(px.B, 0);
  }
  // Texture coordinates and positions read from the same 48-byte entries.
  mesh->SetVertexMode(vmVT);
  // Four vertices hold just one whole triangle in this mode. It is the lower left half of the
  // square, and the fourth vertex is left over.
  mesh->SetMode(mmTriangles);
  Buffer->Render();
  EXPECT_FALSE(PixelOf({-0.8f, -0.8f, 0}).IsBackground());
  EXPECT_TRUE(PixelOf({0.8f, 0.8f, 0}).IsBackground()) << "three vertices make one triangle";
}

TEST_F(MeshFrame, SeparateIndexListsLeftEmptyDrawLikeOneIndexList) {
  auto* light = Scene->Objects()->AddNewChild<TKVRLightSource>();
  light->SetLightStyle(lsParallel);
  TKVRCoordinates d(nullptr, {0.3f, 0.2f, 1, 0}, csVector);
  light->SetSpotDirection(&d);
  TKVRColor white(nullptr);
  white.SetColor({1, 1, 1, 1});
  light->SetDiffuse(&white);
  TKVRBaseMesh* mesh = AddMesh();
  auto* m = new TMeshObject(&mesh->MeshObjects());
  m->Layout = mlFaceGroups;
  AddSquare(*m, -1, 0);
  AddSquare(*m, 1, 0.5f);
  // Normals that differ per corner, so that a normal sent for the wrong vertex shows.
  for (int i = 0; i < 8; ++i) m->Normals[i] = AffineVectorNormalize({0.1f * i - 0.4f, 0.05f * i, 1});
  // Draws the mesh with the given group as its only one and returns the raw pixels. Primitive and
  // indices are set here, so two calls differ in nothing but the group's class.
  auto frame = [&](TFGVertexIndexList* group) {
    m->Groups.Clear();
    m->Groups.Add(group);
    group->SetOwner(&m->Groups);
    group->Primitive = fpTriangles;
    for (int32_t i : {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}) group->Indices.Add(i);
    mesh->StructureChanged();
    Buffer->Render();
    std::vector<uint8_t> pixels(kvrtest::kFrameSize * kvrtest::kFrameSize * 4);
    // Reading happens outside Render(), so the context must be made current first and let go
    // afterwards.
    Buffer->RenderingContext()->Activate();
    GL->glReadPixels(0, 0, kvrtest::kFrameSize, kvrtest::kFrameSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    Buffer->RenderingContext()->Deactivate();
    return pixels;
  };
  const std::vector<uint8_t> arrays = frame(new TFGVertexIndexList());
  // Lit, and not evenly: the normals reach the pixels.
  EXPECT_GT(PixelOf({-1, 0, 0}).R, 60);
  // Makes sure the shading varies over the picture. With even shading a normal taken from the
  // wrong vertex would leave the pixels equal and the comparison below would prove nothing.
  EXPECT_NE(PixelOf({-1.3f, -0.3f, 0}).R, PixelOf({1.3f, 0.8f, 0}).R);
  // Only the vertex indices are filled in this group. Its empty normal list has to fall back on
  // them, or the picture would differ from the first one.
  EXPECT_EQ(frame(new TFGVertexNormalTexIndexList()), arrays);
}

TEST_F(MeshFrame, FastMorphTargetDrawEqualsMorphThenDraw) {
  TMeshObjectList list;
  auto* m = new TMorphableMeshObject(&list);
  m->Layout = mlFaceGroups;
  // The object's own square reaches from -0.4 to 0.4, the target from -2 to 0 in x. So x = -1.5
  // shows only the target and x = 0.3 only the object, which the two pixel checks use.
  AddSquare(*m, 0, 0);
  auto* g = new TFGIndexTexCoordList(&m->Groups);
  for (int32_t i : {0, 1, 2, 0, 2, 3}) g->AddIndexTexCoord(i, 0, 0);
  auto* target = new TMeshMorphTarget(&m->MorphTargets);
  for (const TAffineVector& p : {TAffineVector{-2, -1, 0}, TAffineVector{0, -1, 0}, TAffineVector{0, 1, 0},
                                 TAffineVector{-2, 1, 0}})
    target->Positions.Add(p);
  bool fast = true;
  auto* draw = Scene->Objects()->AddNewChild<TKVRDirectOpenGL>();
  // Without a display list OnRender runs in every frame, so a change of the fast flag takes effect
  // at the next render.
  draw->SetUseBuildList(false);
  draw->OnRender = [&](TObject*, TRenderContextInfo& rci) {
    rci.GLStates->Disable(capLighting);
    GL->glColor4f(1, 1, 1, 1);
    if (fast) {
      list.DrawMorphTargetFast(rci, 0);
    } else {
      // This writes the target's shape into the object. The fast draw therefore has to come first:
      // afterwards object and target are alike, and the checks could no longer tell which of them
      // was drawn.
      list.MorphToAll(0);
      list.DrawAll(rci);
    }
  };
  auto frame = [&]() {
    Buffer->Render();
    std::vector<uint8_t> pixels(kvrtest::kFrameSize * kvrtest::kFrameSize * 4);
    Buffer->RenderingContext()->Activate();
    GL->glReadPixels(0, 0, kvrtest::kFrameSize, kvrtest::kFrameSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    Buffer->RenderingContext()->Deactivate();
    return pixels;
  };
  const std::vector<uint8_t> viaFast = frame();
  EXPECT_FALSE(PixelOf({-1.5f, 0, 0}).IsBackground()) << "the target's shape, not the object's";
  EXPECT_TRUE(PixelOf({0.3f, 0, 0}).IsBackground());
  fast = false;
  EXPECT_EQ(frame(), viaFast);

  // A target shorter than the indices need is refused; an unknown target draws nothing.
  fast = true;
  // The indices reach 3, but only positions 0 and 1 remain, so the draw has to refuse the target
  // as a whole.
  target->Positions.SetCount(2);
  frame();
  EXPECT_TRUE(PixelOf({-1.5f, 0, 0}).IsBackground());
  // The count goes back to four so that the index is the only thing wrong in the next draw: the
  // list has a single target, number 0.
  target->Positions.SetCount(4);
  draw->OnRender = [&](TObject*, TRenderContextInfo& rci) { list.DrawMorphTargetFast(rci, 1); };
  frame();
  EXPECT_TRUE(PixelOf({-1.5f, 0, 0}).IsBackground());
}

TEST_F(MeshFrame, DamagedIndicesDrawNothing) {
  TKVRBaseMesh* mesh = AddMesh();
  mesh->Material()->SetMaterialOptions(MaterialOptionBit(moNoLighting));
  auto* m = new TMeshObject(&mesh->MeshObjects());
  m->Layout = mlFaceGroups;
  AddSquare(*m, 0, 0);
  // Built in code, past the load checks: an index beyond the positions.
  AddQuadGroup(*m, 0, "")->Indices[3] = 4;
  auto* nt = new TFGVertexNormalTexIndexList(&m->Groups);
  // Index 9 lies beyond the four positions, and normal 7 beyond the four normals.
  nt->Indices.Add3(0, 1, 9);
  nt->NormalIndexList.Add3(0, 7, 1);
  m->TextureCoords.Add(0, 0, 0);
  mesh->StructureChanged();
  Buffer->Render();
  // The point lies inside the square and also inside triangle 0-1-2, so it would show even a group
  // drawn only in part.
  EXPECT_TRUE(PixelOf({0.2f, -0.2f, 0}).IsBackground());
  // Invisible mesh objects are not drawn either.
  m->Groups.Clear();
  AddQuadGroup(*m, 0, "");
  m->Visible = false;
  mesh->StructureChanged();
  Buffer->Render();
  EXPECT_TRUE(PixelOf({0.2f, -0.2f, 0}).IsBackground());
  // Switching the object back on is the only change before the last render, so the blank frame
  // above came from the flag and not from the geometry.
  m->Visible = true;
  Buffer->Render();
  EXPECT_FALSE(PixelOf({0.2f, -0.2f, 0}).IsBackground());
}

TEST_F(MeshFrame, BonesArePointsInTheirColoursJoinedByLines) {
  TSkeleton skeleton;
  auto* root = new TSkeletonBone(&skeleton.RootBones);
  root->BoneColor = 0xFF0000FFu;  // red in the low byte
  auto* child = new TSkeletonBone(root);
  // The number picks the bone's entry in the frame's lists, so the child takes the second
  // translation and the second rotation.
  child->BoneNumber = 1;
  child->BoneColor = 0xFF00FF00u;
  auto* frame = new TSkeletonFrame(&skeleton.FrameList);
  // The root sits at (-1, 0, 0). The child adds its own offset to that and ends at (-1, 1.5, 0),
  // where its green point is expected.
  frame->Translations.Add(-1, 0, 0);
  frame->Translations.Add(0, 1.5f, 0);  // relative to the root
  frame->EulerAngles.Add(0, 0, 0);
  frame->EulerAngles.Add(0, 0, 0);
  // The world matrices have to be ready before DrawBones() runs, as the child's place depends on
  // its parent's.
  skeleton.RootBones.PrepareWorldMatrices();
  // Both start with values the final checks reject, so a callback that never ran cannot pass.
  float after[4] = {};
  bool lightingAfter = true;
  auto* draw = Scene->Objects()->AddNewChild<TKVRDirectOpenGL>();
  draw->SetUseBuildList(false);
  draw->OnRender = [&](TObject*, TRenderContextInfo& rci) {
    rci.GLStates->Disable(capLighting);
    // Blue is neither bone's colour, so finding it again after the draw shows that the colour was
    // restored.
    GL->glColor4f(0, 0, 1, 1);
    skeleton.RootBones.DrawBones(rci);
    GL->glGetFloatv(GL_CURRENT_COLOR, after);
    lightingAfter = rci.GLStates->IsEnabled(capLighting);
  };
  Buffer->Render();
  ExpectColor(PixelOf({-1, 0, 0}), 255, 0, 0);
  ExpectColor(PixelOf({-1, 1.5f, 0}), 0, 255, 0);
  // The line from the parent to the child is drawn in the child's colour.
  const TAffineVector mid = ScreenOf({-1, 0.75f, 0});
  int green = 0;
  // The line may land one pixel to either side of the computed column, so three are searched.
  // Exactly one green pixel among them also shows that the line is one pixel wide.
  for (int dx = -1; dx <= 1; ++dx) {
    const TPixel p = PixelAt(int(mid.X) + dx, int(mid.Y));
    green += p.R == 0 && p.G == 255 && p.B == 0;
  }
  EXPECT_EQ(green, 1);
  EXPECT_TRUE(PixelOf({-0.5f, 0.75f, 0}).IsBackground());
  EXPECT_EQ(std::vector<float>(after, after + 4), (std::vector<float>{0, 0, 1, 1})) << "the colour is put back";
  EXPECT_FALSE(lightingAfter);
}

}  // namespace
