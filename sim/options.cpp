/*
 * Reads the options from environment variables one after another, starting from the defaults in
 * Options. A variable that is unset or empty keeps its default. The first malformed or
 * out-of-range value ends the read with an error naming that variable.
 */
#include "options.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace telvo::sim {

namespace {

// The variable's value when it is set and not empty.
std::optional<std::string_view> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string_view(v);
}

Result<long> Number(const char* name, std::string_view text, long min, long max) {
  long value = 0;
  // from_chars accepts a leading minus but no plus, no spaces and no trailing text. So "8080 " and
  // "+1" fail, while "-1" parses and then fails the range check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return Error(std::string(name) + ": expected a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", got \"" + std::string(text) + "\"");
  }
  return value;
}

}  // namespace

Result<Options> OptionsFromEnvironment() {
  Options o;
  if (auto v = Env("TELVOCORE_PORT")) {
    auto n = Number("TELVOCORE_PORT", *v, 1, 65535);
    if (!n.ok()) return n.error();
    o.port = static_cast<std::uint16_t>(*n);
  }
  if (auto v = Env("TELVOCORE_MODEL")) {
    // 0 to 3 are exactly the four ModelKind values, so the cast always yields one that IdentityOf
    // can index with.
    auto n = Number("TELVOCORE_MODEL", *v, 0, 3);
    if (!n.ok()) return n.error();
    o.model = static_cast<ModelKind>(*n);
  }
  if (auto v = Env("TELVOCORE_MODE")) {
    static constexpr struct {
      std::string_view name;
      Mode mode;
    } kModes[] = {{"normal", Mode::Normal}, {"echo", Mode::Echo},         {"close", Mode::Close},
                  {"stall", Mode::Stall},   {"oversize", Mode::Oversize}, {"nolisten", Mode::NoListen},
                  {"exit", Mode::Exit}};
    bool found = false;
    // Names must match exactly, including case, so "Normal" is rejected.
    for (const auto& m : kModes) {
      if (m.name == *v) {
        o.mode = m.mode;
        found = true;
      }
    }
    if (!found) {
      return Error("TELVOCORE_MODE: expected normal, echo, close, stall, oversize, nolisten or exit, got \"" +
                   std::string(*v) + "\"");
    }
  }
  if (auto v = Env("TELVOCORE_LISTEN_DELAY_MS")) {
    auto n = Number("TELVOCORE_LISTEN_DELAY_MS", *v, 0, 600000);
    if (!n.ok()) return n.error();
    o.listenDelay = std::chrono::milliseconds(*n);
  }
  if (auto v = Env("TELVOCORE_LOG_INTERVAL_MS")) {
    // The minimum is 1 ms, so zero is rejected here, unlike for the listen delay.
    auto n = Number("TELVOCORE_LOG_INTERVAL_MS", *v, 1, 600000);
    if (!n.ok()) return n.error();
    o.logInterval = std::chrono::milliseconds(*n);
  }
  // The path is kept as given; CoreState decides what to do with it.
  if (auto v = Env("TELVOCORE_STATE_FILE")) o.stateFile = std::string(*v);
  if (auto v = Env("TELVOCORE_SERVER_FAULT")) {
    auto n = Number("TELVOCORE_SERVER_FAULT", *v, 0, 1);
    if (!n.ok()) return n.error();
    o.serverFault = *n == 1;
  }
  return o;
}

}  // namespace telvo::sim
