// The structured text document in memory: nodes, paths, the typed read/write/exchange operations
// and the value convertors.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "tests/core/text/KVRParserTestSupport.h"

namespace kvr {
namespace {

using test::Dump;
using test::DumpDoc;

using namespace std::string_literals;

// A result of 0 counts as a failure unless the text is exactly "0", which is why "00" and "-0" are
// refused like "x". The rows with 65536 show the order of the steps: the word is tested after it
// is cut to 16 bits and refused, while the byte is taken as 0.
TEST(ParserConvertors, FromTextAcceptsAndRefusesByTheRules) {
  struct Case {
    std::string Text;
    bool IntOk;
    int32_t Int;
    bool WordOk;
    uint16_t Word;
    bool ByteOk;
    uint8_t Byte;
  };
  const Case Cases[] = {
      {"0", true, 0, true, 0, true, 0},
      {"00", false, 0, false, 0, false, 0},
      {"-0", false, 0, false, 0, false, 0},
      {"x", false, 0, false, 0, false, 0},
      {"", false, 0, false, 0, false, 0},
      {"12", true, 12, true, 12, true, 12},
      {"-1", true, -1, true, 65535, true, 255},
      {"$1F", true, 31, true, 31, true, 31},
      {"65536", true, 65536, false, 0, true, 0},  // word: low 16 bits are 0; byte: low 8 bits taken
      {"65537", true, 65537, true, 1, true, 1},
      {"257", true, 257, true, 257, true, 1},
  };
  for (const Case& C : Cases) {
    // 77 occurs in no row as a result, so finding it afterwards proves that a refused text left
    // the variable untouched.
    int32_t I = 77;
    uint16_t W = 77;
    uint8_t B = 77;
    EXPECT_EQ(TKVRDC_Integer::FromText(C.Text, I), C.IntOk) << C.Text;
    EXPECT_EQ(I, C.IntOk ? C.Int : 77) << C.Text;
    EXPECT_EQ(TKVRDC_Word::FromText(C.Text, W), C.WordOk) << C.Text;
    EXPECT_EQ(W, C.WordOk ? C.Word : 77) << C.Text;
    EXPECT_EQ(TKVRDC_Byte::FromText(C.Text, B), C.ByteOk) << C.Text;
    EXPECT_EQ(B, C.ByteOk ? C.Byte : 77) << C.Text;
  }
}

TEST(ParserConvertors, BooleanFloatAndUnsignedTexts) {
  struct BoolCase {
    std::string Text;
    bool Ok;
    bool Value;
  };
  // Letter case is ignored but blanks are not trimmed, so " true" is refused.
  for (const BoolCase& C : {BoolCase{"TRUE", true, true}, {"1", true, true}, {"true", true, true},
                            {"False", true, false}, {"0", true, false}, {"yes", false, false},
                            {"", false, false}, {" true", false, false}}) {
    bool V = false;
    EXPECT_EQ(TKVRDC_Boolean::FromText(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
  std::string T;
  TKVRDC_Boolean::ToText(true, T);
  EXPECT_EQ(T, "True");
  // The single nearest to 0.1 is about 0.10000000149011612. Written with 15 significant digits it
  // shows that difference.
  TKVRDC_Single::ToText(0.1f, T);
  EXPECT_EQ(T, "0.100000001490116");
  float F = 5;
  // Floats never refuse these texts: "abc" reports success and stores 0. F starts at 5 so that the
  // stored 0 can be seen.
  EXPECT_TRUE(TKVRDC_Single::FromText("abc", F));
  EXPECT_EQ(F, 0.0f);
  // A comma is taken as the decimal separator.
  EXPECT_TRUE(TKVRDC_Single::FromText("1,5", F));
  EXPECT_EQ(F, 1.5f);
  // An unsigned 32-bit value written as text reads back, also above the signed range.
  uint32_t L = 0;
  TKVRDC_LongWord::ToText(4294967295u, T);
  EXPECT_EQ(T, "4294967295");
  EXPECT_TRUE(TKVRDC_LongWord::FromText(T, L));
  EXPECT_EQ(L, 4294967295u);
  // This is 2 to the power of 32, one more than fits. It is refused, not cut to its low 32 bits.
  EXPECT_FALSE(TKVRDC_LongWord::FromText("4294967296", L));
}

TEST(ParserNode, NewNodeHoldsTheNoValueMarkerAndBelongsToItsParent) {
  TKVRParserEx Doc;
  TKVRParserStruct* S = Doc.AddSection(nullptr, "Main");
  // The constructor hangs the node under its parent, which from then on frees it.
  TKVRParserStruct* C = new TKVRParserStruct(S);
  EXPECT_EQ(C->Value(), "\0"s);
  EXPECT_FALSE(C->HasValue());
  EXPECT_EQ(C->Parent(), S);
  EXPECT_EQ(C->Document(), &Doc);
  EXPECT_EQ(S->IndexOfChild(C), 0);
  C->WriteString("Leaf", "v");
  // A node with only children reads as the one-character no-value text.
  EXPECT_EQ(S->ReadString("Leaf.x", "def"), "def");
  EXPECT_EQ(C->ReadString(cParserSelf, "def"), "\0"s);
  // Deleting a node also takes it out of its parent, or out of the document for a section, so no
  // stale pointer stays in the list.
  delete C;
  EXPECT_EQ(S->GetCount(), 0);
  delete S;
  EXPECT_EQ(Doc.GetCount(), 0);
}

TEST(ParserNode, ClearKeepsNameAndReference) {
  TKVRParserStruct N;
  N.SetName("n");
  N.SetRefKey("Other");
  N.WriteString("a", "1");
  N.SetValue("v");
  N.Clear();
  EXPECT_EQ(N.GetCount(), 0);
  EXPECT_FALSE(N.HasValue());
  EXPECT_EQ(N.Name(), "n");
  EXPECT_EQ(N.GetRefKey(), "Other");
  // Setting an empty key is the way to remove a reference, since Clear keeps it.
  N.SetRefKey("");
  EXPECT_FALSE(N.HasReference());
}

TEST(ParserPaths, ForceChildStarAndDottedPaths) {
  TKVRParserStruct N;
  TKVRParserStruct* A = N.ForceChild("*");
  TKVRParserStruct* B = N.ForceChild("*");
  EXPECT_NE(A, B);
  EXPECT_EQ(N.GetCount(), 2);
  // "*" as the whole path appends a new child each time, but as a later part of a dotted path it
  // finds the child made before. To append to a list, get the list node first and call
  // ForceChild("*") on that.
  TKVRParserStruct* I1 = N.ForceChild("Items.*");
  TKVRParserStruct* I2 = N.ForceChild("Items.*");
  EXPECT_EQ(I1, I2);
  EXPECT_EQ(N.FindChild("items")->GetCount(), 1);
  // The whole path is trimmed; its parts are not.
  TKVRParserStruct* D = N.ForceChild(" \tx.y \t");
  EXPECT_EQ(D->GetPath(), "x.y");
  // Names are matched without regard to case, so this finds the node made as "x.y".
  EXPECT_EQ(N.ForceChild("X.Y"), D);
  EXPECT_EQ(N.ForceChild("x. y")->Name(), " y");
}

TEST(ParserPaths, FindChildRules) {
  TKVRParserStruct N;
  N.WriteString("a", "first");
  N.WriteString("a", "again");  // the same first child "a"
  // The constructor is needed to get two children of the same name, because WriteString would find
  // the first "a" again.
  TKVRParserStruct* Second = new TKVRParserStruct(&N);
  Second->SetName("A");
  Second->WriteString("b", "deep");
  EXPECT_EQ(N.FindChild("A")->Value(), "again");
  // No backtracking to the second child of the same name.
  EXPECT_EQ(N.FindChild("a.b"), nullptr);
  EXPECT_EQ(N.FindChild(" a "), N.GetChild(0));
  EXPECT_EQ(N.FindChild("missing"), nullptr);
  EXPECT_EQ(N.FindChild(cParserSelf), &N);
  EXPECT_TRUE(N.PathExists(cParserSelf));
  EXPECT_FALSE(N.PathExists("zz"));
  // An empty path names a child with an empty name.
  EXPECT_EQ(N.FindChild(""), nullptr);
  N.ForceChild("")->SetValue("unnamed");
  EXPECT_EQ(N.ReadString("", "none"), "unnamed");
}

TEST(ParserPaths, FindChildIndexed) {
  TKVRParserStruct N;
  N.WriteString("first", "f");
  TKVRParserStruct* Items = N.ForceChild("Items");
  for (const char* V : {"i0", "i1", "i2"}) Items->ForceChild("*")->SetValue(V);
  // Indexes count from 0 over all children: "first" is 0 and "Items" is 1.
  EXPECT_EQ(N.FindChildIndexed("[1]"), Items);
  // An index that stands alone and is out of range finds nothing, while one behind a name falls
  // back to the named node, as with "Items[9]" below.
  EXPECT_EQ(N.FindChildIndexed("[5]"), nullptr);
  EXPECT_EQ(N.FindChildIndexed("Items[2]")->Value(), "i2");
  EXPECT_EQ(N.FindChildIndexed("Items[9]"), Items);  // outside the range: the named child itself
  EXPECT_EQ(N.FindChildIndexed("[1].[0]")->Value(), "i0");
  EXPECT_EQ(N.FindChildIndexed("first"), N.GetChild(0));
}

TEST(ParserPaths, GetPathIndexOfValueAndListNames) {
  TKVRParserEx Doc;
  TKVRParserStruct* S = Doc.AddSection(nullptr, "Main");
  TKVRParserStruct* B = S->ForceChild("A.B");
  // The path leaves out the name of the section, so the section itself has an empty path.
  EXPECT_EQ(B->GetPath(), "A.B");
  EXPECT_EQ(S->GetPath(), "");
  S->WriteString("x", "One");
  S->WriteString("y", "two");
  // Values are compared without regard to case. The result is 2 because "A" is child 0 and "x" is
  // child 1.
  EXPECT_EQ(S->IndexOfValue("TWO"), 2);
  EXPECT_EQ(S->IndexOfValue("three"), -1);
  struct NameCase {
    const char* Name;
    bool List;
  };
  // A list name starts with "*" or consists of digits only. "-1" and the empty name are ordinary
  // names.
  for (const NameCase& C : {NameCase{"*", true}, {"*x", true}, {"12", true}, {"0", true}, {"", false},
                            {"1a", false}, {"a", false}, {"-1", false}})
    EXPECT_EQ(IsListIndexName(C.Name), C.List) << C.Name;
}

TEST(ParserTyped, ReadsGiveDefaultsForMissingAndRefusedTexts) {
  TKVRParserStruct N;
  N.WriteString("zero", "0");
  N.WriteString("zz", "00");
  N.WriteString("abc", "abc");
  N.ForceChild("novalue");
  N.WriteString("t", "TRUE");
  N.WriteString("yes", "yes");
  // The default of 9 tells a stored 0 from a refused text: "0" reads as 0, "00" as 9.
  EXPECT_EQ(N.ReadInteger("zero", 9), 0);
  EXPECT_EQ(N.ReadInteger("zz", 9), 9);
  EXPECT_EQ(N.ReadInteger("abc", 9), 9);
  EXPECT_EQ(N.ReadInteger("novalue", 9), 9);
  EXPECT_EQ(N.ReadInteger("missing", 9), 9);
  EXPECT_EQ(N.ReadSingle("abc", 9), 0.0f);  // floats read any text, as 0 when it is no number
  EXPECT_EQ(N.ReadSingle("missing", 9), 9.0f);
  EXPECT_EQ(N.ReadDouble("abc", 9), 0.0);
  EXPECT_TRUE(N.ReadBoolean("t", false));
  EXPECT_TRUE(N.ReadBoolean("yes", true));
  EXPECT_FALSE(N.ReadBoolean("yes", false));
  EXPECT_EQ(N.ReadByte("zero", 3), 0);
  EXPECT_EQ(N.ReadWord("abc", 3), 3);
}

TEST(ParserTyped, WrittenTextsOfEachType) {
  TKVRParserStruct N;
  N.WriteBoolean("b", true);
  N.WriteInteger("i", -42);
  N.WriteByte("y", 200);
  N.WriteWord("w", 65535);
  N.WriteLongWord("l", 4000000000u);
  N.WriteSingle("s", 0.1f);
  N.WriteDouble("d", 0.1);
  // Each UTF-16 unit is stored as four hex digits: 0041, 00E9 and 4E2D. This keeps the stored
  // value plain ASCII.
  N.WriteWideString("u", u"A\u00e9\u4e2d");
  EXPECT_EQ(N.ReadString("b"), "True");
  EXPECT_EQ(N.ReadString("i"), "-42");
  EXPECT_EQ(N.ReadString("y"), "200");
  EXPECT_EQ(N.ReadString("w"), "65535");
  EXPECT_EQ(N.ReadString("l"), "4000000000");
  EXPECT_EQ(N.ReadString("s"), "0.100000001490116");
  EXPECT_EQ(N.ReadString("d"), "0.1");
  EXPECT_EQ(N.ReadString("u"), "004100E94E2D");
  EXPECT_EQ(N.ReadWideString("u"), u"A\u00e9\u4e2d");
  // This setter writes "true" in lower case, while WriteBoolean writes "True". Reading accepts
  // both, but a comparison of saved texts would see a difference.
  N.ForceChild("b")->SetAsBoolean(true);
  EXPECT_EQ(N.ReadString("b"), "true");
}

TEST(ParserTyped, OwnValueAccessors) {
  TKVRParserStruct N;
  struct WideCase {
    std::string Value;
    std::u16string Wide;
  };
  // The value is read in groups of four hex digits and an incomplete last group is dropped, so
  // "00410042xy" gives "AB" and "abc" gives nothing. "00G1" is a full group that is not hex, and
  // the text comes back as it is.
  for (const WideCase& C : {WideCase{"00410042xy", u"AB"}, {"00G1", u"00G1"}, {"0041", u"A"}, {"abc", u""},
                            {"", u""}}) {
    N.SetValue(C.Value);
    EXPECT_EQ(N.GetAsWideString(), C.Wide) << C.Value;
  }
  N.SetValue("x");
  // These getters answer -1 for unreadable text, so the caller cannot tell it from a stored -1.
  // ReadSingle differs and gives 0 for text that is no number.
  EXPECT_EQ(N.GetAsInteger(), -1);
  EXPECT_EQ(N.GetAsSingle(), -1.0f);
  N.SetValue("17");
  EXPECT_EQ(N.GetAsInteger(), 17);
  N.SetValue("1");
  EXPECT_TRUE(N.GetAsBoolean());
  N.SetValue("True");
  EXPECT_TRUE(N.GetAsBoolean());
  N.SetValue("yes");
  EXPECT_FALSE(N.GetAsBoolean());
  N.SetAsInteger(-3);
  EXPECT_EQ(N.Value(), "-3");
}

TEST(ParserTyped, WriteDefRemovesValuesEqualToTheirDefault) {
  TKVRParserStruct N;
  N.WriteInteger("k", 1);
  // Writing the default also removes the 1 stored before. Otherwise a later read would return that
  // old value instead of the default.
  N.WriteIntegerDef("k", 5, 5);
  EXPECT_EQ(N.FindChild("k"), nullptr);
  N.WriteIntegerDef("k", 6, 5);
  EXPECT_EQ(N.ReadString("k"), "6");
  N.WriteStringDef("s", "A", "a");  // case counts
  EXPECT_EQ(N.ReadString("s"), "A");
  N.WriteStringDef("s", "a", "a");
  EXPECT_FALSE(N.PathExists("s"));
  N.WriteBooleanDef("b", true, true);
  EXPECT_FALSE(N.PathExists("b"));
  // 0.5 and 0.25 are exact in binary, so the comparison with the default involves no rounding.
  N.WriteSingleDef("f", 0.5f, 0.25f);
  EXPECT_EQ(N.ReadString("f"), "0.5");
  N.WriteSingleDef("f", 0.25f, 0.25f);
  EXPECT_FALSE(N.PathExists("f"));
  // The node itself is always written.
  TKVRParserStruct* C = N.ForceChild("c");
  C->WriteIntegerDef(cParserSelf, 5, 5);
  EXPECT_EQ(C->Value(), "5");
}

TEST(ParserTyped, BooleanSets) {
  const std::string_view Names[] = {"a", "b", "c"};
  TKVRParserStruct N;
  uint8_t Set = 0b101;
  N.WriteBooleanSet("S", Names, &Set, 1);
  EXPECT_EQ(Dump(N.FindChild("S")), "S{c=True,b=False,a=True}");
  const std::string_view Nine[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"};
  // Nine names need nine bits, but the size given is one byte. Nothing at all is written, not even
  // the first eight.
  N.WriteBooleanSet("Big", Nine, &Set, 1);
  EXPECT_FALSE(N.PathExists("Big"));
  // 0x100 is bit 8, the first bit that needs the second byte, and it belongs to "n8".
  uint16_t Wide = 0x100;
  N.WriteBooleanSet("Big", Nine, &Wide, 2);
  EXPECT_EQ(N.ReadString("Big.n8"), "True");
  TKVRParserStruct R;
  R.WriteString("S.A", "1");
  R.WriteString("S.c", "false");
  R.WriteString("S.zz", "1");
  // Bits b and c are set at the start. "S.A" sets bit 0 despite its case, "S.c" clears bit 2, and
  // "zz" is not in the table and has no effect: 0b110 becomes 0b011.
  uint8_t Got = 0b110;
  R.ReadBooleanSet("S", Names, &Got, 1);
  EXPECT_EQ(Got, 0b011);  // a set, c cleared, b kept
}

TEST(ParserTyped, ExchangeFollowsTheDocumentsDirection) {
  TKVRParserEx Doc;
  TKVRParserStruct* S = Doc.AddSection(nullptr, "S");
  int32_t I = 12;
  std::string Str = "text";
  bool B = true;
  float F = 0.5f;
  // A new document is in writing mode, so these calls store the variables. After SetWriting(false)
  // the same calls fill them.
  EXPECT_TRUE(S->ExchangeInteger(I, "I"));
  EXPECT_TRUE(S->ExchangeString(Str, "Str"));
  EXPECT_TRUE(S->ExchangeBoolean(B, "B"));
  EXPECT_TRUE(S->ExchangeSingle(F, "F"));
  EXPECT_EQ(Dump(S), "S{I=12,Str=text,B=True,F=0.5}");
  Doc.SetWriting(false);
  S->WriteString("I", "00");
  I = 1;
  EXPECT_FALSE(S->ExchangeInteger(I, "I"));  // refused text
  EXPECT_EQ(I, 1);
  EXPECT_FALSE(S->ExchangeInteger(I, "Missing"));
  EXPECT_EQ(I, 1);
  B = false;
  EXPECT_TRUE(S->ExchangeBoolean(B, "B"));
  EXPECT_TRUE(B);
  uint8_t Y = 0;
  S->WriteString("Y", "300");
  EXPECT_TRUE(S->ExchangeByte(Y, "Y"));
  // The byte keeps the low 8 bits, 300 - 256 = 44, and the exchange still reports success.
  EXPECT_EQ(Y, 44);
  // A node outside any document reads.
  TKVRParserStruct Loose;
  Loose.WriteString("v", "5");
  int32_t V = 0;
  EXPECT_TRUE(Loose.ExchangeInteger(V, "v"));
  EXPECT_EQ(V, 5);
}

// Makes the child through the constructor, not ForceChild, so that several children can share a
// name. The parent owns the result. A null Value leaves the no-value marker in place.
TKVRParserStruct* Child(TKVRParserStruct* Parent, const char* Name, const char* Value) {
  TKVRParserStruct* C = new TKVRParserStruct(Parent);
  C->SetName(Name);
  if (Value) C->SetValue(Value);
  return C;
}

TEST(ParserTree, AssignStructMergesByName) {
  TKVRParserStruct Src;
  Src.SetName("src");
  Src.SetValue("sv");
  Child(&Src, "a", "1");
  Child(&Src, "a", "2");
  Child(&Src, "*", "i1");
  Child(Child(&Src, "b", nullptr), "c", "3");
  Src.SetRefKey("NotCopied");
  TKVRParserStruct T;
  T.SetValue("tv");
  Child(&T, "*", "i0");
  // With true only the children are merged and the target keeps its own value "tv". The second "a"
  // overwrites the first, giving a=2, while "*" is appended after i0 and never merged.
  T.AssignStruct(&Src, true);
  EXPECT_EQ(Dump(&T), "=tv{*=i0,a=2,*=i1,b{c=3}}");
  TKVRParserStruct U;
  // With false the source itself becomes a child, with its name and value. Its reference is not
  // copied.
  U.AssignStruct(&Src, false);
  EXPECT_EQ(Dump(&U), "{src=sv{a=2,*=i1,b{c=3}}}");
  EXPECT_FALSE(U.GetChild(0)->HasReference());
  // A source that contains the target, and the target itself, copy from a snapshot and end.
  TKVRParserStruct* B = Src.FindChild("b");
  B->AssignStruct(&Src, true);
  // The inner "b" is the target as it was before the call, with only c=3 in it. Walking the live
  // tree would keep meeting the nodes just added.
  EXPECT_EQ(Dump(B), "b{c=3,a=2,*=i1,b{c=3}}");
  // The four children are merged into themselves by name, and only "*" adds one, which makes five.
  B->AssignStruct(B, true);
  EXPECT_EQ(B->GetCount(), 5);  // the "*" child is appended once more
}

TEST(ParserTree, DetachAndSectionsMovingBetweenDocuments) {
  TKVRParserEx D1, D2;
  TKVRParserStruct* S = D1.AddSection(nullptr, "S");
  TKVRParserStruct* C = S->ForceChild("C");
  C->WriteString("x", "1");
  // C is a child of S and not a section, yet it is returned as it is and stays under S.
  EXPECT_EQ(D1.AddSection(C), C);  // already of this document
  // After this no parent or document owns C, so the caller must delete it or add it somewhere, as
  // D2.AddSection does below. The document pointer is cleared through the whole subtree.
  C->Detach();
  EXPECT_EQ(C->Parent(), nullptr);
  EXPECT_EQ(C->Document(), nullptr);
  EXPECT_EQ(C->FindChild("x")->Document(), nullptr);
  EXPECT_EQ(S->GetCount(), 0);
  D2.AddSection(C, "Moved");
  EXPECT_EQ(C->FindChild("x")->Document(), &D2);
  // A section of one document added to another leaves the first.
  D2.AddSection(S, "Taken");
  EXPECT_EQ(D1.GetCount(), 0);
  EXPECT_EQ(D2.GetCount(), 2);
  EXPECT_EQ(D2.GetSection(1)->Name(), "Taken");
  EXPECT_EQ(D2.GetSection(2), nullptr);
  EXPECT_EQ(D2.GetSection(-1), nullptr);
}

TEST(ParserTree, FindPathOverSections) {
  TKVRParserEx Doc;
  TKVRParserStruct* A = Doc.AddSection(nullptr, "Alpha");
  TKVRParserStruct* B = Doc.AddSection(nullptr, "Beta");
  A->WriteString("x.y", "1");
  for (const char* V : {"b0", "b1"}) B->ForceChild("*")->SetValue(V);
  // "L" comes after b0 and b1 as child 2, so the index in "Beta[1]" still means b1.
  B->ForceChild("L.*")->SetValue("l0");
  EXPECT_EQ(Doc.FindPath("alpha"), A);
  EXPECT_EQ(Doc.FindPath(" Alpha.x.y ")->Value(), "1");
  EXPECT_EQ(Doc.FindPath("[1]"), B);
  EXPECT_EQ(Doc.FindPath("[2]"), nullptr);
  EXPECT_EQ(Doc.FindPath("Beta[1]")->Value(), "b1");
  EXPECT_EQ(Doc.FindPath("Beta[7]"), B);
  // Reads as section 1, its child "L", then child 0 of that.
  EXPECT_EQ(Doc.FindPath("[1].L[0]")->Value(), "l0");
  EXPECT_EQ(Doc.FindPath("Gamma"), nullptr);
  EXPECT_EQ(Doc.FindPath("Alpha.q"), nullptr);
}

TEST(ParserTree, NameTablesLookUpFromTheHighestIndex) {
  const std::string_view Names[] = {"none", "One", "one"};
  // The second argument is the highest index to look at, not a count. The search runs down from
  // there, so "one" at 2 wins over "One" at 1. The last argument is returned when nothing matches.
  EXPECT_EQ(StringArrayIndexOf(Names, 2, "ONE", -1), 2);
  EXPECT_EQ(StringArrayIndexOf(Names, 1, "ONE", -1), 1);
  EXPECT_EQ(StringArrayIndexOf(Names, 2, "two", 7), 7);
  TKVRParserStruct N;
  TKVRParserStruct* On = N.ForceChild("One");
  On->SetValue("1");
  TKVRParserStruct* Off = N.ForceChild("none");
  Off->SetValue("0");
  int Index = 5;
  // On a false result Index is not touched, so the caller keeps the value it had.
  EXPECT_FALSE(ParserStructNameIndex(Names, 2, Off, Index));
  EXPECT_EQ(Index, 5);
  EXPECT_TRUE(ParserStructNameIndex(Names, 2, On, Index));
  EXPECT_EQ(Index, 2);
  EXPECT_FALSE(ParserStructNameIndex(Names, 2, nullptr, Index));
}

// A tree 100,000 levels deep, built through the API, is copied, written in both forms and freed
// without running out of stack.
TEST(ParserDeepTree, CopiesWritesAndFreesWithoutRecursion) {
  constexpr int cDepth = 100000;
  // Walks down while there is exactly one child and returns the number of steps, or -1 if the
  // chain branches or does not end in "v". It is a loop because a recursive check could itself run
  // out of stack at this depth.
  auto Depth = [](const TKVRParserStruct* N) {
    int D = 0;
    for (; N->GetCount() == 1; N = N->GetChild(0)) ++D;
    return N->GetCount() == 0 && N->Value() == "v" ? D : -1;
  };
  auto Doc = std::make_unique<TKVRParserEx>();
  TKVRParserStruct* Section = Doc->AddSection(nullptr, "S");
  TKVRParserStruct* Leaf = Section;
  // Goes down one level per call. Leaf ends as the deepest node, cDepth levels below the section.
  for (int I = 0; I < cDepth; ++I) Leaf = Leaf->ForceChild("n");
  Leaf->SetValue("v");

  // The text form: one line whose path runs down the whole chain.
  std::string Path = "n";
  for (int I = 1; I < cDepth; ++I) Path += ".n";
  // Nodes with a single child and no value get no block of their own and become parts of one
  // dotted path.
  EXPECT_EQ(Doc->SaveToText(), "S : section.begin\r\n   " + Path + " = v\r\nsection.end\r\n\r\n");

  // The binary form: the signature, the count and one record per node, parents first.
  TMemoryStream Bin;
  Doc->SaveToBinaryStream(Bin);
  // 8 bytes are the signature and the section count. Each record is 14 bytes: 4 + 1 for the name,
  // 4 + 1 for the value or its marker, and 4 for the child count. With the section there are
  // 100,001 records, so the size is 1,400,022.
  ASSERT_EQ(Bin.Size(), 8 + 14 * int64_t(cDepth + 1));
  const auto* B = static_cast<const uint8_t*>(Bin.Memory());
  // The 8 header bytes and the whole record of "S", whose value is the one-byte marker.
  const uint8_t Head[] = {0x14, 0x15, 0x16, 0x17, 1, 0, 0, 0, 1, 0, 0, 0, 'S', 1, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(Head), std::end(Head), B));
  const uint8_t Tail[] = {1, 0, 0, 0, 'n', 1, 0, 0, 0, 'v', 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(Tail), std::end(Tail), B + Bin.Size() - 14));

  // Copies: into another document, and onto the tree's own leaf (copied from a snapshot).
  TKVRParserEx Other;
  Other.AddSection(nullptr, "T")->AssignStruct(Section, true);
  EXPECT_EQ(Depth(Other.GetSection(0)), cDepth);
  TKVRParserStruct* Child = Section->GetChild(0);
  // The source is the chain of cDepth nodes that ends in Leaf itself. Its copy hangs below Leaf as
  // a child and so adds cDepth levels, which doubles the depth.
  Leaf->AssignStruct(Child, false);
  EXPECT_EQ(Depth(Section), 2 * cDepth);
  EXPECT_EQ(Leaf->Value(), "v");

  // This frees Leaf as well, since it lies in that subtree, so Leaf must not be used from here on.
  delete Child;  // a deep subtree on its own
  EXPECT_EQ(Section->GetCount(), 0);
  // Gives the document a deep tree again, so that the reset below has one to free. The copy in
  // Other must outlive it.
  Section->ForceChild("again")->AssignStruct(Other.GetSection(0), true);
  Doc.reset();  // and the whole document
  EXPECT_EQ(Other.GetCount(), 1);
}

}  // namespace
}  // namespace kvr
