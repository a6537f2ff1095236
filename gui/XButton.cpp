/*
 * Turns named button definitions into clickable image controls and draws each button in one of
 * five visual states. A state holds a texture name, offsets, a cursor and a caption colour; at
 * drawing time the button picks a state, which writes those values into the button before the
 * inherited image drawing runs. Mouse presses and releases change the current state, then call the
 * handlers and notify the gui root, and a handler may free the button on the way. The collection
 * keeps the definitions together with their material library, and sets up an element by giving it
 * the library first and copying the definition second.
 */
#include "gui/XButton.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRScopeExit.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/XMaterialLibraryInterface.h"

namespace kvr {

// Indexed by TXButtonStyle, so the order must follow that enum; these strings are also what
// SaveToParserStruct writes.
const std::string_view XButtonStyleNames[3] = {"bsButton", "bsCheckbox", "bsUser"};
// Indexed by TXButtonState: bstHover is 4 and must find "HoverProperty" at 4. Reordering either
// side alone would load and save states under the wrong node.
const std::string_view XButtonStateNames[5] = {"DownProperty", "CheckOnProperty", "UpProperty", "DisableProperty",
                                               "HoverProperty"};

// ---- Visual states ----------------------------------------------------------------------------------------

TXButtonVisibleProperties::TXButtonVisibleProperties(TXButton* button) : FButton(button) { Reset(); }

void TXButtonVisibleProperties::DropCachedMaterial() {
  FCachedMaterial = nullptr;
  FCachedLibrary = nullptr;
  FCachedIndex = -1;
}

void TXButtonVisibleProperties::Reset() {
  TextureName.clear();
  XOffset = YOffset = TextYOffset = TextXOffset = CursorIndex = 0;
  TextColor = {1, 1, 1, 1};
  DropCachedMaterial();
}

void TXButtonVisibleProperties::Assign(const TXButtonVisibleProperties* source) {
  if (!source) return;
  TextureName = source->TextureName;
  XOffset = source->XOffset, YOffset = source->YOffset;
  TextYOffset = source->TextYOffset, TextXOffset = source->TextXOffset;
  CursorIndex = source->CursorIndex;
  TextColor = source->TextColor;
  // The source may belong to a button with another library, so its cached pointer is not taken
  // over; the next FindMaterial searches this button's own library.
  DropCachedMaterial();
}

// Renaming has to come through here or drop the cache itself: FindMaterial does not compare names,
// so a bare write to TextureName would go on returning the old material.
void TXButtonVisibleProperties::SetMaterialName(const std::string& name) {
  TextureName = name;
  DropCachedMaterial();
}

// Returns the cached pointer only after checking it against the library. If a material was found
// at index 7 and the library now holds 5, the range test fails and the name is searched again. A
// failed search is not remembered, so a name that is missing now is found once the library has it.
TKVRLibMaterial* TXButtonVisibleProperties::FindMaterial() {
  TKVRMaterialLibrary* library = FButton ? FButton->GetMaterialLibrary() : nullptr;
  if (!library) return nullptr;
  TKVRLibMaterials& materials = library->Materials();
  // The cached material counts only while its library still holds it where it was found.
  if (FCachedMaterial && FCachedLibrary == library && FCachedIndex >= 0 && FCachedIndex < materials.Count() &&
      materials.Items(FCachedIndex) == FCachedMaterial)
    return FCachedMaterial;
  int index = -1;
  FCachedMaterial = TextureName.empty() ? nullptr : materials.GetLibMaterialByNameAndIndex(TextureName, index);
  FCachedLibrary = FCachedMaterial ? library : nullptr;
  FCachedIndex = FCachedMaterial ? index : -1;
  return FCachedMaterial;
}

void TXButtonVisibleProperties::ApplyTo() {
  if (!FButton) return;
  TXButton& b = *FButton;
  b.Cursor = CursorIndex;
  b.MatOffsetX = XOffset;
  b.MatOffsetY = YOffset;
  b.TextOffsetX = TextXOffset;
  b.TextOffsetY = TextYOffset;
  b.TextColor = TextColor;
  TKVRLibMaterial* material = FindMaterial();
  if (material) {
    b.SetLibMaterial(material);
  } else if (!b.GetLibMaterialName().empty()) {
    // Reached when the state has no material. The name is cleared only if one is set, which spares
    // a button without an image the call at every drawing.
    b.SetLibMaterialName(std::string());
  }
}

void TXButtonVisibleProperties::PreloadTexture() {
  TKVRLibMaterial* material = FindMaterial();
  if (!material) return;
  TKVRTexture* texture = material->Material().GetTexture();
  if (texture && !texture->Disabled()) material->PrepareTexture();
}

// Reads in exactly the order WriteToStream writes: length, name, four colour floats, five
// integers. A three-letter name thus takes 4 + 3 + 16 + 20 = 43 bytes.
TXButtonVisibleProperties::TStreamed TXButtonVisibleProperties::ReadFields(TKVRBoundedReader& r) {
  TStreamed f{};
  const uint32_t n = r.U32();
  // The length comes from the data, so it is checked against what the reader can supply before a
  // string of that size is built.
  if (!r.Need(n)) return f;
  f.TextureName = r.String(n);
  f.TextColor.X = r.Single(), f.TextColor.Y = r.Single(), f.TextColor.Z = r.Single(), f.TextColor.W = r.Single();
  f.XOffset = KVRGuiBounded(r.I32());
  f.YOffset = KVRGuiBounded(r.I32());
  f.TextXOffset = KVRGuiBounded(r.I32());
  f.TextYOffset = KVRGuiBounded(r.I32());
  f.CursorIndex = r.I32();
  return f;
}

void TXButtonVisibleProperties::Apply(const TStreamed& f) {
  TextureName = f.TextureName;
  TextColor = f.TextColor;
  XOffset = f.XOffset, YOffset = f.YOffset;
  TextXOffset = f.TextXOffset, TextYOffset = f.TextYOffset;
  CursorIndex = f.CursorIndex;
  DropCachedMaterial();
}

void TXButtonVisibleProperties::ReadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRBoundedReader r(*stream);
  const TStreamed f = ReadFields(r);
  // Checked before Apply, so a damaged record raises while the state still has its old values.
  r.Check("button state");
  r.SeekStreamToCursor();
  Apply(f);
}

void TXButtonVisibleProperties::WriteToStream(TStream* stream) const {
  if (!stream) return;
  TStream& s = *stream;
  s.WriteValue(int32_t(TextureName.size()));
  s.WriteBuffer(TextureName.data(), int64_t(TextureName.size()));
  s.WriteValue(TextColor.X), s.WriteValue(TextColor.Y), s.WriteValue(TextColor.Z), s.WriteValue(TextColor.W);
  s.WriteValue(XOffset), s.WriteValue(YOffset), s.WriteValue(TextXOffset), s.WriteValue(TextYOffset);
  s.WriteValue(CursorIndex);
}

// Each field passes its present value as the default, so a missing key changes nothing. With
// XOffset at 4 and no such key, the result is 4 without reset and 0 with it. A nil node returns
// before the reset.
void TXButtonVisibleProperties::LoadFromParserStruct(const TKVRParserStruct* node, bool reset) {
  if (!node) return;
  if (reset) Reset();
  TextureName = node->ReadString("TextureName", TextureName);
  XOffset = KVRGuiBounded(node->ReadInteger("XOffset", XOffset));
  YOffset = KVRGuiBounded(node->ReadInteger("YOffset", YOffset));
  TextXOffset = KVRGuiBounded(node->ReadInteger("TextXOffset", TextXOffset));
  TextYOffset = KVRGuiBounded(node->ReadInteger("TextYOffset", TextYOffset));
  CursorIndex = node->ReadInteger("CursorIndex", CursorIndex);
  TextColor = node->ReadVector("TextColor", TextColor);
  DropCachedMaterial();
}

void TXButtonVisibleProperties::SaveToParserStruct(TKVRParserStruct* node) const {
  if (!node) return;
  node->WriteString("TextureName", TextureName);
  node->WriteInteger("XOffset", XOffset);
  node->WriteInteger("YOffset", YOffset);
  node->WriteInteger("TextXOffset", TextXOffset);
  node->WriteInteger("TextYOffset", TextYOffset);
  node->WriteInteger("CursorIndex", CursorIndex);
  node->WriteVector("TextColor", TextColor);
}

// ---- Buttons --------------------------------------------------------------------------------------------

TXButton::TXButton(TComponent* owner) : TKVRImageGuiControl(owner) {
  // All five slots are filled here and the objects are never replaced afterwards, only their
  // contents, so State() can dereference without a test. Each state keeps a plain pointer back to
  // this button, which owns it.
  for (auto& s : FStates) s = std::make_unique<TXButtonVisibleProperties>(this);
  Events |= GuiEventBit(ceMouse);
}

TXButton::~TXButton() = default;

// "DisableProperty" is not in the list because it ends in the same result as an unknown name.
TXButtonState TXButton::StateByName(std::string_view name) {
  const TXButtonState named[4] = {bstDown, bstCheckOn, bstUp, bstHover};
  for (TXButtonState s : named)
    if (SameText(name, XButtonStateNames[s])) return s;
  return bstDisable;
}

void TXButton::SetEnable(bool on) {
  // Setting the same value again must not touch the current state; otherwise enabling an already
  // enabled button would release one that is held down.
  if (on == FEnable) return;
  FEnable = on;
  FCurrent = on ? bstUp : bstDisable;
  FHasOverride = false;
}

void TXButton::SetCurrentState(TXButtonState state) {
  switch (state) {
    case bstDown:
      // SetEnable goes first in each case because a change of the flag overwrites FCurrent. Waking
      // a disabled button gives Up, and the next assignment then makes it Down.
      SetEnable(true);
      FCurrent = bstDown;
      break;
    case bstUp:
      SetEnable(true);
      Checked = false;
      FCurrent = bstUp;
      break;
    case bstDisable:
      SetEnable(false);
      FCurrent = bstDisable;
      break;
    case bstCheckOn:
      SetEnable(true);
      Checked = true;
      FCurrent = bstCheckOn;
      break;
    case bstHover:
      break;
  }
}

// Links this control to the parent so that MouseDown, MouseUp and DoRender defer to it. A nil
// parent removes the link but still takes away the events, and the cursor then stays as it was.
void TXButton::MakeOverlay(TKVRBaseGuiControl* parent) {
  FLinked = parent;
  Events = 0;
  OnPress = nullptr;
  OnRelease = nullptr;
  OnMouseDown = nullptr;
  OnMouseMove = nullptr;
  OnMouseUp = nullptr;
  OnMouseEnter = nullptr;
  OnMouseLeave = nullptr;
  if (parent) Cursor = parent->Cursor;
}

TXButtonState TXButton::ShownState() const {
  if (FHasOverride) return FOverride;
  // Hover replaces only Up, so a pressed or disabled button keeps its own look under the mouse.
  if (FCurrent == bstUp && HoverEnabled && GetHotKVRGuiControl() == this) return bstHover;
  return FCurrent;
}

void TXButton::MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  if (TKVRBaseGuiControl* linked = FLinked.Get()) {
    linked->MouseDown(button, shift, x, y);
    return;
  }
  // Every callback may free the button.
  const TFreeWatch watch = WatchFree();
  // The inherited handling runs for a disabled button too; only the state change, OnPress and the
  // notice to the root are withheld.
  TKVRImageGuiControl::MouseDown(button, shift, x, y);
  if (!watch.OwnerAlive() || !FEnable) return;
  if (ButtonStyle == bsButton || ButtonStyle == bsCheckbox) {
    FCurrent = bstDown;
    // Keeps a quick click visible. If the release arrives before the next drawing, FCurrent is
    // already Up again, but the override still shows Down for that one drawing.
    SetOverrideState(bstDown);
  }
  if (OnPress) {
    // Called through a copy, because the handler may replace OnPress or free the button and would
    // then destroy the function object while it runs.
    const TXButtonEvent handler = OnPress;
    handler(this);
    if (!watch.OwnerAlive()) return;
  }
  NotifyGuiRoot(geMouseDown);
}

void TXButton::MouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  if (TKVRBaseGuiControl* linked = FLinked.Get()) {
    linked->MouseUp(button, shift, x, y);
    return;
  }
  const TFreeWatch watch = WatchFree();
  TKVRImageGuiControl::MouseUp(button, shift, x, y);
  if (!watch.OwnerAlive() || !FEnable) return;
  if (ButtonStyle == bsButton) {
    FCurrent = bstUp;
  } else if (ButtonStyle == bsCheckbox) {
    FCurrent = bstUp;
    Checked = !Checked;
  }
  if (OnRelease) {
    const TXButtonEvent handler = OnRelease;
    handler(this);
    if (!watch.OwnerAlive()) return;
  }
  // A release away from the button is no click: neither OnClick nor the root hear of one.
  const bool clicked = FEnable && HitTest(x, y);
  // The click was decided after OnRelease, so a handler that disables the button there cancels it.
  // Disabling in OnClick comes too late to hold back geClick below.
  if (clicked && OnClick) {
    const TXButtonEvent handler = OnClick;
    handler(this);
    if (!watch.OwnerAlive()) return;
  }
  NotifyGuiRoot(geMouseUp);
  if (!watch.OwnerAlive()) return;
  if (clicked) NotifyGuiRoot(geClick);
}

void TXButton::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (TKVRBaseGuiControl* linked = FLinked.Get()) {
    PositionX = linked->PositionX;
    PositionY = linked->PositionY;
    VAlign = linked->VAlign;
    HAlign = linked->HAlign;
    Cursor = linked->Cursor;
  }
  State(ShownState()).ApplyTo();
  // Cleared only after ShownState has used it, which limits an override to a single drawing.
  FHasOverride = false;
  TKVRImageGuiControl::DoRender(rci, renderSelf, renderChildren);
}

void TXButton::DrawSelf(TRenderContextInfo& rci) {
  if (Checked) {
    // The state's picture first, the check mark's (with its caption) over it.
    DrawImage(rci);
    // Overwrites the button's image, offsets and caption colour for the inherited drawing below.
    // They stay that way until a state is applied again, as DoRender does at each drawing.
    CheckOnProperty().ApplyTo();
  }
  TKVRImageGuiControl::DrawSelf(rci);
}

void TXButton::PrepareTextures() {
  // Covers all five states and not just the shown one, so that a later change of state finds its
  // texture prepared.
  for (auto& s : FStates) s->PreloadTexture();
  TKVRImageGuiControl::PrepareTextures();
}

void TXButton::Assign(const TPersistent* source) {
  const auto* b = dynamic_cast<const TXButton*>(source);
  if (!b) {
    TKVRImageGuiControl::Assign(source);
    return;
  }
  BeginUpdate();
  const TKVRScopeExit bracket([this] { EndUpdate(); });
  for (size_t i = 0; i < FStates.size(); ++i) FStates[i]->Assign(b->FStates[i].get());
  HoverEnabled = b->HoverEnabled;
  ButtonStyle = b->ButtonStyle;
  Checked = b->Checked;
  SetEnable(b->FEnable);
  TKVRImageGuiControl::Assign(source);
  // Comes last because the inherited Assign may change the image and the library, and the state's
  // material has to be looked up in the final one. FCurrent is this button's own: it is not
  // copied, and changes only if SetEnable switched the flag.
  State(FCurrent).ApplyTo();
}

// The order is a contract with ReadRecord, which reads the same fields back without any tags
// between them.
void TXButton::SaveToStream(TStream* stream) {
  if (!stream) return;
  TKVRImageGuiControl::SaveToStream(stream);
  for (auto& s : FStates) s->WriteToStream(stream);
  stream->WriteValue(uint8_t(FEnable));
  stream->WriteValue(uint8_t(HoverEnabled));
  stream->WriteValue(uint8_t(ButtonStyle));
}

void TXButton::ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) {
  TKVRImageGuiControl::ReadRecord(reader, apply);
  std::array<TXButtonVisibleProperties::TStreamed, 5> states;
  for (auto& s : states) s = TXButtonVisibleProperties::ReadFields(reader);
  const bool enable = reader.Bool(), hover = reader.Bool();
  const uint8_t style = reader.U8();
  // Everything has been read into locals by now, and the changes wait in a step queued behind
  // those of the inherited record. Reading alone therefore alters none of this button's fields.
  apply.push_back([this, states = std::move(states), enable, hover, style] {
    for (size_t i = 0; i < FStates.size(); ++i) FStates[i]->Apply(states[i]);
    SetEnable(enable);
    HoverEnabled = hover;
    // A style beyond the names keeps the style.
    if (style <= bsUser) ButtonStyle = TXButtonStyle(style);
  });
}

void TXButton::LoadFromParserStruct(const TKVRParserStruct* node, bool reset) {
  if (!node) return;
  BeginUpdate();
  const TKVRScopeExit bracket([this] { EndUpdate(); });
  TKVRImageGuiControl::LoadFromParserStruct(node, reset);
  if (reset) {
    SetEnable(true);
    ButtonStyle = bsButton;
    HoverEnabled = false;
  }
  SetEnable(node->ReadBoolean("Enable", FEnable));
  HoverEnabled = node->ReadBoolean("HoverEnabled", false);
  ButtonStyle = TXButtonStyle(StringArrayIndexOf(XButtonStyleNames, 2, node->ReadString("ButtonStyle"), ButtonStyle));
  for (size_t i = 0; i < FStates.size(); ++i) {
    // Done here rather than by passing reset on, since the state's loader returns at once for a
    // nil node and would leave the old values in place.
    if (reset) FStates[i]->Reset();
    FStates[i]->LoadFromParserStruct(node->FindChild(XButtonStateNames[i]), false);
  }
}

void TXButton::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return;
  TKVRImageGuiControl::SaveToParserStruct(node);
  node->WriteBoolean("Enable", FEnable);
  node->WriteBoolean("HoverEnabled", HoverEnabled);
  node->WriteString("ButtonStyle", XButtonStyleNames[std::min<int>(ButtonStyle, 2)]);
  for (size_t i = 0; i < FStates.size(); ++i) FStates[i]->SaveToParserStruct(node->ForceChild(XButtonStateNames[i]));
}

// ---- The collection --------------------------------------------------------------------------------------

TXButtonItem::TXButtonItem(TCollection* collection)
    : TCollectionItem(collection), FButton(std::make_unique<TXButton>()) {}

TXButtonItem::~TXButtonItem() = default;

void TXButtonItem::Assign(const TPersistent* source) {
  const auto* item = dynamic_cast<const TXButtonItem*>(source);
  if (!item) {
    TCollectionItem::Assign(source);
    return;
  }
  Name = item->Name;
  // Copies into the existing button instead of replacing it, so references obtained from Button()
  // stay valid.
  FButton->Assign(item->FButton.get());
}

TXButtonCollection::TXButtonCollection()
    : TCollection(ItemClassOf<TXButtonItem>()), FMaterials(std::make_unique<TXMaterialLibraryInterface>()) {}

// Members are destroyed before the base class runs its destructor, so without the explicit Clear
// the items would outlive FMaterials.
TXButtonCollection::~TXButtonCollection() {
  // The buttons' materials refer to the library: they go first.
  Clear();
}

TXButtonItem* TXButtonCollection::Add() {
  auto* item = static_cast<TXButtonItem*>(TCollection::Add());
  item->Name = "DefaultName" + std::to_string(item->Index());
  // The item's constructor has no access to the library, so a definition made by any other route
  // than this Add would lack it.
  item->Button().SetMaterialLibrary(FMaterials->MaterialLibrary());
  return item;
}

void TXButtonCollection::Delete(int index) {
  if (index >= 0 && index < Count()) TCollection::Delete(index);
}

TXButtonItem* TXButtonCollection::GetItem(int index) const {
  return index >= 0 && index < Count() ? static_cast<TXButtonItem*>(Items(index)) : nullptr;
}

void TXButtonCollection::Move(int from, int to) {
  if (from >= 0 && from < Count() && to >= 0 && to < Count()) Items(from)->SetIndex(to);
}

TXButton* TXButtonCollection::FindButton(const std::string& name) const {
  const std::string key = LowerCase(name);
  for (int i = 0; i < Count(); ++i)
    if (LowerCase(GetItem(i)->Name) == key) return &GetItem(i)->Button();
  return nullptr;
}

// A non-nil result does not prove that the definition exists: with an unknown name the new button
// has the library and its default states only.
TXButton* TXButtonCollection::CreateElement(TKVRBaseSceneObject* parent, const std::string& name) {
  if (!parent) return nullptr;
  auto* button = parent->AddNewChild<TXButton>();
  SetupElement(button, name);
  return button;
}

void TXButtonCollection::SetupElement(TKVRBaseGuiControl* element, const std::string& name) {
  if (!element) return;
  if (auto* image = dynamic_cast<TKVRImageGuiControl*>(element)) image->SetMaterialLibrary(FMaterials->MaterialLibrary());
  const std::string key = LowerCase(name);
  for (int i = 0; i < Count(); ++i)
    if (LowerCase(GetItem(i)->Name) == key) {
      SetupElementByIndex(element, i);
      return;
    }
}

// The library must be set before Assign, since a TXButton ends its Assign by looking up the
// state's material. An index out of range still sets the library, but copies nothing and does not
// call OnSetupElement.
void TXButtonCollection::SetupElementByIndex(TKVRBaseGuiControl* element, int index) {
  if (!element) return;
  if (auto* image = dynamic_cast<TKVRImageGuiControl*>(element)) image->SetMaterialLibrary(FMaterials->MaterialLibrary());
  TXButtonItem* item = GetItem(index);
  if (!item) return;
  element->Assign(&item->Button());
  if (OnSetupElement) {
    const auto handler = OnSetupElement;
    handler(element);
  }
}

void TXButtonCollection::LoadFromFile(const std::string& name) {
  FileName = name;
  std::unique_ptr<TStream> stream = CreateConfinedFileStream(name, fmFileLoad);
  // Called even without a stream, because the old definitions are cleared in there.
  LoadFromStream(stream.get());
}

void TXButtonCollection::LoadFromStream(TStream* stream) {
  Clear();
  if (!stream) return;
  TKVRParserEx doc;
  if (!doc.LoadFromStream(stream)) return;
  for (const TKVRParserStruct* section : doc.Sections()) {
    TXButtonItem* item = Add();
    // Names are stored in lower case, so "Play" is saved again as "play". Duplicates are kept, but
    // a search by name reaches only the first.
    item->Name = LowerCase(section->ReadString("name"));
    item->Button().LoadFromParserStruct(section->FindChild("button"), true);
    // Set after loading, so the definition's name replaces whatever element name the loader left.
    item->Button().ElementName = item->Name;
  }
}

bool TXButtonCollection::SaveToFile(const std::string& name) {
  return SaveFile(name, [this](TStream& s) { SaveToStream(&s); });
}

void TXButtonCollection::SaveToStream(TStream* stream) {
  if (!stream) return;
  TKVRParserEx doc;
  for (int i = 0; i < Count(); ++i) {
    TKVRParserStruct* section = doc.AddSection(nullptr);
    section->WriteString("name", GetItem(i)->Name);
    GetItem(i)->Button().SaveToParserStruct(section->ForceChild("button"));
  }
  doc.SaveToStream(stream);
}

}  // namespace kvr
