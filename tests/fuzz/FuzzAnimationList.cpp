// The AAF animation list reader; what reads back is written and read again.
#include "FuzzSupport.h"
#include "core/rtl/RtlStream.h"
#include "models/XBaseActor.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXAnimations list;
  kvr::TXAnimation* a = list.Add();
  a->SetName("run");
  a->SetEndFrame(10);
  kvr::TXAnimation* b = list.Add();
  b->SetName("idle");
  b->SetStartFrame(11);
  b->SetEndFrame(20);
  b->AAGroup = 2;
  kvr::TMemoryStream out;
  list.SaveToStream(out);
  ASeeds.Add("list", out.View());
  // One line with a name and two numbers and nothing after them, so the reader also meets an entry
  // that names no group.
  ASeeds.Add("no_group", std::string("AAF\n1\n\"walk\",0,10\n"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvr::TXAnimations list;
  std::unique_ptr<kvr::TMemoryStream> in = kvrfuzz::InputStream(AData, ASize);
  // A failed read does not end the run: whatever entries the list holds by then are still
  // displayed, saved and read again below.
  try {
    list.LoadFromStream(*in);
  } catch (const std::exception&) {
  }
  for (int i = 0; i < list.Count(); ++i) (void)list.GetItem(i)->DisplayText();
  kvr::TMemoryStream out;
  try {
    list.SaveToStream(out);
  } catch (const std::exception&) {
    return 0;  // a name the format cannot hold
  }
  out.SetPosition(0);
  kvr::TXAnimations again;
  // No try here: the list has just written these bytes itself, so an exception on reading them
  // back must escape and end the run as a failure.
  again.LoadFromStream(out);
  if (again.Count() != list.Count()) __builtin_trap();
  for (int i = 0; i < list.Count(); ++i)
    if (again.GetItem(i)->AsString() != list.GetItem(i)->AsString()) __builtin_trap();
  return 0;
}
