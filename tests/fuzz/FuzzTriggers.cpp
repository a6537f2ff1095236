// The trigger manager in its binary form (selector bit 0 clear) and its text form (bit 0 set). A
// binary input that reads writes a form that reads back to the same bytes; a failed read raises
// EReadError and leaves the manager empty. A text input reads without fault, and what it read
// survives a trip through the text form.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XTrigger.h"

namespace {

using kvr::TXTrigger;
using kvr::TXTriggerEvent;
using kvr::TXTriggerManager;

void BuildSeedManager(TXTriggerManager& AManager) {
  TXTrigger* gate = AManager.AddTrigger();
  gate->TriggerName = "Gate";
  gate->TriggerDescription = "opens the gate";
  gate->FreeEventOnEnd = true;
  kvr::TXDWSState* open = gate->StateMachine().NewState();
  open->Name = "Open";
  open->SetCodeText("var i: Integer;\r\nbegin\r\n  i := 1;\r\nend.");
  gate->StateMachine().NewState()->Name = "Close";
  gate->StateMachine().SwitchTo("Close");
  gate->StateMachine().SetValue("count", "3");
  const struct {
    kvr::TXTriggerEventType type;
    double start, end, period;
    const char* state;
  } events[] = {{kvr::tetOneShot, 1, 0, 0, "Open"}, {kvr::tetContinuous, 2, 3, 0, "Close"},
                {kvr::tetPeriodic, 0, 0, 250, "Open"}};
  for (const auto& e : events) {
    TXTriggerEvent* item = gate->TriggerEvents().Add();
    item->EventType = e.type;
    item->StartTime = e.start;
    item->EndTime = e.end;
    item->Period = e.period;
    item->OnEventState = e.state;
    item->Enabled = true;
  }
  TXTrigger* idle = AManager.AddTrigger();
  idle->Enabled = false;
  AManager.SetEnabled(true);
}

std::string Binary(TXTriggerManager& AManager) {
  kvr::TMemoryStream out;
  AManager.SaveToStream(&out);
  return std::string(out.View());
}

void CheckBinary(const kvrfuzz::TSplitInput& AIn) {
  auto input = kvrfuzz::InputStream(AIn.Data, AIn.Size);
  TXTriggerManager m(nullptr, nullptr);
  m.AddTrigger();
  try {
    m.LoadFromStream(input.get());
  } catch (const kvr::EReadError&) {
    if (m.GetCount() != 0) std::abort();  // nothing half-read kept
    return;
  }
  const std::string saved = Binary(m);
  kvr::TStringStream again(saved);
  TXTriggerManager read(nullptr, nullptr);
  read.LoadFromStream(&again);
  if (again.Position() != again.Size() || Binary(read) != saved) std::abort();
}

void CheckText(const kvrfuzz::TSplitInput& AIn) {
  kvr::TKVRParserEx doc;
  doc.LoadFromText(std::string_view(reinterpret_cast<const char*>(AIn.Data), AIn.Size));
  TXTriggerManager m(nullptr, nullptr);
  m.FromParserStruct(doc.GetCount() > 0 ? doc.GetSection(0) : nullptr);
  kvr::TKVRParserEx written;
  m.ToParserStruct(written.AddSection(nullptr));
  TXTriggerManager read(nullptr, nullptr);
  read.FromParserStruct(written.GetSection(0));
  if (read.GetCount() != m.GetCount() || read.Enabled() != m.Enabled()) std::abort();
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TXTriggerManager empty(nullptr, nullptr);
  ASeeds.Add("binary-empty", WithSelector(0, Binary(empty)));
  TXTriggerManager m(nullptr, nullptr);
  BuildSeedManager(m);
  ASeeds.Add("binary", WithSelector(0, Binary(m)));
  kvr::TKVRParserEx doc;
  m.ToParserStruct(doc.AddSection(nullptr));
  ASeeds.Add("text", WithSelector(1, doc.SaveToText()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  // Names of used files in the input are served as empty files, never read from the disk.
  const kvrfuzz::TServedFile served("none", nullptr, 0);
  if (in.Selector & 1) CheckText(in);
  else CheckBinary(in);
  return 0;
}
