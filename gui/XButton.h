#pragma once
// Buttons: every clickable element of the game interface is a TXButton, an image control with five
// visual states (Down, CheckOn, Up, Disable, Hover), each naming a library material and shifting the
// picture and the caption. Buttons are made from named definitions held by the button collection,
// which also owns the material library all buttons take their materials from; a new element is a
// TXButton made a copy of its definition.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/rtl/RtlCollection.h"
#include "render/gui/KVRGuiImage.h"

namespace kvr {

class TKVRBoundedReader;
class TKVRLibMaterial;
class TKVRParserStruct;
class TStream;
class TXButton;
class TXMaterialLibraryInterface;

// One visual state of a button.
class TXButtonVisibleProperties {
public:
  explicit TXButtonVisibleProperties(TXButton* button);

  TXButton* Button() const { return FButton; }
  std::string TextureName;
  int32_t XOffset = 0, YOffset = 0;
  int32_t TextYOffset = 0, TextXOffset = 0;
  int32_t CursorIndex = 0;
  TVector4f TextColor{1, 1, 1, 1};

  void Reset();
  // Every field but the button; the cached material is dropped. Nothing for nil.
  void Assign(const TXButtonVisibleProperties* source);
  void SetMaterialName(const std::string& name);
  // Cursor, picture and caption offsets and caption colour onto the button, and its image the
  // library material of TextureName (looked up once and kept until the name changes; none clears
  // the image).
  void ApplyTo();
  // Loads the texture of the state's material when it is enabled.
  void PreloadTexture();

  // Nil streams and nodes do nothing. The reader raises EReadError for a damaged state and then
  // leaves it as it was.
  void ReadFromStream(TStream* stream);
  void WriteToStream(TStream* stream) const;
  void LoadFromParserStruct(const TKVRParserStruct* node, bool reset);
  void SaveToParserStruct(TKVRParserStruct* node) const;

private:
  friend class TXButton;
  struct TStreamed {
    std::string TextureName;
    TVector4f TextColor;
    int32_t XOffset, YOffset, TextXOffset, TextYOffset, CursorIndex;
  };
  static TStreamed ReadFields(TKVRBoundedReader& reader);
  void Apply(const TStreamed& fields);
  TKVRLibMaterial* FindMaterial();
  void DropCachedMaterial();

  TXButton* FButton;
  // The material found for TextureName, valid while the button's library still holds it at that
  // index (a library that was reloaded is searched again).
  TKVRLibMaterial* FCachedMaterial = nullptr;
  const void* FCachedLibrary = nullptr;
  int FCachedIndex = -1;
};

enum TXButtonState : uint8_t { bstDown, bstCheckOn, bstUp, bstDisable, bstHover };
enum TXButtonStyle : uint8_t { bsButton, bsCheckbox, bsUser };
extern const std::string_view XButtonStyleNames[3];
// The names scripts give the states: "DownProperty", "CheckOnProperty", "UpProperty",
// "DisableProperty", "HoverProperty" (also the keyed-text nodes of the states).
extern const std::string_view XButtonStateNames[5];

using TXButtonEvent = std::function<void(TXButton* sender)>;

class TXButton : public TKVRImageGuiControl {
public:
  explicit TXButton(TComponent* owner = nullptr);
  ~TXButton() override;

  TXButtonVisibleProperties& State(TXButtonState state) { return *FStates[state]; }
  TXButtonVisibleProperties& DownProperty() { return State(bstDown); }
  TXButtonVisibleProperties& CheckOnProperty() { return State(bstCheckOn); }
  TXButtonVisibleProperties& UpProperty() { return State(bstUp); }
  TXButtonVisibleProperties& DisableProperty() { return State(bstDisable); }
  TXButtonVisibleProperties& HoverProperty() { return State(bstHover); }

  TXButtonState CurrentState() const { return FCurrent; }
  // Down, Up, Disable and CheckOn as scripts switch them (Up clears the check mark, CheckOn sets
  // it); Hover does nothing.
  void SetCurrentState(TXButtonState state);
  // The state of a script's name; any name but the four of Down, CheckOn, Up and Hover selects
  // Disable.
  static TXButtonState StateByName(std::string_view name);
  // Shown at the next drawing only.
  void SetOverrideState(TXButtonState state) { FOverride = state, FHasOverride = true; }
  bool HasOverrideState() const { return FHasOverride; }

  bool Enable() const { return FEnable; }
  // A change makes the current state Up (enabled) or Disable (disabled) and drops the override.
  virtual void SetEnable(bool on);
  bool HoverEnabled = false;
  TXButtonStyle ButtonStyle = bsButton;
  bool Checked = false;
  TXButtonEvent OnPress, OnRelease, OnClick;

  // A passive overlay of the parent: no mouse hits and no callbacks; it follows the parent's
  // position and alignment at every drawing and hands presses and releases on to it.
  void MakeOverlay(TKVRBaseGuiControl* parent);
  TKVRBaseGuiControl* LinkedControl() const { return FLinked.Get(); }
  // The state the next drawing shows (the override, else Hover over an Up button under the mouse
  // with HoverEnabled, else the current state).
  TXButtonState ShownState() const;

  void MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  void MouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  void DrawSelf(TRenderContextInfo& rci) override;
  void PrepareTextures() override;
  // From another button: the states, HoverEnabled, ButtonStyle, Checked and Enable, then the image
  // control, then the current state applied.
  void Assign(const TPersistent* source) override;
  // The image control's record, the five states (Down, CheckOn, Up, Disable, Hover), then Enable,
  // HoverEnabled and ButtonStyle, one byte each.
  void SaveToStream(TStream* stream) override;
  void LoadFromParserStruct(const TKVRParserStruct* node, bool reset) override;
  void SaveToParserStruct(TKVRParserStruct* node) override;

protected:
  void ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) override;
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXButton(); }

private:
  std::array<std::unique_ptr<TXButtonVisibleProperties>, 5> FStates;
  TXButtonState FCurrent = bstUp;
  TXButtonState FOverride = bstUp;
  bool FHasOverride = false;
  bool FEnable = true;
  TComponentRef<TKVRBaseGuiControl> FLinked;
};

class TXButtonItem : public TCollectionItem {
public:
  explicit TXButtonItem(TCollection* collection);
  ~TXButtonItem() override;
  TXButton& Button() const { return *FButton; }
  std::string Name = "DefName";
  void Assign(const TPersistent* source) override;

private:
  std::unique_ptr<TXButton> FButton;
};

class TXButtonCollection : public TCollection {
public:
  TXButtonCollection();
  ~TXButtonCollection() override;

  std::string FileName;
  TXMaterialLibraryInterface& MaterialLibraryInterface() const { return *FMaterials; }
  // Called with each element set up from a definition.
  std::function<void(TObject* element)> OnSetupElement;

  // A new item "DefaultName<index>" whose button takes the interface's material library.
  TXButtonItem* Add();
  void Delete(int index);
  TXButtonItem* GetItem(int index) const;
  void Move(int from, int to);
  // The button of the first item whose name equals the text (both lower-cased); nil when none.
  TXButton* FindButton(const std::string& name) const;
  // A new TXButton child of the parent set up from the definition; nil for a nil parent.
  TXButton* CreateElement(TKVRBaseSceneObject* parent, const std::string& name);
  // The material library, then the definition of that name (an unknown name leaves the element as
  // it is).
  void SetupElement(TKVRBaseGuiControl* element, const std::string& name);
  void SetupElementByIndex(TKVRBaseGuiControl* element, int index);

  // The collection file: one section per definition with "name" and the child "button". A file
  // that cannot be opened leaves the collection empty; the name is kept either way.
  void LoadFromFile(const std::string& name);
  void LoadFromStream(TStream* stream);
  // Atomic: the old file stays when the save fails (false when it cannot begin, raises when a
  // write fails).
  bool SaveToFile(const std::string& name);
  void SaveToStream(TStream* stream);

private:
  std::unique_ptr<TXMaterialLibraryInterface> FMaterials;
};

}  // namespace kvr
