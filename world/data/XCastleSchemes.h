// Castle schemes: the named lists of castle layouts (a layout file, a pattern, a colour key and a
// plateau height) that the castle generator reads, and the tower and donjon objects it takes from
// the pixels of a castle colour map. Patterns and wall blocks belong to the editing layer: they
// are held here as opaque pointers and never dereferenced.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlCollection.h"

namespace kvr {

class TStream;
class TXBlockVariationItem;
class TXMainWallBlockItem;
class TXPattern;

// One pixel object of a scheme bitmap.
class TXSchemeObject {
public:
  virtual ~TXSchemeObject() = default;
  int32_t Red = 0, Green = 0, Blue = 0;
  float BMPPosX = 0, BMPPosY = 0;
  int32_t BMPIndexX = 0, BMPIndexY = 0;
};

class TXSchemeTower : public TXSchemeObject {
public:
  TXMainWallBlockItem* CastleBlock = nullptr;      // not owned
  TXBlockVariationItem* VariationItem = nullptr;   // not owned
  TAffineVector Position{1, 0, 0};
  bool Marked = false;
  std::vector<TXSchemeTower*> ConnectedTowers;     // other towers, not owned
};

// Five values filled and read by the castle generator.
class TXSchemeDonjon {
public:
  int32_t Values[5] = {0, 0, 0, 0, 0};
};

// An owning list; GetItem gives nil out of range.
template <class T>
class TXOwnedSchemeList {
public:
  T* Add() { return FItems.emplace_back(std::make_unique<T>()).get(); }
  T* GetItem(int32_t AIndex) const {
    return AIndex >= 0 && size_t(AIndex) < FItems.size() ? FItems[size_t(AIndex)].get() : nullptr;
  }
  int32_t Count() const { return int32_t(FItems.size()); }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<T>> FItems;
};

class TXSchemeTowerList : public TXOwnedSchemeList<TXSchemeTower> {};
class TXSchemeDonjonList : public TXOwnedSchemeList<TXSchemeDonjon> {};

class TXCastleScheme {
public:
  std::string FileName;
  std::string PatternName;
  TXPattern* Pattern = nullptr;  // resolved by the castle generator; not owned
  int32_t Green = 0;
  float PlateauHeight = 0;
};

class TXCastleSchemeList : public TXOwnedSchemeList<TXCastleScheme> {};

class TXCastleSchemesItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  std::string Name;
  TXCastleSchemeList& CastleSchemeList() { return FCastleSchemeList; }

private:
  TXCastleSchemeList FCastleSchemeList;
};

class TXCastleSchemesCollection : public TCollection {
public:
  TXCastleSchemesCollection();
  ~TXCastleSchemesCollection() override;
  TXCastleSchemesItem* Add();
  TXCastleSchemesItem* GetItem(int32_t AIndex) const;  // nil out of range
  // The first item of exactly that name (case counts); nil when none.
  TXCastleSchemesItem* FindByName(const std::string& AName) const;
  // The schemes file: "CastleSchemeLists" in the first section. A missing file, or a file without
  // that list, leaves the schemes as they are.
  void LoadFromFile(const std::string& AFileName);
  void LoadFromStream(TStream* AStream);
};

}  // namespace kvr
