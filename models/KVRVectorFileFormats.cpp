// The model formats of this library in the format registry, in the order their units register.
#include "models/KVRBaseMesh.h"
#include "models/KVRFileKVM.h"
#include "models/KVRFileKVS.h"
#include "models/KVRFileMD2.h"

namespace kvr {

void AddBuiltInVectorFileFormats(TVectorFileFormatsList& List) {
  List.Add("md2", "MD2 files", VectorFileClassOf<TKVRMD2VectorFile>());
  List.Add("kvm", "KVM files", VectorFileClassOf<TKVRKVMVectorFile>());
  List.Add("kvs", "KVS files", VectorFileClassOf<TKVRKVSVectorFile>());
}

}  // namespace kvr
