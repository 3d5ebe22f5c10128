/*
 * Holds the simulated station's settings record and its server and second-module flags, answers
 * each request frame and keeps an optional JSON state file in step. Handle parses the packet,
 * splits its payload at the first space into a code and an argument, and dispatches to the
 * matching handler. Each Reply carries the frames to send and an Action the session carries out
 * afterwards. Load runs once in the constructor, and every state change calls Save, so the file
 * matches memory after each handled request.
 */
#include "core_state.hpp"

#include <utility>

#include "common/file.hpp"
#include "log/log.hpp"
#include "server/command/command.hpp"

namespace telvo::sim {

namespace {

// Error codes of the core application; the configurator drops all of them
// silently, so they only matter to someone reading the link.
constexpr std::string_view kErrUnknownRequest = "1001";
constexpr std::string_view kErrBadArgument = "1003";
constexpr std::string_view kErrUnknownType = "1004";
constexpr std::string_view kErrBadSettings = "1021";
constexpr std::string_view kErrSettingsTooLarge = "1022";
constexpr std::string_view kErrNoServer = "1041";
constexpr std::string_view kErrServerFault = "1042";
constexpr std::string_view kErrNoSecondModule = "1046";
constexpr std::string_view kErrNoLogs = "1047";

// For example, code "020" with rest "01 00 00" gives a RESPONSE packet whose payload is "020 01 00
// 00"; an empty rest leaves the code alone.
std::string Response(std::string_view code, std::string_view rest = {}) {
  std::string payload(code);
  if (!rest.empty()) payload.append(" ").append(rest);
  return command::ToPacket("RESPONSE", payload);
}

Reply Answer(std::string frame, Action action = Action::None) {
  return Reply{{std::move(frame)}, action};
}

// An error answer is an ERROR packet holding only the code.
Reply Fail(std::string_view code) {
  return Answer(command::ToPacket("ERROR", code));
}

const char* Flag(bool on) {
  return on ? "01" : "00";
}

}  // namespace

CoreState::CoreState(ModelKind model, std::string stateFile, bool serverFault)
    : model_(model),
      stateFile_(std::move(stateFile)),
      serverFault_(serverFault),
      record_(DefaultRecord(model)),
      secondModuleRunning_(TraitsOf(model).secondModule) {
  Load();
  // Applied after Load, so a fault keeps the server stopped even when the file says it was
  // started.
  if (serverFault_) serverStarted_ = false;
}

std::string CoreState::ConnectFrame() const {
  return command::ToPacket("CONNECT", "1 " + std::to_string(static_cast<int>(model_)));
}

Reply CoreState::Handle(std::string_view frame) {
  auto cmd = command::FromPacket(frame);
  if (!cmd.ok()) return Fail(kErrUnknownRequest);
  if (cmd->Type != "REQUEST") return Fail(kErrUnknownType);

  const std::string_view payload = cmd->Payload;
  // "--10 State" gives code "--10" and argument "State"; a payload without a space is all code,
  // with an empty argument.
  const std::size_t space = payload.find(' ');
  const std::string_view code = payload.substr(0, space);
  const std::string_view arg =
      space == std::string_view::npos ? std::string_view{} : payload.substr(space + 1);

  if (code == "--10") return HandleServer(arg);
  if (code == "--20") {
    record_ = DefaultRecord(model_);
    Save();
    return Answer(Response("032"));
  }
  if (code == "--21") {
    ResetLora(record_, model_);
    Save();
    return Answer(Response("030"));
  }
  if (code == "--25") return HandleSave(arg);
  if (code == "--26") return Answer(Response("033", WireJson(record_)));
  if (code == "--50") return HandleLogs(arg);
  // The session answers, then closes the link and ignores further frames.
  if (code == "--90") return Answer(Response("050"), Action::Restart);
  return Fail(kErrUnknownRequest);
}

Reply CoreState::HandleServer(std::string_view arg) {
  // Models without a network server reject every --10 request, including State.
  if (!TraitsOf(model_).networkServer) return Fail(kErrNoServer);
  if (arg == "State") {
    // The flags are enabled, started and fault, in that order: an enabled, stopped, faulty server
    // gives "020 01 00 01".
    return Answer(Response(
        "020", std::string(Flag(serverEnabled_)) + " " + Flag(serverStarted_) + " " + Flag(serverFault_)));
  }
  if (arg == "Start") {
    // Without its database card the server cannot run.
    if (serverFault_) return Fail(kErrServerFault);
    serverStarted_ = true;
  } else if (arg == "Stop") {
    serverStarted_ = false;
  } else if (arg == "Enable") {
    serverEnabled_ = true;
  } else if (arg == "Disable") {
    serverEnabled_ = false;
  } else {
    return Fail(kErrBadArgument);
  }
  // Only requests that change something reach Save; State returned above.
  Save();
  return Answer(Response("021"));
}

Reply CoreState::HandleSave(std::string_view arg) {
  // Parsing without exceptions: malformed JSON comes back as a discarded value instead of
  // throwing.
  Json save = Json::parse(arg, nullptr, false);
  if (save.is_discarded() || !save.is_object()) return Fail(kErrBadSettings);
  // The only failure left is a record that would outgrow the link.
  if (MergeSave(record_, save, model_)) return Fail(kErrSettingsTooLarge);
  Save();

  Reply reply = Answer(Response("031"));
  // Key 350 matters only on Wi-Fi models; on the others it is merged like any other setting.
  if (save.contains("350") && TraitsOf(model_).wifi) {
    // Alvo applies Wi-Fi settings by rebooting; the others restart only the interface.
    if (model_ == ModelKind::Alvo) {
      reply.action = Action::Restart;
    } else {
      reply.frames.push_back(Response("930"));
    }
  }
  return reply;
}

Reply CoreState::HandleLogs(std::string_view arg) {
  const ModelTraits traits = TraitsOf(model_);
  if (arg == "Start" || arg == "Stop" || arg == "Show" || arg == "Hide") {
    // The four switches need the logs trait, while State below is answered on every model.
    if (!traits.logs) return Fail(kErrNoLogs);
    if (arg == "Start") return Answer(Response("040"), Action::StartLogs);
    // The configurator awaits no answer to these three.
    if (arg == "Stop") return Reply{{}, Action::StopLogs};
    if (arg == "Show") return Reply{{}, Action::ShowDetails};
    return Reply{{}, Action::HideDetails};
  }
  if (arg == "State") return Answer(Response("045", secondModuleRunning_ ? "16" : "8"));
  if (arg == "Run_X16" || arg == "Stop_X16") {
    if (!traits.secondModule) return Fail(kErrNoSecondModule);
    // Any argument other than Run_X16 here is Stop_X16, so the flag becomes false.
    secondModuleRunning_ = arg == "Run_X16";
    Save();
    return Answer(Response(secondModuleRunning_ ? "046" : "047"));
  }
  return Fail(kErrBadArgument);
}

void CoreState::Load() {
  if (stateFile_.empty()) return;
  auto text = ReadFile(stateFile_);
  // A missing or unreadable file leaves the defaults in place without a warning.
  if (!text.ok()) return;
  Json state = Json::parse(*text, nullptr, false);
  // A file of another model (or a damaged one) is ignored: the station starts afresh.
  if (state.is_discarded() || !state.is_object() || state.value("model", -1) != static_cast<int>(model_) ||
      !state.contains("record") || !state["record"].is_object()) {
    log::Warn("state file ignored", {{"path", stateFile_}});
    return;
  }
  // The record is replaced whole; each flag absent from the file keeps the value it already had.
  record_ = state["record"];
  serverEnabled_ = state.value("serverEnabled", serverEnabled_);
  serverStarted_ = state.value("serverStarted", serverStarted_);
  secondModuleRunning_ = state.value("secondModuleRunning", secondModuleRunning_);
}

void CoreState::Save() const {
  if (stateFile_.empty()) return;
  const Json state = {{"model", static_cast<int>(model_)},
                      {"serverEnabled", serverEnabled_},
                      {"serverStarted", serverStarted_},
                      {"secondModuleRunning", secondModuleRunning_},
                      {"record", record_}};
  // Written with an indent of two, invalid UTF-8 replaced instead of throwing; a failed write is
  // only logged and the state in memory stays as it is.
  if (Error err = ReplaceFile(stateFile_, state.dump(2, ' ', false, Json::error_handler_t::replace), 0644)) {
    log::Warn("cannot write state file", {{"error", err}});
  }
}

}  // namespace telvo::sim
