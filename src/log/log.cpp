/*
 * Formats log lines and writes them to standard error. Write drops lines below the process-wide
 * minLevel, then joins Timestamp and Format into one line for emit. Format appends each attribute
 * as key=value and quotes the values that needsQuoting flags through appendQuoted. Fatal writes a
 * dated line the same way, flushes stdout and exits with status 1. minLevel is a plain global,
 * read and set without locking.
 */
#include "log/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace telvo::log {
namespace {

Level minLevel = Level::Debug;

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the four enumerators.
  return "DEBUG";
}

bool needsQuoting(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    // c <= ' ' covers the space and every control byte below it. Bytes from 0x80 up pass unquoted,
    // so UTF-8 text stays readable; an empty value is written as "".
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return false;
}

void appendQuoted(std::string& out, std::string_view v) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes become \x and two hex digits: 0x01 gives "\x01", since 0x01 >> 4 is
        // 0 and 0x01 & 0xf is 1.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// One write(2) per line so that lines from a crashing process stay whole.
void emit(const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    // A failed or zero-length write, an interrupted one included, drops the rest of the line.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void SetMinLevel(Level level) { minLevel = level; }
Level MinLevel() { return minLevel; }

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  // The prefix is 20 characters, so 32 bytes hold it with its terminating NUL.
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

std::string Format(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  std::string out = levelName(level);
  out += ' ';
  out += message;
  for (const auto& a : attrs) {
    out += ' ';
    out += a.key;
    out += '=';
    if (needsQuoting(a.value)) {
      appendQuoted(out, a.value);
    } else {
      out += a.value;
    }
  }
  return out;
}

void Write(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  if (level < minLevel) return;
  emit(Timestamp() + Format(level, message, attrs) + "\n");
}

void Fatal(std::string_view text) {
  std::string line = Timestamp();
  line += text;
  // Text that already ends in a line break gets no second one.
  if (!line.ends_with('\n')) line += '\n';
  emit(line);
  // _Exit skips the stdio flush, so printf output still buffered would otherwise be lost.
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace telvo::log
