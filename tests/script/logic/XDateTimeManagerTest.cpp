// The game clock: the date encoding, the checked setters, the whole-second progress and its two
// stored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "render/game/XCameraTrack.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRObjects.h"
#include "script/logic/XDateTimeManager.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDScriptRoles.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

TEST(GameClock, EncodesDatesAndTimes) {
  struct Case {
    uint32_t y, mo, d, h, mi, s, ms;
    double want;
  };
  const Case cases[] = {
      {2000, 1, 1, 12, 0, 0, 0, 36526.5},
      {2000, 2, 30, 0, 0, 0, 0, 0},       // no such day
      {2000, 1, 1, 24, 0, 0, 0, 36526},   // invalid time: the date alone
      {1899, 12, 30, 0, 0, 0, 0, 0},      // the epoch
      {1, 1, 1, 0, 0, 0, 0, -693593},     // the first day
      {9999, 12, 31, 0, 0, 0, 0, 2958465},
      {10000, 1, 1, 0, 0, 0, 0, 0},
      {2000, 2, 29, 6, 0, 0, 0, 36585.25},
      {1900, 2, 29, 0, 0, 0, 0, 0},       // divisible by 100, not by 400
      {2003, 7, 15, 15, 30, 18, 500, 37817 + (15 * 3600000.0 + 30 * 60000 + 18500) / 86400000.0},
      {0x10000 + 2000, 1, 1, 0, 0, 0, 0, 36526},  // only the low 16 bits count
      {2000, 0, 1, 0, 0, 0, 0, 0},
      {2000, 1, 1, 0, 0, 0, 1000, 36526},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(SFEncodeDT(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.want) << c.y << "-" << c.mo << "-" << c.d;
  const TXDateTimeParts p = DecodeXDateTime(SFEncodeDT(2003, 7, 15, 15, 30, 18, 500));
  EXPECT_EQ(std::vector<int>({p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond}),
            std::vector<int>({2003, 7, 15, 15, 30, 18, 500}));
}

// Each setter replaces one component and keeps the result only when the date and time are valid.
TEST(GameClock, SettersRefuseInvalidCombinations) {
  struct Case {
    const char* start;
    double startValue;
    void (TXDateTimeManager::*setter)(uint16_t);
    uint16_t value;
    double want;
  };
  const double feb2001 = SFEncodeDT(2001, 2, 10, 8, 0, 0, 250);
  const double feb2000 = SFEncodeDT(2000, 2, 10, 8, 0, 0, 250);
  const double leapDay = SFEncodeDT(2000, 2, 29, 0, 0, 0, 0);
  const Case cases[] = {
      {"day 29 in Feb 2001", feb2001, &TXDateTimeManager::SetDay, 29, feb2001},
      {"day 29 in Feb 2000", feb2000, &TXDateTimeManager::SetDay, 29, SFEncodeDT(2000, 2, 29, 8, 0, 0, 250)},
      {"year 2001 on a leap day", leapDay, &TXDateTimeManager::SetYear, 2001, leapDay},
      {"year 2004 on a leap day", leapDay, &TXDateTimeManager::SetYear, 2004, SFEncodeDT(2004, 2, 29, 0, 0, 0, 0)},
      {"month 13", feb2000, &TXDateTimeManager::SetMonth, 13, feb2000},
      {"month 4", feb2000, &TXDateTimeManager::SetMonth, 4, SFEncodeDT(2000, 4, 10, 8, 0, 0, 250)},
      {"hour 24", feb2000, &TXDateTimeManager::SetHour, 24, feb2000},
      {"hour 23", feb2000, &TXDateTimeManager::SetHour, 23, SFEncodeDT(2000, 2, 10, 23, 0, 0, 250)},
      {"minute 60", feb2000, &TXDateTimeManager::SetMinute, 60, feb2000},
      {"minute 59", feb2000, &TXDateTimeManager::SetMinute, 59, SFEncodeDT(2000, 2, 10, 8, 59, 0, 250)},
      {"second 60", feb2000, &TXDateTimeManager::SetSecond, 60, feb2000},
      {"second 7", feb2000, &TXDateTimeManager::SetSecond, 7, SFEncodeDT(2000, 2, 10, 8, 0, 7, 250)},
      {"year 0", feb2000, &TXDateTimeManager::SetYear, 0, feb2000},
      {"day 0", feb2000, &TXDateTimeManager::SetDay, 0, feb2000},
  };
  for (const Case& c : cases) {
    TXDateTimeManager clock;
    clock.SetCurrentDateTime(c.startValue);
    (clock.*c.setter)(c.value);
    EXPECT_NEAR(clock.CurrentDateTime(), c.want, 1e-9) << c.start;
  }
}

TEST(GameClock, ResetFactorsAndTheProcessWideSlot) {
  TXDateTimeManager* before = DateTimeManager();
  {
    TXDateTimeManager clock;
    EXPECT_TRUE(clock.Enabled());
    EXPECT_DOUBLE_EQ(clock.CurrentDateTime(), 36526.5);
    clock.SetSpeedFactor(0);  // ignored
    EXPECT_EQ(clock.SpeedFactor(), 200.0f);
    clock.SetSpeedFactor(400);
    clock.SetNormalSpeedFactor(100);
    EXPECT_EQ(clock.CurrentIntervalFactor(), 4.0f);
    clock.SetSpeedFactor(-1);  // kept, and stops the clock
    EXPECT_EQ(clock.SpeedFactor(), -1.0f);
    const double t = clock.CurrentDateTime();
    clock.DoProgress(10);
    EXPECT_EQ(clock.CurrentDateTime(), t);
    clock.MakeGlobal();
    EXPECT_EQ(DateTimeManager(), &clock);
    TXDateTimeManager other;  // another clock's end leaves the slot alone
  }
  EXPECT_EQ(DateTimeManager(), nullptr);
  SetDateTimeManager(before);
}

// The script manager installs the rate hooks: sprites follow the process-wide clock, camera tracks
// the clock of their list, and both run at normal speed once the clock is gone.
TEST(GameClock, SpritesAndCameraTracksRunAtTheClocksSpeed) {
  SetKVRGameTimeRateHook(nullptr);
  SetXCameraTrackTimeRateHook(nullptr);
  TXDateTimeManager* before = DateTimeManager();
  const auto pulseAfterOneStep = [] {
    TKVRSprite pulse;
    pulse.AlphaTime = 1;
    pulse.DoProgress({0.1, 0.1});
    return pulse.AlphaDelta;
  };
  // How far a camera track's target travels in its first 3 s of real time (still on its ramp).
  const auto trackDistance = [](TXDateTimeManager* AClock) {
    TKVRCadencer cadencer;
    cadencer.SetMode(cmManual);
    cadencer.SetTimeReference(cmExternal);
    cadencer.Reset();
    TKVRCamera camera;
    TKVRDummyCube target;
    TXCameraTrackList list;
    camera.SetTargetObject(&target);
    list.SetCamera(&camera);
    list.SetCadencer(&cadencer);
    list.SetDateTimeManager(AClock);
    TXCameraTrack* t = list.AddTrack();
    t->AddPoint()->CameraCoord.SetPoint(0, 10, 0);
    TXCameraTrackPoint* end = t->AddPoint();
    end->TargetCoord.SetPoint(100, 0, 0);
    end->CameraCoord.SetPoint(0, 10, 50);
    t->SmoothEndPoint = 1;
    list.SetCurrentTrackIndex(list.IndexOfTrack(t));
    t->SetPlayMode(mmDoTrackOnce);
    for (int i = 1; i <= 30; ++i) {
      cadencer.SetCurrentTime(i * 0.1);
      cadencer.Progress();
    }
    return t->TargetTravelled();
  };
  TXDateTimeManager normal;
  const float normalDistance = trackDistance(&normal);
  ASSERT_GT(normalDistance, 0);
  {
    TXDMScript manager("clock", nullptr);
    TXDateTimeManager clock;
    clock.SetSpeedFactor(400);
    clock.MakeGlobal();
    EXPECT_FLOAT_EQ(pulseAfterOneStep(), 0.2f);
    // twice the speed on the ramp: twice the acceleration for twice the time
    EXPECT_NEAR(trackDistance(&clock), 4 * normalDistance, 1e-3);
    EXPECT_NEAR(trackDistance(nullptr), normalDistance, 1e-3);
  }
  EXPECT_FLOAT_EQ(pulseAfterOneStep(), 0.1f);
  SetDateTimeManager(before);
}

TEST(GameClock, AdvancesInWholeGameSecondsAndCarriesTheRest) {
  TXDateTimeManager clock;
  const double start = clock.CurrentDateTime();
  clock.DoProgress(1.0 / 60);
  EXPECT_EQ(clock.GetSecond(), 3);
  EXPECT_NEAR(clock.DeltaTime() * 200, 1.0 / 3, 1e-4);
  for (int i = 1; i < 60; ++i) clock.DoProgress(1.0 / 60);
  // one real second at factor 200 is 200 game seconds, up to the carried float remainder
  const double seconds = (clock.CurrentDateTime() - start) * 86400;
  EXPECT_NEAR(seconds, 200, 1.0001);
  clock.SetEnabled(false);
  const double t = clock.CurrentDateTime();
  clock.DoProgress(5);
  EXPECT_EQ(clock.CurrentDateTime(), t);
}

std::string Binary(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, float speed,
                   float normal, uint8_t enabled) {
  std::string out;
  for (uint16_t v : {y, mo, d, h, mi, s}) out.append(reinterpret_cast<const char*>(&v), 2);
  out.append(reinterpret_cast<const char*>(&speed), 4);
  out.append(reinterpret_cast<const char*>(&normal), 4);
  out.push_back(char(enabled));
  return out;
}

TEST(GameClock, BinaryFormRoundTripsAndRefusesShortRecords) {
  const std::string fixture = Binary(2012, 6, 30, 21, 45, 9, 0.0f, 50.0f, 0);
  TStringStream in(fixture + "tail");
  TXDateTimeManager clock;
  clock.ReadBinary(&in);
  EXPECT_EQ(in.Position(), 21);
  EXPECT_DOUBLE_EQ(clock.CurrentDateTime(), SFEncodeDT(2012, 6, 30, 21, 45, 9, 0));
  EXPECT_EQ(clock.SpeedFactor(), 200.0f);  // a stored 0 stays 0 and reads as 200
  EXPECT_EQ(clock.NormalSpeedFactor(), 50.0f);
  EXPECT_FALSE(clock.Enabled());
  TStringStream out("");
  clock.WriteBinary(&out);
  EXPECT_EQ(out.DataString(), fixture);

  // a month that does not fit the day held so far is dropped, as the setters drop it
  TXDateTimeManager fit;
  fit.SetCurrentDateTime(SFEncodeDT(2000, 1, 31, 0, 0, 0, 0));
  TStringStream feb(Binary(2000, 2, 31, 0, 0, 0, 200, 200, 1));
  fit.ReadBinary(&feb);
  EXPECT_EQ(fit.GetMonth(), 1);

  for (size_t cut = 0; cut < fixture.size(); ++cut) {
    TXDateTimeManager damaged;
    TStringStream s(fixture.substr(0, cut));
    EXPECT_THROW(damaged.ReadBinary(&s), EReadError) << cut;
    EXPECT_DOUBLE_EQ(damaged.CurrentDateTime(), 36526.5) << cut;
    EXPECT_TRUE(damaged.Enabled()) << cut;
  }
  clock.ReadBinary(nullptr);
  clock.WriteBinary(nullptr);
}

TEST(GameClock, KeyedTextFormRoundTripsThroughAFileAndKeepsEnabled) {
  const std::string fixture =
      "section.begin\r\n   year = 2012\r\n   month = 6\r\n   day = 30\r\n   hour = 21\r\n   minute = 45\r\n"
      "   second = 9\r\n   speedfactor = 400\r\n   normalspeedfactor = 200\r\nsection.end\r\n\r\n";
  TXDateTimeManager clock;
  clock.SetCurrentDateTime(SFEncodeDT(2012, 6, 30, 21, 45, 9, 0));
  clock.SetSpeedFactor(400);
  test::TempDir dir;
  const std::string name = (dir.Path() / "clock.txt").string();
  ASSERT_TRUE(clock.SaveToFile(name));
  EXPECT_EQ(test::ReadFileBytes(name), fixture);
  EXPECT_EQ(clock.FileName(), "");

  TXDateTimeManager read;
  read.SetEnabled(false);
  read.LoadFromFile(name);
  EXPECT_DOUBLE_EQ(read.CurrentDateTime(), clock.CurrentDateTime());
  EXPECT_EQ(read.SpeedFactor(), 400.0f);
  EXPECT_FALSE(read.Enabled());  // the form has no Enabled key
  EXPECT_EQ(read.FileName(), name);

  TXDateTimeManager missing;
  missing.LoadFromFile((dir.Path() / "none.txt").string());
  EXPECT_DOUBLE_EQ(missing.CurrentDateTime(), 36526.5);
  EXPECT_EQ(missing.FileName(), "");
}

// Keys apply through the setters in order, so a month that does not fit the day held so far is
// dropped; missing keys take their reading defaults.
TEST(GameClock, KeyedTextFormReadsThroughTheSetters) {
  struct Case {
    const char* text;
    double want;
    float speed;
  };
  const Case cases[] = {
      {"section.begin\r\n month = 2\r\n day = 31\r\n year = 2000\r\n hour = 0\r\n minute = 0\r\n second = 0\r\n"
       "section.end\r\n",
       SFEncodeDT(2000, 1, 31, 0, 0, 0, 0), 200},
      {"section.begin\r\n year = 2010\r\n speedfactor = 0\r\nsection.end\r\n", SFEncodeDT(2010, 7, 15, 15, 30, 18, 0),
       123},  // a 0 factor is ignored
      {"section.begin\r\n speedfactor = 50\r\nsection.end\r\n", SFEncodeDT(2003, 7, 15, 15, 30, 18, 0), 50},
      {"", SFEncodeDT(2000, 1, 31, 0, 0, 0, 0), 123},  // no section: nothing changes
  };
  for (const Case& c : cases) {
    TXDateTimeManager clock;
    clock.SetCurrentDateTime(SFEncodeDT(2000, 1, 31, 0, 0, 0, 0));
    clock.SetSpeedFactor(123);
    TStringStream in(c.text);
    clock.LoadFromStream(in);
    EXPECT_NEAR(clock.CurrentDateTime(), c.want, 1e-9) << c.text;
    EXPECT_EQ(clock.SpeedFactor(), c.speed) << c.text;
  }
}

}  // namespace
}  // namespace kvr
