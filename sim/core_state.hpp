// What the simulated core application knows and how it answers a request:
// the settings record, the built-in network server's state and the second
// LoRa module's state. No I/O apart from the optional state file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings_record.hpp"

namespace telvo::sim {

// What the connection has to do after writing a reply's frames.
enum class Action {
  None,
  StartLogs,    // stream LOGS lines from now on
  StopLogs,     // stop the stream
  ShowDetails,  // add each packet's radio metadata to the stream
  HideDetails,  // one summary line per packet only
  Restart,      // the station reboots: close the connection
};

struct Reply {
  std::vector<std::string> frames;  // whole frames, without line feeds
  Action action = Action::None;
};

class CoreState {
 public:
  // `stateFile` empty: everything lives in memory and starts from the model's
  // defaults. Otherwise the state is read from that file when it holds a
  // state of the same model, and written back after every change.
  // `serverFault`: the built-in server cannot run (no SD card for its database).
  CoreState(ModelKind model, std::string stateFile, bool serverFault);

  ModelKind Model() const { return model_; }
  const Json& Record() const { return record_; }
  bool SecondModuleRunning() const { return secondModuleRunning_; }

  // The greeting sent on every new connection; its second field is the model kind.
  std::string ConnectFrame() const;

  // Answers one frame from the host. Every request of the configurator gets
  // the answer it waits for; requests the model cannot serve, malformed ones
  // and frames of other types get an ERROR frame.
  Reply Handle(std::string_view frame);

 private:
  Reply HandleServer(std::string_view arg);
  Reply HandleSave(std::string_view arg);
  Reply HandleLogs(std::string_view arg);
  void Load();
  void Save() const;

  ModelKind model_;
  std::string stateFile_;
  bool serverFault_;
  Json record_;
  bool serverEnabled_ = true;
  bool serverStarted_ = true;
  bool secondModuleRunning_ = true;
};

}  // namespace telvo::sim
