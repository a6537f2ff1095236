// The variable store: lookups of the last item of a name after every kind of change, and its
// binary, line and structured-text forms.
#include <gtest/gtest.h>

#include <string>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "script/logic/XStateMachineStack.h"

namespace kvr {
namespace {

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Entry(const std::string& line, uint8_t kind) { return U32(uint32_t(line.size())) + line + char(kind); }

// The folded index must follow every change that moves or renames items.
TEST(StateMachineStack, LookupsFindTheLastItemOfANameAfterEveryChange) {
  TXStateMachineStack s;
  s.SetValue("Alpha", "1");
  s.SetValue("ALPHA", "2");  // same variable, first spelling kept
  EXPECT_EQ(s.GetCount(), 1);
  EXPECT_EQ(s.GetKeyInd(0), "Alpha");
  EXPECT_EQ(s.GetValue("alpha"), "2");
  s.AddValue("", "x");
  s.AddValue("", "y");  // an empty name always appends
  s.SetValue("beta", "b");
  s.SetValue("gamma", "g");
  EXPECT_EQ(s.GetCount(), 5);
  s.SetKeyInd(4, "BETA");  // two of one name: the later wins
  EXPECT_EQ(s.GetValue("beta"), "g");
  s.Exchange(3, 4);
  EXPECT_EQ(s.GetValue("beta"), "b");
  EXPECT_EQ(s.IndexOfKey("beta"), 4);
  s.Delete(4);
  EXPECT_EQ(s.GetValue("beta"), "g");
  s.Delete(0);
  EXPECT_EQ(s.IndexOfKey("alpha"), -1);
  EXPECT_EQ(s.IndexOfKey("beta"), 2);
  EXPECT_EQ(s.SetFromText("k=a=b"), 3);
  EXPECT_EQ(s.GetValue("k"), "a=b");
  // Out of range: nothing happens, reads are empty.
  s.SetValueInd(9, "z");
  s.Delete(-1);
  s.Exchange(0, 9);
  EXPECT_EQ(s.GetKeyInd(9), "");
  EXPECT_EQ(s.GetKind(-1), 0);
  EXPECT_EQ(s.GetLine(3), "k=a=b");
}

TEST(StateMachineStack, BinaryFormKeepsKindsAndTheAttachment) {
  TXStateMachineStack s;
  s.SetValue("a", "1");
  s.SetValue("b", "x=y");
  s.SetKind(1, 1);
  s.GetParserStruct()->WriteString("node", "v");
  TStringStream out;
  s.SaveToStream(out);
  EXPECT_EQ(out.DataString().substr(0, 4), U32(2 | 1u << 16));
  out.Write("tail", 4);  // the reader stops after its own bytes
  TStringStream in(out.DataString());
  TXStateMachineStack r;
  r.LoadFromStream(in);
  ASSERT_EQ(r.GetCount(), 2);
  EXPECT_EQ(r.GetValue("b"), "x=y");
  EXPECT_EQ(r.GetKind(1), 1);
  EXPECT_EQ(r.GetKind(0), 3);
  ASSERT_NE(r.ParserStruct(), nullptr);
  EXPECT_EQ(r.ParserStruct()->ReadString("node"), "v");
  EXPECT_EQ(in.Position(), int64_t(out.DataString().size()) - 4);
}

// Damaged input raises and leaves the store empty; a count in the signed half's negative range
// reads as no items.
TEST(StateMachineStack, DamagedBinaryInputLeavesTheStoreEmpty) {
  struct Row {
    const char* Name;
    std::string Bytes;
    bool Raises;
    int32_t Count;
  } rows[] = {
      {"two items", U32(2) + Entry("a=1", 3) + Entry("b=2", 3), false, 2},
      {"count 32768", U32(0x8000) + Entry("a=1", 3), false, 0},
      {"count 65535", U32(0xFFFF) + Entry("a=1", 3), false, 0},
      {"length beyond the end", U32(1) + U32(100) + "a=1", true, 0},
      {"second item cut", U32(2) + Entry("a=1", 3) + U32(3) + "b=", true, 0},
      {"kind byte missing", U32(1) + U32(3) + "a=1", true, 0},
      {"header cut", std::string("\x01\x00", 2), true, 0},
      {"attachment flag without attachment", U32(1 | 1u << 16) + Entry("a=1", 3), true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TXStateMachineStack s;
    s.SetValue("old", "x");
    TStringStream in(r.Bytes);
    if (r.Raises) EXPECT_THROW(s.LoadFromStream(in), EReadError);
    else EXPECT_NO_THROW(s.LoadFromStream(in));
    EXPECT_EQ(s.GetCount(), r.Count);
    EXPECT_EQ(s.IndexOfKey("old"), -1);
  }
}

TEST(StateMachineStack, MoreItemsThanTheCountFieldHoldsAreNotWritten) {
  TXStateMachineStack s;
  for (int i = 0; i < TXStateMachineStack::MaxStreamCount; ++i) s.AddValue("", "");
  TStringStream ok;
  s.SaveToStream(ok);
  s.AddValue("", "");
  TStringStream refused;
  EXPECT_THROW(s.SaveToStream(refused), EWriteError);
  EXPECT_EQ(refused.Size(), 0);
}

TEST(StateMachineStack, LineFormRoundTripsQuotesAndLineBreaks) {
  TXStateMachineStack s;
  s.SetValue("k", "say \"hi\"\r\nbye");
  s.SetValue("plain", "a@b");
  for (bool quote : {false, true}) {
    SCOPED_TRACE(quote);
    TStringStream out;
    s.SaveToLines(out, quote);
    EXPECT_EQ(out.DataString(), quote ? "k;\"say \"\"hi\"\"@bye\"\r\nplain;\"a@b\"\r\n" : "k;say \"hi\"@bye\r\nplain;a@b\r\n");
    TStringStream in(out.DataString());
    TXStateMachineStack r;
    r.LoadFromLines(in, false);
    EXPECT_EQ(r.GetValue("k"), quote ? "say \"hi\"\r\nbye" : "say \"hi\"\r\nbye");
    EXPECT_EQ(r.GetValue("plain"), "a\r\nb");  // "@" reads back as a line break
  }
}

// Quoted lines read back values whose double quotes stand next to the enclosing ones.
TEST(StateMachineStack, QuotedLinesKeepValuesOfQuotes) {
  TXStateMachineStack s;
  const char* const values[] = {"\"", "\"\"", "a\"", "\"a", "\"a\"", "x\"\"y", ""};
  for (const char* v : values) s.AddValue("", v);
  TStringStream out;
  s.SaveToLines(out, true);
  TStringStream in(out.DataString());
  TXStateMachineStack r;
  r.LoadFromLines(in, false);
  ASSERT_EQ(r.GetCount(), s.GetCount());
  for (int32_t i = 0; i < s.GetCount(); ++i) EXPECT_EQ(r.GetValueInd(i), s.GetValueInd(i)) << i;
}

TEST(StateMachineStack, StructuredTextFormReadsPairsOrNamesAndValues) {
  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromText(
      "flat : section.begin\n a = 1\n b = two\nsection.end\n"
      "paired : section.begin\n Names : struct.begin\n  x = first\n  y = second\n struct.end\n"
      " Values : struct.begin\n  x = 1\n struct.end\nsection.end\n"));
  TXStateMachineStack s;
  s.LoadFromParserStruct(doc.GetSection(0));
  EXPECT_EQ(s.GetCount(), 2);
  EXPECT_EQ(s.GetValue("b"), "two");
  s.LoadFromParserStruct(doc.GetSection(1));
  ASSERT_EQ(s.GetCount(), 2);
  EXPECT_EQ(s.GetValue("first"), "1");
  EXPECT_EQ(s.GetValue("second"), "");
  TKVRParserStruct node;
  s.SaveToParserStruct(&node);
  EXPECT_EQ(node.ReadString("first"), "1");
}

}  // namespace
}  // namespace kvr
