#pragma once

// The registry of running HTTP exchanges: `start_http` registers its operation id and
// holds the cancel flag, `cancel_http` sets it (or leaves a tombstone when the cancellation
// arrives before the exchange registers). The flag is a watched boolean so that a waiting
// task or the transfer thread sees the change at once.

#include "content/operation_registry.h"
#include "support/watch.h"

#include <memory>

namespace yorl::http {

using HttpCancelFlag = std::shared_ptr<support::Watch<bool>>;

struct HttpOperationTraits {
  using Flag = HttpCancelFlag;
  static Flag make_flag() { return std::make_shared<support::Watch<bool>>(false); }
  static void set(const Flag& flag) { flag->set(true); }
  static bool is_set(const Flag& flag) { return flag->get(); }
  static constexpr const char* invalid_id = "Invalid HTTP operation ID";
  static constexpr const char* already_active = "HTTP operation ID is already active";
  static constexpr const char* too_many = "Too many pending HTTP cancellations";
};

class HttpOperationState : public content::OperationRegistry<HttpOperationTraits> {
 public:
  using OperationRegistry::OperationRegistry;
};

}  // namespace yorl::http
