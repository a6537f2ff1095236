// The model format registry, loading through it, the base mesh's geometry and the simple mesh
// and silhouette connectivities (without GL).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRMesh.h"
#include "models/KVRMeshObjects.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {
namespace {

using TLog = std::vector<std::string>;
// The loader creates the format objects itself, so the tests cannot hand them a log; they reach it
// through this pointer. It belongs to the running BaseMeshLoad fixture and is null outside those
// tests, which makes Note do nothing.
TLog* CurrentLog = nullptr;
void Note(const std::string& Line) {
  if (CurrentLog != nullptr) CurrentLog->push_back(Line);
}

// Formats of the tests: each builds its mesh from the stream's text, one number per position
// coordinate ("x y z x y z ..."), as one mesh object of triangles in one face group.
class TTextVectorFile : public TVectorFile {
  KVR_DATA_FILE_CLASS(TTextVectorFile)

 public:
  using TVectorFile::TVectorFile;
  // A stream that is not a string stream, or an empty text, still gives a mesh object with one
  // group, just without positions. Reading stops at the first word that is no number.
  void LoadFromStream(TStream* Stream) override {
    Note("load");
    TStringStream* text = dynamic_cast<TStringStream*>(Stream);
    // The constructor puts the object into the owner's list, which then holds it, so nothing is
    // deleted here. The face group below joins its mesh object in the same way.
    auto* mesh = new TMeshObject(&Owner()->MeshObjects());
    mesh->MeshName = "part";
    mesh->Layout = mlFaceGroups;
    std::vector<float> values;
    if (text != nullptr) {
      std::istringstream in(text->DataString());
      for (float v; in >> v;) values.push_back(v);
    }
    // One or two numbers left over at the end are dropped. Writing the bound as i + 2 < size()
    // also keeps an empty list from wrapping around, as size() - 2 would.
    for (size_t i = 0; i + 2 < values.size(); i += 3) mesh->Positions.Add(values[i], values[i + 1], values[i + 2]);
    auto* group = new TFGVertexIndexList(&mesh->Groups);
    // The indices run 0, 1, 2 and so on, one for each position. With three positions and Extra = 1
    // the last index is 3, which points at no position.
    group->Indices.AddSerie(0, 1, mesh->Positions.Count() + Extra);
  }
  // Loading appends a mesh object and leaves the others alone, so the same code serves for adding
  // data to a model.
  void LoadSecondaryFromStream(TStream* Stream) override { LoadFromStream(Stream); }
  // Indices the group holds beyond the positions read (a damaged file).
  int Extra = 0;
};

// Behaves exactly like its base. It exists so that the registry test can tell by type and class
// name which of two formats was found.
class TOtherVectorFile : public TTextVectorFile {
  KVR_DATA_FILE_CLASS(TOtherVectorFile)

 public:
  using TTextVectorFile::TTextVectorFile;
};

class TDamagedVectorFile : public TTextVectorFile {
  KVR_DATA_FILE_CLASS(TDamagedVectorFile)

 public:
  // One index too many is the smallest damage the loader has to notice: a single position "0 0 0"
  // gives the indices 0 and 1.
  explicit TDamagedVectorFile(TPersistent* Owner = nullptr) : TTextVectorFile(Owner) { Extra = 1; }
};

// A scene that notes its update bracket.
class TNotingScene : public TKVRSceneBase {
 public:
  using TKVRSceneBase::TKVRSceneBase;
  void AddLights(TKVRBaseSceneObject*) override {}
  void RemoveLights(TKVRBaseSceneObject*) override {}
  // The two calls are logged and do nothing else, which is enough to show whether a format's load
  // falls between them.
  void BeginUpdate() override { Note("begin update"); }
  void EndUpdate() override { Note("end update"); }
  void AdoptStreamedObject(TKVRBaseSceneObject*) override {}
};

// Each override logs first and then calls the base, so the mesh behaves as usual and the log shows
// the order in which the loader calls these steps.
class TNotingMesh : public TKVRBaseMesh {
 public:
  void PerformLoadScale() override {
    Note("scale");
    TKVRBaseMesh::PerformLoadScale();
  }
  void PerformAutoCentering() override {
    Note("center");
    TKVRBaseMesh::PerformAutoCentering();
  }
  void FinishLoading() override {
    Note("finish");
    TKVRBaseMesh::FinishLoading();
  }
};

class BaseMeshLoad : public ::testing::Test {
 protected:
  // The registry is global and outlives a single test, so the shared formats are registered once
  // for the whole suite.
  static void SetUpTestSuite() {
    RegisterVectorFileFormat<TTextVectorFile>("kvrtesta", "test text");
    RegisterVectorFileFormat<TDamagedVectorFile>("kvrtestbad", "damaged");
  }
  void SetUp() override { CurrentLog = &Log; }
  // The log is a member of the fixture and dies with it, so the pointer must be cleared before
  // that.
  void TearDown() override { CurrentLog = nullptr; }

  // The name is not opened as a file: its extension picks the format and the name appears in error
  // messages, while the data comes from Text.
  static void Load(TKVRBaseMesh& Mesh, const std::string& Name, const std::string& Text) {
    TStringStream stream(Text);
    Mesh.LoadFromStream(Name, &stream);
  }
  // Lays the positions out as x, y, z, x, y, z so that they compare with a plain list of numbers.
  static std::vector<float> Flat(const TAffineVectorList& l) {
    std::vector<float> r;
    for (int i = 0; i < l.Count(); ++i) r.insert(r.end(), {l[i].X, l[i].Y, l[i].Z});
    return r;
  }

  TLog Log;
};

TEST_F(BaseMeshLoad, RegistryFindsTheLastFormatOfAnExtensionWithoutRegardToCase) {
  RegisterVectorFileFormat<TTextVectorFile>("kvrobj", "first");
  RegisterVectorFileFormat<TOtherVectorFile>("KVROBJ", "second");
  // Both names registered above count as the same extension, so the later registration answers,
  // and a third spelling finds it too.
  const TVectorFileClass* found = GetVectorFileFormats().FindExt("KvrObj");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found->Type, typeid(TOtherVectorFile));
  EXPECT_EQ(found->ClassName, "TOtherVectorFile");
  EXPECT_NE(GetClass("TOtherVectorFile"), nullptr) << "registered by name as well";
  // The part after the last dot decides, whatever the path before it. FindExt answers an unknown
  // extension with null, while FindFromFileName raises.
  EXPECT_EQ(*GetVectorFileFormats().FindFromFileName("data\\models\\tree.KVRTESTA").Type, typeid(TTextVectorFile));
  EXPECT_EQ(GetVectorFileFormats().FindExt("kvrnone"), nullptr);

  struct TCase {
    const char* Name;
    const char* Message;
  };
  for (const TCase& c : {TCase{"noextension", "Unknown file extension (), maybe you forgot to add the support unit to "
                                              "your uses? (KVRFile?)"},
                         TCase{"a.b.xyz", "Unknown file extension (xyz), maybe you forgot to add the support unit to "
                                          "your uses? (KVRFileXYZ?)"}}) {
    SCOPED_TRACE(c.Name);
    // The message itself is compared, so the exception is caught here instead of being left to
    // EXPECT_THROW. The message repeats the extension as written and puts it in upper case in the
    // unit name; without a dot both places stay empty.
    try {
      GetVectorFileFormats().FindFromFileName(c.Name);
      ADD_FAILURE() << "no format";
    } catch (const EInvalidVectorFile& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST_F(BaseMeshLoad, LoadRunsTheFormatInTheUpdateBracketThenScalesCentresAndFinishes) {
  TNotingScene scene;
  TNotingMesh mesh;
  // Without a scene there would be no one to log the update bracket.
  mesh.SetScene(&scene);
  Load(mesh, "m.kvrtesta", "0 0 0  1 0 0  0 1 0");
  // Scaling and centring work on the positions just read, so they come after the format has run,
  // and finishing comes last, when the geometry is final.
  EXPECT_EQ(Log, (TLog{"begin update", "load", "end update", "scale", "center", "finish"}));
  ASSERT_EQ(mesh.MeshObjects().Count(), 1);
  EXPECT_EQ(mesh.MeshObjects().ItemAt(0)->Positions.Count(), 3);

  // Adding keeps what is there and neither scales nor centres.
  Log.clear();
  TStringStream more("5 5 5");
  mesh.AddDataFromStream("n.kvrtesta", &more);
  EXPECT_EQ(Log, (TLog{"begin update", "load", "end update", "finish"}));
  EXPECT_EQ(mesh.MeshObjects().Count(), 2);

  // An unknown extension raises after the model was cleared; an empty name does nothing.
  EXPECT_THROW(Load(mesh, "m.kvrnone", ""), EInvalidVectorFile);
  EXPECT_EQ(mesh.MeshObjects().Count(), 0);
  Load(mesh, "m.kvrtesta", "1 2 3");
  // Emptied after the good load, so that even a lone update bracket from the two calls with an
  // empty name would show.
  Log.clear();
  mesh.LoadFromFile("");
  Load(mesh, "", "4 5 6");
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Flat(mesh.MeshObjects().ItemAt(0)->Positions), (std::vector<float>{1, 2, 3}));
  // The mesh leaves the scene while both still exist.
  mesh.SetScene(nullptr);
}

TEST_F(BaseMeshLoad, DamagedFormatDataFailsTheLoadAndLeavesNothing) {
  TKVRBaseMesh mesh;
  Load(mesh, "good.kvrtesta", "0 0 0  1 0 0  0 1 0");
  // The text format makes no skeleton frames, so one is put in by hand to show that the failed
  // load leaves none behind either.
  mesh.Skeleton().FrameList.Add(new TSkeletonFrame());
  try {
    Load(mesh, "broken.kvrtestbad", "0 0 0  1 0 0  0 1 0");
    ADD_FAILURE() << "the index beyond the positions is refused";
  } catch (const EInvalidVectorFile& e) {
    // The message must name both the file and the mesh object, since a model may hold many
    // objects.
    EXPECT_NE(e.Message().find("broken.kvrtestbad"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("\"part\""), std::string::npos) << e.Message();
  }
  EXPECT_EQ(mesh.MeshObjects().Count(), 0);
  EXPECT_EQ(mesh.Skeleton().FrameList.Count(), 0);
  // Adding damaged data throws away what was there too: nothing half-checked stays.
  Load(mesh, "good.kvrtesta", "0 0 0  1 0 0  0 1 0");
  TStringStream bad("0 0 0");
  // The intact object from the load before goes as well, although only the added one has a bad
  // index.
  EXPECT_THROW(mesh.AddDataFromStream("x.kvrtestbad", &bad), EInvalidVectorFile);
  EXPECT_EQ(mesh.MeshObjects().Count(), 0);
}

TEST_F(BaseMeshLoad, LoadScaleAndAutoCentering) {
  struct TCase {
    TVector4f Scale;
    // A set of flags, one bit for each macXxx value, so several are joined with |.
    TMeshAutoCenterings Centering;
    std::vector<float> Expected;
  };
  const TCase cases[] = {
      {{1, 1, 1, 1}, 0, {2, 1, 0.1f, 6, 3, -0.3f}},
      {{1, 1, 2, 1}, 0, {2, 1, 0.2f, 6, 3, -0.6f}},
      // X from 2 to 6 moves by -4 on X only.
      {{1, 1, 1, 1}, 1u << macCenterX, {-2, 1, 0.1f, 2, 3, -0.3f}},
      {{1, 1, 1, 1}, (1u << macCenterX) | (1u << macCenterY), {-2, -1, 0.1f, 2, 1, -0.3f}},
      // The barycentre (4, 2, -0.1) goes to the origin whatever the axis flags say.
      {{1, 1, 1, 1}, (1u << macUseBarycenter) | (1u << macCenterX), {-2, -1, 0.2f, 2, 1, -0.2f}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Centering));
    TKVRBaseMesh mesh;
    // Scale and centring are applied during the load, so both have to be set before it. In the
    // second case Z is doubled, 0.1 to 0.2 and -0.3 to -0.6.
    mesh.LoadScale().SetAsVector(c.Scale);
    mesh.AutoCentering = c.Centering;
    Load(mesh, "m.kvrtesta", "2 1 0.1  6 3 -0.3");
    const std::vector<float> got = Flat(mesh.MeshObjects().ItemAt(0)->Positions);
    ASSERT_EQ(got.size(), c.Expected.size());
    // Scaling and moving round in single precision, hence the tolerance. The unit scale below is
    // compared exactly, because it must not touch the values.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.Expected[i], 1e-6f) << i;
  }
  // A unit scale leaves the positions bit-identical.
  TKVRBaseMesh mesh;
  Load(mesh, "m.kvrtesta", "0.1 0.2 0.30000001");
  EXPECT_EQ(Flat(mesh.MeshObjects().ItemAt(0)->Positions), (std::vector<float>{0.1f, 0.2f, 0.30000001f}));
  // Centering a mesh without positions moves nothing by a number that is none.
  TKVRBaseMesh empty;
  empty.AutoCentering = 7;
  Load(empty, "e.kvrtesta", "");
  empty.PerformAutoCentering();
  EXPECT_EQ(empty.MeshObjects().ItemAt(0)->Positions.Count(), 0);
}

TEST_F(BaseMeshLoad, DimensionsFollowTheBoundsAndStructureChanges) {
  TKVRBaseMesh mesh;
  TVector4f d;
  mesh.AxisAlignedDimensionsUnscaled(d);
  EXPECT_EQ(d.X, 1e30f) << "no mesh objects";
  Load(mesh, "m.kvrtesta", "-3 1 0  2 -4 0.5");
  mesh.AxisAlignedDimensionsUnscaled(d);
  // The dimensions are half sizes measured from the mesh's origin, the largest absolute coordinate
  // on each axis: for X the larger of 3 and 2, for Y the larger of 1 and 4.
  EXPECT_EQ(d.X, 3);
  EXPECT_EQ(d.Y, 4);
  EXPECT_EQ(d.Z, 0.5f);
  // Writing to a position directly does not reach the cached dimensions. Code that edits positions
  // has to cause a structure change, as the next call does, or it keeps reading the old size.
  mesh.MeshObjects().ItemAt(0)->Positions[0].X = -7;
  mesh.AxisAlignedDimensionsUnscaled(d);
  EXPECT_EQ(d.X, 3) << "cached";
  mesh.SetNormalsOrientation(mnoInvert);
  mesh.AxisAlignedDimensionsUnscaled(d);
  EXPECT_EQ(d.X, 7) << "a changed orientation is a structure change";
}

TEST_F(BaseMeshLoad, RayCastFindsTheNearestHit) {
  TKVRBaseMesh mesh;
  // Two triangles across the Z axis at z = 1 and z = 3.
  Load(mesh, "m.kvrtesta", "-1 -1 1  1 -1 1  0 1 1  -1 -1 3  1 -1 3  0 1 3");
  struct TCase {
    TVector4f Start, Direction;
    float HitZ;
  };
  // The first ray meets z = 3 before z = 1, and the second meets them the other way round. The
  // third starts between them and must ignore z = 3 behind it. Rays from both sides hit, so the
  // way a triangle is turned does not matter.
  for (const TCase& c : {TCase{{0, 0, 10, 1}, {0, 0, -1, 0}, 3}, TCase{{0, 0, -10, 1}, {0, 0, 1, 0}, 1},
                         TCase{{0, 0, 2, 1}, {0, 0, -1, 0}, 1}}) {
    SCOPED_TRACE(c.Start.Z);
    TVector4f point{}, normal{};
    ASSERT_TRUE(mesh.RayCastIntersect(c.Start, c.Direction, &point, &normal));
    EXPECT_NEAR(point.Z, c.HitZ, 1e-5f);
  }
  // The triangles now span X from 9 to 11, so the old ray misses them. The ray is given in
  // absolute space and so is the hit; the caller may pass null for a result it does not need.
  mesh.Position()->SetPoint(10, 0, 0);
  EXPECT_FALSE(mesh.RayCastIntersect({0, 0, 10, 1}, {0, 0, -1, 0}, nullptr, nullptr)) << "the mesh moved away";
  TVector4f point{};
  ASSERT_TRUE(mesh.RayCastIntersect({10, 0, 10, 1}, {0, 0, -1, 0}, &point, nullptr));
  EXPECT_NEAR(point.X, 10, 1e-5f) << "the hit in absolute space";
}

TEST_F(BaseMeshLoad, AssignCopiesTheModelAndSettings) {
  TKVRBaseMesh a, b;
  Load(a, "m.kvrtesta", "1 2 3  4 5 6  7 8 9");
  a.SetNormalsOrientation(mnoInvert);
  a.AutoCentering = 3;
  a.IgnoreMissingTextures = true;
  // Set after the load, so the positions of a are unscaled. Assign copies the scale as a setting
  // without applying it, and the positions of b equal those of a.
  a.LoadScale().SetAsVector({2, 2, 2, 1});
  auto* root = new TSkeletonBone(&a.Skeleton().RootBones);
  root->BoneName = "root";
  b.Assign(&a);
  ASSERT_EQ(b.MeshObjects().Count(), 1);
  EXPECT_EQ(Flat(b.MeshObjects().ItemAt(0)->Positions), Flat(a.MeshObjects().ItemAt(0)->Positions));
  EXPECT_EQ(b.NormalsOrientation(), mnoInvert);
  EXPECT_EQ(b.AutoCentering, 3);
  EXPECT_TRUE(b.IgnoreMissingTextures);
  EXPECT_EQ(b.LoadScale().X(), 2);
  ASSERT_NE(b.Skeleton().RootBones.BoneByName("root"), nullptr);
  // The bone must be a separate object, because each skeleton holds its own.
  EXPECT_NE(b.Skeleton().RootBones.BoneByName("root"), root) << "a copy";
}

TEST_F(BaseMeshLoad, SavingThroughAFormatWithoutWriterWritesNothing) {
  TKVRBaseMesh mesh;
  Load(mesh, "m.kvrtesta", "1 2 3");
  TStringStream out;
  // The text format has no writer, so the save ends quietly with an empty stream. An extension
  // without a format is an error, as it is when loading.
  mesh.SaveToStream("copy.kvrtesta", &out);
  EXPECT_TRUE(out.DataString().empty());
  EXPECT_THROW(mesh.SaveToStream("copy.kvrnone", &out), EInvalidVectorFile);
}

TEST_F(BaseMeshLoad, FreedLibrariesAreLetGo) {
  TKVRBaseMesh mesh;
  // Held by pointer so that each library can be destroyed while the mesh still uses it.
  auto materials = std::make_unique<TKVRMaterialLibrary>();
  auto lightmaps = std::make_unique<TKVRMaterialLibrary>();
  materials->Materials().Add()->SetName("stone");
  Load(mesh, "m.kvrtesta", "0 0 0  1 0 0  0 1 0");
  mesh.MeshObjects().ItemAt(0)->Groups.GetItem(0)->GroupMaterialName = "stone";
  mesh.SetMaterialLibrary(materials.get());
  mesh.SetLightmapLibrary(lightmaps.get());
  // Looks up each group's material name in the library and stores the entry found in the group.
  // That entry points into the library, so it must go when the library goes.
  mesh.PrepareMaterials();
  EXPECT_NE(mesh.MeshObjects().ItemAt(0)->Groups.GetItem(0)->MaterialEntry, nullptr);
  materials.reset();
  EXPECT_EQ(mesh.MaterialLibrary(), nullptr);
  EXPECT_FALSE(mesh.MaterialsPrepared());
  EXPECT_EQ(mesh.MeshObjects().ItemAt(0)->Groups.GetItem(0)->MaterialEntry, nullptr) << "no entry of a freed library";
  lightmaps.reset();
  EXPECT_EQ(mesh.LightmapLibrary(), nullptr);

  // One library for both uses: letting go of one use keeps the link for the other.
  auto both = std::make_unique<TKVRMaterialLibrary>();
  mesh.SetMaterialLibrary(both.get());
  mesh.SetLightmapLibrary(both.get());
  // The mesh must still hear of the library's end after this call. If the link were dropped with
  // the first use, LightmapLibrary would keep pointing at freed memory after the reset.
  mesh.SetMaterialLibrary(nullptr);
  both.reset();
  EXPECT_EQ(mesh.LightmapLibrary(), nullptr);
}

// ---- Simple mesh and vertex list ---------------------------------------------------------------

TEST(SimpleMesh, VerticesDimensionsAndCopies) {
  TKVRMesh mesh;
  EXPECT_EQ(mesh.Vertices().Count(), 3);
  EXPECT_EQ(mesh.Mode(), mmTriangleStrip);
  EXPECT_EQ(mesh.VertexMode(), vmVNCT);
  TVector4f d;
  mesh.AxisAlignedDimensionsUnscaled(d);
  // Half sizes again: the three default vertices reach 1 on each axis.
  EXPECT_EQ(std::vector<float>({d.X, d.Y, d.Z}), std::vector<float>({1, 1, 1}));
  mesh.Vertices().Clear();
  EXPECT_EQ(mesh.Vertices().Capacity(), 0);
  mesh.AxisAlignedDimensionsUnscaled(d);
  EXPECT_EQ(d.X, std::numeric_limits<float>::infinity()) << "no vertices; the clearing reached the cache";

  // Growth in steps of 256; the layout is texture coordinate, colour, normal, position.
  for (int i = 0; i < 257; ++i) mesh.Vertices().Add({float(i), 0, -2}, {0, 1, 0}, {1, 0, 0, 1}, {0.5f, 0.25f});
  // 257 vertices need a second step of 256, so there is room for 512.
  EXPECT_EQ(mesh.Vertices().Capacity(), 512);
  const float* first = &mesh.Vertices().FirstEntry()->TexCoord.S;
  // Add takes position, normal, colour, texture coordinate, but memory holds them the other way
  // round: 2 + 4 + 3 + 3 = 12 floats, or 48 bytes. Code that hands these arrays on by pointer and
  // stride depends on this layout.
  EXPECT_EQ(std::vector<float>(first, first + 12), (std::vector<float>{0.5f, 0.25f, 1, 0, 0, 1, 0, 1, 0, 0, 0, -2}));
  EXPECT_EQ(mesh.Vertices().FirstVertex() + 12, &mesh.Vertices()[1].Coord.X) << "48-byte entries";
  mesh.AxisAlignedDimensionsUnscaled(d);
  EXPECT_EQ(std::vector<float>({d.X, d.Y, d.Z}), std::vector<float>({256, 0, 2}));

  TKVRMesh copy;
  // Set to another mode first, so that the triangle strip found afterwards must come from Assign.
  copy.SetMode(mmQuads);
  copy.Assign(&mesh);
  EXPECT_EQ(copy.Vertices().Count(), 257);
  // The copy takes just the room it needs, not a multiple of 256.
  EXPECT_EQ(copy.Vertices().Capacity(), 257);
  EXPECT_EQ(copy.Mode(), mmTriangleStrip);
  copy.AxisAlignedDimensionsUnscaled(d);
  EXPECT_EQ(d.X, 256);
}

// ---- Silhouette connectivity -------------------------------------------------------------------

// A unit cube of 8 shared corners, its 12 triangles turned outwards in one triangle group.
void BuildCube(TMeshObject& Mesh) {
  // The bits of i choose the corner: bit 0 for X, bit 1 for Y, bit 2 for Z. Corner 5 is (0.5,
  // -0.5, 0.5).
  for (int i = 0; i < 8; ++i) Mesh.Positions.Add(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
  Mesh.Layout = mlFaceGroups;
  auto* g = new TFGVertexIndexList(&Mesh.Groups);
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    // Each face is cut along the diagonal from its first to its third corner. The corner order
    // decides which side is outside: 0, 2, 3 has its normal towards -Z, away from the centre.
    g->Indices.Add3(q[0], q[1], q[2]);
    g->Indices.Add3(q[0], q[2], q[3]);
  }
}

TEST(Silhouette, CubeOutlineSeenFromAFaceAnEdgeAndACorner) {
  TKVRBaseMesh mesh;
  BuildCube(*new TMeshObject(&mesh.MeshObjects()));
  TKVRBaseMeshConnectivity connectivity(&mesh);
  EXPECT_EQ(connectivity.FaceCount(), 12);
  // Twelve triangles have 36 sides, and each edge is shared by two of them, which leaves 18.
  EXPECT_EQ(connectivity.EdgeCount(), 18) << "12 cube edges and 6 diagonals";
  struct TCase {
    TAffineVector Eye;
    int Edges, Caps;
  };
  // From in front of a face 2 triangles are seen, so 10 are turned away and the outline is a
  // square of 4 edges. Facing a cube edge, 4 are seen and 8 turned away; facing a corner, 6 and 6.
  // Both of those outlines have 6 edges.
  for (const TCase& c : {TCase{{0, 0, 10}, 4, 10}, TCase{{10, 10, 0}, 6, 8}, TCase{{10, 10, 10}, 6, 6}}) {
    SCOPED_TRACE(c.Edges);
    std::unique_ptr<TKVRSilhouette> s;
    connectivity.CreateSilhouette({c.Eye, {0, 0, 0}, false, true}, s);
    // Two indices an edge, and below three indices a cap triangle.
    EXPECT_EQ(s->EdgeIndices.Count(), 2 * c.Edges);
    EXPECT_EQ(s->CapIndices.Count(), 3 * c.Caps) << "the faces turned away";
    // The base mesh builds the same through a connectivity of its own.
    std::unique_ptr<TKVRSilhouette> own = mesh.GenerateSilhouette({c.Eye, {0, 0, 0}, false, false});
    EXPECT_EQ(own->EdgeIndices.Count(), 2 * c.Edges);
  }
  // The same silhouette filled twice holds only the second call's edges.
  std::unique_ptr<TKVRSilhouette> s;
  connectivity.CreateSilhouette({{10, 10, 10}, {0, 0, 0}, false, false}, s);
  TKVRSilhouette* first = s.get();
  // The silhouette object is reused when the caller passes one in, but its lists start empty: 4
  // edges give 8 indices, not 12 + 8.
  connectivity.CreateSilhouette({{0, 0, 10}, {0, 0, 0}, false, false}, s);
  EXPECT_EQ(s.get(), first);
  EXPECT_EQ(s->EdgeIndices.Count(), 8);
}

TEST(Silhouette, FacesComeFromTriangleStripAndFanGroupsOnly) {
  TMeshObject mesh;
  // The uneven Y values 0, 1, 4, 4, 1, 0 keep the points from all lying on one line.
  for (int i = 0; i < 6; ++i) mesh.Positions.Add(float(i), float(i * i % 5), 0);
  struct TCase {
    uint8_t Primitive;
    std::vector<int32_t> Indices;
    int Faces;
  };
  // Seven indices make two triangles and the leftover one is dropped. A strip or fan of n indices
  // gives n - 2 triangles, so 5 gives 3 and 4 gives 2. Quads give no faces at all.
  const TCase cases[] = {
      {fpQuads, {0, 1, 2, 3}, 0},
      {fpTriangles, {0, 1, 2, 3, 4, 5, 0}, 2},
      {fpFlatTriangles, {0, 1, 2}, 1},
      {fpStrip, {0, 1, 2, 3, 4}, 3},
      {fpFan, {0, 1, 2, 3}, 2},
      // A triangle with a corner outside the positions gives no face.
      {fpTriangles, {0, 1, 9, 2, 3, 4}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Primitive));
    // The mesh is shared by all cases, so the group of the case before must go first.
    mesh.Groups.Clear();
    auto* g = new TFGVertexIndexList(&mesh.Groups);
    g->Primitive = c.Primitive;
    for (int32_t i : c.Indices) g->Indices.Add(i);
    TFaceGroupConnectivity connectivity(&mesh, false);
    EXPECT_EQ(connectivity.FaceCount(), c.Faces);
    EXPECT_EQ(connectivity.Vertices().Count(), 6);
    // Clearing keeps the copied positions, so the connectivity can be rebuilt.
    connectivity.Clear();
    EXPECT_EQ(connectivity.Vertices().Count(), 6);
    connectivity.RebuildFaces();
    EXPECT_EQ(connectivity.FaceCount(), c.Faces);
  }
  // Built from the last case's group, whose one valid face is 2, 3, 4. The groups are then
  // replaced, and RebuildFaces has to read them afresh and drop that face, or it would stand first
  // in the list compared below.
  TFaceGroupConnectivity strip(&mesh, true);
  mesh.Groups.Clear();
  auto* g = new TFGVertexIndexList(&mesh.Groups);
  g->Primitive = fpStrip;
  // The indices 0, 1, 2, 3 make two strip triangles: 0, 1, 2 for j = 0, and 3, 2, 1 for j = 1.
  // Without the turn the second would face the other way, and its side towards the eye would be
  // judged wrongly.
  g->Indices.AddSerie(0, 1, 4);
  strip.RebuildFaces();
  // The odd strip triangle is turned: (j+2, j+1, j).
  EXPECT_EQ(std::vector<int32_t>(strip.FaceVertexIndices().List(), strip.FaceVertexIndices().List() + 6),
            (std::vector<int32_t>{0, 1, 2, 3, 2, 1}));
}

}  // namespace
}  // namespace kvr
