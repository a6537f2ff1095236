// The progress bar: weighted stages, nesting, the nine progress kinds bound to the screen's
// controls, the screen file read and written back, translations, and the list of screen files.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/rtl/RtlRandom.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"
#include "gui/XProgressBar.h"
#include "script/runtime/XLocaleTables.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;

// A kind that counts its updates and keeps the last fraction.
class TCountingKind : public TXProgressBarTypeBase {
public:
  using TXProgressBarTypeBase::TXProgressBarTypeBase;
  // The class record is what ties this kind to the registry. SetUp registers its address, items
  // name it by its "class" key, and Class() hands the same record back, so it has static storage
  // and outlives every bar.
  static const TXProgressKindClass ClassInfo;
  const TXProgressKindClass& Class() const override { return ClassInfo; }
  void Update(float fraction) override {
    ++Updates;
    Last = fraction;
  }
  int Updates = 0;
  // -1 lies outside the fractions 0..1 used here, so a kind that was never updated can be told
  // from one updated with 0.
  float Last = -1;
};
// The first field is the name an item's "class" key must give. The function then makes the object
// for the bar passed in, and the unique_ptr hands ownership to the caller.
const TXProgressKindClass TCountingKind::ClassInfo = {
    "TCountingKind", [](TXProgressBar* o) -> std::unique_ptr<TXProgressBarTypeBase> {
      return std::make_unique<TCountingKind>(o);
    }};

// Holds the bar under test and builds screens for it. A test takes a section from Screen, adds
// kinds with AddItem, loads the section into Bar and then drives it through stages. Controls and
// kinds are looked up in Bar after loading, because the bar makes its own from the section.
class ProgressBar : public ::testing::Test {
protected:
  // Runs before each test of the fixture, so both registrations are repeated within one process
  // and have to tolerate that.
  void SetUp() override {
    RegisterXGuiClasses();
    RegisterProgressKind(&TCountingKind::ClassInfo);
  }
  // A screen with an image "pic", a text "label" holding a text child "shadow", and the items.
  TKVRParserStruct* Screen(TKVRParserEx& doc) {
    // The layout serves only to produce the stored form and is gone when the function returns. The
    // section belongs to doc, so doc must outlive the returned pointer.
    TXGuiLayer layout;
    layout.AddNewChild<TXButton>()->ElementName = "pic";
    auto* label = layout.AddNewChild<TXButton>();
    label->ElementName = "label";
    label->AddNewChild<TXButton>()->ElementName = "shadow";
    TKVRParserStruct* section = doc.AddSection(nullptr);
    layout.SaveToParserStruct(section);
    return section;
  }
  static TKVRParserStruct* AddItem(TKVRParserStruct* section, const std::string& name, const std::string& kind,
                                   int32_t min, int32_t max) {
    // "progress" is found again on later calls, while "*" adds a new child each time. The items
    // therefore keep the order of the calls, which is also the order of Bar.Kind(i).
    TKVRParserStruct* item = section->ForceChild("progress")->ForceChild("*");
    item->WriteString("name", name);
    item->WriteString("class", kind);
    item->WriteInteger("min", min);
    item->WriteInteger("max", max);
    return item;
  }
  // Finds the first counting kind by its dynamic type, or gives null when the loaded screen has
  // none. The bar owns the result.
  TCountingKind* Counter() {
    for (int i = 0; i < Bar.KindCount(); ++i)
      if (auto* k = dynamic_cast<TCountingKind*>(Bar.Kind(i))) return k;
    return nullptr;
  }
  // Declared before Bar, so the folder is set up before the bar is constructed and goes away after
  // the bar is destroyed.
  kvr::test::TWorkFolder Work;
  TXProgressBar Bar;
};

}  // namespace

TEST_F(ProgressBar, WeightedStagesGiveTheOverallPercentage) {
  EXPECT_FALSE(Bar.SetStageProgress(0, 10));  // never loaded
  TKVRParserEx doc;
  TKVRParserStruct* screen = Screen(doc);
  AddItem(screen, "self", "TCountingKind", 0, 100);
  Bar.LoadFromParserStruct(screen, true);
  ASSERT_TRUE(Bar.IsLoaded());
  TCountingKind* counter = Counter();
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->Updates, 1);  // Update(0) when read

  // AddStage returns the number of stages after the call, while SetStageProgress takes an index
  // from 0. The stage that returned 1 is therefore stage 0.
  EXPECT_EQ(Bar.AddStage(30), 1);
  EXPECT_EQ(Bar.AddStage(70), 2);
  EXPECT_TRUE(Bar.SetStageProgress(0, 100));
  EXPECT_TRUE(Bar.SetStageProgress(1, 50));
  // Each stage adds its weight times its own percentage: 30 * 100 % + 70 * 50 % = 30 + 35 = 65,
  // out of a total weight of 100. The counting kind receives the same value as a fraction.
  EXPECT_EQ(Bar.LastPercent(), 65);
  EXPECT_FLOAT_EQ(counter->Last, 0.65f);
  // 51 and 52 % of 70 both round to 36: the second changes nothing and updates no kind.
  EXPECT_TRUE(Bar.SetStageProgress(1, 51));
  EXPECT_EQ(Bar.LastPercent(), 66);
  const int updates = counter->Updates;
  // False here means that the overall percentage stayed at 66, not that the call was refused; the
  // stage still stores 52, as checked below.
  EXPECT_FALSE(Bar.SetStageProgress(1, 52));
  EXPECT_EQ(counter->Updates, updates);
  // With two stages the valid indices are 0 and 1, so both the index just past the end and a
  // negative one are turned down.
  EXPECT_FALSE(Bar.SetStageProgress(2, 10));
  EXPECT_FALSE(Bar.SetStageProgress(-1, 10));
  EXPECT_EQ(Bar.Stages()[1].Value, 52);

  // Without any weight the percentage is 0.
  Bar.ClearStages();
  // The weights add up to 0, which cannot serve as a divisor. The bar has to answer 0 even though
  // stage 1 stands at 80.
  Bar.AddStage(0);
  Bar.AddStage(0);
  EXPECT_TRUE(Bar.SetStageProgress(1, 80));
  EXPECT_EQ(Bar.LastPercent(), 0);
}

TEST_F(ProgressBar, BeginAndEndNestAndForceHideEndsAll) {
  Bar.BeginProgress();
  EXPECT_EQ(Bar.ShowCount(), 0);  // not loaded: nothing
  TKVRParserEx doc;
  Bar.LoadFromParserStruct(Screen(doc), true);
  // Hidden by hand first, so that the visibility checked below can only come from BeginProgress.
  Bar.SetVisible(false);
  Bar.AddStage(1);
  Bar.BeginProgress();
  Bar.BeginProgress();
  EXPECT_TRUE(Bar.Visible());
  EXPECT_TRUE(Bar.Running());
  EXPECT_EQ(Bar.LastPercent(), 0);
  // Two begins are open, so the first end merely lowers the count to 1 and the bar stays up; the
  // second brings it to 0 and hides it.
  Bar.EndProgress();
  EXPECT_TRUE(Bar.Visible());
  Bar.EndProgress();
  EXPECT_FALSE(Bar.Visible());
  EXPECT_FALSE(Bar.Running());
  // One end too many leaves the count at 0. If it went to -1, the next begin would only bring it
  // back to 0.
  Bar.EndProgress();
  EXPECT_EQ(Bar.ShowCount(), 0);
  Bar.BeginProgress();
  Bar.BeginProgress();
  // Two levels are open here, and one call drops both, where EndProgress would have to be called
  // twice.
  Bar.ForceHide();
  EXPECT_FALSE(Bar.Visible());
  EXPECT_EQ(Bar.ShowCount(), 0);
  // Removing the children forgets the screen.
  Bar.DeleteChildren();
  EXPECT_FALSE(Bar.IsLoaded());
  EXPECT_EQ(Bar.KindCount(), 0);
}

TEST_F(ProgressBar, ARandomMaterialIsPickedOncePerEntryIntoItsWindow) {
  TKVRParserEx doc;
  TKVRParserStruct* screen = Screen(doc);
  // For this kind min and max are a window of the overall percentage, 20 to 40, and the children
  // of "setup" are the material names to choose from.
  TKVRParserStruct* setup = AddItem(screen, "pic", "TXProgressBarTypeRandomMat", 20, 40)->ForceChild("setup");
  for (const char* m : {"m0", "m1", "m2"}) setup->ForceChild("*")->SetValue(m);
  Bar.LoadFromParserStruct(screen, true);
  auto* pic = dynamic_cast<TXButton*>(Bar.FindControlByPath("pic"));
  ASSERT_NE(pic, nullptr);
  Bar.AddStage(100);
  // Puts the name back to "none" before each step, so any other result means that this very step
  // made a pick, not an earlier one.
  const auto at = [&](int32_t percent) {
    pic->SetLibMaterialName("none");
    Bar.SetStageProgress(0, percent);
    return pic->GetLibMaterialName();
  };
  // A fixed seed makes the run repeatable, but the checks accept any of the three names and do not
  // depend on which one it yields.
  SetRandSeed(7);
  EXPECT_EQ(at(10), "none");
  const std::string first = at(25);
  EXPECT_TRUE(first == "m0" || first == "m1" || first == "m2") << first;
  EXPECT_EQ(at(30), "none");  // still inside: no second pick
  EXPECT_EQ(at(60), "none");
  // The step to 60 left the window, so coming back to 35 from above counts as a new entry, just as
  // coming from below did.
  EXPECT_NE(at(35), "none");  // entered again
  EXPECT_EQ(at(38), "none");
  // Both 38 and 39 lie inside the window, so a pick at 39 shows that setting up the stages anew
  // makes the kind forget it was inside.
  Bar.ClearStages();
  Bar.AddStage(100);
  EXPECT_NE(at(39), "none");
}

TEST_F(ProgressBar, KindsMoveStretchAndTurnTheirTargets) {
  TKVRParserEx doc;
  TKVRParserStruct* screen = Screen(doc);
  // For the moving and stretching kinds min and max are the end values of the property, not a
  // window of percentages: fraction 0 gives min and 1 gives max.
  AddItem(screen, "pic", "TXProgressBarTypeStretchWidth", 0, 300);
  // The class name is written in lower case on purpose: kinds are found without regard to case.
  AddItem(screen, "label", "txprogressbartypestretchheight", 10, 20);
  // The maximum may lie below the minimum; halfway from 0 to -50 is -25.
  AddItem(screen, "self", "TXProgressBarTypeOffsetWidth", 0, -50);
  // A dot in the name descends to a child, here the text "shadow" inside "label".
  AddItem(screen, "label.shadow", "TXProgressBarTypeOffsetHeight", 4, 8);
  AddItem(screen, "pic", "TXProgressBarTypeRotate", 0, 90);
  AddItem(screen, "nobody", "TXProgressBarTypeRotate", 0, 90);  // no such control: skipped
  AddItem(screen, "pic", "TXNoSuchKind", 0, 90);                 // no such kind: skipped
  Bar.LoadFromParserStruct(screen, true);
  // Seven items were added and two skipped. Kind indices count the kinds that were made, so they
  // match the item order only because the skipped items come last.
  ASSERT_EQ(Bar.KindCount(), 5);
  TKVRBaseGuiControl* pic = Bar.FindControlByPath("pic");
  TKVRBaseGuiControl* label = Bar.FindControlByPath("label");
  TKVRBaseGuiControl* shadow = Bar.FindControlByPath("label.shadow");
  Bar.Kind(0)->Update(0.5f);
  EXPECT_EQ(pic->Width, 150);
  EXPECT_EQ(pic->LogicWidth(), 150);
  // 300 * 0.999 = 299.7, and 299 is expected: the width is cut to a whole number, not rounded.
  Bar.Kind(0)->Update(0.999f);
  EXPECT_EQ(pic->Width, 299);
  Bar.AddStage(1);
  // One stage step reaches the kinds of the different targets together. At one half the height is
  // 10 + 10 / 2 = 15, the shadow's offset 4 + 4 / 2 = 6 and the angle 45.
  ASSERT_TRUE(Bar.SetStageProgress(0, 50));
  EXPECT_EQ(label->Height, 15);
  EXPECT_EQ(label->LogicHeight(), 15);
  EXPECT_EQ(Bar.PositionX, -25);  // "self" is the bar
  EXPECT_EQ(shadow->PositionY, 6);
  EXPECT_FLOAT_EQ(pic->GuiRotation, 45);
}

TEST_F(ProgressBar, ASetupIsAppliedInsideItsWindowAtEveryUpdate) {
  TKVRParserEx doc;
  TKVRParserStruct* screen = Screen(doc);
  AddItem(screen, "label", "TXProgressBarTypeSetup", 50, 100)->ForceChild("setup")->WriteInteger("PositionX", 77);
  Bar.LoadFromParserStruct(screen, true);
  TKVRBaseGuiControl* label = Bar.FindControlByPath("label");
  Bar.AddStage(1);
  Bar.SetStageProgress(0, 40);
  EXPECT_EQ(label->PositionX, 0);
  Bar.SetStageProgress(0, 60);
  EXPECT_EQ(label->PositionX, 77);
  // Changed by hand between two steps inside the window. Getting 77 back shows that the setup is
  // applied again at 70, unlike a random material, which is picked once per entry.
  label->PositionX = 1;
  Bar.SetStageProgress(0, 70);
  EXPECT_EQ(label->PositionX, 77);

  // A setup the bar reads itself changes its keys but adds no kinds, however often it applies.
  TKVRParserStruct* self = AddItem(screen, "self", "TXProgressBarTypeSetup", 0, 100)->ForceChild("setup");
  self->WriteInteger("PositionY", 9);
  // This item sits inside the setup of the "self" item. If applying that setup also read its
  // items, the kind count would grow and PositionY could become 5 instead of 9.
  AddItem(self, "self", "TXProgressBarTypeSetup", 0, 100)->ForceChild("setup")->WriteInteger("PositionY", 5);
  Bar.LoadFromParserStruct(screen, true);
  // The label's item and the new "self" item. The second load replaces the kind of the first one;
  // adding to it would give 3.
  ASSERT_EQ(Bar.KindCount(), 2);
  Bar.AddStage(1);
  for (int32_t v : {10, 20, 30}) Bar.SetStageProgress(0, v);
  EXPECT_EQ(Bar.KindCount(), 2);
  EXPECT_EQ(Bar.PositionY, 9);
}

TEST_F(ProgressBar, AScreenFileWithAllNineKindsReadsAndWritesBack) {
  TKVRParserEx doc;
  TKVRParserStruct* screen = Screen(doc);
  screen->WriteBoolean("FullScreen", true);
  const char* const kinds[] = {"TXProgressBarTypeStretchWidth", "TXProgressBarTypeStretchHeight",
                               "TXProgressBarTypeOffsetWidth",  "TXProgressBarTypeOffsetHeight",
                               "TXProgressBarTypeRotate",       "TXProgressBarTypeSetup",
                               "TXProgressBarTypeRandomMat",    "TXProgressBarTypeRandomText",
                               "TXProgressBarTypeRandomTextW"};
  int i = 0;
  for (const char* kind : kinds) {
    // Target, min and max vary with the index, so an item that is lost, moved or mixed up with its
    // neighbour shows in the checks. Item 3, for example, is on "label" with 3..93.
    TKVRParserStruct* item = AddItem(screen, i % 2 ? "label" : "pic", kind, i, 90 + i);
    // From index 5 on the kinds work from a "setup" child, and each gets a value of its own to
    // follow through the files.
    if (i >= 5) item->ForceChild("setup")->ForceChild("*")->SetValue("value" + std::to_string(i));
    ++i;
  }
  ASSERT_TRUE(doc.SaveToFile("screen.cfg"));
  ASSERT_TRUE(Bar.LoadFromFile("screen.cfg"));
  EXPECT_TRUE(Bar.FullScreen);
  ASSERT_EQ(Bar.KindCount(), 9);
  for (int k = 0; k < 9; ++k) {
    EXPECT_STREQ(Bar.Kind(k)->Class().Name, kinds[k]);
    EXPECT_EQ(Bar.Kind(k)->Min, k);
    EXPECT_EQ(Bar.Kind(k)->Max, 90 + k);
  }
  ASSERT_TRUE(Bar.SaveToFile("again.cfg"));
  TXProgressBar again;
  ASSERT_TRUE(again.LoadFromFile("again.cfg"));
  TKVRParserEx first, second;
  Bar.SaveToParserStruct(first.AddSection(nullptr));
  again.SaveToParserStruct(second.AddSection(nullptr));
  // Compares the bar read from the first file with the bar read from what that one wrote.
  // Comparing the text of both covers keys that are not checked one by one.
  EXPECT_EQ(first.SaveToText(), second.SaveToText());
  const TKVRParserStruct* saved = first.GetSection(0)->FindChild("progress");
  ASSERT_EQ(saved->GetCount(), 9);
  EXPECT_EQ(saved->GetChild(8)->FindChild("setup")->GetChild(0)->ReadString(), "value8");
  EXPECT_EQ(saved->GetChild(1)->ReadString("name"), "label");
  // A missing or refused file reads nothing.
  EXPECT_FALSE(again.LoadFromFile("missing.cfg"));
  EXPECT_FALSE(again.LoadFromFile("../screen.cfg"));
  // The bar had been loaded from again.cfg, so a failed load does not keep the former screen: the
  // bar ends up unloaded.
  EXPECT_FALSE(again.IsLoaded());
}

TEST_F(ProgressBar, TextsAreTranslatedThroughTheLocaleTables) {
  TXLocaleTable table;
  // The stored text refers to another key, so translating KEY must also resolve NAME and gives
  // "Hello world".
  table.SetText("KEY", "Hello %include(;NAME)%");
  table.SetText("NAME", "world");
  table.SetText("PICK", "Picked");
  TXLocaleTableList list;
  // The list holds a plain pointer to a local table, so the table is declared first and outlives
  // it.
  list.DefaultTable = &table;
  TXWideTable wide;
  wide.Entries().SetText("WKEY", u"Wide \u00e9");
  TKVRParserEx doc;
  TKVRParserStruct* screen = Screen(doc);
  TKVRParserStruct* text = AddItem(screen, "label", "TXProgressBarTypeRandomText", 0, 10)->ForceChild("setup");
  text->ForceChild("*")->SetValue("PICK");
  // This window starts at 50, so nothing is picked during loading and the caption of "pic" can
  // first show its translated key.
  TKVRParserStruct* wideText = AddItem(screen, "pic", "TXProgressBarTypeRandomTextW", 50, 60)->ForceChild("setup");
  wideText->ForceChild("*")->SetValue("WKEY");

  // Without tables the texts stay as they are.
  Bar.LoadFromParserStruct(screen, true);
  auto* label = dynamic_cast<TKVRBaseGuiTextControl*>(Bar.FindControlByPath("label"));
  EXPECT_EQ(label->Caption(), "PICK");

  // Has to come before the second load, since the screen's own texts are translated while it is
  // read.
  Bar.SetLocaleTables(&table, &list, &wide);
  // The layer's child list: the picture's caption becomes a key.
  for (TKVRParserStruct* item : screen->FindChild("setup")->Children())
    if (item->ReadString("name") == "pic") item->ForceChild("setup")->WriteString("Caption", "KEY");
  Bar.LoadFromParserStruct(screen, true);
  auto* pic = dynamic_cast<TKVRBaseGuiTextControl*>(Bar.FindControlByPath("pic"));
  // Looked up again, because the pointer taken before belongs to the controls of the previous
  // load.
  label = dynamic_cast<TKVRBaseGuiTextControl*>(Bar.FindControlByPath("label"));
  auto* shadow = dynamic_cast<TKVRBaseGuiTextControl*>(Bar.FindControlByPath("label.shadow"));
  // The random text of the window 0..10 picked at once; the screen's own texts translated after.
  EXPECT_EQ(label->Caption(), "Picked");
  // No item names the shadow; it shows the same text because it is the text child of the label.
  EXPECT_EQ(shadow->Caption(), "Picked");
  EXPECT_EQ(pic->Caption(), "Hello world");
  Bar.AddStage(1);
  Bar.SetStageProgress(0, 55);
  // At 55 the wide kind enters its window and replaces the narrow caption "Hello world" with a
  // wide one.
  EXPECT_TRUE(pic->CaptionIsWide());
  EXPECT_EQ(pic->WideCaption(), u"Wide \u00e9");
}

TEST(ProgressBarCollection, ReadsNamesAndFilesAndFindsThemByName) {
  kvr::test::TWorkFolder work;
  TKVRParserEx doc;
  TKVRParserStruct* a = doc.AddSection(nullptr);
  a->WriteString("name", "Load");
  a->WriteString("filename", "data\\gui\\load.cfg");
  // This entry has no file name, so GetFileName(1) gives an empty string although the entry
  // exists.
  doc.AddSection(nullptr)->WriteString("name", "Save");
  ASSERT_TRUE(doc.SaveToFile("screens.cfg"));
  TXProgressBarCollection c;
  c.LoadFromFile("screens.cfg");
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.IndexOfName("LOAD"), 0);
  EXPECT_EQ(c.IndexOfName("save"), 1);
  EXPECT_EQ(c.IndexOfName("other"), -1);
  EXPECT_EQ(c.GetFileName(0), "data\\gui\\load.cfg");
  EXPECT_EQ(c.GetFileName(1), "");
  // Indices past the end and below 0 give an empty name instead of failing.
  EXPECT_EQ(c.GetName(2), "");
  EXPECT_EQ(c.GetName(-1), "");
  // A missing or refused file changes nothing.
  c.LoadFromFile("missing.cfg");
  c.LoadFromFile("../screens.cfg");
  // Unlike the bar, which is unloaded by a failed load, the collection keeps its entries.
  EXPECT_EQ(c.Count(), 2);
  TXProgressBarCollection copy;
  copy.Assign(&c);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetFileName(0), "data\\gui\\load.cfg");
}

TEST(ProgressBarPart, TheRenderTreeMakesTheBarByName) {
  // This test has no fixture, so it registers the classes itself before asking for one by name.
  RegisterXGuiClasses();
  std::unique_ptr<TXProgressBarPart> part = CreateRenderPart<TXProgressBarPart>("TXProgressBar");
  EXPECT_NE(dynamic_cast<TXProgressBar*>(part.get()), nullptr);
}
