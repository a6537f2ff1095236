// Every template row is encoded once and disassembled by objdump; the disassembly must name the
// x86 instruction the row stands for, with the operands it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_InstrStream.h"
#include "script/compiler/x64_Library.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

// Operands given to every row: first register ebx/bx/bl or st(3), second esi/si/dh, memory
// [ebp+0x10], constants 0x12, 0x1234, 0x12345678.
constexpr int kFirstReg = 3, kSecondReg = 6;

// The three tables are indexed by the x86 register number. In the 8-bit table, 4 to 7 are the high
// bytes ah to bh, which is why the second register shows as dh.
const char* const kReg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const kReg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const kReg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};

// Turns a register mask into one allowed register: 0x02 gives 1, which is ecx or cl. An empty mask
// gives 0.
int LowestBit(uint8_t mask) {
  for (int i = 0; i < 8; ++i)
    if (mask & (1 << i)) return i;
  return 0;
}

// Builds an operand that fits a row's description. A full mask accepts the default register, and a
// narrower mask gets its lowest register. An absent operand stays an empty argument.
InstrArgument ArgFor(const TemplateOperand& op, int defaultReg) {
  switch (op.Kind) {
    case akRegister: return RegArg(op.RegMask == 0xFF ? defaultReg : LowestBit(op.RegMask), op.Size, op.RegClass);
    case akMemory: return MemArg(regEBP, 0x10, op.Size);
    // The value is chosen by operand size and differs in each of its bytes, so a wrong width or
    // byte order would show in the disassembly.
    case akConstant: return ConstArg(op.Size == osc8 ? 0x12 : op.Size == osc16 ? 0x1234 : 0x12345678, op.Size);
    default: return InstrArgument{};
  }
}

// Writes an operand as objdump's Intel syntax shows it, but without spaces, to match what
// Normalise leaves.
std::string OperandText(const InstrArgument& a, bool withSize) {
  if (a.Kind == akRegister) {
    if (a.Register.Class == rcX87) return a.Register.Index == 0 ? "st" : "st(" + std::to_string(a.Register.Index) + ")";
    const int i = a.Register.Index;
    return a.Size == osc8 ? kReg8[i] : a.Size == osc16 ? kReg16[i] : kReg32[i];
  }
  if (a.Kind == akMemory) {
    // Indexed by the size value itself, so the order of these names must follow the order of the
    // size constants.
    static const char* const kPtr[] = {"", "BYTE", "WORD", "DWORD", "QWORD", "TBYTE"};
    // lea computes an address and reads no memory, so objdump prints its operand without a size.
    return withSize ? std::string(kPtr[a.Size]) + "PTR[ebp+0x10]" : "[ebp+0x10]";
  }
  if (a.Kind == akConstant) {
    char buf[16];
    // Masking to the operand width keeps a sign-extended immediate from printing extra leading
    // digits.
    std::snprintf(buf, sizeof buf, "0x%x", unsigned(a.Immediate) & (a.Size == osc8 ? 0xFFu : a.Size == osc16 ? 0xFFFFu : ~0u));
    return buf;
  }
  return "";
}

// The x86 mnemonic a row stands for, worked out from the mnemonic's meaning and the row's operands.
std::string X86Name(const std::string& m, const TX64_Mnemonic& t) {
  // Several rows can share one instruction, since the library names tell apart operand forms that
  // x86 writes the same way: shl.1, shl.c8 and shl.cl are all shl. Names that depend on the
  // operands are settled below the table.
  static const std::map<std::string, std::string> kPlain = {
      {"nop", "nop"}, {"lea", "lea"}, {"i.add", "add"}, {"i.sub", "sub"}, {"i.mul.u", "mul"}, {"i.mul.s", "imul"},
      {"i.div.u", "div"}, {"i.div.s", "idiv"}, {"int3", "int3"}, {"ret", "ret"}, {"sahf", "sahf"}, {"cmp", "cmp"},
      {"not", "not"}, {"and", "and"}, {"or", "or"}, {"xor", "xor"}, {"pop", "pop"}, {"shl.1", "shl"},
      {"shl.c8", "shl"}, {"shl.cl", "shl"}, {"shr.1", "shr"}, {"shr.c8", "shr"}, {"shr.cl", "shr"},
      {"f.load.f", "fld"}, {"f.load.i", "fild"}, {"f.load.1", "fld1"}, {"f.load.0", "fldz"}, {"f.load.pi", "fldpi"},
      {"f.load.log2e", "fldl2e"}, {"f.load.loge2", "fldln2"}, {"f.load.log210", "fldl2t"}, {"f.load.log102", "fldlg2"},
      {"f.store.f", "fst"}, {"f.store.f.pop", "fstp"}, {"f.store.i", "fist"}, {"f.store.i.pop", "fistp"},
      {"f.store.sw", "fnstsw"}, {"f.mul.f", "fmul"}, {"f.mul.i", "fimul"}, {"f.div.f", "fdiv"}, {"f.div.i", "fidiv"},
      {"f.add.f", "fadd"}, {"f.add.i", "fiadd"}, {"f.sub.f", "fsub"}, {"f.sub.i", "fisub"}, {"f.xch", "fxch"},
      {"f.cmp.f", "fcom"}, {"f.cmp.f.pop", "fcomp"}, {"f.cmp.i", "ficom"}, {"f.cmp.i.pop", "ficomp"},
      {"f.cmp.f.pop.pop", "fcompp"}, {"f.wait", "fwait"}, {"f.init", "fninit"}, {"f.free", "ffree"},
      {"je", "je"}, {"jne", "jne"}, {"jle", "jle"}, {"jbe", "jbe"}, {"jl", "jl"}, {"jb", "jb"}, {"jge", "jge"},
      {"jae", "jae"}, {"jg", "jg"}, {"ja", "ja"}};
  if (m == "mov.s" || m == "mov.u") {
    // A move widens when a register or memory source is narrower than the destination. A byte into
    // ebx with mov.s is movsx, while a constant source stays a plain mov.
    const bool widening = t.Second.Kind != akConstant && t.Second.Size < t.First.Size;
    return widening ? (m == "mov.s" ? "movsx" : "movzx") : "mov";
  }
  // The size of the first operand separates cwd, which extends ax, from cdq, which extends eax.
  if (m == "i.extend.s") return t.First.Size == osc16 ? "cwd" : "cdq";
  // objdump marks a 16-bit immediate push with a w suffix; call and jmp below get the same
  // treatment.
  if (m == "push") return t.First.Kind == akConstant && t.First.Size == osc16 ? "pushw" : "push";
  if (m == "call" || m == "jmp") return t.First.Kind == akConstant && t.First.Size == osc16 ? m + "w" : m;
  auto it = kPlain.find(m);
  // The question mark matches no instruction name, so a row missing from the table fails the
  // comparison.
  return it == kPlain.end() ? "?" : it->second;
}

// True for calls and jumps whose constant is a distance. objdump prints the resulting target for
// these, so they need their own expected text.
bool IsRelative(const std::string& m, const TX64_Mnemonic& t) {
  return t.First.Kind == akConstant && (m == "call" || m == "jmp" || (m[0] == 'j' && m != "jmp"));
}

// Links a template row to its bytes in the image and to its expected text, because the comparison
// has to wait until objdump has read the complete image.
struct Row {
  std::string name;
  const TX64_Mnemonic* t;
  bool encoded;
  uint32_t offset;
  uint32_t length;
  std::string expected;
};

// Removes the spacing differences between both texts. "movsx  ebx,BYTE PTR [ebp+0x10]" becomes
// "movsx ebx,BYTEPTR[ebp+0x10]", with one space left after the mnemonic.
std::string Normalise(const std::string& text) {
  std::istringstream in(text);
  std::string mnemonic, rest, word;
  in >> mnemonic;
  while (in >> word) rest += word;
  return rest.empty() ? mnemonic : mnemonic + " " + rest;
}

// Works in three passes: encode each library row by itself and append it to one image, disassemble
// that image with a single objdump run, then look up each row by its offset.
TEST(X64InstrStreamObjdump, EveryEncodableRowDisassemblesAsItsInstruction) {
  TX64_Library& lib = X64Library();
  std::vector<Row> rows;
  std::vector<uint8_t> image;
  int cannotEncode = 0, swapped = 0;
  for (int i = 0; i < lib.Count(); ++i) {
    const TX64_LibMnemonics* list = lib.Item(i);
    for (int j = 0; j < list->Count(); ++j) {
      const TX64_Mnemonic* t = list->Item(j);
      Row row{list->Name(), t, false, 0, 0, ""};
      CommandRecord c;
      c.Template = const_cast<TX64_Mnemonic*>(t);
      c.First = ArgFor(t->First, kFirstReg);
      c.Second = ArgFor(t->Second, kSecondReg);
      // Rows the encoder cannot take: a second register under "/+", a constant under "/r".
      const bool expectFail = (t->ModRmMode == mmPlusReg && t->Second.Kind == akRegister) ||
                              (t->ModRmMode == mmReg && t->Second.Kind == akConstant);
      // Fresh memory and a fresh stream per row keep the block limited to one instruction. Its
      // address does not matter, since expected targets are derived from the offset in the image.
      TX64BufferCodeMemory mem(0x1000, 0x1000);
      TX64_InstrStream s;
      ASSERT_TRUE(s.Add(c));
      TX64AssembledBlock block;
      row.encoded = s.Assemble(mem, block);
      EXPECT_EQ(row.encoded, !expectFail) << row.name << " row " << j;
      if (!row.encoded) {
        ++cannotEncode;
        // Rows that cannot be encoded are kept for the total but have no bytes, so the comparison
        // skips them.
        rows.push_back(row);
        continue;
      }
      // Taken before the bytes are appended. objdump numbers a raw binary from 0, so this equals
      // the address it prints.
      row.offset = uint32_t(image.size());
      row.length = block.Size;
      const uint8_t* bytes = mem.View(block.Code, block.Size);
      image.insert(image.end(), bytes, bytes + block.Size);
      image.push_back(0x90);  // keeps objdump from joining fwait with the next x87 instruction
      // Expected text.
      const bool lea = row.name == "lea";
      std::string ops;
      if (IsRelative(row.name, *t)) {
        const uint32_t end = row.offset + row.length;
        // The distance counts from the end of the instruction. A five-byte jump at 0x20 ends at
        // 0x25, and with 0x12345678 its target is 0x1234569d. An 8-bit distance is sign-extended,
        // and a 16-bit one wraps the target to 16 bits.
        uint32_t target = end + uint32_t(c.First.Immediate);
        if (t->First.Size == osc8) target = end + uint32_t(int32_t(int8_t(c.First.Immediate)));
        if (t->First.Size == osc16) target &= 0xFFFF;
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", target);
        ops = buf;
      } else if (t->ModRmMode == mmNone && t->First.Kind == akRegister && t->Second.Kind == akNone) {
        ops = row.name == "f.store.sw" ? "" : "";  // the register is implied by the opcode (cwd, cdq)
      } else {
        std::vector<std::string> parts;
        if (t->First.Kind != akNone) parts.push_back(OperandText(c.First, !lea));
        if (t->Second.Kind != akNone) parts.push_back(OperandText(c.Second, !lea));
        // The count of 1 or cl is implied by the opcode and not listed as a row operand, yet
        // objdump prints it.
        if (row.name == "shl.1" || row.name == "shr.1") parts.push_back("1");
        if (row.name == "shl.cl" || row.name == "shr.cl") parts.push_back("cl");
        if (row.name == "f.store.sw" && parts.empty()) parts.push_back("ax");
        // The register-register rows of cmp, and, or, xor use the store direction of their
        // opcode, so the operands come out exchanged.
        if (t->ModRmMode == mmReg && t->First.Kind == akRegister && t->Second.Kind == akRegister &&
            (row.name == "cmp" || row.name == "and" || row.name == "or" || row.name == "xor")) {
          std::swap(parts[0], parts[1]);
          ++swapped;
        }
        for (size_t p = 0; p < parts.size(); ++p) ops += (p ? "," : "") + parts[p];
      }
      const std::string name = X86Name(row.name, *t);
      row.expected = ops.empty() ? name : name + " " + ops;
      rows.push_back(row);
    }
  }
  // These totals pin the size of the library and the number of special cases, so adding or
  // removing rows means updating them.
  EXPECT_EQ(rows.size(), 361u);
  EXPECT_EQ(cannotEncode, 14);
  EXPECT_EQ(swapped, 12);

  test::TempDir dir;
  const auto bin = dir.Path() / "rows.bin";
  {
    // The block closes the file, so its content is on disk before objdump opens it.
    std::ofstream out(bin, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  // Reads the file as raw 32-bit code in Intel syntax. Error output joins the same pipe, where the
  // line filter below drops what is not an instruction.
  const std::string cmd = "objdump -D -b binary -m i386 -M intel '" + bin.string() + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<uint32_t, std::string> byOffset;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    // "   1c:\t0f be 5d 10          \tmovsx  ebx,BYTE PTR [ebp+0x10]"
    std::string s(line);
    const size_t colon = s.find(":\t");
    // Headings have no colon followed by a tab.
    if (colon == std::string::npos) continue;
    const size_t tab2 = s.find('\t', colon + 2);
    // A long instruction continues on a line with more bytes but no text and thus no second tab,
    // so it is skipped.
    if (tab2 == std::string::npos) continue;
    const uint32_t offset = uint32_t(std::stoul(s.substr(0, colon), nullptr, 16));
    std::string text = s.substr(tab2 + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    byOffset[offset] = text;
  }
  // The exit status also reveals a missing objdump, since popen itself succeeds once the shell has
  // started.
  ASSERT_EQ(pclose(pipe), 0) << "objdump must be installed";
  for (const Row& row : rows) {
    if (!row.encoded) continue;
    SCOPED_TRACE(row.name);
    auto it = byOffset.find(row.offset);
    ASSERT_NE(it, byOffset.end()) << "no instruction starts at " << row.offset;
    EXPECT_EQ(Normalise(it->second), Normalise(row.expected));
    // The whole row is one instruction: the next one starts right after it (the separator).
    auto next = std::next(it);
    // Even the last row has a successor, because a separator byte follows each encoded row.
    ASSERT_NE(next, byOffset.end());
    EXPECT_EQ(next->first, row.offset + row.length);
  }
}

}  // namespace
}  // namespace kvr
