// The terrain section of a map file, read by the terrain object (selector bit 0: the old tile
// form). A section that reads is classified into cliff and water proxies, writes back to the bytes
// it was read from (current form) and reads again to the same bytes; a damaged one raises with the
// stream where it was. The ground queries, a ray cast and a paint stroke then run over the map.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlRandom.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "tests/terrain/TerrainWorld.h"

namespace {

// A terrain with one terrain set entry under a plain parent.
using TWorld = kvr::test::TTerrainWorld;

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  const struct {
    int32_t Width, Height;
  } sizes[] = {{0, 0}, {2, 2}, {8, 8}, {9, 4}};
  kvr::SetRandSeed(11);
  for (const auto& s : sizes) {
    TWorld w;
    w.Terrain.SetSize(s.Width, s.Height);
    w.Terrain.GenerateRelief();
    kvr::TXTerrainPaintBrush brush;
    brush.cliffbrush = 0;
    brush.level = 1;
    brush.size = 1;
    w.Terrain.PaintTerrain(brush, true, 0, 0);
    brush.ramp = true;
    w.Terrain.PaintTerrain(brush, true, 1, 0);
    brush.ramp = false;
    brush.waterbrush = 0;
    brush.level = -1;
    brush.cliffapply = 0;
    w.Terrain.PaintTerrain(brush, true, -1, 1);
    kvr::TMemoryStream m;
    w.Terrain.SaveToStream(m);
    ASeeds.Add(std::to_string(s.Width) + "x" + std::to_string(s.Height), WithSelector(0, m.View()));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  const bool oldForm = (in.Selector & 1) != 0;
  auto input = kvrfuzz::InputStream(in.Data, in.Size);
  TWorld w;
  try {
    w.Terrain.LoadFromStream(*input, oldForm);
  } catch (const kvr::EReadError&) {
    if (input->Position() != 0) std::abort();  // a failed read leaves the stream where it was
    if (w.Terrain.Width() != 0 || w.Parent.GetCount() != 0) std::abort();
    return 0;
  }
  const int64_t used = input->Position();
  kvr::TMemoryStream out;
  w.Terrain.SaveToStream(out);
  if (!oldForm) {
    if (out.Size() != used) std::abort();
    TWorld again;
    out.SetPosition(0);
    again.Terrain.LoadFromStream(out, false);
    kvr::TMemoryStream twice;
    again.Terrain.SaveToStream(twice);
    if (twice.View() != out.View()) std::abort();
  }
  const float W = float(w.Terrain.Width()), H = float(w.Terrain.Height());
  for (int i = 0; i < 16; ++i) {
    const float x = (float(i % 4) / 3.0f - 0.5f) * (W + 2), y = (float(i / 4) / 3.0f - 0.5f) * (H + 2);
    (void)w.Terrain.GetInterpolatedHeight(x, y);
    (void)w.Terrain.GetHeightAt(x, y);
    (void)w.Terrain.GetRampHeightAt(x, y);
    (void)w.Terrain.SampleGroundOrWaterHeight(0, x, 0, y);
    kvr::TAffineVector n;
    w.Terrain.GetNormalAt(n, x, y);
  }
  kvr::TVector4f hit{};
  (void)w.Terrain.RayCastIntersect({0.3f, 40, 0.2f, 1}, {0.2f, -1, 0.1f, 0}, &hit, nullptr);
  if (w.Terrain.Width() <= 48 && w.Terrain.Height() <= 48) {
    kvr::SetRandSeed(1);
    kvr::TXTerrainPaintBrush brush;
    brush.cliffbrush = int8_t(in.Selector >> 1 & 3);
    brush.level = int8_t(in.Selector >> 3 & 3);
    brush.ramp = (in.Selector & 0x20) != 0;
    w.Terrain.PaintTerrain(brush, true, 0.4f, -0.6f);
  }
  return 0;
}
