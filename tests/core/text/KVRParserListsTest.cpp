// Typed access of structured text nodes to vectors, colours, texture points and lists.
#include <gtest/gtest.h>

#include <string>

#include "core/maths/KVRVectorLists.h"
#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlStringList.h"
#include "core/text/KVRParser.h"
#include "tests/core/text/KVRParserTestSupport.h"

namespace kvr {
namespace {

using test::Dump;
using test::DumpDoc;

TEST(ParserTyped, VectorsColoursAndTexPoints) {
  TKVRParserEx Doc;
  TKVRParserStruct* S = Doc.AddSection(nullptr, "S");
  S->WriteSingle("V.X", 2.5f);
  const TVector4f Def{1, 2, 3, 4};
  // "V" exists with only X, so the missing components read as 0. Def is used only when the whole
  // path is missing, as for "Missing" below.
  const TVector4f R = S->ReadVector("V", Def);
  EXPECT_EQ(R.X, 2.5f);
  EXPECT_EQ(R.Y, 0.0f);
  EXPECT_EQ(R.Z, 0.0f);
  EXPECT_EQ(R.W, 0.0f);
  const TVector4f M = S->ReadVector("Missing", Def);
  EXPECT_EQ(M.W, 4.0f);
  // Reading mode: only the components that exist change.
  Doc.SetWriting(false);
  TVector4f E{9, 9, 9, 9};
  EXPECT_TRUE(S->ExchangeVector(E, "V"));
  EXPECT_EQ(E.X, 2.5f);
  EXPECT_EQ(E.Y, 9.0f);
  EXPECT_FALSE(S->ExchangeVector(E, "Missing"));
  Doc.SetWriting(true);
  // The last argument is the number of components written, so 3 leaves out the alpha.
  S->WriteColor("C", TVector4f{1, 0.5f, 0, 1}, 3);
  EXPECT_EQ(Dump(S->FindChild("C")), "C{Red=1,Green=0.5,Blue=0}");
  S->WriteAffineVector("A", TAffineVector{1, 2, 3}, 2);
  EXPECT_EQ(Dump(S->FindChild("A")), "A{X=1,Y=2}");
  S->WriteTexPoint("T", TTexPoint{0.25f, 0.75f});
  EXPECT_EQ(Dump(S->FindChild("T")), "T{X=0.25,Y=0.75}");
  const TTexPoint P = S->ReadTexPoint("T", TTexPoint{0, 0});
  EXPECT_EQ(P.S, 0.25f);
  EXPECT_EQ(P.T, 0.75f);
  // Four components are asked for but only three were stored. The fourth reads as 0 and not as the
  // 4 in Def.
  const TVector4f Col = S->ReadColor("C", Def, 4);
  EXPECT_EQ(Col.Y, 0.5f);
  EXPECT_EQ(Col.W, 0.0f);
}

TEST(ParserTyped, StringListsAndTexts) {
  TKVRParserEx Doc;
  TKVRParserStruct* S = Doc.AddSection(nullptr, "S");
  TStringList L;
  L.Add("  one");
  L.Add("two");
  S->WriteString("List.old", "gone");
  // The true removes the earlier "old" child. Each line is stored with a ";" in front, which
  // reading takes off again, so the leading blanks of "  one" come back.
  S->WriteStrings("List", &L, true);
  EXPECT_EQ(Dump(S->FindChild("List")), "List{*=;  one,*=;two}");
  S->WriteStrings("", &L, false);  // an empty path writes nothing
  EXPECT_EQ(S->GetCount(), 1);
  // Exchanging in writing mode appends.
  EXPECT_TRUE(S->ExchangeStrings(&L, "List", false));
  EXPECT_EQ(S->FindChild("List")->GetCount(), 4);
  TStringList R;
  R.Add("stale");
  EXPECT_TRUE(S->ReadStrings("List", &R, true));
  ASSERT_EQ(R.Count(), 4);
  EXPECT_EQ(R[0], "  one");
  EXPECT_EQ(R[2], "  one");
  EXPECT_FALSE(S->ReadStrings("Missing", &R, false));
  // The list is emptied even though the path is missing and the last argument is false.
  EXPECT_EQ(R.Count(), 0);
  EXPECT_EQ(S->ReadText("List", "d", true), "  one\r\ntwo\r\n  one\r\ntwo\r\n");
  EXPECT_EQ(S->ReadText("Missing", "d", true), "d");
  // CR LF, a lone LF and a lone CR each end a line, and the final line end adds no empty fifth
  // item.
  S->WriteText("T", "a\r\nb\nc\rd\n", false);
  EXPECT_EQ(Dump(S->FindChild("T")), "T{*=a,*=b,*=c,*=d}");
  Doc.SetWriting(false);
  std::string Text = "ignored";
  EXPECT_TRUE(S->ExchangeText(Text, "T"));
  EXPECT_EQ(Text, "a\r\nb\r\nc\r\nd\r\n");
  // A missing path empties the text, whereas ExchangeVector leaves its variable alone.
  EXPECT_FALSE(S->ExchangeText(Text, "Missing"));
  EXPECT_EQ(Text, "");
}

TEST(ParserTyped, IntegerLists) {
  TKVRParserStruct N;
  TIntegerList L;
  L.Add(3);
  L.Add(-1);
  L.Add(70);
  N.WriteIntegers("I", &L);
  EXPECT_EQ(Dump(N.FindChild("I")), "I{*=3,*=-1,*=70}");
  // Inside a dotted path "*" finds the existing first item, so this overwrites the 3. The next
  // line asks the list node itself for "*" and appends a fourth item.
  N.ForceChild("I.*")->SetValue("x");
  N.ForceChild("I")->ForceChild("*")->SetValue("x");
  TIntegerList R;
  N.ReadIntegers("I", &R);
  ASSERT_EQ(R.Count(), 4);
  EXPECT_EQ(R[2], 70);
  EXPECT_EQ(R[3], -1);  // a child that holds no integer
}

}  // namespace
}  // namespace kvr
