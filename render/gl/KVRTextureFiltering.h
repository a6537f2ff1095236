#pragma once
// The process-wide filtering quality that textures use when they set their filters.
namespace kvr {

enum TKVRTextureFilteringQuality { tfNone, tfIsotropic, tfAnisotropic, tfAnisotropic4x, tfAnisotropic8x, tfAnisotropic16x };

TKVRTextureFilteringQuality TextureFilteringQuality();
void SetTextureFilteringQuality(TKVRTextureFilteringQuality value);

}  // namespace kvr
