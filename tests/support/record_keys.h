#pragma once
// The keys of a record in their order, for tests that pin a record's layout.
#include <string>
#include <vector>

#include "value.h"

inline std::vector<std::string> keysOf(const chronode::Value& record) {
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  return keys;
}
