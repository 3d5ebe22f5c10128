// The diagnostic log and the fatal stop. Lines go to standard error as
// "YYYY/MM/DD hh:mm:ss LEVEL message key=value ...", local time.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace telvo::log {

enum class Level { Debug, Info, Warn, Error };

// Lines below `level` are dropped. The default is Debug.
void SetMinLevel(Level level);
Level MinLevel();

// One key=value attribute of a log line.
struct Attr {
  Attr(std::string_view k, std::string_view v) : key(k), value(v) {}
  Attr(std::string_view k, const char* v) : key(k), value(v) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, const Error& e) : key(k), value(e.Message()) {}
  Attr(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <std::integral T>
  Attr(std::string_view k, T v) : key(k), value(std::to_string(v)) {}

  std::string_view key;
  std::string value;
};

void Write(Level level, std::string_view message, std::initializer_list<Attr> attrs = {});
inline void Debug(std::string_view m, std::initializer_list<Attr> a = {}) { Write(Level::Debug, m, a); }
inline void Info(std::string_view m, std::initializer_list<Attr> a = {}) { Write(Level::Info, m, a); }
inline void Warn(std::string_view m, std::initializer_list<Attr> a = {}) { Write(Level::Warn, m, a); }
inline void Error(std::string_view m, std::initializer_list<Attr> a = {}) { Write(Level::Error, m, a); }

// Writes "date time text" to standard error (a line break is added when the
// text has none) and ends the process at once with status 1, without running
// destructors, exit handlers or waiting for other tasks.
[[noreturn]] void Fatal(std::string_view text);

// The line as it is written, without the date: "LEVEL message key=value ...".
// Values that hold blanks, quotes, '=' or control characters are quoted.
std::string Format(Level level, std::string_view message, std::initializer_list<Attr> attrs);

// The date prefix of every line: "YYYY/MM/DD hh:mm:ss " in local time.
std::string Timestamp();

}  // namespace telvo::log
