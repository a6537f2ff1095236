/*
 * Checks the type objects of the script compiler: array shapes and names, record layout and
 * members, the hook that makes method objects, and the member table of the built-in string type.
 * Array and record types are made through a local TDSUnit, while the built-in types are shared
 * objects, so a type is compared by pointer. A record has a fixed order of use: members are added
 * first, Prepare then lays the fields out, and later additions are refused. Refused requests show
 * up as null pointers, which many of the checks rely on.
 */
#include "script/compiler/DSTypes.h"
#include "script/compiler/DSUnit.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

// Size is the product of the dimension counts and the element size: 1..5 by 0..2 of float gives 5
// * 3 * 4 = 60. A dimension starting at 0 is named by its count, so 0..9 becomes 10; another low
// bound keeps both ends, as in 1..5. In the type name each bracket becomes an underscore and ".."
// becomes "dd". The declaration text writes both bounds in either case.
TEST(DSTypes, ArrayShapesSizesAndNames) {
  struct Dim {
    int32_t Low, High;
  };
  struct Row {
    std::vector<Dim> Dims; // outermost first
    TDSTypeBase* Element;
    uint32_t Size;
    const char* TypeName;
    const char* DisplayName;
    const char* DeclarationText;
  } rows[] = {
      {{{-2, 2}}, DSByteType(), 5, "byte_-2dd2_", "byte[-2..2]", "array [-2..2] of byte"},
      {{{0, 9}}, DSIntegerType(), 40, "integer_10_", "integer[10]", "array [0..9] of integer"},
      {{{0, 0}}, DSIntegerType(), 4, "integer_1_", "integer[1]", "array [0..0] of integer"},
      {{{0, 3}, {0, 1}}, DSIntegerType(), 32, "integer_4__2_", "integer[4][2]",
       "array [0..3] of array [0..1] of integer"},
      {{{1, 5}, {0, 2}}, DSFloatType(), 60, "float_1dd5__3_", "float[1..5][3]",
       "array [1..5] of array [0..2] of float"},
      {{{-3, -1}, {2, 3}, {0, 1}}, DSSmallintType(), 24, "smallint_-3dd-1__2dd3__2_", "smallint[-3..-1][2..3][2]",
       "array [-3..-1] of array [2..3] of array [0..1] of smallint"},
      {{{1, 2}}, DSStringType(), 8, "string_1dd2_", "string[1..2]", "array [1..2] of string"},
  };
  for (const Row& r : rows) {
    // A new unit for each row keeps shapes from earlier rows out of the lookup, so the array is
    // really built here.
    TDSUnit unit("u", nullptr);
    TDSTypeBase* t = r.Element;
    // Builds from the innermost dimension outwards, since an array type needs its element type
    // first. The test "i-- > 0" compares before it decrements, so the unsigned index stops after 0
    // and does not wrap.
    for (size_t i = r.Dims.size(); i-- > 0;) t = unit.CreateArrayType("", r.Dims[i].Low, t, r.Dims[i].High);
    auto* a = dynamic_cast<TDSTypeArray*>(t);
    ASSERT_NE(a, nullptr) << r.TypeName;
    EXPECT_EQ(a->GetSize(), r.Size) << r.TypeName;
    EXPECT_EQ(a->Name(), r.TypeName);
    EXPECT_EQ(ArrayTypeName(a), r.TypeName);
    EXPECT_EQ(ArrayDisplayName(a), r.DisplayName);
    // The type name must be derivable from the display name alone: "byte[-2..2]" turns into
    // "byte_-2dd2_", with the minus sign kept.
    EXPECT_EQ(IdentifierSafeName(r.DisplayName), r.TypeName);
    EXPECT_EQ(a->GetDeclarationText(), r.DeclarationText);
    EXPECT_EQ(a->GetCategory(), tcArray);
    EXPECT_TRUE(a->IsPrepared()) << "built-in element types are prepared";
  }
  // The comma between bounds gives the same two underscores as "][" would, and the outer blanks
  // vanish, so this text ends up named like "a[1][2]".
  EXPECT_EQ(IdentifierSafeName(" a [1, 2] "), "a_1__2_");
}

TEST(DSTypes, ArraySharingAndRefusals) {
  TDSUnit unit("u", nullptr);
  // Unnamed arrays are shared by shape: element type, low bound and high bound must agree. Two
  // requests with equal shapes yield one object, which lets the compiler compare array types by
  // pointer.
  TDSTypeBase* a = unit.CreateArrayType("", 0, DSIntegerType(), 3);
  EXPECT_EQ(unit.CreateArrayType("", 0, DSIntegerType(), 3), a);     // the same anonymous shape
  EXPECT_NE(unit.CreateArrayType("", 0, DSLongwordType(), 3), a);    // another element type
  EXPECT_NE(unit.CreateArrayType("", 1, DSIntegerType(), 4), a);     // other bounds
  // A named array is a type of its own even when an unnamed one has the same shape. Asking again
  // under the same name in another letter case returns the existing type, not an error.
  TDSTypeBase* named = unit.CreateArrayType("Four", 0, DSIntegerType(), 3);
  EXPECT_NE(named, a);
  EXPECT_EQ(named->Name(), "Four");
  EXPECT_EQ(unit.CreateArrayType("four", 0, DSIntegerType(), 3), named);
  EXPECT_EQ(unit.CreateArrayType("", 1, DSIntegerType(), 0), nullptr);  // high below low
  EXPECT_EQ(unit.CreateArrayType("", 0, nullptr, 0), nullptr);
  // A size beyond 2 GiB is refused rather than wrapped.
  EXPECT_EQ(unit.CreateArrayType("", 0, DSIntegerType(), 0x20000000), nullptr);
  // The full int32 range has 4294967296 elements, a count that would become 0 in 32 bits. The
  // count therefore needs wider arithmetic before it is compared with the limit.
  EXPECT_EQ(unit.CreateArrayType("", INT32_MIN, DSByteType(), INT32_MAX), nullptr);
  // 0x7FFFFFFF elements of one byte each come to one byte less than 2 GiB, so this case still has
  // to be accepted.
  EXPECT_NE(unit.CreateArrayType("", 0, DSByteType(), 0x7FFFFFFE), nullptr);
  // An array of a record that is not laid out yet is prepared with the record.
  TDSTypeClass* rec = unit.CreateClassType("R", 3);
  rec->AddParameter("x", 0, 0, 0, 0, DSIntegerType());
  auto* ra = static_cast<TDSTypeArray*>(unit.CreateArrayType("", 0, rec, 1));
  EXPECT_FALSE(ra->IsPrepared());
  // Preparing the array passes down to its element type. The record then has 4 bytes, and two
  // elements give the 8 checked below.
  ra->Prepare();
  EXPECT_TRUE(rec->IsPrepared());
  EXPECT_EQ(ra->GetSize(), 8u);
}

TEST(DSTypes, RecordLayoutForEachPackingCode) {
  // A byte and an integer: the fields sit at offsets 0 and 1 (no alignment of their own) and the
  // total of 5 bytes is rounded up to the packing alignment.
  struct Row {
    // Code 2 means alignment 2 and rounds 5 up to 6; code 5 means alignment 16 and gives 16. Codes
    // 0 and 8 have no alignment, so their totals stay at 5 bytes.
    uint8_t Packing;
    uint32_t Size;
  } rows[] = {{1, 5}, {2, 6}, {3, 8}, {4, 8}, {5, 16}, {6, 32}, {7, 64}, {0, 5}, {8, 5}};
  for (const Row& r : rows) {
    TDSUnit unit("u", nullptr);
    TDSTypeClass* rec = unit.CreateClassType("R", r.Packing);
    ASSERT_NE(rec, nullptr);
    TDSVariable* b = rec->AddParameter("b", 0, 0, 0, 0, DSByteType());
    TDSVariable* i = rec->AddParameter("i", 0, 0, 0, 0, DSIntegerType());
    rec->Prepare();
    EXPECT_EQ(rec->GetSize(), r.Size) << int(r.Packing);
    EXPECT_EQ(b->Address, 0);
    EXPECT_EQ(i->Address, 1);
    // The first field has offset 0, so an address alone can't tell a placed field from an unplaced
    // one. The flag does.
    EXPECT_NE(i->Flags & sfAddressBound, 0u);
  }
  struct Code {
    int32_t Code, Alignment;
  } codes[] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 32}, {7, 64}};
  // Valid codes map to powers of two, code n to 1 shl (n - 1), and the two functions undo each
  // other. Input outside this set gives 0, as the loops below check: 3 is no power of two and 128
  // lies above the largest alignment.
  for (const Code& c : codes) {
    EXPECT_EQ(PackingAlignment(c.Code), c.Alignment);
    EXPECT_EQ(PackingCode(c.Alignment), c.Code);
  }
  for (int32_t bad : {0, 8, -1}) EXPECT_EQ(PackingAlignment(bad), 0);
  for (int32_t bad : {0, 3, 128}) EXPECT_EQ(PackingCode(bad), 0);
}

TEST(DSTypes, RecordMembers) {
  TDSUnit unit("u", nullptr);
  TDSTypeClass* rec = unit.CreateClassType("Point", 3);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->GetKind(), skType);
  EXPECT_EQ(rec->GetCategory(), tcRecord);
  EXPECT_EQ(rec->GetDeclarationText(), "class Point");
  // Field flags lose by-reference, parameter, static, frame, host and bound bits.
  TDSVariable* x = rec->AddParameter("x", 0x5B2 | sfReadOnly | sfPublic, 0, 0, 0, DSFloatType());
  ASSERT_NE(x, nullptr);
  // Compared for equality, not by mask, so a leftover storage bit from the caller would fail the
  // test.
  EXPECT_EQ(x->Flags, uint32_t{sfReadOnly} | sfPublic);
  EXPECT_EQ(rec->AddParameter("X", 0, 0, 0, 0, DSFloatType()), nullptr);       // name taken
  EXPECT_EQ(rec->AddParameter("integer", 0, 0, 0, 0, DSFloatType()), nullptr); // built-in type name
  EXPECT_EQ(rec->AddParameter("y", 0, 0, 0, 0, nullptr), nullptr);
  EXPECT_NE(rec->CreateConstant("Zero", 0, int32_t{0}, DSIntegerType()), nullptr);
  EXPECT_EQ(rec->CreateConstant("zero", 0, int32_t{0}, DSIntegerType()), nullptr);
  EXPECT_EQ(rec->CreateConstant("k", 0, int32_t{0}, nullptr), nullptr);
  TDSTypeBase* inner = rec->CreateClassType("Inner", 0, 0, 1);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Owner(), rec);
  EXPECT_EQ(rec->CreateClassType("inner", 0, 0, 1), nullptr);
  // A record can own array types too, and it shares equal shapes just as a unit does.
  TDSTypeBase* arr = rec->CreateArrayType("", 0, DSIntegerType(), 2, 0);
  EXPECT_EQ(rec->CreateArrayType("", 0, DSIntegerType(), 2, 0), arr);
  EXPECT_EQ(arr->Owner(), rec);

  // Methods: "self" first, by reference and read-only; constructors and destructors in Methods.
  TDSFunction* len = rec->CreateFunction("Length", DSFloatType(), dsfkFunction);
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len->Flags & (sfMethod | sfHostRegistered), uint32_t{sfMethod | sfHostRegistered});
  ASSERT_EQ(len->GetParamCount(), 1);
  EXPECT_EQ(len->GetParam(0)->Name(), "self");
  EXPECT_EQ(len->GetParam(0)->Flags, uint32_t{0x38 | sfFrameStorage});
  EXPECT_EQ(len->GetParam(0)->Indirection, 1);
  EXPECT_EQ(len->GetParam(0)->DataType, rec);
  EXPECT_EQ(rec->FindLocalFunction("length"), len);
  struct MethodCase {
    const char* Name;
    uint8_t Kind;
    TDSTypeBase* Result;
    bool Accepted;
  } cases[] = {
      {"Get", dsfkFunction, nullptr, false},      // a function needs a result type
      {"length", dsfkProcedure, nullptr, false},  // the name exists in the type
      {"x", dsfkProcedure, nullptr, false},       // a field's name
      {"Move", dsfkProcedure, nullptr, true},
      {"Create", dsfkConstructor, nullptr, true},
      {"create", dsfkConstructor, nullptr, false}, // a second constructor of that name
      {"Make", dsfkConstructor, nullptr, true},
      {"Done", dsfkDestructor, nullptr, false},    // not named like the type
      {"point", dsfkDestructor, nullptr, true},
      {"Point", dsfkDestructor, nullptr, false},   // the type has one already
  };
  // The rows build on each other and must keep their order: "create" is refused because "Create"
  // was accepted just before, and "Point" because "point" already filled the place of the
  // destructor.
  for (const MethodCase& c : cases) EXPECT_EQ(rec->CreateFunction(c.Name, c.Result, c.Kind) != nullptr, c.Accepted) << c.Name;
  // Counts Create, Make and point. Length and Move are ordinary functions and are kept apart from
  // these.
  EXPECT_EQ(rec->GetMethodCount(), 3);
  EXPECT_EQ(rec->FindConstructor("CREATE")->Name(), "Create");
  EXPECT_EQ(rec->FindDestructor()->Name(), "point");
  EXPECT_EQ(rec->FindDestructorNamed("Point"), rec->FindDestructor());
  // Two constructors exist by now, so the null result shows that this lookup does not simply
  // return the first one.
  EXPECT_EQ(rec->FindConstructorOfType(), nullptr);

  // Closes the record. Its size is that of the single float field x, as constants, nested types
  // and methods take no room. The additions below use new names and a new array shape, so they are
  // refused because of the record's state and not because of a clash.
  rec->Prepare();
  EXPECT_EQ(rec->GetSize(), 4u);
  EXPECT_EQ(rec->AddParameter("z", 0, 0, 0, 0, DSFloatType()), nullptr);
  EXPECT_EQ(rec->CreateFunction("Later", nullptr, dsfkProcedure), nullptr);
  EXPECT_EQ(rec->CreateConstant("K2", 0, int32_t{1}, DSIntegerType()), nullptr);
  EXPECT_EQ(rec->CreateArrayType("", 0, DSIntegerType(), 5, 0), nullptr);
  EXPECT_EQ(rec->CreateClassType("Later", 0, 0, 1), nullptr);
}

TEST(DSTypes, MethodFactoryIsUsedForMethods) {
  // Static, so that the lambda can count without capturing anything.
  static int made = 0;
  auto factory = [](std::string_view name, uint8_t kind, TDSTypeBase* result, TDSTypeBase* owner,
                    uint32_t flags) -> TDSTypeCompileBase* {
    ++made;
    // The extra flag marks objects made here, which lets the last check prove that the record kept
    // this very kind of object.
    return new TDSTypeCompileBase(name, kind, result, owner, flags | sfGenerated);
  };
  TDSMethodFactory previous = SetMethodFactory(factory);
  TDSUnit unit("u", nullptr);
  TDSTypeClass* rec = unit.CreateClassType("R", 3);
  TDSFunction* m = rec->CreateFunction("Run", nullptr, dsfkProcedure);
  // The factory is set globally, so it is put back before the first assertion that could leave the
  // test early.
  SetMethodFactory(previous);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_NE(m->Flags & sfGenerated, 0u);
}

TEST(DSTypes, StringTypeMembers) {
  TDSTypeString* s = DSStringType();
  struct Row {
    const char* Name;
    uint8_t Kind;
    TDSTypeBase* Result;
    uint32_t SelfFlags; // as registered (parameter flags plus frame storage)
    const char* Param;
    TDSTypeBase* ParamType;
    int32_t ParamIndirection;
  };
  // Members that change the string take "self" by reference; members that just read it take it by
  // value and read-only.
  const uint32_t byRef = 0x430, byValue = 0x428;
  // A row's position is the member's index, so rows can't be reordered freely: the destructor is
  // at 0 and "length" at 18, as the checks after the loop expect.
  const Row rows[] = {
      {"string", dsfkDestructor, nullptr, byRef, nullptr, nullptr, 0},
      {"add", dsfkProcedure, nullptr, byRef, "source", s, 1},
      {"+", dsfkProcedure, nullptr, byRef, "source", s, 1},
      {"set", dsfkProcedure, nullptr, byRef, "source", s, 1},
      {":=", dsfkProcedure, nullptr, byRef, "source", s, 1},
      {"=", dsfkFunction, DSBooleanType(), byValue, "source", s, 1},
      {"<>", dsfkFunction, DSBooleanType(), byValue, "source", s, 1},
      {"<", dsfkFunction, DSBooleanType(), byValue, "source", s, 1},
      {"<=", dsfkFunction, DSBooleanType(), byValue, "source", s, 1},
      {">", dsfkFunction, DSBooleanType(), byValue, "source", s, 1},
      {">=", dsfkFunction, DSBooleanType(), byValue, "source", s, 1},
      {"ToInt", dsfkFunction, DSIntegerType(), byValue, nullptr, nullptr, 0},
      {"ToBool", dsfkFunction, DSBooleanType(), byValue, nullptr, nullptr, 0},
      {"ToFloat", dsfkFunction, DSFloatType(), byValue, nullptr, nullptr, 0},
      {"FromInt", dsfkProcedure, nullptr, byRef, "value", DSIntegerType(), 0},
      {"FromBool", dsfkProcedure, nullptr, byRef, "value", DSBooleanType(), 0},
      {"FromFloat", dsfkProcedure, nullptr, byRef, "value", DSFloatType(), 0},
      {"[]", dsfkFunction, DSCharType(), byValue, "ind", DSIntegerType(), 0},
      {"length", dsfkFunction, DSIntegerType(), byValue, nullptr, nullptr, 0},
      {"pos", dsfkFunction, DSIntegerType(), byValue, "source", s, 0},
  };
  static_assert(sizeof(rows) / sizeof(rows[0]) == TDSTypeString::kMemberCount);
  for (int i = 0; i < TDSTypeString::kMemberCount; ++i) {
    const Row& r = rows[i];
    TDSFunction* f = s->Member(i);
    ASSERT_NE(f, nullptr) << r.Name;
    EXPECT_EQ(f->Name(), r.Name);
    EXPECT_EQ(TDSTypeString::MemberName(i), r.Name);
    EXPECT_EQ(s->FindMember(r.Name), f);
    EXPECT_EQ(f->FunctionKind, r.Kind) << r.Name;
    EXPECT_EQ(f->ResultType, r.Result) << r.Name;
    EXPECT_EQ(f->Flags & 0x808u, 0x808u) << r.Name;
    EXPECT_EQ(f->Owner(), s);
    ASSERT_EQ(f->GetParamCount(), r.Param ? 2 : 1) << r.Name;
    EXPECT_EQ(f->GetParam(0)->Name(), "self");
    EXPECT_EQ(f->GetParam(0)->DataType, s);
    // Whether the parameter has been prepared is not part of its registration, so that bit is
    // masked out before the comparison.
    EXPECT_EQ(f->GetParam(0)->Flags & ~uint32_t{sfPrepared}, r.SelfFlags) << r.Name;
    EXPECT_EQ(f->GetParam(0)->Indirection, r.SelfFlags == byRef ? 1 : 0) << r.Name;
    if (r.Param) {
      EXPECT_EQ(f->GetParam(1)->Name(), r.Param);
      EXPECT_EQ(f->GetParam(1)->DataType, r.ParamType) << r.Name;
      EXPECT_EQ(f->GetParam(1)->Indirection, r.ParamIndirection) << r.Name;
    }
    // The destructor sits in Methods and the other members in Functions, the same split that
    // records use. No member may appear in both lists.
    const bool inMethods = s->Methods().IndexOf(f) >= 0;
    EXPECT_EQ(inMethods, r.Kind == dsfkDestructor) << r.Name;
    EXPECT_EQ(s->Functions().IndexOf(f) >= 0, !inMethods) << r.Name;
  }
  EXPECT_EQ(s->FindDestructor(), s->Member(0));
  EXPECT_EQ(s->FindFunction("LENGTH"), s->Member(18));
  EXPECT_EQ(s->Member(20), nullptr);
  EXPECT_EQ(s->FindMember("missing"), nullptr);
}

} // namespace
} // namespace kvr
