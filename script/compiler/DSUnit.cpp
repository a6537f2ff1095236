/*
 * Implements the unit, a scope that host code fills with functions, constants, types and
 * variables, partly from declaration text. The text goes through a TDSPasTokenizer; the readers
 * for types, parameter lists and constant expressions consume tokens from it and leave it on the
 * first one they do not use. ParseType and ParameterList results feed the Create methods, which
 * refuse once the unit is prepared and return null on failure. ConstEvaluator computes array
 * bounds, default values and constants while it reads. The native check hook is shared by all
 * units and guarded by a lock.
 */
#include "script/compiler/DSUnit.h"

#include "script/compiler/DSTokenizer.h"
#include "script/compiler/DSTypes.h"

#include <cmath>
#include <mutex>

namespace kvr {

namespace {

// Nesting limit of parentheses, unary operators and array types in one declaration: scripts may
// come from other players, and deeper texts must fail cleanly instead of exhausting the stack.
constexpr int kMaxNesting = 256;

// Guards gNativeCheckHook, which is read and replaced only while this lock is held.
std::mutex gHookLock;
TDSNativeCheckHook gNativeCheckHook;

// Returns a copy, so the hook runs after the lock is released and may itself call
// SetNativeCheckHook without a deadlock.
TDSNativeCheckHook CurrentHook() {
  std::lock_guard<std::mutex> lock(gHookLock);
  return gNativeCheckHook;
}

// ---------------------------------------------------------------------------------------------
// Constant expressions

struct Operand {
  // The value's form and Type can differ: 7 / 2 holds the double 3.5 while its type is integer.
  // Code that needs a real integer therefore goes through ToInt.
  TDSValue Value;
  TDSTypeBase* Type = nullptr;
};

bool IsIntValue(const TDSValue& v) { return v.index() == 1; }

// Accepts the integer and floating alternatives; strings and booleans fail and leave out
// untouched.
bool ToDouble(const TDSValue& v, double& out) {
  switch (v.index()) {
  case 1: out = std::get<int32_t>(v); return true;
  case 2: out = std::get<double>(v); return true;
  default: return false;
  }
}

// The 32-bit integer of a numeric value; a fractional value (an integer-typed quotient) is
// rounded to the nearest, ties to even. Out of range fails.
bool ToInt(const TDSValue& v, int32_t& out) {
  if (v.index() == 1) {
    out = std::get<int32_t>(v);
    return true;
  }
  double d;
  if (!ToDouble(v, d)) return false;
  const double r = std::nearbyint(d);
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. The test must come before the cast, which is undefined for values out of range.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  out = static_cast<int32_t>(r);
  return true;
}

// Keeps the low 32 bits, so 2147483647 + 1 becomes -2147483648.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

uint8_t Cat(const Operand& o) { return o.Type ? o.Type->Category : uint8_t{tcNone}; }
bool IsNumber(const Operand& o) { return Cat(o) == tcInteger || Cat(o) == tcFloat; }

// Recursive descent with one method per precedence level. Each reads its left operand into l, then
// folds every further operand into l, which makes operators of one level group from the left. A
// false result abandons the whole expression, with the tokenizer left wherever the failure
// occurred.
class ConstEvaluator {
public:
  ConstEvaluator(TDSPasTokenizer& t, TDSBaseObject* scope) : T(t), Scope(scope) {}

  bool Expression(Operand& out) { return OrLevel(out); }

private:
  uint8_t Kw() const { return T.CurrentKeyword(); }
  uint8_t Kind() const { return T.Current().Kind; }

  bool OrLevel(Operand& l) {
    if (!AndLevel(l)) return false;
    // Runs only for a boolean left side; integer "or" and "xor" bind tighter and were already
    // consumed in Additive.
    while ((Kw() == kwOr || Kw() == kwXor) && Cat(l) == tcBoolean) {
      const uint8_t op = Kw();
      T.Next();
      Operand r;
      // The right side is read even when the left one decides the result, because its tokens must
      // be consumed and its type checked.
      if (!AndLevel(r) || Cat(r) != tcBoolean) return false;
      const bool a = std::get<bool>(l.Value), b = std::get<bool>(r.Value);
      l.Value = op == kwOr ? (a || b) : (a != b);
      l.Type = DSBooleanType();
    }
    return true;
  }

  // Boolean "and" binds looser than a comparison, but integer "and" binds tighter. In "1 < 2 and 3
  // < 4" the part "2 and 3" is therefore folded first and the expression fails, while "(1 < 2) and
  // (3 < 4)" gives true.
  bool AndLevel(Operand& l) {
    if (!Comparison(l)) return false;
    while (Kw() == kwAnd && Cat(l) == tcBoolean) {
      T.Next();
      Operand r;
      if (!Comparison(r) || Cat(r) != tcBoolean) return false;
      l.Value = std::get<bool>(l.Value) && std::get<bool>(r.Value);
      l.Type = DSBooleanType();
    }
    return true;
  }

  bool Comparison(Operand& l) {
    if (!Additive(l)) return false;
    // Comparisons chain from the left: "1 < 2 = true" compares the boolean result of 1 < 2 with
    // true.
    while (Kind() >= tkEqual && Kind() <= tkGreaterEqual) {
      const uint8_t op = Kind();
      T.Next();
      Operand r;
      if (!Additive(r)) return false;
      int c; // <0, 0, >0
      if (IsNumber(l) && IsNumber(r)) {
        // Two integers are compared directly; if either value is floating, both go through double,
        // including an integer-typed quotient.
        if (IsIntValue(l.Value) && IsIntValue(r.Value)) {
          const int32_t a = std::get<int32_t>(l.Value), b = std::get<int32_t>(r.Value);
          c = a < b ? -1 : a > b ? 1 : 0;
        } else {
          double a, b;
          if (!ToDouble(l.Value, a) || !ToDouble(r.Value, b)) return false;
          // NaN has no order, so the expression fails instead of reporting it as equal through c =
          // 0.
          if (std::isnan(a) || std::isnan(b)) return false;
          c = a < b ? -1 : a > b ? 1 : 0;
        }
      } else if (Cat(l) == tcString && Cat(r) == tcString) {
        // Compares character by character, so upper and lower case differ.
        const int k = std::get<std::string>(l.Value).compare(std::get<std::string>(r.Value));
        c = k < 0 ? -1 : k > 0 ? 1 : 0;
      } else if (Cat(l) == tcBoolean && Cat(r) == tcBoolean) {
        c = int(std::get<bool>(l.Value)) - int(std::get<bool>(r.Value));
      } else {
        return false;
      }
      bool result = false;
      switch (op) {
      case tkEqual: result = c == 0; break;
      case tkNotEqual: result = c != 0; break;
      case tkLess: result = c < 0; break;
      case tkGreater: result = c > 0; break;
      case tkLessEqual: result = c <= 0; break;
      default: result = c >= 0; break;
      }
      l.Value = result;
      l.Type = DSBooleanType();
    }
    return true;
  }

  // Numbers: integer values stay 32-bit integers (wrapping); any floating value makes the result
  // floating. The type is float when either operand's type is, integer otherwise.
  static bool Arith(Operand& l, const Operand& r, char op) {
    if (!IsNumber(l) || !IsNumber(r)) return false;
    TDSTypeBase* type = (Cat(l) == tcFloat || Cat(r) == tcFloat) ? DSFloatType() : DSIntegerType();
    // The slash skips the integer path even for two integers: 7 / 2 gives 3.5, still typed
    // integer.
    if (op != '/' && IsIntValue(l.Value) && IsIntValue(r.Value)) {
      // The operands are widened to 64 bits, where the product of two 32-bit values cannot
      // overflow, and Wrap then cuts the result.
      const int64_t a = std::get<int32_t>(l.Value), b = std::get<int32_t>(r.Value);
      l.Value = Wrap(op == '+' ? a + b : op == '-' ? a - b : a * b);
    } else {
      double a, b;
      if (!ToDouble(l.Value, a) || !ToDouble(r.Value, b)) return false;
      if (op == '/' && b == 0) return false;
      l.Value = op == '+' ? a + b : op == '-' ? a - b : op == '*' ? a * b : a / b;
    }
    l.Type = type;
    return true;
  }

  static bool IntOp(Operand& l, const Operand& r, uint8_t op) {
    // Tests the types, not the stored values, so a fractional quotient is accepted and rounded: "7
    // / 2 shl 1" turns 3.5 into 4 and yields 8.
    if (Cat(l) != tcInteger || Cat(r) != tcInteger) return false;
    int32_t a, b;
    if (!ToInt(l.Value, a) || !ToInt(r.Value, b)) return false;
    const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    int32_t v = 0;
    switch (op) {
    case kwOr: v = static_cast<int32_t>(ua | ub); break;
    case kwXor: v = static_cast<int32_t>(ua ^ ub); break;
    case kwAnd: v = static_cast<int32_t>(ua & ub); break;
    // The shift count is reduced to 0..31, since a shift by 32 or more is undefined in C++; 1 shl
    // 33 therefore gives 2.
    case kwShl: v = static_cast<int32_t>(ua << (ub & 31)); break;
    // Shifting the unsigned copy fills with zeros, so -1 shr 28 gives 15.
    case kwShr: v = static_cast<int32_t>(ua >> (ub & 31)); break;
    case kwDiv:
    case kwMod:
      // Division by zero and the one quotient that overflows are arithmetic faults.
      if (b == 0 || (a == INT32_MIN && b == -1)) return false;
      // Division truncates toward zero and the remainder takes the sign of the dividend: -7 div 2
      // is -3 and -7 mod 2 is -1.
      v = op == kwDiv ? a / b : a % b;
      break;
    default: return false;
    }
    l.Value = v;
    l.Type = DSIntegerType();
    return true;
  }

  bool Additive(Operand& l) {
    if (!Multiplicative(l)) return false;
    for (;;) {
      if (Kind() == tkPlus || Kind() == tkMinus) {
        const bool plus = Kind() == tkPlus;
        T.Next();
        Operand r;
        if (!Multiplicative(r)) return false;
        // Plus joins two strings. A minus between strings, or a string mixed with a number,
        // reaches Arith and fails there.
        if (plus && Cat(l) == tcString && Cat(r) == tcString) {
          l.Value = std::get<std::string>(l.Value) + std::get<std::string>(r.Value);
          l.Type = DSStringType();
        } else if (!Arith(l, r, plus ? '+' : '-')) {
          return false;
        }
      } else if ((Kw() == kwOr || Kw() == kwXor) && Cat(l) == tcInteger) {
        // The operator is saved before Next moves on, because Kw reads the current token.
        const uint8_t op = Kw();
        T.Next();
        Operand r;
        if (!Multiplicative(r) || !IntOp(l, r, op)) return false;
      } else {
        return true;
      }
    }
  }

  // Takes "and", "shl" and "shr" only after an integer. A boolean left side returns here and
  // leaves its "and" to AndLevel, whereas "div" and "mod" are taken after any type and fail in
  // IntOp unless both sides are integers.
  bool Multiplicative(Operand& l) {
    if (!Factor(l)) return false;
    for (;;) {
      if (Kind() == tkStar || Kind() == tkSlash) {
        const char op = Kind() == tkStar ? '*' : '/';
        T.Next();
        Operand r;
        if (!Factor(r) || !Arith(l, r, op)) return false;
      } else if (Kw() == kwDiv || Kw() == kwMod ||
                 ((Kw() == kwAnd || Kw() == kwShl || Kw() == kwShr) && Cat(l) == tcInteger)) {
        const uint8_t op = Kw();
        T.Next();
        Operand r;
        if (!Factor(r) || !IntOp(l, r, op)) return false;
      } else {
        return true;
      }
    }
  }

  // Factors nest through parentheses and unary operators; each level counts against the limit.
  bool Factor(Operand& o) {
    // Depth counts the factors currently open, not those read so far, so a long flat sum is not
    // limited while 256 nested parentheses are.
    if (Depth >= kMaxNesting) return false;
    ++Depth;
    const bool ok = FactorBody(o);
    --Depth;
    return ok;
  }

  // Reads one operand. Whatever is needed from the current token is copied before Next, which
  // shifts the token window.
  bool FactorBody(Operand& o) {
    const TDSToken& cur = T.Current();
    switch (cur.Kind) {
    case tkString:
      o.Value = cur.Text;
      o.Type = DSStringType();
      T.Next();
      return true;
    case tkInteger:
      o.Value = cur.IntValue;
      o.Type = DSIntegerType();
      T.Next();
      return true;
    case tkFloat:
      o.Value = static_cast<double>(cur.FloatValue);
      o.Type = DSFloatType();
      T.Next();
      return true;
    case tkIdentifier: {
      // Identifiers resolve only to constants visible from the scope, so without a scope any name
      // fails. The constant's value is copied, and a later change to it does not affect the
      // result.
      TDSConstant* c = Scope ? Scope->FindConstant(cur.Text) : nullptr;
      if (!c || !c->DataType) return false;
      o.Value = c->Value;
      o.Type = c->DataType;
      T.Next();
      return true;
    }
    case tkOpenParen:
      T.Next();
      return Expression(o) && T.Match(tkCloseParen);
    case tkPlus:
      T.Next();
      // A unary operator applies to the next factor alone, so "-2 * 3" is read as (-2) * 3. The
      // plus sign does not check that its operand is a number.
      return Factor(o);
    case tkMinus:
      T.Next();
      if (!Factor(o) || !IsNumber(o)) return false;
      // The integer is negated in 64 bits and wrapped, so the negative of -2147483648 is that same
      // value.
      if (IsIntValue(o.Value))
        o.Value = Wrap(-static_cast<int64_t>(std::get<int32_t>(o.Value)));
      else if (o.Value.index() == 2)
        o.Value = -std::get<double>(o.Value);
      else
        return false;
      return true;
    case tkKeyword:
      switch (Kw()) {
      case kwTrue:
      case kwFalse:
        o.Value = Kw() == kwTrue;
        o.Type = DSBooleanType();
        T.Next();
        return true;
      case kwNot: {
        T.Next();
        if (!Factor(o)) return false;
        // Integers are inverted bit by bit, so "not 5" is -6; booleans are negated logically. Like
        // the signs, "not" takes a single factor, and "not a = b" means (not a) = b.
        if (Cat(o) == tcInteger) {
          int32_t v;
          if (!ToInt(o.Value, v)) return false;
          o.Value = static_cast<int32_t>(~static_cast<uint32_t>(v));
          return true;
        }
        if (Cat(o) == tcBoolean && o.Value.index() == 3) {
          o.Value = !std::get<bool>(o.Value);
          return true;
        }
        return false;
      }
      default: return false;
      }
    default: return false;
    }
  }

  TDSPasTokenizer& T;
  TDSBaseObject* Scope;
  int Depth = 0;
};

TDSTypeBase* ParseTypeAt(TDSPasTokenizer& t, TDSBaseObject* scope, std::string_view name, int depth);

} // namespace

TDSNativeCheckHook SetNativeCheckHook(TDSNativeCheckHook hook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  // After the swap the parameter holds the former hook, which is returned so that the caller can
  // put it back later.
  std::swap(gNativeCheckHook, hook);
  return hook;
}

// Bit n of Keywords stands for keyword id n, and bit n of Kinds for token kind n; bit 15 of Kinds,
// for example, stops at a closing parenthesis. The range tests keep the shift counts within the
// masks.
bool TDSListTerminators::Stops(const TDSPasTokenizer& t) const {
  const uint8_t kw = t.CurrentKeyword();
  if (kw != kwNone && kw < 64 && (Keywords >> kw) & 1) return true;
  const uint8_t kind = t.Current().Kind;
  return kind < 32 && ((Kinds >> kind) & 1);
}

// ---------------------------------------------------------------------------------------------
// Readers

bool TDSUnit::EvaluateConstExpression(TDSPasTokenizer& tokenizer, TDSBaseObject* scope, TDSValue& value,
                                      TDSTypeBase*& type) {
  Operand o;
  bool ok = false;
  try {
    // The evaluator stops at the first token that cannot continue the expression and does not
    // judge it; the caller checks what follows.
    ok = ConstEvaluator(tokenizer, scope).Expression(o);
  } catch (const std::bad_variant_access&) {
    ok = false; // an operand whose value does not match its type
  }
  if (!ok || !o.Type) {
    // On failure the outputs are reset, so the caller never sees a half-computed value.
    value = std::string();
    type = nullptr;
    return false;
  }
  value = std::move(o.Value);
  type = o.Type;
  return true;
}

TDSTypeBase* TDSUnit::ParseType(TDSPasTokenizer& t, TDSBaseObject* scope, std::string_view name) {
  return ParseTypeAt(t, scope, name, 0);
}

namespace {

// Reads either a type name or "array [low..high] of" followed by another type. Array types can be
// created only in a unit or a TDSTypeCompileBase scope; names are looked up in any scope.
TDSTypeBase* ParseTypeAt(TDSPasTokenizer& t, TDSBaseObject* scope, std::string_view name, int depth) {
  if (!scope || depth >= kMaxNesting) return nullptr;
  if (t.Current().Kind == tkIdentifier) {
    const std::string typeName = t.Current().Text;
    t.Next();
    return scope->FindType(typeName);
  }
  if (!t.MatchKeyword(kwArray) || !t.Match(tkOpenBracket)) return nullptr;
  TDSValue lowValue, highValue;
  TDSTypeBase *lowType = nullptr, *highType = nullptr;
  int32_t low = 0, high = 0;
  // Bounds are constant expressions and must be typed integer; a quotient such as 7 / 2 is rounded
  // to 4 before use.
  if (!TDSUnit::EvaluateConstExpression(t, scope, lowValue, lowType) || !IsIntegerType(lowType) || !ToInt(lowValue, low))
    return nullptr;
  if (!t.Match(tkDotDot)) return nullptr;
  if (!TDSUnit::EvaluateConstExpression(t, scope, highValue, highType) || !IsIntegerType(highType) ||
      !ToInt(highValue, high))
    return nullptr;
  if (high < low || !t.Match(tkCloseBracket) || !t.MatchKeyword(kwOf)) return nullptr;
  // The element type is made first and without a name, so only the outermost array receives the
  // requested one. For "array [1..5] of array [0..2] of float" the scope gets the inner array
  // before the outer.
  TDSTypeBase* element = ParseTypeAt(t, scope, {}, depth + 1);
  if (!element) return nullptr;
  // The two CreateArrayType methods order the bounds differently: the unit takes low, element,
  // high and the other takes element, high, low.
  if (auto* unit = dynamic_cast<TDSUnit*>(scope)) return unit->CreateArrayType(name, low, element, high);
  if (auto* compiled = dynamic_cast<TDSTypeCompileBase*>(scope))
    return compiled->CreateArrayType(name, 0, element, high, low);
  return nullptr;
}

} // namespace

bool TDSUnit::ParseParameterList(TDSPasTokenizer& t, TDSBaseObject* scope, const TDSListTerminators& terminators,
                                 std::vector<TDSVariableInfo>& list) {
  for (;;) {
    // Tested before each group, so an empty list and a list ending in a semicolon both succeed
    // when a terminator follows.
    if (terminators.Stops(t)) return true;
    uint32_t flags = 0;
    // The modifiers cover the whole group of names and are accepted only in this order, "var"
    // before "const".
    if (t.MatchKeyword(kwVar)) flags |= sfByReference;
    if (t.MatchKeyword(kwConst)) flags |= sfReadOnly;
    // Marks where this group begins, because type and default are known only after its names have
    // been stored. In "a, b: integer = 3" both entries receive integer and 3.
    const size_t first = list.size();
    do {
      if (t.Current().Kind != tkIdentifier) return false;
      TDSVariableInfo info;
      info.Name = t.Current().Text;
      info.Flags = flags;
      info.Column = t.Current().Column;
      info.Line = t.Current().Line;
      list.push_back(std::move(info));
      t.Next();
    } while (t.Match(tkComma));
    // A missing type is allowed here and stored as null; the caller decides whether to accept it.
    TDSTypeBase* type = nullptr;
    if (t.Match(tkColon) && !(type = ParseType(t, scope))) return false;
    TDSValue defaultValue;
    TDSTypeBase* defaultType = nullptr;
    if (t.Match(tkEqual) && !EvaluateConstExpression(t, scope, defaultValue, defaultType)) return false;
    for (size_t i = first; i < list.size(); ++i) {
      list[i].Type = type;
      list[i].DefaultValue = defaultValue;
      list[i].DefaultType = defaultType;
    }
    // Without a semicolon the list is complete, and the caller checks the token that follows.
    if (!t.Match(tkSemicolon)) return true;
  }
}

// ---------------------------------------------------------------------------------------------
// TDSUnit

TDSUnit::TDSUnit(std::string_view name, TDSBaseObject* owner, uint32_t flags)
    : TDSTypeBase(name, owner, flags, tcNone, 0, 0), FVariables(this) {}

TDSUnit::TDSUnit(std::string_view name, TDSBaseObject* owner) : TDSUnit(name, owner, 0x182) {}

TDSUnit::~TDSUnit() {
  // Set before the list is cleared, so that Notification ignores anything reported while the
  // variables go away.
  Flags |= sfDestroying;
  FVariables.Clear();
}

void TDSUnit::Notification(int32_t operation, TDSBaseObject* symbol) {
  if (IsDestroying()) return;
  // Operation 0 takes the symbol out of the variable list before the base class handles the same
  // notice.
  if (operation == 0) FVariables.Remove(symbol);
  TDSTypeBase::Notification(operation, symbol);
}

void TDSUnit::Prepare() {
  if (IsPrepared()) return;
  TDSTypeBase::Prepare();
  for (TDSBaseObject* v : FVariables) v->Prepare();
}

// Variables are searched first, so for skAny a variable takes precedence over another symbol of
// the same name.
TDSBaseObject* TDSUnit::Find(std::string_view name, uint8_t kind, bool localOnly) {
  if (kind == skAny || kind == skVariable)
    if (TDSBaseObject* v = FVariables.FindByName(name)) return v;
  return TDSTypeBase::Find(name, kind, localOnly);
}

void TDSUnit::AddVariable(TDSBaseObject* variable) { FVariables.Add(variable); }

// The cast is unchecked, so AddVariable must be given TDSVariable objects only.
TDSVariable* TDSUnit::GetVariable(int32_t index) const { return static_cast<TDSVariable*>(FVariables.Items(index)); }

// Reads a declaration such as "function Max(a, b: integer): integer", builds the function, lets
// the hook compare it with the native signature and only then adds it to the unit. A zero gate
// address is refused.
TDSFunction* TDSUnit::CreateFunction(std::string_view declaration, const TDSNativeEntry& entry) {
  if (entry.GateAddress == 0 || IsPrepared()) return nullptr;
  // Array types made while reading a declaration that then fails are taken out again, so a
  // failed registration leaves the unit unchanged.
  const int32_t typesBefore = FTypes.Count();
  // Works from the end of the list, so an outer array goes before the element array it refers to.
  // Types that existed earlier, including arrays that were reused, lie below typesBefore and stay.
  auto rollbackTypes = [&] {
    while (FTypes.Count() > typesBefore) {
      TDSBaseObject* t = FTypes.Items(FTypes.Count() - 1);
      FTypes.Remove(t);
      if (t->Owner() == this) delete t;
    }
  };
  TDSPasTokenizer t;
  t.SetText(std::string(declaration));
  t.Next();
  uint8_t kind;
  if (t.MatchKeyword(kwFunction))
    kind = dsfkFunction;
  else if (t.MatchKeyword(kwProcedure))
    kind = dsfkProcedure;
  else
    return nullptr;
  if (t.Current().Kind != tkIdentifier) return nullptr;
  const std::string name = t.Current().Text;
  t.Next();
  // No type has been created up to this point, so a plain return is enough.
  if (FindLocal(name)) return nullptr;
  std::vector<TDSVariableInfo> params;
  if (t.Match(tkOpenParen) && !t.Match(tkCloseParen)) {
    if (!ParseParameterList(t, this, {}, params) || !t.Match(tkCloseParen)) {
      rollbackTypes();
      return nullptr;
    }
  }
  TDSTypeBase* result = nullptr;
  // A function needs a colon and a known result type; a procedure skips this test and keeps a null
  // result.
  if (kind == dsfkFunction && (!t.Match(tkColon) || !(result = ParseType(t, this)))) {
    rollbackTypes();
    return nullptr;
  }
  auto* f = new TDSFunction(name, kind, result, this, sfStaticStorage | sfHostRegistered | sfReadOnly);
  f->BindAddress(entry.GateAddress);
  bool ok = true;
  for (const TDSVariableInfo& p : params)
    if (!p.Type || !f->AddParameter(p.Name, p.Flags | sfParameter, 0, 0, 0, p.Type)) {
      ok = false;
      break;
    }
  if (ok && entry.Signature) {
    // The check needs both a signature and an installed hook; without either, the declaration is
    // accepted as written.
    if (TDSNativeCheckHook hook = CurrentHook()) ok = hook(*f, entry.Signature);
  }
  if (!ok) {
    // The function has not been added to the unit yet, so it is deleted directly, and before the
    // array types its parameters may refer to.
    delete f;
    rollbackTypes();
    return nullptr;
  }
  f->NativeSignature = entry.Signature;
  AddFunction(f);
  return f;
}

TDSConstant* TDSUnit::CreateConstant(std::string_view name, TDSTypeBase* type, const TDSValue& value) {
  if (!type || IsPrepared() || FindLocal(name)) return nullptr;
  auto* c = new TDSConstant(name, this, sfStaticStorage | sfHostRegistered | sfReadOnly, type, value);
  AddConstant(c);
  c->Prepare();
  return c;
}

// Handles text of the form "Size = 2 * 8", which creates an integer constant Size with value 16.
// The expression may use constants visible from this unit.
TDSConstant* TDSUnit::CreateConstantFromText(std::string_view text) {
  TDSPasTokenizer t;
  t.SetText(std::string(text));
  t.Next();
  if (t.Current().Kind != tkIdentifier) return nullptr;
  const std::string name = t.Current().Text;
  t.Next();
  if (!t.Match(tkEqual)) return nullptr;
  TDSValue value;
  TDSTypeBase* type = nullptr;
  if (!EvaluateConstExpression(t, this, value, type)) return nullptr;
  return CreateConstant(name, type, value);
}

bool TDSUnit::SetConstantFromText(std::string_view text, TDSConstant* constant) {
  if (!constant) return false;
  TDSPasTokenizer t;
  t.SetText(std::string(text));
  t.Next();
  // The name in the text must match the given constant, ignoring case, so text meant for another
  // constant is rejected before any value is computed.
  if (t.Current().Kind != tkIdentifier || !SameText(t.Current().Text, constant->Name())) return false;
  t.Next();
  if (!t.Match(tkEqual)) return false;
  TDSValue value;
  TDSTypeBase* type = nullptr;
  if (!EvaluateConstExpression(t, this, value, type)) return false;
  return constant->SetValue(value);
}

TDSTypeBase* TDSUnit::CreateArrayType(std::string_view name, int32_t low, TDSTypeBase* elementType, int32_t high) {
  if (IsPrepared()) return nullptr;
  // There is no name check, unlike in CreateClassType, because an equal array already in the unit
  // is returned again.
  return ShareArrayType(this, name, sfStaticStorage | sfHostRegistered, elementType, low, high);
}

TDSTypeClass* TDSUnit::CreateClassType(std::string_view name, uint8_t packing, int32_t, int32_t) {
  if (IsPrepared() || FindLocal(name)) return nullptr;
  auto* c = new TDSTypeClass(name, packing, this, sfStaticStorage | sfHostRegistered);
  AddType(c);
  return c;
}

TDSVariable* TDSUnit::CreateVariable(std::string_view name, TDSTypeBase* type, int32_t indirection) {
  // Uses FindSymbol where the functions, constants and classes above use FindLocal.
  if (!type || IsPrepared() || FindSymbol(name)) return nullptr;
  auto* v = new TDSVariable(name, this, sfStaticStorage | sfHostRegistered, type, indirection, 0, 0);
  AddVariable(v);
  v->Prepare();
  return v;
}

TDSVariable* TDSUnit::CreateVariableAt(std::string_view name, TDSTypeBase* type, TDSAddress address) {
  TDSVariable* v = CreateVariable(name, type, 0);
  // The address is bound after CreateVariable has added and prepared the variable; a refused
  // variable is returned as null.
  if (v) v->BindAddress(address);
  return v;
}

} // namespace kvr
