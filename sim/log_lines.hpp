// LoRaWAN log lines as the station's network server writes them: uplinks,
// joins, downlinks and statistics of a small simulated fleet of devices.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "settings_record.hpp"

namespace telvo::sim {

class LogGenerator {
 public:
  explicit LogGenerator(std::uint32_t seed);

  // The lines of the next radio event, oldest first: a summary line each, and
  // with `details` also the received packet's radio metadata as JSON. Uplink
  // frequencies are those of the enabled channels of module 1 and, when
  // `secondModule` is set, of module 2 in `record`. No line holds a line feed
  // or an unbalanced square bracket.
  std::vector<std::string> Next(const Json& record, bool secondModule, bool details);

 private:
  struct Device {
    std::string devEui;
    std::uint32_t devAddr;
    std::uint32_t fcnt;
    int fport;
    int payloadSize;
    int rssi;  // typical level at the station, dBm
  };
  struct Channel {
    int index;
    int radio;
    long frequency;
  };
  struct Rx {
    const Channel* channel;
    int sf;
    int rssi;
    double snr;
    int size;
  };

  std::vector<Channel> ChannelsOf(const Json& record, bool secondModule) const;
  Rx Receive(const Device& dev, const std::vector<Channel>& channels, int size);
  std::string Details(const Rx& rx);
  std::uint32_t NewDevAddr();

  std::mt19937 rng_;
  std::vector<Device> devices_;
  std::uint32_t tmst_;
  unsigned long rxOk_ = 0;
  unsigned long rxBad_ = 0;
  unsigned long tx_ = 0;
};

}  // namespace telvo::sim
