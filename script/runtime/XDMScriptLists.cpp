/*
 * Builds the lists once, so natives share them through plain pointers that stay valid until
 * destruction; only the file stream is replaced.
 */
#include "script/runtime/XDMScriptLists.h"

#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRPersistentClasses.h"
#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"

namespace kvr {

TXDMScriptLists::TXDMScriptLists()
    : FArray(std::make_unique<TPersistentObjectList>()),
      FRayCastList(std::make_unique<TPersistentObjectList>()),
      FGroupsList(std::make_unique<TPersistentObjectList>()),
      FGameObjectList(std::make_unique<TPersistentObjectList>()),
      FVectorArray(std::make_unique<TAffineVectorList>()),
      FFileList(std::make_unique<TStringList>()) {
  FArray->SetGrowthDelta(16);
}

// Defined here because the header only forward-declares the list and stream types, and unique_ptr
// needs them complete to delete them.
TXDMScriptLists::~TXDMScriptLists() = default;

int32_t TXDMScriptLists::RefreshFileList(const std::string& APath) {
  std::vector<std::string> names;
  const int found = FindFileStreams(APath, names);
  // Old names go even when the search finds nothing.
  FFileList->Clear();
  for (const std::string& n : names) FFileList->Add(n);
  return found;
}

// Passing null frees the current stream and leaves none.
void TXDMScriptLists::SetFileStream(std::unique_ptr<TStream> AStream) { FFileStream = std::move(AStream); }

}  // namespace kvr
