/*
 * Runs the start handshake of a network game on top of TXLan and turns a map name into a load or
 * generation request for the project. FGameState moves from 0 to 1 when a session starts, to 2 on
 * cLanStart and to 3 on cLanGo, while each side's StartState goes from 0 to 1 when it asks to
 * start and to 2 when it is ready. DoStart and DoReady announce the own side; DoPackageReceived
 * records the others, and the host sends the next command once all sides have reached the same
 * step. Termination resets the records and state.
 */
#include "project/net/XLanManager.h"

#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRStreamFields.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "core/text/KVRUtils.h"
#include "project/net/XPackage.h"

namespace kvr {

// ---- TXLanClientInfo ----------------------------------------------------------------------------

bool TXLanClientInfo::ReadFrom(TXPackage& Package) {
  bool ok = TXLanClientInfoBase::ReadFrom(Package);
  // The read stands before "&& ok" so that it is attempted even after a failure. The two bytes
  // must stay in the order WriteTo puts them.
  ok = Package.ReadByte(HostFlag) && ok;
  ok = Package.ReadByte(StartState) && ok;
  return ok;
}

void TXLanClientInfo::WriteTo(TXPackage& Package) const {
  TXLanClientInfoBase::WriteTo(Package);
  Package.WriteByte(HostFlag);
  Package.WriteByte(StartState);
}

void TXLanClientInfo::Reset() {
  TXLanClientInfoBase::Reset();
  HostFlag = 0;
  StartState = 0;
}

// The two extra fields are copied only from a record that has them; from a plain base record they
// keep their present values.
void TXLanClientInfo::CopyFrom(const TXLanClientInfoBase& Other) {
  TXLanClientInfoBase::CopyFrom(Other);
  if (auto* o = dynamic_cast<const TXLanClientInfo*>(&Other)) {
    HostFlag = o->HostFlag;
    StartState = o->StartState;
  }
}

// ---- TXLanManager -------------------------------------------------------------------------------

TXLanManager::TXLanManager(TXProjectRequests* Project) : TXLan(Project) { CreateRecords(); }

// Terminates here, while this class is still whole; from the base destructor, virtual calls would
// no longer reach the overrides in this class.
TXLanManager::~TXLanManager() { Terminate(0); }

// The static casts to TXLanClientInfo in this class rely on records being made here.
TXLanClientInfoBase* TXLanManager::CreateClientInfo() { return new TXLanClientInfo(); }

void TXLanManager::DoDisconnecting(TXLanClientInfoBase* Record) {
  if (Record != GetOwnInfo()) DebugLog("DoLanClientDisconnect need restore player to cmPC");
  TXLan::DoDisconnecting(Record);
}

void TXLanManager::DoTerminated(int Code) {
  GetOwnInfo()->Reset();
  GetServerInfo()->Reset();
  FGameState = 0;
  TXLan::DoTerminated(Code);
}

void TXLanManager::DoSessionStarted() {
  FGameState = 1;
  GetOwnInfo()->Reset();
  // Must follow Reset, which clears the flag.
  if (IsHost()) GetOwnClientInfo()->HostFlag = 1;
}

// Hook for the moment cLanGo takes the state from 2 to 3; it does nothing at this level.
void TXLanManager::DoGameStarted() {}

// Takes over the package and has to see that it returns to the pool. DoPackageReceived calls it
// with FIncomingLock held, so an override must not lock that mutex again.
void TXLanManager::QueueIncoming(TXPackage* Package) { ReleasePackage(Package); }

// The host keeps the start state and host flag of the other sides itself; a record update from a
// client does not set them.
void TXLanManager::RestoreKeptFields(TXLanClientInfoBase& Record, const TXLanClientInfoBase& Before) {
  // Clients skip this and accept the values they are sent, because the host's copy is the one that
  // counts.
  if (!IsHost() || &Record == GetOwnInfo()) return;
  auto* r = static_cast<TXLanClientInfo*>(&Record);
  const auto* b = static_cast<const TXLanClientInfo*>(&Before);
  r->HostFlag = b->HostFlag;
  r->StartState = b->StartState;
}

// Asks for equality, not "at least": states 1, 1 and 2 are not all at 1. With no clients listed it
// is true.
bool TXLanManager::AllSidesAt(uint8_t StartState) const {
  for (int i = 0; i < GetClientCount(); ++i)
    if (static_cast<TXLanClientInfo*>(GetClient(i))->StartState != StartState) return false;
  return true;
}

void TXLanManager::SendSessionCommand(uint16_t Command) {
  TXPackage* p = AcquirePackage();
  p->Init(Command);
  SendToAll(*p, nullptr, true);
  ReleasePackage(p);
}

// The own state is set before the announcement, and calls outside game state 1 do nothing.
void TXLanManager::DoStart() {
  if (FGameState != 1) return;
  GetOwnClientInfo()->StartState = 1;
  SendSessionCommand(cLanAskStart);
}

void TXLanManager::DoReady() {
  if (FGameState != 2) return;
  GetOwnClientInfo()->StartState = 2;
  SendSessionCommand(cLanReady);
}

// A side in state 1 sends to the host alone; otherwise the package goes to all. Empty packages are
// dropped.
void TXLanManager::SendPackage(TXPackage& Package) {
  if (Package.GetSize() == 0) return;
  if (GetState() == 1)
    SendToHost(Package);
  else
    SendToAll(Package, nullptr, false);
}

void TXLanManager::SendPackageThreaded(TXPackage& Package) {
  if (Package.GetSize() == 0) return;
  if (GetState() == 1)
    SendToHostThreaded(Package);
  else
    SendToAllThreaded(Package, nullptr, false);
}

void TXLanManager::DoPackageReceived(TXLanClientInfoBase* Record, TXPackage& Package) {
  auto* sender = static_cast<TXLanClientInfo*>(Record);
  const uint16_t cmd = Package.GetCommand();
  const bool fromHost = IsFromHost(Package);
  // Actions are restricted to the host only in state 1; the other side has to accept them from its
  // clients. A refused package does not reach the base handler either.
  const bool hostOnly = cmd == cLanStart || cmd == cLanGo || (cmd == cLanActions && GetState() == 1);
  if (hostOnly && !fromHost) {
    DebugLogError("Package " + IntToStr(cmd) + " from " + AddressToStr(Package.GetSender()) +
                  ", not the host: ignored");
    return;
  }
  switch (cmd) {
    case cLanActions:
      if (sender && sender != GetOwnInfo() && Package.GetSize() > 0) {
        std::lock_guard<std::mutex> lock(FIncomingLock);
        TXPackage* copy = AcquirePackage();
        // The caller keeps its package, so the queue gets a pooled copy of its own.
        copy->Assign(&Package);
        QueueIncoming(copy);
      }
      break;
    case cLanAskStart:
      if (FGameState == 1 && sender && sender->StartState < 2) {
        sender->StartState = 1;
        // With two sides, the first request leaves the states at 1 and 0 and nothing is sent; the
        // second makes them 1 and 1, and the host sends cLanStart.
        if (IsHost() && AllSidesAt(1)) SendSessionCommand(cLanStart);
      }
      break;
    case cLanStart:
      // The state test makes a repeated cLanStart harmless: the map is requested once.
      if (FGameState == 1) {
        FGameState = 2;
        RequestMap(GetServerInfo()->MapFile);
      }
      break;
    case cLanReady:
      // A side still at 0 never asked to start, so its ready message is not counted.
      if (FGameState == 2 && sender && (sender->StartState == 1 || sender->StartState == 2)) {
        sender->StartState = 2;
        if (IsHost() && AllSidesAt(2)) SendSessionCommand(cLanGo);
      }
      break;
    case cLanGo:
      if (FGameState == 2) {
        FGameState = 3;
        DoGameStarted();
      }
      break;
    default:
      break;
  }
  TXLan::DoPackageReceived(Record, Package);
}

// Accepts a plain file name or a list separated by "|" that describes a map to generate.
// Everything is checked before the project is written, so a refused request leaves it unchanged.
bool TXLanManager::RequestMap(const std::string& MapFile) {
  TXProjectRequests* project = GetProject();
  size_t lead = 0;
  while (lead < MapFile.size() && (MapFile[lead] == ' ' || MapFile[lead] == '\t')) ++lead;
  const std::string text = MapFile.substr(lead);
  if (text.find('|') != std::string::npos && CountDelimitedItems(text, '|', '"') >= cLanGenMapItems) {
    // Item 0 is not fetched and stays empty; the indexes match the positions in the text.
    std::vector<std::string> item(cLanGenMapItems);
    for (int i = 1; i < cLanGenMapItems; ++i) item[size_t(i)] = GetDelimitedItem(text, '|', '"', i);
    auto number = [&](int i, int32_t def) { return StrToIntDef(item[size_t(i)], def); };
    // Missing or unreadable numbers take the defaults, so a width of "x" becomes 256, while a
    // readable 0 is kept and refused by the range check.
    const int32_t width = number(4, 256), height = number(5, 256), cells = number(6, 5);
    for (int32_t v : {width, height, cells})
      if (v < 1 || v > cLanGenMapMaxSize) {
        DebugLogError("Generated map request " + IntToStr(width) + " x " + IntToStr(height) + ", " +
                      IntToStr(cells) + " cells: outside 1 to 4096, dropped");
        return false;
      }
    // The file items: the map's own name, the info, trigger, sound volume, ambient sound, state
    // machine and GUI files.
    for (int i : {1, 11, 12, 13, 14, 15, 17}) {
      std::string& name = item[size_t(i)];
      if (name.empty()) continue;
      std::string resolved;
      if (!ConfineFileName(name, resolved)) {
        DebugLogError("Generated map request names a refused file: dropped");
        return false;
      }
      // The resolved name replaces the received one, so the project is given only names that
      // passed the check.
      name = resolved;
    }
    if (!project) return true;
    project->NeededGenMapFile = item[1];
    project->NeededGenZone = item[2];
    project->NeededGenPreset = item[3];
    project->NeededGenWidth = width;
    project->NeededGenHeight = height;
    project->NeededGenNumCells = cells;
    project->NeededGenRandKey = MakeInt64(number(7, 1), number(8, 0));
    project->NeededGenSeasonInd = number(9, 0);
    project->NeededGenWaterInd = number(10, 0);
    project->NeededGenMapInfoFile = item[11];
    project->NeededGenTrigFile = item[12];
    project->NeededGenSndVolFile = item[13];
    project->NeededGenAmbSndFile = item[14];
    project->NeededGenInitMachineFile = item[15];
    project->NeededGenInitMachineState = item[16];
    project->NeededGenGuiFile = item[17];
    project->NeededGenGuiState = item[18];
    project->NeededGenLightName = item[19];
    // Raised after all the fields it announces are filled in.
    project->NeededGenMap = true;
    return true;
  }
  std::string resolved;
  // Uses MapFile as received; the trimmed text serves only to recognise and split a generated map
  // request.
  if (!ConfineFileName(MapFile, resolved)) {
    DebugLogError("Map request refused: the map name does not resolve inside the game's folders");
    return false;
  }
  if (project) {
    project->NeededMapFileName = resolved;
    project->NeededMap = true;
  }
  return true;
}

}  // namespace kvr
