// The material library container: a material library whose materials carry one texture file each
// and may address a rectangle of a texture atlas. Its file is a structured text document of one
// section per material; every image name it gives is confined to the data folder, the archives or
// the user folder before anything looks for the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TStream;
class TKVRLibMaterial;
class TKVRMaterialLibrary;

class TXMaterialLibraryContainer {
 public:
  TXMaterialLibraryContainer();
  ~TXMaterialLibraryContainer();
  TXMaterialLibraryContainer(const TXMaterialLibraryContainer&) = delete;
  TXMaterialLibraryContainer& operator=(const TXMaterialLibraryContainer&) = delete;

  TKVRMaterialLibrary& MaterialLibrary() { return *FMaterialLibrary; }
  // The texture file of every material, in the order of the library's materials.
  const std::vector<std::string>& ImageNames() const { return FImageNames; }

  void Assign(const TXMaterialLibraryContainer& source);
  // Empties ImageNames and the library's materials.
  void Clear();
  // The first material whose name matches without regard to case; -1 when none.
  int IndexOfMaterial(const std::string& name);
  // The library's material of that name unchanged; else a texture material made from the image
  // file, or none when the file is refused or missing.
  TKVRLibMaterial* AddMaterial(const std::string& name, const std::string& imageFile);
  // AddMaterial for a new name; for a known one the texture image is reloaded when the file
  // exists and differs from the stored name.
  TKVRLibMaterial* SetMaterialImage(const std::string& name, const std::string& imageFile);
  // The library's materials are emptied and the document read (the caller calls Clear first to
  // empty ImageNames). A material whose image is missing or refused is left out; the rest loads.
  void LoadFromStream(TStream* stream);
  // The caller checks that the file exists.
  void LoadFromFile(const std::string& fileName);

 private:
  std::unique_ptr<TKVRMaterialLibrary> FMaterialLibrary;
  std::vector<std::string> FImageNames;
};

}  // namespace kvr
