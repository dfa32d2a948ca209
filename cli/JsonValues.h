// How the program's JSON output shows a value that may be absent.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace seq2mov_cli {

// The value, or null where there is none (a field is always present, so a
// reader can tell "not known" from a missing key).
template <class T>
nlohmann::json orNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace seq2mov_cli
