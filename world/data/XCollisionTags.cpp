#include "world/data/XCollisionTags.h"

#include <algorithm>
#include <cmath>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"

namespace kvr {

void TXTileCollisionTag::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TXTileCollisionTag*>(ASource);
  if (!source) return TCollectionItem::Assign(ASource);
  TileBlock = source->TileBlock;
  Tag = source->Tag;
}

void TXAngleCollisionTag::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TXAngleCollisionTag*>(ASource);
  if (!source) return TCollectionItem::Assign(ASource);
  StartAngle = source->StartAngle;
  EndAngle = source->EndAngle;
  Tag = source->Tag;
}

// ---- File forms ----

void TXCollisionTagCollectionBase::LoadFromFile(const std::string& AFileName) {
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(AFileName);
  if (!stream) return;
  LoadFromStream(*stream);
  FileName = AFileName;
}

bool TXCollisionTagCollectionBase::SaveToFile(const std::string& AFileName) {
  return SaveFile(AFileName, [this](TStream& AStream) { SaveToStream(AStream); });
}

void TXCollisionTagCollectionBase::LoadFromStream(TStream& AStream) {
  TKVRParserEx doc;
  doc.LoadFromStream(&AStream);
  for (const TKVRParserStruct* section : doc.Sections()) ReadEntry(*section);
}

void TXCollisionTagCollectionBase::SaveToStream(TStream& AStream) const {
  TKVRParserEx doc;
  for (int32_t i = 0; i < Count(); ++i) WriteEntry(i, *doc.AddSection(nullptr));
  doc.SaveToStream(&AStream);
}

// ---- Tile tags ----

TXTileCollisionTagCollection::TXTileCollisionTagCollection() : TXCollisionTagCollectionBase(ItemClassOf<TXTileCollisionTag>()) {}
TXTileCollisionTagCollection::~TXTileCollisionTagCollection() { Clear(); }

TXTileCollisionTag* TXTileCollisionTagCollection::Add() { return static_cast<TXTileCollisionTag*>(TCollection::Add()); }

TXTileCollisionTag* TXTileCollisionTagCollection::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? static_cast<TXTileCollisionTag*>(Items(AIndex)) : nullptr;
}

int32_t TXTileCollisionTagCollection::TagOfTileBlock(const std::string& AName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(GetItem(i)->TileBlock, AName)) return GetItem(i)->Tag;
  return 0;
}

void TXTileCollisionTagCollection::ReadEntry(const TKVRParserStruct& ASection) {
  TXTileCollisionTag* tag = Add();
  tag->TileBlock = ASection.ReadString("TileBlock");
  tag->Tag = ASection.ReadInteger("Tag");
}

void TXTileCollisionTagCollection::WriteEntry(int32_t AIndex, TKVRParserStruct& ASection) const {
  ASection.WriteString("TileBlock", GetItem(AIndex)->TileBlock);
  ASection.WriteInteger("Tag", GetItem(AIndex)->Tag);
}

// ---- Angle tags ----

TXAngleCollisionTagCollection::TXAngleCollisionTagCollection() : TXCollisionTagCollectionBase(ItemClassOf<TXAngleCollisionTag>()) {}
TXAngleCollisionTagCollection::~TXAngleCollisionTagCollection() { Clear(); }

TXAngleCollisionTag* TXAngleCollisionTagCollection::AddTag() { return static_cast<TXAngleCollisionTag*>(TCollection::Add()); }

void TXAngleCollisionTagCollection::Delete(int32_t AIndex) {
  if (AIndex >= 0 && AIndex < Count()) TCollection::Delete(AIndex);
}

TXAngleCollisionTag* TXAngleCollisionTagCollection::GetTag(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? static_cast<TXAngleCollisionTag*>(Items(AIndex)) : nullptr;
}

bool TXAngleCollisionTagCollection::HasTag(int32_t ATag) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetTag(i)->Tag == ATag) return true;
  return false;
}

int32_t TXAngleCollisionTagCollection::TagOfAngle(float AAngle) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TXAngleCollisionTag* t = GetTag(i);
    if (t->StartAngle <= AAngle && AAngle <= t->EndAngle) return t->Tag;
  }
  return 0;
}

std::vector<float> TXAngleCollisionTagCollection::TagSteps() const {
  std::vector<float> steps;
  for (int32_t i = 0; i < Count(); ++i) {
    const TXAngleCollisionTag* t = GetTag(i);
    for (const float a : {t->StartAngle, t->EndAngle})
      if (!std::isnan(a)) steps.push_back(a);
  }
  std::sort(steps.begin(), steps.end());
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  return steps;
}

void TXAngleCollisionTagCollection::ReadEntry(const TKVRParserStruct& ASection) {
  TXAngleCollisionTag* tag = AddTag();
  tag->StartAngle = ASection.ReadSingle("StartAngle");
  tag->EndAngle = ASection.ReadSingle("EndAngle");
  tag->Tag = ASection.ReadInteger("Tag");
}

void TXAngleCollisionTagCollection::WriteEntry(int32_t AIndex, TKVRParserStruct& ASection) const {
  const TXAngleCollisionTag* t = GetTag(AIndex);
  ASection.WriteSingle("StartAngle", t->StartAngle);
  ASection.WriteSingle("EndAngle", t->EndAngle);
  ASection.WriteInteger("Tag", t->Tag);
}

}  // namespace kvr
