// The drawing traversal of scene objects: culling, sorting, visibility, depth-test and state-cache
// exceptions, the effects' passes around an object, the progress order and the display lists.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "render/gl/GLTraceRecorder.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "core/files/KVRPersistentClasses.h"
#include "core/maths/KVRVectorLists.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRScene.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/StubScene.h"

namespace kvrtest {

using kvr::TKVRBaseSceneObject;
using kvr::TRenderContextInfo;

using TLog = std::vector<std::string>;

// Draws itself every frame by logging its label; optionally blended.
class TDrawn : public TKVRBaseSceneObject {
public:
  // The direct-draw style makes each render call BuildList again instead of replaying a compiled
  // list, so the log gets one entry per drawing. Only the address of the log is kept, so the log
  // has to outlive the object.
  TDrawn(TLog* log, std::string label, bool blended = false) : FLog(log), FLabel(std::move(label)), FBlended(blended) {
    IncludeObjectStyle(kvr::osDirectDraw);
  }
  bool Blended() const override { return FBlended; }
  void BuildList(TRenderContextInfo& rci) override {
    FLog->push_back(FLabel);
    if (OnBuild) OnBuild(rci);
  }
  // Optional hook, run after the label is logged, with the context as it stands while the object
  // is being drawn. Left empty, it is skipped.
  std::function<void(TRenderContextInfo&)> OnBuild;

private:
  TLog* FLog;
  std::string FLabel;
  bool FBlended;
};

// Places the child relative to its parent and hands it over with AddChild. The returned pointer is
// for further setup only; the tests delete it themselves just where they study a removal.
TDrawn* AddDrawn(TKVRBaseSceneObject& parent, TLog& log, const std::string& label, float x, float y, float z,
                 bool blended = false) {
  auto* child = new TDrawn(&log, label, blended);
  child->Position()->SetPoint(x, y, z);
  parent.AddChild(child);
  return child;
}

// Renders a small tree against recorded GL calls, so a test can check both the order of the labels
// and the calls made. The camera sits at the origin, which makes an object's own position its
// offset from the camera. Sorting and culling start switched off, and a test turns on just what it
// examines.
class Traversal : public RecordingGLTest {
protected:
  void SetUp() override {
    RecordingGLTest::SetUp();
    Root.IncludeObjectStyle(kvr::osDirectDraw);
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.CameraPosition = {0, 0, 0, 1};
    Rci.ObjectsSorting = kvr::osNone;
    Rci.VisibilityCulling = kvr::vcNone;
    // The clip cube -1..1 on every axis.
    kvr::ExtractFrustumPlanes(kvr::IdentityMatrix, Rci.rcci.Frustum);
  }
  // Counts exact matches, name and arguments together, over the trace gathered so far in the test.
  // The comparison yields 0 or 1, which is added directly.
  int Count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : Trace().Calls) n += c == call;
    return n;
  }
  // Declared before Root and so destroyed after it, because the drawn children below Root hold
  // this log's address.
  TLog Log;
  TKVRBaseSceneObject Root;
  kvr::TKVRStateCache States;
  TRenderContextInfo Rci;
};

// The children go in as 1, 3, 2, which is neither near to far nor far to near. Each mode therefore
// gives its own sequence, and osNone shows plain insertion order.
TEST_F(Traversal, SortingModesOrderTheChildren) {
  struct TCase {
    kvr::TKVRObjectsSorting Mode;
    TLog Expected;
  } cases[] = {
      {kvr::osRenderNearestFirst, {"1", "2", "3"}},
      {kvr::osRenderFarthestFirst, {"3", "2", "1"}},
      {kvr::osNone, {"1", "3", "2"}},
  };
  AddDrawn(Root, Log, "1", 0, 0, 1);
  AddDrawn(Root, Log, "3", 0, 0, 3);
  AddDrawn(Root, Log, "2", 0, 0, 2);
  for (const TCase& c : cases) {
    Log.clear();
    Root.SetObjectsSorting(c.Mode);
    // Set anew in each round: the order must come from the root's own mode, and the check after
    // the render needs a known value that differs from all three modes tried.
    Rci.ObjectsSorting = kvr::osInherited;
    Root.Render(Rci);
    EXPECT_EQ(Log, c.Expected) << "mode " << c.Mode;
    EXPECT_EQ(Rci.ObjectsSorting, kvr::osInherited) << "the context's mode is restored";
  }
}

// Here the mode comes from the context, not from the root. Opaque A and C, at distances 2 and 7,
// come first although B was added between them; then the blended ones follow, B at 9 before D at
// 1.
TEST_F(Traversal, BlendedLastDrawsOpaqueChildrenFirstThenBlendedFarToNear) {
  AddDrawn(Root, Log, "A", 0, 0, 2);
  AddDrawn(Root, Log, "B", 0, 0, 9, true);
  AddDrawn(Root, Log, "C", 0, 0, 7);
  AddDrawn(Root, Log, "D", 0, 0, 1, true);
  Rci.ObjectsSorting = kvr::osRenderBlendedLast;
  Root.Render(Rci);
  EXPECT_EQ(Log, (TLog{"A", "C", "B", "D"}));
}

TEST_F(Traversal, SingleChildIsDrawnUnderAnInheritedModeAndInvisibleSubtreesAreSkipped) {
  TDrawn* only = AddDrawn(Root, Log, "only", 0, 0, 0);
  AddDrawn(*only, Log, "grandchild", 0, 0, 0);
  // The test picks no concrete order anywhere. With a single child there is nothing to sort, so
  // the child must be drawn all the same.
  Rci.ObjectsSorting = kvr::osInherited;
  Root.Render(Rci);
  EXPECT_EQ(Log, (TLog{"only", "grandchild"}));

  Log.clear();
  only->SetVisible(false);
  Root.Render(Rci);
  EXPECT_TRUE(Log.empty()) << "an invisible child takes its subtree with it";
  // The trace was not cleared between the two renders, so this balances the matrix calls of the
  // drawn and of the skipped subtree together.
  EXPECT_EQ(Count("glPushMatrix()"), Count("glPopMatrix()"));
}

// The view ends at x = 1, so a sphere of radius 0.866 still reaches in up to x = 1.866. At 1.3 its
// near side is at 0.434 and it is drawn; at 1.9 it is at 1.034 and it is culled. The hierarchical
// pair 1.8 and 2 lies on either side of the same limit. At x = 5 an object is drawn only with the
// no-culling style or with culling off.
TEST_F(Traversal, CullingBySphereAndBox) {
  struct TCase {
    kvr::TKVRVisibilityCulling Mode;
    float X;
    bool NoCulling;
    bool Drawn;
  } cases[] = {
      {kvr::vcObjectBased, 0, false, true},     {kvr::vcObjectBased, 1.3f, false, true},  // radius 0.866 reaches in
      {kvr::vcObjectBased, 1.9f, false, false}, {kvr::vcObjectBased, 5, true, true},
      {kvr::vcHierarchical, 1.8f, false, true}, {kvr::vcHierarchical, 2, false, false},
      {kvr::vcHierarchical, 5, true, true},     {kvr::vcNone, 5, false, true},
  };
  for (const TCase& c : cases) {
    // A fresh root for each case keeps the children of earlier cases out of the log, whose size is
    // the result checked.
    TKVRBaseSceneObject root;
    root.IncludeObjectStyle(kvr::osDirectDraw);
    TDrawn* child = AddDrawn(root, Log, "x", c.X, 0, 0);
    if (c.NoCulling) child->IncludeObjectStyle(kvr::osNoVisibilityCulling);
    // The mode is set on the root and governs its child, while the context stays at vcNone. That
    // is why the context can be checked for an unchanged value after the render.
    root.SetVisibilityCulling(c.Mode);
    Log.clear();
    root.Render(Rci);
    EXPECT_EQ(Log.size(), c.Drawn ? 1u : 0u) << "mode " << c.Mode << " at x " << c.X;
    EXPECT_EQ(Rci.VisibilityCulling, kvr::vcNone) << "the context's mode is restored";
  }
}

// Positions are relative to the parent at x = 5: "inside" lands at 5 - 5 = 0 and "far" at 5 + 3 =
// 8. Object culling judges each of the three alone, so only "inside" is drawn. Hierarchical
// culling judges the parent by its whole subtree, so the parent is drawn as well although it lies
// outside itself, while "far" fails its own test.
TEST_F(Traversal, ObjectCullingSparesTheChildrenWhileHierarchicalCullingTakesThemAlong) {
  // Outside the view, with one child back at the scene origin and one further out.
  TDrawn* parent = AddDrawn(Root, Log, "parent", 5, 0, 0);
  AddDrawn(*parent, Log, "inside", -5, 0, 0);
  TDrawn* far = AddDrawn(*parent, Log, "far", 3, 0, 0);
  Rci.VisibilityCulling = kvr::vcObjectBased;
  Root.Render(Rci);
  EXPECT_EQ(Log, (TLog{"inside"}));

  // The box of the subtree, in scene space, reaches the view through the child at the origin; each
  // child is then tested with its own subtree.
  Log.clear();
  Rci.VisibilityCulling = kvr::vcHierarchical;
  Root.Render(Rci);
  EXPECT_EQ(Log, (TLog{"parent", "inside"}));

  // Without that child the whole subtree lies outside.
  Log.clear();
  // Deleting a child directly also takes it out of its parent's list, so "far" moves from index 1
  // to index 0. What is left lies around x = 5 and x = 8, beyond the view's edge at 1.
  delete parent->GetChild(0);
  ASSERT_EQ(parent->GetChild(0), far);
  Root.Render(Rci);
  EXPECT_TRUE(Log.empty());
}

TEST_F(Traversal, DepthTestAndStateResetsAroundAnObject) {
  TDrawn* obj = AddDrawn(Root, Log, "obj", 0, 0, 0);
  obj->IncludeObjectStyle(kvr::osIgnoreDepthBuffer);
  obj->IncludeObjectStyle(kvr::osDoesTemperWithColorsOrFaceWinding);
  // Starts as true so that the check below also fails if the callback never runs.
  bool depthWhileDrawn = true;
  obj->OnBuild = [&](TRenderContextInfo& rci) {
    depthWhileDrawn = rci.GLStates->IsEnabled(kvr::capDepthTest);
    // Left changed on purpose: the drawing code does not undo it, so the counter-clockwise winding
    // found after the render can only come from the reset that the tempering style asks for.
    rci.GLStates->SetFrontFaceCW();
  };
  States.Enable(kvr::capDepthTest);
  Root.Render(Rci);
  EXPECT_FALSE(depthWhileDrawn);
  EXPECT_TRUE(States.IsEnabled(kvr::capDepthTest));
  EXPECT_TRUE(States.FrontFaceCCW()) << "the tempering object's winding is reset";

  // A buffer without depth test keeps it off.
  States.Disable(kvr::capDepthTest);
  // The depth test must go back to what it was before the object, not simply be switched on. With
  // it off beforehand, an unconditional enable after the object would show up here.
  Root.Render(Rci);
  EXPECT_FALSE(States.IsEnabled(kvr::capDepthTest));
}

// The stipple pattern, line width and lighting get values the axis drawing has to disturb or could
// overwrite, so a restore to mere defaults would be noticed. Stipple and blending were never
// enabled here, so both must be off again afterwards. The trace prints numbers in decimal: 0xCCCC
// appears as 52428.
TEST_F(Traversal, AxisCrossRestoresTheLineState) {
  TDrawn* obj = AddDrawn(Root, Log, "obj", 0, 0, 0);
  // The axes are drawn in the object's scaled space, so their length is divided by the scale: 100
  // / 4 = 25, which the X scale of 4 stretches back to 100. The same 25 serves for the Z axis,
  // whose own scale is 1.
  obj->Scale()->SetVector(4, 1, 1);
  obj->SetShowAxes(true);
  States.SetLineStipplePattern(0xF0F0);
  States.SetLineWidth(3);
  States.Enable(kvr::capLighting);
  Root.Render(Rci);
  const auto& calls = Trace().Calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "glLineStipple(1,52428)"), calls.end()) << "pattern 0xCCCC";
  // No scene camera: the camera's default depth of view, 100, over the scale's X.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "glVertex3f(25,0,0)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "glVertex3f(0,0,-25)"), calls.end());
  EXPECT_EQ(States.LineStipplePattern(), 0xF0F0);
  EXPECT_EQ(States.LineWidth(), 3);
  EXPECT_TRUE(States.IsEnabled(kvr::capLighting));
  EXPECT_FALSE(States.IsEnabled(kvr::capLineStipple));
  EXPECT_FALSE(States.IsEnabled(kvr::capBlend));
}

// ---- Effects around an object --------------------------------------------------------------------

class TLogEffect : public kvr::TKVRObjectPrePostEffect {
public:
  using TKVRObjectPrePostEffect::TKVRObjectPrePostEffect;
  static std::string ClassCaption() { return "Log effect"; }
  void RenderPre(kvr::TKVRSceneBuffer*, TRenderContextInfo&) override { Log->push_back(Name() + ".pre"); }
  void RenderPost(kvr::TKVRSceneBuffer*, TRenderContextInfo&) override { Log->push_back(Name() + ".post"); }
  // The effect collection creates the item, so the log can only be set afterwards. It must be set
  // before the first render, as both passes use it without a null check.
  TLog* Log = nullptr;
};

class TInertEffect : public kvr::TKVRObjectEffect {
public:
  using TKVRObjectEffect::TKVRObjectEffect;
  static std::string ClassCaption() { return "Inert effect"; }
  // An effect derived straight from the base class must not be called in either pass around the
  // object, so reaching one of these methods fails the test.
  void RenderPre(kvr::TKVRSceneBuffer*, TRenderContextInfo&) override { ADD_FAILURE() << "not a pre effect"; }
  void RenderPost(kvr::TKVRSceneBuffer*, TRenderContextInfo&) override { ADD_FAILURE() << "not a post effect"; }
};

// Both passes run in the order the effects were added; the post pass is not reversed. The post
// effects wait until the children are drawn too, so they enclose the whole subtree and not just
// the object.
TEST_F(Traversal, EffectsRunAroundTheObjectAndADeferredObjectSkipsItsSubtree) {
  TDrawn* obj = AddDrawn(Root, Log, "obj", 0, 0, 0);
  AddDrawn(*obj, Log, "child", 0, 0, 0);
  for (const char* name : {"a", "b"}) {
    auto* e = static_cast<TLogEffect*>(obj->Effects()->AddItem(kvr::KVRItemClassOf<TLogEffect>()));
    e->SetName(name);
    e->Log = &Log;
  }
  obj->Effects()->AddItem(kvr::KVRItemClassOf<TInertEffect>());
  Root.Render(Rci);
  EXPECT_EQ(Log, (TLog{"a.pre", "b.pre", "obj", "child", "a.post", "b.post"}));

  // Deferred outside the partition's pass: not drawn now, and the matrix stack stays balanced.
  Log.clear();
  // Index 2 is the inert effect, added after "a" and "b". One deferred effect is enough to hold
  // back the whole object, with its children and the passes of its other effects.
  obj->Effects()->GetObjectEffect(2)->SetDeferred(true);
  Root.Render(Rci);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Count("glPushMatrix()"), Count("glPopMatrix()"));

  // While the partition draws its deferred objects they draw normally.
  Rci.RenderingDeferred = true;
  Root.Render(Rci);
  // Two pre entries, two post entries, the object and its child make six, the same as in the first
  // render.
  EXPECT_EQ(Log.size(), 6u);
}

class TAfterEffect : public kvr::TKVRObjectEffect {
public:
  using TKVRObjectEffect::TKVRObjectEffect;
  // The caption stands in for the name of an item that was given none, which is why the test below
  // expects "After effect.after".
  static std::string ClassCaption() { return "After effect"; }
  // Answering true gets the effect queued in the buffer's after-render list when its object is
  // drawn. RenderAfterScene runs later, when that list is worked through, and not during the
  // object's own render.
  bool IsAfterEffect() const override { return true; }
  void RenderAfterScene(kvr::TKVRSceneBuffer*, TRenderContextInfo&) override { Log->push_back(Name() + ".after"); }
  TLog* Log = nullptr;
};

// The scene's current buffer: deferred objects go to its lent lists, after effects to its after-render
// list, and the axis cross takes its length from the scene's current camera.
TEST_F(Traversal, TheScenesCurrentBufferCollectsDeferredObjectsAndAfterEffects) {
  TStubScene scene;
  kvr::TKVRSceneBuffer buffer(nullptr);
  kvr::TKVRCamera camera;
  // Differs from the default depth of 100, so an axis length of 40 / 4 = 10 proves that the
  // scene's current camera was used.
  camera.SetDepthOfView(40);
  scene.SetCurrentBuffer(&buffer);
  scene.SetCurrentCamera(&camera);
  TKVRBaseSceneObject root;
  root.IncludeObjectStyle(kvr::osDirectDraw);
  root.SetScene(&scene);
  TDrawn* obj = AddDrawn(root, Log, "obj", 0, 0, 3);
  AddDrawn(*obj, Log, "child", 0, 0, 0);
  // A plain effect has no pass of its own; it is here only to carry the deferred flag.
  obj->Effects()->AddItem(kvr::KVRItemClassOf<kvr::TKVRObjectEffect>())->SetName("plain");
  static_cast<kvr::TKVRObjectEffect*>(obj->Effects()->GetItems(0))->SetDeferred(true);

  // Without lent lists the deferred object is simply not drawn.
  root.Render(Rci);
  EXPECT_TRUE(Log.empty());

  // The spatial partition lends its lists: the object is listed once however often it is reached.
  kvr::TPersistentObjectList objects;
  kvr::TSingleList distances;
  // The buffer holds just the addresses of these two lists, and an object's distance goes in at
  // the same index as the object itself.
  buffer.DeferredObjList = &objects;
  buffer.DeferredDistList = &distances;
  root.Render(Rci);
  root.Render(Rci);
  EXPECT_TRUE(Log.empty());
  ASSERT_EQ(objects.Count(), 1);
  EXPECT_EQ(objects.GetItem(0), obj);
  // The entry is 1 plus the squared distance to the camera: the object is 3 away along Z, so 1 + 3
  // * 3 = 10.
  EXPECT_FLOAT_EQ(distances[0], 1 + 9);
  // Without this flag the replayed object would count as deferred once more and not be drawn. Only
  // the object is listed, and drawing it brings its child along.
  Rci.RenderingDeferred = true;
  static_cast<TKVRBaseSceneObject*>(objects.GetItem(0))->RenderVirtual(Rci);
  EXPECT_EQ(Log, (TLog{"obj", "child"}));
  Rci.RenderingDeferred = false;
  // The lists are locals declared after the buffer and so destroyed before it; the buffer must not
  // keep their addresses. Taking them back also ends the lending for the renders below.
  buffer.DeferredObjList = nullptr;
  buffer.DeferredDistList = nullptr;

  // An after effect joins the after-render list each time its object is drawn; post effects do not.
  Log.clear();
  // Removes the deferred effect, so the object is drawn at once again.
  obj->Effects()->Clear();
  auto* after = static_cast<TAfterEffect*>(obj->Effects()->AddItem(kvr::KVRItemClassOf<TAfterEffect>()));
  after->Log = &Log;
  auto* post = static_cast<TLogEffect*>(obj->Effects()->AddItem(kvr::KVRItemClassOf<TLogEffect>()));
  post->Log = &Log;
  post->SetName("post");
  obj->Scale()->SetVector(4, 1, 1);
  obj->SetShowAxes(true);
  root.Render(Rci);
  EXPECT_EQ(Log, (TLog{"post.pre", "obj", "child", "post.post"}));
  ASSERT_EQ(buffer.AfterRenderList().size(), 1u);
  // The test works through the queue by hand here. Until this call the after effect has logged
  // nothing, as the comparison above shows.
  buffer.AfterRenderList()[0]->RenderAfterScene(&buffer, Rci);
  EXPECT_EQ(Log.back(), "After effect.after");
  const auto& calls = Trace().Calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "glVertex3f(10,0,0)"), calls.end()) << "40 over the scale 4";
  root.SetScene(nullptr);
}

// ---- Progress --------------------------------------------------------------------------------------

class TLogBehaviour : public kvr::TKVRBehaviour {
public:
  using TKVRBehaviour::TKVRBehaviour;
  static std::string ClassCaption() { return "Log behaviour"; }
  void DoProgress(const kvr::TKVRProgressTimes& t) override {
    // The time is cut to a whole number to keep the expected strings short: 7 gives "b1@7".
    Log->push_back(Name() + "@" + std::to_string(static_cast<int>(t.newTime)));
  }
  TLog* Log = nullptr;
};

class TProgressEffect : public kvr::TKVRObjectEffect {
public:
  using TKVRObjectEffect::TKVRObjectEffect;
  static std::string ClassCaption() { return "Progress effect"; }
  void DoProgress(const kvr::TKVRProgressTimes&) override { Log->push_back(Name()); }
  TLog* Log = nullptr;
};

// Within each group the steps run from the last added to the first, so c2 comes before c1. The
// groups themselves keep a fixed order, and the object's own event closes the step, receiving the
// delta before the new time.
TEST(SceneProgress, ChildrenThenBehavioursThenEffectsThenTheEvent) {
  TLog log;
  TKVRBaseSceneObject obj;
  for (const char* name : {"c1", "c2"}) {
    auto* child = new TKVRBaseSceneObject();
    child->OnProgress = [&log, name](kvr::TObject*, double, double) { log.push_back(name); };
    obj.AddChild(child);
  }
  for (const char* name : {"b1", "b2"}) {
    auto* b = static_cast<TLogBehaviour*>(obj.Behaviours()->AddItem(kvr::KVRItemClassOf<TLogBehaviour>()));
    b->SetName(name);
    b->Log = &log;
  }
  for (const char* name : {"e1", "e2"}) {
    auto* e = static_cast<TProgressEffect*>(obj.Effects()->AddItem(kvr::KVRItemClassOf<TProgressEffect>()));
    e->SetName(name);
    e->Log = &log;
  }
  obj.OnProgress = [&log](kvr::TObject*, double delta, double newTime) {
    log.push_back("self " + std::to_string(delta) + " " + std::to_string(newTime));
  };
  obj.DoProgress({0.5, 7});
  EXPECT_EQ(log, (TLog{"c2", "c1", "b2@7", "b1@7", "e2", "e1", "self 0.500000 7.000000"}));

  log.clear();
  // This call steps the behaviours and also the effects, but neither the children nor the object's
  // own event.
  obj.DoProgressBehaviours({0.5, 8});
  EXPECT_EQ(log, (TLog{"b2@8", "b1@8", "e2", "e1"}));
}

// ---- Progress while the steps change the tree ------------------------------------------------------

// Logs its name when stepped, then runs its action (which may free it).
template <class TBase>
class TActing : public TBase {
public:
  using TBase::TBase;
  static std::string ClassCaption() { return "Acting"; }
  void DoProgress(const kvr::TKVRProgressTimes&) override {
    Log->push_back(this->Name());
    if (Act) {
      // The action may delete this object and with it the Act member. Running a local copy keeps
      // the function alive until it returns, and nothing of the object may be touched after the
      // call.
      const std::function<void()> act = Act;
      act();
    }
  }
  TLog* Log = nullptr;
  std::function<void()> Act;
};

// A child that logs its name from OnProgress, then runs its action.
TKVRBaseSceneObject* AddActingChild(TKVRBaseSceneObject& parent, TLog& log, const std::string& name,
                                    std::function<void()>* action) {
  // The action is passed by address and read only when the child is stepped, so a test can fill it
  // in after the child exists. Since it lives outside the child, it survives when it deletes that
  // child. It must stay valid for as long as the child can be stepped.
  auto* child = new TKVRBaseSceneObject();
  child->OnProgress = [&log, name, action](kvr::TObject*, double, double) {
    log.push_back(name);
    if (*action) (*action)();
  };
  parent.AddChild(child);
  return child;
}

// Children are stepped from last to first, so d acts while a, b and c are still waiting. Each case
// checks who was stepped and how many children remain. A freed or departed child must be passed
// over, and the shifting indices must not cause another to be missed or stepped twice.
TEST(SceneProgress, EveryChildStillPresentIsSteppedOnceWhateverTheStepsFree) {
  struct TCase {
    const char* what;
    // Given the root's children a, b, c, d, the root and another parent, sets the actions of a..d.
    std::function<void(TKVRBaseSceneObject** kids, TKVRBaseSceneObject& root, TKVRBaseSceneObject& other,
                       std::function<void()>* acts)>
        set;
    TLog stepped;
    int remaining;
  };
  const std::vector<TCase> cases = {
      {"the first stepped frees two earlier siblings",
       [](TKVRBaseSceneObject** k, TKVRBaseSceneObject&, TKVRBaseSceneObject&, std::function<void()>* acts) {
         acts[3] = [k] { delete k[0]; delete k[1]; };
       },
       {"d", "c"}, 2},
      {"a child frees itself and a sibling already stepped",
       [](TKVRBaseSceneObject** k, TKVRBaseSceneObject&, TKVRBaseSceneObject&, std::function<void()>* acts) {
         // Two entries disappear at or above the current position, yet b and a, which have not had
         // their turn, must still get it.
         acts[2] = [k] { delete k[3]; delete k[2]; };
       },
       {"d", "c", "b", "a"}, 2},
      {"every child frees all of its siblings",
       [](TKVRBaseSceneObject** k, TKVRBaseSceneObject&, TKVRBaseSceneObject&, std::function<void()>* acts) {
         acts[3] = [k] { for (int i = 0; i < 3; ++i) delete k[i]; };
       },
       {"d"}, 1},
      {"a sibling moves away, another leaves and comes back",
       [](TKVRBaseSceneObject** k, TKVRBaseSceneObject& root, TKVRBaseSceneObject& other,
          std::function<void()>* acts) {
         acts[3] = [k, &root, &other] {
           // b stays with the other parent and gets no step from this root. a leaves and returns
           // before its turn, so it counts as present and is stepped once, leaving d, c and a.
           k[1]->MoveTo(&other);
           k[0]->MoveTo(&other);
           k[0]->MoveTo(&root);
         };
       },
       {"d", "c", "a"}, 3},
      {"a sibling is reordered and a child is added",
       [](TKVRBaseSceneObject** k, TKVRBaseSceneObject& root, TKVRBaseSceneObject&, std::function<void()>* acts) {
         acts[3] = [k, &root] {
           // a moves behind d, to a place the backward pass has already left, and must still be
           // stepped once. The added child has no handler and so leaves no entry in the log; it
           // only raises the count to 5.
           k[0]->SetIndex(3);
           root.AddChild(new TKVRBaseSceneObject());
         };
       },
       {"d", "c", "b", "a"}, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TLog log;
    TKVRBaseSceneObject root, other;
    std::function<void()> acts[4];
    TKVRBaseSceneObject* kids[4];
    for (int i = 0; i < 4; ++i) kids[i] = AddActingChild(root, log, std::string(1, char('a' + i)), &acts[i]);
    c.set(kids, root, other, acts);
    root.DoProgress({0.1, 1});
    EXPECT_EQ(log, c.stepped);
    EXPECT_EQ(root.GetCount(), c.remaining);
  }
}

// y is stepped before x because it was added later. Its child g frees it, so y's own event must
// not follow. Then the behaviour of x frees x, so neither its effect nor its event may run. The
// root goes on and still fires its own event.
TEST(SceneProgress, AnObjectFreedByItsBehaviourOrByItsChildIsNotTouchedAgain) {
  TLog log;
  TKVRBaseSceneObject root;
  root.OnProgress = [&log](kvr::TObject*, double, double) { log.push_back("root"); };
  auto* x = new TKVRBaseSceneObject();
  auto* y = new TKVRBaseSceneObject();
  root.AddChild(x);
  root.AddChild(y);
  // y's child frees y; x's behaviour frees x before x's effect and event run.
  std::function<void()> freeY = [y] { delete y; };
  AddActingChild(*y, log, "g", &freeY);
  y->OnProgress = [&log](kvr::TObject*, double, double) { log.push_back("y"); };
  using TBehaviour = TActing<kvr::TKVRBehaviour>;
  using TEffect = TActing<kvr::TKVRObjectEffect>;
  auto* b = static_cast<TBehaviour*>(x->Behaviours()->AddItem(kvr::KVRItemClassOf<TBehaviour>()));
  b->SetName("xb");
  b->Log = &log;
  b->Act = [x] { delete x; };
  auto* e = static_cast<TEffect*>(x->Effects()->AddItem(kvr::KVRItemClassOf<TEffect>()));
  e->SetName("xe");
  e->Log = &log;
  x->OnProgress = [&log](kvr::TObject*, double, double) { log.push_back("x"); };
  root.DoProgress({0.1, 1});
  EXPECT_EQ(log, (TLog{"g", "xb", "root"}));
  EXPECT_EQ(root.GetCount(), 0);

  // An object whose own event frees it.
  log.clear();
  auto* z = new TKVRBaseSceneObject();
  root.AddChild(z);
  z->OnProgress = [&log, z](kvr::TObject*, double, double) {
    log.push_back("z");
    // The delete comes last because the handler and its captures belong to z and are destroyed
    // with it.
    delete z;
  };
  root.DoProgress({0.1, 2});
  EXPECT_EQ(log, (TLog{"z", "root"}));
  EXPECT_EQ(root.GetCount(), 0);
}

TEST(SceneProgress, BehavioursAndEffectsFreedDuringTheirPassAreNotStepped) {
  using TBehaviour = TActing<kvr::TKVRBehaviour>;
  using TEffect = TActing<kvr::TKVRObjectEffect>;
  TLog log;
  TKVRBaseSceneObject obj;
  std::vector<TBehaviour*> b;
  for (const char* name : {"b1", "b2", "b3", "b4"}) {
    b.push_back(static_cast<TBehaviour*>(obj.Behaviours()->AddItem(kvr::KVRItemClassOf<TBehaviour>())));
    b.back()->SetName(name);
    b.back()->Log = &log;
  }
  // b4 frees b1 and b2 (one by deletion, one through the collection); b3 frees itself.
  b[3]->Act = [&b, &obj] {
    // A direct delete also removes the item from its collection, which shifts the others down. The
    // next line therefore looks b2 up by name instead of using a fixed index.
    delete b[0];
    obj.Behaviours()->Delete(obj.Behaviours()->IndexOfName("b2"));
  };
  b[2]->Act = [&b] { delete b[2]; };
  for (const char* name : {"e1", "e2"}) {
    auto* e = static_cast<TEffect*>(obj.Effects()->AddItem(kvr::KVRItemClassOf<TEffect>()));
    e->SetName(name);
    e->Log = &log;
    // e2 is stepped first, and clearing the collection frees e1 before its turn as well as e2
    // itself in the middle of its own action.
    if (std::string(name) == "e2") e->Act = [&obj] { obj.Effects()->Clear(); };
  }
  obj.OnProgress = [&log](kvr::TObject*, double, double) { log.push_back("self"); };
  obj.DoProgress({0.1, 1});
  EXPECT_EQ(log, (TLog{"b4", "b3", "e2", "self"}));
  // Only b4 is left: it freed b1 and b2, and b3 freed itself.
  EXPECT_EQ(obj.Behaviours()->Count(), 1);
  EXPECT_EQ(obj.Effects()->Count(), 0);
}

// ---- Display lists on a real context ---------------------------------------------------------------

// Fills the view with its colour; the colour is taken when the drawing is issued.
class TCounted : public TKVRBaseSceneObject {
public:
  void BuildList(TRenderContextInfo&) override {
    // Counts the times the drawing is issued, not the renders: replaying a compiled list does not
    // come through here. It goes up before a possible throw, so a failed build counts too.
    ++Builds;
    kvr::GL->glColor3f(Red, 1 - Red, 0);
    kvr::GL->glBegin(GL_QUADS);
    kvr::GL->glVertex3f(-1, -1, 0);
    kvr::GL->glVertex3f(1, -1, 0);
    kvr::GL->glVertex3f(1, 1, 0);
    kvr::GL->glVertex3f(-1, 1, 0);
    kvr::GL->glEnd();
    // Thrown only after glEnd, so no primitive is left open and later GL calls and error checks
    // stay meaningful.
    if (Throw) throw std::runtime_error("build failed");
  }
  int Builds = 0;
  float Red = 1;
  bool Throw = false;
};

class DisplayLists : public ::testing::Test {
protected:
  // These tests need a real context, since list names, replayed drawing and pixels are checked. It
  // has to be active before any GL call, and an 8 x 8 target is enough to read one pixel near the
  // middle.
  void SetUp() override {
    Ctx = kvr::TKVRHeadlessGLContext::CreateInstance();
    Ctx->CreateOffscreen(nullptr, 8, 8, 1);
    Ctx->Activate();
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.VisibilityCulling = kvr::vcNone;
    Rci.ObjectsSorting = kvr::osNone;
  }
  // The objects under test are locals of the test bodies, so they are destroyed before this runs,
  // while the context is still active.
  void TearDown() override { Ctx->Deactivate(); }
  // The red byte of the centre pixel after drawing the object on a cleared view.
  static int RedAfterRender(TKVRBaseSceneObject& obj, TRenderContextInfo& rci) {
    kvr::GL->glClearColor(0, 0, 0, 1);
    kvr::GL->glClear(GL_COLOR_BUFFER_BIT);
    obj.Render(rci);
    uint8_t px[4] = {};
    kvr::GL->glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return px[0];
  }
  static GLint Integer(GLenum name) {
    // Starts at -1, so a query that writes nothing cannot pass for one of the expected values.
    GLint v = -1;
    kvr::GL->glGetIntegerv(name, &v);
    return v;
  }
  std::unique_ptr<kvr::TKVRContext> Ctx;
  kvr::TKVRStateCache States;
  TRenderContextInfo Rci;
};

TEST_F(DisplayLists, CompiledOnceAndRebuiltAfterAStructureChange) {
  TCounted obj;
  EXPECT_EQ(RedAfterRender(obj, Rci), 255);
  // Changing the field alone does not make the list stale; only StructureChanged does that.
  obj.Red = 0;
  EXPECT_EQ(RedAfterRender(obj, Rci), 255) << "the compiled list still holds the first colour";
  EXPECT_EQ(obj.Builds, 1);
  ASSERT_TRUE(obj.HasValidListHandle());
  const GLuint name = obj.ListHandle()->Handle();
  EXPECT_TRUE(kvr::GL->glIsList(name));

  obj.StructureChanged();
  EXPECT_FALSE(obj.HasValidListHandle());
  EXPECT_EQ(RedAfterRender(obj, Rci), 0) << "rebuilt with the new colour";
  // An extra render of the rebuilt list must replay it, so the count stays at 2.
  obj.Render(Rci);
  EXPECT_EQ(obj.Builds, 2);
  EXPECT_EQ(obj.ListHandle()->Handle(), name) << "the name is reused";

  // Inside an ancestor's list the object issues its drawing directly, every time.
  Rci.InsideParentList = true;
  obj.Render(Rci);
  EXPECT_EQ(obj.Builds, 3);
  EXPECT_EQ(kvr::GL->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DisplayLists, DirectDrawNeverCompiles) {
  TCounted obj;
  obj.IncludeObjectStyle(kvr::osDirectDraw);
  obj.Render(Rci);
  obj.Render(Rci);
  EXPECT_EQ(obj.Builds, 2);
  // No handle object was ever created, which goes further than having an invalid one.
  EXPECT_EQ(obj.ListHandle(), nullptr);
}

TEST_F(DisplayLists, AFailingBuildStillEndsTheList) {
  TCounted obj;
  obj.Throw = true;
  EXPECT_THROW(obj.Render(Rci), std::runtime_error);
  // OpenGL reports 0 here when no list is under construction, and a modelview depth of 1 when only
  // the base matrix is on the stack. Both must hold although the exception passed through the
  // render.
  EXPECT_EQ(Integer(GL_LIST_INDEX), 0) << "no list is left open";
  EXPECT_EQ(Integer(GL_MODELVIEW_STACK_DEPTH), 1) << "the pushed matrix is popped";
  EXPECT_EQ(kvr::GL->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_FALSE(obj.HasValidListHandle()) << "the list cut short is not kept";

  obj.Throw = false;
  obj.Red = 0;
  EXPECT_EQ(RedAfterRender(obj, Rci), 0) << "compiled again whole at the next render";
  // The failed attempt was the first build and this is the second.
  EXPECT_EQ(obj.Builds, 2);
  EXPECT_TRUE(obj.HasValidListHandle());
  obj.StructureChanged();
  obj.Render(Rci);
  EXPECT_EQ(obj.Builds, 3);
  EXPECT_TRUE(obj.HasValidListHandle());
}

}  // namespace kvrtest
