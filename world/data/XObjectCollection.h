// Object collections: the object types of a race, each an object-class property set read from
// its properties file and bound by name to an actor of the LOD-actor library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/rtl/RtlCollection.h"

namespace kvr {

class TStream;
class TStrings;
class TXLODActor;
class TXLODActorLibItem;
class TXLODActorLibrary;
class TXObjectCollection;
class TXProperties;
class TXRace;

class TXObjectItem : public TCollectionItem {
public:
  explicit TXObjectItem(TCollection* ACollection);
  ~TXObjectItem() override;
  std::string DisplayName() const override;  // "index - priority - base name"
  void Assign(const TPersistent* ASource) override;

  TXObjectCollection* ObjectCollection() const;
  TXProperties* Properties() const { return FProperties.get(); }
  // The item's set becomes a sibling of the given one (its owner's values are inherited).
  void SetProperties(const TXProperties* AValue);
  std::string PropertiesFileName;

  // Views of the property set: empty or 0 without the sub-property, whose setters then do nothing.
  // A change of the base name marks the collection's name index stale.
  std::string BaseName() const;
  void SetBaseName(const std::string& AValue);
  std::string RaceName() const;
  void SetRaceName(const std::string& AValue);
  int32_t Priority() const;
  void SetPriority(int32_t AValue);
  std::string CategorieName() const;
  void SetCategorieName(const std::string& AValue);
  std::string LODActorName() const;

  // The LOD-actor library's item named LODActorName, looked up on first use and kept once found.
  TXLODActorLibItem* LODActorLibItem();
  // The item's actor marked requested (not loaded); nil without a library item.
  TXLODActor* LODActorRequest();
  // The item's actor, loaded; nil without a library item.
  TXLODActor* LODActor();
  std::string LODActorFileName();
  bool LODActorLoaded();
  void SetLODActorLoaded(bool AValue);
  TXLODActorLibrary* LODActorLibrary() const;
  TXRace* Race() const;

private:
  friend class TXObjectCollection;
  // The base name in the property set, without a copy; valid until the set changes.
  std::string_view BaseNameView() const;

  TXLODActorLibItem* FLODActorLibItem = nullptr;
  std::unique_ptr<TXProperties> FProperties;
};

class TXObjectCollection : public TCollection {
public:
  explicit TXObjectCollection(TXLODActorLibrary* ALODActorLibrary);
  ~TXObjectCollection() override;
  void Assign(const TPersistent* ASource) override;

  TXObjectItem* GetItem(int32_t AIndex) const;  // raises the list-index error out of range
  TXObjectItem* Add();

  TXLODActorLibrary* LODActorLibrary() const { return FLODActorLibrary; }
  // Drops every item's looked-up library item.
  void SetLODActorLibrary(TXLODActorLibrary* AValue);
  TXRace* Race() const { return FRace; }
  // Writes the race's name into every item's race name.
  void SetRace(TXRace* AValue);
  std::string RaceName() const;  // empty without a race
  std::string FileName;

  // The item of a base name without regard to case; among equal names the lowest index. -1 (nil)
  // for an empty name or none.
  int32_t IndexOfBaseName(const std::string& ABaseName);
  TXObjectItem* FindItem(const std::string& ABaseName);
  void RebuildIndex();
  void MarkIndexStale() { FIndexStale = true; }

  // The categories of the items of a race (all items for an empty race name), each once, in
  // first-seen order.
  void GetCategories(TStrings& AList, const std::string& ARaceName) const;
  void GetItemsOfCategory(std::vector<TXObjectItem*>& AList, const std::string& ACategorieName) const;

  // The collection file: "ObjectItems" in the first section, one child per item holding its
  // "PropertiesFileName". A missing file changes nothing.
  void LoadFromFile(const std::string& AFileName);
  bool SaveToFile(const std::string& AFileName);
  void LoadFromStream(TStream& AStream);
  void SaveToStream(TStream& AStream) const;
  void UnloadLODActors();

protected:
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override;

private:
  bool IndexCurrent() const;

  TXRace* FRace = nullptr;
  TXLODActorLibrary* FLODActorLibrary;
  // The sorted index: base name and item index, ordered by name without regard to case, then by
  // index; FIndexedNames holds each item's base name at the time of the build, so any change of a
  // base name (also one made through the property set) is seen as a stale index.
  std::vector<std::pair<std::string, int32_t>> FIndex;
  std::vector<std::string> FIndexedNames;
  // The answers for the names asked since the build, as they were asked: a load makes thousands
  // of objects from a few names, each compared with several of the index's. Bounded, for files
  // that name many types the collection lacks.
  std::unordered_map<std::string, int32_t> FAnswers;
  static constexpr size_t cMaxAnswers = 1024;
  bool FIndexStale = true;
};

}  // namespace kvr
