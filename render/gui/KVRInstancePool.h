#pragma once
// TKVRInstancePoolCollection: objects collected per library material while a batching GUI element
// draws its subtree, so that the images of one material can be drawn in one run afterwards. Entries
// are kept in the order their materials first appeared; a material is compared by identity and may
// be null.
#include <vector>

namespace kvr {

class TKVRLibMaterial;
class TKVRBaseSceneObject;

class TKVRInstancePoolCollection {
public:
  struct TEntry {
    TKVRLibMaterial* Material;
    std::vector<TKVRBaseSceneObject*> Objects;
  };

  // Empties every entry's list (the entries stay) and switches collecting on.
  void BeginCollect() {
    for (TEntry& e : FEntries) e.Objects.clear();
    FCollecting = true;
  }
  void EndCollect() { FCollecting = false; }
  bool Collecting() const { return FCollecting; }
  void AddInstance(TKVRLibMaterial* material, TKVRBaseSceneObject* object) {
    for (TEntry& e : FEntries)
      if (e.Material == material) {
        e.Objects.push_back(object);
        return;
      }
    FEntries.push_back(TEntry{material, {object}});
  }
  std::vector<TEntry>& Entries() { return FEntries; }

private:
  std::vector<TEntry> FEntries;
  bool FCollecting = false;
};

}  // namespace kvr
