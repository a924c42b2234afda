// Draws the editor's three images into a folder:
//   background.png        750 x 400, opaque
//   Tarnvel_freqknob.png  60 frames of 128 x 128, stacked top to bottom
//   Tarnvel_energy.png    60 frames of 64 x 64, the same knob at half size
// usage: make_images <output folder>
//
// The knob layout below mirrors the editor's (core/TarnvelEditor.cpp); the
// background puts a shadow and a caption under every knob rectangle.

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pi to double precision, used for every angle in radians.
constexpr double kPi = 3.14159265358979323846;
constexpr int kW = 750, kH = 400;
// Frame k of a strip shows value k/59, so frame 0 is fully off and frame 59 fully on.
constexpr int kFrames = 60;
constexpr int kLights = 25;
// Value 0 points 135° anticlockwise from straight up, 0.5 points straight up and 1 points 135°
// clockwise.
constexpr double kSweepStart = -135.0, kSweep = 270.0; // degrees clockwise from 12 o'clock

struct RGB
{
  double r, g, b;
};
constexpr RGB kAmber{1.0, 0.62, 0.18};
constexpr RGB kAmberHot{1.0, 0.86, 0.55};

// Top-left corner and side length in background pixels. A size above 64 selects the larger caption
// font and offset.
struct KnobPlace
{
  int x, y, size;
  const char* caption;
};
// Twelve knobs in three columns of four, split by the dividers at x 253 and 490. The first knob's
// centre is (61+64, 60+64) = (125, 124).
constexpr KnobPlace kKnobs[] = {
  {61, 60, 128, "frequency"},  {26, 220, 64, "energy"},  {163, 220, 64, "e-curve"}, {93, 280, 64, "damping"},
  {311, 60, 128, "frequency"}, {405, 220, 64, "width"},  {280, 220, 64, "depth"},   {347, 280, 64, "shape"},
  {558, 60, 128, "frequency"}, {523, 220, 64, "energy"}, {660, 220, 64, "e-curve"}, {590, 280, 64, "damping"},
};

// Small deterministic generator so the images are the same on every run.
struct Rand
{
  // Linear congruential step; unsigned overflow wraps modulo 2^32. Next keeps the top 24 bits and
  // divides by 2^24, so it returns values in [0, 1).
  uint32_t s = 0x1234567u;
  double Next()
  {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / double(1u << 24);
  }
};

// Writes straight-alpha 8-bit RGBA from cairo's premultiplied ARGB32.
bool WritePng(cairo_surface_t* surface, const std::string& path)
{
  // Flushes pending drawing before the raw pixel data is read.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* src = cairo_image_surface_get_data(surface);
  // Rows are packed at w·4 bytes, without cairo's stride padding, as png_write_row expects.
  std::vector<unsigned char> rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
    {
      uint32_t p;
      // ARGB32 is a native-endian 32-bit word with alpha in the top byte, so the word is read
      // whole rather than byte by byte.
      std::memcpy(&p, src + size_t(y) * stride + size_t(x) * 4, 4);
      const unsigned a = p >> 24;
      unsigned char* d = &rgba[(size_t(y) * w + x) * 4];
      // Undoes premultiplication with rounding: c = 64 at a = 128 gives (16320 + 64)/128 = 128.
      // The result is capped at 255, and zero alpha yields 0.
      auto un = [a](unsigned c) { return a ? std::min(255u, (c * 255 + a / 2) / a) : 0u; };
      d[0] = (unsigned char)un((p >> 16) & 255);
      d[1] = (unsigned char)un((p >> 8) & 255);
      d[2] = (unsigned char)un(p & 255);
      d[3] = (unsigned char)a;
    }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error; both structs are freed and the file closed before
  // returning false.
  if (setjmp(png_jmpbuf(png)))
  {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, &rgba[size_t(y) * w * 4]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // The fclose result is returned because buffered write errors can first show up when the file is
  // closed.
  return std::fclose(f) == 0;
}

void SetRGB(cairo_t* cr, RGB c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Text centred on (cx, baseline), with extra spacing between letters.
void SpacedText(cairo_t* cr, const char* text, double cx, double baseline, double spacing)
{
  // The total counts spacing only between letters, not after the last. With advances 8 and 9 and
  // spacing 2 the total is 19, so drawing starts at cx − 9.5.
  double total = 0;
  std::vector<double> adv;
  for (const char* p = text; *p; ++p)
  {
    char s[2] = {*p, 0};
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    adv.push_back(e.x_advance);
    total += e.x_advance + (p[1] ? spacing : 0);
  }
  double x = cx - total / 2;
  size_t i = 0;
  // Draws letter by letter from the same advances used for the total, adding the spacing after
  // each.
  for (const char* p = text; *p; ++p, ++i)
  {
    char s[2] = {*p, 0};
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, s);
    x += adv[i] + spacing;
  }
}

void Font(cairo_t* cr, double size, bool bold, bool italic = false)
{
  cairo_select_font_face(cr, "DejaVu Sans", italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

void Screw(cairo_t* cr, double x, double y, double angle)
{
  // A shadow disc 0.8 px lower goes down first, then a head lit from the upper left by the offset
  // gradient focus. The slot is 6.4 px long at angle radians.
  cairo_pattern_t* g = cairo_pattern_create_radial(x - 1.5, y - 1.5, 0.5, x, y, 5.5);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.78, 0.79, 0.80);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.30, 0.31, 0.33);
  cairo_arc(cr, x, y + 0.8, 5.5, 0, 2 * kPi);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_fill(cr);
  cairo_arc(cr, x, y, 5, 0, 2 * kPi);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  cairo_set_line_width(cr, 1.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x - 3.2 * std::cos(angle), y - 3.2 * std::sin(angle));
  cairo_line_to(cr, x + 3.2 * std::cos(angle), y + 3.2 * std::sin(angle));
  cairo_set_source_rgba(cr, 0.12, 0.12, 0.13, 0.9);
  cairo_stroke(cr);
}

// A small response curve beside each stage name.
void StageIcon(cairo_t* cr, double x, double y, int kind)
{
  // Draws a 22 × 10 curve that rises from baseline y. Kind 0 is a rising step with a bump, kind 1
  // a bell and any other kind a falling step with a bump. m is capped at 1.3 and scaled so that
  // 1.3 fills the height; m = 0.65 lands at y − 5.
  const double w = 22, h = 10;
  // Starts a fresh path so the curve's first point is not joined to an earlier path.
  cairo_new_path(cr);
  for (int i = 0; i <= 40; ++i)
  {
    const double t = i / 40.0;
    double m;
    if (kind == 0)
      m = 1.0 / (1.0 + std::exp(-(t - 0.45) * 16)) + 0.35 * std::exp(-std::pow((t - 0.5) / 0.07, 2));
    else if (kind == 1)
      m = std::exp(-std::pow((t - 0.5) / 0.16, 2));
    else
      m = 1.0 / (1.0 + std::exp((t - 0.55) * 16)) + 0.35 * std::exp(-std::pow((t - 0.5) / 0.07, 2));
    const double px = x + t * w, py = y - std::min(m, 1.3) / 1.3 * h;
    if (i == 0)
      cairo_move_to(cr, px, py);
    else
      cairo_line_to(cr, px, py);
  }
  cairo_set_line_width(cr, 1.3);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  SetRGB(cr, kAmber, 0.85);
  cairo_stroke(cr);
}

void DrawBackground(const std::string& path)
{
  // Each layer is painted over the one before, so reordering the steps changes which layer covers
  // which.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(s);

  // Panel: dark anodised metal, lit from above.
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, kH);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.205, 0.215, 0.230);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.120, 0.125, 0.135);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);

  // Brushed grain: noise smeared along x.
  {
    // Pixels are edited directly between a flush and mark_dirty, so cairo neither misses earlier
    // drawing nor reuses stale cached data.
    cairo_surface_flush(s);
    unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    Rand rnd;
    std::vector<double> row(kW);
    for (int y = 0; y < kH; ++y)
    {
      double acc = 0;
      for (int x = 0; x < kW; ++x)
      {
        // A leaky sum with factor 0.93 smears the noise along each row. rowTone then shifts a
        // whole line up or down, and n is added to all three channels, each clamped to 0..255 with
        // alpha set opaque.
        acc = acc * 0.93 + (rnd.Next() - 0.5);
        row[x] = acc;
      }
      const double rowTone = (rnd.Next() - 0.5) * 2.0;
      for (int x = 0; x < kW; ++x)
      {
        const double n = row[x] * 1.6 + rowTone + (rnd.Next() - 0.5) * 1.5;
        uint32_t p;
        std::memcpy(&p, d + size_t(y) * stride + size_t(x) * 4, 4);
        auto ch = [&](int sh) { return (uint32_t)std::clamp((int)std::lround(((p >> sh) & 255) + n), 0, 255) << sh; };
        p = 0xff000000u | ch(16) | ch(8) | ch(0);
        std::memcpy(d + size_t(y) * stride + size_t(x) * 4, &p, 4);
      }
    }
    cairo_surface_mark_dirty(s);
  }

  // Vignette at the edges.
  g = cairo_pattern_create_radial(kW / 2.0, kH * 0.45, 120, kW / 2.0, kH * 0.45, 470);
  cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0);
  cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0.35);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);

  // Title strip.
  const double stripH = 45;
  g = cairo_pattern_create_linear(0, 0, 0, stripH);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.085, 0.088, 0.095);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.055, 0.057, 0.062);
  cairo_rectangle(cr, 0, 0, kW, stripH);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  cairo_rectangle(cr, 0, stripH, kW, 1);
  SetRGB(cr, kAmber, 0.75);
  cairo_fill(cr);
  cairo_rectangle(cr, 0, stripH + 1, kW, 1);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_fill(cr);
  cairo_rectangle(cr, 0, stripH + 2, kW, 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
  cairo_fill(cr);

  // Product name: wide, slanted capitals in polished steel.
  Font(cr, 27, true);
  {
    cairo_save(cr);
    cairo_matrix_t shear;
    // The shear maps x to x − 0.18y. Translating by 34 before and after pivots it on the baseline,
    // so letters stay in place at y 34 while their tops lean right.
    cairo_matrix_init(&shear, 1, 0, -0.18, 1, 0, 0);
    cairo_translate(cr, 0, 34);
    cairo_transform(cr, &shear);
    cairo_translate(cr, 0, -34);
    const char* name = "TARNVEL";
    cairo_text_extents_t e;
    cairo_text_extents(cr, name, &e);
    // The width is the unspaced advance plus six gaps for seven letters, which puts the name's
    // left edge at x 32.
    const double spacing = 5.0, cx = 32 + (e.x_advance + spacing * 6) / 2;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    // A dark copy 1.2 px lower right is drawn first, then the steel gradient on top.
    SpacedText(cr, name, cx + 1.2, 35.2, spacing);
    // The stops close together at 0.48 and 0.52 make a sharp bright-to-dark band, like polished
    // metal.
    g = cairo_pattern_create_linear(0, 12, 0, 34);
    cairo_pattern_add_color_stop_rgb(g, 0.0, 0.97, 0.97, 0.98);
    cairo_pattern_add_color_stop_rgb(g, 0.48, 0.78, 0.79, 0.81);
    cairo_pattern_add_color_stop_rgb(g, 0.52, 0.60, 0.61, 0.64);
    cairo_pattern_add_color_stop_rgb(g, 1.0, 0.86, 0.87, 0.89);
    cairo_set_source(cr, g);
    SpacedText(cr, name, cx, 34, spacing);
    cairo_pattern_destroy(g);
    cairo_restore(cr);
  }
  // Accent: a decaying wave after the name.
  cairo_new_path(cr);
  for (int i = 0; i <= 60; ++i)
  {
    // A wave 46 px long with 4.5 cycles whose 9 px amplitude decays to about 0.37 px at the end,
    // since exp(−3.2) ≈ 0.041.
    const double t = i / 60.0, x = 218 + t * 46, y = 23 - 9 * std::exp(-3.2 * t) * std::sin(t * 4.5 * 2 * kPi);
    if (i == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  cairo_set_line_width(cr, 1.6);
  SetRGB(cr, kAmber, 0.9);
  cairo_stroke(cr);

  Font(cr, 13, false, true);
  cairo_set_source_rgba(cr, 0.62, 0.63, 0.66, 1);
  SpacedText(cr, "by Hollowfen", kW / 2.0, 28, 0.6);
  Font(cr, 9, true);
  cairo_set_source_rgba(cr, 0.50, 0.51, 0.54, 1);
  SpacedText(cr, "THREE-STAGE RESONANT FILTER", 610, 27, 1.6);

  // Panel dividers: an engraved line, dark with a light edge.
  for (double x : {253.0, 490.0})
  {
    // Each divider is a dark line at x − 1 and a faint light line at x, running from y 59 to 386.
    cairo_rectangle(cr, x - 1, stripH + 14, 1, kH - stripH - 28);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.65);
    cairo_fill(cr);
    cairo_rectangle(cr, x, stripH + 14, 1, kH - stripH - 28);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
    cairo_fill(cr);
  }

  // Stage names along the bottom edge of each panel.
  const struct
  {
    const char* name;
    double cx;
  } stages[] = {{"HIGH PASS", 126.5}, {"BAND PASS", 371.5}, {"LOW PASS", 620.0}};
  Font(cr, 12, true);
  for (int i = 0; i < 3; ++i)
  {
    cairo_text_extents_t e;
    cairo_text_extents(cr, stages[i].name, &e);
    // Approximates SpacedText's width with spacing 3. The icon-plus-name block is textW + 30 wide
    // and centred on cx; the text, centred at cx + 15, starts 30 px after left, leaving 8 px after
    // the 22 px icon.
    const double textW = e.x_advance + 3.0 * (std::strlen(stages[i].name) - 1);
    const double left = stages[i].cx - (textW + 30) / 2;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    SpacedText(cr, stages[i].name, stages[i].cx + 15 + 0.8, 383.8, 3.0);
    cairo_set_source_rgba(cr, 0.80, 0.81, 0.83, 1);
    SpacedText(cr, stages[i].name, stages[i].cx + 15, 383, 3.0);
    StageIcon(cr, left, 382, i);
    // Thin rule above the name.
    cairo_rectangle(cr, stages[i].cx - 80, 364, 160, 1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_fill(cr);
    cairo_rectangle(cr, stages[i].cx - 80, 365, 160, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
    cairo_fill(cr);
  }

  // Under each knob: a recessed well with a soft shadow, and its caption.
  for (const KnobPlace& k : kKnobs)
  {
    // The well radius is 0.47 of the knob, about 60 px for a 128 knob. Its shadow sits 3% lower
    // and is darkest inside 0.55r, fading to nothing at 1.02r.
    const double cx = k.x + k.size / 2.0, cy = k.y + k.size / 2.0, r = k.size * 0.47;
    g = cairo_pattern_create_radial(cx, cy + k.size * 0.03, r * 0.55, cx, cy + k.size * 0.03, r * 1.02);
    cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0.75);
    cairo_pattern_add_color_stop_rgba(g, 0.7, 0, 0, 0, 0.45);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0);
    cairo_arc(cr, cx, cy + k.size * 0.03, r * 1.02, 0, 2 * kPi);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // Light rim on the lower edge of the well.
    cairo_arc(cr, cx, cy, r * 0.99, 0.15 * kPi, 0.85 * kPi);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.06);
    cairo_stroke(cr);

    // Large knobs get 11.5 px text 13 px below the box, small ones 10 px text 11 px below. A dark
    // copy 0.7 px lower right goes first.
    Font(cr, k.size > 64 ? 11.5 : 10, false);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    SpacedText(cr, k.caption, cx + 0.7, k.y + k.size + (k.size > 64 ? 13.7 : 11.7), 1.2);
    cairo_set_source_rgba(cr, 0.72, 0.73, 0.75, 1);
    SpacedText(cr, k.caption, cx, k.y + k.size + (k.size > 64 ? 13 : 11), 1.2);
  }

  // Corner screws.
  Screw(cr, 12, stripH + 14, 0.4);
  Screw(cr, kW - 12, stripH + 14, 1.2);
  Screw(cr, 12, kH - 12, 2.1);
  Screw(cr, kW - 12, kH - 12, 0.9);

  cairo_destroy(cr);
  // The context is destroyed first so all drawing is finished; WritePng flushes the surface before
  // reading it.
  if (!WritePng(s, path)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  cairo_surface_destroy(s);
}

// Conical brushed-metal face: reflections fixed to the light, not the knob.
void MetalFace(cairo_t* cr, double cx, double cy, double r)
{
  // Fans 96 triangles from the centre. Each has a fixed centre colour and outer corners shaded by
  // their absolute angle, so the highlights stay put while the pointer turns. The blue channel is
  // lifted slightly for a cool tint.
  cairo_pattern_t* mesh = cairo_pattern_create_mesh();
  const int sectors = 96;
  auto tone = [](double a) {
    return 0.56 + 0.17 * std::cos(2 * (a - 0.35)) + 0.07 * std::cos(4 * a + 0.9) + 0.03 * std::cos(6 * a);
  };
  for (int i = 0; i < sectors; ++i)
  {
    const double a0 = 2 * kPi * i / sectors, a1 = 2 * kPi * (i + 1) / sectors;
    // The triangles reach 1.05r, since a chord's midpoint lies at R·cos(π/96). This keeps the
    // straight outer edges outside the circle that is filled.
    const double R = r * 1.05;
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, cx, cy);
    cairo_mesh_pattern_line_to(mesh, cx + R * std::cos(a0), cy + R * std::sin(a0));
    cairo_mesh_pattern_line_to(mesh, cx + R * std::cos(a1), cy + R * std::sin(a1));
    // tc is the mean of tone(0) ≈ 0.76 and tone(π/2) ≈ 0.44, about 0.60.
    const double t0 = tone(a0), t1 = tone(a1), tc = (tone(0.0) + tone(kPi / 2)) / 2;
    cairo_mesh_pattern_set_corner_color_rgb(mesh, 0, tc, tc, tc * 1.01);
    cairo_mesh_pattern_set_corner_color_rgb(mesh, 1, t0, t0, t0 * 1.02);
    cairo_mesh_pattern_set_corner_color_rgb(mesh, 2, t1, t1, t1 * 1.02);
    cairo_mesh_pattern_end_patch(mesh);
  }
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  cairo_set_source(cr, mesh);
  cairo_fill(cr);
  cairo_pattern_destroy(mesh);

  // Spun rings.
  Rand rnd;
  // A fixed seed makes the 40 rings identical on every frame and at both sizes. Radii span 0.1r to
  // 0.98r, with each ring randomly light or dark at 3.5–7% alpha.
  rnd.s = 99;
  cairo_set_line_width(cr, std::max(0.5, r * 0.012));
  for (int i = 0; i < 40; ++i)
  {
    const double rr = r * (0.1 + 0.88 * rnd.Next());
    cairo_arc(cr, cx, cy, rr, 0, 2 * kPi);
    const bool light = rnd.Next() > 0.5;
    cairo_set_source_rgba(cr, light, light, light, 0.035 + 0.035 * rnd.Next());
    cairo_stroke(cr);
  }
  // Soft top light and bevel.
  cairo_pattern_t* g = cairo_pattern_create_radial(cx - r * 0.3, cy - r * 0.45, 0, cx, cy, r);
  cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.20);
  cairo_pattern_add_color_stop_rgba(g, 0.6, 1, 1, 1, 0.0);
  cairo_pattern_add_color_stop_rgba(g, 0.92, 0, 0, 0, 0.0);
  cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0.28);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  g = cairo_pattern_create_linear(cx, cy - r, cx, cy + r);
  cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.55);
  cairo_pattern_add_color_stop_rgba(g, 0.5, 1, 1, 1, 0.05);
  cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0.5);
  cairo_arc(cr, cx, cy, r - 0.5, 0, 2 * kPi);
  cairo_set_line_width(cr, std::max(0.8, r * 0.03));
  cairo_set_source(cr, g);
  cairo_stroke(cr);
  cairo_pattern_destroy(g);
}

// One knob frame at value v in [0, 1], drawn in a size x size box at the origin.
void DrawKnob(cairo_t* cr, double size, double v)
{
  // On the 64 px strip u = 0.5, so the ring radius of 54u becomes 27 px.
  const double u = size / 128.0; // all geometry is designed at 128 px
  const double c = size / 2.0;
  const double angle = (kSweepStart + kSweep * v) * kPi / 180.0; // clockwise from 12 o'clock
  // Sine gives x and minus cosine gives y, so angle 0 points up and positive angles turn clockwise
  // on the y-down surface.
  auto at = [&](double a, double r, double& x, double& y) {
    x = c + r * std::sin(a);
    y = c - r * std::cos(a);
  };

  // Ring of lights.
  const double ringR = 54 * u, lightR = 3.1 * u;
  for (int i = 0; i < kLights; ++i)
  {
    // The 25 lights are spread evenly over the sweep, 270/24 = 11.25° apart.
    const double a = (kSweepStart + kSweep * i / (kLights - 1)) * kPi / 180.0;
    // The lit fraction of light i is v·25 − i, clamped to 0..1. At v = 0.5 that is 12.5: lights
    // 0–11 are full, light 12 is half on and the rest are off.
    const double lit = std::clamp(v * kLights - i, 0.0, 1.0);
    double x, y;
    at(a, ringR, x, y);
    // Socket.
    cairo_arc(cr, x, y + 0.4 * u, lightR + 1.1 * u, 0, 2 * kPi);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_fill(cr);
    cairo_arc(cr, x, y, lightR + 0.6 * u, 0, 2 * kPi);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
    cairo_fill(cr);
    // Unlit lens.
    cairo_pattern_t* g = cairo_pattern_create_radial(x - lightR * 0.3, y - lightR * 0.3, 0, x, y, lightR);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.30, 0.20, 0.10);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.14, 0.09, 0.05);
    cairo_arc(cr, x, y, lightR, 0, 2 * kPi);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // Only lights with some brightness get the glow (out to 3.2 lens radii) and the hot lens, both
    // scaled by lit.
    if (lit > 0)
    {
      // Glow, then the lit lens.
      g = cairo_pattern_create_radial(x, y, 0, x, y, lightR * 3.2);
      cairo_pattern_add_color_stop_rgba(g, 0, kAmber.r, kAmber.g, kAmber.b, 0.55 * lit);
      cairo_pattern_add_color_stop_rgba(g, 1, kAmber.r, kAmber.g, kAmber.b, 0);
      cairo_arc(cr, x, y, lightR * 3.2, 0, 2 * kPi);
      cairo_set_source(cr, g);
      cairo_fill(cr);
      cairo_pattern_destroy(g);
      g = cairo_pattern_create_radial(x, y, 0, x, y, lightR);
      cairo_pattern_add_color_stop_rgba(g, 0, kAmberHot.r, kAmberHot.g, kAmberHot.b, lit);
      cairo_pattern_add_color_stop_rgba(g, 1, kAmber.r, kAmber.g * 0.9, kAmber.b, lit);
      cairo_arc(cr, x, y, lightR, 0, 2 * kPi);
      cairo_set_source(cr, g);
      cairo_fill(cr);
      cairo_pattern_destroy(g);
    }
  }

  // Cap shadow on the panel.
  const double skirtR = 44 * u, faceR = 37 * u;
  cairo_pattern_t* g = cairo_pattern_create_radial(c, c + 4 * u, skirtR * 0.8, c, c + 4 * u, skirtR + 6 * u);
  cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0.7);
  cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0);
  cairo_arc(cr, c, c + 4 * u, skirtR + 6 * u, 0, 2 * kPi);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);

  // Knurled skirt: dark metal with ridges that turn with the knob.
  g = cairo_pattern_create_linear(0, c - skirtR, 0, c + skirtR);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.36, 0.37, 0.39);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.09, 0.09, 0.10);
  cairo_arc(cr, c, c, skirtR, 0, 2 * kPi);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // The 48 ridges are offset by the pointer angle, so they turn with the knob.
  const int ridges = 48;
  cairo_set_line_width(cr, std::max(0.6, 1.3 * u));
  for (int i = 0; i < ridges; ++i)
  {
    const double a = angle + 2 * kPi * i / ridges;
    double x0, y0, x1, y1;
    at(a, faceR + 1.5 * u, x0, y0);
    at(a, skirtR - 0.8 * u, x1, y1);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    // Ridges facing the light are brighter.
    const double lightness = 0.5 + 0.5 * std::cos(a);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35 + 0.2 * (1 - lightness));
    cairo_stroke(cr);
  }
  cairo_arc(cr, c, c, skirtR - 0.5 * u, 0, 2 * kPi);
  cairo_set_line_width(cr, std::max(0.6, 1.0 * u));
  cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
  cairo_stroke(cr);

  // Face.
  cairo_arc(cr, c, c + 0.8 * u, faceR + 1 * u, 0, 2 * kPi);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_fill(cr);
  MetalFace(cr, c, c, faceR);

  // Pointer: an engraved groove with a white inlay, from near the centre to the rim.
  double x0, y0, x1, y1;
  // The pointer runs from 0.42 to 0.88 of the face radius. It is stroked three times: a light edge
  // 0.6u lower, a dark groove and a white inlay.
  at(angle, faceR * 0.42, x0, y0);
  at(angle, faceR * 0.88, x1, y1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x0, y0 + 0.6 * u);
  cairo_line_to(cr, x1, y1 + 0.6 * u);
  // The minimum widths win on the small knob: 5.5u is 2.75 at 64 px, so 3.6 is used, and the
  // inlay's 2.4u = 1.2 becomes 1.6.
  cairo_set_line_width(cr, std::max(3.6, 5.5 * u));
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  cairo_stroke(cr);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_set_line_width(cr, std::max(3.2, 5.0 * u));
  cairo_set_source_rgba(cr, 0.05, 0.05, 0.06, 0.85);
  cairo_stroke(cr);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_set_line_width(cr, std::max(1.6, 2.4 * u)); // stays readable on the small knob
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.95);
  cairo_stroke(cr);
}

void DrawStrip(const std::string& path, int size)
{
  // Frames are stacked vertically, so the 128 px strip is 7680 px tall and the 64 px strip 3840.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size * kFrames);
  cairo_t* cr = cairo_create(s);
  for (int k = 0; k < kFrames; ++k)
  {
    // Each frame is translated and clipped to its own square, so no shadow or glow spills into a
    // neighbour. restore resets both for the next frame.
    cairo_save(cr);
    cairo_translate(cr, 0, double(k) * size);
    cairo_rectangle(cr, 0, 0, size, size);
    cairo_clip(cr);
    DrawKnob(cr, size, k / double(kFrames - 1));
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  if (!WritePng(s, path)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  cairo_surface_destroy(s);
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // The folder is used as given with "/" appended. Write failures only print to stderr, and main
  // still returns 0.
  DrawBackground(dir + "/background.png");
  DrawStrip(dir + "/Tarnvel_freqknob.png", 128);
  DrawStrip(dir + "/Tarnvel_energy.png", 64);
  return 0;
}
