// The sound, particle and frame-animation kinds, and the particle kind's script code.
#include <gtest/gtest.h>

#include "core/text/KVRParser.h"
#include "script/compiler/dsProgram.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDScriptRoles.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "tests/world/objects/PropertyReadBack.h"
#include "world/objects/XPropertyEffects.h"

namespace kvr {
namespace {

using test::LoadPropertyBytes;
using test::PropertyBytes;
using test::TBytes;
using test::TSavedSection;
using test::TSectionText;

// The binary form of a node, as the structured text document writes it.
std::string NodeBytes(const TKVRParserStruct& ANode) {
  // The expected bytes of a node come from the node's own writer, so the tests below check where a
  // node stands in the property's form, not how the node itself is encoded.
  TStringStream s;
  ANode.SaveToBinaryStream(s);
  return s.DataString();
}

// Keys missing from a section leave their fields alone: the library name set before the load and
// the default radius of 1 both survive it.
TEST(XSoundProperty, DefaultsSectionAndBinaryForm) {
  TXSoundProperty p(nullptr);
  EXPECT_EQ(p.SoundRadius, 1.0f);
  EXPECT_EQ(p.SoundVolume, 1.0f);
  p.SoundLibraryName = "kept";
  TSectionText text("SoundSourceName = Horn\nSoundVolume = 0.25");
  p.LoadFromParserStruct(text.Section());
  EXPECT_EQ(p.SoundLibraryName, "kept");
  EXPECT_EQ(p.SoundSourceName, "Horn");
  EXPECT_EQ(p.SoundRadius, 1.0f);
  EXPECT_EQ(p.SoundVolume, 0.25f);
  p.Enabled = true;
  // The form opens with Enabled and Static as one byte each (1 and 0 here), then the two names,
  // then radius and volume as floats.
  EXPECT_EQ(PropertyBytes(p), TBytes().B(1).B(0).S("kept").S("Horn").F(1).F(0.25f).Str());
  TXSoundProperty q(nullptr);
  // The check also leaves q holding the whole form of p, which the comparison after it relies on.
  EXPECT_TRUE(test::EveryCutFails(p, q));
  EXPECT_EQ(PropertyBytes(q), PropertyBytes(p));
}

TEST(XFrameAnimationProperty, EnumerationsByName) {
  // The fields start off their defaults, so that a kept value (aamLoop) can be told from one that
  // reading resets (acsaRandom becoming acsaDefault).
  TXFrameAnimationProperty p(nullptr);
  p.DefaultFrameAnimationMode = aamLoop;
  p.FrameAnimationSynchronizeOption = fasoFrame;
  p.RandomOffsetFrameAnimation = acsaRandom;
  p.RandomOffsetFrameAnimationCycles = acsaRandom;
  p.FrameAnimationCyclesLibName = "kept";
  // Unknown mode and synchronisation names keep the field; the switch-animation keys read as
  // acsaDefault when missing or unknown.
  TSectionText text(
      "DefaultFrameAnimationMode = aamWobble\nFrameAnimationSynchronizeOption = FASONONE\n"
      "RandomOffsetFrameAnimationCycles = acsaSideways");
  p.LoadFromParserStruct(text.Section());
  EXPECT_EQ(p.DefaultFrameAnimationMode, aamLoop);
  // Names match without regard to case: FASONONE reads as fasoNone.
  EXPECT_EQ(p.FrameAnimationSynchronizeOption, fasoNone);
  EXPECT_EQ(p.RandomOffsetFrameAnimationCycles, acsaDefault);
  EXPECT_EQ(p.RandomOffsetFrameAnimation, acsaDefault);
  EXPECT_EQ(p.FrameAnimationCyclesLibName, "kept");

  p.RandomOffsetFrameAnimation = acsaFirst;
  p.DefaultFrameAnimationMode = aamBounceBackward;
  TSavedSection saved(p);
  EXPECT_EQ(saved.Section()->ReadString("RandomOffsetFrameAnimation"), "acsaFirst");
  EXPECT_EQ(saved.Section()->ReadString("DefaultFrameAnimationMode"), "aamBounceBackward");
  EXPECT_EQ(saved.Section()->ReadString("FrameAnimationSynchronizeOption"), "fasoNone");
  TXFrameAnimationProperty q(nullptr);
  q.LoadFromParserStruct(test::TReadBack(saved).Section());
  EXPECT_EQ(PropertyBytes(q), PropertyBytes(p));
}

TEST(XFrameAnimationProperty, BinaryForm) {
  TXFrameAnimationProperty p(nullptr);
  p.Static = true;
  p.DefaultFrameAnimationName = "walk";
  p.DefaultFrameAnimationMode = aamLoopBackward;
  p.FrameAnimationSynchronizeOption = fasoAnimation;
  p.FrameAnimationSwitchChildren = true;
  p.DefaultFrameAnimationCycles = "c";
  p.FrameAnimationCyclesLibName = "lib";
  p.RandomOffsetFrameAnimationCycles = acsaFirst;
  p.RandomOffsetFrameAnimation = acsaRandom;
  // Enumerations are stored as one-byte ordinals: aamLoopBackward is 5, fasoAnimation 2, acsaFirst
  // 1 and acsaRandom 2. The cycles option comes before the plain offset option, so swapping the
  // two would show as 2, 1 at the end.
  EXPECT_EQ(PropertyBytes(p), TBytes().B(0).B(1).S("walk").B(5).B(2).B(1).S("c").S("lib").B(1).B(2).Str());
  TXFrameAnimationProperty q(nullptr);
  EXPECT_TRUE(test::EveryCutFails(p, q));
  EXPECT_EQ(PropertyBytes(q), PropertyBytes(p));
  // An ordinal beyond an enumeration is damage: the form fails and nothing changes.
  const std::string bad[] = {TBytes().B(0).B(0).S("").B(7).B(0).B(0).S("").S("").B(0).B(0).Str(),
                             TBytes().B(0).B(0).S("").B(0).B(4).B(0).S("").S("").B(0).B(0).Str(),
                             TBytes().B(0).B(0).S("").B(0).B(0).B(0).S("").S("").B(0).B(3).Str()};
  // Each form has its full length and one bad ordinal: 7 for the mode, 4 for the synchronisation,
  // 3 for RandomOffsetFrameAnimation. The failure is therefore the ordinal's and not that of a
  // short stream. q still holds p's values from the load above, so a form applied in part before
  // the error would show.
  for (const std::string& b : bad) {
    EXPECT_THROW(LoadPropertyBytes(q, b), EReadError);
    EXPECT_EQ(PropertyBytes(q), PropertyBytes(p));
  }
}

TEST(XPFXProperty, SectionKeysAndNodes) {
  TXPFXProperty p(nullptr);
  TSectionText text(
      "LibSourceID = 3\nLibSourceName = a,b\nBehaviourClass = TB\n"
      "BehaviourStruct : struct.begin\n  Speed = 2\n  Axis.Y = 1\nstruct.end\n"
      "EffectStruct : struct.begin\n  Glow = True\nstruct.end\n"
      "BehavioursStored = True\n"
      "Effects : struct.begin\n  0.ClassName = TA\n  1.ClassName = TB\nstruct.end\n"
      "RunCode[*] = ;first\nRunCode[*] = second\nRunCode[*] = ;;third");
  p.LoadFromParserStruct(text.Section());
  EXPECT_EQ(p.LibSourceID, 3);
  EXPECT_EQ(p.LibSourceName, "a,b");
  EXPECT_EQ(p.BehaviourStruct().ReadSingle("Speed"), 2.0f);
  // The dotted key of the text is read back as a path, here Y under Axis.
  EXPECT_EQ(p.BehaviourStruct().ReadSingle("Axis.Y"), 1.0f);
  EXPECT_TRUE(p.EffectStruct().ReadBoolean("Glow"));
  EXPECT_TRUE(p.BehavioursStored);
  ASSERT_NE(p.Effects(), nullptr);
  EXPECT_EQ(p.Effects()->GetCount(), 2);
  EXPECT_EQ(p.Effects()->ReadString("1.ClassName"), "TB");
  // The stored flags and the nodes are independent: BehavioursStored is true although the section
  // has no Behaviours node, and the pointer stays null.
  EXPECT_EQ(p.Behaviours(), nullptr);
  // Reading takes one leading ";" off a line and ends it with CR LF. ";first" gives "first",
  // "second" has nothing to lose, and ";;third" keeps its second semicolon.
  EXPECT_EQ(p.RunCode, "first\r\nsecond\r\n;third\r\n");

  // Saved: the settings as copies, Effects since it has children, RunCode behind ";" per line;
  // no Behaviours key.
  TSavedSection saved(p);
  const TKVRParserStruct* s = saved.Section();
  EXPECT_EQ(s->ReadSingle("BehaviourStruct.Axis.Y"), 1.0f);
  EXPECT_EQ(s->ReadString("Effects.0.ClassName"), "TA");
  EXPECT_FALSE(s->PathExists("Behaviours"));
  const TKVRParserStruct* code = s->FindChild("RunCode");
  ASSERT_NE(code, nullptr);
  ASSERT_EQ(code->GetCount(), 3);
  EXPECT_EQ(code->GetChild(0)->Value(), ";first");
  // The line held is ";third". Saving puts one more ";" in front, which the next reading takes off
  // again, so code lines that begin with a semicolon survive the round trip.
  EXPECT_EQ(code->GetChild(2)->Value(), ";;third");

  // A section without the nodes and the code empties the settings and frees Effects.
  TSectionText bare("LibSourceID = 4");
  p.LoadFromParserStruct(bare.Section());
  EXPECT_EQ(p.BehaviourStruct().GetCount(), 0);
  EXPECT_EQ(p.EffectStruct().GetCount(), 0);
  EXPECT_EQ(p.Effects(), nullptr);
  EXPECT_EQ(p.RunCode, "");
  EXPECT_EQ(p.LibSourceName, "a,b");  // kept
  // An empty code and a null node leave their keys out of the section altogether, instead of
  // writing them empty.
  TSavedSection empty(p);
  EXPECT_FALSE(empty.Section()->PathExists("RunCode"));
  EXPECT_FALSE(empty.Section()->PathExists("Effects"));
}

// Saving changes the property: a bare line feed becomes CR LF and the last line gains an ending.
// Text compared across a save must already be in that form.
TEST(XPFXProperty, SavingLeavesRunCodeInItsReadForm) {
  TXPFXProperty p(nullptr);
  p.RunCode = "a\nb";
  TSavedSection saved(p);
  EXPECT_EQ(p.RunCode, "a\r\nb\r\n");
}

TEST(XPFXProperty, CopiesAreDeep) {
  TXPFXProperty src(nullptr);
  TSectionText text(
      "Enabled = True\nEffectClass = TE\nEffectStruct.Glow = True\n"
      "Behaviours : struct.begin\n  0.ClassName = TA\nstruct.end\nRunCode[*] = ;x");
  src.LoadFromParserStruct(text.Section());
  TXPFXProperty dst(nullptr);
  // A child that the source lacks shows whether the copy replaces the node or merges into it.
  dst.BehaviourStruct().WriteString("Stale", "1");
  ASSERT_TRUE(dst.TryAssign(&src));
  // TryAssign copies the fields but leaves Enabled alone, although the source has it true; Assign,
  // further down, copies it too.
  EXPECT_FALSE(dst.Enabled);
  EXPECT_FALSE(dst.BehaviourStruct().PathExists("Stale"));
  EXPECT_TRUE(dst.EffectStruct().ReadBoolean("Glow"));
  ASSERT_NE(dst.Behaviours(), nullptr);
  EXPECT_NE(dst.Behaviours(), src.Behaviours());
  EXPECT_EQ(dst.Effects(), nullptr);
  EXPECT_EQ(dst.RunCode, "x\r\n");
  // Emptying the source's nodes after the copy shows that the copy has its own: its Behaviours
  // node keeps its one child.
  src.Behaviours()->Clear();
  src.EffectStruct().Clear();
  EXPECT_EQ(dst.Behaviours()->GetCount(), 1);
  EXPECT_TRUE(dst.EffectStruct().ReadBoolean("Glow"));
  dst.Assign(&src);
  EXPECT_TRUE(dst.Enabled);
  // The source's node is now empty but not null, and the copy follows it: a node with no children,
  // not a null pointer.
  EXPECT_EQ(dst.Behaviours()->GetCount(), 0);
}

TEST(XPFXProperty, BinaryFormHasFlagBytesBeforeTheOptionalNodes) {
  TXPFXProperty p(nullptr);
  TSectionText text(
      "Static = True\nLibSourceID = 9\nLibSourceName = s\nLibManagerName = m\nBehaviourClass = b\n"
      "BehaviourStruct.Speed = 2\nEffectClass = e\nEffectsStored = True\n"
      "Behaviours : struct.begin\n  0.ClassName = TA\nstruct.end\nRunCode[*] = ;go");
  p.LoadFromParserStruct(text.Section());
  // This stands for EffectStruct, which the section does not set. The two settings nodes are
  // written without a flag byte, even when empty.
  TKVRParserStruct emptyNode;
  // After the second settings node come BehavioursStored (0) and EffectsStored (1), then the flag
  // of Effects (0, no node), then that of Behaviours (1) with its node. The code comes last,
  // without the ";" of the section form.
  const std::string expected = TBytes().B(0).B(1).I(9).S("s").S("m").S("b").Str() + NodeBytes(p.BehaviourStruct()) +
                               TBytes().S("e").Str() + NodeBytes(emptyNode) + TBytes().B(0).B(1).B(0).B(1).Str() +
                               NodeBytes(*p.Behaviours()) + TBytes().S("go\r\n").Str();
  EXPECT_EQ(PropertyBytes(p), expected);

  TXPFXProperty q(nullptr);
  EXPECT_TRUE(test::EveryCutFails(p, q));
  EXPECT_EQ(PropertyBytes(q), expected);
  EXPECT_EQ(q.Effects(), nullptr);
  ASSERT_NE(q.Behaviours(), nullptr);
  EXPECT_EQ(q.Behaviours()->ReadString("0.ClassName"), "TA");

  // Only a flag byte of exactly 1 is followed by a node.
  const std::string head = TBytes().B(0).B(0).I(0).S("").S("").S("").Str() + NodeBytes(emptyNode) +
                           TBytes().S("").Str() + NodeBytes(emptyNode) + TBytes().B(0).B(0).Str();
  // A flag of 2 is no error: the reader goes straight on to the next flag and then takes "tail" as
  // the code. The binary form adds no line ending to it, unlike the section form.
  LoadPropertyBytes(q, head + TBytes().B(2).B(0).S("tail").Str());
  EXPECT_EQ(q.Effects(), nullptr);
  EXPECT_EQ(q.Behaviours(), nullptr);
  EXPECT_EQ(q.RunCode, "tail");
  // A damaged node raises and leaves the property as it was.
  EXPECT_THROW(LoadPropertyBytes(q, head + TBytes().B(1).B(0xFF).B(0xFF).Str()), EReadError);
  EXPECT_EQ(q.RunCode, "tail");
}

// ---- The code run for an object ----

class TRunObject final : public TXScriptGameObject {
public:
  const char* ClassName() const override { return "TRunObject"; }
};

// A procedure registered with the script manager is a plain function without access to a test's
// locals, so it reports through these globals. A test sets GRuns to 0 before it counts.
TXScriptObject* GRanFor = nullptr;
int GRuns = 0;
void NoteRunObject() {
  // The object a script runs for is found through the manager's current state machine, which is
  // null outside a run.
  TXScriptStateMachine* m = GetDMScript()->CurrentStateMachine();
  GRanFor = m ? m->Owner() : nullptr;
  ++GRuns;
}

TXDMScript* Manager() {
  // The static's initialiser registers the procedure on the first call and not again, since the
  // tests share one manager. The tests call this first because the code they compile names
  // NoteRunObject.
  static bool once = (GetDMScript()->Register<&NoteRunObject>("procedure NoteRunObject"), true);
  (void)once;
  return GetDMScript();
}

TEST(XPFXProperty, RunCodeCompilesOnceAndRunsForTheObject) {
  Manager();
  TXPFXProperty p(nullptr);
  TRunObject obj;
  p.ExecuteRunCode(&obj);  // no code: nothing compiled
  EXPECT_EQ(p.RunProg(), nullptr);

  TSectionText text("RunCode[*] = ;ConsoleWriteln('ran');\nRunCode[*] = ;NoteRunObject;");
  p.LoadFromParserStruct(text.Section());
  // The transcript outlives a single test, so it is emptied before the runs whose output is
  // compared, and again at the end.
  ClearConsoleTranscript();
  GRuns = 0;
  testing::internal::CaptureStdout();
  p.ExecuteRunCode(&obj);
  const TDSProgram* first = p.RunProg();
  ASSERT_NE(first, nullptr);
  p.ExecuteRunCode(&obj);
  EXPECT_EQ(p.RunProg(), first);  // compiled once
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ConsoleTranscript(), "ran\r\nran\r\n");
  EXPECT_EQ(GRuns, 2);
  EXPECT_EQ(GRanFor, &obj);
  EXPECT_EQ(Manager()->CurrentStateMachine(), nullptr);  // restored after the run

  // Reading the section again frees the program; the next run compiles anew.
  p.LoadFromParserStruct(text.Section());
  // The check is for null and not for a pointer other than first: a program compiled later may get
  // the freed one's address and compare equal to it.
  EXPECT_EQ(p.RunProg(), nullptr);
  testing::internal::CaptureStdout();
  p.ExecuteRunCode(&obj);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(p.RunProg(), nullptr);
  EXPECT_EQ(GRuns, 3);
  ClearConsoleTranscript();
}

TEST(XPFXProperty, FailedCompileIsLoggedAndRetried) {
  Manager();
  kvrtest::TLogCapture log;
  TXPFXProperty p(nullptr);
  TRunObject obj;
  p.RunCode = "NoteRunObject(;";
  GRuns = 0;
  p.ExecuteRunCode(&obj);
  // A failed compile leaves no program, and that is what makes the next run compile again. Two
  // runs therefore log the error twice.
  EXPECT_EQ(p.RunProg(), nullptr);
  p.ExecuteRunCode(&obj);
  EXPECT_EQ(log.Count("Compile script error: PFXProperty.RunCode"), 2);  // compiled again
  EXPECT_EQ(GRuns, 0);
  p.RunCode = "NoteRunObject;";
  // No reload is needed after the code is replaced here: with no program held, this run compiles
  // the text that RunCode has now.
  p.ExecuteRunCode(&obj);
  EXPECT_NE(p.RunProg(), nullptr);
  EXPECT_EQ(GRuns, 1);
}

}  // namespace
}  // namespace kvr
