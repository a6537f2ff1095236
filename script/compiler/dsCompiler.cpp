/*
 * Turns the parser's reports of declarations, calls, expressions and stores into command lists,
 * one per program, function or record type, and links them. BeginCode opens an owner's list; the
 * operations after it append to the current list and leave their value in LastResult, which the
 * next operation may overwrite. While a call is open, the current list is that of the argument
 * being built. A condition can travel as a label that is reached when it is false. FinishAndLink
 * closes the outermost owner, lets RunManagedPass rewrite each program's list with the zeroing,
 * initialisation and finalisation of its variables, and links.
 */
#include "script/compiler/dsCompiler.h"

#include <cmath>
#include <map>
#include <mutex>

#include "script/compiler/DSTypes.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/cpu/KVRScriptRuntime.h"

namespace kvr {

namespace {

// Each text with placeholders takes the line first and the column second; the two linking texts
// take none. The texts reach Error through Fail as format strings, so a changed placeholder order
// would swap the reported position.
constexpr const char* kUnknownCategory = "Internal error: Line: %d, Column: %d: Unknown error category";
constexpr const char* kInvalidCall = "Internal error: Line: %d, Column: %d: Invalid function call";
constexpr const char* kCantPass = "Internal error: Line: %d, Column: %d: Can't pass argument";
constexpr const char* kCantExit = "Internal error: Line: %d, Column: %d: Can't exit";
constexpr const char* kInvalidSelf = "Syntax error: Line: %d, Column: %d: Invalid self";
constexpr const char* kNotEnough = "Syntax error: Line: %d, Column: %d: Not enough arguments";
constexpr const char* kInvalidArgument = "Syntax error: Line: %d, Column: %d: Invalid argument";
constexpr const char* kInvalidType = "Syntax error: Line: %d, Column: %d: Invalid type";
constexpr const char* kVariableExpected = "Syntax error: Line: %d, Column: %d: Can't pass argument, variable expected";
constexpr const char* kReadOnly = "Syntax error: Line: %d, Column: %d: Read only";
constexpr const char* kInvalidOperator = "Syntax error: Line: %d, Column: %d: Invalid operator";
constexpr const char* kLoopRedefinition = "Syntax error: Line: %d, Column: %d: Loop name redefinition";
constexpr const char* kZeroDivision = "Syntax error: Line: %d, Column: %d: Zero devision";
constexpr const char* kIntegerExpected = "Syntax error: Line: %d, Column: %d: Integer expected";
constexpr const char* kInvalidRecord = "Internal error: Line: %d, Column: %d: Invalid record usage";
constexpr const char* kPostCompile = "Linking error: Post compilation error";
constexpr const char* kLinking = "Linking error: Linking error";

TDSVariable* AsVariable(TDSBaseObject* o) { return DSAsVariable(o); }
TDSConstant* AsConstant(TDSBaseObject* o) { return DSAsConstant(o); }
bool IsData(TDSBaseObject* o) { return DSIsData(o); }
TDSLabel* AsLabel(TDSBaseObject* o) { return DSAsLabel(o); }
TDSTypeBase* AsType(TDSBaseObject* o) { return o && o->GetKind() == skType ? static_cast<TDSTypeBase*>(o) : nullptr; }
uint8_t Cat(const TDSTypeBase* t) { return t ? t->Category : uint8_t(tcNone); }

// False for a null constant, so callers can pass the result of AsConstant unchecked. Only float,
// integer and pointer constants can be zero here; a boolean false or a string is not.
bool ConstIsZero(TDSConstant* c) {
  if (!c) return false;
  if (Cat(c->DataType) == tcFloat) return c->AsFloat() == 0.0f;
  return (Cat(c->DataType) == tcInteger || Cat(c->DataType) == tcPointer) && c->AsInteger() == 0;
}
// Prefers the double held in the constant to AsFloat, so a chain of folded float operations keeps
// double precision instead of rounding at each step.
double ConstNumber(TDSConstant* c) {
  if (const double* d = std::get_if<double>(&c->Value)) return *d;
  if (Cat(c->DataType) == tcFloat) return c->AsFloat();
  return c->AsInteger();
}

// The string type's native members are called at the gates of the execution layer.
void BindStringMembers() {
  // The static initialiser runs the binding once per process, also when several compilers are
  // constructed at the same time. A member for which the execution layer has no gate is left
  // unbound.
  static const bool bound = [] {
    TDSTypeString* str = DSStringType();
    for (int i = 0; i < TDSTypeString::kMemberCount; ++i) {
      TDSFunction* f = str->Member(i);
      const TGuestAddr gate = StringMemberGate(std::string(TDSTypeString::MemberName(i)));
      if (f && gate) f->BindAddress(gate);
    }
    return true;
  }();
  (void)bound;
}

// Static slots holding string literal references, one per literal, for literals passed by
// reference; they live as long as the literals.
uint32_t LiteralSlot(uint32_t ref) {
  // The map is shared by all compilers, hence the lock. A slot is handed to every user of the same
  // literal, so nothing may write to it; AsArgumentVariable marks its variables sfReadOnly for
  // that reason. A failed allocation or write returns 0 and is not remembered, so a later call
  // tries again.
  static std::mutex lock;
  static std::map<uint32_t, uint32_t> slots;
  std::lock_guard<std::mutex> g(lock);
  auto it = slots.find(ref);
  if (it != slots.end()) return it->second;
  const uint32_t slot = TKVRGuestCodeMemory::Instance().AllocateData(4, 4);
  if (!slot || !TKVRGuestCodeMemory::Instance().Write(slot, &ref, 4)) return 0;
  slots.emplace(ref, slot);
  return slot;
}

}  // namespace

TDSCompiler::TDSCompiler(std::string_view name, TDSBaseObject* owner, uint32_t flags)
    : TDSBaseObject(name, owner, 0),
      FFlags(flags),
      FLinker(&TKVRGuestCodeMemory::Instance(), &TKVRGuestServices::Instance()) {
  BindStringMembers();
}

// Abort also releases what a finished compile has left, so owners still compiling under this
// object are told to end before the linker's lists and the owned symbols go.
TDSCompiler::~TDSCompiler() { Abort(); }

void TDSCompiler::Prepare() {
  for (auto& o : FOwned)
    if (o) o->Prepare();
  Flags |= sfPrepared;
}

// Returns false in every case, so that a caller can report and leave in one statement: return
// Fail(kInvalidType).
bool TDSCompiler::Fail(const char* format, std::string_view text) {
  Error(format, text, {});
  return false;
}

TDSTypeBase* TDSCompiler::TypeOf(TDSBaseObject* operand) const {
  return DSDataTypeOf(operand);
}

// --- code owners -------------------------------------------------------------------------------

TDSTypeCompileBase* TDSCompiler::CodeOwner() const {
  // During the managed pass no linker list is current, so FPassProgram answers instead. Otherwise
  // the two dynamic casts are made only when the list or its owner has changed; both are compared,
  // because this is called for nearly every operation and the cast results must belong to the
  // present owner. The cached cast may itself be null.
  if (FPassProgram) return FPassProgram;
  TX64_LinkerProg* l = FLinker.Current();
  if (!l) return nullptr;
  if (l != FOwnerCacheList || l->CodeOwner() != FOwnerCacheSymbol) {
    FOwnerCacheList = l;
    FOwnerCacheSymbol = l->CodeOwner();
    FOwnerCacheCast = dynamic_cast<TDSTypeCompileBase*>(FOwnerCacheSymbol);
    FOwnerCacheProgram = dynamic_cast<TDSProgram*>(FOwnerCacheCast);
  }
  return FOwnerCacheCast;
}

TDSProgram* TDSCompiler::GetProgram() const {
  if (FPassProgram) return FPassProgram;
  // CodeOwner must run first, since it is what refreshes FOwnerCacheProgram. A record type as code
  // owner gives null here: it has a list but is not a program.
  return CodeOwner() ? FOwnerCacheProgram : nullptr;
}

TDSCompileProgInfo* TDSCompiler::Info() const {
  auto it = FInfoOf.find(CodeOwner());
  return it == FInfoOf.end() ? nullptr : it->second;
}

// Opens or reopens the list into which an owner's code goes. The info entry is filed under the
// owner, which is how Info finds the open calls and loops of whatever is being compiled now. If
// the linker gives no list, EndCompile takes back the BeginCompile just made.
bool TDSCompiler::BeginCode(TDSTypeCompileBase* owner, std::string_view sourceText) {
  if (!owner) return Fail(kUnknownCategory);
  // A record type declared again in this compile continues its own list.
  if (owner->CompileInfo == this && !dynamic_cast<TDSProgram*>(owner) && FInfoOf.count(owner)) {
    TX64_LinkerProg* list = FLinker.Reenter(owner);
    if (!list) return Fail(kUnknownCategory);
    FCurrentList = list;
    return true;
  }
  if (!owner->BeginCompile(this, sourceText)) return Fail(kUnknownCategory);
  auto info = std::make_unique<TDSCompileProgInfo>();
  info->Owner = owner;
  TX64_LinkerProg* list = FLinker.AddProgram(owner);
  if (!list) {
    owner->EndCompile();
    return Fail(kUnknownCategory);
  }
  FInfoOf[owner] = info.get();
  FInfos.push_back(std::move(info));
  FCurrentList = list;
  if (auto* p = dynamic_cast<TDSProgram*>(owner)) {
    // The scope comes before the entry hook because RunManagedPass requires the first record of a
    // program's list to be a scope begin. A record type gets no scope, since it has no code of its
    // own to run.
    if (!BeginScope() || !List()->EntryHookCall(p, (FFlags & sfDebugHooks) != 0)) return Fail(kUnknownCategory);
  }
  return true;
}

// Refuses to start while the enclosing owner has an open call: the current list would then be an
// argument list, and ReturnToParent could not bring the compile back to it. The created function
// must also be a code owner, or it is deleted again.
TDSFunction* TDSCompiler::BeginFunction(std::string_view name, TDSTypeBase* resultType, uint8_t functionKind) {
  TDSCompileProgInfo* info = Info();
  TDSTypeCompileBase* owner = CodeOwner();
  if (!info || !owner || !info->Calls.empty()) return nullptr;
  TDSFunction* f = owner->CreateFunction(name, resultType, functionKind);
  auto* code = dynamic_cast<TDSTypeCompileBase*>(f);
  if (!code) {
    delete f;
    return nullptr;
  }
  // Nested code owners keep no copy of the source text (one per function made compiles of long
  // texts quadratic); the outermost program holds it.
  if (!BeginCode(code, {})) return nullptr;
  return f;
}

bool TDSCompiler::EndFunction() {
  TDSCompileProgInfo* info = Info();
  if (!info || !info->Calls.empty()) return Fail(kUnknownCategory);
  // The return is emitted before the scope is closed, so that the managed pass meets it while the
  // function's variables are still on its stack and can put their finalisation in front of it.
  if (!ExitFunction() || !EndScope()) return false;
  FLinker.ReturnToParent(info->Owner);
  FCurrentList = FLinker.Current();
  return FCurrentList != nullptr;
}

// Ends the current owner. If the linker then still has a current list, the owner was nested and
// compilation goes on in its parent; only the end of the outermost owner leads on to the managed
// pass and the link.
bool TDSCompiler::FinishAndLink() {
  TDSCompileProgInfo* info = Info();
  if (!info || !info->Calls.empty()) return Fail(kUnknownCategory);
  if (GetProgram() && (!ExitFunction() || !EndScope())) return false;
  FLinker.ReturnToParent(info->Owner);
  if (FLinker.Current()) {
    FCurrentList = FLinker.Current();
    return true;
  }
  FCurrentList = nullptr;
  Prepare();
  bool ok = true;
  for (int i = 0; i < FLinker.Count() && ok; ++i) {
    TX64_LinkerProg* list = FLinker.Item(i);
    auto* owner = dynamic_cast<TDSTypeCompileBase*>(list->CodeOwner());
    if (auto* p = dynamic_cast<TDSProgram*>(owner)) {
      // With no current list left, this makes GetProgram, CodeOwner and Info answer for p, so that
      // the pass can use the ordinary call and field operations to emit its code. It is cleared
      // after each program, also when the pass fails.
      FPassProgram = p;
      ok = RunManagedPass(list);
      FPassProgram = nullptr;
      FCurrentList = nullptr;
    }
  }
  // Each owner is told that compiling has ended before a failure is reported, so that none stays
  // tied to this compiler. It has to come before Link, whose result no longer concerns the owners'
  // compile state.
  for (int i = 0; i < FLinker.Count(); ++i)
    if (auto* owner = dynamic_cast<TDSTypeCompileBase*>(FLinker.Item(i)->CodeOwner())) owner->EndCompile();
  if (!ok) return Fail(kPostCompile);
  if (!FLinker.Link()) return Fail(kLinking);
  return true;
}

// Takes a method out of its type without deleting it. Commands already emitted may still point at
// the symbol, so it moves to FOwned and lives until Abort. A method that belongs to another type
// is left alone.
void TDSCompiler::RetireMethod(TDSTypeBase* type, TDSFunction* method) {
  if (!type || !method || method->Owner() != type) return;
  type->RemoveFunction(method);
  type->RemoveMethod(method);
  method->SetOwner(nullptr);
  FOwned.emplace_back(method);
}

// Drops the whole compile. The owners are reached through the linker's lists, so EndCompile comes
// before Clear, and only for owners that this compiler is compiling. The owner cache is reset
// because a later list could be allocated at the address of an old one and match it. FOwned goes
// after the lists that refer to its symbols.
void TDSCompiler::Abort() {
  for (int i = 0; i < FLinker.Count(); ++i)
    if (auto* owner = dynamic_cast<TDSTypeCompileBase*>(FLinker.Item(i)->CodeOwner()))
      if (owner->CompileInfo == this) owner->EndCompile();
  FCurrentList = nullptr;
  FPassProgram = nullptr;
  FLinker.Clear();
  FOwnerCacheList = nullptr;
  FOwnerCacheSymbol = nullptr;
  FOwnerCacheCast = nullptr;
  FOwnerCacheProgram = nullptr;
  FInfoOf.clear();
  FInfos.clear();
  FOwned.clear();
  LastResult = nullptr;
}

// --- scopes and control ------------------------------------------------------------------------

bool TDSCompiler::BeginScope() {
  // The program's block stack and the scope markers in the list move together: the block is pushed
  // before the begin marker and popped only after the end marker has been emitted. RunManagedPass
  // counts its levels from these markers, so an unpaired one would finalise variables at the wrong
  // place.
  TDSProgram* p = GetProgram();
  if (!p || !List()) return false;
  p->PushBlock();
  return List()->ScopeBegin(p);
}

bool TDSCompiler::EndScope() {
  TDSProgram* p = GetProgram();
  if (!p || !List()) return false;
  if (!List()->ScopeEnd(p)) return false;
  p->PopBlock();
  return true;
}

// The label belongs to the compiler and not to a block, so it outlives the scope in which it was
// made; jumps may cross scopes and are resolved late.
TDSLabel* TDSCompiler::NewLabel() {
  auto* l = new TDSLabel("", nullptr, 0);
  FOwned.emplace_back(l);
  return l;
}

bool TDSCompiler::PlaceLabel(TDSLabel* label) { return Ready() && label && List()->Bind(GetProgram(), label); }

bool TDSCompiler::JumpTo(TDSLabel* label) {
  if (!Ready() || !label || !List()->Jump(GetProgram(), label)) return false;
  LastResult = label;
  return true;
}

// Loop names must differ only among the loops open at the same time in one owner; unnamed loops
// nest freely. The caller places both labels itself, outside the scope opened here, so that a jump
// to either one leaves the body's scope and the managed pass finalises the body's variables on the
// way.
bool TDSCompiler::BeginLoop(std::string_view name, TDSLabel* continueLabel, TDSLabel* breakLabel) {
  TDSCompileProgInfo* info = Info();
  if (!info) return false;
  if (!name.empty())
    for (auto& l : info->Loops)
      if (SameText(l.Name, name)) return Fail(kLoopRedefinition);
  info->Loops.push_back(TDSCompileLoopInfo{continueLabel, breakLabel, std::string(name)});
  return BeginScope();
}

bool TDSCompiler::BreakLoop(std::string_view name) {
  TDSCompileProgInfo* info = Info();
  if (!info) return false;
  // Searches from the innermost loop outwards; an empty name stops at the first one. With loops
  // "a" and "b" open, "b" inside, an unnamed break leaves b and a break of "a" leaves both. No
  // match gives false without a message.
  for (size_t i = info->Loops.size(); i-- > 0;)
    if (name.empty() || SameText(info->Loops[i].Name, name)) return JumpTo(info->Loops[i].BreakLabel);
  return false;
}

bool TDSCompiler::ContinueLoop(std::string_view name) {
  TDSCompileProgInfo* info = Info();
  if (!info) return false;
  for (size_t i = info->Loops.size(); i-- > 0;)
    if (name.empty() || SameText(info->Loops[i].Name, name)) return JumpTo(info->Loops[i].ContinueLabel);
  return false;
}

bool TDSCompiler::EndLoop() {
  TDSCompileProgInfo* info = Info();
  if (!info || info->Loops.empty()) return false;
  if (!EndScope()) return false;
  info->Loops.pop_back();
  return true;
}

bool TDSCompiler::ExitFunction() {
  TDSCompileProgInfo* info = Info();
  if (!info) return false;
  // With a call open the return would land in the argument list being built and be moved about
  // when EndCall joins the lists.
  if (!info->Calls.empty()) return Fail(kCantExit);
  return Ready() && List()->EmitReturn(GetProgram(), (FFlags & sfDebugHooks) != 0);
}

// Emits nothing and succeeds when debug hooks are off, so callers need not test for them. The
// column is passed before the line, the reverse of this method's own parameters.
bool TDSCompiler::StatementHook(bool suppress, int32_t line, int32_t column) {
  if (!(FFlags & sfDebugHooks)) return true;
  return Ready() && List()->StatementHookCall(GetProgram(), suppress, column, line);
}

// --- declarations ------------------------------------------------------------------------------

bool TDSCompiler::StaticStorage(TDSVariable* v) {
  // Gives a variable a fixed address instead of a place in the frame; a type of size 0 still takes
  // 4 bytes. Changing the storage flags matters to RunManagedPass, which neither zeroes nor
  // finalises variables with static storage.
  const uint32_t size = v->GetSize();
  const uint32_t address = TKVRGuestCodeMemory::Instance().AllocateData(size ? size : 4, 8);
  if (!address) return false;
  v->Flags = (v->Flags & ~uint32_t(sfFrameStorage)) | sfStaticStorage;
  return v->BindAddress(address);
}

TDSVariable* TDSCompiler::DeclareLocal(std::string_view name, uint32_t flags, int32_t column, int32_t line,
                                       int32_t indirection, TDSTypeBase* type) {
  TDSProgram* p = GetProgram();
  if (!p || !List() || !type) return nullptr;
  // Locals are created through AddParameter, so sfParameter is masked out to keep them from
  // counting as parameters.
  TDSVariable* v = p->AddParameter(name, flags & ~uint32_t(sfParameter), column, line, indirection, type);
  if (!v) return nullptr;
  // Static storage is for the main program's own named variables only. Generated temporaries,
  // references and the locals of functions stay in the frame, which recursion needs.
  const bool staticProgram = (FFlags & cfStaticProgram) && p == FLinker.MainProgram() && !name.empty() &&
                             !(flags & sfGenerated) && indirection == 0;
  if (staticProgram && !StaticStorage(v)) {
    delete v;
    return nullptr;
  }
  if (!List()->Declare(p, v)) {
    Fail(kCantPass);
    return nullptr;
  }
  LastResult = v;
  return v;
}

// Makes a variable in the current block without declaring it in the list, so the managed pass puts
// no initialisation or finalisation around it; use DeclareLocal for a value that must be
// finalised. With an origin the temporary is a reference (indirection 1) whose address the caller
// has to store before use. The name joins the block's address and its variable count, which keeps
// it unique while the block grows.
TDSVariable* TDSCompiler::NewTemporary(TDSTypeBase* type, TDSBaseObject* origin) {
  TDSProgram* p = GetProgram();
  if (!p || !type) return nullptr;
  TDSProgramBlock* b = p->CurrentBlock();
  const std::string name = "@tmp" + std::to_string(reinterpret_cast<uintptr_t>(b)) + "_" +
                           std::to_string(b->GetVariableCount());
  TDSVariable* v = b->AddParameter(name, origin ? 0x290u : 0x280u, -1, -1, origin ? 1 : 0, type);
  LastResult = v;
  return v;
}

TDSConstant* TDSCompiler::MakeConstant(const TDSValue& value, TDSTypeBase* type) {
  if (!type) return nullptr;
  TDSProgram* p = GetProgram();
  TDSConstant* c = nullptr;
  // Inside a program the constant belongs to the program; elsewhere, as in a record type's own
  // list, the compiler keeps it until Abort.
  if (p) {
    c = p->CreateConstant("", 0x288, value, type);
  } else {
    c = new TDSConstant("", nullptr, 0x288, type, value);
    FOwned.emplace_back(c);
  }
  LastResult = c;
  return c;
}

// --- calls -------------------------------------------------------------------------------------

TDSFunction* TDSCompiler::FindOperator(const TDSTypeBase* type, std::string_view op) const {
  // Operators are members named by their sign, such as "+" or ":=". Strings look them up in their
  // native members, leaving out the destructor, and records in their own functions; for other
  // categories the answer is null and callers fall back to built-in code.
  if (!type) return nullptr;
  if (type->Category != tcString && type->Category != tcRecord) return nullptr;
  if (auto* s = dynamic_cast<const TDSTypeString*>(type)) {
    TDSFunction* f = s->FindMember(op);
    return f && f->FunctionKind != dsfkDestructor ? f : nullptr;
  }
  if (type->Category != tcRecord) return nullptr;
  return dynamic_cast<TDSFunction*>(type->Functions().FindByName(op));
}

bool TDSCompiler::HasOperator(TDSBaseObject* operand, std::string_view op) {
  TDSTypeBase* t = AsType(operand) ? AsType(operand) : TypeOf(operand);
  return FindOperator(t, op) != nullptr;
}

bool TDSCompiler::CallOperator(std::string_view op, TDSBaseObject* operand, TDSBaseObject* second) {
  TDSFunction* f = FindOperator(TypeOf(operand), op);
  if (!f) return Fail(kInvalidOperator);
  if (!BeginCall(f, operand)) return false;
  if (second && !PassArgument(second)) return false;
  return EndCall();
}

// An operator member changes the object it is called on, so the value is added to the target
// itself. Arithmetic makes a copy first, because there the left operand must stay as it was.
bool TDSCompiler::AppendTo(TDSVariable* target, TDSBaseObject* value) {
  if (!Ready() || !target || !IsData(value)) return false;
  if (!CallOperator("+", target, value)) return false;
  return Result(target);
}

// Opens a call and redirects emission into the list of its first argument; the previous list is
// kept in the call, so calls nest when an argument contains another call. For a method the object
// is passed at once as parameter 0. It is the given operand or, without one, the variable "self"
// of the method being compiled, and its type must be the very type that owns the method.
bool TDSCompiler::BeginCall(TDSFunction* function, TDSBaseObject* object) {
  TDSCompileProgInfo* info = Info();
  if (!function || !info || !Ready()) return false;
  auto call = std::make_unique<TDSCompilerFuncCall>();
  call->Function = function;
  call->Previous = FCurrentList;
  call->NextIndex = 0;
  call->Arguments.push_back(std::make_unique<TX64_Commands>());
  call->Arguments.back()->SetServices(&TKVRGuestServices::Instance());
  FCurrentList = call->Arguments.back().get();
  info->Calls.push_back(std::move(call));
  if (function->Flags & sfMethod) {
    TDSBaseObject* self = IsData(object) ? object : GetProgram()->FindVariable("self");
    if (!self || TypeOf(self) != function->Owner()) return Fail(kInvalidSelf);
    return PassArgument(self);
  }
  return true;
}

TDSVariable* TDSCompiler::NextParameter() {
  TDSCompileProgInfo* info = Info();
  if (!info || info->Calls.empty()) return nullptr;
  TDSCompilerFuncCall* c = info->Calls.back().get();
  return c->NextIndex < c->Function->GetParamCount() ? c->Function->GetParam(c->NextIndex) : nullptr;
}

// A string constant handed to a by-reference parameter, and the empty string (whose reference is
// 0), are read from a static slot holding the literal's reference.
TDSVariable* TDSCompiler::AsArgumentVariable(TDSBaseObject* operand) {
  // A variable is returned as it is. For a string constant a read-only variable is made over the
  // literal's shared slot; other constants have no address to offer and give null.
  if (TDSVariable* v = AsVariable(operand)) return v;
  TDSConstant* c = AsConstant(operand);
  if (!c || Cat(c->DataType) != tcString) return nullptr;
  const uint32_t ref = c->ValueText.empty() ? 0 : TKVRGuestServices::Instance().ConstantAddress(c);
  if (!ref && !c->ValueText.empty()) return nullptr;
  const uint32_t slot = LiteralSlot(ref);
  if (!slot) return nullptr;
  auto* v = new TDSVariable("", nullptr, sfStaticStorage | sfReadOnly, c->DataType, 0, -1, -1);
  v->BindAddress(slot);
  FOwned.emplace_back(v);
  return v;
}

// Checks one operand against the next parameter and emits its push. A one-character literal is
// first turned into a character code when the parameter is an integer. Assignable types are
// accepted by value, but a float is not passed where another category is expected.
bool TDSCompiler::PassArgument(TDSBaseObject* operand) {
  TDSCompileProgInfo* info = Info();
  if (!info || info->Calls.empty()) return Fail(kInvalidCall);
  if (!IsData(operand)) return Fail(kInvalidArgument);
  TDSCompilerFuncCall* call = info->Calls.back().get();
  TDSVariable* param = NextParameter();
  if (!param) return false;
  TDSTypeBase* ptype = param->DataType;
  if (Cat(ptype) == tcInteger) operand = CharValue(operand);
  TDSTypeBase* otype = TypeOf(operand);
  if (!ptype || !ptype->IsAssignable(otype) || (Cat(otype) == tcFloat && Cat(ptype) != tcFloat))
    return Fail(kInvalidType);
  const bool byRef = (param->Flags & sfByReference) != 0;
  // A native (a function without compiled code) reads one slot per parameter: a record or array
  // by value reaches it as the address of a copy, so what the native writes there stays out of
  // the caller's value.
  if (!byRef && !dynamic_cast<TDSTypeCompileBase*>(call->Function) && (Cat(ptype) == tcRecord || Cat(ptype) == tcArray)) {
    // The copy is a declared local, so strings inside it are zeroed before the store and released
    // with the enclosing scope. Only its address is pushed, which fills the single slot the native
    // reads.
    TDSVariable* copy = DeclareLocal("", 0x4280, -1, -1, 0, ptype);
    if (!copy || !Store(copy, operand)) return false;
    if (!List()->PushArgument(GetProgram(), copy, true, ptype)) return Fail(kCantPass);
    return NextArgumentList(call);
  }
  const bool methodSelf = call->NextIndex == 0 && (call->Function->Flags & sfMethod);
  const bool paramReadOnly = (param->Flags & sfReadOnly) != 0;
  if (byRef) {
    // A read-only parameter may also take a string literal through its slot; a writable one needs
    // a real variable, or the callee's change would be lost. The 0x4000 bit is set on the
    // temporaries declared with 0x4280 and not on those of NewTemporary, so the former can be
    // passed on as variables.
    TDSVariable* v = paramReadOnly ? AsArgumentVariable(operand) : AsVariable(operand);
    // A temporary may be passed by reference when it is itself a reference, as the object of a
    // method, or to a read-only parameter (it cannot be changed there).
    if (!v || ((v->Flags & sfGenerated) && v->Indirection == 0 && !methodSelf && !paramReadOnly &&
               (v->Flags & 0x4000) == 0))
      return Fail(kVariableExpected);
    if ((v->Flags & sfReadOnly) && !paramReadOnly && !methodSelf) return Fail(kReadOnly);
    // By reference the types must be identical, not just assignable, since the callee reads and
    // writes the caller's memory as its own parameter type.
    if (v->DataType != ptype) return Fail(kInvalidType);
    operand = v;
  } else if (TDSConstant* c = AsConstant(operand); c && Cat(otype) == tcString && c->ValueText.empty()) {
    operand = AsArgumentVariable(c);
    if (!operand) return Fail(kCantPass);
  }
  if (!List()->PushArgument(GetProgram(), operand, byRef, ptype)) return Fail(kCantPass);
  return NextArgumentList(call);
}

// The pushes of the next argument go into a list of their own (the lists are joined in reverse).
bool TDSCompiler::NextArgumentList(TDSCompilerFuncCall* call) {
  // Whatever is emitted until the next push, including the code that computes the operand, lands
  // in the new list and so stays together with its push. After the last argument one further list
  // remains, which takes anything emitted before EndCall.
  ++call->NextIndex;
  call->Arguments.push_back(std::make_unique<TX64_Commands>());
  call->Arguments.back()->SetServices(&TKVRGuestServices::Instance());
  FCurrentList = call->Arguments.back().get();
  return true;
}

// Closes the innermost call: all parameters must have been passed, then the argument lists are
// joined to the list that was current before BeginCall. For f(a, b) the lists are a, b and the
// trailing one, appended as trailing, b, a, so b is computed and pushed before a. LastResult is
// the result's variable, or null for a procedure.
bool TDSCompiler::EndCall() {
  TDSCompileProgInfo* info = Info();
  if (!info || info->Calls.empty()) return Fail(kInvalidCall);
  if (NextParameter()) return Fail(kNotEnough);
  std::unique_ptr<TDSCompilerFuncCall> call = std::move(info->Calls.back());
  info->Calls.pop_back();
  FCurrentList = call->Previous;
  for (size_t k = call->Arguments.size(); k-- > 0;)
    if (!FCurrentList->AppendList(call->Arguments[k].get())) return false;
  TDSFunction* f = call->Function;
  TDSVariable* destination = nullptr;
  if (f->ResultType) {
    TDSTypeBase* rt = f->ResultType;
    // Every result that needs finalisation (or construction) is a declared temporary, so it is
    // zeroed before the call writes it and finalised with the statement's scope.
    if (NeedsFinalization(rt) || NeedsInitialization(rt))
      destination = DeclareLocal("", 0x4280, -1, -1, 0, rt);
    else
      destination = NewTemporary(rt);
    if (!destination) return false;
  }
  if (!List()->CallFunction(GetProgram(), f, destination)) return Fail(kUnknownCategory);
  LastResult = destination;
  return true;
}

// --- managed types -----------------------------------------------------------------------------

bool TDSCompiler::NeedsFinalization(const TDSTypeBase* type) {
  // Looks for a destructor on the type itself, then through array elements and record fields at
  // any depth. An array of records with one string field needs finalising; a pointer to such a
  // record does not, because only arrays and records are searched.
  if (!type) return false;
  if (type->FindDestructor()) return true;
  if (type->Category != tcArray && type->Category != tcRecord) return false;
  if (auto* a = dynamic_cast<const TDSTypeArray*>(type)) return NeedsFinalization(a->ElementType);
  if (auto* r = dynamic_cast<const TDSTypeClass*>(type)) {
    for (TDSBaseObject* m : r->Variables())
      if (NeedsFinalization(static_cast<TDSVariable*>(m)->DataType)) return true;
  }
  return false;
}

bool TDSCompiler::NeedsInitialization(const TDSTypeBase* type) {
  if (!type) return false;
  if (type->FindConstructorOfType()) return true;
  if (type->Category != tcArray && type->Category != tcRecord) return false;
  if (auto* a = dynamic_cast<const TDSTypeArray*>(type)) return NeedsInitialization(a->ElementType);
  if (auto* r = dynamic_cast<const TDSTypeClass*>(type)) {
    for (TDSBaseObject* m : r->Variables())
      if (NeedsInitialization(static_cast<TDSVariable*>(m)->DataType)) return true;
  }
  return false;
}

// --- arithmetic --------------------------------------------------------------------------------

namespace {
// The values index both kArithText and the emitter table in Arithmetic, so all three must keep the
// same order.
enum { opMul, opAdd, opSub };
const char* kArithText[] = {"*", "+", "-"};
}  // namespace

// Copies the left operand into a temporary of the result type and applies the emitter there in
// place, so the left operand is never changed. A null emitter gives just the copy.
bool TDSCompiler::ComputeInto(TDSTypeBase* type, TDSBaseObject* left, TDSBaseObject* right,
                              bool (TX64_Commands::*emit)(TDSProgram*, IX64Symbol*, IX64Symbol*)) {
  TDSVariable* t = NewTemporary(type);
  if (!t || !List()->Assign(GetProgram(), t, left)) return false;
  if (emit && !(List()->*emit)(GetProgram(), t, right)) return false;
  return Result(t);
}

// Handles *, + and - in order of preference: an operator member of the left type, folding of
// constants, then emitted code. With an operator member the left value is copied to a declared
// temporary, and the operator changes that copy.
bool TDSCompiler::Arithmetic(int op, TDSBaseObject* a, TDSBaseObject* b) {
  if (!Ready() || !IsData(a) || !IsData(b)) return false;
  TDSTypeBase* ta = TypeOf(a);
  TDSTypeBase* tb = TypeOf(b);
  if (FindOperator(ta, kArithText[op])) {
    TDSVariable* t = DeclareLocal("", 0x4280, -1, -1, 0, ta);
    if (!t || !Store(t, a) || !CallOperator(kArithText[op], t, b)) return false;
    return Result(t);
  }
  auto numericOrPointer = [](TDSTypeBase* t) { return Cat(t) == tcInteger || Cat(t) == tcFloat || Cat(t) == tcPointer; };
  if (!numericOrPointer(ta) || !numericOrPointer(tb) || !ta->IsAssignable(tb)) return Fail(kInvalidType);
  // Pointer wins over float, and float over integer. For integers the sizes are added to leave
  // room for the result: two 1-byte operands ask for 2 bytes, enough for 200 + 100 = 300. The
  // result is signed if either side is.
  TDSTypeBase* rt;
  if (Cat(ta) == tcPointer || Cat(tb) == tcPointer)
    rt = DSPointerType();
  else if (Cat(ta) == tcFloat || Cat(tb) == tcFloat)
    rt = DSFloatType();
  else
    rt = GetBuiltinTypeFor(tcInteger, int32_t(ta->GetSize() + tb->GetSize()), ta->Signed || tb->Signed);
  TDSConstant* ca = AsConstant(a);
  TDSConstant* cb = AsConstant(b);
  if (op == opMul && (ConstIsZero(ca) || ConstIsZero(cb))) return Result(MakeConstant(TDSValue(int32_t(0)), rt));
  if (op == opSub && ConstIsZero(cb)) return ComputeInto(ta, a, nullptr, nullptr);
  if (ca && cb) {
    if (Cat(rt) == tcFloat) {
      const double x = ConstNumber(ca), y = ConstNumber(cb);
      const double r = op == opMul ? x * y : op == opAdd ? x + y : x - y;
      return Result(MakeConstant(TDSValue(r), rt));
    }
    // Unsigned arithmetic makes an overflow wrap instead of being undefined in C++: 2147483647 + 1
    // folds to -2147483648.
    const uint32_t x = uint32_t(ca->AsInteger()), y = uint32_t(cb->AsInteger());
    const uint32_t r = op == opMul ? x * y : op == opAdd ? x + y : x - y;
    return Result(MakeConstant(TDSValue(int32_t(r)), rt));
  }
  static bool (TX64_Commands::*const kEmit[])(TDSProgram*, IX64Symbol*, IX64Symbol*) = {
      &TX64_Commands::MultiplyBy, &TX64_Commands::AddTo, &TX64_Commands::SubtractFrom};
  return ComputeInto(rt, a, b, kEmit[op]);
}

bool TDSCompiler::Multiply(TDSBaseObject* a, TDSBaseObject* b) { return Arithmetic(opMul, a, b); }
bool TDSCompiler::Add(TDSBaseObject* a, TDSBaseObject* b) { return Arithmetic(opAdd, a, b); }
bool TDSCompiler::Subtract(TDSBaseObject* a, TDSBaseObject* b) { return Arithmetic(opSub, a, b); }

bool TDSCompiler::Divide(TDSBaseObject* a, TDSBaseObject* b) {
  if (!Ready() || !IsData(a) || !IsData(b)) return false;
  TDSTypeBase* ta = TypeOf(a);
  TDSTypeBase* tb = TypeOf(b);
  if (FindOperator(ta, "/")) {
    TDSVariable* t = DeclareLocal("", 0x4280, -1, -1, 0, ta);
    if (!t || !Store(t, a) || !CallOperator("/", t, b)) return false;
    return Result(t);
  }
  auto numeric = [](TDSTypeBase* t) { return Cat(t) == tcInteger || Cat(t) == tcFloat; };
  if (!numeric(ta) || !numeric(tb) || !ta->IsAssignable(tb)) return Fail(kInvalidType);
  TDSConstant* ca = AsConstant(a);
  TDSConstant* cb = AsConstant(b);
  if (ConstIsZero(ca)) return Result(MakeConstant(TDSValue(0.0), DSFloatType()));
  if (ConstIsZero(cb)) return false;
  // The quotient is a float even for two integers, so 7 / 2 folds to 3.5; whole-number division is
  // IntDivide. In the emitted form ComputeInto first assigns the left side to a float temporary,
  // and the division is done there.
  if (ca && cb) return Result(MakeConstant(TDSValue(ConstNumber(ca) / ConstNumber(cb)), DSFloatType()));
  return ComputeInto(DSFloatType(), a, b, &TX64_Commands::DivideBy);
}

namespace {
// These values index the emitter table in IntegerBinary, whose entries must stay in the same
// order.
enum { ibDiv, ibMod, ibShl, ibShr, ibAnd, ibOr, ibXor };
}

bool TDSCompiler::IntegerBinary(int op, TDSBaseObject* a, TDSBaseObject* b) {
  if (!Ready() || !IsData(a) || !IsData(b)) return false;
  TDSTypeBase* ta = TypeOf(a);
  TDSTypeBase* tb = TypeOf(b);
  if (Cat(ta) != tcInteger || Cat(tb) != tcInteger || !ta->IsAssignable(tb)) return Fail(kInvalidType);
  const bool sign = ta->Signed || tb->Signed;
  const int32_t wide = int32_t(std::max(ta->GetSize(), tb->GetSize()));
  // Only a left shift asks for the summed size, as it can outgrow its operand; the others fit the
  // wider of the two. A 1-byte and a 4-byte operand give 4 bytes for div or and, and ask for 5 for
  // shl, from which GetBuiltinTypeFor chooses.
  TDSTypeBase* rt = GetBuiltinTypeFor(tcInteger, op == ibShl ? int32_t(ta->GetSize() + tb->GetSize()) : wide, sign);
  TDSConstant* ca = AsConstant(a);
  TDSConstant* cb = AsConstant(b);
  auto zero = [&] { return Result(MakeConstant(TDSValue(int32_t(0)), rt)); };
  if (ConstIsZero(ca)) return zero();
  if ((op == ibDiv || op == ibMod) && ConstIsZero(cb)) return Fail(kZeroDivision);
  if (op == ibAnd && ConstIsZero(cb)) return zero();
  if (ca && cb) {
    const int32_t x = ca->AsInteger(), y = cb->AsInteger();
    int32_t r = 0;
    switch (op) {
      // INT32_MIN / -1 does not fit in 32 bits and is undefined in C++, for the remainder as well,
      // so both cases are answered without dividing: the quotient wraps to INT32_MIN and the
      // remainder is 0.
      case ibDiv: r = (x == INT32_MIN && y == -1) ? INT32_MIN : x / y; break;
      case ibMod: r = (y == -1) ? 0 : x % y; break;
      // The shift count is taken modulo 32, because a larger one is undefined in C++: 1 shl 33
      // folds to 2. The right shift fills with zeros also for negative values, so -8 shr 1 folds
      // to 2147483644.
      case ibShl: r = int32_t(uint32_t(x) << (uint32_t(y) & 31)); break;
      case ibShr: r = int32_t(uint32_t(x) >> (uint32_t(y) & 31)); break;
      case ibAnd: r = x & y; break;
      case ibOr: r = x | y; break;
      case ibXor: r = x ^ y; break;
    }
    return Result(MakeConstant(TDSValue(r), rt));
  }
  static bool (TX64_Commands::*const kEmit[])(TDSProgram*, IX64Symbol*, IX64Symbol*) = {
      &TX64_Commands::DivideBy,    &TX64_Commands::RemainderBy, &TX64_Commands::ShiftLeftBy,
      &TX64_Commands::ShiftRightBy, &TX64_Commands::AndWith,     &TX64_Commands::OrWith,
      &TX64_Commands::XorWith};
  return ComputeInto(rt, a, b, kEmit[op]);
}

bool TDSCompiler::IntDivide(TDSBaseObject* a, TDSBaseObject* b) { return IntegerBinary(ibDiv, a, b); }
bool TDSCompiler::Modulo(TDSBaseObject* a, TDSBaseObject* b) { return IntegerBinary(ibMod, a, b); }
bool TDSCompiler::ShiftLeft(TDSBaseObject* a, TDSBaseObject* b) { return IntegerBinary(ibShl, a, b); }
bool TDSCompiler::ShiftRight(TDSBaseObject* a, TDSBaseObject* b) { return IntegerBinary(ibShr, a, b); }
bool TDSCompiler::BitAnd(TDSBaseObject* a, TDSBaseObject* b) { return IntegerBinary(ibAnd, a, b); }
bool TDSCompiler::BitOr(TDSBaseObject* a, TDSBaseObject* b) { return IntegerBinary(ibOr, a, b); }
bool TDSCompiler::BitXor(TDSBaseObject* a, TDSBaseObject* b) { return IntegerBinary(ibXor, a, b); }

bool TDSCompiler::Negate(TDSBaseObject* a) {
  if (!Ready() || !IsData(a)) return false;
  TDSTypeBase* t = TypeOf(a);
  if (Cat(t) != tcInteger && Cat(t) != tcFloat) return Fail(kInvalidType);
  if (TDSConstant* c = AsConstant(a)) {
    if (Cat(t) == tcFloat) return Result(MakeConstant(TDSValue(-ConstNumber(c)), t));
    // Subtracting as unsigned lets INT32_MIN negate to itself rather than overflow.
    return Result(MakeConstant(TDSValue(int32_t(0u - uint32_t(c->AsInteger()))), t));
  }
  return ComputeInto(t, MakeConstant(TDSValue(int32_t(0)), DSIntegerType()), a, &TX64_Commands::SubtractFrom);
}

bool TDSCompiler::LogicalNot(TDSBaseObject* a) {
  if (!Ready()) return false;
  // A condition given as a label is true where the code falls through and false at the label. To
  // invert it, the true path jumps to a new label and the old label is placed right here: what was
  // false now falls through, and the new label is the false side.
  if (TDSLabel* l = AsLabel(a)) {
    TDSLabel* n = NewLabel();
    if (!JumpTo(n) || !PlaceLabel(l)) return false;
    return Result(n);
  }
  if (!IsData(a)) return false;
  TDSTypeBase* t = TypeOf(a);
  TDSConstant* c = AsConstant(a);
  if (Cat(t) == tcBoolean) {
    if (c) return Result(BoolConstant(!c->AsBoolean()));
    TDSLabel* l = NewLabel();
    // Jumps when the value is true, which makes the label the false side of "not a", as conditions
    // elsewhere expect.
    if (!List()->JumpIfNotEqual(GetProgram(), a, l, BoolConstant(false))) return false;
    return Result(l);
  }
  if (Cat(t) == tcInteger) {
    if (c) return Result(MakeConstant(TDSValue(int32_t(~c->AsInteger())), t));
    TDSVariable* tmp = NewTemporary(t);
    if (!tmp || !List()->Assign(GetProgram(), tmp, a) || !List()->NotInPlace(GetProgram(), tmp)) return false;
    return Result(tmp);
  }
  return Fail(kInvalidType);
}

// --- comparisons -------------------------------------------------------------------------------

bool TDSCompiler::Compare(TRelation relation, TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label) {
  // Jumps to the label when the relation holds. Since a label stands for false, the condition left
  // behind by falling through is the opposite one: a caller that wants "a < b" as a condition asks
  // for JumpIfGreaterEqual.
  if (!Ready() || !IsData(l) || !IsData(r) || !label) return false;
  // If one side is an integer, a one-character literal on the other becomes its character code, so
  // s[1] = 'x' compares numbers. Both directions are tried before the types are read, as the
  // replacement changes the type.
  if (Cat(TypeOf(l)) == tcInteger) r = CharValue(r);
  if (Cat(TypeOf(r)) == tcInteger) l = CharValue(l);
  TDSTypeBase* tl = TypeOf(l);
  TDSTypeBase* tr = TypeOf(r);
  if (!tl || !tl->IsAssignable(tr)) return Fail(kInvalidType);
  static const char* const kText[] = {"=", "<>", "<", "<=", ">", ">="};
  TDSProgram* p = GetProgram();
  // For strings and records with such a member the operator's boolean result is tested instead;
  // any other result type is refused.
  if (FindOperator(tl, kText[relation])) {
    if (!CallOperator(kText[relation], l, r)) return false;
    TDSBaseObject* result = LastResult;
    if (Cat(TypeOf(result)) != tcBoolean) return Fail(kInvalidType);
    if (!List()->JumpIfNotEqual(p, result, label, BoolConstant(false))) return false;
    return Result(label);
  }
  const uint8_t cl = Cat(tl), cr = Cat(tr);
  const bool ok = (cl == tcPointer && (cr == tcPointer || cr == tcInteger)) ||
                  ((cl == tcInteger || cl == tcFloat) && (cr == tcInteger || cr == tcFloat)) ||
                  (cl == tcBoolean && cr == tcBoolean);
  if (!ok) return false;
  // A longword against a signed variable: no one jump of 32-bit compare orders every pair of
  // their values. A negative signed side lies below every longword, which decides the relation;
  // else both are compared as longwords.
  if (relation != relEq && relation != relNe && cl == tcInteger && cr == tcInteger && !AsConstant(l) &&
      !AsConstant(r) && tl->Signed != tr->Signed) {
    const bool leftSigned = tl->Signed;
    TDSBaseObject* s = leftSigned ? l : r;
    TDSTypeBase* st = leftSigned ? tl : tr;
    TDSTypeBase* ut = leftSigned ? tr : tl;
    // A smaller unsigned type needs none of this, since all its values also fit in a signed 32-bit
    // integer.
    if (ut->GetSize() == 4) {
      TDSTypeBase* longword = GetBuiltinTypeFor(tcInteger, 4, false);
      // With the signed side negative, u > s and u >= s hold, u < s and u <= s do not.
      const bool holdsWhenNegative = leftSigned ? (relation == relLt || relation == relLe)
                                          : (relation == relGt || relation == relGe);
      TDSLabel* skip = holdsWhenNegative ? nullptr : NewLabel();
      TDSVariable* asLongword = NewTemporary(longword);
      // For s = -1 and u = 5, s < u jumps to the label straight away. For s > u the same test
      // jumps to skip; without it -1 would be compared as 4294967295 and count as the greater.
      if (!asLongword || !List()->JumpIfLess(p, s, holdsWhenNegative ? label : skip, MakeConstant(TDSValue(int32_t(0)), st)) ||
          !List()->Assign(p, asLongword, s))
        return false;
      if (leftSigned) l = asLongword;
      else r = asLongword;
      // Both operands are now unsigned, so this call does not come back to the mixed case.
      if (!Compare(relation, l, r, label)) return false;
      if (skip && !PlaceLabel(skip)) return false;
      return Result(label);
    }
  }
  bool emitted = false;
  switch (relation) {
    case relEq: emitted = List()->JumpIfEqual(p, l, label, r); break;
    case relNe: emitted = List()->JumpIfNotEqual(p, l, label, r); break;
    case relLt: emitted = List()->JumpIfLess(p, l, label, r); break;
    case relLe: emitted = List()->JumpIfLessEqual(p, l, label, r); break;
    case relGt: emitted = List()->JumpIfGreater(p, l, label, r); break;
    case relGe: emitted = List()->JumpIfGreaterEqual(p, l, label, r); break;
  }
  return emitted && Result(label);
}

bool TDSCompiler::JumpIfEqual(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label) { return Compare(relEq, l, r, label); }
bool TDSCompiler::JumpIfNotEqual(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label) { return Compare(relNe, l, r, label); }
bool TDSCompiler::JumpIfLess(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label) { return Compare(relLt, l, r, label); }
bool TDSCompiler::JumpIfLessEqual(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label) { return Compare(relLe, l, r, label); }
bool TDSCompiler::JumpIfGreater(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label) { return Compare(relGt, l, r, label); }
bool TDSCompiler::JumpIfGreaterEqual(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label) { return Compare(relGe, l, r, label); }

// Turns a condition label into a boolean variable. Falling through sets true and jumps over the
// second assignment; arriving at the label sets false. Both paths meet at e, so the temporary has
// a value either way.
bool TDSCompiler::BoolFromJump(TDSLabel* label) {
  if (!Ready() || !label) return false;
  TDSProgram* p = GetProgram();
  TDSVariable* t = NewTemporary(DSBooleanType());
  TDSLabel* e = NewLabel();
  if (!t || !List()->Assign(p, t, BoolConstant(true)) || !JumpTo(e) || !PlaceLabel(label) ||
      !List()->Assign(p, t, BoolConstant(false)) || !PlaceLabel(e))
    return false;
  return Result(t);
}

// --- stores ------------------------------------------------------------------------------------

bool TDSCompiler::Store(TDSBaseObject* target, TDSBaseObject* value) {
  // Assigns by the target's kind: records through their ":=" or field by field, arrays element by
  // element in an emitted loop, the rest through ":=" or a plain assignment. Records and arrays
  // come back here for their parts, so a string deep inside is still assigned by its own operator
  // and keeps its references right.
  if (!Ready() || !IsData(value)) return false;
  TDSVariable* tv = AsVariable(target);
  if (!tv) return false;
  TDSTypeBase* tt = tv->DataType;
  TDSTypeBase* vt = TypeOf(value);
  TDSProgram* p = GetProgram();
  if (Cat(tt) == tcRecord && Cat(vt) == tcRecord) {
    // Records must be of the same type object; two types with equal fields do not match, because
    // fields are selected by their symbol.
    if (tt != vt) return Fail(kInvalidType);
    if (FindOperator(tt, ":=")) {
      if (!CallOperator(":=", tv, value)) return false;
      return Result(tv);
    }
    auto* rec = dynamic_cast<TDSTypeClass*>(tt);
    if (!rec) return Fail(kInvalidType);
    for (TDSBaseObject* m : rec->Variables()) {
      if (!SelectField(tv, m)) return false;
      // The target's field has to be saved, as selecting the source's field replaces LastResult.
      TDSBaseObject* dst = LastResult;
      if (!SelectField(value, m)) return false;
      if (!Store(dst, LastResult)) return false;
    }
    return Result(tv);
  }
  if (Cat(tt) == tcArray && Cat(vt) == tcArray) {
    auto* at = dynamic_cast<TDSTypeArray*>(tt);
    auto* av = dynamic_cast<TDSTypeArray*>(vt);
    if (!at || !av || at->LowBound != av->LowBound || at->HighBound != av->HighBound ||
        at->ElementType != av->ElementType)
      return Fail(kInvalidType);
    // The counter gets a scope of its own around the loop. The emitted order is: i := low, jump to
    // cond, next: i := i + 1, cond: leave if i > high, body, jump to next. For [2..4] the body
    // runs with 2, 3 and 4, and the test leaves at 5. An array whose high bound is below its low
    // one copies nothing.
    if (!BeginScope()) return false;
    TDSVariable* i = DeclareLocal("", 0x4280, -1, -1, 0, DSIntegerType());
    TDSLabel* next = NewLabel();
    TDSLabel* cond = NewLabel();
    TDSLabel* exit = NewLabel();
    if (!i || !Store(i, MakeConstant(TDSValue(at->LowBound), DSIntegerType())) || !JumpTo(cond) ||
        !PlaceLabel(next) || !Add(i, MakeConstant(TDSValue(int32_t(1)), DSIntegerType())) || !Store(i, LastResult) ||
        !PlaceLabel(cond) || !JumpIfGreater(i, MakeConstant(TDSValue(at->HighBound), DSIntegerType()), exit) ||
        !BeginLoop("", next, exit))
      return false;
    if (!IndexArray(tv, i, -1, -1)) return false;
    TDSBaseObject* dst = LastResult;
    if (!IndexArray(value, i, -1, -1) || !Store(dst, LastResult) || !EndLoop() || !JumpTo(next) ||
        !PlaceLabel(exit) || !EndScope())
      return false;
    return Result(tv);
  }
  if (tv->Flags & sfReadOnly) return Fail(kReadOnly);
  if (Cat(tt) == tcInteger) value = CharValue(value), vt = TypeOf(value);
  if (FindOperator(tt, ":=")) {
    if (!CallOperator(":=", tv, value)) return false;
    return Result(tv);
  }
  // A float is refused for other categories even where the types count as assignable, so a
  // fraction is never dropped silently.
  if (!tt || !tt->IsAssignable(vt) || (Cat(vt) == tcFloat && Cat(tt) != tcFloat)) return Fail(kInvalidType);
  if (!List()->Assign(p, tv, value)) return false;
  return Result(tv);
}

// --- element access ----------------------------------------------------------------------------

bool TDSCompiler::IndexArray(TDSBaseObject* array, TDSBaseObject* index, int32_t line, int32_t column) {
  // Gives a reference to one element and not a copy, so the result can be read or stored to. A
  // type with a "[]" member that is not an array, such as a string, goes through that member
  // instead.
  if (!Ready()) return false;
  TDSTypeBase* t = TypeOf(array);
  if (Cat(t) != tcArray && FindOperator(t, "[]")) return CallOperator("[]", array, index);
  TDSVariable* a = AsVariable(array);
  auto* at = dynamic_cast<TDSTypeArray*>(t);
  if (!a || !at) return false;
  if (!IsData(index) || Cat(TypeOf(index)) != tcInteger) return Fail(kIntegerExpected);
  TDSProgram* p = GetProgram();
  TDSTypeBase* elem = at->ElementType;
  TDSTypeBase* integer = DSIntegerType();
  TDSVariable* scratch = nullptr;
  TDSLabel* bad = nullptr;
  TDSLabel* done = nullptr;
  if (FFlags & cfRangeChecks) {
    // The scratch element is declared before the range tests so that it is zeroed on every path,
    // including the one that ends at bad.
    scratch = DeclareLocal("", 0x4280, -1, -1, 0, elem);
    bad = NewLabel();
    done = NewLabel();
    if (!scratch || !BeginScope() || !JumpIfLess(index, MakeConstant(TDSValue(at->LowBound), integer), bad) ||
        !JumpIfGreater(index, MakeConstant(TDSValue(at->HighBound), integer), bad) || !EndScope())
      return false;
  }
  // The temporary is made first, because the address calculation runs unbroken from LoadAddress
  // through the index steps to StoreAddress, which writes the address into the element reference.
  TDSVariable* element = NewTemporary(elem, a);
  if (!element || !List()->LoadAddress(p, a)) return false;
  if (TDSConstant* c = AsConstant(index)) {
    // A constant index is combined with the low bound now: for array [5..9], index 7 adds 2
    // elements and index 5 adds nothing. The difference is formed in 64 bits so that the
    // subtraction itself cannot overflow.
    const int64_t k = int64_t(c->AsInteger()) - at->LowBound;
    if (k != 0 && !List()->AddScaledIndex(p, MakeConstant(TDSValue(int32_t(k)), integer), elem)) return false;
  } else {
    // With a variable index the low bound is taken off first and the index added after it: for
    // array [5..9] the address moves by -5 and then by i elements.
    if (at->LowBound != 0 &&
        !List()->AddScaledIndex(p, MakeConstant(TDSValue(int32_t(-at->LowBound)), integer), elem))
      return false;
    if (!List()->AddScaledIndex(p, index, elem)) return false;
  }
  if (!List()->StoreAddress(p, element)) return false;
  if (scratch) {
    // Out of range: report, then use the zeroed scratch element instead of the array's memory.
    if (!JumpTo(done) || !PlaceLabel(bad) ||
        !List()->RangeErrorCall(p, MakeConstant(TDSValue(line), integer), index,
                                MakeConstant(TDSValue(a->Name()), DSStringType()),
                                MakeConstant(TDSValue(column), integer)) ||
        !List()->LoadAddress(p, scratch) || !List()->StoreAddress(p, element) || !PlaceLabel(done))
      return false;
  }
  return Result(element);
}

bool TDSCompiler::ReadStringChar(TDSBaseObject* str, TDSBaseObject* index) {
  if (Cat(TypeOf(str)) != tcString) return Fail(kInvalidType);
  return CallOperator("[]", str, index);
}

bool TDSCompiler::WriteStringChar(TDSBaseObject* str, TDSBaseObject* index, TDSBaseObject* value) {
  value = CharValue(value);
  TDSVariable* s = AsVariable(str);
  if (!Ready() || !s || Cat(s->DataType) != tcString || Cat(TypeOf(index)) != tcInteger ||
      Cat(TypeOf(value)) != tcInteger)
    return Fail(kInvalidType);
  if (s->Flags & sfReadOnly) return Fail(kReadOnly);
  if (!List()->SetStringChar(GetProgram(), s, value, index)) return false;
  // Writing a character has no value, so an earlier result must not be taken for one.
  LastResult = nullptr;
  return true;
}

// A one-character string literal where a character is expected is that character's code.
TDSBaseObject* TDSCompiler::CharValue(TDSBaseObject* value) {
  TDSConstant* c = AsConstant(value);
  if (!c || Cat(c->DataType) != tcString || c->ValueText.size() != 1) return value;
  // The character is read as signed, whatever the host's char is: code 65 stays 65, while a byte
  // of 233 gives -23.
  return MakeConstant(TDSValue(int32_t(int8_t(c->ValueText[0]))), DSCharType());
}

bool TDSCompiler::SelectField(TDSBaseObject* record, TDSBaseObject* member) {
  if (!Ready()) return false;
  TDSVariable* r = AsVariable(record);
  if (!r || Cat(r->DataType) != tcRecord || !member) return false;
  if (member->Owner() != r->DataType) return Fail(kInvalidRecord);
  TDSVariable* m = AsVariable(member);
  // A member that is not data, such as a method, is handed back as it is for the caller to use;
  // only fields need an address.
  if (!m) return Result(member);
  TDSProgram* p = GetProgram();
  // The field is a reference into the record, made of the record's address plus the field's
  // offset, so storing to it changes the record itself.
  TDSVariable* field = NewTemporary(m->DataType, r);
  if (!field || !List()->LoadAddress(p, r) || !List()->AddFieldOffset(p, m) || !List()->StoreAddress(p, field))
    return false;
  // A read-only record value has read-only fields; "self" is a read-only reference whose object
  // the method may change.
  if ((r->Flags & sfReadOnly) && !(r->Flags & sfByReference)) field->Flags |= sfReadOnly;
  return Result(field);
}

// Gives a reference of the wanted type to the place the pointer points at. LoadPointer takes the
// pointer's value, not its own address, so writes to the result go to the memory behind it.
bool TDSCompiler::CastPointer(TDSBaseObject* pointer, TDSTypeBase* type) {
  if (!Ready() || !IsData(pointer) || Cat(TypeOf(pointer)) != tcPointer || !type) return Fail(kInvalidType);
  TDSVariable* t = NewTemporary(type, pointer);
  if (!t || !List()->LoadPointer(GetProgram(), pointer) || !List()->StoreAddress(GetProgram(), t)) return false;
  return Result(t);
}

bool TDSCompiler::SizeOf(TDSBaseObject* operand) {
  TDSTypeBase* t = AsType(operand) ? AsType(operand) : TypeOf(operand);
  if (!t) return false;
  return Result(MakeConstant(TDSValue(int32_t(t->GetSize())), DSIntegerType()));
}

bool TDSCompiler::PointerOf(TDSBaseObject* operand) {
  if (!operand) return false;
  int64_t v = 0;
  if (IsData(operand))
    v = int64_t(reinterpret_cast<uintptr_t>(TypeOf(operand)));
  else if (AsType(operand))
    v = int64_t(reinterpret_cast<uintptr_t>(operand));
  else if (operand->GetKind() == skFunction || operand->GetKind() == skLabel)
    v = (operand->Flags & sfAddressBound) ? operand->Address : 0;
  else
    return false;
  return Result(MakeConstant(TDSValue(int32_t(uint32_t(v))), DSIntegerType()));
}

// --- managed pass ------------------------------------------------------------------------------

bool TDSCompiler::CallMethodOn(TDSFunction* method, TDSVariable* object) {
  return BeginCall(method, object) && EndCall();
}

// Emits a loop that moves a reference through the array and applies the given step to each
// element. The test stands at the end, so an array without elements is refused beforehand. For 3
// elements the count goes 3, 2, 1, 0 and the step runs three times. The step's code is emitted
// only once, whatever the array's length.
bool TDSCompiler::ForEachElement(TDSVariable* array, bool (TDSCompiler::*each)(TDSVariable*)) {
  auto* at = dynamic_cast<TDSTypeArray*>(array->DataType);
  if (!at || at->Count() <= 0) return false;
  TDSProgram* p = GetProgram();
  TDSVariable* element = NewTemporary(at->ElementType, array);
  TDSVariable* count = NewTemporary(DSIntegerType());
  TDSLabel* top = NewLabel();
  TDSTypeBase* integer = DSIntegerType();
  return element && count && List()->LoadAddress(p, array) && List()->StoreAddress(p, element) &&
         List()->Assign(p, count, MakeConstant(TDSValue(at->Count()), integer)) && List()->Bind(p, top) &&
         (this->*each)(element) && List()->AddToAddress(p, element, at->ElementType) &&
         List()->SubtractFrom(p, count, MakeConstant(TDSValue(int32_t(1)), integer)) &&
         List()->JumpIfGreater(p, count, top, MakeConstant(TDSValue(int32_t(0)), integer));
}

// Runs the type's own constructor first and then goes through the fields from last to first,
// descending only into those that need it. A type that needs nothing emits nothing and succeeds.
bool TDSCompiler::EmitInitialization(TDSVariable* v) {
  TDSTypeBase* t = v->DataType;
  if (!NeedsInitialization(t)) return true;
  if (TDSFunction* ctor = t->FindConstructorOfType())
    if (!CallMethodOn(ctor, v)) return false;
  if (auto* rec = dynamic_cast<TDSTypeClass*>(t)) {
    for (int32_t i = rec->GetVariableCount(); i-- > 0;) {
      TDSVariable* f = rec->GetVariable(i);
      if (!NeedsInitialization(f->DataType)) continue;
      if (!SelectField(v, f) || !EmitInitialization(static_cast<TDSVariable*>(LastResult))) return false;
    }
  } else if (Cat(t) == tcArray) {
    return ForEachElement(v, &TDSCompiler::EmitInitialization);
  }
  return true;
}

// Calls the type's own destructor before the fields are finalised, so it can still use them. The
// fields go from first to last, the reverse of EmitInitialization.
bool TDSCompiler::EmitFinalization(TDSVariable* v) {
  TDSTypeBase* t = v->DataType;
  if (!NeedsFinalization(t)) return true;
  if (TDSFunction* dtor = t->FindDestructor())
    if (!CallMethodOn(dtor, v)) return false;
  if (auto* rec = dynamic_cast<TDSTypeClass*>(t)) {
    for (int32_t i = 0; i < rec->GetVariableCount(); ++i) {
      TDSVariable* f = rec->GetVariable(i);
      if (!NeedsFinalization(f->DataType)) continue;
      if (!SelectField(v, f) || !EmitFinalization(static_cast<TDSVariable*>(LastResult))) return false;
    }
  } else if (Cat(t) == tcArray) {
    return ForEachElement(v, &TDSCompiler::EmitFinalization);
  }
  return true;
}

// A by-value parameter arrives holding the caller's strings without a reference of its own; it
// takes one for each string on entry, so that assignments inside the function release only what
// the function owns, and the references are released at every exit.
bool TDSCompiler::EmitOwnParameter(TDSVariable* p) {
  TDSTypeBase* t = p->DataType;
  if (!NeedsFinalization(t)) return true;
  TDSProgram* prog = GetProgram();
  if (Cat(t) == tcString) {
    TDSVariable* tmp = NewTemporary(t);
    // The temporary is zeroed so that ":=" finds nothing to release in it, then takes a reference
    // of its own to the string. The plain assignment puts that reference into the parameter
    // without releasing the caller's, and the last zeroing leaves the parameter as its only owner.
    return tmp && List()->ZeroVariable(prog, tmp) && CallOperator(":=", tmp, p) && List()->Assign(prog, p, tmp) &&
           List()->ZeroVariable(prog, tmp);
  }
  if (auto* rec = dynamic_cast<TDSTypeClass*>(t)) {
    for (int32_t i = 0; i < rec->GetVariableCount(); ++i) {
      TDSVariable* f = rec->GetVariable(i);
      if (!NeedsFinalization(f->DataType)) continue;
      if (!SelectField(p, f)) return false;
      auto* field = static_cast<TDSVariable*>(LastResult);
      field->Flags &= ~uint32_t(sfReadOnly);
      if (!EmitOwnParameter(field)) return false;
    }
    return true;
  }
  if (Cat(t) == tcArray) return ForEachElement(p, &TDSCompiler::EmitOwnParameter);
  return true;
}

// Rewrites a program's finished list, following the scope markers and keeping a stack of the
// variables that need finalising. It adds zeroing and initialisation at declarations and
// finalisation at scope ends, returns and jumps that leave a scope. Added code is first built in
// scratch through the normal operations and then copied to the output, so it is not itself visited
// by the pass.
bool TDSCompiler::RunManagedPass(TX64_LinkerProg* list) {
  TDSProgram* p = FPassProgram;
  if (list->Count() == 0 || list->Item(0).Marker != cmScopeBegin) return false;
  // Where each label is bound: its scope level and its position among the original commands.
  struct Place {
    int Level;
    int Seq;
  };
  // The labels are gathered in a run of their own, because a forward jump must know the level and
  // position of a label that the rewriting has not reached yet. The outermost scope has level 0.
  std::unordered_map<IX64Symbol*, Place> binds;
  binds.reserve(64);
  {
    int level = -1;
    for (int i = 0; i < list->Count(); ++i) {
      const CommandRecord& r = list->Item(i);
      if (r.Marker == cmScopeBegin) ++level;
      else if (r.Marker == cmScopeEnd) --level;
      else if (r.Marker == cmBind) binds[r.First.RefObject] = Place{level, i};
    }
  }
  struct Entry {
    TDSVariable* V;
    int Level;
    int Seq;
  };
  std::vector<Entry> stack;
  stack.reserve(128);
  TX64_Commands scratch;
  scratch.SetServices(&TKVRGuestServices::Instance());
  auto begin = [&]() {
    scratch.Clear();
    FCurrentList = &scratch;
  };
  auto finalizeWhere = [&](auto&& pick) -> bool {
    // From the newest variable to the oldest, so that variables go in the reverse order of their
    // declaration.
    for (size_t k = stack.size(); k-- > 0;)
      if (pick(stack[k]) && !EmitFinalization(stack[k].V)) return false;
    return true;
  };
  auto managedLocal = [](TDSVariable* v) {
    return v && (v->Flags & sfFrameStorage) && !(v->Flags & sfStaticStorage) && v->Indirection == 0 &&
           NeedsFinalization(v->DataType);
  };

  // Entry: every managed local starts zeroed (also one whose declaration a jump passes over),
  // and by-value managed parameters take their own references.
  begin();
  {
    std::vector<TDSProgramBlock*> blocks{p->RootBlock()};
    while (!blocks.empty()) {
      TDSProgramBlock* b = blocks.back();
      blocks.pop_back();
      for (int32_t i = 0; i < b->GetVariableCount(); ++i) {
        TDSVariable* v = b->GetVariable(i);
        if (managedLocal(v) && !List()->ZeroVariable(p, v)) return false;
      }
      for (int32_t i = 0; i < b->SubBlockCount(); ++i) blocks.push_back(b->SubBlock(i));
    }
  }
  for (int32_t i = 0; i < p->GetParamCount(); ++i) {
    TDSVariable* param = p->GetParam(i);
    // By-reference parameters belong to the caller, and read-only ones cannot be assigned to, so
    // neither needs references of its own.
    if ((param->Flags & (sfByReference | sfReadOnly)) || !NeedsFinalization(param->DataType)) continue;
    if (!EmitOwnParameter(param)) return false;
    // Position -1 lies before every label, so no jump within the outermost scope finalises a
    // parameter; only returns and the end of that scope do.
    stack.push_back(Entry{param, 0, -1});
  }
  // The rewritten list is built in order and replaces the old one at the end.
  TX64_Commands out;
  out.SetServices(&TKVRGuestServices::Instance());
  out.Reserve(list->Count() + list->Count() / 4 + scratch.Count() + 1);
  if (!out.Add(list->Item(0)) || !out.AppendList(&scratch)) return false;
  int level = 0;
  bool closed = false;
  int i = 1;
  for (; i < list->Count() && !closed; ++i) {
    const CommandRecord r = list->Item(i);
    const int here = i;
    switch (r.Marker) {
      case cmScopeBegin:
        ++level;
        if (!out.Add(r)) return false;
        break;
      case cmDeclare: {
        auto* v = dynamic_cast<TDSVariable*>(r.First.RefObject);
        begin();
        if (v && !(v->Flags & sfStaticStorage)) {
          // Zeroed again although the entry code has done so: inside a loop the declaration is
          // passed on every turn, and the variable still holds what the last turn's finalisation
          // left in it.
          if (!List()->ZeroVariable(p, v) || !EmitInitialization(v)) return false;
          if (NeedsFinalization(v->DataType)) stack.push_back(Entry{v, level, here});
        }
        if (!out.AppendList(&scratch) || !out.Add(r)) return false;
        break;
      }
      case cmScopeEnd: {
        begin();
        if (!finalizeWhere([&](const Entry& e) { return e.Level == level; })) return false;
        while (!stack.empty() && stack.back().Level == level) stack.pop_back();
        if (!out.AppendList(&scratch) || !out.Add(r)) return false;
        if (--level < 0) closed = true;
        break;
      }
      case cmReturn: {
        begin();
        if (!finalizeWhere([](const Entry&) { return true; })) return false;
        // A result returned in a register is loaded by the one instruction before the marker;
        // the finalisation (which calls routines) goes in front of that load.
        const bool registerResult = p->ResultVariable() && !p->HiddenResult() && out.Count() > 0 &&
                                    out.Item(out.Count() - 1).Marker == cmInstruction;
        // With output ending in load L and finalisation A, B, the result is A, B, L: A overwrites
        // L's place, B follows and L is added again. Behind L the routine calls could destroy the
        // register that holds the result.
        if (registerResult && scratch.Count() > 0) {
          const CommandRecord load = out.Item(out.Count() - 1);
          if (!out.SetAt(scratch.Item(0), out.Count() - 1)) return false;
          for (int k = 1; k < scratch.Count(); ++k)
            if (!out.Add(scratch.Item(k))) return false;
          if (!out.Add(load)) return false;
        } else if (!out.AppendList(&scratch)) {
          return false;
        }
        if (!out.Add(r)) return false;
        break;
      }
      case cmJump:
      case cmConditionalJump: {
        auto it = binds.find(r.First.RefObject);
        if (it == binds.end()) return false;
        const Place target = it->second;
        auto leaves = [&](const Entry& e) {
          // A jump leaves the variables of deeper scopes and, on the label's own level, those
          // declared after the label. Jumping back from position 20 to a label at 10 finalises a
          // variable declared at 14, which is about to be declared afresh. Jumping forward to 30
          // keeps it, since the end of its scope will finalise it.
          return e.Level > target.Level || (e.Level == target.Level && e.Seq >= target.Seq);
        };
        begin();
        if (!finalizeWhere(leaves)) return false;
        // Nothing to finalise on this jump, so it stays as it is; this also spares conditional
        // jumps the detour below.
        if (scratch.Count() == 0) {
          if (!out.Add(r)) return false;
          break;
        }
        if (r.Marker == cmJump) {
          if (!out.AppendList(&scratch) || !out.Add(r)) return false;
          break;
        }
        // Only the taken path leaves the scopes: the jump goes to N, which finalises and then
        // jumps on to the label; the path that falls through skips over it.
        TDSLabel* n = NewLabel();
        TDSLabel* s = NewLabel();
        CommandRecord redirected = r;
        redirected.First.RefObject = n;
        // The emitted order is: conditional jump to n, jump to s, n: finalisation, jump to the old
        // label, s: the rest.
        if (!out.Add(redirected) || !out.Jump(p, s) || !out.Bind(p, n) || !out.AppendList(&scratch) ||
            !out.Jump(p, r.First.RefObject) || !out.Bind(p, s))
          return false;
        break;
      }
      default:
        if (!out.Add(r)) return false;
        break;
    }
  }
  // Whatever follows the outer scope's end is kept as it is.
  for (; i < list->Count(); ++i)
    if (!out.Add(list->Item(i))) return false;
  list->TakeItems(out);
  return closed || level == 0;
}

}  // namespace kvr
