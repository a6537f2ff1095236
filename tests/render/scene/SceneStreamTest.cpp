/*
 * Checks how scene objects and collection items are written to a stream and read back, both as
 * exact bytes and as round trips. Expected bytes are assembled by hand in a small builder, so a
 * mistake shared by writer and reader still shows up. Two helpers run a single object through a
 * writer or a reader over a memory stream, and the tests compare the result with the builder's
 * bytes or with the state of a second object. A scene object subclass with a property mask exposes
 * the properties that the base class does not publish.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRScene.h"

namespace kvrtest {

using kvr::TKVRBaseSceneObject;

// The caption doubles as the name of a freshly added item, which lets a test tell a name that was
// read from one that was left alone.
class TStoredItem : public kvr::TKVRCollectionItem {
public:
  using TKVRCollectionItem::TKVRCollectionItem;
  static std::string ClassCaption() { return "Stored"; }
};

// A scene object class that publishes a chosen set of the base properties.
class TPublishing : public TKVRBaseSceneObject {
public:
  // The mask is a set of pp bits. It is fixed at construction, so an object reads with the same
  // subset it writes.
  explicit TPublishing(unsigned properties = kvr::KVRAllPublishedProperties) : FProperties(properties) {}

protected:
  // Replaces the base class's choice of properties with the mask; reading and writing both go
  // through this one definition.
  void DefinePublishedProperties(kvr::TFiler& filer) override { DefineSceneObjectProperties(filer, FProperties); }

private:
  unsigned FProperties;
};

// Expected stream bytes, built from the framing rules: names as short strings, tagged values.
struct TBytes {
  std::string Data;
  // The length takes a single byte, so a name must stay within 255 characters. Each builder method
  // returns the object itself so that calls can be chained.
  TBytes& Name(const std::string& n) {
    Data += static_cast<char>(n.size());
    Data += n;
    return *this;
  }
  // Only the low eight bits are kept, so wider values are given byte by byte, low byte first.
  TBytes& Byte(int b) {
    Data += static_cast<char>(b);
    return *this;
  }
  TBytes& Raw(const void* p, size_t n) {
    Data.append(static_cast<const char*>(p), n);
    return *this;
  }
  TBytes& Str(const std::string& s) { return Byte(kvr::vaString).Name(s); }
  TBytes& Ident(const std::string& s) { return Byte(kvr::vaIdent).Name(s); }
  // The four bytes are copied as they lie in memory, without conversion, so the comparison is
  // exact to the bit.
  TBytes& Single(float f) { return Byte(kvr::vaSingle).Raw(&f, 4); }
  // A binary property value of four floats.
  TBytes& Floats4(float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    const int32_t len = 16;
    // The tag is followed by a four-byte length, here 16, and then by the floats without tags of
    // their own.
    return Byte(kvr::vaBinary).Raw(&len, 4).Raw(v, 16);
  }
};

std::string WriteProps(kvr::TPersistent& object) {
  kvr::TMemoryStream stream;
  {
    // The writer lives in its own block so that it is finished before the stream's contents are
    // taken.
    kvr::TWriter w(stream);
    w.WriteProperties(object);
  }
  // Copied into a string because the view refers to memory of the local stream.
  return std::string(stream.View());
}

void ReadProps(const std::string& bytes, kvr::TPersistent& object) {
  kvr::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, so without this the reader would start where there is
  // nothing left to read.
  stream.SetPosition(0);
  kvr::TReader r(stream);
  r.ReadProperties(object);
}

// The four coordinates at their constructed values, in stream order.
TBytes& DefaultCoordinates(TBytes& b, bool upToo = true) {
  b.Name("Direction.Coordinates").Floats4(0, 0, 1, 0);
  b.Name("Position.Coordinates").Floats4(0, 0, 0, 1);
  b.Name("Scale.Coordinates").Floats4(1, 1, 1, 0);
  if (upToo) b.Name("Up.Coordinates").Floats4(0, 1, 0, 0);
  return b;
}

TEST(SceneObjectStreaming, BaseClassStoresNameAndTagOnly) {
  TKVRBaseSceneObject plain;
  EXPECT_EQ(WriteProps(plain), std::string(1, '\0'));  // empty name, tag 0: only the end mark

  plain.SetName("cube");
  plain.SetTag(300);
  plain.SetVisible(false);  // not published by the base class
  TBytes expected;
  // 300 does not fit a signed byte, so it takes the 16-bit tag; 300 = 0x012C is stored as 0x2C,
  // 0x01. The last zero is an empty property name, which ends the list.
  expected.Name("Name").Str("cube").Name("Tag").Byte(kvr::vaInt16).Byte(0x2C).Byte(0x01).Byte(0);
  EXPECT_EQ(WriteProps(plain), expected.Data);

  TKVRBaseSceneObject back;
  ReadProps(expected.Data, back);
  EXPECT_EQ(back.Name(), "cube");
  EXPECT_EQ(back.Tag(), 300);

  TBytes visible;
  visible.Name("Visible").Byte(kvr::vaFalse).Byte(0);
  // Caught by hand rather than with a throw assertion because the message, which names the
  // property, is checked too.
  try {
    ReadProps(visible.Data, back);
    FAIL() << "the base class does not publish Visible";
  } catch (const kvr::EReadError& e) {
    EXPECT_STREQ(e.what(), "Property Visible does not exist");
  }
}

TEST(SceneObjectStreaming, PublishedPropertiesGoldenBytes) {
  // Defaults: only the four coordinates, which are always stored.
  TPublishing fresh;
  TBytes defaults;
  DefaultCoordinates(defaults).Byte(0);
  EXPECT_EQ(WriteProps(fresh), defaults.Data);

  // Every other property away from its default, in the published order.
  TPublishing changed;
  changed.SetObjectsSorting(kvr::osRenderBlendedLast);
  changed.SetVisibilityCulling(kvr::vcNone);
  // Initialize sets the angles without turning the vectors, which is why Direction and Up below
  // still have their constructed values.
  changed.Rotation()->Initialize({10, 0, -5, 0});  // pitch 10, turn 0 (not stored), roll -5
  changed.SetShowAxes(true);
  changed.SetVisible(false);
  TBytes b;
  b.Name("ObjectsSorting").Ident("osRenderBlendedLast");
  b.Name("VisibilityCulling").Ident("vcNone");
  b.Name("Direction.Coordinates").Floats4(0, 0, 1, 0);
  b.Name("PitchAngle").Single(10);
  b.Name("Position.Coordinates").Floats4(0, 0, 0, 1);
  b.Name("RollAngle").Single(-5);
  b.Name("Scale.Coordinates").Floats4(1, 1, 1, 0);
  b.Name("ShowAxes").Byte(kvr::vaTrue);
  b.Name("Up.Coordinates").Floats4(0, 1, 0, 0);
  b.Name("Visible").Byte(kvr::vaFalse);
  b.Byte(0);
  EXPECT_EQ(WriteProps(changed), b.Data);
  // 10.0f and -5.0f as they lie in memory.
  EXPECT_NE(b.Data.find(std::string("\x0F\x00\x00\x20\x41", 5)), std::string::npos);
  // The explicit length of 5 is needed because the literal contains zero bytes, which would
  // otherwise end the string. -5.0f is 0xC0A00000, low byte first after the tag.
  EXPECT_NE(b.Data.find(std::string("\x0F\x00\x00\xA0\xC0", 5)), std::string::npos);
}

TEST(SceneObjectStreaming, ClassesPublishTheirOwnSubset) {
  struct TCase {
    const char* What;
    unsigned Properties;
    const char* Absent;
  };
  const TCase cases[] = {
      {"without VisibilityCulling", kvr::KVRAllPublishedProperties & ~kvr::ppVisibilityCulling, "VisibilityCulling"},
      {"without Up", kvr::KVRAllPublishedProperties & ~kvr::ppUp, "Up.Coordinates"},
      {"without Visible", kvr::KVRAllPublishedProperties & ~kvr::ppVisible, "Visible"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TPublishing obj(c.Properties);
    // Both values are moved off their defaults, so a missing name is due to the mask and not to a
    // default being skipped.
    obj.SetVisibilityCulling(kvr::vcHierarchical);
    obj.SetVisible(false);
    const std::string bytes = WriteProps(obj);
    EXPECT_EQ(bytes.find(c.Absent), std::string::npos);
    // Guards against an empty stream, which would pass the absence check as well.
    EXPECT_NE(bytes.find("Direction.Coordinates"), std::string::npos);
  }
}

TEST(SceneObjectStreaming, RoundTripRestoresTransformAndFlags) {
  // The registry outlives the test, so the class is registered before the item is streamed and
  // removed again at the end.
  kvr::RegisterKVRCollectionItemClass(kvr::KVRItemClassOf<TStoredItem>());
  TPublishing src;
  src.SetName("turret");
  src.SetTag(-7);
  src.Position()->SetPoint(1, 2, 3);
  src.TurnBy(30);
  src.PitchBy(-20);
  // SetScale takes a coordinates object, so a second object serves to hold the values.
  TPublishing scale2;
  scale2.Scale()->SetVector(2, 3, 4);
  src.SetScale(scale2.Scale());
  src.SetShowAxes(true);
  src.SetVisible(false);
  src.SetObjectsSorting(kvr::osRenderFarthestFirst);
  src.SetVisibilityCulling(kvr::vcObjectBased);
  src.Behaviours()->AddItem(kvr::KVRItemClassOf<TStoredItem>())->SetName("walk");
  const kvr::TMatrix4f srcLocal = src.GetLocalMatrix();

  TPublishing dst;
  (void)dst.GetAbsoluteMatrix();  // caches filled before reading: reading must mark them stale
  ReadProps(WriteProps(src), dst);

  EXPECT_EQ(dst.Name(), "turret");
  EXPECT_EQ(dst.Tag(), -7);
  EXPECT_TRUE(dst.ShowAxes());
  EXPECT_FALSE(dst.Visible());
  EXPECT_EQ(dst.ObjectsSorting(), kvr::osRenderFarthestFirst);
  EXPECT_EQ(dst.VisibilityCulling(), kvr::vcObjectBased);
  EXPECT_EQ(dst.PitchAngle(), src.PitchAngle());
  EXPECT_EQ(dst.TurnAngle(), src.TurnAngle());
  EXPECT_EQ(dst.RollAngle(), src.RollAngle());
  const kvr::TMatrix4f& local = dst.GetLocalMatrixRef();
  // Exact equality is intended: the vectors travel as raw floats, so rebuilding the matrix from
  // them must give identical entries.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(local[r][c], srcLocal[r][c]) << "row " << r << " col " << c;
  const kvr::TMatrix4f& absolute = dst.GetAbsoluteMatrix();
  // With no parent the absolute matrix carries the object's own position in its last row. The
  // matrix cached before reading would still give 0 here.
  EXPECT_EQ(absolute[3][0], 1);
  EXPECT_EQ(absolute[3][2], 3);
  ASSERT_TRUE(dst.HasBehaviours());
  EXPECT_EQ(dst.Behaviours()->GetItems(0)->Name(), "walk");
  kvr::UnregisterKVRCollectionItemClass(kvr::KVRItemClassOf<TStoredItem>());
}

TEST(SceneObjectStreaming, ReadAngleIsStoredWithoutTurningTheVectors) {
  // The streamed Direction and Up already carry the rotation; applying the angle again would turn
  // the object twice.
  TBytes b;
  // Each angle uses a different numeric tag, single, 8-bit integer and extended, to show that the
  // reader accepts them all for a float property.
  b.Name("TurnAngle").Single(90).Name("PitchAngle").Byte(kvr::vaInt8).Byte(45);
  b.Name("RollAngle").Byte(kvr::vaExtended);
  const long double roll = 12.5L;
  uint8_t ext[10];
  kvr::ExtendedToBytes(roll, ext);
  b.Raw(ext, 10).Byte(0);
  TPublishing obj;
  ReadProps(b.Data, obj);
  EXPECT_EQ(obj.TurnAngle(), 90);
  EXPECT_EQ(obj.PitchAngle(), 45);
  // 12.5 is exact in binary, so going from extended to float loses nothing and an exact comparison
  // holds.
  EXPECT_EQ(obj.RollAngle(), 12.5f);
  EXPECT_EQ(obj.Direction()->Z(), 1);
  EXPECT_EQ(obj.Up()->Y(), 1);
}

TEST(SceneObjectStreaming, DamagedPublishedValuesFailCleanly) {
  struct TCase {
    const char* What;
    TBytes Bytes;
  };
  // Each value is well framed but of the wrong kind or unknown, so the failure comes from the
  // property and not from a broken stream. The string "10" is refused too: text is not parsed as a
  // number.
  TCase cases[] = {
      {"unknown sorting identifier", TBytes{}.Name("ObjectsSorting").Ident("osSideways").Byte(0)},
      {"sorting given as an integer", TBytes{}.Name("VisibilityCulling").Byte(kvr::vaInt8).Byte(1).Byte(0)},
      {"boolean given as a string", TBytes{}.Name("Visible").Str("no").Byte(0)},
      {"angle given as a string", TBytes{}.Name("PitchAngle").Str("10").Byte(0)},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TPublishing obj;
    try {
      ReadProps(c.Bytes.Data, obj);
      // A non-fatal failure, so the state checks below and the remaining cases still run.
      ADD_FAILURE() << "read succeeded";
    } catch (const kvr::EReadError& e) {
      EXPECT_STREQ(e.what(), "Invalid property value");
    }
    // A refused value must leave the property at its default.
    EXPECT_EQ(obj.ObjectsSorting(), kvr::osInherited);
    EXPECT_TRUE(obj.Visible());
  }
}

TEST(SceneObjectStreaming, BehavioursAndEffectsAreBinaryPropertiesWhenTheyHaveItems) {
  kvr::RegisterKVRCollectionItemClass(kvr::KVRItemClassOf<TStoredItem>());
  TKVRBaseSceneObject src;
  src.Behaviours()->AddItem(kvr::KVRItemClassOf<TStoredItem>())->SetName("walk");
  src.Effects();  // exists but is empty: not stored
  const std::string bytes = WriteProps(src);
  EXPECT_NE(bytes.find("BehavioursData"), std::string::npos);
  EXPECT_EQ(bytes.find("EffectsData"), std::string::npos);

  TKVRBaseSceneObject dst;
  ReadProps(bytes, dst);
  ASSERT_TRUE(dst.HasBehaviours());
  ASSERT_EQ(dst.Behaviours()->Count(), 1);
  EXPECT_EQ(dst.Behaviours()->GetItems(0)->Name(), "walk");
  // Since the empty collection was not stored, reading must not create one in the target.
  EXPECT_FALSE(dst.HasEffects());

  TKVRBaseSceneObject copy;
  // Assign has to carry the items over as well, by a call on the objects rather than through the
  // test's own bytes.
  copy.Assign(&src);
  ASSERT_TRUE(copy.HasBehaviours());
  EXPECT_EQ(copy.Behaviours()->GetItems(0)->Name(), "walk");
  kvr::UnregisterKVRCollectionItemClass(kvr::KVRItemClassOf<TStoredItem>());
}

TEST(CollectionItemStreaming, NameIsAlwaysAStreamProperty) {
  kvr::TKVRCollection collection(nullptr);
  struct TCase {
    std::string Name;
  };
  // The empty name matters because a new item starts as "Stored": if an empty name were skipped on
  // writing, the item read back would keep its caption. It is written as the string tag and a zero
  // length.
  for (const TCase& c : {TCase{"walk"}, TCase{""}}) {
    SCOPED_TRACE(c.Name);
    kvr::TKVRCollectionItem* item = collection.AddItem(kvr::KVRItemClassOf<TStoredItem>());
    item->SetName(c.Name);
    TBytes expected;
    expected.Name("Name").Str(c.Name).Byte(0);
    EXPECT_EQ(WriteProps(*item), expected.Data);

    kvr::TKVRCollectionItem* back = collection.AddItem(kvr::KVRItemClassOf<TStoredItem>());
    ASSERT_EQ(back->Name(), "Stored");  // a new item carries its caption
    ReadProps(expected.Data, *back);
    EXPECT_EQ(back->Name(), c.Name);
  }
}

}  // namespace kvrtest
