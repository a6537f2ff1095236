// The LightWave object reader: header, layers, polygons and their normals, surfaces as materials,
// reflection clips and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/KVRLogCapture.h"
#include "core/rtl/RtlStream.h"
#include "models/FileLWO.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRFileLWO.h"
#include "models/ModelChunks.h"
#include "models/ModelFiles.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"

namespace kvr {
namespace {

using namespace test::clwo;

// Builds LightWave objects chunk by chunk and checks the meshes and library materials made from
// them. Load wraps a body with Form and reads it as model.lwo; DamagedFiles also runs the reader
// directly to catch its errors. Chunk order in a body matters: polygons refer to the points before
// them, and surface tags to the polygons before them. Library is destroyed before Mesh, so tests
// that attach a library detach it at their end.
struct LoadLWO : ::testing::Test {
  TKVRBaseMesh Mesh;
  TKVRMaterialLibrary Library;

  void Load(const std::string& Body) {
    TStringStream stream(Form(Body));
    Mesh.LoadFromStream("model.lwo", &stream);
  }
  TMeshObject& Object(int I = 0) { return *Mesh.MeshObjects().ItemAt(I); }
  TFGVertexNormalTexIndexList& Group(int I, int M = 0) {
    return *dynamic_cast<TFGVertexNormalTexIndexList*>(Object(M).Groups.GetItem(I));
  }
  // The name must be in Library, since the material found is used without a check.
  TKVRFaceProperties& Front(const char* Name) { return Library.LibMaterialByName(Name)->Material().FrontProperties(); }
};

TEST_F(LoadLWO, PolygonsBecomeTrianglesWithCornerNormals) {
  // Each PTag pair is a polygon number and a tag number. All five polygons point to tag 0, skin.
  Load(Tags({"skin"}) + Surf("skin", "") + Layer("body") + QuadPoints() +
       Pols({{0, 1, 2, 3}, {0, 1, 2}, {3, 0}, {0}, {0, 1, 2, 3, 0}}) +
       PTag({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  ASSERT_EQ(Mesh.MeshObjects().Count(), 1);
  EXPECT_EQ(Object().MeshName, "body");
  // Polygons of one surface are gathered in one group, however many points they have.
  ASSERT_EQ(Object().Groups.Count(), 1);
  TFGVertexNormalTexIndexList& g = Group(0);
  EXPECT_EQ(g.GroupMaterialName, "skin");
  EXPECT_EQ(g.Primitive, fpTriangles);
  // Quad, triangle, and the two-point polygon as a degenerate triangle; one and five points draw
  // nothing.
  const std::vector<int32_t> expected{0, 1, 2, 0, 2, 3, 0, 1, 2, 3, 0, 3};
  // Six indices for the quad, cut into a fan from its first point (0, 1, 2 and 0, 2, 3), three for
  // the triangle and three for the two-point polygon, which closes on its first point as 3, 0, 3.
  ASSERT_EQ(g.Indices.Count(), 12);
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(g.Indices[k], expected[size_t(k)]);
    EXPECT_EQ(g.TexCoordIndexList[k], expected[size_t(k)]);
    // Positions and texture coordinates are shared by point, but each drawn corner has a normal of
    // its own, so the normal indices just count up.
    EXPECT_EQ(g.NormalIndexList[k], k);
  }
  EXPECT_EQ(Object().Normals.Count(), 12);
  EXPECT_EQ(Object().Normals[0], (TAffineVector{0, 0, 1}));
  // A two-point polygon's normal is its first point's position, normalised.
  EXPECT_EQ(Object().Normals[9], (TAffineVector{0, 1, 0}));
  // Without a TXUV map every texture coordinate is (0, 0, 0).
  ASSERT_EQ(Object().TextureCoords.Count(), 4);
  EXPECT_EQ(Object().TextureCoords[2], (TAffineVector{0, 0, 0}));
}

TEST_F(LoadLWO, TextureMapsAndLayers) {
  // Two values for each point. Point 2 gets (0.5, 0.25); point 9 does not exist among the layer's
  // 4 points, and its entry must do no harm.
  const std::string txuv = Chunk("VMAP", "TXUV" + U16(2) + Str("uv") + U16(2) + F32(0.5f) + F32(0.25f) + U16(9) +
                                             F32(1) + F32(1));
  // A map of another type with one value per point, which the reader has to step over to reach the
  // polygons behind it.
  const std::string other = Chunk("VMAP", "WGHT" + U16(1) + Str("w") + U16(1) + F32(0.75f));
  // Point and polygon numbers start again at 0 in each layer, so the last PTag means the triangle
  // of layer two.
  Load(Tags({"a"}) + Surf("a", "") + Layer("one") + QuadPoints() + txuv + other + Pols({{0, 1, 2}}) + PTag({{0, 0}}) +
       Layer("empty") + Layer("two") + Pnts({0, 0, 0, 0, 0, 1, 0, 1, 1}) + Pols({{0, 1, 2}}) + PTag({{0, 0}}));
  // The layer without points makes no mesh object.
  ASSERT_EQ(Mesh.MeshObjects().Count(), 2);
  EXPECT_EQ(Object(0).TextureCoords[2], (TAffineVector{0.5f, 0.25f, 0}));
  // A point the map does not mention keeps (0, 0, 0).
  EXPECT_EQ(Object(0).TextureCoords[0], (TAffineVector{0, 0, 0}));
  EXPECT_EQ(Object(1).MeshName, "two");
  // The cross product of the edges (0, 0, 1) and (0, 1, 1) from the first point is (-1, 0, 0).
  EXPECT_EQ(Object(1).Normals[0], (TAffineVector{-1, 0, 0}));
}

TEST_F(LoadLWO, SmoothingAngleOfEachPolygonsSurface) {
  // Two triangles folded by 90 degrees along the edge 1-2, one of each surface: only the smooth
  // one's corners on the edge take the other's normal.
  const std::string points = Pnts({0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1});
  // The angle is in radians, and the fold of 90 degrees is about 1.57: too much for 0, within 2.
  // The other surface has 3 in both passes, so the first pass also shows that a corner follows its
  // own polygon's surface and not its neighbour's.
  for (float angle : {0.0f, 2.0f}) {
    SCOPED_TRACE(angle);
    Load(Tags({"smooth", "flat"}) + Surf("smooth", Float("SMAN", angle)) + Surf("flat", Float("SMAN", 3)) +
         Layer("l") + points + Pols({{0, 1, 2}, {2, 1, 3}}) + PTag({{0, 0}, {1, 1}}));
    ASSERT_EQ(Object().Groups.Count(), 2);
    // Corner 1 of the first triangle is point 1, which lies on the fold.
    const TAffineVector n = Object().Normals[Group(0).NormalIndexList[1]];
    if (angle == 0) {
      EXPECT_EQ(n, (TAffineVector{0, 0, 1}));
    } else {
      // The face normals (0, 0, 1) and (-1, 0, 0) add up to (-1, 0, 1), which normalised is
      // (-0.707, 0, 0.707).
      EXPECT_NEAR(n.X, -std::sqrt(0.5f), 1e-6);
      EXPECT_NEAR(n.Z, std::sqrt(0.5f), 1e-6);
    }
    // The first corner of the smooth triangle lies on no other polygon.
    EXPECT_EQ(Object().Normals[Group(0).NormalIndexList[0]], (TAffineVector{0, 0, 1}));
  }
  // A file whose polygons have no surface loads; its polygons are not drawn.
  Load(Layer("l") + points + Pols({{0, 1, 2}}));
  // Groups are made per surface, so without any PTag there is none.
  EXPECT_EQ(Object().Groups.Count(), 0);
}

TEST_F(LoadLWO, SurfacesBecomeLibraryMaterials) {
  Mesh.SetMaterialLibrary(&Library);
  const std::string red = Sub("COLR", F32(1) + F32(0) + F32(0) + U16(0));
  // glass names base as its source before base appears in the file, so a source has to be found
  // regardless of order. paint comes twice with different DIFF values.
  Load(Tags({"paint", "glass", "base", "loop"}) +
       Surf("paint", red + Float("DIFF", 0.5f) + Float("LUMI", 0.25f) + Float("SPEC", 1) + Float("GLOS", 0.5f)) +
       Surf("glass", Float("DIFF", 0.5f) + Float("TRAN", 0.5f) + Word("SIDE", 3), "base") +
       Surf("base", Float("GLOS", 1)) + Surf("paint", Float("DIFF", 1)) + Surf("loop", "", "loop"));
  // Five surfaces but four names: the second paint adds no material.
  EXPECT_EQ(Library.Materials().Count(), 4);
  // Red times the first paint's DIFF of 0.5; the second paint's 1 does not replace it. The alpha
  // follows TRAN, which is 0 here, and does not show because the material is opaque.
  EXPECT_EQ(Front("paint").Diffuse().Color(), (TVector4f{0.5f, 0, 0, 0}));
  EXPECT_EQ(Front("paint").Emission().Color(), (TVector4f{0.25f, 0, 0, 1}));
  EXPECT_EQ(Front("paint").Specular().Color(), (TVector4f{1, 0, 0, 1}));
  EXPECT_EQ(Front("paint").Ambient().Color(), (TVector4f{0, 0, 0, 1}));
  // Fits 2 to the power 7 * GLOS: 2^3.5 is about 11.3, rounded to 11. With base's GLOS of 1 the
  // same rule gives the 128 of glass.
  EXPECT_EQ(Front("paint").Shininess(), 11);
  EXPECT_EQ(Library.LibMaterialByName("paint")->Material().BlendingMode(), bmOpaque);
  EXPECT_FALSE(Library.LibMaterialByName("paint")->Material().HasBackProperties());
  // Without COLR the colour is (0, 1, 2); GLOS comes from the source surface.
  EXPECT_EQ(Front("glass").Diffuse().Color(), (TVector4f{0, 0.5f, 1, 0.5f}));
  EXPECT_EQ(Front("glass").Shininess(), 128);
  TKVRMaterial& glass = Library.LibMaterialByName("glass")->Material();
  // TRAN above 0 turns blending on, and SIDE 3 gives the material its back properties.
  EXPECT_EQ(glass.BlendingMode(), bmTransparency);
  ASSERT_TRUE(glass.HasBackProperties());
  EXPECT_EQ(glass.BackProperties().Diffuse().Color(), (TVector4f{0, 0.5f, 1, 0.5f}));
  // A surface naming itself as its source ends its chain.
  EXPECT_EQ(Front("loop").Diffuse().Color(), (TVector4f{0, 0, 0, 0}));
  Mesh.SetMaterialLibrary(nullptr);
}

TEST_F(LoadLWO, ReflectionClips) {
  test::TModelFolder folder;
  folder.WriteImage("env/sky.tga", 2, 2, 0xFF0000FFu);
  Mesh.SetMaterialLibrary(&Library);
  Mesh.IgnoreMissingTextures = true;
  kvrtest::TLogCapture log;
  // A surface refers to a clip by this Index, not by the clip's place in the file.
  auto clip = [](int Index, const std::string& Name) { return Chunk("CLIP", U32(Index) + Sub("STIL", Str(Name))); };
  auto reflective = [](const std::string& Name, float Refl, int Image) {
    return Surf(Name, Float("REFL", Refl) + Word("RFOP", 2) + Word("RIMG", Image));
  };
  // chrome points to an image inside the folder, far to one outside it, tinted to a path with a
  // drive and none to a clip that does not exist. off has a valid clip but another RFOP.
  Load(clip(1, "env/sky.tga") + clip(2, "../../outside/sky.tga") + clip(3, "C:/art/env/sky.tga") +
       reflective("chrome", 100, 1) + reflective("tinted", 50, 3) + reflective("far", 50, 2) +
       reflective("none", 50, 7) + Surf("off", Float("REFL", 50) + Word("RFOP", 1) + Word("RIMG", 1)));
  TKVRLibMaterial* chrome = Library.LibMaterialByName("chrome");
  TKVRTexture& t = chrome->Material().Texture();
  EXPECT_TRUE(t.Enabled());
  EXPECT_EQ(t.MappingMode(), tmmCubeMapReflection);
  // Full reflection, REFL 100, replaces the surface colour; at 50 the texture is blended, as
  // checked for tinted below.
  EXPECT_EQ(t.TextureMode(), tmDecal);
  // The library texture is named REFL_ and the bare file name, without the env folder.
  EXPECT_EQ(chrome->Texture2Name(), "REFL_sky.tga");
  // A name of another machine's folders is found by its bare file name... when that file is
  // here: sky.tga is not, so nothing is loaded.
  EXPECT_FALSE(Library.LibMaterialByName("tinted")->Material().Texture().Enabled());
  folder.WriteImage("sky.tga", 2, 2, 0xFF0000FFu);
  // A fresh library, so that tinted is made anew now that sky.tga lies in the folder itself.
  TKVRMaterialLibrary second;
  Mesh.SetMaterialLibrary(&second);
  // Clip 3 now comes first, so tinted finds its image only if clips are matched by index.
  Load(clip(3, "C:/art/env/sky.tga") + clip(2, "../../outside/sky.tga") + reflective("tinted", 50, 3) +
       reflective("far", 50, 2));
  EXPECT_EQ(second.LibMaterialByName("tinted")->Material().Texture().TextureMode(), tmBlend);
  EXPECT_TRUE(second.LibMaterialByName("tinted")->Material().Texture().Enabled());
  // The file writes forward slashes and the message shows backslashes: the separators are changed
  // before the name is checked.
  EXPECT_GE(log.CountMessage("ConfineFileName: refused (climbs out of its folder): ..\\..\\outside\\sky.tga"), 1);
  EXPECT_GE(log.CountMessage("ConfineFileName: refused (drive name): C:\\art\\env\\sky.tga"), 1);
  // second is local and dies before Mesh, which must not keep pointing to it.
  Mesh.SetMaterialLibrary(nullptr);
}

TEST_F(LoadLWO, DamagedFiles) {
  struct TCase {
    const char* Name;
    std::string Bytes, Message;
  };
  const std::string layer = Layer("l") + QuadPoints();
  std::string truncated = Form(layer + Pols({{0, 1, 2}}));
  // POLS is the last chunk and holds 12 bytes: 4 for FACE, 2 for the point count and 3 * 2 for the
  // points. Cutting 3 bytes leaves its stated length too long.
  truncated.resize(truncated.size() - 3);
  std::string huge = Form(Layer("l"));
  // Added to the chunk's position in 32 bits, this length would wrap round to a small number and
  // seem to fit. The message must show it unsigned, as 4294967280.
  huge += "PNTS" + U32(0xFFFFFFF0u) + F32(0);
  // Identifiers are compared with case, so lwo2 is refused like LWOB. The polygon beyond its chunk
  // announces 3 points and gives 1, and sub-chunk DIFF announces 40 bytes and gives none.
  const TCase cases[] = {
      {"magic", Form(layer, "LWO2", "FORX"), "Invalid magic number. Not a valid Lightwave Object"},
      {"version", Form(layer, "LWOB"), "Only Version 6.0+ version objects are supported."},
      {"version case", Form(layer, "lwo2"), "Only Version 6.0+ version objects are supported."},
      {"short", "FO", "Invalid magic number. Not a valid Lightwave Object"},
      {"truncated chunk", truncated, "Damaged LightWave object: chunk POLS of 12 bytes beyond the file"},
      {"huge length", huge, "Damaged LightWave object: chunk PNTS of 4294967280 bytes beyond the file"},
      {"point beyond the points", Form(layer + Pols({{0, 1, 7}})), "Damaged LightWave object: point index 7 of 4 points"},
      {"polygons before points", Form(Layer("l") + Pols({{0, 1, 2}})), "Damaged LightWave object: point index 0 of 0 points"},
      {"polygon beyond its chunk", Form(layer + Chunk("POLS", "FACE" + U16(3) + U16(0))),
       "Damaged LightWave object: polygon beyond its chunk"},
      {"sub-chunk beyond its surface", Form(Chunk("SURF", Str("s") + Str("") + "DIFF" + U16(40))),
       "Damaged LightWave object: sub-chunk DIFF beyond its chunk"},
      {"short layer", Form(Chunk("LAYR", U16(1))), "Damaged LightWave object: chunk LAYR shorter than its data"},
      {"polygons shorter than their type", Form(layer + Chunk("POLS", "FA")),
       "Damaged LightWave object: chunk POLS shorter than its data"},
  };
  Mesh.SetMaterialLibrary(&Library);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKVRLWOVectorFile file(&Mesh);
    TStringStream stream(c.Bytes);
    try {
      file.LoadFromStream(&stream);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // Mesh and Library serve every case in turn, so anything a failed load left in them would show
    // here.
    EXPECT_EQ(Mesh.MeshObjects().Count(), 0);
    EXPECT_EQ(Library.Materials().Count(), 0);
  }
  // Chunks the reader cannot place are skipped: tags before any polygons, maps before any points,
  // a tag naming no surface.
  // A polygon of no points has no normal and draws nothing.
  Load(Tags({"a"}) + Surf("a", "") + layer + Pols({{}, {0, 1, 2}}) + PTag({{0, 0}, {1, 0}}));
  // The empty polygon still counts as polygon 0; otherwise the pair (1, 0) would miss the
  // triangle.
  EXPECT_EQ(Group(0).Indices.Count(), 3);
  // Polygon 0 gets the tag ghost, which has no surface, polygon 1 gets a, and polygon 9 does not
  // exist.
  Load(PTag({{0, 0}}) + Chunk("VMAP", "TXUV" + U16(2) + Str("uv") + U16(0) + F32(9) + F32(9)) + Tags({"a", "ghost"}) +
       Surf("a", "") + layer + Pols({{0, 1, 2}, {0, 2, 3}}) + PTag({{0, 1}, {1, 0}, {9, 0}}));
  ASSERT_EQ(Mesh.MeshObjects().Count(), 1);
  ASSERT_EQ(Object().Groups.Count(), 1);
  // Just the triangle of polygon 1 is left to draw.
  EXPECT_EQ(Group(0).Indices.Count(), 3);
  // The map gives point 0 the value (9, 9) but comes before any points, so nothing of it may reach
  // the mesh.
  EXPECT_EQ(Object().TextureCoords[0], (TAffineVector{0, 0, 0}));
  Mesh.SetMaterialLibrary(nullptr);
}

}  // namespace
}  // namespace kvr
