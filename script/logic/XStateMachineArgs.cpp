/*
 * Keeps the argument values of a state machine in blocks of guest memory and moves them to and
 * from streams. Declarations are shared: every lookup goes through Root, so an instance reads and
 * extends its library machine's list, while the value blocks belong to the object itself. A block
 * sits at the index of its declaration and is made only when asked for, so the value list may be
 * shorter than the declaration list. SaveDeclarations numbers the declarations, and the value
 * records written afterwards refer to those numbers; loading resolves them through the script
 * manager's state machine library.
 */
#include "script/logic/XStateMachineArgs.h"

#include <algorithm>

#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "script/compiler/DSSymbols.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

namespace {
void WriteInt(TStream& AStream, int32_t AValue) { AStream.WriteBuffer(&AValue, 4); }
void WriteText(TStream& AStream, std::string_view AText) {
  WriteInt(AStream, int32_t(AText.size()));
  AStream.WriteBuffer(AText.data(), int64_t(AText.size()));
}
// Only these two categories are merged on loading when the saved layout differs from the current
// one.
bool IsRecordOrArray(const TDSTypeBase* AType) { return AType->Category == tcRecord || AType->Category == tcArray; }
}  // namespace

TXStateMachineArgs::TXStateMachineArgs(TXStateMachine* AMachine) : FMachine(AMachine) {}

TXStateMachineArgs::~TXStateMachineArgs() { Clear(); }

// One step is enough: Assign links an instance to the source's own library machine when it has
// one, so links do not chain. GetArguments makes the library's store when it is still absent.
TXStateMachineArgs* TXStateMachineArgs::Root() {
  TXStateMachine* library = FMachine ? FMachine->LibraryMachine() : nullptr;
  return library ? library->GetArguments() : this;
}

// Clears this object's own list, not Root's, so clearing an instance leaves the shared
// declarations in place.
void TXStateMachineArgs::Clear() {
  ClearValues();
  FDeclarations.clear();
}

int32_t TXStateMachineArgs::GetCount() { return int32_t(Root()->FDeclarations.size()); }

int32_t TXStateMachineArgs::GetUsedCount() {
  const auto& d = Root()->FDeclarations;
  return int32_t(std::count_if(d.begin(), d.end(), [](const auto& a) { return a->Used; }));
}

TXArgInfo* TXStateMachineArgs::GetArgInfo(int32_t AIndex) {
  const auto& d = Root()->FDeclarations;
  return AIndex >= 0 && size_t(AIndex) < d.size() ? d[size_t(AIndex)].get() : nullptr;
}

// Looked up by name on each call rather than kept, so a type recompiled since is found in its
// present form; null for an index out of range.
TDSTypeBase* TXStateMachineArgs::GetArgType(int32_t AIndex) {
  const TXArgInfo* a = GetArgInfo(AIndex);
  return a ? GetDMScript()->FindTypeBase(a->TypeName, nullptr) : nullptr;
}

// Key and size identify an argument; the type name is not compared. A "Speed" of 4 bytes matches
// "SPEED" of 4 bytes, but not one of 8.
int32_t TXStateMachineArgs::FindArg(std::string_view AKey, int32_t ASize) {
  const auto& d = Root()->FDeclarations;
  for (size_t i = 0; i < d.size(); ++i)
    if (d[i]->Used && d[i]->Size == ASize && SameText(d[i]->Key, AKey)) return int32_t(i);
  return -1;
}

// Appends without looking for a duplicate. Existing indexes must stay as they are, because value
// blocks are matched to declarations by position.
int32_t TXStateMachineArgs::AddArg(std::string_view AKey, std::string_view ATypeName, int32_t ASize) {
  auto& d = Root()->FDeclarations;
  auto a = std::make_unique<TXArgInfo>();
  a->Key.assign(AKey);
  a->TypeName.assign(ATypeName);
  a->Size = ASize;
  d.push_back(std::move(a));
  return int32_t(d.size()) - 1;
}

int32_t TXStateMachineArgs::FindOrAddArg(std::string_view AKey, std::string_view ATypeName, int32_t ASize) {
  const int32_t i = FindArg(AKey, ASize);
  return i >= 0 ? i : AddArg(AKey, ATypeName, ASize);
}

// Never makes a block: 0 means that the argument has no value here yet.
TGuestAddr TXStateMachineArgs::GetArgData(int32_t AIndex) const {
  return AIndex >= 0 && size_t(AIndex) < FValues.size() ? FValues[size_t(AIndex)].Address : 0;
}

TGuestAddr TXStateMachineArgs::MakeBlock(TDSTypeBase* AType, int32_t ASize, TValue& AValue) {
  // A block smaller than its type would let the constructor (and the state's code) write past it.
  if (ASize <= 0 || !AType || int64_t(AType->GetSize()) != ASize) return 0;
  TXDMScript* m = GetDMScript();
  m->CreateTypeBase(AType, AValue.Address, true, true);
  AValue.TypeHandle = AValue.Address ? TXDMScript::HandleOfTypeBase(AType) : 0;
  AValue.Size = ASize;
  return AValue.Address;
}

// Another machine sharing the declarations may have added some since the last call. With 2 values
// and 5 declarations, index 3 grows the list to 5 and makes only block 3. Returns 0 for a bad
// index, or when the type is unknown or no longer has the declared size.
TGuestAddr TXStateMachineArgs::GetOrCreateArgData(int32_t AIndex) {
  const int32_t count = GetCount();
  if (AIndex >= 0 && size_t(AIndex) >= FValues.size() && AIndex < count) FValues.resize(size_t(count));
  if (AIndex < 0 || AIndex >= count) return 0;
  TValue& v = FValues[size_t(AIndex)];
  if (v.Address) return v.Address;
  return MakeBlock(GetArgType(AIndex), GetArgInfo(AIndex)->Size, v);
}

TGuestAddr TXStateMachineArgs::GetOrCreateArgDataByName(std::string_view AKey, std::string_view ATypeName, int32_t ASize) {
  return GetOrCreateArgData(FindOrAddArg(AKey, ATypeName, ASize));
}

void TXStateMachineArgs::ClearValues() {
  // The list is emptied before any block is destroyed, so a lookup made during the destruction
  // finds no block that is about to go.
  std::vector<TValue> values = std::move(FValues);
  FValues.clear();
  TXDMScript* m = values.empty() ? nullptr : ExistingDMScript();
  for (TValue& v : values) {
    if (!v.Address) continue;
    // Finalised as the type it was made for while that type lives; a block whose type has gone
    // (a framework recompiled since) is only released.
    TDSTypeBase* t = m ? m->TypeBaseByHandle(v.TypeHandle) : nullptr;
    if (t && int64_t(t->GetSize()) == v.Size) m->DestroyTypeBase(t, v.Address, true);
    else TKVRGuestMemory::Instance().Free(v.Address);
  }
}

// ---- Declaration lists of the library ----

void TXStateMachineArgs::SaveDeclarations(TKVRParserStruct* ANode) {
  if (!ANode) return;
  int32_t position = 0;
  for (const auto& d : Root()->FDeclarations) {
    if (!d->Used) continue;
    TKVRParserStruct* item = ANode->ForceChild("*");
    item->WriteString("k", d->Key);
    item->WriteInteger("s", d->Size);
    item->WriteString("t", d->TypeName);
    item->WriteInteger("i", d->SerialTypeIndex);
    item->WriteInteger("a", position);
    // Unused declarations take no number: with used, unused, used, the stored positions are 0 and
    // 1, not 0 and 2. The position is also kept in the declaration, for SaveValuesToStream to
    // write.
    d->StoreIndex = position++;
  }
}

// Replaces the shared list but drops only this object's values. A null node leaves the list empty.
// When an item matches a declaration already read, its two indexes overwrite the earlier ones.
void TXStateMachineArgs::LoadDeclarations(const TKVRParserStruct* ANode) {
  ClearValues();
  Root()->FDeclarations.clear();
  if (!ANode) return;
  for (const TKVRParserStruct* item : ANode->Children()) {
    TXArgInfo* d = GetArgInfo(FindOrAddArg(item->ReadString("k"), item->ReadString("t"), item->ReadInteger("s")));
    d->SerialTypeIndex = item->ReadInteger("i", 0);
    d->StoreIndex = item->ReadInteger("a", 0);
  }
}

// ---- Value records of map files ----

void TXStateMachineArgs::SaveValuesToStream(TStream& AStream) {
  TXStateMachineArgs* root = Root();
  // The count covers all used declarations, so the loop must write a record for each of them, even
  // without a value.
  const int32_t count = FValues.empty() ? 0 : GetUsedCount();
  WriteInt(AStream, count);
  if (count == 0) return;
  TXDMScript* m = ExistingDMScript();
  for (size_t i = 0; i < root->FDeclarations.size(); ++i) {
    const TXArgInfo& d = *root->FDeclarations[i];
    if (!d.Used) continue;
    const TGuestAddr block = GetArgData(int32_t(i));
    // A type is looked up only when there is a block, which also proves that i lies within FValues
    // for the test below.
    TDSTypeBase* t = m && block ? GetArgType(int32_t(i)) : nullptr;
    // A value is written only under the type its block was made for.
    if (!t || d.Size == 0 || m->TypeBaseByHandle(FValues[i].TypeHandle) != t || FValues[i].Size != d.Size) {
      // A lone zero size stands for the whole record; the loader goes straight on to the next.
      WriteInt(AStream, 0);
      continue;
    }
    // The data goes through a buffer first, so DataSize is the count of bytes written even when a
    // script's serial procedures size the value otherwise.
    TStringStream data;
    m->SaveStreamTypeBase(data, t, block, d.Key, 0, true);
    WriteInt(AStream, d.Size);
    WriteInt(AStream, int32_t(data.Size()));
    WriteInt(AStream, d.StoreIndex);
    // Without a stored position the record names its argument itself, so it can be loaded without
    // the library's list.
    if (d.StoreIndex == -1) {
      WriteText(AStream, d.Key);
      WriteText(AStream, d.TypeName);
    }
    AStream.WriteBuffer(data.DataString().data(), data.Size());
  }
}

TXStateMachineArgs* TXStateMachineArgs::StoredDeclarations() {
  TXDMScript* m = ExistingDMScript();
  TXScriptStateMachineLibrary* library = m ? m->GetStateMachineLibrary() : nullptr;
  if (!library || !FMachine) return nullptr;
  TXStateMachine* root = FMachine->LibraryMachine() ? FMachine->LibraryMachine() : FMachine;
  return library->GetSerials(library->IndexOfMachine(root));
}

// Values are not cleared first: an argument with an empty or rejected record keeps what it had.
void TXStateMachineArgs::LoadValuesFromStream(TStream& AStream) {
  static const std::string kNotFound = "LoadDataFromStream() - serialized type of argument not found: ";
  static const std::string kInvalid = "LoadDataFromStream() - invalid serialized type of argument: ";
  TKVRBoundedReader r(AStream);
  const int32_t count = r.I32();
  TXStateMachineArgs* stored = count > 0 ? StoredDeclarations() : nullptr;
  TXDMScript* m = count > 0 ? GetDMScript() : nullptr;
  // Every record takes at least its Size field.
  if (count > 0 && r.Need(count, 4)) {
    for (int32_t i = 0; i < count && r.Ok(); ++i) {
      const int32_t size = r.I32();
      if (size < 1) continue;
      const int32_t dataSize = r.I32();
      const int32_t storeIndex = r.I32();
      std::string key, typeName;
      if (storeIndex == -1) {
        key = r.String32();
        typeName = r.String32();
      }
      if (!r.Need(dataSize)) break;
      // The data is taken out before the argument is resolved, so a rejected record is logged and
      // skipped while the next still starts at the right place.
      TStringStream data{std::string(r.Bytes(size_t(dataSize)))};
      if (r.Failed()) break;
      if (storeIndex == -1) {
        TDSTypeBase* t = m->FindTypeBase(typeName, nullptr);
        const TGuestAddr block =
            t && int64_t(t->GetSize()) == size ? GetOrCreateArgDataByName(key, typeName, size) : 0;
        if (block) m->LoadStreamTypeBase(data, t, block, key, 0, true);
        else DebugLogError(kNotFound + key + "=" + typeName);
        continue;
      }
      const TXArgInfo* sd = stored ? stored->GetArgInfo(storeIndex) : nullptr;
      TDSTypeBase* current = sd ? m->FindTypeBase(sd->TypeName, nullptr) : nullptr;
      if (!current || sd->Size != size) {
        DebugLogError(kNotFound + (sd ? sd->Key + "=" + sd->TypeName : std::string("=")));
        continue;
      }
      TDSTypeBase* written = nullptr;
      // -2 selects a built-in type, an index within the table selects that serial type, and
      // anything else falls back to the name. When none is found, equal size alone decides whether
      // the data is loaded directly.
      if (sd->SerialTypeIndex == -2) written = FindBuiltinType(sd->TypeName);
      else if (sd->SerialTypeIndex >= 0 && sd->SerialTypeIndex < m->SerialTypeCount())
        written = m->GetSerialType(sd->SerialTypeIndex);
      else written = m->FindSerialType(sd->TypeName);
      const std::string invalid = kInvalid + sd->Key + "=" + sd->TypeName;
      const bool same = written ? int64_t(written->GetSize()) == size && m->IsSameTypeBase(written, current, false)
                                : int64_t(current->GetSize()) == size;
      if (same) {
        if (const TGuestAddr block = GetOrCreateArgDataByName(sd->Key, sd->TypeName, size))
          m->LoadStreamTypeBase(data, current, block, sd->Key, 0, true);
        else DebugLogError(invalid);
      } else if (written && int64_t(written->GetSize()) == size && written->Category == current->Category &&
                 IsRecordOrArray(current)) {
        // The block needs the current size. If a record was saved with 12 bytes and its type now
        // has 16, the argument is found or added with size 16, because MakeBlock refuses a size
        // other than the type's.
        const int32_t currentSize = int32_t(current->GetSize());
        if (const TGuestAddr block = GetOrCreateArgDataByName(sd->Key, sd->TypeName, currentSize))
          m->MergeStreamTypeBase(data, written, false, true, 0, sd->Key, block, current);
        else DebugLogError(invalid);
      } else {
        DebugLogError(invalid);
      }
    }
  }
  if (r.Failed()) {
    // Blocks filled from earlier records go too, so a damaged stream leaves no partly loaded set.
    ClearValues();
    r.Check("state machine arguments");
  }
  r.SeekStreamToCursor();
}

}  // namespace kvr
