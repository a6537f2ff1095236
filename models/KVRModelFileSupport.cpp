/*
 * Helps the model readers with face normals and texture files. The vector functions turn
 * degenerate input into a zero vector, and the texture loader changes the material's settings
 * after the image has loaded.
 */
#include "models/KVRModelFileSupport.h"

#include <cmath>

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"

namespace kvr {

TAffineVector NormalizeOrZero(const TAffineVector& V) {
  // Squares are summed in double, since 1e30 squared would overflow a float. The negated test
  // below also catches NaN.
  const double len = std::sqrt(double(V.X) * V.X + double(V.Y) * V.Y + double(V.Z) * V.Z);
  if (!(len > 0) || !std::isfinite(len)) return {0, 0, 0};
  return {static_cast<float>(V.X / len), static_cast<float>(V.Y / len), static_cast<float>(V.Z / len)};
}

TAffineVector PlaneNormalOrZero(const TAffineVector& P1, const TAffineVector& P2, const TAffineVector& P3) {
  return NormalizeOrZero(AffineVectorCrossProduct(AffineVectorSubtract(P2, P1), AffineVectorSubtract(P3, P1)));
}

bool LoadModelTexture(const TKVRBaseMesh& Owner, TKVRMaterial& Material, const std::string& FileName,
                      TKVRTextureMode Mode) {
  std::string name;
  if (!ConfineFileName(FileName, name)) return false;
  TKVRTexture& texture = Material.Texture();
  try {
    texture.Image()->LoadFromFile(name);
  } catch (const ETexture&) {
    if (!Owner.IgnoreMissingTextures) throw;
    return false;
  }
  texture.SetEnabled(true);
  texture.SetTextureMode(Mode);
  return true;
}

}  // namespace kvr
