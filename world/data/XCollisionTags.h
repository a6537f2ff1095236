// Collision tags: a tag number for each tile block name, and for each range of slope angles. The
// world grid tags its half-cells from them. Loading a file again appends its entries; lookups
// take the first match, so the earlier entries keep priority.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/rtl/RtlCollection.h"

namespace kvr {

class TKVRParserStruct;
class TStream;

class TXTileCollisionTag : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  void Assign(const TPersistent* ASource) override;
  std::string TileBlock;
  int32_t Tag = 0;
};

class TXAngleCollisionTag : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  void Assign(const TPersistent* ASource) override;
  float StartAngle = 0;
  float EndAngle = 0;
  int32_t Tag = 0;
};

// The file forms shared by both collections: one unnamed section per entry.
class TXCollisionTagCollectionBase : public TCollection {
public:
  using TCollection::TCollection;
  // When the file exists: its entries are appended and FileName is stored.
  void LoadFromFile(const std::string& AFileName);
  bool SaveToFile(const std::string& AFileName);
  void LoadFromStream(TStream& AStream);
  void SaveToStream(TStream& AStream) const;
  std::string FileName;

protected:
  virtual void ReadEntry(const TKVRParserStruct& ASection) = 0;
  virtual void WriteEntry(int32_t AIndex, TKVRParserStruct& ASection) const = 0;
};

class TXTileCollisionTagCollection : public TXCollisionTagCollectionBase {
public:
  TXTileCollisionTagCollection();
  ~TXTileCollisionTagCollection() override;
  TXTileCollisionTag* Add();
  TXTileCollisionTag* GetItem(int32_t AIndex) const;  // nil out of range
  // The tag of the first entry of that tile block (without regard to case); 0 when none.
  int32_t TagOfTileBlock(const std::string& AName) const;

protected:
  void ReadEntry(const TKVRParserStruct& ASection) override;
  void WriteEntry(int32_t AIndex, TKVRParserStruct& ASection) const override;
};

class TXAngleCollisionTagCollection : public TXCollisionTagCollectionBase {
public:
  TXAngleCollisionTagCollection();
  ~TXAngleCollisionTagCollection() override;
  TXAngleCollisionTag* AddTag();
  void Delete(int32_t AIndex);  // nothing out of range
  TXAngleCollisionTag* GetTag(int32_t AIndex) const;  // nil out of range
  bool HasTag(int32_t ATag) const;
  // The tag of the first entry with StartAngle <= angle <= EndAngle; 0 when none.
  int32_t TagOfAngle(float AAngle) const;
  // The angles at which TagOfAngle may change, ascending, each once: every entry's start and end
  // angle that is a number (an angle's tag depends only on how it compares with them).
  std::vector<float> TagSteps() const;

protected:
  void ReadEntry(const TKVRParserStruct& ASection) override;
  void WriteEntry(int32_t AIndex, TKVRParserStruct& ASection) const override;
};

}  // namespace kvr
