// State machines in their three stored forms, by the selector's low two bits: 0 the binary record
// of map files (own states, shared-state markers, the current state, the variable store and the
// argument value records, read through the script manager's type walk) into an instance of a
// library machine; 1 the state-machine file (structured text or its binary document); 2 the
// embedded form under a node "States", bit 2 appending to a machine that already has a state.
//
// A binary record that reads writes a record that reads back to the same record; one that fails
// raises EReadError and leaves the instance with its shared states only. A file or embedded form
// that reads is written, read and written again: from then on the form reads back to itself (the
// first pass may drop what the text form cannot hold, such as variable names with dots). Used
// files named by the input are served empty by the file layer, so no name reaches the disk.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineArgs.h"
#include "script/runtime/XDMScript.h"

namespace {

using kvr::TXDWSState;
using kvr::TXStateMachine;

// A library machine whose state takes an integer and a string argument, and a shared instance.
struct TFixture {
  TXStateMachine Library;
  TFixture() {
    TXDWSState* s = Library.NewState();
    s->Name = "Count";
    s->SetCodeText("args n: integer; args t: string; n := n + 1; t := t + 'x';");
  }
};
TFixture& Fixture() {
  static TFixture& f = *new TFixture;
  return f;
}

std::string Binary(TXStateMachine& AMachine) {
  kvr::TMemoryStream out;
  AMachine.SaveToStream(&out);
  return std::string(out.View());
}

void CheckBinary(const kvrfuzz::TSplitInput& AIn) {
  auto input = kvrfuzz::InputStream(AIn.Data, AIn.Size);
  TXStateMachine m;
  m.Assign(&Fixture().Library);
  try {
    m.LoadFromStream(input.get());
  } catch (const kvr::EReadError&) {
    // Nothing half-read kept: the shared state only.
    if (m.GetStateCount() != 1 || m.GetVarsCount() != 0 || m.CurrentState()) std::abort();
    return;
  }
  const std::string first = Binary(m);
  TXStateMachine again;
  again.Assign(&Fixture().Library);
  kvr::TStringStream in(first);
  again.LoadFromStream(&in);
  if (in.Position() != in.Size() || Binary(again) != first) std::abort();
}

std::string Text(TXStateMachine& AMachine) {
  kvr::TStringStream out;
  AMachine.SaveToTextStream(out);
  return out.DataString();
}

void CheckFile(const kvrfuzz::TSplitInput& AIn) {
  auto input = kvrfuzz::InputStream(AIn.Data, AIn.Size);
  TXStateMachine m;
  m.LoadFromTextStream(*input);
  std::string text = Text(m);
  for (int pass = 0; pass < 2; ++pass) {
    TXStateMachine again;
    kvr::TStringStream in(text);
    again.LoadFromTextStream(in);
    const std::string next = Text(again);
    if (pass == 1 && next != text) std::abort();
    text = next;
  }
}

std::string Embedded(TXStateMachine& AMachine) {
  kvr::TKVRParserEx doc;
  AMachine.SaveToParserStruct(doc.AddSection(nullptr));
  return doc.SaveToText();
}

void CheckEmbedded(const kvrfuzz::TSplitInput& AIn) {
  kvr::TKVRParserEx doc;
  doc.LoadFromText(std::string_view(reinterpret_cast<const char*>(AIn.Data), AIn.Size));
  TXStateMachine m;
  const bool append = (AIn.Selector & 4) != 0;
  if (append) m.NewState()->Name = "Before";
  m.LoadFromParserStruct(doc.GetCount() > 0 ? doc.GetSection(0) : nullptr, append);
  std::string text = Embedded(m);
  for (int pass = 0; pass < 2; ++pass) {
    kvr::TKVRParserEx again;
    again.LoadFromText(text);
    TXStateMachine m2;
    m2.LoadFromParserStruct(again.GetCount() > 0 ? again.GetSection(0) : nullptr, false);
    const std::string next = Embedded(m2);
    if (pass == 1 && next != text) std::abort();
    text = next;
  }
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TXStateMachine instance;
  instance.Assign(&Fixture().Library);
  instance.ExecuteStateByName("Count");
  TXDWSState* own = instance.NewState();
  own->Name = "Own";
  own->Description = "two\r\nlines";
  own->SetCode({"ConsoleWrite('a');", "  ConsoleWrite('b');"});
  own->Flags = kvr::TXStateFlags::ScenarioRecord | kvr::TXStateFlags::RangeChecking;
  TXDWSState* used = instance.NewState();
  used->Name = "Used";
  used->Flags = kvr::TXStateFlags::UsedFile;
  used->UsedFileName = "states/used.txt";
  used->Modified = false;
  instance.SwitchTo("Own");
  instance.SetValue("gold", "15");
  instance.Variables()->GetParserStruct()->WriteString("note", "v");
  ASeeds.Add("binary", WithSelector(0, Binary(instance)));
  TXStateMachine plain;
  ASeeds.Add("binary-empty", WithSelector(0, Binary(plain)));
  instance.SaveVariables = true;
  ASeeds.Add("file", WithSelector(1, Text(instance)));
  kvr::TKVRParserEx doc;
  instance.SaveToParserStruct(doc.AddSection(nullptr));
  kvr::TMemoryStream binaryDoc;
  doc.SaveToBinaryStream(binaryDoc);
  ASeeds.Add("file-binary-document", WithSelector(1, binaryDoc.View()));
  ASeeds.Add("embedded", WithSelector(2, Embedded(instance)));
  ASeeds.Add("embedded-append", WithSelector(6, Embedded(instance)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Used files named by the input read as empty files; nothing reaches the disk.
  static kvrfuzz::TServedFile& served = *new kvrfuzz::TServedFile("served.txt", nullptr, 0);
  (void)served;
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  switch (in.Selector & 3) {
    case 0: CheckBinary(in); break;
    case 1: CheckFile(in); break;
    default: CheckEmbedded(in); break;
  }
  return 0;
}
