/*
 * Draws a panel as up to nine textured quads and keeps its settings in a binary record and in
 * keyed text. For each piece the material is applied, the blend colour is set over it, a rectangle
 * is worked out in the panel's pixels and the quad is sent to OpenGL. The materials sit in one
 * array indexed by piece, so the enum, the key table and that array must keep the same order.
 * Material names are held per piece and looked up through the library given to the materials,
 * while the two offsets belong to the whole panel.
 */
#include "gui/XGuiBackground.h"

#include <algorithm>

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRScopeExit.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"

namespace kvr {

const std::string_view XGuiBackgroundMaterialKeys[XGuiBackgroundPieceCount] = {
    "MatSideLeft", "MatSideRight", "MatSideTop", "MatSideBottom", "MatCornerLT",
    "MatCornerRT", "MatCornerLB",  "MatCornerRB", "MatTile"};

void DrawXGuiQuad(const TXGuiQuad& q) {
  // The corners run top-left, bottom-left, bottom-right, top-right, which is counter-clockwise
  // once y is negated. Changing the order or the sign would turn the quad's face away under
  // back-face culling.
  GL->glBegin(GL_QUADS);
  GL->glTexCoord2f(q.S0, q.T0);
  GL->glVertex2f(q.Left, -q.Top);
  GL->glTexCoord2f(q.S0, q.T1);
  GL->glVertex2f(q.Left, -q.Bottom);
  GL->glTexCoord2f(q.S1, q.T1);
  GL->glVertex2f(q.Right, -q.Bottom);
  GL->glTexCoord2f(q.S1, q.T0);
  GL->glVertex2f(q.Right, -q.Top);
  GL->glEnd();
}

void ApplyXGuiBlendColor(TRenderContextInfo& rci, const TKVRBaseGui& control, TKVRMaterial& material) {
  // Written as a negated comparison so that a NaN blend also returns here and leaves the state of
  // the applied material alone.
  if (!(control.EffectiveBlend() < 1)) return;
  TVector4f color = control.UserColor;
  if (!control.UseUserColor) {
    TKVRLibMaterial* lib = material.LibMaterial();
    color = (lib ? lib->Material() : material).FrontProperties().Diffuse().Color();
  }
  // The blend scales the alpha already in the colour: alpha 0.8 at blend 0.5 gives 0.4.
  color.W *= control.EffectiveBlend();
  TKVRStateCache& states = *rci.GLStates;
  states.Enable(capBlend);
  states.Enable(capAlphaTest);
  states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
  states.SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  GL->glColor4fv(&color.X);
}

namespace {

// The texture the material draws with when it has one that is enabled.
TKVRTexture* EnabledTexture(TKVRMaterial& material) {
  // A library material takes the place of the piece's own one, so the texture test has to look at
  // the same material that supplies the picture.
  TKVRLibMaterial* lib = material.LibMaterial();
  TKVRMaterial& m = lib ? lib->Material() : material;
  if (!m.HasOwnTexture() && !m.LibTexture()) return nullptr;
  TKVRTexture* texture = m.GetTexture();
  return texture && texture->Enabled() ? texture : nullptr;
}

}  // namespace

TXGuiBackground::TXGuiBackground(TComponent* owner) : TKVRBaseGuiControl(owner) {
  for (auto& m : FMaterials) {
    m = std::make_unique<TKVRMaterial>(nullptr);
    m->RegUserEnabled = false;
    m->NotifyTexEnabled = false;
  }
  LeftTexOffset = float(Random());
  RightTexOffset = float(Random());
  TopTexOffset = float(Random());
  BottomTexOffset = float(Random());
  TileTexOffsetS = float(Random());
  TileTexOffsetT = float(Random());
}

TXGuiBackground::~TXGuiBackground() = default;

const std::string& TXGuiBackground::GetMaterialName(TXGuiBackgroundPiece piece) const {
  return FMaterials[piece]->LibMaterialName();
}

// Changes one piece and leaves the other eight as they are. The piece is used directly as an array
// index, so it must be one of the enum's nine values.
void TXGuiBackground::SetMaterialName(TXGuiBackgroundPiece piece, const std::string& name) {
  FMaterials[piece]->SetLibMaterialName(name);
}

void TXGuiBackground::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  for (auto& m : FMaterials) m->SetMaterialLibrary(library);
}

// The tile's material answers for the whole panel, because SetMaterialLibrary gives the same
// library to all nine. A library set on another single piece through Material() does not show
// here.
TKVRMaterialLibrary* TXGuiBackground::GetMaterialLibrary() const { return FMaterials[bpTile]->MaterialLibrary(); }

void TXGuiBackground::DrawPiece(TRenderContextInfo& rci, TXGuiBackgroundPiece piece) {
  TKVRMaterial& m = *FMaterials[piece];
  const bool corner = piece >= bpCornerLT && piece <= bpCornerRB;
  // A corner without an enabled texture is left out. Sides and the tile are still drawn then, with
  // a picture size of 1 x 1: a side becomes a strip one pixel thick and the tile a plain fill.
  if (corner && !EnabledTexture(m)) return;
  m.Apply(rci);
  // Runs on each way out after Apply, including the return for an empty rectangle further down, so
  // Apply and UnApply stay paired.
  const TKVRScopeExit unapply([&] { m.UnApply(rci); });
  ApplyXGuiBlendColor(rci, *this, m);
  // The picture's size once its texture is uploaded; 1 x 1 without a texture.
  const bool textured = EnabledTexture(m) != nullptr;
  const int64_t tw = textured ? m.TextureWidth() : 1, th = textured ? m.TextureHeight() : 1;
  // The edges are computed in 64 bits, so adding an offset to a size near the int32 limit does not
  // overflow.
  const int64_t w = Width, h = Height, so = SideOffset, co = CornerOffset;
  int64_t l = 0, t = 0, r = w, b = h;
  float s = 0, tt = 0;
  switch (piece) {
    case bpTile:
      s = TileTexOffsetS, tt = TileTexOffsetT;
      break;
    case bpSideLeft:
      // With a texture 16 wide and a SideOffset of 4 the left side covers x from -4 to 12. Sides
      // run over the panel's full height or width without the offset, and the ends that stick out
      // are left to the corners.
      l = -so, r = tw - so, tt = LeftTexOffset;
      break;
    case bpSideRight:
      l = w + so - tw, r = w + so, tt = RightTexOffset;
      break;
    case bpSideTop:
      t = -so, b = th - so, s = TopTexOffset;
      break;
    case bpSideBottom:
      t = h + so - th, b = h + so, s = BottomTexOffset;
      break;
    case bpCornerLT:
      l = -co, t = -co, r = tw - co, b = th - co;
      break;
    case bpCornerRT:
      l = w + co - tw, t = -co, r = w + co, b = th - co;
      break;
    case bpCornerRB:
      l = w + co - tw, t = h + co - th, r = w + co, b = h + co;
      break;
    case bpCornerLB:
      l = -co, t = h + co - th, r = tw - co, b = h + co;
      break;
  }
  if (l == r || t == b) return;
  // The picture repeats at its own pixel size from the offset.
  const float pw = float(std::max<int64_t>(tw, 1)), ph = float(std::max<int64_t>(th, 1));
  // S grows to the right and T falls downwards. A tile 64 pixels high on a panel 128 high runs
  // from tt to tt - 2, which is two repeats.
  DrawXGuiQuad({float(l), float(t), float(r), float(b), s, tt, s + float(r - l) / pw, tt - float(b - t) / ph});
}

void TXGuiBackground::DrawSelf(TRenderContextInfo& rci) {
  if (Width == 0 || Height == 0) return;
  // Back to front: sides cover the edge of the tile and corners cover the ends of the sides. This
  // order differs from the enum's on purpose of drawing, so the loop cannot simply count through
  // the pieces.
  for (TXGuiBackgroundPiece piece : {bpTile, bpSideLeft, bpSideRight, bpSideTop, bpSideBottom, bpCornerLT, bpCornerRT,
                                     bpCornerRB, bpCornerLB})
    DrawPiece(rci, piece);
}

void TXGuiBackground::PrepareTextures() {
  for (auto& m : FMaterials)
    if (TKVRLibMaterial* lib = m->LibMaterial(); lib && EnabledTexture(*m)) lib->PrepareTexture();
  TKVRBaseGuiControl::PrepareTextures();
}

// The random texture offsets are not copied here, so the copy keeps those from its own
// construction. Materials are taken over by name, not by pointer, and each panel goes on owning
// its nine objects.
void TXGuiBackground::Assign(const TPersistent* source) {
  const auto* b = dynamic_cast<const TXGuiBackground*>(source);
  if (!b) {
    TKVRBaseGuiControl::Assign(source);
    return;
  }
  BeginUpdate();
  const TKVRScopeExit bracket([this] { EndUpdate(); });
  for (int i = 0; i < XGuiBackgroundPieceCount; ++i) FMaterials[size_t(i)]->SetLibMaterialName(b->FMaterials[size_t(i)]->LibMaterialName());
  SideOffset = b->SideOffset;
  CornerOffset = b->CornerOffset;
  TKVRBaseGuiControl::Assign(source);
}

// Material names are not written here. ReadRecord has to read the two offsets in this same order.
void TXGuiBackground::SaveToStream(TStream* stream) {
  if (!stream) return;
  TKVRBaseGuiControl::SaveToStream(stream);
  stream->WriteValue(SideOffset);
  stream->WriteValue(CornerOffset);
}

// The numbers are read and bounded at once, but the fields change only when the queued step runs.
// The lambda holds copies of both values because the locals are gone by then.
void TXGuiBackground::ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) {
  TKVRBaseGuiControl::ReadRecord(reader, apply);
  const int32_t side = KVRGuiBounded(reader.I32()), corner = KVRGuiBounded(reader.I32());
  apply.push_back([=, this] { SideOffset = side, CornerOffset = corner; });
}

void TXGuiBackground::LoadFromParserStruct(const TKVRParserStruct* node, bool reset) {
  if (!node) return;
  BeginUpdate();
  const TKVRScopeExit bracket([this] { EndUpdate(); });
  TKVRBaseGuiControl::LoadFromParserStruct(node, reset);
  // After a reset, keys missing from the node give zero offsets. Without one, the current values
  // are the defaults of the reads below, so a node with a few keys changes just those.
  if (reset) {
    SideOffset = CornerOffset = 0;
    for (auto& m : FMaterials) m->SetLibMaterialName(std::string());
  }
  SideOffset = KVRGuiBounded(node->ReadInteger("SideOffset", SideOffset));
  CornerOffset = KVRGuiBounded(node->ReadInteger("CornerOffset", CornerOffset));
  for (int i = 0; i < XGuiBackgroundPieceCount; ++i) {
    TKVRMaterial& m = *FMaterials[size_t(i)];
    m.SetLibMaterialName(node->ReadString(XGuiBackgroundMaterialKeys[i], m.LibMaterialName()));
  }
}

// Writes the same keys that LoadFromParserStruct reads, with the material names in piece order.
void TXGuiBackground::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return;
  TKVRBaseGuiControl::SaveToParserStruct(node);
  node->WriteInteger("SideOffset", SideOffset);
  node->WriteInteger("CornerOffset", CornerOffset);
  for (int i = 0; i < XGuiBackgroundPieceCount; ++i)
    node->WriteString(XGuiBackgroundMaterialKeys[i], FMaterials[size_t(i)]->LibMaterialName());
}

}  // namespace kvr
