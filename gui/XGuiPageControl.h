#pragma once
// Named pages of GUI content of which one is active. Each page (TXGuiPageControlItem) is a button
// that serves as the page's tab; the page's content is the page's child elements, laid out against
// the page control's rectangle. Pressing a tab makes its page active: the tab takes its Disable look
// and cannot be pressed again, and only its content shows. The page control itself draws nothing.
#include <string>

#include "gui/XBaseControl.h"
#include "gui/XButton.h"

namespace kvr {

class TXGuiPageControlItem;

class TXGuiPageControl : public TKVRImageGuiControl, public TXGuiChangeSource {
public:
  explicit TXGuiPageControl(TComponent* owner = nullptr);
  ~TXGuiPageControl() override;

  const std::string& ActivePage() const { return FActivePage; }
  TKVRViewerNotifyEvent OnChange;
  void SetOnChange(TKVRViewerNotifyEvent handler) override { OnChange = std::move(handler); }

  // The page of that name when there is one; else a new enabled page with the control's material
  // library, which becomes active when no page is and the name is not empty.
  TXGuiPageControlItem* AddPage(const std::string& name);
  // Frees the page; removing the active page leaves none active.
  void RemovePage(const std::string& name);
  // Names compare without regard to case; nil when none.
  TXGuiPageControlItem* FindPage(const std::string& name) const;
  TXGuiPageControlItem* GetActivePage() const { return FindPage(FActivePage); }
  // Nothing for the active name; else the old page's tab is enabled, the new page comes to the front
  // disabled (showing its content) and OnChange is called, also when no page has the name.
  void SetActivePageByName(const std::string& name);
  // The pages' click callback: a nil sender clears the active page, a page of this control becomes
  // active.
  void PageClick(TXButton* sender);

  // Every page takes the library too.
  void SetMaterialLibrary(TKVRMaterialLibrary* library) override;
  void DrawSelf(TRenderContextInfo& rci) override { (void)rci; }

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGuiPageControl(); }

private:
  std::string FActivePage;
};

class TXGuiPageControlItem : public TXButton {
public:
  using TXButton::TXButton;

  // The page control that is this page's parent; nil otherwise.
  TXGuiPageControl* PageControl() const;
  bool IsActivePage() const;

  // The button, then the page is enabled unless it is the active page.
  void Assign(const TPersistent* source) override;
  // The tab; the content only on the active page.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // The content is laid out against the page control.
  int32_t GetAnchorX(uint8_t align, bool allowScroll) override;
  int32_t GetAnchorY(uint8_t align, bool allowScroll) override;
  // The button's look; the content shows exactly while the page is disabled (active).
  void SetEnable(bool on) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGuiPageControlItem(); }
};

}  // namespace kvr
