/*
 * Keeps the name in FActivePage as the one record of which page is active and derives the tabs'
 * state from it. A click on a tab runs through PageClick to SetActivePageByName, which enables the
 * old page, disables the new one and then calls OnChange. A page's SetEnable shows its children
 * when the page is disabled, so switching tabs switches content. Handlers may free pages or the
 * control, so pages are looked up by name again and held through references.
 */
#include "gui/XGuiPageControl.h"

#include "core/rtl/RtlStrings.h"
#include "render/scene/KVRProgressPasses.h"

namespace kvr {

// ---- Page control -------------------------------------------------------------------------------------

TXGuiPageControl::TXGuiPageControl(TComponent* owner) : TKVRImageGuiControl(owner) {}

TXGuiPageControl::~TXGuiPageControl() = default;

TXGuiPageControlItem* TXGuiPageControl::FindPage(const std::string& name) const {
  for (int i = 0; i < GetCount(); ++i)
    if (auto* page = dynamic_cast<TXGuiPageControlItem*>(GetChild(i)); page && SameText(page->ElementName, name))
      return page;
  return nullptr;
}

TXGuiPageControlItem* TXGuiPageControl::AddPage(const std::string& name) {
  if (TXGuiPageControlItem* page = FindPage(name)) return page;
  auto* page = AddNewChild<TXGuiPageControlItem>();
  page->ElementName = name;
  page->SetMaterialLibrary(GetMaterialLibrary());
  // The handler holds a reference that turns nil with the control, so a late click does nothing.
  const TComponentRef<TXGuiPageControl> self(this);
  page->OnClick = [self](TXButton* sender) {
    if (TXGuiPageControl* control = self.Get()) control->PageClick(sender);
  };
  page->SetEnable(true);
  // Making it active calls OnChange, which may free the page.
  const TComponentRef<TXGuiPageControlItem> made(page);
  if (FActivePage.empty() && !name.empty()) SetActivePageByName(name);
  return made.Get();
}

// No other page takes over and OnChange is not called; the next page that AddPage makes with a
// non-empty name becomes active.
void TXGuiPageControl::RemovePage(const std::string& name) {
  TXGuiPageControlItem* page = FindPage(name);
  if (!page) return;
  delete page;
  if (SameText(name, FActivePage)) FActivePage.clear();
}

void TXGuiPageControl::SetActivePageByName(const std::string& name) {
  if (SameText(name, FActivePage)) return;
  // Has to run before FActivePage changes, because GetActivePage searches by that name.
  if (TXGuiPageControlItem* old = GetActivePage()) old->SetEnable(true);
  FActivePage = name;
  if (TXGuiPageControlItem* page = FindPage(name)) {
    page->BringToFront();
    page->SetEnable(false);
  }
  CallHandlerCopy(OnChange, this);
}

void TXGuiPageControl::PageClick(TXButton* sender) {
  if (!sender) {
    SetActivePageByName(std::string());
  } else if (sender->Parent() == this && dynamic_cast<TXGuiPageControlItem*>(sender)) {
    SetActivePageByName(sender->ElementName);
  }
}

void TXGuiPageControl::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  TKVRImageGuiControl::SetMaterialLibrary(library);
  for (int i = 0; i < GetCount(); ++i)
    if (auto* page = dynamic_cast<TXGuiPageControlItem*>(GetChild(i))) page->SetMaterialLibrary(library);
}

// ---- Pages --------------------------------------------------------------------------------------------------

TXGuiPageControl* TXGuiPageControlItem::PageControl() const { return dynamic_cast<TXGuiPageControl*>(Parent()); }

bool TXGuiPageControlItem::IsActivePage() const {
  const TXGuiPageControl* control = PageControl();
  // A page outside a page control counts as inactive.
  return control && SameText(ElementName, control->ActivePage());
}

void TXGuiPageControlItem::Assign(const TPersistent* source) {
  TXButton::Assign(source);
  // Recomputed from this page's own parent and name, whatever state the source was in.
  SetEnable(!IsActivePage());
}

void TXGuiPageControlItem::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  TXButton::DoRender(rci, renderSelf, renderChildren && IsActivePage());
}

int32_t TXGuiPageControlItem::GetAnchorX(uint8_t align, bool allowScroll) {
  if (TXGuiPageControl* control = PageControl()) return control->GetAnchorX(align, allowScroll);
  return TXButton::GetAnchorX(align, allowScroll);
}

int32_t TXGuiPageControlItem::GetAnchorY(uint8_t align, bool allowScroll) {
  if (TXGuiPageControl* control = PageControl()) return control->GetAnchorY(align, allowScroll);
  return TXButton::GetAnchorY(align, allowScroll);
}

// Every direct child is overwritten, so a visibility set on a child by hand lasts only until the
// next call.
void TXGuiPageControlItem::SetEnable(bool on) {
  TXButton::SetEnable(on);
  // Showing or hiding a child may run handlers that free children or this page.
  TFreeWatch pass = ChildPass();
  while (TKVRBaseSceneObject* child = pass.Next()) child->SetVisible(!on);
}

}  // namespace kvr
