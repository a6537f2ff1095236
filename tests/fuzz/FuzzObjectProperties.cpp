// Object-class properties as maps and property files bring them. The first byte picks the input's
// form: below the slot count, the binary form of that slot's kind (what loads must save and load
// back to the same bytes); otherwise a property document in either of its forms, loaded into a set
// and saved again.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStringList.h"
#include "script/logic/XStateMachine.h"
#include "world/objects/XProperty.h"

namespace {

std::string Bytes(kvr::TXBaseProperty& AProperty) {
  kvr::TMemoryStream s;
  AProperty.SaveToStream(&s);
  return std::string(s.View());
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXProperties set;
  set.MainProperty()->BaseName = "Knight";
  set.StringProperty()->Classification().Add("Unit");
  kvr::TXCollisionMask mask(2, 3);
  mask.SetItem(1, 2, 1);
  set.CollisionMaskProperty()->SetMask(&mask);
  set.CollisionMaskProperty()->TestBaseNameUnitList().Add("Wall");
  set.ActorProperty()->SetMeshUseable(2, true);
  set.MaterialProperty()->AddMesh()->UseableMaterials().Add("Bark");
  set.StateMachineProperty()->StateMachine()->NewState()->Name = "Init";
  set.StateMachineProperty()->InLoadStateName = "Init";
  for (int32_t i = 0; i < kvr::cPropertySlotCount; ++i)
    if (kvr::TXBaseProperty* p = set.GetProperty(i)) {
      p->Enabled = i % 2 == 0;
      ASeeds.Add("slot" + std::to_string(i), std::string(1, char(i)) + Bytes(*p));
    }
  kvr::TMemoryStream doc;
  set.SaveToStream(&doc);
  ASeeds.Add("document", std::string(1, char(kvr::cPropertySlotCount)) + std::string(doc.View()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  auto input = kvrfuzz::InputStream(AData + 1, ASize - 1);
  kvr::TXProperties set;
  if (AData[0] < kvr::cPropertySlotCount) {
    kvr::TXBaseProperty* p = set.GetProperty(AData[0]);
    if (!p) return 0;
    try {
      p->LoadFromStream(input.get());
    } catch (const kvr::EReadError&) {
      return 0;
    }
    const std::string saved = Bytes(*p);
    kvr::TXProperties again;
    kvr::TMemoryStream s;
    s.Write(saved.data(), int64_t(saved.size()));
    s.SetPosition(0);
    kvr::TXBaseProperty* q = again.GetProperty(AData[0]);
    q->LoadFromStream(&s);
    if (Bytes(*q) != saved) std::abort();
    return 0;
  }
  try {
    set.LoadFromStream(input.get());
  } catch (const kvr::EReadError&) {
    return 0;
  }
  kvr::TMemoryStream saved;
  set.SaveToStream(&saved);
  saved.SetPosition(0);
  kvr::TXProperties again;
  again.LoadFromStream(&saved);
  return 0;
}
