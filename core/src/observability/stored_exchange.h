#pragma once

// Reading a stored execution for trace correlation: from the decrypted JSON of one history
// entry, the request headers as sent (injected trace headers included), the response
// headers as received and, for a body in the response store, its content id. Nothing else
// of the record is read, and nothing is written.
//
// Two forms are read. A content-backed exchange ("protocolVersion": 2) keeps its headers
// under `request.headers` and `response.headers` and its body id under `content.id`; an
// older inline response (no `protocolVersion`) keeps the request headers under
// `timeline.request.headers` and its own under `headers`.

#include "observability/correlation.h"
#include "observability/domain.h"

namespace yorl::observability {

// Per side: at most 256 header pairs and 65,536 bytes of names and values.
inline constexpr std::size_t kMaxStoredHeaderPairs = 256;
inline constexpr std::size_t kMaxStoredHeaderBytes = 65536;

// The exchange with an empty body prefix. A record that does not read as either form is
// `StorageUnavailable`; a side over its limits is `LimitExceeded`. Pure: no I/O, no locks.
Result<ExchangeInput> exchange(Json value);

}  // namespace yorl::observability
