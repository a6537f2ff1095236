#pragma once
// What the x86 back end reads and writes of the compiler's symbols.
//
// The back end (emitters, instruction stream, linker) needs only a narrow view of a symbol: its
// kind, flags, indirection, bound address, size, nesting level, data type, type category and
// signedness, the 32-bit word of a constant and a label's placed mark. The front end's symbol
// classes implement this interface; the back end never depends on their concrete layout.
//
// Addresses: a symbol's bound address is pointer-sized in the front end. For the back end it is
// always a 32-bit guest address (static storage, code entries, native gates), a frame offset
// (frame storage, signed) or a field offset. Values that do not fit make the link fail.
#include <cstdint>
#include <string>

namespace kvr {

// Symbol kinds.
enum : uint8_t {
  skPlain = 0,
  skCompiler = 1,
  skUnit = 2,
  skFunction = 3,
  skVariable = 4,
  skConstant = 5,
  skType = 6,
  skLabel = 7,
};

// Type categories.
enum : uint8_t {
  tcNone = 0,
  tcPointer = 1,
  tcInteger = 2,
  tcFloat = 3,
  tcString = 4,
  tcBoolean = 5,
  tcArray = 6,
  tcRecord = 7,
};

// Symbol flag bits the back end looks at.
enum : uint32_t {
  sfCodeReset = 0x1,
  sfAddressBound = 0x2,
  sfPrepared = 0x4,
  sfReadOnly = 0x8,
  sfByReference = 0x10,
  sfParameter = 0x20,
  sfDebugHooks = 0x40,
  sfHostRegistered = 0x80,
  sfStaticStorage = 0x100,
  sfGenerated = 0x200,
  sfFrameStorage = 0x400,
  sfMethod = 0x800,
};

class IX64Symbol {
public:
  virtual ~IX64Symbol() = default;

  virtual std::string GetName() const = 0;
  virtual uint8_t GetKind() const = 0;
  virtual uint32_t GetFlags() const = 0;
  virtual int32_t GetIndirection() const = 0;
  // The bound address (see the header comment); meaningful when sfAddressBound is set.
  virtual int64_t GetAddress() const = 0;
  // Sets the address and sfAddressBound when not bound yet; false when it was bound already.
  virtual bool BindAddress(int64_t address) = 0;
  virtual uint32_t GetSize() const = 0;
  virtual int32_t GetLevel() const = 0;
  // Fixes sizes and layouts (sets sfPrepared).
  virtual void Prepare() = 0;

  // Data objects (variables, constants): their type; nil for other symbols.
  virtual IX64Symbol* GetDataType() const { return nullptr; }
  // Types: category and signedness.
  virtual uint8_t GetCategory() const { return tcNone; }
  virtual bool GetSigned() const { return false; }
  // Constants: the value as one 32-bit word (a float's bits for floats).
  virtual uint32_t ValueWord() const { return 0; }
  // Constants: the value as a 32-bit float (an integer constant's value converted).
  virtual float AsFloat() const { return 0.0f; }
  // Labels: the placed mark; MarkPlaced returns false when the label was placed already.
  virtual bool MarkPlaced() { return false; }
  // Functions: the result type, nil for a procedure.
  virtual IX64Symbol* GetResultType() const { return nullptr; }
};

// Predicates over symbols (nil is never a match).
inline bool IsVariableSym(const IX64Symbol* s) { return s && s->GetKind() == skVariable; }
inline bool IsConstantSym(const IX64Symbol* s) { return s && s->GetKind() == skConstant; }
inline bool IsLabelSym(const IX64Symbol* s) { return s && s->GetKind() == skLabel; }
inline bool IsFunctionSym(const IX64Symbol* s) { return s && s->GetKind() == skFunction; }
inline bool IsTypeSym(const IX64Symbol* s) { return s && s->GetKind() == skType; }
inline bool IsDataObjectSym(const IX64Symbol* s) { return IsVariableSym(s) || IsConstantSym(s); }

// Category of a type, or of a data object's type; 0 otherwise.
inline uint8_t CategoryOfSym(const IX64Symbol* s) {
  if (!s) return tcNone;
  if (IsTypeSym(s)) return s->GetCategory();
  if (IsDataObjectSym(s) && s->GetDataType()) return s->GetDataType()->GetCategory();
  return tcNone;
}
inline bool IsFloatValue(const IX64Symbol* s) { return IsDataObjectSym(s) && CategoryOfSym(s) == tcFloat; }
inline bool IsPointerValue(const IX64Symbol* s) { return IsDataObjectSym(s) && CategoryOfSym(s) == tcPointer; }
inline bool IsIntegerValue(const IX64Symbol* s) { return IsDataObjectSym(s) && CategoryOfSym(s) == tcInteger; }
inline bool IsArrayOrRecordValue(const IX64Symbol* s) {
  const uint8_t c = CategoryOfSym(s);
  return IsDataObjectSym(s) && (c == tcArray || c == tcRecord);
}
// The Signed flag of a type, or of a data object's type.
inline bool IsSignedSymbol(const IX64Symbol* s) {
  if (!s) return false;
  if (IsTypeSym(s)) return s->GetSigned();
  if (IsDataObjectSym(s) && s->GetDataType()) return s->GetDataType()->GetSigned();
  return false;
}
// A result returned through a hidden address: string, array or record.
inline bool IsHiddenResultType(const IX64Symbol* type) {
  if (!type) return false;
  const uint8_t c = type->GetCategory();
  return c == tcString || c == tcArray || c == tcRecord;
}

}  // namespace kvr
