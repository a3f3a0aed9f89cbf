// The tool's unsigned decimal rule: an optional single "+", then one or more
// digits 0-9 and nothing else, fitting the target width.
#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace zinvo::cli {

template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zinvo::cli
