/*
 * Exercises how a script manager's global variables and constants are written to and read from
 * parser nodes and key/value stores. A fixture loads one set of globals covering the value
 * categories, and its helpers reach the variables directly in guest memory, so results are checked
 * without the code under test. The usual path is fill, save, clear or alter, load, then compare.
 * The manager and guest memory are shared beyond a single test, so each test has to release its
 * strings and remove its globals at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rtl/RtlFormat.h"
#include "core/text/KVRParser.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/logic/XStateMachineStack.h"
#include "script/runtime/XDMScript.h"
#include "tests/support/KVRScriptGlobals.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

// Every category: the integer family at each size and sign, a pointer, a float, a boolean, a
// string, arrays of integers, strings and records (bounds from 0 and from 1), nested records.
const test::TGlobalsText kGlobals{
    .Constants = {"MAX = 10", "RATE = 1.5"},
    .Records = {test::kInnerRecord,
                {"TRec",
                 {"B = byte", "W = word", "SI = smallint", "I = integer", "L = longword", "P = pointer", "F = float",
                  "Flag = boolean", "S = string", "Arr = integer[3]", "Inner = TInner", "Inners = TInner[2]"}}},
    .Variables = {"Rec = TRec", "Score = integer", "Secret = integer", "Names = string[1..3]"},
    .Private = {"Secret"},
};

TKVRGuestMemory& Mem() { return TKVRGuestMemory::Instance(); }

// The string paths that Clear and TearDown empty. A string field that a test fills but that is
// missing here would stay live and fail the count in TearDown.
const char* const kStrings[] = {"Rec.S", "Rec.Inner.S", "Rec.Inners[0].S", "Rec.Inners[1].S", "Names[1]", "Names[2]", "Names[3]"};

// Loads the globals before each test and resolves script-like paths to guest addresses. Get, Set,
// Number and the string helpers all go through Field, so they work only between SetUp and the
// removal of the globals in TearDown.
class GlobalsText : public ::testing::Test {
protected:
  void SetUp() override {
    M = GetDMScript();
    ASSERT_EQ(test::LoadGlobalsText(*M, Dir.Path() / "globals.txt", kGlobals.Text()), "");
    // Taken after loading, so strings that the load itself creates belong to the baseline and are
    // not reported as leaks.
    Strings = GuestStrings::LiveCount();
  }
  void TearDown() override {
    // The strings are emptied while the globals still exist, because Field needs them to find the
    // addresses. Only then can the live count be compared with the baseline.
    for (const char* s : kStrings) SetString(s, "");
    EXPECT_EQ(GuestStrings::LiveCount(), Strings);
    M->UnloadFramework(true);
    M->RemoveGlobals();
  }

  // A variable, member or element named as in script code ("Rec.Inners[1].S").
  struct TField {
    TGuestAddr Address = 0;
    // Null means that no part of the path has been resolved yet; Field uses this to tell the
    // leading global from a member.
    TDSTypeBase* Type = nullptr;
  };
  // Walks the path from left to right, keeping the address and type reached so far. For
  // "Rec.Inners[1].S" it takes the address of Rec, adds the offset of Inners, adds one element
  // size, then adds the offset of S. Type names are not needed, since each step takes its type
  // from the previous one.
  TField Field(const std::string& APath) {
    TField f;
    size_t at = 0;
    while (at < APath.size()) {
      const size_t end = APath.find_first_of(".[", at);
      const std::string name = APath.substr(at, end - at);
      if (!f.Type) {
        TDSVariable* v = M->GlobalVariable(name);
        if (!v) ADD_FAILURE() << APath;
        if (!v) return {};
        // A global's Address is an absolute guest address, whereas a member's Address, used
        // further down, is an offset within its record.
        f = {TGuestAddr(v->Address), v->DataType};
      } else if (!name.empty()) {
        // Reached with a name only after a dot, so the current type must be a record. The name is
        // empty when one index directly follows another, as in "A[2][1]", and then only the index
        // step below applies.
        auto* m = dynamic_cast<TDSVariable*>(static_cast<TDSTypeClass*>(f.Type)->Variables().FindByName(name));
        f = {f.Address + uint32_t(m->Address), m->DataType};
      }
      at = end == std::string::npos ? APath.size() : end;
      if (at < APath.size() && APath[at] == '[') {
        const size_t close = APath.find(']', at);
        auto* a = static_cast<TDSTypeArray*>(f.Type);
        // The index is made relative to the lower bound: Names runs from 1 to 3, so "Names[3]"
        // becomes element 2 and lies two element sizes after the start.
        const int32_t i = std::stoi(APath.substr(at + 1, close - at - 1)) - a->LowBound;
        f = {f.Address + uint32_t(i) * a->ElementType->GetSize(), a->ElementType};
        at = close + 1;
      }
      if (at < APath.size() && APath[at] == '.') ++at;
    }
    return f;
  }
  template <class T> T Get(const std::string& APath) { return Mem().Read<T>(Field(APath).Address); }
  // T alone decides how many guest bytes are written, so it must match the declared size of the
  // field; a wider type would overwrite the neighbouring member.
  template <class T> void Set(const std::string& APath, T AValue) { Mem().Write<T>(Field(APath).Address, AValue); }
  std::string GetString(const std::string& APath) {
    // A string variable holds the guest address of its text, so the address is read first and the
    // text second.
    return GuestStrings::Text(Mem(), Mem().Read<TGuestAddr>(Field(APath).Address));
  }
  void SetString(const std::string& APath, const std::string& AText) {
    // Goes through the string variable instead of writing an address, so that the live-string
    // count follows the change; setting "" is what brings it back to the baseline.
    TKVRStringVar(Mem(), Field(APath).Address).Set(AText);
  }

  // The unsigned values lie above the signed range of their size (200, 40000, 4000000000), so a
  // wrong sign or width shows up. ExpectFilled repeats these values and must change with them.
  void Fill() {
    Set<uint8_t>("Rec.B", 200);
    Set<uint16_t>("Rec.W", 40000);
    Set<int16_t>("Rec.SI", -5);
    Set<int32_t>("Rec.I", -70000);
    Set<uint32_t>("Rec.L", 4000000000u);
    Set<uint32_t>("Rec.P", 0x1234);
    Set<float>("Rec.F", 1.5f);
    Set<uint8_t>("Rec.Flag", 1);
    SetString("Rec.S", "hello world");
    Set<int32_t>("Rec.Arr[1]", 9);
    Set<int32_t>("Rec.Inner.N", 3);
    SetString("Rec.Inner.S", "in");
    Set<int32_t>("Rec.Inners[0].N", 6);
    SetString("Rec.Inners[1].S", "deep");
    Set<int32_t>("Score", 42);
    Set<int32_t>("Secret", 13);
    SetString("Names[1]", "one");
    SetString("Names[3]", "three");
  }
  // Zero bytes and empty strings everywhere.
  void Clear() {
    // Must come before the zero fill: that overwrites the string addresses, after which the texts
    // could no longer be released and would still be counted in TearDown.
    for (const char* s : kStrings) SetString(s, "");
    for (const char* v : {"Rec", "Score", "Secret", "Names"}) Mem().Fill(Field(v).Address, 0, Field(v).Type->GetSize());
  }
  // A scalar as a number, read by its type's size, sign and category.
  double Number(const std::string& APath) {
    const TField f = Field(APath);
    // Tested before the size, since a float has four bytes too and would otherwise be read as an
    // integer.
    if (f.Type->Category == tcFloat) return Mem().Read<float>(f.Address);
    const bool sign = f.Type->Signed;
    switch (f.Type->GetSize()) {
      case 1: return sign ? double(Mem().Read<int8_t>(f.Address)) : double(Mem().Read<uint8_t>(f.Address));
      case 2: return sign ? double(Mem().Read<int16_t>(f.Address)) : double(Mem().Read<uint16_t>(f.Address));
      // Four-byte values, pointers included. A double holds every 32-bit integer exactly, so
      // callers can compare with plain equality.
      default: return sign ? double(Mem().Read<int32_t>(f.Address)) : double(Mem().Read<uint32_t>(f.Address));
    }
  }
  // Secret is not checked here; a test that expects it to be loaded checks it separately.
  void ExpectFilled(const std::string& AWhere) {
    SCOPED_TRACE(AWhere);
    EXPECT_EQ(Get<uint8_t>("Rec.B"), 200);
    EXPECT_EQ(Get<uint16_t>("Rec.W"), 40000);
    EXPECT_EQ(Get<int16_t>("Rec.SI"), -5);
    EXPECT_EQ(Get<int32_t>("Rec.I"), -70000);
    EXPECT_EQ(Get<uint32_t>("Rec.L"), 4000000000u);
    EXPECT_EQ(Get<uint32_t>("Rec.P"), 0x1234u);
    EXPECT_EQ(Get<float>("Rec.F"), 1.5f);
    EXPECT_EQ(Get<uint8_t>("Rec.Flag"), 1);
    EXPECT_EQ(GetString("Rec.S"), "hello world");
    EXPECT_EQ(Get<int32_t>("Rec.Arr[1]"), 9);
    EXPECT_EQ(Get<int32_t>("Rec.Inner.N"), 3);
    EXPECT_EQ(GetString("Rec.Inner.S"), "in");
    EXPECT_EQ(Get<int32_t>("Rec.Inners[0].N"), 6);
    EXPECT_EQ(GetString("Rec.Inners[1].S"), "deep");
    EXPECT_EQ(Get<int32_t>("Score"), 42);
    EXPECT_EQ(GetString("Names[1]"), "one");
    EXPECT_EQ(GetString("Names[3]"), "three");
  }

  // The shared manager, not owned by the fixture; what SetUp loads into it has to be taken out
  // again in TearDown.
  TXDMScript* M = nullptr;
  test::TempDir Dir;
  int64_t Strings = 0;
};

TEST_F(GlobalsText, EveryCategoryRoundTripsThroughTheTextForm) {
  Fill();
  TKVRParserEx doc;
  TKVRParserStruct* root = doc.AddSection(nullptr, "Globals");
  // The empty name selects all variables, the fourth argument keeps the private Secret in, and the
  // last one expands arrays into items, which the checks below need.
  M->GlobalVariablesSaveToParser(root, "", true, false, true);
  // The text forms: 1-byte values unsigned, 2- and 4-byte values signed; list items for arrays.
  const struct {
    const char* Path;
    const char* Text;
  } texts[] = {
      {"Rec.B", "200"},  {"Rec.W", "-25536"},  {"Rec.SI", "-5"},      {"Rec.I", "-70000"},
      {"Rec.L", "-294967296"}, {"Rec.P", "4660"}, {"Rec.F", "1.5"},  {"Rec.Flag", "true"},
      {"Rec.S", "hello world"}, {"Rec.Inner.N", "3"}, {"Score", "42"}, {"Secret", "13"},
  };
  // The signed forms are the same bits read differently: 40000 - 65536 = -25536 and 4000000000 -
  // 4294967296 = -294967296. Loading stores them at the field's size, so the unsigned values come
  // back.
  for (const auto& t : texts) {
    const TKVRParserStruct* n = root->FindChild(t.Path);
    ASSERT_NE(n, nullptr) << t.Path;
    EXPECT_EQ(n->Value(), t.Text) << t.Path;
  }
  const TKVRParserStruct* arr = root->FindChild("Rec.Arr");
  ASSERT_EQ(arr->GetCount(), 3);
  EXPECT_EQ(arr->GetChild(1)->Value(), "9");
  EXPECT_EQ(root->FindChild("Rec.Inners")->GetChild(1)->FindChild("S")->Value(), "deep");
  EXPECT_EQ(root->FindChild("Names")->GetChild(2)->Value(), "three");

  // Through the document's text and back into cleared variables.
  const std::string text = doc.SaveToText();
  // Without this the values left by Fill would satisfy ExpectFilled even if the load did nothing.
  Clear();
  TKVRParserEx back;
  ASSERT_TRUE(back.LoadFromText(text));
  M->GlobalVariablesLoadFromParser(back.GetSection(0), "", false, false);
  ExpectFilled("from text");
  EXPECT_EQ(Get<int32_t>("Secret"), 13);

  // One value at a time: into and out of a node itself.
  TKVRParserStruct one;
  // With the third argument false the value goes into the node itself and not into a child called
  // "ignored", which is why the read below can use the same node directly.
  M->WriteValueToParser(&one, "ignored", false, true, Field("Rec.Inners").Address, Field("Rec.Inners").Type);
  SetString("Rec.Inners[1].S", "");
  M->ReadValueFromParser(&one, Field("Rec.Inners").Type, Field("Rec.Inners").Address);
  EXPECT_EQ(GetString("Rec.Inners[1].S"), "deep");
}

TEST_F(GlobalsText, RecordsByNameArraysByPositionAndTheirEdges) {
  Fill();
  TKVRParserStruct root;
  M->GlobalVariablesSaveToParser(&root, "rec", true, false, true);  // the name without regard to case
  ASSERT_EQ(root.GetCount(), 1);
  TKVRParserStruct* rec = root.GetChild(0);
  // A member the saved text does not know keeps its value; children that name no member and
  // array items beyond the array are passed over; fewer items leave the last elements as they are.
  delete rec->FindChild("I");
  rec->WriteString("Bogus", "1");
  TKVRParserStruct* arr = rec->FindChild("Arr");
  arr->GetChild(0)->SetValue("5");
  // Leaves two items for three elements, so Arr[2] must keep the 8 set below.
  delete arr->GetChild(2);
  (new TKVRParserStruct(rec->FindChild("Inners")))->WriteInteger("N", 77);
  // Changed after saving, so a kept value (31) can be told from a reloaded one (-70000).
  Set<int32_t>("Rec.I", 31);
  Set<int32_t>("Rec.Arr[2]", 8);
  M->GlobalVariablesLoadFromParser(&root, "Rec", true, false);
  EXPECT_EQ(Get<int32_t>("Rec.I"), 31);
  EXPECT_EQ(Get<int32_t>("Rec.Arr[0]"), 5);
  EXPECT_EQ(Get<int32_t>("Rec.Arr[2]"), 8);
  // The item added with N = 77 is the third one for an array of two, so it must not reach any
  // element; the first still holds 6.
  EXPECT_EQ(Get<int32_t>("Rec.Inners[0].N"), 6);
  EXPECT_EQ(GetString("Rec.S"), "hello world");

  // Not expanded, an array is its declaration text alone and reads back nothing.
  TKVRParserStruct flat;
  M->GlobalVariablesSaveToParser(&flat, "Names", true, false, false);
  EXPECT_EQ(flat.FindChild("Names")->Value(), "array [1..3] of string");
  EXPECT_EQ(flat.FindChild("Names")->GetCount(), 0);
  M->GlobalVariablesLoadFromParser(&flat, "", false, false);
  EXPECT_EQ(GetString("Names[1]"), "one");

  // A name with find key off reads the node itself; a missing child or variable does nothing.
  TKVRParserStruct score;
  score.SetValue("17");
  M->GlobalVariablesLoadFromParser(&score, "Score", false, false);
  EXPECT_EQ(Get<int32_t>("Score"), 17);
  // With find key on, a child named Score is looked for; this node has only its own value, so 17
  // stays.
  M->GlobalVariablesLoadFromParser(&score, "Score", true, false);
  M->GlobalVariablesLoadFromParser(&score, "Nothing", false, false);
  EXPECT_EQ(Get<int32_t>("Score"), 17);
}

TEST_F(GlobalsText, PrivateVariablesAreLeftOutWhenAsked) {
  Fill();
  const struct {
    const char* Name;
    bool Exclude;
    bool Written;
  } cases[] = {{"", true, false}, {"Secret", true, false}, {"", false, true}, {"Secret", false, true}};
  for (const auto& c : cases) {
    TKVRParserStruct root;
    M->GlobalVariablesSaveToParser(&root, c.Name, true, c.Exclude, true);
    EXPECT_EQ(root.FindChild("Secret") != nullptr, c.Written) << c.Name << c.Exclude;
    // Score is written only when no name is given, as a given name limits the save to that
    // variable.
    EXPECT_EQ(root.FindChild("Score") != nullptr, !*c.Name) << c.Name << c.Exclude;
  }
  TKVRParserStruct root;
  root.WriteInteger("Secret", 99);
  root.WriteInteger("Score", 98);
  M->GlobalVariablesLoadFromParser(&root, "", false, true);
  // Naming the private variable does not override the exclusion. Score becoming 98 shows that the
  // first load did run, while Secret keeps 13 and not 99.
  M->GlobalVariablesLoadFromParser(&root, "Secret", true, true);
  EXPECT_EQ(Get<int32_t>("Secret"), 13);
  EXPECT_EQ(Get<int32_t>("Score"), 98);
}

TEST_F(GlobalsText, TextsThatDoNotReadFromNodesAndStacks) {
  // From a node a text that is no number gives -1, and every value is stored with its type's
  // size; from a store such a text keeps the current value, and floats read with "." only.
  const struct {
    const char* Record;
    const char* Key;
    const char* Text;
    // Expected numbers after the load. Out-of-range integers keep their low bits: 70000 - 65536 =
    // 4464 for W, and -1 becomes 255 in B. Where a store's text is unreadable, the number is the
    // starting value: 42 for Score, 1 for F and Flag.
    double FromNode, FromStack;
  } cases[] = {
      {"", "Score", "abc", -1, 42},         {"", "Score", " 12", 12, 12},
      {"Rec", "W", "70000", 4464, 4464},    {"Rec", "B", "-1", 255, 255},
      {"Rec", "SI", "40000", -25536, -25536}, {"Rec", "L", "-1", 4294967295.0, 4294967295.0},
      {"Rec", "F", "x1", -1, 1},            {"Rec", "F", "2,5", 2.5, 1},
      {"Rec", "F", "2.5", 2.5, 2.5},        {"Rec", "Flag", "maybe", 0, 1},
      {"Rec", "Flag", "TRUE", 1, 1},        {"Rec", "Flag", "0", 0, 0},
  };
  for (const auto& c : cases)
    for (bool stack : {false, true}) {
      // Repeated for each case, because the kept values expected from a store are these starting
      // values.
      Fill();
      Set<float>("Rec.F", 1.0f);
      const std::string path = *c.Record ? std::string(c.Record) + "." + c.Key : std::string(c.Key);
      if (stack) {
        // Two entries of the key: the last one counts.
        TXStateMachineStack s;
        s.SetValue(c.Key, "7");
        // Setting the same key again would replace the first entry, so the second is appended
        // without a key and named afterwards. The 7 must never show up: for "abc" the result is
        // the old 42, so an unreadable last entry does not fall back to the earlier one.
        s.AddValue("", c.Text);
        s.SetKeyInd(1, c.Key);
        M->GlobalVariablesLoadFromStack(&s, c.Record, c.Key);
      } else {
        TKVRParserStruct n;
        n.SetValue(c.Text);
        M->ReadValueFromParser(&n, Field(path).Type, Field(path).Address);
      }
      EXPECT_EQ(Number(path), stack ? c.FromStack : c.FromNode)
          << path << " = '" << c.Text << "' from a " << (stack ? "store" : "node");
    }
}

std::vector<std::string> Lines(const TXStateMachineStack& AStack) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < AStack.GetCount(); ++i) lines.push_back(AStack.GetLine(i));
  return lines;
}

TEST_F(GlobalsText, StoresByRecordAndKey) {
  Fill();
  TXStateMachineStack globals;
  // The lower-case key is there before the save, which must find it regardless of case, update its
  // value and leave its spelling alone.
  globals.SetValue("score", "1");
  M->GlobalVariablesSaveToStack(&globals, "", "");
  // Scalars only, in declaration order: an entry of the name is set, a missing one appended.
  EXPECT_EQ(Lines(globals), (std::vector<std::string>{"score=42", "Secret=13"}));
  TXStateMachineStack rec;
  M->GlobalVariablesSaveToStack(&rec, "Rec", "");
  // Arr, Inner and Inners are missing because a store takes scalars only. A true boolean is
  // written as -1 here, unlike the "true" of the parser form, and loads back as 1.
  EXPECT_EQ(Lines(rec), (std::vector<std::string>{"B=200", "W=-25536", "SI=-5", "I=-70000", "L=-294967296", "P=4660",
                                                  "F=1.5", "Flag=-1", "S=hello world"}));
  // A key names one member; a name of no record variable names nothing.
  TXStateMachineStack one;
  // The entry takes the declared spelling "S". The two calls after it add nothing: Nothing does
  // not exist and Score is no record.
  M->GlobalVariablesSaveToStack(&one, "Rec", "s");
  M->GlobalVariablesSaveToStack(&one, "Nothing", "");
  M->GlobalVariablesSaveToStack(&one, "Score", "");
  EXPECT_EQ(Lines(one), (std::vector<std::string>{"S=hello world"}));

  Clear();
  M->GlobalVariablesLoadFromStack(&rec, "Rec", "");
  M->GlobalVariablesLoadFromStack(&globals, "", "");
  const struct {
    const char* Path;
    double Value;
  } values[] = {{"Rec.B", 200}, {"Rec.W", 40000}, {"Rec.SI", -5}, {"Rec.I", -70000}, {"Rec.L", 4000000000.0},
                {"Rec.P", 0x1234}, {"Rec.F", 1.5}, {"Rec.Flag", 1}, {"Score", 42}, {"Secret", 13}};
  for (const auto& v : values) EXPECT_EQ(Number(v.Path), v.Value) << v.Path;
  EXPECT_EQ(GetString("Rec.S"), "hello world");

  // Only the key's entry is read; a record name of no variable reads nothing.
  rec.SetValue("I", "5");
  rec.SetValue("B", "7");
  M->GlobalVariablesLoadFromStack(&rec, "Rec", "i");
  M->GlobalVariablesLoadFromStack(&rec, "Nothing", "");
  EXPECT_EQ(Number("Rec.I"), 5);
  EXPECT_EQ(Number("Rec.B"), 200);

  // Floats are written with "." whatever the user's separator, so that they read back.
  TFormatSettings& settings = FormatSettings();
  const char separator = settings.DecimalSeparator;
  settings.DecimalSeparator = ',';
  Set<float>("Rec.F", 2.25f);
  TXStateMachineStack f;
  M->GlobalVariablesSaveToStack(&f, "Rec", "F");
  // The settings are shared, so the separator is put back before anything is checked or loaded.
  settings.DecimalSeparator = separator;
  EXPECT_EQ(Lines(f), (std::vector<std::string>{"F=2.25"}));
  Set<float>("Rec.F", 0);
  M->GlobalVariablesLoadFromStack(&f, "Rec", "");
  EXPECT_EQ(Number("Rec.F"), 2.25);
}

TEST_F(GlobalsText, AddressesAndConstants) {
  ASSERT_GT(M->GetVariableCount(), 0);
  // The first case below depends on this order: with neither record nor name given, the address is
  // that of the first variable. Likewise a record without a name gives its first member, Rec.B.
  ASSERT_EQ(M->GetVariable(0)->Name(), "Rec");
  const struct {
    const char* Record;
    const char* Name;
    const char* Field;  // nil: no address
  } cases[] = {
      {"", "", "Rec"},       {"", "score", "Score"},    {"Rec", "", "Rec.B"},   {"Rec", "W", "Rec.W"},
      {"REC", "inner", "Rec.Inner"}, {"Rec", "Nothing", nullptr}, {"Score", "", nullptr},
      {"Nothing", "", nullptr}, {"", "Nothing", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(M->GetGlobalAddress(c.Record, c.Name), c.Field ? int32_t(Field(c.Field).Address) : 0)
        << c.Record << "/" << c.Name;
  // Guards the table above: W must lie at a non-zero offset, or a lookup that ignored member
  // offsets would pass unnoticed.
  EXPECT_NE(M->GetGlobalAddress("Rec", "W"), M->GetGlobalAddress("Rec", ""));

  TKVRParserStruct all;
  M->ConstantsToParser(&all, "");
  ASSERT_NE(all.FindChild("MAX"), nullptr);
  EXPECT_EQ(all.FindChild("MAX")->Value(), "10");
  EXPECT_EQ(all.FindChild("RATE")->Value(), "1.5");
  TKVRParserStruct one;
  // Found without regard to case, yet the node carries the declared name MAX.
  M->ConstantsToParser(&one, "max");
  ASSERT_EQ(one.GetCount(), 1);
  EXPECT_EQ(one.GetChild(0)->Name(), "MAX");
  EXPECT_EQ(one.GetChild(0)->Value(), "10");
}

}  // namespace
}  // namespace kvr
