#pragma once
// PNG decoding (libpng) into 8-bit RGBA with straight alpha.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Decoded pixels, rows top to bottom, 4 bytes a pixel (R, G, B, A).
struct RGBAImage
{
  int w = 0, h = 0;
  std::vector<unsigned char> pixels;
  const unsigned char* Pixel(int x, int y) const { return &pixels[(static_cast<size_t>(y) * w + x) * 4]; }
};

// The image, or an empty pointer and the reason.
struct PngResult
{
  std::shared_ptr<const RGBAImage> image;
  std::string error;
  explicit operator bool() const { return image != nullptr; }
};

// Any thread. A missing, truncated or corrupt PNG gives an error result.
PngResult LoadPngFile(const char* path);
PngResult LoadPngMemory(const unsigned char* data, size_t size);
