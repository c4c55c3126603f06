#pragma once
// The walk over lists and maps that every text form of a value shares: the
// items between brackets, separated by ", ", map entries as key ": " item.
// A template so that the JSON writer's per-item calls stay direct.
#include <string>

#include "value.h"

namespace chronode {

// v is an array or an object. appendKey(out, key) writes a map key,
// appendItem(out, item) writes one item.
template <class AppendKey, class AppendItem>
void appendItems(std::string& out, const Value& v, AppendKey&& appendKey, AppendItem&& appendItem) {
  const bool map = v.is_object();
  out += map ? '{' : '[';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    if (map) {
      appendKey(out, it.key());
      out += ": ";
    }
    appendItem(out, it.value());
  }
  out += map ? '}' : ']';
}

}  // namespace chronode
