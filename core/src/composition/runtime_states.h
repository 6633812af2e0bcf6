#pragma once

// The runtime states that the shell holds for the life of the application, one of each
// type, handed over by `core_builder` (and `ObservabilityState` by `YorlBuilder::run`).
// None holds an open file, database connection, worker thread or network connection when
// it is created: the first command that needs one opens it. Each state is defined in its
// feature's folder; commands include the one they use.

#include "content/operations_state.h"
#include "content/worker.h"
#include "http/runtime_state.h"
#include "oauth/oauth_state.h"
#include "observability/observability_state.h"
#include "persistence/runtime/persistence_state.h"
