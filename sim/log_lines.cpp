/*
 * Produces made-up network-server log lines from one seeded generator. Next draws a device and an
 * event kind. Receive turns the device's typical level into a faded RSSI, an SNR, a spreading
 * factor and a channel, and the summary line and the optional RXPK JSON line are formatted from
 * that. The generator, each device's address and frame counter, tmst_ and the rxOk_, rxBad_ and
 * tx_ totals all carry over between calls. The channel list is read again from the record on every
 * call, so a saved channel change shows in the next event.
 */
#include "log_lines.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace telvo::sim {

namespace {

// Every confirmation downlink line uses this frequency, whatever channel the uplink came in on.
constexpr long kRx2Frequency = 869525000;
// Used as channel 0 on radio 0 when the record has no enabled channel with a numeric frequency, so
// Receive always has a channel to pick.
constexpr long kFallbackFrequency = 868100000;

// Local wall-clock time with milliseconds: "2025-01-08 14:02:11.482".
std::string Timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // The epoch milliseconds modulo 1000 give the fraction of the same instant that `secs` comes
  // from.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string Mhz(long hz) {
  char buf[24];
  // Integer division gives whole megahertz and three digits of kilohertz; for example, 868100000
  // gives 868 and 868100 % 1000 = 100, so "868.100MHz". Anything below 1 kHz is dropped.
  std::snprintf(buf, sizeof buf, "%ld.%03ldMHz", hz / 1000000, (hz / 1000) % 1000);
  return buf;
}

std::string Hex(std::uint32_t v, int width) {
  char buf[16];
  // Uppercase hex, zero-padded to at least `width` digits; for example, Hex(0x1F, 4) gives "001F".
  // Wider values are not cut.
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

std::string Fixed1(double v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string Base64(const std::vector<unsigned char>& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Standard padded base64: each full group of three bytes gives four characters. For 23 bytes
  // that is seven groups (28 characters), then the tail adds three characters and '=', making 32.
  // The alphabet has no square brackets, so Details lines stay balanced.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < data.size()) {
    // With one byte left, only two characters come from it, followed by "==".
    const unsigned v = data[i] << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The slowest spreading factor still heard at this level, as adaptive data rate would choose.
int SpreadingFactorFor(int rssi) {
  // For example, -104 fails > -100 but passes > -106, so it gets SF8; anything at or below -119
  // gets SF12.
  if (rssi > -100) return 7;
  if (rssi > -106) return 8;
  if (rssi > -111) return 9;
  if (rssi > -115) return 10;
  if (rssi > -119) return 11;
  return 12;
}

}  // namespace

// rng_ is declared before devices_ and tmst_, so it is already seeded when tmst_ draws its start
// value. Declaration order decides this, not the initializer list.
LogGenerator::LogGenerator(std::uint32_t seed) : rng_(seed), tmst_(static_cast<std::uint32_t>(rng_())) {
  static constexpr struct {
    const char* devEui;
    int fport;
    int payloadSize;
    int rssi;
  } kFleet[] = {
      {"70B3D57ED0041C2A", 2, 11, -78},   {"70B3D57ED0041C3F", 2, 11, -96},
      {"A84041000181B2C4", 10, 24, -104}, {"A84041000181B311", 10, 24, -112},
      {"0004A30B001F6E92", 1, 6, -88},    {"0004A30B001F7A05", 5, 51, -117},
  };
  for (const auto& d : kFleet) {
    // Each device starts with a fresh address and a random frame counter below 3000.
    devices_.push_back(
        {d.devEui, NewDevAddr(), static_cast<std::uint32_t>(rng_() % 3000), d.fport, d.payloadSize, d.rssi});
  }
}

std::uint32_t LogGenerator::NewDevAddr() {
  // Addresses of network identifier 1, as the built-in server hands them out.
  return 0x02000000u | (static_cast<std::uint32_t>(rng_()) & 0x01FFFFFFu);
}

std::vector<LogGenerator::Channel> LogGenerator::ChannelsOf(const Json& record, bool secondModule) const {
  std::vector<Channel> out;
  // Section "100" is always read and "150" only when asked for; a missing or non-object section is
  // skipped. Channel n is read from keys chN_1 (enable), chN_2 (radio) and chN_3 (frequency in
  // Hz), the layout that LoraSection writes.
  const char* sections[] = {"100", secondModule ? "150" : nullptr};
  for (int m = 0; m < 2; ++m) {
    if (sections[m] == nullptr || !record.contains(sections[m]) || !record[sections[m]].is_object()) continue;
    const Json& s = record[sections[m]];
    for (int n = 0; n < 8; ++n) {
      const std::string ch = "ch" + std::to_string(n) + "_";
      const auto enable = s.find(ch + "1");
      const auto radio = s.find(ch + "2");
      const auto freq = s.find(ch + "3");
      // Only a boolean true enable with a numeric frequency counts; a missing or non-integer radio
      // becomes 0.
      if (enable == s.end() || !enable->is_boolean() || !enable->get<bool>()) continue;
      if (freq == s.end() || !freq->is_number()) continue;
      const int r = radio != s.end() && radio->is_number_integer() ? radio->get<int>() : 0;
      // Module 2's channels get indices 8 to 15; Details reports index % 8 as the channel within
      // its module.
      out.push_back({m * 8 + n, r, freq->get<long>()});
    }
  }
  return out;
}

LogGenerator::Rx LogGenerator::Receive(const Device& dev, const std::vector<Channel>& channels, int size) {
  std::normal_distribution<double> fading(0.0, 3.0);
  // Fading has a 3 dB standard deviation around the device's level, and the result is held within
  // -130 to -30 dBm.
  const int rssi = std::clamp(dev.rssi + static_cast<int>(std::lround(fading(rng_))), -130, -30);
  // Noise floor about -117 dBm; strong signals saturate near +10 dB.
  const double snr = std::min(10.5, (rssi + 117) / 2.0 + fading(rng_) / 3.0);
  // `channels` must not be empty, which Next ensures. The returned Rx points into `channels`, so
  // it is only valid while that vector lives.
  const Channel* ch = &channels[rng_() % channels.size()];
  // tmst_ grows by 400000 to 2399999 for every received packet, dropped ones included, and wraps
  // as a 32-bit value.
  tmst_ += 400000 + rng_() % 2000000;
  return {ch, SpreadingFactorFor(rssi), rssi, std::round(snr * 10) / 10, size};
}

std::string LogGenerator::Details(const Rx& rx) {
  // The payload bytes are random; only their count feeds "size" and "data".
  std::vector<unsigned char> phy(static_cast<std::size_t>(rx.size));
  for (auto& b : phy) b = static_cast<unsigned char>(rng_());
  // ordered_json dumps the keys in this insertion order; the rxpk array's own brackets are
  // balanced.
  const Json meta = {{"rxpk", Json::array({Json{{"tmst", tmst_},
                                                {"chan", rx.channel->index % 8},
                                                {"rfch", rx.channel->radio},
                                                {"freq", rx.channel->frequency / 1e6},
                                                {"stat", 1},
                                                {"modu", "LORA"},
                                                {"datr", "SF" + std::to_string(rx.sf) + "BW125"},
                                                {"codr", "4/5"},
                                                {"rssi", rx.rssi},
                                                {"lsnr", rx.snr},
                                                {"size", rx.size},
                                                {"data", Base64(phy)}}})}};
  return Timestamp() + " RXPK " + meta.dump();
}

std::vector<std::string> LogGenerator::Next(const Json& record, bool secondModule, bool details) {
  // The vector is local, and every Rx that points into it is used before Next returns.
  std::vector<Channel> channels = ChannelsOf(record, secondModule);
  if (channels.empty()) channels.push_back({0, 0, kFallbackFrequency});

  std::vector<std::string> lines;
  // A reference into devices_, so address and counter changes persist between calls.
  Device& dev = devices_[rng_() % devices_.size()];
  // The roll splits events: 0–7 join (8%), 8–12 drop (5%), 13–19 STAT (7%), 20–99 uplink (80%), of
  // which 84–99 (16 of 80) are confirmed.
  const unsigned roll = rng_() % 100;

  if (roll < 8) {
    // A device (re)joins: join request, then the accept on RX1 with a fresh address.
    const Rx rx = Receive(dev, channels, 23);
    dev.devAddr = NewDevAddr();
    // Uplinks increment the counter before printing, so this device's next uplink shows FCnt=1.
    dev.fcnt = 0;
    ++rxOk_;
    ++tx_;
    lines.push_back(Timestamp() + " JOIN   DevEUI=" + dev.devEui +
                    " JoinEUI=70B3D57ED0000001 DevNonce=" + Hex(rng_() & 0xFFFF, 4) +
                    " Freq=" + Mhz(rx.channel->frequency) + " SF" + std::to_string(rx.sf) +
                    "BW125 RSSI=" + std::to_string(rx.rssi) + "dBm SNR=" + Fixed1(rx.snr) + "dB");
    if (details) lines.push_back(Details(rx));
    lines.push_back(Timestamp() + " ACCEPT DevEUI=" + dev.devEui + " DevAddr=" + Hex(dev.devAddr, 8) +
                    " Freq=" + Mhz(rx.channel->frequency) + " SF" + std::to_string(rx.sf) +
                    "BW125 Power=14dBm Delay=5s");
    return lines;
  }
  if (roll < 13) {
    // Traffic of a device from another network: heard, but not ours.
    Device stranger = dev;
    stranger.rssi -= 8;
    const Rx rx = Receive(stranger, channels, 12 + static_cast<int>(rng_() % 20));
    // Counted only as bad, so it raises rxnb in STAT but not rxok.
    ++rxBad_;
    lines.push_back(Timestamp() + " DROP   DevAddr=" + Hex(0x26000000u | (rng_() & 0x00FFFFFFu), 8) +
                    " Freq=" + Mhz(rx.channel->frequency) + " SF" + std::to_string(rx.sf) +
                    "BW125 RSSI=" + std::to_string(rx.rssi) + "dBm Reason=unknown DevAddr");
    return lines;
  }
  if (roll < 20) {
    // Each STAT line counts itself as a transmission, so dwnb and txnb rise by one per STAT line.
    ++tx_;
    const unsigned long rxTotal = rxOk_ + rxBad_;
    lines.push_back(Timestamp() + " STAT   rxnb=" + std::to_string(rxTotal) +
                    " rxok=" + std::to_string(rxOk_) + " rxfw=" + std::to_string(rxOk_) +
                    " ackr=100.0% dwnb=" + std::to_string(tx_) + " txnb=" + std::to_string(tx_));
    return lines;
  }

  // An uplink; one in five asks for a confirmation, sent in RX2.
  const bool confirmed = roll >= 84;
  // 13 bytes of frame overhead are added around the device's payload size.
  const Rx rx = Receive(dev, channels, 13 + dev.payloadSize);
  ++rxOk_;
  ++dev.fcnt;
  lines.push_back(Timestamp() + (confirmed ? " UPC    DevEUI=" : " UP     DevEUI=") + dev.devEui +
                  " DevAddr=" + Hex(dev.devAddr, 8) + " FCnt=" + std::to_string(dev.fcnt) +
                  " FPort=" + std::to_string(dev.fport) + " Freq=" + Mhz(rx.channel->frequency) + " SF" +
                  std::to_string(rx.sf) + "BW125 RSSI=" + std::to_string(rx.rssi) +
                  "dBm SNR=" + Fixed1(rx.snr) + "dB Size=" + std::to_string(rx.size) + "B");
  if (details) lines.push_back(Details(rx));
  if (confirmed) {
    ++tx_;
    lines.push_back(Timestamp() + " DOWN   DevAddr=" + Hex(dev.devAddr, 8) +
                    " ACK Freq=" + Mhz(kRx2Frequency) + " SF12BW125 Power=27dBm");
  }
  return lines;
}

}  // namespace telvo::sim
