// Handlers that free their object while a frame is drawn or set up: the buffer's frame and context
// handlers, the camera's custom projection and apply handlers and a direct-GL object's render
// handler. The path that called the handler must not touch what was freed, and the rest of the frame
// goes on where its object still lives.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/maths/KVRVectorTypes.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "tests/render/KVRFreedProbe.h"

namespace {

using namespace kvr;
using kvr::test::Freeing;
using kvr::test::TFreedBlocks;
using kvr::test::TProbed;

using TBuffer = TProbed<TKVRSceneBuffer>;
using TDirect = TProbed<TKVRDirectOpenGL>;

// A buffer owned by a component (so that the before-, post- and after-render handlers run), looking
// through a camera at a scene.
struct TFrame {
  // Members are destroyed in reverse order, so the buffer goes before the scene holding its camera
  // and before Viewer, its owner. Camera's initializer uses Scene, which therefore has to be
  // declared above it.
  TComponent Viewer;
  TKVRScene Scene;
  std::unique_ptr<TBuffer> Buffer = std::make_unique<TBuffer>(&Viewer);
  // The pointer is left dangling by the cases whose handler frees the camera; they must not read
  // it afterwards.
  TProbed<TKVRCamera>* Camera = Scene.Objects()->AddNewChild<TProbed<TKVRCamera>>();

  TFrame() {
    Buffer->Resize(32, 32);
    Camera->Position()->SetPoint(0, 0, 5);
    Buffer->SetCamera(Camera);
  }
  // Kept out of the constructor because the context-prepare case has to set its handler before the
  // context exists, and because ASSERT_TRUE returns from its function, which a constructor does
  // not allow.
  void Open() {
    Buffer->CreateRenderingContext(nullptr, true, 1);
    ASSERT_TRUE(Buffer->HasRenderingContext());
  }
  // A handler that frees the buffer, which the frame then no longer owns.
  auto FreeingBuffer(bool& freed) {
    // The variadic parameters let one lambda fit handlers of differing signatures. release()
    // empties the unique_ptr before the delete, so the frame's destructor cannot delete the buffer
    // a second time.
    return [this, &freed](auto&&...) {
      delete Buffer.release();
      freed = true;
    };
  }
  // With blend set, the object is put off to the sorted pass, after the opaque ones.
  TDirect* AddDirect(bool blend = false) {
    TDirect* direct = Scene.Objects()->AddNewChild<TDirect>();
    direct->SetBlend(blend);
    return direct;
  }
};

// A render handler that counts its calls.
std::function<void(TObject*, TRenderContextInfo&)> Counting(int& count) {
  return [&count](TObject*, TRenderContextInfo&) { ++count; };
}

// Run sets freed from inside the handler, so a case whose handler is never called fails instead of
// passing unnoticed.
struct TFreeingCase {
  const char* Name;
  std::function<void(TFrame&, bool& freed)> Run;
};

const TFreeingCase kCases[] = {
    {"the view-setup handler frees the buffer",
     [](TFrame& s, bool& f) {
       s.Open();
       s.Buffer->OnViewerSetup = s.FreeingBuffer(f);
       s.Buffer->Render();
     }},
    {"the before-render handler frees the buffer",
     [](TFrame& s, bool& f) {
       s.Open();
       s.Buffer->BeforeRender = s.FreeingBuffer(f);
       s.Buffer->Render();
     }},
    {"the post-render handler frees the buffer",
     [](TFrame& s, bool& f) {
       s.Open();
       s.Buffer->PostRender = s.FreeingBuffer(f);
       s.Buffer->Render();
     }},
    {"the after-render handler frees the buffer",
     [](TFrame& s, bool& f) {
       s.Open();
       s.Buffer->AfterRender = s.FreeingBuffer(f);
       s.Buffer->Render();
     }},
    {"the scene's frame-start handler frees the buffer",
     [](TFrame& s, bool& f) {
       s.Open();
       s.Buffer->InitiateRendering = s.FreeingBuffer(f);
       s.Buffer->Render();
     }},
    {"the scene's frame-end handler frees the buffer",
     [](TFrame& s, bool& f) {
       s.Open();
       s.Buffer->WrapUpRendering = s.FreeingBuffer(f);
       s.Buffer->Render();
     }},
    {"the context-prepare handler frees the buffer",
     [](TFrame& s, bool& f) {
       // Open() is not used here: the handler runs during context creation, so it has to be in
       // place before that call.
       s.Buffer->OnContextPrepare = s.FreeingBuffer(f);
       s.Buffer->CreateRenderingContext(nullptr, true, 1);
     }},
    {"the change handler frees the buffer",
     [](TFrame& s, bool& f) {
       s.Buffer->OnChange = Freeing(f);
       // The frame gives up ownership before the call, as the handler deletes the buffer. The 16 x
       // 16 size differs from the 32 x 32 set in the constructor, so there is a change to report.
       s.Buffer.release()->SetViewport(0, 0, 16, 16);
     }},
    {"the structural-change handler frees the buffer",
     [](TFrame& s, bool& f) {
       s.Buffer->OnStructuralChange = Freeing(f);
       s.Buffer.release()->StructuralChange();
     }},
    {"the camera's custom apply handler frees the camera",
     [](TFrame& s, bool& f) {
       s.Open();
       s.Camera->OnCustomApply = Freeing(f);
       s.Buffer->Render();
       EXPECT_EQ(s.Buffer->Camera(), nullptr);
     }},
    {"the camera's custom projection handler frees the camera",
     [](TFrame& s, bool& f) {
       s.Open();
       s.Camera->SetCameraStyle(csCustom);
       // This handler gets the viewport, sizes, dpi and radius but no sender, so the camera is
       // reached through the captured frame.
       s.Camera->OnCustomPerspective = [&s, &f](auto&&...) {
         delete s.Camera;
         f = true;
       };
       s.Buffer->Render();
     }},
    {"the custom apply handler frees the camera a list is drawn through",
     [](TFrame& s, bool& f) {
       s.Open();
       // A plain frame first, while the camera has no handler, registers the buffer with the
       // scene. The counted object is added after it, so drawn can rise through the list alone.
       s.Buffer->Render();
       TKVRDirectOpenGL* direct = s.AddDirect();
       int drawn = 0;
       direct->OnRender = Counting(drawn);
       s.Camera->OnCustomApply = Freeing(f);
       TKVRContext* context = s.Buffer->RenderingContext();
       // The list is drawn outside Render(), so the context has to be made current by hand.
       context->Activate();
       TMatrix4f matrix = IdentityMatrix;
       TRenderContextInfo rci{};
       s.Camera->RenderListThroughCamera(TRectangle{0, 0, 32, 32}, 96, true, matrix, false, rci, {direct});
       context->Deactivate();
       EXPECT_EQ(drawn, 0) << "nothing is drawn through a freed camera";
       EXPECT_EQ(s.Scene.CurrentCamera(), nullptr) << "the scene does not keep the freed camera";
     }},
    {"a direct-GL object drawn each frame frees itself; its sibling is still drawn",
     [](TFrame& s, bool& f) {
       s.Open();
       // The object that frees itself is added before the counting one, so the walk over the
       // children still has a step to take after the deletion.
       s.AddDirect()->OnRender = Freeing(f);
       int drawn = 0;
       s.AddDirect()->OnRender = Counting(drawn);
       s.Buffer->Render();
       EXPECT_EQ(drawn, 1);
     }},
    {"a direct-GL object with a compiled list frees itself while its list is built",
     [](TFrame& s, bool& f) {
       s.Open();
       TDirect* direct = s.AddDirect();
       direct->SetUseBuildList(true);
       direct->OnRender = Freeing(f);
       int drawn = 0;
       s.AddDirect()->OnRender = Counting(drawn);
       s.Buffer->Render();
       EXPECT_EQ(drawn, 1);
     }},
    {"a direct-GL object frees a blended sibling that waits for its sorted turn",
     [](TFrame& s, bool& f) {
       s.Open();
       TKVRDirectOpenGL* first = s.AddDirect();
       TDirect* blended = s.AddDirect(true);
       // The blended object is probed and the handler fails the test, so both a late draw and a
       // late write to the freed sibling are caught.
       blended->OnRender = [](TObject*, TRenderContextInfo&) { ADD_FAILURE() << "the freed sibling was drawn"; };
       first->OnRender = Freeing(f, blended);
       s.Buffer->Render();
     }},
    {"a direct-GL object frees its parent",
     [](TFrame& s, bool& f) {
       s.Open();
       // Parent is probed but its children are plain objects, so deleting the whole branch still
       // counts as one freed block.
       auto* parent = s.Scene.Objects()->AddNewChild<TProbed<TKVRDirectOpenGL>>();
       TKVRDirectOpenGL* child = parent->AddNewChild<TKVRDirectOpenGL>();
       child->OnRender = Freeing(f, parent);
       int drawn = 0;
       parent->AddNewChild<TKVRDirectOpenGL>()->OnRender = Counting(drawn);
       s.Buffer->Render();
       EXPECT_EQ(drawn, 0) << "the freed parent's other children are not drawn";
     }},
};

TEST(FrameFreeingHandlers, NothingTouchesAnObjectAfterItsHandlerFreedIt) {
  AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance);
  for (const TFreeingCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    // This result is dropped on purpose. The previous case's frame was destroyed after its own
    // check, freeing probed objects that would otherwise be counted against this case.
    TFreedBlocks::Instance().Check();
    TFrame frame;
    bool freed = false;
    c.Run(frame, freed);
    EXPECT_TRUE(freed) << "the handler ran";
    // Checked while the frame is still alive, so its own destruction does not add to the one block
    // the handler freed.
    const TFreedBlocks::TResult r = TFreedBlocks::Instance().Check();
    EXPECT_EQ(r.Freed, 1);
    EXPECT_EQ(r.Touched, 0) << "a freed object was written to";
  }
}

}  // namespace
