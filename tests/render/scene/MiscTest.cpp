/*
 * Checks how change notices climb from a coordinate through its owners, how update brackets hold
 * them back, and which coordinate operations send one. It also pins down the W rule of each
 * coordinate style, the exact bytes of the stored forms and what a reader leaves untouched when a
 * value is absent. The node tests build on the same notices and add the spline, and the last test
 * covers the global cadence registry, whose entries have to be removed again before the local
 * components go away.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/maths/KVRSpline.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRMisc.h"

namespace {

using kvr::TKVRCoordinates;
using kvr::TVector4f;

// A component that counts the notices it receives and from whom.
class TCountingComponent : public kvr::TKVRUpdateAbleComponent {
public:
  using TKVRUpdateAbleComponent::TKVRUpdateAbleComponent;
  int Notices = 0;
  kvr::TObject* LastSender = nullptr;
  // Counts first and then hands on to the base method, which passes the notice to the owner.
  // Without that call the outer component would hear nothing.
  void NotifyChange(kvr::TObject* sender) override {
    ++Notices;
    LastSender = sender;
    TKVRUpdateAbleComponent::NotifyChange(sender);
  }
};

TEST(UpdateAble, NoticesTravelUpThroughOwners) {
  TCountingComponent top;
  // Owned by top, which frees it, so the test does not delete it.
  auto* middle = new TCountingComponent(&top);
  kvr::TKVRUpdateAbleObject value(middle);
  TKVRCoordinates c(&value, {0, 0, 0, 1}, kvr::csPoint);
  int events = 0;
  value.OnNotifyChange = [&](kvr::TObject*) { ++events; };
  // The notice goes from c to value, then to middle and to top. Each receiver sees the object
  // directly below it as the sender, not the coordinate where the change began.
  c.SetPoint(1, 2, 3);
  EXPECT_EQ(middle->Notices, 1);
  EXPECT_EQ(middle->LastSender, &value);
  EXPECT_EQ(top.Notices, 1);
  EXPECT_EQ(top.LastSender, middle);
  EXPECT_EQ(events, 1);

  // Inside a bracket nothing goes out; the bracket that reaches 0 sends exactly one notice.
  value.BeginUpdate();
  value.BeginUpdate();
  c.SetX(5);
  c.SetY(6);
  // Two BeginUpdate calls are open, so the first EndUpdate brings the count to 1 and still sends
  // nothing.
  value.EndUpdate();
  EXPECT_EQ(middle->Notices, 1);
  value.EndUpdate();
  EXPECT_EQ(middle->Notices, 2);
  EXPECT_EQ(events, 2);
}

TEST(Coordinates, StyleDecidesW) {
  struct Case {
    kvr::TKVRCoordinatesStyle style;
    float wAfterSetAsVector, wAfterAffine;
  };
  // A point forces W to 1 and a vector to 0, whatever is passed in. The free style keeps the 0.25
  // it is given, but an affine vector has no W and leaves 0.
  const Case cases[] = {{kvr::csPoint, 1, 1}, {kvr::csVector, 0, 0}, {kvr::csFree, 0.25f, 0}};
  for (const Case& k : cases) {
    TKVRCoordinates c(nullptr, {9, 9, 9, 9}, k.style);
    c.SetAsVector({1, 2, 3, 0.25f});
    EXPECT_EQ(c.W(), k.wAfterSetAsVector) << int(k.style);
    c.SetAsAffineVector({4, 5, 6});
    EXPECT_EQ(c.W(), k.wAfterAffine) << int(k.style);
    EXPECT_EQ(c.Z(), 6);
  }
}

TEST(Coordinates, OperationsAndText) {
  int notices = 0;
  TKVRCoordinates c(nullptr, {1, 2, 3, 1}, kvr::csPoint);
  c.OnNotifyChange = [&](kvr::TObject*) { ++notices; };
  EXPECT_EQ(c.GetAsString(), "(1; 2; 3)");
  // (1, 2, 3) moves to (2, 3, 4), then to (4, 3, 4), and doubles to (8, 6, 8). W stays 1
  // throughout.
  c.Translate(kvr::TAffineVector{1, 1, 1});
  c.AddScaledVector(kvr::TAffineVector{1, 0, 0}, 2);
  c.Scale(2);
  EXPECT_EQ(c.GetAsString(), "(8; 6; 8)");
  EXPECT_EQ(c.W(), 1);
  EXPECT_FLOAT_EQ(c.MaxXYZ(), 8);
  EXPECT_TRUE(c.Equals({8, 6, 8}));
  EXPECT_DOUBLE_EQ(c.VectorLength(), std::sqrt(164.0));
  // Normalizing clears W even in point style, so the result is a direction.
  c.Normalize();
  EXPECT_EQ(c.W(), 0);
  EXPECT_NEAR(c.VectorLength(), 1, 1e-6);
  c.SetVector4(1, -2, 0.5f, 3);
  c.Negate();
  EXPECT_EQ(c.X(), -1);
  EXPECT_EQ(c.W(), -3);
  // One notice each for Translate, AddScaledVector, Scale, Normalize, SetVector4 and Negate.
  EXPECT_EQ(notices, 6);

  TKVRCoordinates f(nullptr, {1.5f, -2, 3, 0.5f}, kvr::csFree);
  EXPECT_EQ(f.GetAsString(), "(1.5; -2; 3; 0.5)");
  // Assigning copies the four floats without a notice.
  c.Assign(&f);
  EXPECT_EQ(c.W(), 0.5f);
  EXPECT_EQ(c.X(), 1.5f);
  EXPECT_EQ(notices, 6);
  c.Initialize({0, 0, 0, 0});
  c.DirectSetAsAffineVector({1, 1, 1});
  c.SetVector4NoNotify(0, 1, 0, 0);
  EXPECT_EQ(notices, 6);
  c.Rotate({0, 0, 1}, 3.14159265f / 2);  // (0, 1, 0) a quarter turn about Z
  // The absolute value accepts either direction of rotation.
  EXPECT_NEAR(std::fabs(c.X()), 1, 1e-6);
  EXPECT_NEAR(c.Y(), 0, 1e-6);
  EXPECT_EQ(notices, 7);
}

TEST(Coordinates, FilerForms) {
  TKVRCoordinates c(nullptr, {1, 2, 3, 1}, kvr::csPoint);
  kvr::TMemoryStream stream;
  {
    kvr::TWriter w(stream);
    c.WriteData(w);
  }
  const auto v = stream.View();
  const std::vector<uint8_t> bytes(v.begin(), v.end());
  // vaInt8 0, vaTrue, then 1.0f 2.0f 3.0f 1.0f little-endian.
  const std::vector<uint8_t> expected = {2, 0, 9, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, 0, 0, 0x80, 0x3F};
  EXPECT_EQ(bytes, expected);

  stream.SetPosition(0);
  // The free style prints all four components, so the text below also proves that W was read.
  TKVRCoordinates d(nullptr, {0, 0, 0, 0}, kvr::csFree);
  {
    kvr::TReader r(stream);
    d.ReadData(r);
  }
  EXPECT_EQ(d.GetAsString(), "(1; 2; 3; 1)");

  // The component-stream property carries the 16 bytes under its name.
  kvr::TMemoryStream props;
  {
    kvr::TWriter w(props);
    w.WriteProperties(c);
  }
  EXPECT_NE(props.View().find("Coordinates"), std::string_view::npos);
  props.SetPosition(0);
  TKVRCoordinates e(nullptr, {0, 0, 0, 0}, kvr::csFree);
  {
    kvr::TReader r(props);
    r.ReadProperties(e);
  }
  EXPECT_EQ(e.GetAsString(), "(1; 2; 3; 1)");

  // A False flag leaves the value as it was.
  kvr::TMemoryStream other;
  {
    kvr::TWriter w(other);
    // The leading integer is 7 here and not the 0 that WriteData stores; the reader gets past it
    // to the flag.
    w.WriteInteger(int32_t{7});
    w.WriteBoolean(false);
  }
  other.SetPosition(0);
  kvr::TReader r(other);
  d.ReadData(r);
  EXPECT_EQ(d.GetAsString(), "(1; 2; 3; 1)");
}

TEST(Nodes, NodesNotifyTheOwnerAndMakeASpline) {
  TCountingComponent owner;
  kvr::TKVRNodes nodes(&owner);
  auto* a = nodes.Add();
  auto* b = nodes.Add();
  auto* c = nodes.Add();
  // Adding nodes may send notices of its own, so counting starts after it.
  owner.Notices = 0;
  b->SetX(1);
  EXPECT_EQ(owner.Notices, 1);
  EXPECT_EQ(owner.LastSender, &nodes);
  EXPECT_TRUE(b->IsComponentStored(0));
  EXPECT_FALSE(b->IsComponentStored(1)) << "a zero component is not stored";
  a->SetAsVector({0, 0, 0, 0});
  c->SetAsVector({2, 4, 0, 0});
  b->SetY(2);
  EXPECT_EQ(b->DisplayName(), "1.0000; 2.0000; 0.0000");
  owner.Notices = 0;
  nodes.BeginUpdate();
  a->SetZ(1);
  b->SetZ(1);
  EXPECT_EQ(owner.Notices, 0);
  nodes.EndUpdate();
  // At least one notice is required once the bracket closes; the exact number is left open.
  EXPECT_GE(owner.Notices, 1);

  auto spline = nodes.CreateNewCubicSpline();
  ASSERT_NE(spline, nullptr);
  float x = 0, y = 0, z = 0;
  spline->SplineXYZ(x, y, z, 1);  // through the second node at t = 1
  EXPECT_NEAR(x, 1, 1e-5);
  EXPECT_NEAR(y, 2, 1e-5);
  EXPECT_NEAR(z, 1, 1e-5);

  kvr::TKVRNode copy(nullptr);
  copy.Assign(c);
  EXPECT_EQ(copy.Y(), 4);

  // Only the components that are not 0 are stored.
  kvr::TMemoryStream stream;
  {
    kvr::TWriter w(stream);
    w.WriteProperties(*c);  // (2, 4, 0)
  }
  const std::string_view bytes = stream.View();
  // A stored name is preceded by its length, so the byte 1 before the letter tells a property name
  // from a stray letter.
  EXPECT_NE(bytes.find("\x01X"), std::string_view::npos);
  EXPECT_NE(bytes.find("\x01Y"), std::string_view::npos);
  EXPECT_EQ(bytes.find("\x01Z"), std::string_view::npos);
  stream.SetPosition(0);
  kvr::TKVRNode back(nullptr);
  // Starts at 9 because a Z of 0 could not show whether the reader had skipped the component or
  // reset it.
  back.SetZ(9);
  {
    kvr::TReader r(stream);
    r.ReadProperties(back);
  }
  EXPECT_EQ(back.X(), 2);
  EXPECT_EQ(back.Y(), 4);
  EXPECT_EQ(back.Z(), 9) << "a component not stored keeps its value";
}

TEST(CadenceAble, RegistryProxyAndFreeNotification) {
  kvr::TKVRCadenceAbleComponentProxy proxy;
  kvr::TKVRCadenceAbleComponent other;
  kvr::RegisterCadenceAbleComponent(&proxy);
  // Registering the same component twice leaves one entry, so the size is 2 and not 3, and a
  // single call removes it.
  kvr::RegisterCadenceAbleComponent(&proxy);
  kvr::RegisterCadenceAbleComponent(&other);
  EXPECT_EQ(kvr::CadenceAbleComponents().size(), 2u);
  kvr::UnregisterCadenceAbleComponent(&proxy);
  EXPECT_EQ(kvr::CadenceAbleComponents(), (std::vector<kvr::TKVRCadenceAbleComponent*>{&other}));
  kvr::UnregisterCadenceAbleComponent(&other);

  double seen = 0;
  proxy.OnProgressTimes = [&](const kvr::TKVRProgressTimes& t) { seen = t.deltaTime + t.newTime; };
  proxy.DoProgress({0.25, 2});
  EXPECT_EQ(seen, 2.25);

  // The notification link is made and removed by hand, so neither component has to be destroyed to
  // test it.
  proxy.FreeNotification(&other);
  ASSERT_TRUE(proxy.HasFreeNotification(&other));
  proxy.RemoveFreeNotificationOf(&other);
  EXPECT_FALSE(proxy.HasFreeNotification(&other));
}

}  // namespace
