// The 3D Studio reader: smoothing groups, material groups and materials, hidden meshes, the
// chunk tree's own data, damaged files and every message of the reader.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/files/KVRBoundedReader.h"
#include "support/KVRLogCapture.h"
#include "core/rtl/RtlStream.h"
#include "models/File3DS.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRFile3DS.h"
#include "models/ModelChunks.h"
#include "models/ModelFiles.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"

namespace kvr {
namespace {

using namespace test::c3ds;
// Feeds small hand-built 3D Studio byte strings to the reader and checks what comes out. Most
// tests go through Load, which wraps the bytes in a stream named model.3ds, and then look at Mesh;
// TheChunkTree and parts of EveryMessage drive the reader classes directly to see the tree and the
// raw errors. Mesh and Library are shared by the loads of one test, so settings such as the
// normals' orientation last until they are set back. Library is destroyed before Mesh, so a test
// that attaches it detaches it with SetMaterialLibrary(nullptr) at its end.
struct Load3DS : ::testing::Test {
  TKVRBaseMesh Mesh;
  TKVRMaterialLibrary Library;

  void Load(const std::string& Bytes) {
    TStringStream stream(Bytes);
    Mesh.LoadFromStream("model.3ds", &stream);
  }
  TMeshObject& Object(int I = 0) { return *Mesh.MeshObjects().ItemAt(I); }
  TFGVertexIndexList& Group(int I, int M = 0) { return *dynamic_cast<TFGVertexIndexList*>(Object(M).Groups.GetItem(I)); }
};

TEST_F(Load3DS, SmoothingGroupsShareNormals) {
  struct TCase {
    const char* Name;
    // One mask for each face, in face order. An empty list leaves the smoothing chunk out
    // altogether instead of writing an empty one.
    std::vector<uint32_t> Masks;
    int Vertices;
  };
  // The cube's 12 triangles have 36 corners. Without smoothing each corner is a vertex of its own;
  // with every face in group 1 the corners fall together on the 8 points. With six masks the first
  // six faces share 8 vertices and the other six add 6 * 3 = 18.
  const TCase cases[] = {{"no smoothing chunk", {}, 36}, {"group 1", std::vector<uint32_t>(12, 1), 8},
                         // Fewer masks than faces: the faces without one are in no group.
                         {"six masks", std::vector<uint32_t>(6, 1), 8 + 18}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Load(File(Named("cube", CubePoints() + FaceArray(CubeFaces(), c.Masks.empty() ? "" : Smooth(c.Masks)))));
    // One object on every pass also shows that a load replaces what the last one left in Mesh.
    ASSERT_EQ(Mesh.MeshObjects().Count(), 1);
    EXPECT_EQ(Object().MeshName, "cube");
    EXPECT_EQ(Object().Positions.Count(), c.Vertices);
    EXPECT_EQ(Object().Normals.Count(), c.Vertices);
    // Sharing lowers the number of vertices, not of corners: 12 faces * 3 indices stay 36 in each
    // case.
    EXPECT_EQ(Group(0).Indices.Count(), 36);
    EXPECT_EQ(Group(0).GroupMaterialName, "");
  }
  // Without smoothing each corner has its face's normal; in group 1 a corner's normal points away
  // from the centre along the vertex's diagonal.
  Load(File(Named("cube", CubePoints() + FaceArray(CubeFaces()))));
  // This refers into the object of the current load, so it is read before the next Load replaces
  // that object.
  const TIntegerList& ix = Group(0).Indices;
  EXPECT_EQ(Object().Normals[ix[0]], (TAffineVector{0, 0, 1}));
  // Three indices belong to each face, so 6 * 3 + 1 = 19 is the second corner of face 6.
  EXPECT_EQ(Object().Normals[ix[6 * 3 + 1]], (TAffineVector{1, 0, 0}));
  Load(File(Named("cube", CubePoints() + FaceArray(CubeFaces(), Smooth(std::vector<uint32_t>(12, 1))))));
  const TAffineVector n = Object().Normals[6];
  EXPECT_NEAR(n.X, 1 / std::sqrt(3.0f), 1e-5);
  EXPECT_NEAR(n.Y, 1 / std::sqrt(3.0f), 1e-5);
  EXPECT_NEAR(n.Z, 1 / std::sqrt(3.0f), 1e-5);
  // Inverted, the same faces give the opposite normals in the same order.
  Mesh.SetNormalsOrientation(mnoInvert);
  Load(File(Named("cube", CubePoints() + FaceArray(CubeFaces()))));
  EXPECT_EQ(Object().Normals[Group(0).Indices[0]], (TAffineVector{0, 0, -1}));
  // Checks the corner order next to the normal: turning the normals must leave the index list
  // alone.
  EXPECT_EQ(Group(0).Indices[1], 5);
  Mesh.SetNormalsOrientation(mnoDefault);
}

TEST_F(Load3DS, LowestSetBitDecidesSharing) {
  // Two triangles of a folded quad sharing the edge 1-2.
  const std::string points = Points({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1});
  // The first triangle's mask 0x6 has bits 1 and 2, so bit 1 counts. 0x2 has the same lowest bit
  // and the edge is shared: 4 vertices. 0x4 overlaps 0x6 but its lowest bit is 2, so both edge
  // points are doubled: 4 + 2 = 6. A mask of 0 shares with nothing.
  for (const auto& [second, vertices] : std::vector<std::pair<uint32_t, int>>{{0x2, 4}, {0x4, 6}, {0x0, 6}}) {
    SCOPED_TRACE(second);
    Load(File(Named("q", points + FaceArray({{0, 1, 2}, {2, 1, 3}}, Smooth({0x6, second})))));
    EXPECT_EQ(Object().Positions.Count(), vertices);
  }
}

TEST_F(Load3DS, HiddenAndTooSmallMeshesAreSkipped) {
  // The first mesh is complete but carries the 0x4010 chunk, the second has two points and no
  // faces, so each is dropped for a reason of its own.
  Load(File(Named("hidden", CubePoints() + FaceArray(CubeFaces()), Chunk(0x4010, "")) +
            Named("line", Points({0, 0, 0, 1, 0, 0})) + Named("shown", CubePoints() + FaceArray(CubeFaces()))));
  ASSERT_EQ(Mesh.MeshObjects().Count(), 1);
  EXPECT_EQ(Object().MeshName, "shown");
  // A file of another kind gives nothing and no error.
  Load(Chunk(0x1234, Chunk(0x3D3D, Named("x", CubePoints()))));
  // Zero also means that the mesh named shown from the load before is gone.
  EXPECT_EQ(Mesh.MeshObjects().Count(), 0);
  // The project root reads as the mesh root does.
  Load(File(Named("p", CubePoints() + FaceArray(CubeFaces())), 0xC23D));
  EXPECT_EQ(Mesh.MeshObjects().Count(), 1);
}

TEST_F(Load3DS, MaterialsBecomeLibraryMaterials) {
  test::TModelFolder folder;
  folder.WriteImage("maps/brick.tga", 2, 2, 0xFFFF0000u);
  Mesh.SetMaterialLibrary(&Library);
  Mesh.IgnoreMissingTextures = true;
  kvrtest::TLogCapture log;
  // Diffuse gets two colours to see which one counts. The 0x8000 and 0xA082 chunks must be passed
  // over without an error, unlike the unknown 0x1234 that EveryMessage puts in a material. Far
  // names a texture outside the folder and Blank one made of spaces.
  const std::string materials =
      Material("Shiny", Chunk(0xA010, Color24(51, 102, 153)) + Chunk(0xA020, Color24(255, 0, 0) + ColorF(0, 0.5f, 0)) +
                            Chunk(0xA030, ColorF(1, 1, 1)) + Chunk(0xA040, IntPercent(25)) +
                            Chunk(0xA041, FloatPercent(0.5f)) + Chunk(0xA200, Chunk(0xA300, Name("maps/brick.tga"))) +
                            Chunk(0x8000, "xdata") + Chunk(0xA082, "")) +
      Material("Far", Chunk(0xA200, Chunk(0xA300, Name("../../x.tga")))) +
      Material("Blank", Chunk(0xA200, Chunk(0xA300, Name("   "))));
  // The group says shiny where the material says Shiny, so the match must ignore case.
  Load(File(materials + Named("m", CubePoints() + FaceArray(CubeFaces(), MatGroup("shiny", {0, 1, 2}) +
                                                                          MatGroup("Far", {3}) + MatGroup("Blank", {4}) +
                                                                          MatGroup("none", {5})))));
  // One group for each of the four material groups, in file order. Faces 6 to 11 are in none of
  // them and do not add a fifth.
  ASSERT_EQ(Object().Groups.Count(), 4);
  EXPECT_EQ(Group(0).GroupMaterialName, "shiny");
  EXPECT_EQ(Group(0).Indices.Count(), 9);
  // A group naming a material the file lacks draws with none.
  EXPECT_EQ(Group(3).GroupMaterialName, "");
  TKVRLibMaterial* shiny = Library.LibMaterialByName("shiny");
  ASSERT_NE(shiny, nullptr);
  TKVRFaceProperties& front = shiny->Material().FrontProperties();
  // Bytes become fractions of 255: 51 / 255 = 0.2, 102 / 255 = 0.4 and 153 / 255 = 0.6.
  EXPECT_EQ(front.Ambient().Color(), (TVector4f{0.2f, 0.4f, 0.6f, 1}));
  // The float colour that follows the red byte colour wins.
  EXPECT_EQ(front.Diffuse().Color(), (TVector4f{0, 0.5f, 0, 1}));
  // White scaled by 1 - 0.25, from the 25 percent of 0xA040; the alpha is scaled too.
  EXPECT_EQ(front.Specular().Color(), (TVector4f{0.75f, 0.75f, 0.75f, 0.75f}));
  // Half of 128, from the 0.5 in 0xA041.
  EXPECT_EQ(front.Shininess(), 64);
  EXPECT_TRUE(shiny->Material().Texture().Enabled());
  EXPECT_EQ(shiny->Material().Texture().TextureMode(), tmModulate);
  EXPECT_EQ(log.CountMessage("ConfineFileName: refused (climbs out of its folder): ../../x.tga"), 1);
  EXPECT_FALSE(Library.LibMaterialByName("Far")->Material().Texture().Enabled());
  EXPECT_FALSE(Library.LibMaterialByName("Blank")->Material().Texture().Enabled());
  // Far and Blank are added although their textures are not loaded, while the unknown name none
  // adds nothing.
  EXPECT_EQ(Library.Materials().Count(), 3);
  // Without a library every group's material name is empty.
  Mesh.SetMaterialLibrary(nullptr);
  Load(File(materials + Named("m", CubePoints() + FaceArray(CubeFaces(), MatGroup("shiny", {0})))));
  EXPECT_EQ(Group(0).GroupMaterialName, "");
}

TEST_F(Load3DS, TextureVerticesAndNames) {
  // A count of 2, then the pairs (0.5, 0.25) and (1, 1), for a cube of 8 points.
  std::string tex = U16(2) + F32(0.5f) + F32(0.25f) + F32(1) + F32(1);
  Load(File(Named(std::string(300, 'n'), CubePoints() + Chunk(0x4140, tex) + FaceArray(CubeFaces()))));
  EXPECT_EQ(Object().MeshName, std::string(255, 'n'));
  // Vertices added for unshared corners get a texture coordinate as well, hence 36 and not 8.
  ASSERT_EQ(Object().TextureCoords.Count(), 36);
  EXPECT_EQ(Object().TextureCoords[0], (TAffineVector{0.5f, 0.25f, 0}));
  // Vertices beyond the texture vertices read (0, 0).
  EXPECT_EQ(Object().TextureCoords[7], (TAffineVector{0, 0, 0}));
}

TEST_F(Load3DS, TheChunkTree) {
  // Own data stepped over by identifier; the keyframer's parent names; XDATA entries.
  const std::string xdata = Chunk(0x8000, Chunk(0x8001, Chunk(0x8002, "ab") + U16(0x8003) + U32(1000) +
                                                            Chunk(0x8004, "c") + Chunk(0x7777, "") + Chunk(0x8005, "")));
  // Builds one keyframer node: its number, its name with two zero words and the parent's number,
  // and an instance name if there is one. A parent of -1 is written as 0xFFFF.
  auto node = [](int Id, const std::string& NodeName, int Parent, const std::string& Instance) {
    std::string body = Chunk(0xB030, U16(Id)) + Chunk(0xB010, Name(NodeName) + U16(0) + U16(0) + U16(Parent & 0xFFFF));
    if (!Instance.empty()) body += Chunk(0xB011, Name(Instance));
    return Chunk(0xB002, body);
  };
  std::string bytes = File(Named("box", CubePoints() + FaceArray(CubeFaces())) + xdata);
  const std::string kf = Chunk(0xB000, node(0, "box", -1, "a") + node(1, "lid", 0, ""));
  // The keyframer must lie inside the root, next to 0x3D3D. File has already closed the root, so
  // its 6-byte header is cut off and a new one written; bytes.size() still counts the old header,
  // which makes the new length right.
  bytes = U16(0x4D4D) + U32(static_cast<uint32_t>(bytes.size() + kf.size())) + bytes.substr(6) + kf;
  TStringStream stream(bytes);
  file3ds::TFile3DS file;
  file.LoadFromStream(stream);
  ASSERT_NE(file.Root(), nullptr);
  const file3ds::TChunk3DS* mdata = file.Root()->FindChild(0x3D3D);
  ASSERT_NE(mdata, nullptr);
  const file3ds::TChunk3DS* entry = mdata->FindChild(0x8000)->FindChild(0x8001);
  // 0x8003 runs past the entry and is dropped (reading goes on behind its header); 0x7777 ends
  // the entry.
  ASSERT_NE(entry, nullptr);
  std::vector<int> tags;
  for (const auto& c : entry->Children) tags.push_back(c->Tag);
  // The list is exact, so it also shows that 0x8005, behind the chunk that ends the entry, is not
  // read.
  EXPECT_EQ(tags, (std::vector<int>{0x8002, 0x8004}));
  const file3ds::TChunk3DS* tri = mdata->FindChild(0x4000)->FindChild(0x4100);
  ASSERT_NE(tri, nullptr);
  EXPECT_NE(tri->FindChild(0x4110), nullptr);
  // The points are the chunk's own data and must not be taken for child chunks.
  EXPECT_TRUE(tri->FindChild(0x4110)->Children.empty());
  const file3ds::TChunk3DS* lid = file.Root()->FindChild(0xB000)->Children[1].get();
  // The test's bytes hold no 0x80F0 chunk: the reader adds it to a node with a parent. Node 1
  // names parent 0, which is box with instance a, hence box.a below.
  const file3ds::TChunk3DS* parent = lid->FindChild(0x80F0);
  ASSERT_NE(parent, nullptr);
  TKVRBoundedReader r = file.ChunkReader(*parent);
  EXPECT_EQ(file3ds::ReadName3DS(r), "box.a");
  EXPECT_EQ(file.Objects().MeshCount(), 1);
  EXPECT_EQ(file.Materials().Count(), 0);
  // A loaded file without materials answers with null. EveryMessage shows the two cases that throw
  // instead: nothing loaded yet, and an index past a list that has entries.
  EXPECT_EQ(file.Materials().Material(0), nullptr);
}

TEST_F(Load3DS, EveryMessage) {
  const std::string invalid = file3ds::InvalidChunkMessage;
  const std::string cube = CubePoints() + FaceArray(CubeFaces());
  std::string deep = Chunk(0x4D4D, "");
  // With the innermost chunk and the root added in the case below, the tree is 72 levels deep.
  for (int i = 0; i < 70; ++i) deep = Chunk(0x3D3D, deep);
  struct TCase {
    const char* Name;
    std::string Bytes, Message;
  };
  std::string pastParent = File(Named("x", cube));
  // A header is a 2-byte identifier and a 4-byte length, low byte first. MDATA starts at 6, so 6 +
  // 3 is the second byte of its length, which becomes at least 0x7F00 = 32512.
  pastParent[6 + 3] = char(0x7F);  // MDATA's length beyond the root
  std::string shortChunk = File(Named("x", cube));
  // One less than the 6 bytes of the header itself.
  shortChunk[6 + 6 + 2] = 5;  // NAMED_OBJECT of length 5
  shortChunk[6 + 6 + 3] = shortChunk[6 + 6 + 4] = shortChunk[6 + 6 + 5] = 0;
  // Several cases sit just past the last good value: vertex 8 of points 0 to 7, face 1 of a single
  // face, a 12-byte root cut to 10 bytes.
  const TCase cases[] = {
      {"unknown material sub-chunk",
       File(Material("m", Chunk(0x1234, "")) + Named("x", CubePoints() + FaceArray(CubeFaces(), MatGroup("m", {0})))),
       invalid},
      {"child past its parent", pastParent, invalid},
      {"length below the header", shortChunk, invalid},
      {"nesting deeper than 64", Chunk(0x4D4D, deep), invalid},
      {"face beyond the vertices", File(Named("x", CubePoints() + FaceArray({{0, 1, 8}}))), invalid},
      {"material face beyond the faces", File(Named("x", CubePoints() + FaceArray({{0, 1, 2}}, MatGroup("m", {1})))),
       invalid},
      {"vertex count beyond the data", File(Named("x", Chunk(0x4110, U16(1000) + F32(1)))), invalid},
      {"face count beyond the data", File(Named("x", CubePoints() + Chunk(0x4120, U16(60000)))), invalid},
      {"own data beyond the chunk", File(Chunk(0xB008, "1234")), invalid},
      {"root past the stream", Chunk(0x4D4D, Chunk(0x3D3D, "")).substr(0, 10), invalid},
      {"mesh in a material library",
       Chunk(0x3DAA, Named("x", cube)),
       "The database passed as an argument is the wrong kind of\rdatabase for this function."},
      {"no direct triangle object", File(Chunk(0x4000, Name("x") + Chunk(0x4700, std::string(32, '\0') + Chunk(0x4100, cube)))),
       "The Name passed to the functions exists but is not the type of object asked for.\rFor example asking for a mesh "
       "object with the GetCameraByName3DS function."},
  };
  Mesh.SetMaterialLibrary(&Library);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The reader is used without Mesh.LoadFromStream, so the count checked after each case is what
    // the reader itself leaves behind.
    TKVR3DSVectorFile file(&Mesh);
    TStringStream stream(c.Bytes);
    try {
      file.LoadFromStream(&stream);
      ADD_FAILURE() << "no error";
    } catch (const E3DSError& e) {
      // The whole text is compared, including the \r inside the longer messages.
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(Mesh.MeshObjects().Count(), 0);
  }
  // A failure after a good mesh and its material takes both back.
  {
    TKVR3DSVectorFile file(&Mesh);
    // Mesh a and its material are read without trouble; b then fails on vertex 9 of 8.
    TStringStream stream(File(Material("good", "") + Named("a", cube + FaceArray({{0, 1, 2}}, MatGroup("good", {0}))) +
                              Named("b", CubePoints() + FaceArray({{0, 1, 9}}))));
    EXPECT_THROW(file.LoadFromStream(&stream), E3DSError);
    EXPECT_EQ(Mesh.MeshObjects().Count(), 0);
    EXPECT_EQ(Library.Materials().Count(), 0);
  }
  Mesh.SetMaterialLibrary(nullptr);
  // The lists' own messages.
  file3ds::TFile3DS file;
  EXPECT_THROW(
      try { file.Materials().Material(0); } catch (const E3DSError& e) {
        EXPECT_EQ(e.Message(), "The database passed as an argument has not be created yet.");
        // Thrown again so that EXPECT_THROW still sees the type after the text has been checked.
        throw;
      },
      E3DSError);
  TStringStream stream(File(Material("a", "") + Material("b", "")));
  file.LoadFromStream(stream);
  EXPECT_EQ(file.Materials().Count(), 2);
  // Asked for as B and found as b: this lookup ignores case too.
  EXPECT_EQ(file.Materials().MaterialByName("B")->Name, "b");
  // Two materials have the indices 0 and 1, so 2 is the first one out of range.
  EXPECT_THROW(
      try { file.Materials().Material(2); } catch (const E3DSError& e) {
        EXPECT_EQ(e.Message(), "Invalid index 2.");
        throw;
      },
      E3DSError);
}

}  // namespace
}  // namespace kvr
