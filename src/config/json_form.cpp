#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

#include "config/config.hpp"
#include "config/fields.hpp"

namespace telvo::config {
namespace {

using detail::Field;
using detail::kFields;

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes
// there are not one (bad lead byte, bad or missing continuation, overlong
// form, surrogate, beyond U+10FFFF).
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    len = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3;
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    len = 4;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return len;
}

// A JSON string that is safe to embed in HTML: <, > and & escaped, as are the
// two line separators that end a JavaScript line; bytes that are not UTF-8
// become U+FFFD.
void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t len = utf8SequenceLength(s, i);
    if (len == 0) {
      appendUnicodeEscape(out, 0xfffd);
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (len == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8) {
      appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const Field* findField(std::string_view name) {
  for (const Field& f : kFields) {
    if (f.inJSON && f.key == name) return &f;
  }
  for (const Field& f : kFields) {
    if (f.inJSON && equalsIgnoringASCIICase(f.key, name)) return &f;
  }
  return nullptr;
}

std::string_view wantedKind(const Field& f) {
  if (std::holds_alternative<bool Config::*>(f.ref)) return "true or false";
  if (std::holds_alternative<std::string Config::*>(f.ref)) return "a string";
  return "a whole number";
}

// SAX events of one JSON value, applied to a record as they come, so that
// members take effect in document order and nothing after the value is read.
class Decoder {
 public:
  using json = nlohmann::json;

  explicit Decoder(Config& cfg) : cfg_(cfg) {}

  const Error& error() const { return error_; }

  bool null() {
    // null at the top leaves the whole record zero; for a member it leaves the field as it is.
    return true;
  }
  bool boolean(bool v) {
    return scalar(v ? "true" : "false", [&] {
      auto p = std::get_if<bool Config::*>(&field_->ref);
      if (p == nullptr) return wrongKind(v ? "true" : "false");
      cfg_.*(*p) = v;
      return true;
    });
  }
  bool number_integer(json::number_integer_t v) {
    // The parser reports non-negative integers as unsigned, so this one is negative.
    return scalar("a number", [&] { return setNumber(std::to_string(v), std::nullopt); });
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return scalar("a number", [&] { return setNumber(std::to_string(v), v); });
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    return scalar("a number", [&] {
      if (!isNumberField()) return wrongKind("a number");
      return fail(text + " is not a whole number");
    });
  }
  bool string(json::string_t& v) {
    return scalar("a string", [&] {
      auto p = std::get_if<std::string Config::*>(&field_->ref);
      if (p == nullptr) return wrongKind("a string");
      cfg_.*(*p) = std::move(v);
      return true;
    });
  }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return startContainer(true); }
  bool end_object() { return endContainer(); }
  bool start_array(std::size_t) { return startContainer(false); }
  bool end_array() { return endContainer(); }

  bool key(json::string_t& name) {
    if (depth_ == 1) field_ = findField(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = ex.what();
    if (auto pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
    error_ = Error("invalid JSON: " + std::string(what));
    return false;
  }

 private:
  // Applies a scalar that is the value of a known member of the top object;
  // scalars inside ignored members are skipped, one at the top is refused.
  template <class Apply>
  bool scalar(std::string_view got, Apply apply) {
    if (depth_ == 0) return fail("settings must be a JSON object, got " + std::string(got));
    if (depth_ > 1 || field_ == nullptr) return true;
    return apply();
  }

  // Containers inside ignored members are skipped whole.
  bool startContainer(bool isObject) {
    const char* kind = isObject ? "an object" : "an array";
    if (depth_ == 0 && !isObject) return fail("settings must be a JSON object, got an array");
    if (depth_ == 1 && field_ != nullptr) return wrongKind(kind);
    ++depth_;
    return true;
  }

  bool endContainer() {
    --depth_;
    return true;
  }

  bool isNumberField() const {
    return std::holds_alternative<uint16_t Config::*>(field_->ref) ||
           std::holds_alternative<uint8_t Config::*>(field_->ref);
  }

  // `v` is empty for a negative number.
  bool setNumber(const std::string& text, std::optional<uint64_t> v) {
    return std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(cfg_.*member)>;
          if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint8_t>) {
            if (!v || *v > std::numeric_limits<T>::max()) {
              return fail(text + " is out of range 0.." + std::to_string(std::numeric_limits<T>::max()));
            }
            cfg_.*member = static_cast<T>(*v);
            return true;
          } else {
            return wrongKind("a number");
          }
        },
        field_->ref);
  }

  bool wrongKind(std::string_view got) {
    return fail("want " + std::string(wantedKind(*field_)) + ", got " + std::string(got));
  }

  bool fail(const std::string& why) {
    if (depth_ == 0 || field_ == nullptr) {
      error_ = Error(why);
    } else {
      error_ = Error("member \"" + std::string(field_->key) + "\": " + why);
    }
    return false;
  }

  Config& cfg_;
  Error error_;
  int depth_ = 0;
  // The field of the member whose value comes next; null for unknown members.
  const Field* field_ = nullptr;
};

}  // namespace

std::string Config::ToJSON() const {
  std::string out = "{\n";
  bool first = true;
  for (const Field& f : kFields) {
    if (!f.inJSON) continue;
    if (!first) out += ",\n";
    first = false;
    out += ' ';
    appendString(out, f.key);
    out += ": ";
    std::visit(
        [&](auto member) {
          const auto& v = this->*member;
          using T = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
          } else if constexpr (std::is_same_v<T, std::string>) {
            appendString(out, v);
          } else {
            out += std::to_string(static_cast<unsigned>(v));
          }
        },
        f.ref);
  }
  out += "\n}";
  return out;
}

Result<Config> Decode(std::string_view payload) {
  Config cfg;
  Decoder decoder(cfg);
  // Not strict: the first value is all that is read.
  bool ok = nlohmann::json::sax_parse(payload, &decoder, nlohmann::json::input_format_t::json, false);
  if (!ok) {
    if (decoder.error()) return decoder.error();
    return Error("cannot decode settings");
  }
  return cfg;
}

}  // namespace telvo::config
