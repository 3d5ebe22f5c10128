// The self-description that tests/launcher/fake_core.cpp sends or writes.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace telvo::testing {

struct CoreReport {
  pid_t pid = -1;
  std::vector<std::string> args;
  std::map<int, std::string> fds;  // descriptor → what it refers to
  std::string sigblk;
  bool complete = false;  // the closing "end" line was seen
};

// Fields are filled from lines with a known prefix, and reading stops at "end". Other lines are
// ignored, a repeated pid= or sigblk= keeps the last value, and text without "end" leaves complete
// false.
inline CoreReport ParseCoreReport(const std::string& text) {
  CoreReport r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line == "end") {
      r.complete = true;
      break;
    }
    if (line.rfind("pid=", 0) == 0) r.pid = static_cast<pid_t>(std::atol(line.c_str() + 4));
    if (line.rfind("arg=", 0) == 0) r.args.push_back(line.substr(4));
    if (line.rfind("sigblk=", 0) == 0) r.sigblk = line.substr(7);
    if (line.rfind("fd=", 0) == 0) {
      const auto space = line.find(' ');
      // "fd=3 /dev/null" maps 3 to "/dev/null". Without a space the value is empty, and atoi turns
      // a non-number into 0.
      r.fds[std::atoi(line.c_str() + 3)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
  }
  return r;
}

}  // namespace telvo::testing
