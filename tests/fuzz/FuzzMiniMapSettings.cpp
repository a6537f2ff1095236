// The minimap's settings file (structured text, every section applied): loaded into a minimap,
// its markers made from the definitions read, placed and stepped, then saved again.
#include "FuzzSupport.h"
#include "core/rtl/RtlStream.h"
#include "gui/hud/XMiniMap.h"
#include "render/scene/KVRMisc.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXMiniMap map;
  map.Width = 180;
  map.HAlign = kvr::halRight;
  map.VAlign = kvr::valTop;
  map.SetVisible(true);
  for (const char* name : {"unit", "castle"}) {
    kvr::TXMMPrimitiveItem* item = map.MMPrimitives().AddItem();
    item->Name = name;
    item->RightBottom = {0.5f, 0.25f};
    item->NoZoom = true;
  }
  kvr::TMemoryStream s;
  map.SaveToStream(s);
  ASeeds.Add("settings", s);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvr::TXMiniMap map;
  auto input = kvrfuzz::InputStream(AData, ASize);
  map.LoadFromStream(*input);
  for (int32_t i = 0; i < map.MMPrimitives().Count() && i < 64; ++i)
    if (kvr::TXPrimitive* m = map.CreatePrimitive(map.MMPrimitives().GetItem(i)->Name)) {
      m->SetPosition(float(i), -float(i));
      m->StartBlink(3, 0.1f);
    }
  map.SetMapSize(64, 64);
  (void)map.ScreenToMapX(float(map.Width));
  (void)map.ScreenToMapY(float(map.Height));
  map.DoProgress(kvr::TKVRProgressTimes{0.2, 0.2});
  kvr::TMemoryStream out;
  map.SaveToStream(out);
  return 0;
}
