// ObjectFiller: adding members through an index of their places.
#include "object_filler.h"

namespace chronode {

void ObjectFiller::put(std::string name, Value value) {
  Value::object_t& members = *members_;
  auto found = members.end();
  if (index_) {
    // While an index exists it alone answers the lookup, so each member appended below must be
    // entered in it, or a later repeat of that name would be appended twice.
    std::size_t place = index_->find(name);
    if (place != MemberIndex::npos) found = members.begin() + static_cast<std::ptrdiff_t>(place);
  } else {
    found = members.find(name);
  }
  if (found != members.end()) {
    found->second = std::move(value);
    return;
  }
  members.emplace_back(std::move(name), std::move(value));
  if (index_) {
    // Added after the append, because hashing a place reads the name stored there.
    index_->add(members.size() - 1);
  } else if (members.size() == kIndexedFrom) {
    index_.emplace(members);
    for (std::size_t place = 0; place < members.size(); ++place) index_->add(place);
  }
}

}  // namespace chronode
