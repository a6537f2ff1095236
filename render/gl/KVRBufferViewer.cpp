/*
 * Forwards camera, render event and context queries to the scene buffer in FBuffer, and copies
 * settings from another buffer by streaming its properties through memory. FBuffer must be set
 * before these forwards run, as they dereference it untested; only a null source passed to
 * SetBuffer is ignored.
 */
#include "render/gl/KVRBufferViewer.h"

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"
#include "render/gl/KVRContext.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

void CopyBufferSettings(TKVRSceneBuffer& Dest, TKVRSceneBuffer& Source) {
  if (&Dest == &Source) return;
  TMemoryStream Stream;
  {
    // The inner block destroys the writer before the stream is rewound and read.
    TWriter W(Stream);
    W.WriteProperties(Source);
  }
  Stream.Seek(0, soBeginning);
  TReader R(Stream);
  R.ReadProperties(Dest);
}

// Defined here because destroying the unique_ptr needs the complete TKVRSceneBuffer type.
TKVRBufferViewer::TKVRBufferViewer() = default;
TKVRBufferViewer::~TKVRBufferViewer() = default;

void TKVRBufferViewer::SetBuffer(TKVRSceneBuffer* Source) {
  if (Source) CopyBufferSettings(*FBuffer, *Source);
}

TKVRCamera* TKVRBufferViewer::Camera() const { return FBuffer->Camera(); }
void TKVRBufferViewer::SetCamera(TKVRCamera* Camera) { FBuffer->SetCamera(Camera); }

TKVRViewerNotifyEvent TKVRBufferViewer::BeforeRender() const { return FBuffer->BeforeRender; }
void TKVRBufferViewer::SetBeforeRender(TKVRViewerNotifyEvent E) { FBuffer->BeforeRender = std::move(E); }
TKVRViewerNotifyEvent TKVRBufferViewer::PostRender() const { return FBuffer->PostRender; }
void TKVRBufferViewer::SetPostRender(TKVRViewerNotifyEvent E) { FBuffer->PostRender = std::move(E); }
TKVRViewerNotifyEvent TKVRBufferViewer::AfterRender() const { return FBuffer->AfterRender; }
void TKVRBufferViewer::SetAfterRender(TKVRViewerNotifyEvent E) { FBuffer->AfterRender = std::move(E); }

bool TKVRBufferViewer::HasUsableContext() const {
  const TKVRContext* C = FBuffer->RenderingContext();
  return C && C->HasPlatformContext();
}

}  // namespace kvr
