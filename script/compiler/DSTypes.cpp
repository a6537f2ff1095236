/*
 * Builds the structured script types: arrays that know their shape name and byte size, the string
 * type with its table of native members, and records that gather fields and methods. Arrays made
 * for a scope go through ShareArrayType, which checks the size, settles the name and reuses an
 * equal array the scope already has. Records stay open while fields, constants, nested types and
 * methods are added; Prepare then assigns the field offsets and fixes the size, and from then on
 * the creating methods refuse. Sizes flow upward, so an element or field is prepared before its
 * container reads its size.
 */
#include "script/compiler/DSTypes.h"

namespace kvr {

// ---------------------------------------------------------------------------------------------
// Arrays

namespace {

// Innermost element type and the dimensions from the outermost inward.
struct Shape {
  const TDSTypeBase* Element = nullptr;
  std::vector<std::pair<int32_t, int32_t>> Dims;
};

// Follows nested element types and collects one bounds pair per level. For bounds 1..5 over an
// array 0..2 of float, Dims becomes (1,5), (0,2) and Element is float. A null element type leaves
// Element null, which ElementName prints as "void".
Shape ShapeOf(const TDSTypeBase* elementType, int32_t low, int32_t high) {
  Shape s;
  s.Dims.emplace_back(low, high);
  const TDSTypeBase* e = elementType;
  while (e && e->Category == tcArray) {
    auto* a = dynamic_cast<const TDSTypeArray*>(e);
    // A type that carries the array category without being a TDSTypeArray has no bounds to read,
    // so it counts as the innermost element.
    if (!a) break;
    s.Dims.emplace_back(a->LowBound, a->HighBound);
    e = a->ElementType;
  }
  s.Element = e;
  return s;
}

std::string ElementName(const TDSTypeBase* e) { return e ? e->Name() : std::string("void"); }

} // namespace

namespace {

// The innermost element's name, then per dimension: open, count (low bound 0) or low, range, high,
// and close.
std::string ShapeText(const TDSTypeBase* elementType, int32_t low, int32_t high, char open,
                      std::string_view range, char close) {
  const Shape s = ShapeOf(elementType, low, high);
  std::string n = ElementName(s.Element);
  for (auto [lo, hi] : s.Dims) {
    n += open;
    // Bounds 0..9 print as the count 10, while 1..5 keeps both ends. The addition is done in 64
    // bits because a high bound of 2147483647 would overflow a 32-bit sum.
    if (lo == 0)
      n += std::to_string(static_cast<int64_t>(hi) + 1);
    else
      n += std::to_string(lo) + std::string(range) + std::to_string(hi);
    n += close;
  }
  return n;
}

} // namespace

std::string ArrayTypeName(const TDSTypeBase* elementType, int32_t low, int32_t high) {
  return ShapeText(elementType, low, high, '_', "dd", '_');
}

std::string ArrayDisplayName(const TDSTypeBase* elementType, int32_t low, int32_t high) {
  return ShapeText(elementType, low, high, '[', "..", ']');
}

std::string ArrayTypeName(const TDSTypeArray* a) { return ArrayTypeName(a->ElementType, a->LowBound, a->HighBound); }
std::string ArrayDisplayName(const TDSTypeArray* a) {
  return ArrayDisplayName(a->ElementType, a->LowBound, a->HighBound);
}

std::string IdentifierSafeName(std::string_view display) {
  std::string out;
  out.reserve(display.size() + 4);
  for (char c : display) {
    switch (c) {
    case ' ': case '\t': case '\r': case '\n': break;
    case ',': out += "__"; break;
    case '.': out += 'd'; break;
    case '[': case ']': out += '_'; break;
    default: out += c; break;
    }
  }
  return out;
}

int64_t ArrayByteSize(const TDSTypeBase* elementType, int32_t low, int32_t high) {
  // Equal bounds are valid and describe one element; only a high bound below the low one is
  // refused.
  if (!elementType || high < low) return -1;
  // Both factors are widened before the arithmetic, since high - low alone can exceed 32 bits.
  // Four-byte elements with bounds 1..5 give 4 * 5 = 20.
  const int64_t size = static_cast<int64_t>(elementType->GetSize()) * (static_cast<int64_t>(high) - low + 1);
  return size > INT32_MAX ? -1 : size;
}

// The generated name is a temporary that lives until the base constructor returns. The base is
// initialised before LowBound, HighBound and ElementType, so the name has to be computed from the
// parameters and not from the members.
TDSTypeArray::TDSTypeArray(std::string_view name, TDSTypeBase* elementType, int32_t high, int32_t low,
                           TDSBaseObject* owner, uint32_t flags)
    : TDSTypeBase(name.empty() ? std::string_view(ArrayTypeName(elementType, low, high)) : name, owner, flags,
                  tcArray, 0, 0),
      LowBound(low), HighBound(high), ElementType(elementType) {
  Size = static_cast<int32_t>(GetSize());
  if (elementType && elementType->IsPrepared()) Prepare();
}

// A pointer to an array takes 4 bytes whatever its shape. A shape that ArrayByteSize rejects
// reports 0 here, because the unsigned result cannot carry -1.
uint32_t TDSTypeArray::GetSize() const {
  if (Indirection > 0) return 4;
  const int64_t size = ArrayByteSize(ElementType, LowBound, HighBound);
  return size < 0 ? 0u : static_cast<uint32_t>(size);
}

std::string TDSTypeArray::GetDeclarationText() const {
  return "array [" + std::to_string(LowBound) + ".." + std::to_string(HighBound) + "] of " +
         (ElementType ? ElementType->GetDeclarationText() : std::string("void"));
}

void TDSTypeArray::Prepare() {
  if (IsPrepared()) return;
  TDSTypeBase::Prepare();
  if (ElementType) ElementType->Prepare();
  // Size is computed again after the element type is prepared: a record element learns its own
  // size only in its Prepare, so the value stored by the constructor may be out of date.
  Size = static_cast<int32_t>(GetSize());
}

// The flags apply only to a newly made array; a reused one keeps those it was created with. The
// caller must not delete the result, which belongs to the scope in both cases.
TDSTypeArray* ShareArrayType(TDSTypeBase* scope, std::string_view name, uint32_t flags,
                             TDSTypeBase* elementType, int32_t low, int32_t high) {
  if (!scope || ArrayByteSize(elementType, low, high) < 0) return nullptr;
  const std::string canonical = name.empty() ? ArrayTypeName(elementType, low, high) : std::string(name);
  // A matching name alone is not enough for reuse. The element type must be the same object and
  // both bounds must agree, since an explicit name says nothing about the shape.
  if (auto* existing = dynamic_cast<TDSTypeArray*>(scope->Types().FindByName(canonical)))
    if (existing->ElementType == elementType && existing->LowBound == low && existing->HighBound == high)
      return existing;
  // The constructor takes the high bound before the low one, the reverse of this function's own
  // parameter order.
  auto* a = new TDSTypeArray(canonical, elementType, high, low, scope, flags);
  scope->AddType(a);
  return a;
}

// ---------------------------------------------------------------------------------------------
// The string type

namespace {

// The position in this table is the member index used by MemberName, Member, FMembers and the rows
// in the constructor. Moving an entry here without moving its row would give a member the
// signature of another.
constexpr std::string_view kStringMembers[TDSTypeString::kMemberCount] = {
    "string", "add", "+", "set", ":=", "=", "<>", "<", "<=", ">", ">=", "ToInt", "ToBool", "ToFloat",
    "FromInt", "FromBool", "FromFloat", "[]", "length", "pos"};

} // namespace

std::string_view TDSTypeString::MemberName(int index) {
  return index >= 0 && index < kMemberCount ? kStringMembers[index] : std::string_view();
}

TDSFunction* TDSTypeString::Member(int index) const {
  return index >= 0 && index < kMemberCount ? FMembers[index] : nullptr;
}

// Searches in index order and returns the first match, so the symbolic names such as "+" and ":="
// can be looked up in the same way as the words.
TDSFunction* TDSTypeString::FindMember(std::string_view name) const {
  for (TDSFunction* f : FMembers)
    if (SameText(f->Name(), name)) return f;
  return nullptr;
}

// Turns each table row into a TDSFunction owned by this type, adds its parameters and registers
// it. The four types passed in become result and parameter types, so they have to exist before the
// string type is built.
TDSTypeString::TDSTypeString(TDSTypeBase* booleanType, TDSTypeBase* integerType, TDSTypeBase* charType,
                             TDSTypeBase* floatType)
    : TDSTypeBase("string", nullptr, sfStaticStorage, tcString, 0, 4) {
  // Members that change the string take self by reference, while those that only read it take a
  // read-only self.
  constexpr uint32_t selfByRef = sfParameter | sfByReference;
  constexpr uint32_t selfValue = sfParameter | sfReadOnly;
  constexpr uint32_t sourceByAddress = sfParameter | sfReadOnly | sfByReference;
  constexpr uint32_t plain = sfParameter;
  struct Row {
    uint8_t Kind;
    TDSTypeBase* Result;
    uint32_t SelfFlags;
    const char* Param; // nullptr: only self
    TDSTypeBase* ParamType;
    uint32_t ParamFlags;
  };
  // Row i describes the member named kStringMembers[i]. Row 5, "=", becomes a function returning
  // boolean with a read-only self and one string parameter "source" passed by reference.
  const Row rows[kMemberCount] = {
      {dsfkDestructor, nullptr, selfByRef, nullptr, nullptr, 0},
      {dsfkProcedure, nullptr, selfByRef, "source", this, sourceByAddress},      // add
      {dsfkProcedure, nullptr, selfByRef, "source", this, sourceByAddress},      // +
      {dsfkProcedure, nullptr, selfByRef, "source", this, sourceByAddress},      // set
      {dsfkProcedure, nullptr, selfByRef, "source", this, sourceByAddress},      // :=
      {dsfkFunction, booleanType, selfValue, "source", this, sourceByAddress},   // =
      {dsfkFunction, booleanType, selfValue, "source", this, sourceByAddress},   // <>
      {dsfkFunction, booleanType, selfValue, "source", this, sourceByAddress},   // <
      {dsfkFunction, booleanType, selfValue, "source", this, sourceByAddress},   // <=
      {dsfkFunction, booleanType, selfValue, "source", this, sourceByAddress},   // >
      {dsfkFunction, booleanType, selfValue, "source", this, sourceByAddress},   // >=
      {dsfkFunction, integerType, selfValue, nullptr, nullptr, 0},               // ToInt
      {dsfkFunction, booleanType, selfValue, nullptr, nullptr, 0},               // ToBool
      {dsfkFunction, floatType, selfValue, nullptr, nullptr, 0},                 // ToFloat
      {dsfkProcedure, nullptr, selfByRef, "value", integerType, plain},          // FromInt
      {dsfkProcedure, nullptr, selfByRef, "value", booleanType, plain},          // FromBool
      {dsfkProcedure, nullptr, selfByRef, "value", floatType, plain},            // FromFloat
      {dsfkFunction, charType, selfValue, "ind", integerType, plain},            // []
      {dsfkFunction, integerType, selfValue, nullptr, nullptr, 0},               // length
      {dsfkFunction, integerType, selfValue, "source", this, plain},             // pos
  };
  for (int i = 0; i < kMemberCount; ++i) {
    const Row& r = rows[i];
    auto* f = new TDSFunction(kStringMembers[i], r.Kind, r.Result, this, sfMethod | sfReadOnly);
    // Self is added before the declared parameter, so it is the first parameter of each member.
    f->AddParameter("self", r.SelfFlags, 0, 0, 0, this);
    if (r.Param) f->AddParameter(r.Param, r.ParamFlags, 0, 0, 0, r.ParamType);
    // The destructor goes to the method list and the rest to the function list, the same split
    // TDSTypeClass::CreateFunction makes.
    if (r.Kind == dsfkDestructor)
      AddMethod(f);
    else
      AddFunction(f);
    FMembers[i] = f;
  }
}

// ---------------------------------------------------------------------------------------------
// Records and classes

int32_t PackingAlignment(int32_t code) { return code >= 1 && code <= 7 ? 1 << (code - 1) : 0; }

// Inverse of PackingAlignment, found by trying each code: alignment 8 gives code 4, and 3, which
// is no power of two, gives 0.
int32_t PackingCode(int32_t alignment) {
  for (int32_t code = 1; code <= 7; ++code)
    if (PackingAlignment(code) == alignment) return code;
  return 0;
}

// The prepared flag is stripped from the caller's flags. With it set, AddParameter would refuse
// fields and Prepare would return before computing the layout.
TDSTypeClass::TDSTypeClass(std::string_view name, uint8_t packing, TDSBaseObject* owner, uint32_t flags)
    : TDSTypeCompileBase(name, dsfkProcedure, nullptr, owner, flags & ~uint32_t{sfPrepared}), Packing(packing) {
  Category = tcRecord;
}

uint32_t TDSTypeClass::GetSize() const { return Indirection > 0 ? 4u : static_cast<uint32_t>(Size); }

// Each field's address is its byte offset from the start of the record. Fields of 1, 4 and 2 bytes
// land at offsets 0, 1 and 5 and sum to 7; packing code 3 means alignment 4, so the size becomes
// (7 + 3) / 4 * 4 = 8.
void TDSTypeClass::Prepare() {
  if (IsPrepared()) return;
  TDSTypeCompileBase::Prepare();
  int64_t offset = 0;
  for (TDSBaseObject* field : FVariables) {
    // The field has to be prepared before its size is added, as the next field's offset depends on
    // it.
    field->Prepare();
    field->BindAddress(static_cast<TDSAddress>(offset));
    offset += field->GetSize();
  }
  const int64_t align = PackingAlignment(Packing);
  // Alignments 0 and 1 leave the sum unchanged, and the test also prevents a division by zero for
  // codes outside 1..7.
  if (align > 1) offset = (offset + align - 1) / align * align;
  // The sum is kept in 64 bits and capped, so a huge record cannot turn into a negative size.
  Size = offset > INT32_MAX ? INT32_MAX : static_cast<int32_t>(offset);
}

TDSVariable* TDSTypeClass::AddParameter(std::string_view name, uint32_t flags, int32_t column, int32_t line,
                                        int32_t indirection, TDSTypeBase* type) {
  if (!type || IsPrepared() || FindLocal(name)) return nullptr;
  // Clearing comes after adding, so a bit present in both masks ends up cleared. With the default
  // masks, flags 0x38 become 0x08.
  const uint32_t fieldFlags = (flags | MemberFlagsAdd) & ~MemberFlagsClear;
  auto* v = new TDSVariable(name, this, fieldFlags, type, indirection, column, line);
  AddVariable(v);
  return v;
}

TDSConstant* TDSTypeCompileBase::MakeConstant(std::string_view name, uint32_t flags, const TDSValue& value,
                                              TDSTypeBase* type) {
  if (!type || IsPrepared() || FindLocal(name)) return nullptr;
  auto* c = new TDSConstant(name, this, flags, type, value);
  AddConstant(c);
  c->Prepare();
  return c;
}

TDSTypeBase* TDSTypeCompileBase::MakeArrayType(std::string_view name, uint32_t flags, TDSTypeBase* elementType,
                                               int32_t high, int32_t low) {
  // An existing name is no reason to refuse here, because ShareArrayType may return the array that
  // already bears it. The bounds change order in the call.
  if (IsPrepared()) return nullptr;
  return ShareArrayType(this, name, flags, elementType, low, high);
}

TDSTypeBase* TDSTypeCompileBase::MakeClassType(std::string_view name, uint32_t flags, uint8_t packing) {
  if (IsPrepared() || FindLocal(name)) return nullptr;
  auto* t = new TDSTypeClass(name, packing, this, flags);
  AddType(t);
  return t;
}

TDSConstant* TDSTypeClass::CreateConstant(std::string_view name, uint32_t flags, const TDSValue& value,
                                          TDSTypeBase* type) {
  return MakeConstant(name, flags, value, type);
}

TDSTypeBase* TDSTypeClass::CreateArrayType(std::string_view name, uint32_t flags, TDSTypeBase* elementType,
                                           int32_t high, int32_t low) {
  return MakeArrayType(name, flags, elementType, high, low);
}

TDSTypeBase* TDSTypeClass::CreateClassType(std::string_view name, uint32_t flags, int32_t, uint8_t packing) {
  return MakeClassType(name, flags, packing);
}

TDSFunction* TDSTypeClass::CreateFunction(std::string_view name, TDSTypeBase* resultType, uint8_t functionKind) {
  if (IsPrepared()) return nullptr;
  if (functionKind == dsfkFunction && !resultType) return nullptr;
  if (functionKind == dsfkConstructor) {
    // Constructors are compared only with other constructors, so the general name lookup below
    // does not apply to them.
    if (FindConstructor(name)) return nullptr;
  } else if (functionKind == dsfkDestructor) {
    // A type holds at most one destructor made here, and it must bear the type's own name,
    // ignoring case.
    if (FindDestructor() || !SameText(name, Name())) return nullptr;
  } else if (FindLocal(name)) {
    return nullptr;
  }
  TDSTypeCompileBase* m = GetMethodFactory()(name, functionKind, resultType, this, sfMethod | sfHostRegistered);
  if (!m) return nullptr;
  // Self is added before the method is handed out, so parameters the caller adds later follow it.
  m->AddParameter("self", sfParameter | sfByReference | sfReadOnly, 0, 0, 0, this);
  if (functionKind == dsfkConstructor || functionKind == dsfkDestructor)
    AddMethod(m);
  else
    AddFunction(m);
  return m;
}

} // namespace kvr
