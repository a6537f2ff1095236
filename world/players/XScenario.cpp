/*
 * Records the orders given to groups as a timed list of actions and plays them back.
 * TXScenarioRecordScope has the current scenario snapshot a group while it is recording; during
 * playback TXScenario::Progress gathers scaled time and plays the next action once its wait is
 * over. Camera, track and group actions look up their subject by name when played and then run
 * their own named state on a state machine. Waits are relative: an action's DeltaTime is the gap
 * after the action before it. Playing can run code that destroys the action or scenario, so shared
 * life cells are checked afterwards. Binary streams and named parser nodes are the two storage
 * forms.
 */
#include "world/players/XScenario.h"

#include <algorithm>
#include <cmath>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/game/XCameraTrack.h"
#include "render/scene/KVRMisc.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineStack.h"
#include "world/XWorldServices.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

constexpr const char* cActionContext = "scenario action";
constexpr const char* cScenarioContext = "scenario";
constexpr const char* cListContext = "scenario list";
// The smallest stored action (its class name and the base part) and scenario.
constexpr size_t cMinAction = 4 + 8 + 4 + 1;
// In the order TXScenario::SaveToStream writes them: name length, action count, RecordingAction,
// DeltaTime, mode and playing index. That is 22 bytes for an unnamed scenario without actions, so
// a new stored field has to be added to this sum as well.
constexpr size_t cMinScenario = 4 + 4 + 1 + 8 + 1 + 4;
// NewScenarioAction uses these by position, so the order of the entries must stay in step with its
// tests. The names are also what stored scenarios are matched against on loading.
constexpr const char* cClassNames[] = {"TXAction", "TXActionCamera", "TXActionCameraTrack", "TXActionGroup"};

// A stored byte above gfStatic becomes gfNone, so a damaged or foreign value never reaches the
// enum.
TXGridFormat GridFormatOf(uint8_t value) { return value <= gfStatic ? TXGridFormat(value) : gfNone; }

void WriteVector4(TXPropertyWriter& w, const TVector4f& v) {
  w.Single(v.X);
  w.Single(v.Y);
  w.Single(v.Z);
  w.Single(v.W);
}

// One statement per component keeps the reads in the order WriteVector4 wrote them; as arguments
// of a single function call their order would not be fixed.
TVector4f ReadVector4(TXPropertyReader& r) {
  TVector4f v;
  v.X = r.Single();
  v.Y = r.Single();
  v.Z = r.Single();
  v.W = r.Single();
  return v;
}

// The children "*" of the node's child Key, in order; none when the child is missing.
std::vector<TKVRParserStruct*> Entries(const TKVRParserStruct& node, std::string_view key) {
  const TKVRParserStruct* list = node.FindChild(key);
  return list ? list->Children() : std::vector<TKVRParserStruct*>{};
}

TKVRParserStruct* NewEntry(TKVRParserStruct& list) {
  // The entry name lives in a string object: an inlined copy of the one-character literal makes
  // GCC 12 report a false overlapping copy.
  static const std::string kEntryName = "*";
  auto* child = new TKVRParserStruct(&list);
  child->SetName(kEntryName);
  return child;
}

}  // namespace

// Gives nullptr for an unknown class name, and the callers differ in what they do then:
// InsertAction adds nothing, the stream loader gives up, and the parser loader skips the entry. A
// new action class needs a line here before it can be loaded.
std::unique_ptr<TXAction> NewScenarioAction(std::string_view className, TXScenario* scenario) {
  if (SameText(className, cClassNames[0])) return std::make_unique<TXAction>(scenario);
  if (SameText(className, cClassNames[1])) return std::make_unique<TXActionCamera>(scenario);
  if (SameText(className, cClassNames[2])) return std::make_unique<TXActionCameraTrack>(scenario);
  if (SameText(className, cClassNames[3])) return std::make_unique<TXActionGroup>(scenario);
  return nullptr;
}

// ---- TXAction ---------------------------------------------------------------------------------------

TXAction::TXAction(TXScenario* scenario) : FScenario(scenario), FSelf(std::make_shared<TXAction*>(this)) {}

// FSelf is a shared cell that outlives the action for as long as someone holds a copy. Clearing it
// lets a Play() further up the call stack see that its object is gone.
TXAction::~TXAction() { *FSelf = nullptr; }

// The owners are reached step by step, from action to scenario to list, and a missing link gives
// nullptr. An action without a scenario can therefore exist, and its users must test the results.
TXScenarioList* TXAction::ScenarioList() const { return FScenario ? FScenario->ScenarioList() : nullptr; }
TXPlayers* TXAction::Players() const { return FScenario ? FScenario->Players() : nullptr; }
TXProjectService* TXAction::Project() const { return FScenario ? FScenario->Project() : nullptr; }
TXStateMachine* TXAction::StateMachine() const { return FScenario ? FScenario->StateMachine() : nullptr; }

void TXAction::Assign(const TXAction& source) {
  DeltaTime = source.DeltaTime;
  ScenarioStateName = source.ScenarioStateName;
}

// The order and width of these writes are the stored format, and LoadFromStream must mirror them.
// Derived classes write this part first and put their own fields after it.
void TXAction::SaveToStream(TStream& stream) const {
  TXPropertyWriter w(stream);
  w.Double(DeltaTime);
  w.String(ScenarioStateName);
  w.Bool(CanPlayImmediately);
}

void TXAction::LoadFromStream(TStream& stream) {
  TXPropertyReader r(stream);
  DeltaTime = r.Double();
  ScenarioStateName = r.String();
  CanPlayImmediately = r.Bool();
  r.Finish(cActionContext);
}

// Unlike the stream form, values are found by key here, so their order is free but renaming a key
// loses the value in documents already stored.
void TXAction::SaveToParser(TKVRParserStruct& node) const {
  node.WriteDouble("DeltaTime", DeltaTime);
  node.WriteString("ScenarioStateName", ScenarioStateName);
  node.WriteBoolean("CanPlayImmediately", CanPlayImmediately);
}

void TXAction::LoadFromParser(const TKVRParserStruct& node) {
  DeltaTime = node.ReadDouble("DeltaTime", 0);
  ScenarioStateName = node.ReadString("ScenarioStateName");
  CanPlayImmediately = node.ReadBoolean("CanPlayImmediately", false);
}

// Does nothing when there is no machine or no state name, which makes the state optional for an
// action. The machine comes from the scenario and is not the action's own, so the owner has to be
// set before each execution for the state to run on behalf of this action.
void TXAction::PlayState() {
  TXStateMachine* machine = StateMachine();
  if (!machine || ScenarioStateName.empty()) return;
  machine->SetOwner(this);
  machine->ExecuteStateByName(ScenarioStateName);
}

void TXAction::Play() { PlayState(); }

// ---- Camera actions ---------------------------------------------------------------------------------

void TXActionCamera::Assign(const TXAction& source) {
  TXAction::Assign(source);
  // A source of another class still passes on its base part; only the camera name is left as it
  // was.
  if (const auto* same = dynamic_cast<const TXActionCamera*>(&source)) CameraName = same->CameraName;
}

void TXActionCamera::SaveToStream(TStream& stream) const {
  TXAction::SaveToStream(stream);
  TXPropertyWriter(stream).String(CameraName);
}

void TXActionCamera::LoadFromStream(TStream& stream) {
  TXAction::LoadFromStream(stream);
  // A second reader on the same stream carries on where the base part ended, so the base class
  // must be loaded first.
  TXPropertyReader r(stream);
  CameraName = r.String();
  r.Finish(cActionContext);
}

void TXActionCamera::SaveToParser(TKVRParserStruct& node) const {
  TXAction::SaveToParser(node);
  node.WriteString("CameraName", CameraName);
}

void TXActionCamera::LoadFromParser(const TKVRParserStruct& node) {
  TXAction::LoadFromParser(node);
  CameraName = node.ReadString("CameraName");
}

// The life cell is copied to the stack before anything is called. Applying a camera may run code
// that deletes this action, and after that no member may be touched, not even to find the state
// machine.
void TXActionCamera::Play() {
  const std::shared_ptr<TXAction*> life = Life();
  TXProjectService* project = Project();
  // At most the first 255 characters of the name are passed on: a name of 300 loses its last 45, a
  // shorter one goes through whole. Without a project or camera service the camera step is skipped
  // and the state is still played.
  if (TXCameraService* cameras = project ? project->GetCameraService() : nullptr)
    cameras->ApplyCameraByName(CameraName.substr(0, 255));
  if (*life) PlayState();
}

void TXActionCameraTrack::Assign(const TXAction& source) {
  TXAction::Assign(source);
  if (const auto* same = dynamic_cast<const TXActionCameraTrack*>(&source)) CameraTrackName = same->CameraTrackName;
}

void TXActionCameraTrack::SaveToStream(TStream& stream) const {
  TXAction::SaveToStream(stream);
  TXPropertyWriter(stream).String(CameraTrackName);
}

void TXActionCameraTrack::LoadFromStream(TStream& stream) {
  TXAction::LoadFromStream(stream);
  TXPropertyReader r(stream);
  CameraTrackName = r.String();
  r.Finish(cActionContext);
}

void TXActionCameraTrack::SaveToParser(TKVRParserStruct& node) const {
  TXAction::SaveToParser(node);
  node.WriteString("CameraTrackName", CameraTrackName);
}

void TXActionCameraTrack::LoadFromParser(const TKVRParserStruct& node) {
  TXAction::LoadFromParser(node);
  CameraTrackName = node.ReadString("CameraTrackName");
}

// A track that cannot be found only skips the camera part; the action's state is played in either
// case.
void TXActionCameraTrack::Play() {
  TXProjectService* project = Project();
  TXCameraService* cameras = project ? project->GetCameraService() : nullptr;
  TXCameraTrackList* tracks = cameras ? cameras->GetCameraTracks() : nullptr;
  if (TXCameraTrack* track = tracks ? tracks->GetTrackByName(CameraTrackName) : nullptr) {
    // The track is rewound and given a play mode before the list is switched on, so the run starts
    // at its first point and not where an earlier run left it.
    track->SetCurrentPointIndex(0);
    // Only a track without a mode is changed, and the change stays on the track itself. A track
    // that already has a mode keeps it.
    if (track->GetPlayMode() == mmNone) track->SetPlayMode(mmDoTrackOnce);
    tracks->SetCurrentTrackName(CameraTrackName);
    tracks->SetEnable(true);
  }
  PlayState();
}

// ---- Group action -----------------------------------------------------------------------------------

TXActionGroup::TXActionGroup(TXScenario* scenario) : TXAction(scenario) {}
TXActionGroup::~TXActionGroup() = default;

// Takes a snapshot of the group's orders and layout that Play() later puts back. Players, groups
// and targets are kept as names and not as pointers, so the action can be stored and does not
// depend on the objects staying alive. The wait is not set here: RecordGroupAction fills in
// DeltaTime.
void TXActionGroup::FillFromGroup(TXGroup& group) {
  GroupName = group.Name;
  PlayerName = group.GetPlayerName();
  TXStateMachine* machine = group.GetStateMachine();
  SMStateName = machine ? machine->GetCurrentStateName() : std::string();
  // Emptied even without a machine, so an action that is filled again keeps no lines from the
  // earlier group.
  SMVariables.clear();
  if (machine)
    for (int32_t i = 0; i < machine->GetVarsCount(); ++i) SMVariables.push_back(machine->GetVariables().GetLine(i));
  GREnabled = group.Enabled;
  // All three names are cleared first because only the ones that fit the target's type are filled
  // in below. A group target leaves the custom name empty, a game object leaves the group name
  // empty, and no target leaves all three empty; Play() tells the cases apart by this.
  GRStateTargetObjectPlayerName.clear();
  GRStateTargetObjectGroupName.clear();
  GRStateTargetObjectCustomName.clear();
  TXScriptObject* target = group.GetStateTargetObject();
  if (auto* g = dynamic_cast<TXGroup*>(target)) {
    GRStateTargetObjectPlayerName = g->GetPlayerName();
    GRStateTargetObjectGroupName = g->Name;
  } else if (auto* o = dynamic_cast<TXGameObject*>(target)) {
    GRStateTargetObjectPlayerName = o->GetPlayerName();
    GRStateTargetObjectCustomName = o->GetCustomName();
  }
  const TKVRCoordinates& at = group.StateTargetPositionCoordinates();
  GRStateTargetPosition = {at.X(), at.Y(), at.Z(), at.W()};
  GRStateTargetArrowAngle = group.StateTargetArrowAngle;
  GRMinX = group.GetMinX();
  GRMinY = group.GetMinY();
  GROffsetX = group.GetOffsetX();
  GROffsetY = group.GetOffsetY();
  GRRandomOffset = group.GetRandomOffset();
  GRAngle = group.Angle;
  GRPermitWidthReflection = group.PermitWidthReflection;
  GRPermitHeightReflection = group.PermitHeightReflection;
  GRMakeCollectingPoints = group.MakeCollectingPoints;
  GRSmoothPointsEnd = group.SmoothPointsEnd;
  GRSmoothPointsStart = group.SmoothPointsStart;
  GRUseArrowAngle = group.UseArrowAngle;
  GRStretchFactor = group.StretchFactor;
  const TXGameObjectsGrid& grid = group.GameObjectsGrid();
  GOGGridCols = grid.GridCols();
  GOGNeedDefragmentation = grid.NeedDefragmentation;
  GOGGridFormat = grid.GridFormat();
  GOGMinCols = grid.MinCols;
  GOGMaxCols = grid.MaxCols;
  GRStretchBrushCols = group.StretchCols;
  GRStretchBrushTrgPos = group.StretchTargetPosition;
  GRStretchBrushTrgAngle = group.StretchTargetAngle;
  GRStretchBrushHDir = group.StretchTargetDirection;
  GRStretchBrushTag = group.StretchRowTag;
}

void TXActionGroup::Assign(const TXAction& source) {
  TXAction::Assign(source);
  const auto* s = dynamic_cast<const TXActionGroup*>(&source);
  // From an action of another kind only the base part can be taken, and the group fields keep
  // their values.
  if (!s) return;
  GroupName = s->GroupName;
  PlayerName = s->PlayerName;
  SMStateName = s->SMStateName;
  SMVariables = s->SMVariables;
  GREnabled = s->GREnabled;
  GRStateTargetObjectPlayerName = s->GRStateTargetObjectPlayerName;
  GRStateTargetObjectGroupName = s->GRStateTargetObjectGroupName;
  GRStateTargetObjectCustomName = s->GRStateTargetObjectCustomName;
  GRStateTargetPosition = s->GRStateTargetPosition;
  GRStateTargetArrowAngle = s->GRStateTargetArrowAngle;
  GRMinX = s->GRMinX;
  GRMinY = s->GRMinY;
  GROffsetX = s->GROffsetX;
  GROffsetY = s->GROffsetY;
  GRRandomOffset = s->GRRandomOffset;
  GRAngle = s->GRAngle;
  GRPermitWidthReflection = s->GRPermitWidthReflection;
  GRPermitHeightReflection = s->GRPermitHeightReflection;
  GRMakeCollectingPoints = s->GRMakeCollectingPoints;
  GRSmoothPointsEnd = s->GRSmoothPointsEnd;
  GRSmoothPointsStart = s->GRSmoothPointsStart;
  GRUseArrowAngle = s->GRUseArrowAngle;
  GRStretchFactor = s->GRStretchFactor;
  GOGGridCols = s->GOGGridCols;
  GOGNeedDefragmentation = s->GOGNeedDefragmentation;
  GOGGridFormat = s->GOGGridFormat;
  GOGMinCols = s->GOGMinCols;
  GOGMaxCols = s->GOGMaxCols;
  GRStretchBrushCols = s->GRStretchBrushCols;
  GRStretchBrushTrgPos = s->GRStretchBrushTrgPos;
  GRStretchBrushTrgAngle = s->GRStretchBrushTrgAngle;
  GRStretchBrushHDir = s->GRStretchBrushHDir;
  GRStretchBrushTag = s->GRStretchBrushTag;
}

// The sequence below is the binary format, and LoadFromStream has to follow it step by step. It
// differs from the order used in FillFromGroup and SaveToParser, so a new field must be put at the
// same place in both stream methods.
void TXActionGroup::SaveToStream(TStream& stream) const {
  TXAction::SaveToStream(stream);
  TXPropertyWriter w(stream);
  w.String(GroupName);
  w.String(PlayerName);
  w.String(SMStateName);
  w.Count(SMVariables.size());
  for (const std::string& line : SMVariables) w.String(line);
  w.Bool(GREnabled);
  w.String(GRStateTargetObjectPlayerName);
  w.String(GRStateTargetObjectGroupName);
  w.String(GRStateTargetObjectCustomName);
  WriteVector4(w, GRStateTargetPosition);
  for (float v : {GRMinX, GRMinY, GROffsetX, GROffsetY}) w.Single(v);
  w.Bool(GRRandomOffset);
  w.Single(GRAngle);
  // These flags are stored in exactly the order of this list. Swapping two of them would still
  // load without a complaint, but with the values exchanged. GRMakeCollectingPoints is not among
  // them and follows further down.
  for (bool v : {GRPermitWidthReflection, GRPermitHeightReflection, GRSmoothPointsEnd, GRSmoothPointsStart,
                 GRUseArrowAngle})
    w.Bool(v);
  w.Bool(GOGNeedDefragmentation);
  w.Byte(GOGGridFormat);
  // GOGGridCols comes last of the three here, although the parser form writes it first.
  for (int32_t v : {GOGMinCols, GOGMaxCols, GOGGridCols}) w.Int(v);
  w.Single(GRStateTargetArrowAngle);
  w.Bool(GRMakeCollectingPoints);
  w.Single(GRStretchFactor);
  w.Int(GRStretchBrushCols);
  w.Vector(GRStretchBrushTrgPos);
  w.Single(GRStretchBrushTrgAngle);
  w.Vector(GRStretchBrushHDir);
  w.Int(GRStretchBrushTag);
}

void TXActionGroup::LoadFromStream(TStream& stream) {
  TXAction::LoadFromStream(stream);
  TXPropertyReader r(stream);
  GroupName = r.String();
  PlayerName = r.String();
  SMStateName = r.String();
  // The argument is the smallest size of one entry: an empty string still takes the 4 bytes of its
  // length.
  const int32_t lines = r.Count(4);
  r.Finish(cActionContext);
  SMVariables.clear();
  for (int32_t i = 0; i < lines; ++i) SMVariables.push_back(r.String());
  GREnabled = r.Bool();
  GRStateTargetObjectPlayerName = r.String();
  GRStateTargetObjectGroupName = r.String();
  GRStateTargetObjectCustomName = r.String();
  GRStateTargetPosition = ReadVector4(r);
  GRMinX = r.Single();
  GRMinY = r.Single();
  GROffsetX = r.Single();
  GROffsetY = r.Single();
  GRRandomOffset = r.Bool();
  GRAngle = r.Single();
  GRPermitWidthReflection = r.Bool();
  GRPermitHeightReflection = r.Bool();
  GRSmoothPointsEnd = r.Bool();
  GRSmoothPointsStart = r.Bool();
  GRUseArrowAngle = r.Bool();
  GOGNeedDefragmentation = r.Bool();
  GOGGridFormat = GridFormatOf(r.Byte());
  GOGMinCols = r.Int();
  GOGMaxCols = r.Int();
  GOGGridCols = r.Int();
  GRStateTargetArrowAngle = r.Single();
  GRMakeCollectingPoints = r.Bool();
  GRStretchFactor = r.Single();
  GRStretchBrushCols = r.Int();
  GRStretchBrushTrgPos = r.Vector();
  GRStretchBrushTrgAngle = r.Single();
  GRStretchBrushHDir = r.Vector();
  GRStretchBrushTag = r.Int();
  r.Finish(cActionContext);
}

// The same fields as in SaveToStream, but each under its own key, so a reader does not depend on
// the order.
void TXActionGroup::SaveToParser(TKVRParserStruct& node) const {
  TXAction::SaveToParser(node);
  node.WriteString("GroupName", GroupName);
  node.WriteString("PlayerName", PlayerName);
  node.WriteString("SMStateName", SMStateName);
  TStringList lines;
  for (const std::string& line : SMVariables) lines.Add(line);
  node.WriteStrings("SMVariables", &lines);
  node.WriteBoolean("GREnabled", GREnabled);
  node.WriteString("GRStateTargetObjectPlayerName", GRStateTargetObjectPlayerName);
  node.WriteString("GRStateTargetObjectGroupName", GRStateTargetObjectGroupName);
  node.WriteString("GRStateTargetObjectCustomName", GRStateTargetObjectCustomName);
  node.WriteVector("GRStateTargetPosition", GRStateTargetPosition, 4);
  node.WriteSingle("GRStateTargetArrowAngle", GRStateTargetArrowAngle);
  node.WriteSingle("GRMinX", GRMinX);
  node.WriteSingle("GRMinY", GRMinY);
  node.WriteSingle("GROffsetX", GROffsetX);
  node.WriteSingle("GROffsetY", GROffsetY);
  node.WriteBoolean("GRRandomOffset", GRRandomOffset);
  node.WriteSingle("GRAngle", GRAngle);
  node.WriteBoolean("GRPermitWidthReflection", GRPermitWidthReflection);
  node.WriteBoolean("GRPermitHeightReflection", GRPermitHeightReflection);
  node.WriteBoolean("GRMakeCollectingPoints", GRMakeCollectingPoints);
  node.WriteBoolean("GRSmoothPointsEnd", GRSmoothPointsEnd);
  node.WriteBoolean("GRSmoothPointsStart", GRSmoothPointsStart);
  node.WriteBoolean("GRUseArrowAngle", GRUseArrowAngle);
  node.WriteSingle("GRStretchFactor", GRStretchFactor);
  node.WriteInteger("GOGGridCols", GOGGridCols);
  node.WriteBoolean("GOGNeedDefragmentation", GOGNeedDefragmentation);
  node.WriteByte("GOGGridFormat", GOGGridFormat);
  node.WriteInteger("GOGMinCols", GOGMinCols);
  node.WriteInteger("GOGMaxCols", GOGMaxCols);
  node.WriteInteger("GRStretchBrushCols", GRStretchBrushCols);
  node.WriteAffineVector("GRStretchBrushTrgPos", GRStretchBrushTrgPos);
  node.WriteSingle("GRStretchBrushTrgAngle", GRStretchBrushTrgAngle);
  node.WriteAffineVector("GRStretchBrushHDir", GRStretchBrushHDir);
  node.WriteInteger("GRStretchBrushTag", GRStretchBrushTag);
}

void TXActionGroup::LoadFromParser(const TKVRParserStruct& node) {
  TXAction::LoadFromParser(node);
  GroupName = node.ReadString("GroupName");
  PlayerName = node.ReadString("PlayerName");
  SMStateName = node.ReadString("SMStateName");
  TStringList lines;
  // Cleared before the key is tried, so a node without "SMVariables" gives an empty list and not
  // the lines held before.
  SMVariables.clear();
  if (node.ReadStrings("SMVariables", &lines))
    for (int32_t i = 0; i < lines.Count(); ++i) SMVariables.push_back(lines.Get(i));
  GREnabled = node.ReadBoolean("GREnabled");
  GRStateTargetObjectPlayerName = node.ReadString("GRStateTargetObjectPlayerName");
  GRStateTargetObjectGroupName = node.ReadString("GRStateTargetObjectGroupName");
  GRStateTargetObjectCustomName = node.ReadString("GRStateTargetObjectCustomName");
  // A node without this key gives the zero vector; the two stretch vectors below fall back in the
  // same way.
  GRStateTargetPosition = node.ReadVector("GRStateTargetPosition", {0, 0, 0, 0}, 4);
  GRStateTargetArrowAngle = node.ReadSingle("GRStateTargetArrowAngle");
  GRMinX = node.ReadSingle("GRMinX");
  GRMinY = node.ReadSingle("GRMinY");
  GROffsetX = node.ReadSingle("GROffsetX");
  GROffsetY = node.ReadSingle("GROffsetY");
  GRRandomOffset = node.ReadBoolean("GRRandomOffset");
  GRAngle = node.ReadSingle("GRAngle");
  GRPermitWidthReflection = node.ReadBoolean("GRPermitWidthReflection");
  GRPermitHeightReflection = node.ReadBoolean("GRPermitHeightReflection");
  GRMakeCollectingPoints = node.ReadBoolean("GRMakeCollectingPoints");
  GRSmoothPointsEnd = node.ReadBoolean("GRSmoothPointsEnd");
  GRSmoothPointsStart = node.ReadBoolean("GRSmoothPointsStart");
  GRUseArrowAngle = node.ReadBoolean("GRUseArrowAngle");
  GRStretchFactor = node.ReadSingle("GRStretchFactor");
  GOGGridCols = node.ReadInteger("GOGGridCols");
  GOGNeedDefragmentation = node.ReadBoolean("GOGNeedDefragmentation");
  GOGGridFormat = GridFormatOf(node.ReadByte("GOGGridFormat"));
  GOGMinCols = node.ReadInteger("GOGMinCols");
  GOGMaxCols = node.ReadInteger("GOGMaxCols");
  GRStretchBrushCols = node.ReadInteger("GRStretchBrushCols");
  GRStretchBrushTrgPos = node.ReadAffineVector("GRStretchBrushTrgPos", {0, 0, 0});
  GRStretchBrushTrgAngle = node.ReadSingle("GRStretchBrushTrgAngle");
  GRStretchBrushHDir = node.ReadAffineVector("GRStretchBrushHDir", {0, 0, 0});
  GRStretchBrushTag = node.ReadInteger("GRStretchBrushTag");
}

// Finds the recorded group by player and group name, gives it the recorded target and settings,
// and starts its state machine. If the player or the group no longer exists, that whole part is
// skipped and only the action's own state is played, so playback goes on past lost groups.
void TXActionGroup::Play() {
  const std::shared_ptr<TXAction*> life = Life();
  TXPlayers* players = Players();
  TXPlayer* owner = players ? players->FindPlayer(PlayerName) : nullptr;
  auto* group = owner ? dynamic_cast<TXGroup*>(owner->Groups().FindGroup(GroupName)) : nullptr;
  if (group) {
    TXScriptObject* target = nullptr;
    // The target is resolved again by name. A group name takes precedence over a custom name, and
    // an unknown player, group or object leaves the target null, so the order is then given with
    // the position alone.
    if (TXPlayer* p = GRStateTargetObjectPlayerName.empty() ? nullptr : players->FindPlayer(GRStateTargetObjectPlayerName)) {
      if (!GRStateTargetObjectGroupName.empty())
        target = dynamic_cast<TXGroup*>(p->Groups().FindGroup(GRStateTargetObjectGroupName));
      else if (!GRStateTargetObjectCustomName.empty())
        target = p->FindGameObject(GRStateTargetObjectCustomName);
    }
    // The position was recorded with four components, but only X, Y and Z go into the order.
    group->SetStateTarget(SMStateName, target,
                          {GRStateTargetPosition.X, GRStateTargetPosition.Y, GRStateTargetPosition.Z});
    group->Enabled = GREnabled;
    group->SetMinX(GRMinX);
    group->SetMinY(GRMinY);
    group->SetOffsetX(GROffsetX);
    group->SetOffsetY(GROffsetY);
    group->SetRandomOffset(GRRandomOffset);
    group->SetAngle(GRAngle);
    group->PermitWidthReflection = GRPermitWidthReflection;
    group->PermitHeightReflection = GRPermitHeightReflection;
    group->SmoothPointsEnd = GRSmoothPointsEnd;
    group->SmoothPointsStart = GRSmoothPointsStart;
    group->UseArrowAngle = GRUseArrowAngle;
    // A reference to the group's own grid, so the changes below act on the group directly. The
    // format and the column limits are set before the column count.
    TXGameObjectsGrid& grid = group->GameObjectsGrid();
    grid.NeedDefragmentation = GOGNeedDefragmentation;
    grid.SetFormat(GOGGridFormat);
    grid.MinCols = GOGMinCols;
    grid.MaxCols = GOGMaxCols;
    grid.SetColumns(GOGGridCols);
    group->SetStateTargetArrowAngle(GRStateTargetArrowAngle);
    group->MakeCollectingPoints = GRMakeCollectingPoints;
    group->StretchFactor = GRStretchFactor;
    group->StretchCols = GRStretchBrushCols;
    group->StretchTargetPosition = GRStretchBrushTrgPos;
    group->StretchTargetAngle = GRStretchBrushTrgAngle;
    group->StretchTargetDirection = GRStretchBrushHDir;
    group->StretchRowTag = GRStretchBrushTag;
    // The grid is brought up to date and the machine started only after every setting is in place,
    // so the ordered state does not begin with a mix of old and recorded values.
    grid.Update();
    group->RunStateMachine();
  }
  // The group's state may have run code that removed this action, for example by clearing the
  // scenario, so the cell is tested before any member is used.
  if (*life) PlayState();
}

// ---- TXScenario -------------------------------------------------------------------------------------

TXScenario::TXScenario(TXScenarioList* list) : FList(list), FSelf(std::make_shared<TXScenario*>(this)) {}

// The life cell is cleared before the actions are freed, so whoever holds a copy already sees the
// scenario as gone while they are being destroyed.
TXScenario::~TXScenario() {
  *FSelf = nullptr;
  FActions.clear();
}

TXPlayers* TXScenario::Players() const { return FList ? FList->Players() : nullptr; }
TXProjectService* TXScenario::Project() const { return FList ? FList->Project() : nullptr; }
TXStateMachine* TXScenario::StateMachine() const { return FList ? FList->StateMachine() : nullptr; }
TXDateTimeManager* TXScenario::DateTimeManager() const { return FList ? FList->DateTimeManager() : nullptr; }

// Changes the mode alone: the gathered time, the playing index and the actions stay. Use Play() or
// StartRecording() to begin from a fresh state.
void TXScenario::SetProgressMode(TXScenarioProgressMode mode) {
  FMode = mode;
  RecordingAction = false;
}

// An index out of range is ignored and the old position kept. With 3 actions, 0 to 2 are accepted;
// 3, the position after the last one, is reached only by playing.
void TXScenario::SetPlayingActionIndex(int32_t index) {
  if (index >= 0 && index < ActionCount()) FPlayingIndex = index;
}

int32_t TXScenario::PlayingPercent() const {
  // Without this an empty scenario would divide by zero.
  if (FActions.empty()) return 0;
  // FPlayingIndex counts the actions already played: with 4 actions, index 1 gives 25 and index 4
  // gives 100. With 3 actions, index 1 gives 33.
  return int32_t(Round(100.0 / double(ActionCount()) * FPlayingIndex));
}

// Plays the current action and moves on by one. The caller must have made sure that there is a
// current action, as it is used without a test. The result is false when the scenario was
// destroyed on the way, and the caller must then leave without touching any member.
bool TXScenario::PlayNext() {
  const std::shared_ptr<TXScenario*> life = FSelf;
  TXAction* action = PlayingAction();
  action->Play();
  if (!*life) return false;
  // The index moves only after the action has run, so the action is still the current one during
  // its own Play(). The event below already sees the new position.
  ++FPlayingIndex;
  if (FList && FList->OnCurrentScenarioPlayingActionEvent) FList->OnCurrentScenarioPlayingActionEvent(this);
  // The event handler may destroy the scenario too, so the cell is read once more; life is a local
  // copy and stays valid without the object.
  return bool(*life);
}

void TXScenario::Progress(double deltaTime, double newTime) {
  (void)newTime;
  const TXDateTimeManager* clock = DateTimeManager();
  // Time runs at the clock's rate, and at normal speed when there is no clock. With a factor of 2,
  // a tick of 0.5 counts as 1.0, both in recording and in playing.
  const double rate = clock ? clock->CurrentIntervalFactor() : 1.0;
  switch (FMode) {
    case TXScenarioProgressMode::spmRecording:
      // Recording only gathers the time since the last action; RecordGroupAction turns it into the
      // next action's wait.
      DeltaTime += rate * deltaTime;
      break;
    case TXScenarioProgressMode::spmPlaying: {
      TXAction* action = PlayingAction();
      // Reached on the tick after the last action was played, so the scenario stops one Progress()
      // call later than its last action.
      if (!action) {
        Stop();
        break;
      }
      DeltaTime += rate * deltaTime;
      // The wait is over when the gathered time reaches it, equality included. With a wait of 2.0
      // and 1.75 gathered, a tick of 0.5 gives 2.25: the action plays and 0.25 is left for the
      // next one.
      if (action->DeltaTime > DeltaTime) break;
      // Carrying the rest over keeps long playback from drifting. It has to happen before
      // PlayNext(), which may destroy both the action and the scenario.
      DeltaTime -= action->DeltaTime;
      // At most one action is played per tick, and later ones that are also due wait for the
      // following ticks. The result can be ignored because no member is used after this call.
      PlayNext();
      break;
    }
    default:
      break;
  }
}

// Plays the run of actions marked CanPlayImmediately without waiting for their times. The first
// unmarked action ends the run and is left to Progress().
void TXScenario::PlayImmediately() {
  if (FMode != TXScenarioProgressMode::spmPlaying) return;
  const std::shared_ptr<TXScenario*> life = FSelf;
  while (TXAction* action = PlayingAction()) {
    if (!action->CanPlayImmediately) return;
    // The time gathered so far belonged to the wait that is being skipped. Once a marked action
    // has played, the next unmarked one therefore waits its full DeltaTime.
    DeltaTime = 0;
    // False means that the scenario no longer exists, so even the mode test below would read freed
    // memory.
    if (!PlayNext()) return;
    // An action or the event handler may have stopped the playback or changed its mode, and the
    // loop must not go on against that.
    if (FMode != TXScenarioProgressMode::spmPlaying) return;
  }
  Stop();
}

// Appends a snapshot of the group when its current state carries the ScenarioRecord flag, and
// returns true only when an action was added. The mode is not tested here; TXScenarioRecordScope
// does that before calling.
bool TXScenario::RecordGroupAction(TXGroup* group) {
  if (RecordingAction || !group) return false;
  TXStateMachine* machine = group->GetStateMachine();
  const TXBaseState* state = machine ? machine->CurrentState() : nullptr;
  if (!state || !(state->Flags & TXStateFlags::ScenarioRecord)) return false;
  // The mark stays set after the return, until EndRecordGroupAction(). Orders that the recorded
  // state gives to other groups meanwhile are not recorded, since playing this action will cause
  // them again.
  RecordingAction = true;
  // The cast relies on the class name: AddAction creates exactly a TXActionGroup for it, and
  // appending at the end is a valid index.
  auto* action = static_cast<TXActionGroup*>(AddAction("TXActionGroup"));
  action->FillFromGroup(*group);
  // The time since the previous action becomes this one's wait and the count starts again. With
  // 3.5 gathered, the action gets 3.5 and the scenario goes back to 0.
  action->DeltaTime = DeltaTime;
  DeltaTime = 0;
  if (FList && FList->OnCurrentScenarioRecordingActionEvent) FList->OnCurrentScenarioRecordingActionEvent(this);
  return true;
}

// Only rewinds and sets the mode; the first action is played later by Progress() or
// PlayImmediately().
void TXScenario::Play() {
  FMode = TXScenarioProgressMode::spmPlaying;
  DeltaTime = 0;
  FPlayingIndex = 0;
}

// Earlier actions are thrown away; ResumeRecording() is the way to add to them.
void TXScenario::StartRecording() {
  Clear();
  FMode = TXScenarioProgressMode::spmRecording;
  RecordingAction = false;
  DeltaTime = 0;
}

// Keeps the actions and DeltaTime, so time gathered before the pause still counts toward the next
// action's wait.
void TXScenario::ResumeRecording() {
  FMode = TXScenarioProgressMode::spmRecording;
  RecordingAction = false;
}

void TXScenario::StopRecording() {
  FMode = TXScenarioProgressMode::spmNone;
  RecordingAction = false;
}

TXAction* TXScenario::AddAction(std::string_view className) { return InsertAction(ActionCount(), className); }

// An index equal to the count appends: with 3 actions, 0 to 3 are valid. A bad index or an unknown
// class gives nullptr and leaves the list as it was. The scenario owns the action, and the
// returned pointer is good until the action is removed.
TXAction* TXScenario::InsertAction(int32_t index, std::string_view className) {
  if (index < 0 || index > ActionCount()) return nullptr;
  std::unique_ptr<TXAction> action = NewScenarioAction(className, this);
  if (!action) return nullptr;
  return FActions.insert(FActions.begin() + index, std::move(action))->get();
}

void TXScenario::DeleteAction(int32_t index) {
  if (index < 0 || index >= ActionCount()) return;
  // Out of the list before it goes.
  std::unique_ptr<TXAction> gone = std::move(FActions[size_t(index)]);
  FActions.erase(FActions.begin() + index);
}

// The actions are swapped out first, so the scenario is already empty while they are being
// destroyed at the end of the function.
void TXScenario::Clear() {
  std::vector<std::unique_ptr<TXAction>> gone;
  gone.swap(FActions);
}

TXAction* TXScenario::GetAction(int32_t index) const {
  return index >= 0 && index < ActionCount() ? FActions[size_t(index)].get() : nullptr;
}

int32_t TXScenario::IndexOfAction(const TXAction* action) const {
  for (size_t i = 0; i < FActions.size(); ++i)
    if (FActions[i].get() == action) return int32_t(i);
  return -1;
}

void TXScenario::ShiftDeltaTimes(int32_t from, int32_t to, double delta) {
  if (to < from || from < 0 || to >= ActionCount()) return;
  for (int32_t i = from; i <= to; ++i) FActions[size_t(i)]->DeltaTime += delta;
}

// Besides the actions this keeps the mode, the gathered time and the playing index, so a loaded
// scenario goes on in the middle of its playback or recording.
void TXScenario::SaveToStream(TStream& stream) const {
  TXPropertyWriter w(stream);
  w.String(ScenarioName);
  w.Count(FActions.size());
  for (const auto& a : FActions) {
    // The class name goes before the body because the loader must create the right object before
    // it can read the rest.
    w.String(a->ClassName());
    a->SaveToStream(stream);
  }
  w.Bool(RecordingAction);
  w.Double(DeltaTime);
  w.Byte(uint8_t(FMode));
  w.Int(FPlayingIndex);
}

// With append the stored actions go after the present ones, but the name, mode, time and playing
// index are still replaced by those of the stream. A false result leaves the actions read so far
// in the list and the progress fields untouched.
bool TXScenario::LoadFromStream(TStream& stream, bool append) {
  if (!append) Clear();
  TXPropertyReader r(stream);
  ScenarioName = r.String();
  const int32_t count = r.Count(cMinAction);
  r.Finish(cScenarioContext);
  for (int32_t i = 0; i < count; ++i) {
    const std::string className = r.String();
    r.Finish(cScenarioContext);
    std::unique_ptr<TXAction> action = NewScenarioAction(className, this);
    if (!action) {
      // Nothing tells how long the unknown action is: the reading cannot go on.
      DebugLogError("TXScenario.LoadFromStream: unknown action class " + className);
      return false;
    }
    action->LoadFromStream(stream);
    FActions.push_back(std::move(action));
  }
  RecordingAction = r.Bool();
  DeltaTime = r.Double();
  FMode = TXScenarioProgressMode(r.Byte());
  FPlayingIndex = r.Int();
  r.Finish(cScenarioContext);
  return true;
}

// Stores only the name and the actions. The mode, the gathered time and the playing index exist in
// the stream form alone, so loading from a parser does not change them.
void TXScenario::SaveToParser(TKVRParserStruct& node) const {
  node.WriteString("ScenarioName", ScenarioName);
  TKVRParserStruct* list = node.ForceChild("Actions");
  for (const auto& a : FActions) {
    TKVRParserStruct* entry = NewEntry(*list);
    entry->WriteString("ClassName", a->ClassName());
    a->SaveToParser(*entry);
  }
}

void TXScenario::LoadFromParser(const TKVRParserStruct& node, bool append) {
  if (!append) Clear();
  ScenarioName = node.ReadString("ScenarioName");
  for (const TKVRParserStruct* entry : Entries(node, "Actions")) {
    std::unique_ptr<TXAction> action = NewScenarioAction(entry->ReadString("ClassName"), this);
    // Each entry is a node of its own, so an unknown class can be skipped without losing the ones
    // after it, which the stream form cannot do.
    if (!action) continue;
    action->LoadFromParser(*entry);
    FActions.push_back(std::move(action));
  }
}

bool TXScenario::SaveToFile(const std::string& fileName) const {
  std::string resolved;
  // The name is resolved first and a refused one writes nothing; only the resolved path is opened.
  if (!ConfineFileName(fileName, resolved)) return false;
  return SaveFile(resolved, [this](TStream& stream) {
    TKVRParserEx document;
    // The scenario goes into the document's first section, which is the one LoadFromFile takes
    // with GetSection(0).
    SaveToParser(*document.AddSection(nullptr));
    document.SaveToStream(&stream);
  });
}

// A refused name, a missing file or a document that fails to load returns early and silently. The
// old actions survive that, because clearing is left to LoadFromParser.
void TXScenario::LoadFromFile(const std::string& fileName, bool append) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) return;
  TKVRParserEx document;
  if (!document.LoadFromFile(resolved)) return;
  if (const TKVRParserStruct* root = document.GetSection(0)) LoadFromParser(*root, append);
}

// ---- TXScenarioList ---------------------------------------------------------------------------------

TXScenarioList::TXScenarioList(TXPlayers* players) : FPlayers(players), FMachine(std::make_unique<TXStateMachine>()) {}

TXScenarioList::~TXScenarioList() {
  // No scenario counts as current while they are being destroyed.
  FCurrent = -1;
  FScenarios.clear();
}

TXProjectService* TXScenarioList::Project() const { return FPlayers ? FPlayers->Project() : nullptr; }
TXDateTimeManager* TXScenarioList::DateTimeManager() const {
  return FPlayers ? FPlayers->GetDateTimeManager() : nullptr;
}

// The contents are taken over, and FMachine itself is not replaced.
void TXScenarioList::SetStateMachine(const TXStateMachine* machine) { FMachine->Assign(machine); }

// Only the current scenario gets time; the others stand still whatever their mode.
void TXScenarioList::Progress(double deltaTime, double newTime) {
  if (TXScenario* s = GetCurrentScenario()) s->Progress(deltaTime, newTime);
}

TXScenario* TXScenarioList::GetScenario(int32_t index) const {
  return index >= 0 && index < Count() ? FScenarios[size_t(index)].get() : nullptr;
}

int32_t TXScenarioList::IndexOfScenario(const TXScenario* scenario) const {
  for (size_t i = 0; i < FScenarios.size(); ++i)
    if (FScenarios[i].get() == scenario) return int32_t(i);
  return -1;
}

// The first match wins, so of several scenarios with the same name only the first can be chosen by
// name or restored as the current one.
int32_t TXScenarioList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < FScenarios.size(); ++i)
    if (SameText(FScenarios[i]->ScenarioName, name)) return int32_t(i);
  return -1;
}

// Each scenario has its own allocation, so the returned pointer stays good when the list grows.
// The list remains its owner.
TXScenario* TXScenarioList::AddScenario() { return FScenarios.emplace_back(std::make_unique<TXScenario>(this)).get(); }

void TXScenarioList::RemoveScenario(TXScenario* scenario) {
  const int32_t index = IndexOfScenario(scenario);
  if (index < 0) return;
  // The current scenario is left first, so its playback or recorded action is closed while it is
  // still in the list.
  if (index == FCurrent) SetCurrentScenarioName("");
  // Looked up again because leaving the scenario may run code that changes the list, and the first
  // index could then name another scenario or none.
  const int32_t at = IndexOfScenario(scenario);
  if (at < 0) return;
  // Taken out of the list before it is destroyed at the end of the function, so a search made
  // meanwhile does not find a half-destroyed scenario.
  std::unique_ptr<TXScenario> gone = std::move(FScenarios[size_t(at)]);
  FScenarios.erase(FScenarios.begin() + at);
}

// The current index is dropped without LeaveCurrentScenario(), so a playing scenario is destroyed
// without a call to Stop().
void TXScenarioList::Clear() {
  FCurrent = -1;
  std::vector<std::unique_ptr<TXScenario>> gone;
  gone.swap(FScenarios);
}

// Playback is stopped, but a recording is only relieved of its open action through
// EndRecordGroupAction(); StopRecording() is not called.
void TXScenarioList::LeaveCurrentScenario() {
  TXScenario* s = GetCurrentScenario();
  if (!s) return;
  if (s->ProgressMode() == TXScenarioProgressMode::spmPlaying)
    s->Stop();
  else if (s->ProgressMode() == TXScenarioProgressMode::spmRecording)
    s->EndRecordGroupAction();
}

// The old scenario is left before the search, so the index reflects any change that leaving made
// to the list. A scenario that is not in the list makes none current.
void TXScenarioList::SetCurrentScenario(TXScenario* scenario) {
  LeaveCurrentScenario();
  FCurrent = IndexOfScenario(scenario);
}

void TXScenarioList::SetCurrentScenarioIndex(int32_t index) {
  LeaveCurrentScenario();
  FCurrent = index;
}

void TXScenarioList::SetCurrentScenarioName(std::string_view name) {
  LeaveCurrentScenario();
  FCurrent = IndexOfName(name);
}

std::string TXScenarioList::GetCurrentScenarioName() const {
  const TXScenario* s = GetCurrentScenario();
  return s ? s->ScenarioName : std::string();
}

TXScenarioProgressMode TXScenarioList::GetCurrentScenarioProgressMode() const {
  const TXScenario* s = GetCurrentScenario();
  return s ? s->ProgressMode() : TXScenarioProgressMode::spmNone;
}

void TXScenarioList::SetCurrentScenarioProgressMode(TXScenarioProgressMode mode) {
  if (TXScenario* s = GetCurrentScenario()) s->SetProgressMode(mode);
}

// The scenarios come first, then the shared machine, then the current scenario's name. A name
// still fits when the stream is appended to other scenarios, where an index would be shifted.
void TXScenarioList::SaveToStream(TStream& stream) const {
  TXPropertyWriter w(stream);
  w.Count(FScenarios.size());
  for (const auto& s : FScenarios) s->SaveToStream(stream);
  FMachine->SaveToStream(&stream);
  w.String(GetCurrentScenarioName());
}

void TXScenarioList::LoadFromStream(TStream& stream, bool append) {
  if (!append) Clear();
  // A stream already at its end (a failed marker search before) holds no scenarios.
  if (stream.Size() - stream.Position() < 4) return;
  TXPropertyReader r(stream);
  const int32_t count = r.Count(cMinScenario);
  r.Finish(cListContext);
  // After a failed scenario the position in the stream no longer means anything, so the machine
  // and the current name are not read. The scenarios loaded up to then stay in the list.
  for (int32_t i = 0; i < count; ++i)
    if (!AddScenario()->LoadFromStream(stream, false)) return;
  FMachine->LoadFromStream(&stream);
  const std::string current = r.String();
  r.Finish(cListContext);
  // Comes last because the name can only be found once the scenarios are in the list.
  SetCurrentScenarioName(current);
}

void TXScenarioList::SaveToParser(TKVRParserStruct& node) const {
  TKVRParserStruct* list = node.ForceChild("Scenarios");
  for (const auto& s : FScenarios) s->SaveToParser(*NewEntry(*list));
  // The machine writes into the same node as the list, beside "Scenarios" and
  // "CurrentScenarioName".
  FMachine->SaveToParserStruct(&node);
  node.WriteString("CurrentScenarioName", GetCurrentScenarioName());
}

void TXScenarioList::LoadFromParser(const TKVRParserStruct& node, bool append) {
  if (!append) Clear();
  for (const TKVRParserStruct* entry : Entries(node, "Scenarios")) AddScenario()->LoadFromParser(*entry, false);
  FMachine->LoadFromParserStruct(&node, false);
  SetCurrentScenarioName(node.ReadString("CurrentScenarioName"));
}

bool TXScenarioList::SaveToFile(const std::string& fileName) const {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  return SaveFile(resolved, [this](TStream& stream) {
    TKVRParserEx document;
    SaveToParser(*document.AddSection(nullptr));
    document.SaveToStream(&stream);
  });
}

// As for a single scenario, the early returns leave the present list untouched, since it is
// cleared only once a document has been read.
void TXScenarioList::LoadFromFile(const std::string& fileName, bool append) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) return;
  TKVRParserEx document;
  if (!document.LoadFromFile(resolved)) return;
  if (const TKVRParserStruct* root = document.GetSection(0)) LoadFromParser(*root, append);
}

// ---- Recording a group's state order -----------------------------------------------------------------

TXScenarioRecordScope::TXScenarioRecordScope(TXGroup& group) {
  // The scope finds the scenario through the group's player, and a missing link or a scenario that
  // is not recording makes it do nothing. It is meant to surround the group's state order, so the
  // mark holds for as long as the order runs.
  TXPlayer* player = group.GetPlayer();
  TXScenarioList* list = player && player->Players() ? &player->Players()->ScenarioList() : nullptr;
  TXScenario* scenario = list ? list->GetCurrentScenario() : nullptr;
  if (!scenario || scenario->ProgressMode() != TXScenarioProgressMode::spmRecording) return;
  // Taken before the recording, since the event raised there may destroy the scenario.
  std::shared_ptr<TXScenario*> life = scenario->Life();
  // The cell is kept only when this scope added the action. A nested scope gets false from
  // RecordGroupAction and so cannot end the mark of the outer one.
  if (scenario->RecordGroupAction(&group)) FMarked = std::move(life);
}

TXScenarioRecordScope::~TXScenarioRecordScope() {
  // The first test tells whether this scope set the mark, the second whether the scenario outlived
  // the order.
  if (FMarked && *FMarked) (*FMarked)->EndRecordGroupAction();
}

}  // namespace kvr
