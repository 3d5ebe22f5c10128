// The base station's settings record as the core application holds it: one
// JSON object with numbered members, built per model kind, merged with partial
// saves and written for the core link.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.hpp"

namespace telvo::sim {

using Json = nlohmann::ordered_json;

// The model kinds as the CONNECT frame carries them.
enum class ModelKind { Alvo = 0, Brenu = 1, Cadri = 2, CadriPro = 3 };

// What a model has fitted; decides which sections its record holds.
struct ModelTraits {
  bool networkServer;  // section "400" and the "--10" requests
  bool secondModule;   // section "150" and the "--50 Run_X16/Stop_X16" requests
  bool wifi;           // section "350"
  bool gsm;            // section "200" and a GSM module name in "13"
  bool gnss;           // a GNSS module name in "14"
  bool logs;           // the "--50 Start" log stream
};

ModelTraits TraitsOf(ModelKind model);

// The record a station of this model leaves the factory with.
Json DefaultRecord(ModelKind model);

// Puts the LoRa module sections ("100" and, where fitted, "150") back to the
// model's defaults and leaves everything else alone.
void ResetLora(Json& record, ModelKind model);

// Merges into `target`: objects member by member, arrays position by position,
// every other value replaces the old one.
void DeepMerge(Json& target, const Json& patch);

// A record is never allowed to grow past this on the wire, so that the
// RESPONSE frame that carries it stays well inside the host's frame limit.
constexpr std::size_t kMaxRecordWireSize = 7000;

// Merges a partial record saved by the configurator. The system information
// ("7" to "16") is read-only and sections the model does not have are ignored.
// Fails, leaving the record unchanged, when the save is not a JSON object or
// would make the record larger than kMaxRecordWireSize on the wire.
Error MergeSave(Json& record, const Json& save, ModelKind model);

// Compact JSON for a frame payload. Square brackets inside strings are written
// as \u005b and \u005d: the frame splitter counts brackets and has no notion
// of JSON strings, so a "]}" typed into a field must not end the frame.
std::string WireJson(const Json& value);

}  // namespace telvo::sim
