// The plug-in's state as hosts keep it: lilv (the library jalv, Ardour's
// LV2 support and the lilv tools use) reads the control ports of an instance
// into a state, saves it as a file, and restores it into a new instance in a
// world of its own, as a host does across sessions. The restored instance
// gives the saved one's bits.

#include "Lv2Support.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace tarnvel::lv2test;
namespace fs = std::filesystem;

namespace {

const char* kFloat = "http://lv2plug.in/ns/ext/atom#Float";

struct Urids
{
  std::vector<std::string> uris;
  LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                     auto& u = static_cast<Urids*>(h)->uris;
                     for (size_t i = 0; i < u.size(); ++i)
                       if (u[i] == uri) return static_cast<LV2_URID>(i + 1);
                     u.push_back(uri);
                     return static_cast<LV2_URID>(u.size());
                   }};
  LV2_URID_Unmap unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) -> const char* {
                         auto& u = static_cast<Urids*>(h)->uris;
                         return id >= 1 && id <= u.size() ? u[id - 1].c_str() : nullptr;
                       }};
  LV2_Feature mapFeature{LV2_URID__map, &map}, unmapFeature{LV2_URID__unmap, &unmap};
  const LV2_Feature* features[3] = {&mapFeature, &unmapFeature, nullptr};
};

// A world that knows only the build's bundle, as a host starting a session.
struct World
{
  World()
  {
    LilvNode* path = lilv_new_string(world, Lv2Path().c_str());
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world);
  }
  ~World() { lilv_world_free(world); }
  const LilvPlugin* Plugin(int channels)
  {
    LilvNode* uri = lilv_new_uri(world, PluginURI(channels).c_str());
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    return p;
  }
  LilvWorld* world = lilv_world_new();
};

// The host's side of an instance: the values on its control ports.
struct Ports
{
  LilvWorld* world;
  const LilvPlugin* plugin;
  Controls controls;
  LV2_URID floatType;
  int Index(const char* symbol) const
  {
    LilvNode* node = lilv_new_string(world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, node);
    lilv_node_free(node);
    return port ? static_cast<int>(lilv_port_get_index(plugin, port)) : -1;
  }
};

const void* GetValue(const char* symbol, void* user, uint32_t* size, uint32_t* type)
{
  auto* ports = static_cast<Ports*>(user);
  const int i = ports->Index(symbol);
  if (i < 0 || i >= kParams) return nullptr;
  *size = sizeof(float);
  *type = ports->floatType;
  return &ports->controls[static_cast<size_t>(i)];
}

void SetValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
{
  auto* ports = static_cast<Ports*>(user);
  const int i = ports->Index(symbol);
  if (i >= 0 && i < kParams && size == sizeof(float) && type == ports->floatType)
    std::memcpy(&ports->controls[static_cast<size_t>(i)], value, sizeof(float));
}

// A new instance in the host at 48 kHz with the given control values, the
// signal run through it in blocks of 512 frames; interleaved.
std::vector<float> Render(const LilvPlugin* plugin, Urids& urids, Controls controls, int channels,
                          const std::vector<float>& in)
{
  LilvInstance* inst = lilv_plugin_instantiate(plugin, 48000, urids.features);
  if (!inst) return {};
  const int frames = static_cast<int>(in.size()) / channels;
  std::vector<std::vector<float>> bufIn(static_cast<size_t>(channels), std::vector<float>(512)),
    bufOut(static_cast<size_t>(channels), std::vector<float>(512));
  for (int i = 0; i < kParams; ++i) lilv_instance_connect_port(inst, static_cast<uint32_t>(i), &controls[i]);
  for (int c = 0; c < channels; ++c)
  {
    lilv_instance_connect_port(inst, static_cast<uint32_t>(kParams + c), bufIn[c].data());
    lilv_instance_connect_port(inst, static_cast<uint32_t>(kParams + channels + c), bufOut[c].data());
  }
  lilv_instance_activate(inst);
  std::vector<float> out(in.size());
  for (int done = 0; done < frames; done += 512)
  {
    const int n = std::min(512, frames - done);
    for (int c = 0; c < channels; ++c)
      for (int f = 0; f < n; ++f) bufIn[c][f] = in[static_cast<size_t>((done + f) * channels + c)];
    lilv_instance_run(inst, static_cast<uint32_t>(n));
    for (int c = 0; c < channels; ++c)
      for (int f = 0; f < n; ++f) out[static_cast<size_t>((done + f) * channels + c)] = bufOut[c][f];
  }
  lilv_instance_deactivate(inst);
  lilv_instance_free(inst);
  return out;
}

// Values as a knob leaves them, every bit of a float in use, small ones too.
Controls Dragged(float fraction)
{
  Controls c{};
  const auto params = Params();
  for (int i = 0; i < kParams; ++i)
  {
    const double n = fraction * (0.37 + 0.05 * i);
    c[i] = static_cast<float>(params[i].min + n * n * (params[i].max - params[i].min));
  }
  return c;
}

} // namespace

TEST(Lv2StateTest, AStateSavedByTheHostGivesTheSameBitsInANewInstance)
{
  const fs::path dir = fs::temp_directory_path() / ("tarnvel-lv2-state-" + std::to_string(getpid()));
  const struct
  {
    int channels;
    Controls controls;
    const char* what;
  } cases[] = {{2, Dragged(1.0f), "mid-range values"},
               {1, Dragged(0.013f), "values just above the minimums"},
               {2, Defaults(), "the defaults"}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::vector<float> signal = TestSignal(c.channels, 20000, 3);
    std::vector<float> saved;
    {
      World w;
      Urids urids;
      const LilvPlugin* plugin = w.Plugin(c.channels);
      ASSERT_NE(plugin, nullptr);
      saved = Render(plugin, urids, c.controls, c.channels, signal);
      LilvInstance* inst = lilv_plugin_instantiate(plugin, 48000, urids.features);
      ASSERT_NE(inst, nullptr);
      Ports ports{w.world, plugin, c.controls, urids.map.map(urids.map.handle, kFloat)};
      LilvState* state = lilv_state_new_from_instance(plugin, inst, &urids.map, nullptr, nullptr, nullptr, dir.c_str(),
                                                      GetValue, &ports, 0, urids.features);
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(lilv_state_save(w.world, &urids.map, &urids.unmap, state, nullptr, dir.c_str(), "state.ttl"), 0);
      lilv_state_free(state);
      lilv_instance_free(inst);
    }
    World w; // the next session
    Urids urids;
    const LilvPlugin* plugin = w.Plugin(c.channels);
    ASSERT_NE(plugin, nullptr);
    LilvState* state = lilv_state_new_from_file(w.world, &urids.map, nullptr, (dir / "state.ttl").c_str());
    ASSERT_NE(state, nullptr) << (dir / "state.ttl");
    Ports ports{w.world, plugin, {}, urids.map.map(urids.map.handle, kFloat)};
    ports.controls.fill(std::numeric_limits<float>::quiet_NaN());
    lilv_state_restore(state, nullptr, SetValue, &ports, 0, urids.features);
    lilv_state_free(state);
    // The host keeps eight decimals: small values come back a little off.
    for (int i = 0; i < kParams; ++i)
      EXPECT_NEAR(ports.controls[i], c.controls[i], 5e-9 + 1e-7 * std::fabs(c.controls[i])) << "control " << i;
    const std::vector<float> restored = Render(plugin, urids, ports.controls, c.channels, signal);
    EXPECT_EQ(restored, saved);
    EXPECT_EQ(saved, Reference(c.channels, 48000, c.controls, signal));
    fs::remove_all(dir);
  }
}

// The bundle's default preset, as a host lists and loads it, holds the
// parameters' defaults.
TEST(Lv2StateTest, TheDefaultPresetLoadsTheDefaults)
{
  World w;
  Urids urids;
  const LilvPlugin* plugin = w.Plugin(2);
  ASSERT_NE(plugin, nullptr);
  LilvNode* preset = lilv_new_uri(w.world, "urn:hollowfen:tarnvel:preset:default");
  lilv_world_load_resource(w.world, preset);
  LilvState* state = lilv_state_new_from_world(w.world, &urids.map, preset);
  lilv_node_free(preset);
  ASSERT_NE(state, nullptr);
  Ports ports{w.world, plugin, {}, urids.map.map(urids.map.handle, kFloat)};
  ports.controls.fill(std::numeric_limits<float>::quiet_NaN());
  lilv_state_restore(state, nullptr, SetValue, &ports, 0, urids.features);
  lilv_state_free(state);
  EXPECT_EQ(ports.controls, Defaults());
}
