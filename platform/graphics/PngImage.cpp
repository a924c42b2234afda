/*
 * Decodes a PNG from a file or a memory buffer through libpng's simplified API. Each entry point
 * begins the read, which parses only the header, and then hands off to Finish. Finish checks the
 * size, decodes to RGBA and frees the reader on every way out.
 */
#include "PngImage.h"

#include <png.h>

#include <cstring>

namespace {

// Refuse headers that would ask for absurd amounts of memory.
constexpr unsigned kMaxSide = 32768;
// 256 MiB of RGBA: an 8192 × 8192 image needs exactly 8192 · 8192 · 4 = 268435456 bytes and
// passes, while 8192 × 8193 is refused.
constexpr size_t kMaxBytes = size_t(256) << 20;

PngResult Finish(png_image& image)
{
  // The reader's own memory goes with every way out, an exception included
  // (png_image_free does nothing once a finished read has freed it).
  struct Release
  {
    png_image& image;
    ~Release() { png_image_free(&image); }
  } release{image};

  PngResult result;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
      size_t(image.width) * image.height * 4 > kMaxBytes)
  {
    result.error = "image size out of range";
    return result;
  }
  // Set after the header is read, so the finished buffer holds 4 bytes a pixel whatever the file's
  // own format.
  image.format = PNG_FORMAT_RGBA;
  auto out = std::make_shared<RGBAImage>();
  out->w = static_cast<int>(image.width);
  out->h = static_cast<int>(image.height);
  out->pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr))
  {
    result.error = image.message;
    return result;
  }
  result.image = std::move(out);
  return result;
}

} // namespace

PngResult LoadPngFile(const char* path)
{
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!path || !png_image_begin_read_from_file(&image, path))
  {
    PngResult result;
    // A failed begin_read leaves its reason in the reader's message; a null path never reached
    // libpng.
    result.error = path ? image.message : "no file name";
    png_image_free(&image);
    return result;
  }
  return Finish(image);
}

PngResult LoadPngMemory(const unsigned char* data, size_t size)
{
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!data || size == 0 || !png_image_begin_read_from_memory(&image, data, size))
  {
    PngResult result;
    result.error = (data && size) ? image.message : "no data";
    png_image_free(&image);
    return result;
  }
  return Finish(image);
}
