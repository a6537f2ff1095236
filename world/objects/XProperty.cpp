#include "world/objects/XProperty.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <limits>

#include "core/files/KVRApplicationFileIO.h"
#include "core/game/XTypes.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "world/objects/XCmd.h"
#include "world/objects/XPropertyChildren.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/objects/XPropertySelection.h"

namespace kvr {

// ---- Binary forms ----------------------------------------------------------------------------

void TXPropertyWriter::Bool(bool V) { Byte(V ? 1 : 0); }
void TXPropertyWriter::Byte(uint8_t V) { FStream.WriteValue(V); }
void TXPropertyWriter::Int(int32_t V) { FStream.WriteValue(V); }
void TXPropertyWriter::Single(float V) { FStream.WriteValue(V); }
void TXPropertyWriter::Double(double V) { FStream.WriteValue(V); }
void TXPropertyWriter::Vector(const TAffineVector& V) {
  Single(V.X);
  Single(V.Y);
  Single(V.Z);
}
void TXPropertyWriter::String(const std::string& V) {
  Count(V.size());
  if (!V.empty()) FStream.WriteBuffer(V.data(), int64_t(V.size()));
}
void TXPropertyWriter::Strings(const TStrings& V) {
  Count(size_t(V.Count()));
  for (int i = 0; i < V.Count(); ++i) String(V.Get(i));
}
void TXPropertyWriter::Count(size_t V) {
  // The reader takes counts as signed 32-bit numbers: a larger one would read back as another.
  if (V > size_t(std::numeric_limits<int32_t>::max())) throw EWriteError("Stream write error (count too large)");
  Int(int32_t(V));
}

uint8_t TXPropertyReader::Ordinal(size_t ACount) {
  TKVRBoundedReader& r = Cursor();
  const uint8_t v = r.U8();
  if (v >= ACount) {
    r.Fail();
    return 0;
  }
  return v;
}
int32_t TXPropertyReader::Count(size_t AMinEntrySize) {
  TKVRBoundedReader& r = Cursor();
  const int32_t n = r.I32();
  return r.Need(n, AMinEntrySize) ? n : 0;
}
void TXPropertyReader::Strings(TStrings& AList) {
  AList.Clear();
  const int32_t n = Count(4);
  for (int32_t i = 0; i < n && !Cursor().Failed(); ++i) AList.Add(String());
}
TStream& TXPropertyReader::Embedded(std::string_view AContext) {
  Finish(AContext);
  return FStream;
}
void TXPropertyReader::Finish(std::string_view AContext) {
  if (!FOpen) return;
  FReader->Check(AContext);
  FReader->SeekStreamToCursor();
  FOpen = false;
}
void TXPropertyReader::Open() {
  if (!FReader || !FReader->Resume()) FReader.emplace(FStream);
  FOpen = true;
}

// ---- Text forms ------------------------------------------------------------------------------

bool IsPropertySection(const TKVRParserStruct* ASection, std::string_view AName) {
  const TKVRParserStruct* n = ASection ? ASection->FindChild("ClassName") : nullptr;
  return n && SameText(n->Value(), AName);
}

std::vector<TKVRParserStruct*> PropertyEntries(const TKVRParserStruct& ASection, std::string_view AKey) {
  const TKVRParserStruct* n = ASection.FindChild(AKey);
  return n ? n->Children() : std::vector<TKVRParserStruct*>();
}

TKVRParserStruct* AddPropertyEntry(TKVRParserStruct& ASection, std::string_view AKey, int32_t AIndex) {
  TKVRParserStruct* entry = new TKVRParserStruct(ASection.ForceChild(AKey));
  entry->SetName(IntToStr(AIndex));
  return entry;
}

void WritePropertyEnum(TKVRParserStruct& ASection, std::string_view AKey, TKVRNameTable ANames, uint8_t AValue) {
  ASection.WriteString(AKey, EnumValueToName(ANames, AValue));
}

void ExchangePropertyEnum(TKVRParserStruct& ASection, std::string_view AKey, TKVRNameTable ANames, uint8_t& AValue) {
  if (ASection.IsWriting()) {
    WritePropertyEnum(ASection, AKey, ANames, AValue);
    return;
  }
  if (const TKVRParserStruct* n = ASection.FindChild(AKey))
    AValue = uint8_t(EnumNameToOrdinal(ANames, n->Value(), AValue));
}

std::string ReadPropertyString(const TKVRParserStruct& ASection, std::string_view AKey, std::string_view AMissing) {
  const TKVRParserStruct* n = ASection.FindChild(AKey);
  return n && n->HasValue() ? n->Value() : std::string(AMissing);
}

uint8_t ReadPropertyEnum(const TKVRParserStruct& ASection, std::string_view AKey, TKVRNameTable ANames,
                         uint8_t AMissing, uint8_t ANoMatch) {
  const TKVRParserStruct* n = ASection.FindChild(AKey);
  return n ? uint8_t(EnumNameToOrdinal(ANames, n->Value(), ANoMatch)) : AMissing;
}

void ExchangePropertySet(TKVRParserStruct& ASection, std::string_view AKey, TKVRNameTable ANames, uint8_t& ASet) {
  if (ASection.IsWriting()) {
    ASection.WriteBooleanSet(AKey, ANames, &ASet, 1);
    return;
  }
  ASet = 0;
  ASection.ReadBooleanSet(AKey, ANames, &ASet, 1);
}

void TXDirectKeys::Bool(std::string_view AKey, bool& AValue, bool AMissing) {
  if (FWriting)
    FSection.WriteBoolean(AKey, AValue);
  else
    AValue = FSection.ReadBoolean(AKey, AMissing);
}
void TXDirectKeys::Int(std::string_view AKey, int32_t& AValue, int32_t AMissing) {
  if (FWriting)
    FSection.WriteInteger(AKey, AValue);
  else
    AValue = FSection.ReadInteger(AKey, AMissing);
}
void TXDirectKeys::Single(std::string_view AKey, float& AValue, float AMissing) {
  if (FWriting)
    FSection.WriteSingle(AKey, AValue);
  else
    AValue = FSection.ReadSingle(AKey, AMissing);
}
void TXDirectKeys::String(std::string_view AKey, std::string& AValue, std::string_view AMissing) {
  if (FWriting)
    FSection.WriteString(AKey, AValue);
  else
    AValue = FSection.ReadString(AKey, AMissing);
}
void TXDirectKeys::Vector(std::string_view AKey, TAffineVector& AValue, const TAffineVector& AMissing) {
  if (FWriting)
    FSection.WriteAffineVector(AKey, AValue);
  else
    AValue = FSection.ReadAffineVector(AKey, AMissing);
}
void TXDirectKeys::Enum(std::string_view AKey, uint8_t& AValue, TKVRNameTable ANames, uint8_t AMissing,
                        uint8_t ANoMatch) {
  if (FWriting)
    WritePropertyEnum(FSection, AKey, ANames, AValue);
  else
    AValue = ReadPropertyEnum(FSection, AKey, ANames, AMissing, ANoMatch);
}

// ---- TXBaseProperty --------------------------------------------------------------------------

bool TXBaseProperty::LoadFromParserStruct(TKVRParserStruct* ASection) {
  if (!ASection) return false;
  Enabled = ASection->ReadBoolean("Enabled", Enabled);
  Static = ASection->ReadBoolean("Static", Static);
  return true;
}

bool TXBaseProperty::SaveToParserStruct(TKVRParserStruct* ASection) {
  if (!ASection) return false;
  ASection->WriteBoolean("Enabled", Enabled);
  ASection->WriteBoolean("Static", Static);
  ASection->WriteString("ClassName", GetName());
  return true;
}

void TXBaseProperty::Assign(const TXBaseProperty* ASource) {
  if (!ASource) return;
  Enabled = ASource->Enabled;
  Static = ASource->Static;
}

bool TXBaseProperty::TryAssign(const TXBaseProperty* ASource) {
  return ASource && ASource != this && !Static;
}

void TXBaseProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXPropertyWriter w(*AStream);
  w.Bool(Enabled);
  w.Bool(Static);
}

void TXBaseProperty::ReadBase(TXPropertyReader& AReader) {
  Enabled = AReader.Bool();
  Static = AReader.Bool();
}

void TXBaseProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TXPropertyReader r(*AStream);
  ReadBase(r);
  r.Finish("property");
}

// ---- TXProperties ----------------------------------------------------------------------------

// A new set owns nothing yet and no chain leads to it: its slots are made at once.
TXProperties::TXProperties(TXProperties* AOwner) { MakeSlots(AOwner); }

TXProperties::~TXProperties() {
  FreeOwnProperties();
  FreeOverAligned(FBlock);
}

bool TXProperties::InBlock(const TXBaseProperty* AProperty) const {
  const auto* at = reinterpret_cast<const std::byte*>(AProperty);
  const auto* block = static_cast<const std::byte*>(FBlock);
  return block && std::less_equal<>()(block, at) && std::less<>()(at, block + FBlockBytes);
}

void TXProperties::FreeOwnProperties() {
  for (TXBaseProperty*& p : FSlots) {
    TXBaseProperty* own = p && p->Owner() == this ? p : nullptr;
    p = nullptr;
    if (!own) continue;
    if (InBlock(own))
      own->~TXBaseProperty();
    else
      delete own;
  }
}

namespace {

// A set over an owner copies the owner's enabled, non-static objects and shares the others; a set
// without one makes every object.
bool MakesOwnObject(const TXBaseProperty* ASource) { return !ASource || (ASource->Enabled && !ASource->Static); }
// Alignments are powers of two.
size_t AlignUp(size_t ABytes, size_t AAlign) { return (ABytes + AAlign - 1) & ~(AAlign - 1); }
// The own objects' block comes from the storage that keeps freed blocks by size for the next
// objects (a map load frees the old objects' sets and makes as many new ones). Its size is rounded
// up to a power of two, so that the classes of a map share a few sizes of block: a class's own
// objects take some hundred bytes to a few kilobytes.
size_t BlockBytesFor(size_t ABytes) { return std::bit_ceil(std::max<size_t>(ABytes, 256)); }

}  // namespace

TXBaseProperty* TXProperties::InheritProperty(int32_t ASlot, TXBaseProperty* ASource, void* AAt) {
  if (!MakesOwnObject(ASource)) return ASource;
  const TXPropertyKind& kind = cPropertySlotKinds[ASlot];
  if (AAt && ASource && kind.PlaceCopy) {
    // A slot only ever holds an object of its own kind.
    assert(ASource->Slot() == ASlot);
    TXBaseProperty* own = kind.PlaceCopy(AAt, this, *ASource);
    FSlots[ASlot] = own;
    return own;
  }
  TXBaseProperty* own = AAt ? kind.Place(AAt, this) : kind.Create(this);
  FSlots[ASlot] = own;
  if (ASource) own->Assign(ASource);
  return own;
}

void TXProperties::SetOwner(TXProperties* AValue) {
  // An owner chain that leads back to this set would share objects that this set frees.
  for (TXProperties* p = AValue; p; p = p->FOwner)
    if (p == this) return;
  FreeOwnProperties();
  MakeSlots(AValue);
}

void TXProperties::MakeSlots(TXProperties* AValue) {
  // Which slots get an own object, each source's flags read once; the own objects' offsets in the
  // block follow from that.
  TXBaseProperty* source[cPropertySlotCount];
  uint32_t own = 0;
  size_t bytes = 0;
  for (int32_t i = 0; i < cPropertySlotCount; ++i) {
    source[i] = AValue ? AValue->FSlots[i] : nullptr;
    if (!MakesOwnObject(source[i])) continue;
    own |= uint32_t(1) << i;
    bytes = AlignUp(bytes, cPropertySlotKinds[i].Align) + cPropertySlotKinds[i].Size;
  }
  if (bytes > FBlockBytes) {
    FreeOverAligned(FBlock);
    FBlock = nullptr;
    FBlockBytes = 0;
    const size_t blockBytes = BlockBytesFor(bytes);
    FBlock = AllocateOverAligned(blockBytes, std::align_val_t(__STDCPP_DEFAULT_NEW_ALIGNMENT__));
    FBlockBytes = blockBytes;
  }
  size_t at = 0;
  for (int32_t i = 0; i < cPropertySlotCount; ++i) {
    if (!(own >> i & 1)) {
      FSlots[i] = source[i];
      continue;
    }
    at = AlignUp(at, cPropertySlotKinds[i].Align);
    InheritProperty(i, source[i], static_cast<std::byte*>(FBlock) + at);
    at += cPropertySlotKinds[i].Size;
  }
  FOwner = AValue;
}

void TXProperties::ReplaceProperty(int32_t ASlot, TXBaseProperty* AValue) {
  TXBaseProperty* current = FSlots[ASlot];
  // Nil, the slot's own object and an empty slot leave the slot as it is, so no slot is ever
  // emptied and an own object is never lost.
  if (!AValue || AValue == current || !current) return;
  if (current->Owner() == this)
    current->Assign(AValue);
  else
    FSlots[ASlot] = InheritProperty(ASlot, AValue);
}

TXScriptStateMachineLibrary* TXProperties::GetStateMachineLibrary() const {
  return FOwner ? FOwner->GetStateMachineLibrary() : FStateMachineLibrary;
}

void TXProperties::SetStateMachineLibrary(TXScriptStateMachineLibrary* AValue) {
  if (!FOwner) FStateMachineLibrary = AValue;
}

void TXProperties::Assign(const TXProperties* ASource) {
  if (ASource) SetOwner(ASource->FOwner);
}

bool TXProperties::IsPropertyEnabled(const TXBaseProperty* AProperty) const { return AProperty && AProperty->Enabled; }

bool TXProperties::IsPropertyStatic(const TXBaseProperty* AProperty) const { return !AProperty || AProperty->Static; }

namespace {
void ApplyDocument(TXProperties& ASet, const TKVRParserEx& ADoc) {
  for (TKVRParserStruct* section : ADoc.Sections()) {
    if (!section->FindChild("ClassName")) continue;
    for (int32_t i = 0; i < cPropertySlotCount; ++i)
      if (TXBaseProperty* p = ASet.GetProperty(i); p && IsPropertySection(section, p->GetName())) {
        p->LoadFromParserStruct(section);
        break;
      }
  }
}
}  // namespace

void TXProperties::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  TKVRParserEx doc;
  doc.LoadFromStream(AStream);
  // A section whose values cannot be taken raises. The document is tried on a scratch set first,
  // so that this set is left as it was then.
  {
    TXProperties trial;
    ApplyDocument(trial, doc);
  }
  ApplyDocument(*this, doc);
}

void TXProperties::LoadFromFile(const std::string& AFileName) {
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(AFileName, fmFileLoad);
  if (!stream) return;
  try {
    LoadFromStream(stream.get());
  } catch (const Exception& e) {
    // A section whose values cannot be taken (a mask larger than masks may be): one line, and the
    // set stays as it was.
    DebugLogError("TXProperties.LoadFromFile(" + AFileName + ") - " + e.what());
  }
}

namespace {
// The text form leaves out a node that holds neither a value nor children; an empty list, text or
// entry struct gets an empty value so that its key is written as well.
void MarkEmptyKeys(TKVRParserStruct* ASection) {
  std::vector<TKVRParserStruct*> todo(ASection->Children());
  while (!todo.empty()) {
    TKVRParserStruct* n = todo.back();
    todo.pop_back();
    if (n->GetCount() == 0 && !n->HasValue()) n->SetValue("");
    todo.insert(todo.end(), n->Children().begin(), n->Children().end());
  }
}
}  // namespace

void TXProperties::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TKVRParserEx doc;
  for (TXBaseProperty* p : FSlots) {
    if (!p) continue;
    TKVRParserStruct* section = doc.AddSection(nullptr);
    p->SaveToParserStruct(section);
    MarkEmptyKeys(section);
  }
  doc.SaveToStream(AStream);
}

bool TXProperties::SaveToFile(const std::string& AFileName) {
  try {
    return SaveFile(AFileName, [this](TStream& s) { SaveToStream(&s); });
  } catch (const Exception& e) {
    DebugLogError("TXProperties.SaveToFile(" + AFileName + ") - " + e.what());
    return false;
  }
}

TXProperties* DefaultProperties() {
  static const std::unique_ptr<TXProperties> properties = std::make_unique<TXProperties>();
  return properties.get();
}

// ---- Slots -----------------------------------------------------------------------------------

const TXPropertyKind cPropertySlotKinds[cPropertySlotCount] = {
    PropertyKind<TXMainProperty>(),
    PropertyKind<TXDebugProperty>(),
    PropertyKind<TXDesignProperty>(),
    PropertyKind<TXStringProperty>(),
    PropertyKind<TXCollisionMaskProperty>(),
    PropertyKind<TXCollisionMeshProperty>(),
    PropertyKind<TXActorProperty>(),
    PropertyKind<TXMaterialProperty>(),
    PropertyKind<TXStateMachineProperty>(),
    PropertyKind<TXMoveProperty>(),
    PropertyKind<TXRotateProperty>(),
    PropertyKind<TXSoundProperty>(),
    PropertyKind<TXPFXProperty>(),
    PropertyKind<TXFrameAnimationProperty>(),
    PropertyKind<TXScaleProperty>(),
    PropertyKind<TXDirectionUpProperty>(),
    PropertyKind<TXDispersitionProperty>(),
    PropertyKind<TXOffsetProperty>(),
    PropertyKind<TXAutoChildrenProperty>(),
    PropertyKind<TXSelectionProperty>(),
    PropertyKind<TXDecalProperty>(),
    PropertyKind<TXCmdsProperty>(),
};

}  // namespace kvr
