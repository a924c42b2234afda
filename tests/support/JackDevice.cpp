/*
 * Opens JACK clients that stand in for devices, and takes one snapshot of a server's ports and
 * output connections for tests to inspect.
 */
#include "JackDevice.h"

#include <jack/jack.h>

namespace tarnvel::test {

JackDevice::JackDevice(const std::string& serverName, const std::string& clientName)
{
  jack_status_t status;
  // Never starts a server and fails if the name is taken; in that case mClient stays null and Up
  // is false.
  mClient = jack_client_open(clientName.c_str(), jack_options_t(JackNoStartServer | JackServerName | JackUseExactName),
                             &status, serverName.c_str());
  if (!mClient) return;
  mName = jack_get_client_name(mClient);
  bool ports = true;
  for (const char* port : {"in 1", "in 2"})
    ports &= jack_port_register(mClient, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0) != nullptr;
  for (const char* port : {"out 1", "out 2"})
    ports &= jack_port_register(mClient, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0) != nullptr;
  ports &= jack_port_register(mClient, "midi in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0) != nullptr;
  ports &= jack_port_register(mClient, "midi out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0) != nullptr;
  jack_set_process_callback(
    mClient, [](jack_nframes_t, void*) { return 0; }, nullptr);
  // Activation is tried only when every port registered and the name matched, so a half-made
  // client stays open but inactive.
  mUp = ports && mName == clientName && jack_activate(mClient) == 0;
}

JackDevice::~JackDevice()
{
  if (mClient) jack_client_close(mClient);
}

std::set<std::string> JackGraph::ClientsStartingWith(const std::string& prefix) const
{
  // A client name may hold colons; a port's own name here holds none.
  std::set<std::string> clients;
  for (const std::string& p : ports)
    if (p.rfind(prefix, 0) == 0) clients.insert(p.substr(0, p.rfind(':')));
  return clients;
}

JackGraph LookAt(const std::string& serverName)
{
  JackGraph g;
  jack_status_t status;
  // Not exact-named, so it may be renamed if the name is busy; it registers no ports.
  jack_client_t* c = jack_client_open("tarnvel-test-look", jack_options_t(JackNoStartServer | JackServerName),
                                      &status, serverName.c_str());
  if (!c) return g;
  if (const char** ports = jack_get_ports(c, nullptr, nullptr, 0))
  {
    for (const char** p = ports; *p; ++p)
    {
      g.ports.emplace_back(*p);
      jack_port_t* port = jack_port_by_name(c, *p);
      // Only the connections of outputs are listed, so each link appears once.
      if (!port || !(jack_port_flags(port) & JackPortIsOutput)) continue;
      if (const char** to = jack_port_get_all_connections(c, port))
      {
        for (const char** t = to; *t; ++t) g.connections.insert(std::string(*p) + " -> " + *t);
        jack_free(to);
      }
    }
    jack_free(ports);
  }
  jack_client_close(c);
  return g;
}

} // namespace tarnvel::test
