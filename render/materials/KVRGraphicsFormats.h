#pragma once
// Graphics (decoded pictures) and the registry that maps file extensions to graphic classes, so that
// picture images load any registered picture file through the file layer. A graphic holds its pixels
// as an RGBA buffer with row 0 at the bottom of the picture.
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "render/gl/KVRGraphics.h"

namespace kvr {

// Raised for a picture file that cannot be decoded.
class EInvalidGraphic : public Exception {
public:
  using Exception::Exception;
};

class TKVRGraphic;

// A graphic class: its name and how to make one.
struct TKVRGraphicClass {
  const char* Name;
  std::unique_ptr<TKVRGraphic> (*Create)();
};

class TKVRGraphic {
public:
  virtual ~TKVRGraphic() = default;
  virtual const TKVRGraphicClass& Class() const = 0;
  // Replaces the pixels by the picture read from the stream; raises EInvalidGraphic for a malformed
  // file (the graphic is then empty).
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) const = 0;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Empty() const { return FWidth < 1 || FHeight < 1; }
  // Pixel (x, y), y counted from the bottom row: R, G, B, A.
  uint8_t* Pixel(int32_t x, int32_t y) { return &FPixels[(static_cast<size_t>(y) * FWidth + x) * 4]; }
  const uint8_t* Pixel(int32_t x, int32_t y) const {
    return &FPixels[(static_cast<size_t>(y) * FWidth + x) * 4];
  }
  void SetSize(int32_t width, int32_t height);
  void CopyFrom(const TKVRGraphic& other) {
    FWidth = other.FWidth;
    FHeight = other.FHeight;
    FPixels = other.FPixels;
  }
  void Clear() { SetSize(0, 0); }
  // Into a pixel buffer: rows keep their place (row 0 bottom), or with the buffer's
  // KeepSourceRowOrder the top row goes to row 0. A width that is not a multiple of 4 is stretched
  // (nearest column) to the next multiple of 4, the buffer's row length.
  void AssignTo(TKVRBitmap32& bitmap) const;
  // From a pixel buffer (its full width), row 0 bottom.
  void AssignFrom(const TKVRBitmap32& bitmap);

protected:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::vector<uint8_t> FPixels;
};

// Windows bitmaps: 8-bit paletted, 24-bit and 32-bit uncompressed files are read; files are written
// as 24-bit. A load reads the bitmap's own bytes only, so bitmaps may follow each other in a stream.
class TKVRBMPGraphic : public TKVRGraphic {
public:
  static const TKVRGraphicClass ClassInfo;
  const TKVRGraphicClass& Class() const override { return ClassInfo; }
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
};

// JPEG images, decoded and encoded by libjpeg.
class TKVRJPEGGraphic : public TKVRGraphic {
public:
  static const TKVRGraphicClass ClassInfo;
  const TKVRGraphicClass& Class() const override { return ClassInfo; }
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  int Quality = 90;
};

// Windows icons, read and written through the platform's image codecs; the first picture of an
// icon file is read. Cursor files (".cur", the same form with type 2) are read too: their first
// entry holds the hot spot in place of the planes and bit count.
class TKVRICOGraphic : public TKVRGraphic {
public:
  static const TKVRGraphicClass ClassInfo;
  const TKVRGraphicClass& Class() const override { return ClassInfo; }
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  // Set by the last load: a cursor file, and its hot spot (0, 0 for an icon).
  bool IsCursor = false;
  int32_t HotSpotX = 0, HotSpotY = 0;
};

// Adds a format (extension without the dot); a later registration of an extension wins.
void RegisterFileFormat(const std::string& extension, const std::string& description,
                        const TKVRGraphicClass* graphicClass);
// Removes every format of the class.
void UnregisterGraphicClass(const TKVRGraphicClass* graphicClass);
// From the last registered format to the first, the first whose extension equals the given one
// without regard to case; null when none.
const TKVRGraphicClass* FindGraphicClassByExtension(const std::string& extension);
const TKVRGraphicClass* FindGraphicClassByFileName(const std::string& fileName);
// The registered class of that class name (exact compare); null when none.
const TKVRGraphicClass* FindGraphicClassByName(const std::string& name);

// Loads the graphic from the stream, or without one from the file through the file layer; false for
// no graphic or a file that cannot be opened.
bool LoadGraphic(const std::string& fileName, TKVRGraphic* graphic, TStream* stream = nullptr);
// A new graphic of the class registered for the file's extension, loaded; null for an unregistered
// extension or a file that cannot be opened.
std::unique_ptr<TKVRGraphic> LoadPicture(const std::string& fileName, TStream* stream = nullptr);

}  // namespace kvr
