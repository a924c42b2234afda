// Clients of a JACK server that stand for devices (two audio ports each way
// and a MIDI port each way, active with a process callback that does
// nothing), and what a test reads of the server's graph.
#pragma once

#include <set>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;

namespace tarnvel::test {

class JackDevice
{
public:
  // Ports "in 1", "in 2", "out 1", "out 2", "midi in", "midi out".
  JackDevice(const std::string& serverName, const std::string& clientName);
  ~JackDevice();
  JackDevice(const JackDevice&) = delete;
  JackDevice& operator=(const JackDevice&) = delete;
  // Open under exactly the name asked for, with every port.
  bool Up() const { return mUp; }
  const std::string& Name() const { return mName; }

private:
  jack_client_t* mClient = nullptr;
  std::string mName;
  bool mUp = false;
};

// What a look at the server shows; empty when it does not answer.
struct JackGraph
{
  std::vector<std::string> ports;
  // Each connection as "from -> to", from a port that gives sound.
  std::set<std::string> connections;
  // Clients whose name starts with prefix, told by their ports.
  std::set<std::string> ClientsStartingWith(const std::string& prefix) const;
  bool Connected(const std::string& from, const std::string& to) const
  {
    return connections.count(from + " -> " + to) > 0;
  }
};
JackGraph LookAt(const std::string& serverName);

} // namespace tarnvel::test
