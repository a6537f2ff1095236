/*
 * Gathers weak references to scene objects in FLists, one list per material index, and turns them
 * into textured quads when DoRender runs. DoRender applies each material that has entries, asks
 * SquareUnits how wide its squares are and lets DrawSquares emit them, once per material pass.
 * FRenderCount equals the number of entries in the lists, so a zero count ends the call early. An
 * index holds only while the lists match the library's material count; on a mismatch
 * SetMaterialLib starts over with empty lists.
 */
#include "render/game/XHighlightRender.h"

#include <algorithm>

#include "core/maths/KVRGeometry.h"
#include "render/game/XBrushSupport.h"
#include "render/gl/KVRDDSImage.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRTextureImages.h"

namespace kvr {

namespace {

// The angle by which the square's sides turn from its axis.
constexpr float kQuarterTurn = 1.5707964f;

}  // namespace

TXHighlightRender::TXHighlightRender(TComponent* owner) : TKVRBaseSceneObject(owner) {
  IncludeOverlayStyles(*this);
}

TXHighlightRender::~TXHighlightRender() = default;

void TXHighlightRender::SetMaterialLib(TKVRMaterialLibrary* library) {
  FRenderCount = 0;
  FMaterialLib = library;
  FLists.clear();
  if (library) FLists.resize(static_cast<size_t>(library->Materials().Count()));
}

void TXHighlightRender::AddObject(TKVRBaseSceneObject* object, int materialIndex) {
  TKVRMaterialLibrary* library = FMaterialLib.Get();
  if (!library) return;
  const int count = library->Materials().Count();
  // The resize drops what was registered under the old indices, since the same index may now mean
  // another material.
  if (static_cast<size_t>(count) != FLists.size()) SetMaterialLib(library);
  if (materialIndex < 0 || materialIndex >= count) return;
  FLists[static_cast<size_t>(materialIndex)].emplace_back(object);
  ++FRenderCount;
}

void TXHighlightRender::RemoveObject(TKVRBaseSceneObject* object, int materialIndex) {
  if (materialIndex < 0 || static_cast<size_t>(materialIndex) >= FLists.size()) return;
  TObjectList& list = FLists[static_cast<size_t>(materialIndex)];
  const auto it = std::find_if(list.begin(), list.end(), [object](const auto& ref) { return ref.Get() == object; });
  if (it == list.end()) return;
  list.erase(it);
  --FRenderCount;
}

void TXHighlightRender::ClearObjects() {
  for (TObjectList& list : FLists) list.clear();
  FRenderCount = 0;
}

int32_t TXHighlightRender::SquareUnits(TKVRMaterial& material) const {
  const TKVRTextureImage* image = material.GetTexture()->Image();
  int32_t s = image ? std::max(image->GetWidth(), image->GetHeight()) : 0;
  const uint8_t level = GetDDSDetailLevel();
  // The low seven bits scale the size: a 128 x 64 DDS image at level 1 counts as 128 * 2 * 1 = 256
  // texels, which gives 256 / 64 = 4 units at the default TexSize.
  if (level > 0 && dynamic_cast<const TKVRDDSImage*>(image)) s = s * 2 * (level & 0x7F);
  if (FTexSize >= 1 && s >= 1) return std::max(s / FTexSize, 1);
  return 1;
}

void TXHighlightRender::DrawSquares(const TObjectList& objects, float units) {
  GL->glBegin(GL_QUADS);
  for (const auto& ref : objects) {
    TKVRBaseSceneObject* object = ref.Get();
    // Freed since it registered.
    if (!object) continue;
    const TAffineVector p = object->Position()->GetAsAffineVector();
    float k = units * FSize;
    if (FScaling) k *= object->Scale()->X();
    const float half = k / 2;
    const TAffineVector u = AffineVectorScale(FAxis, half);
    // The two sides lie a quarter turn either way from the axis about Y, so the square stays level
    // at the object's height. With 4 units, Size 1 and no scaling, half is 2 and the corners are 2
    // units from the centre along X and along Z.
    const TAffineVector a = AffineVectorScale(VectorRotateAroundY(FAxis, kQuarterTurn), half);
    const TAffineVector b = AffineVectorScale(VectorRotateAroundY(FAxis, -kQuarterTurn), half);
    const TAffineVector corners[4] = {AffineVectorAdd(AffineVectorSubtract(p, u), a), AffineVectorAdd(AffineVectorAdd(p, u), a),
                                      AffineVectorAdd(AffineVectorAdd(p, u), b), AffineVectorAdd(AffineVectorSubtract(p, u), b)};
    const float tex[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
      mtTexCoord2f(tex[i][0], tex[i][1]);
      GL->glVertex3fv(&corners[i].X);
    }
  }
  GL->glEnd();
}

void TXHighlightRender::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  (void)renderSelf;
  (void)renderChildren;
  TKVRMaterialLibrary* library = FMaterialLib.Get();
  if (FRenderCount == 0 || !library) return;
  if (rci.NoColorPass || rci.DrawState == dsPrinting || !GetVisible()) {
    // Entries are dropped on a skipped pass too; otherwise they would pile up with those of the
    // next frame.
    ClearObjects();
    return;
  }
  if (static_cast<size_t>(library->Materials().Count()) != FLists.size()) {
    SetMaterialLib(library);
    return;
  }
  const bool ignoreDepth = HasStyle(osIgnoreDepthBuffer);
  if (ignoreDepth) rci.GLStates->Disable(capDepthTest);
  for (size_t i = 0; i < FLists.size(); ++i) {
    TObjectList& objects = FLists[i];
    if (objects.empty()) continue;
    TKVRMaterial& material = library->Materials().GetItems(static_cast<int>(i))->Material();
    material.Apply(rci);
    const float units = static_cast<float>(SquareUnits(material));
    // UnApply returns true while the material has another pass, so the list must stay filled until
    // the loop ends.
    do {
      DrawSquares(objects, units);
    } while (material.UnApply(rci));
    objects.clear();
  }
  if (ignoreDepth) rci.GLStates->Enable(capDepthTest);
  rci.GLStates->ResetMaterialColors();
  FRenderCount = 0;
}

}  // namespace kvr
