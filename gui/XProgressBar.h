#pragma once
// The loading screen. While a map loads or saves, TXProgressBar, a full-screen GUI layer read from
// a progress-screen file, shows the overall progress: a weighted sum over the stages the loader
// reports. Each progress kind of the file binds one control of the screen to the progress (0 to 1)
// and stretches, moves or turns it, picks a random picture or a random (translated) text when the
// progress enters a window, or applies a block of settings while the progress is inside a window.
// The render tree makes the one bar through its part factory and draws it alone while it runs.
//
// TXProgressBarCollection is the resource set's list of named progress-screen files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlCollection.h"
#include "gui/XGuiLayer.h"
#include "render/game/XRenderParts.h"

namespace kvr {

class TKVRParserStruct;
class TStream;
class TXLocaleTable;
class TXLocaleTableList;
class TXProgressBar;
class TXProgressBarTypeBase;
class TXWideTable;

// A kind class of the registry: its name and how to make one for a bar.
struct TXProgressKindClass {
  const char* Name;
  std::unique_ptr<TXProgressBarTypeBase> (*Create)(TXProgressBar* owner);
};

// The process-wide kind registry, filled at start with the nine kinds (stretch width, stretch
// height, offset width, offset height, rotate, setup, random material, random text, random wide
// text). Registering a class again does nothing; the lookup ignores case (nil when none).
void RegisterProgressKind(const TXProgressKindClass* kind);
const TXProgressKindClass* FindProgressKind(const std::string& name);

// One progress kind: it animates its target control between Min and Max.
class TXProgressBarTypeBase : public TObject {
public:
  explicit TXProgressBarTypeBase(TXProgressBar* owner) : FOwner(owner) {}
  virtual const TXProgressKindClass& Class() const = 0;

  TXProgressBar* Owner() const { return FOwner; }
  // Nil once the control was freed.
  TKVRBaseGuiControl* Target() const { return FTarget.Get(); }
  void SetTarget(TKVRBaseGuiControl* target) { FTarget = target; }
  int32_t Min = 0, Max = 1;

  // "min" and "max" (0 when missing).
  virtual void LoadFromParserStruct(const TKVRParserStruct* node);
  virtual void SaveToParserStruct(TKVRParserStruct* node) const;
  virtual void Reset() {}
  // The progress from 0 to 1.
  virtual void Update(float fraction) = 0;

protected:
  // Min + (Max - Min) x fraction.
  float Lerp(float fraction) const;
  // The percentage Trunc(fraction x 100) lies in Min .. Max.
  bool InWindow(float fraction) const;

private:
  TXProgressBar* FOwner;
  TComponentRef<TKVRBaseGuiControl> FTarget;
};

// The kinds with a block of settings ("setup"), kept apart from the document it was read from.
class TXProgressBarSetupType : public TXProgressBarTypeBase {
public:
  using TXProgressBarTypeBase::TXProgressBarTypeBase;
  ~TXProgressBarSetupType() override;
  const TKVRParserStruct* Setup() const { return FSetup.get(); }
  void LoadFromParserStruct(const TKVRParserStruct* node) override;
  void SaveToParserStruct(TKVRParserStruct* node) const override;

private:
  std::unique_ptr<TKVRParserStruct> FSetup;
};

// The random kinds pick once each time the progress enters their window (or after Reset).
class TXProgressBarRandomType : public TXProgressBarSetupType {
public:
  using TXProgressBarSetupType::TXProgressBarSetupType;
  bool Fired = false;
  void Reset() override { Fired = false; }
  void Update(float fraction) override;

protected:
  // Picks from the setup's items and applies the pick; false when nothing could be picked.
  virtual bool Pick(const TKVRParserStruct& setup) = 0;
};

#define KVR_PROGRESS_KIND(Name, Base, ...)                                  \
  class Name : public Base {                                               \
  public:                                                                  \
    using Base::Base;                                                      \
    static const TXProgressKindClass ClassInfo;                            \
    const TXProgressKindClass& Class() const override { return ClassInfo; } \
    __VA_ARGS__                                                            \
  };

// The target's full width and width := Trunc(Lerp).
KVR_PROGRESS_KIND(TXProgressBarTypeStretchWidth, TXProgressBarTypeBase, void Update(float fraction) override;)
// The target's full height and height := Trunc(Lerp).
KVR_PROGRESS_KIND(TXProgressBarTypeStretchHeight, TXProgressBarTypeBase, void Update(float fraction) override;)
// PositionX := Trunc(Lerp).
KVR_PROGRESS_KIND(TXProgressBarTypeOffsetWidth, TXProgressBarTypeBase, void Update(float fraction) override;)
// PositionY := Trunc(Lerp).
KVR_PROGRESS_KIND(TXProgressBarTypeOffsetHeight, TXProgressBarTypeBase, void Update(float fraction) override;)
// The rotation in degrees := Lerp.
KVR_PROGRESS_KIND(TXProgressBarTypeRotate, TXProgressBarTypeBase, void Update(float fraction) override;)
// Inside the window the target reads the setup as keyed text (without clearing) at every update.
KVR_PROGRESS_KIND(TXProgressBarTypeSetup, TXProgressBarSetupType, void Update(float fraction) override;)
// A random item's value becomes the image control's material name.
KVR_PROGRESS_KIND(TXProgressBarTypeRandomMat, TXProgressBarRandomType,
                  protected : bool Pick(const TKVRParserStruct& setup) override;)
// A random item's value, translated, becomes the text of the text control and its text children.
KVR_PROGRESS_KIND(TXProgressBarTypeRandomText, TXProgressBarRandomType,
                  protected : bool Pick(const TKVRParserStruct& setup) override;)
// The same with the item's value read as wide text.
KVR_PROGRESS_KIND(TXProgressBarTypeRandomTextW, TXProgressBarRandomType,
                  protected : bool Pick(const TKVRParserStruct& setup) override;)

#undef KVR_PROGRESS_KIND

class TXProgressBar : public TXGuiLayer, public TXProgressBarPart {
public:
  explicit TXProgressBar(TComponent* owner = nullptr);
  ~TXProgressBar() override;

  struct TStage {
    int32_t Weight = 0;
    int32_t Value = 0;
  };

  int32_t LastPercent() const { return FLastPercent; }
  int32_t ShowCount() const { return FShowCount; }
  bool FullScreen = false;
  bool IsLoaded() const { return FLoaded; }
  const std::vector<TStage>& Stages() const { return FStages; }
  int32_t KindCount() const { return int32_t(FKinds.size()); }
  TXProgressBarTypeBase* Kind(int32_t index) const;

  // The tables that texts are translated through; without a locale table texts stay as they are.
  void SetLocaleTables(TXLocaleTable* table, TXLocaleTableList* list, TXWideTable* wideTable);
  bool HasTranslation() const { return FLocaleTable != nullptr; }
  // A text looked up as a key of the locale table (when it has a text for it), then its include
  // references expanded.
  std::string Translate(const std::string& text) const;
  // A wide text looked up in the wide table, else in the locale table, then expanded.
  std::u16string TranslateWide(const std::u16string& text) const;
  // The button and font collections the screen's controls are made with.
  void SetCollections(TXButtonCollection* buttons, TXFontCollection* fonts, TXWideFontCollection* wideFonts);

  // The screen file (names from outside are confined); the size first follows the viewport. True
  // when the file was read.
  bool LoadFromFile(const std::string& name) override;
  // Appends a stage (value 0); the number of stages.
  int32_t AddStage(int32_t weight);
  // No stages; every kind is reset.
  void ClearStages();
  // The stage's value (a percentage) and the overall percentage from all stages; true when that
  // changed, after every kind (last first) was updated. False when not loaded or for an index
  // outside the stages; with no weight at all the percentage is 0.
  bool SetStageProgress(int32_t index, int32_t value);
  // Counted: the first shows the bar from stage 0 at 0; the last end hides it.
  void BeginProgress();
  void EndProgress();
  // Hidden, the count 0 (also when not loaded).
  void ForceHide();
  void ClearKinds();
  bool Running() const override { return FShowCount > 0; }

  // Also frees the kinds and clears Loaded.
  void DeleteChildren() override;
  // Nothing while hidden; the size follows the viewport.
  void DoProgress(const TKVRProgressTimes& progressTime) override;
  // Only the children are drawn.
  void DrawSelf(TRenderContextInfo& rci) override { (void)rci; }
  // The layer, "FullScreen", the "progress" items (kinds bound to controls by name, "self" the bar
  // itself), then every text of the screen translated.
  void LoadFromParserStruct(const TKVRParserStruct* node, bool clear) override;
  void SaveToParserStruct(TKVRParserStruct* node) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXProgressBar(); }

private:
  void FollowViewport();
  void TranslateTexts(TKVRBaseSceneObject* parent);

  std::vector<std::unique_ptr<TXProgressBarTypeBase>> FKinds;
  int32_t FLastPercent = -1;
  int32_t FShowCount = 0;
  bool FLoaded = false;
  bool FUpdating = false;
  std::vector<TStage> FStages;
  TXLocaleTable* FLocaleTable = nullptr;
  TXLocaleTableList* FLocaleTableList = nullptr;
  TXWideTable* FWideTable = nullptr;
};

class TXProgressBarCollectionItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  std::string Name;
  std::string FileName;
  void Assign(const TPersistent* source) override;
};

class TXProgressBarCollection : public TCollection {
public:
  TXProgressBarCollection() : TCollection(ItemClassOf<TXProgressBarCollectionItem>()) {}
  TXProgressBarCollectionItem* GetItem(int index) const;
  TXProgressBarCollectionItem* AddItem() { return static_cast<TXProgressBarCollectionItem*>(Add()); }
  // Reads the file when it exists (names from outside are confined); else nothing changes.
  void LoadFromFile(const std::string& name);
  // Empties the collection; one item per section with its "name" and "filename".
  void LoadFromStream(TStream* stream);
  // The first item of that name (case ignored); -1 when none.
  int IndexOfName(const std::string& name) const;
  // Empty outside the range.
  std::string GetName(int index) const;
  std::string GetFileName(int index) const;
};

}  // namespace kvr
