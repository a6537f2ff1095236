// The kvm reader, seeded by the kvm writer.
#include "../models/ModelFixtures.h"
#include "FuzzModelFormats.h"

// Morph models with and without colours are saved as kvm to seed the reader, which gets each input
// through the shared model-format routine.
void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  for (bool colors : {false, true}) {
    kvrfuzz::TFuzzMesh mesh;
    mesh.Step = colors ? 2 : 1;
    kvr::test::BuildMorphModel(mesh, 3, colors);
    kvr::TMemoryStream out;
    mesh.SaveToStream("model.kvm", &out);
    // The reader turns selectors 0 and 1 into frame steps 1 and 2, matching mesh.Step above.
    ASeeds.Add(colors ? "colours" : "plain", WithSelector(colors ? 1 : 0, out.View()));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::FuzzModelFormat("model.kvm", AData, ASize);
  return 0;
}
