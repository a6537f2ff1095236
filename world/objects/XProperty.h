// Object-class properties. An object class (the kind of a unit, building or prop) is described by a
// set of property objects, one per kind: identity, collision, actor, materials, state machine,
// movement, sound, particles, placement, children, selection marker, decal and commands.
// TXProperties holds the set in 22 slots of fixed order; each slot holds one TXBaseProperty
// descendant.
//
// Two roles. A class set has no Owner: it is read from the class's property file (".prop", a
// structured text document with one section per slot) and may be saved by the editor. A game
// object's set has the class set as Owner: per slot it holds its own copy of the class's property
// (an enabled, non-static one) or shares the class's object (a static or disabled one). A set frees
// only the slot objects whose Owner is the set itself.
//
// This header also holds what every kind uses to read and write itself: the text helpers over a
// section node (entries as children "0", "1", ..., enumerations by name, sets as Boolean
// children, multi-line texts) and the binary reader and writer (counts and strings checked
// against the bytes left through the bounded reader; damage raises EReadError).
//
// The kinds of identity, collision, actor, material, state machine, move and rotate are declared
// below; the others have headers of their own (XPropertyEffects.h, XPropertyPlacement.h,
// XPropertyChildren.h, XPropertySelection.h, XCmd.h).
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/files/KVRBoundedReader.h"
#include "core/maths/KVRVectorTypes.h"
#include "core/game/XTypes.h"
#include "core/rtl/RtlSmallBlocks.h"
#include "core/rtl/RtlStringList.h"
#include "core/text/KVRParser.h"
#include "models/XOverAlignedNew.h"
#include "world/grid/XCollisionMask.h"

namespace kvr {

class TStream;
class TStrings;
class TStringList;
class TXScriptStateMachineLibrary;
class TXStateMachine;
class TXProperties;

// The kinds that fill the slots, in slot order.
class TXMainProperty;
class TXDebugProperty;
class TXDesignProperty;
class TXStringProperty;
class TXCollisionMaskProperty;
class TXCollisionMeshProperty;
class TXActorProperty;
class TXMaterialProperty;
class TXStateMachineProperty;
class TXMoveProperty;
class TXRotateProperty;
class TXSoundProperty;
class TXPFXProperty;
class TXFrameAnimationProperty;
class TXScaleProperty;
class TXDirectionUpProperty;
class TXDispersitionProperty;
class TXOffsetProperty;
class TXAutoChildrenProperty;
class TXSelectionProperty;
class TXDecalProperty;
class TXCmdsProperty;

// ---- Binary forms ----------------------------------------------------------------------------

// Writes the fields of a property's binary form: booleans as one byte 0 or 1, integers and floats
// as 4 little-endian bytes, strings as a 32-bit length and the bytes, string lists as a 32-bit
// count and the strings.
class TXPropertyWriter {
public:
  explicit TXPropertyWriter(TStream& AStream) : FStream(AStream) {}
  void Bool(bool V);
  void Byte(uint8_t V);
  void Int(int32_t V);
  void Single(float V);
  void Double(double V);
  void Vector(const TAffineVector& V);
  void String(const std::string& V);
  void Strings(const TStrings& V);
  // A count of entries that follow; a count beyond 32 bits is never written.
  void Count(size_t V);
  TStream& Stream() { return FStream; }

private:
  TStream& FStream;
};

// Reads what TXPropertyWriter wrote, through a bounded reader over what remains of the stream.
// Reads past the end, strings longer than the bytes left and counts whose entries cannot fit
// mark the reader failed (they read as zero or empty and nothing is allocated for them); Finish
// then raises EReadError "Stream read error (<context>)". A form that embeds another object's own
// stream form hands the stream over with Embedded and carries on reading afterwards.
// The fixed-size fields of a run whose size the reader checked once (TXPropertyReader::Fields),
// read straight from the bytes under the reader's names.
class TXPropertyRun {
public:
  explicit TXPropertyRun(const uint8_t* AAt) : FAt(AAt) {}
  bool Bool() { return *FAt++ != 0; }
  uint8_t Byte() { return *FAt++; }
  int32_t Int() { return Take<int32_t>(GetLEInt32); }
  float Single() { return Take<float>(GetLESingle); }
  void Skip(size_t ACount) { FAt += ACount; }
  // An enumeration's ordinal byte; one at or beyond ACount reads as 0 and marks the run damaged,
  // which fails its reader once the run is read.
  uint8_t Ordinal(size_t ACount) {
    const uint8_t v = *FAt++;
    if (v < ACount) return v;
    FDamaged = true;
    return 0;
  }
  bool Damaged() const { return FDamaged; }
  TAffineVector Vector() {
    TAffineVector v;
    v.X = Single();
    v.Y = Single();
    v.Z = Single();
    return v;
  }
  const uint8_t* At() const { return FAt; }

private:
  template <class T>
  T Take(T (*AGet)(const void*)) {
    const T v = AGet(FAt);
    FAt += 4;
    return v;
  }
  const uint8_t* FAt;
  bool FDamaged = false;
};

class TXPropertyReader {
public:
  explicit TXPropertyReader(TStream& AStream) : FStream(AStream) {}
  // The fields inline: a record reads dozens of them.
  bool Bool() { return Cursor().U8() != 0; }
  uint8_t Byte() { return Cursor().U8(); }
  int32_t Int() { return Cursor().I32(); }
  float Single() { return Cursor().Single(); }
  double Double() { return Cursor().Double(); }
  // Passes over bytes of no meaning; more than remain marks the form damaged.
  void Skip(size_t ACount) { Cursor().Skip(ACount); }
  // Passes over a string as String reads it.
  void SkipString() { Cursor().Skip32(); }
  // An enumeration's ordinal byte; one at or beyond ACount marks the form damaged.
  uint8_t Ordinal(size_t ACount);
  TAffineVector Vector() {
    TKVRBoundedReader& r = Cursor();
    TAffineVector v;
    if (const uint8_t* p = r.Run(12)) {
      v.X = GetLESingle(p);
      v.Y = GetLESingle(p + 4);
      v.Z = GetLESingle(p + 8);
    } else {
      v.X = r.Single();
      v.Y = r.Single();
      v.Z = r.Single();
    }
    return v;
  }
  std::string String() { return std::string(Cursor().Bytes32()); }
  // A string as String reads it, viewed in place. The view lasts until the reader hands the
  // stream on (Embedded, Finish): a stream that does not keep its bytes in memory is read into a
  // buffer of the reader's own, which the next reader replaces.
  std::string_view View() { return Cursor().Bytes32(); }
  // Reads a run of ASize bytes of fixed-size fields with ARead(run), called with a TXPropertyRun
  // when the whole run remains and with this reader otherwise, so that a run cut short reads and
  // fails field by field as it would without the run. ARead reads exactly ASize bytes. An
  // enumeration out of range in the run fails the reader after the run: the fields read after it
  // then hold the stored values where the reader would have read zeros, so a caller keeps none of
  // them before the reader is checked.
  template <class F>
  void Fields(size_t ASize, F&& ARead) {
    if (const uint8_t* p = Cursor().Run(ASize)) {
      TXPropertyRun run(p);
      ARead(run);
      assert(run.At() == p + ASize);
      if (run.Damaged()) [[unlikely]]
        Cursor().Fail();
    } else {
      ARead(*this);
    }
  }
  // Empties the list, then reads a count and that many strings.
  void Strings(TStrings& AList);
  // A count of entries of at least AMinEntrySize bytes each; 0 (and the reader failed) when it is
  // negative or the entries cannot fit in what remains.
  int32_t Count(size_t AMinEntrySize);
  // Checks what was read so far (EReadError naming the context) and puts the stream right after
  // it, for an embedded form that reads the stream itself; reading goes on from wherever that form
  // leaves the stream.
  TStream& Embedded(std::string_view AContext);
  // The end of the form: checks (EReadError naming the context) and puts the stream after it.
  void Finish(std::string_view AContext);

private:
  TKVRBoundedReader& Cursor() {
    if (!FOpen) [[unlikely]]
      Open();
    return *FReader;
  }
  // Takes up reading where the stream stands: the reader that handed it on resumes when it can,
  // otherwise a new one is made.
  void Open();
  TStream& FStream;
  std::optional<TKVRBoundedReader> FReader;
  bool FOpen = false;  // FReader reads; false before the first field and after a hand-over
};

// ---- Text forms ------------------------------------------------------------------------------

// True when the section's "ClassName" equals the name without regard to case.
bool IsPropertySection(const TKVRParserStruct* ASection, std::string_view AName);
// The children of the entry struct AKey, in order (their names play no part); none when the key
// is missing.
std::vector<TKVRParserStruct*> PropertyEntries(const TKVRParserStruct& ASection, std::string_view AKey);
// Appends the entry child of AKey named by its decimal index ("0", "1", ...).
TKVRParserStruct* AddPropertyEntry(TKVRParserStruct& ASection, std::string_view AKey, int32_t AIndex);
// The text of a key, or AMissing when the key is missing or holds no value: a key with only
// children reads as the document's no-value marker, which the writer leaves out, so taking it as
// the text would not survive a save.
std::string ReadPropertyString(const TKVRParserStruct& ASection, std::string_view AKey, std::string_view AMissing = {});
// An enumeration stored by the name of its value. Writing stores the name; reading takes the
// value whose name matches without regard to case, and keeps the field when the key is missing or
// the name matches no value.
void ExchangePropertyEnum(TKVRParserStruct& ASection, std::string_view AKey, TKVRNameTable ANames, uint8_t& AValue);
template <class TEnum>
void ExchangePropertyEnum(TKVRParserStruct& ASection, std::string_view AKey, TKVRNameTable ANames, TEnum& AValue) {
  uint8_t v = static_cast<uint8_t>(AValue);
  ExchangePropertyEnum(ASection, AKey, ANames, v);
  AValue = static_cast<TEnum>(v);
}
// Reads an enumeration by name: AMissing when the key is missing, ANoMatch when its text matches no
// value.
uint8_t ReadPropertyEnum(const TKVRParserStruct& ASection, std::string_view AKey, TKVRNameTable ANames,
                         uint8_t AMissing, uint8_t ANoMatch);
void WritePropertyEnum(TKVRParserStruct& ASection, std::string_view AKey, TKVRNameTable ANames, uint8_t AValue);
// A set of up to eight members (bit i for member i of ANames) as a struct of one Boolean child per
// member name. Writing stores every member; reading starts from the empty set and adds each member
// whose child is true ("1" or "true" in any case), names compared without regard to case.
void ExchangePropertySet(TKVRParserStruct& ASection, std::string_view AKey, TKVRNameTable ANames, uint8_t& ASet);

// Keys that a kind writes directly (typed writes, whatever the document's mode) and reads with the
// typed reads: AMissing is the value a missing key gives; a key that keeps its field when missing
// passes the field itself. An enumeration's name that matches no value gives ANoMatch.
class TXDirectKeys {
public:
  TXDirectKeys(TKVRParserStruct& ASection, bool AWriting) : FSection(ASection), FWriting(AWriting) {}
  void Bool(std::string_view AKey, bool& AValue, bool AMissing);
  void Int(std::string_view AKey, int32_t& AValue, int32_t AMissing);
  void Single(std::string_view AKey, float& AValue, float AMissing);
  void String(std::string_view AKey, std::string& AValue, std::string_view AMissing);
  void Vector(std::string_view AKey, TAffineVector& AValue, const TAffineVector& AMissing);
  void Enum(std::string_view AKey, uint8_t& AValue, TKVRNameTable ANames, uint8_t AMissing, uint8_t ANoMatch);
  template <class TEnum>
  void Enum(std::string_view AKey, TEnum& AValue, TKVRNameTable ANames, TEnum AMissing, TEnum ANoMatch) {
    uint8_t v = static_cast<uint8_t>(AValue);
    Enum(AKey, v, ANames, static_cast<uint8_t>(AMissing), static_cast<uint8_t>(ANoMatch));
    AValue = static_cast<TEnum>(v);
  }
  bool Writing() const { return FWriting; }

private:
  TKVRParserStruct& FSection;
  bool FWriting;
};

// ---- The base of every kind ------------------------------------------------------------------

// The property as one of kind TKind, nil when it is of another kind (or nil). A kind that fills a
// slot is told by its slot number, the others by a cast.
template <class TKind, class TProperty>
auto AsPropertyKind(TProperty* AProperty) -> std::conditional_t<std::is_const_v<TProperty>, const TKind*, TKind*>;

class TXBaseProperty {
public:
  // Stores the set that made the object (not owned) and sets the kind's defaults; Enabled and
  // Static start False.
  explicit TXBaseProperty(TXProperties* AOwner) : FOwner(AOwner) {}
  virtual ~TXBaseProperty() = default;
  TXBaseProperty(const TXBaseProperty&) = delete;
  TXBaseProperty& operator=(const TXBaseProperty&) = delete;

  // Reads "Enabled" and "Static" (each kept when missing), then the kind's keys; False, and
  // nothing read, for a nil section.
  virtual bool LoadFromParserStruct(TKVRParserStruct* ASection);
  // Writes "Enabled", "Static" and "ClassName" (GetName), then the kind's keys; False, and nothing
  // written, for a nil section.
  virtual bool SaveToParserStruct(TKVRParserStruct* ASection);
  // Copies Enabled and Static from any property; a kind copies its values as well when the source
  // is of the same kind.
  virtual void Assign(const TXBaseProperty* ASource);
  // Copies the kind's values (not Enabled or Static) from a property of the same kind. The base
  // copies nothing and answers whether copying is allowed: False when this property is Static or
  // the source is nil or this property itself; a kind answers False for a source of another kind.
  virtual bool TryAssign(const TXBaseProperty* ASource);
  // The kind's name, stored under "ClassName"; empty for the base.
  virtual std::string GetName() const { return {}; }
  // The slot that the kind fills in a set (a TXPropertySlot), -1 for a kind that fills none.
  // Every kind derives from this base directly, so the number tells the class exactly.
  virtual int32_t Slot() const { return -1; }
  // Enabled and Static as one byte each, then the kind's fields; nothing for a nil stream.
  virtual void SaveToStream(TStream* AStream);
  // Reads what SaveToStream wrote; EReadError when the form does not fit what remains.
  virtual void LoadFromStream(TStream* AStream);

  TXProperties* Owner() const { return FOwner; }
  bool Enabled = false;
  bool Static = false;

protected:
  // A kind's copy of a source of its kind, made by the given set: Enabled and Static are the
  // source's (see TXPropertyKind::PlaceCopy).
  TXBaseProperty(TXProperties* AOwner, const TXBaseProperty& ASource)
      : Enabled(ASource.Enabled), Static(ASource.Static), FOwner(AOwner) {}
  void ReadBase(TXPropertyReader& AReader);
  // The source as a property of kind TKind when TryAssign may copy from it; nil otherwise.
  template <class TKind>
  const TKind* TryAssignSource(const TXBaseProperty* ASource) {
    const TKind* s = AsPropertyKind<TKind>(ASource);
    return s && TXBaseProperty::TryAssign(ASource) ? s : nullptr;
  }

private:
  TXProperties* FOwner;
};

template <class TKind, class TProperty>
auto AsPropertyKind(TProperty* AProperty) -> std::conditional_t<std::is_const_v<TProperty>, const TKind*, TKind*> {
  using TResult = std::conditional_t<std::is_const_v<TProperty>, const TKind*, TKind*>;
  if constexpr (requires { TKind::cSlot; })
    return AProperty && AProperty->Slot() == TKind::cSlot ? static_cast<TResult>(AProperty) : nullptr;
  else
    return dynamic_cast<TResult>(AProperty);
}

// Makes a kind's object with its defaults, owned by the given set: on the heap, or in place at
// storage of the kind's size and alignment.
using TXPropertyCreator = TXBaseProperty* (*)(TXProperties* AOwner);
using TXPropertyPlacer = TXBaseProperty* (*)(void* AAt, TXProperties* AOwner);
template <class TKind>
TXBaseProperty* CreateProperty(TXProperties* AOwner) {
  return new TKind(AOwner);
}
template <class TKind>
TXBaseProperty* PlaceProperty(void* AAt, TXProperties* AOwner) {
  return new (AAt) TKind(AOwner);
}
// Makes in place, owned by the given set, the copy of a source of the kind that TKind(AOwner)
// followed by Assign(&ASource) would make, through the kind's constructor
// TKind(AOwner, const TKind& ASource): members copied where Assign copies them, the others with
// their defaults.
using TXPropertyCopier = TXBaseProperty* (*)(void* AAt, TXProperties* AOwner, const TXBaseProperty& ASource);
template <class TKind>
TXBaseProperty* PlacePropertyCopy(void* AAt, TXProperties* AOwner, const TXBaseProperty& ASource) {
  return new (AAt) TKind(AOwner, static_cast<const TKind&>(ASource));
}
// How a slot's kind is made. PlaceCopy is nil for a kind without the copying constructor: its
// copy is made with defaults and then Assigned.
struct TXPropertyKind {
  TXPropertyCreator Create;
  TXPropertyPlacer Place;
  TXPropertyCopier PlaceCopy;
  size_t Size, Align;
};
template <class TKind>
constexpr TXPropertyKind PropertyKind() {
  // The own objects of a set share one block from the global allocator.
  static_assert(alignof(TKind) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  TXPropertyCopier copy = nullptr;
  if constexpr (std::is_constructible_v<TKind, TXProperties*, const TKind&>) copy = PlacePropertyCopy<TKind>;
  return {CreateProperty<TKind>, PlaceProperty<TKind>, copy, sizeof(TKind), alignof(TKind)};
}

// Copies a list into one just made (empty, without change handlers) as TStringList::Assign does:
// from an empty source only the separators.
inline void CopyIntoNewList(TStringList& AFresh, const TStringList& ASource) {
  if (ASource.TStringList::Count() != 0) {
    AFresh.Assign(ASource);
    return;
  }
  AFresh.SetDelimiter(ASource.Delimiter());
  AFresh.SetQuoteChar(ASource.QuoteChar());
  AFresh.SetNameValueSeparator(ASource.NameValueSeparator());
  AFresh.SetStrictDelimiter(ASource.StrictDelimiter());
}

// ---- The set -----------------------------------------------------------------------------------

enum TXPropertySlot : int32_t {
  pslMainProperty, pslDebugProperty, pslDesignProperty, pslStringProperty, pslCollisionMaskProperty,
  pslCollisionMeshProperty, pslActorProperty, pslMaterialProperty, pslStateMachineProperty, pslMoveProperty,
  pslRotateProperty, pslSoundProperty, pslPFXProperty, pslFrameAnimationProperty, pslScaleProperty,
  pslDirectionUpProperty, pslDispersitionProperty, pslOffsetProperty, pslAutoChildrenProperty,
  pslSelectionProperty, pslDecalProperty, pslCmdsProperty
};
inline constexpr int32_t cPropertySlotCount = 22;

class TXProperties {
public:
  // Every game object has one; a map load makes and frees thousands.
  KVR_RECYCLED_NEW
  // No library; then SetOwner with the owner.
  explicit TXProperties(TXProperties* AOwner = nullptr);
  // Frees the slot objects it owns.
  ~TXProperties();
  TXProperties(const TXProperties&) = delete;
  TXProperties& operator=(const TXProperties&) = delete;

  TXProperties* Owner() const { return FOwner; }
  // Frees the own slot objects and rebuilds all 22 slots: with no owner, new objects with their
  // kinds' defaults; with an owner, per slot InheritProperty of the owner's object.
  void SetOwner(TXProperties* AValue);

  // The slot's object (nil outside 0 .. 21).
  TXBaseProperty* GetProperty(int32_t ASlot) const {
    return ASlot >= 0 && ASlot < cPropertySlotCount ? FSlots[ASlot] : nullptr;
  }
  // The slot getters, and the setters (kept for the editor). A setter given nil, the slot's own
  // object, or run on an empty slot leaves the slot as it is; otherwise an own slot object takes the
  // value's values (Assign) and a shared one is replaced by InheritProperty of the value.
  TXMainProperty* MainProperty() const;
  TXDebugProperty* DebugProperty() const;
  TXDesignProperty* DesignProperty() const;
  TXStringProperty* StringProperty() const;
  TXCollisionMaskProperty* CollisionMaskProperty() const;
  TXCollisionMeshProperty* CollisionMeshProperty() const;
  TXActorProperty* ActorProperty() const;
  TXMaterialProperty* MaterialProperty() const;
  TXStateMachineProperty* StateMachineProperty() const;
  TXMoveProperty* MoveProperty() const;
  TXRotateProperty* RotateProperty() const;
  TXSoundProperty* SoundProperty() const;
  TXPFXProperty* PFXProperty() const;
  TXFrameAnimationProperty* FrameAnimationProperty() const;
  TXScaleProperty* ScaleProperty() const;
  TXDirectionUpProperty* DirectionUpProperty() const;
  TXDispersitionProperty* DispersitionProperty() const;
  TXOffsetProperty* OffsetProperty() const;
  TXAutoChildrenProperty* AutoChildrenProperty() const;
  TXSelectionProperty* SelectionProperty() const;
  TXDecalProperty* DecalProperty() const;
  TXCmdsProperty* CmdsProperty() const;
  void SetMainProperty(TXMainProperty* AValue);
  void SetDebugProperty(TXDebugProperty* AValue);
  void SetDesignProperty(TXDesignProperty* AValue);
  void SetStringProperty(TXStringProperty* AValue);
  void SetCollisionMaskProperty(TXCollisionMaskProperty* AValue);
  void SetCollisionMeshProperty(TXCollisionMeshProperty* AValue);
  void SetActorProperty(TXActorProperty* AValue);
  void SetMaterialProperty(TXMaterialProperty* AValue);
  void SetStateMachineProperty(TXStateMachineProperty* AValue);
  void SetMoveProperty(TXMoveProperty* AValue);
  void SetRotateProperty(TXRotateProperty* AValue);
  void SetSoundProperty(TXSoundProperty* AValue);
  void SetPFXProperty(TXPFXProperty* AValue);
  void SetFrameAnimationProperty(TXFrameAnimationProperty* AValue);
  void SetScaleProperty(TXScaleProperty* AValue);
  void SetDirectionUpProperty(TXDirectionUpProperty* AValue);
  void SetDispersitionProperty(TXDispersitionProperty* AValue);
  void SetOffsetProperty(TXOffsetProperty* AValue);
  void SetAutoChildrenProperty(TXAutoChildrenProperty* AValue);
  void SetSelectionProperty(TXSelectionProperty* AValue);
  void SetDecalProperty(TXDecalProperty* AValue);
  void SetCmdsProperty(TXCmdsProperty* AValue);

  // The library in which the state-machine kind finds machines by file name: the owner's when an
  // owner is set, else the set's own. Not owned. The setter is ignored on a set with an owner.
  TXScriptStateMachineLibrary* GetStateMachineLibrary() const;
  void SetStateMachineLibrary(TXScriptStateMachineLibrary* AValue);

  // Makes this set a sibling of the source (SetOwner with the source's owner); none of the
  // source's own values are copied. Nothing for nil.
  void Assign(const TXProperties* ASource);

  // The property document. Reading finds each section's slot by its "ClassName" alone (first slot
  // whose kind name matches without regard to case); sections without one, or naming no slot's
  // kind, are skipped. A missing file leaves the set unchanged. Either stored form of the document
  // is read.
  void LoadFromFile(const std::string& AFileName);
  void LoadFromStream(TStream* AStream);
  // One unnamed section per non-empty slot, in slot order, every key written, in the text form.
  // The file is replaced only after the whole write succeeded; False (and one log line) when it
  // could not be written, the old file then intact.
  bool SaveToFile(const std::string& AFileName);
  void SaveToStream(TStream* AStream);

  // The property's Enabled (False for nil) and Static (True for nil).
  bool IsPropertyEnabled(const TXBaseProperty* AProperty) const;
  bool IsPropertyStatic(const TXBaseProperty* AProperty) const;

private:
  // The slot's value for a set over AOwner's object ASource: a new object with defaults for nil;
  // a new own copy for an enabled, non-static source; the source itself (shared) otherwise.
  // The object is made at AAt when given, else on the heap. Made at AAt, a kind with a copying
  // constructor is made as the copy; any other object is in the slot before it takes the source's
  // values.
  TXBaseProperty* InheritProperty(int32_t ASlot, TXBaseProperty* ASource, void* AAt = nullptr);
  // Fills every slot over the owner (see SetOwner) in a set that owns no object.
  void MakeSlots(TXProperties* AValue);
  void ReplaceProperty(int32_t ASlot, TXBaseProperty* AValue);
  void FreeOwnProperties();
  bool InBlock(const TXBaseProperty* AProperty) const;

  TXProperties* FOwner = nullptr;
  TXBaseProperty* FSlots[cPropertySlotCount] = {};
  // The own objects SetOwner makes stand in one block (a map's objects each have a set, and most
  // of the set's objects are its own), kept for the next SetOwner and given back to the recycled
  // storage (XOverAlignedNew.h) with the set; objects made later by a slot setter are on the heap.
  void* FBlock = nullptr;
  size_t FBlockBytes = 0;
  TXScriptStateMachineLibrary* FStateMachineLibrary = nullptr;
};

// The making of each slot's kind, in slot order.
extern const TXPropertyKind cPropertySlotKinds[cPropertySlotCount];

// The set without owner that the default game object takes as its class; made on first use and
// freed at the end of the process.
TXProperties* DefaultProperties();

// ---- Identity and text kinds (XPropertyIdentity.cpp) ------------------------------------------

class TXMainProperty : public TXBaseProperty {
public:
  explicit TXMainProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  // What TXMainProperty(AOwner) and Assign(&ASource) make: every field copied.
  TXMainProperty(TXProperties* AOwner, const TXMainProperty& ASource);
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  // Copies BaseName, Priority, PlayableObject, TargetObject and CustomName only.
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "MainProperty"; }
  static constexpr int32_t cSlot = pslMainProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  std::string CustomName, RaceName, BaseName;
  int32_t PlayerID = 0;
  std::string PlayerName;
  int32_t Priority = 0;
  bool PlayableObject = false, StaticObject = false, TargetObject = false;

private:
  void ReadFields(TXPropertyReader& AReader);
  void ExchangeKeys(TKVRParserStruct& ASection);
  // Every field: what Assign and the copying constructor take from their source.
  void CopyFrom(const TXMainProperty& ASource);
};

class TXDebugProperty : public TXBaseProperty {
public:
  explicit TXDebugProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "DebugProperty"; }
  static constexpr int32_t cSlot = pslDebugProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  bool DebugShowAxes = false, DebugShowBoundingBox = false;

private:
  void ReadFields(TXPropertyReader& AReader);
  void ExchangeKeys(TKVRParserStruct& ASection);
  void CopyFrom(const TXDebugProperty& ASource);
};

class TXDesignProperty : public TXBaseProperty {
public:
  explicit TXDesignProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "DesignProperty"; }
  static constexpr int32_t cSlot = pslDesignProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  bool VisibleAtDesignTime = false;
  int32_t DesignPriority = 0;

private:
  void ReadFields(TXPropertyReader& AReader);
  void ExchangeKeys(TKVRParserStruct& ASection);
  void CopyFrom(const TXDesignProperty& ASource);
};

class TXStringProperty : public TXBaseProperty {
public:
  explicit TXStringProperty(TXProperties* AOwner);
  // What TXStringProperty(AOwner) and Assign(&ASource) make (StringTag 0).
  TXStringProperty(TXProperties* AOwner, const TXStringProperty& ASource);
  ~TXStringProperty() override;
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  // Both copy CategorieName, Description and Classification; StringTag stays.
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "StringProperty"; }
  static constexpr int32_t cSlot = pslStringProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  std::string CategorieName;
  // One text; each line ends with CR LF once read from a file.
  std::string Description;
  // Compares its entries without regard to case.
  TStringList& Classification() const { return FClassification; }
  void SetClassification(const TStrings* AValue);
  int32_t StringTag = 0;

private:
  void ReadFields(TXPropertyReader& AReader);
  void CopyFrom(const TXStringProperty& ASource);
  // A member, not a block of its own (see the collision mask kind).
  mutable TStringList FClassification;
};

// ---- Collision kinds (XPropertyCollision.cpp) --------------------------------------------------

class TXCollisionMaskProperty : public TXBaseProperty {
public:
  explicit TXCollisionMaskProperty(TXProperties* AOwner);
  // What TXCollisionMaskProperty(AOwner) and Assign(&ASource) make: every field copied, the mask
  // without the source mask's change handler.
  TXCollisionMaskProperty(TXProperties* AOwner, const TXCollisionMaskProperty& ASource);
  ~TXCollisionMaskProperty() override;
  // Reading raises EReadError, before anything changes, for a mask above 4096 x 4096 cells.
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  // Both copy every field, the mask cell by cell with its reflect flag.
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "CollisionMaskProperty"; }
  static constexpr int32_t cSlot = pslCollisionMaskProperty;
  int32_t Slot() const override { return cSlot; }
  // The transform sets keep tmoScale and tmoRotate only.
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  int32_t Priority = 0, NullPriority = 0, Rotate = 0;
  float ScaleFactor = 0;
  // Mirrored in the mask's own reflect flag.
  bool Reflect() const { return FReflect; }
  void SetReflect(bool AValue);
  TXCollisionMask& Mask() const { return FMask; }
  // Copies the given mask into the own one.
  void SetMask(const TXCollisionMask* AValue);
  // Sets of TXCollisionTransformMaskOption, TXCollisionLayerOption and TXCollisionOption bits.
  uint8_t TransformMaskOptions = 0, TransformChildrenMaskOptions = 0, LayerOptions = 0, Options = 0,
          ChildrenOptions = 0;
  TXCollisionTestTypeOption TestTypeOption = cttoNone;
  TXCollisionTestPriorityOption TestPriorityOption = ctpoNever;
  TXCollisionTestUnitOption TestClassificationUnitOption = ctuoAlways;
  TStringList& TestClassificationUnitList() const { return FTestClassificationUnitList; }
  void SetTestClassificationUnitList(const TStrings* AValue);
  TXCollisionTestUnitOption TestBaseNameUnitOption = ctuoAlways;
  TStringList& TestBaseNameUnitList() const { return FTestBaseNameUnitList; }
  void SetTestBaseNameUnitList(const TStrings* AValue);

private:
  void ReadFields(TXPropertyReader& AReader);
  void CopyFrom(const TXCollisionMaskProperty& ASource);
  bool FReflect = true;
  // Members, not blocks of their own: every object of a class with a mask copies the property.
  // The getters hand them out for change from a const property, as the owning set does.
  mutable TXCollisionMask FMask{0, 0};
  mutable TStringList FTestClassificationUnitList, FTestBaseNameUnitList;
};

// What an object of the class does when a collision begins or ends, by the relation of the other
// object (Fr friend, En enemy, Nl neutral): the request kind, its field of view and whether
// movement stops. Object records carry the values as one block.
struct TXCollidedExecution {
  TXCollidedExecRQ CollidedExecRQFr = cerqFull;
  float CollidedExecRQFOVFr = 35.0f;
  bool CollidedExecMMNoneFr = true;
  TXCollidedExecRQ CollidedExecRQEn = cerqFull;
  float CollidedExecRQFOVEn = 35.0f;
  bool CollidedExecMMNoneEn = false;
  TXCollidedExecRQ CollidedExecRQNl = cerqNone;
  float CollidedExecRQFOVNl = 35.0f;
  bool CollidedExecMMNoneNl = false;
  TXCollidedExecRQ UnCollidedExecRQFr = cerqFull;
  float UnCollidedExecRQFOVFr = 35.0f;
  bool UnCollidedExecRQTestAllFrontFr = true, UnCollidedExecMMNoneFr = true;
  TXCollidedExecRQ UnCollidedExecRQEn = cerqFull;
  float UnCollidedExecRQFOVEn = 35.0f;
  bool UnCollidedExecMMNoneEn = false;
  TXCollidedExecRQ UnCollidedExecRQNl = cerqNone;
  float UnCollidedExecRQFOVNl = 35.0f;
  bool UnCollidedExecMMNoneNl = false;

  // Visits every value in the order of the object record's block.
  template <class F>
  void RecordFields(F&& AVisit) {
    AVisit(CollidedExecRQFr), AVisit(CollidedExecRQFOVFr), AVisit(CollidedExecMMNoneFr), AVisit(CollidedExecRQEn),
        AVisit(CollidedExecRQFOVEn), AVisit(CollidedExecMMNoneEn), AVisit(CollidedExecRQNl),
        AVisit(CollidedExecRQFOVNl), AVisit(CollidedExecMMNoneNl), AVisit(UnCollidedExecRQFr),
        AVisit(UnCollidedExecRQFOVFr), AVisit(UnCollidedExecMMNoneFr), AVisit(UnCollidedExecRQTestAllFrontFr),
        AVisit(UnCollidedExecRQEn), AVisit(UnCollidedExecRQFOVEn), AVisit(UnCollidedExecMMNoneEn),
        AVisit(UnCollidedExecRQNl), AVisit(UnCollidedExecRQFOVNl), AVisit(UnCollidedExecMMNoneNl);
  }
};

class TXCollisionMeshProperty : public TXBaseProperty, public TXCollidedExecution {
public:
  explicit TXCollisionMeshProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "CollisionMeshProperty"; }
  static constexpr int32_t cSlot = pslCollisionMeshProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  bool Detection = false, RayCastIntersect = false;
  int32_t Priority = 0;
  TXCollisionBoundingMode BoundingMode = cbmAABB;
  TXCollisionBoundingData BoundingData = cbdGeometry;
  TXCollisionBoundingSpace BoundingSpace = cbsProj;
  float CustomBoundingAABBMinX = -0.5f, CustomBoundingAABBMinY = -0.5f, CustomBoundingAABBMinZ = -0.5f;
  float CustomBoundingAABBMaxX = 0.5f, CustomBoundingAABBMaxY = 0.5f, CustomBoundingAABBMaxZ = 0.5f;
  float CustomBoundingSphere = 0.5f;
  std::string CollidedStateName, UncollidedStateName;
  bool UseCustAABBinSP = false, UseCameraCollision = false, UseNoSPCull = false, UseCustTransformed = false;
  float UncollideDelta = 0.05f;
  bool RayCastUsingTLF = false;
  std::string RayCastNotifyState;
  bool CIEnabled = false, CIMovable = true;
  float CIMass = 1.0f, CIIntersectRadius = 0.08f, CIMaxDistKoef = 1.5f, CIDeltaStep = 0.01f,
        CIRotationSpeed = 5.0f, CIStuckAngle = 0.5f, CIEpsilonAngle = 4.0f, CIEpsilonShift = 0.01f,
        CIEpsilonMove = 0.02f, CIDistExtPointEpsilon = 0.003f, CIAvoidPointMaxAngle = 45.0f;
  int32_t CIMaxCollideCounter = 4, CIMaxProcessObject = 4;
  bool BVRayCastIntersect = false, BVUseTrackNode = false, BVTestEnabled = false;
  float BVTestShpereRadius = 0;

private:
  void ReadFields(TXPropertyReader& AReader);
  void ExchangeKeys(TKVRParserStruct& ASection, bool AWriting);
  void CopyFrom(const TXCollisionMeshProperty& ASource);
};

// ---- Actor and material kinds (XPropertyActor.cpp) ---------------------------------------------

class TXActorProperty : public TXBaseProperty {
public:
  explicit TXActorProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  // What TXActorProperty(AOwner) and Assign(&ASource) make (UseParentTLFToPosition False).
  TXActorProperty(TXProperties* AOwner, const TXActorProperty& ASource);
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  // Both copy LODActorName, RandomMeshName, DefaultMeshName and the useable meshes;
  // UseParentTLFToPosition stays.
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "ActorProperty"; }
  static constexpr int32_t cSlot = pslActorProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  std::string LODActorName;
  bool RandomMeshName = false;
  std::string DefaultMeshName;
  // Whether the mesh of each index may be picked.
  std::vector<bool> UseableMeshes;
  bool UseParentTLFToPosition = false;
  // False outside the array.
  bool GetMeshUseable(int32_t AIndex) const;
  // A negative index is ignored; an index past the end grows the array (new entries False).
  void SetMeshUseable(int32_t AIndex, bool AValue);
  // Removes one entry; an index outside the array is ignored.
  void DeleteMesh(int32_t AIndex);
  int32_t GetMeshCount() const { return int32_t(UseableMeshes.size()); }
  void SetMeshCount(int32_t ACount);
  int32_t CountUseableMeshes() const { return GetMeshCount(); }
  void SetCountUseableMeshes(int32_t ACount) { SetMeshCount(ACount); }

private:
  void ReadFields(TXPropertyReader& AReader);
  void CopyFrom(const TXActorProperty& ASource);
};

// The materials of one mesh; only as an entry of TXMaterialProperty.
class TXMeshMaterialProperty : public TXBaseProperty {
public:
  // An object copies its class's entries: a map load makes and frees thousands.
  KVR_RECYCLED_NEW
  explicit TXMeshMaterialProperty(TXProperties* AOwner);
  // What TXMeshMaterialProperty(AOwner) and Assign(&ASource) make.
  TXMeshMaterialProperty(TXProperties* AOwner, const TXMeshMaterialProperty& ASource);
  ~TXMeshMaterialProperty() override;
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  // Assign copies every field; TryAssign is the base's (copies nothing).
  void Assign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "MeshMaterialProperty"; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;
  // The eight fields of a source entry.
  void CopyFrom(const TXMeshMaterialProperty& ASource);

  std::string DefaultMaterialName;
  bool RandomMaterialName = false;
  bool UseSeasonMaterial = false;
  TStringList& UseableMaterials() const { return FUseableMaterials; }
  TStringList& UseableSummerMaterials() const { return FUseableSummerMaterials; }
  TStringList& UseableAutumnMaterials() const { return FUseableAutumnMaterials; }
  TStringList& UseableWinterMaterials() const { return FUseableWinterMaterials; }
  TStringList& UseableSpringMaterials() const { return FUseableSpringMaterials; }
  // Each copies the given list into its own.
  void SetUseableMaterials(const TStrings* AValue);
  void SetUseableSummerMaterials(const TStrings* AValue);
  void SetUseableAutumnMaterials(const TStrings* AValue);
  void SetUseableWinterMaterials(const TStrings* AValue);
  void SetUseableSpringMaterials(const TStrings* AValue);

private:
  void ReadFields(TXPropertyReader& AReader);
  // In the entry itself: an object's material property copies its class's entries.
  mutable TStringList FUseableMaterials, FUseableSummerMaterials, FUseableAutumnMaterials, FUseableWinterMaterials,
      FUseableSpringMaterials;
};

class TXMaterialProperty : public TXBaseProperty {
public:
  explicit TXMaterialProperty(TXProperties* AOwner);
  // What TXMaterialProperty(AOwner) and Assign(&ASource) make: a copy of each source entry.
  TXMaterialProperty(TXProperties* AOwner, const TXMaterialProperty& ASource);
  ~TXMaterialProperty() override;
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  // Assign: one new entry per source entry, Assigned (Enabled and Static included). TryAssign: one
  // new entry per source entry with its eight fields (Enabled and Static stay False).
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "MaterialProperty"; }
  static constexpr int32_t cSlot = pslMaterialProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  // Entry i belongs to mesh i of the actor; nil outside the list.
  TXMeshMaterialProperty* GetMesh(int32_t AIndex) const;
  int32_t GetMeshCount() const { return int32_t(FMeshes.size()); }
  // Appends entries up to the count; never removes any.
  void SetMeshCount(int32_t ACount);
  int32_t MeshMaterialsCount() const { return GetMeshCount(); }
  void SetMeshMaterialsCount(int32_t ACount) { SetMeshCount(ACount); }
  // A new entry with the same Owner as this property.
  TXMeshMaterialProperty* AddMesh();
  void DeleteMesh(int32_t AIndex);
  void ClearMeshes();
  // Starts the loads of the entries for a loop freeing many properties: stage 0 the list, stage 1
  // (once the list has come) the entries. Changes nothing but the caches.
  void PrefetchMeshes(int32_t AStage) const;

private:
  void ReadFields(TXPropertyReader& AReader);
  // Every object of a class with materials copies the entries: the list's block is a small recycled one.
  std::vector<std::unique_ptr<TXMeshMaterialProperty>, TSmallBlockAllocator<std::unique_ptr<TXMeshMaterialProperty>>>
      FMeshes;
};

// ---- State machine, move and rotate kinds (XPropertyStateMachine.cpp) --------------------------

class TXStateMachineProperty : public TXBaseProperty {
public:
  // Creates the own machine.
  explicit TXStateMachineProperty(TXProperties* AOwner);
  ~TXStateMachineProperty() override;
  // An older key ("DefaultInitStateName", "DesignTimeInitStateName", "TagStatesChangedStateName",
  // "StateMachineProgressOption", "StateMachineProgressChildrenOption", "StateMachineInterval")
  // is read instead of the current one when present. "StateMachine.LoadFromFile" makes the own
  // machine an instance of the library's machine of that file (the library of the Owner set;
  // ignored without one).
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  // Every field, the machine through TXStateMachine::Assign and the cached indexes included.
  void Assign(const TXBaseProperty* ASource) override;
  // Active, the machine, the state names but InLoadStateName, both options and Interval; the
  // cached indexes are not copied.
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "StateMachineProperty"; }
  static constexpr int32_t cSlot = pslStateMachineProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  bool Active = false;
  TXStateMachine* StateMachine() const { return FStateMachine.get(); }
  // Makes the own machine an instance of the given one (TXStateMachine::Assign); nil is ignored.
  void SetStateMachine(TXStateMachine* AValue);
  std::string InitStateName, DestroyStateName, DesignInitStateName;
  TXStateMachineProgressOption ProgressOption = smpoNever;
  TXStateMachineProgressChildrenOption ProgressChildOption = smpcoNever;
  int32_t Interval = 0;
  std::string BeforeSaveStateName, AfterLoadStateName, InLoadStateName;
  const std::string& TagChangedStateName() const { return FTagChangedStateName; }
  // Also forgets the cached index.
  void SetTagChangedStateName(std::string_view AValue);

  // The index of the named state in the own machine. The first three return the cached index while
  // the state there still has the name (without regard to case) and look the name up otherwise;
  // the tag-changed index is looked up once after the name was set. -1 when the machine lacks it.
  int32_t GetBeforeSaveStateIndex();
  int32_t GetAfterLoadStateIndex();
  int32_t GetInLoadStateIndex();
  int32_t GetTagChangedStateIndex();

private:
  int32_t ValidatedIndex(int32_t& ACache, const std::string& AName);
  std::unique_ptr<TXStateMachine> FStateMachine;
  std::string FTagChangedStateName;
  int32_t FBeforeSaveStateIndex = -1, FAfterLoadStateIndex = -1, FInLoadStateIndex = -1,
          FTagChangedStateIndex = -2;
};

class TXMoveProperty : public TXBaseProperty {
public:
  explicit TXMoveProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  // What TXMoveProperty(AOwner) and Assign(&ASource) make.
  TXMoveProperty(TXProperties* AOwner, const TXMoveProperty& ASource) : TXBaseProperty(AOwner, ASource) {
    CopyFrom(ASource);
  }
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "MoveProperty"; }
  static constexpr int32_t cSlot = pslMoveProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  float MoveStep = 0;
  int32_t MoveStepInterval = 0;
  float EpsilonDistance = 0;
  TAffineVector VirtualDirection{1, 0, 0};

private:
  void ReadFields(TXPropertyReader& AReader);
  void ExchangeKeys(TKVRParserStruct& ASection);
  void CopyFrom(const TXMoveProperty& ASource);
};

class TXRotateProperty : public TXBaseProperty {
public:
  explicit TXRotateProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  // What TXRotateProperty(AOwner) and Assign(&ASource) make.
  TXRotateProperty(TXProperties* AOwner, const TXRotateProperty& ASource) : TXBaseProperty(AOwner, ASource) {
    CopyFrom(ASource);
  }
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "RotateProperty"; }
  static constexpr int32_t cSlot = pslRotateProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  int32_t TurnStepInterval = 0;
  float TurnStep = 0;
  float EpsilonAngle = 0;
  TAffineVector VirtualUp{0, 1, 0};

private:
  void ReadFields(TXPropertyReader& AReader);
  void ExchangeKeys(TKVRParserStruct& ASection);
  void CopyFrom(const TXRotateProperty& ASource);
};

// Defines a slot's getter and setter beside its kind's definition (the kind must be complete).
#define KVR_PROPERTY_SLOT_ACCESSORS(Kind)                                                          \
  TX##Kind* TXProperties::Kind() const { return static_cast<TX##Kind*>(FSlots[psl##Kind]); }     \
  void TXProperties::Set##Kind(TX##Kind* AValue) { ReplaceProperty(psl##Kind, AValue); }

// Defines Assign and TryAssign of a kind whose two copies take the same values, through the
// kind's CopyFrom (const TX<Kind>&).
#define KVR_PROPERTY_COPY_OPERATIONS(Kind)                                                         \
  void TX##Kind::Assign(const TXBaseProperty* ASource) {                                           \
    TXBaseProperty::Assign(ASource);                                                               \
    const auto* s = AsPropertyKind<TX##Kind>(ASource);                                             \
    if (s && s != this) CopyFrom(*s);                                                              \
  }                                                                                                \
  bool TX##Kind::TryAssign(const TXBaseProperty* ASource) {                                        \
    const auto* s = TryAssignSource<TX##Kind>(ASource);                                            \
    if (!s) return false;                                                                          \
    CopyFrom(*s);                                                                                  \
    return true;                                                                                   \
  }

}  // namespace kvr
