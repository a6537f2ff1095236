// Light patterns: the file with defaults from the environment, applying, blending and light roles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "terrain/XLightPatterns.h"

namespace kvr {
namespace {

// Keeps the file name in place of any flare data, so the target can later tell which file a
// snapshot came from.
class TRecordedSnapshot final : public TXLensFlareSnapshot {
public:
  void LoadFromFile(const std::string& AFileName) override { File = AFileName; }
  std::string File;
};

// Holds what an environment holds and records every call by name.
class TRecordingTarget final : public TXLightPatternTarget {
public:
  int32_t CurrentHDRIndex() const override { return HDR; }
  // The assignment sits inside the log text: one expression stores the value and records it. The
  // logging string setters below do the same.
  void SetCurrentHDRIndex(int32_t A) override { Log("HDR " + std::to_string(HDR = A)); }
  int32_t CurrentColorTableIndex() const override { return ColorTable; }
  void SetCurrentColorTableIndex(int32_t A) override { Log("ColorTable " + std::to_string(ColorTable = A)); }
  std::string SkyDomeMaterialName() const override { return SkyMaterial; }
  void SetSkyDomeMaterialName(const std::string& A) override { Log("SkyMaterial " + (SkyMaterial = A)); }
  void SetSkyDomeBlendMaterial(const std::string& A) override { Log("BlendMaterial " + A); }
  // Stored without a log entry, so the exact comparisons of Calls do not show it; tests read
  // BlendAlpha itself.
  void SetSkyDomeBlendAlpha(float A) override { BlendAlpha = A; }
  void SetSkyDomeBlendMode(int32_t A) override { Log("BlendMode " + std::to_string(A)); }
  std::string LensFlareFileName() const override { return LensFlare; }
  void LoadLensFlareFromFile(const std::string& A) override { Log("LoadLensFlare " + (LensFlare = A)); }
  // The cast holds only for snapshots that NewLensFlareSnapshot made, since it assumes a
  // TRecordedSnapshot without checking. The snapshot's file also becomes the current LensFlare
  // name.
  void SetLensFlareData(const TXLensFlareSnapshot& A) override {
    Log("SetLensFlare " + (LensFlare = static_cast<const TRecordedSnapshot&>(A).File));
  }
  std::unique_ptr<TXLensFlareSnapshot> NewLensFlareSnapshot() override { return std::make_unique<TRecordedSnapshot>(); }
  // The bool adds 0 or 1, so the counter tells how many calls reported a change, not how many
  // calls came.
  void BlendLensFlare(bool AChanged) override { LensFlareChanges += AChanged; }
  int32_t LightCount() const override { return int32_t(Lights.size()); }
  void RemoveAllLights() override { Log("RemoveAllLights"), Lights.clear(); }
  void AddLight() override { Lights.emplace_back(); }
  // at() throws on an index outside the list, so a wrong light index fails the test instead of
  // reading past the end.
  TXLightSourceData GetLight(int32_t I) const override { return Lights.at(size_t(I)); }
  void SetLight(int32_t I, const TXLightSourceData& A) override { Lights.at(size_t(I)) = A; }
  TXLightRoles GetLightRoles() const override { return Roles; }
  void SetLightRoles(const TXLightRoles& A) override { Roles = A; }
  TXSkyDomeValues GetSkyDome() const override { return Sky; }
  void SetSkyDome(const TXSkyDomeValues& A) override { Sky = A, Log("Sky"); }
  TXClockValues GetClock() const override { return Clock; }
  // Leaves Enable as it is; that goes through SetClockEnabled. The log carries just the year.
  void SetClockDateTime(uint16_t Y, uint16_t M, uint16_t D, uint16_t H, uint16_t N, uint16_t S) override {
    Clock.Year = Y, Clock.Month = M, Clock.Day = D, Clock.Hour = H, Clock.Minute = N, Clock.Second = S;
    Log("Clock " + std::to_string(Y));
  }
  void SetClockEnabled(bool A) override { Clock.Enable = A, Log(A ? "ClockOn" : "ClockOff"); }
  TXCloudsBlockValues GetCloudsBlock() const override { return Clouds; }
  void SetCloudsBlock(const TXCloudsBlockValues& A) override { Clouds = A, Log("Clouds"); }
  TXAirValues GetAir() const override { return Air; }
  void SetAir(const TXAirValues& A) override { Air = A, Log("Air"); }

  void Log(const std::string& ACall) { Calls.push_back(ACall); }
  // The logged calls in order. Tests clear it between phases to look at one phase alone.
  std::vector<std::string> Calls;
  int32_t HDR = 0, ColorTable = 0, LensFlareChanges = 0;
  // Starts at -1, outside the 0 to 1 range of a blend, so a value never set cannot pass for a real
  // one.
  float BlendAlpha = -1;
  std::string SkyMaterial, LensFlare;
  std::vector<TXLightSourceData> Lights;
  TXLightRoles Roles;
  TXSkyDomeValues Sky;
  TXClockValues Clock;
  TXCloudsBlockValues Clouds;
  TXAirValues Air;
};

void Load(TXLightPatterns& APatterns, const std::string& AText) {
  TMemoryStream s;
  s.WriteBuffer(AText.data(), int64_t(AText.size()));
  // Writing leaves the position at the end; without the rewind the load would find nothing to
  // read.
  s.SetPosition(0);
  APatterns.LoadFromStream(s);
}

std::string Save(const TXLightPatterns& APatterns) {
  TMemoryStream s;
  APatterns.SaveToStream(s);
  // The length comes from the stream's size, not from a terminating zero in its memory.
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

TEST(XLightPatterns, FileTakesMissingSkyValuesFromTheEnvironment) {
  TRecordingTarget env;
  env.Sky.Up.StartColor = {0.25f, 0.5f, 0.75f, 1};
  TXLightPatterns patterns;
  patterns.SetTarget(&env);
  // The text gives one part of one colour. The start colour and the stop colour's other parts are
  // absent, so they have to come from env.
  Load(patterns,
       "section.begin\n"
       "   LightPatterns : struct.begin\n"
       "      [*] : struct.begin\n"
       "         ID = Dawn\n"
       "         SkyUpStopColor : struct.begin\n"
       "            X = 0.5\n"
       "         struct.end\n"
       "      struct.end\n"
       "   struct.end\n"
       "section.end\n");
  ASSERT_EQ(patterns.Count(), 1);
  const TXLightPattern& p = *patterns.GetPattern(0);
  EXPECT_EQ(p.Look.Sky.Up.StartColor.Y, 0.5f) << "the colour the environment shows, not white";
  EXPECT_EQ(p.Look.Sky.Up.StopColor.X, 0.5f);
  EXPECT_EQ(p.Look.Sky.Up.StopColor.Z, 1.0f) << "missing parts keep the current value";
  // Equals the HDR index env holds; a pattern made by Add has -1 instead, as the end of the blend
  // test shows.
  EXPECT_EQ(p.HDRIndex, 0);
  EXPECT_EQ(p.Lights.Count(), 0);

  // Everything written reads back; a document without the list changes nothing.
  TXLightPattern& q = *patterns.Add();
  q.ID = "Night";
  q.Look.Clock.Year = 1200;
  q.Look.Air.WindVector = {1, 2, 3, 4};
  q.Look.Sky.ScaleFactor = {2, 3, 4};
  TXLightSourceData* l = q.Lights.Add();
  l->LightStyle = lsOmni;
  l->Diffuse = {0.5f, 0.5f, 0.5f, 1};
  q.Lights.Roles.MoonIndex = 0;
  const std::string text = Save(patterns);
  TRecordingTarget other;  // other current values: nothing of them may show
  // 9 is far from any value expected below, so a field that Save left out would show up as a 9
  // after loading.
  other.Sky.Up.StartColor = {9, 9, 9, 9};
  TXLightPatterns back;
  back.SetTarget(&other);
  Load(back, text);
  ASSERT_EQ(back.Count(), 2);
  // IDs are matched without regard to case: the pattern was stored as "Night".
  const TXLightPattern& b = *back.FindByID("NIGHT");
  EXPECT_EQ(b.Look.Clock.Year, 1200);
  EXPECT_EQ(b.Look.Air.WindVector.W, 4.0f);
  EXPECT_EQ(b.Look.Sky.ScaleFactor.Z, 4.0f);
  // A value nobody set on the added pattern. It is 1 and not 9, so defaults are written to the
  // file too.
  EXPECT_EQ(b.Look.Sky.Up.StartColor.X, 1.0f);
  ASSERT_EQ(b.Lights.Count(), 1);
  EXPECT_EQ(b.Lights.GetItem(0)->LightStyle, lsOmni);
  EXPECT_EQ(b.Lights.GetItem(0)->Diffuse.X, 0.5f);
  EXPECT_EQ(b.Lights.Roles.MoonIndex, 0);
  // The 0.5 came from the first env at the first load and was then saved as the pattern's own
  // value.
  EXPECT_EQ(back.GetPattern(0)->Look.Sky.Up.StartColor.Y, 0.5f);
  Load(back, "section.begin\nOther = 1\nsection.end\n");
  EXPECT_EQ(back.Count(), 2);
}

TEST(XLightPatterns, ApplyMakesTheCallsInOrder) {
  TRecordingTarget env;
  env.LensFlare = "data/flares/sun.lf";
  // As many lights as the pattern will have, so applying can overwrite them in place.
  env.Lights.resize(2);
  TXLightPatterns patterns;
  patterns.SetTarget(&env);
  TXLightPattern& p = *patterns.Add();
  p.ID = "Noon";
  p.HDRIndex = 2;
  p.ColorTableIndex = 3;
  p.SkyDome = "Clear";
  p.LensFlareFile = "data/flares/moon.lf";
  p.Look.Clock.Year = 1400;
  p.Look.Clock.Enable = false;
  p.Lights.Add()->SpotExponent = 5;
  p.Lights.Add();
  patterns.ApplyPatternByID("noon");
  // The full log of one apply. Light and role changes are not in it because their setters do not
  // log; they are checked through the fields.
  const std::vector<std::string> expected = {"HDR 2", "ColorTable 3", "SkyMaterial Clear", "BlendMaterial ", "BlendMode 0",
                                             "LoadLensFlare data/flares/moon.lf", "Sky", "Clock 1400", "ClockOff",
                                             "Clouds", "Air"};
  EXPECT_EQ(env.Calls, expected) << "two lights on both sides: the light objects stay";
  EXPECT_EQ(env.Lights[0].SpotExponent, 5);

  env.Calls.clear();
  // Three lights in the pattern against two in env: the counts differ, so the lights are removed
  // and added anew.
  p.Lights.Add();
  patterns.ApplyPatternByIndex(0);
  EXPECT_EQ(env.Calls.at(3), "BlendMaterial ");
  EXPECT_EQ(std::count(env.Calls.begin(), env.Calls.end(), "RemoveAllLights"), 1);
  EXPECT_EQ(env.Lights.size(), 3u);
  // The first apply left moon.lf as env's current flare file, so it is not loaded again.
  EXPECT_EQ(std::count(env.Calls.begin(), env.Calls.end(), "LoadLensFlare data/flares/moon.lf"), 0) << "same file";
  env.Calls.clear();
  // An unknown ID leaves the target untouched.
  patterns.ApplyPatternByID("none");
  EXPECT_TRUE(env.Calls.empty());
}

TEST(XLightPatterns, BlendReachesTheTargetAtItsInterval) {
  TRecordingTarget env;
  env.Sky.Visible = false;
  // From 0 to 512 over 512 steps the radius grows by exactly 1 a step, which makes the blend easy
  // to check.
  env.Sky.StarsRadius = 0;
  env.Lights.resize(1);
  TXLightPatterns patterns;
  patterns.SetTarget(&env);
  TXLightPattern& dusk = *patterns.Add();
  dusk.ID = "Dusk";
  dusk.HDRIndex = 4;
  dusk.SkyDome = "Red";
  dusk.Look.Sky.Visible = true;
  dusk.Look.Sky.StarsRadius = 512;
  dusk.Look.Clock.Enable = true;
  patterns.Add()->ID = "Other";
  ASSERT_EQ(patterns.BlendToPatternInterval, 10000);

  patterns.BlendToPatternByID("dusk");
  ASSERT_TRUE(patterns.IsBlending());
  // The value is the target pattern's HDRIndex, 4, not its place in the list, which is 0.
  EXPECT_EQ(patterns.GetBlendToPattern(), std::optional<int32_t>(4));
  EXPECT_EQ(env.Calls, (std::vector<std::string>{"BlendMaterial Red", "BlendMode 1"}));
  patterns.BlendToPatternByID("Other");
  EXPECT_EQ(patterns.BlendToPatternID(), "Dusk") << "a second blend during one is ignored";

  // The interval is in milliseconds and the step in seconds: 512 * 0.01953125 = 10 s, the whole
  // 10000. The step is 5/256, exact in binary, so the sums do not drift and the factor can be
  // compared for equality.
  for (int step = 1; step <= 512; ++step) {
    env.Calls.clear();
    patterns.ProgressBlend(0.01953125);
    // Step 512 ends the blend and resets the factor to 0, so these checks stop at 511.
    if (step < 512) {
      ASSERT_EQ(patterns.BlendToPatternLerp(), float(step) / 512) << step;
      EXPECT_EQ(env.Sky.StarsRadius, float(step)) << step;
      // A bool cannot be mixed, so it switches past the middle: step 256 is t = 0.5 and still
      // shows the origin's false, step 257 the target's true.
      EXPECT_EQ(env.Sky.Visible, step >= 257) << step;  // halfway stays
      EXPECT_EQ(env.Clock.Enable, step >= 257) << step;
      EXPECT_EQ(env.BlendAlpha, float(step) / 512);
    }
  }
  // Calls was cleared at the start of each step, so this is the log of the last step alone.
  EXPECT_EQ(env.Calls.front(), "Sky") << "the step's own values first";
  EXPECT_NE(std::find(env.Calls.begin(), env.Calls.end(), "HDR 4"), env.Calls.end()) << "then the target applied";
  EXPECT_FALSE(patterns.IsBlending());
  EXPECT_EQ(patterns.BlendToPatternIndex(), -1);
  EXPECT_EQ(patterns.BlendToPatternLerp(), 0);
  // Over the whole blend a single BlendLensFlare call reported a change.
  EXPECT_EQ(env.LensFlareChanges, 1);
  EXPECT_EQ(patterns.GetBlendToPattern(), std::nullopt);

  // FinishBlend applies at once.
  patterns.BlendToPatternByID("Other");
  ASSERT_TRUE(patterns.IsBlending());
  env.Calls.clear();
  patterns.FinishBlend();
  // "Other" never had its HDRIndex set, so the default -1 is applied; it is the first call, as in
  // any apply.
  EXPECT_EQ(env.Calls.at(0), "HDR -1");
  EXPECT_FALSE(patterns.IsBlending());
}

TEST(XLightPatterns, RolesNamingNoLightCountAsAbsent) {
  TRecordingTarget env;
  env.Lights.resize(2);
  env.Lights[0].SpotExponent = 10;
  env.Roles.MainIndex = 0;
  TXLightPatterns patterns;
  patterns.SetTarget(&env);
  TXLightPattern& p = *patterns.Add();
  p.ID = "Broken";
  p.Lights.Add()->SpotExponent = 20;
  p.Lights.Add();
  // The pattern has lights 0 and 1, so 7 and 9 name none.
  p.Lights.Roles.MainIndex = 7;
  p.Lights.Roles.ShadowIndex = 7;
  p.Lights.Roles.MoonIndex = 9;
  patterns.BlendToPatternByID("Broken");
  // 2.5 s of the 10 s interval.
  patterns.ProgressBlend(2.5);  // t = 0.25: the origin's lights and roles
  EXPECT_EQ(env.Lights.size(), 2u);
  // Mixing the two lights at index 0 would give 10 + 0.25 * (20 - 10) = 12.5.
  EXPECT_EQ(env.Lights[0].SpotExponent, 10) << "the target's main light is absent: the origin's alone";
  // Adds to the time already passed: 2.5 + 5 = 7.5 s of 10. Past the middle the roles are the
  // target's, and the index 7 is handed on unchanged.
  patterns.ProgressBlend(5);  // t = 0.75: the target's roles name no light of the manager
  EXPECT_EQ(env.Roles.MainIndex, 7);
  EXPECT_EQ(env.Lights.size(), 2u);
  patterns.FinishBlend();
  // The final apply copies lights by their index, not by role, so light 0 gets its 20 although no
  // role names it.
  EXPECT_EQ(env.Lights[0].SpotExponent, 20);
}

TEST(XLightPatterns, LensFlareSnapshotsByFileNameWithoutCase) {
  TXLensFlareDataList list;
  TXLensFlareData* a = list.FindOrAdd("Data/Sun.lf");
  // The same entry comes back, so one file spelled in two ways shares one snapshot.
  EXPECT_EQ(list.FindOrAdd("data/sun.LF"), a);
  EXPECT_EQ(list.Count(), 1);
  // A new entry holds no snapshot yet; adding the name does not load the file.
  EXPECT_EQ(a->Snapshot(), nullptr);
  list.Clear();
  // Find answers null for an unknown name, where FindOrAdd would make an entry.
  EXPECT_EQ(list.Find("data/sun.lf"), nullptr);
}

}  // namespace
}  // namespace kvr
