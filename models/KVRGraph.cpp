/*
 * Samples a height function on a grid and sends the surface to GL as one triangle strip. BuildList
 * fills one row of samples at a time through GetHeight and keeps the last three rows in a ring,
 * because the normals of a row need the rows on both sides of it; drawing therefore lags behind
 * sampling. Changes to the scales, options or handlers end in StructureChanged. Handlers run
 * between glBegin and glEnd and may destroy the field, so BuildList reads its settings into locals
 * first and checks a free watch after each sample.
 */
#include "models/KVRGraph.h"

#include <cmath>
#include <vector>

#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/scene/KVRProgressPasses.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

// ---- TKVRSamplingScale -----------------------------------------------------------------------

void TKVRSamplingScale::Assign(const TPersistent* Source) {
  // The fields are copied directly, not through the setters, so the owner gets one notification
  // and no half-copied range is adjusted on the way.
  if (const auto* s = dynamic_cast<const TKVRSamplingScale*>(Source)) {
    FMin = s->FMin;
    FMax = s->FMax;
    FOrigin = s->FOrigin;
    FStep = s->FStep;
    NotifyChange(this);
    return;
  }
  TKVRUpdateAbleObject::Assign(Source);
}

void TKVRSamplingScale::SetMin(float Value) {
  FMin = Value;
  // Keeps FMin <= FMax: with a range of 0 to 1, SetMin(2) gives 2 to 2, which IsValid rejects
  // until Max is raised.
  if (FMax < FMin) FMax = FMin;
  NotifyChange(this);
}

void TKVRSamplingScale::SetMax(float Value) {
  FMax = Value;
  if (FMin > FMax) FMin = FMax;
  NotifyChange(this);
}

void TKVRSamplingScale::SetOrigin(float Value) {
  FOrigin = Value;
  NotifyChange(this);
}

void TKVRSamplingScale::SetStep(float Value) {
  // The comparison is also false for NaN, so the stored step stays positive and the divisions by
  // FStep in StepBase and MaxStepCount hold.
  FStep = Value > 0 ? Value : 1.0f;
  NotifyChange(this);
}

float TKVRSamplingScale::StepBase() const {
  if (FOrigin == FMin) return FMin;
  // Counts the grid steps from the origin down to Min. With origin 0 and step 0.3, a Min of -1
  // gives r = 3.33, k = 3 and a base of -0.9; a Min of 1 gives r = -3.33, k = -4 and a base of
  // 1.2.
  const float r = (FOrigin - FMin) / FStep;
  const float k = r >= 0 ? std::trunc(r) : std::trunc(r) - 1;
  return FOrigin - FStep * k;
}

int32_t TKVRSamplingScale::MaxStepCount() const {
  // Adding a half before rounding turns a fraction into a full step: 1 / 0.3 = 3.33 becomes 3.83
  // and then 4. The negated test below also catches NaN and answers INT32_MAX, which BuildList
  // refuses as too many samples.
  const double steps = std::nearbyint(double(FMax - FMin) / FStep + 0.5);
  if (!(steps < double(INT32_MAX))) return INT32_MAX;
  return static_cast<int32_t>(steps);
}

// ---- TKVRHeightField -------------------------------------------------------------------------

TKVRHeightField::TKVRHeightField(TComponent* Owner)
    : TKVRSceneObject(Owner),
      FXSamplingScale(std::make_unique<TKVRSamplingScale>(this)),
      FYSamplingScale(std::make_unique<TKVRSamplingScale>(this)),
      FXUnbounded(std::make_unique<TKVRSamplingScale>(this)),
      FYUnbounded(std::make_unique<TKVRSamplingScale>(this)) {
  IncludeObjectStyle(osDoesTemperWithColorsOrFaceWinding);
}

TKVRHeightField::~TKVRHeightField() = default;

void TKVRHeightField::SetOptions(THeightFieldOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  StructureChanged();
}

void TKVRHeightField::SetColorMode(THeightFieldColorMode Value) {
  if (Value == FColorMode) return;
  FColorMode = Value;
  StructureChanged();
}

void TKVRHeightField::SetOnGetHeight(THeightFieldGetHeightEvent Value) {
  // std::function objects cannot be compared with each other, so setting the same handler again
  // also rebuilds.
  FOnGetHeight = std::move(Value);
  StructureChanged();
}

void TKVRHeightField::SetOnGetHeight2(THeightFieldGetHeight2Event Value) {
  FOnGetHeight2 = std::move(Value);
  StructureChanged();
}

void TKVRHeightField::NotifyChange(TObject* Sender) {
  if (Sender == FXSamplingScale.get() || Sender == FYSamplingScale.get() || Sender == FXUnbounded.get() ||
      Sender == FYUnbounded.get()) {
    StructureChanged();
    return;
  }
  TKVRSceneObject::NotifyChange(Sender);
}

void TKVRHeightField::Assign(const TPersistent* Source) {
  if (const auto* h = dynamic_cast<const TKVRHeightField*>(Source)) {
    FXSamplingScale->Assign(h->FXSamplingScale.get());
    FYSamplingScale->Assign(h->FYSamplingScale.get());
    FXUnbounded->Assign(h->FXUnbounded.get());
    FYUnbounded->Assign(h->FYUnbounded.get());
    FOnGetHeight = h->FOnGetHeight;
    FOptions = h->FOptions;
    FColorMode = h->FColorMode;
  }
  TKVRSceneObject::Assign(Source);
}

void TKVRHeightField::GetHeight(float X, float Y, float& Z, TVector4f& Color, TTexPoint& TexPoint) {
  // Only the texture point gets a start value here. Z and Color arrive as the caller left them,
  // and BuildList passes slots reused from three rows earlier, so a handler should set both.
  TexPoint = {X, Y};
  const bool designing = (ComponentState() & csDesigning) != 0;
  // FOnGetHeight wins when both handlers are set.
  if (FOnGetHeight && !designing) {
    CallHandlerCopy(FOnGetHeight, X, Y, Z, Color, TexPoint);
  } else if (FOnGetHeight2 && !designing) {
    CallHandlerCopy(FOnGetHeight2, this, X, Y, Z, Color, TexPoint);
  } else {
    // A ripple that fades with distance: at the origin r2 is 0 and Z is 1 / 2 = 0.5.
    const float r2 = X * X + Y * Y;
    Z = std::cos(12 * r2) / ((6.28f * r2 + 1) * 2);
    Color = {0.8f, 0.8f, 0.8f, 1};
  }
}

namespace {

struct TSample {
  TVector4f Color;
  float Z;
  TTexPoint TexPoint;
  TAffineVector Normal;
};

}  // namespace

void TKVRHeightField::BuildList(TRenderContextInfo& rci) {
  const TKVRSamplingScale& xs = *FXSamplingScale;
  const TKVRSamplingScale& ys = *FYSamplingScale;
  // Reset before the early returns, so a refused or interrupted drawing reports no triangles.
  FTriangles = 0;
  if (!xs.IsValid() || !ys.IsValid()) return;
  // The values the drawing needs, read now: a handler may free the object.
  const float xBase = xs.StepBase(), xStep = xs.Step(), xMax = xs.Max();
  const float yBase = ys.StepBase(), yStep = ys.Step(), yMax = ys.Max();
  const int32_t xCount = xs.MaxStepCount(), yCount = ys.MaxStepCount();
  if (xCount > HeightFieldMaxSamples || yCount > HeightFieldMaxSamples) return;
  const bool colors = FColorMode != hfcmNone, texCoords = (FOptions & HeightFieldOptionBit(hfoTextureCoordinates)) != 0;
  const bool twoSided = (FOptions & HeightFieldOptionBit(hfoTwoSided)) != 0;
  // The extra slot leaves room for a sample gained by rounding in the repeated addition of xStep;
  // the x loop also stops at perRow.
  const size_t perRow = size_t(xCount) + 1;
  std::vector<TSample> rows[3];
  for (auto& r : rows) r.assign(perRow, TSample{});
  std::vector<float> xs_(perRow, 0.0f);
  float rowY[3] = {0, 0, 0};

  TKVRStateCache& state = *rci.GLStates;
  const bool culled = state.IsEnabled(capCullFace);
  const GLenum frontMode = state.PolygonModeFront(), backMode = state.PolygonModeBack();
  const bool colorMaterial = state.IsEnabled(capColorMaterial);
  const GLenum cmFace = state.ColorMaterialFace(), cmMode = state.ColorMaterialMode();
  if (twoSided) {
    state.Disable(capCullFace);
    const GLenum mode = PolygonModeToGL(Material()->FrontProperties().PolygonMode());
    state.SetPolygonMode(GL_FRONT, mode);
    state.SetPolygonMode(GL_BACK, mode);
  }
  if (colors) {
    // Indexed by THeightFieldColorMode. The 0 for hfcmNone is not used, since colors is false in
    // that mode.
    static constexpr GLenum modes[] = {0, GL_EMISSION, GL_AMBIENT, GL_DIFFUSE, GL_AMBIENT_AND_DIFFUSE};
    state.Enable(capColorMaterial);
    state.SetColorMaterial(GL_FRONT_AND_BACK, modes[FColorMode]);
    state.SetFrontAndBackMaterialColors({0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}, 0);
  }
  // Touches locals and the state cache but no member, so it can still run after a handler has
  // freed the field.
  auto restore = [&] {
    if (twoSided) {
      if (culled) state.Enable(capCullFace);
      state.SetPolygonMode(GL_FRONT, frontMode);
      state.SetPolygonMode(GL_BACK, backMode);
    }
    if (colors) {
      state.SetColorMaterial(cmFace, cmMode);
      if (!colorMaterial) state.Disable(capColorMaterial);
    }
  };

  int32_t samples = 0;
  // Normals of row R from its neighbours in x and in the rows before and after it.
  auto normals = [&](int R, bool HasPrev, bool HasNext) {
    std::vector<TSample>& row = rows[R % 3];
    // Adding 2 modulo 3 steps back one row in the ring. The flags matter because at the first and
    // last row the neighbouring slot holds no adjacent row.
    const std::vector<TSample>& prev = rows[(R + 2) % 3];
    const std::vector<TSample>& next = rows[(R + 1) % 3];
    for (int32_t i = 0; i < samples; ++i) {
      const float z = row[size_t(i)].Z;
      // A fall towards larger x or y counts as positive, so the normal leans downhill: heights 1
      // and 0 at a step of 1 give the first sample dx = 1 and, with dy = 0, the normal (0.707, 0,
      // 0.707).
      float dx = 0, dy = 0;
      if (i > 0) dx += (row[size_t(i) - 1].Z - z) / xStep;
      if (i + 1 < samples) dx += (z - row[size_t(i) + 1].Z) / xStep;
      if (HasPrev) dy += (prev[size_t(i)].Z - z) / yStep;
      if (HasNext) dy += (z - next[size_t(i)].Z) / yStep;
      const float len = std::sqrt(dx * dx + dy * dy + 1);
      row[size_t(i)].Normal = {dx / len, dy / len, 1 / len};
    }
  };
  auto vertex = [&](const TSample& s, float x, float y) {
    GL->glNormal3fv(&s.Normal.X);
    if (colors) GL->glColor4fv(&s.Color.X);
    if (texCoords) GL->glTexCoord2fv(&s.TexPoint.S);
    GL->glVertex3f(x, y, s.Z);
  };
  // The band between the older row R and the newer row R + 1, joined to the bands before and
  // after it through degenerate triangles.
  auto band = [&](int R) {
    const std::vector<TSample>& older = rows[R % 3];
    const std::vector<TSample>& newer = rows[(R + 1) % 3];
    const float yo = rowY[R % 3], yn = rowY[(R + 1) % 3];
    if (samples == 0) return;
    // With two samples a band is n0 n0 o0 n1 o1 o1. The repeated ends make zero-area triangles
    // that hide the jump to the next band, and the even vertex count keeps the winding the same in
    // each band.
    vertex(newer[0], xs_[0], yn);
    for (int32_t i = 0; i < samples; ++i) {
      vertex(newer[size_t(i)], xs_[size_t(i)], yn);
      vertex(older[size_t(i)], xs_[size_t(i)], yo);
    }
    vertex(older[size_t(samples) - 1], xs_[size_t(samples) - 1], yo);
  };

  const TKVRBaseSceneObject::TFreeWatch watch = WatchFree();
  int rowCount = 0;
  GL->glBegin(GL_TRIANGLE_STRIP);
  try {
    // At most the rows the scale holds (a step lost in the coordinates' precision never ends).
    for (float y = yBase; y <= yMax && rowCount <= yCount + 1; y += yStep) {
      std::vector<TSample>& row = rows[rowCount % 3];
      rowY[rowCount % 3] = y;
      int32_t i = 0;
      // x stops before Max while y includes it: 0 to 1 in steps of 0.25 gives four samples per row
      // and five rows.
      for (float x = xBase; x < xMax && size_t(i) < perRow; x += xStep, ++i) {
        xs_[size_t(i)] = x;
        TSample& s = row[size_t(i)];
        GetHeight(x, y, s.Z, s.Color, s.TexPoint);
        if (!watch.OwnerAlive()) {
          // The handler freed the object: the strip ends, nothing of the object is touched.
          GL->glEnd();
          restore();
          return;
        }
      }
      samples = i;
      // Once row 2 is sampled, row 1 has both neighbours and gets its normals; then rows 0 and 1
      // are ready to be drawn as a band.
      if (rowCount >= 1) normals(rowCount - 1, rowCount >= 2, true);
      if (rowCount >= 2) band(rowCount - 2);
      ++rowCount;
    }
  } catch (...) {
    // The strip must be closed first, because GL rejects the state changes in restore between
    // glBegin and glEnd.
    GL->glEnd();
    restore();
    throw;
  }
  // The last row has no successor to trigger its normals and its band, so both are done here.
  if (rowCount >= 1) normals(rowCount - 1, rowCount >= 2, false);
  if (rowCount >= 2) band(rowCount - 2);
  GL->glEnd();
  // Leaves out the degenerate joins: four samples in five rows give 3 * 8 = 24.
  FTriangles = rowCount >= 1 && samples >= 1 ? (samples - 1) * (2 * rowCount - 2) : 0;
  restore();
}

TKVRBaseSceneObject* TKVRHeightField::CreateSameClass() const { return NewIfExactly<TKVRHeightField>(); }

}  // namespace kvr
