/*
 * Reads water kinds from a document, makes one of them current and draws the map's water surfaces
 * with that kind's settings. The data runs from the document into the collection's items, and from
 * the selected item by ApplyTo into the one shader the manager owns. In a frame, BeginWater fills
 * in the map's values, pushes the shader and opens the shared triangle list; the water objects
 * then build into it, and EndWater draws the list and pops the shader. The reflection mode is kept
 * apart from the kind and decides the clip flag, the render distance and which scene objects are
 * reflected. Kinds are held by bare pointer as the current one, so a reload of the collection has
 * to be followed by a new selection.
 */
#include "terrain/water/XWater.h"

#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/game/XTypes.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "core/text/KVRParser.h"
#include "models/XDynamicUniforms.h"
#include "models/XRenderPool.h"
#include "render/game/XRender.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "terrain/XShadowMap.h"
#include "terrain/XTerrainData.h"
#include "terrain/water/XWaterShader.h"

namespace kvr {

namespace {

// Indexed by the enum's value, so the order must match TXWaterReflectionMode: wrmHigh is 2 and
// finds the third name.
const std::string_view cReflectionModeNames[4] = {"wrmLow", "wrmMedium", "wrmHigh", "wrmUltra"};
// The combiner text of a new kind; loading replaces it only when the node has a TextureCombiners
// child.
const char* const cDefaultCombiners = "Tex0:=Tex1*Tex0;\r\nTex1:=Tex0+Col;";

// The default counts only when the whole child is missing. A child that holds just X = 0.5 gives
// {0.5, 0}, whatever the default's T is.
TTexPoint ReadDirection(const TKVRParserStruct* node, const char* key, TTexPoint def) {
  const TKVRParserStruct* n = node->FindChild(key);
  if (!n) return def;
  return {n->ReadSingle("X", 0), n->ReadSingle("Y", 0)};
}

// The counterpart of ReadDirection: S is stored under X and T under Y, and both must keep these
// keys for a saved direction to read back.
void WriteDirection(TKVRParserStruct* node, const char* key, TTexPoint v) {
  TKVRParserStruct* n = node->ForceChild(key);
  n->WriteSingle("X", v.S);
  n->WriteSingle("Y", v.T);
}

}  // namespace

std::string WaterReflectionModeName(TXWaterReflectionMode mode) { return EnumValueToName(cReflectionModeNames, mode); }

TXWaterReflectionMode WaterReflectionModeByName(const std::string& name, TXWaterReflectionMode def) {
  return NameToValue(cReflectionModeNames, name, def);
}

// ---- Kinds ------------------------------------------------------------------------------------------

TXWaterItem::TXWaterItem()
    : TextureCombiners(cDefaultCombiners),
      FCustomUniforms(std::make_unique<TXDynamicUniforms>()),
      FShaderUniforms(std::make_unique<TXWaterUniforms>()) {}

// Defined here because the header only forward-declares the uniform classes, and unique_ptr needs
// the complete types to delete them.
TXWaterItem::~TXWaterItem() = default;

// Fills the item from a node, with two kinds of fallback for a missing key: the older settings get
// a fixed value, mostly 0, while the later ones pass their present member as the default and so
// keep it. A null node leaves the item untouched.
void TXWaterItem::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (!node) return;
  Name = node->ReadString("Name");
  MaxDepth = node->ReadSingle("MaxDepth", 0);
  MinDepth = node->ReadSingle("MinDepth", 0);
  MaxAlpha = node->ReadSingle("MaxAlpha", 0);
  MinAlpha = node->ReadSingle("MinAlpha", 0);
  // A missing colour becomes black with alpha 0.5, the same as in a new kind, not all zero.
  DeepColor = node->ReadColor("DeepColor", TVector4f{0, 0, 0, 0.5f});
  ShallowColor = node->ReadColor("ShallowColor", TVector4f{0, 0, 0, 0.5f});
  ReflectionAmount = node->ReadSingle("ReflectionAmount", 0);
  WaterAmount = node->ReadSingle("WaterAmount", 0);
  FresnelPower = node->ReadSingle("FresnelPower", 0);
  FresnelBias = node->ReadSingle("FresnelBias", 0);
  HDRMultiplier = node->ReadSingle("HDRMultiplier", 0);
  WaveFreq = node->ReadSingle("WaveFreq", 0);
  WaveAmp = node->ReadSingle("WaveAmp", 0);
  DistFactor = node->ReadSingle("DistFactor", 0);
  BumpFactor = node->ReadSingle("BumpFactor", 0);
  TexScaleS = node->ReadSingle("TexScaleS", 0);
  TexScaleT = node->ReadSingle("TexScaleT", 0);
  WaveDir0 = ReadDirection(node, "WaveDir0", {-1, 0});
  WaveDir1 = ReadDirection(node, "WaveDir1", {-0.7f, 0.7f});
  Speed = node->ReadSingle("Speed", 0);
  NormalMapLibMaterialName = node->ReadString("NormalMapLibMaterialName");
  DiffuseMapLibMaterialName = node->ReadString("DiffuseMapLibMaterialName");
  // Without these keys the size and offset become 0, not the 1, 1 and 0.5 a new kind starts with,
  // and the manager's getters then return 0 too.
  Width = node->ReadSingle("Width", 0);
  Height = node->ReadSingle("Height", 0);
  Offset = node->ReadSingle("Offset", 0);
  LayerCount = node->ReadInteger("LayerCount", 0);
  CustomEnable = node->ReadBoolean("CustomEnable", CustomEnable);
  CustomShaderID = node->ReadInteger("CustomShaderID", CustomShaderID);
  FCustomUniforms->LoadFromParserStruct(node->FindChild("CustomUniforms"));
  CustomReflection = node->ReadBoolean("CustomReflection", CustomReflection);
  CustomReflectionUnit = node->ReadInteger("CustomReflectionUnit", CustomReflectionUnit);
  CustomLibMaterialName = node->ReadString("CustomLibMaterialName", CustomLibMaterialName);
  CustomTexCoord = node->ReadBoolean("CustomTexCoord", CustomTexCoord);
  CustomTexCoordScale = node->ReadSingle("CustomTexCoordScale", CustomTexCoordScale);
  CustomTexReflectMatrix = node->ReadBoolean("CustomTexReflectMatrix", CustomTexReflectMatrix);
  CustomTexReflectMatrixUnit = node->ReadInteger("CustomTexReflectMatrixUnit", CustomTexReflectMatrixUnit);
  CustomUseUniforms = node->ReadBoolean("CustomUseUniforms", CustomUseUniforms);
  HeightMapEnable = node->ReadBoolean("HeightMapEnable", HeightMapEnable);
  HeightMapTexUnit = node->ReadInteger("HeightMapTexUnit", HeightMapTexUnit);
  ShadowMapEnable = node->ReadBoolean("ShadowMapEnable", ShadowMapEnable);
  // Read only when the child is there, so a kind without it keeps the uniforms it was created
  // with.
  if (const TKVRParserStruct* u = node->FindChild("ShaderUniforms")) FShaderUniforms->LoadFromParserStruct(u);
  MirrorTexUnit = node->ReadInteger("MirrorTexUnit", MirrorTexUnit);
  NormalTexUnit = node->ReadInteger("NormalTexUnit", NormalTexUnit);
  DiffuseTexUnit = node->ReadInteger("DiffuseTexUnit", DiffuseTexUnit);
  // The present mode is the fallback, so a name that is not in the table leaves the blending as it
  // was.
  BlendingMode = NameToValue(KVRBlendingModeNames, node->ReadString("BlendingMode"), BlendingMode);
  DiffuseTexScale0 = node->ReadVector("DiffuseTexScale0", DiffuseTexScale0);
  DiffuseTexScale1 = node->ReadVector("DiffuseTexScale1", DiffuseTexScale1);
  // The test is on the child's presence and not on its text, so a kind can replace the default
  // combiners with an empty text, while one without the key keeps them.
  if (node->FindChild("TextureCombiners")) TextureCombiners = node->ReadText("TextureCombiners", {}, true);
}

// The keys must be spelled as in LoadFromParserStruct. A new setting needs a line in both methods,
// and one in ApplyTo if the shader uses it.
void TXWaterItem::SaveToParserStruct(TKVRParserStruct* node) const {
  if (!node) return;
  node->WriteString("Name", Name);
  node->WriteSingle("MaxDepth", MaxDepth);
  node->WriteSingle("MinDepth", MinDepth);
  node->WriteSingle("MaxAlpha", MaxAlpha);
  node->WriteSingle("MinAlpha", MinAlpha);
  node->WriteColor("DeepColor", DeepColor);
  node->WriteColor("ShallowColor", ShallowColor);
  node->WriteSingle("ReflectionAmount", ReflectionAmount);
  node->WriteSingle("WaterAmount", WaterAmount);
  node->WriteSingle("FresnelPower", FresnelPower);
  node->WriteSingle("FresnelBias", FresnelBias);
  node->WriteSingle("HDRMultiplier", HDRMultiplier);
  node->WriteSingle("WaveFreq", WaveFreq);
  node->WriteSingle("WaveAmp", WaveAmp);
  node->WriteSingle("DistFactor", DistFactor);
  node->WriteSingle("BumpFactor", BumpFactor);
  node->WriteSingle("TexScaleS", TexScaleS);
  node->WriteSingle("TexScaleT", TexScaleT);
  WriteDirection(node, "WaveDir0", WaveDir0);
  WriteDirection(node, "WaveDir1", WaveDir1);
  node->WriteSingle("Speed", Speed);
  node->WriteString("NormalMapLibMaterialName", NormalMapLibMaterialName);
  node->WriteString("DiffuseMapLibMaterialName", DiffuseMapLibMaterialName);
  node->WriteSingle("Width", Width);
  node->WriteSingle("Height", Height);
  node->WriteSingle("Offset", Offset);
  node->WriteInteger("LayerCount", LayerCount);
  node->WriteBoolean("CustomEnable", CustomEnable);
  node->WriteInteger("CustomShaderID", CustomShaderID);
  FCustomUniforms->SaveToParserStruct(node->ForceChild("CustomUniforms"));
  node->WriteBoolean("CustomReflection", CustomReflection);
  node->WriteInteger("CustomReflectionUnit", CustomReflectionUnit);
  node->WriteString("CustomLibMaterialName", CustomLibMaterialName);
  node->WriteBoolean("CustomTexCoord", CustomTexCoord);
  node->WriteSingle("CustomTexCoordScale", CustomTexCoordScale);
  node->WriteBoolean("CustomTexReflectMatrix", CustomTexReflectMatrix);
  node->WriteInteger("CustomTexReflectMatrixUnit", CustomTexReflectMatrixUnit);
  node->WriteBoolean("CustomUseUniforms", CustomUseUniforms);
  node->WriteBoolean("HeightMapEnable", HeightMapEnable);
  node->WriteInteger("HeightMapTexUnit", HeightMapTexUnit);
  node->WriteBoolean("ShadowMapEnable", ShadowMapEnable);
  FShaderUniforms->SaveToParserStruct(node->ForceChild("ShaderUniforms"));
  node->WriteInteger("MirrorTexUnit", MirrorTexUnit);
  node->WriteInteger("NormalTexUnit", NormalTexUnit);
  node->WriteInteger("DiffuseTexUnit", DiffuseTexUnit);
  // Written by name, so the file does not depend on the numeric order of the blending modes.
  node->WriteString("BlendingMode", EnumValueToName(KVRBlendingModeNames, BlendingMode));
  node->WriteVector("DiffuseTexScale0", DiffuseTexScale0);
  node->WriteVector("DiffuseTexScale1", DiffuseTexScale1);
  node->WriteText("TextureCombiners", TextureCombiners, true);
}

// Copies the settings once, so a later edit of the item's fields reaches the shader only when the
// kind is applied again. Width, Height and Offset are left out because the manager hands them out
// itself, and the height map and shadow map switches because BeforeRender reads them from the
// current kind.
void TXWaterItem::ApplyTo(TXWaterShader& s) const {
  s.MaxDepth = MaxDepth;
  s.MinDepth = MinDepth;
  s.MaxAlpha = MaxAlpha;
  s.MinAlpha = MinAlpha;
  s.DeepColor = DeepColor;
  s.ShallowColor = ShallowColor;
  s.ReflectionAmount = ReflectionAmount;
  s.WaterAmount = WaterAmount;
  s.FresnelPower = FresnelPower;
  s.FresnelBias = FresnelBias;
  s.HDRMultiplier = HDRMultiplier;
  s.WaveFreq = WaveFreq;
  s.WaveAmp = WaveAmp;
  s.DistFactor = DistFactor;
  s.BumpFactor = BumpFactor;
  s.TexScaleS = TexScaleS;
  s.TexScaleT = TexScaleT;
  s.WaveDir0 = WaveDir0;
  s.WaveDir1 = WaveDir1;
  s.Speed = Speed;
  // These three go through setters that take a material name, so the shader's library has to be
  // set and loaded first. The manager's constructor sets it, and LoadFromFile loads it before it
  // selects a kind.
  s.SetWaveMapMaterial(NormalMapLibMaterialName);
  s.SetDiffuseMaterial(DiffuseMapLibMaterialName);
  s.SetCustomMaterial(CustomLibMaterialName);
  s.CustomEnable = CustomEnable;
  s.CustomShaderID = CustomShaderID;
  // The contents go into the shader's own uniform set; the item keeps ownership of its set.
  s.CustomUniforms().Assign(*FCustomUniforms);
  s.CustomUseUniforms = CustomUseUniforms;
  s.CustomReflection = CustomReflection;
  s.CustomReflectionUnit = CustomReflectionUnit;
  s.CustomTexCoord = CustomTexCoord;
  s.CustomTexCoordScale = CustomTexCoordScale;
  s.CustomTexReflectMatrix = CustomTexReflectMatrix;
  s.CustomTexReflectMatrixUnit = CustomTexReflectMatrixUnit;
  s.Uniforms.Assign(*FShaderUniforms);
  s.HeightMapTexUnit = HeightMapTexUnit;
  s.MirrorTexUnit = MirrorTexUnit;
  s.NormalTexUnit = NormalTexUnit;
  s.DiffuseTexUnit = DiffuseTexUnit;
  s.BlendingMode = BlendingMode;
  s.DiffuseTexScale0 = DiffuseTexScale0;
  s.DiffuseTexScale1 = DiffuseTexScale1;
  s.CombinerText = TextureCombiners;
}

// ---- Collection -------------------------------------------------------------------------------------

TXWaterCollection::TXWaterCollection() : FMaterialLibrary(std::make_unique<TKVRMaterialLibrary>()) {}

TXWaterCollection::~TXWaterCollection() = default;

// Both ends are checked before the cast to size_t, which would turn -1 into a huge index. Callers
// count on nil for a bad index to mean no kind.
TXWaterItem* TXWaterCollection::GetItem(int32_t index) const {
  return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

// Compares addresses, not names, so two kinds with equal names still have their own index; -1
// stands for nil or a kind from elsewhere.
int32_t TXWaterCollection::IndexOf(const TXWaterItem* item) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[size_t(i)].get() == item) return i;
  return -1;
}

// With duplicate names the first one in file order wins.
TXWaterItem* TXWaterCollection::FindByName(const std::string& name) const {
  for (const auto& item : FItems)
    if (SameText(item->Name, name)) return item.get();
  return nullptr;
}

// The collection owns the item. The pointer stays good while the list grows, since only the
// unique_ptr moves, and ends with Clear.
TXWaterItem* TXWaterCollection::Add() {
  FItems.push_back(std::make_unique<TXWaterItem>());
  return FItems.back().get();
}

// Replaces all kinds. Clear destroys the old items, so whoever holds a pointer to one must select
// again afterwards, as TXWaterManager::LoadFromFile does. A section without "waters" gives an
// empty collection but still has its other keys read.
bool TXWaterCollection::LoadFromDocumentSection(const TKVRParserStruct* section) {
  if (!section) return false;
  Clear();
  if (const TKVRParserStruct* waters = section->FindChild("waters"))
    for (const TKVRParserStruct* child : waters->Children()) Add()->LoadFromParserStruct(child);
  MaterialLibraryFileName = section->ReadString("MaterialLibraryFileName");
  // A name from the file: opened only inside the data and user folders.
  std::string resolved;
  // With an empty or refused name the library is not loaded here, yet the name stays in the
  // member, so saving writes it back.
  if (!MaterialLibraryFileName.empty() && ConfineFileName(MaterialLibraryFileName, resolved))
    FMaterialLibrary->LoadFromFile(resolved);
  // Not checked against the number of kinds here; GetItem turns an index outside the list into
  // nil.
  DefaultWaterIndex = section->ReadInteger("DefaultWaterIndex", 0);
  // GetRenderDistance returns this number as the distance in wrmLow mode, so a missing key means a
  // distance of 0 there.
  Tag = section->ReadInteger("Tag", 0);
  VertexProgramFileName = section->ReadString("VertexProgramFileName");
  FragmentProgramFileName = section->ReadString("FragmentProgramFileName");
  VertexProgramLODFileName = section->ReadString("VertexProgramLODFileName");
  FragmentProgramLODFileName = section->ReadString("FragmentProgramLODFileName");
  return true;
}

// The section must not be null, as it is used without a test.
void TXWaterCollection::SaveToDocumentSection(TKVRParserStruct* section) const {
  TKVRParserStruct* waters = section->ForceChild("waters");
  // The child name carries nothing: loading takes the children in order, and that order gives each
  // kind its index.
  for (const auto& item : FItems) item->SaveToParserStruct(waters->ForceChild("*"));
  section->WriteString("MaterialLibraryFileName", MaterialLibraryFileName);
  section->WriteInteger("DefaultWaterIndex", DefaultWaterIndex);
  section->WriteInteger("Tag", Tag);
  section->WriteString("VertexProgramFileName", VertexProgramFileName);
  section->WriteString("FragmentProgramFileName", FragmentProgramFileName);
  section->WriteString("VertexProgramLODFileName", VertexProgramLODFileName);
  section->WriteString("FragmentProgramLODFileName", FragmentProgramLODFileName);
}

// ---- Triangle list ----------------------------------------------------------------------------------

void TXWaterTriangleList::Open(bool reflecting) {
  FVertices.clear();
  // Fixed for the whole list, because Draw chooses one vertex layout for everything added.
  FReflecting = reflecting;
  FOpen = true;
}

// Packs the vertices into one float array and draws them as separate triangles. The list is closed
// first, so an empty one ends closed too. The vertices are not cleared here and stay readable
// until the next Open.
void TXWaterTriangleList::Draw() {
  FOpen = false;
  if (FVertices.empty()) return;
  const size_t n = FVertices.size();
  if (FReflecting) {
    // x, y, z, then the colour (depth alpha, 0, 0, 0).
    FArray.resize(n * 7);
    // Taken after the resize, which may move the storage. Two triangles are 6 vertices and fill 6
    // * 7 = 42 floats.
    float* p = FArray.data();
    for (const TVertex& v : FVertices) {
      p[0] = v.X, p[1] = v.Y, p[2] = v.Z, p[3] = v.Depth, p[4] = 0, p[5] = 0, p[6] = 0;
      p += 7;
    }
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    GL->glEnableClientState(GL_COLOR_ARRAY);
    // OpenGL reads client memory during glDrawArrays, so FArray must not change size before that
    // call. The stride is 7 * 4 = 28 bytes, with the colour starting 12 bytes in.
    GL->glVertexPointer(3, GL_FLOAT, 7 * sizeof(float), FArray.data());
    GL->glColorPointer(4, GL_FLOAT, 7 * sizeof(float), FArray.data() + 3);
    GL->glDrawArrays(GL_TRIANGLES, 0, GLsizei(n));
    GL->glDisableClientState(GL_COLOR_ARRAY);
    GL->glDisableClientState(GL_VERTEX_ARRAY);
    // The colour array leaves the current colour undefined.
    GL->glColor4f(1, 1, 1, 1);
    return;
  }
  // x, y, z, then the ground coordinates (x, z), read on units 0 and 1; the position on unit 2.
  FArray.resize(n * 5);
  float* p = FArray.data();
  for (const TVertex& v : FVertices) {
    // A vertex at (10, 2, 30) is stored as 10, 2, 30, 10, 30; the depth is not used in this
    // layout.
    p[0] = v.X, p[1] = v.Y, p[2] = v.Z, p[3] = v.X, p[4] = v.Z;
    p += 5;
  }
  const GLsizei stride = 5 * sizeof(float);
  GL->glEnableClientState(GL_VERTEX_ARRAY);
  GL->glVertexPointer(3, GL_FLOAT, stride, FArray.data());
  for (int unit = 0; unit < 3; ++unit) {
    // The texture coordinate switch and pointer belong to the client unit that is active, so it
    // must be chosen before both calls.
    GL->glClientActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
    GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    if (unit < 2)
      GL->glTexCoordPointer(2, GL_FLOAT, stride, FArray.data() + 3);
    else
      GL->glTexCoordPointer(3, GL_FLOAT, stride, FArray.data());
  }
  GL->glDrawArrays(GL_TRIANGLES, 0, GLsizei(n));
  // Counts down so that client unit 0, the OpenGL default, is the active one when the method ends.
  for (int unit = 2; unit >= 0; --unit) {
    GL->glClientActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
    GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  GL->glDisableClientState(GL_VERTEX_ARRAY);
}

// ---- Manager ---------------------------------------------------------------------------------------

TXWaterManager::TXWaterManager()
    : FCollection(std::make_unique<TXWaterCollection>()), FShader(std::make_unique<TXWaterShader>()) {
  // The shader gets the address of the collection's library. Loading a file fills that same
  // object, so the address holds until the destructor.
  FShader->SetMaterialLibrary(&FCollection->MaterialLibrary());
  // There is no map or pool entry yet, so this only sets the mode and the shader's clip flag.
  SetReflection(wrmLow);
  // The space partition draws its water entry and the reflection through the water service: the
  // map's manager takes the slot while it lives, unless another one holds it.
  if (!WaterService()) SetWaterService(this);
}

TXWaterManager::~TXWaterManager() {
  // Gives up the slot only if it is this manager's, so that of another manager stays registered.
  if (WaterService() == this) SetWaterService(nullptr);
  // The shader goes before the collection, because it was given a pointer to the collection's
  // material library.
  FShader.reset();
  FCollection.reset();
}

// Nil without a map, and also when the map's terrain object does not implement the TXWaterTerrain
// role.
TXWaterTerrain* TXWaterManager::Terrain() const {
  return FMap ? dynamic_cast<TXWaterTerrain*>(FMap->Terrain()) : nullptr;
}

// FMap is stored first because UpdateReflectedObjects reads it. A shadow map of another class than
// TXShadowMap counts as none and leaves the light shader nil.
void TXWaterManager::SetMap(TXRenderTree* tree) {
  FMap = tree;
  auto* shadowMap = tree ? dynamic_cast<TXShadowMap*>(tree->ShadowMap()) : nullptr;
  FShader->LightShader = shadowMap ? shadowMap->GetLightShader() : nullptr;
  UpdateReflectedObjects();
}

void TXWaterManager::LoadFromFile(const std::string& fileName) {
  if (FileStreamExists(fileName)) {
    TKVRParserEx doc;
    if (doc.LoadFromFile(fileName) && doc.GetCount() > 0) FCollection->LoadFromDocumentSection(doc.GetSection(0));
  }
  const TXWaterCollection& c = *FCollection;
  // Both names are needed; with only one the shader's programs are left alone. This also runs when
  // the file was missing, with the names the collection already holds.
  if (!c.VertexProgramFileName.empty() && !c.FragmentProgramFileName.empty()) {
    // Names from the file: read only inside the data and user folders; a refused name reads as a
    // missing file (the built-in program).
    std::string vertex, fragment;
    if (ConfineFileName(c.VertexProgramFileName, vertex))
      FShader->SetVertexProgramFile(vertex);
    else
      FShader->SetVertexProgramText({});
    if (ConfineFileName(c.FragmentProgramFileName, fragment))
      FShader->SetFragmentProgramFile(fragment);
    else
      FShader->SetFragmentProgramText({});
  }
  // Needed after a load, because FCurrent may still point to a kind that the collection has just
  // destroyed.
  SelectDefaultWater();
}

bool TXWaterManager::SaveToFile(const std::string& fileName) const {
  if (fileName.empty()) return false;
  TKVRParserEx doc;
  // The new document's only section, which LoadFromFile reads back as section 0.
  FCollection->SaveToDocumentSection(doc.AddSection(nullptr));
  return doc.SaveToFile(fileName);
}

// The kind is not owned and must live as long as it is current. Nil means no water kind and resets
// the shader.
void TXWaterManager::SetCurrentWater(TXWaterItem* kind) {
  FCurrent = kind;
  if (kind) {
    kind->ApplyTo(*FShader);
  } else {
    FShader->Reset();
  }
  // The clip flag follows the reflection mode and not the kind, so it is set after ApplyTo or
  // Reset has run.
  FShader->ReflectionClip = IsReflectionEnabled();
}

// An index outside the list selects nil, so it drops the current kind and does not keep the former
// one.
void TXWaterManager::SelectWaterByIndex(int32_t index) { SetCurrentWater(FCollection->GetItem(index)); }

void TXWaterManager::SelectWaterByName(const std::string& name) { SetCurrentWater(FCollection->FindByName(name)); }

void TXWaterManager::SelectDefaultWater() {
  SelectWaterByIndex(FCollection->DefaultWaterIndex);
  // Forgets the last frame number, so the reflection is drawn again with the new kind even if this
  // frame, say 7, already had one.
  FLastReflectionFrame = -1;
}

int32_t TXWaterManager::GetCurrentIndex() const { return FCurrent ? FCollection->IndexOf(FCurrent) : -1; }

std::string TXWaterManager::GetCurrentWaterName() const { return FCurrent ? FCurrent->Name : std::string(); }

// Without a current kind these three getters return what a new TXWaterItem has: 1, 1 and 0.5.
float TXWaterManager::GetWaterWidth() const { return FCurrent ? FCurrent->Width : 1.0f; }
float TXWaterManager::GetWaterHeight() const { return FCurrent ? FCurrent->Height : 1.0f; }
float TXWaterManager::GetWaterOffset() const { return FCurrent ? FCurrent->Offset : 0.5f; }

// The mode is stored first, since the distance, the clip flag and the object list are all worked
// out from it. A pool entry registered later does not get its distance from here.
void TXWaterManager::SetReflection(TXWaterReflectionMode mode) {
  FReflection = mode;
  if (FRenderPoolEntry) FRenderPoolEntry->SetMaxDist(GetRenderDistance());
  FShader->ReflectionClip = IsReflectionEnabled();
  UpdateReflectedObjects();
}

float TXWaterManager::GetRenderDistance() const {
  // With a Tag of 200 the distance is 200 in wrmLow and 512 in the other three modes.
  return FReflection == wrmLow ? float(FCollection->Tag) : 512.0f;
}

// The list is a snapshot of the map's parts for the present mode, so it has to be rebuilt when the
// map or the mode changes.
void TXWaterManager::UpdateReflectedObjects() {
  if (!FMap) return;
  TXWaterShader& s = *FShader;
  s.ClearReflectedObjects();
  auto add = [&s](TKVRBaseSceneObject* o) {
    // A map may lack any of these parts; nil ones are left out of the list.
    if (o) s.AddReflectedObject(o);
  };
  switch (FReflection) {
    case wrmLow:
    case wrmMedium:
      add(FMap->Environment());
      break;
    case wrmHigh:
    case wrmUltra:
      add(FMap->Environment());
      add(FMap->Terrain());
      add(FMap->SpacePartition());
      // Ultra is High plus the nine effect renderers below.
      if (FReflection == wrmUltra)
        for (TXRenderTree::TEffect e :
             {TXRenderTree::feTracer, TXRenderTree::feThor, TXRenderTree::feFountain, TXRenderTree::feFire,
              TXRenderTree::feTrail, TXRenderTree::feAtmosphere, TXRenderTree::fePerlin, TXRenderTree::feSprite,
              TXRenderTree::feAnimatedSprite})
          add(FMap->EffectRenderer(e));
      break;
  }
}

void TXWaterManager::Progress(double deltaTime, double newTime) {
  (void)deltaTime;
  // Takes the absolute time and does not add up deltas, so a skipped call causes no drift.
  FShader->Time = newTime;
}

void TXWaterManager::SaveToStream(TStream* stream) const {
  if (!stream) return;
  // Only the position in the list is saved, so the stream fits a collection with the same order of
  // kinds.
  const int32_t index = GetCurrentIndex();
  stream->WriteValue(index);
}

void TXWaterManager::LoadFromStream(TStream* stream) {
  if (!stream) return;
  int32_t index = -1;
  stream->ReadValue(index);
  // The range is checked on selection: a saved 5 with only four kinds loaded, or the saved -1,
  // leaves no current kind.
  SelectWaterByIndex(index);
}

// Fills in what depends on the map and the current kind, then pushes the shader. An already
// applied shader makes it return at once, which prevents a second push.
void TXWaterManager::BeforeRender(TRenderContextInfo& rci) {
  if (FShader->Applied() || !rci.GLStates) return;
  TXWaterShader& s = *FShader;
  TXWaterTerrain* terrain = Terrain();
  TXTerrainData* data = terrain ? terrain->TerrainData() : nullptr;
  if (FMap) {
    if (data) s.ClipPlane = {0, double(data->GetMinHeight()), 0, 1};
    TXHorizonRenderPart* horizon = FMap->HorizonRender();
    TXCameraListPart* cameras = FMap->CameraList();
    // An enabled horizon comes before the camera; with neither, the far distance keeps its former
    // value.
    if (horizon && horizon->Enabled)
      s.ReflectionFarDistance = horizon->DrawingDistance();
    else if (cameras && cameras->Camera())
      s.ReflectionFarDistance = cameras->Camera()->DepthOfView();
  }
  if (FCurrent && FCurrent->HeightMapEnable && data) {
    s.HeightTexture = data->GetHeightTexture();
    s.HeightTextureTarget = data->TextureTarget();
    s.HeightMapWidth = data->Width();
    s.HeightMapHeight = data->Height();
    s.HeightMapMin = data->GetMinHeight();
    s.HeightMapMax = data->GetMaxHeight();
  } else {
    // One shader serves every kind, so the texture must be cleared or the one set for an earlier
    // kind would remain.
    s.HeightTexture = nullptr;
  }
  s.ShadowMap = FCurrent && FCurrent->ShadowMapEnable && FMap ? dynamic_cast<TXShadowMap*>(FMap->ShadowMap()) : nullptr;
  // Comes last, so that the shader is pushed with this frame's values already in place.
  rci.GLStates->PushShader(&s, rci, nullptr);
}

void TXWaterManager::AfterRender(TRenderContextInfo& rci) {
  // Pops only what is applied, so the call does nothing when BeforeRender did not push.
  if (FShader->Applied() && rci.GLStates) rci.GLStates->PopShader(FShader.get(), rci);
}

void TXWaterManager::DrawReflectionForFrame(int32_t frameNumber, TRenderContextInfo& rci) {
  if (!FShader->IsShaderSupported() || !FShader->FrameBufferSupported()) return;
  if (frameNumber != FLastReflectionFrame) {
    // Stored before drawing, so a call with the same number made during DrawReflection takes the
    // other branch and does not start again. For frames 7, 7, 8 the reflection is drawn on the
    // first and third call.
    FLastReflectionFrame = frameNumber;
    FShader->DrawReflection(rci);
  } else {
    FShader->ReleaseAfterOffScreen = false;
  }
}

void TXWaterManager::RenderWaterObjects(TRenderContextInfo& rci, const std::vector<TObject*>& objects) {
  BeginWater(rci);
  // Objects that are not scene objects are skipped. The others build while the list is open, so
  // their triangles end up in the single draw of EndWater.
  for (TObject* o : objects)
    if (auto* object = dynamic_cast<TKVRBaseSceneObject*>(o)) object->BuildList(rci);
  EndWater(rci);
}

bool TXWaterManager::IsShaderUsable() const { return FShader->IsShaderSupported(); }

bool TXWaterManager::IsReflecting() const { return FShader->IsReflecting() && FShader->FrameBufferSupported(); }

void TXWaterManager::BeginWater(TRenderContextInfo& rci) {
  BeforeRender(rci);
  // The reflecting state is read once here and decides the vertex layout until EndWater, which
  // must follow each BeginWater.
  FTriangleList.Open(IsReflecting());
}

void TXWaterManager::EndWater(TRenderContextInfo& rci) {
  // Has to come before AfterRender, which pops the shader these triangles are drawn with.
  FTriangleList.Draw();
  AfterRender(rci);
}

}  // namespace kvr
