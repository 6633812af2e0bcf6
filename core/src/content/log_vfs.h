#pragma once

// A file layer for the response store's connection that gathers its write-ahead log writes.
//
// SQLite writes the log one page at a time, each as two calls (a 24-byte frame header, then
// the page): a 128 MiB body is some 65,000 system calls, which cost more than the copy itself
// on a busy machine. Over this layer, consecutive log writes collect in a buffer of just under
// 128 KiB (the most the system layer writes in one call) and go out together. The buffer is
// written before the write of a commit frame returns, and before anything else touches the
// log (a read, a write elsewhere, a sync, its length, a lock of the shared index), so a
// committed transaction is in the file exactly when it would be without this layer, and
// another connection never finds in the index a frame that is not in the file. The shared
// index is reached through the database file, so the log stays linked to it also when
// another layer is stacked over this one (the response store's read-ahead). The database
// file and every other file pass through unchanged.

#include <filesystem>

namespace yorl::content {

// Registers the layer over the system's default on first use (never as the default) and
// answers its name; nothing when it cannot be registered, and the caller then opens its
// connection without it.
const char* gathered_log_vfs();

// The name to open `database` by through the layer: a "file:" URI naming it, or the path
// itself when the layer is unavailable. The connection must accept URI names.
std::filesystem::path through_gathered_log(const std::filesystem::path& database);

}  // namespace yorl::content
