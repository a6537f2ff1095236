/*
 * Draws GUI controls that show text and a textured image, and runs the image's fades. The text
 * control turns alignment, offsets and size into a pen position for either a space text or a
 * bitmap font, and can clip its caption to its box. The image control builds on it: each progress
 * step advances the fade, and the next draw turns the fade factor into the alpha of the image
 * colour. An image is drawn at once, or registered with an instance pool; the batch methods put
 * many quads between one glBegin and glEnd. Stored forms extend those of the base class, base part
 * first.
 */
#include "render/gui/KVRGuiImage.h"

#include <algorithm>

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRScopeExit.h"
#include "render/gl/KVRState.h"
#include "render/gui/KVRInstancePool.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"

namespace kvr {

// Entries stand for the three option bits of FadeOptions, which is why ReadRecord masks the stored
// byte with 7.
const std::string_view KVRFadeOptionNames[3] = {"foIn", "foOut", "foFreeze"};

namespace {

// Far below the resolution of a float near 1, so 1 - KGeometryEpsilon is exactly 1 and NeedsBlend
// in effect tests for a blend below 1.
constexpr float KGeometryEpsilon = 1e-40f;

// Each component is read in its own step, in the order WriteColorValue writes them; as arguments
// of one call their order would not be fixed.
TVector4f ReadColorValue(TKVRBoundedReader& r) {
  TVector4f c;
  c.X = r.Single(), c.Y = r.Single(), c.Z = r.Single(), c.W = r.Single();
  return c;
}

void WriteColorValue(TStream& s, const TVector4f& c) {
  s.WriteValue(c.X), s.WriteValue(c.Y), s.WriteValue(c.Z), s.WriteValue(c.W);
}

}  // namespace

// ---- Text adjust ------------------------------------------------------------------------------------

void TKVRTextAdjust::Changed() {
  if (OnChange) OnChange(this);
}

// The callback fires only on a real change, so DrawAnyText can set the alignment on each draw
// without raising OnChange every time.
void TKVRTextAdjust::SetHorz(TKVRTextHorzAdjust value) {
  if (value == FHorz) return;
  FHorz = value;
  Changed();
}

void TKVRTextAdjust::SetVert(TKVRTextVertAdjust value) {
  if (value == FVert) return;
  FVert = value;
  Changed();
}

// Sets the fields directly rather than through the setters, so OnChange fires once for both
// values. It also fires when nothing differs.
void TKVRTextAdjust::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRTextAdjust*>(source)) {
    FHorz = src->FHorz;
    FVert = src->FVert;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

// ---- Text control -----------------------------------------------------------------------------------

TKVRBaseGuiTextControl::TKVRBaseGuiTextControl(TComponent* owner) : TKVRBaseGuiControl(owner) {}

// Also makes the narrow text the one DrawCaption shows. The wide text stays stored but is no
// longer drawn.
void TKVRBaseGuiTextControl::SetCaption(const std::string& text) {
  FCaption = text;
  FCaptionIsWide = false;
}

void TKVRBaseGuiTextControl::SetWideCaption(const std::u16string& text) {
  FWideCaption = text;
  FCaptionIsWide = true;
}

// Gives the alignment code passed to the bitmap font: 1 for right, 2 for middle, 0 for anything
// else.
int TKVRBaseGuiTextControl::GetFontHAlignCode() const {
  return TextHAlign == halRight ? 1 : TextHAlign == halMiddle ? 2 : 0;
}

// The space text takes precedence when both fonts are set, as it does in DrawAnyText. Without a
// font both sizes are 0.
void TKVRBaseGuiTextControl::MeasureText(const std::string& text, int& width, int& height) {
  width = height = 0;
  if (FSpaceText) {
    float w = 0, h = 0;
    FSpaceText->MeasureText(text, w, h);
    width = RoundInt(double(w));
    height = RoundInt(double(h));
  } else if (FBitmapFont) {
    FBitmapFont->MeasureText(text, Formatted, width, height);
  }
}

// Common body for narrow and wide text. A negative width or height stands for the control's own
// logic size. Y grows upwards here, so the lower edge of the box is at y - h.
template <class TText>
void TKVRBaseGuiTextControl::DrawAnyText(TRenderContextInfo& rci, const TVector4f& color, int x, int y,
                                         const TText& text, int width, int height,
                                         const TKVRBitmapFontCharEvent& onChar) {
  const int w = width < 0 ? LogicWidth() : width;
  const int h = height < 0 ? LogicHeight() : height;
  TVector4f c = color;
  // Works on a copy, so the caller's colour keeps its alpha.
  c.W *= EffectiveBlend();
  float penX;
  // Sums in 64 bits: the offsets and sizes may come from outside.
  const int64_t left = x, top = y;
  if (TextHAlign == halLeft) {
    penX = float(left + TextOffsetX);
  } else if (TextHAlign == halRight) {
    penX = float(left - TextOffsetX + w);
  } else {
    // The halving is an integer division: a width of 101 puts the pen 50 to the right of the left
    // edge.
    penX = float(left + TextOffsetX + w / 2);
  }
  if (FSpaceText) {
    float penY;
    // The space text aligns itself around the pen, so the pen only has to mark the top, bottom or
    // middle of the box and the text needs no measuring. With top 0, h 40 and no offset that is 0,
    // -40 or -20.
    if (TextVAlign == valTop) {
      FSpaceText->Adjust().SetVert(vaTop);
      penY = float(top + TextOffsetY);
    } else if (TextVAlign == valBottom) {
      FSpaceText->Adjust().SetVert(vaBottom);
      penY = float(top - TextOffsetY - h);
    } else {
      FSpaceText->Adjust().SetVert(vaCenter);
      penY = float(top + TextOffsetY - h / 2);
    }
    FSpaceText->Adjust().SetHorz(TextHAlign == halLeft ? haLeft : TextHAlign == halRight ? haRight : haCenter);
    FSpaceText->SetModulateColor(c);
    // The choice is made at compile time, since each branch compiles only for its own string type.
    if constexpr (std::is_same_v<TText, std::string>) {
      FSpaceText->RenderTextAt(rci, text, {penX, penY});
    } else {
      FSpaceText->RenderWideTextAt(rci, text, {penX, penY});
    }
    return;
  }
  if (!FBitmapFont) return;
  std::string narrow;
  if constexpr (std::is_same_v<TText, std::string>) {
    narrow = text;
  } else {
    // The bitmap font works on byte strings, so wide text is converted to UTF-8 first, and the
    // same converted text is both measured and drawn.
    narrow = Utf16ToUtf8(text);
  }
  int tw = 0, th = 0;
  FBitmapFont->MeasureText(narrow, Formatted, tw, th);
  float penY;
  // Unlike the space text, the bitmap font gets no vertical alignment, so the measured text height
  // enters the pen position. With top 0, h 40, text height 10 and no offset, the pen is at 0 for
  // top, -30 for bottom and -15 for the middle.
  if (TextVAlign == valTop) {
    penY = float(top + TextOffsetY);
  } else if (TextVAlign == valBottom) {
    penY = float(top - TextOffsetY - h + th);
  } else {
    penY = float(top + TextOffsetY - (int64_t(h) - th) / 2);
  }
  FBitmapFont->RenderText(rci, narrow, onChar, {penX, penY}, FormatColAtt, FormatColInf, FormatColExt, FormatColWar,
                          Formatted, c, GetFontHAlignCode());
}

void TKVRBaseGuiTextControl::DrawText(TRenderContextInfo& rci, const TVector4f& color, int x, int y,
                                      const std::string& text, int width, int height,
                                      const TKVRBitmapFontCharEvent& onChar) {
  DrawAnyText(rci, color, x, y, text, width, height, onChar);
}

void TKVRBaseGuiTextControl::DrawWideText(TRenderContextInfo& rci, const TVector4f& color, int x, int y,
                                          const std::u16string& text, int width, int height,
                                          const TKVRBitmapFontCharEvent& onChar) {
  DrawAnyText(rci, color, x, y, text, width, height, onChar);
}

// The blink colour applies only in blink mode 1, during the blink phase and while the control is
// blinking; otherwise the normal colour is used.
TVector4f TKVRBaseGuiTextControl::CurrentTextColor() const {
  return GetBlinkMode() == 1 && BlinkPhase() && IsBlinking() ? TextBlinkColor : TextColor;
}

// The sizes of -1 make DrawAnyText lay the caption out in the control's own box.
void TKVRBaseGuiTextControl::DrawCaption(TRenderContextInfo& rci) {
  const TVector4f color = CurrentTextColor();
  if (FCaptionIsWide) {
    DrawWideText(rci, color, 0, 0, FWideCaption, -1, -1, nullptr);
  } else {
    DrawText(rci, color, 0, 0, FCaption, -1, -1, nullptr);
  }
}

// Returns false when nothing of the caption can be visible. On true, clipped tells whether a clip
// was opened and saved was filled, in which case the caller owes an EndKVRGuiClip. A control
// narrower or lower than 1 draws unclipped instead of not at all.
bool TKVRBaseGuiTextControl::BeginCaptionClip(TKVRGuiRect& saved, bool& clipped) {
  clipped = false;
  if (LogicWidth() < 1 || LogicHeight() < 1) return true;
  const int32_t left = RoundInt(double(Position()->X())), top = RoundInt(double(Position()->Y()));
  TKVRGuiRect box{left, top, KVRGuiClamp32(int64_t(left) + LogicWidth()), KVRGuiClamp32(int64_t(top) + LogicHeight())};
  // Inside another clip only the overlap may be drawn, or the caption would spill out of the outer
  // area. A box from 0 to 100 in a clip from 60 to 200 becomes 60 to 100; with a clip starting at
  // 100 nothing is left and the result is false.
  if (GetKVRGuiClipDepth() > 0) {
    TKVRGuiRect c;
    GetKVRGuiClipRect(c);
    box = {std::max(box.Left, c.Left), std::max(box.Top, c.Top), std::min(box.Right, c.Right),
           std::min(box.Bottom, c.Bottom)};
    if (box.Left >= box.Right || box.Top >= box.Bottom) return false;
  }
  BeginKVRGuiClip(box, Scene(), saved);
  clipped = true;
  return true;
}

void TKVRBaseGuiTextControl::DrawSelf(TRenderContextInfo& rci) {
  if (!HasFont()) return;
  bool clipped = false;
  TKVRGuiRect saved;
  if (!BeginCaptionClip(saved, clipped)) return;
  DrawCaption(rci);
  // Only a clip that was really opened is closed, so that begin and end stay paired.
  if (clipped) EndKVRGuiClip(saved, Scene());
}

// A source that is not a text control is ignored as a whole. The fonts are not duplicated: both
// controls use the same font objects afterwards.
void TKVRBaseGuiTextControl::Assign(const TPersistent* source) {
  const auto* t = dynamic_cast<const TKVRBaseGuiTextControl*>(source);
  if (!t) return;
  BeginUpdate();
  TKVRBaseGuiControl::Assign(source);
  FCaption = t->FCaption;
  TextVAlign = t->TextVAlign;
  TextHAlign = t->TextHAlign;
  TextOffsetX = t->TextOffsetX;
  TextOffsetY = t->TextOffsetY;
  FBitmapFont = t->FBitmapFont;
  FSpaceText = t->FSpaceText;
  TextColor = t->TextColor;
  TextBlinkColor = t->TextBlinkColor;
  FontName = t->FontName;
  Formatted = t->Formatted;
  FormatColAtt = t->FormatColAtt;
  FormatColInf = t->FormatColInf;
  FormatColExt = t->FormatColExt;
  FormatColWar = t->FormatColWar;
  EndUpdate();
}

void TKVRBaseGuiTextControl::SaveToStream(TStream* stream) {
  if (!stream) return;
  TKVRBaseGuiControl::SaveToStream(stream);
  TStream& s = *stream;
  // The byte count goes before the text because ReadRecord needs it to find the end of the
  // caption. The fields after it have no tags, so their order and widths are the format.
  s.WriteValue(int32_t(FCaption.size()));
  s.WriteBuffer(FCaption.data(), int64_t(FCaption.size()));
  s.WriteValue(uint8_t(TextVAlign));
  s.WriteValue(uint8_t(TextHAlign));
  s.WriteValue(TextOffsetX);
  s.WriteValue(TextOffsetY);
  WriteColorValue(s, TextColor);
  WriteColorValue(s, TextBlinkColor);
  s.WriteValue(uint8_t(Formatted));
  WriteColorValue(s, FormatColAtt);
  WriteColorValue(s, FormatColInf);
  WriteColorValue(s, FormatColExt);
  WriteColorValue(s, FormatColWar);
}

// Reads the fields in the order SaveToStream writes them and queues one step that sets them all.
// An exception on the way leaves this control's text fields as they were.
void TKVRBaseGuiTextControl::ReadRecord(TKVRBoundedReader& r, TKVRGuiRecordSteps& apply) {
  TKVRBaseGuiControl::ReadRecord(r, apply);
  const int32_t n = r.I32();
  // Checked before the string is read, so a damaged count cannot ask for more bytes than the
  // stream has left. If the reader has already failed, the count means nothing; the max below then
  // keeps a negative value from turning into a huge size.
  if (r.Ok() && (n < 0 || static_cast<size_t>(n) > r.Remaining()))
    throw EReadError("Caption length beyond the end of the stream");
  std::string caption = r.String(static_cast<size_t>(std::max(n, 0)));
  const uint8_t v = r.U8(), h = r.U8();
  const int32_t offsetX = KVRGuiBounded(r.I32()), offsetY = KVRGuiBounded(r.I32());
  const TVector4f color = ReadColorValue(r), blinkColor = ReadColorValue(r);
  const bool formatted = r.Bool();
  const TVector4f att = ReadColorValue(r), inf = ReadColorValue(r), ext = ReadColorValue(r), war = ReadColorValue(r);
  // Everything is captured by value, because the locals are gone by the time the step runs.
  apply.push_back([=, this, caption = std::move(caption)] {
    SetCaption(caption);
    // An alignment byte beyond the last enum value is skipped and the control keeps its present
    // alignment.
    if (v <= valParentBottomHeight) TextVAlign = TKVRVAlign(v);
    if (h <= halParentRightWidth) TextHAlign = TKVRHAlign(h);
    TextOffsetX = offsetX, TextOffsetY = offsetY;
    TextColor = color, TextBlinkColor = blinkColor;
    Formatted = formatted;
    FormatColAtt = att, FormatColInf = inf, FormatColExt = ext, FormatColWar = war;
  });
}

void TKVRBaseGuiTextControl::LoadFromParserStruct(const TKVRParserStruct* node, bool reset) {
  if (!node) return;
  BeginUpdate();
  TKVRBaseGuiControl::LoadFromParserStruct(node, reset);
  if (reset) {
    TextVAlign = valTop;
    TextHAlign = halLeft;
    TextOffsetX = TextOffsetY = 0;
    // Goes through SetCaption so that a control showing wide text returns to the narrow caption.
    SetCaption(std::string());
    TextColor = {1, 1, 1, 1};
    TextBlinkColor = {0, 0, 0, 1};
  }
  // The current alignment is handed over as the default for the lookup, as with the other fields,
  // so the resets above have to come first.
  TextHAlign = TKVRHAlign(StringArrayIndexOf(KVRHAlignNames, 7, node->ReadString("TextHAlign"), TextHAlign));
  TextVAlign = TKVRVAlign(StringArrayIndexOf(KVRVAlignNames, 7, node->ReadString("TextVAlign"), TextVAlign));
  TextOffsetX = KVRGuiBounded(node->ReadInteger("TextOffsetX", TextOffsetX));
  TextOffsetY = KVRGuiBounded(node->ReadInteger("TextOffsetY", TextOffsetY));
  // Set only when the key is present: SetCaption also switches from the wide to the narrow text,
  // which a missing key must not do.
  if (node->FindChild("Caption")) SetCaption(node->ReadString("Caption", FCaption));
  TextColor = node->ReadColor("TextColor", TextColor);
  TextBlinkColor = node->ReadColor("TextBlinkColor", TextBlinkColor);
  FontName = node->ReadString("FontName", FontName);
  Formatted = node->ReadBoolean("Formatted", Formatted);
  FormatColAtt = node->ReadColor("FormatColAtt", FormatColAtt);
  FormatColInf = node->ReadColor("FormatColInf", FormatColInf);
  FormatColExt = node->ReadColor("FormatColExt", FormatColExt);
  FormatColWar = node->ReadColor("FormatColWar", FormatColWar);
  EndUpdate();
}

void TKVRBaseGuiTextControl::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return;
  TKVRBaseGuiControl::SaveToParserStruct(node);
  node->WriteString("TextVAlign", KVRVAlignNames[std::min<int>(TextVAlign, 7)]);
  node->WriteString("TextHAlign", KVRHAlignNames[std::min<int>(TextHAlign, 7)]);
  node->WriteInteger("TextOffsetX", TextOffsetX);
  node->WriteInteger("TextOffsetY", TextOffsetY);
  node->WriteString("Caption", FCaption);
  node->WriteColor("TextColor", TextColor);
  node->WriteColor("TextBlinkColor", TextBlinkColor);
  node->WriteString("FontName", FontName);
  node->WriteBoolean("Formatted", Formatted);
  node->WriteColor("FormatColAtt", FormatColAtt);
  node->WriteColor("FormatColInf", FormatColInf);
  node->WriteColor("FormatColExt", FormatColExt);
  node->WriteColor("FormatColWar", FormatColWar);
}

// ---- Image control ----------------------------------------------------------------------------------

TKVRImageGuiControl::TKVRImageGuiControl(TComponent* owner)
    : TKVRBaseGuiTextControl(owner), FMaterial(std::make_unique<TKVRMaterial>(this)) {
  FMaterial->RegUserEnabled = false;
  FMaterial->NotifyTexEnabled = false;
}

TKVRImageGuiControl::~TKVRImageGuiControl() = default;

void TKVRImageGuiControl::SetLibMaterial(TKVRLibMaterial* libMaterial) { FMaterial->SetLibMaterial(libMaterial); }
void TKVRImageGuiControl::SetLibMaterialName(const std::string& name) { FMaterial->SetLibMaterialName(name); }
void TKVRImageGuiControl::SetMaterialLibrary(TKVRMaterialLibrary* library) { FMaterial->SetMaterialLibrary(library); }
const std::string& TKVRImageGuiControl::GetLibMaterialName() const { return FMaterial->LibMaterialName(); }
TKVRMaterialLibrary* TKVRImageGuiControl::GetMaterialLibrary() const { return FMaterial->MaterialLibrary(); }

// Starts with the first phase the options allow, in the order in, freeze, out. With foFreeze and
// foOut set, it begins frozen at factor 0. Without any option the fade does not start. Setting the
// current state again changes nothing, so a running fade is not restarted.
void TKVRImageGuiControl::SetFading(bool active) {
  if (active == FFading) return;
  if (!active) {
    FFading = false;
    return;
  }
  if (FadeOptions & FadeOptionBit(foIn)) {
    FFadePhase = fpIn, FFadeFactor = 0;
  } else if (FadeOptions & FadeOptionBit(foFreeze)) {
    FFadePhase = fpFreeze, FFadeFactor = 0;
  } else if (FadeOptions & FadeOptionBit(foOut)) {
    FFadePhase = fpOut, FFadeFactor = 1;
  } else {
    return;
  }
  FFading = true;
}

void TKVRImageGuiControl::DoFadeInEnd() { CallHandlerCopy(OnFadeInEnd, this); }
void TKVRImageGuiControl::DoFadeOutEnd() { CallHandlerCopy(OnFadeOutEnd, this); }
void TKVRImageGuiControl::DoFreezeEnd() { CallHandlerCopy(OnFreezeEnd, this); }

// Ends the current phase and picks the next one, going in, freeze, out and back to in, skipping
// phases without their option. The handler runs before the phase changes, so it can stop the fade
// with SetFading(false). Returns false when the handler freed the control; the caller must then
// touch nothing.
bool TKVRImageGuiControl::NextFadePhase() {
  const auto has = [&](TKVRFadeOption o) { return (FadeOptions & FadeOptionBit(o)) != 0; };
  const TFreeWatch watch = WatchFree();
  switch (FFadePhase) {
    case fpIn:
      DoFadeInEnd();
      if (!watch.OwnerAlive()) return false;
      if (!FFading) return true;
      if (has(foFreeze)) {
        // The factor restarts at 0 because the freeze phase uses it as a clock counting up to
        // FadeFreezeTime.
        FFadePhase = fpFreeze, FFadeFactor = 0;
      } else if (has(foOut)) {
        FFadePhase = fpOut, FFadeFactor = 1;
      } else {
        FFading = false;
      }
      return true;
    case fpOut:
      DoFadeOutEnd();
      if (!watch.OwnerAlive()) return false;
      // Cycles are counted at the end of each fade out. With FadeCount 2 the first one leaves 1
      // and goes on, the second reaches 0 and stops. A count of 0 or less is never lowered, so the
      // fade repeats until it is stopped.
      if (FFading && FadeCount > 0 && --FadeCount == 0) FFading = false;
      if (FFading) {
        if (has(foIn)) {
          FFadePhase = fpIn, FFadeFactor = 0;
        } else if (has(foFreeze)) {
          FFadePhase = fpFreeze, FFadeFactor = 0;
        } else {
          FFading = false;
        }
      }
      // Sets the count up again, so the next start runs one cycle unless a new count is given.
      if (!FFading) FadeCount = 1;
      return true;
    case fpFreeze:
      DoFreezeEnd();
      if (!watch.OwnerAlive()) return false;
      if (!FFading) return true;
      if (has(foOut)) {
        FFadePhase = fpOut, FFadeFactor = 1;
      } else {
        FFading = false;
      }
      return true;
  }
  return true;
}

void TKVRImageGuiControl::DoProgress(const TKVRProgressTimes& progressTime) {
  // The progress and fade-end handlers may free the control: nothing of it is touched after that.
  const TFreeWatch watch = WatchFree();
  TKVRBaseGuiTextControl::DoProgress(progressTime);
  // A fade that is not running ends the step here, so FadeAutoDestroy takes effect only in the
  // step in which a phase end finishes the fade, not for a control whose fade is simply off.
  if (!watch.OwnerAlive() || !FFading) return;
  const float dt = float(progressTime.deltaTime);
  // Stays true when the phase has no positive duration, so such a phase ends on its first step
  // instead of dividing by zero.
  bool ended = true;
  switch (FFadePhase) {
    case fpIn:
      // The factor grows by the share of FadeTime that has passed: with FadeTime 2 and steps of
      // 0.5 it gains 0.25 each time and the phase ends at the fourth step.
      if (FadeTime > 0) FFadeFactor += dt / FadeTime, ended = FFadeFactor >= 1;
      break;
    case fpOut:
      if (FadeTime > 0) FFadeFactor -= dt / FadeTime, ended = FFadeFactor <= 0;
      break;
    case fpFreeze:
      // The freeze phase adds plain time instead of a share, so its factor may rise above 1.
      if (FadeFreezeTime > 0) FFadeFactor += dt, ended = FFadeFactor >= FadeFreezeTime;
      break;
  }
  if (ended && !NextFadePhase()) return;
  // The scene object's progress pass notices that the object is gone.
  if (!FFading && FadeAutoDestroy) delete this;
}

bool TKVRImageGuiControl::NeedsBlend() const { return IsFadingNow() || EffectiveBlend() < 1 - KGeometryEpsilon; }

// Starts from the user colour or the front diffuse colour, taken from the linked library material
// if there is one. While IsFadingNow holds, the call also lowers the effective blend, so a caption
// drawn afterwards fades along. A second call would multiply the factor in again: blend 0.8 and
// factor 0.5 give 0.4, then 0.2.
TVector4f TKVRImageGuiControl::ImageColor() {
  TVector4f color = UserColor;
  if (!UseUserColor) {
    TKVRLibMaterial* lib = FMaterial->LibMaterial();
    TKVRMaterial& m = lib ? lib->Material() : *FMaterial;
    color = m.FrontProperties().Diffuse().Color();
  }
  if (NeedsBlend()) {
    if (IsFadingNow()) SetEffectiveBlend(EffectiveBlend() * FFadeFactor);
    color.W *= EffectiveBlend();
  }
  return color;
}

namespace {
// A texture coordinate with its vertex position, the latter relative to the control's own position
// and before scaling.
struct TQuadCorner {
  float S, T, X, Y;
};
}  // namespace

// Blending with the image colour while the image fades or is translucent, otherwise the user colour
// when one is set; the material is already applied.
void TKVRImageGuiControl::ApplyImageColor(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  if (NeedsBlend()) {
    const TVector4f color = ImageColor();
    states.Enable(capBlend);
    states.Enable(capAlphaTest);
    states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    states.SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    // OpenGL reads four floats starting at X, so the vector has to keep its components next to
    // each other in the order X, Y, Z, W.
    GL->glColor4fv(&color.X);
  } else if (UseUserColor) {
    states.SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    GL->glColor4fv(&UserColor.X);
  }
}

// The quad hangs down from the control's origin: Width 100 and Height 50 without offsets give
// corners from (0, 0) to (100, -50). T falls along with y, and a tile scale of 2 spans two texture
// lengths on that axis.
void TKVRImageGuiControl::DrawImage(TRenderContextInfo& rci) {
  FMaterial->Apply(rci);
  ApplyImageColor(rci);
  const float tx = float(TileOffsetX), ty = float(TileOffsetY), mx = float(MatOffsetX), my = float(MatOffsetY);
  const float w = float(Width), h = float(Height);
  GL->glBegin(GL_QUADS);
  GL->glTexCoord2f(tx, ty);
  GL->glVertex2f(mx, -my);
  GL->glTexCoord2f(tx, ty - TileScaleY);
  GL->glVertex2f(mx, -h - my);
  GL->glTexCoord2f(tx + TileScaleX, ty - TileScaleY);
  GL->glVertex2f(mx + w, -h - my);
  GL->glTexCoord2f(tx + TileScaleX, ty);
  GL->glVertex2f(w + mx, -my);
  GL->glEnd();
  FMaterial->UnApply(rci);
}

// Draws a given library material with the whole texture laid once over the quad, leaving out the
// tile and material offsets. Here y is the top edge: y 0 and height 20 put the bottom at -20.
// Without a material nothing is drawn and the result is false; otherwise it is what UnApply
// returns.
bool TKVRImageGuiControl::DrawMaterialQuad(TRenderContextInfo& rci, TKVRLibMaterial* libMaterial, int x, int y,
                                           int width, int height) {
  if (!libMaterial) return false;
  libMaterial->Apply(rci);
  ApplyImageColor(rci);
  const float l = float(x), t = float(y), r = float(x + width), b = float(y - height);
  GL->glBegin(GL_QUADS);
  GL->glTexCoord2f(0, 0);
  GL->glVertex2f(l, t);
  GL->glTexCoord2f(0, -1);
  GL->glVertex2f(l, b);
  GL->glTexCoord2f(1, -1);
  GL->glVertex2f(r, b);
  GL->glTexCoord2f(1, 0);
  GL->glVertex2f(r, t);
  GL->glEnd();
  return libMaterial->UnApply(rci);
}

// Opens a batch: call EmitBatchQuad for each control next, then EndBatch. The projection and
// modelview matrices are replaced without being saved, so a caller that needs the old ones must
// restore them. This control's material serves the whole batch.
void TKVRImageGuiControl::BeginBatch(TRenderContextInfo& rci) {
  GL->glMatrixMode(GL_PROJECTION);
  GL->glLoadIdentity();
  GL->glOrtho(0, rci.ViewPortSizeX, 0, rci.ViewPortSizeY, -1, 1);
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glLoadIdentity();
  FMaterial->Apply(rci);
  TKVRStateCache& states = *rci.GLStates;
  // Blending is switched on for the whole batch, because states cannot change between glBegin and
  // glEnd. Opaque quads simply carry an alpha of 1.
  states.Enable(capColorMaterial);
  states.Enable(capBlend);
  states.Enable(capAlphaTest);
  states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
  states.SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  // Has to come last: until EndBatch calls glEnd, OpenGL accepts little more than vertex data.
  GL->glBegin(GL_QUADS);
}

// Computes the final window position itself, since no matrix can be loaded inside glBegin. The
// projection has its origin at the bottom, so y is flipped: in a viewport 600 high, Position Y 100
// gives 500, and a Height of 50 at scale 1 reaches down to 450.
void TKVRImageGuiControl::EmitBatchQuad(TRenderContextInfo& rci) {
  // Fetched once for all four corners, because each call during a fade lowers the effective blend
  // further.
  const TVector4f color = ImageColor();
  const float tx = float(TileOffsetX), ty = float(TileOffsetY), mx = float(MatOffsetX), my = float(MatOffsetY);
  const float w = float(Width), h = float(Height);
  const float px = Position()->X(), py = float(rci.ViewPortSizeY) - Position()->Y();
  const TQuadCorner corners[4] = {{tx, ty, mx, -my},
                                  {tx, ty - TileScaleY, mx, -h - my},
                                  {tx + TileScaleX, ty - TileScaleY, mx + w, -h - my},
                                  {tx + TileScaleX, ty, w + mx, -my}};
  for (const TQuadCorner& c : corners) {
    GL->glColor4fv(&color.X);
    GL->glTexCoord2f(c.S, c.T);
    GL->glVertex2f(px + c.X * AbsScaleX(), py + c.Y * AbsScaleY());
  }
}

void TKVRImageGuiControl::EndBatch(TRenderContextInfo& rci) {
  // The primitive must be closed first; UnApply and the state changes below are not allowed inside
  // it.
  GL->glEnd();
  FMaterial->UnApply(rci);
  TKVRStateCache& states = *rci.GLStates;
  states.Disable(capColorMaterial);
  states.Disable(capBlend);
  states.Disable(capAlphaTest);
  // Colour tracking leaves the colour of the last quad in the material, which would tint whatever
  // is drawn next, so the material colours are reset.
  states.ResetMaterialColors();
}

// While the pool collects, the image is only registered under its library material, but the
// caption is still drawn right here. DrawCaption is called directly, so unlike in the base class
// the caption is not clipped to the box.
void TKVRImageGuiControl::DrawSelf(TRenderContextInfo& rci) {
  TKVRInstancePoolCollection& pool = KVRGuiInstancePool();
  if (pool.Collecting()) {
    pool.AddInstance(FMaterial->LibMaterial(), this);
  } else {
    DrawImage(rci);
  }
  if (HasFont() && (!Caption().empty() || !WideCaption().empty())) DrawCaption(rci);
}

// Only a linked library material has its texture prepared here, before the base class does its
// part.
void TKVRImageGuiControl::PrepareTextures() {
  if (TKVRLibMaterial* lib = FMaterial->LibMaterial()) lib->PrepareTexture();
  TKVRBaseGuiTextControl::PrepareTextures();
}

void TKVRImageGuiControl::Assign(const TPersistent* source) {
  const auto* i = dynamic_cast<const TKVRImageGuiControl*>(source);
  // A source of another class goes to the base, which still copies the text settings if it is a
  // text control.
  if (!i) {
    TKVRBaseGuiTextControl::Assign(source);
    return;
  }
  BeginUpdate();
  TileScaleX = i->TileScaleX;
  TileScaleY = i->TileScaleY;
  TileOffsetX = i->TileOffsetX;
  TileOffsetY = i->TileOffsetY;
  MatOffsetX = i->MatOffsetX;
  MatOffsetY = i->MatOffsetY;
  // The material is carried over by name only; the material library of this control is not changed
  // here.
  SetLibMaterialName(i->GetLibMaterialName());
  TKVRBaseGuiTextControl::Assign(source);
  EndUpdate();
}

// The fields follow the text record without tags, so a change of order or width here needs the
// same change in ReadRecord.
void TKVRImageGuiControl::SaveToStream(TStream* stream) {
  if (!stream) return;
  TKVRBaseGuiTextControl::SaveToStream(stream);
  TStream& s = *stream;
  s.WriteValue(FadeOptions);
  s.WriteValue(uint8_t(FadeAutoDestroy));
  s.WriteValue(FadeTime);
  s.WriteValue(FadeFreezeTime);
  s.WriteValue(TileScaleX);
  s.WriteValue(TileScaleY);
  s.WriteValue(TileOffsetX);
  s.WriteValue(TileOffsetY);
  s.WriteValue(MatOffsetX);
  s.WriteValue(MatOffsetY);
}

void TKVRImageGuiControl::ReadRecord(TKVRBoundedReader& r, TKVRGuiRecordSteps& apply) {
  TKVRBaseGuiTextControl::ReadRecord(r, apply);
  const uint8_t options = r.U8();
  const bool autoDestroy = r.Bool();
  // Initialisers in one declaration run from left to right, so the values come off the stream in
  // the order they were written.
  const float fadeTime = r.Single(), freezeTime = r.Single(), scaleX = r.Single(), scaleY = r.Single();
  const int32_t tileX = r.I32(), tileY = r.I32(), matX = r.I32(), matY = r.I32();
  apply.push_back([=, this] {
    // Drops bits beyond the three known options, so a damaged byte cannot set others.
    FadeOptions = options & 7;
    FadeAutoDestroy = autoDestroy;
    FadeTime = fadeTime, FadeFreezeTime = freezeTime;
    TileScaleX = scaleX, TileScaleY = scaleY;
    TileOffsetX = tileX, TileOffsetY = tileY;
    MatOffsetX = matX, MatOffsetY = matY;
  });
}

// Loads only the settings of a fade; whether one is running, and its phase, stay as they are.
// Missing keys keep the current value, or the default if reset is set.
void TKVRImageGuiControl::LoadFromParserStruct(const TKVRParserStruct* node, bool reset) {
  if (!node) return;
  BeginUpdate();
  TKVRBaseGuiTextControl::LoadFromParserStruct(node, reset);
  if (reset) {
    FadeOptions = 0;
    FadeAutoDestroy = false;
    FadeTime = FadeFreezeTime = 0;
    TileScaleX = TileScaleY = 1;
    TileOffsetX = TileOffsetY = MatOffsetX = MatOffsetY = 0;
    SetLibMaterialName(std::string());
  }
  node->ReadBooleanSet("FadeOptions", KVRFadeOptionNames, &FadeOptions, 1);
  FadeAutoDestroy = node->ReadBoolean("FadeAutoDestroy", FadeAutoDestroy);
  FadeTime = node->ReadSingle("FadeTime", FadeTime);
  FadeFreezeTime = node->ReadSingle("FadeFreezeTime", FadeFreezeTime);
  TileScaleX = node->ReadSingle("TileScaleX", TileScaleX);
  TileScaleY = node->ReadSingle("TileScaleY", TileScaleY);
  TileOffsetX = node->ReadInteger("TileOffsetX", TileOffsetX);
  TileOffsetY = node->ReadInteger("TileOffsetY", TileOffsetY);
  MatOffsetX = node->ReadInteger("MatOffsetX", MatOffsetX);
  MatOffsetY = node->ReadInteger("MatOffsetY", MatOffsetY);
  // Read only when present, so a node without the key keeps the material link; with reset the name
  // has already been cleared above.
  if (node->FindChild("MaterialName")) SetLibMaterialName(node->ReadString("MaterialName"));
  EndUpdate();
}

// Uses the same keys as LoadFromParserStruct, so the two have to change together. The material
// name is stored here, while the binary record of this class does not carry it.
void TKVRImageGuiControl::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return;
  TKVRBaseGuiTextControl::SaveToParserStruct(node);
  node->WriteBooleanSet("FadeOptions", KVRFadeOptionNames, &FadeOptions, 1);
  node->WriteBoolean("FadeAutoDestroy", FadeAutoDestroy);
  node->WriteSingle("FadeTime", FadeTime);
  node->WriteSingle("FadeFreezeTime", FadeFreezeTime);
  node->WriteSingle("TileScaleX", TileScaleX);
  node->WriteSingle("TileScaleY", TileScaleY);
  node->WriteInteger("TileOffsetX", TileOffsetX);
  node->WriteInteger("TileOffsetY", TileOffsetY);
  node->WriteInteger("MatOffsetX", MatOffsetX);
  node->WriteInteger("MatOffsetY", MatOffsetY);
  node->WriteString("MaterialName", GetLibMaterialName());
}

}  // namespace kvr
