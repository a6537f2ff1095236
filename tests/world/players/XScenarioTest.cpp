// Scenarios: recording the marked states groups execute, playing by time and at once, the four
// action kinds with their binary and text forms, and the list's current-scenario rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/game/XCameraTrack.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"
#include "tests/support/KVRProjectDouble.h"
#include "tests/world/groups/GroupsFixture.h"
#include "world/players/XScenario.h"

namespace kvr::test {
namespace {

using TMode = TXScenarioProgressMode;

// The running world of the natives below.
TXPlayers*& ScenarioPlayers() {
  // The function returns a reference to the static, so the fixture assigns the pointer through it.
  // It is null whenever no TScenarioWorld is alive.
  static TXPlayers* players = nullptr;
  return players;
}
namespace scenario_natives {
// The group of that name of player 0 executes the state.
void Execute(std::string group, std::string state) {
  // The cast gives null for a name that is not found or is not a TXGroup, and the native then does
  // nothing. The players pointer itself is not checked, so a script may call this only while a
  // TScenarioWorld exists.
  auto* g = dynamic_cast<TXGroup*>(ScenarioPlayers()->GetPlayer(0)->Groups().FindGroup(group));
  if (g) g->ExecuteState(state);
}
}  // namespace scenario_natives

// The cameras of a project double: names applied, and a real camera-track list.
class TTestCameras final : public TXCameraService {
public:
  // Every name is accepted and logged, so a test sees exactly what an action passed on.
  bool ApplyCameraByName(const std::string& name) override {
    Applied.push_back(name);
    return true;
  }
  TXCameraTrackList* GetCameraTracks() const override { return Tracks; }
  std::vector<std::string> Applied;
  // Not owned: the test points it at a list of its own, which must live as long as the cameras are
  // used.
  TXCameraTrackList* Tracks = nullptr;
};

class TScenarioProject final : public test::TProjectDouble {
public:
  TScenarioProject() {
    NewTime = 1;
    MapWidth = MapHeight = 64;
  }
};

// Groups "G1" and "G2" of player 0 with a machine of marked ("M", "Outer", "Twice") and unmarked
// ("U") states; the scenario list's machine notes "Scene".
struct TScenarioWorld {
  TGroupsWorld W;
  TXStateMachine Machine;
  TXGroup* G1;
  TXGroup* G2;
  TXScenarioList& List() { return W.Players.ScenarioList(); }
  TScenarioWorld() {
    ScenarioPlayers() = &W.Players;
    TXDMScript* m = GetDMScript();
    RegisterGroupTestNatives();
    // The script manager outlives a single world, so an earlier test may have registered the
    // native already; the lookup keeps it from being registered twice.
    if (!m->FindFunction("ScenarioTestExecute"))
      m->Register<&scenario_natives::Execute>("procedure ScenarioTestExecute(g: String; s: String)");
    // The order of the states matters: the recording test runs "U" by its index, 1, so a new state
    // must not be put in front of it.
    AddState(Machine, "M", "GroupTestNote('M');")->Flags = TXStateFlags::ScenarioRecord;
    AddState(Machine, "U", "GroupTestNote('U');");
    AddState(Machine, "Outer", "GroupTestNote('Outer'); ScenarioTestExecute('G2', 'M');")->Flags =
        TXStateFlags::ScenarioRecord;
    // Makes two nested orders in a row and writes no note of its own, so a mark that ends after
    // the first order would show up as an extra recorded action.
    AddState(Machine, "Twice", "ScenarioTestExecute('G2', 'M'); ScenarioTestExecute('G2', 'M');")->Flags =
        TXStateFlags::ScenarioRecord;
    G1 = W.Groups().Add();
    G1->Name = "G1";
    G1->SetStateMachine(&Machine);
    G2 = W.Groups().Add();
    G2->Name = "G2";
    G2->SetStateMachine(&Machine);
    // This state belongs to the list's machine, not to a group, so its note reads "Scene@-" where
    // a group's reads like "M@G1".
    AddState(*List().StateMachine(), "Scene", "GroupTestNote('Scene');");
  }
  // The players die with this fixture, so the shared pointer is cleared and does not dangle into
  // the next test.
  ~TScenarioWorld() { ScenarioPlayers() = nullptr; }
  void Tick(double seconds) { W.Players.DoProgress({seconds, 0}); }
  // The scenario is made current before it records, because ticks add time only to the current
  // scenario.
  TXScenario* Recording() {
    TXScenario* s = List().AddScenario();
    s->ScenarioName = "Rec";
    List().SetCurrentScenario(s);
    s->StartRecording();
    return s;
  }
};

TEST(ScenarioRecording, AMarkedStateRecordsTheTimeSinceThePreviousAction) {
  TScenarioWorld t;
  TXScenario* s = t.Recording();
  // The values are set before the state runs, because the action stores the group's settings as
  // they are at that moment.
  t.G1->StretchCols = 4;
  t.G1->SetMinX(1.5f);
  t.G1->GetStateMachine()->SetValue("Goal", "hill");
  t.Tick(1.0);
  t.Tick(1.5);
  t.G1->ExecuteState("M");
  ASSERT_EQ(s->ActionCount(), 1);
  auto* a = dynamic_cast<TXActionGroup*>(s->GetAction(0));
  ASSERT_NE(a, nullptr);
  // The two ticks add up: 1.0 + 1.5 = 2.5. The scenario's own counter then starts again from 0, so
  // the next action measures from this one.
  EXPECT_DOUBLE_EQ(a->DeltaTime, 2.5);
  EXPECT_EQ(s->DeltaTime, 0);
  EXPECT_EQ(a->GroupName, "G1");
  EXPECT_EQ(a->PlayerName, t.W.P(0)->Name);
  EXPECT_EQ(a->SMStateName, "M");
  EXPECT_EQ(a->SMVariables, std::vector<std::string>{"Goal=hill"});
  EXPECT_EQ(a->GRStretchBrushCols, 4);
  EXPECT_EQ(a->GRMinX, 1.5f);
  // The mark is held only while the marked state runs; left set, it would suppress the recording
  // of later states.
  EXPECT_FALSE(s->RecordingAction);
  // An unmarked state records nothing.
  t.G1->ExecuteStateIndex(1);
  EXPECT_EQ(s->ActionCount(), 1);
  EXPECT_EQ(GroupNotes(), (std::vector<std::string>{"M@G1", "U@G1"}));
}

TEST(ScenarioRecording, NestedStatesRecordOnlyTheOuterOne) {
  TScenarioWorld t;
  TXScenario* s = t.Recording();
  t.G1->ExecuteState("Outer");
  ASSERT_EQ(s->ActionCount(), 1);
  EXPECT_EQ(dynamic_cast<TXActionGroup*>(s->GetAction(0))->SMStateName, "Outer");
  // The nested state still runs and leaves its note on G2; only its recording is suppressed.
  EXPECT_EQ(GroupNotes(), (std::vector<std::string>{"Outer@G1", "M@G2"}));
  // The first nested order does not end the outer one's mark: the second records nothing either.
  t.G1->ExecuteState("Twice");
  // One action for "Outer" and one for "Twice". Had the first nested "M" cleared the mark, the
  // second would have been recorded too and the count would be 3.
  EXPECT_EQ(s->ActionCount(), 2);
  EXPECT_FALSE(s->RecordingAction);
  // Not recording: nothing.
  s->StopRecording();
  t.G1->ExecuteState("M");
  EXPECT_EQ(s->ActionCount(), 2);
}

TEST(ScenarioPlaying, OneActionPerTickAndThePlayingEvent) {
  TScenarioWorld t;
  TXScenario* s = t.List().AddScenario();
  // The actions keep a waiting time of 0, so each is due even in a tick of 0 seconds, and what
  // spreads them out is the limit of one action per tick.
  for (int i = 0; i < 3; ++i) s->AddAction("TXAction")->ScenarioStateName = "Scene";
  int events = 0;
  // The comparison adds 1 only if the event names this scenario, so the count checks the argument
  // as well as the number of calls.
  t.List().OnCurrentScenarioPlayingActionEvent = [&](TXScenario* played) { events += played == s; };
  t.List().SetCurrentScenario(s);
  s->Play();
  for (int tick = 1; tick <= 3; ++tick) {
    t.Tick(0);
    EXPECT_EQ(s->PlayingActionIndex(), tick);
  }
  EXPECT_EQ(GroupNotes().size(), 3u);
  EXPECT_EQ(events, 3);
  // After the third tick the index equals the action count, yet the scenario still counts as
  // playing. The following tick finds no action left and ends it.
  EXPECT_EQ(s->ProgressMode(), TMode::spmPlaying);
  t.Tick(0);
  EXPECT_EQ(s->ProgressMode(), TMode::spmNone);
}

TEST(ScenarioPlaying, ActionsWaitForTheirTime) {
  TScenarioWorld t;
  TXScenario* s = t.List().AddScenario();
  s->AddAction("TXAction")->DeltaTime = 2;
  s->AddAction("TXAction")->DeltaTime = 0.5;
  t.List().SetCurrentScenarioIndex(0);
  s->Play();
  t.Tick(1.5);
  EXPECT_EQ(s->PlayingActionIndex(), 0);
  t.Tick(1.0);  // 2.5 reached: the first plays, 0.5 carries over, and the second waits a tick
  EXPECT_EQ(s->PlayingActionIndex(), 1);
  EXPECT_DOUBLE_EQ(s->DeltaTime, 0.5);
  // No time passes here: the 0.5 carried over equals the second action's waiting time, and
  // reaching it exactly is enough.
  t.Tick(0);
  EXPECT_EQ(s->PlayingActionIndex(), 2);
}

TEST(ScenarioPlaying, PlayImmediatelyStopsInFrontOfAnActionThatMustWait) {
  TScenarioWorld t;
  TXScenario* s = t.List().AddScenario();
  for (int i = 0; i < 4; ++i) s->AddAction("TXAction")->DeltaTime = 10;
  // With waits of 10 seconds and no tick, only PlayImmediately can move the index. It plays
  // actions 0 and 1 and halts at 2, still in playing mode, so that normal ticks can go on from
  // there.
  s->GetAction(2)->CanPlayImmediately = false;
  s->Play();
  s->PlayImmediately();
  EXPECT_EQ(s->PlayingActionIndex(), 2);
  EXPECT_EQ(s->ProgressMode(), TMode::spmPlaying);
  s->SetPlayingActionIndex(3);
  // Three of four actions are behind the index: 3 / 4 = 75 percent.
  EXPECT_EQ(s->PlayingPercent(), 75);
  // Starting at index 3, past the action that must wait, it runs through the end, which leaves the
  // index at 4 and ends the playing.
  s->PlayImmediately();
  EXPECT_EQ(s->ProgressMode(), TMode::spmNone);
  s->SetPlayingActionIndex(9);  // refused
  EXPECT_EQ(s->PlayingActionIndex(), 4);
  // A scenario without actions reports 0 percent, although the share of an empty list is
  // undefined.
  EXPECT_EQ(t.List().AddScenario()->PlayingPercent(), 0);
}

TEST(ScenarioPlaying, ChangingTheCurrentScenario) {
  TScenarioWorld t;
  TXScenario* playing = t.List().AddScenario();
  playing->ScenarioName = "Intro";
  playing->AddAction("TXAction");
  TXScenario* recording = t.List().AddScenario();
  recording->ScenarioName = "Rec";
  t.List().SetCurrentScenario(recording);
  recording->StartRecording();
  t.Tick(1);
  // The lookup ignores case: "intro" selects the scenario named "Intro".
  t.List().SetCurrentScenarioName("intro");
  EXPECT_EQ(t.List().CurrentScenarioIndex(), 0);
  // A recording scenario that stops being current keeps recording but does not advance.
  EXPECT_EQ(recording->ProgressMode(), TMode::spmRecording);
  playing->Play();
  t.Tick(1);
  // The recording scenario got 1 second while it was current; the tick after the switch went to
  // the other one.
  EXPECT_DOUBLE_EQ(recording->DeltaTime, 1);
  t.List().SetCurrentScenarioIndex(1);
  // Unlike a recording, playing is stopped when another scenario becomes current.
  EXPECT_EQ(playing->ProgressMode(), TMode::spmNone);
  t.Tick(2);
  // Current again, the recording goes on from its old counter: 1 + 2 = 3.
  EXPECT_DOUBLE_EQ(recording->DeltaTime, 3);
  // Any index is stored; outside the list there is no current scenario.
  t.List().SetCurrentScenarioIndex(7);
  EXPECT_EQ(t.List().GetCurrentScenario(), nullptr);
  EXPECT_EQ(t.List().GetCurrentScenarioName(), "");
  EXPECT_EQ(t.List().GetCurrentScenarioProgressMode(), TMode::spmNone);
  // Removing the current scenario leaves none.
  t.List().SetCurrentScenario(playing);
  t.List().RemoveScenario(playing);
  EXPECT_EQ(t.List().CurrentScenarioIndex(), -1);
  EXPECT_EQ(t.List().Count(), 1);
}

TEST(ScenarioActions, AGroupActionSetsTheGroupAndRunsOneStep) {
  TScenarioWorld t;
  TXGameObject* unit = t.W.Object(t.W.P(1), t.W.Plain.Set, 7);
  TXScenario* s = t.List().AddScenario();
  // Class names are matched without regard to case, as are the group name "g2" and the object name
  // "unit7" below. The static cast relies on the class name having produced a TXActionGroup.
  auto* a = static_cast<TXActionGroup*>(s->AddAction("txactiongroup"));
  a->PlayerName = t.W.P(0)->Name;
  a->GroupName = "g2";
  a->SMStateName = "M";
  a->GRStateTargetObjectPlayerName = t.W.P(1)->Name;
  a->GRStateTargetObjectCustomName = "unit7";
  a->GRStateTargetPosition = {1, 2, 3, 0};
  a->GRMinX = 2;
  a->GOGGridFormat = gfChess;
  a->GRStretchBrushCols = 3;
  a->ScenarioStateName = "Scene";
  a->Play();
  EXPECT_EQ(t.G2->GetStateTargetObject(), unit);
  EXPECT_EQ(t.G2->GetStateTargetPosition().Y, 2);
  EXPECT_EQ(t.G2->GetMinX(), 2);
  EXPECT_EQ(t.G2->GameObjectsGrid().GridFormat(), gfChess);
  EXPECT_EQ(t.G2->StretchCols, 3);
  // The group's state runs first and the scenario state after it, when the group already has its
  // new settings.
  EXPECT_EQ(GroupNotes(), (std::vector<std::string>{"M@G2", "Scene@-"}));
  // A group that no longer exists plays only the scenario state.
  GroupNotes().clear();
  a->GroupName = "gone";
  a->Play();
  EXPECT_EQ(GroupNotes(), std::vector<std::string>{"Scene@-"});
}

TEST(ScenarioActions, CameraActionsReachTheProjectsCameras) {
  TXDateTimeManager clock;
  TScenarioProject project;
  TTestCameras cameras;
  TXCameraTrackList tracks;
  project.Clock = &clock;
  project.Cameras = &cameras;
  cameras.Tracks = &tracks;
  // Declared after the project, cameras and tracks, so it is destroyed before the objects it
  // reaches through plain pointers.
  TXPlayers players;
  players.SetProject(&project);
  TXCameraTrack* other = tracks.AddTrack();
  other->Name = "Other";
  TXCameraTrack* intro = tracks.AddTrack();
  intro->Name = "Intro";
  for (int i = 0; i < 3; ++i) intro->AddPoint();
  // The track is moved off its start and the list disabled, so the checks below prove that playing
  // rewinds the track and enables the list.
  intro->SetCurrentPointIndex(2);
  tracks.SetEnable(false);
  TXScenario* s = players.ScenarioList().AddScenario();
  auto* track = static_cast<TXActionCameraTrack*>(s->AddAction("TXActionCameraTrack"));
  track->CameraTrackName = "intro";
  track->Play();
  EXPECT_EQ(intro->GetCurrentPointIndex(), 0);
  EXPECT_EQ(intro->GetPlayMode(), mmDoTrackOnce);
  EXPECT_EQ(tracks.CurrentTrackName(), "Intro");
  EXPECT_TRUE(tracks.Enable());
  // A track that already loops keeps its mode; an unknown name does nothing.
  intro->SetPlayMode(mmDoTrackListLoop);
  track->Play();
  EXPECT_EQ(intro->GetPlayMode(), mmDoTrackListLoop);
  // "Other" is selected first, so an unknown name that wrongly changed the selection would be
  // noticed.
  tracks.SetCurrentTrackIndex(0);
  track->CameraTrackName = "nothing";
  track->Play();
  EXPECT_EQ(tracks.CurrentTrackIndex(), 0);

  auto* camera = static_cast<TXActionCamera*>(s->AddAction("TXActionCamera"));
  camera->CameraName = std::string(300, 'c');
  camera->Play();
  ASSERT_EQ(cameras.Applied.size(), 1u);
  // Of the 300 characters, 255 reach the camera service; a longer name is cut, not refused.
  EXPECT_EQ(cameras.Applied[0].size(), 255u);
}

// A list with one scenario of each action kind, in the middle of playing.
void FillList(TXScenarioList& list) {
  // Fields get distinct values, mostly other than 0 or empty, so one that is lost or swapped on
  // the way changes the bytes the tests compare. A new action field should be filled here too.
  TXScenario* s = list.AddScenario();
  s->ScenarioName = "Intro";
  TXAction* base = s->AddAction("TXAction");
  base->DeltaTime = 0.25;
  base->ScenarioStateName = "Scene";
  base->CanPlayImmediately = false;
  static_cast<TXActionCamera*>(s->AddAction("TXActionCamera"))->CameraName = "High";
  static_cast<TXActionCameraTrack*>(s->AddAction("TXActionCameraTrack"))->CameraTrackName = "Fly";
  auto* g = static_cast<TXActionGroup*>(s->AddAction("TXActionGroup"));
  g->GroupName = "G1";
  g->PlayerName = "Player0";
  g->SMStateName = "M";
  // The second entry has an empty value, which must survive as "b=" and not vanish.
  g->SMVariables = {"a=1", "b="};
  g->GREnabled = true;
  g->GRStateTargetObjectPlayerName = "Player1";
  g->GRStateTargetObjectGroupName = "Foes";
  g->GRStateTargetPosition = {1, 2, 3, 4};
  g->GRStateTargetArrowAngle = 45;
  g->GRMinX = 0.5f;
  g->GRMinY = 0.75f;
  g->GROffsetX = 0.125f;
  g->GROffsetY = -1;
  g->GRRandomOffset = true;
  g->GRAngle = 90;
  g->GRPermitHeightReflection = true;
  g->GRSmoothPointsStart = true;
  g->GRMakeCollectingPoints = true;
  g->GRStretchFactor = 0.8f;
  g->GOGGridCols = 5;
  g->GOGNeedDefragmentation = true;
  g->GOGGridFormat = gfWedge;
  g->GOGMinCols = 2;
  g->GOGMaxCols = 9;
  g->GRStretchBrushCols = 6;
  g->GRStretchBrushTrgPos = {7, 0, 8};
  g->GRStretchBrushTrgAngle = 30;
  g->GRStretchBrushHDir = {0, 0, 1};
  g->GRStretchBrushTag = 3;
  s->Play();
  s->SetPlayingActionIndex(2);
  s->DeltaTime = 1.5;
  // A scenario without actions covers an action count of 0.
  list.AddScenario()->ScenarioName = "Empty";
  list.SetCurrentScenarioName("Intro");
}

std::string StreamOf(const TXScenarioList& list) {
  TMemoryStream s;
  list.SaveToStream(s);
  return Bytes(s);
}

TEST(ScenarioForms, BinaryRoundTripIsByteIdentical) {
  TScenarioWorld t;
  FillList(t.List());
  const std::string first = StreamOf(t.List());
  TXPlayers other;
  TMemoryStream in;
  in.WriteBuffer(first.data(), first.size());
  // Writing leaves the position at the end, and a load from there would see an ended stream, so it
  // is rewound first.
  in.SetPosition(0);
  other.ScenarioList().LoadFromStream(in, false);
  // The reader must consume exactly what the writer produced; bytes left over would mean that the
  // two disagree about a field.
  EXPECT_EQ(in.Position(), in.Size());
  EXPECT_EQ(StreamOf(other.ScenarioList()), first);
  TXScenario* s = other.ScenarioList().GetCurrentScenario();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ProgressMode(), TMode::spmPlaying);
  EXPECT_EQ(s->PlayingActionIndex(), 2);
  // The list's own machine travels in the stream as well: its single state is "Scene".
  EXPECT_EQ(other.ScenarioList().StateMachine()->GetStateCount(), 1);
}

TEST(ScenarioForms, DamagedAndUnknownInput) {
  TScenarioWorld t;
  FillList(t.List());
  std::string bytes = StreamOf(t.List());
  // An unknown action class ends the list's reading with the actions read so far.
  const std::string camera = "TXActionCamera";
  // The four zero bytes set this name apart from "TXActionCameraTrack", where a "T" follows
  // instead.
  const size_t at = bytes.find(camera + std::string(4, '\0'));  // the camera action's class name
  ASSERT_NE(at, std::string::npos);
  std::string foo = bytes;
  // The name has a four-byte length in front, low byte first, so the replacement starts 4 bytes
  // earlier and writes 11, the length of "TXActionFoo". The explicit size 4 is needed because the
  // string would otherwise end at its first zero byte.
  foo.replace(at - 4, 4 + camera.size(), std::string("\x0B\0\0\0", 4) + "TXActionFoo");
  TXPlayers other;
  kvrtest::TLogCapture log;
  TMemoryStream in;
  in.WriteBuffer(foo.data(), foo.size());
  in.SetPosition(0);
  other.ScenarioList().LoadFromStream(in, false);
  EXPECT_EQ(log.Count("TXScenario.LoadFromStream: unknown action class TXActionFoo"), 1);
  ASSERT_EQ(other.ScenarioList().Count(), 1);
  // Only the base action in front of the renamed one survives. The second scenario is not read and
  // the current index is not restored, hence one scenario and an index of -1.
  EXPECT_EQ(other.ScenarioList().GetScenario(0)->ActionCount(), 1);
  EXPECT_EQ(other.ScenarioList().CurrentScenarioIndex(), -1);

  // Counts beyond the bytes left, a cut record: EReadError. A stream at its end: no scenarios.
  for (int32_t count : {0x7FFFFFFF, -2}) {
    TMemoryStream s;
    s.WriteValue(count);
    s.SetPosition(0);
    EXPECT_THROW(other.ScenarioList().LoadFromStream(s, false), EReadError);
    // The list held a scenario before the first bad count, so a failed load leaves it empty and
    // does not bring back the old content.
    EXPECT_EQ(other.ScenarioList().Count(), 0);
  }
  TMemoryStream cut;
  cut.WriteBuffer(bytes.data(), bytes.size() / 2);
  cut.SetPosition(0);
  EXPECT_THROW(other.ScenarioList().LoadFromStream(cut, false), EReadError);
  TMemoryStream ended;
  ended.WriteBuffer("ab", 2);
  ended.SetPosition(2);
  // A scenario is added first, so the count of 0 shows that loading from an ended stream clears
  // the list.
  other.ScenarioList().AddScenario();
  other.ScenarioList().LoadFromStream(ended, false);
  EXPECT_EQ(other.ScenarioList().Count(), 0);
}

TEST(ScenarioForms, TextFileRoundTrip) {
  TScenarioWorld t;
  FillList(t.List());
  TempDir dir;
  // The user folder is global state: it is pointed at the temporary directory for the file calls
  // and put back afterwards for the other tests.
  const std::string savedFolder = GetConfinedUserFolder();
  SetConfinedUserFolder(dir.Path().string());
  dir.Write("scenarios.txt", "");
  ASSERT_TRUE(t.List().SaveToFile("scenarios.txt"));
  TXPlayers other;
  other.ScenarioList().LoadFromFile("scenarios.txt", false);
  other.ScenarioList().LoadFromFile("missing.txt", true);  // nothing
  SetConfinedUserFolder(savedFolder);
  // The text form keeps every field but the playing state, which only the binary form stores.
  TXScenarioList& copy = other.ScenarioList();
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetCurrentScenarioName(), "Intro");
  // Both lists are brought to the same idle state, because the byte comparison includes the
  // playing fields that the text form leaves out.
  for (TXScenario* s : {copy.GetScenario(0), t.List().GetScenario(0)}) {
    s->Stop();
    s->SetPlayingActionIndex(0);
    s->DeltaTime = 0;
  }
  EXPECT_EQ(StreamOf(copy), StreamOf(t.List()));

  // Missing keys read as 0, empty or False; an unknown class is skipped.
  TKVRParserStruct root;
  // The new node is attached to the parent given to its constructor, so it is not deleted here.
  // Entries of a list share the name "*", as the two actions below do.
  TKVRParserStruct* scenario = new TKVRParserStruct(root.ForceChild("Scenarios"));
  scenario->SetName("*");
  scenario->WriteString("ScenarioName", "A");
  TKVRParserStruct* actions = scenario->ForceChild("Actions");
  for (const char* cls : {"TXActionFoo", "TXActionGroup"}) {
    auto* entry = new TKVRParserStruct(actions);
    entry->SetName("*");
    entry->WriteString("ClassName", cls);
  }
  copy.LoadFromParser(root, false);
  ASSERT_EQ(copy.Count(), 1);
  // Unlike the binary form, the text form goes on after an unknown class: "TXActionFoo" is dropped
  // and the group action behind it is still read.
  ASSERT_EQ(copy.GetScenario(0)->ActionCount(), 1);
  auto* g = dynamic_cast<TXActionGroup*>(copy.GetScenario(0)->GetAction(0));
  ASSERT_NE(g, nullptr);
  // A missing key overrides the default here: a newly added action may be played immediately, one
  // read without the key may not.
  EXPECT_FALSE(g->CanPlayImmediately);
  EXPECT_EQ(g->GRStateTargetPosition.W, 0);
  EXPECT_EQ(g->GOGMaxCols, 0);
  EXPECT_EQ(copy.CurrentScenarioIndex(), -1);
}

}  // namespace
}  // namespace kvr::test
