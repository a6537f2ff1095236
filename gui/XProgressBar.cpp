/*
 * Turns the progress of weighted loading stages into one whole percentage and drives the controls
 * of a loading screen with it. LoadFromParserStruct lets the layer build its controls first, then
 * makes a kind from the registry for each "progress" item and binds it to a control. Stages are
 * added with AddStage; SetStageProgress then recomputes the percentage and, when it changed,
 * passes it to the kinds' Update. A kind can target the bar itself and so call back into its
 * loading, which FUpdating keeps from adding kinds. The collection at the end is a separate list
 * of screen names and files.
 */
#include "gui/XProgressBar.h"

#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "gui/XButton.h"
#include "render/gl/KVRScopeExit.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "script/runtime/XLocaleTables.h"

namespace kvr {

namespace {

// Gives every kind a plain function of the same signature, as TXProgressKindClass::Create needs.
template <class TKind>
std::unique_ptr<TXProgressBarTypeBase> MakeKind(TXProgressBar* owner) {
  return std::make_unique<TKind>(owner);
}

// Built on the first call, so a registration made during static start-up already finds the nine
// kinds. It holds pointers only, so a registered class must outlive every lookup.
std::vector<const TXProgressKindClass*>& KindRegistry() {
  static std::vector<const TXProgressKindClass*> kinds = {
      &TXProgressBarTypeStretchWidth::ClassInfo, &TXProgressBarTypeStretchHeight::ClassInfo,
      &TXProgressBarTypeOffsetWidth::ClassInfo,  &TXProgressBarTypeOffsetHeight::ClassInfo,
      &TXProgressBarTypeRotate::ClassInfo,       &TXProgressBarTypeSetup::ClassInfo,
      &TXProgressBarTypeRandomMat::ClassInfo,    &TXProgressBarTypeRandomText::ClassInfo,
      &TXProgressBarTypeRandomTextW::ClassInfo};
  return kinds;
}

// The item name that binds a kind to the bar; SaveToParserStruct writes it back.
constexpr std::string_view cSelf = "self";

// The progress of a pick, r in [0, 1), from the run-time generator.
double PickFraction() { return Random(); }

// The setup's text controls to write: the target and its direct text-control children.
template <class F>
void ForTextControls(TKVRBaseGuiControl& target, F apply) {
  // When the target is no text control, its text children are left alone too. Deeper descendants
  // are never reached.
  auto* text = dynamic_cast<TKVRBaseGuiTextControl*>(&target);
  if (!text) return;
  apply(*text);
  for (int i = 0; i < target.GetCount(); ++i)
    if (auto* child = dynamic_cast<TKVRBaseGuiTextControl*>(target.GetChild(i))) apply(*child);
}

}  // namespace

// The name here is what an item's "class" key is matched with and what saving writes, so after a
// rename, files with the old name lose the kind.
const TXProgressKindClass TXProgressBarTypeStretchWidth::ClassInfo = {"TXProgressBarTypeStretchWidth",
                                                                      &MakeKind<TXProgressBarTypeStretchWidth>};
const TXProgressKindClass TXProgressBarTypeStretchHeight::ClassInfo = {"TXProgressBarTypeStretchHeight",
                                                                       &MakeKind<TXProgressBarTypeStretchHeight>};
const TXProgressKindClass TXProgressBarTypeOffsetWidth::ClassInfo = {"TXProgressBarTypeOffsetWidth",
                                                                     &MakeKind<TXProgressBarTypeOffsetWidth>};
const TXProgressKindClass TXProgressBarTypeOffsetHeight::ClassInfo = {"TXProgressBarTypeOffsetHeight",
                                                                      &MakeKind<TXProgressBarTypeOffsetHeight>};
const TXProgressKindClass TXProgressBarTypeRotate::ClassInfo = {"TXProgressBarTypeRotate",
                                                                &MakeKind<TXProgressBarTypeRotate>};
const TXProgressKindClass TXProgressBarTypeSetup::ClassInfo = {"TXProgressBarTypeSetup",
                                                               &MakeKind<TXProgressBarTypeSetup>};
const TXProgressKindClass TXProgressBarTypeRandomMat::ClassInfo = {"TXProgressBarTypeRandomMat",
                                                                   &MakeKind<TXProgressBarTypeRandomMat>};
const TXProgressKindClass TXProgressBarTypeRandomText::ClassInfo = {"TXProgressBarTypeRandomText",
                                                                    &MakeKind<TXProgressBarTypeRandomText>};
const TXProgressKindClass TXProgressBarTypeRandomTextW::ClassInfo = {"TXProgressBarTypeRandomTextW",
                                                                     &MakeKind<TXProgressBarTypeRandomTextW>};

void RegisterProgressKind(const TXProgressKindClass* kind) {
  // Duplicates are judged by name, not by address, so a later class cannot replace a built-in one.
  if (!kind || FindProgressKind(kind->Name)) return;
  KindRegistry().push_back(kind);
}

const TXProgressKindClass* FindProgressKind(const std::string& name) {
  for (const TXProgressKindClass* kind : KindRegistry())
    if (SameText(kind->Name, name)) return kind;
  return nullptr;
}

// ---- Kinds ------------------------------------------------------------------------------------------

void TXProgressBarTypeBase::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (!node) return;
  // An item without both keys ends with 0 and 0, not the field defaults 0 and 1: Lerp then gives 0
  // throughout and the window holds only 0 percent.
  Min = node->ReadInteger("min", 0);
  Max = node->ReadInteger("max", 0);
}

void TXProgressBarTypeBase::SaveToParserStruct(TKVRParserStruct* node) const {
  if (!node) return;
  node->WriteInteger("min", Min);
  node->WriteInteger("max", Max);
}

float TXProgressBarTypeBase::Lerp(float fraction) const {
  // Converted to float before subtracting, so distant limits cannot overflow an integer. Min may
  // exceed Max: from 100 to 0, a fraction of 0.25 gives 75.
  return float(Min) + (float(Max) - float(Min)) * fraction;
}

bool TXProgressBarTypeBase::InWindow(float fraction) const {
  const int32_t percent = TruncInt(double(fraction) * 100);
  // Both ends belong to the window: 25 to 50 accepts the fractions 0.25 and 0.5 but not 0.75.
  return Min <= percent && percent <= Max;
}

// Defined here because the header only forward-declares TKVRParserStruct, and freeing FSetup needs
// the full type.
TXProgressBarSetupType::~TXProgressBarSetupType() = default;

void TXProgressBarSetupType::LoadFromParserStruct(const TKVRParserStruct* node) {
  TXProgressBarTypeBase::LoadFromParserStruct(node);
  if (!node) return;
  if (const TKVRParserStruct* setup = node->FindChild("setup")) {
    // The copy is filled before it replaces FSetup; a node without "setup" keeps the earlier
    // block.
    auto copy = std::make_unique<TKVRParserStruct>();
    copy->AssignStruct(setup, true);
    FSetup = std::move(copy);
  }
}

void TXProgressBarSetupType::SaveToParserStruct(TKVRParserStruct* node) const {
  TXProgressBarTypeBase::SaveToParserStruct(node);
  if (node && FSetup) node->ForceChild("setup")->AssignStruct(FSetup.get(), true);
}

// Once the target is freed, this and the other kinds' updates do nothing. The fraction of a pixel
// is dropped: Min 0, Max 250 at 0.25 gives 62.5, so 62.
void TXProgressBarTypeStretchWidth::Update(float fraction) {
  if (TKVRBaseGuiControl* t = Target()) {
    const int32_t v = TruncInt(double(Lerp(fraction)));
    t->Width = v;
    t->SetLogicWidth(v);
  }
}

void TXProgressBarTypeStretchHeight::Update(float fraction) {
  if (TKVRBaseGuiControl* t = Target()) {
    const int32_t v = TruncInt(double(Lerp(fraction)));
    t->Height = v;
    t->SetLogicHeight(v);
  }
}

void TXProgressBarTypeOffsetWidth::Update(float fraction) {
  if (TKVRBaseGuiControl* t = Target()) t->PositionX = TruncInt(double(Lerp(fraction)));
}

void TXProgressBarTypeOffsetHeight::Update(float fraction) {
  if (TKVRBaseGuiControl* t = Target()) t->PositionY = TruncInt(double(Lerp(fraction)));
}

void TXProgressBarTypeRotate::Update(float fraction) {
  // Not truncated, unlike the sizes and positions: Min 0, Max 45 at 0.5 turns by 22.5.
  if (TKVRBaseGuiControl* t = Target()) t->GuiRotation = Lerp(fraction);
}

void TXProgressBarTypeSetup::Update(float fraction) {
  TKVRBaseGuiControl* t = Target();
  if (!t || !Setup() || !InWindow(fraction)) return;
  // When the target is the bar, this re-enters TXProgressBar::LoadFromParserStruct; passing false
  // keeps the controls and kinds that are in use.
  t->LoadFromParserStruct(Setup(), false);
}

// Fired remembers that the current visit to the window was served. With a window of 20 to 40, 25
// percent picks, 30 does nothing, 60 arms it again. Progress that jumps over the window picks
// nothing.
void TXProgressBarRandomType::Update(float fraction) {
  if (!Setup()) return;
  if (!InWindow(fraction)) {
    Fired = false;
    return;
  }
  if (Fired) return;
  if (Setup()->GetCount() > 0 && Target()) Pick(*Setup());
  // Set even when the setup is empty, the target is gone or Pick fails, so there is no second try
  // during the same visit.
  Fired = true;
}

bool TXProgressBarTypeRandomMat::Pick(const TKVRParserStruct& setup) {
  auto* image = dynamic_cast<TKVRImageGuiControl*>(Target());
  if (!image) return false;
  // Needs at least one item, which Update has checked. With 4 items a draw of 0.9 gives 2.7, so
  // index 3; a draw below 1 cannot round past the last index.
  const int k = RoundInt(double(setup.GetCount() - 1) * PickFraction());
  image->SetLibMaterialName(setup.GetChild(k)->ReadString());
  return true;
}

bool TXProgressBarTypeRandomText::Pick(const TKVRParserStruct& setup) {
  if (!dynamic_cast<TKVRBaseGuiTextControl*>(Target())) return false;
  // With 3 items the draw is scaled by 2.1: 0.1 gives 0.21, index 0, and 0.9 gives 1.89, index 2.
  // The minimum keeps the index within the items.
  const int k = std::min(RoundInt(PickFraction() * (double(setup.GetCount()) - 0.9)), setup.GetCount() - 1);
  std::string text = setup.GetChild(k)->ReadString();
  // Translated here because picks also happen long after the load has translated the screen's
  // captions.
  if (Owner() && Owner()->HasTranslation()) text = Owner()->Translate(text);
  ForTextControls(*Target(), [&](TKVRBaseGuiTextControl& c) { c.SetCaption(text); });
  return true;
}

bool TXProgressBarTypeRandomTextW::Pick(const TKVRParserStruct& setup) {
  if (!dynamic_cast<TKVRBaseGuiTextControl*>(Target())) return false;
  // The same index rule as in TXProgressBarTypeRandomText.
  const int k = std::min(RoundInt(PickFraction() * (double(setup.GetCount()) - 0.9)), setup.GetCount() - 1);
  std::u16string text = setup.GetChild(k)->GetAsWideString();
  if (Owner() && Owner()->HasTranslation()) text = Owner()->TranslateWide(text);
  ForTextControls(*Target(), [&](TKVRBaseGuiTextControl& c) { c.SetWideCaption(text); });
  return true;
}

// ---- The bar ----------------------------------------------------------------------------------------

TXProgressBar::TXProgressBar(TComponent* owner) : TKVRImageGuiControl(owner), TXGuiLayer(owner) {}

// The kinds keep a plain pointer to the bar, so they go while it is still whole.
TXProgressBar::~TXProgressBar() { ClearKinds(); }

TXProgressBarTypeBase* TXProgressBar::Kind(int32_t index) const {
  return index >= 0 && index < KindCount() ? FKinds[size_t(index)].get() : nullptr;
}

// The tables are not owned and must outlive their use here. Set them before loading, since
// captions are translated during the load. Without the locale table the other two are ignored.
void TXProgressBar::SetLocaleTables(TXLocaleTable* table, TXLocaleTableList* list, TXWideTable* wideTable) {
  FLocaleTable = table;
  FLocaleTableList = list;
  FWideTable = wideTable;
}

std::string TXProgressBar::Translate(const std::string& text) const {
  if (!FLocaleTable) return text;
  std::string result = text;
  // An empty result counts as no translation; the original text then still has its includes
  // expanded.
  if (std::string found = FLocaleTable->GetText(text); !found.empty()) result = std::move(found);
  return FLocaleTableList ? FLocaleTableList->ExpandIncludes(result) : result;
}

std::u16string TXProgressBar::TranslateWide(const std::u16string& text) const {
  if (!FLocaleTable) return text;
  // Both tables are keyed by UTF-8, and so is the include expansion, hence the conversions here
  // and on return.
  const std::string key = Utf16ToUtf8(text);
  std::u16string result = text;
  if (std::u16string wide = FWideTable ? FWideTable->GetText(key) : std::u16string(); !wide.empty()) {
    result = std::move(wide);
  } else if (std::string found = FLocaleTable->GetText(key); !found.empty()) {
    result = Utf8ToUtf16(found);
  }
  return FLocaleTableList ? Utf8ToUtf16(FLocaleTableList->ExpandIncludes(Utf16ToUtf8(result))) : result;
}

void TXProgressBar::SetCollections(TXButtonCollection* buttons, TXFontCollection* fonts,
                                   TXWideFontCollection* wideFonts) {
  SetButtonCollection(buttons);
  FontCollection = fonts;
  WideFontCollection = wideFonts;
  // Without a button collection the current material library stays.
  if (buttons) SetMaterialLibrary(buttons->MaterialLibraryInterface().MaterialLibrary());
}

void TXProgressBar::FollowViewport() {
  const int32_t w = ViewportWidth(), h = ViewportHeight();
  // With no usable viewport the last size is kept instead of collapsing the screen.
  if (w <= 0 || h <= 0) return;
  Width = w;
  Height = h;
  SetLogicWidth(w);
  SetLogicHeight(h);
}

bool TXProgressBar::LoadFromFile(const std::string& name) {
  // No real percentage before the first update, so even 0 counts as a change.
  FLastPercent = -1;
  // LoadFromParserStruct uses the current value as its default, so without this a file lacking the
  // key would inherit the previous screen's setting.
  FullScreen = false;
  FollowViewport();
  return TXGuiLayer::LoadFromFile(name);
}

int32_t TXProgressBar::AddStage(int32_t weight) {
  FStages.push_back({weight, 0});
  // The new stage's index is one less than the result: the first call returns 1 for index 0.
  return int32_t(FStages.size());
}

void TXProgressBar::ClearStages() {
  FStages.clear();
  // Lets the random kinds pick again for the next run.
  for (const auto& kind : FKinds) kind->Reset();
}

bool TXProgressBar::SetStageProgress(int32_t index, int32_t value) {
  if (!FLoaded || index < 0 || index >= int32_t(FStages.size())) return false;
  FStages[size_t(index)].Value = value;
  int64_t weights = 0;
  for (const TStage& s : FStages) weights += s.Weight;
  int64_t percent = 0;
  // Weights 1 and 3 with values 100 and 40 give 25 + 30 = 55. Each share is rounded by itself, so
  // six equal stages at 100 add up to 6 x 17 = 102, which the limit below brings to 100.
  if (weights != 0)
    for (const TStage& s : FStages) percent += RoundInt(double(s.Value) * double(s.Weight) / double(weights));
  const int32_t p = int32_t(std::min<int64_t>(percent, 100));
  if (p == FLastPercent) return false;
  FLastPercent = p;
  // A setup read by the bar itself changes its keys but adds no kinds while they update.
  FUpdating = true;
  const TKVRScopeExit done([this] { FUpdating = false; });
  // Kinds see whole-percent steps, 50 as 0.5. Where two kinds write the same property, the earlier
  // one in the list runs last and wins.
  for (size_t i = FKinds.size(); i-- > 0;) FKinds[i]->Update(float(p) / 100);
  return true;
}

void TXProgressBar::BeginProgress() {
  if (!FLoaded) return;
  // Only the outermost call restarts the display. Forgetting the last percentage makes the kinds
  // update even if it was 0 already, and they do so before the bar becomes visible. Only stage 0
  // is set back.
  if (FShowCount++ == 0) {
    FLastPercent = -1;
    SetStageProgress(0, 0);
    SetVisible(true);
  }
}

void TXProgressBar::EndProgress() {
  if (!FLoaded) return;
  if (--FShowCount <= 0) {
    SetVisible(false);
    // Absorbs an end without a matching begin, for instance after ForceHide, so the next begin
    // counts from 0.
    FShowCount = 0;
  }
}

void TXProgressBar::ForceHide() {
  SetVisible(false);
  FShowCount = 0;
}

void TXProgressBar::ClearKinds() { FKinds.clear(); }

void TXProgressBar::DeleteChildren() {
  // The kinds are bound to the controls about to be freed, so they go first.
  ClearKinds();
  // Until the next load, SetStageProgress, BeginProgress and EndProgress do nothing.
  FLoaded = false;
  TXGuiLayer::DeleteChildren();
}

void TXProgressBar::DoProgress(const TKVRProgressTimes& progressTime) {
  if (!Visible()) return;
  FollowViewport();
  TXGuiLayer::DoProgress(progressTime);
}

void TXProgressBar::TranslateTexts(TKVRBaseSceneObject* parent) {
  for (int i = 0; i < parent->GetCount(); ++i) {
    TKVRBaseSceneObject* child = parent->GetChild(i);
    // The caption is replaced in place, so the key it held is gone afterwards.
    if (auto* text = dynamic_cast<TKVRBaseGuiTextControl*>(child)) text->SetCaption(Translate(text->Caption()));
    TranslateTexts(child);
  }
}

void TXProgressBar::LoadFromParserStruct(const TKVRParserStruct* node, bool clear) {
  if (clear) ClearKinds();
  TXGuiLayer::LoadFromParserStruct(node, clear);
  // Set after the layer's load, because DeleteChildren would clear it.
  FLoaded = true;
  if (!node) return;
  FullScreen = node->ReadBoolean("FullScreen", FullScreen);
  if (FUpdating) return;
  if (const TKVRParserStruct* list = node->FindChild("progress"))
    for (const TKVRParserStruct* item : list->Children()) {
      const std::string name = item->ReadString("name");
      TKVRBaseGuiControl* target = SameText(name, cSelf) ? this : FindControlByPath(name);
      // An item whose control or class is unknown is skipped, and a later save does not write it.
      if (!target) continue;
      const TXProgressKindClass* kind = FindProgressKind(item->ReadString("class"));
      if (!kind) continue;
      std::unique_ptr<TXProgressBarTypeBase> made = kind->Create(this);
      TXProgressBarTypeBase* k = made.get();
      k->SetTarget(target);
      FKinds.push_back(std::move(made));
      k->LoadFromParserStruct(item);
      FUpdating = true;
      const TKVRScopeExit done([this] { FUpdating = false; });
      // Puts the control in its starting state: a stretch from 10 to 200 begins at 10. A random
      // kind whose window includes 0 makes its first pick here.
      k->Update(0);
    }
  if (HasTranslation()) TranslateTexts(this);
}

void TXProgressBar::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return;
  TXGuiLayer::SaveToParserStruct(node);
  node->WriteBoolean("FullScreen", FullScreen);
  TKVRParserStruct* list = node->ForceChild("progress");
  for (const auto& kind : FKinds) {
    TKVRParserStruct* item = list->ForceChild("*");
    TKVRBaseGuiControl* target = kind->Target();
    // A kind whose control was freed is saved with an empty name.
    item->WriteString("name", target == this ? std::string(cSelf) : target ? target->ElementName : std::string());
    item->WriteString("class", kind->Class().Name);
    kind->SaveToParserStruct(item);
  }
}

// ---- Collection -------------------------------------------------------------------------------------

void TXProgressBarCollectionItem::Assign(const TPersistent* source) {
  if (const auto* item = dynamic_cast<const TXProgressBarCollectionItem*>(source)) {
    Name = item->Name;
    FileName = item->FileName;
    return;
  }
  TCollectionItem::Assign(source);
}

TXProgressBarCollectionItem* TXProgressBarCollection::GetItem(int index) const {
  // The cast holds because the constructor fixes the item class.
  return index >= 0 && index < Count() ? static_cast<TXProgressBarCollectionItem*>(Items(index)) : nullptr;
}

void TXProgressBarCollection::LoadFromFile(const std::string& name) {
  std::string resolved;
  if (!ConfineFileName(name, resolved) || !FileStreamExists(resolved)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(resolved, fmFileLoad);
  if (stream) LoadFromStream(stream.get());
}

void TXProgressBarCollection::LoadFromStream(TStream* stream) {
  // Emptied first, so a nil stream or unreadable content leaves no items, whereas LoadFromFile
  // with a missing file keeps the old ones.
  Clear();
  if (!stream) return;
  TKVRParserEx doc;
  if (!doc.LoadFromStream(stream)) return;
  for (const TKVRParserStruct* section : doc.Sections()) {
    TXProgressBarCollectionItem* item = AddItem();
    item->Name = section->ReadString("name");
    item->FileName = section->ReadString("filename");
  }
}

int TXProgressBarCollection::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(GetItem(i)->Name, name)) return i;
  return -1;
}

// An index of -1 from IndexOfName can be passed straight in, here and to GetFileName, and gives an
// empty string.
std::string TXProgressBarCollection::GetName(int index) const {
  const TXProgressBarCollectionItem* item = GetItem(index);
  return item ? item->Name : std::string();
}

std::string TXProgressBarCollection::GetFileName(int index) const {
  const TXProgressBarCollectionItem* item = GetItem(index);
  return item ? item->FileName : std::string();
}

}  // namespace kvr
