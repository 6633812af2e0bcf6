#pragma once

// Objects that the native side keeps for a page between calls (an update found by a check,
// the verified bytes of its download), named by a resource id that the page passes back.
// Thread-safe. An id is never reused, so a stale id finds nothing rather than another's
// object.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace yorl::shell {

class ResourceTable {
 public:
  template <class T>
  std::uint64_t add(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_++;
    entries_.emplace(rid, Entry{typeid(T), std::static_pointer_cast<void>(std::move(resource))});
    return rid;
  }
  // Null when the id names nothing, or something of another type.
  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }
  // Whether the id named something.
  bool close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return entries_.erase(rid) > 0;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> object;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace yorl::shell
