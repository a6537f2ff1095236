// Structured types of the script language: fixed-bound arrays, the built-in string type with its
// native members, and records/classes.
#pragma once

#include "script/compiler/DSSymbols.h"

namespace kvr {

class TDSTypeArray : public TDSTypeBase {
public:
  // Without a name the array is named by ArrayTypeName. Prepared at once when its element type is.
  TDSTypeArray(std::string_view name, TDSTypeBase* elementType, int32_t high, int32_t low,
               TDSBaseObject* owner, uint32_t flags);

  uint32_t GetSize() const override;
  std::string GetDeclarationText() const override;
  bool IsAssignable(const TDSTypeBase* source) const override { return source == this; }
  void Prepare() override;

  int32_t Count() const { return HighBound - LowBound + 1; }

  int32_t LowBound = 0;
  int32_t HighBound = 0;
  TDSTypeBase* ElementType = nullptr;
};

// Shape names, built from the outermost dimension inward after the innermost element type's
// name: ArrayTypeName gives "integer_10_" / "float_1dd5__3_", ArrayDisplayName "integer[10]" /
// "float[1..5][3]". The element type's own dimensions (if it is an array) follow the outer ones.
std::string ArrayTypeName(const TDSTypeBase* elementType, int32_t low, int32_t high);
std::string ArrayDisplayName(const TDSTypeBase* elementType, int32_t low, int32_t high);
std::string ArrayTypeName(const TDSTypeArray* array);
std::string ArrayDisplayName(const TDSTypeArray* array);
// Turns a display text into the identifier form: blanks removed, "," -> "__", "." -> "d",
// "[" and "]" -> "_".
std::string IdentifierSafeName(std::string_view display);

// The byte size of an array of this shape, or -1 when the element type is missing, the bounds are
// reversed or the size does not fit a signed 32-bit value.
int64_t ArrayByteSize(const TDSTypeBase* elementType, int32_t low, int32_t high);

// Finds in the scope's own Types list a type of the given name (or, without one, of the canonical
// shape name); an array of the same element type and bounds is returned itself, otherwise a new
// array type owned by the scope is added to its Types. Nil for a missing element type, reversed
// bounds or a size beyond 2 GiB.
TDSTypeArray* ShareArrayType(TDSTypeBase* scope, std::string_view name, uint32_t flags,
                             TDSTypeBase* elementType, int32_t low, int32_t high);

// The built-in string type. Its constructor registers the 20 native members; the execution layer
// binds each to its routine with BindAddress (see MemberName/Member).
class TDSTypeString : public TDSTypeBase {
public:
  static constexpr int kMemberCount = 20;

  TDSTypeString(TDSTypeBase* booleanType, TDSTypeBase* integerType, TDSTypeBase* charType,
                TDSTypeBase* floatType);

  // Member i in the fixed order "string" (the destructor), "add", "+", "set", ":=", "=", "<>",
  // "<", "<=", ">", ">=", "ToInt", "ToBool", "ToFloat", "FromInt", "FromBool", "FromFloat", "[]",
  // "length", "pos".
  static std::string_view MemberName(int index);
  TDSFunction* Member(int index) const;
  // A member by name (ASCII case ignored), the destructor included.
  TDSFunction* FindMember(std::string_view name) const;

private:
  TDSFunction* FMembers[kMemberCount] = {};
};

// Packing codes 1..7 stand for alignments 1, 2, 4, 8, 16, 32 and 64; anything else maps to 0.
int32_t PackingAlignment(int32_t code);
int32_t PackingCode(int32_t alignment);

// A record or class (the script keywords "record" and "class" both make one).
class TDSTypeClass : public TDSTypeCompileBase {
public:
  TDSTypeClass(std::string_view name, uint8_t packing, TDSBaseObject* owner, uint32_t flags);

  uint8_t GetKind() const override { return skType; }
  uint32_t GetSize() const override;
  std::string GetDeclarationText() const override { return "class " + Name(); }
  bool IsAssignable(const TDSTypeBase* source) const override { return source == this; }
  // Lays the fields out in declaration order without individual alignment; the size is their sum
  // rounded up to the packing alignment.
  void Prepare() override;

  // Adds a field (refused without type, when prepared or for a name the type holds).
  TDSVariable* AddParameter(std::string_view name, uint32_t flags, int32_t column, int32_t line,
                            int32_t indirection, TDSTypeBase* type) override;
  TDSConstant* CreateConstant(std::string_view name, uint32_t flags, const TDSValue& value,
                              TDSTypeBase* type) override;
  TDSTypeBase* CreateArrayType(std::string_view name, uint32_t flags, TDSTypeBase* elementType,
                               int32_t high, int32_t low) override;
  TDSTypeBase* CreateClassType(std::string_view name, uint32_t flags, int32_t reserved,
                               uint8_t packing) override;
  // Makes a method program (through the method factory) whose first parameter is "self" of this
  // type, by reference and read-only (flags 0x38). Constructors and destructors go to Methods.
  TDSFunction* CreateFunction(std::string_view name, TDSTypeBase* resultType, uint8_t functionKind) override;

  uint8_t Packing = 3;
  uint32_t MemberFlagsAdd = 0;
  uint32_t MemberFlagsClear = 0x5B2;
};

} // namespace kvr
