#include "project/net/XLanManager.h"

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

void TXLanClientInfo::CopyFrom(const TXLanClientInfoBase& Other) {
  TXLanClientInfoBase::CopyFrom(Other);
  if (auto* o = dynamic_cast<const TXLanClientInfo*>(&Other)) {
    HostFlag = o->HostFlag;
    StartState = o->StartState;
  }
}

// ---- TXLanManager -------------------------------------------------------------------------------

TXLanManager::TXLanManager(TXLanMapRequests* Project) : TXLan(Project) { CreateRecords(); }

TXLanManager::~TXLanManager() { Terminate(0); }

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
  if (IsHost()) GetOwnClientInfo()->HostFlag = 1;
}

void TXLanManager::DoGameStarted() {}

void TXLanManager::QueueIncoming(TXPackage* Package) { ReleasePackage(Package); }

// The host keeps the start state and host flag of the other sides itself; a record update from a
// client does not set them.
void TXLanManager::RestoreKeptFields(TXLanClientInfoBase& Record, const TXLanClientInfoBase& Before) {
  if (!IsHost() || &Record == GetOwnInfo()) return;
  auto* r = static_cast<TXLanClientInfo*>(&Record);
  const auto* b = static_cast<const TXLanClientInfo*>(&Before);
  r->HostFlag = b->HostFlag;
  r->StartState = b->StartState;
}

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
        copy->Assign(&Package);
        QueueIncoming(copy);
      }
      break;
    case cLanAskStart:
      if (FGameState == 1 && sender && sender->StartState < 2) {
        sender->StartState = 1;
        if (IsHost() && AllSidesAt(1)) SendSessionCommand(cLanStart);
      }
      break;
    case cLanStart:
      if (FGameState == 1) {
        FGameState = 2;
        RequestMap(GetServerInfo()->MapFile);
      }
      break;
    case cLanReady:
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

bool TXLanManager::RequestMap(const std::string& MapFile) {
  TXLanMapRequests* project = GetProject();
  size_t lead = 0;
  while (lead < MapFile.size() && (MapFile[lead] == ' ' || MapFile[lead] == '\t')) ++lead;
  const std::string text = MapFile.substr(lead);
  if (text.find('|') != std::string::npos && CountDelimitedItems(text, '|', '"') >= cLanGenMapItems) {
    auto item = [&](int i) { return GetDelimitedItem(text, '|', '"', i); };
    auto number = [&](int i, int32_t def) { return StrToIntDef(item(i), def); };
    TXLanGenMapRequest r;
    r.MapFile = item(1);
    r.Zone = item(2);
    r.Preset = item(3);
    r.Width = number(4, 256);
    r.Height = number(5, 256);
    r.NumCells = number(6, 5);
    r.RandKey = MakeInt64(number(7, 1), number(8, 0));
    r.SeasonInd = number(9, 0);
    r.WaterInd = number(10, 0);
    r.MapInfoFile = item(11);
    r.TrigFile = item(12);
    r.SndVolFile = item(13);
    r.AmbSndFile = item(14);
    r.InitMachineFile = item(15);
    r.InitMachineState = item(16);
    r.GuiFile = item(17);
    r.GuiState = item(18);
    r.LightName = item(19);
    for (int32_t v : {r.Width, r.Height, r.NumCells})
      if (v < 1 || v > cLanGenMapMaxSize) {
        DebugLogError("Generated map request " + IntToStr(r.Width) + " x " + IntToStr(r.Height) + ", " +
                      IntToStr(r.NumCells) + " cells: outside 1 to 4096, dropped");
        return false;
      }
    for (std::string* name : {&r.MapFile, &r.MapInfoFile, &r.TrigFile, &r.SndVolFile, &r.AmbSndFile,
                              &r.InitMachineFile, &r.GuiFile}) {
      if (name->empty()) continue;
      std::string resolved;
      if (!ConfineFileName(*name, resolved)) {
        DebugLogError("Generated map request names a refused file: dropped");
        return false;
      }
      *name = resolved;
    }
    if (project) project->RequestMapGeneration(r);
    return true;
  }
  std::string resolved;
  if (!ConfineFileName(MapFile, resolved)) {
    DebugLogError("Map request refused: the map name does not resolve inside the game's folders");
    return false;
  }
  if (project) project->RequestMapLoad(resolved);
  return true;
}

}  // namespace kvr
