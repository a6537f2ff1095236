// The binary form of the structured text document: the exact bytes, round trips through text and
// binary, and damaged input (truncated, huge counts and lengths, deep nesting) refused cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

using namespace std::string_literals;

// Spells the value as four bytes, lowest first, whatever the byte order of the host: 258 (0x0102)
// gives 02 01 00 00.
std::string U32(uint32_t V) {
  return std::string{static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF),
                     static_cast<char>((V >> 16) & 0xFF), static_cast<char>(V >> 24)};
}
// A string in the binary form is its byte length followed by the bytes, with no terminator: "S"
// gives 01 00 00 00 53.
std::string Text(const std::string& S) { return U32(static_cast<uint32_t>(S.size())) + S; }
const std::string cSig = "\x14\x15\x16\x17"s;

std::string Binary(const TKVRParserEx& Doc) {
  TStringStream S;
  Doc.SaveToBinaryStream(S);
  return S.DataString();
}

TEST(ParserBinary, ExactBytesKeepNoValueEmptyNamesAndEmptyValues) {
  TKVRParserEx Doc;
  TKVRParserStruct* S = Doc.AddSection(nullptr, "S");
  S->WriteString("A", "1");
  S->ForceChild("")->SetValue("");
  // After the signature and the section count, each node is its name, its value, its child count
  // and then its children. A node without a value stores a single zero byte, which keeps it apart
  // from an empty value of length 0. The s suffix is needed there, since a plain literal would end
  // at the zero byte.
  const std::string Want = cSig + U32(1) + Text("S") + Text("\0"s) + U32(2) + Text("A") + Text("1") + U32(0) +
                           Text("") + Text("") + U32(0);
  EXPECT_EQ(Binary(Doc), Want);
  TStringStream In(Want);
  TKVRParserEx Back;
  Back.AddSection(nullptr, "Kept");
  ASSERT_TRUE(Back.LoadFromBinaryStream(In));
  ASSERT_EQ(Back.GetCount(), 2);  // appended to what was there
  const TKVRParserStruct* B = Back.GetSection(1);
  EXPECT_EQ(B->Value(), "\0"s);
  EXPECT_EQ(B->GetChild(1)->Name(), "");
  EXPECT_EQ(B->GetChild(1)->Value(), "");
  EXPECT_TRUE(B->GetChild(1)->HasValue());
  EXPECT_EQ(B->GetChild(0)->Document(), &Back);
  EXPECT_TRUE(Back.Writing());  // the binary calls leave the flag alone
}

TEST(ParserBinary, LoadFromStreamRecognisesTheSignature) {
  TKVRParserEx Doc;
  Doc.AddSection(nullptr, "Old");
  TStringStream In(cSig + U32(1) + Text("New") + Text("\0"s) + U32(0));
  ASSERT_TRUE(Doc.LoadFromStream(&In));
  ASSERT_EQ(Doc.GetCount(), 1);  // LoadFromStream clears first
  EXPECT_EQ(Doc.GetSection(0)->Name(), "New");
  // Unlike LoadFromBinaryStream, this call switches the document to reading mode.
  EXPECT_FALSE(Doc.Writing());
  // Any other first byte: the text reader starts at the same position.
  TStringStream Txt("\x14\x15\x16Z : section.begin\nsection.end\n"s);
  // Three signature bytes match and the fourth does not, so the bytes already looked at must still
  // reach the text reader.
  ASSERT_TRUE(Doc.LoadFromStream(&Txt));
  EXPECT_EQ(Doc.GetSection(0)->Name(), "Z");  // the control characters are trimmed as blanks
}

TEST(ParserBinary, NodeRecordsEmbedInOtherStreams) {
  TKVRParserStruct N;
  N.SetName("root");
  N.WriteString("a.b", "1");
  N.WriteString("c", "2");
  TStringStream S("head"s);
  // Moves behind "head", so that the record is appended and does not overwrite it. The later seek
  // to 4 skips the same four bytes.
  S.Seek(0, soEnd);
  N.SaveToBinaryStream(S);
  S.WriteString("tail");
  S.Seek(4, soBeginning);
  TKVRParserStruct M;
  M.WriteString("stale", "x");
  ASSERT_TRUE(M.LoadFromBinaryStream(S));
  EXPECT_EQ(S.Position(), S.Size() - 4);  // just after the record
  EXPECT_EQ(M.Name(), "root");
  EXPECT_EQ(M.ReadString("a.b"), "1");
  // Only "a" and "c" remain. Loading a node replaces its old children, whereas loading a document
  // from binary appends sections.
  EXPECT_EQ(M.GetCount(), 2);
  EXPECT_EQ(S.ReadString(4), "tail");
}

TEST(ParserBinary, TextBinaryTextRoundTripsOfTheCorpus) {
  const std::filesystem::path Dir = test::TestSourceDir() / "fixtures" / "parser";
  for (const char* Name : {"example.txt", "handwritten.txt", "common.txt", "base.txt"}) {
    TKVRParserEx Doc;
    ASSERT_TRUE(Doc.LoadFromText(test::ReadFileBytes(Dir / Name))) << Name;
    const std::string Saved = Doc.SaveToText();
    const std::string Bin = Binary(Doc);
    TStringStream In(Bin);
    TKVRParserEx Back;
    ASSERT_TRUE(Back.LoadFromStream(&In)) << Name;
    // The comparison is with the first saved text and not with the fixture, because a hand-written
    // file need not be laid out the way SaveToText writes it.
    EXPECT_EQ(Back.SaveToText(), Saved) << Name;
    EXPECT_EQ(Binary(Back), Bin) << Name;
  }
}

TEST(ParserBinary, DamagedInputIsRefusedWithoutReadingPastTheEnd) {
  TKVRParserEx Doc;
  TKVRParserStruct* S = Doc.AddSection(nullptr, "Sec");
  S->WriteString("A.B", "value");
  S->WriteString("C", "");
  Doc.AddSection(nullptr, "Two")->WriteString("x", "y");
  // The loop below starts at 4 bytes because LoadFromStream goes by the whole signature to choose
  // the binary reader.
  const std::string Good = Binary(Doc);
  // Every truncation after the signature is refused and leaves nothing behind.
  for (size_t Len = 4; Len < Good.size(); ++Len) {
    TStringStream In(Good.substr(0, Len));
    TKVRParserEx D;
    EXPECT_FALSE(D.LoadFromStream(&In)) << Len;
    EXPECT_EQ(D.GetCount(), 0) << Len;
  }
  struct Case {
    const char* What;
    std::string Bytes;
  };
  // Each count or length promises more than the stream holds. 0x7FFFFFFF is still positive as a
  // signed 32-bit number and 0xFFFFFFF0 would be -16, so a check of the sign alone would not catch
  // both. The last case announces two children and holds one.
  const Case Cases[] = {
      {"huge section count", cSig + U32(0xFFFFFFFF) + Text("S") + Text("v") + U32(0)},
      {"huge child count", cSig + U32(1) + Text("S") + Text("v") + U32(0x7FFFFFFF)},
      {"name longer than the rest", cSig + U32(1) + U32(0xFFFFFFF0) + "abc"},
      {"value longer than the rest", cSig + U32(1) + Text("S") + U32(100) + "short"},
      {"children beyond the end", cSig + U32(1) + Text("S") + Text("v") + U32(2) + Text("a") + Text("b") + U32(0)},
  };
  for (const Case& C : Cases) {
    TStringStream In(C.Bytes);
    TKVRParserEx D;
    EXPECT_FALSE(D.LoadFromBinaryStream(In)) << C.What;
    EXPECT_EQ(D.GetCount(), 0) << C.What;
  }
  TKVRParserStruct N;
  // Here the 5 is read as the length of the value, and no bytes follow it.
  TStringStream Short(Text("name") + U32(5));
  EXPECT_FALSE(N.LoadFromBinaryStream(Short));
  EXPECT_EQ(N.GetCount(), 0);
}

std::string Chain(int Depth) {
  // A section whose subtree is a chain of Depth nodes below it.
  std::string B = cSig + U32(1);
  // Writes Depth + 1 records, the section included. All but the last announce one child: Chain(2)
  // has the child counts 1, 1, 0.
  for (int I = 0; I <= Depth; ++I) B += Text("n") + Text("v") + U32(I < Depth ? 1 : 0);
  return B;
}

TEST(ParserBinary, NestingDeeperThanTheLimitIsRefused) {
  TStringStream Ok(Chain(cParserMaxDepth));
  TKVRParserEx D;
  EXPECT_TRUE(D.LoadFromBinaryStream(Ok));
  // The limit is inclusive: cParserMaxDepth levels below the section load, one more does not.
  TStringStream Deep(Chain(cParserMaxDepth + 1));
  TKVRParserEx E;
  EXPECT_FALSE(E.LoadFromBinaryStream(Deep));
  EXPECT_EQ(E.GetCount(), 0);
  // The text form has the same limit, for blocks and for dotted paths.
  std::string Blocks = "S : section.begin\n";
  for (int I = 0; I <= cParserMaxDepth; ++I) Blocks += "b : struct.begin\n";
  TKVRParserEx T;
  EXPECT_FALSE(T.LoadFromText(Blocks));
  EXPECT_EQ(T.ErrorLine(), cParserMaxDepth + 1);
  std::string Path = "S : section.begin\n";
  for (int I = 0; I <= cParserMaxDepth; ++I) Path += "p.";
  Path += " = 1\nsection.end\n";
  EXPECT_FALSE(T.LoadFromText(Path));
  EXPECT_EQ(T.ErrorLine(), 1);
}

}  // namespace
}  // namespace kvr
