/*
 * Lets a project run without a visible window and shows what it asked of its managers as lines of
 * text. TProjectRig fills the global table of project makers and registers render parts; a
 * TXProject built afterwards gets its doubles from there, and those derived from TLogged write
 * into the rig's one Log. They keep a reference to that log, so a project must be destroyed before
 * its rig. The maker table is global and is emptied when a rig goes, so two rigs cannot be used
 * side by side.
 */
#pragma once
// A headless project whose owned objects and render-tree parts are recording doubles: every call
// the project makes on them lands in one log, in order. The user folder is a temporary folder.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/KVRTestSupport.h"
#include "gui/GuiFixture.h"
#include "gui/XBaseControl.h"
#include "project/XProject.h"
#include "project/XProjectRoles.h"
#include "render/game/XCameraTrack.h"
#include "render/game/XRender.h"
#include "render/game/XRenderParts.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XTrigger.h"

namespace kvr::test {

using TCallLog = std::vector<std::string>;

inline void EnsureApplication() {
  // Qt allows one application object in a process, so later rigs and tests use the one that is
  // already there.
  if (QApplication::instance()) return;
  // Has to come before the constructor, which picks the platform plugin. The last argument
  // replaces a value the caller's environment may already hold.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to argc and argv, so these must be static and last as long as it
  // does.
  static int argc = 1;
  static char name[] = "test_project";
  static char* argv[] = {name, nullptr};
  // Kept until the process ends, because the tests that follow share it.
  new QApplication(argc, argv);
}

// Gives a double its voice in the shared log: the prefix "map" and the call "Reset" become
// "map.Reset". The log is held by reference and must outlive the double.
class TLogged {
public:
  TLogged(TCallLog& log, std::string prefix) : FLog(log), FPrefix(std::move(prefix)) {}
  void Log(const std::string& call) const { FLog.push_back(FPrefix + "." + call); }

private:
  TCallLog& FLog;
  std::string FPrefix;
};

class TRecordingAIRegions final : public TXAIRegionsRole, TLogged {
public:
  explicit TRecordingAIRegions(TCallLog& log) : TLogged(log, "ai") {}
  void SetEnabled(bool value) override { Log(value ? "Enable" : "Disable"); }
  void Clear() override { Log("Clear"); }
};

class TRecordingMap final : public TXMapRole, TLogged {
public:
  // FAI writes to the same log under its own prefix "ai", so calls on the map and on its regions
  // appear in their true order.
  explicit TRecordingMap(TCallLog& log) : TLogged(log, "map"), FAI(log) {}
  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  TXAIRegionsRole& AIRegionManager() override { return FAI; }
  void ProgressAmbient(double, double) override { Log("ProgressAmbient"); }
  void ProgressWater(double, double) override { Log("ProgressWater"); }
  void Reset() override { Log("Reset"); }
  void NewMap(int32_t w, int32_t h, int32_t brush) override {
    FWidth = w, FHeight = h;
    // Counted during the call, since the number may change later; it tells a test whether the
    // players were added before or after the map was made. Without a project the field keeps its
    // value.
    if (Project) PlayersAtNewMap = Project->Players().Count();
    Log("NewMap " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(brush));
  }
  void RunInitState() override { Log("RunInitState"); }
  // The trigger manager and the camera tracks are ordinary objects owned by this double, so calls
  // on them do not reach the log.
  TXTriggerManager* TriggerManager() override { return &FTriggers; }
  TXCameraTrackList* CameraTrackList() override { return &FTracks; }
  // Set by the rig's maker and not owned.
  TXProject* Project = nullptr;
  // How many players the project had when the map was made new.
  int32_t PlayersAtNewMap = -1;

private:
  TRecordingAIRegions FAI;
  TXTriggerManager FTriggers{nullptr, nullptr};
  TXCameraTrackList FTracks;
  int32_t FWidth = 0, FHeight = 0;
};

class TRecordingEffects final : public TXParticleEffectsRole, TLogged {
public:
  explicit TRecordingEffects(TCallLog& log) : TLogged(log, "effects") {}
  void ClearEffects() override { Log("ClearEffects"); }
};

class TRecordingResource final : public TXResourceSetRole, TLogged {
public:
  explicit TRecordingResource(TCallLog& log) : TLogged(log, "resource"), FEffects(log) {}
  void LoadFromFile(const std::string& fileName) override { Log("LoadFromFile " + fileName); }
  // The comma expression logs first and then gives true: the project is told that the save worked,
  // though no file is written.
  bool SaveToFile(const std::string& fileName) override { return Log("SaveToFile " + fileName), true; }
  void Reset() override { Log("Reset"); }
  TXParticleEffectsRole& ParticleEffects() override { return FEffects; }
  void ClearRaceRuntime() override { Log("ClearRaceRuntime"); }

private:
  TRecordingEffects FEffects;
};

// Shared by the edit and game managers, whose input calls have the same shape. TLogged is a
// protected base so that the derived doubles can log their own calls under the same prefix.
template <class TBase>
class TRecordingInput : public TBase, protected TLogged {
public:
  TRecordingInput(TCallLog& log, const char* prefix) : TLogged(log, prefix) {}
  void Progress(double, double) override { Log("Progress"); }
  void MouseMove(TKVRShiftState, int x, int y) override { Log("MouseMove " + std::to_string(x) + "," + std::to_string(y)); }
  void MouseDown(TKVRMouseButton, TKVRShiftState, int, int) override { Log("MouseDown"); }
  void MouseUp(TKVRMouseButton, TKVRShiftState, int, int) override { Log("MouseUp"); }
  // The bool passed by reference is left as the caller set it, here and in the next two methods.
  void MouseWheel(TKVRShiftState, int, int, int, bool&) override { Log("MouseWheel"); }
  void MouseWheelUp(TKVRShiftState, int, int, bool&) override { Log("MouseWheelUp"); }
  void MouseWheelDown(TKVRShiftState, int, int, bool&) override { Log("MouseWheelDown"); }
  // Only the code is logged; the key itself is not changed, so the caller sees it as it was.
  void KeyDown(uint16_t& key, TKVRShiftState) override { Log("KeyDown " + std::to_string(key)); }
  void KeyUp(uint16_t& key, TKVRShiftState) override { Log("KeyUp " + std::to_string(key)); }
  bool IsMouseNavigationMode() const override { return Navigation; }
  void ResetInteraction() override { Log("ResetInteraction"); }
  void Reset() override { Log("Reset"); }
  // Set by a test to choose what IsMouseNavigationMode answers.
  bool Navigation = false;
};

class TRecordingEditManager final : public TRecordingInput<TXEditManagerService> {
public:
  explicit TRecordingEditManager(TCallLog& log) : TRecordingInput(log, "edit") {}
  void EnterEditMode() override { Log("EnterEditMode"); }
  void DeactivateBrush() override { Log("DeactivateBrush"); }
};

class TRecordingGameManager final : public TRecordingInput<TXGameManagerService> {
public:
  explicit TRecordingGameManager(TCallLog& log) : TRecordingInput(log, "game") {}
  void EnterGameMode() override { Log("EnterGameMode"); }
  void ClearCurrentPlayer() override { Log("ClearCurrentPlayer"); }
  // A null node is accepted and logged as "game.LoadSettings none", which tells a start without
  // stored settings from one with them.
  void LoadSettings(const TKVRParserStruct* node) override { Log(std::string("LoadSettings") + (node ? "" : " none")); }
  void SaveSettings(TKVRParserStruct*) override { Log("SaveSettings"); }
};

class TRecordingRecordManager final : public TXRecordManagerRole, TLogged {
public:
  explicit TRecordingRecordManager(TCallLog& log) : TLogged(log, "record") {}
  void SetRecordMode(int32_t mode) override { Log("Mode " + std::to_string(mode)); }
  // Answers with State, which only a test changes; SetRecordMode and Terminate log their call and
  // leave it alone.
  int32_t TransportState() const override { return State; }
  void Terminate(int32_t code) override { Log("Terminate " + std::to_string(code)); }
  void AdvanceClock() override { Log("AdvanceClock"); }
  void Tick() override { Log("Tick"); }
  void Reset() override { Log("Reset"); }
  void EnableRecording() override { Log("EnableRecording"); }
  void SetBuildVersion(const std::string& version) override { Log("BuildVersion " + version); }
  int32_t State = 0;
};

// Keeps the volumes and pause flags it is given instead of logging them, so a test compares the
// values; only Progress reaches the log. The group number is used directly as an index and must be
// below cSoundGroupCount.
class TRecordingSound final : public TXSoundManagerRole, TLogged {
public:
  explicit TRecordingSound(TCallLog& log) : TLogged(log, "sound") {}
  void Progress(double, double) override { Log("Progress"); }
  bool HasBackEnd() const override { return BackEnd; }
  bool GroupPaused(int32_t g) const override { return Paused[g]; }
  void SetGroupPaused(int32_t g, bool paused) override { Paused[g] = paused; }
  float GroupVolume(int32_t g) const override { return Volume[g]; }
  void SetGroupVolume(int32_t g, float volume) override { Volume[g] = volume; }
  float MasterVolume() const override { return Master; }
  void SetMasterVolume(float volume) override { Master = volume; }
  bool BackEnd = false;
  bool Paused[cSoundGroupCount] = {};
  // The five listed groups start at full volume; if cSoundGroupCount grew, the added ones would
  // start at 0.
  float Volume[cSoundGroupCount] = {1, 1, 1, 1, 1};
  float Master = 1;
};

class TRecordingWalls final : public TXWallConstructorService, TLogged {
public:
  explicit TRecordingWalls(TCallLog& log) : TLogged(log, "walls") {}
  void ClearPlacedCastles() override { Log("ClearPlacedCastles"); }
};

class TRecordingMapGen final : public TXMapGeneratorService, TLogged {
public:
  explicit TRecordingMapGen(TCallLog& log) : TLogged(log, "mapgen") {}
  void Prepare() override { Log("Prepare"); }
};

// The GUI root's machine (an entry of the project's machine library) gets a recording state for
// every GUI state, run under the state's own name; each run lands in the log as "gui.<state>".
inline void RecordGuiStates(TXProject& project, TCallLog& log, std::vector<kvrtest::TRun>& runs) {
  TXBaseControl* gui = project.GuiRoot();
  // A project without a GUI root, or a root without a machine, is left as it is.
  if (!gui || !gui->StateMachine()) return;
  for (size_t i = 0; i < gui->StateNames.size(); ++i) {
    // The key table and StateNames are read with the same index, so they must list the states in
    // the same order.
    const std::string name(XGuiStateKeys[i]);
    auto* state = new kvrtest::TRecordingState(name, runs);
    // The name is copied because the loop variable is gone when the state runs; the log is held by
    // reference and must live as long as the state.
    state->OnRun = [&log, name] { log.push_back("gui." + name); };
    gui->StateMachine()->AddState(state);
    // Points the GUI at the state just added; otherwise it would go on using the name it had.
    gui->StateNames[i] = name;
  }
}

class TRecordingGroupDataViewer final : public TXScenePart, public TXGroupDataViewerRole, TLogged {
public:
  explicit TRecordingGroupDataViewer(TCallLog& log) : TLogged(log, "gdv") {}
  void Clear() override { Log("Clear"); }
  // Keeps the function it is given, so a test can call it through RayCast and check the heights it
  // returns.
  void SetRayCast(TXRayCastHeightFunc rayCast) override { RayCast = std::move(rayCast); }
  void SetMaterialLibrary(TXMaterialLibraryInterface*) override {}
  TXRayCastHeightFunc RayCast;
};

// A terrain of 64 x 64 cells whose surface is the plane y = Level; it records its height queries.
class TFlatTerrain final : public TXTerrainPart {
public:
  int32_t TerrainWidth() const override { return 64; }
  int32_t TerrainHeight() const override { return 64; }
  float HeightAt(float x, float negZ) const override {
    // Stored exactly as passed, with no change of sign, and only the latest query is kept. The
    // result does not depend on the place.
    LastQuery[0] = x, LastQuery[1] = negZ;
    return Level;
  }
  float Level = 0;
  // Mutable because HeightAt is const.
  mutable float LastQuery[2] = {0, 0};
};

// The project's owned objects as doubles that share one log, and the render parts registered.
class TProjectRig {
public:
  TProjectRig() {
    EnsureApplication();
    // UserFolder is a member and so already exists here. The variable must be set before a test
    // builds its project.
    setenv("XDG_DOCUMENTS_DIR", UserFolder.Path().c_str(), 1);
    // FRealParts is in place before this body starts, so what is registered here is undone when it
    // is destroyed.
    Register("TXGroupDataViewer", [this] { return new TRecordingGroupDataViewer(Log); });
    Register("TXTerrain", [] { return new TFlatTerrain; });
    TXProjectMakers& m = ProjectMakers();
    m.Map = [this](TXProject& p) {
      auto map = std::make_unique<TRecordingMap>(Log);
      // NewMap needs the project to count its players; only the address is stored at this point.
      map->Project = &p;
      return map;
    };
    m.Resource = [this](TXProject&) { return std::make_unique<TRecordingResource>(Log); };
    m.EditManager = [this](TXProject&) { return std::make_unique<TRecordingEditManager>(Log); };
    m.GameManager = [this](TXProject&) { return std::make_unique<TRecordingGameManager>(Log); };
    m.RecordManager = [this](TXProject&) { return std::make_unique<TRecordingRecordManager>(Log); };
    m.SoundManager = [this](TXProject&) { return std::make_unique<TRecordingSound>(Log); };
    m.WallConstructor = [this](TXProject&) { return std::make_unique<TRecordingWalls>(Log); };
    m.MapGen = [this](TXProject&) { return std::make_unique<TRecordingMapGen>(Log); };
  }
  ~TProjectRig() {
    // The makers capture this rig, so they are cleared before its members go.
    ProjectMakers() = TXProjectMakers{};
    // Drops the script manager, so what one test did to it does not carry over to the next.
    FreeDMScript();
  }
  // A part of the tree made by the rig while it lives (the libraries' own makers stay otherwise).
  void Register(const std::string& name, TXRenderPartMaker maker) {
    RegisterRenderPart(name, std::move(maker));
  }
  TProjectRig(const TProjectRig&) = delete;
  TProjectRig& operator=(const TProjectRig&) = delete;

  TempDir UserFolder;
  TCallLog Log;
  std::vector<kvrtest::TRun> GuiRuns;

private:
  // The parts installed before the rig come back when it goes.
  TXRenderPartsScope FRealParts;
};

// Only T is named by the caller, as in As<TRecordingMap>(project.Map()); the argument's type is
// deduced. A wrong type raises std::bad_cast.
template <class T>
T& As(auto& object) {
  return dynamic_cast<T&>(object);
}

}  // namespace kvr::test
