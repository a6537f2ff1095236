// The bitmap natives and the statistics picture of the map generator. A script bitmap keeps a
// pixel format, a size and 32-bit pixels (blue, green, red, alpha in memory, rows from the top):
// 32-bit bitmaps keep all four bytes, the other formats hold the colour their canvas can show
// (5-5-5, 5-6-5, or the nearest colour of fixed 256-, 16- and 2-colour palettes) and a zero fourth
// byte. The class decides the file format: plain bitmaps read and write BMP files, Targa images
// TGA files.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlMath.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/TGA.h"
#include "script/api/XDScriptMisc.h"
#include "script/api/XDScriptMiscUnits.h"
#include "script/compiler/DSUnit.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

class TXScriptBitmap : public TXScriptObject {
public:
  static constexpr int32_t MaxSide = 16384;

  explicit TXScriptBitmap(bool ATarga) : FTarga(ATarga) {}
  const char* ClassName() const override { return FTarga ? "TTGAImage" : "TBitmap"; }
  bool Targa() const { return FTarga; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  TKVRPixelFormat Format() const { return FFormat; }
  // The pixel's four bytes (blue, green, red, alpha); (x, y) must lie inside.
  uint8_t* Pixel(int32_t x, int32_t y) { return &FPixels[(size_t(y) * FWidth + x) * 4]; }
  bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < FWidth && y < FHeight; }
  // Keeps the pixels of the common area; new pixels are black.
  void SetSize(int32_t w, int32_t h) {
    std::vector<uint8_t> p(size_t(w) * h * 4, 0);
    for (int32_t y = 0; y < std::min(h, FHeight); ++y)
      std::copy_n(&FPixels[size_t(y) * FWidth * 4], size_t(std::min(w, FWidth)) * 4, &p[size_t(y) * w * 4]);
    FPixels.swap(p);
    FWidth = w;
    FHeight = h;
  }
  // A new format shows the pixels as its canvas can.
  void SetFormat(TKVRPixelFormat f) {
    FFormat = f;
    if (f == pf32bit) return;
    for (size_t i = 0; i < FPixels.size(); i += 4) StoreCanvasColour(&FPixels[i], FPixels[i + 2], FPixels[i + 1], FPixels[i]);
  }
  // An RGB colour through the canvas of the format.
  void StoreCanvasColour(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) const;

  // From and to a picture (RGBA, rows from the bottom).
  void FromGraphic(const TKVRGraphic& g, TKVRPixelFormat f) {
    FFormat = f;
    FWidth = g.Width();
    FHeight = g.Height();
    FPixels.assign(size_t(FWidth) * FHeight * 4, 0);
    for (int32_t y = 0; y < FHeight; ++y)
      for (int32_t x = 0; x < FWidth; ++x) {
        const uint8_t* s = g.Pixel(x, FHeight - 1 - y);
        uint8_t* d = Pixel(x, y);
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = f == pf32bit ? s[3] : 0;
      }
  }
  void ToGraphic(TKVRGraphic& g) {
    g.SetSize(FWidth, FHeight);
    for (int32_t y = 0; y < FHeight; ++y)
      for (int32_t x = 0; x < FWidth; ++x) {
        const uint8_t* s = Pixel(x, y);
        uint8_t* d = g.Pixel(x, FHeight - 1 - y);
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
      }
  }

private:
  bool FTarga;
  TKVRPixelFormat FFormat = pfDevice;
  int32_t FWidth = 0, FHeight = 0;
  std::vector<uint8_t> FPixels;
};

namespace {

using TRGB = std::array<uint8_t, 3>;

const std::vector<TRGB>& Palette16() {
  static const std::vector<TRGB> p = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                      {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                      {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                      {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  return p;
}
// The 16 colours, a 6 x 6 x 6 colour cube and 24 greys.
const std::vector<TRGB>& Palette256() {
  static const std::vector<TRGB> p = [] {
    std::vector<TRGB> v = Palette16();
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) v.push_back({uint8_t(51 * r), uint8_t(51 * g), uint8_t(51 * b)});
    for (int i = 0; i < 24; ++i) v.push_back({uint8_t(8 + 10 * i), uint8_t(8 + 10 * i), uint8_t(8 + 10 * i)});
    return v;
  }();
  return p;
}
const std::vector<TRGB>& Palette2() {
  static const std::vector<TRGB> p = {{0, 0, 0}, {255, 255, 255}};
  return p;
}
TRGB Nearest(const std::vector<TRGB>& pal, uint8_t r, uint8_t g, uint8_t b) {
  TRGB best = pal[0];
  int bestD = INT32_MAX;
  for (const TRGB& c : pal) {
    const int dr = c[0] - r, dg = c[1] - g, db = c[2] - b, d = dr * dr + dg * dg + db * db;
    if (d < bestD) bestD = d, best = c;
  }
  return best;
}

}  // namespace

void TXScriptBitmap::StoreCanvasColour(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) const {
  TRGB c{r, g, b};
  switch (FFormat) {
    case pf1bit: c = Nearest(Palette2(), r, g, b); break;
    case pf4bit: c = Nearest(Palette16(), r, g, b); break;
    case pf8bit: c = Nearest(Palette256(), r, g, b); break;
    case pf15bit: c = {uint8_t(r & 0xF8), uint8_t(g & 0xF8), uint8_t(b & 0xF8)}; break;
    case pf16bit: c = {uint8_t(r & 0xF8), uint8_t(g & 0xFC), uint8_t(b & 0xF8)}; break;
    default: break;
  }
  p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0;
}

namespace {

std::mutex GBitmapLock;  // one bitmap native at a time: a bitmap is never freed under another's use

TXScriptBitmap* BitmapOf(int32_t h) { return TXScriptHandleTable::Instance().Resolve<TXScriptBitmap>(h); }

int32_t NewBitmap(bool ATarga) {
  std::lock_guard<std::mutex> g(GBitmapLock);
  auto* b = new TXScriptBitmap(ATarga);
  const int32_t h = b->ScriptHandle();
  if (h == 0) delete b;
  return h;
}
int32_t CreateBitmap() { return NewBitmap(false); }
int32_t CreateBitmapTGA() { return NewBitmap(true); }
void FreeBitmap(int32_t bitmap) {
  std::lock_guard<std::mutex> g(GBitmapLock);
  delete BitmapOf(bitmap);
}

// The pixel format a BMP file declares (bits per pixel at offset 28).
TKVRPixelFormat BMPFileFormat(std::string_view bytes) {
  if (bytes.size() < 30) return pf24bit;
  const int bits = uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8;
  return bits == 8 ? pf8bit : bits == 32 ? pf32bit : pf24bit;
}

void LoadBitmap(int32_t bitmap, std::string filename) {
  std::lock_guard<std::mutex> g(GBitmapLock);
  TXScriptBitmap* b = BitmapOf(bitmap);
  std::string path;
  if (!b || !ConfineScriptDiskName(filename, path)) return;
  try {
    std::unique_ptr<TStream> file = OpenDiskFileStream(path, fmFileLoad);
    TMemoryStream bytes;
    bytes.CopyFrom(*file, 0);
    bytes.SetPosition(0);
    if (b->Targa()) {
      TTGAImage tga;
      tga.LoadFromStream(bytes);
      b->FromGraphic(tga, tga.PixelFormat);
    } else {
      TKVRBMPGraphic bmp;
      bmp.LoadFromStream(bytes);
      b->FromGraphic(bmp, BMPFileFormat(bytes.View()));
    }
  } catch (const std::exception& e) {
    DebugLogError("LoadBitmap: " + filename + ": " + e.what());
  }
}

void SaveBitmapTo(TXScriptBitmap& b, const std::string& AResolved) {
  if (b.Targa()) {
    TTGAImage tga;
    tga.PixelFormat = b.Format();
    b.ToGraphic(tga);
    TMemoryStream bytes;
    tga.SaveToStream(bytes);  // refuses formats it cannot write before anything is saved
    SaveFile(AResolved, [&](TStream& s) { s.WriteBuffer(bytes.Memory(), bytes.Size()); });
  } else {
    TKVRBMPGraphic bmp;
    b.ToGraphic(bmp);
    SaveFile(AResolved, [&](TStream& s) { bmp.SaveToStream(s); });
  }
}

void SaveBitmap(int32_t bitmap, std::string filename) {
  std::lock_guard<std::mutex> g(GBitmapLock);
  TXScriptBitmap* b = BitmapOf(bitmap);
  std::string name;
  if (!b || !ConfineScriptFileName(filename, name)) return;
  try {
    SaveBitmapTo(*b, name);
  } catch (const std::exception& e) {
    DebugLogError("SaveBitmap: " + filename + ": " + e.what());
  }
}

void SetBitmapSize(int32_t bitmap, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> g(GBitmapLock);
  TXScriptBitmap* b = BitmapOf(bitmap);
  if (!b || width < 0 || height < 0 || width > TXScriptBitmap::MaxSide || height > TXScriptBitmap::MaxSide) return;
  b->SetSize(width, height);
}
void GetBitmapSize(int32_t bitmap, TKVRVar<int32_t> width, TKVRVar<int32_t> height) {
  std::lock_guard<std::mutex> g(GBitmapLock);
  if (TXScriptBitmap* b = BitmapOf(bitmap)) {
    width.Set(b->Width());
    height.Set(b->Height());
  }
}
void SetBitmapFormat(int32_t bitmap, int32_t numbit) {
  std::lock_guard<std::mutex> g(GBitmapLock);
  TXScriptBitmap* b = BitmapOf(bitmap);
  if (!b) return;
  switch (numbit) {
    case 1: b->SetFormat(pf1bit); break;
    case 4: b->SetFormat(pf4bit); break;
    case 8: b->SetFormat(pf8bit); break;
    case 15: b->SetFormat(pf15bit); break;
    case 16: b->SetFormat(pf16bit); break;
    case 24: b->SetFormat(pf24bit); break;
    case 32: b->SetFormat(pf32bit); break;
    default: break;
  }
}
int32_t GetBitmapFormat(int32_t bitmap) {
  std::lock_guard<std::mutex> g(GBitmapLock);
  TXScriptBitmap* b = BitmapOf(bitmap);
  return b ? PixelFormatBits(b->Format()) : 0;
}
// Components times 255, rounded; values outside 0..1 are not limited (the byte keeps the low bits).
uint8_t ComponentByte(float v) { return uint8_t(RoundInt(static_cast<long double>(v) * 255) & 0xFF); }
void SetBitmapPixel(int32_t bitmap, int32_t x, int32_t y, float r, float g, float b, float a) {
  std::lock_guard<std::mutex> lock(GBitmapLock);
  TXScriptBitmap* bm = BitmapOf(bitmap);
  if (!bm || !bm->Inside(x, y)) return;
  uint8_t* p = bm->Pixel(x, y);
  if (bm->Format() == pf32bit) {
    p[0] = ComponentByte(b), p[1] = ComponentByte(g), p[2] = ComponentByte(r), p[3] = ComponentByte(a);
  } else {
    bm->StoreCanvasColour(p, ComponentByte(r), ComponentByte(g), ComponentByte(b));
  }
}
void GetBitmapPixel(int32_t bitmap, int32_t x, int32_t y, TKVRVar<float> r, TKVRVar<float> g, TKVRVar<float> b,
                    TKVRVar<float> a) {
  std::lock_guard<std::mutex> lock(GBitmapLock);
  TXScriptBitmap* bm = BitmapOf(bitmap);
  if (!bm || !bm->Inside(x, y)) return;
  const uint8_t* p = bm->Pixel(x, y);
  r.Set(float(p[2] / 255.0L));
  g.Set(float(p[1] / 255.0L));
  b.Set(float(p[0] / 255.0L));
  a.Set(float(p[3] / 255.0L));
}

// ---- the map generator's statistics picture ------------------------------------------------------

// The file: width and height, then per column and row a climatic zone index and a local preset
// index (32-bit integers each). Sizes are checked against the bitmap bound and the bytes the file
// holds before anything is made.
void SavePresetStatsToBMP(std::string amapfilename, std::string abmpfilename) {
  std::string mapName, bmpName;
  if (!ConfineScriptFileName(amapfilename, mapName) || !FileStreamExists(mapName)) return;
  std::unique_ptr<TStream> file = CreateFileStream(mapName, fmFileLoad);
  if (!file) return;
  TKVRBoundedReader in(*file);
  const int32_t w = in.I32(), h = in.I32();
  if (in.Failed() || w < 0 || h < 0 || w > TXScriptBitmap::MaxSide || h > TXScriptBitmap::MaxSide ||
      !in.Need(int64_t(w) * h, 8)) {
    DebugLogError("SavePresetStatsToBMP: damaged statistics file: " + amapfilename);
    return;
  }
  if (!ConfineScriptFileName(abmpfilename, bmpName)) return;
  TXScriptBitmap bm(false);
  bm.SetSize(w, h);
  const auto colour = ScriptMiscHost().PresetColor;
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) {
      const int32_t zone = in.I32(), preset = in.I32();
      int32_t c = 0;
      if (zone < 0 || preset < 0 || !colour || !colour(zone, preset, c)) c = 0;
      bm.StoreCanvasColour(bm.Pixel(x, y), RedOfColor(c), GreenOfColor(c), BlueOfColor(c));
    }
  try {
    SaveBitmapTo(bm, bmpName);
  } catch (const std::exception& e) {
    DebugLogError("SavePresetStatsToBMP: " + abmpfilename + ": " + e.what());
  }
}

}  // namespace

void RegisterScriptMiscPresetStats(TDSUnit& u) {
  RegisterReusedNative<&SavePresetStatsToBMP>(u, "procedure SavePresetStatsToBMP(const amapfilename, abmpfilename: String)");
}

void RegisterScriptMiscBitmaps(TDSUnit& u) {
  RegisterReusedNative<&CreateBitmap>(u, "function CreateBitmap: Integer");
  RegisterReusedNative<&CreateBitmapTGA>(u, "function CreateBitmapTGA: Integer");
  RegisterReusedNative<&FreeBitmap>(u, "procedure FreeBitmap(const bitmap: Integer)");
  RegisterReusedNative<&LoadBitmap>(u, "procedure LoadBitmap(const bitmap: Integer; const filename: String)");
  RegisterReusedNative<&SaveBitmap>(u, "procedure SaveBitmap(const bitmap: Integer; const filename: String)");
  RegisterReusedNative<&SetBitmapSize>(u, "procedure SetBitmapSize(const bitmap, width, height: Integer)");
  RegisterReusedNative<&GetBitmapSize>(u, "procedure GetBitmapSize(const bitmap: Integer; var width, height: Integer)");
  RegisterReusedNative<&SetBitmapFormat>(u, "procedure SetBitmapFormat(const bitmap, numbit: Integer)");
  RegisterReusedNative<&GetBitmapFormat>(u, "function GetBitmapFormat(const bitmap: Integer): Integer");
  RegisterReusedNative<&SetBitmapPixel>(u, "procedure SetBitmapPixel(const bitmap, x, y: Integer; const r, g, b, a: Float)");
  RegisterReusedNative<&GetBitmapPixel>(u, "procedure GetBitmapPixel(const bitmap, x, y: Integer; var r, g, b, a: Float)");
}

}  // namespace kvr
