// The bundle in Debian's LV2 tools: lv2ls and lv2info read its description,
// lv2apply renders sound files through it, bit for bit the effect's own
// processing.

#include "Lv2Support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

using namespace tarnvel::lv2test;

namespace {

// lv2info's "Port N:" blocks: field name to value (a type line adds to "Type").
// Parsed by hand: std::regex draws a false warning from GCC 12 under the sanitizers.
std::vector<std::map<std::string, std::string>> InfoPorts(const std::string& info)
{
  // One map per "\tPort " header line, in the order lv2info prints them; lines before the first
  // header are dropped. Each value gets a trailing space, so a field seen again appends to its
  // entry rather than replacing it, and callers compare against text + " ".
  std::vector<std::map<std::string, std::string>> ports;
  std::string lastKey;
  size_t start = 0;
  while (start < info.size())
  {
    // A last line without a newline ends at the string's end, and start then steps past it, ending
    // the loop.
    size_t end = info.find('\n', start);
    if (end == std::string::npos) end = info.size();
    const std::string line = info.substr(start, end - start);
    start = end + 1;
    // rfind at position 0 is a prefix test: it matches only when the line begins with "\tPort ".
    if (line.rfind("\tPort ", 0) == 0)
    {
      ports.emplace_back();
      continue;
    }
    const size_t first = line.find_first_not_of(" \t");
    // Skips lines before any port, unindented lines (first == 0) and blank or whitespace-only
    // lines.
    if (ports.empty() || first == 0 || first == std::string::npos) continue;
    const std::string rest = line.substr(first);
    // A single token with no inner blank, such as one more type, belongs to the field seen last.
    if (rest.find_first_of(" \t") == std::string::npos) // a value line under the last field
    {
      ports.back()[lastKey] += rest + " ";
      continue;
    }
    const size_t colon = rest.find(':');
    const std::string key = rest.substr(0, colon);
    // Only letters and spaces before the colon make a field name: "Minimum:   0.000000" gives key
    // "Minimum" and value "0.000000 ".
    if (colon == std::string::npos || colon == 0 ||
        key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz ") != std::string::npos)
      continue;
    lastKey = key;
    // An empty value after the colon leaves just the separating space, and following value lines
    // append to it.
    const size_t value = rest.find_first_not_of(" \t", colon + 1);
    ports.back()[lastKey] += (value == std::string::npos ? "" : rest.substr(value)) + " ";
  }
  return ports;
}

// strtod stops at the trailing space; text with no number yields 0.
double Num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

} // namespace

TEST(Lv2BundleTest, Lv2lsListsBothPlugins)
{
  int status = 0;
  const std::string out = RunHost("lv2ls", &status);
  ASSERT_EQ(status, 0) << out;
  // The trailing newline keeps one URI from matching as the prefix of a longer one.
  EXPECT_NE(out.find(PluginURI(1) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(PluginURI(2) + "\n"), std::string::npos) << out;
}

TEST(Lv2BundleTest, Lv2infoShowsPortsRangesDefaultsAndEditor)
{
  const auto params = Params();
  for (int channels : {1, 2})
  {
    SCOPED_TRACE(channels);
    int status = 0;
    const std::string info = RunHost("lv2info " + PluginURI(channels), &status);
    ASSERT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Has latency:       no"), std::string::npos);
    EXPECT_NE(info.find("hardRTCapable"), std::string::npos);
    EXPECT_NE(info.find("urn:hollowfen:tarnvel:ui"), std::string::npos);
    EXPECT_NE(info.find("X11UI"), std::string::npos);
    EXPECT_NE(info.find("Presets:"), std::string::npos);
    const auto ports = InfoPorts(info);
    // The control ports come first, then the audio ports: 2 for mono and 4 for stereo.
    ASSERT_EQ(ports.size(), static_cast<size_t>(kParams + 2 * channels));
    for (int i = 0; i < kParams; ++i)
    {
      auto p = ports[static_cast<size_t>(i)];
      EXPECT_NE(p["Type"].find("ControlPort"), std::string::npos) << i;
      EXPECT_NE(p["Type"].find("InputPort"), std::string::npos) << i;
      EXPECT_EQ(p["Name"], params[i].name + " ");
      EXPECT_EQ(p["Symbol"], params[i].symbol + " ");
      EXPECT_FLOAT_EQ(Num(p["Minimum"]), params[i].min) << params[i].name;
      EXPECT_FLOAT_EQ(Num(p["Maximum"]), params[i].max) << params[i].name;
      EXPECT_FLOAT_EQ(Num(p["Default"]), params[i].def) << params[i].name;
    }
    for (int k = 0; k < 2 * channels; ++k)
    {
      auto p = ports[static_cast<size_t>(kParams + k)];
      EXPECT_NE(p["Type"].find("AudioPort"), std::string::npos) << k;
      // The first `channels` audio ports are inputs and the rest are outputs.
      EXPECT_NE(p["Type"].find(k < channels ? "InputPort" : "OutputPort"), std::string::npos) << k;
    }
  }
}

// One lv2apply run: its channel count, its sample rate and the controls it overrides by port
// symbol.
struct ApplyCase
{
  int channels;
  int rate;
  std::vector<std::pair<std::string, float>> settings; // the rest at their defaults
};

// gtest prints a failing case with this instead of the struct's raw bytes.
void PrintTo(const ApplyCase& c, std::ostream* os)
{
  *os << c.channels << " channels at " << c.rate << " Hz, " << c.settings.size() << " settings";
}

class Lv2applyTest : public ::testing::TestWithParam<ApplyCase>
{};

TEST_P(Lv2applyTest, RendersTheEffectsOwnBits)
{
  const ApplyCase& c = GetParam();
  const std::string dir = ::testing::TempDir();
  // Process id, channels and rate keep the file names apart between concurrent runs and between
  // these cases, which all differ in rate.
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(c.channels) + "-" + std::to_string(c.rate);
  const std::string in = dir + "/tarnvel-lv2apply-in-" + tag + ".wav",
                    out = dir + "/tarnvel-lv2apply-out-" + tag + ".wav";
  // rate / 4 frames make a quarter second of signal.
  const std::vector<float> signal = TestSignal(c.channels, c.rate / 4);
  ASSERT_TRUE(WriteWav(in, c.channels, c.rate, signal));

  // The same settings go into the expected render, so both sides see identical control values.
  Controls controls = Defaults();
  std::string args;
  for (const auto& [symbol, value] : c.settings)
  {
    controls[static_cast<size_t>(ParamIndex(symbol))] = value;
    char v[64];
    // %.9g prints enough digits for a float to read back to the same bits, so 1234.5 stays
    // "1234.5".
    std::snprintf(v, sizeof v, "%.9g", value);
    args += " -c " + symbol + " " + v;
  }
  int status = 0;
  const std::string log = RunHost("lv2apply -i " + in + " -o " + out + args + " " + PluginURI(c.channels), &status);
  ASSERT_EQ(status, 0) << log;

  int channels = 0, rate = 0;
  std::vector<float> rendered;
  ASSERT_TRUE(ReadWav(out, &channels, &rate, &rendered)) << log;
  std::remove(in.c_str());
  std::remove(out.c_str());
  EXPECT_EQ(channels, c.channels);
  EXPECT_EQ(rate, c.rate);
  const std::vector<float> expected = Reference(c.channels, c.rate, controls, signal);
  ASSERT_EQ(rendered.size(), expected.size());
  // Identical output and input would mean the effect passed the signal through unchanged.
  EXPECT_NE(rendered, signal) << "the effect did nothing";
  size_t differ = 0, first = rendered.size();
  for (size_t i = 0; i < rendered.size(); ++i)
    if (std::memcmp(&rendered[i], &expected[i], sizeof(float)) != 0 && differ++ == 0) first = i;
  EXPECT_EQ(differ, 0u) << "first at sample " << first;
}

INSTANTIATE_TEST_SUITE_P(
  RatesAndSettings, Lv2applyTest,
  ::testing::Values(ApplyCase{1, 22050, {}}, ApplyCase{2, 44100, {}},
                    ApplyCase{2, 48000, {{"bp_gain", 60.0f}, {"bp_shape", 30.0f}, {"hp_frequency", 200.0f}}},
                    ApplyCase{1, 96000, {{"lp_frequency", 600.0f}, {"bp_width", 1234.5f}, {"lp_damping", 0.25f}}},
                    // Out of range: clamped as the framework clamps.
                    ApplyCase{2, 192000, {{"hp_damping", 7.5f}, {"bp_frequency", 50.0f}, {"lp_energy", 99999.0f}}}),
  [](const ::testing::TestParamInfo<ApplyCase>& info) {
    // Gives names such as "2ch_48000_2"; the index keeps each name unique.
    return std::to_string(info.param.channels) + "ch_" + std::to_string(info.param.rate) + "_" +
           std::to_string(info.index);
  });
