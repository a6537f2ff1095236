// The water kinds file, served through the file layer so that the material library and program
// names it holds never reach the disk (selector 0), and the water manager's kind index stream
// (selector 1). The kinds read are written and read again to as many kinds.
#include <string>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "models/XDynamicUniforms.h"
#include "terrain/water/XWater.h"
#include "terrain/water/XWaterShader.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXWaterManager manager;
  kvr::TXWaterCollection& c = manager.Collection();
  kvr::TXWaterItem& lake = *c.Add();
  lake.Name = "Lake";
  lake.CustomUniforms().AddUniform()->UniformIndex = 1;
  lake.ShaderUniforms().SetFlag(kvr::wstTime, false);
  lake.BlendingMode = kvr::bmAdditive;
  c.Add()->Name = "Sea";
  c.MaterialLibraryFileName = "water\\materials.txt";
  c.VertexProgramFileName = "water.vp";
  c.FragmentProgramFileName = "water.fp";
  c.DefaultWaterIndex = 1;
  c.Tag = 300;
  kvr::TKVRParserEx doc;
  c.SaveToDocumentSection(doc.AddSection(nullptr));
  ASeeds.Add("kinds", WithSelector(0, doc.SaveToText()));
  manager.SelectWaterByIndex(1);
  kvr::TMemoryStream index;
  manager.SaveToStream(&index);
  ASeeds.Add("index", WithSelector(1, index.View()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  kvr::TXWaterManager manager;
  if (in.Selector % 2 == 1) {
    manager.Collection().Add();
    manager.Collection().Add();
    auto stream = kvrfuzz::InputStream(in.Data, in.Size);
    try {
      manager.LoadFromStream(stream.get());
    } catch (const kvr::EReadError&) {
    }
    if (manager.GetCurrentIndex() < -1 || manager.GetCurrentIndex() > 1) __builtin_trap();
    return 0;
  }
  {
    kvrfuzz::TServedFile file("waters.txt", in.Data, in.Size);
    manager.LoadFromFile("waters.txt");
  }
  kvr::TKVRParserEx doc;
  manager.Collection().SaveToDocumentSection(doc.AddSection(nullptr));
  // The library name is cleared so that the copy reads nothing from the disk.
  kvr::TKVRParserEx again;
  if (!again.LoadFromText(doc.SaveToText()) || again.GetCount() != 1) __builtin_trap();
  again.GetSection(0)->WriteString("MaterialLibraryFileName", "");
  kvr::TXWaterCollection copy;
  copy.LoadFromDocumentSection(again.GetSection(0));
  if (copy.Count() != manager.Collection().Count()) __builtin_trap();
  return 0;
}
