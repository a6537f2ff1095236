#pragma once
// TXHighlightRender: flat textured squares on the ground under highlighted scene objects, batched by
// material. Objects register while they are drawn, naming a material of the renderer's library by
// index; the renderer's next frame draws every registration in one batch per material and forgets
// them. Registrations are weak: an object freed before that frame is passed over.
#include <cstdint>
#include <vector>

#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRScene.h"

namespace kvr {

class TXHighlightRender : public TKVRBaseSceneObject {
public:
  explicit TXHighlightRender(TComponent* owner = nullptr);
  ~TXHighlightRender() override;

  float Size() const { return FSize; }
  void SetSize(float value) { FSize = value; }
  // Multiply each square by its object's Scale X.
  bool Scaling() const { return FScaling; }
  void SetScaling(bool value) { FScaling = value; }
  // The texel count one unit of size stands for.
  int32_t TexSize() const { return FTexSize; }
  void SetTexSize(int32_t value) { FTexSize = value; }
  // Registrations waiting to be drawn.
  int32_t RenderCount() const { return FRenderCount; }

  // Not owned; reads null once the library is freed.
  TKVRMaterialLibrary* MaterialLib() const { return FMaterialLib.Get(); }
  // Drops every registration and makes one empty list per material of the library.
  void SetMaterialLib(TKVRMaterialLibrary* library);

  // Appends the object to the material's list (an object may be registered more than once). Nothing
  // without a library or for an index outside it; a library whose material count changed is taken
  // anew first.
  void AddObject(TKVRBaseSceneObject* object, int materialIndex);
  // The first registration of the object under the material.
  void RemoveObject(TKVRBaseSceneObject* object, int materialIndex);
  void ClearObjects();

  // The width in units of the squares of a material: its texture image's larger side in texels
  // (times twice the DDS detail level for DDS images, whose largest levels were dropped) per TexSize,
  // at least 1, and 1 when either is below 1; before Size and Scaling.
  int32_t SquareUnits(TKVRMaterial& material) const;

  // One GL_QUADS batch per material pass of the registered objects' squares, then every
  // registration dropped. A hidden renderer and a pass that is not for the screen (no colour,
  // printing) drop them without drawing; so does a library whose material count changed.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return NewIfExactly<TXHighlightRender>(); }

private:
  using TObjectList = std::vector<TComponentRef<TKVRBaseSceneObject>>;
  void DrawSquares(const TObjectList& objects, float units);

  float FSize = 1;
  bool FScaling = false;
  int32_t FTexSize = 64;
  int32_t FRenderCount = 0;
  TComponentRef<TKVRMaterialLibrary> FMaterialLib;
  // One list per material of the library; cleared lists keep their storage.
  std::vector<TObjectList> FLists;
  // The square's axis on the ground.
  TAffineVector FAxis{1, 0, 0};
};

}  // namespace kvr
