// The variable store in its binary form (selector bit 0 clear) and its line form (bit 0 set, bit 1
// appends to a store that already holds a variable). A binary input that reads writes a form that
// reads back to the same variables, kinds and attachment; a failed read leaves the store empty.
// Lines that read write, quoted, lines that read back to the same variables unless a name holds a
// double quote (the writer does not quote names).
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "script/logic/XStateMachineStack.h"

namespace {

using kvr::TXStateMachineStack;

void BuildSeedStack(TXStateMachineStack& AStack) {
  AStack.SetValue("title", "Hello");
  AStack.SetValue("multi", "one\r\ntwo");
  AStack.SetValue("quote", "say \"hi\" @home");
  AStack.SetValue("expr", "a=b");
  AStack.AddValue("", "nameless");
  AStack.SetValue("empty", "");
  AStack.SetKind(1, 1);
}

// Names, values and kinds, and the attachment's binary form (none and an empty one alike).
std::string Dump(TXStateMachineStack& AStack) {
  std::string r;
  for (const kvr::TXStateMachineStackItem& it : AStack.Items())
    r += std::to_string(it.Name.size()) + ":" + it.Name + std::to_string(it.Value.size()) + ":" + it.Value +
         char(it.Kind);
  if (const kvr::TKVRParserStruct* a = AStack.ParserStruct(); a && a->GetCount() > 0) {
    kvr::TMemoryStream m;
    a->SaveToBinaryStream(m);
    r += "|" + std::string(m.View());
  }
  return r;
}

void CheckBinary(const kvrfuzz::TSplitInput& AIn) {
  auto input = kvrfuzz::InputStream(AIn.Data, AIn.Size);
  TXStateMachineStack s;
  s.SetValue("old", "x");
  try {
    s.LoadFromStream(*input);
  } catch (const kvr::EReadError&) {
    if (s.GetCount() != 0 || s.ParserStruct()) std::abort();  // nothing half-read kept
    return;
  }
  kvr::TMemoryStream out;
  s.SaveToStream(out);
  out.SetPosition(0);
  TXStateMachineStack again;
  again.LoadFromStream(out);
  if (out.Position() != out.Size() || Dump(again) != Dump(s)) std::abort();
}

void CheckLines(const kvrfuzz::TSplitInput& AIn) {
  auto input = kvrfuzz::InputStream(AIn.Data, AIn.Size);
  TXStateMachineStack s;
  const bool append = (AIn.Selector & 2) != 0;
  if (append) s.SetValue("old", "x");
  s.LoadFromLines(*input, append);
  if (input->Position() != input->Size()) std::abort();
  for (const kvr::TXStateMachineStackItem& it : s.Items())
    if (it.Name.find('"') != std::string::npos) return;
  kvr::TMemoryStream out;
  s.SaveToLines(out, true);
  out.SetPosition(0);
  TXStateMachineStack again;
  again.LoadFromLines(out, false);
  if (Dump(again) != Dump(s)) std::abort();
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TXStateMachineStack s;
  kvr::TMemoryStream empty;
  s.SaveToStream(empty);
  ASeeds.Add("binary-empty", WithSelector(0, empty.View()));
  BuildSeedStack(s);
  kvr::TMemoryStream plain;
  s.SaveToStream(plain);
  ASeeds.Add("binary", WithSelector(0, plain.View()));
  s.GetParserStruct()->WriteString("node", "v");
  s.GetParserStruct()->ForceChild("child")->WriteString("deep", "w");
  kvr::TMemoryStream attached;
  s.SaveToStream(attached);
  ASeeds.Add("binary-attachment", WithSelector(0, attached.View()));
  for (bool quote : {false, true}) {
    kvr::TMemoryStream lines;
    s.SaveToLines(lines, quote);
    ASeeds.Add(quote ? "lines-quoted" : "lines", WithSelector(1, lines.View()));
    ASeeds.Add(quote ? "lines-quoted-append" : "lines-append", WithSelector(3, lines.View()));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  if (in.Selector & 1) CheckLines(in);
  else CheckBinary(in);
  return 0;
}
