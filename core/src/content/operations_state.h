#pragma once

// The registry of cancellable content operations (search, query, format); trace lookups
// keep a second instance of their own.

#include "content/operation_registry.h"

#include <atomic>
#include <memory>

namespace yorl::content {

// Read by the worker without the registry's lock: a plain atomic load.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ContentOperationTraits {
  using Flag = CancelFlag;
  static Flag make_flag() { return std::make_shared<std::atomic<bool>>(false); }
  static void set(const Flag& flag) { flag->store(true); }
  static bool is_set(const Flag& flag) { return flag->load(); }
  static constexpr const char* invalid_id = "Invalid response operation ID";
  static constexpr const char* already_active = "Response operation ID is already active";
  static constexpr const char* too_many = "Too many pending response-operation cancellations";
};

class ContentOperationState : public OperationRegistry<ContentOperationTraits> {
 public:
  using OperationRegistry::OperationRegistry;
};

}  // namespace yorl::content
