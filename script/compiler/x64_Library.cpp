/*
 * Turns a text table of x86 instruction forms into a catalogue and picks the form that fits a
 * mnemonic and up to two operands. LoadStandardTable cuts the table into lines, opens a list for a
 * name line and has AddTemplate parse the indented lines below it into templates of operand
 * patterns, opcode bytes, prefix bits and a ModRM mode. A lookup goes from the lower-cased name to
 * its list and then through the templates in stored order, where the first fit wins. The name map
 * holds plain pointers to lists that FLists owns, so a list must live as long as its map entry.
 * X64Library builds one shared catalogue on first use.
 */
#include "script/compiler/x64_Library.h"

#include <cctype>
#include <string_view>

#include "script/compiler/x64_Instruction.h"
#include "script/compiler/x64_Tokenizer.h"

namespace kvr {

namespace {

// Produces the form under which names are stored and searched, so "MOV.S" and "mov.s" reach the
// same list. FindOrAdd and Find must both go through it, or entries made by one would be missed by
// the other.
std::string LowerKey(const std::string& name) {
  std::string key = name;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a signed char above 127 would produce.
  for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

// Carries the four fields that describe an operand pattern over from the tokenizer's spec to the
// template. Any other field of the template operand keeps its default.
TemplateOperand FromSpec(const OperandSpec& spec) {
  TemplateOperand op;
  op.Kind = spec.Kind;
  op.Size = spec.Size;
  op.RegClass = spec.RegClass;
  op.RegMask = spec.RegMask;
  return op;
}

// Kind and size decide the match, and the size must be equal, since nothing is widened or narrowed
// here. A missing operand matches only a missing one: i.mul.s with a single gr_32 takes $F7 "/5",
// while with two gr_32 operands that form is refused on its empty second operand and the search
// goes on to $0FAF "/r".
bool OperandMatches(const TemplateOperand& op, const InstrArgument& arg) {
  if (op.Kind != arg.Kind) return false;
  // With no operand on either side there is no size to compare, so the size fields of two empty
  // operands are ignored.
  return op.Kind == akNone || op.Size == arg.Size;
}

// The template table: a line without indentation names a mnemonic, the indented lines below it
// are its forms in the notation of TX64_Mnemonic::Parse, in lookup order.
const char* const kStandardTable = R"TABLE(
mov.s
  args: gr_8, gr_8 code: $8A modRM: "/r"
  args: gr_8, m_8 code: $8A modRM: "/r"
  args: gr_8, c_8 code: $B0 modRM: "/+"
  args: m_8, gr_8 code: $88 modRM: "/r"
  args: m_8, c_8 code: $C6 modRM: "/0"
  args: gr_16, gr_16 code: $8B prefix: prOperand modRM: "/r"
  args: gr_16, m_16 code: $8B prefix: prOperand modRM: "/r"
  args: gr_16, c_16 code: $B8 prefix: prOperand modRM: "/+"
  args: m_16, gr_16 code: $89 prefix: prOperand modRM: "/r"
  args: m_16, c_16 code: $C7 prefix: prOperand modRM: "/0"
  args: gr_32, gr_32 code: $8B modRM: "/r"
  args: gr_32, m_32 code: $8B modRM: "/r"
  args: gr_32, c_32 code: $B8 modRM: "/+"
  args: m_32, gr_32 code: $89 modRM: "/r"
  args: m_32, c_32 code: $C7 modRM: "/0"
  args: gr_16, gr_8 code: $0FBE prefix: prOperand modRM: "/r"
  args: gr_16, m_8 code: $0FBE prefix: prOperand modRM: "/r"
  args: gr_32, gr_8 code: $0FBE modRM: "/r"
  args: gr_32, m_8 code: $0FBE modRM: "/r"
  args: gr_32, gr_16 code: $0FBF modRM: "/r"
  args: gr_32, m_16 code: $0FBF modRM: "/r"
mov.u
  args: gr_8, gr_8 code: $8A modRM: "/r"
  args: gr_8, m_8 code: $8A modRM: "/r"
  args: gr_8, c_8 code: $B0 modRM: "/+"
  args: m_8, gr_8 code: $88 modRM: "/r"
  args: m_8, c_8 code: $C6 modRM: "/0"
  args: gr_16, gr_16 code: $8B prefix: prOperand modRM: "/r"
  args: gr_16, m_16 code: $8B prefix: prOperand modRM: "/r"
  args: gr_16, c_16 code: $B8 prefix: prOperand modRM: "/+"
  args: m_16, gr_16 code: $89 prefix: prOperand modRM: "/r"
  args: m_16, c_16 code: $C7 prefix: prOperand modRM: "/0"
  args: gr_32, gr_32 code: $8B modRM: "/r"
  args: gr_32, m_32 code: $8B modRM: "/r"
  args: gr_32, c_32 code: $B8 modRM: "/+"
  args: m_32, gr_32 code: $89 modRM: "/r"
  args: m_32, c_32 code: $C7 modRM: "/0"
  args: gr_16, gr_8 code: $0FB6 prefix: prOperand modRM: "/r"
  args: gr_16, m_8 code: $0FB6 prefix: prOperand modRM: "/r"
  args: gr_32, gr_8 code: $0FB6 modRM: "/r"
  args: gr_32, m_8 code: $0FB6 modRM: "/r"
  args: gr_32, gr_16 code: $0FB7 modRM: "/r"
  args: gr_32, m_16 code: $0FB7 modRM: "/r"
nop
  code: $90
push
  args: c_8 code: $6A
  args: m_16 code: $FF prefix: prOperand modRM: "/6"
  args: gr_16 code: $50 prefix: prOperand modRM: "/+"
  args: c_16 code: $68 prefix: prOperand
  args: m_32 code: $FF modRM: "/6"
  args: gr_32 code: $50 modRM: "/+"
  args: c_32 code: $68
pop
  args: m_16 code: $8F prefix: prOperand modRM: "/0"
  args: gr_16 code: $58 prefix: prOperand modRM: "/+"
  args: m_32 code: $8F modRM: "/0"
  args: gr_32 code: $58 modRM: "/+"
lea
  args: gr_16, m_16 code: $8D prefix: prOperand modRM: "/r"
  args: gr_32, m_32 code: $8D modRM: "/r"
i.add
  args: gr_8, gr_8 code: $02 modRM: "/r"
  args: gr_8, m_8 code: $02 modRM: "/r"
  args: gr_8, c_8 code: $80 modRM: "/0"
  args: m_8, c_8 code: $80 modRM: "/0"
  args: m_8, gr_8 code: $00 modRM: "/r"
  args: gr_16, gr_16 code: $03 prefix: prOperand modRM: "/r"
  args: gr_16, m_16 code: $03 prefix: prOperand modRM: "/r"
  args: gr_16, c_16 code: $81 prefix: prOperand modRM: "/0"
  args: m_16, c_16 code: $81 prefix: prOperand modRM: "/0"
  args: m_16, gr_16 code: $01 prefix: prOperand modRM: "/r"
  args: gr_32, gr_32 code: $03 modRM: "/r"
  args: gr_32, m_32 code: $03 modRM: "/r"
  args: gr_32, c_32 code: $81 modRM: "/0"
  args: m_32, c_32 code: $81 modRM: "/0"
  args: m_32, gr_32 code: $01 modRM: "/r"
i.sub
  args: gr_8, gr_8 code: $2A modRM: "/r"
  args: gr_8, m_8 code: $2A modRM: "/r"
  args: gr_8, c_8 code: $80 modRM: "/5"
  args: m_8, c_8 code: $80 modRM: "/5"
  args: m_8, gr_8 code: $28 modRM: "/r"
  args: gr_16, gr_16 code: $2B prefix: prOperand modRM: "/r"
  args: gr_16, m_16 code: $2B prefix: prOperand modRM: "/r"
  args: gr_16, c_16 code: $81 prefix: prOperand modRM: "/5"
  args: m_16, c_16 code: $81 prefix: prOperand modRM: "/5"
  args: m_16, gr_16 code: $29 prefix: prOperand modRM: "/r"
  args: gr_32, gr_32 code: $2B modRM: "/r"
  args: gr_32, m_32 code: $2B modRM: "/r"
  args: gr_32, c_32 code: $81 modRM: "/5"
  args: m_32, c_32 code: $81 modRM: "/5"
  args: m_32, gr_32 code: $29 modRM: "/r"
i.mul.u
  args: gr_8 code: $F6 modRM: "/4"
  args: m_8 code: $F6 modRM: "/4"
  args: gr_16 code: $F7 prefix: prOperand modRM: "/4"
  args: m_16 code: $F7 prefix: prOperand modRM: "/4"
  args: gr_32 code: $F7 modRM: "/4"
  args: m_32 code: $F7 modRM: "/4"
i.mul.s
  args: gr_8 code: $F6 modRM: "/5"
  args: m_8 code: $F6 modRM: "/5"
  args: gr_16 code: $F7 prefix: prOperand modRM: "/5"
  args: m_16 code: $F7 prefix: prOperand modRM: "/5"
  args: gr_16, gr_16 code: $0FAF prefix: prOperand modRM: "/r"
  args: gr_16, m_16 code: $0FAF prefix: prOperand modRM: "/r"
  args: gr_16, c_16 code: $69 prefix: prOperand modRM: "/r"
  args: gr_32 code: $F7 modRM: "/5"
  args: m_32 code: $F7 modRM: "/5"
  args: gr_32, gr_32 code: $0FAF modRM: "/r"
  args: gr_32, m_32 code: $0FAF modRM: "/r"
  args: gr_32, c_32 code: $69 modRM: "/r"
i.div.u
  args: gr_8 code: $F6 modRM: "/6"
  args: m_8 code: $F6 modRM: "/6"
  args: gr_16 code: $F7 prefix: prOperand modRM: "/6"
  args: m_16 code: $F7 prefix: prOperand modRM: "/6"
  args: gr_32 code: $F7 modRM: "/6"
  args: m_32 code: $F7 modRM: "/6"
i.div.s
  args: gr_8 code: $F6 modRM: "/7"
  args: m_8 code: $F6 modRM: "/7"
  args: gr_16 code: $F7 prefix: prOperand modRM: "/7"
  args: m_16 code: $F7 prefix: prOperand modRM: "/7"
  args: gr_32 code: $F7 modRM: "/7"
  args: m_32 code: $F7 modRM: "/7"
i.extend.s
  args: ax code: $99 prefix: prOperand
  args: eax code: $99
int3
  code: $CC
ret
  args: c_16 code: $C2
  code: $C3
call
  args: c_16 code: $E8 prefix: prOperand
  args: c_32 code: $E8
  args: gr_32 code: $FF modRM: "/2"
  args: m_32 code: $FF modRM: "/2"
jmp
  args: c_8 code: $EB
  args: m_16 code: $FF prefix: prOperand modRM: "/4"
  args: gr_16 code: $FF prefix: prOperand modRM: "/4"
  args: c_16 code: $E9 prefix: prOperand
  args: m_32 code: $FF modRM: "/4"
  args: gr_32 code: $FF modRM: "/4"
  args: c_32 code: $E9
cmp
  args: m_8, gr_8 code: $38 modRM: "/r"
  args: m_8, c_8 code: $80 modRM: "/7"
  args: gr_8, gr_8 code: $38 modRM: "/r"
  args: gr_8, m_8 code: $3A modRM: "/r"
  args: gr_8, c_8 code: $80 modRM: "/7"
  args: m_16, c_8 code: $83 prefix: prOperand modRM: "/7"
  args: m_16, c_16 code: $81 prefix: prOperand modRM: "/7"
  args: m_16, gr_16 code: $39 prefix: prOperand modRM: "/r"
  args: gr_16, c_8 code: $83 prefix: prOperand modRM: "/7"
  args: gr_16, c_16 code: $81 prefix: prOperand modRM: "/7"
  args: gr_16, m_16 code: $3B prefix: prOperand modRM: "/r"
  args: gr_16, gr_16 code: $39 prefix: prOperand modRM: "/r"
  args: m_32, gr_32 code: $39 modRM: "/r"
  args: m_32, c_8 code: $83 modRM: "/7"
  args: m_32, c_32 code: $81 modRM: "/7"
  args: gr_32, c_8 code: $83 modRM: "/7"
  args: gr_32, c_32 code: $81 modRM: "/7"
  args: gr_32, m_32 code: $3B modRM: "/r"
  args: gr_32, gr_32 code: $39 modRM: "/r"
sahf
  code: $9E
je
  args: c_8 code: $74
  args: c_16 code: $0F84 prefix: prOperand
  args: c_32 code: $0F84
jne
  args: c_8 code: $75
  args: c_16 code: $0F85 prefix: prOperand
  args: c_32 code: $0F85
jle
  args: c_8 code: $7E
  args: c_16 code: $0F8E prefix: prOperand
  args: c_32 code: $0F8E
jbe
  args: c_8 code: $76
  args: c_16 code: $0F86 prefix: prOperand
  args: c_32 code: $0F86
jl
  args: c_8 code: $7C
  args: c_16 code: $0F8C prefix: prOperand
  args: c_32 code: $0F8C
jb
  args: c_8 code: $72
  args: c_16 code: $0F82 prefix: prOperand
  args: c_32 code: $0F82
jge
  args: c_8 code: $7D
  args: c_16 code: $0F8D prefix: prOperand
  args: c_32 code: $0F8D
jae
  args: c_8 code: $73
  args: c_16 code: $0F83 prefix: prOperand
  args: c_32 code: $0F83
jg
  args: c_8 code: $7F
  args: c_16 code: $0F8F prefix: prOperand
  args: c_32 code: $0F8F
ja
  args: c_8 code: $77
  args: c_16 code: $0F87 prefix: prOperand
  args: c_32 code: $0F87
not
  args: gr_8 code: $F6 modRM: "/2"
  args: m_8 code: $F6 modRM: "/2"
  args: gr_16 code: $F7 prefix: prOperand modRM: "/2"
  args: m_16 code: $F7 prefix: prOperand modRM: "/2"
  args: gr_32 code: $F7 modRM: "/2"
  args: m_32 code: $F7 modRM: "/2"
and
  args: al, c_8 code: $24
  args: ax, c_16 code: $25 prefix: prOperand
  args: eax, c_32 code: $25
  args: gr_8, c_8 code: $80 modRM: "/4"
  args: gr_16, c_16 code: $81 prefix: prOperand modRM: "/4"
  args: gr_32, c_32 code: $81 modRM: "/4"
  args: m_8, c_8 code: $80 modRM: "/4"
  args: m_16, c_16 code: $81 prefix: prOperand modRM: "/4"
  args: m_32, c_32 code: $81 modRM: "/4"
  args: gr_16, c_8 code: $83 prefix: prOperand modRM: "/4"
  args: gr_32, c_8 code: $83 modRM: "/4"
  args: m_16, c_8 code: $83 prefix: prOperand modRM: "/4"
  args: m_32, c_8 code: $83 modRM: "/4"
  args: gr_8, gr_8 code: $20 modRM: "/r"
  args: gr_16, gr_16 code: $21 prefix: prOperand modRM: "/r"
  args: gr_32, gr_32 code: $21 modRM: "/r"
  args: m_8, gr_8 code: $20 modRM: "/r"
  args: m_16, gr_16 code: $21 prefix: prOperand modRM: "/r"
  args: m_32, gr_32 code: $21 modRM: "/r"
  args: gr_8, m_8 code: $22 modRM: "/r"
  args: gr_16, m_16 code: $23 prefix: prOperand modRM: "/r"
  args: gr_32, m_32 code: $23 modRM: "/r"
or
  args: al, c_8 code: $0C
  args: ax, c_16 code: $0D prefix: prOperand
  args: eax, c_32 code: $0D
  args: gr_8, c_8 code: $80 modRM: "/1"
  args: gr_16, c_16 code: $81 prefix: prOperand modRM: "/1"
  args: gr_32, c_32 code: $81 modRM: "/1"
  args: m_8, c_8 code: $80 modRM: "/1"
  args: m_16, c_16 code: $81 prefix: prOperand modRM: "/1"
  args: m_32, c_32 code: $81 modRM: "/1"
  args: gr_16, c_8 code: $83 prefix: prOperand modRM: "/1"
  args: gr_32, c_8 code: $83 modRM: "/1"
  args: m_16, c_8 code: $83 prefix: prOperand modRM: "/1"
  args: m_32, c_8 code: $83 modRM: "/1"
  args: gr_8, gr_8 code: $08 modRM: "/r"
  args: gr_16, gr_16 code: $09 prefix: prOperand modRM: "/r"
  args: gr_32, gr_32 code: $09 modRM: "/r"
  args: m_8, gr_8 code: $08 modRM: "/r"
  args: m_16, gr_16 code: $09 prefix: prOperand modRM: "/r"
  args: m_32, gr_32 code: $09 modRM: "/r"
  args: gr_8, m_8 code: $0A modRM: "/r"
  args: gr_16, m_16 code: $0B prefix: prOperand modRM: "/r"
  args: gr_32, m_32 code: $0B modRM: "/r"
xor
  args: al, c_8 code: $34
  args: ax, c_16 code: $35 prefix: prOperand
  args: eax, c_32 code: $35
  args: gr_8, c_8 code: $80 modRM: "/6"
  args: gr_16, c_16 code: $81 prefix: prOperand modRM: "/6"
  args: gr_32, c_32 code: $81 modRM: "/6"
  args: m_8, c_8 code: $80 modRM: "/6"
  args: m_16, c_16 code: $81 prefix: prOperand modRM: "/6"
  args: m_32, c_32 code: $81 modRM: "/6"
  args: gr_16, c_8 code: $83 prefix: prOperand modRM: "/6"
  args: gr_32, c_8 code: $83 modRM: "/6"
  args: m_16, c_8 code: $83 prefix: prOperand modRM: "/6"
  args: m_32, c_8 code: $83 modRM: "/6"
  args: gr_8, gr_8 code: $30 modRM: "/r"
  args: gr_16, gr_16 code: $31 prefix: prOperand modRM: "/r"
  args: gr_32, gr_32 code: $31 modRM: "/r"
  args: m_8, gr_8 code: $30 modRM: "/r"
  args: m_16, gr_16 code: $31 prefix: prOperand modRM: "/r"
  args: m_32, gr_32 code: $31 modRM: "/r"
  args: gr_8, m_8 code: $32 modRM: "/r"
  args: gr_16, m_16 code: $33 prefix: prOperand modRM: "/r"
  args: gr_32, m_32 code: $33 modRM: "/r"
shl.1
  args: gr_8 code: $D0 modRM: "/4"
  args: m_8 code: $D0 modRM: "/4"
  args: gr_16 code: $D1 prefix: prOperand modRM: "/4"
  args: m_16 code: $D1 prefix: prOperand modRM: "/4"
  args: gr_32 code: $D1 modRM: "/4"
  args: m_32 code: $D1 modRM: "/4"
shl.c8
  args: gr_8, c_8 code: $C0 modRM: "/4"
  args: m_8, c_8 code: $C0 modRM: "/4"
  args: gr_16, c_8 code: $C1 prefix: prOperand modRM: "/4"
  args: m_16, c_8 code: $C1 prefix: prOperand modRM: "/4"
  args: gr_32, c_8 code: $C1 modRM: "/4"
  args: m_32, c_8 code: $C1 modRM: "/4"
shl.cl
  args: gr_8 code: $D2 modRM: "/4"
  args: m_8 code: $D2 modRM: "/4"
  args: gr_16 code: $D3 prefix: prOperand modRM: "/4"
  args: m_16 code: $D3 prefix: prOperand modRM: "/4"
  args: gr_32 code: $D3 modRM: "/4"
  args: m_32 code: $D3 modRM: "/4"
shr.1
  args: gr_8 code: $D0 modRM: "/5"
  args: m_8 code: $D0 modRM: "/5"
  args: gr_16 code: $D1 prefix: prOperand modRM: "/5"
  args: m_16 code: $D1 prefix: prOperand modRM: "/5"
  args: gr_32 code: $D1 modRM: "/5"
  args: m_32 code: $D1 modRM: "/5"
shr.c8
  args: gr_8, c_8 code: $C0 modRM: "/5"
  args: m_8, c_8 code: $C0 modRM: "/5"
  args: gr_16, c_8 code: $C1 prefix: prOperand modRM: "/5"
  args: m_16, c_8 code: $C1 prefix: prOperand modRM: "/5"
  args: gr_32, c_8 code: $C1 modRM: "/5"
  args: m_32, c_8 code: $C1 modRM: "/5"
shr.cl
  args: gr_8 code: $D2 modRM: "/5"
  args: m_8 code: $D2 modRM: "/5"
  args: gr_16 code: $D3 prefix: prOperand modRM: "/5"
  args: m_16 code: $D3 prefix: prOperand modRM: "/5"
  args: gr_32 code: $D3 modRM: "/5"
  args: m_32 code: $D3 modRM: "/5"
f.load.f
  args: m_32 code: $D9 modRM: "/0"
  args: m_64 code: $DD modRM: "/0"
  args: m_80 code: $DB modRM: "/5"
  args: st code: $D9C0 modRM: "/+"
f.load.i
  args: m_16 code: $DF modRM: "/0"
  args: m_32 code: $DB modRM: "/0"
  args: m_64 code: $DF modRM: "/5"
f.load.1
  code: $D9E8
f.load.0
  code: $D9EE
f.load.pi
  code: $D9EB
f.load.log2e
  code: $D9EA
f.load.loge2
  code: $D9ED
f.load.log210
  code: $D9E9
f.load.log102
  code: $D9EC
f.store.f
  args: m_32 code: $D9 modRM: "/2"
  args: m_64 code: $DD modRM: "/2"
  args: st code: $DDD0 modRM: "/+"
f.store.f.pop
  args: m_32 code: $D9 modRM: "/3"
  args: m_64 code: $DD modRM: "/3"
  args: m_80 code: $DB modRM: "/7"
  args: st code: $DDD8 modRM: "/+"
f.store.i
  args: m_16 code: $DF modRM: "/2"
  args: m_32 code: $DB modRM: "/2"
f.store.i.pop
  args: m_16 code: $DF modRM: "/3"
  args: m_32 code: $DB modRM: "/3"
  args: m_64 code: $DF modRM: "/7"
f.store.sw
  code: $DFE0
  args: m_16 code: $DD modRM: "/7"
f.mul.f
  args: m_32 code: $D8 modRM: "/1"
  args: m_64 code: $DC modRM: "/1"
  args: st0, st code: $D8C8 modRM: "/+"
  args: st, st0 code: $DCC8 modRM: "/+"
f.mul.f.pop
  args: st, st0 code: $DEC8 modRM: "/+"
f.mul.i
  args: m_16 code: $DE modRM: "/1"
  args: m_32 code: $DA modRM: "/1"
f.div.f
  args: m_32 code: $D8 modRM: "/6"
  args: m_64 code: $DC modRM: "/6"
  args: st0, st code: $D8F0 modRM: "/+"
  args: st, st0 code: $DCF8 modRM: "/+"
f.div.f.pop
  args: st, st0 code: $DEF8 modRM: "/+"
f.div.i
  args: m_16 code: $DE modRM: "/6"
  args: m_32 code: $DA modRM: "/6"
f.add.f
  args: m_32 code: $D8 modRM: "/0"
  args: m_64 code: $DC modRM: "/0"
  args: st0, st code: $D8C0 modRM: "/+"
  args: st, st0 code: $DCC0 modRM: "/+"
f.add.f.pop
  args: st, st0 code: $DEC0 modRM: "/+"
f.add.i
  args: m_16 code: $DE modRM: "/0"
  args: m_32 code: $DA modRM: "/0"
f.sub.f
  args: m_32 code: $D8 modRM: "/4"
  args: m_64 code: $DC modRM: "/4"
  args: st0, st code: $D8E0 modRM: "/+"
  args: st, st0 code: $DCE8 modRM: "/+"
f.sub.f.pop
  args: st, st0 code: $DEE8 modRM: "/+"
f.sub.i
  args: m_16 code: $DE modRM: "/4"
  args: m_32 code: $DA modRM: "/4"
f.xch
  args: st code: $D9C8 modRM: "/+"
f.cmp.f
  args: m_32 code: $D8 modRM: "/2"
  args: m_64 code: $DC modRM: "/2"
  args: st code: $D8D0 modRM: "/+"
f.cmp.f.pop
  args: m_32 code: $D8 modRM: "/3"
  args: m_64 code: $DC modRM: "/3"
  args: st code: $D8D8 modRM: "/+"
f.cmp.i
  args: m_16 code: $DE modRM: "/2"
  args: m_32 code: $DA modRM: "/2"
f.cmp.i.pop
  args: m_16 code: $DE modRM: "/3"
  args: m_32 code: $DA modRM: "/3"
f.cmp.f.pop.pop
  code: $DED9
f.wait
  code: $9B
f.init
  code: $DBE3
f.free
  args: st code: $DDC0 modRM: "/+"
)TABLE";

}  // namespace

// Convenience form for a single line. Loading many lines goes through the other overload, which
// lets one tokenizer serve them all.
bool TX64_Mnemonic::Parse(const std::string& line) {
  TX64_Tokenizer tok;
  return Parse(tok, line);
}

// Reads one form in the fixed order args, code, prefix, modRM, where only code is mandatory. Each
// optional part is tried at its own place, so the parts of a table line have to keep this order.
// On false the template may already be partly filled and must not be used; AddTemplate discards it
// in that case.
bool TX64_Mnemonic::Parse(TX64_Tokenizer& tok, const std::string& line) {
  tok.SetText(line);
  tok.Next();
  // A blank line is refused before the fields are reset, so in this one case the template keeps
  // what it held before.
  if (tok.Current().Kind == tkEnd) return false;
  // All fields are reset before anything is parsed, because the optional parts write only when
  // present. Without this, a template parsed a second time could keep an operand or prefix bit
  // from the earlier line.
  First = TemplateOperand{};
  Second = TemplateOperand{};
  ModRmMode = mmNone;
  PrefixBits = 0;
  FirstOpcode = 0;
  LastOpcode = 0;
  // A register operand must name a register class and have at least one bit set in its mask, as an
  // empty mask would allow no register. Memory and constant operands have no such condition and
  // pass.
  auto validSpec = [](const OperandSpec& s) { return s.Kind != akRegister || (s.RegClass != rcNone && s.RegMask != 0); };
  // Forms without operands, such as "code: $C3" of ret, leave this part out and keep both operands
  // at their defaults.
  if (tok.MatchText("args")) {
    if (!tok.Match(tkColon)) return false;
    if (tok.Current().Kind == x64tkOperandSpec) {
      // The spec is copied before Next moves the tokenizer on, because it is still needed for the
      // check and the conversion that follow.
      const OperandSpec s1 = tok.CurrentToken().Spec;
      tok.Next();
      if (!validSpec(s1)) return false;
      First = FromSpec(s1);
      // A comma commits the line to a second operand, so anything but an operand spec after it is
      // an error. There is no third: a further comma would stand where "code" is expected and fail
      // the line.
      if (tok.Match(tkComma)) {
        if (tok.Current().Kind != x64tkOperandSpec) return false;
        const OperandSpec s2 = tok.CurrentToken().Spec;
        tok.Next();
        if (!validSpec(s2)) return false;
        Second = FromSpec(s2);
      }
    }
  }
  if (!tok.MatchText("code")) return false;
  if (!tok.Match(tkColon)) return false;
  if (tok.Current().Kind != tkInteger) return false;
  const int64_t code = tok.Current().IntValue;
  tok.Next();
  // The template has room for two opcode bytes, so $FFFF is the largest code that can be stored.
  // Larger values are refused rather than cut down.
  if (code < 0 || code > 0xFFFF) return false;
  // The low byte is the last or only opcode byte: $0FBE gives $BE here and $0F as the first byte,
  // while $8A gives $8A and no first byte. Zero is a valid value here, as in the i.add form with
  // code $00.
  LastOpcode = uint8_t(code & 0xFF);
  // Zero stands for "no first byte". This is unambiguous because a code above $FF has a high byte
  // of at least 1, so a two-byte opcode beginning with zero cannot be written in this notation.
  FirstOpcode = code > 0xFF ? uint8_t(code >> 8) : 0;
  if (tok.MatchText("prefix")) {
    if (!tok.Match(tkColon)) return false;
    // Prefix names follow each other without a separator and are combined as bits, so their order
    // and repetition do not matter. The first token that is neither name ends the loop, which in
    // the table is either "modRM" or the end of the line.
    for (;;) {
      if (tok.MatchText("prOperand")) PrefixBits |= prOperand;
      else if (tok.MatchText("prAddress")) PrefixBits |= prAddress;
      else break;
    }
  }
  if (tok.MatchText("modRM")) {
    if (!tok.Match(tkColon)) return false;
    // A colon without a string after it leaves the mode at mmNone, the same result as an empty
    // string.
    if (tok.Current().Kind == tkString) {
      // The text is copied because the token it comes from is left behind by the next call, while
      // the comparisons below still need it.
      const std::string m = tok.Current().Text;
      tok.Next();
      // A digit is stored as its value plus one, so "/0" becomes 1, "/5" becomes 6 and "/7"
      // becomes 8. Code that reads the mode has to subtract one to get the digit back, and mmNone,
      // mmReg and mmPlusReg must stay outside 1 to 8 to be told apart. Any other text, such as
      // "/8", fails the line.
      if (m.empty()) ModRmMode = mmNone;
      else if (m.size() == 2 && m[0] == '/' && m[1] >= '0' && m[1] <= '7') ModRmMode = uint8_t(1 + (m[1] - '0'));
      else if (m == "/r" || m == "/R") ModRmMode = mmReg;
      else if (m == "/+") ModRmMode = mmPlusReg;
      else return false;
    }
  }
  return true;
}

// Creates a tokenizer for this one line, which suits adding a few forms by hand.
TX64_LibMnemonics* TX64_LibMnemonics::AddTemplate(const std::string& line) {
  TX64_Tokenizer tok;
  return AddTemplate(tok, line);
}

// Appends the form at the end of the list, so it is tried after those already there. A line that
// does not parse adds nothing, and as the list itself is returned either way to allow chained
// calls, a caller can tell only from Count whether the form was taken.
TX64_LibMnemonics* TX64_LibMnemonics::AddTemplate(TX64_Tokenizer& tokenizer, const std::string& line) {
  // The template is given a pointer to this list, so the list must stay at its address while it
  // has templates. TX64_Library meets this by allocating each list separately.
  auto t = std::make_unique<TX64_Mnemonic>(this);
  // Ownership passes to the list only after a successful parse. Otherwise the half-filled template
  // is destroyed when the method returns.
  if (t->Parse(tokenizer, line)) FItems.push_back(std::move(t));
  return this;
}

// Pure lookup: an unknown name gives null and adds nothing, unlike FindOrAdd. The returned list
// stays the property of the library.
TX64_LibMnemonics* TX64_Library::Find(const std::string& name) const {
  const auto it = FByName.find(LowerKey(name));
  return it == FByName.end() ? nullptr : it->second;
}

// Returns the list for a name and creates an empty one if there is none, so the result is never
// null. The new list receives the name as spelled in this first call, while the key is lower case;
// later calls with other capitals get the same list.
TX64_LibMnemonics* TX64_Library::FindOrAdd(const std::string& name) {
  // Indexing the map inserts a null pointer for a new key, and the reference lets the code below
  // fill that entry without a second search. Growing FLists does not touch the map, so the
  // reference stays valid.
  TX64_LibMnemonics*& slot = FByName[LowerKey(name)];
  if (!slot) {
    // Lists are held by pointer so that growth of FLists moves only the pointers. Stored by value,
    // the lists would change address and break the map entries as well as the templates that point
    // back to them.
    FLists.push_back(std::make_unique<TX64_LibMnemonics>(name));
    slot = FLists.back().get();
  }
  return slot;
}

// Finds the form for a name and its operands, with a default argument standing for an absent
// operand. Because it goes through FindOrAdd, an unknown name leaves an empty list in the library;
// the search then runs over no templates and returns null, the same answer as for a known name
// without a fitting form.
TX64_Mnemonic* TX64_Library::FindTemplate(const std::string& name, const InstrArgument& first, const InstrArgument& second) {
  return FindTemplateIn(FindOrAdd(name), first, second);
}

// For callers that already hold the list and want to skip the name lookup. The list must not be
// null, so a result of Find has to be checked first.
TX64_Mnemonic* TX64_Library::FindTemplateIn(const TX64_LibMnemonics* list, const InstrArgument& first,
                                            const InstrArgument& second) {
  // The scan runs in the order the forms were added and stops at the first fit, which makes the
  // order of table lines part of their meaning. For mov.s with gr_32 and gr_8, the earlier gr_32
  // forms fail on the kind or size of the second operand and $0FBE is chosen; mov.u gives $0FB6
  // for the same operands.
  for (int i = 0; i < list->Count(); ++i) {
    TX64_Mnemonic* t = list->Item(i);
    if (OperandMatches(t->First, first) && OperandMatches(t->Second, second)) return t;
  }
  return nullptr;
}

// Tells names from forms by the first character alone. A form must be indented with a space, as a
// tab would make the line a new name, and a name is used as the whole line, so a trailing space
// would become part of it. Running this again on the same library would append every form a second
// time.
void TX64_Library::LoadStandardTable() {
  const std::string_view text = kStandardTable;
  TX64_LibMnemonics* current = nullptr;
  TX64_Tokenizer tokenizer;
  // The line buffer and the tokenizer live outside the loop so that they are reused; assign can
  // keep the storage the string already has.
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // Covers a last line without a newline. The position then becomes one past the size, and the
    // loop condition ends the loop.
    if (end == std::string_view::npos) end = text.size();
    line.assign(text.substr(pos, end - pos));
    pos = end + 1;
    // The raw string begins with a newline right after its opening bracket, so the first line is
    // empty. The check also has to precede the look at the first character below.
    if (line.empty()) continue;
    // A name line changes the target for the forms that follow, and a name that appears twice
    // continues its earlier list. Indented lines before the first name have no target and are
    // skipped.
    if (line[0] != ' ') current = FindOrAdd(line);
    else if (current) current->AddTemplate(tokenizer, line);
  }
}

// Gives access to the one catalogue of the process. The reference is not const, so forms added
// through it are seen by all later users.
TX64_Library& X64Library() {
  // A local static is built when control first reaches it, and the language makes other threads
  // wait until that is done. The guarantee covers this construction, not later changes to the
  // library.
  static TX64_Library library = [] {
    // The table is loaded into a local object that is then returned by value. Map entries and back
    // pointers survive a move, as they refer to separately allocated lists and not to the library
    // object.
    TX64_Library lib;
    lib.LoadStandardTable();
    return lib;
  }();
  return library;
}

}  // namespace kvr
