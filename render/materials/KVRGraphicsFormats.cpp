#include "render/materials/KVRGraphicsFormats.h"

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"
#include "core/rtl/RtlStrings.h"
#include "platform/KVRImageReader.h"
#include "render/materials/TGA.h"

namespace kvr {

// ---- Graphic ---------------------------------------------------------------------------------------

void TKVRGraphic::SetSize(int32_t width, int32_t height) {
  FWidth = std::max(0, width);
  FHeight = std::max(0, height);
  FPixels.assign(static_cast<size_t>(FWidth) * FHeight * 4, 0);
}

void TKVRGraphic::AssignTo(TKVRBitmap32& bitmap) const {
  bitmap.SetWidth(FWidth);
  bitmap.SetHeight(FHeight);
  if (Empty()) return;
  const int32_t w = bitmap.Width();
  for (int32_t y = 0; y < FHeight; ++y) {
    const int32_t row = bitmap.KeepSourceRowOrder ? FHeight - 1 - y : y;
    uint8_t* out = bitmap.ScanLine(row);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * FWidth / w);
      std::memcpy(out + x * 4, Pixel(sx, y), 4);
    }
  }
}

void TKVRGraphic::AssignFrom(const TKVRBitmap32& bitmap) {
  SetSize(bitmap.Width(), bitmap.Height());
  if (!FPixels.empty()) std::memcpy(FPixels.data(), bitmap.Data(), FPixels.size());
}

// ---- BMP -------------------------------------------------------------------------------------------

namespace {

// The rest of the stream from its position.
std::vector<uint8_t> ReadRest(TStream& stream) {
  const int64_t n = std::max<int64_t>(0, stream.Size() - stream.Position());
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  if (n > 0) bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), n)));
  return bytes;
}

// Pictures above this many pixels a side are refused as malformed.
constexpr int32_t KMaxPictureSide = 32768;
// Compressed pictures above this many pixels (64 megapixels) are refused before anything is
// allocated for them: a few bytes of header can declare any size.
constexpr uint64_t KMaxPicturePixels = uint64_t(64) << 20;

}  // namespace

static std::unique_ptr<TKVRGraphic> NewBMP() { return std::make_unique<TKVRBMPGraphic>(); }
static std::unique_ptr<TKVRGraphic> NewJPEG() { return std::make_unique<TKVRJPEGGraphic>(); }
static std::unique_ptr<TKVRGraphic> NewICO() { return std::make_unique<TKVRICOGraphic>(); }
const TKVRGraphicClass TKVRBMPGraphic::ClassInfo = {"TKVRBMPGraphic", &NewBMP};
const TKVRGraphicClass TKVRJPEGGraphic::ClassInfo = {"TKVRJPEGGraphic", &NewJPEG};
const TKVRGraphicClass TKVRICOGraphic::ClassInfo = {"TKVRICOGraphic", &NewICO};

// A bitmap file: a 14-byte file header ("BM", size, reserved, offset of the pixels) and an info
// header of at least 40 bytes (size, width, height - negative for top-down rows -, planes, bits,
// compression, ...), then for 8 bits a palette of B, G, R, reserved entries; rows padded to 4 bytes.
//
// Only the bitmap's own bytes are read: its headers, then up to the end of its pixel rows or to the
// file size of its header when that lies beyond them within the stream. Bitmaps can so follow each
// other in one stream (cube-map files). A header of 0 x 0 pixels is an empty picture.
void TKVRBMPGraphic::LoadFromStream(TStream& stream) {
  Clear();
  const int64_t start = stream.Position();
  TKVRBoundedReader in(stream);
  const std::string_view all = in.Peek(in.Size());
  const auto* f = reinterpret_cast<const uint8_t*>(all.data());
  if (in.Bytes(2) != "BM") throw EInvalidGraphic("Invalid bitmap");
  const uint32_t fileSize = in.U32();
  in.Skip(4);
  const uint32_t offset = in.U32();
  const uint32_t infoSize = in.U32();
  if (in.Failed() || infoSize < 40 || !in.Need(infoSize - 4)) throw EInvalidGraphic("Invalid bitmap");
  const int32_t width = in.I32();
  const int32_t rawHeight = in.I32();
  in.Skip(2);
  const uint16_t bits = in.U16();
  const uint32_t compression = in.U32();
  // The bitmap's bytes: its headers, up to `end`, and up to the file size of its header when that
  // lies beyond and within the stream. The stream is left after them.
  const uint64_t headerEnd = 14ull + infoSize;
  const auto take = [&](uint64_t end) {
    if (fileSize > end && fileSize <= in.Size()) end = fileSize;
    const uint64_t used = std::max(headerEnd, end);
    stream.SetPosition(start + static_cast<int64_t>(used));
    return used;
  };
  if (width == 0 && rawHeight == 0) {
    take(headerEnd);
    return;
  }
  if (rawHeight == INT32_MIN || width < 1 || width > KMaxPictureSide || rawHeight == 0 ||
      std::abs(rawHeight) > KMaxPictureSide) {
    throw EInvalidGraphic("Invalid bitmap size");
  }
  if ((bits != 8 && bits != 24 && bits != 32) || (compression != 0 && !(compression == 3 && bits == 32))) {
    throw EInvalidGraphic("Unsupported bitmap format");
  }
  const bool topDown = rawHeight < 0;
  const int32_t height = std::abs(rawHeight);
  const size_t rowBytes = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  const uint64_t pixelEnd = static_cast<uint64_t>(offset) + static_cast<uint64_t>(rowBytes) * height;
  if (pixelEnd > in.Size()) throw EInvalidGraphic("Bitmap data missing");
  const uint64_t used = take(pixelEnd);
  if (offset > used || rowBytes * height > used - offset) throw EInvalidGraphic("Bitmap data missing");
  uint8_t palette[256][4] = {};
  if (bits == 8) {
    uint32_t colours = GetLE32(&f[46]);
    if (colours == 0 || colours > 256) colours = 256;
    const size_t at = 14 + infoSize;
    const size_t available = offset > at ? (offset - at) / 4 : 0;
    for (size_t i = 0; i < std::min<size_t>(colours, available); ++i) std::memcpy(palette[i], &f[at + i * 4], 4);
  }
  SetSize(width, height);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* src = &f[offset + rowBytes * r];
    const int32_t y = topDown ? height - 1 - r : r;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* px = Pixel(x, y);
      if (bits == 8) {
        const uint8_t* e = palette[src[x]];
        px[0] = e[2], px[1] = e[1], px[2] = e[0], px[3] = 255;
      } else if (bits == 24) {
        CopyBGRRowToRGBA(src + x * 3, px, 1);
      } else {
        CopyBGRARowToRGBA(src + x * 4, px, 1);
      }
    }
  }
}

void TKVRBMPGraphic::SaveToStream(TStream& stream) const {
  const size_t rowBytes = ((static_cast<size_t>(FWidth) * 24 + 31) / 32) * 4;
  std::vector<uint8_t> f(54 + rowBytes * FHeight, 0);
  f[0] = 'B', f[1] = 'M';
  SetLE(&f[2], static_cast<uint32_t>(f.size()), 4);
  SetLE(&f[10], 54, 4);
  SetLE(&f[14], 40, 4);
  SetLE(&f[18], static_cast<uint32_t>(FWidth), 4);
  SetLE(&f[22], static_cast<uint32_t>(FHeight), 4);
  SetLE(&f[26], 1, 2);
  SetLE(&f[28], 24, 2);
  SetLE(&f[34], static_cast<uint32_t>(rowBytes * FHeight), 4);
  for (int32_t y = 0; y < FHeight; ++y) {
    uint8_t* row = &f[54 + rowBytes * y];
    for (int32_t x = 0; x < FWidth; ++x) {
      const uint8_t* px = Pixel(x, y);
      row[x * 3] = px[2], row[x * 3 + 1] = px[1], row[x * 3 + 2] = px[0];
    }
  }
  stream.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
}

// ---- JPEG ------------------------------------------------------------------------------------------

namespace {

struct TJPEGError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void JPEGErrorExit(j_common_ptr info) {
  auto* e = reinterpret_cast<TJPEGError*>(info->err);
  info->err->format_message(info, e->Message);
  std::longjmp(e->Jump, 1);
}

// Warnings are silent, except that the data ended before the picture did (libjpeg would make up the
// rest): the file is damaged, and the decoding ends there.
void JPEGWarning(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) info->err->error_exit(info);
}

void JPEGSilence(j_common_ptr, int) {}

// A picture coded in several scans (progressive, or one scan per component) is decoded through a
// buffer of all its coefficients, 128 bytes per 8x8 block of every component, made before any scan
// is read. Every block costs at least one bit of coded data, so a file can only fill as many blocks
// as eight times its size; up to this many blocks (16 MB of coefficients) any file passes.
constexpr uint64_t KMultiScanFreeBlocks = uint64_t(1) << 17;

// True when the blocks the header declares fit in what the input can hold.
bool CoefficientsFitInput(j_decompress_ptr info, size_t size) {
  if (!jpeg_has_multiple_scans(info)) return true;  // decoded row by row as the data arrives
  uint64_t blocks = 0;
  for (int c = 0; c < info->num_components; ++c) {
    const jpeg_component_info& comp = info->comp_info[c];
    const uint64_t h = comp.h_samp_factor > 0 ? comp.h_samp_factor : 1;
    const uint64_t v = comp.v_samp_factor > 0 ? comp.v_samp_factor : 1;
    blocks += (comp.width_in_blocks + h - 1) / h * h * ((comp.height_in_blocks + v - 1) / v * v);
  }
  return blocks <= std::max<uint64_t>(KMultiScanFreeBlocks, static_cast<uint64_t>(size) * 8);
}


// The libjpeg calls run in these helpers, whose frames hold no C++ objects: an error jumps back to
// their setjmp, and everything they fill lives in the caller's frame.
bool DecodeJPEG(const uint8_t* data, size_t size, std::vector<uint8_t>* rgb, int32_t* w, int32_t* h,
                TJPEGError* error) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&error->Manager);
  error->Manager.error_exit = JPEGErrorExit;
  error->Manager.emit_message = JPEGWarning;
  if (setjmp(error->Jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // The declared size is checked before the decoder allocates for it.
  const uint64_t pixels = static_cast<uint64_t>(info.image_width) * info.image_height;
  if (info.image_width > static_cast<JDIMENSION>(KMaxPictureSide) ||
      info.image_height > static_cast<JDIMENSION>(KMaxPictureSide) || pixels > KMaxPicturePixels) {
    std::strcpy(error->Message, "bad image size");
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (!CoefficientsFitInput(&info, size)) {
    std::strcpy(error->Message, "the declared size needs more data than the file holds");
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *w = static_cast<int32_t>(info.output_width);
  *h = static_cast<int32_t>(info.output_height);
  if (*w < 1 || *h < 1 || *w > KMaxPictureSide || *h > KMaxPictureSide || info.output_components != 3) {
    std::strcpy(error->Message, "bad image size");
    jpeg_destroy_decompress(&info);
    return false;
  }
  // The rows are kept as they are decoded, so memory follows the data the file really holds.
  const size_t rowBytes = static_cast<size_t>(*w) * 3;
  while (info.output_scanline < info.output_height) {
    rgb->resize(rowBytes * (static_cast<size_t>(info.output_scanline) + 1));
    JSAMPROW row = rgb->data() + static_cast<size_t>(info.output_scanline) * rowBytes;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool EncodeJPEG(const TKVRGraphic& g, int quality, std::vector<uint8_t>* row, unsigned char** out,
                unsigned long* outSize, TJPEGError* error) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&error->Manager);
  error->Manager.error_exit = JPEGErrorExit;
  error->Manager.emit_message = JPEGSilence;
  if (setjmp(error->Jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, outSize);
  info.image_width = static_cast<JDIMENSION>(g.Width());
  info.image_height = static_cast<JDIMENSION>(g.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const int32_t y = g.Height() - 1 - static_cast<int32_t>(info.next_scanline);
    for (int32_t x = 0; x < g.Width(); ++x) std::memcpy(row->data() + x * 3, g.Pixel(x, y), 3);
    JSAMPROW p = row->data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

void TKVRJPEGGraphic::LoadFromStream(TStream& stream) {
  Clear();
  const std::vector<uint8_t> f = ReadRest(stream);
  if (f.empty()) throw EInvalidGraphic("Invalid JPEG image");
  std::vector<uint8_t> rgb;
  int32_t w = 0, h = 0;
  TJPEGError error{};
  if (!DecodeJPEG(f.data(), f.size(), &rgb, &w, &h, &error)) {
    throw EInvalidGraphic(std::string("Invalid JPEG image: ") + error.Message);
  }
  SetSize(w, h);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* src = &rgb[static_cast<size_t>(r) * w * 3];
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = Pixel(x, h - 1 - r);  // the file's first row is the top
      px[0] = src[x * 3], px[1] = src[x * 3 + 1], px[2] = src[x * 3 + 2], px[3] = 255;
    }
  }
}

void TKVRJPEGGraphic::SaveToStream(TStream& stream) const {
  if (Empty()) throw EInvalidGraphic("Empty JPEG image");
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  std::vector<uint8_t> row(static_cast<size_t>(FWidth) * 3);
  TJPEGError error{};
  const bool ok = EncodeJPEG(*this, Quality, &row, &out, &outSize, &error);
  std::unique_ptr<unsigned char, void (*)(void*)> owned(out, &std::free);
  if (!ok) throw EInvalidGraphic(std::string("JPEG encoding failed: ") + error.Message);
  stream.WriteBuffer(out, static_cast<int64_t>(outSize));
}

// ---- ICO -------------------------------------------------------------------------------------------

// An icon file: reserved 0, type 1 (2 for a cursor), the picture count, then per picture a 16-byte
// entry (width, height, colours, reserved, planes or the hot spot's x, bits or its y, size of its
// data, offset of its data). The entries are checked against the file before the platform decodes
// it, and only the file's own bytes are read. A cursor goes to the platform as the icon it is
// otherwise: type 1, one plane, the bit count left to the picture's own header.
void TKVRICOGraphic::LoadFromStream(TStream& stream) {
  Clear();
  IsCursor = false;
  HotSpotX = HotSpotY = 0;
  const int64_t start = stream.Position();
  TKVRBoundedReader in(stream);
  const uint16_t reserved = in.U16(), type = in.U16(), count = in.U16();
  if (in.Failed() || reserved != 0 || (type != 1 && type != 2) || count == 0) throw EInvalidGraphic("Invalid icon");
  const uint64_t directoryEnd = 6 + 16ull * count;
  if (!in.Need(count, 16)) throw EInvalidGraphic("Invalid icon");
  uint64_t end = directoryEnd;
  uint16_t spotX = 0, spotY = 0;
  for (uint32_t i = 0; i < count; ++i) {
    in.Skip(4);
    const uint16_t planes = in.U16(), bits = in.U16();
    const uint32_t size = in.U32(), offset = in.U32();
    if (size == 0 || offset < directoryEnd) throw EInvalidGraphic("Invalid icon entry");
    end = std::max<uint64_t>(end, static_cast<uint64_t>(offset) + size);
    if (i == 0 && type == 2) spotX = planes, spotY = bits;
  }
  if (end > in.Size()) throw EInvalidGraphic("Icon data missing");
  in.Seek(0);
  std::string bytes(in.Bytes(static_cast<size_t>(end)));
  stream.SetPosition(start + static_cast<int64_t>(end));
  if (type == 2) {
    bytes[2] = 1;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = 6 + 16 * size_t(i);
      bytes[entry + 4] = 1, bytes[entry + 5] = 0, bytes[entry + 6] = 0, bytes[entry + 7] = 0;
    }
  }
  TKVRImagePixels image;
  std::string error;
  if (!PlatformImageReader().Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "ICO",
                                    KMaxPictureSide, image, error)) {
    throw EInvalidGraphic("Invalid icon: " + error);
  }
  SetSize(image.Width, image.Height);
  const size_t rowBytes = static_cast<size_t>(FWidth) * 4;
  for (int32_t y = 0; y < FHeight; ++y) std::memcpy(Pixel(0, FHeight - 1 - y), &image.Pixels[rowBytes * y], rowBytes);
  IsCursor = type == 2;
  HotSpotX = spotX, HotSpotY = spotY;
}

void TKVRICOGraphic::SaveToStream(TStream& stream) const {
  TKVRImagePixels image;
  image.Width = FWidth;
  image.Height = FHeight;
  image.Pixels.resize(FPixels.size());
  const size_t rowBytes = static_cast<size_t>(FWidth) * 4;
  for (int32_t y = 0; y < FHeight; ++y) std::memcpy(&image.Pixels[rowBytes * y], Pixel(0, FHeight - 1 - y), rowBytes);
  std::vector<uint8_t> bytes;
  std::string error;
  if (!PlatformImageReader().Encode(image, "ICO", bytes, error)) throw EInvalidGraphic("Icon encoding failed: " + error);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- Registry --------------------------------------------------------------------------------------

namespace {

struct TFormatItem {
  std::string Extension;
  std::string Description;
  const TKVRGraphicClass* GraphicClass;
};

std::vector<TFormatItem>& Formats() {
  // Metafiles ("wmf", "emf") have no decoder here.
  static std::vector<TFormatItem> formats = {
      {"ico", "", &TKVRICOGraphic::ClassInfo},
      {"bmp", "", &TKVRBMPGraphic::ClassInfo},
      {"jpg", "", &TKVRJPEGGraphic::ClassInfo},
      {"tga", "Targa", &TTGAImage::ClassInfo},
  };
  return formats;
}

}  // namespace

void RegisterFileFormat(const std::string& extension, const std::string& description,
                        const TKVRGraphicClass* graphicClass) {
  Formats().push_back({extension, description, graphicClass});
}

void UnregisterGraphicClass(const TKVRGraphicClass* graphicClass) {
  auto& f = Formats();
  for (size_t i = f.size(); i-- > 0;) {
    if (f[i].GraphicClass == graphicClass) f.erase(f.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

const TKVRGraphicClass* FindGraphicClassByExtension(const std::string& extension) {
  const auto& f = Formats();
  for (size_t i = f.size(); i-- > 0;) {
    if (SameText(f[i].Extension, extension)) return f[i].GraphicClass;
  }
  return nullptr;
}

const TKVRGraphicClass* FindGraphicClassByFileName(const std::string& fileName) {
  const std::string ext = ExtractFileExt(fileName);
  if (ext.size() < 2) return nullptr;
  return FindGraphicClassByExtension(ext.substr(1));
}

const TKVRGraphicClass* FindGraphicClassByName(const std::string& name) {
  for (const TFormatItem& f : Formats()) {
    if (name == f.GraphicClass->Name) return f.GraphicClass;
  }
  return nullptr;
}

bool LoadGraphic(const std::string& fileName, TKVRGraphic* graphic, TStream* stream) {
  if (graphic == nullptr) return false;
  if (stream != nullptr) {
    graphic->LoadFromStream(*stream);
    return true;
  }
  std::unique_ptr<TStream> file = CreateFileStream(fileName, fmFileLoad, false);
  if (!file) return false;
  graphic->LoadFromStream(*file);
  return true;
}

std::unique_ptr<TKVRGraphic> LoadPicture(const std::string& fileName, TStream* stream) {
  const TKVRGraphicClass* c = FindGraphicClassByFileName(fileName);
  if (c == nullptr) return nullptr;
  std::unique_ptr<TKVRGraphic> g = c->Create();
  if (!LoadGraphic(fileName, g.get(), stream)) return nullptr;
  return g;
}

}  // namespace kvr
