/*
 * Reads and writes the binary forms of collision masks and collision interfaces. Both loaders read
 * through a bounded reader into locals and touch the object only once the whole form has proved
 * present, so a short stream raises EReadError with the old state intact. The order and width of
 * the fields are the format itself: a change in a save method needs the same change in its loader,
 * and for interfaces in the record size that loading and skipping share.
 */
#include "world/grid/XCollisionMask.h"

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"

// ---- Binary forms --------------------------------------------------------------------------------

namespace kvr {

namespace {
constexpr int32_t kMaxMaskSide = 4096;
}

void TXCollisionMask::SaveToStream(TStream* stream) const {
  if (!stream) return;
  stream->WriteValue(FHeight);
  stream->WriteValue(FWidth);
  if (!FItems.empty()) stream->WriteBuffer(FItems.data(), int64_t(FItems.size()));
  const uint8_t reflect = Reflect ? 1 : 0;
  stream->WriteValue(reflect);
}

void TXCollisionMask::LoadFromStream(TStream* stream) {
  if (!stream) return;
  const int64_t origin = stream->Position();
  TKVRBoundedReader head(*stream, 8);
  const int32_t rows = head.I32(), columns = head.I32();
  // The product is taken in 64 bits so that two large counts cannot overflow. The limit is on the
  // cell count, not on each side: 8192 x 2048 gives exactly 16777216 and passes.
  if (head.Failed() || rows < 0 || columns < 0 || int64_t(rows) * columns > int64_t(kMaxMaskSide) * kMaxMaskSide) {
    stream->SetPosition(origin);
    throw EReadError("Stream read error (collision mask size)");
  }
  head.SeekStreamToCursor();
  const int64_t bytes = int64_t(rows) * columns;
  // One byte more than the cells, for the reflect flag: a 2 x 3 mask reads 7 bytes here, after the
  // 8 of the head.
  TKVRBoundedReader body(*stream, bytes + 1);
  std::string_view items = body.Bytes(size_t(bytes));
  const uint8_t reflect = body.U8();
  if (body.Failed()) {
    stream->SetPosition(origin);
    throw EReadError("Stream read error (collision mask items)");
  }
  body.SeekStreamToCursor();
  SetSize(rows, columns);
  // A side may be huge when the other is 0: walk the rows only when there are items.
  if (bytes > 0)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) SetItem(r, c, uint8_t(items[size_t(r) * columns + c]));
  Reflect = reflect != 0;
}

void TXCollisionInterface::SaveToStream(TStream* stream) const {
  if (!stream) return;
  stream->WriteValue(Rotate);
  stream->WriteValue(ScaleFactor);
  stream->WriteValue(FPriority);
  // Each flag takes a whole byte of 0 or 1, while the three test options go out as their raw
  // values. NullPriority is not part of the form, so loading leaves it as it was.
  const uint8_t bytes[11] = {
      uint8_t((TransformMaskOptions & tmoScale) != 0), uint8_t((TransformMaskOptions & tmoRotate) != 0),
      uint8_t((TransformMaskOptions & tmoIntervalRotate) != 0), uint8_t((LayerOptions & cloTerrain) != 0),
      uint8_t((LayerOptions & cloWater) != 0),  uint8_t((LayerOptions & cloSky) != 0),
      uint8_t((Options & coTest) != 0),         uint8_t((Options & coWrite) != 0),
      TestTypeOption,                           TestPriorityOption,
      TestUnitOption};
  stream->WriteBuffer(bytes, sizeof bytes);
}

namespace {
// The interface's binary form: rotation, scale and priority, then 11 option bytes.
constexpr int64_t cInterfaceFormBytes = 3 * 4 + 11;
constexpr std::string_view cInterfaceFormContext = "collision interface";
}  // namespace

void TXCollisionInterface::SkipRecord(TStream& stream) {
  TKVRBoundedReader r(stream, cInterfaceFormBytes);
  r.Skip(cInterfaceFormBytes);
  r.Check(cInterfaceFormContext);
  r.SeekStreamToCursor();
}

void TXCollisionInterface::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRBoundedReader r(*stream, cInterfaceFormBytes);
  const int32_t rotate = r.I32();
  const float scale = r.Single();
  const int32_t priority = r.I32();
  uint8_t b[11];
  r.Bytes(b, sizeof b);
  r.Check(cInterfaceFormContext);
  r.SeekStreamToCursor();
  Rotate = rotate;
  ScaleFactor = scale;
  // Goes through the setter because a standing interface's priority may change only under the grid
  // lock.
  SetPriority(priority);
  // Any nonzero byte sets its flag: bytes 1, 0, 1 from index 0 give tmoScale | tmoIntervalRotate,
  // which is 5.
  auto bits = [&](int first, uint8_t m0, uint8_t m1, uint8_t m2) {
    return uint8_t((b[first] ? m0 : 0) | (b[first + 1] ? m1 : 0) | (b[first + 2] ? m2 : 0));
  };
  TransformMaskOptions = bits(0, tmoScale, tmoRotate, tmoIntervalRotate);
  LayerOptions = bits(3, cloTerrain, cloWater, cloSky);
  Options = uint8_t((b[6] ? coTest : 0) | (b[7] ? coWrite : 0));
  TestTypeOption = b[8];
  TestPriorityOption = b[9];
  TestUnitOption = b[10];
}

}  // namespace kvr
