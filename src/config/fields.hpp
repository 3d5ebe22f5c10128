// The settings keys and the record fields they fill, shared by the loader and
// the JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.hpp"

namespace telvo::config::detail {

using FieldRef = std::variant<bool Config::*, uint16_t Config::*, uint8_t Config::*, std::string Config::*>;

struct Field {
  std::string_view key;
  FieldRef ref;
  // The two paths come only from defaults, flags and the settings file.
  bool inJSON;
};

// In declaration order, which is also the order of the JSON members.
inline const Field kFields[] = {
    {"autoupdate", &Config::Autoupdate, true},
    {"port", &Config::ListenPort, true},
    {"telvocorePort", &Config::TELVOCorePort, true},
    {"buttonHoldTime", &Config::ButtonHoldTime, true},
    {"buttonGpioName", &Config::ButtonGPIOName, true},
    {"autostart", &Config::Autostart, true},
    {"configPath", &Config::ConfigPath, false},
    {"secretPath", &Config::SecretPath, false},
    {"updateServer", &Config::UpdateServer, true},
    {"logLevel", &Config::LogLevel, true},
    {"restoreAfterRestart", &Config::RestoreAfterRestart, true},
};

}  // namespace telvo::config::detail
