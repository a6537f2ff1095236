// Symbol model of the script compiler.
//
// Every named thing of the script language (unit, type, function, variable, constant, label,
// compiled program and nested block) is a TDSBaseObject. Symbols form a tree of scopes: each has
// one owner, which keeps it in the list for its kind and frees it; a symbol being destroyed tells
// its owner, which takes it out of its lists. Names compare without regard to ASCII case; lists
// are searched from their last item to their first, so of two symbols of one name in one list
// the later one wins. Lists index names in a hash, so scopes with thousands of natives stay fast.
//
// Addresses (TDSAddress) are guest addresses of the execution layer (native gates, static storage,
// code entries), offsets of record fields, or signed frame offsets.
//
// The symbols implement IX64Symbol, the view the x86 back end has of them; kinds (sk...), type
// categories (tc...) and the lower flag bits (sf...) are the ones declared there.
#pragma once

#include "core/rtl/RtlStrings.h"
#include "script/compiler/x64_Symbol.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kvr {

using TDSAddress = int64_t;

// A constant's value: empty, 32-bit integer, floating number, boolean or text.
using TDSValue = std::variant<std::monostate, int32_t, double, bool, std::string>;

// The value as text: integers in decimal, floats in the general 15-digit form, booleans as
// "True"/"False", the empty value as "".
std::string DSValueToText(const TDSValue& value);

// Symbol flag bits beyond those of x64_Symbol.h (sfCodeReset .. sfMethod).
enum : uint32_t {
  sfPublic = 0x1000,
  sfProtected = 0x2000,
  sfPrivate = 0x4000,
  sfDestroying = 0x8000,
  sfRangeChecks = 0x10000,
};

// A Find with kind skAny accepts symbols of any kind.
inline constexpr uint8_t skAny = skPlain;

// Function kinds.
enum : uint8_t {
  dsfkFunction = 1,
  dsfkProcedure = 2,
  dsfkConstructor = 3,
  dsfkDestructor = 4,
};

class TDSBaseObject;
class TDSTypeBase;
class TDSCompiler;

// Hash of a name folded to ASCII lower case: names that SameText takes as equal hash equally.
size_t DSNameHash(std::string_view name);

// A list of symbols. Items whose Owner is the list's owner type are freed by Clear and by the
// list's destructor; other (foreign) items are only dropped. Lists beyond a few items keep a
// hash index of names; lookups return the last matching item.
class TDSBaseObjectList {
public:
  explicit TDSBaseObjectList(TDSBaseObject* ownerType, bool freeOwned = true);
  ~TDSBaseObjectList();
  TDSBaseObjectList(const TDSBaseObjectList&) = delete;
  TDSBaseObjectList& operator=(const TDSBaseObjectList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TDSBaseObject* Items(int32_t index) const; // nil out of range
  void Add(TDSBaseObject* item);
  bool Remove(TDSBaseObject* item); // takes the last occurrence out without freeing it
  int32_t IndexOf(const TDSBaseObject* item) const;
  int32_t IndexOfName(std::string_view name) const; // last item of that name, -1 if none
  TDSBaseObject* FindByName(std::string_view name) const;
  void Clear();

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  struct NameHash {
    size_t operator()(std::string_view s) const { return DSNameHash(s); }
  };
  struct NameEq {
    bool operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }
  };
  // Bucket keys view the name of the bucket's first symbol.
  using Index = std::unordered_map<std::string_view, std::vector<TDSBaseObject*>, NameHash, NameEq>;
  static constexpr size_t kIndexThreshold = 8;

  void IndexAdd(TDSBaseObject* item);
  void IndexRemove(TDSBaseObject* item);

  TDSBaseObject* FOwnerType;
  bool FFreeOwned;
  std::vector<TDSBaseObject*> FItems;
  std::unique_ptr<Index> FIndex;
};

class TDSBaseObject : public IX64Symbol {
public:
  // Without a name the symbol is named "unnamed" and a number unique to the object.
  TDSBaseObject(std::string_view name, TDSBaseObject* owner, uint32_t flags);
  // Sets sfDestroying and tells the owner (operation 0), which takes it out of its lists.
  ~TDSBaseObject() override;
  TDSBaseObject(const TDSBaseObject&) = delete;
  TDSBaseObject& operator=(const TDSBaseObject&) = delete;

  const std::string& Name() const { return FName; }
  TDSBaseObject* Owner() const { return FOwner; }
  void SetOwner(TDSBaseObject* owner) { FOwner = owner; }

  int32_t Indirection = 0;
  uint32_t Flags = 0;
  TDSAddress Address = 0;

  // Virtual operations.
  virtual void Error(std::string_view format, std::string_view text1, std::string_view text2);
  int32_t GetLevel() const override;
  uint32_t GetSize() const override;
  virtual void Notification(int32_t operation, TDSBaseObject* symbol);
  bool BindAddress(TDSAddress address) override;
  uint8_t GetKind() const override { return skPlain; }
  virtual std::string GetDeclarationText() const { return {}; }
  void Prepare() override;
  virtual TDSBaseObject* Find(std::string_view name, uint8_t kind, bool localOnly);

  // The back end's view.
  std::string GetName() const override { return FName; }
  uint32_t GetFlags() const override { return Flags; }
  int32_t GetIndirection() const override { return Indirection; }
  TDSAddress GetAddress() const override { return Address; }

  // Lookups from this scope outwards.
  TDSBaseObject* FindSymbol(std::string_view name) { return Find(name, skAny, false); }
  class TDSFunction* FindFunction(std::string_view name);
  class TDSConstant* FindConstant(std::string_view name);
  TDSTypeBase* FindType(std::string_view name);
  class TDSVariable* FindVariable(std::string_view name);
  TDSBaseObject* FindLocal(std::string_view name) { return Find(name, skAny, true); }
  class TDSFunction* FindLocalFunction(std::string_view name);

  bool IsDestroying() const { return (Flags & sfDestroying) != 0; }
  bool IsPrepared() const { return (Flags & sfPrepared) != 0; }

private:
  std::string FName;
  TDSBaseObject* FOwner;
};

class TDSBaseDataObject : public TDSBaseObject {
public:
  TDSBaseDataObject(std::string_view name, TDSBaseObject* owner, uint32_t flags, TDSTypeBase* dataType);
  uint32_t GetSize() const override;
  std::string GetDeclarationText() const override;
  void Prepare() override;
  IX64Symbol* GetDataType() const override;

  TDSTypeBase* DataType = nullptr;
};

class TDSConstant : public TDSBaseDataObject {
public:
  TDSConstant(std::string_view name, TDSBaseObject* owner, uint32_t flags, TDSTypeBase* dataType,
              const TDSValue& value);
  uint8_t GetKind() const override { return skConstant; }
  std::string GetDeclarationText() const override;

  // Stores a value by the category of DataType: integers keep the (rounded) 32-bit value with
  // AsFloat and AsBoolean derived from it; floats keep the number with AsInteger rounded to the
  // nearest (ties to even); booleans whether the value is true; other categories the text and the
  // value only. Returns false, leaving the constant unchanged, when the value cannot be converted.
  bool SetValue(const TDSValue& value);

  // Storage of the value as the code generator reads it.
  const void* ValueAddress() const;
  uint32_t ValueWord() const override;

  int32_t AsInteger() const { return FAsInteger; }
  uint8_t AsBoolean() const { return FAsBoolean; }
  float AsFloat() const override { return FAsFloat; }

  std::string ValueText;
  TDSValue Value;

private:
  int32_t FAsInteger = 0;
  uint8_t FAsBoolean = 0;
  float FAsFloat = 0;
};

class TDSVariable : public TDSBaseDataObject {
public:
  TDSVariable(std::string_view name, TDSBaseObject* owner, uint32_t flags, TDSTypeBase* dataType,
              int32_t indirection = 0, int32_t column = 0, int32_t line = 0);
  uint8_t GetKind() const override { return skVariable; }
  std::string GetDeclarationText() const override;

  int32_t Column = 0;
  int32_t Line = 0;
};

class TDSTypeBase : public TDSBaseObject {
public:
  TDSTypeBase(std::string_view name, TDSBaseObject* owner, uint32_t flags, uint8_t category = tcNone,
              uint8_t isSigned = 0, int32_t size = 0);
  ~TDSTypeBase() override;

  uint8_t GetKind() const override { return skType; }
  uint32_t GetSize() const override;
  std::string GetDeclarationText() const override { return Name(); }
  uint8_t GetCategory() const override { return Category; }
  bool GetSigned() const override { return Signed != 0; }
  void Notification(int32_t operation, TDSBaseObject* symbol) override;
  void Prepare() override;
  TDSBaseObject* Find(std::string_view name, uint8_t kind, bool localOnly) override;
  virtual bool IsAssignable(const TDSTypeBase* source) const;

  void AddFunction(TDSBaseObject* f) { FFunctions.Add(f); }
  void AddMethod(TDSBaseObject* f) { FMethods.Add(f); }
  void AddConstant(TDSBaseObject* c) { FConstants.Add(c); }
  void AddType(TDSBaseObject* t) { FTypes.Add(t); }
  bool RemoveFunction(TDSBaseObject* f) { return FFunctions.Remove(f); }
  bool RemoveMethod(TDSBaseObject* f) { return FMethods.Remove(f); }
  bool RemoveConstant(TDSBaseObject* c) { return FConstants.Remove(c); }
  bool RemoveType(TDSBaseObject* t) { return FTypes.Remove(t); }
  int32_t GetFunctionCount() const { return FFunctions.Count(); }
  int32_t GetMethodCount() const { return FMethods.Count(); }
  int32_t GetConstantCount() const { return FConstants.Count(); }
  int32_t GetTypeCount() const { return FTypes.Count(); }
  class TDSFunction* GetFunction(int32_t i) const;
  class TDSFunction* GetMethod(int32_t i) const;
  TDSConstant* GetConstant(int32_t i) const;
  TDSTypeBase* GetType(int32_t i) const;
  void ClearFunctions() { FFunctions.Clear(); }
  void ClearMethods() { FMethods.Clear(); }
  void ClearConstants() { FConstants.Clear(); }
  void ClearTypes() { FTypes.Clear(); }
  const TDSBaseObjectList& Functions() const { return FFunctions; }
  const TDSBaseObjectList& Methods() const { return FMethods; }
  const TDSBaseObjectList& Constants() const { return FConstants; }
  const TDSBaseObjectList& Types() const { return FTypes; }

  class TDSFunction* FindConstructor(std::string_view name) const;
  class TDSFunction* FindDestructorNamed(std::string_view name) const;
  class TDSFunction* FindDestructor() const; // the last declared destructor
  class TDSFunction* FindConstructorOfType() const;

  uint8_t Category = tcNone;
  uint8_t Signed = 0;
  int32_t Size = 0;

protected:
  TDSBaseObjectList FFunctions, FMethods, FConstants, FTypes;
};

class TDSLabel : public TDSTypeBase {
public:
  TDSLabel(std::string_view name, TDSBaseObject* owner, uint32_t flags);
  uint8_t GetKind() const override { return skLabel; }
  std::string GetDeclarationText() const override { return "Label " + Name(); }
  bool MarkPlaced() override;

  uint8_t Placed = 0;
};

// A function or procedure. Natives carry the opaque signature descriptor they were registered
// with (see TDSUnit::CreateFunction).
struct TDSNativeSignature;

class TDSFunction : public TDSLabel {
public:
  TDSFunction(std::string_view name, uint8_t functionKind, TDSTypeBase* resultType,
              TDSBaseObject* owner, uint32_t flags);
  ~TDSFunction() override;

  uint8_t GetKind() const override { return skFunction; }
  std::string GetDeclarationText() const override;
  void Notification(int32_t operation, TDSBaseObject* symbol) override;
  void Prepare() override;
  TDSBaseObject* Find(std::string_view name, uint8_t kind, bool localOnly) override;
  bool IsAssignable(const TDSTypeBase* source) const override;
  IX64Symbol* GetResultType() const override { return ResultType; }
  // Adds a parameter: refused (nil) when prepared, without type or for a name among the
  // parameters. The parameter gets the given flags plus frame storage (0x400); a by-reference
  // parameter's indirection is one higher than given.
  virtual class TDSVariable* AddParameter(std::string_view name, uint32_t flags, int32_t column,
                                          int32_t line, int32_t indirection, TDSTypeBase* type);

  int32_t GetParamCount() const { return FParams.Count(); }
  class TDSVariable* GetParam(int32_t i) const;
  const TDSBaseObjectList& Params() const { return FParams; }

  TDSTypeBase* ResultType = nullptr;
  uint8_t FunctionKind = dsfkProcedure;
  const TDSNativeSignature* NativeSignature = nullptr;

protected:
  TDSBaseObjectList FParams;
};

// Base of records and classes, programs and program blocks: symbols that hold code and own
// variables (fields or locals).
class TDSTypeCompileBase : public TDSFunction {
public:
  TDSTypeCompileBase(std::string_view name, uint8_t functionKind, TDSTypeBase* resultType,
                     TDSBaseObject* owner, uint32_t flags);
  ~TDSTypeCompileBase() override;

  void Notification(int32_t operation, TDSBaseObject* symbol) override;
  TDSBaseObject* Find(std::string_view name, uint8_t kind, bool localOnly) override;
  bool IsAssignable(const TDSTypeBase* source) const override;

  virtual bool RemoveVariable(TDSBaseObject* variable);
  virtual void AddVariable(TDSBaseObject* variable);
  virtual TDSConstant* CreateConstant(std::string_view name, uint32_t flags, const TDSValue& value,
                                      TDSTypeBase* type);
  virtual TDSTypeBase* CreateArrayType(std::string_view name, uint32_t flags, TDSTypeBase* elementType,
                                       int32_t high, int32_t low);
  virtual TDSTypeBase* CreateClassType(std::string_view name, uint32_t flags, int32_t reserved,
                                       uint8_t packing);
  virtual TDSFunction* CreateFunction(std::string_view name, TDSTypeBase* resultType, uint8_t functionKind);
  virtual bool BeginCompile(TDSCompiler* state, std::string_view sourceText);
  virtual void EndCompile();
  virtual void ResetCode();
  virtual void SetCode(TDSAddress code, uint32_t size, bool executable, uint32_t previousProtection);

  int32_t GetVariableCount() const { return FVariables.Count(); }
  class TDSVariable* GetVariable(int32_t i) const;
  const TDSBaseObjectList& Variables() const { return FVariables; }

  std::string SourceText;
  TDSCompiler* CompileInfo = nullptr;
  TDSAddress Code = 0;
  uint32_t CodeSize = 0;
  bool CodeExecutable = false;
  uint32_t CodeProtection = 0;

protected:
  // Releases a code block handed to SetCode. The code-holding classes of the back end override
  // it (and release their code in their own destructor, where this hook no longer dispatches).
  virtual void ReleaseCode(TDSAddress code, uint32_t size);
  // Member creation shared by records and program blocks (owned by this symbol): refused (nil)
  // when prepared, for a missing type, or for a name this scope holds (FindLocal, built-in type
  // names included); array types are shared by shape.
  TDSConstant* MakeConstant(std::string_view name, uint32_t flags, const TDSValue& value, TDSTypeBase* type);
  TDSTypeBase* MakeArrayType(std::string_view name, uint32_t flags, TDSTypeBase* elementType, int32_t high,
                             int32_t low);
  TDSTypeBase* MakeClassType(std::string_view name, uint32_t flags, uint8_t packing);

  TDSBaseObjectList FVariables;
};

// Predicates beyond those of x64_Symbol.h (nil is never a match): types of a category, and data
// objects whose type has that category.
bool IsCompiledType(const IX64Symbol* s);
bool IsPointerType(const IX64Symbol* s);
bool IsIntegerType(const IX64Symbol* s);
bool IsNumericType(const IX64Symbol* s);
bool IsFloatType(const IX64Symbol* s);
bool IsStringType(const IX64Symbol* s);
bool IsBooleanType(const IX64Symbol* s);
bool IsArrayType(const IX64Symbol* s);
bool IsRecordType(const IX64Symbol* s);
bool IsNumericValue(const IX64Symbol* s);
bool IsStringValue(const IX64Symbol* s);
bool IsBooleanValue(const IX64Symbol* s);
bool IsArrayValue(const IX64Symbol* s);
bool IsRecordValue(const IX64Symbol* s);

// The ten built-in types, created on first use (before any thread runs) and never freed before
// the process ends.
TDSTypeBase* DSPointerType();
TDSTypeBase* DSBooleanType();
TDSTypeBase* DSCharType();
TDSTypeBase* DSByteType();
TDSTypeBase* DSSmallintType();
TDSTypeBase* DSWordType();
TDSTypeBase* DSIntegerType();
TDSTypeBase* DSLongwordType();
TDSTypeBase* DSFloatType();
class TDSTypeString* DSStringType();
// By name (ASCII case ignored), nil when no built-in type has it.
TDSTypeBase* FindBuiltinType(std::string_view name);
TDSTypeBase* GetBuiltinTypeFor(uint8_t category, int32_t size, bool isSigned);

// Factory of method programs for records and classes (TDSTypeClass::CreateFunction). The back
// end installs the one that makes its program class; until then methods are plain
// TDSTypeCompileBase symbols. Returns the previous factory.
using TDSMethodFactory = TDSTypeCompileBase* (*)(std::string_view name, uint8_t functionKind,
                                                 TDSTypeBase* resultType, TDSTypeBase* owner,
                                                 uint32_t flags);
TDSMethodFactory SetMethodFactory(TDSMethodFactory factory);
TDSMethodFactory GetMethodFactory();

} // namespace kvr
