#pragma once
// A SQLite file layer under the response store's connection that reads its database file in
// runs of 256 KiB once reads go front to back. A stored chunk is a chain of 4 KiB overflow
// pages that lie one after the other in the file, and SQLite reads each page with a system
// call of its own; served from one larger read, a window of a body costs a sixty-fourth of the
// calls. Random reads (b-tree lookups) go straight through.
//
// The bytes kept are dropped whenever the connection writes, truncates or takes or releases
// a lock, so they never outlive the read transaction they were read in: within one, SQLite
// never lets a checkpoint overwrite a page that the transaction reads from the database file.

namespace yorl::content {

// The name to open a connection with; the layer is registered (not as the default) on the
// first call, over the layer that gathers log writes (log_vfs.h) or, without it, over the
// system's default. Null when there is nothing to build on.
const char* readahead_vfs();

}  // namespace yorl::content
