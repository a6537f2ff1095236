// The terrain stream of a map's terrain section, in the current form (selector bit 0 clear) or the
// old one with 5-byte tile records. A stream that reads writes back the bytes it was read from
// (current form) and reads again to the same grid; then the bounds, the cliff set queries and a
// level brush run over what was read.
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlRandom.h"
#include "terrain/XTerrainData.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  const struct {
    int32_t Width, Height;
  } sizes[] = {{0, 0}, {1, 1}, {2, 3}, {8, 8}, {9, 4}};
  kvr::SetRandSeed(7);
  for (const auto& s : sizes) {
    kvr::TXTerrainData d;
    d.Resize(s.Width, s.Height);
    d.GenerateRandomHeights();
    kvr::TXTerrainEditOp op;
    op.X = s.Width;
    op.Y = s.Height;
    op.Kind = 1;
    op.Radius = 1;
    op.Value = 2;
    d.RaiseLevelArea(op);
    op.Kind = 2;
    op.LevelMode = 0;
    op.GroundLevel = -1;
    op.Value = 0;
    d.PaintWater(op);
    kvr::TMemoryStream m;
    d.WriteToStream(m);
    const std::string name = std::to_string(s.Width) + "x" + std::to_string(s.Height);
    ASeeds.Add(name, WithSelector(0, m.View()));
    // The old form of the same grid: 5 tile bytes per cell.
    std::string old(m.View().substr(0, 8 + size_t(s.Width + 1) * size_t(s.Height + 1) * 4));
    for (int32_t r = 0; r < s.Width; ++r)
      for (int32_t c = 0; c < s.Height; ++c) {
        const kvr::TXTileRecord t = d.GetTile(r, c);
        const kvr::TXCornerRecord k = d.GetCorners(r, c);
        old.append(reinterpret_cast<const char*>(&t), 5);
        old.append(reinterpret_cast<const char*>(&k), sizeof k);
      }
    ASeeds.Add(name + "-old", WithSelector(1, old));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  const bool oldForm = (in.Selector & 1) != 0;
  auto input = kvrfuzz::InputStream(in.Data, in.Size);
  kvr::TXTerrainData d;
  try {
    d.ReadFromStream(*input, oldForm);
  } catch (const kvr::EReadError&) {
    if (input->Position() != 0) std::abort();  // a failed read leaves the stream where it was
    return 0;
  }
  const int64_t used = input->Position();
  kvr::TMemoryStream out;
  d.WriteToStream(out);
  // Written bytes equal the input's, except the Changed bytes, which the writer stores as 0.
  if (!oldForm) {
    if (out.Size() != used) std::abort();
    kvr::TXTerrainData again;
    out.SetPosition(0);
    again.ReadFromStream(out, false);
    kvr::TMemoryStream twice;
    again.WriteToStream(twice);
    if (twice.View() != out.View()) std::abort();
  }
  (void)d.GetMinHeight();
  (void)d.GetMaxHeight();
  for (int32_t r = -1; r <= d.Width() && r < 40; ++r)
    for (int32_t c = -1; c <= d.Height() && c < 40; ++c) {
      (void)d.GetCliffSetIndex(r, c);
      (void)d.EffectiveHeight(r, c);
    }
  if (d.Width() <= 64 && d.Height() <= 64) {
    kvr::SetRandSeed(1);
    kvr::TXTerrainEditOp op;
    op.X = d.Width();
    op.Y = d.Height();
    op.Kind = 1;
    op.Radius = 2;
    op.Value = int8_t(in.Selector >> 1);
    d.RaiseLevelArea(op);
    (void)d.ShoreUp(op.X, op.Y, 0);
  }
  return 0;
}
