// Collision masks and collision interfaces of the world grid, as maps store them: a mask record
// followed by an interface record. What loads must save and load back the same, and is then laid
// on a small grid the way a game object stands: its footprint (scaled and turned by the loaded
// options) is tested against cells, registered and removed again.
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"

namespace {

constexpr int32_t kGridSide = 24;

bool SameInterface(const kvr::TXCollisionInterface& A, const kvr::TXCollisionInterface& B) {
  return A.Rotate == B.Rotate && std::memcmp(&A.ScaleFactor, &B.ScaleFactor, sizeof(float)) == 0 &&
         A.Priority() == B.Priority() && A.TransformMaskOptions == B.TransformMaskOptions &&
         A.LayerOptions == B.LayerOptions && A.Options == B.Options && A.TestTypeOption == B.TestTypeOption &&
         A.TestPriorityOption == B.TestPriorityOption && A.TestUnitOption == B.TestUnitOption;
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  struct TSeed {
    int32_t Rows, Columns;
    uint8_t Transform;
    int32_t Rotate;
    float Scale;
    uint8_t TestPriority;
  };
  const TSeed seeds[] = {
      {1, 1, 0, 0, 1.0f, kvr::ctpoLequal},
      {1, 3, kvr::tmoRotate, 90, 1.0f, kvr::ctpoGreater},
      {3, 2, kvr::tmoScale | kvr::tmoRotate, 37, 2.5f, kvr::ctpoNotEqual},
      {5, 5, kvr::tmoScale | kvr::tmoIntervalRotate, 200, 0.5f, kvr::ctpoAlways},
  };
  int k = 0;
  for (const TSeed& s : seeds) {
    kvr::TXCollisionMask mask(s.Rows, s.Columns);
    for (int32_t r = 0; r < s.Rows; ++r)
      for (int32_t c = 0; c < s.Columns; ++c) mask.SetItem(r, c, uint8_t((r + c) % 3));
    mask.Reflect = k % 2 == 0;
    kvr::TXCollisionInterface intf;
    intf.TransformMaskOptions = s.Transform;
    intf.Rotate = s.Rotate;
    intf.ScaleFactor = s.Scale;
    intf.SetPriority(10 * k);
    intf.Options = kvr::coTest | kvr::coWrite;
    intf.TestTypeOption = kvr::cttoPriority;
    intf.TestPriorityOption = s.TestPriority;
    kvr::TMemoryStream stream;
    mask.SaveToStream(&stream);
    intf.SaveToStream(&stream);
    ASeeds.Add("mask" + std::to_string(k++), stream);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  auto input = kvrfuzz::InputStream(AData, ASize);
  kvr::TXCollisionMask mask(0, 0);
  kvr::TXCollisionInterface intf;
  try {
    mask.LoadFromStream(input.get());
    intf.LoadFromStream(input.get());
  } catch (const kvr::EReadError&) {
    return 0;
  }

  kvr::TMemoryStream saved;
  mask.SaveToStream(&saved);
  intf.SaveToStream(&saved);
  saved.SetPosition(0);
  kvr::TXCollisionMask maskAgain(0, 0);
  kvr::TXCollisionInterface intfAgain;
  maskAgain.LoadFromStream(&saved);
  intfAgain.LoadFromStream(&saved);
  if (!(maskAgain == mask) || !SameInterface(intfAgain, intf)) std::abort();

  // One grid for the process: a grid starts its path worker thread, which takes longer than the rest.
  static kvr::TXWorld& world = *[] {
    auto* w = new kvr::TXWorld(kGridSide, kGridSide);
    for (int32_t r = 0; r < kGridSide; ++r)
      for (int32_t c = 0; c < kGridSide; ++c) w->SetCellCode(r, c, (r * 7 + c * 3) % 4);
    return w;
  }();
  intf.SetWorld(&world);
  intf.SetMask(&mask);
  for (int32_t at = -2; at < kGridSide + 2; at += 5) {
    (void)intf.TestMaskAtCell(at, kGridSide - 1 - at);
    (void)intf.IsCellFree(at, at);
  }
  intf.Stand(kGridSide / 2, kGridSide / 3);
  (void)intf.TestMaskAtCell(kGridSide / 2, kGridSide / 3);
  intf.Unstand();
  intf.SetMask(nullptr);
  intf.SetWorld(nullptr);
  return 0;
}
