/*
 * Builds and searches the tree of named symbols the script compiler works on: data objects, types,
 * functions and code-holding types, each with an optional owner. A lookup tries the symbol's own
 * lists and name, then climbs the owners, and a type search that reaches the root ends at the
 * built-in types. Destruction runs the other way: a dying symbol notifies its owner, which drops
 * it from its lists, unless the owner is being destroyed too and has set sfDestroying. Prepare
 * marks a symbol before it visits the symbols it refers to, so cycles end. The built-in types are
 * made once on first use and shared by the whole process.
 */
#include "script/compiler/DSSymbols.h"

#include "core/rtl/RtlFormat.h"
#include "script/compiler/DSTypes.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace kvr {

namespace {

// Folds ASCII letters only; bytes of 128 and above pass through unchanged, so accented letters
// stay case-sensitive in the hash.
inline char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Shared by the whole process and incremented before use, so the first nameless symbol is
// "unnamed1". Atomic, so two threads cannot draw the same number.
std::atomic<uint32_t> gUnnamedCounter{0};
std::atomic<TDSMethodFactory> gMethodFactory{nullptr};

// The factory GetMethodFactory falls back to while none is installed.
TDSTypeCompileBase* PlainMethod(std::string_view name, uint8_t kind, TDSTypeBase* resultType,
                                TDSTypeBase* owner, uint32_t flags) {
  return new TDSTypeCompileBase(name, kind, resultType, owner, flags);
}

std::string MakeName(std::string_view name) {
  if (!name.empty()) return std::string(name);
  return "unnamed" + std::to_string(++gUnnamedCounter);
}

// Round to the nearest integer, ties to even; NaN, infinities and values outside the 32-bit
// range give 0x80000000 as the processor's conversion does.
int32_t RoundToInt32(double v) {
  // nearbyint follows the current rounding mode, which is ties to even by default: 2.5 gives 2 and
  // 3.5 gives 4.
  const double r = std::nearbyint(v);
  // The test is negated so that NaN, which fails both comparisons, is caught as well. It looks at
  // the rounded value: 2147483647.4 rounds down and passes, 2147483647.5 rounds to 2147483648 and
  // gives INT32_MIN.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
  return static_cast<int32_t>(r);
}

} // namespace

// Names that differ only in ASCII case get the same hash, which a case-insensitive table needs:
// "Count" and "COUNT" must land in the same bucket.
size_t DSNameHash(std::string_view name) {
  // FNV-1a over the folded bytes.
  uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(Fold(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

// ---------------------------------------------------------------------------------------------
// TDSBaseObjectList

TDSBaseObjectList::TDSBaseObjectList(TDSBaseObject* ownerType, bool freeOwned)
    : FOwnerType(ownerType), FFreeOwned(freeOwned) {}

TDSBaseObjectList::~TDSBaseObjectList() { Clear(); }

// An index out of range, negative included, gives nullptr; the typed getters of the symbol classes
// pass that on.
TDSBaseObject* TDSBaseObjectList::Items(int32_t index) const {
  return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)] : nullptr;
}

// Appends without looking for duplicates of the pointer or the name. Short lists are searched
// linearly; the name index is built once the list grows past kIndexThreshold and then stays until
// Clear, even if the list shrinks again.
void TDSBaseObjectList::Add(TDSBaseObject* item) {
  if (!item) return;
  if (FItems.capacity() == 0) FItems.reserve(4);  // most lists stay short: one allocation
  FItems.push_back(item);
  if (FIndex) {
    IndexAdd(item);
  } else if (FItems.size() > kIndexThreshold) {
    FIndex = std::make_unique<Index>();
    FIndex->reserve(FItems.size() * 2);
    // The new item is already in FItems, so this loop covers it too. Going in list order keeps the
    // newest symbol at the back of its bucket, where FindByName looks.
    for (TDSBaseObject* s : FItems) IndexAdd(s);
  }
}

// The key is a view into the name of the bucket's first symbol, not a copy, so that symbol's name
// must stay alive and unchanged while the key is in use.
void TDSBaseObjectList::IndexAdd(TDSBaseObject* item) {
  auto it = FIndex->find(item->Name());
  if (it == FIndex->end())
    FIndex->emplace(std::string_view(item->Name()), std::vector<TDSBaseObject*>{item});
  else
    it->second.push_back(item);
}

void TDSBaseObjectList::IndexRemove(TDSBaseObject* item) {
  auto it = FIndex->find(item->Name());
  if (it == FIndex->end()) return;
  auto& bucket = it->second;
  for (size_t i = bucket.size(); i-- > 0;) {
    if (bucket[i] != item) continue;
    bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
    if (bucket.empty()) {
      FIndex->erase(it);
    } else if (i == 0) {
      // The key viewed the removed symbol's name: key the bucket by its new first symbol.
      std::vector<TDSBaseObject*> rest = std::move(bucket);
      // The bucket was moved out beforehand because erasing the entry destroys it. Without the new
      // key, later lookups would compare against the name of a symbol that may be freed.
      FIndex->erase(it);
      FIndex->emplace(std::string_view(rest.front()->Name()), std::move(rest));
    }
    return;
  }
}

// Detaches the last occurrence and never frees it. Items are compared by pointer alone, so a
// symbol in the middle of its destruction can be passed; its name is read only when there is an
// index.
bool TDSBaseObjectList::Remove(TDSBaseObject* item) {
  for (size_t i = FItems.size(); i-- > 0;) {
    if (FItems[i] != item) continue;
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    if (FIndex) IndexRemove(item);
    return true;
  }
  return false;
}

int32_t TDSBaseObjectList::IndexOf(const TDSBaseObject* item) const {
  for (size_t i = FItems.size(); i-- > 0;)
    if (FItems[i] == item) return static_cast<int32_t>(i);
  return -1;
}

// The symbol added last wins on both paths: with "x" added first and "X" later, either spelling
// finds the second. A later declaration therefore hides an earlier one in the same list.
TDSBaseObject* TDSBaseObjectList::FindByName(std::string_view name) const {
  if (FIndex) {
    auto it = FIndex->find(name);
    return it == FIndex->end() ? nullptr : it->second.back();
  }
  for (size_t i = FItems.size(); i-- > 0;)
    if (SameText(FItems[i]->Name(), name)) return FItems[i];
  return nullptr;
}

int32_t TDSBaseObjectList::IndexOfName(std::string_view name) const {
  TDSBaseObject* found = FindByName(name);
  return found ? IndexOf(found) : -1;
}

void TDSBaseObjectList::Clear() {
  // Detach first: freeing an item notifies its owner, which must find the list empty.
  std::vector<TDSBaseObject*> items = std::move(FItems);
  // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
  FItems.clear();
  FIndex.reset();
  if (!FFreeOwned) return;
  // Only items owned by this list's owner are freed; symbols that merely appear here and belong
  // elsewhere are just dropped.
  for (TDSBaseObject* s : items)
    if (s->Owner() == FOwnerType) delete s;
}

// ---------------------------------------------------------------------------------------------
// TDSBaseObject

TDSBaseObject::TDSBaseObject(std::string_view name, TDSBaseObject* owner, uint32_t flags)
    : Flags(flags), FName(MakeName(name)), FOwner(owner) {}

// Runs after the derived parts are gone, but FName still exists during the body, so the owner's
// lists can still find the symbol in their name index.
TDSBaseObject::~TDSBaseObject() {
  Flags |= sfDestroying;
  // Operation 0 means that the symbol is going away. An owner under destruction is skipped because
  // it is already taking its lists apart.
  if (FOwner && !FOwner->IsDestroying()) FOwner->Notification(0, this);
}

// Passes the message up the owner chain; at a symbol without owner this version drops it.
void TDSBaseObject::Error(std::string_view format, std::string_view text1, std::string_view text2) {
  if (FOwner) FOwner->Error(format, text1, text2);
}

int32_t TDSBaseObject::GetLevel() const { return FOwner ? FOwner->GetLevel() : 0; }

uint32_t TDSBaseObject::GetSize() const { return 0; }

// Forgets an owner that goes away, so that later lookups and the destructor do not follow a
// dangling pointer.
void TDSBaseObject::Notification(int32_t operation, TDSBaseObject* symbol) {
  if (operation == 0 && symbol == FOwner) FOwner = nullptr;
}

// The first binding wins: while sfAddressBound is set, further calls return false and leave the
// address as it is.
bool TDSBaseObject::BindAddress(TDSAddress address) {
  if (Flags & sfAddressBound) return false;
  Address = address;
  Flags |= sfAddressBound;
  return true;
}

void TDSBaseObject::Prepare() { Flags |= sfPrepared; }

// The symbol itself matches only on its exact kind. localOnly stops the climb to the owners but
// not the built-in types: a local type search for "integer" still succeeds.
TDSBaseObject* TDSBaseObject::Find(std::string_view name, uint8_t kind, bool localOnly) {
  if (GetKind() == kind && SameText(FName, name)) return this;
  if (FOwner && !localOnly) return FOwner->Find(name, kind, false);
  if (kind == skAny || kind == skType) return FindBuiltinType(name);
  return nullptr;
}

// The casts in these helpers are unchecked and rely on each Find override returning only symbols
// of the requested kind.
TDSFunction* TDSBaseObject::FindFunction(std::string_view name) {
  return static_cast<TDSFunction*>(Find(name, skFunction, false));
}
TDSConstant* TDSBaseObject::FindConstant(std::string_view name) {
  return static_cast<TDSConstant*>(Find(name, skConstant, false));
}
TDSTypeBase* TDSBaseObject::FindType(std::string_view name) {
  return static_cast<TDSTypeBase*>(Find(name, skType, false));
}
TDSVariable* TDSBaseObject::FindVariable(std::string_view name) {
  return static_cast<TDSVariable*>(Find(name, skVariable, false));
}
TDSFunction* TDSBaseObject::FindLocalFunction(std::string_view name) {
  return static_cast<TDSFunction*>(Find(name, skFunction, true));
}

// ---------------------------------------------------------------------------------------------
// Data objects

TDSBaseDataObject::TDSBaseDataObject(std::string_view name, TDSBaseObject* owner, uint32_t flags,
                                     TDSTypeBase* dataType)
    : TDSBaseObject(name, owner, flags), DataType(dataType) {}

// Any level of indirection makes the object a 4-byte address, whatever its type; without
// indirection an untyped object has size 0.
uint32_t TDSBaseDataObject::GetSize() const {
  if (Indirection > 0) return 4;
  return DataType ? DataType->GetSize() : 0;
}

std::string TDSBaseDataObject::GetDeclarationText() const {
  return Name() + ": " + (DataType ? DataType->GetDeclarationText() : std::string("void"));
}

IX64Symbol* TDSBaseDataObject::GetDataType() const { return DataType; }

void TDSBaseDataObject::Prepare() {
  if (IsPrepared()) return;
  // Marked before the type is visited, so a type that leads back to this object returns at once.
  TDSBaseObject::Prepare();
  if (DataType) DataType->Prepare();
}

// The cases follow the order of the variant's alternatives, so reordering TDSValue would break
// them. An empty value gives an empty text.
std::string DSValueToText(const TDSValue& value) {
  switch (value.index()) {
  case 1: return std::to_string(std::get<int32_t>(value));
  case 2: return FloatToStr(std::get<double>(value));
  case 3: return std::get<bool>(value) ? "True" : "False";
  case 4: return std::get<std::string>(value);
  default: return {};
  }
}

TDSConstant::TDSConstant(std::string_view name, TDSBaseObject* owner, uint32_t flags,
                         TDSTypeBase* dataType, const TDSValue& value)
    : TDSBaseDataObject(name, owner, flags | sfReadOnly, dataType) {
  SetValue(value);
}

namespace {

// Strings and empty values are refused and leave the output untouched.
bool ValueToDouble(const TDSValue& v, double& out) {
  switch (v.index()) {
  case 1: out = std::get<int32_t>(v); return true;
  case 2: out = std::get<double>(v); return true;
  case 3: out = std::get<bool>(v) ? -1.0 : 0.0; return true; // True as an ordinal is -1
  default: return false;
  }
}

} // namespace

// Converts the value to the category of the constant's type and fills the integer, float and
// boolean views together with the text. A value that cannot be converted returns false and keeps
// the previous value. Types outside the three scalar categories store the value as given and leave
// the numeric views alone.
bool TDSConstant::SetValue(const TDSValue& value) {
  Flags |= sfReadOnly;
  switch (CategoryOfSym(DataType)) {
  case tcInteger: {
    double d;
    if (!ValueToDouble(value, d)) return false;
    // Doubles are rounded, not truncated: 2.5 is stored as 2, and True becomes -1. The float view
    // is narrower than the integer: 16777217 reads back as 16777216.
    const int32_t i = value.index() == 1 ? std::get<int32_t>(value) : RoundToInt32(d);
    Value = i;
    FAsInteger = i;
    FAsFloat = static_cast<float>(i);
    FAsBoolean = i != 0;
    break;
  }
  case tcFloat: {
    double d;
    if (!ValueToDouble(value, d)) return false;
    Value = d;
    FAsFloat = static_cast<float>(d);
    FAsInteger = RoundToInt32(d);
    // Truth is taken from the rounded integer, so 0.4 counts as False and 0.6 as True.
    FAsBoolean = FAsInteger != 0;
    break;
  }
  case tcBoolean: {
    bool b;
    if (value.index() == 3) b = std::get<bool>(value);
    else if (value.index() == 1) b = std::get<int32_t>(value) != 0;
    else return false;
    Value = b;
    FAsBoolean = b;
    // True is 1 here, whereas True stored in an integer constant is -1.
    FAsInteger = b ? 1 : 0;
    FAsFloat = static_cast<float>(FAsInteger);
    break;
  }
  default:
    Value = value;
    break;
  }
  ValueText = DSValueToText(Value);
  return true;
}

// The pointer leads into this object, so it is valid only while the constant lives; for text,
// SetValue may also invalidate it. A float constant exposes the 4-byte view, not the stored
// double.
const void* TDSConstant::ValueAddress() const {
  switch (CategoryOfSym(DataType)) {
  case tcInteger: return &FAsInteger;
  case tcFloat: return &FAsFloat;
  case tcBoolean: return &FAsBoolean;
  default: return ValueText.c_str();
  }
}

uint32_t TDSConstant::ValueWord() const {
  switch (CategoryOfSym(DataType)) {
  case tcFloat: {
    uint32_t bits;
    // Copies the bit pattern instead of converting the number: 1.0 gives 0x3F800000.
    std::memcpy(&bits, &FAsFloat, 4);
    return bits;
  }
  case tcBoolean: return FAsBoolean;
  default: return static_cast<uint32_t>(FAsInteger);
  }
}

std::string TDSConstant::GetDeclarationText() const {
  std::string s = "const " + Name() + " " + ValueText;
  if (DataType) s += ": " + DataType->GetDeclarationText();
  return s;
}

TDSVariable::TDSVariable(std::string_view name, TDSBaseObject* owner, uint32_t flags,
                         TDSTypeBase* dataType, int32_t indirection, int32_t column, int32_t line)
    : TDSBaseDataObject(name, owner, flags, dataType), Column(column), Line(line) {
  Indirection = indirection;
}

std::string TDSVariable::GetDeclarationText() const {
  // By-reference takes precedence: a variable with both flags is shown as "var".
  const char* prefix = (Flags & sfByReference) ? "var " : (Flags & sfReadOnly) ? "const " : "";
  return prefix + TDSBaseDataObject::GetDeclarationText();
}

// ---------------------------------------------------------------------------------------------
// Types

TDSTypeBase::TDSTypeBase(std::string_view name, TDSBaseObject* owner, uint32_t flags, uint8_t category,
                         uint8_t isSigned, int32_t size)
    : TDSBaseObject(name, owner, flags), Category(category), Signed(isSigned), Size(size),
      FFunctions(this), FMethods(this), FConstants(this), FTypes(this) {}

TDSTypeBase::~TDSTypeBase() {
  // Set before the lists are cleared, so that the notifications of the freed members are skipped.
  Flags |= sfDestroying;
  // A function may sit in both Functions and Methods: drop it from Methods before freeing.
  for (TDSBaseObject* f : FFunctions) FMethods.Remove(f);
  FFunctions.Clear();
  FMethods.Clear();
  FConstants.Clear();
  FTypes.Clear();
}

uint32_t TDSTypeBase::GetSize() const { return Indirection > 0 ? 4u : static_cast<uint32_t>(Size); }

void TDSTypeBase::Notification(int32_t operation, TDSBaseObject* symbol) {
  if (IsDestroying()) return;
  TDSBaseObject::Notification(operation, symbol);
  if (operation != 0) return;
  // The vanishing symbol's class is already gone (it notifies from its base destructor), so it
  // is taken out of every list rather than the one for its kind.
  FFunctions.Remove(symbol);
  FMethods.Remove(symbol);
  FConstants.Remove(symbol);
  FTypes.Remove(symbol);
}

namespace {
// Items gives nullptr past the end, so the walk survives a list that shrinks while its members are
// prepared.
void PrepareBackwards(const TDSBaseObjectList& list) {
  for (int32_t i = list.Count(); i-- > 0;)
    if (TDSBaseObject* s = list.Items(i)) s->Prepare();
}
} // namespace

void TDSTypeBase::Prepare() {
  if (IsPrepared()) return;
  TDSBaseObject::Prepare(); // first, so that members referring back to the type end here
  PrepareBackwards(FConstants);
  PrepareBackwards(FTypes);
  PrepareBackwards(FMethods);
  PrepareBackwards(FFunctions);
}

// With skAny, functions come before constants and constants before types. Methods are not searched
// here, and a variable search goes straight on to the base and the owners.
TDSBaseObject* TDSTypeBase::Find(std::string_view name, uint8_t kind, bool localOnly) {
  TDSBaseObject* found = nullptr;
  switch (kind) {
  case skFunction: found = FFunctions.FindByName(name); break;
  case skConstant: found = FConstants.FindByName(name); break;
  case skType: found = FTypes.FindByName(name); break;
  case skAny:
    found = FFunctions.FindByName(name);
    if (!found) found = FConstants.FindByName(name);
    if (!found) found = FTypes.FindByName(name);
    break;
  default: break;
  }
  return found ? found : TDSBaseObject::Find(name, kind, localOnly);
}

// Integer and float types accept each other without regard to size or sign, so a longword may go
// into a byte. Pointers accept any source type; categories not listed accept only the very same
// type.
bool TDSTypeBase::IsAssignable(const TDSTypeBase* source) const {
  if (source == this) return true;
  if (!source) return false;
  switch (Category) {
  case tcPointer: return true;
  case tcInteger:
  case tcFloat: return source->Category == tcInteger || source->Category == tcFloat;
  case tcString: return source->Category == tcString;
  case tcBoolean: return source->Category == tcBoolean;
  default: return false;
  }
}

TDSFunction* TDSTypeBase::GetFunction(int32_t i) const { return static_cast<TDSFunction*>(FFunctions.Items(i)); }
TDSFunction* TDSTypeBase::GetMethod(int32_t i) const { return static_cast<TDSFunction*>(FMethods.Items(i)); }
TDSConstant* TDSTypeBase::GetConstant(int32_t i) const { return static_cast<TDSConstant*>(FConstants.Items(i)); }
TDSTypeBase* TDSTypeBase::GetType(int32_t i) const { return static_cast<TDSTypeBase*>(FTypes.Items(i)); }

// Searches from the end, so of several constructors with the same name the last one added is
// returned.
TDSFunction* TDSTypeBase::FindConstructor(std::string_view name) const {
  for (int32_t i = FMethods.Count(); i-- > 0;) {
    auto* f = GetMethod(i);
    if (f->FunctionKind == dsfkConstructor && SameText(f->Name(), name)) return f;
  }
  return nullptr;
}

TDSFunction* TDSTypeBase::FindDestructorNamed(std::string_view name) const {
  for (int32_t i = FMethods.Count(); i-- > 0;) {
    auto* f = GetMethod(i);
    if (f->FunctionKind == dsfkDestructor && SameText(f->Name(), name)) return f;
  }
  return nullptr;
}

// Returns the last destructor added, whatever its name.
TDSFunction* TDSTypeBase::FindDestructor() const {
  for (int32_t i = FMethods.Count(); i-- > 0;)
    if (GetMethod(i)->FunctionKind == dsfkDestructor) return GetMethod(i);
  return nullptr;
}

TDSFunction* TDSTypeBase::FindConstructorOfType() const { return FindConstructor(Name()); }

TDSLabel::TDSLabel(std::string_view name, TDSBaseObject* owner, uint32_t flags)
    : TDSTypeBase(name, owner, flags | sfReadOnly) {}

// True only on the first call, which lets a caller detect a label placed twice.
bool TDSLabel::MarkPlaced() {
  if (Placed) return false;
  Placed = 1;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Functions

TDSFunction::TDSFunction(std::string_view name, uint8_t functionKind, TDSTypeBase* resultType,
                         TDSBaseObject* owner, uint32_t flags)
    : TDSLabel(name, owner, flags), ResultType(resultType), FunctionKind(functionKind), FParams(this) {}

TDSFunction::~TDSFunction() {
  // Set here because the base destructor would do it too late: the parameters freed below would
  // notify this function while their list is being cleared.
  Flags |= sfDestroying;
  FParams.Clear();
}

std::string TDSFunction::GetDeclarationText() const {
  static const char* const kWords[] = {"", "function ", "procedure ", "constructor ", "destructor "};
  // Kinds beyond the table get no leading word. Kind 1 named F, without parameters or result,
  // reads "function F()".
  std::string s = FunctionKind <= dsfkDestructor ? kWords[FunctionKind] : "";
  s += Name();
  s += '(';
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    if (i) s += ", ";
    s += FParams.Items(i)->GetDeclarationText();
  }
  s += ')';
  if (ResultType) s += ":" + ResultType->GetDeclarationText();
  return s;
}

void TDSFunction::Notification(int32_t operation, TDSBaseObject* symbol) {
  if (IsDestroying()) return;
  if (operation == 0) {
    // The result type is only referenced, never freed by the function, so the pointer is cleared
    // when that type vanishes.
    if (symbol == ResultType) ResultType = nullptr;
    FParams.Remove(symbol);
  }
  TDSTypeBase::Notification(operation, symbol);
}

void TDSFunction::Prepare() {
  if (IsPrepared()) return;
  TDSTypeBase::Prepare();
  PrepareBackwards(FParams);
  if (ResultType) ResultType->Prepare();
}

// Parameters are tried first, so they hide members and outer symbols of the same name.
TDSBaseObject* TDSFunction::Find(std::string_view name, uint8_t kind, bool localOnly) {
  if (kind == skAny || kind == skVariable)
    if (TDSBaseObject* p = FParams.FindByName(name)) return p;
  return TDSTypeBase::Find(name, kind, localOnly);
}

bool TDSFunction::IsAssignable(const TDSTypeBase* source) const { return source == this; }

// Returns nullptr once the function is prepared, without a type, or when the name is already
// taken. An empty name cannot collide, since the stored name is generated.
TDSVariable* TDSFunction::AddParameter(std::string_view name, uint32_t flags, int32_t column, int32_t line,
                                       int32_t indirection, TDSTypeBase* type) {
  if (IsPrepared() || !type || FParams.FindByName(name)) return nullptr;
  // A by-reference parameter holds an address: a boolean passed by value has size 1, while by
  // reference its indirection goes from 0 to 1 and its size becomes 4.
  if (flags & sfByReference) ++indirection;
  auto* p = new TDSVariable(name, this, flags | sfFrameStorage, type, indirection, column, line);
  FParams.Add(p);
  return p;
}

TDSVariable* TDSFunction::GetParam(int32_t i) const { return static_cast<TDSVariable*>(FParams.Items(i)); }

// ---------------------------------------------------------------------------------------------
// Code-holding types

TDSTypeCompileBase::TDSTypeCompileBase(std::string_view name, uint8_t functionKind, TDSTypeBase* resultType,
                                       TDSBaseObject* owner, uint32_t flags)
    : TDSFunction(name, functionKind, resultType, owner, flags), FVariables(this) {}

TDSTypeCompileBase::~TDSTypeCompileBase() {
  Flags |= sfDestroying;
  FVariables.Clear();
  // During destruction this call reaches the empty ReleaseCode of this class and not an override,
  // so a derived class that holds real code memory must release it in its own destructor.
  if (Code) ReleaseCode(Code, CodeSize);
}

void TDSTypeCompileBase::Notification(int32_t operation, TDSBaseObject* symbol) {
  if (IsDestroying()) return;
  if (operation == 0) FVariables.Remove(symbol);
  TDSFunction::Notification(operation, symbol);
}

// Variables are tried before parameters, so a local variable hides a parameter of the same name.
TDSBaseObject* TDSTypeCompileBase::Find(std::string_view name, uint8_t kind, bool localOnly) {
  if (kind == skAny || kind == skVariable)
    if (TDSBaseObject* v = FVariables.FindByName(name)) return v;
  return TDSFunction::Find(name, kind, localOnly);
}

// Refuses every source, even the type itself, unlike the plain function above.
bool TDSTypeCompileBase::IsAssignable(const TDSTypeBase*) const { return false; }

// The variable is detached but not freed, and its owner stays as it was.
bool TDSTypeCompileBase::RemoveVariable(TDSBaseObject* variable) { return FVariables.Remove(variable); }
void TDSTypeCompileBase::AddVariable(TDSBaseObject* variable) { FVariables.Add(variable); }

// This class creates no members: this and the three Create methods below return nullptr, so
// callers must check the result.
TDSConstant* TDSTypeCompileBase::CreateConstant(std::string_view, uint32_t, const TDSValue&, TDSTypeBase*) {
  return nullptr;
}
TDSTypeBase* TDSTypeCompileBase::CreateArrayType(std::string_view, uint32_t, TDSTypeBase*, int32_t, int32_t) {
  return nullptr;
}
TDSTypeBase* TDSTypeCompileBase::CreateClassType(std::string_view, uint32_t, int32_t, uint8_t) { return nullptr; }
TDSFunction* TDSTypeCompileBase::CreateFunction(std::string_view, TDSTypeBase*, uint8_t) { return nullptr; }

// A non-null CompileInfo marks a running compile, so a second begin fails and keeps the first
// source text. The state must not be null, or the guard stays open. EndCompile clears the mark but
// keeps the text.
bool TDSTypeCompileBase::BeginCompile(TDSCompiler* state, std::string_view sourceText) {
  if (CompileInfo) return false;
  SourceText = std::string(sourceText);
  CompileInfo = state;
  return true;
}

void TDSTypeCompileBase::EndCompile() { CompileInfo = nullptr; }

// Drops the code but keeps the declared symbols. The release comes before the fields are zeroed
// because it needs address and size; the zeros then keep the destructor from releasing the block
// twice.
void TDSTypeCompileBase::ResetCode() {
  Flags = (Flags & ~uint32_t{7}) | sfCodeReset;
  if (Code) ReleaseCode(Code, CodeSize);
  Code = 0;
  CodeSize = 0;
  CodeExecutable = false;
  CodeProtection = 0;
  Address = 0;
}

// Replaces the block and releases the old one only if the address differs, so the same block can
// be passed again to update its size or protection.
void TDSTypeCompileBase::SetCode(TDSAddress code, uint32_t size, bool executable, uint32_t previousProtection) {
  if (Code && Code != code) ReleaseCode(Code, CodeSize);
  Code = code;
  CodeSize = size;
  CodeExecutable = executable;
  CodeProtection = previousProtection;
}

void TDSTypeCompileBase::ReleaseCode(TDSAddress, uint32_t) {}

TDSVariable* TDSTypeCompileBase::GetVariable(int32_t i) const {
  return static_cast<TDSVariable*>(FVariables.Items(i));
}

// ---------------------------------------------------------------------------------------------
// Predicates

bool IsCompiledType(const IX64Symbol* s) { return IsTypeSym(s); }

namespace {
// 0xFF stands for "no category" and makes each predicate below false; no real category may use
// that value.
uint8_t TypeCategory(const IX64Symbol* s) { return IsTypeSym(s) ? s->GetCategory() : 0xFF; }
// Looks through a data object to its type, so an integer variable passes IsNumericValue while the
// integer type itself passes IsNumericType.
uint8_t ValueCategory(const IX64Symbol* s) {
  return IsDataObjectSym(s) && s->GetDataType() ? s->GetDataType()->GetCategory() : 0xFF;
}
} // namespace

bool IsPointerType(const IX64Symbol* s) { return TypeCategory(s) == tcPointer; }
bool IsIntegerType(const IX64Symbol* s) { return TypeCategory(s) == tcInteger; }
bool IsNumericType(const IX64Symbol* s) { return TypeCategory(s) == tcInteger || TypeCategory(s) == tcFloat; }
bool IsFloatType(const IX64Symbol* s) { return TypeCategory(s) == tcFloat; }
bool IsStringType(const IX64Symbol* s) { return TypeCategory(s) == tcString; }
bool IsBooleanType(const IX64Symbol* s) { return TypeCategory(s) == tcBoolean; }
bool IsArrayType(const IX64Symbol* s) { return TypeCategory(s) == tcArray; }
bool IsRecordType(const IX64Symbol* s) { return TypeCategory(s) == tcRecord; }
bool IsNumericValue(const IX64Symbol* s) { return ValueCategory(s) == tcInteger || ValueCategory(s) == tcFloat; }
bool IsStringValue(const IX64Symbol* s) { return ValueCategory(s) == tcString; }
bool IsBooleanValue(const IX64Symbol* s) { return ValueCategory(s) == tcBoolean; }
bool IsArrayValue(const IX64Symbol* s) { return ValueCategory(s) == tcArray; }
bool IsRecordValue(const IX64Symbol* s) { return ValueCategory(s) == tcRecord; }

// ---------------------------------------------------------------------------------------------
// Built-in types

namespace {

struct BuiltinTypes {
  TDSTypeBase* Pointer;
  TDSTypeBase* Boolean;
  TDSTypeBase* Char;
  TDSTypeBase* Byte;
  TDSTypeBase* Smallint;
  TDSTypeBase* Word;
  TDSTypeBase* Integer;
  TDSTypeBase* Longword;
  TDSTypeBase* Float;
  TDSTypeString* String;
  TDSTypeBase* SearchOrder[10];

  BuiltinTypes() {
    auto make = [](const char* name, uint8_t cat, uint8_t sgn, int32_t size) {
      // Without an owner, a search that starts at a built-in type ends in FindBuiltinType.
      return new TDSTypeBase(name, nullptr, sfStaticStorage, cat, sgn, size);
    };
    Pointer = make("pointer", tcPointer, 0, 4);
    Boolean = make("boolean", tcBoolean, 0, 1);
    Char = make("char", tcInteger, 1, 1);
    Byte = make("byte", tcInteger, 0, 1);
    Smallint = make("smallint", tcInteger, 1, 2);
    Word = make("word", tcInteger, 0, 2);
    Integer = make("integer", tcInteger, 1, 4);
    Longword = make("longword", tcInteger, 0, 4);
    Float = make("float", tcFloat, 1, 4);
    TDSTypeBase* const order[10] = {Integer, Longword, Smallint, Word, Float,
                                    Boolean, Pointer,  Char,     Byte, nullptr};
    // The tenth slot is still null here; StringInstance fills it, so only nine entries are
    // prepared.
    for (int i = 0; i < 9; ++i) order[i]->Prepare();
    String = nullptr;
    std::memcpy(SearchOrder, order, sizeof(order));
  }
};

// The scalar types first, then the string type, whose members use them (and find them here).
BuiltinTypes& Builtins() {
  // Initialised once, even with several threads, and never freed, so symbols destroyed at program
  // exit can still refer to these types.
  static BuiltinTypes* types = [] {
    auto* t = new BuiltinTypes();
    return t;
  }();
  return *types;
}

// Made apart from the scalars because its constructor takes them as arguments. Nothing reached
// from this initialiser may call All or FindBuiltinType: re-entering the initialisation of a local
// static is undefined behaviour.
TDSTypeString* StringInstance() {
  static TDSTypeString* s = [] {
    auto* t = new TDSTypeString(Builtins().Boolean, Builtins().Integer, Builtins().Char, Builtins().Float);
    Builtins().String = t;
    Builtins().SearchOrder[9] = t;
    t->Prepare();
    return t;
  }();
  return s;
}

// Makes the string type first, so that callers see the search order with its last slot filled.
BuiltinTypes& All() {
  StringInstance();
  return Builtins();
}

} // namespace

TDSTypeBase* DSPointerType() { return All().Pointer; }
TDSTypeBase* DSBooleanType() { return All().Boolean; }
TDSTypeBase* DSCharType() { return All().Char; }
TDSTypeBase* DSByteType() { return All().Byte; }
TDSTypeBase* DSSmallintType() { return All().Smallint; }
TDSTypeBase* DSWordType() { return All().Word; }
TDSTypeBase* DSIntegerType() { return All().Integer; }
TDSTypeBase* DSLongwordType() { return All().Longword; }
TDSTypeBase* DSFloatType() { return All().Float; }
TDSTypeString* DSStringType() { return StringInstance(); }

TDSTypeBase* FindBuiltinType(std::string_view name) {
  // A cheap length filter ahead of the comparisons. A new built-in type with a name outside 4 to 8
  // characters would never be found unless these limits change.
  if (name.size() < 4 || name.size() > 8) return nullptr; // "byte", "char" .. "longword", "smallint"
  for (TDSTypeBase* t : All().SearchOrder)
    if (t && SameText(t->Name(), name)) return t;
  return nullptr;
}

// Picks the integer type by size: below 2 gives one byte, exactly 2 gives two, and anything else,
// 3 or 8 included, gives four. Float ignores the size, and categories without a built-in type give
// nullptr.
TDSTypeBase* GetBuiltinTypeFor(uint8_t category, int32_t size, bool isSigned) {
  BuiltinTypes& b = All();
  switch (category) {
  case tcPointer: return b.Pointer;
  case tcInteger:
    if (size < 2) return isSigned ? b.Char : b.Byte;
    if (size == 2) return isSigned ? b.Smallint : b.Word;
    return isSigned ? b.Integer : b.Longword;
  case tcFloat: return b.Float;
  case tcString: return b.String ? b.String : StringInstance();
  case tcBoolean: return b.Boolean;
  default: return nullptr;
  }
}

// Returns the previous factory so that a caller can put it back. That may be null, and setting
// null restores the PlainMethod fallback.
TDSMethodFactory SetMethodFactory(TDSMethodFactory factory) { return gMethodFactory.exchange(factory); }

TDSMethodFactory GetMethodFactory() {
  TDSMethodFactory f = gMethodFactory.load();
  return f ? f : &PlainMethod;
}

} // namespace kvr
