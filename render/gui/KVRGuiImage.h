#pragma once
// The two controls that complete the GUI base: TKVRBaseGuiTextControl draws a caption in its logical
// box with a bitmap font or a display-list font, and TKVRImageGuiControl draws a library material as
// a textured quad with tiling, an image offset, a fade-in / freeze / fade-out cycle and batched
// drawing under an Instanced ancestor. The fonts belong to the game's interface layer, which
// implements the two font interfaces declared here.
#include <functional>
#include <memory>
#include <string>

#include "render/gui/KVRGui.h"

namespace kvr {

class TKVRMaterial;
class TKVRLibMaterial;
class TKVRMaterialLibrary;

// Called after each glyph and space a bitmap font places: the character's index, the pen, the glyph.
using TKVRBitmapFontCharEvent = std::function<void(int index, const TVector2f& pen, int glyph)>;

// What the text controls ask of a bitmap font (a texture font with inline markup of percent-sign
// tags); the interface's bitmap fonts implement it.
class TKVRGuiBitmapFont {
public:
  virtual ~TKVRGuiBitmapFont() = default;
  virtual void MeasureText(const std::string& text, bool formatted, int& width, int& height) = 0;
  // One run of glyph quads from the pen (the top of the text); alignment 0 left, 1 right (the pen
  // is the right end), 2 centre.
  virtual void RenderText(TRenderContextInfo& rci, const std::string& text, const TKVRBitmapFontCharEvent& onChar,
                          const TVector2f& pen, const TVector4f& attention, const TVector4f& information,
                          const TVector4f& extraInformation, const TVector4f& warning, bool formatted,
                          const TVector4f& color, int alignment) = 0;
};

enum TKVRTextHorzAdjust { haLeft, haCenter, haRight };
enum TKVRTextVertAdjust { vaTop, vaCenter, vaBottom };

// How a display-list text sits at its origin. The setters fire OnChange when the value changes;
// Assign copies both values and always fires it.
class TKVRTextAdjust : public TPersistent {
public:
  TKVRTextHorzAdjust Horz() const { return FHorz; }
  TKVRTextVertAdjust Vert() const { return FVert; }
  void SetHorz(TKVRTextHorzAdjust value);
  void SetVert(TKVRTextVertAdjust value);
  void Assign(const TPersistent* source) override;
  std::function<void(TObject* sender)> OnChange;

private:
  void Changed();
  TKVRTextHorzAdjust FHorz = haLeft;
  TKVRTextVertAdjust FVert = vaTop;
};

// What the text controls ask of a display-list font: they set its adjust and its colour before
// drawing; the font converts between 8-bit and 16-bit text as its own mode needs.
class TKVRGuiSpaceFont {
public:
  virtual ~TKVRGuiSpaceFont() = default;
  virtual void MeasureText(const std::string& text, float& width, float& height) = 0;
  virtual void RenderTextAt(TRenderContextInfo& rci, const std::string& text, const TVector2f& pen) = 0;
  virtual void RenderWideTextAt(TRenderContextInfo& rci, const std::u16string& text, const TVector2f& pen) = 0;
  virtual TKVRTextAdjust& Adjust() = 0;
  virtual void SetModulateColor(const TVector4f& color) = 0;
};

class TKVRBaseGuiTextControl : public TKVRBaseGuiControl {
public:
  explicit TKVRBaseGuiTextControl(TComponent* owner = nullptr);

  TKVRVAlign TextVAlign = valTop;
  TKVRHAlign TextHAlign = halLeft;
  int32_t TextOffsetX = 0, TextOffsetY = 0;
  TVector4f TextColor{1, 1, 1, 1};
  TVector4f TextBlinkColor{0, 0, 0, 1};
  std::string FontName;
  bool Formatted = false;
  TVector4f FormatColAtt{1, 1, 1, 1}, FormatColInf{1, 1, 1, 1}, FormatColExt{1, 1, 1, 1}, FormatColWar{1, 1, 1, 1};

  TKVRGuiBitmapFont* BitmapFont() const { return FBitmapFont; }
  TKVRGuiSpaceFont* SpaceText() const { return FSpaceText; }
  virtual void SetBitmapFont(TKVRGuiBitmapFont* font) { FBitmapFont = font; }
  virtual void SetSpaceText(TKVRGuiSpaceFont* text) { FSpaceText = text; }
  const std::string& Caption() const { return FCaption; }
  const std::u16string& WideCaption() const { return FWideCaption; }
  bool CaptionIsWide() const { return FCaptionIsWide; }
  virtual void SetCaption(const std::string& text);
  virtual void SetWideCaption(const std::u16string& text);
  bool HasFont() const { return FBitmapFont || FSpaceText; }

  // Width or height below 0 means the logical size; (x, y) is the box's top-left in the drawing frame.
  virtual void DrawText(TRenderContextInfo& rci, const TVector4f& color, int x, int y, const std::string& text,
                        int width, int height, const TKVRBitmapFontCharEvent& onChar);
  virtual void DrawWideText(TRenderContextInfo& rci, const TVector4f& color, int x, int y,
                            const std::u16string& text, int width, int height, const TKVRBitmapFontCharEvent& onChar);
  virtual void MeasureText(const std::string& text, int& width, int& height);
  int GetFontHAlignCode() const;
  int GetFontVAlignCode() const { return 0; }
  // TextBlinkColor while blinking by colour in the shown phase, else TextColor.
  TVector4f CurrentTextColor() const;

  void DrawSelf(TRenderContextInfo& rci) override;
  void Assign(const TPersistent* source) override;
  void SaveToStream(TStream* stream) override;
  void LoadFromParserStruct(const TKVRParserStruct* node, bool reset) override;
  void SaveToParserStruct(TKVRParserStruct* node) override;

protected:
  // The control's record, then the caption (a 4-byte length and its bytes) and the text settings.
  void ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) override;
  TKVRBaseSceneObject* CreateSameClass() const override { return new TKVRBaseGuiTextControl(); }
  void DrawCaption(TRenderContextInfo& rci);
  // Narrows the clip to the logical box (rounded position, logical size) when that box is not
  // empty, within an active clip; false when nothing of it is visible. A clip begun sets clipped,
  // and the caller ends it with EndKVRGuiClip(saved).
  bool BeginCaptionClip(TKVRGuiRect& saved, bool& clipped);

private:
  template <class TText>
  void DrawAnyText(TRenderContextInfo& rci, const TVector4f& color, int x, int y, const TText& text, int width,
                   int height, const TKVRBitmapFontCharEvent& onChar);
  TKVRGuiBitmapFont* FBitmapFont = nullptr;
  TKVRGuiSpaceFont* FSpaceText = nullptr;
  std::string FCaption;
  std::u16string FWideCaption;
  bool FCaptionIsWide = false;
};

enum TKVRFadeOption { foIn, foOut, foFreeze };
using TKVRFadeOptions = uint8_t;
constexpr TKVRFadeOptions FadeOptionBit(TKVRFadeOption o) { return static_cast<TKVRFadeOptions>(1u << o); }
extern const std::string_view KVRFadeOptionNames[3];

class TKVRImageGuiControl : public TKVRBaseGuiTextControl {
public:
  enum TFadePhase : uint8_t { fpIn, fpOut, fpFreeze };

  explicit TKVRImageGuiControl(TComponent* owner = nullptr);
  ~TKVRImageGuiControl() override;

  TKVRFadeOptions FadeOptions = 0;
  float FadeTime = 0;
  bool FadeAutoDestroy = false;
  float FadeFreezeTime = 0;
  int32_t FadeCount = 1;
  TKVRViewerNotifyEvent OnFadeInEnd, OnFadeOutEnd, OnFreezeEnd;
  int32_t TileOffsetX = 0, TileOffsetY = 0;
  float TileScaleX = 1, TileScaleY = 1;
  int32_t MatOffsetX = 0, MatOffsetY = 0;

  TKVRMaterial& Material() const { return *FMaterial; }
  virtual void SetLibMaterial(TKVRLibMaterial* libMaterial);
  virtual void SetLibMaterialName(const std::string& name);
  virtual void SetMaterialLibrary(TKVRMaterialLibrary* library);
  const std::string& GetLibMaterialName() const;
  TKVRMaterialLibrary* GetMaterialLibrary() const;

  bool Fading() const { return FFading; }
  void SetFading(bool active);
  TFadePhase FadePhase() const { return FFadePhase; }
  float FadeFactor() const { return FFadeFactor; }
  virtual void DoFadeInEnd();
  virtual void DoFadeOutEnd();
  virtual void DoFreezeEnd();

  virtual void DrawImage(TRenderContextInfo& rci);
  // One quad of the library material with this control's colour rules, top-left at (x, y) of the
  // drawing frame; the material's UnApply result.
  bool DrawMaterialQuad(TRenderContextInfo& rci, TKVRLibMaterial* libMaterial, int x, int y, int width, int height);

  void DoProgress(const TKVRProgressTimes& progressTime) override;
  void BeginBatch(TRenderContextInfo& rci) override;
  void EmitBatchQuad(TRenderContextInfo& rci) override;
  void EndBatch(TRenderContextInfo& rci) override;
  void DrawSelf(TRenderContextInfo& rci) override;
  void PrepareTextures() override;
  void Assign(const TPersistent* source) override;
  void SaveToStream(TStream* stream) override;
  void LoadFromParserStruct(const TKVRParserStruct* node, bool reset) override;
  void SaveToParserStruct(TKVRParserStruct* node) override;

protected:
  // The text control's record, then the fade and tile settings (34 bytes).
  void ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) override;
  TKVRBaseSceneObject* CreateSameClass() const override { return new TKVRImageGuiControl(); }

private:
  bool IsFadingNow() const { return FFading && FFadePhase != fpFreeze; }
  // The image colour; fading multiplies the fade factor into the effective blend, kept for the frame.
  TVector4f ImageColor();
  bool NeedsBlend() const;
  void ApplyImageColor(TRenderContextInfo& rci);
  // The next phase after the end of this one; false when the phase-end handler freed the control.
  bool NextFadePhase();
  std::unique_ptr<TKVRMaterial> FMaterial;
  TFadePhase FFadePhase = fpIn;
  float FFadeFactor = 0;
  bool FFading = false;
};

}  // namespace kvr
