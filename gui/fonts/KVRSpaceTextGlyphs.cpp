// The glyphs of display-list fonts: faces matched through fontconfig and read by FreeType, bitmap
// glyphs as glBitmap lists at a pixel height, outline glyphs flattened, tessellated with GLU's
// tessellator and extruded along -z, in em units.
#include "gui/fonts/KVRSpaceTextGlyphs.h"

#include <fontconfig/fontconfig.h>
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

#include "render/gl/KVROpenGL.h"

namespace kvr {

namespace {

// FreeType is started on the first call and stays loaded, so closing a face later still finds its
// library. A failed start is kept as null, and later calls return that null without trying again.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return library;
}

}  // namespace

// This body runs before the members are destroyed, so Bytes still exist while FreeType closes a
// face that reads from them.
TKVRFontFace::~TKVRFontFace() {
  if (Face) FT_Done_Face(Face);
}

bool TKVRFontFace::SetPixelHeight(int h) {
  h = std::clamp(h, 1, KVRMaxGlyphPixelHeight);
  // PixelHeight starts at 0 and h is at least 1 here, so the first call does reach FreeType. The
  // shortcut holds as long as the size of Face is changed through this method alone.
  if (h == PixelHeight) return true;
  if (FT_Set_Pixel_Sizes(Face, 0, FT_UInt(h)) != 0) return false;
  PixelHeight = h;
  return true;
}

std::shared_ptr<TKVRFontFace> OpenFontFace(const std::string& family, uint8_t style) {
  FT_Library library = Library();
  if (!library || !FcInit()) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, (style & 1) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, (style & 2) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Fontconfig requires both substitutions before a match. The match is the nearest font, so an
  // unknown family usually gives a substitute face rather than null.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  std::shared_ptr<TKVRFontFace> face;
  // The file name belongs to the match pattern, so the face must be opened before that pattern is
  // destroyed. The index picks one face out of a collection file and stays 0 when the pattern has
  // none.
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    auto f = std::make_shared<TKVRFontFace>();
    if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &f->Face) == 0) face = f;
    else f->Face = nullptr;
  }
  FcPatternDestroy(match);
  return face;
}

std::shared_ptr<TKVRFontFace> OpenFontFaceFromMemory(std::string bytes) {
  FT_Library library = Library();
  if (!library) return nullptr;
  auto f = std::make_shared<TKVRFontFace>();
  // FreeType reads a memory face from the caller's buffer without copying it. The bytes therefore
  // move into the face object first, and must not be changed while Face is open.
  f->Bytes = std::move(bytes);
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(f->Bytes.data()), FT_Long(f->Bytes.size()), 0,
                         &f->Face) != 0) {
    f->Face = nullptr;
    return nullptr;
  }
  return f;
}

bool RegisterFontFile(const std::string& fileName) {
  if (!FcInit()) return false;
  // The null configuration is the current one, which OpenFontFace also searches, so a file has to
  // be registered before its family is asked for.
  return FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(fileName.c_str())) == FcTrue;
}

// Loads the glyph without rendering it, with the same monochrome hinting target as
// RenderMonoGlyph. The box comes from the glyph metrics here, and from the bitmap's size there.
bool ReadBitmapGlyphMetrics(TKVRFontFace& face, int pixelHeight, uint32_t code, TKVRGlyphMetrics& metrics) {
  if (!face.SetPixelHeight(pixelHeight)) return false;
  if (FT_Load_Char(face.Face, code, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) return false;
  const FT_Glyph_Metrics& m = face.Face->glyph->metrics;
  // FreeType gives these values in 1/64 pixel: an advance of 640 becomes 10 pixels.
  metrics.BlackBoxX = float(m.width) / 64;
  metrics.BlackBoxY = float(m.height) / 64;
  metrics.OriginX = float(m.horiBearingX) / 64;
  metrics.OriginY = float(m.horiBearingY) / 64;
  metrics.CellIncX = float(face.Face->glyph->advance.x) / 64;
  metrics.CellIncY = 0;
  return true;
}

bool RenderMonoGlyph(TKVRFontFace& face, int pixelHeight, uint32_t code, TKVRMonoGlyph& glyph,
                     TKVRGlyphMetrics& metrics) {
  if (!face.SetPixelHeight(pixelHeight)) return false;
  if (FT_Load_Char(face.Face, code, FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO) != 0) return false;
  const FT_GlyphSlot slot = face.Face->glyph;
  const FT_Bitmap& b = slot->bitmap;
  // A blank such as a space has no rows and passes this check: it ends with empty Bits and a valid
  // advance.
  if (b.rows > 0 && (b.pixel_mode != FT_PIXEL_MODE_MONO || !b.buffer)) return false;
  // glBitmap reads rows from the bottom up, each row whole bytes, most significant bit first.
  const size_t rowBytes = (size_t(b.width) + 7) / 8;
  // The pitch may include padding, so a source row can be longer than the bytes copied from it. A
  // glyph 10 pixels wide needs (10 + 7) / 8 = 2 bytes per row.
  if (rowBytes > size_t(std::abs(b.pitch)) && b.rows > 0) return false;
  glyph.Width = int(b.width);
  glyph.Rows = int(b.rows);
  glyph.Bits.assign(rowBytes * b.rows, 0);
  for (unsigned r = 0; r < b.rows; ++r) {
    const uint8_t* src = b.buffer + ptrdiff_t(r) * b.pitch;
    // Row r lands in row Rows - 1 - r: of 3 rows, the first goes to offset 2 * rowBytes.
    std::copy(src, src + rowBytes, glyph.Bits.begin() + ptrdiff_t(rowBytes * (b.rows - 1 - r)));
  }
  glyph.XOrig = float(-slot->bitmap_left);
  // The origin is measured from the bitmap's lower left corner. With 12 rows and a top 10 pixels
  // above the baseline, YOrig is 2 and the bitmap starts 2 pixels below the baseline.
  glyph.YOrig = float(int(b.rows) - slot->bitmap_top);
  metrics.BlackBoxX = float(b.width);
  metrics.BlackBoxY = float(b.rows);
  metrics.OriginX = float(slot->bitmap_left);
  metrics.OriginY = float(slot->bitmap_top);
  metrics.CellIncX = float(slot->advance.x) / 64;
  metrics.CellIncY = 0;
  return true;
}

bool BuildBitmapGlyph(TKVRFontFace& face, int pixelHeight, uint32_t code, uint32_t list, TKVRGlyphMetrics& metrics) {
  TKVRMonoGlyph g;
  if (!RenderMonoGlyph(face, pixelHeight, code, g, metrics)) return false;
  GLint alignment = 4;
  GL->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  // The rows are packed without padding. An alignment of 4 would make GL read a 2-byte row as 4
  // bytes and shear the glyph, so the caller's value is saved and put back afterwards.
  GL->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GL->glNewList(list, GL_COMPILE);
  // GL copies the bits while compiling, so g may go when the function returns. An empty glyph
  // passes null and merely moves the raster position by the advance.
  GL->glBitmap(g.Width, g.Rows, g.XOrig, g.YOrig, metrics.CellIncX, 0, g.Bits.empty() ? nullptr : g.Bits.data());
  GL->glEndList();
  GL->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  return true;
}

namespace {

using TPoint = TKVROutlinePoint;
using TContour = TKVROutlineContour;

// The outline as closed polylines in em units: curves split until each piece lies within the
// deviation of its chord.
struct TFlattener {
  std::vector<TContour> Contours;
  double Scale = 1;
  double Deviation = 0.01;
  TPoint Last{};
  TPoint At(const FT_Vector* v) const { return {double(v->x) * Scale, double(v->y) * Scale}; }
  void Add(const TPoint& p) {
    if (Contours.empty()) Contours.emplace_back();
    Contours.back().push_back(p);
    Last = p;
  }
  // Cutting a curve into n equal parameter steps divides its distance from the chord by n squared,
  // hence the root. A bend of 0.05 with a deviation of 0.01 gives sqrt(5) = 2.24, so 3 pieces. The
  // limit of 64 wins over a very small deviation.
  int Pieces(double bend) const {
    const int n = int(std::ceil(std::sqrt(bend / Deviation)));
    return std::clamp(n, 1, 64);
  }
  static int MoveTo(const FT_Vector* to, void* user) {
    auto* f = static_cast<TFlattener*>(user);
    f->Contours.emplace_back();
    f->Add(f->At(to));
    return 0;
  }
  static int LineTo(const FT_Vector* to, void* user) {
    auto* f = static_cast<TFlattener*>(user);
    f->Add(f->At(to));
    return 0;
  }
  static int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* f = static_cast<TFlattener*>(user);
    // The start point is copied because Add overwrites Last during the loop below.
    const TPoint p0 = f->Last, p1 = f->At(control), p2 = f->At(to);
    // This is the exact largest distance between a quadratic curve and its chord.
    const double bend = std::hypot(p0[0] - 2 * p1[0] + p2[0], p0[1] - 2 * p1[1] + p2[1]) / 4;
    const int n = f->Pieces(bend);
    // Point 0 is already in the contour, so i starts at 1. At i = n, u is 0 and the sum is exactly
    // the end point, which lets FlattenGlyphOutline compare closing points with ==.
    for (int i = 1; i <= n; ++i) {
      const double t = double(i) / n, u = 1 - t;
      f->Add({u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0], u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]});
    }
    return 0;
  }
  static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* f = static_cast<TFlattener*>(user);
    const TPoint p0 = f->Last, p1 = f->At(c1), p2 = f->At(c2), p3 = f->At(to);
    // For a cubic this is an upper bound, 3 * 2 / 8 times the larger second difference, so the
    // pieces may be finer than needed.
    const double bend = 0.75 * std::max(std::hypot(p0[0] - 2 * p1[0] + p2[0], p0[1] - 2 * p1[1] + p2[1]),
                                        std::hypot(p1[0] - 2 * p2[0] + p3[0], p1[1] - 2 * p2[1] + p3[1]));
    const int n = f->Pieces(bend);
    for (int i = 1; i <= n; ++i) {
      const double t = double(i) / n, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      f->Add({a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]});
    }
    return 0;
  }
};

// The tessellator's output goes straight into the list being compiled; vertices it makes where
// contours cross live as long as the polygon.
struct TTessOutput {
  std::deque<std::array<double, 3>> Made;
  static void APIENTRY Begin(GLenum mode) { GL->glBegin(mode); }
  static void APIENTRY End() { GL->glEnd(); }
  static void APIENTRY Vertex(void* data) {
    const double* v = static_cast<const double*>(data);
    GL->glVertex3f(float(v[0]), float(v[1]), float(v[2]));
  }
  static void APIENTRY Combine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* self) {
    auto* t = static_cast<TTessOutput*>(self);
    // GLU keeps this pointer until the polygon ends. A deque leaves its elements in place when it
    // grows at the end, whereas a vector could move them.
    t->Made.push_back({coords[0], coords[1], coords[2]});
    *out = t->Made.back().data();
  }
  static void APIENTRY Error(GLenum) {}
};

// Needs a list being compiled and the callbacks set by BuildOutlineGlyph. The normal also tells
// GLU which side faces the viewer, so the back face, with -1, comes out wound the other way.
void TessellateFace(GLUtesselator* tess, const std::vector<TContour>& contours, double z, double normalZ) {
  std::deque<std::array<double, 3>> points;
  TTessOutput output;
  GL->glNormal3f(0, 0, float(normalZ));
  GL->gluTessNormal(tess, 0, 0, normalZ);
  GL->gluTessBeginPolygon(tess, &output);
  for (const TContour& c : contours) {
    if (c.size() < 3) continue;
    GL->gluTessBeginContour(tess);
    for (const TPoint& p : c) {
      points.push_back({p[0], p[1], z});
      // The second pointer is handed back to the Vertex callback, possibly as late as
      // gluTessEndPolygon, so points must keep its elements in place until then.
      GL->gluTessVertex(tess, points.back().data(), points.back().data());
    }
    GL->gluTessEndContour(tess);
  }
  GL->gluTessEndPolygon(tess);
}

void ExtrudeSides(const std::vector<TContour>& contours, float depth) {
  GL->glBegin(GL_QUADS);
  for (const TContour& c : contours) {
    for (size_t i = 0; i < c.size(); ++i) {
      const TPoint& a = c[i];
      // The modulo closes the contour: with 4 points, the last quad joins point 3 to point 0.
      const TPoint& b = c[(i + 1) % c.size()];
      GL->glNormal3f(float(b[1] - a[1]), float(a[0] - b[0]), 0);
      GL->glVertex3f(float(a[0]), float(a[1]), 0);
      GL->glVertex3f(float(a[0]), float(a[1]), -depth);
      GL->glVertex3f(float(b[0]), float(b[1]), -depth);
      GL->glVertex3f(float(b[0]), float(b[1]), 0);
    }
  }
  GL->glEnd();
}

}  // namespace

bool FlattenGlyphOutline(TKVRFontFace& face, uint32_t code, float deviation, std::vector<TKVROutlineContour>& contours,
                         TKVRGlyphMetrics& metrics) {
  contours.clear();
  if (!FT_IS_SCALABLE(face.Face) || face.Face->units_per_EM == 0) return false;
  // Unscaled loading gives font units and does not depend on the pixel height set on the face.
  // With 2048 units per em, an advance of 1024 becomes 0.5.
  if (FT_Load_Char(face.Face, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return false;
  const FT_GlyphSlot slot = face.Face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  TFlattener flat;
  flat.Scale = 1.0 / face.Face->units_per_EM;
  if (deviation > 0) flat.Deviation = deviation;
  FT_Outline_Funcs funcs{};
  funcs.move_to = &TFlattener::MoveTo;
  funcs.line_to = &TFlattener::LineTo;
  funcs.conic_to = &TFlattener::ConicTo;
  funcs.cubic_to = &TFlattener::CubicTo;
  if (FT_Outline_Decompose(&slot->outline, &funcs, &flat) != 0) return false;
  // A closing point equal to the first adds nothing.
  for (TContour& c : flat.Contours) {
    // ExtrudeSides closes contours itself, so a repeated first point would add a wall of zero
    // width with a zero normal.
    if (c.size() > 1 && c.front() == c.back()) c.pop_back();
  }
  const double s = flat.Scale;
  const FT_Glyph_Metrics& m = slot->metrics;
  metrics.BlackBoxX = float(double(m.width) * s);
  metrics.BlackBoxY = float(double(m.height) * s);
  metrics.OriginX = float(double(m.horiBearingX) * s);
  metrics.OriginY = float(double(m.horiBearingY) * s);
  metrics.CellIncX = float(double(slot->advance.x) * s);
  metrics.CellIncY = 0;
  contours = std::move(flat.Contours);
  return true;
}

bool BuildOutlineGlyph(TKVRFontFace& face, uint32_t code, uint32_t list, float deviation, float extrusion,
                       TKVRGlyphMetrics& metrics) {
  std::vector<TKVROutlineContour> contours;
  // The outline and the tessellator are obtained before glNewList, so a failure leaves the list as
  // it was. The metrics may already be filled when the tessellator cannot be made.
  if (!FlattenGlyphOutline(face, code, deviation, contours, metrics)) return false;
  GLUtesselator* tess = GL->gluNewTess ? GL->gluNewTess() : nullptr;
  if (!tess) return false;
  GL->gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  GL->gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(&TTessOutput::Begin));
  GL->gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(&TTessOutput::End));
  GL->gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<_GLUfuncptr>(&TTessOutput::Vertex));
  // The _DATA form passes the polygon's data pointer, which is the TTessOutput that stores the new
  // vertices.
  GL->gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&TTessOutput::Combine));
  GL->gluTessCallback(tess, GLU_TESS_ERROR, reinterpret_cast<_GLUfuncptr>(&TTessOutput::Error));
  GL->glNewList(list, GL_COMPILE);
  TessellateFace(tess, contours, 0, 1);
  if (extrusion != 0) {
    TessellateFace(tess, contours, -double(extrusion), -1);
    ExtrudeSides(contours, extrusion);
  }
  // The move is compiled into the list, so calling the lists of a text in turn places each glyph
  // after the one before. The caller has to save and restore the matrix.
  GL->glTranslatef(metrics.CellIncX, 0, 0);
  GL->glEndList();
  GL->gluDeleteTess(tess);
  return true;
}

}  // namespace kvr
