// The serial types (the record and array types of saved script values, described apart so that
// they can be written into maps and rebuilt) and the script-globals section of map files.
#include <algorithm>
#include <climits>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRNatives.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

namespace {

// Collects the record and array types that saved script values depend on, writes them with the
// values into a map's script-globals section, and rebuilds them on load so that values saved under
// an older layout can still be read. WriteScriptGlobals gathers types from the serialized
// variables and the enabled state machine arguments, then writes three counts, the type document,
// the arguments and the variables. ReadScriptGlobals follows the same order, because variable
// records refer to the rebuilt types by index or name. Both directions share FSerialTypes, which
// holds live script types during a save and rebuilt ones after a load.
void LogError(const std::string& ALine) { CpuLog("ERROR: " + ALine); }

// Rebuilt types nest at most this deep and take at most this many bytes.
constexpr int kMaxTypeNesting = 64;
// 256 * 1,048,576 = 268,435,456 bytes. The 64-bit type lets a running size plus the next member be
// compared before it could wrap.
constexpr int64_t kMaxTypeSize = int64_t(256) << 20;

bool IsSerialCategory(const TDSTypeBase* AType) {
  return AType && (AType->Category == tcRecord || AType->Category == tcArray);
}

// How deep a type nests (1 for a type without member or element types); kMaxTypeNesting + 1 once it
// is deeper than allowed, or when it contains ATarget.
int Nesting(const TDSTypeBase* AType, const TDSTypeBase* ATarget, int ADepth = 0) {
  if (!AType) return 0;
  // The depth test ends the recursion even for a type that contains itself. With a null ATarget
  // only depth counts, since a null AType has already returned.
  if (AType == ATarget || ADepth > kMaxTypeNesting) return kMaxTypeNesting + 1;
  int inner = 0;
  if (auto* a = dynamic_cast<const TDSTypeArray*>(AType)) inner = Nesting(a->ElementType, ATarget, ADepth + 1);
  else if (auto* r = dynamic_cast<const TDSTypeClass*>(AType))
    for (int32_t i = 0; i < r->GetVariableCount() && inner <= kMaxTypeNesting; ++i)
      inner = std::max(inner, Nesting(r->GetVariable(i)->DataType, ATarget, ADepth + 1));
  // An integer gives 1, a record of integers 2, an array of such records 3. The clamp keeps "too
  // deep" at 65 on its way up through the callers.
  return std::min(inner + 1, kMaxTypeNesting + 1);
}

std::string MemberTypeText(const TDSTypeBase* AType) {
  if (auto* a = dynamic_cast<const TDSTypeArray*>(AType)) return ArrayDisplayName(a);
  return AType ? AType->Name() : std::string();
}

// The stream string form: a 32-bit length and that many bytes, the length checked against what
// remains.
std::string ReadText(TStream& AStream) {
  int32_t length = 0;
  AStream.ReadBuffer(&length, 4);
  // Checked before the string is allocated: a negative length would turn into a huge size_t, and
  // an overlong one would reserve memory for bytes the stream does not have.
  if (length < 0 || length > AStream.Size() - AStream.Position()) throw EReadError("Stream read error (script globals)");
  std::string text(size_t(length), '\0');
  AStream.ReadBuffer(text.data(), length);
  return text;
}
void WriteText(TStream& AStream, std::string_view AText) {
  const int32_t length = int32_t(AText.size());
  AStream.WriteBuffer(&length, 4);
  AStream.WriteBuffer(AText.data(), length);
}
int32_t ReadInt(TStream& AStream) {
  int32_t v = 0;
  AStream.ReadBuffer(&v, 4);
  return v;
}
void WriteInt(TStream& AStream, int32_t AValue) { AStream.WriteBuffer(&AValue, 4); }

// ACount is 64-bit so that a caller's product, such as a record count times 20, arrives unwrapped;
// a negative count is refused like one that is too large.
void Need(TStream& AStream, int64_t ACount) {
  if (ACount < 0 || ACount > AStream.Size() - AStream.Position()) throw EReadError("Stream read error (script globals)");
}

// A view of one stored record: reads stop at its end (short reads raise EReadError), so a value
// that reads more than its size cannot reach the next record.
// While it lives, the record is read only through it, so it keeps the position itself and asks
// the parent only to read and to move.
class TRecordStream : public TStream {
public:
  // The view starts wherever the parent stands, so it must be made after the record's header has
  // been read.
  TRecordStream(TStream& AParent, int64_t ASize)
      : FParent(AParent), FPosition(AParent.Position()), FEnd(FPosition + ASize) {}
  int64_t Read(void* buffer, int64_t count) override {
    // With 3 bytes left, a request for 8 asks the parent for 3. The lower bound of 0 covers a
    // position that a seek has moved past the end.
    const int64_t read = FParent.Read(buffer, std::max<int64_t>(0, std::min(count, FEnd - FPosition)));
    FPosition += read;
    return read;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == soCurrent && offset == 0) return FPosition;
    // Positions are the parent's, not relative to the record; only soEnd is measured from the
    // record's end. For a record at 100 with 20 bytes, an offset of -4 from soEnd lands on 116.
    return FPosition = origin == soEnd ? FParent.Seek(FEnd + offset, soBeginning) : FParent.Seek(offset, origin);
  }
  // This is the end in the parent's coordinates rather than the record's length, so Size() -
  // Position() yields the bytes left in the record, which the value loader checks before it reads.
  int64_t Size() override { return FEnd; }
  int64_t End() const { return FEnd; }

private:
  TStream& FParent;
  int64_t FPosition;
  int64_t FEnd;
};

const char* const kSerialTypesSection = "SerialTypes";

}  // namespace

// ---- Serial types ----

void TXDMScript::ClearSerialTypes() {
  TDSTypeClass* scope = FSerialTypes.get();
  if (!scope) return;
  while (scope->GetVariableCount() > 0) {
    TDSVariable* v = scope->GetVariable(scope->GetVariableCount() - 1);
    scope->RemoveVariable(v);
    // Only a variable owned by this scope is deleted; one that belongs elsewhere is merely taken
    // off the list.
    if (v->Owner() == scope) delete v;
  }
  scope->ClearFunctions();
  scope->ClearMethods();
  scope->ClearTypes();
  scope->ClearConstants();
}

TDSTypeBase* TXDMScript::GetSerialType(int32_t AIndex) const {
  return FSerialTypes ? FSerialTypes->GetType(AIndex) : nullptr;
}

int32_t TXDMScript::SerialTypeCount() const { return FSerialTypes ? FSerialTypes->GetTypeCount() : 0; }

TDSTypeBase* TXDMScript::FindSerialType(std::string_view AName) const {
  return FSerialTypes ? dynamic_cast<TDSTypeBase*>(FSerialTypes->Types().FindByName(AName)) : nullptr;
}

// Returns the type's index in the list, or -1 for a type that is neither record nor array or that
// nests too deep. Inner types are added first: a record holding an array of another record enters
// a new list as inner record 0, array 1, outer record 2. Loading relies on this order, as a
// member's type must already be listed.
int32_t TXDMScript::AddSerialType(TDSTypeBase* AType) {
  if (!IsSerialCategory(AType)) return -1;
  if (FSerialTypes) {
    if (AType->Category == tcRecord) {
      // Records are matched by identity, so two records of equal layout get an entry each, while
      // arrays are matched by structure and share one.
      const int32_t i = FSerialTypes->Types().IndexOf(AType);
      if (i >= 0) return i;
    } else {
      for (int32_t i = 0; i < FSerialTypes->GetTypeCount(); ++i)
        if (IsSameTypeBase(FSerialTypes->GetType(i), AType, false)) return i;
    }
  }
  // Must come before the recursion below, which has no depth limit of its own.
  if (Nesting(AType, nullptr) > kMaxTypeNesting) return -1;
  TDSTypeClass* scope = GetSerialTypes();
  if (auto* r = dynamic_cast<TDSTypeClass*>(AType))
    for (int32_t i = 0; i < r->GetVariableCount(); ++i) AddSerialType(r->GetVariable(i)->DataType);
  else if (auto* a = dynamic_cast<TDSTypeArray*>(AType))
    AddSerialType(a->ElementType);
  scope->AddType(AType);
  return scope->GetTypeCount() - 1;
}

void TXDMScript::SerializedToSerialTypes(bool AClean) {
  if (AClean) ClearSerialTypes();
  for (const std::string& name : FSerializedNames)
    if (TDSVariable* v = FindVariable(name)) AddSerialType(v->DataType);
}

// Returns the number of enabled arguments, counting those whose type is not found or not listed,
// because the total decides whether the argument part of the section is written at all.
int32_t TXDMScript::ArgumentsToSerialTypes(TXScriptStateMachine* AMachine) {
  if (!AMachine) return 0;
  int32_t enabled = 0;
  for (int32_t i = 0; i < AMachine->ArgumentCount(); ++i) {
    if (!AMachine->ArgumentEnabled(i)) continue;
    ++enabled;
    TDSTypeBase* t = FindTypeBase(AMachine->ArgumentTypeName(i), nullptr);
    if (!t) continue;
    const int32_t index = AddSerialType(t);
    // -2 marks a type outside the list: an integer argument gets -1 from AddSerialType and is
    // stored as -2.
    AMachine->SetArgumentSerialType(i, index < 0 ? -2 : index);
  }
  return enabled;
}

int32_t TXDMScript::MachineLibraryToSerialTypes(bool AClean) {
  if (AClean) ClearSerialTypes();
  TXScriptStateMachineLibrary* library = GetStateMachineLibrary();
  if (!library) return 0;
  int32_t total = 0;
  for (int32_t i = 0; i < library->Count(); ++i) total += ArgumentsToSerialTypes(library->GetItem(i));
  return total;
}

void TXDMScript::SaveSerialTypeClassToStruct(TDSTypeClass* AType, TKVRParserStruct* ANode) {
  if (!AType || !ANode) return;
  // Members are written in declaration order, and the loader appends them in the order it reads
  // them, so the rebuilt record keeps the sequence.
  for (int32_t i = 0; i < AType->GetVariableCount(); ++i) {
    TDSVariable* m = AType->GetVariable(i);
    TKVRParserStruct* child = new TKVRParserStruct(ANode);
    child->SetName(m->Name());
    child->SetValue(MemberTypeText(m->DataType));
  }
}

void TXDMScript::SaveSerialToParser(TKVRParserStruct* ANode, bool AClean) {
  if (!ANode) return;
  if (AClean) ANode->Clear();
  for (int32_t i = 0; i < SerialTypeCount(); ++i) {
    TDSTypeBase* t = GetSerialType(i);
    TKVRParserStruct* child = new TKVRParserStruct(ANode);
    if (auto* r = dynamic_cast<TDSTypeClass*>(t)) {
      child->SetName(r->Name());
      SaveSerialTypeClassToStruct(r, child);
    } else if (auto* a = dynamic_cast<TDSTypeArray*>(t)) {
      // The loader rebuilds the array from the value alone; the name serves only its error
      // messages.
      child->SetName(ArrayTypeName(a));
      child->SetValue(ArrayDisplayName(a));
    }
  }
}

void TXDMScript::LoadSerialFromParser(TKVRParserStruct* ANode, bool AClean) {
  TDSTypeClass* scope = GetSerialTypes();
  if (AClean) ClearSerialTypes();
  if (!ANode) return;
  for (TKVRParserStruct* child : ANode->Children()) {
    const std::string& name = child->Name();
    // An entry without children is read as an array described by its value, one with children as a
    // record.
    if (child->GetCount() == 0) {
      const std::string text = child->HasValue() ? child->Value() : std::string();
      if (text.find('[') == std::string::npos) {
        LogError("LoadSerialFromParser() - invalid format of array: " + name);
        continue;
      }
      TDSTypeBase* array = GetOrCreateTypeBase(text, scope, "GetOrAddNewSerialTypesBase", true);
      if (!array || array->Category != tcArray || int64_t(array->GetSize()) > kMaxTypeSize ||
          Nesting(array, nullptr) > kMaxTypeNesting) {
        LogError("LoadSerialTypeArrayFromStruct() - failed to create array: " + name + "=" + text);
        LogError("LoadSerialFromParser() - failed to create array: " + name);
      }
      continue;
    }
    // A record already listed under this name is extended rather than duplicated. If the name
    // belongs to an array, no record is created and the entry is reported.
    TDSTypeClass* record = dynamic_cast<TDSTypeClass*>(FindSerialType(name));
    if (!record && !FindSerialType(name))
      record = dynamic_cast<TDSTypeClass*>(scope->CreateClassType(name, 0, 0, 3));
    if (!record) {
      LogError("LoadSerialFromParser() - failed to create class: " + name);
      continue;
    }
    bool complete = true;
    int64_t size = 0;
    // Members already present count towards the size limit too.
    for (int32_t i = 0; i < record->GetVariableCount(); ++i) size += record->GetVariable(i)->DataType->GetSize();
    for (TKVRParserStruct* m : child->Children()) {
      const std::string value = m->HasValue() ? m->Value() : std::string();
      const std::string line = record->Name() + "::" + m->Name() + "=" + value;
      if (record->FindLocal(m->Name()) && dynamic_cast<TDSVariable*>(record->FindLocal(m->Name()))) {
        LogError("LoadSerialTypeClassFromStruct() - already existed member of class: " + line);
        continue;
      }
      // Tried in turn: a builtin type, a listed type under the identifier-safe form of the text,
      // and for bracketed text the text itself. Only types listed so far can be found.
      TDSTypeBase* type = FindBuiltinType(value);
      if (!type) type = FindSerialType(IdentifierSafeName(value));
      if (!type && value.find('[') != std::string::npos) type = FindSerialType(value);
      // A member of the record's own type (also through other types), nesting beyond the limit,
      // or a record beyond the size limit would make the layout and the walk recurse without end.
      const bool refused = !type || Nesting(type, record) + 1 > kMaxTypeNesting ||
                           size + int64_t(type->GetSize()) > kMaxTypeSize;
      // A member type nesting 63 deep is accepted (63 + 1 = 64), one of 64 is refused. Likewise a
      // record holding 268,435,450 bytes takes a 4-byte member but not an 8-byte one.
      TDSVariable* added = refused ? nullptr : record->AddParameter(m->Name(), 0, 0, 0, 0, type);
      if (!added) {
        LogError("LoadSerialTypeClassFromStruct() - failed to create member of class: " + line);
        complete = false;
        continue;
      }
      size += type->GetSize();
      if (!type->IsPrepared()) complete = false;
    }
    // A record with a refused member or an unprepared member type is left to PrepareSerialTypes,
    // which runs once the entries have been read.
    if (complete && !record->IsPrepared()) record->Prepare();
  }
  PrepareSerialTypes();
}

void TXDMScript::PrepareSerialTypes() {
  if (!FSerialTypes) return;
  for (int32_t i = FSerialTypes->GetTypeCount(); i-- > 0;) {
    TDSTypeBase* t = FSerialTypes->GetType(i);
    if (!t->IsPrepared()) t->Prepare();
  }
}

// ---- The script-globals section ----

void TXDMScript::WriteSerializedVariables(TStream& AStream) {
  // Gathered first because the count precedes the records and must leave out names that have no
  // variable.
  std::vector<TDSVariable*> vars;
  for (const std::string& name : FSerializedNames)
    if (TDSVariable* v = FindVariable(name)) vars.push_back(v);
  WriteInt(AStream, int32_t(vars.size()));
  for (TDSVariable* v : vars) {
    TDSTypeBase* t = v->DataType;
    const TGuestAddr address = TGuestAddr(v->Address);
    WriteText(AStream, v->Name());
    WriteText(AStream, t->Name());
    const int32_t index = IsSerialCategory(t) && FSerialTypes ? FSerialTypes->Types().IndexOf(t) : -1;
    WriteInt(AStream, index < 0 ? -2 : index);
    WriteInt(AStream, int32_t(t->GetSize()));
    // A separate sizing walk runs before the value is written, so that the reader can find the
    // next record without understanding this one. A string "abc" takes 4 + 3 = 7 bytes.
    WriteInt(AStream, GetStreamSizeTypeBase(t, address, true, 0, v->Name()));
    SaveStreamTypeBase(AStream, t, address, v->Name(), 0, true);
  }
}

void TXDMScript::WriteScriptGlobals(TStream& AStream) {
  GetSerialTypes();
  ClearSerialTypes();
  SerializedToSerialTypes(false);
  const int32_t args = MachineLibraryToSerialTypes(false);
  int32_t serialized = 0;
  // Uses the same test as WriteSerializedVariables, so this count agrees with the records written
  // there.
  for (const std::string& name : FSerializedNames)
    if (FindVariable(name)) ++serialized;
  WriteInt(AStream, SerialTypeCount());
  WriteInt(AStream, args);
  WriteInt(AStream, serialized);
  // The load hook runs at the same place, right after the three counts, so whatever this hook
  // writes must be consumed there for the rest to line up.
  CallHook(hkSerialBefore, AStream);
  if (SerialTypeCount() > 0) {
    TKVRParserEx doc;
    SaveSerialToParser(doc.AddSection(nullptr, kSerialTypesSection), false);
    doc.SaveToBinaryStream(AStream);
  }
  if (args > 0)
    if (TXScriptStateMachineLibrary* library = GetStateMachineLibrary()) library->SaveSerialsToStream(AStream);
  if (serialized > 0) WriteSerializedVariables(AStream);
  CallHook(hkSerialAfter, AStream);
  // The list referred to the framework's live types; they may go with the next compile.
  ClearSerialTypes();
}

void TXDMScript::ReadSerializedVariables(TStream& AStream) {
  static const std::string kPrefix = "LoadSerializedFromBinStream() - ";
  const int32_t count = ReadInt(AStream);
  // Two string lengths and three integers make 20 bytes even with empty texts, so a count of 1,000
  // needs at least 20,000 bytes remaining.
  Need(AStream, int64_t(count) * 20);  // each record takes at least five integers
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = ReadText(AStream);
    const std::string typeName = ReadText(AStream);
    const int32_t typeIndex = ReadInt(AStream);
    const int32_t typeSize = ReadInt(AStream);
    const int32_t streamSize = ReadInt(AStream);
    Need(AStream, streamSize);
    TRecordStream record(AStream, streamSize);
    TDSVariable* v = FindVariable(name);
    TDSTypeBase* stored = nullptr;
    if (!v) {
      LogError(kPrefix + "unknown serialized variable: " + name + "=" + typeName);
    } else {
      TDSTypeBase* t = v->DataType;
      // -2 looks the name up among the builtin types. Otherwise the index is tried first and
      // accepted only if its category matches the variable's; failing that, the name is searched
      // in the rebuilt list.
      if (typeIndex == -2) stored = FindBuiltinType(typeName);
      else if (TDSTypeBase* s = GetSerialType(typeIndex); s && s->Category == t->Category) stored = s;
      else stored = FindSerialType(typeName);
      // The size written with the value guards against a type rebuilt differently, for instance 8
      // bytes instead of 12 after a member was refused; reading by that layout would misplace the
      // data.
      if (!stored || int32_t(stored->GetSize()) != typeSize) {
        LogError(kPrefix + "serialized type not found: " + name + "=" + typeName);
      } else if (IsSameTypeBase(stored, t, false)) {
        LoadStreamTypeBase(record, t, TGuestAddr(v->Address), name, 0, true);
      } else if (stored->Category == t->Category) {
        // Record members are matched by name: if width and height were saved and the record now
        // has height and depth, height is read, width is skipped and depth keeps its value.
        MergeStreamTypeBase(record, stored, false, true, 0, name, TGuestAddr(v->Address), t);
      } else {
        LogError(kPrefix + "invalid serialized type: " + name + "=" + typeName);
      }
    }
    // Realigns the stream whichever branch ran, including those that read nothing and a serial
    // procedure that read less than was stored.
    AStream.Seek(record.End(), soBeginning);
  }
}

void TXDMScript::ReadScriptGlobals(TStream& AStream) {
  GetSerialTypes();
  ClearSerialTypes();
  SerialTypesCount = ReadInt(AStream);
  SerialArgsCount = ReadInt(AStream);
  SerializedCount = ReadInt(AStream);
  CallHook(hkUnserialBefore, AStream);
  if (SerialTypesCount > 0) {
    TKVRParserEx doc;
    // A failure here must end the load, since the parts that follow have no known starting point.
    if (!doc.LoadFromBinaryStream(AStream)) throw EReadError("Stream read error (script globals types)");
    for (TKVRParserStruct* section : doc.Sections()) LoadSerialFromParser(section, false);
  }
  if (SerialArgsCount > 0)
    if (TXScriptStateMachineLibrary* library = GetStateMachineLibrary()) library->LoadSerialsFromStream(AStream);
  if (SerializedCount > 0) ReadSerializedVariables(AStream);
  // Unlike after a save, the list is kept: post entries recorded during merging point to the
  // rebuilt types until UnserialFinal runs them.
  CallHook(hkUnserialAfter, AStream);
}

void TXDMScript::SerialFinal(TStream& AStream) { CallHook(hkSerialFinal, AStream); }

void TXDMScript::UnserialFinal(TStream& AStream) {
  // Runs the post procedures queued while records were read, ahead of the final hook. The queues
  // are emptied in the process, so a second call does not repeat them.
  RunPostProcs();
  CallHook(hkUnserialFinal, AStream);
}

}  // namespace kvr
