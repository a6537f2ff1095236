// The MD2, kvm and kvs readers, the kvm writer and the shared kvm reader, through the format
// registry of the base mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "ModelFixtures.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRFileKVM.h"
#include "models/KVRFileKVS.h"
#include "models/KVRFileMD2.h"
#include "models/KVRSkinnedMesh.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

using test::TBytes;

// A base mesh that hands its frame step to the formats it loads and saves through.
class TSteppedMesh : public TKVRBaseMesh {
 public:
  // Set it before loading or saving; 1 keeps every frame.
  int32_t Step = 1;
  void PrepareVectorFile(TVectorFile& File) override {
    // The base version runs first, so the test's step is the value that stands when the format
    // starts to work.
    TKVRBaseMesh::PrepareVectorFile(File);
    File.FrameStep = Step;
  }
  // Nothing is read from disk: the extension in Name picks the format and Bytes stands for the
  // file's content.
  void LoadBytes(const std::string& Name, const std::string& Bytes) {
    TStringStream s(Bytes);
    LoadFromStream(Name, &s);
  }
  // Name picks the writer by its extension. The result is an empty string when the writer refuses
  // the model.
  std::string SaveBytes(const std::string& Name) {
    TStringStream s;
    SaveToStream(Name, &s);
    return s.DataString();
  }
};

TMorphableMeshObject* Morph(TKVRBaseMesh& Mesh, int I = 0) {
  return dynamic_cast<TMorphableMeshObject*>(Mesh.MeshObjects().ItemAt(I));
}

TEST(ModelFormats, RegisteredByExtension) {
  // The upper-case "KVM" here and the lower-case "m.kvm" of the later tests must reach the same
  // format, so the lookup may not depend on case.
  for (const auto& [ext, cls] : {std::pair{"md2", "TKVRMD2VectorFile"}, std::pair{"KVM", "TKVRKVMVectorFile"},
                                 std::pair{"kvs", "TKVRKVSVectorFile"}}) {
    const TVectorFileClass* found = GetVectorFileFormats().FindExt(ext);
    ASSERT_NE(found, nullptr) << ext;
    EXPECT_EQ(found->ClassName, cls);
  }
  bool md2 = false;
  // Matches are gathered over the whole registry, which keeps the test independent of the order in
  // which formats were registered.
  for (int i = 0; i < GetVectorFileFormats().Count(); ++i)
    md2 |= GetVectorFileFormats().FormatAt(i)->Description == "MD2 files";
  EXPECT_TRUE(md2);
}

// ---- MD2 ---------------------------------------------------------------------------------------

TEST(ModelFormats, MD2ReversesCornersScalesTexelsAndDecodesFrames) {
  test::TMD2Fixture fx;
  TSteppedMesh mesh;
  mesh.Step = 2;  // MD2 keeps every frame
  mesh.LoadBytes("a.md2", fx.Write());
  ASSERT_EQ(mesh.MeshObjects().Count(), 1);
  TMorphableMeshObject* m = Morph(mesh);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Layout, mlFaceGroups);
  auto* g = dynamic_cast<TFGIndexTexCoordList*>(m->Groups.GetItem(0));
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->Indices.Count(), 6);
  // The first triangle's corners are 5, 6, 7 in the fixture. They come out as 7, 6, 5, and their
  // texture coordinates must be reversed with them.
  EXPECT_EQ(g->Indices[0], 7);
  EXPECT_EQ(g->Indices[1], 6);
  EXPECT_EQ(g->Indices[2], 5);
  // Corner 0 is file corner 2: texture coordinate 3 = (24, 12) texels on a 64 x 32 skin.
  EXPECT_FLOAT_EQ(g->GroupTexCoords[0].X, 24.0f / 64);
  // The vertical coordinate is negated as well as scaled: 12 / 32 gives -0.375.
  EXPECT_FLOAT_EQ(g->GroupTexCoords[0].Y, -(12.0f / 32));
  // Loaded corner 2 is file corner 0, which uses texture coordinate 1 = (8, 4) texels.
  EXPECT_FLOAT_EQ(g->GroupTexCoords[2].X, 8.0f / 64);
  // Both frames survive although the step is 2; a reader that honoured the step would leave one
  // target.
  ASSERT_EQ(m->MorphTargets.Count(), 2);
  EXPECT_EQ(m->MorphTargets.TargetAt(1)->MeshName, "1");
  // Vertex 3 of frame 1: bytes (3, 4, 6) x (1, 2, 0.5) + (1, 0, 0).
  const TAffineVector p = m->MorphTargets.TargetAt(1)->Positions[3];
  EXPECT_FLOAT_EQ(p.X, 4);
  EXPECT_FLOAT_EQ(p.Y, 8);
  EXPECT_FLOAT_EQ(p.Z, 3);
  // One normal per vertex is expected in a target, whatever the single normal byte of the stream's
  // vertices says.
  EXPECT_EQ(m->MorphTargets.TargetAt(0)->Normals.Count(), 8);
  // The object shows target 0.
  EXPECT_FLOAT_EQ(m->Positions[3].X, 3);
}

TEST(ModelFormats, MD2SkinOfNoSizeKeepsTexelCoordinates) {
  test::TMD2Fixture fx;
  // With a size of 0 there is nothing to divide by, so texture coordinate 3 stays (24, 12) texels;
  // the vertical sign is still flipped.
  fx.SkinWidth = 0;
  fx.SkinHeight = 0;
  TSteppedMesh mesh;
  mesh.LoadBytes("a.md2", fx.Write());
  auto* g = dynamic_cast<TFGIndexTexCoordList*>(Morph(mesh)->Groups.GetItem(0));
  EXPECT_FLOAT_EQ(g->GroupTexCoords[0].X, 24);
  EXPECT_FLOAT_EQ(g->GroupTexCoords[0].Y, -12);
}

TEST(ModelFormats, StreamWithoutFramesGivesTheFaceGroupAndNoTargets) {
  test::TMD2Fixture fx;
  fx.Frames = 0;
  // Without this the triangles would refer to vertices that no frame supplies, which is the
  // refused case further down.
  fx.Triangles.clear();
  TSteppedMesh mesh;
  mesh.LoadBytes("a.md2", fx.Write());
  TMorphableMeshObject* m = Morph(mesh);
  EXPECT_EQ(m->MorphTargets.Count(), 0);
  EXPECT_EQ(m->Positions.Count(), 0);
  EXPECT_EQ(m->Groups.Count(), 1);
  // Triangles without frames name positions the mesh object does not have: the load-time
  // index check refuses them.
  test::TMD2Fixture withTriangles;
  withTriangles.Frames = 0;
  // The header still announces 8 vertices, so indices 0 to 7 would pass a check against it. They
  // fail against the empty position list.
  EXPECT_THROW(mesh.LoadBytes("a.md2", withTriangles.Write()), EInvalidVectorFile);
  // The mesh held the model of the first load until here, so a refused load does not bring the
  // previous content back.
  EXPECT_EQ(mesh.MeshObjects().Count(), 0);
}

// ---- kvm ---------------------------------------------------------------------------------------

struct TRoundTrip {
  // Used for both saving and loading; the two must agree for the target count to survive.
  int32_t Step;
  bool Colors;
  // Expected target names after reading back, which are frame numbers: target t comes from frame t
  // x Step.
  std::vector<std::string> Names;
};

TEST(ModelFormats, KVMRoundTripsWithFrameSteps) {
  // Step 1 appears with and without colours, so a failure there can be told from one caused by the
  // step.
  const TRoundTrip cases[] = {{1, false, {"0", "1", "2"}}, {2, true, {"0", "2", "4"}}, {3, true, {"0", "3", "6"}},
                              {1, true, {"0", "1", "2"}}};
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.Step));
    TSteppedMesh source;
    source.Step = c.Step;
    test::BuildMorphModel(source, 3, c.Colors);
    const std::string bytes = source.SaveBytes("m.kvm");
    // Header: frame count = targets x step, frame size 16 + 16 x vertices.
    int32_t frames, frameSize;
    // Offsets 40 and 16 are the places where the MD2 header also keeps its frame count and frame
    // size. With step 2 the three targets give 6 frames, each of 16 + 16 x 4 = 80 bytes.
    std::memcpy(&frames, bytes.data() + 40, 4);
    std::memcpy(&frameSize, bytes.data() + 16, 4);
    EXPECT_EQ(frames, 3 * c.Step);
    EXPECT_EQ(frameSize, 16 + 16 * 4);
    EXPECT_EQ(bytes.compare(0, 4, "IDP2"), 0);

    TSteppedMesh back;
    // The same step undoes the widening of the save: of 6 frames, step 2 keeps 0, 2 and 4, which
    // are the three original targets.
    back.Step = c.Step;
    back.LoadBytes("m.kvm", bytes);
    TMorphableMeshObject* m = Morph(back);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->MorphTargets.Count(), 3);
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(m->MorphTargets.TargetAt(t)->MeshName, c.Names[static_cast<size_t>(t)]);
      // Target t was built with y = t, so this checks that the frame's content, not just its name,
      // belongs to the target.
      EXPECT_FLOAT_EQ(m->MorphTargets.TargetAt(t)->Positions[2].Y, static_cast<float>(t));
    }
    auto* g = dynamic_cast<TFGIndexTexCoordList*>(m->Groups.GetItem(0));
    // Corners are compared with the source's own, so whatever the stream does to corner order or
    // to the sign of texture coordinates has to cancel out over a save and a load.
    auto* src = dynamic_cast<TFGIndexTexCoordList*>(Morph(source)->Groups.GetItem(0));
    ASSERT_EQ(g->Indices.Count(), 6);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(g->Indices[k], src->Indices[k]);
      EXPECT_FLOAT_EQ(g->GroupTexCoords[k].X, src->GroupTexCoords[k].X);
      EXPECT_FLOAT_EQ(g->GroupTexCoords[k].Y, src->GroupTexCoords[k].Y);
    }
    ASSERT_EQ(m->VertexColors.Count(), c.Colors ? 4 : 0);
    if (c.Colors) {
      // Red is 0.25 x vertex number, so 0.75 at vertex 3 also shows that the colours kept their
      // order; alpha is the same for all vertices.
      EXPECT_FLOAT_EQ(m->VertexColors[3].X, 0.75f);
      EXPECT_FLOAT_EQ(m->VertexColors[3].W, 0.75f);
    }
  }
}

TEST(ModelFormats, KVMFiveFramesReadWithStepTwoKeepsThree) {
  TSteppedMesh source;
  // Saved with the default step of 1, so the stream holds exactly the five frames 0 to 4.
  test::BuildMorphModel(source, 5, false);
  const std::string bytes = source.SaveBytes("m.kvm");
  TSteppedMesh back;
  back.Step = 2;
  back.LoadBytes("m.kvm", bytes);
  // The count rounds up for kvm: frames 0, 2 and 4 are kept out of five. The kvs reader rounds
  // down, as its test with 10 frames and step 3 shows.
  ASSERT_EQ(Morph(back)->MorphTargets.Count(), 3);
  EXPECT_EQ(Morph(back)->MorphTargets.TargetAt(2)->MeshName, "4");
  EXPECT_FLOAT_EQ(Morph(back)->MorphTargets.TargetAt(2)->Positions[0].Y, 4);
}

TEST(ModelFormats, KVMSaveWritesNothingForModelsItsReaderWouldRefuse) {
  // Each builder fills an empty mesh with a model that has one defect, so a failing case points at
  // one check of the writer.
  const std::function<void(TKVRBaseMesh&)> cases[] = {
      [](TKVRBaseMesh&) {},                                              // no mesh object
      [](TKVRBaseMesh& m) { new TMeshObject(&m.MeshObjects()); },        // not morphable
      [](TKVRBaseMesh& m) {                                              // targets of two sizes
        // Target 0 keeps four positions and target 1 gets a fifth, while the header has room for
        // one vertex count and one frame size.
        test::BuildMorphModel(m, 2, false)->MorphTargets.TargetAt(1)->Positions.Add(9, 9, 9);
      },
      [](TKVRBaseMesh& m) {                                              // too many texture coordinates
        auto* g = dynamic_cast<TFGIndexTexCoordList*>(test::BuildMorphModel(m, 1, false)->Groups.GetItem(0));
        // Added to the six coordinates already there this makes 81926. The damaged streams below
        // show the reader refusing 81921.
        for (int i = 0; i < 81920; ++i) g->GroupTexCoords.Add(0, 0, 0);
      },
      [](TKVRBaseMesh& m) {                                              // a corner without vertex
        // The targets have vertices 0 to 3, so 4 is the first index out of range.
        dynamic_cast<TFGIndexTexCoordList*>(test::BuildMorphModel(m, 1, false)->Groups.GetItem(0))->Indices[1] = 4;
      },
      [](TKVRBaseMesh& m) {                                              // no group with own coordinates
        TMorphableMeshObject* o = test::BuildMorphModel(m, 1, false);
        o->Groups.Clear();
        // The replacement group holds vertex indices without texture coordinates of its own, so
        // the writer finds no group it can use.
        new TFGVertexIndexList(&o->Groups);
      },
  };
  int i = 0;
  for (const auto& build : cases) {
    SCOPED_TRACE(i++);
    TSteppedMesh mesh;
    build(mesh);
    // Empty means that not even a header went out, so the check must come before the first write.
    EXPECT_EQ(mesh.SaveBytes("m.kvm"), "");
  }
}

TEST(ModelFormats, KVMRefusedSaveKeepsTheOldFile) {
  test::TempDir dir;
  const std::string name = (dir.Path() / "keep.kvm").string();
  TSteppedMesh good;
  test::BuildMorphModel(good, 2, false);
  good.SaveToFile(name);
  const auto size = std::filesystem::file_size(name);
  // Guards the last comparison: if the good save had written nothing, both sizes would be 0 and
  // the test would pass for the wrong reason.
  ASSERT_GT(size, 0u);
  TSteppedMesh bad;
  test::BuildMorphModel(bad, 2, false)->MorphTargets.TargetAt(1)->Positions.Add(1, 1, 1);
  // Target 1 now has five positions against four in target 0. The refusal must come before the
  // existing file is opened for writing, or it would be left truncated.
  bad.SaveToFile(name);
  EXPECT_EQ(std::filesystem::file_size(name), size);
}

TEST(ModelFormats, KVMAddFramesReachesEveryMorphableMeshObject) {
  TSteppedMesh source;
  test::BuildMorphModel(source, 4, false);
  const std::string bytes = source.SaveBytes("m.kvm");
  TSteppedMesh mesh;
  mesh.LoadBytes("m.kvm", bytes);
  mesh.LoadBytes("n.kvm", bytes);  // replaces
  // Appended to the loaded object, so the mesh has two morphable objects of four targets each.
  test::BuildMorphModel(mesh, 4, false);
  ASSERT_EQ(mesh.MeshObjects().Count(), 2);
  TKVRKVMVectorFile file(&mesh);
  // Set by hand because this format object is made here and does not pass through
  // PrepareVectorFile.
  file.FrameStep = 2;
  TStringStream s(bytes);
  file.AddFramesFromStream(&s);
  for (int i = 0; i < 2; ++i) {
    TMorphableMeshObject* m = Morph(mesh, i);
    // Four targets were there, and step 2 adds two of the stream's four frames.
    ASSERT_EQ(m->MorphTargets.Count(), 6);
    // Frames 0 and 2 of the stream, named after the list's cached target count.
    EXPECT_FLOAT_EQ(m->MorphTargets.TargetAt(5)->Positions[1].Y, 2);
    EXPECT_EQ(m->MorphTargets.TargetAt(4)->MeshName, "4");
    // Added targets need normals just as loaded ones do, one for each of the four vertices.
    EXPECT_EQ(m->MorphTargets.TargetAt(5)->Normals.Count(), 4);
  }
}

TEST(ModelFormats, SharedKVMReaderGrowsAndDropsStaleColours) {
  TSteppedMesh coloured, plain;
  test::BuildMorphModel(coloured, 3, true);
  test::BuildMorphModel(plain, 1, false);
  const std::string withColours = coloured.SaveBytes("c.kvm");
  const std::string without = plain.SaveBytes("p.kvm");
  // This switch is global and outlives the meshes, so the test turns it off and frees the reader
  // at the end to leave later tests unaffected.
  SetResourceExtKVMFileEnable(true);
  TSteppedMesh a, b;
  // The larger, coloured stream goes first on purpose: the second load then meets a block that is
  // already big enough and still holds old colours.
  a.LoadBytes("c.kvm", withColours);
  ASSERT_NE(SharedKVMReader(), nullptr);
  const size_t block = SharedKVMReader()->BlockSize();
  b.LoadBytes("p.kvm", without);
  EXPECT_EQ(Morph(a)->VertexColors.Count(), 4);
  // The second stream has no colours, so any found here would be left over from the first one.
  EXPECT_EQ(Morph(b)->VertexColors.Count(), 0);
  EXPECT_EQ(SharedKVMReader()->BlockSize(), block);  // the larger block is kept
  SetResourceExtKVMFileEnable(false);
  // Turning the switch off does not release the reader; that takes the separate call below.
  EXPECT_NE(SharedKVMReader(), nullptr);
  FreeSharedKVMReader();
  EXPECT_EQ(SharedKVMReader(), nullptr);
}

// ---- kvs ---------------------------------------------------------------------------------------

TSkinnedMeshObject* Skinned(TKVRBaseMesh& Mesh) {
  // Gives null when the first object is not a skinned one.
  return dynamic_cast<TSkinnedMeshObject*>(Mesh.MeshObjects().ItemAt(0));
}

TEST(ModelFormats, KVSSortsAndNormalisesWeights) {
  test::TKVSFixture fx;
  fx.Bones = 4;
  // Vertex 0 is unsorted with a sum of 0.8, vertex 1 has a tie, vertex 2 has no pairs and vertex 3
  // has weights that sum to 0.
  fx.Weights = {{{3, 0.2f}, {1, 0.6f}}, {{0, 0.2f}, {1, 0.2f}, {2, 0.6f}}, {}, {{2, 0}, {3, 0}}};
  TSteppedMesh mesh;
  mesh.LoadBytes("s.kvs", fx.Write());
  TSkinnedMeshObject* m = Skinned(mesh);
  ASSERT_NE(m, nullptr);
  // The vertices have 2, 3, 0 and 2 pairs; the largest count sets the slots for all of them.
  ASSERT_EQ(m->WeightsPerVertex(), 3);
  ASSERT_EQ(m->WeightCount(), 4);
  struct TSlot {
    int32_t Bone;
    float Weight;
  };
  // Slots run from the heaviest weight down, scaled to a sum of 1: 0.6 / 0.8 = 0.75 and 0.2 / 0.8
  // = 0.25. Of the equal weights of vertex 1 the later pair, bone 1, comes before bone 0. Unused
  // slots hold bone -1 with weight 0.
  const TSlot expected[4][3] = {{{1, 0.75f}, {3, 0.25f}, {-1, 0}},
                                {{2, 0.6f}, {1, 0.2f}, {0, 0.2f}},
                                {{-1, 0}, {-1, 0}, {-1, 0}},
                                {{2, 0}, {3, 0}, {-1, 0}}};  // a sum of 0 keeps the weights
  for (int v = 0; v < 4; ++v)
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(std::to_string(v) + "/" + std::to_string(s));
      EXPECT_EQ(m->Weight(v, s).BoneID, expected[v][s].Bone);
      EXPECT_NEAR(m->Weight(v, s).Weight, expected[v][s].Weight, 1e-6f);
      // Dividing the zero weights of vertex 3 by their sum would give 0 / 0, which is not a
      // number.
      EXPECT_FALSE(std::isnan(m->Weight(v, s).Weight));
    }
}

TEST(ModelFormats, KVSFillsGeometryAndKeepsEveryStepthFrame) {
  test::TKVSFixture fx;
  fx.Frames = 10;
  TSteppedMesh mesh;
  mesh.Step = 3;
  mesh.LoadBytes("s.kvs", fx.Write());
  TSkinnedMeshObject* m = Skinned(mesh);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Layout, mlFaceGroups);
  EXPECT_EQ(m->Positions.Count(), 4);
  EXPECT_EQ(m->Normals.Count(), 4);
  EXPECT_FLOAT_EQ(m->TextureCoords[1].X, 0.25f);
  // The stream holds 0.5; the vertical coordinate changes sign as in the MD2 reader.
  EXPECT_FLOAT_EQ(m->TextureCoords[1].Y, -0.5f);
  auto* g = dynamic_cast<TFGVertexNormalTexIndexList*>(m->Groups.GetItem(0));
  ASSERT_NE(g, nullptr);
  // Corner 3 opens the second triangle (2, 1, 3); reversed as in MD2 it would be 3.
  EXPECT_EQ(g->Indices[3], 2);  // corners keep the stream's order
  EXPECT_EQ(g->TexCoordIndexList.Count(), 6);
  // The object has a normal per vertex, but the group brings no separate indices for them.
  EXPECT_EQ(g->NormalIndexList.Count(), 0);
  // 10 / 3 rounds down to 3, so frame 9 is dropped although it is a multiple of the step.
  EXPECT_EQ(m->TrackFrameCount, 3);
  // The mesh list reports the bone track frames as its morph targets, although this object is
  // animated by bones.
  EXPECT_EQ(mesh.MeshObjects().MorphTargetCount(), 3);
  ASSERT_EQ(m->BoneTrackCount(), 2);
  TSkeletonFrame* track = m->BoneTracks.FrameAt(1);
  EXPECT_EQ(track->RotationKind, rkQuaternion);
  ASSERT_EQ(track->Translations.Count(), 3);
  // The fixture's default pose puts the frame number in x and the bone number in y.
  EXPECT_FLOAT_EQ(track->Translations[2].X, 6);  // frames 0, 3, 6
  EXPECT_FLOAT_EQ(track->Translations[2].Y, 1);
  const TQuaternion q = track->Orientations[0];
  // The imaginary parts are negated and the real part is kept, which gives the conjugate. The
  // length is kept too: (0.1, 0.2, 0.3, 0.9) is not of unit length, and scaling it would change
  // 0.9 to about 0.92.
  EXPECT_FLOAT_EQ(q.ImagX, -0.1f);
  EXPECT_FLOAT_EQ(q.ImagY, -0.2f);
  EXPECT_FLOAT_EQ(q.ImagZ, -0.3f);
  EXPECT_FLOAT_EQ(q.Real, 0.9f);
}

// ---- Damaged streams ---------------------------------------------------------------------------

enum TFailure { fInvalid, fShort };

struct TDamaged {
  const char* Name;
  // Just a name whose extension picks the reader; no such file exists.
  const char* File;
  // A function, so that the stream is built when its case runs and not while the table is set up.
  std::function<std::string()> Bytes;
  // fInvalid expects EInvalidVectorFile, for content that breaks a rule; fShort expects
  // EReadError, for a stream that ends before its counts are met.
  TFailure Failure;
};

// N must not exceed the length of S: the unsigned difference would wrap and the string would come
// back uncut.
std::string Cut(std::string S, size_t N) { return S.substr(0, S.size() - N); }
// Overwrites four bytes with V in little-endian order and leaves the length alone, so a header
// count can disagree with the data. MD2 and kvm headers have the frame size at 16, vertices at 24,
// texture coordinates at 28, triangles at 32 and frames at 40; kvs has frames at 0, bones at 8 and
// vertices at 12.
std::string Put(std::string S, size_t At, int32_t V) {
  return S.replace(At, 4, test::TBytes().I32(V).S);
}
// Two targets of four vertices and six corners, without colours; the offsets patched in the kvm
// cases rely on this model.
std::string KVMBytes() {
  TSteppedMesh m;
  test::BuildMorphModel(m, 2, false);
  return m.SaveBytes("m.kvm");
}

TEST(ModelFormats, DamagedStreamsAreRefusedAndLeaveNoMeshObject) {
  // Some cases aim at arithmetic. 0x40000000 kvm frames of 80 bytes multiply to exactly 0 in 32
  // bits, so a narrow product would miss the shortage. A kvs count of 0 frames or 0 bones makes
  // the track data empty whatever the other count is, so a length check cannot catch the huge one.
  // With 0 bones the weights must be given, since the fixture's default computes v % Bones.
  const TDamaged cases[] = {
      {"md2 header cut", "a.md2", [] { return test::TMD2Fixture().Write().substr(0, 40); }, fShort},
      {"md2 frames cut", "a.md2", [] { return Cut(test::TMD2Fixture().Write(), 1); }, fShort},
      {"md2 vertex index beyond", "a.md2", [] { test::TMD2Fixture f; f.Triangles[0][1] = 8; return f.Write(); }, fInvalid},
      {"md2 texture index negative", "a.md2", [] { test::TMD2Fixture f; f.Triangles[1][4] = -1; return f.Write(); }, fInvalid},
      {"md2 too many skins", "a.md2", [] { test::TMD2Fixture f; f.Skins = 33; return f.Write(); }, fInvalid},
      {"md2 negative triangles", "a.md2", [] { return Put(test::TMD2Fixture().Write(), 32, -1); }, fInvalid},
      {"md2 frame size too small", "a.md2", [] { return Put(test::TMD2Fixture().Write(), 16, 40); }, fInvalid},
      {"md2 too many texture coordinates", "a.md2", [] { return Put(test::TMD2Fixture().Write(), 28, 16385); }, fInvalid},
      {"kvm frames overflowing 32 bits", "m.kvm",
       [] { return Put(Put(KVMBytes(), 40, 0x40000000), 32, 0x7FFFFFFF); }, fShort},
      {"kvm too many texture coordinates", "m.kvm", [] { return Put(KVMBytes(), 28, 81921); }, fInvalid},
      {"kvm too many vertices", "m.kvm", [] { return Put(Put(KVMBytes(), 24, 81920), 16, 1310720); }, fInvalid},
      {"kvm negative frames", "m.kvm", [] { return Put(KVMBytes(), 40, -2); }, fInvalid},
      {"kvm vertex index beyond", "m.kvm", [] { return Put(KVMBytes(), 132 + 6 * 8, 4); }, fInvalid},
      {"kvm colours cut", "m.kvm", [] { return KVMBytes() + std::string(20, '\0'); }, fShort},
      {"kvs header cut", "s.kvs", [] { return test::TKVSFixture().Write().substr(0, 20); }, fShort},
      {"kvs tracks cut", "s.kvs", [] { return Cut(test::TKVSFixture().Write(), 4); }, fShort},
      {"kvs negative vertices", "s.kvs", [] { return Put(test::TKVSFixture().Write(), 12, -4); }, fInvalid},
      {"kvs huge counts", "s.kvs", [] { return Put(Put(test::TKVSFixture().Write(), 0, 0x7FFFFFFF), 12, 0x7FFFFFFF); }, fShort},
      {"kvs empty tracks beyond the bone numbers", "s.kvs",
       [] { return Put(Put(test::TKVSFixture().Write(), 0, 0), 8, 0x7FFFFFFF); }, fInvalid},
      {"kvs frames without tracks", "s.kvs",
       [] { test::TKVSFixture f; f.Bones = 0; f.Weights = {{}, {}, {}, {}}; return Put(f.Write(), 0, 0x7FFFFFFF); },
       fInvalid},
      {"kvs index beyond the vertices", "s.kvs",
       [] { test::TKVSFixture f; f.Triangles[1][2] = 4; return f.Write(); }, fInvalid},
      {"kvs texture index beyond", "s.kvs",
       [] { test::TKVSFixture f; f.TexTriangles[0][0] = 9; return f.Write(); }, fInvalid},
      {"kvs bone beyond the tracks", "s.kvs",
       [] { test::TKVSFixture f; f.Weights = {{{0, 1}}, {{2, 1}}, {{0, 1}}, {{1, 1}}}; return f.Write(); }, fInvalid},
      {"kvs too many pairs", "s.kvs",
       [] {
         test::TKVSFixture f;
         // All 65 pairs name an existing bone with a finite weight, so the number of pairs is the
         // one thing left to refuse.
         f.Weights = {std::vector<std::pair<int32_t, float>>(65, {0, 0.1f}), {{0, 1}}, {{0, 1}}, {{0, 1}}};
         return f.Write();
       },
       fInvalid},
      {"kvs weight not a number", "s.kvs",
       [] { test::TKVSFixture f; f.Weights = {{{0, NAN}}, {{0, 1}}, {{0, 1}}, {{0, 1}}}; return f.Write(); }, fInvalid},
  };
  for (const TDamaged& c : cases) {
    SCOPED_TRACE(c.Name);
    TSteppedMesh mesh;
    // The mesh starts with one object, so the count of 0 below shows that a failed load leaves
    // neither the old model nor a partial new one.
    test::BuildMorphModel(mesh, 1, false);
    if (c.Failure == fInvalid) {
      EXPECT_THROW(mesh.LoadBytes(c.File, c.Bytes()), EInvalidVectorFile);
    } else {
      EXPECT_THROW(mesh.LoadBytes(c.File, c.Bytes()), EReadError);
    }
    EXPECT_EQ(mesh.MeshObjects().Count(), 0);
  }
}

TEST(ModelFormats, ReadersFreeWhatARefusedStreamBuilt) {
  // Straight through the format, without the base mesh's clean-up: nothing is appended.
  TKVRBaseMesh mesh;
  TKVRKVSVectorFile kvs(&mesh);
  test::TKVSFixture f;
  // Vertex 2 names bone 5 while the model has two, so the fault appears after the first vertices
  // have been read.
  f.Weights = {{{0, 1}}, {{0, 1}}, {{5, 1}}, {{0, 1}}};
  TStringStream s(f.Write());
  EXPECT_THROW(kvs.LoadFromStream(&s), EInvalidVectorFile);
  TKVRMD2VectorFile md2(&mesh);
  // Three bytes short, the stream ends inside the last vertex of the last frame, when nearly all
  // of the model has been read.
  TStringStream t(Cut(test::TMD2Fixture().Write(), 3));
  EXPECT_THROW(md2.LoadFromStream(&t), EReadError);
  EXPECT_EQ(mesh.MeshObjects().Count(), 0);
}

}  // namespace
}  // namespace kvr
