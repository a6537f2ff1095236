// The billboard sprite: a textured rectangle in the screen plane with its timeline, turn, texture scroll
// and alpha pulse.
#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRPublished.h"

namespace kvr {

namespace {

// Null until SetKVRGameTimeRateHook installs a function; KVRGameTimeRate then falls back to a rate
// of 1.
TKVRGameTimeRateFunction gGameTimeRateHook = nullptr;


// Keeps the direction of v and gives it the wanted length: (3, 0, 4) scaled to 10 has length 5, so
// it is doubled to (6, 0, 8). A zero vector comes back unchanged, which avoids a division by zero,
// and a negative length reverses the direction.
TAffineVector ScaledTo(const TAffineVector& v, float length) {
  const float current = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
  if (current == 0) return v;
  return AffineVectorScale(v, length / current);
}

bool IsVector(const TAffineVector& v, float x, float y, float z) { return v.X == x && v.Y == y && v.Z == z; }

}  // namespace

void SetKVRGameTimeRateHook(TKVRGameTimeRateFunction hook) { gGameTimeRateHook = hook; }

float KVRGameTimeRate() { return gGameTimeRateHook ? gGameTimeRateHook() : 1.0f; }

TKVRSprite::TKVRSprite(TComponent* owner)
    : TKVRCustomSceneObject(owner),
      FStartColor(std::make_unique<TKVRColor>(this)),
      FLifeColor(std::make_unique<TKVRColor>(this)),
      FEndColor(std::make_unique<TKVRColor>(this)) {
  // BuildList reads the current model-view matrix and the timeline while it draws, so recorded
  // output would go stale as soon as the view or the time changed.
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
  for (TKVRColor* c : {FStartColor.get(), FLifeColor.get(), FEndColor.get()}) c->SetColor({1, 1, 1, 1});
}

TKVRSprite::~TKVRSprite() = default;

void TKVRSprite::SetWidth(float value) {
  if (value == FWidth) return;
  FWidth = value;
  NotifyChange(this);
}

void TKVRSprite::SetHeight(float value) {
  if (value == FHeight) return;
  FHeight = value;
  NotifyChange(this);
}

void TKVRSprite::SetRotation(float value) {
  if (value == FRotation) return;
  FRotation = value;
  NotifyChange(this);
}

void TKVRSprite::SetAlphaChannel(float value) {
  // Clamping comes before the comparison, so setting 1.5 on a sprite already at 1 counts as no
  // change and sends no notice.
  value = ClampValue(value, 0, 1);
  if (value == FAlphaChannel) return;
  FAlphaChannel = value;
  NotifyChange(this);
}

// Unlike the size and rotation setters, this one sends its notice even when the value stays the
// same.
void TKVRSprite::SetMirrorU(bool value) {
  FMirrorU = value;
  NotifyChange(this);
}

void TKVRSprite::SetMirrorV(bool value) {
  FMirrorV = value;
  NotifyChange(this);
}

void TKVRSprite::SetNoZWrite(bool value) {
  FNoZWrite = value;
  NotifyChange(this);
}

void TKVRSprite::SetNoZTest(bool value) {
  FNoZTest = value;
  NotifyChange(this);
}

void TKVRSprite::SetSize(float value) {
  FWidth = FHeight = value;
  NotifyChange(this);
}

// Copies the colour value into the sprite's own colour object and keeps no pointer to the
// argument; null is ignored.
void TKVRSprite::SetStartColor(const TKVRColor* value) {
  if (value) FStartColor->SetColor(value->Color());
}
void TKVRSprite::SetLifeColor(const TKVRColor* value) {
  if (value) FLifeColor->SetColor(value->Color());
}
void TKVRSprite::SetEndColor(const TKVRColor* value) {
  if (value) FEndColor->SetColor(value->Color());
}

// The library material wins when the material refers to one; otherwise the sprite's own front face
// is used. BaseColor takes its diffuse colour from here when UseLifeColor is off.
TKVRFaceProperties& TKVRSprite::FrontProperties() const {
  TKVRMaterial* material = Material();
  if (TKVRLibMaterial* lib = material->LibMaterial()) return lib->Material().FrontProperties();
  return material->FrontProperties();
}

// ---- Timeline ---------------------------------------------------------------------------------------

TKVRSprite::TPhase TKVRSprite::CurrentPhase(float& factor) const {
  // Everything animated by the timeline asks here for the phase and its progress. With BirthTime
  // 10, StartTime 2, LifeTime 3, EndTime 4 and both powers 1, a CurrTime of 11 gives the start
  // phase at 0.5, 14 gives the life phase, and 17 gives the end phase at (17 - 15) / 4 = 0.5.
  const float age = CurrTime - BirthTime;
  factor = 0;
  if (StartTime > 0 && age < StartTime) {
    factor = RaiseToPower(age / StartTime, StartPower);
    return phStart;
  }
  // A zero EndTime skips this phase, which also keeps the division below valid. Once all durations
  // are zero, the sprite reports the life phase for good.
  if (EndTime > 0 && age > StartTime + LifeTime) {
    factor = RaiseToPower((CurrTime - (LifeTime + (StartTime + BirthTime))) / EndTime, EndPower);
    return phEnd;
  }
  return phLife;
}

TVector4f TKVRSprite::BaseColor() const {
  TVector4f base = UseLifeColor ? FLifeColor->Color() : FrontProperties().Diffuse().Color();
  // The channel replaces the colour's alpha instead of multiplying it, and 1 means "keep the
  // colour's own". A base alpha of 0.4 becomes 0.5 with a channel of 0.5, but stays 0.4 with a
  // channel of 1.
  if (FAlphaChannel != 1) base.W = FAlphaChannel;
  return base;
}

// Blends from the start colour to the base colour, then from the base to the end colour, so the
// life phase joins both without a jump.
void TKVRSprite::GetCurrentColor(TVector4f& out) const {
  float f;
  const TPhase phase = CurrentPhase(f);
  const TVector4f base = BaseColor();
  if (phase == phStart)
    out = VectorLerp(FStartColor->Color(), base, f);
  else if (phase == phEnd)
    out = VectorLerp(base, FEndColor->Color(), f);
  else
    out = base;
}

// The scale reaches 1 at the end of the start phase and leaves it in the end phase. A StartScale
// of 3 at factor 0.25 gives 2.5.
float TKVRSprite::GetCurrentScale() const {
  if (!LerpScale) return 1;
  float f;
  const TPhase phase = CurrentPhase(f);
  if (phase == phStart && StartScale != 1) return Lerp(StartScale, 1.0f, f);
  if (phase == phEnd && EndScale != 1) return Lerp(1.0f, EndScale, f);
  return 1;
}

float TKVRSprite::GetCurrentRotation() const {
  if (!LerpRotation) return FRotation;
  float f;
  const TPhase phase = CurrentPhase(f);
  if (phase == phStart && StartRotation != FRotation) return Lerp(StartRotation, FRotation, f);
  if (phase == phEnd && EndRotation != FRotation) return Lerp(FRotation, EndRotation, f);
  return FRotation;
}

// The result is a displacement from the sprite's position, not a position. With position x 10,
// StartPosition x 4 and factor 0.5 it is (4 - 10) * 0.5 = -3; it shrinks to zero as the start
// phase ends and grows from zero in the end phase.
void TKVRSprite::GetCurrentOffset(TAffineVector& out) const {
  out = {0, 0, 0};
  if (!LerpPosition) return;
  float f;
  const TPhase phase = CurrentPhase(f);
  const TVector4f& p = Position()->AsVector();
  const TAffineVector position{p.X, p.Y, p.Z};
  if (phase == phStart)
    out = AffineVectorScale(AffineVectorSubtract(StartPosition, position), 1 - f);
  else if (phase == phEnd)
    out = AffineVectorScale(AffineVectorSubtract(EndPosition, position), f);
}

void TKVRSprite::DoProgress(const TKVRProgressTimes& progressTime) {
  // The progress and end-time handlers may free the sprite: nothing of it is touched after that.
  const TFreeWatch watch = WatchFree();
  TKVRCustomSceneObject::DoProgress(progressTime);
  if (!watch.OwnerAlive() || !Enabled) return;
  // The rate scales only the turn, scroll and alpha steps below; the timeline follows
  // progressTime.newTime directly.
  const float rate = KVRGameTimeRate();
  const float dt = static_cast<float>(progressTime.deltaTime);
  const double t = progressTime.newTime;

  // The sprite turns in jumps: TurnDelta gathers the elapsed share of TurnTime, and the whole Turn
  // is added once it reaches 1. With TurnTime 0.5 and steps of 0.2 at rate 1 it runs 0.4, 0.8,
  // 1.2, so the third step turns and the surplus is dropped. Without a positive TurnTime it turns
  // on every step.
  if (Turn != 0) {
    if (TurnTime > 0)
      TurnDelta += rate * dt / TurnTime;
    else
      TurnDelta = 1;
    if (TurnDelta >= 1) {
      SetRotation(FRotation + Turn);  // the change notice reaches the viewers' handlers
      if (!watch.OwnerAlive()) return;
      TurnDelta = 0;
    }
  }
  if (!IsVector(TexScroll, 0, 0, 0)) {
    if (ScrollTime > 0)
      ScrollDelta += rate * dt / ScrollTime;
    else
      ScrollDelta = 1;
    if (ScrollDelta >= 1) {
      // Only the fractional part is kept, so 0.8 plus a scroll of 0.3 becomes 0.1 and the offset
      // does not grow without limit.
      TexOffset = VectorFrac(AffineVectorAdd(TexOffset, TexScroll));
      ScrollDelta = 0;
    }
  }
  if (AlphaTime > 0) {
    AlphaDelta += rate * dt / AlphaTime;
    if (AlphaDelta > 1) {
      // With AlphaReset the pulse is switched off and BuildList stops applying its factor. Without
      // it AlphaDelta keeps growing, BuildList clamps it to 1, and the sprite stays at
      // AlphaEndFactor.
      if (AlphaReset) {
        AlphaTime = 0;
        AlphaDelta = 0;
      }
      if (AlphaEndFactor == 0) {
        if (AlphaInvisible && Visible()) SetVisible(false);
        // The timeline below still runs in this step; from the next step on, the check at the top
        // returns early.
        if (AlphaDisabled && Enabled) Enabled = false;
      }
    }
  }

  if (StartTime + LifeTime + EndTime > 0) {
    // Zeroing the durations closes the enclosing condition for later steps, so the durations must
    // be set again before the timeline can replay.
    auto stop = [this] { StartTime = LifeTime = EndTime = 0; };
    // False when the handler freed the sprite.
    auto endReached = [this, &watch] {
      CallHandlerCopy(OnEndTimeReached, this);
      return watch.OwnerAlive();
    };
    if (TimeBounceBackward) {
      // Moving the birth forward by twice the elapsed time makes the age run backwards at normal
      // speed. With BirthTime 10, CurrTime 14 and t 14.5 the birth becomes 11, so the age falls
      // from 4 to 3.5 once CurrTime takes t below.
      BirthTime += static_cast<float>(2 * (t - CurrTime));
      // The backward run has passed the birth. The handler is called here as well as at the
      // forward end, and a looping sprite then starts forward again from t.
      if (CurrTime < BirthTime) {
        BirthTime = static_cast<float>(t);
        TimeBounceBackward = false;
        if (!endReached()) return;
        if (!TimeLoop) stop();
      }
    }
    // Zero stands for "not started": the first step with a running timeline sets the birth to the
    // current time.
    if (BirthTime == 0) BirthTime = static_cast<float>(t);
    const double end = static_cast<double>(BirthTime) + StartTime + LifeTime + EndTime;
    // CurrTime stands still during SleepTime, holding the last look. With birth 10, durations
    // totalling 5 and SleepTime 2, it follows t up to 15, rests until 17, and only after that is
    // the end reported.
    if (t <= end + SleepTime) {
      if (t <= end) CurrTime = static_cast<float>(t);
    } else {
      CurrTime = static_cast<float>(t);
      if (!endReached()) return;
      if (!TimeLoop) {
        stop();
      } else if (TimeLoopBackward) {
        TimeBounceBackward = true;
      } else {
        TimeBounceBackward = false;
        BirthTime = static_cast<float>(t);
      }
    }
  }
}

// ---- Drawing ----------------------------------------------------------------------------------------

void TKVRSprite::AxisAlignedDimensionsUnscaled(TVector4f& out) {
  // Width and height may be negative, hence the absolute values. The animated scale, rotation and
  // offset are not included.
  const float hw = std::fabs(FWidth) * 0.5f, hh = std::fabs(FHeight) * 0.5f;
  out = TVector4f{hw, hh, hw, 0};
}

void TKVRSprite::BuildList(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  const bool textureMatrix = !IsVector(TexScale, 1, 1, 1) || !IsVector(TexOffset, 0, 0, 0);
  if (textureMatrix) {
    // The old texture matrix is saved on GL's stack and popped at the end of this method, under
    // the same flag. The mode returns to model-view because the later matrix calls are meant for
    // that stack.
    GL->glMatrixMode(GL_TEXTURE);
    GL->glPushMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    states.SetTextureMatrix(CreateScaleAndTranslationMatrix(TVector4f{TexScale.X, TexScale.Y, TexScale.Z, 1},
                                                            TVector4f{TexOffset.X, TexOffset.Y, TexOffset.Z, 0}));
  }
  // Both states are read before they are changed, so that the end of the method can put back what
  // it found.
  const bool depthMask = states.DepthMask();
  const bool depthTest = states.IsEnabled(capDepthTest);
  if (FNoZWrite) states.SetDepthMask(false);
  if (FNoZTest) states.Disable(capDepthTest);

  TVector4f color;
  GetCurrentColor(color);
  // With factors from 1 to 0, AlphaDelta 0.5 and AlphaPower 2, the power gives 0.25 and the factor
  // is 0.75, so an alpha of 0.8 becomes 0.6. AlphaBlend then multiplies in, pulse or not.
  if (AlphaTime > 0) {
    const float p = RaiseToPower(ClampValue(AlphaDelta, 0, 1), AlphaPower);
    color.W *= Lerp(AlphaStartFactor, AlphaEndFactor, p);
  }
  color.W *= AlphaBlend;
  // Under lighting GL takes its colours from the material; setting emission too lets the sprite's
  // colour show without any light reaching it.
  if (states.IsEnabled(capLighting)) {
    states.SetMaterialDiffuse(GL_FRONT, color);
    states.SetMaterialEmission(GL_FRONT, color);
  } else {
    GL->glColor4fv(&color.X);
  }

  const float scale = GetCurrentScale();
  const float hw = FWidth * 0.5f * scale, hh = FHeight * 0.5f * scale;
  const float rotation = GetCurrentRotation();
  TAffineVector offset;
  GetCurrentOffset(offset);

  // The rows of the model-view's 3 x 3 part are the screen's right, up and view axes in object space.
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GL->glGetFloatv(GL_MODELVIEW_MATRIX, m);
  // GL stores matrices by column, so 0, 4, 8 walk along the first row. The row is normalised
  // first; otherwise a scale in the model-view would count twice, here and when GL transforms the
  // corners. The matrix must be read before the rotation and offset below are applied.
  const TAffineVector vx = ScaledTo({m[0], m[4], m[8]}, hw);
  const TAffineVector vy = ScaledTo({m[1], m[5], m[9]}, hh);
  // This needs no normalising, since glRotatef normalises its axis.
  const TAffineVector axis{m[2], m[6], m[10]};

  float uLo = 0, uHi = 1, vLo = 0, vHi = 1;
  // Mirroring swaps texture coordinates and leaves the corners alone, so the winding of the quad
  // does not change.
  if (FMirrorU) std::swap(uLo, uHi);
  if (FMirrorV) std::swap(vLo, vHi);

  const bool pushed = rotation != 0 || LerpPosition;
  if (pushed) {
    GL->glPushMatrix();
    // GL applies the last matrix call to the vertices first. For an offset of (1, 0, 0) and 90
    // degrees about +Z, LerpAround swings the centre round the origin to (0, 1, 0); the other
    // order turns the sprite on the spot and leaves its centre at (1, 0, 0).
    if (LerpAround) {
      if (rotation != 0) GL->glRotatef(rotation, axis.X, axis.Y, axis.Z);
      if (LerpPosition) GL->glTranslatef(offset.X, offset.Y, offset.Z);
    } else {
      if (LerpPosition) GL->glTranslatef(offset.X, offset.Y, offset.Z);
      if (rotation != 0) GL->glRotatef(rotation, axis.X, axis.Y, axis.Z);
    }
  }
  // With half sizes 2 and 1 the corners on screen are a (2, 1), b (-2, 1), c (-2, -1) and d (2,
  // -1), counter-clockwise for positive sizes.
  const TAffineVector a = AffineVectorAdd(vx, vy);
  const TAffineVector b = AffineVectorSubtract(vy, vx);
  const TAffineVector c = AffineVectorNegate(a);
  const TAffineVector d = AffineVectorSubtract(vx, vy);
  const TAffineVector n = CalcPlaneNormal2(a, b, c);
  auto corner = [&n](float u, float v, const TAffineVector& p) {
    // glVertex takes the current texture coordinate and normal, so both must be set before it.
    mtTexCoord2f(u, v);
    GL->glNormal3fv(&n.X);
    GL->glVertex3fv(&p.X);
  };
  GL->glBegin(GL_QUADS);
  corner(uHi, vHi, a);
  corner(uLo, vHi, b);
  corner(uLo, vLo, c);
  corner(uHi, vLo, d);
  GL->glEnd();
  if (pushed) GL->glPopMatrix();

  if (FNoZTest) states.SetGLState(capDepthTest, depthTest);
  if (FNoZWrite) states.SetDepthMask(depthMask);
  if (textureMatrix) {
    GL->glMatrixMode(GL_TEXTURE);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
  }
}

void TKVRSprite::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  TKVRCustomSceneObject::DoRender(rci, renderSelf, renderChildren);
  // Runs after the sprite and its children have been drawn, so it sets the texture mode for what
  // is drawn next.
  GL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

// ---- Assignment and streaming -------------------------------------------------------------------------

void TKVRSprite::AssignSpriteSettings(const TPersistent* source) {
  // Fields are written directly, so a single notice at the end covers them. BirthTime and CurrTime
  // are not copied: the target keeps its own clock.
  auto* src = dynamic_cast<const TKVRSprite*>(source);
  if (!src) return;
  FWidth = src->FWidth;
  FHeight = src->FHeight;
  FRotation = src->FRotation;
  Turn = src->Turn;
  FAlphaChannel = src->FAlphaChannel;
  FNoZWrite = src->FNoZWrite;
  FNoZTest = src->FNoZTest;
  FMirrorU = src->FMirrorU;
  FMirrorV = src->FMirrorV;
  UseLifeColor = src->UseLifeColor;
  FStartColor->SetColor(src->FStartColor->Color());
  FLifeColor->SetColor(src->FLifeColor->Color());
  FEndColor->SetColor(src->FEndColor->Color());
  StartTime = src->StartTime;
  StartPower = src->StartPower;
  LifeTime = src->LifeTime;
  EndTime = src->EndTime;
  EndPower = src->EndPower;
  TimeLoop = src->TimeLoop;
  TimeLoopBackward = src->TimeLoopBackward;
  TimeBounceBackward = src->TimeBounceBackward;
  Material()->SetLibMaterialName(src->Material()->LibMaterialName());
  SetMatrix(const_cast<TKVRSprite*>(src)->GetLocalMatrix());
  SetVisible(src->Visible());
  LerpScale = src->LerpScale;
  LerpRotation = src->LerpRotation;
  StartScale = src->StartScale;
  StartRotation = src->StartRotation;
  EndScale = src->EndScale;
  EndRotation = src->EndRotation;
  SleepTime = src->SleepTime;
  StartPosition = src->StartPosition;
  EndPosition = src->EndPosition;
  LerpPosition = src->LerpPosition;
  LerpAround = src->LerpAround;
  TexScale = src->TexScale;
  TexScroll = src->TexScroll;
  TexOffset = src->TexOffset;
  TurnTime = src->TurnTime;
  TurnDelta = src->TurnDelta;
  ScrollTime = src->ScrollTime;
  ScrollDelta = src->ScrollDelta;
  AlphaStartFactor = src->AlphaStartFactor;
  AlphaEndFactor = src->AlphaEndFactor;
  AlphaTime = src->AlphaTime;
  AlphaDelta = src->AlphaDelta;
  AlphaPower = src->AlphaPower;
  AlphaReset = src->AlphaReset;
  AlphaDisabled = src->AlphaDisabled;
  AlphaInvisible = src->AlphaInvisible;
  Enabled = src->Enabled;
  NotifyChange(this);
}

// The end-time handler is copied only here, so AssignSpriteSettings alone leaves the target's
// handler in place. The inherited Assign also runs for sources that are not sprites.
void TKVRSprite::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRSprite*>(source)) {
    AssignSpriteSettings(src);
    OnEndTimeReached = src->OnEndTimeReached;
  }
  TKVRCustomSceneObject::Assign(source);
}

TKVRBaseSceneObject* TKVRSprite::CreateSameClass() const {
  // The exact type is compared, so a derived class without its own override yields null instead of
  // a plain sprite.
  if (typeid(*this) == typeid(TKVRSprite)) return new TKVRSprite();
  return nullptr;
}

void TKVRSprite::DefinePublishedProperties(TFiler& filer) {
  DefineSurfaceObjectProperties(filer);
  // Values equal to the fallback are not stored, so each fallback must match the member's initial
  // value or a saved sprite would load differently. The setter lambdas refer to the member itself
  // and stay valid after this method returns, as long as the sprite lives.
  auto field = [&filer](const char* name, float& value, float fallback) {
    DefinePublishedFloat(filer, name, value, value != fallback, [&value](float v) { value = v; });
  };
  auto flag = [&filer](const char* name, bool& value, bool fallback) {
    DefinePublishedBool(filer, name, value, value != fallback, [&value](bool v) { value = v; });
  };
  auto color = [&filer](const std::string& name, TKVRColor& value) {
    DefinePublishedVector(filer, name + ".Color", value.Color(), true,
                          [&value](const TVector4f& v) { value.SetColor(v); });
  };
  field("AlphaBlend", AlphaBlend, 1);
  // Properties that have setters are read through them, so a loaded value is clamped or announced
  // as usual; those declared with field and flag are written straight to the member.
  DefinePublishedFloat(filer, "AlphaChannel", FAlphaChannel, FAlphaChannel != 1,
                       [this](float v) { SetAlphaChannel(v); });
  field("AlphaDelta", AlphaDelta, 0);
  flag("AlphaDisabled", AlphaDisabled, false);
  field("AlphaEndFactor", AlphaEndFactor, 0);
  flag("AlphaInvisible", AlphaInvisible, false);
  field("AlphaPower", AlphaPower, 1);
  flag("AlphaReset", AlphaReset, false);
  field("AlphaStartFactor", AlphaStartFactor, 1);
  field("AlphaTime", AlphaTime, 0);
  field("BirthTime", BirthTime, 0);
  field("CurrTime", CurrTime, 0);
  flag("Enabled", Enabled, true);
  color("EndColor", *FEndColor);
  field("EndPower", EndPower, 1);
  field("EndRotation", EndRotation, 0);
  field("EndScale", EndScale, 1);
  field("EndTime", EndTime, 0);
  DefinePublishedFloat(filer, "Height", FHeight, FHeight != 1, [this](float v) { SetHeight(v); });
  flag("LerpRotation", LerpRotation, false);
  flag("LerpScale", LerpScale, false);
  color("LifeColor", *FLifeColor);
  field("LifeTime", LifeTime, 0);
  DefinePublishedBool(filer, "MirrorU", FMirrorU, FMirrorU, [this](bool v) { SetMirrorU(v); });
  DefinePublishedBool(filer, "MirrorV", FMirrorV, FMirrorV, [this](bool v) { SetMirrorV(v); });
  DefinePublishedBool(filer, "NoZTest", FNoZTest, FNoZTest, [this](bool v) { SetNoZTest(v); });
  DefinePublishedBool(filer, "NoZWrite", FNoZWrite, FNoZWrite, [this](bool v) { SetNoZWrite(v); });
  DefinePublishedFloat(filer, "Rotation", FRotation, FRotation != 0, [this](float v) { SetRotation(v); });
  field("ScrollDelta", ScrollDelta, 0);
  field("ScrollTime", ScrollTime, 0);
  field("SleepTime", SleepTime, 0);
  color("StartColor", *FStartColor);
  field("StartPower", StartPower, 1);
  field("StartRotation", StartRotation, 0);
  field("StartScale", StartScale, 1);
  field("StartTime", StartTime, 0);
  flag("TimeBounceBackward", TimeBounceBackward, false);
  flag("TimeLoop", TimeLoop, false);
  flag("TimeLoopBackward", TimeLoopBackward, false);
  field("Turn", Turn, 0);
  field("TurnDelta", TurnDelta, 0);
  field("TurnTime", TurnTime, 0);
  flag("UseLifeColor", UseLifeColor, true);
  DefinePublishedFloat(filer, "Width", FWidth, FWidth != 1, [this](float v) { SetWidth(v); });
}

}  // namespace kvr
