#pragma once
// TXLanManager: the game session on top of the transport. It keeps the game state (0 no session,
// 1 set up, 2 starting: the map is loading, 3 playing), runs the two-step start handshake (every
// side asks to start with 1110, the host starts with 1111; every side reports its map loaded with
// 1120, the host gives the go with 1121), asks the project for the map to load or generate, and
// hands received action packages (1200) to the incoming queue under its lock. A client takes
// 1111, 1121 and 1200 only from the host.
#include <cstdint>
#include <mutex>
#include <string>

#include "project/XProjectRequests.h"
#include "project/net/XLan.h"

namespace kvr {

// The session commands (empty payloads) and the action package.
inline constexpr uint16_t cLanAskStart = 1110;
inline constexpr uint16_t cLanStart = 1111;
inline constexpr uint16_t cLanReady = 1120;
inline constexpr uint16_t cLanGo = 1121;
inline constexpr uint16_t cLanActions = 1200;
// A generation description has at least this many "|" items.
inline constexpr int cLanGenMapItems = 20;
// Map sizes and generator cell counts a description may ask for.
inline constexpr int32_t cLanGenMapMaxSize = 4096;

class TXLanClientInfo : public TXLanClientInfoBase {
public:
  bool ReadFrom(TXPackage& Package) override;
  void WriteTo(TXPackage& Package) const override;
  void Reset() override;
  void CopyFrom(const TXLanClientInfoBase& Other) override;
  uint8_t HostFlag = 0;    // 1 for the host's own record
  uint8_t StartState = 0;  // 0 nothing yet, 1 asked to start, 2 map loaded and ready
};

class TXLanManager : public TXLan {
public:
  explicit TXLanManager(TXProjectRequests* Project);
  ~TXLanManager() override;

  TXLanClientInfo* GetOwnClientInfo() const { return static_cast<TXLanClientInfo*>(GetOwnInfo()); }
  uint8_t GetGameState() const { return FGameState; }
  bool IsLanReady() const { return FGameState == 3; }
  void DoStart();
  void DoReady();
  void SendPackage(TXPackage& Package);
  void SendPackageThreaded(TXPackage& Package);

  // Turns a game's MapFile into the project's request: a generation description ("|" items, at
  // least 20) fills the NeededGen fields and sets NeededGenMap, anything else is a map file name
  // for NeededMapFileName and NeededMap. Names from it open only through the confining routine; a size
  // or cell count outside 1 to 4096 drops the request. False (logged) when it is dropped.
  bool RequestMap(const std::string& MapFile);

protected:
  void DoDisconnecting(TXLanClientInfoBase* Record) override;
  void DoTerminated(int Code) override;
  void DoPackageReceived(TXLanClientInfoBase* Record, TXPackage& Package) override;
  void DoSessionStarted() override;
  TXLanClientInfoBase* CreateClientInfo() override;
  bool IsPlayerChoiceFixed() const override { return FGameState >= 2; }
  void RestoreKeptFields(TXLanClientInfoBase& Record, const TXLanClientInfoBase& Before) override;
  virtual void DoGameStarted();
  // Takes a copy of a received action package; here it goes back to the pool.
  virtual void QueueIncoming(TXPackage* Package);

private:
  bool AllSidesAt(uint8_t StartState) const;
  void SendSessionCommand(uint16_t Command);

  uint8_t FGameState = 0;
  std::mutex FIncomingLock;
};

}  // namespace kvr
