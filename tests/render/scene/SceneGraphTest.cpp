/*
 * Tests the scene graph without opening a window: the scene, its fog, cameras and light sources,
 * and the buffer's settings while it has no rendering context. Most tests build a small tree on
 * the stack or heap, change it through the public setters and read the state back, while handlers
 * push into local lists to show the order and number of notices. Ownership is a recurring theme:
 * objects, targets, cameras and scenes are deleted in mixed orders and the remaining links are
 * expected to turn null. GL output is checked as recorded call text, and streaming by writing
 * properties to memory and reading them into a second object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"
#include "core/files/KVRPersistentClasses.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gl/GLTraceRecorder.h"
#include "render/materials/KVRColor.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "ComponentStream.h"

namespace {

using namespace kvr;

// An object that a ray hits when it passes within `radius` of its absolute position (a sphere test
// of its own, so picking does not depend on the base class's bounds).
class TBall : public TKVRBaseSceneObject {
public:
  float radius = 1;
  // Reports the first of the two sphere intersections. Both output pointers may be null, as
  // callers that want only the hit object pass nullptr.
  bool RayCastIntersect(const TVector4f& start, const TVector4f& dir, TVector4f* point, TVector4f* normal) override {
    TVector4f i1, i2;
    if (RayCastSphereIntersect(start, dir, AbsolutePositionRef(), radius, i1, i2) <= 0) return false;
    if (point) *point = i1;
    // The normal runs from the centre to the hit point. For a ball at z = -10 hit at z = -9 it is
    // (0, 0, 1), facing the ray's start.
    if (normal) *normal = VectorNormalize(VectorSubtractAffineW(i1, {AbsolutePositionRef().X, AbsolutePositionRef().Y, AbsolutePositionRef().Z}));
    return true;
  }
};

// ---- Scene ------------------------------------------------------------------------------------------

TEST(Scene, ConstructionDefaultsAndModes) {
  TKVRScene scene;
  EXPECT_EQ(scene.Objects()->Name(), "ObjectRoot");
  EXPECT_EQ(scene.Cameras()->Name(), "CameraRoot");
  EXPECT_TRUE(scene.Objects()->IsRoot());
  EXPECT_TRUE(scene.Objects()->HasStyle(osDirectDraw));
  EXPECT_EQ(scene.Objects()->Scene(), &scene);
  EXPECT_EQ(scene.ObjectsSorting(), osRenderBlendedLast);
  EXPECT_EQ(scene.VisibilityCulling(), vcNone);
  scene.SetObjectsSorting(osNone);
  EXPECT_EQ(scene.ObjectsSorting(), osNone);
  // The scene has nothing above it to inherit from, so the inherited value falls back to the
  // default. Setting osNone first shows that the value really changes back.
  scene.SetObjectsSorting(osInherited);
  EXPECT_EQ(scene.ObjectsSorting(), osRenderBlendedLast);
  scene.SetVisibilityCulling(vcHierarchical);
  scene.SetVisibilityCulling(vcInherited);
  EXPECT_EQ(scene.VisibilityCulling(), vcNone);
  EXPECT_EQ(scene.GetFirstLightSource(), nullptr);
}

// Objects taken out of the tree keep their scene and may outlive it; the scene's current camera and
// rendered object may be freed before it.
TEST(Scene, ObjectsCamerasAndScenesFreedInAnyOrder) {
  auto* scene = new TKVRScene;
  // The light sits one level below the removed object, so the checks cover a whole subtree leaving
  // and not just the object itself.
  auto* orphan = scene->Objects()->AddNewChild<TKVRBaseSceneObject>();
  auto* light = orphan->AddNewChild<TKVRLightSource>();
  EXPECT_EQ(scene->LightSlot(0), light);
  // Removal empties the light's slot but keeps the scene pointer, so the scene has to clear that
  // pointer when it is freed first.
  scene->Objects()->Remove(orphan, false);
  EXPECT_EQ(orphan->Scene(), scene) << "a removed object keeps its scene";
  EXPECT_EQ(scene->LightSlot(0), nullptr);

  auto* camera = scene->Objects()->AddNewChild<TKVRCamera>();
  auto* drawn = scene->Objects()->AddNewChild<TKVRBaseSceneObject>();
  // The scene holds these two as plain links beside the tree. Deleting either object must clear
  // its link, even for the camera, which has already left the tree by then.
  scene->SetCurrentCamera(camera);
  scene->SetCurrentRenderedObject(drawn);
  camera->MoveTo(nullptr);  // out of the scene, then freed
  delete camera;
  EXPECT_EQ(scene->CurrentCamera(), nullptr);
  delete drawn;
  EXPECT_EQ(scene->CurrentRenderedObject(), nullptr);

  // The orphan is no longer in the tree, so it survives this delete and belongs to the test until
  // it is deleted below.
  delete scene;
  EXPECT_EQ(orphan->Scene(), nullptr) << "the freed scene is let go";
  EXPECT_EQ(light->Scene(), nullptr);
  orphan->SetVisible(false);  // its notice reaches no scene
  orphan->AddNewChild<TKVRLightSource>();
  delete orphan;  // frees its lights without a scene to leave
}

// A light takes the lowest free slot when it enters the scene, and its GL number follows from the
// slot: slot 2 gives GL_LIGHT0 + 2. The steps below build on each other's slots, so their order
// matters.
TEST(Scene, LightSlotsTakeTheFirstFreeSlotAndANinthStaysDark) {
  TKVRScene scene;
  std::vector<TKVRLightSource*> lights;
  for (int i = 0; i < 9; ++i) lights.push_back(scene.Objects()->AddNewChild<TKVRLightSource>());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(scene.LightSlot(i), lights[i]);
    EXPECT_EQ(lights[i]->LightNumber(), GL_LIGHT0 + unsigned(i));
  }
  EXPECT_EQ(lights[8]->LightNumber(), 0u) << "no slot for the ninth";
  EXPECT_EQ(scene.GetFirstLightSource(), lights[0]);
  // Removing one frees its slot for the next light added; the removed one keeps its number.
  scene.Objects()->Remove(lights[2], false);
  // The slot stays empty although the ninth light still has none: a freed slot goes to the next
  // light added, not to one already waiting.
  EXPECT_EQ(scene.LightSlot(2), nullptr);
  EXPECT_EQ(lights[2]->LightNumber(), GL_LIGHT2);
  delete lights[2];
  auto* later = scene.Objects()->AddNewChild<TKVRLightSource>();
  EXPECT_EQ(scene.LightSlot(2), later);
  EXPECT_EQ(later->LightNumber(), GL_LIGHT2);
  // A freed light leaves its slot even while it is still in the tree.
  delete lights[0];
  EXPECT_EQ(scene.LightSlot(0), nullptr);
  // A subtree brings its lights along.
  auto* dummy = new TKVRBaseSceneObject();
  // Dummy is not in a scene yet, so nested gets its slot when AddChild brings the subtree in. Slot
  // 0 was freed just above, so that is the one it takes.
  auto* nested = dummy->AddNewChild<TKVRLightSource>();
  scene.Objects()->AddChild(dummy);
  EXPECT_EQ(scene.LightSlot(0), nested);
  // A light that frees its children, or takes another light's settings (which replaces its
  // children), keeps shining from its own slot; the children's lights leave theirs.
  delete later;  // frees slot 2
  // Slot 0 is held by nested and slot 1 by lights[1], so the new light lands in slot 2.
  auto* below = nested->AddNewChild<TKVRLightSource>();
  EXPECT_EQ(scene.LightSlot(2), below);
  nested->DeleteChildren();
  EXPECT_EQ(scene.LightSlot(0), nested);
  EXPECT_EQ(scene.LightSlot(2), nullptr);
  TKVRLightSource model;
  // The model has no scene and no slot of its own. Copying its settings must not carry that over
  // and put nested out.
  nested->Assign(&model);
  EXPECT_EQ(scene.LightSlot(0), nested);
}

// Buffers are told in the order they were added. The order list is cleared between stages, so each
// check sees the notices of its own stage.
TEST(Scene, NoticesReachBuffersOutsideBrackets) {
  TKVRScene scene;
  TKVRSceneBuffer a(nullptr), b(nullptr);
  std::vector<std::string> order;
  a.OnChange = [&](TObject*) { order.push_back("a"); };
  b.OnChange = [&](TObject*) { order.push_back("b"); };
  scene.NotifyChange(&scene);  // no buffer yet: nothing
  scene.AddBuffer(&a);
  scene.AddBuffer(&b);
  scene.AddBuffer(&a);  // present already
  ASSERT_EQ(scene.Buffers().size(), 2u);
  scene.NotifyChange(&scene);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));

  order.clear();
  scene.BeginUpdateSilent();
  // Both this visibility change and the explicit notice that follows fall inside the silent
  // bracket, and neither may be delivered later.
  scene.Objects()->AddNewChild<TKVRBaseSceneObject>()->SetVisible(false);
  scene.NotifyChange(&scene);
  scene.EndUpdateSilent();
  // If the extra call took the count to -1, the next silent bracket would only bring it back to 0
  // and would silence nothing.
  scene.EndUpdateSilent();  // not below 0
  EXPECT_TRUE(order.empty()) << "a silent bracket reaches no buffer and does not notify on closing";
  EXPECT_FALSE(scene.IsUpdatingSilent());

  // Two nested brackets: the inner EndUpdate takes the count from 2 to 1 and stays quiet, the
  // outer one reaches 0 and sends one notice to each buffer.
  scene.BeginUpdate();
  scene.BeginUpdate();
  scene.NotifyChange(&scene);
  scene.EndUpdate();
  EXPECT_TRUE(order.empty());
  scene.EndUpdate();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"})) << "closing the outer bracket notifies once";

  scene.RemoveBuffer(&a);
  ASSERT_EQ(scene.Buffers().size(), 1u);
  EXPECT_EQ(scene.Buffers()[0], &b);
  scene.RemoveBuffer(&a);  // absent
  scene.RemoveBuffer(&b);
  EXPECT_TRUE(scene.Buffers().empty());
  EXPECT_EQ(scene.SharedContext(), nullptr);
}

// All balls have radius 1 and lie on the -Z axis, so a ray from the origin meets each of them one
// unit before its centre. Tree order differs from distance order, which a search that stops at the
// first hit would get wrong.
TEST(Scene, RayCastReturnsTheNearestVisibleHit) {
  TKVRScene scene;
  // Farther ball first in the tree, nearer one nested below an invisible parent, nearest visible last.
  auto* far = scene.Objects()->AddNewChild<TBall>();
  far->Position()->SetPoint(0, 0, -20);
  auto* hidden = scene.Objects()->AddNewChild<TBall>();
  hidden->Position()->SetPoint(0, 0, -2);
  // Hiding the parent hides the subtree: the ball below it is itself visible and nearest of all,
  // yet it must not be returned.
  hidden->SetVisible(false);
  auto* underHidden = hidden->AddNewChild<TBall>();
  underHidden->Position()->SetPoint(0, 0, 1);  // absolute z = -1
  auto* near = scene.Objects()->AddNewChild<TBall>();
  near->Position()->SetPoint(0, 0, -10);
  auto* child = far->AddNewChild<TBall>();  // absolute z = -15: between the two
  child->Position()->SetPoint(0, 0, 5);

  TVector4f point{}, normal{};
  const TVector4f start{0, 0, 0, 1}, dir{0, 0, -1, 0};
  EXPECT_EQ(scene.RayCastIntersect(start, dir, &point, &normal), near);
  // The centre at -10 plus the radius 1 gives -9.
  EXPECT_NEAR(point.Z, -9, 1e-5);
  EXPECT_NEAR(normal.Z, 1, 1e-5);
  near->SetVisible(false);
  // With the ball at -10 hidden, the child at -15 wins over its own parent at -20. The search must
  // go on below an object that was itself hit.
  EXPECT_EQ(scene.RayCastIntersect(start, dir, nullptr, nullptr), child);
  EXPECT_EQ(scene.RayCastIntersect(start, TVector4f{1, 0, 0, 0}, nullptr, nullptr), nullptr);
}

TEST(Scene, ProgressStepsObjectsThenCameras) {
  TKVRScene scene;
  std::vector<std::string> order;
  auto* object = scene.Objects()->AddNewChild<TKVRBaseSceneObject>();
  auto* camera = scene.Cameras()->AddNewChild<TKVRCamera>();
  // std::to_string prints six decimals, hence the expected 0.500000 and 2.000000. The step length
  // comes before the absolute time.
  object->OnProgress = [&](TObject*, double dt, double t) { order.push_back("object " + std::to_string(dt) + " " + std::to_string(t)); };
  camera->OnProgress = [&](TObject*, double, double) { order.push_back("camera"); };
  scene.Progress(0.5, 2);
  EXPECT_EQ(order, (std::vector<std::string>{"object 0.500000 2.000000", "camera"}));
  // Streamed cameras go below the camera root, other objects below the object root.
  auto* streamedCamera = new TKVRCamera();
  scene.AdoptStreamedObject(streamedCamera);
  EXPECT_EQ(streamedCamera->Parent(), scene.Cameras());
  std::vector<TComponent*> children;
  scene.GetChildren([&](TComponent* c) { children.push_back(c); }, nullptr);
  // The two roots are not listed themselves. Their children come out objects first, then cameras
  // in the order they were added.
  EXPECT_EQ(children, (std::vector<TComponent*>{object, camera, streamedCamera}));
}

// The base fixture records GL calls as text, so these tests compare call sequences and need no
// picture.
class SceneLights : public kvrtest::RecordingGLTest {};

TEST_F(SceneLights, ConfigureLightsSetsTheSlotsUpToTheDriverLimit) {
  TKVRScene scene;
  auto* spot = scene.Objects()->AddNewChild<TKVRLightSource>();
  spot->SetSpotCutOff(45);
  spot->SetSpotExponent(2);
  auto* dark = scene.Objects()->AddNewChild<TKVRLightSource>();
  dark->SetShining(false);
  auto* parallel = scene.Objects()->AddNewChild<TKVRLightSource>();
  parallel->SetLightStyle(lsParallel);
  // Drops whatever the setup above recorded, so the comparison starts at ConfigureLights.
  Calls().clear();
  scene.ConfigureLights(4);
  // Slots 0 to 2 hold the spot, dark and parallel lights, and slot 3 is empty. A pop and push
  // before each shining light restores the starting matrix, so that one light's transform does not
  // pile onto the next. The dark light and the empty slot get a single glDisable. The spot sends
  // its direction, its exponent 2 and its cutoff 45, while the parallel light sends just the
  // cutoff, 180.
  const std::vector<std::string> expected = {
      "glPushMatrix()",
      "glEnable(0x4000)", "glPopMatrix()", "glPushMatrix()", "glMultMatrixf(p)", "glLightfv(0x4000,0x1203,p)",
      "glLightfv(0x4000,0x1200,p)", "glLightfv(0x4000,0x1201,p)", "glLightfv(0x4000,0x1202,p)",
      "glLightfv(0x4000,0x1204,p)", "glLightf(0x4000,0x1205,2)", "glLightf(0x4000,0x1206,45)",
      "glLightf(0x4000,0x1207,1)", "glLightf(0x4000,0x1208,0)", "glLightf(0x4000,0x1209,0)",
      "glDisable(0x4001)",
      "glEnable(0x4002)", "glPopMatrix()", "glPushMatrix()", "glMultMatrixf(p)", "glLightfv(0x4002,0x1203,p)",
      "glLightfv(0x4002,0x1200,p)", "glLightfv(0x4002,0x1201,p)", "glLightfv(0x4002,0x1202,p)",
      "glLightf(0x4002,0x1206,180)", "glLightf(0x4002,0x1207,1)", "glLightf(0x4002,0x1208,0)",
      "glLightf(0x4002,0x1209,0)",
      "glDisable(0x4003)", "glPopMatrix()"};
  EXPECT_EQ(Calls(), expected);

  Calls().clear();
  // The scene has eight slots, so numbers 8 and 9 have no light behind them. They are switched off
  // after the matrix is popped, outside the loop over the slots.
  scene.ConfigureLights(10);
  const std::vector<std::string> tail(Calls().end() - 3, Calls().end());
  EXPECT_EQ(tail, (std::vector<std::string>{"glPopMatrix()", "glDisable(0x4008)", "glDisable(0x4009)"}));
  // Slot 7 is the last one the scene owns. Counting its call shows that the two ranges meet
  // without overlapping.
  EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "glDisable(0x4007)"), 1);
}

// ---- Fog --------------------------------------------------------------------------------------------

TEST(FogEnvironment, DefaultsAssignAndStoredForm) {
  TKVRSceneBuffer buffer(nullptr);
  // The reference stays bound to the buffer's own fog object, so the checks after
  // SetFogEnvironment read through it what was copied in.
  TKVRFogEnvironment& fog = *buffer.FogEnvironment();
  EXPECT_TRUE(fog.IsAtDefaults());
  EXPECT_EQ(fog.SceneBuffer(), &buffer);
  int notices = 0;
  buffer.OnChange = [&](TObject*) { ++notices; };
  fog.SetFogStart(3);  // setters do not notify
  EXPECT_EQ(notices, 0);
  EXPECT_FALSE(fog.IsAtDefaults());
  // Moves the start off 3 again, so that the later check on the defaults rests on the white colour
  // and not on this value.
  fog.SetFogStart(10);
  TKVRColor white(nullptr);
  white.SetColor({1, 1, 1, 1});
  fog.SetFogColor(&white);
  // Null is ignored: the white set just before stays, and red still reads 1.
  fog.SetFogColor(nullptr);
  EXPECT_EQ(fog.FogColor()->Red(), 1);
  EXPECT_FALSE(fog.IsAtDefaults()) << "a white fog is stored";

  TKVRFogEnvironment other(nullptr);
  other.SetFogEnd(50);
  other.SetFogMode(fmExp2);
  other.SetFogDistance(fdEyeRadial);
  // Copies the values instead of taking over the object. The colour is copied too, so the white
  // set above gives way to the red 0 of the other fog, whose colour was never set.
  buffer.SetFogEnvironment(&other);
  EXPECT_EQ(fog.FogEnd(), 50);
  EXPECT_EQ(fog.FogMode(), fmExp2);
  EXPECT_EQ(fog.FogDistance(), fdEyeRadial);
  EXPECT_EQ(fog.FogColor()->Red(), 0);
  // A lower bound is enough here, as the assignment may notify more than once.
  EXPECT_GE(notices, 1);
}

// ---- Camera -----------------------------------------------------------------------------------------

TEST(Camera, DefaultsAndSetters) {
  TKVRCamera camera;
  EXPECT_EQ(camera.FocalLength(), 50);
  EXPECT_EQ(camera.DepthOfView(), 100);
  EXPECT_EQ(camera.CameraStyle(), csPerspective);
  EXPECT_EQ(camera.Direction()->Z(), -1);
  EXPECT_EQ(camera.Up()->Y(), 1);
  // One row per setter call: the value goes in through set and is read back through get, so a new
  // rule needs one more row.
  struct Case {
    void (TKVRCamera::*set)(float);
    float (TKVRCamera::*get)() const;
    float in, out;
  };
  // The rows share one camera and run in order. Focal lengths -3 and 0 both end as 1, and so does
  // a bias of -1. A scene scale may be negative, but 0 becomes 1; the -2 set just before shows
  // that 0 is replaced and not merely refused.
  const Case cases[] = {
      {&TKVRCamera::SetFocalLength, &TKVRCamera::FocalLength, -3, 1},
      {&TKVRCamera::SetFocalLength, &TKVRCamera::FocalLength, 0, 1},
      {&TKVRCamera::SetFocalLength, &TKVRCamera::FocalLength, 35, 35},
      {&TKVRCamera::SetNearPlaneBias, &TKVRCamera::NearPlaneBias, -1, 1},
      {&TKVRCamera::SetNearPlaneBias, &TKVRCamera::NearPlaneBias, 0.5f, 0.5f},
      {&TKVRCamera::SetSceneScaleX, &TKVRCamera::SceneScaleX, -2, -2},
      {&TKVRCamera::SetSceneScaleX, &TKVRCamera::SceneScaleX, 0, 1},
      {&TKVRCamera::SetSceneScaleY, &TKVRCamera::SceneScaleY, 0, 1},
      {&TKVRCamera::SetDepthOfView, &TKVRCamera::DepthOfView, 250, 250},
  };
  for (const Case& c : cases) {
    (camera.*c.set)(c.in);
    EXPECT_EQ((camera.*c.get)(), c.out) << c.in;
  }
}

TEST(Camera, FieldOfViewAndFocalLength) {
  TKVRCamera camera;
  // The angle is twice the arctangent of half the viewport over the focal length: 50 / 50 = 1
  // gives 45 degrees, doubled to 90.
  EXPECT_NEAR(camera.GetFieldOfView(100), 90, 1e-4);
  camera.SetFieldOfView(60, 200);
  // The inverse: half of 200 is 100, and 100 / tan(30 degrees) is about 173.2. Reading the angle
  // back with the same viewport size gives 60 again.
  EXPECT_NEAR(camera.FocalLength(), 100 / std::tan(M_PI / 6), 1e-3);
  EXPECT_NEAR(camera.GetFieldOfView(200), 60, 1e-4);
}

TEST(Camera, TargetVectorsDistanceAndFreedTarget) {
  TKVRScene scene;
  auto* camera = scene.Objects()->AddNewChild<TKVRCamera>();
  auto* target = scene.Objects()->AddNewChild<TKVRBaseSceneObject>();
  camera->Position()->SetPoint(0, 0, 10);
  target->Position()->SetPoint(0, 0, 2);
  camera->SetTargetObject(target);
  TVector4f v;
  camera->GetAbsoluteViewDirection(v);
  // With a target the view runs from the camera at z = 10 to the target at z = 2, which normalizes
  // to (0, 0, -1).
  EXPECT_NEAR(v.Z, -1, 1e-6);
  camera->GetAbsoluteViewRight(v);
  // Only the axis is checked here and for the up vector; the sign is left open.
  EXPECT_NEAR(std::fabs(v.X), 1, 1e-6);
  camera->GetAbsoluteViewUp(v);
  EXPECT_NEAR(std::fabs(v.Y), 1, 1e-6);

  camera->AdjustDistanceToTarget(0.5f);
  // The distance was 8, so half of it puts the camera 4 in front of the target: 2 + 4 = 6.
  EXPECT_NEAR(camera->Position()->Z(), 6, 1e-5) << "half the distance along the same line";
  EXPECT_NEAR(camera->Position()->X(), 0, 1e-6);

  delete target;
  EXPECT_EQ(camera->TargetObject(), nullptr) << "the freed target is let go";
  camera->AdjustDistanceToTarget(2);  // nothing without a target
  EXPECT_NEAR(camera->Position()->Z(), 6, 1e-5);
}

TEST(Camera, MoveAroundTargetKeepsItsSideAndStopsShortOfTheUpAxis) {
  TKVRScene scene;
  auto* camera = scene.Objects()->AddNewChild<TKVRCamera>();
  auto* target = scene.Objects()->AddNewChild<TKVRBaseSceneObject>();
  camera->SetTargetObject(target);
  camera->Position()->SetPoint(10, 0, 0);
  // Zero angles must leave the position as it is, although it may be recomputed from angles and a
  // radius.
  camera->MoveAroundTarget(0, 0);
  EXPECT_NEAR(camera->Position()->X(), 10, 1e-4);
  EXPECT_NEAR(camera->Position()->Y(), 0, 1e-4);
  camera->MoveAroundTarget(-30, 0);  // pitch towards the up axis
  // The radius is 10 and the pitch 30 degrees, so the height is 10 * sin(30 degrees) = 5. X stays
  // positive, which shows that the camera kept its side.
  EXPECT_NEAR(camera->Position()->Y(), 5, 1e-3);
  EXPECT_GT(camera->Position()->X(), 0);
  // Far more than the angle left to the pole. The camera stops 0.025 radians short of the up axis
  // instead of tipping over it, still 10 away from the target.
  camera->MoveAroundTarget(-500, 0);
  const TAffineVector p = camera->Position()->GetAsAffineVector();
  EXPECT_NEAR(AffineVectorLength(p), 10, 1e-3);
  EXPECT_NEAR(std::acos(p.Y / 10), 0.025, 1e-4);
  camera->MoveAroundTarget(0, 90);
  EXPECT_NEAR(camera->Position()->Y(), p.Y, 1e-3) << "turning keeps the height";
}

// Collects the names of the properties an object would write.
struct TCollect : TFiler {
  std::vector<std::string> names;
  explicit TCollect(TStream& s) : TFiler(s, 0) {}
  // Notes the name if the property has data and calls neither the reader nor the writer, so the
  // stream passed in receives nothing from here.
  void DefineProperty(std::string_view name, const TReaderProc&, const TWriterProc&, bool hasData) override {
    if (hasData) names.emplace_back(name);
  }
  void DefineBinaryProperty(std::string_view name, const TStreamProc&, const TStreamProc&, bool hasData) override {
    if (hasData) names.emplace_back(name);
  }
  void FlushBuffer() override {}
  bool Has(const std::string& name) const { return std::find(names.begin(), names.end(), name) != names.end(); }
};

TEST(Camera, StoredProperties) {
  // SceneScaleX and SceneScaleY are written together when either differs from 1.
  TMemoryStream stream;
  TKVRCamera camera;
  // Y keeps its value of 1, so finding it among the names below shows that X alone is enough to
  // have both written.
  camera.SetSceneScaleX(2);
  TCollect filer(stream);
  camera.DefineProperties(filer);
  EXPECT_NE(std::find(filer.names.begin(), filer.names.end(), "SceneScaleX"), filer.names.end());
  EXPECT_NE(std::find(filer.names.begin(), filer.names.end(), "SceneScaleY"), filer.names.end());
  EXPECT_EQ(std::find(filer.names.begin(), filer.names.end(), "NearPlaneBias"), filer.names.end());
}

// The target is stored by name and found again through the reader's root or the camera's owner, at
// once or, for a target read later, when loading ends.
TEST(Camera, TargetObjectSurvivesAComponentStreamByName) {
  using kvrtest::WriteComponentProperties;
  // Reading leaves the camera in its loading state, so the test calls Loaded itself and can look
  // at the target before and after.
  auto read = [](const std::string& bytes, TKVRCamera& camera, TPersistent* root) {
    kvrtest::ReadComponentPropertiesLoading(bytes, camera, root);
  };
  TComponent form;
  form.SetName("Form");
  auto* tower = new TKVRBaseSceneObject(&form);
  tower->SetName("Tower");
  auto* src = new TKVRCamera(&form);
  // Owned by the form but given no name. As the link is stored by name, there is nothing to write
  // for it.
  src->SetTargetObject(new TKVRBaseSceneObject(&form));
  EXPECT_EQ(WriteComponentProperties(*src).find("TargetObject"), std::string::npos) << "a target without a name is not stored";
  src->SetTargetObject(tower);
  const std::string bytes = WriteComponentProperties(*src);
  // The expected bytes are a length byte of 12 with the property name, a type byte, then a length
  // byte of 5 with the target's name.
  EXPECT_NE(bytes.find("\x0c" "TargetObject" "\x07\x05" "Tower"), std::string::npos);

  // Found through the owner while reading, and linked: freeing it lets the camera go.
  auto* direct = new TKVRCamera(&form);
  read(bytes, *direct, nullptr);
  // Already resolved before Loaded, since the owner holds a component of that name. Loaded must
  // then leave the link alone.
  EXPECT_EQ(direct->TargetObject(), tower);
  direct->Loaded();
  EXPECT_EQ(direct->TargetObject(), tower);

  // A camera without an owner finds it through the reader's root.
  TKVRCamera loose;
  read(bytes, loose, &form);
  loose.Loaded();
  EXPECT_EQ(loose.TargetObject(), tower);
  // Clears the link in both cameras, whichever way they found the target. It also takes the name
  // out of the form, which the next step relies on.
  delete tower;
  EXPECT_EQ(direct->TargetObject(), nullptr);
  EXPECT_EQ(loose.TargetObject(), nullptr);

  // Read before its target exists: resolved when loading ends; a name that never appears stays empty.
  auto* early = new TKVRCamera(&form);
  read(bytes, *early, &form);
  // No component of the form is called Tower at this moment, so the name has to be kept until
  // Loaded looks for it again.
  EXPECT_EQ(early->TargetObject(), nullptr);
  auto* later = new TKVRBaseSceneObject(&form);
  later->SetName("Tower");
  early->Loaded();
  EXPECT_EQ(early->TargetObject(), later);
  // An owner without such a component, and no root to search either: the name stays unresolved and
  // Loaded ends with a null target.
  TComponent elsewhere;
  auto* lost = new TKVRCamera(&elsewhere);
  read(bytes, *lost, nullptr);
  lost->Loaded();
  EXPECT_EQ(lost->TargetObject(), nullptr);
}

TEST(SceneBuffer, FogEnvironmentIsStoredOnlyWhenNotDefault) {
  TMemoryStream stream;
  TKVRSceneBuffer buffer(nullptr);
  TCollect atDefaults(stream);
  buffer.DefineProperties(atDefaults);
  EXPECT_FALSE(atDefaults.Has("FogEnvironment.FogColor.Color"));
  EXPECT_FALSE(atDefaults.Has("BackgroundColor"));
  // The ambient colour is listed even for an untouched buffer, unlike the fog and the background.
  EXPECT_TRUE(atDefaults.Has("AmbientColor.Color"));
  TKVRColor white(nullptr);
  white.SetColor({1, 1, 1, 1});
  // Only the colour is changed, so the fog start must still be left out: the fog's properties are
  // judged one by one and not as a group.
  buffer.FogEnvironment()->SetFogColor(&white);
  buffer.SetFaceCulling(false);
  TCollect changed(stream);
  buffer.DefineProperties(changed);
  EXPECT_TRUE(changed.Has("FogEnvironment.FogColor.Color"));
  EXPECT_FALSE(changed.Has("FogEnvironment.FogStart"));
  EXPECT_TRUE(changed.Has("FaceCulling"));
}

TEST(SceneBuffer, SettingsSurviveAComponentStream) {
  TKVRSceneBuffer buffer(nullptr);
  // The values from here on differ from a new buffer's, so a property that was not written or not
  // read would show up in the copy.
  buffer.SetContextOptions(ContextOptionBit(roStencilBuffer) | ContextOptionBit(roNoSwapBuffers));
  buffer.SetShadeModel(smFlat);
  buffer.SetBackgroundColor(0x00123456u);
  buffer.FogEnvironment()->SetFogEnd(77);
  buffer.FogEnvironment()->SetFogMode(fmExp2);
  TMemoryStream stream;
  {
    // The block ends the writer's life before the stream is rewound, and the flush has moved its
    // buffered bytes into the stream by then.
    TWriter writer(stream);
    writer.WriteProperties(buffer);
    writer.FlushBuffer();
  }
  stream.Seek(0, soBeginning);
  TKVRSceneBuffer copy(nullptr);
  TReader reader(stream);
  reader.ReadProperties(copy);
  EXPECT_EQ(copy.ContextOptions(), buffer.ContextOptions());
  EXPECT_EQ(copy.ShadeModel(), smFlat);
  EXPECT_EQ(copy.BackgroundColor(), 0x00123456u);
  EXPECT_EQ(copy.FogEnvironment()->FogEnd(), 77);
  EXPECT_EQ(copy.FogEnvironment()->FogMode(), fmExp2);
}

// A scene that reports the reader's root while its own form data is read.
class TRootProbe : public TKVRScene {
public:
  using TKVRScene::TKVRScene;
  TPersistent* Seen = nullptr;
  bool Fail = false;
  // Replaces the scene's own properties and does not call the base, so the form data holds just
  // this probe. It is declared as having data, so it is written each time.
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty(
        "Probe",
        [this](TReader& reader) {
          Seen = reader.Root();
          // The value is not used but has to be consumed, or the reader would stand at the wrong
          // place for what follows.
          reader.ReadInteger();
          // Thrown while the root is still swapped, which puts the restoring of the root to the
          // test on the error path as well.
          if (Fail) throw EReadError("probe");
        },
        [](TWriter& writer) { writer.WriteInteger(int32_t(1)); }, true);
  }
};

TEST(Scene, ReadStateReadsWithTheOwnerAsRootAndRestoresIt) {
  TComponent owner;
  auto* scene = new TRootProbe(&owner);
  TMemoryStream stream;
  {
    TWriter writer(stream);
    writer.WriteProperties(*scene);
    writer.FlushBuffer();
  }
  TKVRBaseSceneObject formerRoot;
  // Runs once normally and once with the exception. Both rounds must see the owner as root during
  // the read and the former root afterwards.
  for (bool fail : {false, true}) {
    // Both rounds rewind and use a new reader, so the second starts clean from the same bytes.
    stream.Seek(0, soBeginning);
    TReader reader(stream);
    reader.SetRoot(&formerRoot);
    scene->Fail = fail;
    scene->Seen = nullptr;
    if (fail)
      EXPECT_THROW(scene->ReadState(reader), EReadError);
    else
      scene->ReadState(reader);
    EXPECT_EQ(scene->Seen, &owner);
    EXPECT_EQ(reader.Root(), &formerRoot);
  }
}

// ---- Light source -------------------------------------------------------------------------------------

TEST(LightSource, DefaultsAndSetterRules) {
  TKVRLightSource light;
  EXPECT_EQ(light.LightStyle(), lsSpot);
  EXPECT_TRUE(light.Shining());
  EXPECT_EQ(light.Diffuse()->Color().X, 1);
  EXPECT_EQ(light.Diffuse()->Color().W, 1);
  EXPECT_EQ(light.Ambient()->Red(), 0);
  EXPECT_EQ(light.Specular()->Red(), 0);
  EXPECT_EQ(light.SpotCutOff(), 180);
  EXPECT_EQ(light.ConstAttenuation(), 1);
  TRenderContextInfo rci{};
  EXPECT_EQ(light.GetHandle(rci), 0u);
  // The ray runs straight through the origin, where the light stands, and still reports no hit: a
  // light cannot be picked.
  EXPECT_FALSE(light.RayCastIntersect({0, 0, 5, 1}, {0, 0, -1, 0}, nullptr, nullptr));
  EXPECT_EQ(light.GenerateSilhouette(TSilhouetteRequest{}), nullptr);

  // The rows run in order on one light, so a refused value shows as the one before it. 0 to 90 and
  // exactly 180 are taken; 120 leaves the 45 and -1 leaves the 180.
  const struct {
    float in, out;
  } cutoffs[] = {{45, 45}, {120, 45}, {180, 180}, {-1, 180}, {90, 90}, {0, 0}};
  for (const auto& c : cutoffs) {
    light.SetSpotCutOff(c.in);
    EXPECT_EQ(light.SpotCutOff(), c.out) << c.in;
  }
  // The source has W = 1 like a point. The light stores it with W = 0, so that it is treated as a
  // direction and translation does not affect it.
  TKVRCoordinates d(nullptr, TVector4f{1, 2, 3, 1}, csFree);
  light.SetSpotDirection(&d);
  EXPECT_EQ(light.SpotDirection()->AsVector().X, 1);
  EXPECT_EQ(light.SpotDirection()->AsVector().Z, 3);
  EXPECT_EQ(light.SpotDirection()->AsVector().W, 0);
}

TEST(LightSource, StructuredTextRoundTripAndStyleNames) {
  TKVRParserStruct node;
  TKVRLightSource light;
  light.SetName("Sun");
  light.SetLightStyle(lsParallel);
  light.SetLinearAttenuation(0.25f);
  TKVRColor red(nullptr);
  red.SetColor({1, 0, 0, 1});
  light.SetSpecular(&red);
  light.Position()->SetPoint(1, 2, 3);
  EXPECT_TRUE(light.SaveToParser(&node));
  // The style is stored as its enumerator's name and not as a number, so renaming one would change
  // what older text means.
  EXPECT_EQ(node.ReadString("lightstyle"), "lsParallel");

  TKVRLightSource copy;
  EXPECT_TRUE(copy.LoadFromParser(&node));
  EXPECT_EQ(copy.Name(), "Sun");
  EXPECT_EQ(copy.LightStyle(), lsParallel);
  EXPECT_EQ(copy.LinearAttenuation(), 0.25f);
  EXPECT_EQ(copy.Specular()->Red(), 1);
  EXPECT_EQ(copy.Position()->Y(), 2);

  TKVRParserStruct styles;
  // Upper case on purpose: the style names are matched without regard to case. The node holds no
  // other entry.
  styles.WriteString("lightstyle", "LSOMNI");
  copy.LoadFromParser(&styles);
  EXPECT_EQ(copy.LightStyle(), lsOmni);
  styles.WriteString("lightstyle", "lsNone");
  copy.LoadFromParser(&styles);
  EXPECT_EQ(copy.LightStyle(), lsOmni) << "an unknown name keeps the style";
  // A null node is answered with false in both directions.
  EXPECT_FALSE(copy.LoadFromParser(nullptr));
  EXPECT_FALSE(copy.SaveToParser(nullptr));
}

// ---- Buffer without a context ------------------------------------------------------------------------

TEST(SceneBuffer, DefaultsNoticesAndStatistics) {
  TKVRSceneBuffer buffer(nullptr);
  EXPECT_EQ(buffer.BackgroundColor(), 0xFF00000Fu);
  // The stored value stays the system colour as it was set. The vector resolves it to red 240 /
  // 255, about 0.94, with full alpha.
  const TVector4f bg = buffer.BackgroundColorVector();
  EXPECT_FLOAT_EQ(bg.X, 240 / 255.0f) << "the button face of the default system colours";
  EXPECT_EQ(bg.W, 1);
  EXPECT_FLOAT_EQ(buffer.AmbientColor()->Red(), 0.2f);
  EXPECT_TRUE(buffer.HasContextOption(roDoubleBuffer));
  EXPECT_TRUE(buffer.HasContextOption(roRenderToWindow));
  EXPECT_FALSE(buffer.HasContextOption(roStencilBuffer));

  // Two separate counters: context options and depth precision raise structural notices, while
  // culling and the background raise plain changes.
  int changes = 0, structural = 0;
  buffer.OnChange = [&](TObject*) { ++changes; };
  buffer.OnStructuralChange = [&](TObject*) { ++structural; };
  buffer.SetContextOptions(buffer.ContextOptions());
  EXPECT_EQ(structural, 0) << "the same set raises no structural change";
  buffer.SetContextOptions(ContextOptionBit(roStencilBuffer));
  buffer.SetDepthPrecision(dp16bits);
  EXPECT_EQ(structural, 2);
  buffer.SetFaceCulling(false);
  buffer.SetFaceCulling(false);
  buffer.SetBackgroundColor(0x00FF0000u);
  // Two notices from three calls: repeating the same culling value is not a change.
  EXPECT_EQ(changes, 2);
  buffer.SetDirectAntiAliasing(aa4x);
  EXPECT_EQ(structural, 2);

  // Zero and negative sizes are raised to 1, which keeps later divisions by the width or height
  // defined.
  buffer.Resize(0, -5);
  EXPECT_EQ(buffer.GetViewportWidth(), 1);
  EXPECT_EQ(buffer.GetViewportHeight(), 1);

  buffer.AddFramesRendered(3);
  EXPECT_EQ(buffer.FrameCount(), 3);
  EXPECT_NE(buffer.FirstFrameTick(), 0);
  buffer.ResetPerformanceMonitor();
  EXPECT_EQ(buffer.FrameCount(), 0);
  EXPECT_EQ(buffer.FirstFrameTick(), 0);
  // With no frames counted the rate is 0 instead of a division by an empty time span.
  EXPECT_EQ(buffer.FramesPerSecond(), 0);
}

TEST(SceneBuffer, MatrixStacksDeferralAndCamera) {
  TKVRSceneBuffer buffer(nullptr);
  TMatrix4f m = IdentityMatrix;
  // Row 3 holds the translation, so this matrix moves by 5 along X. The 5 tells the pushed matrix
  // from the identity that the pop brings back.
  m[3][0] = 5;
  buffer.PushModelViewMatrix(m);
  EXPECT_EQ(buffer.ModelViewMatrix()[3][0], 5);
  buffer.PopModelViewMatrix();
  EXPECT_EQ(buffer.ModelViewMatrix()[3][0], 0);
  buffer.PopModelViewMatrix();  // empty: nothing
  buffer.PushProjectionMatrix(m);
  buffer.PopProjectionMatrix();
  EXPECT_EQ(buffer.ProjectionMatrix()[3][0], 0);

  TKVRBaseSceneObject a, b;
  buffer.AddDeferredObject(&a, true, 1);  // no lists lent: nothing
  TPersistentObjectList objects;
  TSingleList distances;
  // The buffer only borrows the two lists, and fills them in step: an object and its distance
  // share the same index.
  buffer.DeferredObjList = &objects;
  buffer.DeferredDistList = &distances;
  // The flag asks for no duplicates: the second add of a is dropped and distance 2 stays. Without
  // it b goes in twice, which leaves a, b, b with distances 2, 4, 5.
  buffer.AddDeferredObject(&a, true, 2);
  buffer.AddDeferredObject(&a, true, 3);
  buffer.AddDeferredObject(&b, false, 4);
  buffer.AddDeferredObject(&b, false, 5);
  ASSERT_EQ(objects.Count(), 3);
  EXPECT_EQ(objects.GetItem(0), &a);
  EXPECT_EQ(distances[2], 5);

  // Without a camera the coordinate conversions hand their input back.
  const TAffineVector p{3, 4, 5};
  EXPECT_EQ(buffer.WorldToScreen(p).X, 3);
  EXPECT_EQ(buffer.ScreenToWorld(p).Y, 4);
  TVector4f hit;
  // A ray needs a camera to start from, so the result is false and hit must not be used.
  EXPECT_FALSE(buffer.ScreenRayHitPlaneXZ({1, 1, 0, 1}, 0, hit));

  // A camera outside a scene is not taken.
  TKVRCamera loose;
  buffer.SetCamera(&loose);
  EXPECT_EQ(buffer.Camera(), nullptr);
  TKVRScene scene;
  auto* camera = scene.Objects()->AddNewChild<TKVRCamera>();
  buffer.SetCamera(camera);
  EXPECT_EQ(buffer.Camera(), camera);
  EXPECT_EQ(buffer.CameraScene(), &scene);
  // Nothing tells the buffer by hand; deleting the camera is enough to clear the link.
  delete camera;
  EXPECT_EQ(buffer.Camera(), nullptr) << "a freed camera leaves the buffer without one";
}

}  // namespace
