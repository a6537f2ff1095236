// Camera setups and the stored forms: the binary and text setups, the settings file and the camera
// stream, with their damaged inputs.
#include <cmath>
#include <cstring>
#include <limits>

#include "CameraFixture.h"
#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"

using namespace kvr;

namespace kvrtest {

namespace {

// The test's own writer of the binary form, field by field.
struct TBytes {
  // Collects the expected bytes without using the code under test, so a change of the stored
  // layout shows up as a difference. Numbers are appended as they lie in memory.
  std::string B;
  void U8(uint8_t v) { B.push_back(char(v)); }
  void I32(int32_t v) { B.append(reinterpret_cast<const char*>(&v), 4); }
  void F(float v) { B.append(reinterpret_cast<const char*>(&v), 4); }
  // A length byte followed by a field of 20 bytes filled up with zeros, 21 bytes in all. "Gate"
  // gives 4, its four letters and 16 zeros. The text must not exceed 20 bytes, or the length would
  // no longer match the field.
  void Short(const std::string& s) {
    U8(uint8_t(s.size()));
    std::string pad = s;
    pad.resize(20, '\0');
    B += pad;
  }
  // Unlike Short, this form has a four-byte length and no padding, so what follows it has no fixed
  // offset.
  void Str(const std::string& s) {
    I32(int32_t(s.size()));
    B += s;
  }
};

std::string Saved(const TXCameraList& list) {
  TMemoryStream s;
  list.SaveToStream(&s);
  // Copies the bytes while the stream still exists, as it ends with the function.
  return std::string(s.View());
}

void Load(TXCameraList& list, const std::string& bytes, bool clear) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end; without going back to 0 there would be nothing to
  // read.
  s.SetPosition(0);
  list.LoadFromStream(&s, clear);
}

}  // namespace

TEST_F(CameraTest, SetupNamesIgnoreCaseAndAreCutAtTwentyBytes) {
  // The result is the index of the new setup, or -1 when the name is taken.
  EXPECT_EQ(List.AddCamera("Harbour"), 0);
  EXPECT_EQ(List.AddCamera("HARBOUR"), -1);
  const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  EXPECT_EQ(List.AddCamera(longName), 1);
  EXPECT_EQ(List.GetInfoByIndex(1)->Name, "ABCDEFGHIJKLMNOPQRST");
  // The same long name is accepted a second time, so two setups can end up with the same cut name,
  // whereas "HARBOUR" was refused.
  EXPECT_EQ(List.AddCamera(longName), 2);
  // Cut at a character boundary: 19 ASCII bytes and a two-byte character keep 19 bytes.
  EXPECT_EQ(MakeCamString(std::string(19, 'a') + "\xC3\xA9"), std::string(19, 'a'));
  EXPECT_TRUE(List.DeleteCamera("harbour"));
  EXPECT_FALSE(List.DeleteCamera("harbour"));
  EXPECT_FALSE(List.DeleteByIndex(5));
  // Unknown names give the current setup, which holds the setup applied last.
  TXCameraInfo info;
  info.Name = "x";
  info.TargetX = 9;
  // Without smoothing the setup takes effect within the call, so the target can be checked without
  // a step.
  List.SmoothingChange = false;
  ASSERT_TRUE(List.ApplyCameraInfo(&info));
  // An unknown name does not give null, so a caller cannot use the result to test whether a setup
  // exists.
  EXPECT_EQ(List.GetInfo("nothing"), &List.CurrentInfo());
  EXPECT_FLOAT_EQ(List.GetInfo("nothing")->TargetX, 9);
  EXPECT_FLOAT_EQ(Target().X, 9);
}

TEST_F(CameraTest, SmoothApplyGlidesAndTrackingKeepsTheView) {
  List.AddCamera("a");
  TXCameraInfo* a = List.GetInfo("a");
  a->TargetX = 30;
  a->PosY = 20;
  a->FocalLength = 40;
  ASSERT_TRUE(List.ApplyCameraByName("A"));
  // With smoothing on, applying only starts the glide: the target has not moved until the camera
  // is stepped.
  EXPECT_VEC(Target(), 0, 0, 0);
  EXPECT_TRUE(Camera->MoveToPosition());
  Step(3);
  EXPECT_VEC(Target(), 30, 0, 0);
  // Only the height was changed in the setup; the 6 is the default distance in z, as in the
  // default view 0, 12, 6.
  EXPECT_VEC(Offset(), 0, 20, 6);
  EXPECT_FLOAT_EQ(Camera->FocalLength(), 40);
  // Tracking: the camera stays where it was with tracking on.
  List.AddCamera("t");
  TXCameraInfo* t = List.GetInfo("t");
  // This target must have no effect: with tracking on the view stays at x = 30, and no glide
  // starts.
  t->TargetX = -5;
  t->Tracking = true;
  ASSERT_TRUE(List.ApplyCameraByName("t"));
  EXPECT_TRUE(Camera->Tracking());
  EXPECT_FALSE(Camera->MoveToPosition());
  EXPECT_VEC(Target(), 30, 0, 0);
  EXPECT_FALSE(List.ApplyCameraByName("none"));
}

TEST_F(CameraTest, BinarySetupMatchesGoldenBytesAndRoundTrips) {
  List.AddCamera("Gate");
  TXCameraInfo* g = List.GetInfo("Gate");
  g->TargetX = 1;
  g->RelativeMarkQuarter = rqFront;
  g->Tracking = true;
  g->MarkCustomName = "tower";
  g->MarkPlayerName = "P1";
  g->AutoRayCast = true;
  List.SmoothingTime = 1500;
  TBytes w;
  // The number of setups comes first, then the records one after another.
  w.I32(1);
  w.Short("Gate");
  // Sixteen floats, 64 bytes, starting with the target: x is the 1 set above. The offset 0, 12, 6
  // follows it.
  for (float f : {1.f, 0.f, 0.f, 0.f, 12.f, 6.f, 0.f, 0.f, -1.f, 0.f, 1.f, 0.f, 50.f, 50.f, 1.f, 0.1f}) w.F(f);
  for (uint8_t b : {2, 0, 0, 1}) w.U8(b);
  for (float f : {1.f, 0.f, 1.f, 0.f}) w.F(f);
  w.Str("tower");
  w.Str("P1");
  w.U8(1);
  w.U8(1);
  // The smoothing time belongs to the list, not to a setup, and closes the stream.
  w.F(1500);
  EXPECT_EQ(Saved(List), w.B);

  // The strings make records differ in length, so a second record proves that reading goes on
  // exactly where the first one ends.
  List.AddCamera("Second");
  List.GetInfo("Second")->PosZ = 44;
  const std::string two = Saved(List);
  TXCameraList back;
  Load(back, two, true);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetInfoByIndex(0)->MarkCustomName, "tower");
  EXPECT_EQ(back.GetInfoByIndex(0)->RelativeMarkQuarter, rqFront);
  EXPECT_FLOAT_EQ(back.GetInfoByIndex(1)->PosZ, 44);
  EXPECT_FLOAT_EQ(back.SmoothingTime, 1500);
  // Saving the loaded list again must give the same bytes, which also covers the fields not
  // compared above.
  EXPECT_EQ(Saved(back), two);
}

TEST_F(CameraTest, BinaryLoadAppliesTheFirstRecordOrTheDefaults) {
  List.AddCamera("old");
  List.GetInfo("old")->TargetX = 7;
  TXCameraList other;
  other.AddCamera("new");
  other.GetInfo("new")->TargetX = 3;
  // Appending: the old first record is applied, at once.
  Load(List, Saved(other), false);
  EXPECT_EQ(List.Count(), 2);
  // The old setup keeps index 0 and the loaded one goes to index 1, so the target is 7 and not 3.
  EXPECT_FLOAT_EQ(Target().X, 7);
  EXPECT_FALSE(Camera->MoveToPosition());
  // An empty list: the default view.
  Camera->Position()->SetPoint(3, 3, 3);
  Load(List, Saved(TXCameraList()), true);
  EXPECT_EQ(List.Count(), 0);
  EXPECT_VEC(Target(), 0, 0, 0);
  EXPECT_VEC(Offset(), 0, 12, 6);
  EXPECT_FLOAT_EQ(Camera->FocalLength(), 50);
}

TEST_F(CameraTest, DamagedSetupStreamsRaiseAndChangeNothing) {
  List.AddCamera("keep");
  std::string good = Saved(List);
  TBytes huge;
  // Announces over two thousand million records while only 200 bytes follow. The load has to end
  // in a read error instead of relying on the count.
  huge.I32(0x7fffffff);
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"short", good.substr(0, good.size() - 3)},
               {"huge count", huge.B + std::string(200, '\0')},
               {"string past the end", good.substr(0, 4 + 21 + 64 + 4 + 16) + std::string("\xff\xff\x00\x00", 4)}};
  for (const auto& c : cases) {
    EXPECT_THROW(Load(List, c.bytes, true), EReadError) << c.what;
    // Clearing was asked for, yet "keep" is still there: the old setups may go only after the
    // whole stream has been read.
    EXPECT_EQ(List.Count(), 1) << c.what;
  }
  // A NaN in a record keeps the field's default and logs the key.
  TLogCapture log;
  std::string nan = good;
  const float q = std::numeric_limits<float>::quiet_NaN();
  // Offset 25, behind the count and the name, is the target x of the first record.
  std::memcpy(&nan[4 + 21], &q, 4);
  Load(List, nan, true);
  EXPECT_FLOAT_EQ(List.GetInfoByIndex(0)->TargetX, 0);
  EXPECT_TRUE(log.Contains("camera setup"));
}

TEST_F(CameraTest, TextSetupsRoundTrip) {
  List.AddCamera("One");
  List.GetInfo("One")->RelativeMarkQuarter = rqRight;
  List.GetInfo("One")->FocalLength = 33;
  List.AddCamera("Two");
  List.GetInfo("Two")->MarkPlayerName = "Blue";
  List.SmoothingTime = 2500;
  TKVRParserEx doc;
  List.WriteText(doc.AddSection(nullptr));
  TKVRParserEx again;
  ASSERT_TRUE(again.LoadFromText(doc.SaveToText()));
  TXCameraList back;
  back.ReadText(again.GetSection(0), true);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetInfoByIndex(0)->RelativeMarkQuarter, rqRight);
  EXPECT_FLOAT_EQ(back.GetInfoByIndex(0)->FocalLength, 33);
  EXPECT_EQ(back.GetInfoByIndex(1)->MarkPlayerName, "Blue");
  EXPECT_TRUE(back.SmoothingChange);
  EXPECT_FLOAT_EQ(back.SmoothingTime, 2500);
  // Through a file of the file layer.
  test::TempDir dir;
  // The folder is a global setting, so the former value is kept and put back after the file calls.
  const std::string saved = GetConfinedUserFolder();
  SetConfinedUserFolder(dir.Path().string());
  dir.Write("cams.txt", "");
  ASSERT_TRUE(List.SaveToTextFile("cams.txt"));
  TXCameraList fromFile;
  fromFile.LoadFromTextFile("cams.txt", true);
  // Clearing is asked for here too, but a missing file leaves the two setups just read in place.
  fromFile.LoadFromTextFile("missing.txt", true);
  SetConfinedUserFolder(saved);
  EXPECT_EQ(fromFile.Count(), 2);
}

TEST_F(CameraTest, SettingsRoundTripAndDefaultsOfMissingKeys) {
  Camera->SetFreeRotationMode(false);
  Camera->ElasticInfo.MoveVelocity = 3;
  Camera->ElasticInfo.IntervalTime = 250;
  Camera->RestrictInfo.SphereHeight = 14;
  Camera->DistToGroups = 22;
  Camera->SetElasticMode(emCameraRaycast, false);
  TKVRParserEx doc;
  Camera->WriteSettings(doc.AddSection(nullptr));
  TKVRParserStruct* s = doc.GetSection(0);
  // With the free rotation mode off, neither its section nor its key is written.
  EXPECT_EQ(s->FindChild("FreeRotationInfo"), nullptr);
  EXPECT_EQ(s->FindChild("FreeRotationMode"), nullptr);
  TKVRParserEx again;
  ASSERT_TRUE(again.LoadFromText(doc.SaveToText()));
  TKVRDummyCube node;
  TXCameraList other;
  other.Build(&node);
  TXCamera* c = other.GetCamera();
  // Switched on first, so that the false below shows that a missing key is read as off.
  c->SetFreeRotationMode(true);
  c->ReadSettings(again.GetSection(0));
  EXPECT_FALSE(c->FreeRotationMode);
  EXPECT_FLOAT_EQ(c->ElasticInfo.MoveVelocity, 3);
  EXPECT_EQ(c->ElasticInfo.IntervalTime, 250);
  EXPECT_FLOAT_EQ(c->RestrictInfo.SphereHeight, 14);
  EXPECT_FLOAT_EQ(c->DistToGroups, 22);
  EXPECT_FALSE(c->HasElasticMode(emCameraRaycast));
  // Only "Bounded": section keys take the file's defaults, the nodes' fields stay.
  TKVRParserEx bounded;
  bounded.AddSection(nullptr)->WriteBoolean("Bounded", true);
  c->ReadSettings(bounded.GetSection(0));
  EXPECT_TRUE(c->Bounded());
  // The value was 22 after the first read; a key missing from the file sets it back to 10 instead
  // of leaving it.
  EXPECT_FLOAT_EQ(c->DistToGroups, 10);
  EXPECT_FLOAT_EQ(c->MinFocalLength, 30);
  EXPECT_TRUE(c->HasElasticMode(emCameraRaycast));
  EXPECT_FLOAT_EQ(c->ElasticInfo.MoveVelocity, 3);
  EXPECT_FLOAT_EQ(c->RestrictInfo.SphereHeight, 14);
}

TEST_F(CameraTest, RefusedSettingsKeepTheCameraStepping) {
  TLogCapture log;
  TKVRParserEx doc;
  TKVRParserStruct* s = doc.AddSection(nullptr);
  s->WriteInteger("ElasticInfo.IntervalTime", 0);
  // The length 0.5 lies below the minimum of 1 given next. The length is refused and stays at 10,
  // while the minimum is accepted.
  s->WriteSingle("RestrictInfo.SphereLength", 0.5f);
  s->WriteSingle("RestrictInfo.SphereLengthMin", 1);
  s->WriteString("RestrictInfo.SphereHeight", "nan");
  Camera->ReadSettings(s);
  EXPECT_EQ(Camera->ElasticInfo.IntervalTime, 500);
  EXPECT_FLOAT_EQ(Camera->RestrictInfo.SphereLength, 10);
  EXPECT_FLOAT_EQ(Camera->RestrictInfo.SphereLengthMin, 1);
  EXPECT_TRUE(std::isfinite(Camera->RestrictInfo.SphereHeight));
  EXPECT_TRUE(log.Contains("IntervalTime"));
  EXPECT_TRUE(log.Contains("SphereLength"));
  // A glide started after the refused values must still arrive at its end.
  Camera->EndTarget = {2, 0, 2};
  Camera->SetMoveToPosition(true);
  Step(3.1);
  EXPECT_VEC(Target(), 2, 0, 2);
}

TEST_F(CameraTest, CameraStreamStoresTargetAsXZYAndResumesAGlide) {
  // Three different coordinates, so that the swapped order of y and z in the stream can be seen.
  Node->Position()->SetPoint(1, 2, 3);
  TMemoryStream s;
  Camera->SaveToStream(&s);
  const std::string bytes(s.View());
  float t[3];
  // As in a setup record, the name takes the first 21 bytes and the target follows.
  std::memcpy(t, bytes.data() + 21, 12);
  EXPECT_FLOAT_EQ(t[0], 1);
  EXPECT_FLOAT_EQ(t[1], 3);
  EXPECT_FLOAT_EQ(t[2], 2);
  // The parts add up to 231 bytes. The test of damaged streams counts its offsets from both ends
  // of this layout, so it has to change along with it.
  EXPECT_EQ(bytes.size(), size_t(21 + 64 + 5 + 8 + 24 + 3 + 8 + 2 + 36 + 56 + 4));

  // Saved half-way through a glide.
  Camera->SetBounded(false);
  Node->Position()->SetPoint(0, 0, 0);
  Camera->EndTarget = {10, 0, 10};
  Camera->EndPosition = {0, 12, 6};
  Camera->SetMoveToPosition(true);
  Step(1.5);
  TMemoryStream mid;
  Camera->SaveToStream(&mid);
  mid.SetPosition(0);
  TKVRDummyCube node;
  TXCameraList other;
  other.Build(&node);
  TXCamera* c = other.GetCamera();
  c->LoadFromStream(&mid);
  EXPECT_TRUE(c->MoveToPosition());
  // After 1.5 seconds the target was halfway to 10, and the other camera takes over at that point.
  EXPECT_VEC(node.Position()->GetAsAffineVector(), 5, 0, 5);
  // The total time starts again at 0 here, so the glide is resumed from what the stream holds and
  // not from the clock of the first camera. Four seconds are more than the rest needs.
  for (int i = 0; i < 4; ++i) c->DoProgress({1, double(i)});
  EXPECT_VEC(node.Position()->GetAsAffineVector(), 10, 0, 10);
  EXPECT_FALSE(c->MoveToPosition());
}

TEST_F(CameraTest, DamagedCameraStreamRaisesAndBadValuesAreRefused) {
  TMemoryStream s;
  Camera->SaveToStream(&s);
  std::string bytes(s.View());
  TMemoryStream shortStream;
  shortStream.WriteBuffer(bytes.data(), 100);
  shortStream.SetPosition(0);
  // Moved after saving, so the target still being 4, 4, 4 shows that the cut stream applied
  // nothing before it failed.
  Node->Position()->SetPoint(4, 4, 4);
  EXPECT_THROW(Camera->LoadFromStream(&shortStream), EReadError);
  EXPECT_VEC(Target(), 4, 4, 4);
  // IntervalTime 0 and a NaN target x: refused with log lines.
  TLogCapture log;
  const int32_t zero = 0;
  // Counted from the end: before the last 4 bytes lies a block of 56, and the interval is 20 bytes
  // into it. With 231 bytes that is offset 191.
  const size_t intervalAt = bytes.size() - 4 - 56 + 20;
  std::memcpy(&bytes[intervalAt], &zero, 4);
  const float q = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(&bytes[21], &q, 4);
  TMemoryStream bad;
  bad.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  bad.SetPosition(0);
  Camera->LoadFromStream(&bad);
  EXPECT_EQ(Camera->ElasticInfo.IntervalTime, 500);
  // The refused x keeps the node's current 4; the rest of the stream is still read, without an
  // exception.
  EXPECT_FLOAT_EQ(Target().X, 4);
  EXPECT_TRUE(log.Contains("IntervalTime"));
  EXPECT_TRUE(log.Contains("target x"));
  Step(0.1);
}

}  // namespace kvrtest
