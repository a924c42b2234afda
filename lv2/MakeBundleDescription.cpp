// Writes the LV2 bundle's description (manifest.ttl, Tarnvel.ttl,
// presets.ttl) into a folder, from a plug-in instance: ports, names, ranges,
// defaults, steps and units come from its parameter table, the plug-ins from
// its channel configurations, the preset from its default preset. Run at
// build time, so the bundle cannot disagree with the code.
//   tarnvel_lv2_describe <bundle folder>

#include "TarnvelLV2.h"

#include "ByteChunk.h"
#include "EmbeddedImages.h"
#include "IPlugLV2.h"
#include "Tarnvel.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each of the three files opens with these prefixes (manifest, description and presets all start
// from this text), so every file can use any of the prefixed names.
const char* kPrefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

// The shortest text that reads back as the same double, always a decimal.
std::string Number(double v)
{
  char buf[64];
  // std::to_chars without a format gives the shortest text that round-trips, for example 0.5 as
  // "0.5" and 1.0 as "1".
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // Text with neither a point nor an exponent would read back in Turtle as an integer, so "1"
  // becomes "1.0"; "1e+20" already reads as a double and is left as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// "HP Energy Curve" -> "hp_energy_curve".
std::string Symbol(const std::string& name)
{
  std::string s;
  for (char c : name)
  {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Only ASCII letters and digits survive, letters lowercased; every other byte, including
    // spaces and non-ASCII bytes, becomes an underscore.
    s += alnum ? static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '_';
  }
  // A symbol may not be empty or start with a digit, so "2nd Gain" becomes "_2nd_gain".
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) s = "_" + s;
  return s;
}

std::string Quoted(const std::string& text)
{
  std::string s = "\"";
  for (char c : text)
  {
    // Quote and backslash are the two characters a Turtle short string must escape.
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string Unit(const std::string& label)
{
  // A parameter without a label gets no unit line at all.
  if (label.empty()) return "";
  // The percent sign maps to the predefined unit; any other label gets an inline unit whose label
  // and symbol are the text itself and whose rendering appends it, e.g. "Hz" renders as "%f Hz".
  if (label == "%") return "units:unit units:pc ;\n";
  return "units:unit [ a units:Unit ; rdfs:label " + Quoted(label) + " ; units:symbol " + Quoted(label) +
         " ; units:render " + Quoted("%f " + label) + " ] ;\n";
}

std::string ControlPorts(IPlugBase& plug)
{
  std::ostringstream out;
  for (int i = 0; i < plug.NParams(); ++i)
  {
    const IParam& p = *plug.GetParam(i);
    // Counts the values from minimum to maximum inclusive: minimum 0, maximum 1, step 0.01 gives
    // lround(100) + 1 = 101.
    const long steps = std::lround((p.GetMax() - p.GetMin()) / p.GetStep()) + 1;
    out << "  lv2:port [\n    a lv2:InputPort, lv2:ControlPort ;\n    lv2:index " << i << " ;\n    lv2:symbol "
        << Quoted(Symbol(p.GetNameForHost())) << " ;\n    lv2:name " << Quoted(p.GetNameForHost())
        << " ;\n    lv2:default " << Number(p.GetDefault()) << " ;\n    lv2:minimum " << Number(p.GetMin())
        << " ;\n    lv2:maximum " << Number(p.GetMax()) << " ;\n    pprops:rangeSteps " << steps << " ;\n";
    const std::string unit = Unit(p.GetLabelForHost());
    if (!unit.empty()) out << "    " << unit;
    out << "  ] ;\n";
  }
  return out.str();
}

std::string AudioPorts(const LV2PortLayout& layout)
{
  std::ostringstream out;
  // Inputs come first, then outputs; with two in and two out, k = 0..3 yields inport_0, inport_1,
  // outport_0, outport_1, with indexes FirstInput() + 0 to + 3 and names counting from 1.
  for (int k = 0; k < layout.nIn + layout.nOut; ++k)
  {
    const bool input = k < layout.nIn;
    const int ch = input ? k : k - layout.nIn;
    out << "  lv2:port [\n    a lv2:" << (input ? "InputPort" : "OutputPort") << ", lv2:AudioPort ;\n    lv2:index "
        << layout.FirstInput() + k << " ;\n    lv2:symbol \"" << (input ? "inport_" : "outport_") << ch
        << "\" ;\n    lv2:name \"" << (input ? "Input " : "Output ") << ch + 1 << "\"\n  ] ;\n";
  }
  return out.str();
}

bool Write(const std::string& path, const std::string& text)
{
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // flush returns the stream, so the result is false if opening or any write failed.
  return static_cast<bool>(f.flush());
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: %s <bundle folder>\n", argv[0]);
    // Exit code 2 marks wrong usage, 1 any other failure.
    return 2;
  }
  gHInstance = GetThisModuleInstance();
  const std::string dir = argv[1];
  std::unique_ptr<IPlugBase> plug(MakePlug());
  const int version = plug->GetEffectVersion(false);
  const std::vector<ChannelIO> ios = plug->ChannelIOs();

  std::string manifest = kPrefixes, description = kPrefixes, applies;
  for (size_t c = 0; c < ios.size(); ++c)
  {
    const std::string uri = "<" + TarnvelLV2PluginURI(ios[c]) + ">";
    manifest += uri + "\n  a lv2:Plugin ;\n  lv2:binary <" TARNVEL_LV2_BINARY "> ;\n  rdfs:seeAlso <Tarnvel.ttl> .\n\n";
    // Collects every plug-in URI, so the one preset applies to each channel configuration.
    applies += (c ? ", " : "") + uri;

    const LV2PortLayout layout{plug->NParams(), ios[c].mIn, ios[c].mOut};
    description += uri + "\n  a lv2:Plugin, lv2:FilterPlugin ;\n  doap:name " +
                   Quoted(std::string(plug->GetEffectName()) + " " + std::to_string(ios[c].mIn) + "-" +
                          std::to_string(ios[c].mOut)) +
                   " ;\n  doap:maintainer [ foaf:name " + Quoted(plug->GetMfrName()) +
                   " ] ;\n  lv2:minorVersion " + std::to_string((version >> 8) & 0xFF) + " ;\n  lv2:microVersion " +
                   std::to_string(version & 0xFF) +
                   " ;\n  lv2:optionalFeature lv2:hardRTCapable ;\n  ui:ui <" TARNVEL_LV2_UI_URI "> ;\n" +
                   ControlPorts(*plug) + AudioPorts(layout);
    // Every port block, and the header when no ports follow, ends in ";\n"; replacing those two
    // characters with ".\n\n" closes the plug-in's statement.
    description.replace(description.size() - 2, 2, ".\n\n");
  }
  manifest += "<" TARNVEL_LV2_UI_URI ">\n  a ui:X11UI ;\n  ui:binary <" TARNVEL_LV2_UI_BINARY
              "> ;\n  rdfs:seeAlso <Tarnvel.ttl> .\n\n";
  manifest += "<" TARNVEL_LV2_PRESET_URI ">\n  a pset:Preset ;\n  lv2:appliesTo " + applies +
              " ;\n  rdfs:seeAlso <presets.ttl> .\n";
  description += "<" TARNVEL_LV2_UI_URI ">\n  a ui:X11UI ;\n  lv2:requiredFeature ui:parent ;\n"
                 "  lv2:optionalFeature ui:resize, ui:touch, ui:noUserResize ;\n"
                 "  lv2:extensionData ui:idleInterface .\n";

  // The default preset: the values its state holds, in index order.
  std::string presets = kPrefixes;
  const IPreset* preset = plug->GetPreset(0);
  // Preset 0 is the default; without it, no presets.ttl is written.
  if (!preset || !preset->mInitialized)
  {
    std::fprintf(stderr, "the plug-in has no default preset\n");
    return 1;
  }
  presets += "<" TARNVEL_LV2_PRESET_URI ">\n  a pset:Preset ;\n  lv2:appliesTo " + applies + " ;\n  rdfs:label " +
             Quoted(preset->mName) + " ;\n";
  ByteChunk chunk = preset->mChunk;
  int pos = 0;
  for (int i = 0; i < plug->NParams(); ++i)
  {
    double v = 0.0;
    // The chunk holds one double per parameter in index order; Get returns the next read position,
    // or a negative one when the chunk runs out, so five parameters against three stored values
    // report "holds 3 values".
    pos = chunk.Get(&v, pos);
    if (pos < 0)
    {
      std::fprintf(stderr, "the default preset holds %d values\n", i);
      return 1;
    }
    presets += "  lv2:port [ lv2:symbol " + Quoted(Symbol(plug->GetParam(i)->GetNameForHost())) + " ; pset:value " +
               Number(v) + " ]" + (i + 1 < plug->NParams() ? " ;\n" : " .\n");
  }

  // The writes short-circuit: after the first failure no later file is written.
  if (!Write(dir + "/manifest.ttl", manifest) || !Write(dir + "/Tarnvel.ttl", description) ||
      !Write(dir + "/presets.ttl", presets))
  {
    std::fprintf(stderr, "cannot write the description into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
