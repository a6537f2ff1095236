#pragma once
// TKVRBufferViewer: what every viewer that owns a scene buffer shares (the window viewer and the
// viewers without a window): the buffer, its settings copied from another buffer, its camera, its
// render events and whether it has a usable context. The viewer makes the buffer, with itself as
// owner, and frees it in its own destructor.
#include <memory>

#include "render/gl/KVRViewerEvents.h"

namespace kvr {

class TKVRCamera;
class TKVRSceneBuffer;

// Copies the stored settings of one buffer into another through their published properties (a
// setting at its default is not stored and leaves the destination's value).
void CopyBufferSettings(TKVRSceneBuffer& dest, TKVRSceneBuffer& source);

class TKVRBufferViewer {
public:
  TKVRSceneBuffer* Buffer() const { return FBuffer.get(); }
  // Copies the given buffer's settings into the own one.
  void SetBuffer(TKVRSceneBuffer* source);
  TKVRCamera* Camera() const;
  void SetCamera(TKVRCamera* camera);
  TKVRViewerNotifyEvent BeforeRender() const;
  void SetBeforeRender(TKVRViewerNotifyEvent event);
  TKVRViewerNotifyEvent PostRender() const;
  void SetPostRender(TKVRViewerNotifyEvent event);
  TKVRViewerNotifyEvent AfterRender() const;
  void SetAfterRender(TKVRViewerNotifyEvent event);
  // The buffer has a context with a platform context.
  bool HasUsableContext() const;

protected:
  TKVRBufferViewer();
  ~TKVRBufferViewer();
  TKVRBufferViewer(const TKVRBufferViewer&) = delete;
  TKVRBufferViewer& operator=(const TKVRBufferViewer&) = delete;

  std::unique_ptr<TKVRSceneBuffer> FBuffer;
};

}  // namespace kvr
