// The values of global script variables as text: into and out of structured-text nodes (profiles,
// documents, the editor's watch windows) and a state machine's variable store, the address of a
// global or of a member of a global record, and the manager's constants as text.
#include <algorithm>

#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/logic/XStateMachineStack.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDMScriptValues.h"

namespace kvr {

using namespace value_walk;

namespace {

// An integer of the integer family (or a pointer) read with its type's size: 1-byte values
// unsigned, 2- and 4-byte values signed.
int32_t ReadSized(TGuestAddr AAddress, uint32_t ASize) {
  switch (ASize) {
    case 1: return Mem().Read<uint8_t>(AAddress);
    case 2: return Mem().Read<int16_t>(AAddress);
    default: return Mem().Read<int32_t>(AAddress);
  }
}
// Stores the low bytes of the value that fit the type's size.
void WriteSized(TGuestAddr AAddress, uint32_t ASize, int32_t AValue) {
  switch (ASize) {
    case 1: Mem().Write<uint8_t>(AAddress, uint8_t(AValue)); return;
    case 2: Mem().Write<int16_t>(AAddress, int16_t(AValue)); return;
    default: Mem().Write<int32_t>(AAddress, AValue); return;
  }
}

std::string StringAt(TGuestAddr AAddress) { return GuestStrings::Text(Mem(), Mem().Read<TGuestAddr>(AAddress)); }
void SetStringAt(TGuestAddr AAddress, std::string_view AText) { TKVRStringVar(Mem(), AAddress).Set(AText); }

// The text of a scalar value (categories 1 to 5) in a variable store: decimal integers, floats in
// the general format with "." as the decimal point (so that they read back whatever the user's
// separator is), strings as they are, booleans as -1 and 0. False for arrays and records.
bool StackText(const TDSTypeBase* AType, TGuestAddr AAddress, std::string& AText) {
  switch (AType->Category) {
    case tcPointer: case tcInteger: AText = IntToStr(ReadSized(AAddress, AType->GetSize())); return true;
    case tcFloat: AText = FloatToStr(Mem().Read<float>(AAddress), InvariantFormatSettings()); return true;
    case tcString: AText = StringAt(AAddress); return true;
    case tcBoolean: AText = BoolToStr(Mem().Read<uint8_t>(AAddress) != 0); return true;
    default: return false;
  }
}

// Sets a scalar value from a variable store's text; a text that is not a number (or, for booleans,
// no boolean text) keeps the current value.
void SetFromStackText(const TDSTypeBase* AType, TGuestAddr AAddress, const std::string& AText) {
  switch (AType->Category) {
    case tcPointer: case tcInteger: {
      int32_t v = 0;
      if (TryStrToInt(AText, v)) WriteSized(AAddress, AType->GetSize(), v);
      return;
    }
    case tcFloat: {
      float v = 0;
      if (TryStrToFloat(AText, v, InvariantFormatSettings())) Mem().Write<float>(AAddress, v);
      return;
    }
    case tcString: SetStringAt(AAddress, AText); return;
    case tcBoolean: {
      bool v = false;
      if (TryStrToBool(AText, v)) Mem().Write<uint8_t>(AAddress, v ? 1 : 0);
      return;
    }
    default: return;
  }
}

// A node's own text as a string value: a node that never received a value holds none.
std::string NodeText(const TKVRParserStruct* ANode) { return ANode->HasValue() ? ANode->Value() : std::string(); }

void WriteValue(TKVRParserStruct* ANode, const std::string& AName, bool ACreateChild, bool AExpandArrays,
                TGuestAddr AAddress, TDSTypeBase* AType, int ADepth) {
  if (!ANode || !AType || !AAddress || ADepth > kMaxDepth) return;
  TKVRParserStruct* node = ACreateChild ? ANode->ForceChild(AName) : ANode;
  switch (AType->Category) {
    case tcPointer: case tcInteger: node->SetAsInteger(ReadSized(AAddress, AType->GetSize())); return;
    case tcFloat: node->SetAsSingle(Mem().Read<float>(AAddress)); return;
    case tcString: node->SetValue(StringAt(AAddress)); return;
    case tcBoolean: node->SetAsBoolean(Mem().Read<uint8_t>(AAddress) != 0); return;
    case tcArray: {
      TDSTypeArray* a = AsArray(AType);
      if (!a || !a->ElementType) return;
      if (!AExpandArrays) {
        node->SetValue(a->GetDeclarationText());
        return;
      }
      const uint32_t es = a->ElementType->GetSize();
      for (int32_t i = 0; i < a->Count(); ++i)
        WriteValue(node, "*", true, AExpandArrays, AAddress + uint32_t(i) * es, a->ElementType, ADepth + 1);
      return;
    }
    case tcRecord: {
      TDSTypeClass* r = AsRecord(AType);
      if (!r) return;
      for (int32_t i = 0; i < r->GetVariableCount(); ++i) {
        TDSVariable* m = Member(r, i);
        WriteValue(node, m->Name(), true, AExpandArrays, AAddress + uint32_t(m->Address), m->DataType, ADepth + 1);
      }
      return;
    }
    default: return;
  }
}

void ReadValue(const TKVRParserStruct* ANode, TDSTypeBase* AType, TGuestAddr AAddress, int ADepth) {
  if (!ANode || !AType || !AAddress || ADepth > kMaxDepth) return;
  switch (AType->Category) {
    case tcPointer: case tcInteger: WriteSized(AAddress, AType->GetSize(), ANode->GetAsInteger()); return;
    case tcFloat: Mem().Write<float>(AAddress, ANode->GetAsSingle()); return;
    case tcString: SetStringAt(AAddress, NodeText(ANode)); return;
    case tcBoolean: Mem().Write<uint8_t>(AAddress, ANode->GetAsBoolean() ? 1 : 0); return;
    case tcArray: {
      TDSTypeArray* a = AsArray(AType);
      if (!a || !a->ElementType) return;
      const uint32_t es = a->ElementType->GetSize();
      const int32_t n = std::min(ANode->GetCount(), a->Count());
      for (int32_t i = 0; i < n; ++i) ReadValue(ANode->GetChild(i), a->ElementType, AAddress + uint32_t(i) * es, ADepth + 1);
      return;
    }
    case tcRecord: {
      TDSTypeClass* r = AsRecord(AType);
      if (!r) return;
      for (const TKVRParserStruct* child : ANode->Children())
        if (TDSVariable* m = MemberByName(r, child->Name()))
          ReadValue(child, m->DataType, AAddress + uint32_t(m->Address), ADepth + 1);
      return;
    }
    default: return;
  }
}

}  // namespace

TDSVariable* TXDMScript::GlobalVariable(std::string_view AName) const {
  return dynamic_cast<TDSVariable*>(Variables().FindByName(AName));
}

void TXDMScript::WriteValueToParser(TKVRParserStruct* ANode, const std::string& AName, bool ACreateChild,
                                    bool AExpandArrays, TGuestAddr AAddress, TDSTypeBase* AType) {
  WriteValue(ANode, AName, ACreateChild, AExpandArrays, AAddress, AType, 0);
}

void TXDMScript::ReadValueFromParser(const TKVRParserStruct* ANode, TDSTypeBase* AType, TGuestAddr AAddress) {
  ReadValue(ANode, AType, AAddress, 0);
}

void TXDMScript::GlobalVariablesSaveToParser(TKVRParserStruct* ANode, const std::string& AName, bool ACreateChild,
                                             bool AExcludePrivate, bool AExpandArrays) {
  if (!ANode) return;
  for (int32_t i = 0; i < GetVariableCount(); ++i) {
    TDSVariable* v = GetVariable(i);
    if (!AName.empty() && !SameText(v->Name(), AName)) continue;
    if (AExcludePrivate && IsPrivateName(v->Name())) continue;
    WriteValueToParser(ANode, v->Name(), ACreateChild, AExpandArrays, TGuestAddr(v->Address), v->DataType);
  }
}

void TXDMScript::GlobalVariablesLoadFromParser(const TKVRParserStruct* ANode, const std::string& AName, bool AFindKey,
                                               bool AExcludePrivate) {
  if (!ANode) return;
  auto load = [&](const TKVRParserStruct* ASource, std::string_view AVariable) {
    TDSVariable* v = GlobalVariable(AVariable);
    if (!ASource || !v || (AExcludePrivate && IsPrivateName(v->Name()))) return;
    ReadValueFromParser(ASource, v->DataType, TGuestAddr(v->Address));
  };
  if (!AName.empty()) {
    load(AFindKey ? ANode->FindChild(AName) : ANode, AName);
    return;
  }
  for (const TKVRParserStruct* child : ANode->Children()) load(child, child->Name());
}

namespace {
// The members of the record variable of that name, or with an empty name the manager's global
// variables: each with its address. Empty when the name names no record variable.
std::vector<std::pair<TDSVariable*, TGuestAddr>> StackTargets(const TXDMScript& AManager, const std::string& ARecord) {
  std::vector<std::pair<TDSVariable*, TGuestAddr>> targets;
  if (ARecord.empty()) {
    for (int32_t i = 0; i < AManager.GetVariableCount(); ++i)
      targets.emplace_back(AManager.GetVariable(i), TGuestAddr(AManager.GetVariable(i)->Address));
    return targets;
  }
  TDSVariable* v = AManager.GlobalVariable(ARecord);
  TDSTypeClass* r = v ? AsRecord(v->DataType) : nullptr;
  if (!r) return targets;
  for (int32_t i = 0; i < r->GetVariableCount(); ++i)
    targets.emplace_back(Member(r, i), TGuestAddr(v->Address) + uint32_t(Member(r, i)->Address));
  return targets;
}
}  // namespace

void TXDMScript::GlobalVariablesLoadFromStack(const TXStateMachineStack* AStack, const std::string& ARecord,
                                              const std::string& AKey) {
  if (!AStack) return;
  const auto targets = StackTargets(*this, ARecord);
  auto apply = [&](const TXStateMachineStackItem& AItem) {
    for (const auto& [v, address] : targets)
      if (SameText(v->Name(), AItem.Name) && v->DataType) {
        SetFromStackText(v->DataType, address, AItem.Value);
        return;
      }
  };
  if (!AKey.empty()) {
    const int32_t i = AStack->IndexOfKey(AKey);
    if (i >= 0) apply(AStack->Items()[size_t(i)]);
    return;
  }
  for (const TXStateMachineStackItem& item : AStack->Items()) apply(item);
}

void TXDMScript::GlobalVariablesSaveToStack(TXStateMachineStack* AStack, const std::string& ARecord,
                                            const std::string& AKey) {
  if (!AStack) return;
  std::string text;
  for (const auto& [v, address] : StackTargets(*this, ARecord)) {
    if (!AKey.empty() && !SameText(v->Name(), AKey)) continue;
    if (v->DataType && StackText(v->DataType, address, text)) AStack->SetValue(v->Name(), text);
  }
}

int32_t TXDMScript::GetGlobalAddress(const std::string& ARecord, const std::string& AName) const {
  if (ARecord.empty()) {
    TDSVariable* v = AName.empty() ? (GetVariableCount() > 0 ? GetVariable(0) : nullptr) : GlobalVariable(AName);
    return v ? int32_t(v->Address) : 0;
  }
  TDSVariable* v = GlobalVariable(ARecord);
  TDSTypeClass* r = v ? AsRecord(v->DataType) : nullptr;
  if (!r) return 0;
  TDSVariable* m = AName.empty() ? (r->GetVariableCount() > 0 ? Member(r, 0) : nullptr) : MemberByName(r, AName);
  return m ? int32_t(uint32_t(v->Address) + uint32_t(m->Address)) : 0;
}

void TXDMScript::ConstantsToParser(TKVRParserStruct* ANode, const std::string& AName) const {
  if (!ANode) return;
  for (int32_t i = 0; i < GetConstantCount(); ++i) {
    const TDSConstant* c = GetConstant(i);
    if (c && (AName.empty() || SameText(c->Name(), AName))) ANode->ForceChild(c->Name())->SetValue(c->ValueText);
  }
}

}  // namespace kvr
