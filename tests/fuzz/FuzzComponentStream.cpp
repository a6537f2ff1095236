// The component stream: published properties of scene objects and of the material library read
// back with TReader (behaviour collections streamed by class name, nested binary properties), and
// the raw walk over tagged values. The first byte picks the reading object.
#include <functional>
#include <vector>

#include "FuzzSupport.h"
#include "core/rtl/RtlComponentStream.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"

namespace {

using namespace kvr;

// A behaviour class of this program, so stored collections have an item class to name.
class TFuzzBehaviour : public TKVRBehaviour {
public:
  using TKVRBehaviour::TKVRBehaviour;
};

const bool GRegistered = (RegisterKVRCollectionItemClass(KVRItemClassOf<TFuzzBehaviour>()), true);

template <class T>
std::unique_ptr<TPersistent> Make() {
  return std::make_unique<T>();
}
const std::vector<std::unique_ptr<TPersistent> (*)()> GKinds = {
    Make<TKVRBaseSceneObject>, Make<TKVRDummyCube>, Make<TKVRPlane>,  Make<TKVRCube>,
    Make<TKVRSphere>,          Make<TKVRLines>,     Make<TKVRSprite>, Make<TKVRCamera>,
    Make<TKVRLightSource>,     Make<TKVRMaterialLibrary>,
};

std::string Stored(TPersistent& AObject) {
  TMemoryStream stream;
  {
    TWriter writer(stream);
    writer.WriteProperties(AObject);
  }
  return std::string(stream.View());
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  for (size_t k = 0; k < GKinds.size(); ++k) {
    std::unique_ptr<TPersistent> object = GKinds[k]();
    if (auto* scene = dynamic_cast<TKVRBaseSceneObject*>(object.get())) {
      scene->SetName("object" + std::to_string(k));
      scene->SetTag(static_cast<int>(k) * 1000 - 3);
      scene->SetVisible(k % 2 == 0);
      scene->Position()->SetPoint(1.5f, -2, 1e6f);
      scene->Behaviours()->AddItem(KVRItemClassOf<TFuzzBehaviour>())->SetName("walk");
    }
    if (auto* lines = dynamic_cast<TKVRLines*>(object.get())) {
      lines->AddNode(0, 0, 0);
      lines->AddNode(1, 2, 3);
    }
    if (auto* library = dynamic_cast<TKVRMaterialLibrary*>(object.get())) {
      library->SetTexturePaths("textures;more\\");
      library->AddTextureMaterial("stone", "");
      library->AddTextureMaterial("grass", "");
    }
    ASeeds.Add("kind" + std::to_string(k), WithSelector(static_cast<uint8_t>(k), Stored(*object)));
    ASeeds.Add("raw" + std::to_string(k), WithSelector(0xFF, Stored(*object)));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  auto stream = kvrfuzz::InputStream(in.Data, in.Size);
  try {
    if (in.Selector < GKinds.size()) {
      std::unique_ptr<TPersistent> object = GKinds[in.Selector]();
      TReader reader(*stream);
      reader.ReadProperties(*object);
      (void)Stored(*object);
    } else {
      TReader reader(*stream);
      for (int i = 0; i < 4096 && reader.Position() < static_cast<int64_t>(in.Size); ++i) reader.SkipValue();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
