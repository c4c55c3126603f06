#pragma once
// The one way tests read what a call failed with.
#include <exception>
#include <functional>
#include <string>

// The failure text of f, or "<no failure>".
inline std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}
