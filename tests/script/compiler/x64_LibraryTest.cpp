// Template notation, operand specs and template lookup.
#include <gtest/gtest.h>

#include <string>

#include "script/compiler/x64_Instruction.h"
#include "script/compiler/x64_Library.h"
#include "script/compiler/x64_Tokenizer.h"

namespace kvr {
namespace {

// An operand word and what Classify must make of it. The fields after isSpec are compared only
// when it is true, so rows for plain identifiers leave them zero. In mask, bit n stands for
// register number n: esp is 4 and gives 0x10, bh is 7 and gives 0x80, and a whole group such as
// gr_16 gives 0xFF.
struct SpecCase {
  const char* text;
  bool isSpec;
  ArgumentKind kind;
  uint8_t numberType;
  OperandSizeCode size;
  RegisterClassCode cls;
  uint8_t mask;
};

TEST(X64Tokenizer, ClassifiesOperandSpecs) {
  // Register names and the gr_ prefix are accepted in either case, but the number-type letter is
  // not. Plain st allows the whole x87 stack, while st0 allows only its top. Near misses belong in
  // the table too: st8 is past the last register, 12 is not a size, and c8 lacks the underscore.
  const SpecCase cases[] = {
      {"eax", true, akRegister, 0, osc32, rcGeneral, 0x01},
      {"EAX", true, akRegister, 0, osc32, rcGeneral, 0x01},
      {"ax", true, akRegister, 0, osc16, rcGeneral, 0x01},
      {"bh", true, akRegister, 0, osc8, rcGeneral, 0x80},
      {"esp", true, akRegister, 0, osc32, rcGeneral, 0x10},
      {"st", true, akRegister, 0, oscNone, rcX87, 0xFF},
      {"st3", true, akRegister, 0, oscNone, rcX87, 0x08},
      {"st0", true, akRegister, 0, oscNone, rcX87, 0x01},
      {"mm5", true, akRegister, 0, oscNone, rcMMX, 0x20},
      {"xmm5", true, akRegister, 0, oscNone, rcXMM, 0x20},
      {"dr7", true, akRegister, 0, oscNone, rcDebug, 0x80},
      {"gr_16", true, akRegister, 0, osc16, rcGeneral, 0xFF},
      {"GR_32", true, akRegister, 0, osc32, rcGeneral, 0xFF},
      {"gri_8", true, akRegister, 1, osc8, rcGeneral, 0xFF},
      {"m_32", true, akMemory, 0, osc32, rcNone, 0},
      {"mf_64", true, akMemory, 2, osc64, rcNone, 0},
      {"m_80", true, akMemory, 0, osc80, rcNone, 0},
      {"m_128", true, akMemory, 0, osc128, rcNone, 0},
      {"c_8", true, akConstant, 0, osc8, rcNone, 0},
      {"c_16", true, akConstant, 0, osc16, rcNone, 0},
      {"m", true, akMemory, 0, oscNone, rcNone, 0},
      // not specs: left as identifiers
      {"mF_32", false, 0, 0, 0, 0, 0},  // number-type letters are lower case only
      {"st8", false, 0, 0, 0, 0, 0},
      {"m_12", false, 0, 0, 0, 0, 0},
      {"c8", false, 0, 0, 0, 0, 0},
      {"eaxx", false, 0, 0, 0, 0, 0},
      {"args", false, 0, 0, 0, 0, 0},
      {"code", false, 0, 0, 0, 0, 0},
      {"modRM", false, 0, 0, 0, 0, 0},
      {"prOperand", false, 0, 0, 0, 0, 0},
  };
  for (const SpecCase& c : cases) {
    SCOPED_TRACE(c.text);
    OperandSpec spec;
    // An ASSERT ends the whole test at the first mismatch, because the field checks below make
    // sense only if the classification was right.
    ASSERT_EQ(TX64_Token::Classify(c.text, spec), c.isSpec);
    if (!c.isSpec) continue;
    EXPECT_EQ(spec.Kind, c.kind);
    EXPECT_EQ(spec.NumberType, c.numberType);
    EXPECT_EQ(spec.Size, c.size);
    EXPECT_EQ(spec.RegClass, c.cls);
    EXPECT_EQ(spec.RegMask, c.mask);
  }
}

// Feeds one tokenizer a full template line, then two short texts, so it also checks that SetText
// starts afresh after an earlier text was read to its end.
TEST(X64Tokenizer, ScansTheNotation) {
  TX64_Tokenizer t;
  t.SetText("args: gr_8, m_8 code: $0FBE modRM: \"/r\"");
  // The colon is a token of its own and the $ belongs to the number. Section words such as args
  // and modRM come out as identifiers, unlike gr_8 and m_8, which are operand specs.
  const uint8_t expected[] = {tkIdentifier, tkColon, x64tkOperandSpec, tkComma, x64tkOperandSpec,
                              tkIdentifier, tkColon, tkInteger,     tkIdentifier, tkColon,
                              tkString,     tkEnd};
  for (uint8_t k : expected) EXPECT_EQ(t.Next(), k);
  t.SetText("code: $0FBE");
  // Three calls step over the word, the colon and the number, leaving the number as the current
  // token with its value read as hexadecimal.
  t.Next();
  t.Next();
  t.Next();
  EXPECT_EQ(t.Current().IntValue, 0x0FBE);
  t.SetText("\"/r");  // unterminated string
  EXPECT_EQ(t.Next(), tkInvalid);
}

// A template line and the form it should parse to. The code is split into two opcode bytes, with
// first at 0 for a one-byte opcode; k1 and k2 are the operand kinds. In invalid rows only valid is
// used.
struct ParseCase {
  const char* line;
  bool valid;
  uint8_t first, last, mode;
  uint16_t prefix;
  ArgumentKind k1, k2;
};

// The fields in which two parsed forms differ, empty when they are the same form.
std::string SameForm(const TX64_Mnemonic& a, const TX64_Mnemonic& b) {
  // An operand matches only if kind, size, register class and register mask agree, so eax and
  // gr_32 count as different.
  auto operand = [](const TemplateOperand& x, const TemplateOperand& y) {
    return x.Kind == y.Kind && x.Size == y.Size && x.RegClass == y.RegClass && x.RegMask == y.RegMask;
  };
  // Collecting names instead of returning a bool makes a failed EXPECT_EQ print which parts
  // differ.
  std::string out;
  if (a.ModRmMode != b.ModRmMode) out += " modRM";
  if (a.PrefixBits != b.PrefixBits) out += " prefix";
  if (a.FirstOpcode != b.FirstOpcode || a.LastOpcode != b.LastOpcode) out += " code";
  if (!operand(a.First, b.First)) out += " first";
  if (!operand(a.Second, b.Second)) out += " second";
  return out;
}

TEST(X64Mnemonic, ParsesTemplateLines) {
  // $0FBE splits into 0x0F and 0xBE, and $FFFF is the largest code that fits into two bytes. A
  // digit in modRM is stored plus one, so "/0" gives 1 and "/7" gives 8; "/8" is refused because
  // the field in the ModRM byte has three bits. An empty modRM is accepted, but a missing colon, a
  // comma with no operand after it or a line without code is not.
  const ParseCase cases[] = {
      {"args: eax  code: $99", true, 0, 0x99, mmNone, 0, akRegister, akNone},
      {"code: $90", true, 0, 0x90, mmNone, 0, akNone, akNone},
      {"args: code: $C3", true, 0, 0xC3, mmNone, 0, akNone, akNone},
      {"args: gr_16, m_8 code: $0FBE prefix: prOperand modRM: \"/r\"", true, 0x0F, 0xBE, mmReg, prOperand, akRegister, akMemory},
      {"args: m_32, c_32 code: $81 modRM: \"/7\"", true, 0, 0x81, 8, 0, akMemory, akConstant},
      {"args: m_16 code: $8F prefix: prOperand modRM: \"/0\"", true, 0, 0x8F, 1, prOperand, akMemory, akNone},
      {"args: st code: $D9C0 modRM: \"/+\"", true, 0xD9, 0xC0, mmPlusReg, 0, akRegister, akNone},
      {"code: $90 prefix: prAddress prOperand", true, 0, 0x90, mmNone, prOperand | prAddress, akNone, akNone},
      {"code: $90 modRM: \"\"", true, 0, 0x90, mmNone, 0, akNone, akNone},
      {"code: $90 modRM:", true, 0, 0x90, mmNone, 0, akNone, akNone},
      {"CODE: $90 trailing words are ignored", true, 0, 0x90, mmNone, 0, akNone, akNone},
      {"code: $FFFF", true, 0xFF, 0xFF, mmNone, 0, akNone, akNone},
      {"code: $10000", false, 0, 0, 0, 0, 0, 0},
      {"args: gr_32, code: $50", false, 0, 0, 0, 0, 0, 0},
      {"args gr_32 code: $50", false, 0, 0, 0, 0, 0, 0},
      {"code $90", false, 0, 0, 0, 0, 0, 0},
      {"args: gr_32", false, 0, 0, 0, 0, 0, 0},
      {"code: $90 modRM: \"/8\"", false, 0, 0, 0, 0, 0, 0},
      {"code: $90 modRM: \"r\"", false, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0},
  };
  // One tokenizer for all the lines, as a table is read: each line must read as it does alone,
  // whatever the line before left behind.
  TX64_Tokenizer shared;
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    TX64_Mnemonic m(nullptr);
    ASSERT_EQ(m.Parse(c.line), c.valid);
    // A second object takes the result of the shared tokenizer, so the two parses of the same line
    // can be compared field by field.
    TX64_Mnemonic again(nullptr);
    ASSERT_EQ(again.Parse(shared, c.line), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(SameForm(again, m), "");
    EXPECT_EQ(m.FirstOpcode, c.first);
    EXPECT_EQ(m.LastOpcode, c.last);
    EXPECT_EQ(m.ModRmMode, c.mode);
    EXPECT_EQ(m.PrefixBits, c.prefix);
    EXPECT_EQ(m.First.Kind, c.k1);
    EXPECT_EQ(m.Second.Kind, c.k2);
  }
  // The table compares only operand kinds, so the details of a named register are checked here: a
  // 32-bit general register with just bit 0 in the mask.
  TX64_Mnemonic eax(nullptr);
  ASSERT_TRUE(eax.Parse("args: eax  code: $99"));
  EXPECT_EQ(eax.First.Size, osc32);
  EXPECT_EQ(eax.First.RegClass, rcGeneral);
  EXPECT_EQ(eax.First.RegMask, 0x01);
}

// Fixes the exact size of the built-in table, so adding or removing a row there means changing
// these totals. Looking up an unknown name with FindTemplate adds an empty list, which would raise
// the first total; the test of that behaviour therefore loads a library of its own.
TEST(X64Library, StandardTableHasEveryMnemonicAndForm) {
  TX64_Library& lib = X64Library();
  int forms = 0;
  for (int i = 0; i < lib.Count(); ++i) forms += lib.Item(i)->Count();
  EXPECT_EQ(lib.Count(), 74);
  EXPECT_EQ(forms, 361);
  // Spot checks of counts by mnemonic.
  const std::pair<const char*, int> counts[] = {{"mov.s", 21}, {"mov.u", 21}, {"push", 7}, {"cmp", 19}, {"and", 22},
                                                {"i.mul.s", 12}, {"f.load.f", 4}, {"je", 3}, {"ret", 2}, {"f.free", 1}};
  for (const auto& [name, n] : counts) {
    SCOPED_TRACE(name);
    // Stops before the next line would call Count through a null pointer.
    ASSERT_NE(lib.Find(name), nullptr);
    EXPECT_EQ(lib.Find(name)->Count(), n);
  }
  // Comparing the pointers shows that both spellings reach the same list, not two equal ones.
  EXPECT_EQ(lib.Find("MOV.U"), lib.Find("mov.u"));
}

// The search goes by operand kind and size and takes the first fit, so the order of rows within a
// mnemonic is part of its behaviour. Moving a row in the table can change which encoding is
// chosen.
TEST(X64Library, FindTemplateTakesTheFirstRowByKindAndSize) {
  TX64_Library& lib = X64Library();
  const TX64_Mnemonic* t = lib.FindTemplate("push", RegArg(regEBX, osc32));
  ASSERT_NE(t, nullptr);
  // The template holds the base opcode. In the "/+" mode the register number is added when
  // encoding, so push ebp becomes 0x50 + 5 = 0x55.
  EXPECT_EQ(t->LastOpcode, 0x50);
  EXPECT_EQ(t->ModRmMode, mmPlusReg);
  t = lib.FindTemplate("push", ConstArg(5, osc8));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->LastOpcode, 0x6A);
  // Accumulator rows stand first and match any register of their size.
  t = lib.FindTemplate("and", RegArg(regECX, osc32), ConstArg(1, osc32));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->LastOpcode, 0x25);
  // movzx forms come from the destination and source sizes.
  t = lib.FindTemplate("mov.u", RegArg(regEAX, osc32), MemArg(regEBP, -4, osc8));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->FirstOpcode, 0x0F);
  EXPECT_EQ(t->LastOpcode, 0xB6);
  // Shapes no row covers.
  EXPECT_EQ(lib.FindTemplate("push", RegArg(regEAX, osc8)), nullptr);
  EXPECT_EQ(lib.FindTemplate("lea", RegArg(regEAX, osc32), RegArg(regECX, osc32)), nullptr);
}

// Uses a separate library because the lookups change it. The first search for movq adds one list
// without templates; the second, in capitals, finds that list again, so the count grows by one and
// not by two.
TEST(X64Library, UnknownNamesLeaveOneEmptyList) {
  TX64_Library lib;
  lib.LoadStandardTable();
  const int before = lib.Count();
  EXPECT_EQ(lib.FindTemplate("movq"), nullptr);
  EXPECT_EQ(lib.Count(), before + 1);
  EXPECT_EQ(lib.FindTemplate("MOVQ"), nullptr);
  EXPECT_EQ(lib.Count(), before + 1);
  TX64_LibMnemonics* l = lib.FindOrAdd("x.test");
  // AddTemplate returns its list even for a line it rejects, so calls can be chained. $123456 does
  // not fit into two opcode bytes and adds nothing, which leaves two templates out of three.
  EXPECT_EQ(l->AddTemplate("code: $90")->AddTemplate("code: $123456")->AddTemplate("args: c_8 code: $6A"), l);
  EXPECT_EQ(l->Count(), 2);
}

}  // namespace
}  // namespace kvr
