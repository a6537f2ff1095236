// Extra texture units, shader texture references and shaders on the headless driver.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRMaterialExtra.h"
#include "render/materials/gl/TextureFixture.h"

namespace {

using namespace kvr;
using kvr::test::TextureOnDriver;
using TLog = std::vector<std::string>;

// The owner of a unit collection. Its log keeps the order in which notices come up from the units
// and from their textures.
class TFakeMaterial : public TKVRUpdateAbleObject, public TKVRTextureOwner {
public:
  TFakeMaterial() : TKVRUpdateAbleObject(nullptr) {}
  void NotifyChange(TObject*) override { Log.push_back("change"); }
  void NotifyTexMapChange(TObject*) override { Log.push_back("texmap"); }
  TLog Log;
};

// A library material of a library of such materials, found by exact name.
class TFakeLibMaterial : public TKVRLibMaterialLink {
public:
  // The map is borrowed, not owned. It may be null as long as nothing looks up a name, as in the
  // shader test at the end.
  explicit TFakeLibMaterial(std::map<std::string, TFakeLibMaterial*>* library) : Library(library), Texture(nullptr) {}
  TKVRLibMaterialLink* LinkedLibMaterialByName(const std::string& name) override {
    // Counted before the search, so a name that is not found counts as well.
    ++Lookups;
    auto it = Library->find(name);
    if (it == Library->end()) return nullptr;
    // A hit marks the found material, not the one that was asked, as requested.
    it->second->Requested = true;
    return it->second;
  }
  TKVRTexture* LinkedTexture() override { return &Texture; }
  // Null stands for "no texture matrix", so a caller has to check before reading through the
  // pointer.
  const TMatrix4f* LinkedTextureMatrix() const override { return HasMatrix ? &Matrix : nullptr; }
  void SetRequested(bool value) override { Requested = value; }
  void PrepareForBuild() override { ++Prepared; }
  void BroadcastChange() override { ++Broadcasts; }
  void ShaderDestroyed(TKVRShader*) override { ++ShadersGone; }
  std::map<std::string, TFakeLibMaterial*>* Library;
  TKVRTexture Texture;
  TMatrix4f Matrix = IdentityMatrix;
  bool HasMatrix = false, Requested = false;
  int Lookups = 0, Prepared = 0, Broadcasts = 0, ShadersGone = 0;
};

// Records each hook in call order, so that a test can compare the shader's whole life with one
// list.
class TCountingShader : public TKVRShader {
public:
  using TKVRShader::TKVRShader;
  // Resources are released here because a virtual call made from the base destructor would no
  // longer reach this class's DoFinalize, and Log would already be gone.
  ~TCountingShader() override { FinalizeResources(); }
  void DoInitialize() override { Log.push_back("init"); }
  void DoApply(TRenderContextInfo&, void*) override { Log.push_back("apply"); }
  bool DoUnApply(TRenderContextInfo&) override {
    Log.push_back("unapply");
    // True asks for another pass. With Passes at 2 the first call tests 2 > 1 and returns true,
    // the next tests 1 > 1 and returns false.
    return Passes-- > 1;
  }
  void DoFinalize() override { Log.push_back("final"); }
  void Suspend() override { Log.push_back("suspend"); }
  void Resume() override { Log.push_back("resume"); }
  void EnableState(TKVRCapability state) override {
    Log.push_back("enable");
    // The base call does the real enabling; without it the GL_BLEND check below would fail.
    TKVRShader::EnableState(state);
  }
  int32_t GetUniformLocation(const std::string&) override { return -1; }
  int32_t GetAttribLocation(const std::string&) override { return -1; }
  int Passes = 1;
  TLog Log;
};

// GL reports the matrix of the active unit, so the unit is selected first. Unit 0 is selected
// again afterwards, whichever one was active before, because the tests go on from there.
std::vector<float> TextureMatrixOfUnit(int unit) {
  std::vector<float> m(16);
  GL->glActiveTextureARB(GL_TEXTURE0 + unit);
  GL->glGetFloatv(GL_TEXTURE_MATRIX, m.data());
  GL->glActiveTextureARB(GL_TEXTURE0);
  return m;
}

GLint BindingOfUnit(int unit) {
  // Starts at -1 so that a query that writes nothing cannot pass for "no texture bound", which is
  // 0.
  GLint v = -1;
  GL->glActiveTextureARB(GL_TEXTURE0 + unit);
  GL->glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
  GL->glActiveTextureARB(GL_TEXTURE0);
  return v;
}

void MakeBlank(TKVRTexture& t) {
  t.SetImageClassName("TKVRBlankImage");
  static_cast<TKVRBlankImage*>(t.Image())->SetWidth(4);
  static_cast<TKVRBlankImage*>(t.Image())->SetHeight(4);
  // A linear filter needs no mipmap levels. With the default mipmapped filter, GL would treat a
  // texture holding just its base level as incomplete.
  t.SetMinFilter(miLinear);
}

// Reads the matrix as 16 consecutive floats, so two matrices can be compared and printed element
// by element.
std::vector<float> Floats(const TMatrix4f& m) { return std::vector<float>(&m[0].X, &m[0].X + 16); }

TEST(TextureExItem, IndexMatrixAndNotices) {
  TFakeMaterial material;
  TKVRTextureEx units(&material);
  TKVRTextureExItem* first = units.Add();
  TKVRTextureExItem* second = units.Add();
  EXPECT_EQ(first->TextureIndex(), 0);
  EXPECT_EQ(second->TextureIndex(), 1) << "the collection ID at creation";
  EXPECT_EQ(second->DisplayName(), "Tex [1]");
  EXPECT_EQ(units.GetOwner(), &material);
  material.Log.clear();
  // A negative index is raised to 0, which the first item already uses: indexes need not be
  // unique. The change sends one notice.
  second->SetTextureIndex(-2);
  EXPECT_EQ(second->TextureIndex(), 0);
  EXPECT_EQ(material.Log, TLog{"change"});

  // Offset and scale make the matrix; the defaults are the identity.
  EXPECT_FALSE(first->TextureMatrixIsIdentity());
  units.PrepareTextureEx();
  EXPECT_TRUE(first->TextureMatrixIsIdentity());
  first->TextureOffset().SetX(0.5f);
  EXPECT_FALSE(first->TextureMatrixIsIdentity());
  EXPECT_EQ(Floats(first->TextureMatrix()),
            Floats(CreateScaleAndTranslationMatrix(TVector4f{1, 1, 1, 0}, TVector4f{0.5f, 0, 0, 0})));
  first->TextureScale().SetY(2);
  EXPECT_EQ(first->TextureMatrix()[1].Y, 2.0f);

  // The texture's notices reach the material: its mapping notice through the unit.
  material.Log.clear();
  first->Texture().SetDisabled(false);
  first->Texture().SetMagFilter(maNearest);
  EXPECT_EQ(material.Log, (TLog{"texmap", "change"}));
  // Both items now sit on unit 0, and one enabled texture there is enough. No item has index 1 any
  // more.
  EXPECT_TRUE(units.UnitTextureEnabled(0));
  EXPECT_FALSE(units.UnitTextureEnabled(1));

  TKVRTextureEx copy(&material);
  copy.Assign(&units);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetItems(0)->TextureOffset().X(), 0.5f);
  EXPECT_FALSE(copy.GetItems(0)->Texture().Disabled());
  // The scale is not copied as a number alone: the copy's matrix already includes it.
  EXPECT_EQ(copy.GetItems(0)->TextureMatrix()[1].Y, 2.0f);
}

TEST_F(TextureOnDriver, ExtraUnitsBindRouteAndRestore) {
  ASSERT_TRUE(KVRGLExtensions.ARB_multitexture);
  TFakeMaterial material;
  TKVRTextureEx units(&material);
  // Position and unit differ from the third item on: item 2 drives unit 3 and item 3 drives unit
  // 2.
  const int indexes[] = {0, 1, 3, 2};
  for (int index : indexes) {
    TKVRTextureExItem* item = units.Add();
    item->SetTextureIndex(index);
    MakeBlank(item->Texture());
    item->Texture().SetDisabled(index == 2);  // skipped
  }
  // Gives unit 3 a matrix that is not the identity, so the checks after Apply and after UnApply
  // can tell a loaded matrix from a restored one.
  units.GetItems(2)->TextureScale().SetX(4);
  units.GetItems(1)->Texture().SetMappingMode(tmmSphere);  // generates its own coordinates
  units.PrepareTextureEx();
  UseMainTexUnit();
  units.Apply(Rci);
  EXPECT_EQ(BindingOfUnit(0), static_cast<GLint>(units.GetItems(0)->Texture().GetHandle()));
  EXPECT_EQ(BindingOfUnit(1), static_cast<GLint>(units.GetItems(1)->Texture().GetHandle()));
  EXPECT_EQ(BindingOfUnit(3), static_cast<GLint>(units.GetItems(2)->Texture().GetHandle()));
  EXPECT_EQ(BindingOfUnit(2), 0);
  EXPECT_FALSE(units.GetItems(3)->Applied());
  // Bits 0 and 3 are set. Bit 2 is clear because that unit's texture is disabled.
  EXPECT_EQ(TexUnitMask(), 0b1001u) << "unit 3 takes the geometry's coordinates; unit 1 generates its own";
  EXPECT_EQ(TextureMatrixOfUnit(3), Floats(units.GetItems(2)->TextureMatrix()));
  GLint active = -1;
  GL->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  // Code that follows expects unit 0 to be active, so Apply has to return to it.
  EXPECT_EQ(active, GL_TEXTURE0);

  units.UnApply(Rci);
  for (int unit = 0; unit < 4; ++unit) {
    EXPECT_EQ(TextureMatrixOfUnit(unit), Floats(IdentityMatrix)) << unit;
    GL->glActiveTextureARB(GL_TEXTURE0 + unit);
    EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_2D), GL_FALSE) << unit;
    GL->glActiveTextureARB(GL_TEXTURE0);
  }
  // GL counts the current matrix in the depth, so 1 means that nothing is left on the stack.
  GLint depth = -1;
  GL->glActiveTextureARB(GL_TEXTURE3);
  GL->glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &depth);
  GL->glActiveTextureARB(GL_TEXTURE0);
  EXPECT_EQ(depth, 1) << "the pushed matrix was popped";
  EXPECT_FALSE(units.GetItems(0)->Applied());

  // Without multitexturing nothing is applied.
  KVRGLExtensions.ARB_multitexture = false;
  units.Apply(Rci);
  EXPECT_FALSE(units.GetItems(0)->Applied());
}

TEST_F(TextureOnDriver, ShaderTextureReferences) {
  std::map<std::string, TFakeLibMaterial*> library;
  TFakeLibMaterial owner(&library), sky(&library), water(&library);
  // Filled only now because the materials must exist first. They hold the map's address, so they
  // see these entries as well.
  library = {{"Sky", &sky}, {"Water", &water}};
  for (TFakeLibMaterial* m : {&sky, &water}) {
    MakeBlank(m->Texture);
    m->Texture.SetDisabled(false);
  }
  sky.HasMatrix = true;
  // A scale of 2 makes the matrix differ from the identity, which the check on unit 2 needs.
  sky.Matrix[0].X = 2;
  TKVRShaderTexEx refs(&owner);
  TKVRShaderTexExItem* a = refs.Add();
  a->SetLibName("Sky");
  a->TexIndex = 2;
  TKVRShaderTexExItem* b = refs.Add();
  b->SetLibName("water");  // names compare exactly: nothing found
  b->TexIndex = 1;
  TKVRShaderTexExItem* c = refs.Add();
  c->SetLibName("Water");
  c->TexIndex = 9;  // beyond the program's units: never applied
  TKVRShaderTexExItem* d = refs.Add();
  d->SetLibName("Water");
  d->TexIndex = 3;  // not a unit of the program in use

  EXPECT_EQ(b->GetLibMaterial(), nullptr);
  EXPECT_EQ(b->LibName(), "") << "a name that finds nothing is cleared";
  EXPECT_EQ(a->GetLibMaterial(), &sky);
  EXPECT_EQ(a->GetLibMaterial(), &sky);
  // Setting a name looks nothing up. The two lookups are b's miss and a's first hit; a's second
  // call reuses the material it found.
  EXPECT_EQ(owner.Lookups, 2) << "a found material is kept";
  EXPECT_TRUE(sky.Requested);
  refs.SetRequested(false);
  EXPECT_FALSE(sky.Requested);
  refs.PrepareForBuild();
  EXPECT_EQ(sky.Prepared, 1);
  // Items are not merged by material: Water is prepared once through c and once through d.
  EXPECT_EQ(water.Prepared, 2);

  // Marks units 2 and 1 as used by the program. Unit 3 is left out, so d is skipped, while b is
  // skipped although its unit is in use, because it has no material.
  States.IncludeShaderIndex(2);
  States.IncludeShaderIndex(1);
  refs.Apply(Rci);
  EXPECT_TRUE(a->Applied());
  EXPECT_FALSE(b->Applied());
  EXPECT_FALSE(c->Applied());
  EXPECT_FALSE(d->Applied());
  EXPECT_EQ(BindingOfUnit(2), static_cast<GLint>(sky.Texture.GetHandle()));
  EXPECT_EQ(TextureMatrixOfUnit(2), Floats(sky.Matrix)) << "the referenced material's texture matrix";
  refs.UnApply(Rci);
  EXPECT_FALSE(a->Applied());
  EXPECT_EQ(TextureMatrixOfUnit(2), Floats(IdentityMatrix));

  // The ShaderTexEx node and a copy.
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr, "M");
  a->Tag = 7;
  ASSERT_TRUE(refs.SaveToParserStruct(node));
  TKVRShaderTexEx back(&owner);
  ASSERT_TRUE(back.LoadFromParserStruct(node));
  // The item whose name was cleared is stored too, so positions stay the same after loading.
  ASSERT_EQ(back.GetCount(), 4);
  EXPECT_EQ(back.GetItems(0)->LibName(), "Sky");
  EXPECT_EQ(back.GetItems(0)->TexIndex, 2);
  EXPECT_EQ(back.GetItems(0)->Tag, 7);
  EXPECT_EQ(back.GetItems(2)->TexIndex, 9);
  EXPECT_EQ(node->FindChild("List")->GetChild(0)->Name(), "*");
  TKVRShaderTexEx copy(&owner);
  copy.Assign(refs);
  EXPECT_EQ(copy.GetCount(), 4);
  EXPECT_EQ(copy.GetItems(0)->GetLibMaterial(), &sky);
}

TEST_F(TextureOnDriver, ShaderLifecycleAndStateStack) {
  TFakeLibMaterial user(nullptr);
  {
    TCountingShader shader;
    shader.AttachUser(&user);
    shader.AttachUser(&user);
    // Attaching the same user twice keeps one entry; with two, each change would be broadcast to
    // it twice.
    EXPECT_EQ(shader.Users().size(), 1u);
    shader.Apply(Rci, nullptr);
    shader.Apply(Rci, nullptr);
    EXPECT_EQ(shader.Log, (TLog{"init", "apply", "apply"})) << "resources made once";
    EXPECT_TRUE(shader.Active());
    EXPECT_TRUE(shader.Initialized());
    // Two passes: the first UnApply returns true and the shader stays active, the second ends it.
    shader.Passes = 2;
    EXPECT_TRUE(shader.UnApply(Rci)) << "another pass";
    EXPECT_TRUE(shader.Active());
    EXPECT_FALSE(shader.UnApply(Rci));
    EXPECT_FALSE(shader.Active());

    // A change tells the users and drops the resources; two equal settings send one notice.
    shader.Log.clear();
    shader.SetEnabled(false);
    shader.SetEnabled(false);
    EXPECT_EQ(user.Broadcasts, 1);
    EXPECT_EQ(shader.Log, TLog{"final"});
    EXPECT_FALSE(shader.Initialized());
    shader.Apply(Rci, nullptr);
    EXPECT_TRUE(shader.Active()) << "a disabled shader is marked active";
    EXPECT_FALSE(shader.UnApply(Rci));
    EXPECT_EQ(shader.Log, TLog{"final"}) << "and does nothing";
    // A count above zero holds back notices, so this change is dropped and Broadcasts stays at 1.
    shader.UpdateCount = 1;
    shader.NotifyChange(&shader);
    EXPECT_EQ(user.Broadcasts, 1) << "ignored inside an update";
    shader.UpdateCount = 0;
    // The resources went with the earlier change, so the next use starts with "init" again.
    shader.SetEnabled(true);

    // On the state cache's stack: enables go through the shader on top, suspended below another.
    TCountingShader other;
    shader.Log.clear();
    States.PushShader(&shader, Rci, nullptr);
    States.PushShader(&shader, Rci, nullptr);
    EXPECT_EQ(States.ShaderDepth(), 1) << "never stacked on itself";
    States.Enable(capBlend);
    EXPECT_EQ(GL->glIsEnabled(GL_BLEND), GL_TRUE);
    States.PushShader(&other, Rci, nullptr);
    States.PopShader(&other, Rci);
    States.PopShader(&shader, Rci);
    // The second push of the same shader adds nothing. The turn of the other shader accounts for
    // "suspend", "unapply", "resume" and "apply", and the last "unapply" is this shader's own pop.
    EXPECT_EQ(shader.Log, (TLog{"init", "apply", "enable", "suspend", "unapply", "resume", "apply", "unapply"}));
    EXPECT_EQ(user.ShadersGone, 0);
    shader.Log.clear();
  }
  EXPECT_EQ(user.ShadersGone, 1) << "its users drop a shader that goes";
}

}  // namespace
