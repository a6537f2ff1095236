// The compilation unit: the outermost scope, where the host registers natives, global variables,
// constants and types before scripts are compiled; and the readers shared with the parser:
// type syntax, parameter lists and constant expressions.
//
// Natives. CreateFunction reads a declaration text such as
//   "function ExtractFileName(const afile: String): String"
// and registers a TDSFunction bound to the native's entry. A native entry carries the guest gate
// address through which generated code calls the C++ routine, and an opaque descriptor of the
// routine's C++ signature that the execution layer defines (its marshalling descriptor). When the
// execution layer has installed a native check hook, every registration with a descriptor is
// checked against the declared parameters and result; a registration the hook rejects fails like
// one with a malformed text. The registered function keeps the descriptor in NativeSignature.
#pragma once

#include "script/compiler/DSSymbols.h"

#include <functional>

namespace kvr {

class TDSPasTokenizer;
class TDSTypeClass;

struct TDSNativeEntry {
  uint32_t GateAddress = 0;                      // guest address of the native's gate; 0: none
  const TDSNativeSignature* Signature = nullptr; // defined and owned by the execution layer
};

// Compares a native's C++ signature with the function read from its declaration text; true when
// they agree. Installed by the execution layer; returns the previous hook.
using TDSNativeCheckHook = std::function<bool(const TDSFunction& declared, const TDSNativeSignature* signature)>;
TDSNativeCheckHook SetNativeCheckHook(TDSNativeCheckHook hook);

// One declared name of a parameter or field list.
struct TDSVariableInfo {
  std::string Name;
  uint32_t Flags = 0; // sfByReference for "var", sfReadOnly for "const"
  TDSTypeBase* Type = nullptr;
  int32_t Reserved = 0;
  TDSValue DefaultValue;
  TDSTypeBase* DefaultType = nullptr;
  int32_t Column = 0;
  int32_t Line = 0;
};

// Terminators of ParseParameterList: keyword ids (bit = id) and token kinds (bit = kind).
struct TDSListTerminators {
  uint64_t Keywords = 0;
  uint32_t Kinds = 0;
  bool Stops(const TDSPasTokenizer& t) const;
};

class TDSUnit : public TDSTypeBase {
public:
  TDSUnit(std::string_view name, TDSBaseObject* owner, uint32_t flags);
  TDSUnit(std::string_view name, TDSBaseObject* owner); // flags 0x182
  ~TDSUnit() override;

  uint8_t GetKind() const override { return skUnit; }
  void Notification(int32_t operation, TDSBaseObject* symbol) override;
  void Prepare() override;
  TDSBaseObject* Find(std::string_view name, uint8_t kind, bool localOnly) override;

  virtual void AddVariable(TDSBaseObject* variable);
  // Registers a native from its declaration text; nil when the gate address is 0, the text does
  // not read, the name is taken (own lists or a built-in type) or the check hook rejects it.
  virtual TDSFunction* CreateFunction(std::string_view declaration, const TDSNativeEntry& entry);
  TDSFunction* CreateFunction(std::string_view declaration, uint32_t address) {
    return CreateFunction(declaration, TDSNativeEntry{address, nullptr});
  }
  virtual TDSConstant* CreateConstantFromText(std::string_view text);
  virtual TDSConstant* CreateConstant(std::string_view name, TDSTypeBase* type, const TDSValue& value);
  virtual TDSTypeBase* CreateArrayType(std::string_view name, int32_t low, TDSTypeBase* elementType, int32_t high);
  virtual TDSTypeClass* CreateClassType(std::string_view name, uint8_t packing, int32_t reserved1 = 0,
                                        int32_t reserved2 = 0);
  virtual TDSVariable* CreateVariable(std::string_view name, TDSTypeBase* type, int32_t indirection);
  virtual TDSVariable* CreateVariableAt(std::string_view name, TDSTypeBase* type, TDSAddress address);

  bool RemoveVariable(TDSBaseObject* variable) { return FVariables.Remove(variable); }
  int32_t IndexOfVariable(const TDSBaseObject* variable) const { return FVariables.IndexOf(variable); }
  TDSVariable* GetVariable(int32_t index) const;
  int32_t GetVariableCount() const { return FVariables.Count(); }
  const TDSBaseObjectList& Variables() const { return FVariables; }
  // Reads "name = expression" for an existing constant of that name and sets its value.
  bool SetConstantFromText(std::string_view text, TDSConstant* constant);

  // Readers shared with the parser; the scope is where names are looked up and arrays created.
  // ParseType: a type name, or "array [low..high] of element"; nil when it does not read.
  static TDSTypeBase* ParseType(TDSPasTokenizer& tokenizer, TDSBaseObject* scope, std::string_view name = {});
  static bool ParseParameterList(TDSPasTokenizer& tokenizer, TDSBaseObject* scope,
                                 const TDSListTerminators& terminators, std::vector<TDSVariableInfo>& list);
  // Evaluates a constant expression; on failure the value is an empty text and the type nil.
  static bool EvaluateConstExpression(TDSPasTokenizer& tokenizer, TDSBaseObject* scope, TDSValue& value,
                                      TDSTypeBase*& type);

protected:
  TDSBaseObjectList FVariables;
};

} // namespace kvr
