#pragma once
// Viewers without a window. TKVRNonVisualViewer owns a scene buffer and gives it a size, a camera
// and the render events; TKVRMemoryViewer renders the scene into an off-screen context of its size
// (a frame buffer object), made at the first render and made again after a change of size, buffer
// count or a structural buffer setting.
#include <memory>

#include "core/rtl/RtlComponent.h"
#include "render/gl/KVRBufferViewer.h"

namespace kvr {

class TKVRBaseSceneObject;
class TKVRFBOHandle;
class TKVRTexture;

class TKVRNonVisualViewer : public TComponent, public TKVRBufferViewer {
public:
  explicit TKVRNonVisualViewer(TComponent* owner = nullptr);
  ~TKVRNonVisualViewer() override;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Values of 0 or less become 1; a change drops the context, which the next render makes again.
  void SetWidth(int value);
  void SetHeight(int value);

  // Before the context is made, after the context settings are applied.
  virtual void PrepareContext() {}
  virtual void BufferChanged() {}
  // Destroys the buffer's context (after the frame when one is being drawn).
  virtual void BufferStructureChanged();
  virtual void Render(TKVRBaseSceneObject* baseObject) = 0;
  // The whole viewer image into the texture (the texture image's own target).
  virtual void CopyToTexture(TKVRTexture* texture);
  // A region of the image at (xSrc, ySrc) into the texture at (xDest, yDest).
  void CopyToTextureRect(TKVRTexture* texture, int xSrc, int ySrc, int width, int height, int xDest, int yDest);

protected:
  // Width or height changed; the context is dropped.
  virtual void SizeChanged() { BufferStructureChanged(); }
  // Drops a context whose drop was asked for during a frame.
  void FinishPendingStructureChange();

private:
  bool FStructurePending = false;
  int FWidth = 256, FHeight = 256;
};

class TKVRMemoryViewer : public TKVRNonVisualViewer {
public:
  explicit TKVRMemoryViewer(TComponent* owner = nullptr);

  int BufferCount() const { return FBufferCount; }
  // Clamped to 1..4; a change drops the context.
  void SetBufferCount(int value);
  // Makes the off-screen context of the viewer's size when the buffer has none.
  void InstantiateRenderingContext();
  // One frame into the off-screen context (nothing when it cannot be made valid).
  void Render(TKVRBaseSceneObject* baseObject = nullptr) override;
  // One frame into the texture through the frame buffer.
  void RenderToTexture(TKVRTexture* texture, TKVRFBOHandle* frameBuffer, TKVRBaseSceneObject* baseObject = nullptr);

private:
  int FBufferCount = 1;
};

}  // namespace kvr
