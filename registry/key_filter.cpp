// The dotted-path key filter and the diagnostic print of documents.
#include "key_filter.h"

#include <iostream>

#include "log.h"

namespace chronode {
namespace {

const cnlog::Logger& filterLogger() {
  static const cnlog::Logger logger("utils:filter");
  return logger;
}

// One path. The current set points into the document; a null pointer
// stands for an element that lacked the key looked up.
void filterOutPath(Value& dictionary, const std::string& path) {
  std::vector<Value*> current;
  if (dictionary.is_object()) {
    current.push_back(&dictionary);
  } else if (dictionary.is_array()) {
    for (auto& element : dictionary) current.push_back(&element);
  }
  std::vector<std::string> keys = splitKeyPath(path);
  for (size_t k = 0; k + 1 < keys.size(); ++k) {
    bool allMaps = true;
    for (Value* element : current) allMaps = allMaps && element && element->is_object();
    if (!allMaps) continue;  // the lookup cannot be made: this key is skipped
    std::vector<Value*> next;
    for (Value* element : current) {
      auto it = element->find(keys[k]);
      next.push_back(it == element->end() ? nullptr : &*it);
    }
    current = std::move(next);
    if (current.empty() || !current.front() || !current.front()->is_array()) continue;
    if (current.front()->empty()) break;  // a level of lists whose first list is empty
    std::vector<Value*> flat;
    for (Value* list : current) {
      if (!list || !list->is_array()) continue;
      for (auto& element : *list) flat.push_back(&element);
    }
    current = std::move(flat);
  }
  for (Value* element : current) {
    if (element && element->is_object()) element->erase(keys.back());
  }
}

}  // namespace

std::vector<std::string> splitKeyPath(const std::string& path) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    keys.push_back(path.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) return keys;
    start = dot + 1;
  }
}

void filterOutKeys(Value& dictionary, const std::vector<std::string>& filters) {
  filterLogger().debug("Filtering...");
  for (const auto& path : filters) filterOutPath(dictionary, path);
  filterLogger().debug("Filtering done");
}

// The other JSON flavour keeps its maps sorted by key.
void printDict(const Value& dictionary) { std::cout << nlohmann::json(dictionary).dump(2) << std::endl; }

}  // namespace chronode
