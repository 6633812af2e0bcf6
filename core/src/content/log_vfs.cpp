#include "content/log_vfs.h"
#include "support/url.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace yorl::content {

namespace {

// The system layer writes at most 128 KiB - 1 bytes in one call and reports a shorter
// write as a full disk; a gathered write stays within it.
constexpr std::size_t kGatherBytes = 126976;
// A log frame's header; its second big-endian word is nonzero only on a commit frame.
constexpr int kFrameHeaderBytes = 24;
// A file control only this layer answers, with its own part of the file it is asked on. A
// layer stacked over this one passes file controls it does not know down, so a log opened
// through the stack still finds its database file here.
constexpr int kOwnFileControl = 0x59524c47;

// One open file: the layer's part first, the system layer's file right behind it.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool is_log;
  // A log file: the bytes gathered so far, which belong at `pending_at`; where the last
  // write ended; and whether it was the header of a commit frame (whose page is then the
  // transaction's last write).
  std::vector<char>* pending;
  sqlite3_int64 pending_at;
  sqlite3_int64 next_offset;
  bool commit_page_next;
  // A database file: its connection's log while that is open; a log file: its database.
  File* log;
  File* database;
};

sqlite3_vfs* g_system = nullptr;
sqlite3_vfs g_vfs{};
sqlite3_io_methods g_methods{};

File* as_file(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
const sqlite3_io_methods& real_methods(File* file) { return *file->real->pMethods; }

int flush(File* log) {
  if (log == nullptr || log->pending == nullptr || log->pending->empty()) return SQLITE_OK;
  int rc = SQLITE_OK;
  const std::size_t size = log->pending->size();
  for (std::size_t done = 0; done < size && rc == SQLITE_OK;) {
    const std::size_t piece = std::min(kGatherBytes, size - done);
    rc = real_methods(log).xWrite(log->real, log->pending->data() + done, static_cast<int>(piece),
                                  log->pending_at + static_cast<sqlite3_int64>(done));
    done += piece;
  }
  log->pending->clear();
  return rc;
}

// The log a call on `file` must find written first: the file itself when it is a log, its
// connection's log when it is a database.
int flush_before(File* file) { return flush(file->is_log ? file : file->log); }

int file_close(sqlite3_file* handle) {
  File* file = as_file(handle);
  const int flushed = flush_before(file);
  if (file->is_log && file->database) file->database->log = nullptr;
  if (!file->is_log && file->log) file->log->database = nullptr;
  delete file->pending;
  file->pending = nullptr;
  const int closed = real_methods(file).xClose(file->real);
  return flushed != SQLITE_OK ? flushed : closed;
}

int file_read(sqlite3_file* handle, void* out, int amount, sqlite3_int64 offset) {
  File* file = as_file(handle);
  if (const int rc = flush_before(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xRead(file->real, out, amount, offset);
}

int file_write(sqlite3_file* handle, const void* data, int amount, sqlite3_int64 offset) {
  File* file = as_file(handle);
  if (!file->is_log || file->pending == nullptr) return real_methods(file).xWrite(file->real, data, amount, offset);
  std::vector<char>& pending = *file->pending;
  const bool continues = offset == file->next_offset;
  file->next_offset = offset + amount;
  // The page right after a commit frame's header ends the transaction's writes. The header
  // says so wherever it is written: after another connection's commit, this connection's
  // next frame does not continue its own last write.
  const bool commit_page = continues && file->commit_page_next;
  file->commit_page_next = false;
  if (amount == kFrameHeaderBytes) {
    const auto* header = static_cast<const unsigned char*>(data);
    file->commit_page_next = (header[4] | header[5] | header[6] | header[7]) != 0;
  }
  // Only a write that continues the one before it is gathered: that is the log growing frame
  // after frame. Anything else (the header of a restarted log, a frame after another
  // connection's, a page or checksum rewritten in place) goes out at once, after what was
  // gathered, and reports its own failure.
  if (!continues) {
    if (const int rc = flush(file); rc != SQLITE_OK) return rc;
    return real_methods(file).xWrite(file->real, data, amount, offset);
  }
  if (pending.empty()) file->pending_at = offset;
  const auto* bytes = static_cast<const char*>(data);
  pending.insert(pending.end(), bytes, bytes + amount);
  // The whole transaction goes out with its commit page, while a failure can still fail the
  // commit.
  if (commit_page || pending.size() >= kGatherBytes) return flush(file);
  return SQLITE_OK;
}

int file_truncate(sqlite3_file* handle, sqlite3_int64 size) {
  File* file = as_file(handle);
  if (const int rc = flush_before(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xTruncate(file->real, size);
}

int file_sync(sqlite3_file* handle, int flags) {
  File* file = as_file(handle);
  if (const int rc = flush_before(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xSync(file->real, flags);
}

int file_size(sqlite3_file* handle, sqlite3_int64* size) {
  File* file = as_file(handle);
  if (const int rc = flush_before(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xFileSize(file->real, size);
}

int file_lock(sqlite3_file* handle, int level) {
  File* file = as_file(handle);
  return real_methods(file).xLock(file->real, level);
}

int file_unlock(sqlite3_file* handle, int level) {
  File* file = as_file(handle);
  if (const int rc = flush_before(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xUnlock(file->real, level);
}

int file_check_reserved(sqlite3_file* handle, int* out) {
  File* file = as_file(handle);
  return real_methods(file).xCheckReservedLock(file->real, out);
}

int file_control(sqlite3_file* handle, int op, void* argument) {
  File* file = as_file(handle);
  if (op == kOwnFileControl) {
    *static_cast<File**>(argument) = file;
    return SQLITE_OK;
  }
  if (const int rc = flush_before(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xFileControl(file->real, op, argument);
}

int file_sector_size(sqlite3_file* handle) {
  File* file = as_file(handle);
  return real_methods(file).xSectorSize(file->real);
}

int file_characteristics(sqlite3_file* handle) {
  File* file = as_file(handle);
  return real_methods(file).xDeviceCharacteristics(file->real);
}

int file_shm_map(sqlite3_file* handle, int page, int page_size, int extend, void volatile** out) {
  File* file = as_file(handle);
  if (const int rc = flush_before(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xShmMap(file->real, page, page_size, extend, out);
}

int file_shm_lock(sqlite3_file* handle, int offset, int count, int flags) {
  File* file = as_file(handle);
  if (const int rc = flush_before(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xShmLock(file->real, offset, count, flags);
}

void file_shm_barrier(sqlite3_file* handle) {
  File* file = as_file(handle);
  // A commit has written its frames before it publishes them behind this barrier; what can
  // still be gathered here are frames of an unfinished transaction, which nobody else reads.
  (void)flush_before(file);
  real_methods(file).xShmBarrier(file->real);
}

int file_shm_unmap(sqlite3_file* handle, int remove) {
  File* file = as_file(handle);
  if (const int rc = flush_before(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xShmUnmap(file->real, remove);
}

// A system layer without a read mapping answers no page, and SQLite reads instead.
int file_fetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** out) {
  File* file = as_file(handle);
  if (real_methods(file).iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return real_methods(file).xFetch(file->real, offset, amount, out);
}

int file_unfetch(sqlite3_file* handle, sqlite3_int64 offset, void* pointer) {
  File* file = as_file(handle);
  if (real_methods(file).iVersion < 3) return SQLITE_OK;
  return real_methods(file).xUnfetch(file->real, offset, pointer);
}

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* handle, int flags, int* out_flags) {
  File* file = as_file(handle);
  std::memset(file, 0, sizeof(File));
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = g_system->xOpen(g_system, name, file->real, flags, out_flags);
  // SQLite calls close on a failed open only when the methods are set.
  if (rc != SQLITE_OK) return rc;
  file->is_log = (flags & SQLITE_OPEN_WAL) != 0 && name != nullptr;
  file->next_offset = -1;
  if (file->is_log) {
    // Without its buffer the log is written as it comes, call by call.
    file->pending = new (std::nothrow) std::vector<char>();
    if (file->pending) file->pending->reserve(kGatherBytes + 65536 + kFrameHeaderBytes);
    // SQLite names the database file as the topmost layer opened it; this layer's part of
    // it is found through the stack.
    sqlite3_file* database = sqlite3_database_file_object(name);
    File* own = nullptr;
    if (database != nullptr && database->pMethods != nullptr &&
        database->pMethods->xFileControl(database, kOwnFileControl, &own) == SQLITE_OK && own != nullptr &&
        !own->is_log) {
      file->database = own;
      file->database->log = file;
    }
  }
  // Version 3 like the system layer: the database's read mapping passes through.
  file->base.pMethods = &g_methods;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync) { return g_system->xDelete(g_system, name, sync); }
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_system->xAccess(g_system, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_system->xFullPathname(g_system, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return g_system->xDlOpen(g_system, name); }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) { g_system->xDlError(g_system, size, out); }
void (*vfs_dl_sym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return g_system->xDlSym(g_system, library, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* library) { g_system->xDlClose(g_system, library); }
int vfs_randomness(sqlite3_vfs*, int size, char* out) { return g_system->xRandomness(g_system, size, out); }
int vfs_sleep(sqlite3_vfs*, int microseconds) { return g_system->xSleep(g_system, microseconds); }
int vfs_current_time(sqlite3_vfs*, double* out) { return g_system->xCurrentTime(g_system, out); }
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return g_system->xGetLastError ? g_system->xGetLastError(g_system, size, out) : 0;
}
int vfs_current_time_64(sqlite3_vfs*, sqlite3_int64* out) { return g_system->xCurrentTimeInt64(g_system, out); }

const char* register_layer() {
  g_system = sqlite3_vfs_find(nullptr);
  // The layer passes the read mapping and the 64-bit clock through, so it needs both.
  if (g_system == nullptr || g_system->iVersion < 2 || g_system->xCurrentTimeInt64 == nullptr) return nullptr;
  g_methods.iVersion = 3;
  g_methods.xClose = file_close;
  g_methods.xRead = file_read;
  g_methods.xWrite = file_write;
  g_methods.xTruncate = file_truncate;
  g_methods.xSync = file_sync;
  g_methods.xFileSize = file_size;
  g_methods.xLock = file_lock;
  g_methods.xUnlock = file_unlock;
  g_methods.xCheckReservedLock = file_check_reserved;
  g_methods.xFileControl = file_control;
  g_methods.xSectorSize = file_sector_size;
  g_methods.xDeviceCharacteristics = file_characteristics;
  g_methods.xShmMap = file_shm_map;
  g_methods.xShmLock = file_shm_lock;
  g_methods.xShmBarrier = file_shm_barrier;
  g_methods.xShmUnmap = file_shm_unmap;
  g_methods.xFetch = file_fetch;
  g_methods.xUnfetch = file_unfetch;

  g_vfs.iVersion = 2;
  g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_system->szOsFile;
  g_vfs.mxPathname = g_system->mxPathname;
  g_vfs.zName = "yorl-gathered-log";
  g_vfs.xOpen = vfs_open;
  g_vfs.xDelete = vfs_delete;
  g_vfs.xAccess = vfs_access;
  g_vfs.xFullPathname = vfs_full_pathname;
  g_vfs.xDlOpen = vfs_dl_open;
  g_vfs.xDlError = vfs_dl_error;
  g_vfs.xDlSym = vfs_dl_sym;
  g_vfs.xDlClose = vfs_dl_close;
  g_vfs.xRandomness = vfs_randomness;
  g_vfs.xSleep = vfs_sleep;
  g_vfs.xCurrentTime = vfs_current_time;
  g_vfs.xGetLastError = vfs_last_error;
  g_vfs.xCurrentTimeInt64 = vfs_current_time_64;
  if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) return nullptr;
  return g_vfs.zName;
}

}  // namespace

const char* gathered_log_vfs() {
  // Magic static: registered once, whichever thread comes first.
  static const char* const name = register_layer();
  return name;
}

std::filesystem::path through_gathered_log(const std::filesystem::path& database) {
  const char* vfs = gathered_log_vfs();
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(database, error);
  if (vfs == nullptr || error) return database;
  // Every byte but the plainest is escaped, so "?", "#" and "%" in a folder name stay part
  // of the path.
  std::string uri = "file:";
  for (const char c : absolute.string()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '/' || byte == '.' || byte == '-' || byte == '_';
    if (plain) {
      uri += c;
    } else {
      support::append_percent_encoded(uri, byte);
    }
  }
  uri += "?vfs=";
  uri += vfs;
  return std::filesystem::path(uri);
}

}  // namespace yorl::content
