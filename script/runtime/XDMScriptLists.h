// The script manager's shared lists, its file list and the natives' file stream. They live in a
// unit of their own so that natives can reach them without the compiler's headers (whose names
// clash with those of the core's persistent classes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TPersistentObjectList;
class TAffineVectorList;
class TStringList;
class TStream;

class TXDMScriptLists {
public:
  TXDMScriptLists();
  ~TXDMScriptLists();
  TXDMScriptLists(const TXDMScriptLists&) = delete;
  TXDMScriptLists& operator=(const TXDMScriptLists&) = delete;

  // The shared integer array (also the area queries' results; plain values, never freed).
  TPersistentObjectList* Array() const { return FArray.get(); }
  TAffineVectorList* VectorArray() const { return FVectorArray.get(); }
  // Result lists of the ray-cast, groups-in-area and objects-in-radius natives (not owning).
  TPersistentObjectList* RayCastList() const { return FRayCastList.get(); }
  TPersistentObjectList* GroupsList() const { return FGroupsList.get(); }
  TPersistentObjectList* GameObjectList() const { return FGameObjectList.get(); }
  TStringList* FileList() const { return FFileList.get(); }
  // Fills the file list with the names the file layer finds for the mask path; their number.
  int32_t RefreshFileList(const std::string& APath);
  // The one stream of the file-stream natives (owned; setting another frees the previous one).
  TStream* FileStream() const { return FFileStream.get(); }
  void SetFileStream(std::unique_ptr<TStream> AStream);

private:
  std::unique_ptr<TPersistentObjectList> FArray, FRayCastList, FGroupsList, FGameObjectList;
  std::unique_ptr<TAffineVectorList> FVectorArray;
  std::unique_ptr<TStringList> FFileList;
  std::unique_ptr<TStream> FFileStream;
};

// The lists of the one script manager (made with it, freed with it).
TXDMScriptLists& ScriptManagerLists();

}  // namespace kvr
