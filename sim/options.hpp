// The simulator's settings, all taken from environment variables so that the
// host can start it exactly as it starts the real core application.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "settings_record.hpp"

namespace telvo::sim {

// How the simulator behaves on its connection.
enum class Mode {
  Normal,    // greet, answer requests, stream logs
  Echo,      // no greeting; every received frame goes back unchanged plus "\n"
  Close,     // greet, then close the connection
  Stall,     // accept, then never read or write
  Oversize,  // greet, send a 9000-byte frame, then behave normally
  NoListen,  // never listen; wait until killed
  Exit,      // greet, and end the process when the first frame arrives
};

struct Options {
  std::uint16_t port = 8501;                             // TELVOCORE_PORT
  ModelKind model = ModelKind::Cadri;                    // TELVOCORE_MODEL
  Mode mode = Mode::Normal;                              // TELVOCORE_MODE
  std::chrono::milliseconds listenDelay{0};              // TELVOCORE_LISTEN_DELAY_MS
  std::optional<std::chrono::milliseconds> logInterval;  // TELVOCORE_LOG_INTERVAL_MS; unset: 200-500 ms
  std::string stateFile;                                 // TELVOCORE_STATE_FILE; empty: memory only
  bool serverFault = false;                              // TELVOCORE_SERVER_FAULT=1
};

// Reads the options from the environment. Fails with a text naming the
// variable when a value is malformed or out of range.
Result<Options> OptionsFromEnvironment();

}  // namespace telvo::sim
