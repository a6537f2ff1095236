/*
 * Writes a small image as an icon file in memory, reads it back expecting the same pixels, and
 * then checks that unusable input is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/KVRImageReader.h"

namespace {

using kvr::PlatformImageReader;
using kvr::TKVRImagePixels;

TEST(PlatformImageReader, IconRoundTripAndRefusals) {
  TKVRImagePixels image;
  image.Width = 2;
  image.Height = 3;
  // Red and green differ from pixel to pixel (the last gets 200 and 5), so swapped rows or columns
  // would be noticed.
  for (int i = 0; i < 6; ++i) image.Pixels.insert(image.Pixels.end(), {uint8_t(i * 40), uint8_t(i), 9, 255});
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(PlatformImageReader().Encode(image, "ICO", file, error)) << error;
  // An icon file opens with a six-byte header; checking the size first makes reading its type byte
  // valid.
  ASSERT_GT(file.size(), 6u);
  EXPECT_EQ(file[2], 1) << "an icon file";

  TKVRImagePixels back;
  ASSERT_TRUE(PlatformImageReader().Decode(file.data(), file.size(), "ICO", 256, back, error)) << error;
  EXPECT_EQ(back.Width, 2);
  EXPECT_EQ(back.Height, 3);
  EXPECT_EQ(back.Pixels, image.Pixels) << "top row first, R G B A";

  // Larger than allowed, not an icon, and nothing at all: refused with a reason, the image empty.
  EXPECT_FALSE(PlatformImageReader().Decode(file.data(), file.size(), "ICO", 2, back, error));
  EXPECT_EQ(back.Width, 0);
  const std::vector<uint8_t> junk(64, 0xAB);
  // Cleared so that the reason seen below comes from this call.
  error.clear();
  EXPECT_FALSE(PlatformImageReader().Decode(junk.data(), junk.size(), "ICO", 256, back, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(back.Pixels.empty());
  EXPECT_FALSE(PlatformImageReader().Decode(nullptr, 0, "ICO", 256, back, error));
  TKVRImagePixels empty;
  EXPECT_FALSE(PlatformImageReader().Encode(empty, "ICO", file, error));
}

}  // namespace
