// Helpers of the child-object and record tests: doubles of the decal manager and of the sound and
// particle services that note what game objects ask of them, and a world of players in a space
// partition with races whose object types are test classes.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/rtl/RtlStream.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/XWorldServices.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"

namespace kvr::test {

// A decal whose stream form is its width as a 32-bit float (damaged when short).
class TTestDecal : public TXDecalLink {
public:
  std::string GetDecalName() const override { return Name; }
  void SetDecalName(const std::string& AName) override { Name = AName; }
  void SetDecalTag(TObject* AObject) override { Tag = AObject; }
  void SetDecalPosition(const TAffineVector& APosition) override { Position = APosition; }
  void WriteToStream(TStream& AStream) const override { AStream.WriteValue(Width); }
  void ReadFromStream(TStream& AStream) override {
    if (AStream.Size() - AStream.Position() < 4) throw EReadError("Stream read error (decal)");
    AStream.ReadBuffer(&Width, 4);
  }
  std::string Name, Template;
  TObject* Tag = nullptr;
  TAffineVector Position{0, 0, 0};
  float Width = 1;
};

class TTestDecalManager : public TXDecalManagerService {
public:
  TXDecalLink* CreateDecal(TXGameObjectSpace* ASpace, const std::string& ATemplate) override {
    if (!ASpace) return nullptr;
    auto& decal = Decals.emplace_back(std::make_unique<TTestDecal>());
    decal->Template = ATemplate;
    decal->Name = std::to_string(++Counter);
    return decal.get();
  }
  void RemoveDecal(TXDecalLink* ADecal) override {
    for (auto it = Decals.begin(); it != Decals.end(); ++it)
      if (it->get() == ADecal) {
        Decals.erase(it);
        ++Removed;
        return;
      }
  }
  std::unique_ptr<TXDecalLink> NewScratchDecal() override {
    ++Scratches;
    return std::make_unique<TTestDecal>();
  }
  TTestDecal* Find(TXDecalLink* ADecal) const {
    for (const auto& d : Decals)
      if (d.get() == ADecal) return d.get();
    return nullptr;
  }
  std::vector<std::unique_ptr<TTestDecal>> Decals;
  int32_t Counter = 0, Removed = 0, Scratches = 0;
};

class TTestSounds : public TXObjectSoundService {
public:
  TXSoundLibrary* FindSoundLibrary(const std::string& AName) const override {
    return SameText(AName, "Ambient") ? reinterpret_cast<TXSoundLibrary*>(const_cast<TTestSounds*>(this)) : nullptr;
  }
  void PlayObjectSound(TXGameObject* AObject, TXSoundLibrary* ALibrary, const std::string& ASound, float ARadius,
                       float AVolume) override {
    Played.push_back({AObject, ALibrary, ASound, ARadius, AVolume});
  }
  struct TPlay {
    TXGameObject* Object;
    TXSoundLibrary* Library;
    std::string Sound;
    float Radius, Volume;
  };
  std::vector<TPlay> Played;
};

class TTestParticles : public TXParticleService {
public:
  void CreateEffect(TXGameObject* AObject, const std::string& ASource) override { Made.push_back({AObject, ASource}); }
  std::vector<std::pair<TXGameObject*, std::string>> Made;
};

// Players in a space partition with a race of object types made from test classes; the project
// double holds the races, the partition and the service doubles.
class ObjectWorldTest : public testing::Test {
protected:
  void SetUp() override {
    Notes().clear();
    Project.Races = &Races;
    Project.Space = &Partition;
    Project.Decals = &Decals;
    Project.Sounds = &Sounds;
    Project.Particles = &Particles;
    Players.SetProject(&Project);
    for (int i = 0; i < 2; ++i) Players.AddPlayer();
    Partition.SetSize(64, 64, 2, 2);
    Races.Add()->Name = "Humans";
    Races.Add()->Name = "Elves";
  }
  void TearDown() override { Partition.DeleteChildren(); }
  TXPlayer* Player(int32_t AIndex) { return Players.GetPlayer(AIndex); }
  // An object type of the race: its class set has an enabled main property and an active
  // machine stepped every second.
  TXProperties& AddType(const std::string& ARace, const std::string& ABaseName) {
    TXObjectItem* item = Races.FindRace(ARace)->ObjectCollection()->Add();
    item->SetBaseName(ABaseName);
    TXProperties& p = *item->Properties();
    TXMainProperty* main = p.MainProperty();
    main->Enabled = true;
    main->RaceName = ARace;
    TXStateMachineProperty* sm = p.StateMachineProperty();
    sm->Enabled = true;
    sm->Active = true;
    sm->ProgressOption = smpoAlways;
    sm->Interval = 1000;
    return p;
  }
  TXGameObject* Make(const std::string& ARace, const std::string& ABaseName, const TAffineVector& AAt = {0, 0, 0},
                     int32_t APlayer = 0) {
    return dynamic_cast<TXGameObject*>(Player(APlayer)->CreateGameObject(ARace, ABaseName, AAt));
  }

  TTestProject Project;
  TTestDecalManager Decals;
  TTestSounds Sounds;
  TTestParticles Particles;
  TXRaces Races{nullptr, nullptr};
  TXPlayers Players;
  TXSpacePartition Partition;
};

}  // namespace kvr::test
