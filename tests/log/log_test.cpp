/*
 * Tests the log formatter and writers. Format renders the level word, the message and key=value
 * attributes, quoting values that are empty or hold spaces, quotes, backslashes or line feeds.
 * Timestamp gives the "YYYY/MM/DD HH:MM:SS " prefix, trailing space included, that Warn and Fatal
 * lines begin with. The minimum level is process-wide state, so the test that raises it sets it
 * back afterwards.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace telvo::log {
namespace {

TEST(Log, FormatsLevelMessageAndAttributes) {
  struct Case {
    const char* name;
    Level level;
    std::string message;
    std::initializer_list<Attr> attrs;
    std::string want;
  };
  const Case cases[] = {
      {"plain", Level::Info, "Executing", {{"Route", "PING"}}, "INFO Executing Route=PING"},
      {"numbers and flags", Level::Debug, "m", {{"n", 42}, {"ok", true}}, "DEBUG m n=42 ok=true"},
      {"blank quoted", Level::Warn, "Backup failed", {{"error", "open x: No such file"}},
       "WARN Backup failed error=\"open x: No such file\""},
      {"escapes", Level::Error, "m", {{"v", "a\"b\\c\n"}}, "ERROR m v=\"a\\\"b\\\\c\\n\""},
      {"empty value quoted", Level::Info, "m", {{"v", ""}}, "INFO m v=\"\""},
      {"error value", Level::Info, "m", {{"error", telvo::Error("boom")}}, "INFO m error=boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Format(c.level, c.message, c.attrs), c.want);
  }
}

TEST(Log, TimestampIsYearMonthDayTime) {
  EXPECT_TRUE(std::regex_match(Timestamp(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));
}

TEST(Log, WritesOnlyAtOrAboveTheMinimumLevel) {
  // The level is reset to Debug before the assertion runs, so a failure here does not leave later
  // tests filtered.
  SetMinLevel(Level::Warn);
  ::testing::internal::CaptureStderr();
  Info("hidden");
  Warn("shown", {{"k", 1}});
  std::string out = ::testing::internal::GetCapturedStderr();
  SetMinLevel(Level::Debug);
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} WARN shown k=1\n)")))
      << out;
}

TEST(LogDeathTest, FatalWritesTheLineAndExitsWithOne) {
  // Fatal writes the timestamp and the message as given, with no level word and its line feed left
  // raw, then exits with status 1. The death test runs it in a child process.
  EXPECT_EXIT(Fatal("Не удалось загрузить данные авторизации\nwrong secret format"),
              ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
              "Не удалось загрузить данные авторизации\nwrong secret format\n$");
}

}  // namespace
}  // namespace telvo::log
