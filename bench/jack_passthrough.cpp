// The least a JACK effect can do: two inputs copied to two outputs. The
// yardstick jack_cycle_cost.sh holds the application's cost per period to.
//   jack_passthrough [client name [in 1 port, in 2 port, out 1 port, out 2 port]]
// Server from JACK_DEFAULT_SERVER; ends on SIGINT or SIGTERM.

#include <jack/jack.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

jack_port_t* gIn[2];
jack_port_t* gOut[2];
volatile std::sig_atomic_t gQuit = 0;

int Process(jack_nframes_t n, void*)
{
  for (int ch = 0; ch < 2; ++ch)
    std::memcpy(jack_port_get_buffer(gOut[ch], n), jack_port_get_buffer(gIn[ch], n), n * sizeof(float));
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  const char* name = argc > 1 ? argv[1] : "passthrough";
  const char* wires[4] = {"system:capture_1", "system:capture_2", "system:playback_1", "system:playback_2"};
  if (argc > 5) std::copy(argv + 2, argv + 6, wires);
  jack_client_t* client = jack_client_open(name, JackNoStartServer, nullptr);
  if (!client)
  {
    std::fprintf(stderr, "no JACK server\n");
    return 1;
  }
  for (int ch = 0; ch < 2; ++ch)
  {
    const std::string n = std::to_string(ch);
    gIn[ch] = jack_port_register(client, ("in " + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    gOut[ch] = jack_port_register(client, ("out " + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  jack_set_process_callback(client, Process, nullptr);
  if (jack_activate(client) != 0) return 1;
  for (int ch = 0; ch < 2; ++ch)
  {
    jack_connect(client, wires[ch], jack_port_name(gIn[ch]));
    jack_connect(client, jack_port_name(gOut[ch]), wires[2 + ch]);
  }
  std::signal(SIGINT, [](int) { gQuit = 1; });
  std::signal(SIGTERM, [](int) { gQuit = 1; });
  while (!gQuit) sleep(1);
  jack_client_close(client);
  return 0;
}
