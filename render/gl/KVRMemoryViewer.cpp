/*
 * Draws a scene without a window, into an off-screen context or a texture. Each render call
 * creates the context if there is none, draws if it is usable, and then carries out any release
 * that a structural change asked for during the frame. Releasing the context is how changed
 * settings take effect: the next render makes a new one from the current size and buffer count.
 */
#include "render/gl/KVRMemoryViewer.h"

#include <algorithm>

#include "render/gl/KVRQtContext.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

TKVRNonVisualViewer::TKVRNonVisualViewer(TComponent* owner) : TComponent(owner) {
  UseQtContextsUnlessRegistered();
  FBuffer = std::make_unique<TKVRSceneBuffer>(this);
  FBuffer->OnChange = [this](TObject*) { BufferChanged(); };
  FBuffer->OnStructuralChange = [this](TObject*) { BufferStructureChanged(); };
  FBuffer->OnContextPrepare = [this](TObject*) { PrepareContext(); };
}

// The handlers capture this viewer, so they are cleared first; otherwise the buffer could call
// back into it while being destroyed.
TKVRNonVisualViewer::~TKVRNonVisualViewer() {
  FBuffer->OnChange = nullptr;
  FBuffer->OnStructuralChange = nullptr;
  FBuffer->OnContextPrepare = nullptr;
  FBuffer.reset();
}

void TKVRNonVisualViewer::SetWidth(int Value) {
  // Zero and negative sizes become 1, so the surface always has at least one pixel.
  Value = std::max(1, Value);
  if (Value == FWidth) return;
  FWidth = Value;
  SizeChanged();
}

void TKVRNonVisualViewer::SetHeight(int Value) {
  Value = std::max(1, Value);
  if (Value == FHeight) return;
  FHeight = Value;
  SizeChanged();
}

void TKVRNonVisualViewer::BufferStructureChanged() {
  // Never while a frame is drawn through the context: it is dropped after the frame instead.
  if (FBuffer->Rendering()) {
    // Several changes during one frame set the same flag and cost a single release.
    FStructurePending = true;
    return;
  }
  FBuffer->FreeRenderingContext();
}

void TKVRNonVisualViewer::CopyToTexture(TKVRTexture* Texture) {
  CopyToTextureRect(Texture, 0, 0, FWidth, FHeight, 0, 0);
}

void TKVRNonVisualViewer::CopyToTextureRect(TKVRTexture* Texture, int XSrc, int YSrc, int Width, int Height,
                                            int XDest, int YDest) {
  FBuffer->CopyToTexture(Texture, XSrc, YSrc, Width, Height, XDest, YDest, 0, false);
}

void TKVRNonVisualViewer::FinishPendingStructureChange() {
  if (!FStructurePending) return;
  // Cleared before the release, so a nested call finds nothing left to do.
  FStructurePending = false;
  FBuffer->FreeRenderingContext();
}

TKVRMemoryViewer::TKVRMemoryViewer(TComponent* owner) : TKVRNonVisualViewer(owner) {
  SetWidth(256);
  SetHeight(256);
}

void TKVRMemoryViewer::SetBufferCount(int Value) {
  Value = std::clamp(Value, 1, 4);
  if (Value == FBufferCount) return;
  FBufferCount = Value;
  // The count is passed only when a context is created, so the existing one has to go.
  Buffer()->FreeRenderingContext();
}

void TKVRMemoryViewer::InstantiateRenderingContext() {
  // An existing context is kept as it is, viewport included.
  if (Buffer()->HasRenderingContext()) return;
  Buffer()->SetViewport(0, 0, Width(), Height());
  Buffer()->CreateRenderingContext(nullptr, true, FBufferCount);
}

void TKVRMemoryViewer::Render(TKVRBaseSceneObject* BaseObject) {
  InstantiateRenderingContext();
  if (HasUsableContext()) Buffer()->Render(BaseObject);
  // Runs even when nothing was drawn, and must follow the drawing because it frees the context the
  // frame uses.
  FinishPendingStructureChange();
}

void TKVRMemoryViewer::RenderToTexture(TKVRTexture* Texture, TKVRFBOHandle* FrameBuffer,
                                       TKVRBaseSceneObject* BaseObject) {
  InstantiateRenderingContext();
  if (HasUsableContext()) Buffer()->RenderToTexture(Texture, FrameBuffer, BaseObject);
  FinishPendingStructureChange();
}

}  // namespace kvr
