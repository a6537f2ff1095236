/*
 * Keeps one filtering quality for the whole process, tfNone until a caller sets another.
 */
#include "render/gl/KVRTextureFiltering.h"

namespace kvr {

namespace {
TKVRTextureFilteringQuality GQuality = tfNone;
}

TKVRTextureFilteringQuality TextureFilteringQuality() { return GQuality; }
void SetTextureFilteringQuality(TKVRTextureFilteringQuality value) { GQuality = value; }

}  // namespace kvr
