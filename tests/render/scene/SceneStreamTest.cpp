#include <gtest/gtest.h>

#include <string>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRScene.h"

namespace kvrtest {

class TStoredItem : public kvr::TKVRCollectionItem {
public:
  using TKVRCollectionItem::TKVRCollectionItem;
  static std::string ClassCaption() { return "Stored"; }
};

TEST(SceneObjectStreaming, BehavioursAndEffectsAreBinaryPropertiesWhenTheyHaveItems) {
  kvr::RegisterKVRCollectionItemClass(kvr::KVRItemClassOf<TStoredItem>());
  kvr::TKVRBaseSceneObject src;
  src.Behaviours()->AddItem(kvr::KVRItemClassOf<TStoredItem>())->SetName("walk");
  src.Effects();  // exists but is empty: not stored
  kvr::TMemoryStream stream;
  {
    kvr::TWriter w(stream);
    w.WriteProperties(src);
  }
  const std::string_view bytes = stream.View();
  EXPECT_NE(bytes.find("BehavioursData"), std::string_view::npos);
  EXPECT_EQ(bytes.find("EffectsData"), std::string_view::npos);

  stream.SetPosition(0);
  kvr::TKVRBaseSceneObject dst;
  {
    kvr::TReader r(stream);
    r.ReadProperties(dst);
  }
  ASSERT_TRUE(dst.HasBehaviours());
  ASSERT_EQ(dst.Behaviours()->Count(), 1);
  EXPECT_EQ(dst.Behaviours()->GetItems(0)->Name(), "walk");
  EXPECT_FALSE(dst.HasEffects());

  kvr::TKVRBaseSceneObject copy;
  copy.Assign(&src);
  ASSERT_TRUE(copy.HasBehaviours());
  EXPECT_EQ(copy.Behaviours()->GetItems(0)->Name(), "walk");
  kvr::UnregisterKVRCollectionItemClass(kvr::KVRItemClassOf<TStoredItem>());
}

}  // namespace kvrtest
