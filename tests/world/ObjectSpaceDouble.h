// A stand-in for the space partition in the players' role: game objects looked up by unique id
// (the test fills Ids), effect clears counted, and no objects made unless a test derives to make them.
#pragma once

#include <cstdint>
#include <map>

#include "world/players/XPlayerRoles.h"

namespace kvr::test {

class TIdLookupSpace : public TXGameObjectSpace {
public:
  TXGameObjectRole* NewGameObject(TXPlayer&, TXObjectItem&, const TAffineVector&, const TXGameObjectOverrides&) override {
    return nullptr;
  }
  TXGameObjectRole* GetGameObjectByID(int32_t id) const override {
    const auto it = Ids.find(id);
    return it == Ids.end() ? nullptr : it->second;
  }
  int32_t GetUniqIdOfGameObject(const TXGameObjectRole* object) const override {
    for (const auto& [id, o] : Ids)
      if (o == object) return id;
    return -1;
  }
  void ClearObjectEffects() override { ++EffectClears; }

  std::map<int32_t, TXGameObjectRole*> Ids;
  int32_t EffectClears = 0;
};

}  // namespace kvr::test
