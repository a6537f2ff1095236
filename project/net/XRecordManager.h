#pragma once
// TXRecordManager: the one object through which every synchronised game action passes. It is the
// project's network object too (transport, session and recording in one).
//
// Modes: 0 off, 1 playback of a replay, 2 record, 3 network game. Recording collects each tick's
// actions into one package (command 1200) stored with the record clock; playback executes the
// stored packages once the clock reaches their stamps; in a network game clients send their
// requests to the host, the host executes them (re-recording what takes effect) and broadcasts one
// package per tick, and every side executes the host's stream in the same order with the same seeds.
//
// Trust. The host executes a client's package only for that client's own player: a record whose
// group, object or owner belongs to another player, and any object state synchronisation, fails the
// package ("Refused action of client %d"). Replay data and packages are read through bounded
// readers.
//
// Everything runs on the main thread; the send thread only sends copies of packages. The action
// records themselves are in XRecordActions.cpp.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlComponent.h"
#include "project/XProjectRoles.h"
#include "project/net/XLanManager.h"
#include "project/net/XRecordActions.h"
#include "script/logic/XStateMachine.h"

namespace kvr {

class TKVRParserStruct;
class TStream;
class TXGameObject;
class TXGroup;
class TXPackage;
class TXPlayer;
class TXPlayerGroup;
class TXProject;
class TXScriptObject;
class TXStateMachine;

// The world of a project (its players, render tree, GUI root and map).
std::unique_ptr<TXRecordWorld> MakeProjectRecordWorld(TXProject& project);
// The game's groups as the records reach them (every group of a player is a TXGroup).
TXRecordGroups& GameRecordGroups();
// The groups' move orders, as replays repeat them.
TXGroupPlanner& GameGroupPlanner();

class TXRecordManager : public TXLanManager, public TXRecordManagerRole {
public:
  // The manager installs the state-gate hook while it lives; the world is not owned.
  TXRecordManager(TXProjectRequests* Project, TXRecordWorld* World);
  // The project's own: a world of the project's objects, owned.
  explicit TXRecordManager(TXProject& Project);
  ~TXRecordManager() override;

  // The manager the state gate asks; nil when none lives.
  static TXRecordManager* Active();
  TXRecordWorld& World() const { return *FWorld; }

  // ---- Modes, clock, tick ----
  uint8_t GetMode() const { return FMode; }
  void SetMode(uint8_t Mode) { FMode = Mode; }
  void SetRecordMode(int32_t Mode) override { SetMode(uint8_t(Mode)); }
  int32_t TransportState() const override { return GetState(); }
  void Terminate(int32_t Code) override { TXLan::Terminate(Code); }
  bool IsExecuting() const { return FExecuting; }
  double GetClock() const { return FClock; }
  void SetClock(double Value) { FClock = Value; }
  void AdvanceClock() override;
  void Tick() override;
  void Reset() override;
  void EnableRecording() override { RecordEnabled = RecordInitializeEnabled; }
  void Clean() override;
  void SetBuildVersion(const std::string& Version) override { FBuildVersion = Version; }
  const std::string& GetBuildVersion() const { return FBuildVersion; }

  // ---- Packages and lists ----
  TXPackage& CurrentPackage() const { return *FCurrent; }
  // False for an empty payload; else stamped with the clock and appended (the list owns it).
  bool StorePackage(TXPackage* Package);
  int32_t GetRecordCount() const { return int32_t(FRecords.size()); }
  TXPackage* GetRecord(int32_t Index) const;
  int32_t GetIncomingCount() const { return int32_t(FIncoming.size()); }
  int32_t GetPlaybackIndex() const { return FPlaybackIndex; }
  int32_t GetSavedRandomSeed() const { return FSavedSeed; }
  TKVRParserStruct& ReplayInfo() const { return *FReplayInfo; }

  // ---- Players and states ----
  bool CanRunPlayers() const;
  bool GetProgressAllowed() const override { return CanRunPlayers(); }
  int32_t GetLanMode() const override { return FMode == 3 ? GetState() : 0; }
  // The state gate: whether the machine's state may run now; records the runs it must.
  bool AllowStateExecution(TXStateMachine& Machine, int32_t StateIndex);

  // ---- Destroy requests ----
  void RequestDestroy(TXGameObject* Object);
  void FreeDestroyRequests();
  void ClearDestroyRequests() override;
  int32_t GetDestroyRequestCount() const { return int32_t(FDestroyRequests.size()); }

  // ---- Replay data ----
  void WriteReplayData(TStream& Stream) const override;
  // Counts and lengths that do not fit in the stream raise EReadError; the record list is then
  // empty.
  void ReadReplayData(TStream& Stream) override;

  // ---- Recording operations (XRecordActions.cpp): true when the calling order may take effect ----
  bool RecordGroupMove(TXPlayerGroup* Group, const TAffineVector& Target);
  bool RecordGroupWall(TXPlayerGroup* Group);
  bool RecordGroupCircle(TXPlayerGroup* Group);
  bool RecordFormationSettings(TXPlayerGroup* Group);
  bool RecordGridSettings(TXPlayerGroup* Group);
  bool RecordApplyFormation(TXPlayerGroup* Group);
  bool RecordObjectMovement(TXGameObject* Object);
  bool RecordAddWaypoint(TXPlayerGroup* Group);
  bool RecordClearWaypoints(TXPlayerGroup* Group);
  bool RecordDeleteWaypoint(TXPlayerGroup* Group, int32_t Index);
  void RecordTrackProgress(TXGameObject* Object) override { RecordObjectMovement(Object); }
  // Whether a grouped object's track point may change its movement now (the gate of code 7).
  bool AllowTrackProgress(TXGameObject* Object) override;
  // The game's groups ask these before their orders (XRecordManagerGroups.cpp).
  bool RecordGroupAddWaypoint(TXGroup* Group) override;
  bool RecordGroupClearWaypoints(TXGroup* Group) override;
  bool RecordGroupDeleteWaypoint(TXGroup* Group, int32_t Index) override;
  bool RecordGroupApplyFormation(TXGroup* Group) override;
  bool RecordGroupGridRebuild(TXGroup* Group) override;
  bool RecordGroupPlanMove(TXGroup* Group, const TAffineVector& Target) override;
  bool RecordGroupMoveAsWall(TXGroup* Group) override;
  bool RecordGroupMoveAsCircle(TXGroup* Group) override;
  // Code 9 for every object changed since the last synchronisation.
  void RecordObjectStates();

  // ---- Custom and synch records ----
  bool BeginCustomPackage(TXStateMachine* Machine, int32_t StateIndex);
  void EndCustomPackage();
  // The open custom or synch record (scripts write their fields into it); nil when none.
  TXPackage* GetOpenPackage() const { return FOpen; }
  // The package whose custom record is executing (scripts read their fields from it).
  TXPackage* GetReadPackage() const { return FReadPackage; }
  bool BeginSynch(TXStateMachine* Machine);
  void SynchState(int32_t Index);
  void SynchIntValue(int32_t Index, bool OnlyChanged);
  void SynchFloatValue(int32_t Index, bool OnlyChanged);
  void SynchStringValue(int32_t Index, bool OnlyChanged);
  void SynchIntRegister(int32_t Number);
  void SynchFloatRegister(int32_t Number);
  void SynchStringRegister(int32_t Number);
  void EndSynch();

  // The process's registers that synch entries carry.
  static int32_t IntRegisters[cRecordRegisterCount];
  static float FloatRegisters[cRecordRegisterCount];
  static std::string StringRegisters[cRecordRegisterCount];

  // ---- Execution ----
  // Runs the package's records in order; the first failure ends it (false). The records of a
  // client's package on the host (FromClient) may act only for the player of the client that sent
  // it.
  bool ExecutePackage(TXPackage& Package, bool FromClient = false);

  // ---- Switches ----
  bool RecordEnabled = false;
  bool RecordGroupEnabled = true;
  bool RecordInitializeEnabled = true;
  bool SendDataThreadEnabled = true;

protected:
  void DoConnecting(TXLanClientInfoBase* Record) override;
  void DoDisconnecting(TXLanClientInfoBase* Record) override;
  void DoError(TXLanClientInfoBase* Record) override;
  void DoTerminated(int Code) override;
  void DoClientEvent(TXLanClientInfoBase* Record) override;
  void DoServerListChanged() override;
  void DoParserReceived(TXLanClientInfoBase* Record) override;
  void DoLobbyEvent(int Code) override;
  void DoGameStarted() override;
  void QueueIncoming(TXPackage* Package) override;

private:
  // What an operation's gate decides: whether it is recorded and whether it takes effect now.
  struct TGate {
    bool Record = false;
    bool Effect = true;
  };
  enum class TGateKind { Order, Settings, Formation };
  enum class TResult { Ok, Failed, Refused };
  struct TExecution;

  void Init(TXRecordWorld* World);
  TGate GateFor(TGateKind Kind) const;
  bool IsHostSide() const { return GetState() == 2 || GetState() == 3; }
  bool RecordingAllowed() const;
  void Notify(TXLanGuiEvent Event, int32_t Argument);
  void SendCurrent();
  void RenewCurrent();
  void TagPass();
  void ExecuteNextIncoming();
  bool PlaybackDue() const;
  void FreeList(std::vector<TXPackage*>& List);
  void FreeIncoming();

  // Record writing (XRecordActions.cpp).
  bool WriteGroupReference(TXPackage& Package, TXPlayerGroup* Group) const;
  void WriteObjectReference(TXPackage& Package, const TXScriptObject* Object) const;
  void WritePlayerSeed(TXPackage& Package, TXPlayerGroup* Group) const;
  void WriteMoveCommon(TXPackage& Package, const TXGroupMoveFields& Fields) const;
  bool RecordMoveKind(uint8_t Code, TXPlayerGroup* Group, const TAffineVector* Target);
  bool RecordGroupOnly(uint8_t Code, TXPlayerGroup* Group, int32_t Index);
  TXPackage* OpenRecord(uint8_t Code, uint8_t Kind);
  void CloseRecord(uint8_t Terminator);
  uint8_t OwnerKind(const TXStateMachine* Machine) const;
  void WriteOwner(TXPackage& Package, uint8_t Kind, TXScriptObject* Owner);
  bool SynchOpen() const { return FOpen && FOpenCode == acSynch; }

  // Record execution (XRecordActions.cpp).
  TResult ExecuteRecord(uint8_t Code, TExecution& Run);
  TResult ExecuteCustom(TExecution& Run);
  TResult ExecuteFormation(TExecution& Run);
  TResult ExecuteMove(uint8_t Code, TExecution& Run);
  TResult ExecuteGrid(TExecution& Run);
  TResult ExecuteApplyFormation(TExecution& Run);
  TResult ExecuteObjectMovement(TExecution& Run);
  TResult ExecuteSynch(TExecution& Run);
  TResult ExecuteObjectStates(TExecution& Run);
  TResult ExecuteWaypoint(uint8_t Code, TExecution& Run);
  bool ReadGroupRef(TXPackage& Package, uint8_t& Player, uint8_t& Index, TXPlayerGroup*& Group);
  bool ReadGroup(TExecution& Run, TXPlayerGroup*& Group);
  bool ReadObject(TExecution& Run, TXGameObject*& Object, int32_t& Id);
  bool MayActFor(const TExecution& Run, const TXPlayer* Player) const;
  void PlaceObject(TXGameObject* Object, float X, float Z);

  std::unique_ptr<TXRecordWorld> FOwnWorld;
  TXRecordWorld* FWorld = nullptr;
  bool FExecuting = false;
  uint8_t FMode = 0;
  TXPackage* FCurrent = nullptr;
  std::deque<TXPackage*> FIncoming;
  std::vector<TXPackage*> FRecords;
  int32_t FPlaybackIndex = 0;
  double FClock = 0;
  TXPackage* FOpen = nullptr;
  uint8_t FOpenCode = 0;
  TXStateMachine* FOpenMachine = nullptr;
  TXScriptObject* FOpenOwner = nullptr;
  uint8_t FOpenKind = 0;
  TXPackage* FReadPackage = nullptr;
  int32_t FSavedSeed = 0;
  std::unique_ptr<TKVRParserStruct> FReplayInfo;
  std::vector<TComponentRef<TXGameObject>> FDestroyRequests;
  std::string FBuildVersion;
  TXAllowStateExecution FPreviousGate = nullptr;
  TXRecordManager* FPreviousActive = nullptr;
};

}  // namespace kvr
