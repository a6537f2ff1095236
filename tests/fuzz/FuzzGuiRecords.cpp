// GUI element records in their binary and keyed-text forms: a root control with a child and a
// grandchild read from consecutive records or sections, then laid out against the viewport,
// measured and given mouse and key input. The first byte picks the form (bit 0) and, from bit 1 on
// (modulo 6), the control class: plain controls, image controls, list boxes, combo boxes, page
// controls or nine-piece backgrounds (lists filled and pages added before the read).
#include "FuzzSupport.h"
#include "core/text/KVRParser.h"
#include "gui/XGuiBackground.h"
#include "gui/XGuiListBox.h"
#include "gui/XGuiPageControl.h"
#include "render/gui/KVRGui.h"
#include "render/gui/KVRGuiImage.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

namespace {

using namespace kvr;

// Gives each of the three controls different values by its index, so that a field read from the
// wrong record would show. Widths run 100, 70, 40 and x positions -12, 38, 88.
void Fill(TKVRBaseGuiControl& AControl, int AIndex) {
  AControl.Width = 100 - AIndex * 30, AControl.Height = 40 + AIndex;
  AControl.PositionX = -12 + AIndex * 50, AControl.PositionY = 34;
  // The modulo keeps the cast value within 0..7: indices 0, 1, 2 give 0, 3, 6 here and 0, 5, 2 for
  // the vertical alignment.
  AControl.HAlign = static_cast<TKVRHAlign>((AIndex * 3) % 8);
  AControl.VAlign = static_cast<TKVRVAlign>((AIndex * 5) % 8);
  AControl.SetLogicWidth(90 - AIndex), AControl.SetLogicHeight(45);
  AControl.GuiRotation = 0.5f * AIndex;
  AControl.SetUserBlend(0.25f + 0.25f * AIndex);
  AControl.Events = GuiEventBit(ceMouse) | GuiEventBit(ceDrag) | GuiEventBit(ceKeyPress);
  AControl.Hint = "line one\r\nline two";
  // The class is found at run time because the callers hold base pointers; a control that passes
  // both casts gets both sets of values.
  if (auto* image = dynamic_cast<TKVRImageGuiControl*>(&AControl)) {
    image->SetCaption("Start game " + std::to_string(AIndex));
    image->TextVAlign = valBottom, image->TextHAlign = halMiddle;
    image->FadeOptions = FadeOptionBit(foIn) | FadeOptionBit(foFreeze);
    image->FadeTime = 0.75f;
    image->TileScaleX = 2, image->TileOffsetY = -1;
  }
  if (auto* background = dynamic_cast<TXGuiBackground*>(&AControl)) {
    background->SideOffset = 4 + AIndex, background->CornerOffset = -2;
    for (int i = 0; i < XGuiBackgroundPieceCount; ++i)
      background->SetMaterialName(TXGuiBackgroundPiece(i), "frame." + std::to_string(i));
  }
}

// Must match the switch in AddControl, where 0 is the default case; a class added there is not
// reached until this grows too.
constexpr int KClassCount = 6;

TKVRBaseGuiControl* AddControl(TKVRBaseSceneObject& AParent, int AClass) {
  switch (AClass) {
    case 1:
      return AParent.AddNewChild<TKVRImageGuiControl>();
    case 2:
    // Both classes fill a list. For a combo box that is its inner list, and the combo box itself
    // is returned, so that it is the one that is read, saved and given the next child.
    case 3: {
      auto* list = AClass == 2 ? AParent.AddNewChild<TXGuiListBox>() : AParent.AddNewChild<TXGuiComboBox>()->List();
      for (int i = 0; i < 12; ++i) list->AddItem("row " + std::to_string(i) + "\tcolumn", i);
      list->AddTab({1, 1, 1, 1}, 40, tsText);
      // Index 5 is valid only because the twelve rows were added first.
      list->SetItemIndex(5);
      list->MouseTrack = 3;
      return AClass == 2 ? static_cast<TKVRBaseGuiControl*>(list) : static_cast<TKVRBaseGuiControl*>(list->ComboBox());
    }
    case 4: {
      auto* pages = AParent.AddNewChild<TXGuiPageControl>();
      pages->AddPage("first")->AddNewChild<TKVRBaseGuiControl>()->HAlign = halParentRightWidth;
      pages->AddPage("second");
      return pages;
    }
    case 5:
      return AParent.AddNewChild<TXGuiBackground>();
    default:
      return AParent.AddNewChild<TKVRBaseGuiControl>();
  }
}

// Root, child and grandchild in a scene with an 801 x 600 viewport.
struct TGuiTree {
  // Each control becomes the parent of the next, so Controls[0] is the root, [1] its child and [2]
  // its grandchild.
  explicit TGuiTree(int AClass) {
    Buffer.Resize(801, 600);
    Scene.SetCurrentBuffer(&Buffer);
    TKVRBaseSceneObject* parent = Scene.Objects();
    // The loop variable is a reference to the array's pointer, so the assignment fills Controls.
    for (auto*& control : Controls) {
      control = AddControl(*parent, AClass);
      parent = control;
    }
  }
  // The focused and hot controls are global and outlive the tree. They are let go here, in the
  // body, while the controls still exist; the members are destroyed after it.
  ~TGuiTree() {
    if (TKVRBaseGuiControl* focused = GetFocusedKVRGuiControl()) focused->SetFocused(false);
    SetHotKVRGuiControl(nullptr);
  }
  // Declared before the scene that is given its address, so it is destroyed after the scene.
  TKVRSceneBuffer Buffer{nullptr};
  TKVRScene Scene;
  TKVRBaseGuiControl* Controls[3] = {};
};

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  for (int kind = 0; kind < KClassCount; ++kind) {
    TGuiTree tree(kind);
    // One stream takes all three records in a row, in the order in which the target reads them
    // back.
    TMemoryStream binary;
    TKVRParserEx doc;
    for (int i = 0; i < 3; ++i) {
      Fill(*tree.Controls[i], i);
      tree.Controls[i]->SaveToStream(&binary);
      tree.Controls[i]->SaveToParserStruct(doc.AddSection(nullptr, "Control" + std::to_string(i)));
    }
    // Leaves bit 0 free for the form: class 5 gives 10 for binary and 11 for text, and the target
    // gets 5 back from 11 >> 1.
    const uint8_t selector = static_cast<uint8_t>(kind << 1);
    ASeeds.Add("binary" + std::to_string(kind), WithSelector(selector, binary.View()));
    ASeeds.Add("text" + std::to_string(kind), WithSelector(selector | 1, doc.SaveToText()));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  // Built outside the try, so that a failed read still leaves a whole tree for the steps that
  // follow.
  TGuiTree tree((in.Selector >> 1) % KClassCount);
  try {
    if (in.Selector & 1) {
      TKVRParserEx doc;
      if (!doc.LoadFromText(std::string_view(reinterpret_cast<const char*>(in.Data), in.Size))) return 0;
      // With fewer than three sections the remaining controls keep what AddControl gave them.
      for (int i = 0; i < 3 && i < doc.GetCount(); ++i) tree.Controls[i]->LoadFromParserStruct(doc.GetSection(i), i == 0);
    } else {
      auto input = kvrfuzz::InputStream(in.Data, in.Size);
      // The controls share one stream, each starting where the last stopped; a read that throws
      // leaves the later ones unread.
      for (TKVRBaseGuiControl* control : tree.Controls) control->LoadFromStream(input.get());
    }
  } catch (const std::exception&) {
  }
  TKVRBaseGuiControl* root = tree.Controls[0];
  // The read may have moved the controls, so positions worked out earlier are dropped before
  // anything is measured.
  root->InvalidateChildrenPositions();
  TKVRGuiRect box;
  root->GetBoundingBox(box);
  root->GetBoundingLogicBox(box);
  // Two points lie inside the 801 x 600 viewport; the third is left of it and below it.
  for (const auto& [x, y] : {std::pair{5, 5}, {400, 300}, {-1, 700}}) {
    root->DispatchMouseDown(root, mbLeft, 0, x, y);
    // Moving by 20 with the button down makes each round a drag, not a plain click.
    root->DispatchMouseMove(root, 0, x + 20, y + 20);
    root->DispatchMouseUp(root, mbLeft, 0, x + 20, y + 20);
  }
  char key = 'a';
  root->DispatchKeyPress(root, key);
  TMemoryStream out;
  // The result is not compared; this runs the writers on controls in whatever state the input and
  // the events left them.
  for (TKVRBaseGuiControl* control : tree.Controls) control->SaveToStream(&out);
  return 0;
}
