// OBJ files and their MTL files. The first byte picks what the input is: 0 an OBJ file (read,
// then written back by the OBJ writer), 1 an MTL file that a fixed OBJ file names for its
// materials. Seeds from the OBJ writer and by hand.
#include <string>

#include "FuzzModels.h"
#include "models/KVRFileObj.h"

namespace {

const char* const GModel =
    "mtllib fuzz.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n"
    "usemtl a\ng one\nf 1/1/1 2/2 3//1 4\nusemtl b\nf -1 -2 -3\nt 1 2 3 4\nq 1 2\n";

void WriteBack(kvr::TKVRBaseMesh& AMesh) {
  kvr::TStringStream out;
  AMesh.SaveToStream("fuzz.obj", &out);
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  ASeeds.Add("model", WithSelector(0, GModel));
  // What the writer makes of the model.
  kvr::TKVRBaseMesh mesh;
  std::unique_ptr<kvr::TMemoryStream> in = InputStream(GModel);
  mesh.LoadFromStream("seed.obj", in.get());
  kvr::TStringStream out;
  mesh.SaveToStream("seed.obj", &out);
  ASeeds.Add("written", WithSelector(0, out.DataString()));
  ASeeds.Add("materials", WithSelector(1, "# m\nnewmtl a\nKa 0.1 0.2 0.3\nKd 0.5,0.5,0.5\nd 0.5\nillum 2\nKs 1 1 1\n"
                                          "Ns 96\nmap_Kd tex.tga\nnewmtl b\nillum 0\nNs 300\n"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  if (in.Selector == 0) {
    kvrfuzz::LoadModel("fuzz.obj", in.Data, in.Size, WriteBack);
  } else if (in.Selector == 1) {
    kvrfuzz::TServedFile mtl("fuzz.mtl", in.Data, in.Size);
    kvr::TKVRMaterialLibrary library;
    kvr::TKVRBaseMesh mesh;
    mesh.SetMaterialLibrary(&library);
    mesh.IgnoreMissingTextures = true;
    std::unique_ptr<kvr::TMemoryStream> model = kvrfuzz::InputStream(GModel);
    try {
      mesh.LoadFromStream("fuzz.obj", model.get());
    } catch (const std::exception&) {
    }
    mesh.SetMaterialLibrary(nullptr);
  }
  return 0;
}
