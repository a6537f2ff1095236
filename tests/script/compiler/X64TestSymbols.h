/*
 * Lets back-end tests build operands by hand instead of compiling a script to get them. TestSymbol
 * holds the state behind the symbol interface; the derived classes add a type, a value or a
 * placement mark and override the matching queries. TestScope creates symbols and returns raw
 * pointers to them, so it must outlive their use. TestServices computes its addresses by formula,
 * so a test can work them out in advance.
 */
#pragma once
// Small symbol classes for the back-end tests: types, variables, constants, labels and functions
// seen through the back end's symbol interface, plus guest services with fixed addresses.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/compiler/DSTypes.h"
#include "script/compiler/dsProgram.h"
#include "script/compiler/x64_Command.h"
#include "script/compiler/x64_Symbol.h"

namespace kvr::test {

class TestSymbol : public IX64Symbol {
public:
  TestSymbol(std::string name, uint8_t kind, uint32_t flags) : FName(std::move(name)), FKind(kind), FFlags(flags) {}
  std::string GetName() const override { return FName; }
  uint8_t GetKind() const override { return FKind; }
  uint32_t GetFlags() const override { return FFlags; }
  int32_t GetIndirection() const override { return FIndirection; }
  int64_t GetAddress() const override { return FAddress; }
  // An address can be bound once. A second call returns false and keeps the first address, as does
  // a first call on a symbol constructed with sfAddressBound already set.
  bool BindAddress(int64_t a) override {
    if (FFlags & sfAddressBound) return false;
    FAddress = a;
    FFlags |= sfAddressBound;
    return true;
  }
  uint32_t GetSize() const override { return FSize; }
  int32_t GetLevel() const override { return FLevel; }
  void Prepare() override { FFlags |= sfPrepared; }

  std::string FName;
  uint8_t FKind;
  uint32_t FFlags;
  int32_t FIndirection = 0;
  int64_t FAddress = 0;
  uint32_t FSize = 0;
  int32_t FLevel = 0;
};

// Test types are plain front-end types of a category, size and signedness.
using TestType = TDSTypeBase;
// The size is given here rather than worked out from members, so the type starts out marked
// prepared. The caller owns the result; TestScope::Adopt can take it over.
inline std::unique_ptr<TDSTypeBase> MakeType(const char* name, uint8_t category, bool isSigned, uint32_t size) {
  return std::make_unique<TDSTypeBase>(name, nullptr, sfStaticStorage | sfPrepared, category, isSigned ? 1 : 0,
                                       int32_t(size));
}

class TestVariable : public TestSymbol {
public:
  TestVariable(std::string name, TDSTypeBase* type, uint32_t flags, int level = 0, int indirection = 0)
      : TestSymbol(std::move(name), skVariable, flags), FType(type) {
    FLevel = level;
    FIndirection = indirection;
  }
  IX64Symbol* GetDataType() const override { return FType; }
  // An indirect variable holds a 4-byte address whatever it refers to: over a 12-byte record,
  // indirection 1 gives 4 and indirection 0 gives 12.
  uint32_t GetSize() const override { return FIndirection > 0 ? 4 : FType->GetSize(); }
  TDSTypeBase* FType;
};

class TestConstant : public TestSymbol {
public:
  // The word and the float are stored independently and nothing here checks that they agree;
  // IntConst and FloatConst derive both from one value.
  TestConstant(TDSTypeBase* type, uint32_t word, float asFloat)
      : TestSymbol("", skConstant, sfReadOnly | sfGenerated | sfPrepared), FType(type), FWord(word), FFloat(asFloat) {}
  IX64Symbol* GetDataType() const override { return FType; }
  uint32_t GetSize() const override { return FType->GetSize(); }
  uint32_t ValueWord() const override { return FWord; }
  float AsFloat() const override { return FFloat; }
  TDSTypeBase* FType;
  uint32_t FWord;
  float FFloat;
};

class TestLabel : public TestSymbol {
public:
  TestLabel() : TestSymbol("L", skLabel, sfReadOnly | sfGenerated) {}
  // Only the first call returns true, so a caller can tell when a label is placed twice.
  bool MarkPlaced() override {
    if (FPlaced) return false;
    FPlaced = true;
    return true;
  }
  bool FPlaced = false;
};

// A function seen from the caller: level, flags (0x100 for a native), result type.
class TestFunction : public TestSymbol {
public:
  TestFunction(std::string name, int level, uint32_t flags, TDSTypeBase* result)
      : TestSymbol(std::move(name), skFunction, flags), FResult(result) {
    FLevel = level;
  }
  IX64Symbol* GetResultType() const override { return FResult; }
  TDSTypeBase* FResult;
};

// The built-in types and factories that own what they create.
struct TestScope {
  TDSTypeBase* Pointer = DSPointerType();
  TDSTypeBase* Boolean = DSBooleanType();
  TDSTypeBase* Char = DSCharType();
  TDSTypeBase* Byte = DSByteType();
  TDSTypeBase* SmallInt = DSSmallintType();
  TDSTypeBase* Word = DSWordType();
  TDSTypeBase* Integer = DSIntegerType();
  TDSTypeBase* LongWord = DSLongwordType();
  TDSTypeBase* Float = DSFloatType();
  TDSTypeBase* String = DSStringType();

  // Growing the vector moves only the owning pointers, not the symbols, so raw pointers handed out
  // earlier stay valid.
  std::vector<std::unique_ptr<IX64Symbol>> Owned;

  template <class T, class... A>
  T* Make(A&&... args) {
    auto p = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = p.get();
    Owned.push_back(std::move(p));
    return raw;
  }
  // A frame local bound to an ebp offset.
  TestVariable* Local(TDSTypeBase* type, int32_t offset, int level = 0, int indirection = 0) {
    auto* v = Make<TestVariable>("v", type, sfFrameStorage, level, indirection);
    v->BindAddress(offset);
    return v;
  }
  // A static-storage variable bound to a guest address.
  TestVariable* Global(TDSTypeBase* type, uint32_t address) {
    auto* v = Make<TestVariable>("g", type, sfStaticStorage);
    // The unsigned address widens without sign extension, so 0x80000000 stays positive, while the
    // signed offset in Local keeps its sign.
    v->BindAddress(address);
    return v;
  }
  TestConstant* IntConst(int32_t value, TDSTypeBase* type = nullptr) {
    // The value is not narrowed to the type: 300 with Byte keeps the word 300. -1 gives the word
    // 0xFFFFFFFF and the float -1.0.
    return Make<TestConstant>(type ? type : Integer, uint32_t(value), float(value));
  }
  TestConstant* FloatConst(float value) {
    uint32_t bits;
    // Copies the bit pattern, so 1.5 gives 0x3FC00000; a cast would convert it to 1.
    std::memcpy(&bits, &value, 4);
    return Make<TestConstant>(Float, bits, value);
  }
  TDSTypeBase* Record(uint32_t size) { return Adopt(MakeType("rec", tcRecord, false, size)); }
  TDSTypeBase* Adopt(std::unique_ptr<TDSTypeBase> t) {
    TDSTypeBase* raw = t.get();
    Owned.push_back(std::move(t));
    return raw;
  }
};

// Fixed gate addresses and identities.
class TestServices : public TX64GuestServices {
public:
  uint32_t RoutineAddress(TX64Routine routine) override { return 0x70000000u + 0x10u * uint32_t(routine); }
  uint32_t ConstantAddress(IX64Symbol* constant) override {
    auto it = Constants.find(constant);
    if (it != Constants.end()) return it->second;
    // The map's size before insertion picks the next word: the first constant gets 0x00600000, the
    // second 0x00600004. Lookup goes by symbol pointer, so two constants of equal value get
    // separate addresses.
    const uint32_t a = 0x00600000u + 4u * uint32_t(Constants.size());
    Constants[constant] = a;
    return a;
  }
  uint32_t BlockIdentity(TDSProgramBlock*) override { return BlockId; }
  std::map<IX64Symbol*, uint32_t> Constants;
  uint32_t BlockId = 0x00A0B0C0u;
};

}  // namespace kvr::test
