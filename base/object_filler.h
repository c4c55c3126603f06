#pragma once
// Filling an object member by member in time linear in its member count.
// The JSON library finds a member by comparing its name with every earlier
// one, so an object of two hundred thousand members took minutes to build;
// past a few members the filler finds repeated names through an index.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

#include "value.h"

namespace chronode {

// An object's members by name. It holds the members' places, not their
// names, so it stays right when the members' storage moves.
class MemberIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit MemberIndex(const Value::object_t& members) : places_(0, Hash{&members}, Same{&members}) {}

  // The place of the member with this name, or npos.
  std::size_t find(std::string_view name) const {
    auto it = places_.find(name);
    return it == places_.end() ? npos : *it;
  }
  void add(std::size_t place) { places_.insert(place); }

 private:
  struct Named {
    const Value::object_t* members;
    std::string_view name(std::string_view n) const { return n; }
    std::string_view name(std::size_t place) const {
      return (members->begin() + static_cast<std::ptrdiff_t>(place))->first;
    }
  };
  struct Hash : Named {
    using is_transparent = void;
    template <class K>
    std::size_t operator()(const K& k) const {
      return std::hash<std::string_view>{}(name(k));
    }
  };
  struct Same : Named {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return name(a) == name(b);
    }
  };
  std::unordered_set<std::size_t, Hash, Same> places_;
};

// Adds members to one object as a reader meets them. The object's storage
// must not be replaced while the filler is in use (moving the Value that
// holds it is fine: the storage stays where it is).
class ObjectFiller {
 public:
  explicit ObjectFiller(Value::object_t& members) : members_(&members) {}

  // A repeated name keeps its first place and takes the last value, as the
  // JSON library's own parser does.
  void put(std::string name, Value value);

 private:
  // Objects with this many members get an index; below it, comparing names
  // one by one is as quick.
  static constexpr std::size_t kIndexedFrom = 16;

  Value::object_t* members_;
  std::optional<MemberIndex> index_;
};

}  // namespace chronode
