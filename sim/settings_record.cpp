/*
 * Builds each model's factory settings record from a per-model identity table, two fixed channel
 * plans and the model's traits, and keeps that record in shape afterwards. MergeSave applies a
 * configurator save to a copy, skipping read-only keys and sections the model lacks, and commits
 * the copy only when its WireJson form fits kMaxRecordWireSize. WireJson is the serializer for
 * frame payloads, so the size check measures the bytes actually sent. The same TraitsOf result
 * decides which sections exist, both when building and when merging.
 */
#include "settings_record.hpp"

#include <array>
#include <string_view>

namespace telvo::sim {

namespace {

// The factory identity of one station of each model.
struct Identity {
  const char* model;
  const char* board;
  const char* mac;
  const char* gatewayId;   // EUI-64 of module 1, derived from the MAC
  const char* gatewayId2;  // module 2, where fitted
  const char* date;
  const char* hotspotSsid;
};

const Identity& IdentityOf(ModelKind model) {
  static const Identity ids[] = {
      {"Alvo-868 Indoor", "AL-2.1", "02:54:56:4A:10:05", "025456FFFE4A1005", "", "2023-11-07", "Alvo-1005"},
      {"Brenu-868 Outdoor", "BR-3.0", "02:54:56:5B:22:31", "025456FFFE5B2231", "", "2024-02-19",
       "Brenu-2231"},
      {"Cadri-868", "CD-1.4", "02:54:56:6C:2C:17", "025456FFFE6C2C17", "025456FFFE6C2C18", "2024-05-06",
       "Cadri-2C17"},
      {"Cadri Pro-868", "CDP-1.1", "02:54:56:7D:41:9A", "025456FFFE7D419A", "025456FFFE7D419B", "2024-09-23",
       "CadriPro-419A"},
  };
  // The table is indexed by enum value, so its rows must follow ModelKind's order 0 to 3.
  return ids[static_cast<int>(model)];
}

struct Channel {
  bool enable;
  int radio;
  long frequency;
};

// Module 1 runs the EU868 plan; module 2 adds eight channels below it, four
// per radio, 200 kHz apart.
constexpr std::array<Channel, 8> kModule1Plan = {{{true, 1, 868100000},
                                                  {true, 1, 868300000},
                                                  {true, 1, 868500000},
                                                  {true, 0, 867100000},
                                                  {true, 0, 867300000},
                                                  {true, 0, 867500000},
                                                  {true, 0, 867700000},
                                                  {true, 0, 867900000}}};
constexpr std::array<Channel, 8> kModule2Plan = {{{true, 0, 863100000},
                                                  {true, 0, 863300000},
                                                  {true, 0, 863500000},
                                                  {true, 0, 863700000},
                                                  {true, 1, 864100000},
                                                  {true, 1, 864300000},
                                                  {true, 1, 864500000},
                                                  {true, 1, 864700000}}};

// Stations with the built-in network server forward their packets to it.
const char* ForwardAddress(ModelKind model) {
  return TraitsOf(model).networkServer ? "127.0.0.1" : "192.168.1.10";
}

Json LoraSection(ModelKind model, int module) {
  const Identity& id = IdentityOf(model);
  const ModelTraits traits = TraitsOf(model);
  Json s = Json::object();
  // Models without a second module have an empty gatewayId2, but module 2 is only built where
  // traits.secondModule is set.
  s["110"] = module == 1 ? id.gatewayId : id.gatewayId2;
  s["111"] = ForwardAddress(model);
  s["112"] = 1700;
  s["113"] = 1700;
  s["121"] = "EU868";
  s["131"] = traits.gnss;
  s["132"] = false;
  s["133"] = 55.030199;
  s["134"] = 82.92043;
  s["135"] = 162;
  s["141"] = 3.0;
  s["142"] = 10;
  const auto& plan = module == 1 ? kModule1Plan : kModule2Plan;
  // Each channel becomes chN_1, chN_2 and chN_3, the keys that LogGenerator::ChannelsOf reads
  // back.
  for (std::size_t n = 0; n < plan.size(); ++n) {
    const std::string ch = "ch" + std::to_string(n) + "_";
    s[ch + "1"] = plan[n].enable;
    s[ch + "2"] = plan[n].radio;
    s[ch + "3"] = plan[n].frequency;
  }
  return s;
}

Json WifiSection(ModelKind model) {
  // Only the first model kind gets 1 and a filled-in network name and key; every other kind gets 3
  // and blanks.
  const bool client = model == ModelKind::Alvo;
  return Json{{"351", client ? 1 : 3},
              {"352", client ? "Office-2G" : ""},
              {"353", client ? "wifi-pass-2024" : ""},
              {"354", "192.168.4.1"},
              {"355", "192.168.4.0"},
              {"356", "255.255.255.0"},
              {"357", "192.168.4.1"},
              {"358", "192.168.4.1"},
              {"359", ""},
              {"360", "192.168.4.10"},
              {"361", "192.168.4.100"},
              {"362", IdentityOf(model).hotspotSsid},
              {"363", "telvo1234"}};
}

bool IsSystemInfo(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"7", "8", "9", "10", "11", "12", "13", "14", "15", "16"};
  for (std::string_view k : kKeys) {
    // Exact string match, so "07" or " 7" is not treated as system information and would be
    // merged.
    if (k == key) return true;
  }
  return false;
}

bool ModelHasSection(ModelKind model, std::string_view key) {
  const ModelTraits t = TraitsOf(model);
  if (key == "150") return t.secondModule;
  if (key == "200") return t.gsm;
  if (key == "350") return t.wifi;
  if (key == "400") return t.networkServer;
  // Any other key passes, including keys the default record lacks, so a save can add new top-level
  // members.
  return true;
}

}  // namespace

ModelTraits TraitsOf(ModelKind model) {
  switch (model) {
    case ModelKind::Alvo:
      return {.networkServer = false,
              .secondModule = false,
              .wifi = true,
              .gsm = false,
              .gnss = false,
              .logs = false};
    case ModelKind::Brenu:
      return {.networkServer = true,
              .secondModule = false,
              .wifi = false,
              .gsm = true,
              .gnss = true,
              .logs = true};
    // The last two kinds break out to the full set of traits, as does any value outside the enum.
    // With no default case, a compiler can warn when a ModelKind is added.
    case ModelKind::Cadri:
    case ModelKind::CadriPro:
      break;
  }
  return {.networkServer = true, .secondModule = true, .wifi = true, .gsm = true, .gnss = true, .logs = true};
}

Json DefaultRecord(ModelKind model) {
  const Identity& id = IdentityOf(model);
  const ModelTraits traits = TraitsOf(model);
  Json r = Json::object();
  r["7"] = "2.4.0";
  r["8"] = id.mac;
  r["9"] = "3.8.2";
  r["10"] = Json{{"1", "192.168.1.120"}, {"2", traits.gsm ? "10.185.34.17" : ""}, {"3", "10.8.0.6"}};
  r["11"] = id.model;
  r["12"] = id.board;
  r["13"] = traits.gsm ? "TL-LTE4 Cat.4" : "";
  r["14"] = traits.gnss ? "TL-GN7 GPS/GLONASS" : "";
  r["15"] = id.date;
  r["16"] = "5.10.168-telvo-armv5";
  r["100"] = LoraSection(model, 1);
  // Optional sections are added only where the traits say so, and MergeSave checks the same
  // traits. So a save can never add "150", "200", "350" or "400" to a model that lacks them.
  if (traits.secondModule) r["150"] = LoraSection(model, 2);
  if (traits.gsm) {
    r["200"] =
        Json{{"211", "internet"}, {"212", "*99#"}, {"213", ""}, {"214", ""},        {"221", "internet"},
             {"222", "*99#"},     {"223", ""},     {"224", ""}, {"230", "8.8.8.8"}, {"240", "1.1.1.1"}};
  }
  r["300"] = Json{{"310", false},          {"320", "192.168.1.120"}, {"330", "192.168.1.1"},
                  {"340", "192.168.1.1"},  {"350", "8.8.8.8"},       {"360", ""},
                  {"370", "255.255.255.0"}};
  r["301"] = Json::array({Json{{"0", "/etc/openvpn/client.conf"}}});
  if (traits.wifi) r["350"] = WifiSection(model);
  if (traits.networkServer) {
    r["400"] = Json{{"410", "admin"},
                    {"420", "admin"},
                    {"430", "1"},
                    {"440", "1"},
                    {"450", "/mnt/sdcard/telvo/lorawan.db"}};
  }
  return r;
}

void ResetLora(Json& record, ModelKind model) {
  // Whole sections are replaced, so any members a save added inside "100" or "150" are lost.
  record["100"] = LoraSection(model, 1);
  if (TraitsOf(model).secondModule) record["150"] = LoraSection(model, 2);
}

void DeepMerge(Json& target, const Json& patch) {
  if (patch.is_object() && target.is_object()) {
    // target[it.key()] creates a missing member as null, which then takes the patch value through
    // the last branch.
    for (auto it = patch.begin(); it != patch.end(); ++it) DeepMerge(target[it.key()], it.value());
    return;
  }
  if (patch.is_array() && target.is_array()) {
    // Arrays never shrink: patching [1,2,3] with [9] gives [9,2,3], while a longer patch appends
    // its extra items.
    for (std::size_t i = 0; i < patch.size(); ++i) {
      if (i < target.size()) {
        DeepMerge(target[i], patch[i]);
      } else {
        target.push_back(patch[i]);
      }
    }
    return;
  }
  // Mismatched types and plain values are replaced outright; a null patch stores null rather than
  // removing the member.
  target = patch;
}

Error MergeSave(Json& record, const Json& save, ModelKind model) {
  if (!save.is_object()) return Error("settings are not a JSON object");
  // Working on a copy lets a failed size check leave `record` as it was.
  Json merged = record;
  for (auto it = save.begin(); it != save.end(); ++it) {
    if (IsSystemInfo(it.key()) || !ModelHasSection(model, it.key())) continue;
    DeepMerge(merged[it.key()], it.value());
  }
  // The size is measured on WireJson output, where each escaped bracket takes five bytes more than
  // in plain JSON.
  if (WireJson(merged).size() > kMaxRecordWireSize) return Error("settings record too large");
  record = std::move(merged);
  return {};
}

std::string WireJson(const Json& value) {
  // With error_handler_t::replace, invalid UTF-8 becomes U+FFFD instead of throwing; ensure_ascii
  // false keeps other non-ASCII text as raw UTF-8.
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  // `inString` tracks whether the scan is inside a JSON string; outside one, brackets are
  // structural and copied as they are.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(c);
      continue;
    }
    if (c == '\\') {
      // An escape sequence is copied whole; its second byte is never a bracket.
      out.push_back(c);
      if (i + 1 < text.size()) out.push_back(text[++i]);
    } else if (c == '[') {
      out += "\\u005b";
    } else if (c == ']') {
      out += "\\u005d";
    } else {
      // Only an unescaped quote can reach this point, because the backslash branch takes an
      // escaped quote together with its backslash, so this quote reliably ends the string.
      if (c == '"') inString = false;
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace telvo::sim
