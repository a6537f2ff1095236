// Handlers that free their control (or its parent) from every progress, fade and input path of the
// GUI: the path that called the handler must not touch what was freed.
#include <gtest/gtest.h>

#include <functional>

#include "render/gui/KVRGuiImage.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "tests/render/KVRFreedProbe.h"

namespace {

using namespace kvr;
using kvr::test::TFreedBlocks;
using kvr::test::Freeing;
using kvr::test::TProbed;

using TImage = TProbed<TKVRImageGuiControl>;
using TControl = TProbed<TKVRBaseGuiControl>;
// Runs a table of cases in which an event handler frees the control that raised it, or one related
// to it. Each case gets a fresh TScreen, hooks a Freeing handler to a probed control and drives it
// by progress steps or by mouse, key and focus calls. Once the screen is gone, the test asks
// TFreedBlocks whether something was freed and whether a freed block was written to. The hot
// control is module-wide and outlives a screen, so it is reset between cases.
constexpr TKVRGuiControlEvents kMouse = GuiEventBit(ceMouse);

// A screen of 800 x 600 with a root control that forwards keys.
struct TScreen {
  // Declared before Scene, so that it is destroyed after the scene that was given its address.
  TKVRSceneBuffer Buffer{nullptr};
  TKVRScene Scene;
  TKVRBaseGuiControl* Root = nullptr;
  TScreen() {
    Buffer.Resize(800, 600);
    Scene.SetCurrentBuffer(&Buffer);
    Root = Add<TKVRBaseGuiControl>(Scene.Objects(), 0, 0, 800, 600, GuiEventBit(ceKeyPress));
  }
  // Lays out again from Root after adding, so the new control has its screen position before input
  // arrives. While the constructor makes Root itself, Root is still null and the new control
  // starts the layout.
  template <class T>
  T* Add(TKVRBaseSceneObject* parent, int x, int y, int w, int h, TKVRGuiControlEvents events = 0) {
    T* c = parent->AddNewChild<T>();
    c->PositionX = x, c->PositionY = y;
    c->SetLogicWidth(w), c->SetLogicHeight(h);
    // An element that is not a control ignores the events argument.
    if constexpr (std::is_base_of_v<TKVRBaseGuiControl, T>) c->Events = events;
    (Root ? static_cast<TKVRBaseGui*>(Root) : c)->InvalidateChildrenPositions();
    return c;
  }
  // The options choose which phases run. With 0.5 s for a phase and steps of 0.3 s, a phase ends
  // in its second step, at 0.6 s.
  TImage* Fading(TKVRBaseSceneObject* parent, TKVRFadeOptions options) {
    TImage* image = Add<TImage>(parent, 0, 0, 10, 10);
    image->FadeOptions = options;
    image->FadeTime = 0.5f;
    image->FadeFreezeTime = 0.5f;
    image->SetFading(true);
    return image;
  }
  void Progress(int steps) {
    // Passes the step length and the time reached, so three steps arrive at 0.3, 0.6 and 0.9 s.
    for (int i = 1; i <= steps; ++i) Scene.Objects()->DoProgress({0.3, 0.3 * i});
  }
  bool Down(int x, int y) { return Root->DispatchMouseDown(Root, mbLeft, ssLeft, x, y); }
  // The shift state is 0 because the button is no longer held at the release.
  bool Up(int x, int y) { return Root->DispatchMouseUp(Root, mbLeft, 0, x, y); }
  bool Move(int x, int y) { return Root->DispatchMouseMove(Root, 0, x, y); }
};

// Run passes freed on to the handler it makes. The test fails a case that leaves it false, so a
// handler that is not reached cannot count as a success.
struct TFreeingCase {
  const char* Name;
  std::function<void(TScreen&, bool& freed)> Run;
};

const TKVRFadeOptions kIn = FadeOptionBit(foIn), kOut = FadeOptionBit(foOut), kFreeze = FadeOptionBit(foFreeze);

const TFreeingCase kCases[] = {
    {"fade-in end frees the image",
     [](TScreen& s, bool& f) {
       s.Fading(s.Root, kIn | kOut)->OnFadeInEnd = Freeing(f);
       s.Progress(3);
     }},
    {"fade-in end frees an image that destroys itself after fading",
     [](TScreen& s, bool& f) {
       TImage* image = s.Fading(s.Root, kIn);
       // The image is also due to free itself after this fade, so going on past the handler would
       // free it twice.
       image->FadeAutoDestroy = true;
       image->OnFadeInEnd = Freeing(f);
       s.Progress(3);
     }},
    {"freeze end frees the image",
     [](TScreen& s, bool& f) {
       s.Fading(s.Root, kFreeze | kOut)->OnFreezeEnd = Freeing(f);
       s.Progress(3);
     }},
    {"fade-out end frees the image",
     [](TScreen& s, bool& f) {
       s.Fading(s.Root, kOut)->OnFadeOutEnd = Freeing(f);
       s.Progress(3);
     }},
    {"fade end frees the image's parent",
     [](TScreen& s, bool& f) {
       auto* panel = s.Add<TControl>(s.Root, 0, 0, 100, 100);
       // Endless blinking at 0.1 s, shorter than a step, gives the parent progress work of its own
       // in the steps where its child's handler frees it.
       panel->SetBlinkInterval(0.1f), panel->SetBlinkCount(-1);
       // The second argument names the control to free in place of the sender.
       s.Fading(panel, kIn)->OnFadeInEnd = Freeing(f, panel);
       s.Progress(3);
     }},
    {"progress handler frees a fading image",
     [](TScreen& s, bool& f) {
       s.Fading(s.Root, kIn)->OnProgress = Freeing(f);
       s.Progress(1);
     }},
    {"progress handler frees a blinking element",
     [](TScreen& s, bool& f) {
       auto* element = s.Add<TProbed<TKVRBaseGui>>(s.Root, 0, 0, 10, 10);
       element->SetBlinkInterval(0.1f), element->SetBlinkCount(-1);
       element->OnProgress = Freeing(f);
       s.Progress(1);
     }},
    {"press handler frees the control",
     [](TScreen& s, bool& f) {
       s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse)->OnMouseDown = Freeing(f);
       // The press still counts as taken although the control is gone.
       EXPECT_TRUE(s.Down(20, 20));
     }},
    {"enter handler frees the control being pressed",
     [](TScreen& s, bool& f) {
       // No move came before, so the press itself makes the control hot and raises the enter
       // notice before the press is delivered.
       s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse)->OnMouseEnter = Freeing(f);
       s.Down(20, 20);
     }},
    {"enter handler frees the control being moved over",
     [](TScreen& s, bool& f) {
       s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse)->OnMouseEnter = Freeing(f);
       s.Move(20, 20);
     }},
    {"enter handler frees the control being released over",
     [](TScreen& s, bool& f) {
       s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse)->OnMouseEnter = Freeing(f);
       s.Up(20, 20);
     }},
    {"release handler frees the control",
     [](TScreen& s, bool& f) {
       s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse)->OnMouseUp = Freeing(f);
       s.Down(20, 20);
       s.Up(20, 20);
     }},
    {"move handler frees the control",
     [](TScreen& s, bool& f) {
       s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse)->OnMouseMove = Freeing(f);
       s.Move(20, 20);
     }},
    {"leave handler frees the panel around the control",
     [](TScreen& s, bool& f) {
       auto* panel = s.Add<TControl>(s.Root, 0, 0, 400, 400, kMouse);
       auto* control = s.Add<TControl>(panel, 10, 10, 50, 50, kMouse);
       // A sibling that is in the panel's child list when the whole panel goes.
       s.Add<TControl>(panel, 200, 200, 50, 50, kMouse);
       control->OnMouseLeave = Freeing(f, panel);
       s.Move(20, 20);
       // Outside the panel, which ends at 400, so the pointer leaves the control.
       s.Move(700, 500);
     }},
    {"leave handler frees the control another control's press makes leave",
     [](TScreen& s, bool& f) {
       auto* first = s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse);
       s.Add<TControl>(s.Root, 100, 10, 50, 50, kMouse | GuiEventBit(ceDrag));
       first->OnMouseLeave = Freeing(f);
       s.Move(20, 20);
       // The second control covers 100 to 150, so this press makes the first one leave. Its
       // handler frees it in the middle of the press, and the drag of the second must start all
       // the same.
       s.Down(110, 20);
       EXPECT_TRUE(IsKVRGuiDragging());
       s.Up(110, 20);
     }},
    {"focus handler frees the control being pressed",
     [](TScreen& s, bool& f) {
       s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse | GuiEventBit(ceFocuseAble))->OnEnter = Freeing(f);
       s.Down(20, 20);
     }},
    {"focus handler frees the control given the focus",
     [](TScreen& s, bool& f) {
       auto* first = s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse | GuiEventBit(ceFocuseAble));
       auto* second = s.Add<TControl>(s.Root, 100, 10, 50, 50, kMouse | GuiEventBit(ceFocuseAble));
       first->SetFocused(true);
       // The freed control is the one about to receive the focus. The first has already given it
       // up, so nobody holds it afterwards.
       first->OnExit = Freeing(f, second);
       second->SetFocused(true);
       EXPECT_EQ(GetFocusedKVRGuiControl(), nullptr);
     }},
    {"exit handler frees the control that loses the focus to a press",
     [](TScreen& s, bool& f) {
       auto* first = s.Add<TControl>(s.Root, 10, 10, 50, 50, kMouse | GuiEventBit(ceFocuseAble));
       auto* second = s.Add<TControl>(s.Root, 100, 10, 50, 50, kMouse | GuiEventBit(ceFocuseAble));
       first->SetFocused(true);
       // The reverse of the case above: the old holder goes, and the new one must still get the
       // focus.
       first->OnExit = Freeing(f);
       s.Down(110, 20);
       EXPECT_TRUE(second->IsFocused());
     }},
    {"exit handler frees the control being hidden",
     [](TScreen& s, bool& f) {
       auto* panel = s.Add<TControl>(s.Root, 0, 0, 400, 400);
       auto* control = s.Add<TControl>(panel, 10, 10, 50, 50, GuiEventBit(ceFocuseAble));
       s.Add<TControl>(panel, 100, 10, 50, 50);
       control->SetFocused(true);
       // Hiding the panel takes the focus from the control inside, whose handler then frees the
       // panel that is being hidden.
       control->OnExit = Freeing(f, panel);
       panel->SetVisible(false);
     }},
    {"key handler frees the focused control",
     [](TScreen& s, bool& f) {
       auto* control = s.Add<TControl>(s.Root, 10, 10, 50, 50, GuiEventBit(ceFocuseAble));
       control->SetFocused(true);
       control->OnKeyDown = Freeing(f);
       uint16_t key = 65;
       // Root has ceKeyPress and forwards the key to the focused control.
       EXPECT_TRUE(s.Root->DispatchKeyDown(s.Root, key, 0));
     }},
};

TEST(GuiFreeingHandlers, NothingTouchesAControlAfterItsHandlerFreedIt) {
  // Settles what was freed before the first case, so that it is not counted there.
  TFreedBlocks::Instance().Check();
  for (const TFreeingCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    bool freed = false;
    {
      // The inner scope ends the screen before the check, so writes made during the scene's
      // teardown are caught too.
      TScreen screen;
      c.Run(screen, freed);
      SetHotKVRGuiControl(nullptr);
    }
    EXPECT_TRUE(freed) << "the handler ran";
    const TFreedBlocks::TResult r = TFreedBlocks::Instance().Check();
    // More than one block may go, as other probed controls are freed with a panel or with the
    // screen.
    EXPECT_GE(r.Freed, 1);
    EXPECT_EQ(r.Touched, 0) << "a freed control was written to";
  }
}

}  // namespace
