// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ProjectFixture.h"
#include "core/platform/KVRCrossPlatform.h"
#include "project/XProject.h"
#include "project/XUserProfile.h"
#include "render/game/XCameraTrack.h"
#include "render/game/XPerformanceView.h"
#include "render/game/XRender.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRSceneGraph.h"
#include "script/logic/XTrigger.h"
#include "world/XWorldServices.h"
#include "world/objects/XGameObject.h"
#include "world/partition/XSpacePartition.h"

namespace kvr::test {
namespace {

// Fixture with a recording rig and one project. Rig is declared before Project, so it is built
// first and destroyed last: the project finds the rig's parts when it is created and can still log
// to them while it is destroyed.
class ProjectTest : public ::testing::Test {
protected:
  TProjectRig Rig;
  std::unique_ptr<TXProject> Project = std::make_unique<TXProject>();

  // Hands over the log and leaves an empty one, so an expectation sees just the calls made since
  // the previous Take.
  TCallLog Take() { return std::exchange(Rig.Log, {}); }
  // Members are built before this body runs, so the project and its GUI root already exist when
  // their states are connected to the log.
  ProjectTest() { RecordGuiStates(*Project, Rig.Log, Rig.GuiRuns); }
  TXBaseControl& Gui() { return *Project->GuiRoot(); }
  TRecordingRecordManager& Record() { return As<TRecordingRecordManager>(Project->RecordManager()); }
  TRecordingSound& Sound() { return As<TRecordingSound>(Project->SoundManager()); }
  // The calls of one prefix ("game.") only.
  TCallLog Of(const TCallLog& log, const std::string& prefix) {
    TCallLog out;
    for (const std::string& l : log)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

TEST_F(ProjectTest, EachModeMakesItsCallsInOrder) {
  // Drops the calls made while the project was constructed.
  Take();
  Project->SetMode(pmEdit);
  // The comparison covers the whole log, so an extra, missing or moved call fails it. Both
  // interaction managers are reset before the new mode is entered.
  EXPECT_EQ(Take(), (TCallLog{"gdv.Clear", "edit.ResetInteraction", "game.ResetInteraction", "record.Mode 0",
                              "edit.EnterEditMode", "ai.Enable"}));
  EXPECT_TRUE(Project->Cadencer().IsSubscribed(&Project->Players()));
  EXPECT_TRUE(Project->GetTriggerManager()->Enabled());
  EXPECT_TRUE(Project->GetCameraTrackList()->Enable());
  EXPECT_TRUE(Project->RenderTree()->SoundVolumes()->Visible());

  Project->SetMode(pmRun);
  // Entering run mode for a plain map sets record mode 2. The GUI is created last, after the map
  // has run its initial state.
  EXPECT_EQ(Take(), (TCallLog{"gdv.Clear", "edit.ResetInteraction", "game.ResetInteraction", "record.Mode 2",
                              "edit.DeactivateBrush", "game.EnterGameMode", "ai.Enable",
                              "map.RunInitState", "gui.StateCreateGUI"}));
  EXPECT_TRUE(Project->Cadencer().IsSubscribed(&Project->Players()));
  EXPECT_FALSE(Project->RenderTree()->SoundVolumes()->Visible());

  // Run again: the GUI goes and comes back; a replay plays back, a session goes to the network.
  Project->GameMapType = gmtReplay;
  Project->SetMode(pmRun);
  const TCallLog again = Take();
  // A GUI now exists and is destroyed first, which pushes the record mode from index 3 to index 4
  // of the log.
  EXPECT_EQ(again[3], "gui.StateDestroyGUI");
  EXPECT_EQ(again[4], "record.Mode 1");
  // The map type is still gmtReplay here, yet the record mode becomes 3 instead of 1: an active
  // session takes precedence over the replay.
  Record().State = 2;
  Project->SetMode(pmRun);
  EXPECT_EQ(Take()[4], "record.Mode 3");

  // Pause is switched on beforehand to show that leaving for pmNone clears both the project's flag
  // and the cadencer's Paused. Otherwise the next mode would start with its time stopped.
  Project->SetProgressPauseMode(true);
  Project->SetMode(pmNone);
  EXPECT_EQ(Take(), (TCallLog{"gdv.Clear", "edit.ResetInteraction", "game.ResetInteraction", "gui.StateDestroyGUI",
                              "record.Mode 0", "edit.EnterEditMode", "ai.Disable"}));
  EXPECT_FALSE(Project->Cadencer().IsSubscribed(&Project->Players()));
  EXPECT_FALSE(Project->GetTriggerManager()->Enabled());
  EXPECT_FALSE(Project->GetCameraTrackList()->Enable());
  EXPECT_FALSE(Project->ProgressPauseMode());
  EXPECT_FALSE(Project->Cadencer().Paused);
}

TEST_F(ProjectTest, ACadencerStepBeginsWithTheClockAndEndsWithTheRecordTick) {
  Project->SetMode(pmEdit);
  Take();
  TKVRCadencer& clock = Project->Cadencer();
  // In manual mode the clock moves when Progress is called, so the test controls the number of
  // steps. With FPS = 4 a step lasts 1 / 4 = 0.25 seconds, whatever the real time is.
  clock.SetMode(cmManual);
  clock.FPS = 4;  // steps of 0.25 seconds
  clock.Progress();
  const TCallLog log = Take();
  ASSERT_FALSE(log.empty());
  // The record manager frames the step: it advances the clock before the other parts progress and
  // ticks after them.
  EXPECT_EQ(log.front(), "record.AdvanceClock");
  EXPECT_EQ(log.back(), "record.Tick");
  EXPECT_EQ(Project->DeltaTime, 0.25);
  EXPECT_NE(std::find(log.begin(), log.end(), "edit.Progress"), log.end());
  // The project is in edit mode, so the game manager gets no progress call although the other
  // shared parts do.
  EXPECT_EQ(std::find(log.begin(), log.end(), "game.Progress"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "sound.Progress"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "map.ProgressWater"), log.end());
}

TEST_F(ProjectTest, QueuedRequestsAreServedOnePerStepCloseFirst) {
  // Three requests are queued together. The three DoProgress calls below serve them in the order
  // close, map, new map, one per call, so the flags still set after a call show what is waiting.
  Project->NeededClose = true;
  Project->NeededMap = true;
  Project->NeededMapFileName = "missing.map";
  Project->NeededNewMap = true;
  Project->NeededNewMapWidth = 32;
  Project->NeededNewMapHeight = 48;
  Project->NeededNewMapTilebrush = 3;
  Take();

  Project->DoProgress(0.1, 0.1);
  EXPECT_FALSE(Project->NeededClose);
  EXPECT_TRUE(Project->NeededMap);
  EXPECT_TRUE(Project->NeededNewMap);
  EXPECT_TRUE(Of(Take(), "map.NewMap").empty());

  // The map request of a file that does not exist is dropped.
  Project->DoProgress(0.1, 0.2);
  // The flag and the file name are both cleared even though nothing was loaded. A request left
  // standing would be tried again on the next step and keep the new map from its turn.
  EXPECT_FALSE(Project->NeededMap);
  EXPECT_TRUE(Project->NeededMapFileName.empty());
  EXPECT_TRUE(Project->NeededNewMap);

  Project->DoProgress(0.1, 0.3);
  EXPECT_EQ(Of(Take(), "map.NewMap"), (TCallLog{"map.NewMap 32x48 3"}));
  EXPECT_FALSE(Project->NeededNewMap);
  // The request fields are back at their defaults (width 256), while the map itself has the
  // requested width of 32.
  EXPECT_EQ(Project->NeededNewMapWidth, 256);
  EXPECT_EQ(Project->MapWidth(), 32);
}

TEST_F(ProjectTest, AStillMouseUnderAMovingCameraGetsAMouseMovePassEachStep) {
  Project->SetMode(pmRun);
  // The last mouse position is remembered. The passes expected below repeat 100,120 without a
  // further mouse event.
  Project->MouseMove(0, 100, 120);
  Project->DoProgress(0.1, 0.1);  // takes the camera's first position
  Take();

  TXCameraPart* camera = Project->Camera();
  ASSERT_NE(camera, nullptr);
  for (int step = 1; step <= 3; ++step) {
    // X goes 1, 2, 3, so the camera differs from its last position in each step and three mouse
    // passes are due.
    TVector4f p{float(step), 10, 5, 1};
    camera->SetAbsolutePosition(p);
    Project->DoProgress(0.1, 0.1 + step);
  }
  EXPECT_EQ(Of(Take(), "game.MouseMove"), (TCallLog(3, "game.MouseMove 100,120")));

  // The camera stays where step 3 left it, so these two steps find no movement and make no pass.
  Project->DoProgress(0.1, 5);
  Project->DoProgress(0.1, 6);
  EXPECT_TRUE(Of(Take(), "game.MouseMove").empty());

  // The flag asks for one pass without any camera movement. The step that serves it also clears
  // it, otherwise a pass would follow in every later step.
  Project->InvokeMouseMove = true;
  Project->DoProgress(0.1, 7);
  EXPECT_EQ(Of(Take(), "game.MouseMove").size(), 1u);
  EXPECT_FALSE(Project->InvokeMouseMove);
}

TEST_F(ProjectTest, InputReachesOnlyTheManagerOfTheMode) {
  uint16_t key = 65;
  bool handled = false;
  Take();
  // No mode has been set yet, so neither manager receives the events and the mouse ray keeps its
  // initial zero.
  Project->MouseDown(mbLeft, 0, 5, 5);
  Project->KeyDown(key, 0);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(Project->MouseRayX, 0);

  Project->SetMode(pmEdit);
  Take();
  Project->MouseDown(mbLeft, 0, 5, 5);
  Project->MouseUp(mbLeft, 0, 6, 6);
  Project->MouseWheelUp(0, 6, 6, handled);
  Project->KeyUp(key, 0);
  EXPECT_EQ(Take(), (TCallLog{"edit.MouseDown", "edit.MouseUp", "edit.MouseWheelUp", "edit.KeyUp 65"}));
  // Both flags remain set after the events, so the press and the release can still be seen later.
  EXPECT_TRUE(Project->WasMouseDown);
  EXPECT_TRUE(Project->WasMouseUp);
}

TEST_F(ProjectTest, NewMapInRunModeComesBackInRunModeWithTheGuiUpdated) {
  Project->SetMode(pmRun);
  // Names, a pending generator request and a player are set up as leftovers of the old map. NewMap
  // has to remove them all.
  Project->MapName = "old";
  Project->FileNameGameMap = "old.map";
  Project->NeededGenMap = true;
  Project->Players().AddPlayer();
  Take();
  Project->NewMap(128, 64, 2);
  const TCallLog log = Take();
  EXPECT_EQ(Project->Mode(), pmRun);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "gui.StateDestroyGUI");
  EXPECT_EQ(log.back(), "gui.StateUpdateGUI");
  // Cleared before the map is resized, the mode restored after it.
  const auto at = [&](const std::string& call) { return std::find(log.begin(), log.end(), call) - log.begin(); };
  // The map double notes the number of players at the moment it is resized. Zero here proves that
  // the players were removed before the resize, not just by the end of the call.
  EXPECT_EQ(As<TRecordingMap>(Project->Map()).PlayersAtNewMap, 0);
  EXPECT_EQ(Project->Players().Count(), 0);
  EXPECT_LT(at("map.NewMap 128x64 2"), at("mapgen.Prepare"));
  // Generator preparation comes between the resize and the new GUI, so the GUI is created when the
  // new map is ready. Recording is enabled after that.
  EXPECT_LT(at("mapgen.Prepare"), at("gui.StateCreateGUI"));
  EXPECT_LT(at("gui.StateCreateGUI"), at("record.EnableRecording"));
  // Run mode is left once. Coming back to it must not destroy a GUI a second time.
  EXPECT_EQ(std::count(log.begin(), log.end(), "gui.StateDestroyGUI"), 1);
  EXPECT_TRUE(Project->MapName.empty());
  EXPECT_TRUE(Project->FileNameGameMap.empty());
  EXPECT_FALSE(Project->NeededGenMap);
  EXPECT_EQ(Project->FileGameMapVersion, MapHeaderText());
}

TEST_F(ProjectTest, LosingAndRegainingFocusRestoresEachSoundGroupsPauseFlag) {
  // Two of the five groups are paused in advance, so restoring differs from simply resuming
  // everything.
  Sound().Paused[1] = true;  // ambient paused before
  Sound().Paused[3] = true;  // voice paused before
  Project->ApplicationDeactivate();
  EXPECT_FALSE(Project->Cadencer().Enabled());
  // Losing focus pauses all groups, whatever their state was, and the saved flags are what brings
  // the old mix back.
  for (bool paused : Sound().Paused) EXPECT_TRUE(paused);
  // A second loss while inactive records nothing new.
  Project->ApplicationDeactivate();
  // Had the second deactivation saved the flags again, it would have stored five times true and
  // all groups would stay paused. The saved flags are those of the first loss: false, true, false,
  // true, false.
  Project->ApplicationActivate();
  EXPECT_TRUE(Project->Cadencer().Enabled());
  EXPECT_EQ(std::vector<bool>(std::begin(Sound().Paused), std::end(Sound().Paused)),
            (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(ProjectTest, TheFirstProjectStaysTheProcesssProject) {
  // The fixture's project was the first one built, so the process-wide accessors, the script
  // manager and the GUI root all point to it.
  EXPECT_EQ(TXProject::Current(), Project.get());
  EXPECT_EQ(ProjectService(), Project.get());
  EXPECT_EQ(GetDMScript()->Project(), Project.get());
  EXPECT_EQ(Gui().Project(), Project.get());
  // The GUI root's machine is an entry of the project's machine library, the script manager's.
  ASSERT_NE(Gui().StateMachine(), nullptr);
  EXPECT_GE(Project->MachineLibrary().IndexOfMachine(Gui().StateMachine()), 0);
  EXPECT_EQ(&Project->GetStateMachineLibrary(), &Project->MachineLibrary());
  {
    // A second project neither takes over the process-wide pointer when it is built nor clears it
    // when it is destroyed at the end of this block.
    TXProject second;
    EXPECT_EQ(TXProject::Current(), Project.get());
  }
  EXPECT_EQ(TXProject::Current(), Project.get());
  // Destroying the owner of the process-wide pointers must reset them all, or later callers would
  // follow a pointer to a dead project.
  Project.reset();
  EXPECT_EQ(TXProject::Current(), nullptr);
  EXPECT_EQ(ProjectService(), nullptr);
  EXPECT_EQ(GetDMScript()->Project(), nullptr);
}

TEST_F(ProjectTest, DestroyTerminatesTheSessionAfterLeavingTheMode) {
  // Run mode gives the destructor something to undo: the GUI has to go and the record mode has to
  // return to 0 before the session ends.
  Project->SetMode(pmRun);
  Take();
  Project.reset();
  const TCallLog log = Take();
  // Gives the index of the first matching call, or the size of the log when there is none.
  const auto at = [&](const std::string& call) { return std::find(log.begin(), log.end(), call) - log.begin(); };
  EXPECT_LT(at("gui.StateDestroyGUI"), at("record.Terminate 0"));
  EXPECT_LT(at("record.Mode 0"), at("record.Terminate 0"));
  // Proves that the Terminate call was really logged. Together with the two comparisons above it,
  // this means that all three calls are present and in order.
  EXPECT_LT(at("record.Terminate 0"), long(log.size()));
}

TEST_F(ProjectTest, WithoutAnEnvironmentAFixedSunLightsTheSceneAndCastsTheShadows) {
  TXRenderTree& tree = *Project->RenderTree();
  // Precondition of the test: the environment brings no light manager of its own, so the tree has
  // to supply its own lights.
  ASSERT_EQ(tree.Environment()->LightSourceManager(), nullptr);
  ASSERT_NE(tree.StandInLights, nullptr);
  TKVRLightSource* sun = tree.StandInLights->GetMainLight();
  ASSERT_NE(sun, nullptr);
  // One light serves as both main light and shadow light, so shading and shadows agree on the
  // direction.
  EXPECT_EQ(tree.StandInLights->GetShadowLight(), sun);
  // In the scene's light slots, so the scene buffer switches it on for every frame.
  EXPECT_EQ(Project->Scene()->GetFirstLightSource(), sun);
  EXPECT_EQ(sun->LightStyle(), lsParallel);
  EXPECT_TRUE(sun->Shining());
  // High in the sky, its position (where the shadow map looks from) along the way its light comes.
  const TVector4f p = sun->Position()->AsVector(), d = sun->SpotDirection()->AsVector();
  EXPECT_GT(d.Y, 0.5f);
  // The dot product of two vectors equals the product of their lengths just when they point the
  // same way. This checks the direction without normalising either vector.
  const float along = p.X * d.X + p.Y * d.Y + p.Z * d.Z;
  const float length = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
  EXPECT_GT(length, 10);
  const float dLength = std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z);
  // The tolerance grows with the length, since the rounding error of the float products does too.
  EXPECT_NEAR(along, length * dLength, 1e-4f * length);
  EXPECT_GT(sun->Diffuse()->Red(), sun->Ambient()->Red());
}

TEST_F(ProjectTest, RayCastHeightAsksTheTerrainAtXAndMinusY) {
  // A cast to a reference throws std::bad_cast for another class, so a wrong terrain fails here
  // instead of through a null pointer.
  auto& terrain = dynamic_cast<TFlatTerrain&>(*Project->RenderTree()->Terrain());
  terrain.Level = 2.5f;
  float h = 0;
  EXPECT_TRUE(Project->RayCastHeight(h, 3, 7));
  EXPECT_EQ(h, 2.5f);
  EXPECT_EQ(terrain.LastQuery[0], 3);
  // The project's y axis runs against the terrain's: a query at (3, 7) reaches the terrain as (3,
  // -7).
  EXPECT_EQ(terrain.LastQuery[1], -7);
  // The effects and the group data viewer get the same query.
  auto& viewer = dynamic_cast<TRecordingGroupDataViewer&>(*Project->RenderTree()->GroupDataViewer());
  // The viewer holds a callable that the project has to install. It is checked first because
  // calling an empty one would end the test with an exception.
  ASSERT_TRUE(viewer.RayCast);
  h = 0;
  viewer.RayCast(h, 1, 2);
  EXPECT_EQ(h, 2.5f);
}

TEST_F(ProjectTest, SaveOptionsWritesTheResourceSetWhereTheProjectSaves) {
  // The path has folders in it to show which part is used: saving for a profile keeps just
  // main.res and puts it in the game save folder.
  Project->Resource().FileName = "data\\resources\\main.res";
  ASSERT_TRUE(Project->UserProfile().CreateProfile("Anna"));
  Take();
  Project->SaveOptions();
  EXPECT_EQ(Project->Resource().ProfileName, "Anna");
  EXPECT_EQ(Of(Take(), "resource.SaveToFile"), (TCallLog{"resource.SaveToFile " + GetGameSaveFolder() + "main.res"}));
  EXPECT_TRUE(std::filesystem::exists(Project->UserProfile().GetProfilesRoot() + "Anna/profile.cfg"));
  // With this flag the set goes back to its own full file name instead of the save folder.
  Project->SaveToGameRoot = true;
  Project->SaveOptions();
  EXPECT_EQ(Of(Take(), "resource.SaveToFile"), (TCallLog{"resource.SaveToFile data\\resources\\main.res"}));
}

TEST_F(ProjectTest, TimingViewsFollowTheirFlagsAndTheLanViewsTheSession) {
  TXRenderTree* tree = Project->RenderTree();
  // The flags are, in order: the general view, render, progress, LAN send and LAN receive. Both
  // LAN flags are true here but have no effect without a session.
  Project->SetPerformanceView(true, false, true, true, true);
  EXPECT_TRUE(tree->PerfView()->Visible());
  EXPECT_FALSE(tree->PerfViewRender()->Visible());
  EXPECT_TRUE(tree->PerfViewProgress()->Visible());
  EXPECT_EQ(tree->PerfViewLanSend(), nullptr);  // no session: not even made

  // A nonzero state counts as a session, so the same call now creates the LAN views, and their
  // flags decide which one is visible.
  Record().State = 1;
  Project->SetPerformanceView(false, false, false, true, false);
  EXPECT_FALSE(tree->PerfView()->Visible());
  ASSERT_NE(tree->PerfViewLanSend(), nullptr);
  EXPECT_TRUE(tree->PerfViewLanSend()->Visible());
  EXPECT_FALSE(tree->PerfViewLanRecv()->Visible());

  // 3 * 1024 + 100 = 3172 bytes count as 3 whole kilobytes, so the sample expected below is 3.0
  // and the remainder is not shown.
  Record().BytesSent = 3 * 1024 + 100;
  Record().BytesReceived = 1024;
  Project->UpdateLanTrafficViews();
  // The counters restart at zero after each update, so a sample covers the traffic since the
  // previous one and not the running total.
  EXPECT_EQ(Record().BytesSent, 0);
  EXPECT_EQ(Record().BytesReceived, 0);
  const std::vector<float>& sent = tree->PerfViewLanSend()->Samples();
  EXPECT_NE(std::find(sent.begin(), sent.end(), 3.0f), sent.end());
}

TEST_F(ProjectTest, TheDisplayModeIsStoredOnlyForAViewerWithAForm) {
  // The viewer has no form yet, so the request is dropped and the stored mode stays undefined.
  Project->SetDisplayMode(dmWindowFullScreen);
  EXPECT_EQ(Project->Resource().DisplayMode, dmUndef);
  QWidget form;
  Project->Viewer().SetForm(&form);
  Project->SetDisplayMode(dmWindowFullScreen);
  EXPECT_EQ(Project->Resource().DisplayMode, dmWindowFullScreen);
  // The editor leaves its window as it is.
  EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
  // The form is a local widget and dies before the fixture's project does. Without this the viewer
  // would keep a pointer to a destroyed widget.
  Project->Viewer().SetForm(nullptr);
}

TEST_F(ProjectTest, ScriptFilesGoToTheScriptManager) {
  // The script is written to a real file because EvaluateFile takes a path. The second call shows
  // that a missing file is reported as false and not as an exception.
  const std::filesystem::path file = Rig.UserFolder.Write("start.dws", "var x: Integer;\nbegin\n  x := 1;\nend.\n");
  EXPECT_TRUE(Project->EvaluateFile(file.string()));
  EXPECT_FALSE(Project->EvaluateFile((Rig.UserFolder.Path() / "missing.dws").string()));
}

// A game object: a sphere of radius 1 around its position, pickable unless switched off.
class TBall : public TKVRBaseSceneObject, public TXPickableRole {
public:
  explicit TBall(float x = 0, bool enabled = true) : Enabled(enabled) { Position()->SetPoint(x, 0, 0); }
  bool RayCastEnabled() const override { return Enabled; }
  // Tests whether the ray's start lies within 1 of the centre in y and z, then reports the hit at
  // x = centre - 1. A ball at x = 20 is thus hit at 19. Children are placed relative to their
  // parent, so the absolute position is used.
  bool RayCastIntersect(const TVector4f& start, const TVector4f& direction, TVector4f& hit) override {
    TVector4f c;
    GetAbsolutePosition(c);
    // Rays along x only in these tests.
    if (std::fabs(start.Y - c.Y) > 1 || std::fabs(start.Z - c.Z) > 1 || direction.X <= 0) return false;
    hit = {c.X - 1, start.Y, start.Z, 1};
    return true;
  }
  bool Enabled;
};

class TListPartition : public TXSpacePartitionPart, public TXPartitionRayCastRole {
public:
  // Returns its whole list whatever the ray is, which leaves the choice among the objects entirely
  // to PickObject. It appends and does not clear the list.
  void RayCastObjects(const TVector4f&, const TVector4f&, std::vector<TKVRBaseSceneObject*>& list) override {
    list.insert(list.end(), Objects.begin(), Objects.end());
  }
  std::vector<TKVRBaseSceneObject*> Objects;
};

TEST(ProjectPicking, TheNearestObjectOrItsTopObjectWinsUnlessTheTerrainIsNearer) {
  TProjectRig rig;
  // The maker has to be registered before the project is constructed, because the project creates
  // its partition while it is being built.
  rig.Register("TXSpacePartition", [] { return new TListPartition; });
  TXProject project;
  auto& partition = dynamic_cast<TListPartition&>(*project.RenderTree()->SpacePartition());
  auto& terrain = dynamic_cast<TFlatTerrain&>(*project.RenderTree()->Terrain());
  // Far below the ray at y = 0, so the terrain cannot win in the first half of the test.
  terrain.Level = -100;

  // far would be hit at x = 19. nearOff would be hit first, at x = 4, but its ray casting is
  // switched off, so it must be skipped.
  TBall far(20), nearOff(5, false);
  // The top object at 30 is hit nearest through its second child (at 10); its first child (at 8)
  // is not tested.
  TBall top(30);
  top.AddNewChild<TBall>()->Position()->SetPoint(-22, 0, 0);
  top.AddNewChild<TBall>()->Position()->SetPoint(-20, 0, 0);
  partition.Objects = {&far, &nearOff, &top};

  const TVector4f start{0, 0, 0, 1}, end{50, 0, 0, 1};
  TVector4f hit;
  TKVRBaseSceneObject* object = nullptr;
  std::vector<TKVRBaseSceneObject*> list;
  EXPECT_TRUE(project.PickObject(&list, start, hit, object, end));
  EXPECT_EQ(object, &top);
  // The candidates are far at 19 and the second child at 30 - 20 - 1 = 9, so 9 wins. A result of 7
  // would mean that the first child had been tested, 4 that the disabled ball had.
  EXPECT_FLOAT_EQ(hit.X, 9);
  // The list holds everything the partition offered, including the disabled ball, and not just the
  // objects that were hit.
  EXPECT_EQ(list.size(), 3u);

  // A terrain met before the object's hit takes it: the descending ray meets y = 0.8 at x = 5.
  terrain.Level = 0.8f;
  // The ray falls 2 over a length of 50, that is 0.04 per unit, so it has dropped 0.2 to y = 0.8
  // at x = 5. The nearest ball hit is at x = 9, behind that point. The result is then false with a
  // null object, but hit still holds the terrain point.
  const TVector4f high{0, 1, 0, 1}, low{50, -1, 0, 1};
  EXPECT_FALSE(project.PickObject(nullptr, high, hit, object, low));
  EXPECT_EQ(object, nullptr);
  EXPECT_NEAR(hit.Y, 0.8f, 1e-3);
  EXPECT_NEAR(hit.X, 5.0f, 1e-2);
}

TEST(ProjectPicking, TheRunningPartitionListsTheObjectsAlongTheRay) {
  TProjectRig rig;
  // The real partition, also after another test replaced it.
  rig.Register("TXSpacePartition", [] { return static_cast<TObject*>(new TXSpacePartition()); });
  TXProject project;
  auto* partition = dynamic_cast<TXSpacePartition*>(project.RenderTree()->SpacePartition());
  ASSERT_NE(partition, nullptr);
  partition->SetSize(64, 64, 2, 2);
  auto* onRay = partition->AddNewChild<TXGameObject>();
  // This object lies on the ray from x = 0 to x = 20. The other has the same x but is 9 away in z,
  // so a partition that compared x alone would list both.
  onRay->Position()->SetPoint(6, 0, 0);
  auto* aside = partition->AddNewChild<TXGameObject>();
  aside->Position()->SetPoint(6, 0, 9);
  TVector4f hit;
  TKVRBaseSceneObject* object = nullptr;
  std::vector<TKVRBaseSceneObject*> list;
  // The return value is left unchecked, as the test is about the candidates the partition collects
  // and not about which one is hit.
  project.PickObject(&list, TVector4f{0, 0, 0, 1}, hit, object, TVector4f{20, 0, 0, 1});
  EXPECT_EQ(list, std::vector<TKVRBaseSceneObject*>{onRay});
}

// A terrain of another class than the map's own that world code can still read heights from.
class TSourceTerrain final : public TXTerrainPart, public TXWorldTerrainSource {
public:
  // These functions return fixed values because the test never reads a height. It just compares
  // which object the project hands out.
  float GetHeight(int32_t, int32_t) const override { return 0; }
  int32_t GetHeightFieldWidth() const override { return 0; }
  int32_t GetHeightFieldHeight() const override { return 0; }
  int32_t GetTerrainRows() const override { return 0; }
  int32_t GetTerrainColumns() const override { return 0; }
  void GetTileBlockNames(int32_t, int32_t, std::string[4]) const override {}
  int32_t GetAngleTag(float) const override { return 0; }
  bool IsAngleTag(int32_t) const override { return false; }
  int32_t GetTileTag(const std::string&) const override { return 0; }
};

// The project hands world code its parts by what they serve as, whatever their class: the map's
// own classes are tested first (the demo map's load and the resource tests read those), and parts of
// other classes reach world code only when they serve as what it asks for.
TEST(ProjectParts, APartOfAnotherClassReachesWorldCodeOnlyWhenItServesAsWhatItAsksFor) {
  // Source tells whether the terrain made by the case also implements TXWorldTerrainSource, and so
  // whether the project should return it or null.
  struct TCase {
    const char* Name;
    TXRenderPartMaker Terrain;
    bool Source;
  };
  const TCase cases[] = {
      {"a terrain that is no ground source", [] { return new TFlatTerrain; }, false},
      {"a ground source of another class", [] { return new TSourceTerrain; }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Rig and project are new for each case, since a project picks up the registered terrain maker
    // when it is constructed.
    TProjectRig rig;
    rig.Register("TXTerrain", c.Terrain);
    TXProject project;
    TXTerrainPart* terrain = project.RenderTree()->Terrain();
    ASSERT_NE(terrain, nullptr);
    const TXWorldTerrainSource* source = project.GetTerrainSource();
    if (c.Source) {
      // The terrain has two base classes, and their parts can lie at different addresses. Casting
      // to the source base first compares the same part on both sides.
      EXPECT_EQ(source, static_cast<TXWorldTerrainSource*>(&dynamic_cast<TSourceTerrain&>(*terrain)));
    } else {
      EXPECT_EQ(source, nullptr);
    }
    // The rig's map and resource set are doubles of their roles: no world and no libraries.
    EXPECT_EQ(project.GetWorld(), nullptr);
    EXPECT_EQ(project.GetLODActorLibrary(), nullptr);
    EXPECT_EQ(project.GetAnimationsLibrary(), nullptr);
    // The partition is the tree's own.
    EXPECT_EQ(project.GetSpacePartition(),
              dynamic_cast<TXGameObjectSpace*>(project.RenderTree()->SpacePartition()));
    // Without this the comparison above would also hold for two null pointers.
    EXPECT_NE(project.GetSpacePartition(), nullptr);
  }
}

}  // namespace
}  // namespace kvr::test
