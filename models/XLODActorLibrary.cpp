/*
 * Keeps a list of named LOD actors and fills each one from its own file on demand. Add makes an
 * item together with an empty actor; LoadLODActor later checks the file name, reads the file into
 * that actor and sets the item's state, and UnloadLODActor empties the actor but keeps the item.
 * Names are found through a lower-case map built at the next lookup, so a change of a name or of
 * the list has to mark the index dirty. The dummy and interface collections may be set before or
 * after the items, since either setter goes over the existing items. Group names, items and their
 * group numbers must be in place before BuildAAGroups links sibling actors.
 */
#include "models/XLODActorLibrary.h"

#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRUtils.h"
#include "models/XLODActor.h"
#include "models/XMeshObjectsLibrary.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/XMaterialLibraryInterface.h"

namespace kvr {

// The render tree's containers of cliffs and game objects are dummy collections.
static const bool DummyCollectionRegistered = [] {
  RegisterRenderPart("TXDummyCollection", [] { return static_cast<TObject*>(new TXDummyCollection()); });
  return true;
}();
// This constant has external linkage, so another translation unit can refer to it. Such a
// reference makes the linker keep this object file when it comes from a static library, and with
// it the registration above.
extern "C" const bool KVRDummyCollectionRegistered = DummyCollectionRegistered;

// ---- TXLODActorLibItem ---------------------------------------------------------------------------

TXLODActorLibItem::TXLODActorLibItem(TXLODActorLibrary* Library) : FLibrary(Library) {
  auto* actor = new TXLODActor(nullptr);
  // The scene can free the actor on its own, and the reference then reads as null. That is why the
  // other methods fetch LODActor() anew and test it instead of keeping the pointer.
  FLODActor = actor;
  actor->LibItemOwner = this;
  actor->Material()->SetMaterialLibrary(nullptr);
  if (FLibrary != nullptr) {
    actor->MeshObjectsLibrary = &FLibrary->MeshObjectsLibrary();
    // Made by the library's Add, whose count already holds the new item.
    actor->LibActorName = "LibActor" + std::to_string(FLibrary->Count());
    if (TXDummyCollection* dummy = FLibrary->DummyCollection()) dummy->AddChild(actor);
  }
}

TXLODActorLibItem::~TXLODActorLibItem() {
  // The scene may have freed the actor with the dummy collection already.
  delete FLODActor.Get();
}

// Takes the content from the source's actor and opens no file. The file name is written to the
// field directly, because SetLODActorFileName would start a load if this item is loaded. The bytes
// and document kept for reuse are not copied: they still describe this item's own last read.
void TXLODActorLibItem::Assign(const TXLODActorLibItem& Source) {
  if (&Source == this) return;
  FLODActorFileName = Source.FLODActorFileName;
  FMaterialLibraryInterfaceName = Source.FMaterialLibraryInterfaceName;
  FInterfaceItem = Source.FInterfaceItem;
  HoldRequested = Source.HoldRequested;
  SetLODActor(Source.LODActor());
  SetLibActorName(Source.LibActorName());
  FState = Source.FState;
}

void TXLODActorLibItem::SetLODActor(const TXLODActor* Value) {
  TXLODActor* actor = LODActor();
  if (actor == nullptr || Value == nullptr || Value == actor) return;
  actor->Assign(Value);
  // The owner and the mesh library are set again after the Assign, so the actor stays tied to this
  // item and this library whatever the Assign took over.
  actor->LibItemOwner = this;
  if (FLibrary != nullptr) actor->MeshObjectsLibrary = &FLibrary->MeshObjectsLibrary();
}

// The name lives in the actor, not in the item: once the scene has freed the actor, the item
// answers with an empty name.
std::string TXLODActorLibItem::LibActorName() const {
  const TXLODActor* actor = LODActor();
  return actor != nullptr ? actor->LibActorName : std::string();
}

void TXLODActorLibItem::SetLibActorName(const std::string& Value) {
  TXLODActor* actor = LODActor();
  if (actor == nullptr || actor->LibActorName == Value) return;
  actor->LibActorName = Value;
  // The library finds its items by these names: a renamed item must be found by its new name only.
  if (FLibrary != nullptr) FLibrary->MarkIndexDirty();
}

void TXLODActorLibItem::SetLODActorFileName(const std::string& Value) {
  if (SameText(Value, FLODActorFileName)) return;
  FLODActorFileName = Value;
  if (LODActorLoaded()) LoadLODActor();
}

// Bit 1 of the state means loaded, bit 2 requested. True on a loaded item only adds the request
// bit and reads nothing. False on an item that is not loaded changes nothing, so the state 2 left
// by a failed load stays.
void TXLODActorLibItem::SetLODActorLoaded(bool Value) {
  if (LODActorLoaded()) {
    if (Value) {
      FState |= 2;
    } else {
      UnloadLODActor();
    }
  } else if (Value) {
    LoadLODActor();
  }
}

// Only records the request and loads nothing. Items with HoldRequested are left to
// LoadHeldAndPrepare.
void TXLODActorLibItem::MarkRequested() {
  if (!HoldRequested) FState |= 2;
}

bool TXLODActorLibItem::LoadLODActor() {
  TXLODActor* actor = LODActor();
  std::string resolved;
  // The library file names the actor file: it is opened only inside the data folder.
  if (actor == nullptr || FLODActorFileName.empty() || !ConfineFileName(FLODActorFileName, resolved) ||
      !FileStreamExists(resolved)) {
    // The requested bit alone: LODActorLoaded stays false, so a later SetLODActorLoaded(true)
    // tries the file again.
    FState = 2;
    return false;
  }
  // The interface is loaded first, so that it is there when the actor file is read.
  if (FInterfaceItem != nullptr && !FInterfaceItem->GetMaterialLibraryInterfaceLoaded()) FInterfaceItem->Load();
  ReadActorFile(*actor, resolved);
  // Loaded (1) plus requested (2).
  FState = 3;
  return true;
}

void TXLODActorLibItem::ReadActorFile(TXLODActor& Actor, const std::string& Resolved) {
  // As the actor's own LoadFromFile, but with the read document kept.
  if (!FileStreamExists(Resolved)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(Resolved, fmFileLoad);
  if (!stream) return;
  const int64_t start = stream->Position();
  // A size below the start position counts as zero, and the buffer is then cut to what Read
  // delivered, a negative result counting as nothing. Without the cut, a short read would leave
  // zero bytes at the end and spoil the comparison below.
  std::string bytes(size_t(std::max<int64_t>(0, stream->Size() - start)), '\0');
  bytes.resize(size_t(std::max<int64_t>(0, stream->Read(bytes.data(), int64_t(bytes.size())))));
  // The whole content is compared, not a size or a time, so a file edited to the same length is
  // still parsed again.
  if (FReadDocument && bytes == FReadBytes) {
    Actor.LoadFromDocument(*FReadDocument);
    return;
  }
  // Bytes and document are dropped together before the new read: the two either belong to each
  // other or are both empty, even when the read fails.
  FReadDocument.reset();
  FReadBytes.clear();
  stream.reset();
  // The document is read from the bytes already in memory: the file is read once per load.
  TStringStream text(bytes);
  auto document = std::make_unique<TKVRParserEx>();
  // A reference is written in braces; a text without any refers to no other file, so the same
  // bytes always read as the same document.
  if (Actor.LoadFromStream(Resolved, &text, *document) && bytes.find('{') == std::string::npos) {
    // The bytes may be moved only now, after they have been parsed and searched for a brace.
    FReadBytes = std::move(bytes);
    FReadDocument = std::move(document);
  }
}

void TXLODActorLibItem::UnloadLODActor() {
  // Clears the request along with the loaded bit. The file name, the interface and the kept
  // document stay, so loading an unchanged file again skips the parsing.
  FState = 0;
  if (TXLODActor* actor = LODActor()) actor->ClearCollections();
}

TXMaterialLibraryInterfaceCollection* TXLODActorLibItem::MaterialLibraryInterfaceCollection() const {
  return FLibrary != nullptr ? FLibrary->MaterialLibraryInterfaceCollection() : nullptr;
}

TXMaterialLibraryInterface* TXLODActorLibItem::MaterialLibraryInterface() const {
  return FInterfaceItem != nullptr ? &FInterfaceItem->MaterialLibraryInterface() : nullptr;
}

TXDummyCollection* TXLODActorLibItem::DummyCollection() const {
  return FLibrary != nullptr ? FLibrary->DummyCollection() : nullptr;
}

void TXLODActorLibItem::SetMaterialLibraryInterfaceName(const std::string& Value) {
  FInterfaceItem = nullptr;
  // The name is kept even when no entry has it yet; it is looked up again when the library gets
  // another interface collection.
  FMaterialLibraryInterfaceName = Value;
  ResolveInterface();
}

// FInterfaceItem is a plain pointer into the interface collection, so it has to be looked up again
// whenever the name or the collection changes. When nothing is found the actor's material loses
// its library instead of keeping the former one.
void TXLODActorLibItem::ResolveInterface() {
  TXMaterialLibraryInterfaceCollection* interfaces = MaterialLibraryInterfaceCollection();
  FInterfaceItem = interfaces != nullptr ? interfaces->FindByName(FMaterialLibraryInterfaceName) : nullptr;
  if (TXLODActor* actor = LODActor())
    actor->Material()->SetMaterialLibrary(FInterfaceItem != nullptr ? FInterfaceItem->MaterialLibraryInterface().MaterialLibrary()
                                                                    : nullptr);
}

// ---- TXLODActorLibrary ---------------------------------------------------------------------------

TXLODActorLibrary::TXLODActorLibrary() : FMeshObjectsLibrary(std::make_unique<TXMeshObjectsLibrary>()) {}

TXLODActorLibrary::~TXLODActorLibrary() {
  // The actors point to the mesh-objects library, so they must go first. Left to the members' own
  // destruction the order would be the reverse, since FMeshObjectsLibrary is declared after
  // FItems.
  FItems.clear();
  FMeshObjectsLibrary.reset();
}

void TXLODActorLibrary::Clear() {
  FItems.clear();
  FIndexDirty = true;
}

void TXLODActorLibrary::Assign(const TXLODActorLibrary& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& item : Source.FItems) Add()->Assign(*item);
  // The items were added under this library's present dummy collection. If the source has another
  // one, the setter moves their actors there; if it is the same one, the setter returns at once
  // and they are already in place. The interface setter likewise looks the names up again only for
  // a different collection.
  SetDummyCollection(Source.DummyCollection());
  SetMaterialLibraryInterfaceCollection(Source.FInterfaces);
  FIndexDirty = true;
}

TXLODActorLibItem* TXLODActorLibrary::Add() {
  // The empty slot goes in first, so that Count() in the item's constructor includes the new item:
  // the first one in an empty library is named LibActor1. Until the constructor returns the last
  // slot is null, so code called from it must not follow every entry of FItems.
  FItems.push_back(nullptr);
  FItems.back() = std::make_unique<TXLODActorLibItem>(this);
  FIndexDirty = true;
  return FItems.back().get();
}

TXLODActorLibItem* TXLODActorLibrary::GetItem(int Index) const {
  return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

// Looks first among the latest answers, by the exact name, and then in the map, by the lower-case
// name. A changed list or name is taken in before either lookup.
int TXLODActorLibrary::IndexOfName(const std::string& Name) {
  if (FIndexDirty) {
    FNameIndex.clear();
    // From the last item to the first: with equal names the lowest index stays.
    for (int i = Count() - 1; i >= 0; --i) FNameIndex[LowerCase(FItems[static_cast<size_t>(i)]->LibActorName())] = i;
    FIndexDirty = false;
    for (TAnswer& answer : FAnswers) answer.Index = -2;
  }
  // Here -2 means not answered yet, while -1 is a real answer: a name known to be missing is also
  // answered without the map. "Oak" and "oak" take two entries with the same index.
  int index = -2;
  for (const TAnswer& answer : FAnswers)
    if (answer.Index != -2 && answer.Name == Name) {
      index = answer.Index;
      break;
    }
  if (index == -2) {
    const auto it = FNameIndex.find(LowerCase(Name));
    index = it == FNameIndex.end() ? -1 : it->second;
    FAnswers[FNextAnswer] = {Name, index};
    // The entries are overwritten in turn, 0, 1, 2, 3 and 0 again, so a fifth new name replaces
    // the first.
    FNextAnswer = (FNextAnswer + 1) % FAnswers.size();
  }
  return index >= Count() ? -1 : index;
}

TXLODActorLibItem* TXLODActorLibrary::FindByName(const std::string& Name) { return GetItem(IndexOfName(Name)); }

void TXLODActorLibrary::SetDummyCollection(TXDummyCollection* Value) {
  if (Value == FDummyCollection.Get()) return;
  FDummyCollection = Value;
  for (auto& item : FItems)
    if (TXLODActor* actor = item->LODActor()) actor->MoveTo(Value);
}

void TXLODActorLibrary::SetMaterialLibraryInterfaceCollection(TXMaterialLibraryInterfaceCollection* Value) {
  if (Value == FInterfaces) return;
  FInterfaces = Value;
  for (auto& item : FItems) item->ResolveInterface();
}

void TXLODActorLibrary::SaveToStream(TStream& Stream) {
  TKVRParserEx doc;
  for (auto& item : FItems) {
    TKVRParserStruct* s = doc.AddSection(nullptr);
    s->WriteString("LODActorName", item->LibActorName());
    s->WriteString("LODActorFileName", item->LODActorFileName());
    s->WriteString("MaterialLibraryInterfaceName", item->MaterialLibraryInterfaceName());
    s->WriteBoolean("HoldRequested", item->HoldRequested);
    // Only a real group number is written. Loading reads a missing one as -1, so an actor without
    // a group comes back without one.
    if (const TXLODActor* actor = item->LODActor(); actor != nullptr && actor->AAGroup >= 0)
      s->WriteInteger("AAGroup", actor->AAGroup);
  }
  doc.SaveToStream(&Stream);
}

bool TXLODActorLibrary::SaveToFile(const std::string& FileName) {
  return SaveFile(FileName, [this](TStream& Stream) { SaveToStream(Stream); });
}

void TXLODActorLibrary::LoadFromStream(TStream& Stream) {
  TKVRParserEx doc;
  if (!doc.LoadFromStream(&Stream)) return;
  for (const TKVRParserStruct* s : doc.Sections()) {
    // Keys that are absent leave the new item's defaults: without LODActorName it keeps the name
    // "LibActor<n>" from its constructor.
    TXLODActorLibItem* item = Add();
    if (s->FindChild("LODActorName") != nullptr) item->SetLibActorName(s->ReadString("LODActorName"));
    // A new item is not loaded, so the setter only stores the name and opens no actor file.
    if (s->FindChild("LODActorFileName") != nullptr) item->SetLODActorFileName(s->ReadString("LODActorFileName"));
    if (s->FindChild("MaterialLibraryInterfaceName") != nullptr)
      item->SetMaterialLibraryInterfaceName(s->ReadString("MaterialLibraryInterfaceName"));
    item->HoldRequested = s->ReadBoolean("HoldRequested", false);
    if (TXLODActor* actor = item->LODActor()) actor->AAGroup = s->ReadInteger("AAGroup", -1);
  }
  FIndexDirty = true;
}

void TXLODActorLibrary::LoadFromFile(const std::string& FileName) {
  if (!FileStreamExists(FileName)) return;
  if (std::unique_ptr<TStream> stream = CreateFileStream(FileName, fmFileLoad)) LoadFromStream(*stream);
}

void TXLODActorLibrary::UnloadAll() {
  for (auto& item : FItems) item->UnloadLODActor();
}

void TXLODActorLibrary::ReleaseImposters() {
  for (auto& item : FItems)
    if (TXLODActor* actor = item->LODActor()) actor->ReleaseImposterTextures();
}

void TXLODActorLibrary::LoadHeldAndPrepare(TRenderContextInfo& rci) {
  // All held items are loaded before the first actor is prepared. The second pass also covers
  // actors that were loaded earlier in some other way.
  for (auto& item : FItems)
    if (item->HoldRequested) item->LoadLODActor();
  for (auto& item : FItems)
    if (item->LODActorLoaded())
      if (TXLODActor* actor = item->LODActor()) actor->PrepareSets(rci);
}

// ---- Animation groups ----------------------------------------------------------------------------

void TXLODActorLibrary::LoadAAGroupsFromStream(TStream& Stream) {
  // The old names go before the parsing, so an unreadable text leaves no groups at all.
  FAAGroupNames.clear();
  TKVRParserEx doc;
  if (!doc.LoadFromStream(&Stream) || doc.GetCount() == 0) return;
  // In the first section each child's name is a group number and its value is that group's name
  // part. If a number appears twice, the later value wins.
  for (const TKVRParserStruct* child : doc.GetSection(0)->Children()) {
    int32_t group = -1;
    // Group numbers beyond this many are no animation groups but damage.
    constexpr int32_t kMaxGroups = 4096;
    if (!TryStrToInt(child->Name(), group) || group < 0 || group >= kMaxGroups) continue;
    // Gaps are filled with empty names: a text with only groups 0 and 3 gives four entries, with 1
    // and 2 empty.
    if (static_cast<size_t>(group) >= FAAGroupNames.size()) FAAGroupNames.resize(static_cast<size_t>(group) + 1);
    FAAGroupNames[static_cast<size_t>(group)] = child->HasValue() ? child->Value() : std::string();
  }
}

void TXLODActorLibrary::LoadAAGroupsFromFile(const std::string& FileName) {
  if (!FileStreamExists(FileName)) return;
  if (std::unique_ptr<TStream> stream = CreateFileStream(FileName, fmFileLoad)) LoadAAGroupsFromStream(*stream);
}

TXLODActor* TXLODActorLibrary::FindGroupSibling(TXLODActorLibItem* Item, int Group) {
  const TXLODActor* actor = Item != nullptr ? Item->LODActor() : nullptr;
  if (actor == nullptr || actor->AAGroup < 0 || actor->AAGroup >= static_cast<int>(FAAGroupNames.size()) || Group < 0 ||
      Group >= static_cast<int>(FAAGroupNames.size()))
    return nullptr;
  // With group 0 named "_idle" and group 1 named "_run", the item "wolf_idle" in group 0 leads to
  // "wolf_run" for Group 1. An empty own part gives nothing to replace, so the item's own name is
  // looked up for every group.
  const std::string& own = FAAGroupNames[static_cast<size_t>(actor->AAGroup)];
  const std::string name = own.empty() ? Item->LibActorName()
                                       : StringReplace(Item->LibActorName(), own, FAAGroupNames[static_cast<size_t>(Group)],
                                                       rfReplaceAll | rfIgnoreCase);
  TXLODActorLibItem* sibling = FindByName(name);
  return sibling != nullptr ? sibling->LODActor() : nullptr;
}

void TXLODActorLibrary::BuildAAGroups() {
  const int groups = static_cast<int>(FAAGroupNames.size());
  for (auto& item : FItems) {
    TXLODActor* actor = item->LODActor();
    if (actor == nullptr) continue;
    // Every live actor gets one entry per group, null where no sibling exists, even when it has no
    // group itself. The entries are found once, so this has to run again after items, names or
    // groups change.
    actor->AAGroups.assign(static_cast<size_t>(groups), nullptr);
    if (actor->AAGroup < 0 || actor->AAGroup >= groups) continue;
    for (int j = 0; j < groups; ++j) actor->AAGroups[static_cast<size_t>(j)] = FindGroupSibling(item.get(), j);
  }
}

}  // namespace kvr
