/*
 * Turns encoded picture bytes into packed RGBA pixels and back with Qt's image codecs, working
 * wholly in memory through a QBuffer. Decode clears its result, checks the input, reads and
 * converts; Encode checks the pixels and then writes. The single reader object keeps no state
 * between calls.
 */
#include "platform/KVRImageReader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>

namespace kvr {

namespace {

class TQtImageReader : public TKVRImageReader {
public:
  bool Decode(const uint8_t* data, size_t size, const char* format, int32_t maxSide, TKVRImagePixels& image,
              std::string& error) override {
    image = {};
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) {
      error = "no data";
      return false;
    }
    // fromRawData wraps the caller's bytes without copying them, so data must stay alive until the
    // picture has been read.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The size is asked before reading, so an oversized picture is refused without decoding its
    // pixels. A codec that cannot tell gives an invalid size, and the check after decoding catches
    // that case.
    const QSize declared = reader.size();
    if (declared.isValid() && (declared.width() > maxSide || declared.height() > maxSide)) {
      error = "picture too large";
      return false;
    }
    QImage decoded = reader.read();
    if (decoded.isNull()) {
      error = reader.errorString().toStdString();
      return false;
    }
    if (decoded.width() < 1 || decoded.height() < 1 || decoded.width() > maxSide || decoded.height() > maxSide) {
      error = "bad picture size";
      return false;
    }
    decoded = decoded.convertToFormat(QImage::Format_RGBA8888);
    image.Width = decoded.width();
    image.Height = decoded.height();
    const size_t rowBytes = static_cast<size_t>(image.Width) * 4;
    image.Pixels.resize(rowBytes * image.Height);
    // Rows go over by scan line, which keeps the result packed: a picture 3 pixels wide has 12
    // bytes a row, so row 2 starts at byte 24.
    for (int32_t y = 0; y < image.Height; ++y) std::memcpy(&image.Pixels[rowBytes * y], decoded.constScanLine(y), rowBytes);
    return true;
  }

  bool Encode(const TKVRImagePixels& image, const char* format, std::vector<uint8_t>& data,
              std::string& error) override {
    data.clear();
    if (image.Width < 1 || image.Height < 1 ||
        image.Pixels.size() != static_cast<size_t>(image.Width) * image.Height * 4) {
      error = "empty picture";
      return false;
    }
    // The image only borrows the pixels; the size check above guarantees that its rows lie inside
    // the vector.
    const QImage view(image.Pixels.data(), image.Width, image.Height, image.Width * 4, QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(view)) {
      error = writer.errorString().toStdString();
      return false;
    }
    data.assign(bytes.begin(), bytes.end());
    return true;
  }
};

}  // namespace

TKVRImageReader& PlatformImageReader() {
  static TQtImageReader reader;
  return reader;
}

}  // namespace kvr
