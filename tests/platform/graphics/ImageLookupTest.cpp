// The editor toolkit on its own: image lookup in the bundle and in module
// resources, PNG failures, the knob's frame choice and the compositor.

#include "EmbeddedImages.h"
#include "IGraphicsMac.h"
#include "IGraphicsWin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

// Bundle identifier given to the lookups that search a bundle.
constexpr const char* kBundle = "com.Hollowfen.standalone.Tarnvel";

// A file that cannot be opened gives an empty vector.
std::vector<unsigned char> ReadFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

std::string SourceImage(const char* name) { return std::string(TARNVEL_TEST_IMAGE_DIR) + "/" + name; }

TEST(BundleLookup, FindsImagesByTheLastPathComponent)
{
  IGraphicsMac g(nullptr, 750, 400, 0);
  g.SetBundleID(kBundle);
  g.SetFallbackFolder(TARNVEL_TEST_IMAGE_DIR); // the build tree has no bundle of its own
  struct
  {
    int id;
    const char* name;
    int w, h;
  } cases[] = {
    {101, "resources/img/background.png", 750, 400},
    {102, "some/other/folder/Tarnvel_freqknob.png", 128, 7680},
    {103, "Tarnvel_energy.PNG", 64, 3840},
  };
  // A successful lookup must print nothing to stderr.
  testing::internal::CaptureStderr();
  for (const auto& c : cases)
  {
    // With 60 frames the frame height is H / 60: 7680 gives 128 and 3840 gives 64; the test
    // expects the uppercase .PNG name to be found as well.
    const IBitmap b = g.LoadIBitmap(c.id, c.name, 60);
    EXPECT_TRUE(b.mData) << c.name;
    EXPECT_EQ(b.W, c.w);
    EXPECT_EQ(b.H, c.h);
    EXPECT_EQ(b.N, 60);
    EXPECT_EQ(b.FrameHeight(), c.h / 60);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Cached per id: the second load shares the pixels, whatever the name.
  EXPECT_EQ(g.LoadIBitmap(102, "elsewhere.png", 60).mData,
            g.LoadIBitmap(102, "resources/img/Tarnvel_freqknob.png", 60).mData);
}

TEST(BundleLookup, FailuresGiveAnEmptyBitmapReportedOnce)
{
  struct
  {
    const char* bundle;
    const char* name;
  } cases[] = {
    {kBundle, "resources/img/missing.png"},
    {kBundle, "resources/img/background.jpg"},
    {"", "resources/img/background.png"},
    {kBundle, nullptr},
  };
  for (const auto& c : cases)
  {
    // A fresh object per case, so no cached result carries over from one case to the next.
    IGraphicsMac g(nullptr, 750, 400, 0);
    g.SetBundleID(c.bundle);
    testing::internal::CaptureStderr();
    const IBitmap first = g.LoadIBitmap(101, c.name);
    // The second load with the same id must not print again: the two loads together give exactly
    // one line.
    const IBitmap again = g.LoadIBitmap(101, c.name);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(first.mData);
    EXPECT_EQ(first.W, 0);
    EXPECT_FALSE(again.mData);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// An application whose bundle holds damaged files.
class DamagedBundle : public IGraphicsMac
{
public:
  // Lookups search only the given folder, through the ResourceFolders override.
  explicit DamagedBundle(std::string folder) : IGraphicsMac(nullptr, 750, 400, 0), mFolder(std::move(folder)) {}

protected:
  std::vector<std::string> ResourceFolders() const override { return {mFolder}; }

private:
  std::string mFolder;
};

TEST(BundleLookup, CorruptAndTruncatedFilesAreErrorsNotCrashes)
{
  const auto dir = std::filesystem::path(TARNVEL_TEST_OUTPUT_DIR) / "damaged_bundle";
  std::filesystem::create_directories(dir);
  const std::vector<unsigned char> png = ReadFile(SourceImage("Tarnvel_energy.png"));
  ASSERT_GT(png.size(), 1000u);
  auto write = [&](const char* name, const std::vector<unsigned char>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // Three damages in one folder: half of a valid PNG, 500 bytes of the same value, and an empty
  // file.
  write("background.png", std::vector<unsigned char>(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
  write("Tarnvel_energy.png", std::vector<unsigned char>(500, 0x5a));
  write("Tarnvel_freqknob.png", {});

  DamagedBundle g(dir.string());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(g.LoadIBitmap(101, "resources/img/background.png").mData);
  EXPECT_FALSE(g.LoadIBitmap(102, "resources/img/Tarnvel_freqknob.png", 60).mData);
  EXPECT_FALSE(g.LoadIBitmap(103, "resources/img/Tarnvel_energy.png", 60).mData);
  const std::string err = testing::internal::GetCapturedStderr();
  // Each failed file reports one line, three in all.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST(PngDecoding, DamagedDataIsAnErrorResult)
{
  const std::vector<unsigned char> png = ReadFile(SourceImage("Tarnvel_energy.png"));
  ASSERT_TRUE(LoadPngMemory(png.data(), png.size()));

  std::vector<unsigned char> flipped = png;
  flipped[flipped.size() / 2] ^= 0xff; // breaks the compressed data or its checksum
  const std::vector<unsigned char> garbage(300, 0x42);
  struct
  {
    const char* what;
    const unsigned char* data;
    size_t size;
  } cases[] = {
    {"null", nullptr, 10},
    {"empty", png.data(), 0},
    {"signature only", png.data(), 8},
    {"header only", png.data(), 33},
    {"first 100 bytes", png.data(), 100},
    {"first half", png.data(), png.size() / 2},
    {"all but the last byte", png.data(), png.size() - 1 - 12}, // IEND chunk gone
    {"not a png", garbage.data(), garbage.size()},
    {"flipped byte", flipped.data(), flipped.size()},
  };
  for (const auto& c : cases)
  {
    // A failed result converts to false and carries a non-empty error text.
    const PngResult r = LoadPngMemory(c.data, c.size);
    EXPECT_FALSE(r) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
  }
  EXPECT_FALSE(LoadPngFile(nullptr));
  EXPECT_FALSE(LoadPngFile("/nonexistent/file.png"));
}

TEST(ModuleLookup, LoadsResourcesFromTheModuleNamedByTheHandle)
{
  struct
  {
    int id;
    int w, h;
  } cases[] = {{101, 750, 400}, {102, 128, 7680}, {103, 64, 3840}};
  IGraphicsWin g(nullptr, 750, 400, 0);
  // Resources are looked up in the test binary itself.
  g.SetHInstance(GetThisModuleInstance());
  for (const auto& c : cases)
  {
    // The name decides nothing in a module.
    const IBitmap b = g.LoadIBitmap(c.id, "anything.png", 60);
    ASSERT_TRUE(b.mData) << c.id;
    EXPECT_EQ(b.W, c.w);
    EXPECT_EQ(b.H, c.h);
    // The embedded resource must have the same size as the source file it was made from.
    EXPECT_EQ(FindModuleResource(GetThisModuleInstance(), "png", c.id).size,
              ReadFile(SourceImage(c.id == 101   ? "background.png"
                                   : c.id == 102 ? "Tarnvel_freqknob.png"
                                                 : "Tarnvel_energy.png"))
                .size());
  }
  // An id that is not in the table, then an id that exists under a type that is not.
  EXPECT_FALSE(FindModuleResource(GetThisModuleInstance(), "PNG", 104));
  EXPECT_FALSE(FindModuleResource(GetThisModuleInstance(), "ICON", 101));
}

TEST(ModuleLookup, BadHandlesAndDamagedResourcesGiveEmptyBitmaps)
{
  // Starts like a PNG and is zero after that; the table has the magic and one entry for PNG 101,
  // so the resource is found but cannot be decoded.
  const unsigned char junk[40] = {0x89, 'P', 'N', 'G'};
  const ModuleResource entries[] = {{"PNG", 101, junk, sizeof junk}};
  const ModuleResourceTable damaged = {kModuleResourceMagic, entries, 1};
  unsigned notATable[8] = {};
  // A null handle, zeroed memory that is no table, and a real table holding damaged data; each
  // must give an empty bitmap and print something.
  HINSTANCE handles[] = {nullptr, notATable, const_cast<ModuleResourceTable*>(&damaged)};
  for (HINSTANCE h : handles)
  {
    IGraphicsWin g(nullptr, 750, 400, 0);
    g.SetHInstance(h);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(g.LoadIBitmap(101, "resources/img/background.png").mData);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(KnobFrames, RoundHalvesUpAndStayInRange)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct
  {
    double v;
    int frame;
  } cases[] = {{0.0, 0}, {1.0, 59}, {0.5, 30}, {1.5 / 59, 2}, {1.49 / 59, 1}, {-0.2, 0}, {1.7, 59}, {nan, 0}};
  for (const auto& c : cases) EXPECT_EQ(FrameForValue(c.v, 60), c.frame) << c.v;
  // With a single frame every value maps to frame 0.
  EXPECT_EQ(FrameForValue(0.7, 1), 0);
}

// Two frames of a 2 x 2 strip over a one-colour background.
class CompositeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A 4 x 4 RGBA image, 64 bytes, with every pixel (200, 100, 0, 255).
    auto bg = std::make_shared<RGBAImage>();
    bg->w = 4;
    bg->h = 4;
    bg->pixels.assign(64, 0);
    for (size_t i = 0; i < 64; i += 4)
    {
      bg->pixels[i] = 200;
      bg->pixels[i + 1] = 100;
      bg->pixels[i + 2] = 0;
      bg->pixels[i + 3] = 255;
    }
    background.mData = bg;
    background.W = background.H = 4;

    auto strip = std::make_shared<RGBAImage>();
    strip->w = 2;
    strip->h = 4;
    // Frame 0: transparent, half, opaque, quarter; frame 1: all opaque white.
    strip->pixels = {0,   0,   255, 0,   0,   0,   255, 128, 0,   0,   255, 255, 10,  20,  30,  64,
                     255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    // N = 2 splits the 2 x 4 strip into two 2 x 2 frames stacked vertically.
    knob.mData = strip;
    knob.W = 2;
    knob.H = 4;
    knob.N = 2;
  }
  // Row-major RGBA frame buffer, 4 pixels wide, so pixel (x, y) starts at byte (y * 4 + x) * 4.
  const unsigned char* At(int x, int y) { return g.FrameData() + (y * 4 + x) * 4; }

  IGraphics g{nullptr, 4, 4, 0};
  IBitmap background, knob;
};

TEST_F(CompositeTest, StraightAlphaOverTheBackground)
{
  // The background sits at (0, 0) and the knob at (1, 1), where it shows frame 0 of the strip.
  g.AttachControl(new IBitmapControl(nullptr, 0, 0, -1, &background));
  g.AttachControl(new IKnobMultiControl(nullptr, 1, 1, 0, &knob));
  g.PrepDraw();
  g.DrawDirty();
  // Straight alpha with rounding: blend(0, 128, 200) = (200 * 127 + 127) / 255 = 100.
  auto blend = [](int s, int a, int d) { return (s * a + d * (255 - a) + 127) / 255; };
  const int expect[4][3] = {
    {200, 100, 0},
    {blend(0, 128, 200), blend(0, 128, 100), blend(255, 128, 0)},
    {0, 0, 255},
    {blend(10, 64, 200), blend(20, 64, 100), blend(30, 64, 0)},
  };
  for (int i = 0; i < 4; ++i)
  {
    // i % 2 and i / 2 visit (1,1), (2,1), (1,2), (2,2), the order of frame 0's pixels; alpha comes
    // out 255 because the background is opaque.
    const unsigned char* p = At(1 + i % 2, 1 + i / 2);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
              (std::vector<int>{expect[i][0], expect[i][1], expect[i][2], 255}))
      << i;
  }
  // Pixels outside the knob keep the background.
  EXPECT_EQ(At(0, 0)[0], 200);
  EXPECT_EQ(At(3, 3)[0], 200);

  // The plug-in moves the knob to the top: only its rectangle is dirty.
  g.SetParameterFromPlug(0, 1.0, true);
  IRECT dirty;
  // Moving the knob to 1.0 selects the all-white frame 1 and marks only the knob's 2 x 2 area at
  // (1, 1) dirty.
  ASSERT_TRUE(g.IsDirty(&dirty));
  EXPECT_EQ(dirty, IRECT(1, 1, 3, 3));
  g.Draw(dirty);
  EXPECT_EQ(At(1, 1)[0], 255);
  EXPECT_EQ(At(2, 2)[2], 255);
  // Drawing the dirty area clears the dirty state.
  EXPECT_FALSE(g.IsDirty(nullptr));
}

TEST_F(CompositeTest, NothingIsDrawnBeforePrepDraw)
{
  g.AttachControl(new IBitmapControl(nullptr, 0, 0, -1, &background));
  // Before PrepDraw there is no frame buffer and nothing is dirty, so DrawDirty returns an empty
  // rectangle and OpenWindow returns null.
  EXPECT_EQ(g.FrameData(), nullptr);
  EXPECT_FALSE(g.IsDirty(nullptr));
  EXPECT_EQ(g.DrawDirty(), IRECT());
  EXPECT_EQ(g.OpenWindow(nullptr), nullptr);
}

} // namespace
