// The GUI natives against a real GUI root: showing and hiding it, and laying out elements from a
// layout file into the root or one of its layers by handle; handles that name nothing, a missing
// file and a manager without a project change nothing.
#include <gtest/gtest.h>

#include <string>

#include "gui/XBaseControl.h"
#include "gui/XGuiLayer.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/api/ScriptProjectStub.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

// A project that has a GUI root and nothing else the GUI natives ask for.
class TGuiProject final : public test::TScriptProjectStub {
public:
  // Hidden, as the render tree makes it.
  TGuiProject() { Root.SetVisible(false); }
  TXScriptGuiRoot* GetGuiBaseControl() override { return &Root; }
  TXBaseControl Root{nullptr};
};

// One panel of the given name, 120 x 40 pixels, in the form the layout files store elements.
std::string LayoutWithPanel(const std::string& name) {
  return "section.begin\n   Setup : struct.begin\n      [*] : struct.begin\n         name = " + name +
         "\n         class = TXGuiLayer\n         setup : struct.begin\n            Width = 120\n"
         "            Height = 40\n         struct.end\n      struct.end\n   struct.end\nsection.end\n";
}

class ScriptGui : public ::testing::Test {
protected:
  void SetUp() override { GetDMScript()->SetProject(&Project); }
  void TearDown() override { GetDMScript()->SetProject(nullptr); }
  static void Run(const std::string& code) {
    TXDMScript* m = GetDMScript();
    m->EvaluateCode(code);
    std::string errors;
    for (const std::string& e : m->Errors) errors += e + "\n";
    EXPECT_FALSE(m->HasErrors) << code << "\n" << errors;
  }
  static TKVRBaseGuiControl* Find(TKVRBaseGuiControl* parent, const char* name) {
    return parent->FindControlByPath(name);
  }

  test::TWorkFolder Work;
  kvrtest::TLogCapture Log;
  TGuiProject Project;
};

TEST_F(ScriptGui, ShowsAndHidesTheRoot) {
  ASSERT_FALSE(Project.Root.Visible());
  Run("SetGUIBaseControlVisible(True);");
  EXPECT_TRUE(Project.Root.Visible());
  // The getter answers what the setter did.
  Run("if GetGUIBaseControlVisible() then SetGUIBaseControlVisible(False);");
  EXPECT_FALSE(Project.Root.Visible());
  Run("if not GetGUIBaseControlVisible() then SetGUIBaseControlVisible(True);");
  EXPECT_TRUE(Project.Root.Visible());
  EXPECT_EQ(Log.Text().find("rror"), std::string::npos) << Log.Text();
}

TEST_F(ScriptGui, LaysOutElementsFromAFileIntoTheElementTheHandleNames) {
  Work.Dir.Write("root.txt", LayoutWithPanel("bar"));
  Work.Dir.Write("top.txt", LayoutWithPanel("frame"));
  Run("GUISetupElementFromFile(-4, 'root.txt'); GUISetupElementFromFile(-1, 'top.txt');");
  auto* bar = dynamic_cast<TXGuiLayer*>(Find(&Project.Root, "bar"));
  ASSERT_NE(bar, nullptr) << Log.Text();
  EXPECT_EQ(bar->Width, 120);
  EXPECT_EQ(bar->Height, 40);
  // The root's element comes after its three layers; the top layer's is its child.
  EXPECT_EQ(bar->GetIndex(), 3) << Log.Text();
  ASSERT_NE(Find(Project.Root.FrontLayer(), "frame"), nullptr);
  EXPECT_EQ(Find(&Project.Root, "frame"), nullptr);
  // Laid out again, the element named in the file is found, not made twice.
  Run("GUISetupElementFromFile(-4, 'root.txt');");
  EXPECT_EQ(Project.Root.GetCount(), 4);
  EXPECT_EQ(Find(&Project.Root, "bar"), bar);
}

TEST_F(ScriptGui, NothingHappensForAHandleOfNothingAMissingFileOrWithoutAProject) {
  Work.Dir.Write("root.txt", LayoutWithPanel("bar"));
  const int children = Project.Root.GetCount();
  Run("GUISetupElementFromFile(0, 'root.txt'); GUISetupElementFromFile(12345, 'root.txt');"
      "GUISetupElementFromFile(-4, 'none.txt');");
  EXPECT_EQ(Project.Root.GetCount(), children);
  EXPECT_EQ(Project.Root.FrontLayer()->GetCount(), 0);
  GetDMScript()->SetProject(nullptr);
  Run("SetGUIBaseControlVisible(True); GUISetupElementFromFile(-4, 'root.txt');"
      "if GetGUIBaseControlVisible() then SetGUIBaseControlVisible(True);");
  EXPECT_FALSE(Project.Root.Visible());
  EXPECT_EQ(Project.Root.GetCount(), children);
}

}  // namespace
}  // namespace kvr
