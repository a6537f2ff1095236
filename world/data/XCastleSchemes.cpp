#include "world/data/XCastleSchemes.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/text/KVRParser.h"

namespace kvr {

TXCastleSchemesCollection::TXCastleSchemesCollection() : TCollection(ItemClassOf<TXCastleSchemesItem>()) {}
TXCastleSchemesCollection::~TXCastleSchemesCollection() { Clear(); }

TXCastleSchemesItem* TXCastleSchemesCollection::Add() { return static_cast<TXCastleSchemesItem*>(TCollection::Add()); }

TXCastleSchemesItem* TXCastleSchemesCollection::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? static_cast<TXCastleSchemesItem*>(Items(AIndex)) : nullptr;
}

TXCastleSchemesItem* TXCastleSchemesCollection::FindByName(const std::string& AName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->Name == AName) return GetItem(i);
  return nullptr;
}

void TXCastleSchemesCollection::LoadFromFile(const std::string& AFileName) {
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(AFileName);
  if (stream) LoadFromStream(stream.get());
}

void TXCastleSchemesCollection::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TKVRParserEx doc;
  doc.LoadFromStream(AStream);
  const TKVRParserStruct* section = doc.GetCount() > 0 ? doc.GetSection(0) : nullptr;
  const TKVRParserStruct* lists = section ? section->FindChild("CastleSchemeLists") : nullptr;
  if (!lists) return;
  Clear();
  for (const TKVRParserStruct* child : lists->Children()) {
    TXCastleSchemesItem* item = Add();
    item->Name = child->ReadString("Name", item->Name);
    const TKVRParserStruct* schemes = child->FindChild("Schemes");
    if (!schemes) continue;
    item->CastleSchemeList().Clear();
    for (const TKVRParserStruct* s : schemes->Children()) {
      TXCastleScheme* scheme = item->CastleSchemeList().Add();
      scheme->FileName = s->ReadString("FileName");
      scheme->PatternName = s->ReadString("Pattern");
      scheme->Green = s->ReadInteger("Green");
      scheme->PlateauHeight = s->ReadSingle("PlateauHeight");
    }
  }
}

}  // namespace kvr
