/*
 * Holds a JACK client that the user-interface thread queries for the server's period and frame
 * count. The state moves from Off to Watching to Lost. A failed open, a failed probe or JACK's
 * shutdown notice marks it Lost.
 */
#include "JackWatch.h"

#include <jack/jack.h>

#include <atomic>

namespace {

enum class WatchState
{
  Off,
  Watching,
  Lost
};

jack_client_t* gWatchClient = nullptr;
// Written from JACK's notification thread and read on the user-interface thread, so it is atomic.
std::atomic<WatchState> gWatchState{WatchState::Off};
// Set here but never cleared, so it survives later opens and closes.
std::atomic<bool> gEverLost{false};

// JACK's notification thread, when the server shuts down or drops the client.
void OnServerGone(jack_status_t, const char*, void*)
{
  gWatchState = WatchState::Lost;
  gEverLost = true;
}

} // namespace

bool JackWatchOpen()
{
  // The earlier watch is closed or forgotten first, so reopening never keeps two clients.
  JackWatchClose();
  jack_client_t* client = jack_client_open("Tarnvel watch", JackNoStartServer, nullptr);
  if (!client)
  {
    gWatchState = WatchState::Lost;
    gEverLost = true;
    return false;
  }
  gWatchClient = client;
  gWatchState = WatchState::Watching;
  // Registered after the state becomes Watching, so an immediate shutdown notice is not
  // overwritten.
  jack_on_info_shutdown(client, OnServerGone, nullptr);
  return true;
}

void JackWatchClose()
{
  if (gWatchClient && gWatchState.load() == WatchState::Watching) jack_client_close(gWatchClient);
  gWatchClient = nullptr; // a client of a server that went away is left alone
  gWatchState = WatchState::Off;
}

void JackWatchConfirm()
{
  if (gWatchState.load() != WatchState::Watching) return;
  // A new client opening proves the server still answers; it is closed again at once.
  if (jack_client_t* probe = jack_client_open("Tarnvel probe", JackNoStartServer, nullptr))
  {
    jack_client_close(probe);
    return;
  }
  gWatchState = WatchState::Lost;
  gEverLost = true;
}

bool JackWatchEverLost() { return gEverLost.load(); }

bool JackWatchServerLost() { return gWatchState.load() == WatchState::Lost; }

uint32_t JackWatchPeriod()
{
  // The state is checked first, so a client whose server is gone is never queried.
  return gWatchClient && gWatchState.load() == WatchState::Watching ? jack_get_buffer_size(gWatchClient) : 0;
}

uint64_t JackWatchFrames()
{
  return gWatchClient && gWatchState.load() == WatchState::Watching ? jack_last_frame_time(gWatchClient) : 0;
}
