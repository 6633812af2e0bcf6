#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::persistence::history {

inline constexpr std::int64_t kDefaultRetentionDays = 30;
inline constexpr std::int64_t kMinRetentionDays = 1;
inline constexpr std::int64_t kMaxRetentionDays = 36500;
inline constexpr std::int64_t kMillisPerDay = 86'400'000;

// The application-state key of a workspace's retention: "history-retention/{workspace}".
std::string retention_key(std::string_view workspace);

// The retention that a stored value means: its days when it is the decimal text of a whole
// number from 1 to 36500, else the default. Only the settings operation writes the value and
// it keeps to that range; anything else in the file is treated as unset, so a huge number
// cannot overflow the cut-off and a negative one cannot prune every entry.
std::int64_t retention_days(const std::optional<std::string>& stored);

// now − days × one day, saturating at the ends of the signed 64-bit range.
std::int64_t retention_cutoff(std::int64_t now_millis, std::int64_t days);

}  // namespace yorl::persistence::history
