/*
 * Each getter hands back the current value of a public field, so a test steers the code it
 * exercises by assigning fields, and a change shows at the next call. The double computes nothing
 * and keeps no link between fields. It can be passed around as a plain object or registered
 * process-wide for the length of its scope.
 */
#pragma once
// The running project as the world's code asks it, answered from public fields: tests set the
// services they need and leave the rest empty. Header-only, so the fuzz targets can share it.
#include <cstdint>

#include "world/XWorldServices.h"

namespace kvr::test {

class TProjectDouble : public TXProjectService {
public:
  // An installed double is the process's project service until it is destroyed.
  explicit TProjectDouble(bool AInstall = false) : FInstalled(AInstall) {
    // The field initializers have already run here, so the registered object answers with its
    // defaults at once.
    if (AInstall) SetProjectService(this);
  }
  ~TProjectDouble() override {
    // This sets null rather than an earlier service, so the lifetimes of installed doubles must
    // not overlap. A double made without AInstall leaves the registered one alone.
    if (FInstalled) SetProjectService(nullptr);
  }
  // A copy would take over FInstalled, and its destructor would then unregister the original while
  // that is still in use.
  TProjectDouble(const TProjectDouble&) = delete;
  TProjectDouble& operator=(const TProjectDouble&) = delete;

  TXProjectMode GetMode() const override { return Mode; }
  double GetDeltaTime() const override { return DeltaTime; }
  double GetNewTime() const override { return NewTime; }
  int32_t GetSeason() const override { return Season; }
  TKVRCadencer* GetCadencer() const override { return Cadencer; }
  int32_t GetMapWidth() const override { return MapWidth; }
  int32_t GetMapHeight() const override { return MapHeight; }
  TXDateTimeManager* GetDateTimeManager() const override { return Clock; }
  TXGameObjectSpace* GetSpacePartition() const override { return Space; }
  TXRaces* GetRaces() const override { return Races; }
  TXRecordManagerService* GetRecordManager() const override { return Records; }
  TXPickingService* GetPicking() const override { return Picking; }
  TXCameraService* GetCameraService() const override { return Cameras; }
  TXWorld* GetWorld() const override { return World; }
  TXLODActorLibrary* GetLODActorLibrary() const override { return Library; }
  TXTrackPointLibrary* GetTrackPointLibrary() const override { return TrackPoints; }
  TXAnimationsLibrary* GetAnimationsLibrary() const override { return Animations; }
  const TXWorldTerrainSource* GetTerrainSource() const override { return Terrain; }
  TXDecalManagerService* GetDecalManager() const override { return Decals; }
  TXObjectSoundService* GetSoundService() const override { return Sounds; }
  TXParticleService* GetParticleService() const override { return Particles; }

  // Time stands still unless the test moves it: setting DeltaTime to 0.5 leaves NewTime at 0.
  TXProjectMode Mode = pmRun;
  double DeltaTime = 0, NewTime = 0;
  int32_t Season = 0;
  // The pointers here are borrowed: the destructor frees none of them, so the test keeps each
  // target alive while it can be asked for.
  TKVRCadencer* Cadencer = nullptr;
  int32_t MapWidth = 0, MapHeight = 0;
  TXDateTimeManager* Clock = nullptr;
  TXGameObjectSpace* Space = nullptr;
  TXRaces* Races = nullptr;
  TXRecordManagerService* Records = nullptr;
  TXPickingService* Picking = nullptr;
  TXCameraService* Cameras = nullptr;
  TXWorld* World = nullptr;
  TXLODActorLibrary* Library = nullptr;
  TXTrackPointLibrary* TrackPoints = nullptr;
  TXAnimationsLibrary* Animations = nullptr;
  const TXWorldTerrainSource* Terrain = nullptr;
  TXDecalManagerService* Decals = nullptr;
  TXObjectSoundService* Sounds = nullptr;
  TXParticleService* Particles = nullptr;

private:
  bool FInstalled;
};

}  // namespace kvr::test
