// The LOD actor without GL: its file (every key, merging, the editor factor, damage), the level
// choice and the draw rules of RenderLOD, shared library entries, copies, the mesh pool's vertices
// and shadow band, the shader LOD bone check, ray casts, and the dynamic uniform list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "ModelFiles.h"
#include "ModelFixtures.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "models/KVRImposter.h"
#include "models/XDynamicUniforms.h"
#include "models/XLODActor.h"
#include "models/XMeshObjectsLibrary.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "support/KVRLogCapture.h"

namespace kvr {
namespace {

// A unit quad in the plane z = 0 (two triangles) as an OBJ file.
const char* const kQuadObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";

// The LOD factor set by SetConstLODFactor is global, so a test that changes it holds one of these:
// the destructor puts 1 back on every way out of the test, including the early return of a failed
// ASSERT. Later tests in the process would otherwise load scaled distances.
struct TFactorGuard {
  ~TFactorGuard() { SetConstLODFactor(1.0f); }
};

// A hand-written actor file: two children of one set name (merged), a level given twice (matched
// by its range), the older pool form and impostor keys.
const char* const kActorFile = R"(section.begin
   AutoCentering : struct.begin
      macCenterX = True
      macCenterY = False
   struct.end
   Direction.X = 0
   Direction.Y = 0
   Direction.Z = 1
   Up.X = 0
   Up.Y = 1
   Up.Z = 0
   Position.X = 2
   Position.Y = 3
   Position.Z = 4
   Scale.X = 2
   Scale.Y = 2
   Scale.Z = 2
   HorizonRadiusFactor = 1.5
   SortID = 7
   CustomExtents = True
   CustomExtentsMin.X = -2
   CustomExtentsMin.Y = -1
   CustomExtentsMin.Z = 0
   CustomExtentsMax.X = 2
   CustomExtentsMax.Y = 1
   CustomExtentsMax.Z = 3
   MeshPooled = True
   MeshChildPooled = poLibMat
   MeshPoolMinDist = 20
   MeshPoolMaxDist = 60
   MeshChildPoolMaxDist = 15
   MatPooled = True
   MatChildPooled = poFull
   MatPoolMinDist = 5
   MatPoolMaxDist = 80
   MatChildPoolMaxDist = 9
   DynamicUniforms : struct.begin
      [*] : struct.begin
         UIndex = 3
         UValue.0.X = 0.5
      struct.end
   struct.end
   DistanceMax = 70
   TurnAngle = 30
   Tag = 300
   TagFloat = 400
   VisibilityCulling = vcNoSuchValue
   Visible = True
   NormalsOrientation = mnoInvert
   Options.aoRenderOptimize = True
   RenderOptimizeOptions.baroCompileFrameOnRequest = True
   AnimationMode = aamLoop
   FrameInterpolation = afpLinear
   Interval = 40
   Reference = aarMorph
   TransformationFrameList.LoadFromFile = missing.tlf
   IgnoreMissingTextures = False
   ActorList.Items : struct.begin
      [0] : struct.begin
         Name = Body
         LODList.Items : struct.begin
            [0] : struct.begin
               DistanceMin = 0
               DistanceMax = 20
               MeshObjects.LoadFromFile = quad.obj
            struct.end
            [1] : struct.begin
               DistanceMin = 20
               DistanceMax = 50
               ScaleFrames = 2
               FrameInterpolation = afpSkin
            struct.end
         struct.end
         ImposterBuilder : struct.begin
            Impostored = True
            ImposterFrame = 3
            SampleSize = 32
            Coronas : struct.begin
               [*] : struct.begin
                  Elevation = 10
                  Samples = 6
               struct.end
               [*] : struct.begin
                  Elevation = 45
               struct.end
            struct.end
            Lighting = 9
            SamplesAlphaScale = 0.5
            BackColor.Red = 1
            ImposterOptions.impoBlended = True
            AlphaTreshold = 0.25
            Compression = tcStandard
            MagFilter = maNearest
            MinFilter = miLinearMipmapLinear
            MinDistance = 55
         struct.end
      struct.end
      [1] : struct.begin
         Name = body
         collisionmeshindex = 1
         LODList.Items : struct.begin
            [0] : struct.begin
               DistanceMin = 20
               DistanceMax = 50
               ScaleFrames = 2
               TangentSpace = True
            struct.end
            [1] : struct.begin
               DistanceMin = 50
               DistanceMax = 90
            struct.end
            [2] : struct.begin
               DistanceMax = 90
            struct.end
         struct.end
      struct.end
      [2] : struct.begin
         Name = Far
      struct.end
   struct.end
section.end
)";

// gtest builds a new fixture for each test, so no model entry is shared between tests. Actors keep
// a raw pointer to Library; they are locals of the test body and so are gone before the fixture's
// members are destroyed.
class LODActorFile : public ::testing::Test {
 protected:
  test::TModelFolder Folder;
  TXMeshObjectsLibrary Library;

  // The library is set before anything is loaded, so that two actors naming the same model file
  // get one shared entry.
  std::unique_ptr<TXLODActor> NewActor() {
    auto actor = std::make_unique<TXLODActor>();
    actor->MeshObjectsLibrary = &Library;
    return actor;
  }
  // Writes both files again on each call, so a second Load in one test replaces "a.lod" with its
  // own text. Actors loaded earlier keep what they have already read.
  std::unique_ptr<TXLODActor> Load(const std::string& Text) {
    Folder.Write("quad.obj", kQuadObj);
    Folder.Write("a.lod", Text);
    auto actor = NewActor();
    actor->LoadFromFile("a.lod");
    return actor;
  }
  // The actor's state as text, without touching a file. Comparing two such strings compares every
  // key the actor writes; a field that is not written goes unnoticed.
  static std::string Saved(TXLODActor& Actor) {
    TKVRParserEx doc;
    Actor.SaveToParserStruct(doc.AddSection(nullptr));
    return doc.SaveToText();
  }
};

TEST_F(LODActorFile, HandWrittenFileLoadsEveryKey) {
  auto a = Load(kActorFile);
  // The options are a bit mask: "macCenterX = True" sets its bit, and "macCenterY = False" leaves
  // its bit clear.
  EXPECT_EQ(a->AutoCentering, 1u << macCenterX);
  EXPECT_EQ(a->Position()->AsVector().Y, 3);
  EXPECT_EQ(a->Direction()->AsVector().Z, 1);
  // The qualified call picks the scale of the scene object, whatever the actor class itself
  // declares under that name.
  EXPECT_EQ(a->TKVRBaseSceneObject::Scale()->AsVector().X, 2);
  EXPECT_FLOAT_EQ(a->HorizonRadiusFactor, 1.5f);
  EXPECT_EQ(a->SortID, 7);
  EXPECT_TRUE(a->CustomExtents);
  EXPECT_EQ(a->CustomExtentsMax.Z, 3);
  EXPECT_TRUE(a->MeshPooled);
  EXPECT_EQ(a->MeshChildPooled, poLibMat);
  // The pool distances hold the value and its square side by side: 20 in the file gives Square
  // 400.
  EXPECT_EQ(a->MeshPoolMinDist.Square, 400);
  EXPECT_EQ(a->MeshChildPoolMaxDist.Value, 15);
  // The older pool form becomes one shader LOD over the pooled band.
  ASSERT_EQ(a->ShaderLODList().GetCount(), 1);
  EXPECT_TRUE(a->ShaderLODList().Enabled);
  EXPECT_EQ(a->ShaderLODList().ChildPooled, poFull);
  // MatPoolMinDist = 5 and MatPoolMaxDist = 80 become the ends of this entry, while MatChildPooled
  // and MatChildPoolMaxDist = 9 go to the list itself.
  EXPECT_EQ(a->ShaderLODList().GetItem(0)->MinDistIM(), 5);
  EXPECT_EQ(a->ShaderLODList().GetItem(0)->MaxDist(), 80);
  EXPECT_EQ(a->ShaderLODList().GetItem(0)->ShaderIDIM, -2);
  EXPECT_EQ(a->ShaderLODList().ChildPoolMax(), 9);
  // This 80 also decides the actor's own DistanceMax below: the file says 70, the impostor's 55 is
  // less and changes nothing, and the 80 raises it.
  EXPECT_EQ(a->ShaderLODList().MaxDist(), 80);
  ASSERT_EQ(a->DynamicUniforms().Count(), 1);
  EXPECT_EQ(a->DynamicUniforms().GetUniform(0)->UniformIndex, 3);
  EXPECT_EQ(a->DynamicUniforms().GetUniform(0)->GetValue1f(), 0.5f);
  // Raised to the impostor's MinDistance and the shader LOD's MaxDist, never lowered.
  EXPECT_EQ(a->DistanceMax(), 80);
  EXPECT_EQ(a->TurnAngle(), 30);
  EXPECT_EQ(a->Tag(), 300);
  EXPECT_EQ(a->TagFloat, 400);
  EXPECT_EQ(a->VisibilityCulling(), vcInherited);  // an unknown name keeps the value
  EXPECT_TRUE(a->Visible());
  EXPECT_EQ(a->NormalsOrientation(), mnoInvert);
  EXPECT_EQ(a->Options(), 1u << aoRenderOptimize);
  EXPECT_EQ(a->RenderOptimizeOptions(), 1u << baroCompileFrameOnRequest);
  EXPECT_EQ(a->AnimationMode, aamLoop);
  EXPECT_EQ(a->FrameInterpolation, afpLinear);
  EXPECT_EQ(a->Interval, 40);
  // Loading stores the file's interval in both fields, so the original stays known when Interval
  // is changed later.
  EXPECT_EQ(a->OrignInterval, 40);
  EXPECT_FALSE(a->IgnoreMissingTextures);
  EXPECT_EQ(a->FileNameTransformationFrameList, "missing.tlf");  // missing: kept, not loaded
  EXPECT_EQ(a->TransformationFrameList().GetBoneCount(), 0);

  // "Body" and "body" are one set; the level 20..50 given twice is one level, filled again by its
  // second child; a level without both distances is skipped.
  ASSERT_EQ(a->ActorCount(), 2);
  TXLODActorCollection& body = *a->GetCollection(0);
  // The first child brings 0..20 and 20..50. The second brings 20..50 again, which finds the
  // existing level, then 50..90 as a new one, and an entry with DistanceMax alone, which is
  // dropped: three levels in all.
  ASSERT_EQ(body.GetCount(), 3);
  EXPECT_EQ(body.GetItem(1)->ScaleFrames, 2);
  // The first child set afpSkin here and the second has no such key. Filling the level again
  // starts from the defaults, so nothing of the first reading survives unless the second repeats
  // it, as it does for ScaleFrames.
  EXPECT_EQ(body.GetItem(1)->FrameInterpolation, afpNone);
  EXPECT_TRUE(body.GetItem(1)->TangentSpace);
  EXPECT_EQ(body.GetItem(2)->DistanceMin2(), 2500);
  EXPECT_EQ(body.CollisionMeshIndex, 1);
  // The second child has no level 0..20, so the quad loaded by the first child stays in place.
  EXPECT_EQ(body.GetItem(0)->LevelMeshObjects().TriangleTotal(), 2);
  EXPECT_EQ(a->GetCollection(1)->Name, "Far");
  // Impostor keys; the lighting out of range becomes local lighting, impoRotated is always set.
  ASSERT_TRUE(body.Impostored);
  TKVRStaticImposterBuilder* b = body.ImposterBuilder();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(body.ImposterFrame, 3);
  EXPECT_EQ(b->SampleSize(), 32);
  // Each "[*]" entry adds a corona, in the order of the file.
  ASSERT_EQ(b->Coronas().Count(), 2);
  EXPECT_EQ(b->Coronas().Items(0)->Samples(), 6);
  EXPECT_EQ(b->Coronas().Items(1)->Elevation(), 45);
  EXPECT_EQ(b->Lighting(), siblLocalLighting);
  EXPECT_EQ(b->SamplesAlphaScale(), 0.5f);
  EXPECT_EQ(b->BackColor().X, 1);
  EXPECT_EQ(b->ImposterOptions, ImposterOptionBit(impoBlended) | ImposterOptionBit(impoRotated));
  EXPECT_FLOAT_EQ(b->AlphaTreshold, 0.25f);
  EXPECT_EQ(b->Compression, TKVRTextureCompression::tcStandard);
  EXPECT_EQ(b->MagFilter, maNearest);
  EXPECT_EQ(b->MinFilter, miLinearMipmapLinear);
  EXPECT_EQ(b->MinDistance(), 55);
  // The shadow band of the pool: the level ending at MeshPoolMinDist (0..20), capped at TagFloat.
  EXPECT_EQ(a->MeshPoolMinDistIM2, 0);
  // Both ends are squares: 0 and 20 x 20 = 400. Tag 300 makes TagFloat a cap, but that is 400 as
  // well, so it cuts nothing off.
  EXPECT_EQ(a->MeshPoolMaxDistIM2, 400);
}

TEST_F(LODActorFile, SavesAndReloadsEqual) {
  auto a = Load(kActorFile);
  // The text is taken from the loaded actor and not from kActorFile, because loading already
  // merges sets, drops levels and converts the older pool keys. The round trip has to keep that
  // result.
  const std::string first = Saved(*a);
  a->SaveToFile("b.lod");
  // Load would write "a.lod" anew; here the second actor must read the file the first one saved,
  // through the same library.
  auto b = NewActor();
  b->LoadFromFile("b.lod");
  EXPECT_EQ(Saved(*b), first);
  // The second actor shares the model entry the first loaded.
  EXPECT_EQ(b->GetLevel(0, 0)->MeshObjectsData(), a->GetLevel(0, 0)->MeshObjectsData());
  // Each actor's level counts as one user, so both actors must still be alive here.
  EXPECT_EQ(a->GetLevel(0, 0)->MeshObjectsData()->UseCount, 2);
  // The level that caused the loading is marked as the owner; one that found the entry in the
  // library is not.
  EXPECT_TRUE(a->GetLevel(0, 0)->OwnsMeshObjectsData());
  EXPECT_FALSE(b->GetLevel(0, 0)->OwnsMeshObjectsData());
}

TEST_F(LODActorFile, EditorFactorScalesWhenReadAndSavesAsHeld) {
  TFactorGuard guard;
  // The factor must be set before loading, as it is applied while the distances are read: 10
  // becomes 20, 40 becomes 80, and TagFloat goes from 3 to 6.
  SetConstLODFactor(2.0f);
  auto a = Load("section.begin\n ActorList.Items : struct.begin\n  [0] : struct.begin\n   Name = S\n"
                "   LODList.Items.[0].DistanceMin = 10\n   LODList.Items.[0].DistanceMax = 30\n"
                "  struct.end\n struct.end\n DistanceMax = 40\n TagFloat = 3\nsection.end\n");
  ASSERT_EQ(a->LODCount(), 1);
  EXPECT_EQ(a->GetLevel(0, 0)->DistanceMin(), 20);
  EXPECT_EQ(a->DistanceMax(), 80);
  EXPECT_EQ(a->TagFloat, 6);
  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromText(Saved(*a)));
  // The file gets the scaled 20, not the 10 it was read from.
  EXPECT_EQ(doc.GetSection(0)->ReadSingle("ActorList.Items.0.LODList.Items.0.DistanceMin"), 20);
  // Back to 1 before the saved text is read: with the factor still 2 the 20 would be doubled again
  // to 40.
  SetConstLODFactor(1.0f);
  auto game = Load(Saved(*a));
  EXPECT_EQ(game->GetLevel(0, 0)->DistanceMin(), 20);  // the game reads what was saved
}

TEST_F(LODActorFile, DamagedFilesLoadWhatTheyCan) {
  // The capture starts before the load, whose messages are counted below.
  kvrtest::TLogCapture log;
  Folder.WriteOutside("secret.obj", kQuadObj);
  // Each level is damaged in its own way: the first names a file outside the folder and a negative
  // ScaleFrames, the second a file that does not exist, the third has no distances.
  auto a = Load("section.begin\n ActorList.Items.[0] : struct.begin\n  Name = S\n  collisionmeshindex = 7\n"
                "  LODList.Items : struct.begin\n"
                "   [0] : struct.begin\n    DistanceMin = 0\n    DistanceMax = 5\n    ScaleFrames = -3\n"
                "    MeshObjects.LoadFromFile = ..\\secret.obj\n   struct.end\n"
                "   [1] : struct.begin\n    DistanceMin = 5\n    DistanceMax = 9\n"
                "    MeshObjects.LoadFromFile = nothere.obj\n   struct.end\n"
                "   [2] : struct.begin\n    ScaleFrames = 2\n   struct.end\n"
                "  struct.end\n struct.end\n Animations.LoadFromFile = nothere.aaf\nsection.end\n");
  // A level whose model cannot be loaded is kept with its range; the one without distances is
  // dropped, which leaves two.
  ASSERT_EQ(a->LODCount(), 2);
  // The -3 of the file is replaced by 1.
  EXPECT_EQ(a->GetLevel(0, 0)->ScaleFrames, 1);
  EXPECT_EQ(a->GetLevel(0, 0)->LevelMeshObjects().Count(), 0);  // refused: nothing read
  // One message, for the path with "..": a name that is merely missing is not reported as refused.
  EXPECT_EQ(log.Count("ConfineFileName: refused"), 1);
  EXPECT_EQ(a->GetLevel(0, 1)->LevelMeshObjects().Count(), 0);
  EXPECT_EQ(a->GetLevel(0, 1)->FileName, "nothere.obj");  // kept for the next save
  // The collision level does not exist: no octree, and the octree queries miss.
  TVector4f p{9, 9, 9, 9};
  // The ray would hit the unit quad, had it been loaded. The query returns false and leaves p at
  // its 9s.
  EXPECT_FALSE(a->OctreeRayCast(0, {0.5f, 0.5f, 5, 1}, {0, 0, -1, 0}, &p, nullptr));
  EXPECT_EQ(a->GetCollection(0)->Octree(), nullptr);
  EXPECT_EQ(p.X, 9);
  // A missing file leaves an empty actor; garbage is no document.
  auto none = NewActor();
  none->LoadFromFile("missing.lod");
  EXPECT_EQ(none->ActorCount(), 0);
  // The length is passed explicitly: two control bytes, the stray colons and a struct.end that
  // closes nothing make 18 bytes.
  auto garbage = Load(std::string("\x01\x02 : : struct.end\n", 18));
  EXPECT_EQ(garbage->ActorCount(), 0);
}

// ---- Level choice and draw rules -------------------------------------------------------------------

// An actor of one set with levels (min, max) and a library material to draw with; no models, so
// drawing touches no GL and only counts.
struct TDrawFixture {
  // Declared before Actor and so destroyed after it, since the actor's material points to this
  // library.
  TKVRMaterialLibrary Materials;
  TXLODActor Actor;
  explicit TDrawFixture(std::initializer_list<std::pair<float, float>> Levels) {
    Materials.Materials().Add()->SetName("m");
    Actor.Material()->SetMaterialLibrary(&Materials);
    Actor.SetMaterialIndex(0);
    TXLODActorCollection* set = Actor.AddCollection();
    for (const auto& [lo, hi] : Levels) {
      TXLODActorItem* level = set->AddLevel();
      level->SetDistanceMin(lo);
      level->SetDistanceMax(hi);
    }
    // The cut-off of the whole actor, apart from the ranges of its levels: 100 means a squared
    // distance of 10000.
    Actor.SetDistanceMax(100);
  }
  // Whether RenderLOD drew, and the level it drew.
  bool Draw(float Distance2, bool Shadow = false, TDrawState State = dsRendering) {
    TRenderContextInfo rci;
    // Clear gives the whole context defined values before the two fields that a case varies are
    // set.
    rci.Clear();
    rci.ShadowPass = Shadow;
    rci.DrawState = State;
    // RenderLOD takes the distance from this field, as a square.
    Actor.SqrDistanceToCamera = Distance2;
    // The counter is shared and keeps growing from one draw to the next, so a draw shows as a
    // difference and not as a fixed value.
    const int64_t before = ActorRenderStatistics().Actors;
    Actor.RenderLOD(rci);
    return ActorRenderStatistics().Actors > before;
  }
};

TEST(LODActor, LevelChoiceBySquaredDistance) {
  TDrawFixture f{{0, 20}, {20, 50}, {50, 100}};
  const TXLODActorCollection* set = f.Actor.GetCollection(0);
  // The upper end of a level belongs to the next one: 399 is still below 20 x 20 and gives level
  // 0, while 400 gives level 1. Beyond the last range the last level stays chosen.
  for (const auto& [d2, level] : {std::pair{399.f, 0}, {400.f, 1}, {2499.f, 1}, {2500.f, 2}, {1e9f, 2}})
    EXPECT_EQ(TXLODActor::FindLODByDistance(set, d2), level) << d2;
  // A set without levels has nothing to choose from and gives -1, which callers must not use as an
  // index.
  TXLODActorCollection empty(nullptr);
  EXPECT_EQ(TXLODActor::FindLODByDistance(&empty, 1), -1);
  // An unknown name leaves the current index as it was.
  f.Actor.SetActorName("nothing");
  EXPECT_EQ(f.Actor.ActorIndex(), 0);
}

TEST(LODActor, RenderLODCullsBeyondDistanceMaxUnlessPrinting) {
  // The level reaches to 1000, so that the actor's DistanceMax of 100 and not the level's range
  // decides.
  TDrawFixture f{{0, 1000}};
  EXPECT_TRUE(f.Draw(9999));
  // The limit itself is already outside: 9999 is drawn, 100 x 100 = 10000 is not.
  EXPECT_FALSE(f.Draw(10000));
  EXPECT_TRUE(f.Draw(10000, false, dsPrinting));
  // In the shadow pass an actor tagged 300 is drawn only up to its TagFloat.
  f.Actor.SetTag(300);
  // TagFloat is compared with the squared distance as it stands, without being squared: 50 is
  // drawn and 51 is not. It does not apply to the colour pass.
  f.Actor.TagFloat = 50;
  EXPECT_TRUE(f.Draw(50, true));
  EXPECT_FALSE(f.Draw(51, true));
  EXPECT_TRUE(f.Draw(51, false));
}

TEST(LODActor, ShadowPassStepsToLessDetailWhereRangesJoin) {
  // Distance 0 falls in level 0. Its end equals the start of level 1, so the shadow pass moves on
  // to level 1.
  TDrawFixture joined{{0, 1000}, {1000, 2000}};
  ASSERT_TRUE(joined.Draw(0, true));
  EXPECT_EQ(joined.Actor.LODIndex(), 1);
  // Here level 1 starts at 900, inside level 0, so the ranges overlap instead of joining and the
  // shadow pass stays on level 0.
  TDrawFixture overlapping{{0, 1000}, {900, 2000}};
  ASSERT_TRUE(overlapping.Draw(0, true));
  EXPECT_EQ(overlapping.Actor.LODIndex(), 0);
  TDrawFixture colour{{0, 1000}, {1000, 2000}};
  ASSERT_TRUE(colour.Draw(0, false));
  EXPECT_EQ(colour.Actor.LODIndex(), 0);
}

TEST_F(LODActorFile, CopiesOwnTheirSetsAndShareTheModels) {
  auto a = Load(kActorFile);
  auto copy = NewActor();
  copy->Assign(a.get());
  ASSERT_EQ(copy->ActorCount(), 2);
  EXPECT_NE(copy->GetCollection(0), a->GetCollection(0));
  EXPECT_EQ(copy->GetLevel(0, 0)->MeshObjectsData(), a->GetLevel(0, 0)->MeshObjectsData());
  EXPECT_TRUE(copy->GetCollection(0)->Impostored);
  EXPECT_EQ(copy->GetCollection(0)->ImposterBuilder()->MinDistance(), 55);
  EXPECT_EQ(copy->DistanceMax(), a->DistanceMax());
  // Taken while the source still lives, to be compared after it is freed.
  const std::string saved = Saved(*copy);
  // The source's level was the one that loaded the model, and yet the copy must still find its
  // triangles afterwards.
  a.reset();  // the copy's sets are its own: nothing is freed twice
  EXPECT_EQ(copy->GetLevel(0, 0)->LevelMeshObjects().TriangleTotal(), 2);
  EXPECT_EQ(Saved(*copy), saved);
}

// ---- Ray casts and the mesh pool -----------------------------------------------------------------

TEST_F(LODActorFile, RayCastsOfTheLevelAndTheOctreeAgree) {
  // The actor stands at X = 10, so the quad covers X 10..11 and Y 0..1 in the world, and a ray at
  // (10.25, 0.5) going down from Z = 4 meets it at Z = 0.
  auto a = Load("section.begin\n Position.X = 10\n Direction.Z = 1\n Up.Y = 1\n ActorList.Items.[0] : struct.begin\n  Name = S\n"
                "  LODList.Items.[0] : struct.begin\n   DistanceMin = 0\n   DistanceMax = 9\n"
                "   MeshObjects.LoadFromFile = quad.obj\n  struct.end\n struct.end\nsection.end\n");
  // Points carry W = 1 and directions W = 0, so that a translation moves the former and not the
  // latter.
  const TVector4f start{10.25f, 0.5f, 4, 1}, down{0, 0, -1, 0};
  TVector4f p1, n1, p2, n2, p3, n3, tri[3];
  ASSERT_TRUE(a->RayCastLevel(0, start, down, &p1, &n1));
  ASSERT_TRUE(a->OctreeRayCast(0, start, down, &p2, &n2));
  ASSERT_TRUE(a->OctreeRayCastTriangle(0, start, down, &p3, &n3, tri));
  for (const TVector4f& p : {p1, p2, p3}) {
    EXPECT_FLOAT_EQ(p.X, 10.25f);
    EXPECT_NEAR(p.Z, 0, 1e-6);
  }
  // Which side the normal points to is left open here; the next check asks that both casts choose
  // the same side.
  EXPECT_NEAR(std::fabs(n1.Z), 1, 1e-6);
  EXPECT_EQ(n1.Z, n2.Z);
  // The corners come back in world coordinates; the model's own X of 0..1 would fail this.
  EXPECT_EQ(tri[0].X >= 10 && tri[1].X >= 10 && tri[2].X >= 10, true);
  TVector4f sp, sn;
  ASSERT_TRUE(a->OctreeSphereSweep(0, start, down, 10, 0.5f, &sp, &sn));
  // The answer is the contact on the quad's plane, not the place of the sphere's centre.
  EXPECT_NEAR(sp.Z, 0, 1e-5);
  // A miss leaves the outputs as they were.
  TVector4f keep{7, 7, 7, 7};
  // X = 20 lies well past the quad's edge at 11.
  const TVector4f away{20, 0.5f, 4, 1};
  EXPECT_FALSE(a->RayCastLevel(0, away, down, &keep, &keep));
  EXPECT_FALSE(a->OctreeRayCast(0, away, down, &keep, &keep));
  EXPECT_FALSE(a->OctreeSphereSweep(0, away, down, 10, 0.5f, &keep, &keep));
  EXPECT_EQ(keep.X, 7);
  EXPECT_EQ(keep.W, 7);
}

TEST_F(LODActorFile, PoolWritesTransformedCornersOfTheBandLevel) {
  // MeshPoolMinDist = 30 is where level 1 starts, so that level supplies the pool; level 0 has no
  // model at all.
  auto a = Load("section.begin\n MeshPooled = True\n MeshPoolMinDist = 30\n ActorList.Items.[0] : struct.begin\n"
                "  Name = S\n  LODList.Items : struct.begin\n"
                "   [0] : struct.begin\n    DistanceMin = 0\n    DistanceMax = 30\n   struct.end\n"
                "   [1] : struct.begin\n    DistanceMin = 30\n    DistanceMax = 90\n"
                "    MeshObjects.LoadFromFile = quad.obj\n   struct.end\n"
                "  struct.end\n struct.end\nsection.end\n");
  // The pooled level keeps its data in memory.
  EXPECT_EQ(a->GetLevel(0, 1)->LevelMeshObjects().StorageMode, 1);
  TRenderContextInfo rci;
  rci.Clear();
  // Room is asked for 3 copies of the model, of which the test adds two.
  a->BeginMeshPool(rci, 3);
  EXPECT_EQ(a->LODIndex(), 1);
  // The pool's nearest distance serves as the camera distance: 30 x 30 = 900.
  EXPECT_EQ(a->SqrDistanceToCamera, 900);
  TXMeshObjectsData* pool = CurrentMeshPool();
  ASSERT_EQ(pool, a->GetLevel(0, 1)->MeshObjectsData());
  // 3 copies x 2 triangles x 3 corners = 18; the array may be larger.
  EXPECT_GE(pool->Positions->Count(), 18);
  EXPECT_EQ(pool->Colors, nullptr);  // no vertex colours: no colour array
  TMatrix4f w = IdentityMatrix;
  // Row 3 of the matrix holds the translation.
  w.V[3] = {5, 0, 0, 1};
  a->AddToMeshPool(rci, w);
  w.V[3] = {0, 7, 0, 1};
  a->AddToMeshPool(rci, w);
  // PoolCount counts corners and not copies: 2 x 6 = 12.
  ASSERT_EQ(pool->PoolCount, 12);
  TMeshObjectList& quad = a->GetLevel(0, 1)->LevelMeshObjects();
  // The caller owns the returned list. It holds the corners untransformed, in the order the pool
  // writes them.
  std::unique_ptr<TAffineVectorList> corners(quad.CollectAllTriangles(nullptr, nullptr));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ((*pool->Positions)[i].X, (*corners)[i].X + 5) << i;
    // The second copy follows directly after the first, so its corners start at index 6.
    EXPECT_EQ((*pool->Positions)[6 + i].Y, (*corners)[i].Y + 7) << i;
  }
}

TEST(LODActor, PoolShadowBand) {
  struct TCase {
    int Tag;
    float TagFloat, MinIM2, MaxIM2;
  };
  // Pool band 20..60 (no level ends at 20): the shadow band is its square, capped by TagFloat
  // with Tag 300; a cap below the minimum gives a band of no width at the cap.
  for (const TCase& c : {TCase{0, 0, 400, 3600}, TCase{300, 1000, 400, 1000}, TCase{300, 100, 100, 100}}) {
    TXLODActor a;
    a.MeshPooled = true;
    a.MeshPoolMinDist.Set(20);
    a.MeshPoolMaxDist.Set(60);
    a.SetTag(c.Tag);
    a.TagFloat = c.TagFloat;
    // The fields are set directly, so the band has to be computed by this call. Squared it is
    // 400..3600; a cap of 1000 gives 400..1000, and a cap of 100, below the minimum, pulls both
    // ends to 100.
    a.UpdateMeshPoolIMRanges();
    EXPECT_EQ(a.MeshPoolMinDistIM2, c.MinIM2) << c.TagFloat;
    EXPECT_EQ(a.MeshPoolMaxDistIM2, c.MaxIM2) << c.TagFloat;
  }
}

// The skinning shaders of a light shader: shader 5 holds 2 bones in both sets.
class TTwoBoneShaders : public TXSkinningShaderQuery {
 public:
  bool GLSL = true;
  bool GLSLSupport() const override { return GLSL; }
  // Capacity is filled in for every id; the return value tells whether the shader is known, which
  // holds for 5 alone.
  bool SkinningShaderCapacity(int, int32_t ShaderID, int32_t& Capacity) const override {
    Capacity = 2;
    return ShaderID == 5;
  }
};

TEST_F(LODActorFile, ShaderLODBoneCheck) {
  test::TKVSFixture kvs;
  kvs.Bones = 3;
  Folder.Write("bar.kvs", kvs.Write());
  const std::string file =
      "section.begin\n ActorList.Items.[0] : struct.begin\n  Name = S\n  LODList.Items : struct.begin\n"
      "   [0] : struct.begin\n    DistanceMin = 0\n    DistanceMax = 10\n    FrameInterpolation = afpSkin\n"
      "    MeshObjects.LoadFromFile = bar.kvs\n   struct.end\n"
      "  struct.end\n struct.end\n ShaderLODList : struct.begin\n  Enabled = True\n  List.[*] : struct.begin\n"
      "   ShaderID = 5\n   ShaderIDNoBones = 8\n   ShaderIDIM = 6\n   MinDist = 0\n   MaxDist = 20\n"
      "  struct.end\n struct.end\nsection.end\n";
  TTwoBoneShaders shaders;
  SetSkinningShaderQuery(&shaders);
  auto a = Load(file);
  ASSERT_EQ(a->GetLevel(0, 0)->LevelMeshObjects().StorageMode, 2);
  // The outcome below rests on this count exceeding the two bones of the shader.
  ASSERT_EQ(a->GetLevel(0, 0)->LevelMeshObjects().BoneTrackTotal(), 3);
  ASSERT_EQ(a->ShaderLODList().GetCount(), 1);
  a->CheckShaderLODBones();
  // Three bones do not fit a two-bone shader: the shader LOD falls back.
  EXPECT_EQ(a->ShaderLODList().GetItem(0)->ShaderID, 8);
  // Both ids are replaced: ShaderID 5 by the file's ShaderIDNoBones 8, and ShaderIDIM 6 by -2, the
  // value an older pool form is loaded with too.
  EXPECT_EQ(a->ShaderLODList().GetItem(0)->ShaderIDIM, -2);
  EXPECT_FALSE(a->GetLevel(0, 0)->ShaderSkinning);
  // Set once the check has run, whatever its result.
  EXPECT_TRUE(a->BonesChecked);
  // Two bones fit; without GLSL nothing is checked.
  kvs.Bones = 2;
  // A new file name is needed: the library already holds "bar.kvs" with three bones for the first
  // actor and would share that entry.
  Folder.Write("bar2.kvs", kvs.Write());
  auto fits = Load(StringReplace(file, "bar.kvs", "bar2.kvs", rfReplaceAll));
  fits->CheckShaderLODBones();
  EXPECT_TRUE(fits->GetLevel(0, 0)->ShaderSkinning);
  EXPECT_EQ(fits->ShaderLODList().GetItem(0)->ShaderID, 5);
  // The query was registered by address, so the change is seen by the next check without
  // registering it again.
  shaders.GLSL = false;
  auto none = Load(StringReplace(file, "bar.kvs", "bar2.kvs", rfReplaceAll));
  none->CheckShaderLODBones();
  EXPECT_FALSE(none->GetLevel(0, 0)->ShaderSkinning);
  EXPECT_TRUE(none->BonesChecked);
  SetSkinningShaderQuery(nullptr);
}

TEST(LODActor, ScriptsNameTheActorByHandle) {
  auto actor = std::make_unique<TXLODActor>();
  const int32_t handle = actor->ScriptHandle();
  EXPECT_EQ(TXScriptHandleTable::Instance().Resolve<TXScriptLODActor>(handle), actor.get());
  EXPECT_STREQ(static_cast<TXScriptObject*>(actor.get())->ClassName(), "TXLODActor");
  actor.reset();
  // The table forgets a freed actor: a handle kept by a script resolves to null and not to a
  // dangling pointer.
  EXPECT_EQ(TXScriptHandleTable::Instance().Resolve<TXScriptLODActor>(handle), nullptr);
}

// ---- The dynamic uniform list --------------------------------------------------------------------

TEST(DynamicUniforms, TextAndBinaryFormsRoundTrip) {
  TXDynamicUniforms list;
  for (int i = 0; i < 3; ++i) {
    TXDynamicUniform* u = list.AddUniform();
    u->UniformIndex = 10 + i;
    // X holds the uniform's number and Y the row, so a swapped entry or row shows up in the checks
    // below.
    for (int r = 0; r < 4; ++r) u->Value.V[r] = {float(i), float(r), 0.25f, -1};
  }
  TKVRParserEx doc;
  list.SaveToParserStruct(doc.AddSection(nullptr, "S")->ForceChild("DynamicUniforms"));
  TKVRParserEx read;
  ASSERT_TRUE(read.LoadFromText(doc.SaveToText()));
  TXDynamicUniforms text;
  text.LoadFromParserStruct(read.FindPath("S.DynamicUniforms"));
  TMemoryStream bytes;
  list.SaveToStream(bytes);
  // A count of 4 bytes, then 68 for each uniform: 4 for its index and 64 for the 16 floats of its
  // value.
  EXPECT_EQ(bytes.Size(), 4 + 3 * 68);
  // Writing left the position at the end; reading has to start at the count.
  bytes.SetPosition(0);
  TXDynamicUniforms binary;
  binary.LoadFromStream(bytes);
  for (const TXDynamicUniforms* back : {&text, &binary}) {
    ASSERT_TRUE(back->SameLayout(list));
    EXPECT_EQ(back->GetUniform(2)->Value.V[3].Y, 3);
    EXPECT_EQ(back->GetUniform(1)->Value.V[0].X, 1);
  }
  // The search goes by UniformIndex and returns the place in the list: 12 was given to the third
  // entry, at 2.
  EXPECT_EQ(binary.IndexOfUniform(12), 2);
  EXPECT_EQ(binary.FindUniform(99), nullptr);
}

TEST(DynamicUniforms, CountBeyondTheStreamIsAReadError) {
  // Builds a stream whose stated count is independent of the zeroed 68-byte entries that really
  // follow it.
  auto stream = [](int32_t Count, int Entries) {
    std::string s(4 + size_t(Entries) * 68, '\0');
    std::memcpy(s.data(), &Count, 4);
    return s;
  };
  // One entry too few, a negative count, and a count whose size in bytes, times 68, no longer fits
  // in 32 bits.
  for (const auto& [count, entries] : {std::pair{2, 1}, {-1, 0}, {0x7FFFFFFF, 2}}) {
    TStringStream in(stream(count, entries));
    TXDynamicUniforms list;
    // An entry from before, so that the count of 0 after the exception shows that a failed load
    // leaves the list empty and not with its old content.
    list.AddUniform();
    EXPECT_THROW(list.LoadFromStream(in), EReadError) << count;
    EXPECT_EQ(list.Count(), 0);
  }
  TStringStream ok(stream(1, 1));
  TXDynamicUniforms list;
  list.LoadFromStream(ok);
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace kvr
