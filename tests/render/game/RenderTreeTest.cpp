// The game render tree without a driver (GL calls recorded): the tree it builds, parts made through the
// factory or neutral, the frame's steps as recording parts see them, the visible ground quads, the
// progress step in and out of pause mode, clearing a world, and the timing graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/game/RecordingRenderParts.h"
#include "render/game/XArrowBrush.h"
#include "render/game/XHighlightRender.h"
#include "render/game/XPHDR.h"
#include "render/game/XPerformanceView.h"
#include "render/game/XRender.h"
#include "render/game/XSelectionBrush.h"
#include "render/gl/GLTraceRecorder.h"
#include "render/gl/KVRState.h"
#include "render/gui/KVRGui.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneBuffer.h"

namespace {

using namespace kvr;
using namespace kvrtest;

// Fixture for tests on a whole tree. It prepares the render context but builds no tree: each test
// calls Make itself, after registering the parts and setting the driver flags it wants the tree to
// see.
class RenderTree : public RecordingGLTest {
protected:
  void SetUp() override {
    RecordingGLTest::SetUp();
    Rci.Clear();
    Rci.GLStates = &States;
    // The size matters to other code here: a quarter of 128 by 96 is the 32 by 24 that NotePasses
    // looks for, and the progress bar test expects the bar to take the full size.
    Rci.ViewPortSizeX = 128;
    Rci.ViewPortSizeY = 96;
    // No culling and no sorting, so what is drawn and in which order depends on the tree alone and
    // not on where objects or the camera stand.
    Rci.VisibilityCulling = vcNone;
    Rci.ObjectsSorting = osNone;
  }
  // Needs Make first, and a reference taken from it ends with Render.reset().
  TXRenderTree& Tree() { return *Render->RenderTree(); }
  void Make() {
    Render = std::make_unique<TXRender>();
    // Rci must follow the new scene, as tests that loop over cases build a tree several times with
    // the same context.
    Rci.Scene = Render->Scene();
  }
  void TearDown() override {
    // The tree is destroyed before the base class ends the GL recording that SetUp began.
    Render.reset();
    RecordingGLTest::TearDown();
  }
  // The log entries that are among the tags, in order.
  static std::vector<std::string> Only(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    // Whole strings are compared and repeats are kept. An entry missing from the tags is dropped
    // silently, so a new step in the frame is not noticed until its mark is added to the list.
    for (const std::string& s : PartLog())
      if (std::find(tags.begin(), tags.end(), s) != tags.end()) out.push_back(s);
    return out;
  }
  void Frame() {
    // Drops the entries left by building the tree or by an earlier frame, so that the log holds
    // this one frame.
    PartLog().clear();
    Tree().DoRender(Rci, true, true);
  }
  // Rci keeps a pointer to this cache. It is declared before Render and therefore outlives the
  // tree.
  TKVRStateCache States;
  TRenderContextInfo Rci;
  std::unique_ptr<TXRender> Render;
};

// ---- Structure ------------------------------------------------------------------------------------------

TEST_F(RenderTree, BuildsTheChildrenInTheirOrderUnderTheirParents) {
  Make();
  TXRenderTree& t = Tree();
  // Index is the place among the parent's children, and Visible the state straight after
  // construction, before a frame has run. Name only labels a failure.
  struct TRow {
    const char* Name;
    TKVRBaseSceneObject* Parent;
    int Index;
    TKVRBaseSceneObject* Object;
    bool Visible;
  };
  TKVRBaseSceneObject* tree = &t;
  TKVRBaseSceneObject* out = t.OutShaderRender();
  const TRow rows[] = {
      {"Environment", tree, 0, t.Environment(), true},
      {"ShadowMap", tree, 1, t.ShadowMap(), true},
      {"OutShaderRender", tree, 2, out, false},
      {"SceneCamerasCollection", tree, 3, t.SceneCamerasCollection(), true},
      {"SceneCliffCollection", tree, 4, t.SceneCliffCollection(), true},
      {"SceneObjectCollection", tree, 5, t.SceneObjectCollection(), true},
      {"TracerFXRenderer", tree, 6, t.TracerFXRenderer(), true},
      {"ThorFXRenderer", tree, 7, t.ThorFXRenderer(), true},
      {"FountainFXRenderer", tree, 8, t.FountainFXRenderer(), true},
      {"FireFXRenderer", tree, 9, t.FireFXRenderer(), true},
      {"TrailFXRenderer", tree, 10, t.TrailFXRenderer(), true},
      {"AtmosphereFXRenderer", tree, 11, t.AtmosphereFXRenderer(), true},
      {"PerlinFXRenderer", tree, 12, t.PerlinFXRenderer(), true},
      {"SpriteFXRenderer", tree, 13, t.SpriteFXRenderer(), true},
      {"AnimatedSpriteFXRenderer", tree, 14, t.AnimatedSpriteFXRenderer(), true},
      {"FOWRender", tree, 15, t.FOWRender(), true},
      {"minimap camera", tree, 16, t.MiniMapCamera(), true},
      {"CursorLayer", tree, 17, t.CursorLayer(), false},
      {"HorizonRender", t.ShadowMap(), 0, t.HorizonRender(), true},
      {"Terrain", t.ShadowMap(), 1, t.Terrain(), true},
      {"GroupDataViewer", t.ShadowMap(), 2, t.GroupDataViewer(), true},
      {"HighlightRender", t.ShadowMap(), 3, t.HighlightRender(), true},
      {"SpacePartition", t.ShadowMap(), 4, t.SpacePartition(), true},
      {"SelectionBrush", out, 0, t.SelectionBrush(), true},
      {"GuiBaseControl", out, 1, t.GuiBaseControl(), false},
      {"ProgressBar", out, 2, t.ProgressBar(), false},
      {"SoundVolumes", out, 3, t.SoundVolumes(), true},
      {"WorldViewer", out, 4, t.WorldViewer(), false},
      {"PatternMask", out, 5, t.PatternMask(), false},
      {"ArmiesViewer", out, 6, t.ArmiesViewer(), false},
      {"AIRegionViewer", out, 7, t.AIRegionViewer(), false},
      {"ArrowBrush", out, 8, t.ArrowBrush(), false},
      {"StretchBrush", out, 9, t.StretchBrush(), false},
      {"PerfView", out, 10, t.PerfView(), false},
      {"PerfViewRender", out, 11, t.PerfViewRender(), false},
      {"PerfViewProgress", out, 12, t.PerfViewProgress(), false},
      {"strategy camera", t.SceneCamerasCollection(), 0, t.CameraList()->Camera(), true},
      {"Listener", t.CameraList()->Camera(), 0, t.Listener(), true},
      {"MiniMap", t.GuiBaseControl(), 0, t.MiniMap(), true},
  };
  EXPECT_EQ(Render->Scene()->Objects()->GetChild(0), &t);
  // The rows cover indices 0 to 17 under the tree and 0 to 12 under OutShaderRender. The counts
  // add that there is no further child which the rows leave out.
  EXPECT_EQ(t.GetCount(), 18);
  EXPECT_EQ(out->GetCount(), 13);
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    // Stops the test here, since the checks below go through the pointer.
    ASSERT_NE(r.Object, nullptr);
    EXPECT_EQ(r.Object->Parent(), r.Parent);
    EXPECT_EQ(r.Object->GetIndex(), r.Index);
    EXPECT_EQ(r.Object->Visible(), r.Visible);
  }
  // Wiring.
  EXPECT_EQ(t.ShadowMap()->Terrain, t.Terrain());
  EXPECT_EQ(t.ShadowMap()->SpacePartition, t.SpacePartition());
  EXPECT_EQ(t.ShadowMap()->HighlightRender, t.HighlightRender());
  // This link is separate from the child relation: the terrain is a child of the shadow map, as
  // its row above says, yet names the space partition as its parent scene object.
  EXPECT_EQ(t.Terrain()->ParentSceneObject(), t.SpacePartition());
  EXPECT_EQ(t.WorldViewer()->Terrain(), t.Terrain());
  EXPECT_EQ(t.Environment()->HorizonRender(), t.HorizonRender());
  EXPECT_EQ(t.HorizonRender()->RenderTree(), &t);
  EXPECT_EQ(t.MiniMap()->Camera(), t.MiniMapCamera());
  EXPECT_EQ(t.MiniMap()->TargetObject, t.ShadowMap());
  EXPECT_EQ(t.CameraList()->Camera()->TargetObject(), t.SceneCamerasCollection());
  // Building the tree also sets this global, so code outside the tree can reach its GUI root.
  EXPECT_EQ(GetKVRGuiRoot(), t.GuiBaseControl());
  EXPECT_TRUE(t.ShadowMap()->BlendingShadow);
  EXPECT_EQ(t.GuiBaseControl()->ObjectsSorting(), osNone);
  EXPECT_EQ(t.OutShaderRender()->VisibilityCulling(), vcNone);
  EXPECT_EQ(Render->Scene()->VisibilityCulling(), vcObjectBased);
  EXPECT_EQ(t.HDRType(), htPseudoHDR);
  EXPECT_EQ(t.GraphDebugger, nullptr);
  // Timing views.
  struct TView {
    TXPerfView* View;
    const char* Caption;
    int32_t Y, Mode;
    float Scale;
  };
  // The graphs stand 110 apart, at 10, 120 and 230, so one of the default height of 100 leaves 10
  // free below it. Mode 0 samples the step's time and mode 1 the timed calls, as the PerfView
  // tests show.
  for (const TView& v : {TView{t.PerfView(), "Engine ", 10, 0, 15}, TView{t.PerfViewRender(), "Renderer ", 120, 1, 15},
                         TView{t.PerfViewProgress(), "Progress ", 230, 1, 50}}) {
    SCOPED_TRACE(v.Caption);
    EXPECT_EQ(v.View->Caption(), v.Caption);
    EXPECT_EQ(v.View->PositionX, 10);
    EXPECT_EQ(v.View->PositionY, v.Y);
    EXPECT_EQ(v.View->LogicWidth(), 400);
    EXPECT_EQ(v.View->MeasureMode(), v.Mode);
    EXPECT_EQ(v.View->ValueScale, v.Scale);
  }
  // The two network graphs do not exist until they are asked for, so callers have to expect null
  // here.
  EXPECT_EQ(t.PerfViewLanSend(), nullptr);
  t.CreateNetworkViews();
  TXPerfView* send = t.PerfViewLanSend();
  // A repeated call must create nothing: the pointer stays the same and the count goes from 13 to
  // 15, not to 17.
  t.CreateNetworkViews();
  EXPECT_EQ(t.PerfViewLanSend(), send);
  EXPECT_EQ(out->GetCount(), 15);
  ASSERT_NE(t.PerfViewLanRecv(), nullptr);
  EXPECT_EQ(send->Caption(), "Lan Send");
  EXPECT_EQ(t.PerfViewLanRecv()->Caption(), "Lan Receive");
  EXPECT_EQ(send->PositionY, 10);
  EXPECT_EQ(t.PerfViewLanRecv()->PositionY, 120);
  // The network graphs use the same heights, 10 and 120, as the Engine and Renderer graphs. The
  // alignment and the negative X keep them apart.
  EXPECT_EQ(send->HAlign, halRightWidth);
  EXPECT_EQ(send->PositionX, -10);
}

// The global root must not outlive its object: destroying the tree has to set it back to null, or
// later users would follow a dangling pointer.
TEST_F(RenderTree, TheGuiRootIsLetGoWhenTheTreeGoes) {
  Make();
  ASSERT_EQ(GetKVRGuiRoot(), Tree().GuiBaseControl());
  Render.reset();
  EXPECT_EQ(GetKVRGuiRoot(), nullptr);
}

TEST_F(RenderTree, PartsComeFromTheFactoryByClassNameOrAreNeutral) {
  // Derives from the general part class and not from TXSpacePartitionPart, so the object cannot
  // serve where a space partition is asked for.
  struct TOther : TXScenePart {};
  // Must come before the three registrations below, which replace entries this object has just
  // made. Its scope also puts the earlier makers back at the end of the test.
  TRecordingParts parts;
  // A maker whose object is not of the base asked for gives the neutral part, and is not leaked.
  RegisterRenderPart("TXSpacePartition", [] { return new TOther(); });
  RegisterRenderPart("txterrain", [] { return new TRecTerrain(); });  // case ignored
  RegisterRenderPart("TXCursorLayer", nullptr);                       // removed
  Make();
  TXRenderTree& t = Tree();
  EXPECT_NE(As<TRecEnvironment>(t.Environment()), nullptr);
  EXPECT_NE(As<TRecTerrain>(t.Terrain()), nullptr);
  // Both ways of getting no usable part end the same: a maker with the wrong class here and a
  // removed maker below each lead to the neutral version of the base asked for.
  EXPECT_NE(As<TXNeutralPart<TXSpacePartitionPart>>(t.SpacePartition()), nullptr);
  EXPECT_NE(As<TXNeutralPart<TXCursorLayerPart>>(t.CursorLayer()), nullptr);
  EXPECT_NE(As<TRecFrustum>(t.Frustum()), nullptr);
  // The terrain's borders come from the horizon, and lay out once.
  EXPECT_EQ(t.TerrainBorders(), As<TRecHorizon>(t.HorizonRender())->TerrainBorders());
  EXPECT_EQ(t.Terrain()->Borders(), t.TerrainBorders());
  EXPECT_EQ(t.TerrainBorders()->Terrain(), t.Terrain());
  // The log was emptied when the recording parts were registered, so this counts the layouts of
  // this one build.
  EXPECT_EQ(std::count(PartLog().begin(), PartLog().end(), "borders.layout"), 1);
  EXPECT_EQ(As<TRecTerrain>(t.Terrain())->Field.ShadowMap, t.ShadowMap());
}

// No recording parts are registered here, so the tree falls back on its neutral parts. Callers
// have to cope with the answers checked below: null sub-parts, an empty height range and a
// progress bar that is not running.
TEST_F(RenderTree, NeutralPartsAnswerNeutralValuesAndDrawTheirChildren) {
  Make();
  TXRenderTree& t = Tree();
  EXPECT_EQ(t.Terrain()->HeightField(), nullptr);
  EXPECT_TRUE(t.Terrain()->HeightRange({}).Empty());
  EXPECT_EQ(t.Environment()->ParticleCubeManager(), nullptr);
  EXPECT_EQ(t.ProgressBar()->Running(), false);
  // A child of a neutral part is drawn with it.
  int drawn = 0;
  struct TCounted : TKVRBaseSceneObject {
    // Points at a counter in the test, because the object itself is handed to the tree.
    int* Count;
    explicit TCounted(int* c) : Count(c) {}
    void DoRender(TRenderContextInfo&, bool, bool) override { ++*Count; }
  };
  t.SceneObjectCollection()->AddChild(new TCounted(&drawn));
  t.DoRender(Rci, true, true);
  // Exactly one draw: a part that drew its children itself and also let the tree draw them would
  // count 2.
  EXPECT_EQ(drawn, 1);
}

// ---- The frame ------------------------------------------------------------------------------------------

const std::vector<std::string> kFrameMarks = {
    "partition.statistics", "borders.statistics", "horizon.farPerspective", "progressBar.render",
    "environment.render", "shadowMap.render", "terrain.render", "collection.render",
    "TKVRAnimatedSpriteFXRenderer.render", "fog.render", "cursor.render", "cubes.render",
    "environment.afterScene", "soundVolumes.render", "gui.render(suppressed)", "gui.render"};

// The driver flags post-processing needs, set for the scope (draw buffers as given) and put back after.
struct TPipelineSupport {
  // Copied before the constructor's body changes the global flags, as member initialisers run
  // first.
  TKVRGLExtensionFlags Saved = KVRGLExtensions;
  explicit TPipelineSupport(bool drawBuffers) { Set(drawBuffers); }
  // May be called again to switch draw buffers between cases. Saved is not touched, so the
  // destructor still restores the state from before the first call.
  void Set(bool drawBuffers) {
    for (bool* f : {&KVRGLExtensions.EXT_framebuffer_object, &KVRGLExtensions.ARB_shader_objects,
                    &KVRGLExtensions.ARB_fragment_shader, &KVRGLExtensions.ARB_vertex_shader,
                    &KVRGLExtensions.ARB_texture_float, &KVRGLExtensions.ARB_texture_non_power_of_two})
      *f = true;
    KVRGLExtensions.ARB_draw_buffers = drawBuffers;
  }
  ~TPipelineSupport() { KVRGLExtensions = Saved; }
};

// Where the game objects draw to: into the post-processing capture or straight to the screen.
struct TCaptureProbe : TKVRBaseSceneObject {
  // Must be set before the first frame, as DoRender follows it without a check.
  TXPHDR* Pipeline = nullptr;
  void DoRender(TRenderContextInfo& rci, bool, bool) override {
    // Compares addresses: while the pipeline captures, its own scene buffer is the active frame
    // buffer. Anything else counts as drawing directly.
    Note(rci.GLStates->GetActiveFrameBuffer() == &Pipeline->SceneBuffer() ? "objects(captured)" : "objects(direct)");
  }
};

// The pipeline's passes as the recorded GL shows them: the quarter-size viewport of the blur passes,
// the third texture unit's coordinates of the tone-map quad (each noted once in a row).
void NotePasses(TKVRGLDispatch& table) {
  // Static, so that the lambdas below can use it without a capture; one with a capture would not
  // convert to the plain function pointers of the table. Only the last log entry is compared, so
  // the same mark after a different entry is noted again.
  static auto once = [](const char* s) {
    if (PartLog().empty() || PartLog().back() != s) Note(s);
  };
  table.glViewport = [](GLint, GLint, GLsizei w, GLsizei h) {
    if (w == 32 && h == 24) once("blur");
  };
  table.glMultiTexCoord2fARB = [](GLenum unit, GLfloat, GLfloat) {
    if (unit == GL_TEXTURE2_ARB) once("toneMap");
  };
  // Answers that the frame buffer is complete, since there is no driver to check it.
  table.glCheckFramebufferStatusEXT = [](GLenum) -> GLenum { return GL_FRAMEBUFFER_COMPLETE_EXT; };
}

// Frame 1 draws straight to the screen; frame 2 captures the children and runs the passes after the
// environment's after-scene pass, and the overlays and the GUI come over the processed picture.
TEST_F(RenderTree, FrameStepsInOrderWithTheOverlaysAndTheGuiOnTop) {
  TRecordingParts parts;
  // Set before Make, like the table entries below, so the flags hold from the tree's construction
  // on. Draw buffers are left out, as this test does not look at depth of field.
  TPipelineSupport support(false);
  NotePasses(Table);
  Make();
  TXPHDR& pipeline = *Tree().PHDR();
  pipeline.Enabled = true;
  // No programs without a driver: the passes draw with the fixed pipeline.
  pipeline.FilterShader().Enable = pipeline.GaussShader().Enable = pipeline.ToneMapShader().Enable = false;
  auto* probe = new TCaptureProbe();
  probe->Pipeline = &pipeline;
  Tree().SceneObjectCollection()->AddChild(probe);
  // The GUI root starts hidden. Without this the last "gui.render" would be missing from the
  // overlays.
  Tree().GuiBaseControl()->SetVisible(true);
  const std::vector<std::string> marks = [] {
    std::vector<std::string> m = kFrameMarks;
    m.insert(m.end(), {"objects(captured)", "objects(direct)", "blur", "toneMap"});
    return m;
  }();
  const std::vector<std::string> head = {
      "partition.statistics", "borders.statistics", "horizon.farPerspective", "environment.render",
      "shadowMap.render", "terrain.render", "collection.render", "collection.render"};
  const std::vector<std::string> tail = {"TKVRAnimatedSpriteFXRenderer.render", "fog.render", "cursor.render",
                                         "cubes.render", "environment.afterScene"};
  // The GUI root is drawn twice. It is child 1 of OutShaderRender and so comes up, suppressed,
  // before SoundVolumes, which is child 3; its real drawing follows once the overlays are done.
  const std::vector<std::string> overlays = {"gui.render(suppressed)", "soundVolumes.render", "gui.render"};
  const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  Frame();
  EXPECT_EQ(Only(marks), join({head, {"objects(direct)"}, tail, overlays}));
  EXPECT_TRUE(Tree().FirstFrameDone());
  EXPECT_TRUE(Tree().OutShaderRender()->Visible());
  // The flag is raised only around the overlay pass. If it stayed on, the GUI's own pass would be
  // logged as suppressed too.
  EXPECT_FALSE(Tree().GuiBaseControl()->Suppressed);
  Frame();
  EXPECT_EQ(Only(marks), join({head, {"objects(captured)"}, tail, {"blur", "toneMap"}, overlays}));
  // As many frame buffers were popped as pushed, so the next frame starts on the screen's own.
  EXPECT_EQ(States.FrameBufferDepth(), 0);
  // Without RenderGUI the GUI root is drawn only (suppressed) with the overlays.
  Tree().RenderGUI = false;
  Frame();
  // The suppressed drawing has a different string and is not counted here.
  EXPECT_EQ(std::count(PartLog().begin(), PartLog().end(), "gui.render"), 0);
}

// Covers two shortened frames on one tree. Both still reset the statistics first; what follows
// depends on the progress bar and on RenderEnable.
TEST_F(RenderTree, RunningProgressBarIsTheWholeFrameAndRenderEnableFalseOnlyCountsAndTimes) {
  TRecordingParts parts;
  Make();
  TXRenderTree& t = Tree();
  auto* bar = As<TRecProgressBar>(t.ProgressBar());
  bar->SetVisible(true);
  bar->IsRunning = true;
  t.ShadowMap()->Shadowed = true;
  Frame();
  // The statistics and the far perspective come before the progress bar test in the frame, so they
  // appear even though no scene object is drawn.
  EXPECT_EQ(Only(kFrameMarks), (std::vector<std::string>{"partition.statistics", "borders.statistics",
                                                          "horizon.farPerspective", "progressBar.render"}));
  EXPECT_EQ(bar->Width, 128);
  EXPECT_EQ(bar->Height, 96);
  EXPECT_TRUE(t.ShadowMap()->Shadowed);  // the shadow set-up did not run
  // A frame spent on the progress bar does not count as the first one, so post-processing still
  // waits for a full frame.
  EXPECT_FALSE(t.FirstFrameDone());

  bar->IsRunning = false;
  t.RenderEnable = false;
  // Any value other than 0 would do; it shows that the frame sets the counter back.
  TextureBindCount = 7;
  const size_t samples = t.PerfViewRender()->WritePosition();
  Frame();
  // Compares the whole log, not just the marks, so a part that drew or stepped in any way would
  // fail this. Even the far perspective is left out, unlike in the progress bar frame.
  EXPECT_EQ(PartLog(), (std::vector<std::string>{"partition.statistics", "borders.statistics"}));
  EXPECT_EQ(TextureBindCount, 0);
  // One sample per frame is taken even with drawing switched off.
  EXPECT_EQ(t.PerfViewRender()->WritePosition(), samples + 1);
}

TEST_F(RenderTree, ShadowSetUpFollowsTheCameraTargetAndTheShadowLight) {
  TRecordingParts parts;
  Make();
  TXRenderTree& t = Tree();
  t.SceneCamerasCollection()->Position()->SetPoint(5, 0, 7);
  t.CameraList()->MapWidth = 64;
  t.CameraList()->MapHeight = 32;
  auto* env = As<TRecEnvironment>(t.Environment());
  Frame();
  const TXShadowMapPart& s = *t.ShadowMap();
  // The light stands at the camera target plus the shadow light's own position: target (5, 0, 7)
  // and light (1, 20, 3) give (6, 20, 10).
  EXPECT_EQ(s.LightPosition[0], 6);
  EXPECT_EQ(s.LightPosition[1], 20);
  EXPECT_EQ(s.LightPosition[2], 10);
  EXPECT_EQ(s.LightTarget[0], 5);
  EXPECT_EQ(s.LightTarget[2], 7);
  EXPECT_EQ(s.BlendingDiffuse[1], 0.5f);
  // The frustum limits come from the camera list's map size, not from the terrain part, although
  // both are 64 by 32 here.
  EXPECT_EQ(s.FrustumMaxWidth, 64);
  EXPECT_EQ(s.FrustumMaxHeight, 32);
  EXPECT_EQ(s.SpaceHeightScale, 3);
  EXPECT_TRUE(s.Shadowed);
  // The main light not shining, no shadow light, shadows off: no shadows.
  env->Lights.Main.SetShining(false);
  Frame();
  EXPECT_FALSE(s.Shadowed);
  env->Lights.Main.SetShining(true);
  env->Lights.HasShadow = false;
  Frame();
  EXPECT_FALSE(s.Shadowed);
  env->Lights.HasShadow = true;
  Frame();
  // Shows that shadows did come back, so that the False below is due to the switch and not left
  // over from the earlier cases.
  ASSERT_TRUE(s.Shadowed);
  t.SetShadowEnable(false);
  // The setter changes the shadow map itself. The frame after it checks that the set-up does not
  // turn shadows on again while the switch is off.
  EXPECT_FALSE(s.Shadowed);  // at once
  Frame();
  EXPECT_FALSE(s.Shadowed);
}

TEST_F(RenderTree, StandInLightsCastTheShadowsOnlyWhileTheEnvironmentHasNoLights) {
  TRecLights standIn;
  // Differs from the recording environment's light in each coordinate, so the resulting position
  // tells which of the two was used.
  standIn.Shadow.Position()->SetPoint(-4, 30, 2);
  {
    // The neutral environment has no light source manager: the stand-in's shadow light is used.
    Make();
    TXRenderTree& t = Tree();
    t.SceneCamerasCollection()->Position()->SetPoint(5, 0, 7);
    Frame();
    EXPECT_FALSE(t.ShadowMap()->Shadowed);
    t.StandInLights = &standIn;
    Frame();
    const TXShadowMapPart& s = *t.ShadowMap();
    EXPECT_TRUE(s.Shadowed);
    EXPECT_EQ(s.LightPosition[0], 1);
    EXPECT_EQ(s.LightPosition[1], 30);
    EXPECT_EQ(s.LightPosition[2], 9);
    standIn.Main.SetShining(false);
    Frame();
    EXPECT_FALSE(s.Shadowed);
    standIn.Main.SetShining(true);
    // The tree holds a bare pointer to the caller's object, which is taken back before the tree
    // goes.
    t.StandInLights = nullptr;
    Render.reset();
  }
  // An environment with lights of its own takes over from the stand-in.
  TRecordingParts parts;
  Make();
  TXRenderTree& t = Tree();
  t.StandInLights = &standIn;
  Frame();
  EXPECT_TRUE(t.ShadowMap()->Shadowed);
  EXPECT_EQ(t.ShadowMap()->LightPosition[1], 20);
}

// A tree starts with htPseudoHDR, so the first change to htNone leaves buffers to free. The setter
// only marks this, and the freeing waits for a frame that gets as far as post-processing.
TEST_F(RenderTree, HDRTypeReleaseIsPendingUntilTheNextProcessedFrameAndNames) {
  Make();
  TXRenderTree& t = Tree();
  t.SetHDRType(htNone);
  EXPECT_TRUE(t.ReleaseHDRPending());
  t.SetHDRType(htNone);
  // Setting the same type again must not drop the mark, or the buffers would stay allocated.
  EXPECT_TRUE(t.ReleaseHDRPending());
  t.DoRender(Rci, true, true);  // the first frame never post-processes
  EXPECT_TRUE(t.ReleaseHDRPending());
  t.DoRender(Rci, true, true);
  EXPECT_FALSE(t.ReleaseHDRPending());
  t.SetHDRType(htPseudoHDR);
  EXPECT_FALSE(t.ReleaseHDRPending());  // from htNone nothing is to free

  EXPECT_EQ(XRenderHDRTypeName(htNone), "htNone");
  EXPECT_EQ(XRenderHDRTypeName(htPseudoHDR), "htPseudoHDR");
  // Case is ignored, and a name that is not known gives htNone instead of failing.
  for (auto [name, value] : std::vector<std::pair<const char*, TXHDRType>>{
           {"htPseudoHDR", htPseudoHDR}, {"HTPSEUDOHDR", htPseudoHDR}, {"htNone", htNone}, {"bloom", htNone}, {"", htNone}})
    EXPECT_EQ(XRenderHDRTypeByName(name), value) << name;
}

TEST_F(RenderTree, LightShaderOutputsAreAllOffWithoutAnActivePipeline) {
  Make();
  TXRenderTree& t = Tree();
  t.DoRender(Rci, true, true);
  // The first frame does no post-processing, so one frame alone would not show what the regular
  // path sets.
  t.DoRender(Rci, true, true);
  for (float v : t.ShadowMap()->LightShader()->ConditionValues()) EXPECT_EQ(v, 0);
  // The rule itself.
  TXLightShaderPart shader;
  // The first argument governs all outputs, as the third call shows: False there clears the rest.
  // Here the last two arguments are True and still come out 0, while the second and fourth are
  // False; with those two True, in the next call, the fifth passes through.
  shader.SetPostOutputs(true, false, true, false, true, true);
  EXPECT_EQ(shader.ConditionValues(), (std::array<float, 6>{1, 0, 1, 0, 0, 0}));
  shader.SetPostOutputs(true, true, false, true, true, false);
  EXPECT_EQ(shader.ConditionValues(), (std::array<float, 6>{1, 1, 0, 1, 1, 0}));
  shader.SetPostOutputs(false, true, true, true, true, true);
  EXPECT_EQ(shader.ConditionValues(), (std::array<float, 6>{}));
}

// The frame brings the pipeline's depth of field, ambient occlusion and edge smoothing to the tree's
// switches, setting each only when the pipeline's active state differs: a switch whose active state
// already matches keeps the stored flag (an active state may be False while the flag is True: no draw
// buffers, or no depth of field under the other two).
TEST_F(RenderTree, PostProcessingSwitchesAreSetOnlyWhenTheActiveStateDiffers) {
  // Used for three things: what the shader holds, what the tree is asked for, and what the shader
  // holds afterwards. The defaulted comparison covers all three flags.
  struct TFlags {
    bool DOF, SSAO, FXAA;
    bool operator==(const TFlags&) const = default;
  };
  struct TCase {
    const char* Name;
    bool DrawBuffers;
    TFlags Stored, Enable, After;
  } cases[] = {
      {"inactive without draw buffers and wanted off: flags kept", false, {true, true, true}, {false, false, false},
       {true, true, true}},
      {"inactive under depth of field off and wanted off: flags kept", true, {false, true, true}, {false, false, false},
       {false, true, true}},
      {"all wanted on: each set, the two after depth of field", true, {false, false, false}, {true, true, true},
       {true, true, true}},
      {"wanted on without draw buffers: set, stored False", false, {true, false, false}, {true, false, false},
       {false, false, false}},
      {"active and wanted off: cleared", true, {true, true, true}, {false, false, false}, {false, true, true}},
  };
  // Lives outside the loop, so the flags from before the test are restored once, after the last
  // case.
  TPipelineSupport support(false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    support.Set(c.DrawBuffers);
    Make();
    TXRenderTree& t = Tree();
    TXPHDRToneMapShader& shader = t.PHDR()->ToneMapShader();
    // Reads the stored flags and not the active states, since the cases turn on the two being
    // different. The reference belongs to this case's tree and is not used after the reset below.
    const auto stored = [&] { return TFlags{shader.DOF, shader.GetSSAO(), shader.GetFXAA()}; };
    t.DOFEnable = c.Enable.DOF, t.SSAOEnable = c.Enable.SSAO, t.FXAAEnable = c.Enable.FXAA;
    t.DoRender(Rci, true, true);  // the first frame sets nothing
    // Written straight to the shader and only after the first frame, so the next frame is the one
    // that meets these values.
    shader.SetDOF(c.Stored.DOF);
    shader.SetSSAO(c.Stored.SSAO);
    shader.SetFXAA(c.Stored.FXAA);
    // Makes sure the setters kept the values as given. Without this a case could pass on a
    // starting state other than the one it names.
    ASSERT_TRUE(stored() == c.Stored);
    t.DoRender(Rci, true, true);
    // In the last case depth of field is active and unwanted, so it is cleared. That makes the
    // other two inactive, which already matches what is wanted, so their flags stay True and the
    // result is False, True, True.
    const TFlags after = stored();
    EXPECT_TRUE(after == c.After) << "after: " << after.DOF << after.SSAO << after.FXAA;
    Render.reset();
  }
}

struct TThrowing : TKVRBaseSceneObject {
  // Lets the same object fail in one frame and draw in the next, so that both frames run on one
  // tree.
  bool Throw = true;
  void DoRender(TRenderContextInfo&, bool, bool) override {
    if (Throw) throw std::runtime_error("draw failed");
  }
};

TEST_F(RenderTree, AChildThatThrowsLeavesTheFrameClosedAndTheNextFrameWhole) {
  TRecordingParts parts;
  Make();
  TXRenderTree& t = Tree();
  t.GuiBaseControl()->SetVisible(true);
  auto* bad = new TThrowing();
  t.SceneObjectCollection()->AddChild(bad);
  PartLog().clear();
  // The throw comes from the middle of the scene, after the frame has changed state that it must
  // put back. The three checks below cover the overlay root's visibility, the GUI's suppression
  // and the capture.
  EXPECT_THROW(t.DoRender(Rci, true, true), std::runtime_error);
  EXPECT_TRUE(t.OutShaderRender()->Visible());
  EXPECT_FALSE(t.GuiBaseControl()->Suppressed);
  EXPECT_FALSE(t.PHDR()->Capturing());
  bad->Throw = false;
  Frame();
  // Exactly one of each: the frame after the failure neither skips its late steps nor repeats
  // those the failed one missed.
  EXPECT_EQ(std::count(PartLog().begin(), PartLog().end(), "gui.render"), 1);
  EXPECT_EQ(std::count(PartLog().begin(), PartLog().end(), "environment.afterScene"), 1);
}

// ---- Visible ground --------------------------------------------------------------------------------------

TEST_F(RenderTree, ViewRegionsCutTheFrustumAtTheHeightsTheTerrainAndCornersGive) {
  // One row gives the frustum's corner heights and the terrain's range, and the heights the tree
  // should then ask the frustum for. An empty SecondCut means that no second cut is made.
  struct TCase {
    const char* Name;
    std::array<float, 4> Corners;  // top-near-left, top-far-left, bottom-near-left, bottom-far-left
    TXHeightRange Terrain;
    // Added to the top of the terrain range so that objects standing on the highest ground stay in
    // view: 15 and 2 give 17 in the first case.
    float Tallest;
    std::vector<float> FirstCut, SecondCut;  // heights asked for each quad
    float SpaceMin, SpaceMax;
  };
  const TCase cases[] = {
      // mid = top-near-left (10, strictly inside), other = bottom-far-left (5): both within the range.
      {"mid and other inside", {10, 20, 0, 5}, {1, 15}, 2, {9.99f, 4.99f}, {1, 9.99f, 5.01f, 17}, 1, 17},
      // top-near-left is the maximum, so mid = bottom-near-left (2); other = top-far-left (8).
      {"only other inside", {20, 8, 2, 0}, {4, 12}, 0, {1.99f, 7.99f}, {4, 7.99f, 12}, 4, 12},
      {"only mid inside", {10, 40, 0, 30}, {5, 12}, 0, {9.99f, 29.99f}, {5, 9.99f, 12}, 5, 12},
      // Terrain below the frustum's lowest corner starts just above it; neither height inside.
      {"neither inside", {10, 20, 0, 5}, {-8, -1}, 0, {9.99f, 4.99f}, {0.01f, -1}, 0.01f, -1},
      // No map: the range is empty, the first quad is used and the heights become 0.
      {"no terrain", {10, 20, 0, 5}, {}, 0, {9.99f, 4.99f}, {}, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingParts parts;
    Make();
    TXRenderTree& t = Tree();
    auto* frustum = As<TRecFrustum>(t.Frustum());
    auto* terrain = As<TRecTerrain>(t.Terrain());
    frustum->Corners = c.Corners;
    terrain->Range = c.Terrain;
    t.SpacePartition()->TallestObjectHeight = c.Tallest;
    t.UpdateViewRegions(Rci);
    // Two quads (far view, own view), each cut once or twice.
    const size_t perQuad = c.SecondCut.empty() ? 1 : 2;
    // Checked with ASSERT because the entries are indexed below.
    ASSERT_EQ(frustum->Asked.size(), 2 * perQuad);
    // Compares with a tolerance, as the heights come from float arithmetic such as 10 - 0.01.
    // Different lengths count as unequal before any element is read.
    auto near = [](const std::vector<float>& a, const std::vector<float>& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-4f) return false;
      return true;
    };
    // The first cut uses the two chosen corner heights, each lowered by 0.01: 10 and 5 become 9.99
    // and 4.99.
    EXPECT_TRUE(near(frustum->Asked[0], c.FirstCut));
    if (perQuad == 2) {
      // The second cut runs from the lowest to the highest ground, with the chosen heights that
      // lie inside between them. In the first case that is 1, 9.99, 5.01 and 17, the lower one now
      // raised by 0.01 instead of lowered.
      EXPECT_TRUE(near(frustum->Asked[1], c.SecondCut));
    }
    // The same limits go to the shadow map. In the case with terrain from -8 to -1 under a lowest
    // corner of 0, the minimum is lifted to 0.01 while the maximum stays at -1.
    EXPECT_NEAR(t.ShadowMap()->SpaceMinHeight, c.SpaceMin, 1e-4f);
    EXPECT_NEAR(t.ShadowMap()->SpaceMaxHeight, c.SpaceMax, 1e-4f);
    // The far quad (call perQuad) and the view quad (call 2 * perQuad) reach their receivers.
    const float farCall = float(perQuad), viewCall = float(2 * perQuad);
    // Z holds the number of the call that made the quad. With two cuts each, the far quad must be
    // from call 2 and the view quad from call 4, which shows that the second cut replaced the
    // first; without terrain they are calls 1 and 2.
    EXPECT_EQ(terrain->Field.FarQuad[0].Z, farCall);
    EXPECT_EQ(t.SpacePartition()->FarQuad[0].Z, farCall);
    EXPECT_EQ(t.HorizonRender()->FarQuad[0].Z, farCall);
    for (const TXGroundQuad* q : {&t.HorizonRender()->NearQuad, &t.MiniMap()->ViewQuad, &t.SpacePartition()->ViewQuad,
                                  &terrain->Field.ViewQuad, &t.FOWRender()->ViewQuad})
      EXPECT_EQ((*q)[0].Z, viewCall);
    for (const TXGroundQuad* q : {&t.SpacePartition()->ViewQuad, &t.FOWRender()->ViewQuad})
      for (const TAffineVector& p : *q) EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z));
    Render.reset();
  }
}

TEST_F(RenderTree, CullingModeOtherThanViewAreaGivesTheWholeMapWithBorders) {
  TRecordingParts parts;
  Make();
  TXRenderTree& t = Tree();
  // Stands for a culling mode other than the one by view area.
  t.SpacePartition()->CullingMode = 0;
  As<TRecTerrain>(t.Terrain())->Range = {0, 1};
  t.UpdateViewRegions(Rci);
  // Half of the horizon's world size of 80 by 40 on either side of the origin. Only X and Z are
  // compared.
  const TXGroundQuad whole{TAffineVector{-40, 0, -20}, TAffineVector{40, 0, -20}, TAffineVector{40, 0, 20},
                           TAffineVector{-40, 0, 20}};
  auto* field = &As<TRecTerrain>(t.Terrain())->Field;
  for (const TXGroundQuad* q : {&field->FarQuad, &field->ViewQuad, &t.SpacePartition()->FarQuad,
                                &t.SpacePartition()->ViewQuad, &t.HorizonRender()->FarQuad,
                                &t.HorizonRender()->NearQuad, &t.MiniMap()->ViewQuad})
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ((*q)[i].X, whole[i].X);
      EXPECT_EQ((*q)[i].Z, whole[i].Z);
    }
  // The fog of war keeps the view quad.
  EXPECT_NE(t.FOWRender()->ViewQuad[0].X, -40);
}

// ---- The step -----------------------------------------------------------------------------------------

TEST_F(RenderTree, PauseModeAdvancesExactlyTheInterfaceObjectsWithOneRepaintPerStep) {
  TRecordingParts parts;
  Make();
  TXRenderTree& t = Tree();
  TKVRSceneBuffer buffer(nullptr);
  int repaints = 0;
  // Counts how often the scene reaches its buffer, which is fewer times than the objects ask for
  // it.
  buffer.OnChange = [&](TObject*) { ++repaints; };
  Render->Scene()->AddBuffer(&buffer);
  // Every object of the tree notes its step and asks for a repaint.
  std::vector<TKVRBaseSceneObject*> stepped;
  // A std::function, so that it can call itself for the children. The object is captured by value,
  // as the loop variable is gone by the time the step runs.
  std::function<void(TKVRBaseSceneObject*)> watch = [&](TKVRBaseSceneObject* o) {
    o->OnProgress = [&stepped, o](TObject*, double, double) {
      stepped.push_back(o);
      o->NotifyChange(o);
    };
    for (int i = 0; i < o->GetCount(); ++i) watch(o->GetChild(i));
  };
  watch(&t);
  // The order matters: the comparison below is with the sequence in which pause mode steps these
  // objects, not just with the set of them.
  const std::vector<TKVRBaseSceneObject*> listed = {
      t.SceneCamerasCollection(), t.SelectionBrush(), t.GuiBaseControl(), t.ProgressBar(),
      t.ArrowBrush(), t.StretchBrush(), t.PerfView(), t.PerfViewRender(), t.PerfViewProgress(),
      t.FOWRender(), t.MiniMapCamera(), t.CursorLayer()};
  t.ProgressPauseMode = true;
  PartLog().clear();
  t.DoProgress({0.1, 1});
  // Children of the listed objects step along with them and are in the list too, so only the
  // listed ones are kept before comparing.
  std::vector<TKVRBaseSceneObject*> tops;
  for (TKVRBaseSceneObject* o : stepped)
    if (std::find(listed.begin(), listed.end(), o) != listed.end()) tops.push_back(o);
  EXPECT_EQ(tops, listed);
  // The casts give the list one element type. These objects belong to the world and must stand
  // still in pause mode, as must the tree itself.
  for (TKVRBaseSceneObject* o : {(TKVRBaseSceneObject*)t.Environment(), (TKVRBaseSceneObject*)t.ShadowMap(),
                                 (TKVRBaseSceneObject*)t.Terrain(), (TKVRBaseSceneObject*)t.SceneObjectCollection(),
                                 (TKVRBaseSceneObject*)t.PerlinFXRenderer(), (TKVRBaseSceneObject*)t.SoundVolumes(),
                                 (TKVRBaseSceneObject*)&t})
    EXPECT_EQ(std::count(stepped.begin(), stepped.end(), o), 0);
  EXPECT_EQ(std::count(PartLog().begin(), PartLog().end(), "cubes.progress"), 0);
  // A dozen or more objects asked for a repaint, and the step's update bracket joined their
  // requests into one.
  EXPECT_EQ(repaints, 1);

  stepped.clear();
  PartLog().clear();
  t.ProgressPauseMode = false;
  t.DoProgress({0.1, 1.1});
  for (TKVRBaseSceneObject* o : {(TKVRBaseSceneObject*)t.Environment(), (TKVRBaseSceneObject*)t.SceneObjectCollection(),
                                 (TKVRBaseSceneObject*)t.PerlinFXRenderer(), (TKVRBaseSceneObject*)&t})
    EXPECT_EQ(std::count(stepped.begin(), stepped.end(), o), 1);
  // The cubes step after everything else in the tree, and only outside pause mode.
  EXPECT_EQ(PartLog().back(), "cubes.progress");
  // The count runs on from the first step, so 2 means one more repaint.
  EXPECT_EQ(repaints, 2);

  t.ProgressEnable = false;
  stepped.clear();
  t.DoProgress({0.1, 1.2});
  // With ProgressEnable off not even the interface objects step, unlike in pause mode.
  EXPECT_TRUE(stepped.empty());
  // The buffer is a local that goes before the tree does, so the scene must let go of it here.
  Render->Scene()->RemoveBuffer(&buffer);
}

TEST_F(RenderTree, AStepThatThrowsClosesTheScenesUpdateBracket) {
  Make();
  TXRenderTree& t = Tree();
  auto* bad = t.SceneObjectCollection()->AddNewChild<TKVRBaseSceneObject>();
  // Throws while the step's update bracket is open.
  bad->OnProgress = [](TObject*, double, double) { throw std::runtime_error("step failed"); };
  EXPECT_THROW(t.DoProgress({0.1, 1}), std::runtime_error);
  // A bracket left open would keep the scene counting as updating after the failed step.
  EXPECT_FALSE(Render->Scene()->IsUpdating());
}

TEST_F(RenderTree, ClearWorldEmptiesTheWorldPartsAndKeepsTheGuiRootsFixedChildren) {
  TRecordingParts parts;
  Make();
  TXRenderTree& t = Tree();
  auto* gui = As<TRecGuiRoot>(t.GuiBaseControl());
  auto* layer = gui->AddNewChild<TKVRBaseSceneObject>();
  gui->MarkFixed(layer);
  // The GUI root now has three children: the mini map placed there by the tree, the marked layer
  // and this unmarked one. Only this one should go.
  gui->AddNewChild<TKVRBaseSceneObject>();
  t.ProgressBar()->AddNewChild<TKVRBaseSceneObject>();
  t.SelectionBrush()->SetVisible(true);
  t.CameraList()->MapWidth = 50;
  // Leaves out what building the tree logged, so that the comparison below covers the whole of
  // ClearWorld and its order.
  PartLog().clear();
  t.ClearWorld();
  EXPECT_EQ(PartLog(), (std::vector<std::string>{"terrain.reset", "partition.reset", "cameraList.clear",
                                                  "soundVolumes.clear"}));
  // Back to 1, not to 0, after the 50 set above.
  EXPECT_EQ(t.CameraList()->MapWidth, 1);
  EXPECT_FALSE(t.SelectionBrush()->Visible());
  ASSERT_EQ(gui->GetCount(), 2);
  // The test never marked the mini map, yet it stays and keeps its place: the tree looks after
  // that one itself.
  EXPECT_EQ(gui->GetChild(0), t.MiniMap());
  EXPECT_EQ(gui->GetChild(1), layer);
  EXPECT_EQ(t.ProgressBar()->GetCount(), 0);
}

TEST_F(RenderTree, FogOfWarSwitchResizesToTheTerrain) {
  TRecordingParts parts;
  Make();
  TXRenderTree& t = Tree();
  PartLog().clear();
  // Setting the state it already has does nothing, so the fog is not resized without need.
  t.SetFOWEnable(true);  // already visible
  EXPECT_TRUE(PartLog().empty());
  t.SetFOWEnable(false);
  EXPECT_FALSE(t.GetFOWEnable());
  // The size is the terrain part's width and height, and it is passed on even when the fog is
  // being switched off.
  EXPECT_EQ(PartLog(), (std::vector<std::string>{"fog.size 64x32"}));
}

// ---- Timing graphs -------------------------------------------------------------------------------------

TEST(PerfView, WidthSamplesAndModes) {
  TXPerfView v;
  EXPECT_EQ(v.LogicWidth(), 300);
  EXPECT_EQ(v.LogicHeight(), 100);
  // One sample is kept for each unit of logic width, so the width also sets how far back the graph
  // reaches.
  EXPECT_EQ(v.Samples().size(), 300u);
  v.SetLogicWidth(5);
  // A width of 5 is raised to the least allowed, 10.
  EXPECT_EQ(v.LogicWidth(), 10);
  EXPECT_EQ(v.Samples().size(), 10u);
  // Mode 0 takes the step's time and ignores the timed calls.
  v.DoProgress({0.5, 1});
  v.AddSample(2);
  v.BeginMeasure();
  // In mode 0 the pair of calls returns 0 and stores nothing, so only the step's 0.5 is in the
  // buffer.
  EXPECT_EQ(v.EndMeasure(), 0);
  EXPECT_EQ(v.Samples()[0], 0.5f);
  EXPECT_EQ(v.WritePosition(), 1u);
  // A hidden graph takes nothing.
  v.SetVisible(false);
  v.DoProgress({0.5, 1});
  EXPECT_EQ(v.WritePosition(), 1u);
  v.SetVisible(true);
  // Mode 1 zeroes, takes the timed calls and ignores the step's time.
  v.SetMeasureMode(1);
  // Changing the mode restarts the graph, since step times and timed calls would not mix in one
  // picture.
  EXPECT_EQ(v.WritePosition(), 0u);
  EXPECT_EQ(v.Samples()[0], 0);
  v.DoProgress({0.5, 1});
  EXPECT_EQ(v.WritePosition(), 0u);
  v.AddSample(0.25);
  v.BeginMeasure();
  // Timed with a real clock, so the test can only ask that the result is not negative.
  EXPECT_GE(v.EndMeasure(), 0);
  EXPECT_EQ(v.Samples()[0], 0.25f);
  // AddSample and EndMeasure stored one sample each.
  EXPECT_EQ(v.WritePosition(), 2u);
  // The position wraps.
  for (int i = 0; i < 8; ++i) v.AddSample(0.1);
  // Two samples and these eight fill all ten places, so the position is back at 0 and the next
  // sample overwrites the oldest.
  EXPECT_EQ(v.WritePosition(), 0u);
  v.AddSample(0.75);
  EXPECT_EQ(v.Samples()[0], 0.75f);
}

TEST(PerfView, GraphBarsLevelsAndCaption) {
  TXPerfView fresh;
  const TXPerfView::TGraph g = fresh.BuildGraph();
  ASSERT_EQ(g.Bars.size(), 300u);
  for (const auto& b : g.Bars) {
    // A sample of 0 still draws a bar, reaching 1 either side of the middle line at 50 of the
    // default height of 100.
    EXPECT_EQ(b.Top, 49);
    EXPECT_EQ(b.Bottom, 51);
  }
  TXPerfView v;
  v.SetLogicWidth(10);
  v.SetMeasureMode(1);
  v.SetCaption("Renderer ");
  // Fills all ten places with the same value, so the largest and the average are equal and the
  // caption can give 1/75 as 0.01333 next to 75 frames per second.
  for (int i = 0; i < 10; ++i) v.AddSample(1.0 / 75);
  const TXPerfView::TGraph r = v.BuildGraph();
  EXPECT_EQ(r.Caption, "   Renderer    [Max = 0.01333,  FPS = 75.00000]");
  // The half height of a bar is 1 plus 10 for a sample of 1/75, so the largest level lies at 61,
  // below the middle line, and the average at 39, above it.
  EXPECT_NEAR(r.MaxLevel, 50 + 11, 1e-3);
  EXPECT_NEAR(r.AverageLevel, 50 - 11, 1e-3);
  // Oldest first: a newer, larger sample is the last bar.
  v.AddSample(2.0 / 75);
  const TXPerfView::TGraph n = v.BuildGraph();
  // Twice the sample gives 20 where there was 10, plus the fixed 1, on both sides of the middle:
  // 42 in all, against 22 for the older bars.
  EXPECT_NEAR(n.Bars.back().Bottom - n.Bars.back().Top, 2 * 21, 1e-3);
  EXPECT_NEAR(n.Bars.front().Bottom - n.Bars.front().Top, 2 * 11, 1e-3);
}

}  // namespace
