// The seed material libraries of the material library targets, built through the library's API.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzImages.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTextureImages.h"

namespace kvrfuzz {

// A library with texture files, a painted picture, second textures, shader units and the material
// properties away from their defaults.
inline void BuildSeedLibrary(kvr::TKVRMaterialLibrary& ALib) {
  using namespace kvr;
  ALib.SetTexturePaths("textures; more\\");
  struct TSeedMaterial {
    const char* Name;
    const char* Image;
    TBlendingMode Blending;
    const char* Second;
  };
  // Wall refers to Glow, which is added only in the next pass, while Water refers back to Wall, so
  // the seed holds references in both directions. A null Second leaves the material without a
  // second texture or shader unit.
  const TSeedMaterial materials[] = {{"Wall", "wall.bmp", bmAlphaTest100, "Glow"},
                                     {"Glow", "", bmTransparency, nullptr},
                                     {"Water", "water.dds", bmAdditive, "Wall"}};
  int k = 0;
  for (const TSeedMaterial& m : materials) {
    TKVRLibMaterial* lib = ALib.AddTextureMaterial(m.Name, m.Image);
    // The tags come out as 7, 2 and -3, so a negative value is written too.
    lib->Tag = 7 - 5 * k;
    lib->TextureOffset().SetAsVector(TVector4f{0.125f * k, 0.5f, 0.25f, 0});
    lib->TextureScale().SetAsVector(TVector4f{0.5f, 2.0f + k, 3, 0});
    if (m.Second) {
      lib->SetTexture2Name(m.Second);
      lib->ShaderTexEx().Add()->SetLibName(m.Second);
    }
    TKVRMaterial& material = lib->Material();
    material.SetBlendingMode(m.Blending);
    // k runs from 0 to 2, so each material gets a different culling value, while the option bit
    // below alternates 0, 1, 0.
    material.SetFaceCulling(static_cast<TFaceCulling>(k % 3));
    material.SetMaterialOptions(MaterialOptionBit(static_cast<TMaterialOption>(k % 2)));
    material.FrontProperties().Emission().SetColorRGBA(0.25f, 0.5f * k, 0.75f, 1);
    material.BackProperties().SetPolygonMode(pmLines);
    material.GetTexture()->SetTextureWrap(twVertical);
    material.GetTextureEx().Add();
    ++k;
  }
  TKVRBMPGraphic picture;
  PaintSeed(picture, 4, 4);
  TKVRLibMaterial* painted = ALib.AddBitmapMaterial("Painted", picture);
  TKVRTextureExItem* unit = painted->Material().GetTextureEx().Add();
  // The image class has to be chosen before the picture is set: the static_cast below is unchecked
  // and relies on the image being a TKVRPersistentImage.
  unit->Texture().SetImageClassName("TKVRPersistentImage");
  auto copy = std::make_unique<TKVRBMPGraphic>();
  PaintSeed(*copy, 8, 4);
  // Ownership of the picture moves to the image, so copy is empty from here on.
  static_cast<TKVRPersistentImage*>(unit->Texture().Image())->SetPicture(std::move(copy));
  unit->Texture().SetDisabled(false);
  unit->SetTextureIndex(1);
}

}  // namespace kvrfuzz
