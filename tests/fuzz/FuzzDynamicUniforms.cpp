// The binary form of the dynamic uniform list; what reads back is written and read again.
#include "FuzzSupport.h"
#include "core/rtl/RtlStream.h"
#include "models/XDynamicUniforms.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXDynamicUniforms list;
  for (int i = 0; i < 2; ++i) {
    kvr::TXDynamicUniform* u = list.AddUniform();
    u->UniformIndex = 4 + i;
    u->SetValue4({1.0f * i, 0.5f, 0.25f, 1});
  }
  kvr::TMemoryStream out;
  list.SaveToStream(out);
  ASeeds.Add("two", out.View());
  kvr::TXDynamicUniforms empty;
  kvr::TMemoryStream none;
  empty.SaveToStream(none);
  ASeeds.Add("empty", none.View());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvr::TXDynamicUniforms list;
  std::unique_ptr<kvr::TMemoryStream> in = kvrfuzz::InputStream(AData, ASize);
  try {
    list.LoadFromStream(*in);
  } catch (const std::exception&) {
    if (list.Count() != 0) __builtin_trap();  // a damaged list keeps nothing
    return 0;
  }
  kvr::TMemoryStream out;
  list.SaveToStream(out);
  out.SetPosition(0);
  kvr::TXDynamicUniforms again;
  again.LoadFromStream(out);
  if (!again.SameLayout(list)) __builtin_trap();
  return 0;
}
