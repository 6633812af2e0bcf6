/*
 * Speeds up sequential reads of an SQLite database by a VFS layer that reads 256 KiB at once and
 * serves the following pages from memory. make_vfs registers the layer over the one from
 * gathered_log_vfs, vfs_open sets up a File in front of the lower layer's file, and file_read
 * decides between kept bytes, a read ahead and a plain read. The other calls are passed down, and
 * those after which kept bytes might be out of date drop them first. Callers get the name from
 * readahead_vfs, which registers the layer on its first call.
 */
#include "content/readahead_vfs.h"
#include "content/log_vfs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace yorl::content {
namespace {

constexpr int kRun = 262144;
constexpr const char* kName = "yorl-readahead";

// What SQLite allocates for each open file (szOsFile bytes): our fields, then the file of the
// layer below.
struct File {
  sqlite3_file base;  // first: SQLite sees this
  // Points into the same allocation, just past this struct, so it is not freed on its own.
  sqlite3_file* real;
  bool main_database;
  char* run;                 // 256 KiB, allocated on the first read ahead
  sqlite3_int64 run_offset;  // file offset of run[0]
  int run_size;              // valid bytes in run (0: nothing kept)
  sqlite3_int64 next_read;   // where the previous read ended (a read there is sequential)
};

// Each call passed down must carry the lower VFS as its first argument, not ours, since a layer
// finds its own data through that pointer.
sqlite3_vfs* below(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
File* as_file(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
sqlite3_file* real(sqlite3_file* file) { return as_file(file)->real; }

void drop(sqlite3_file* file) {
  // The buffer itself stays allocated for the next run. No read has offset -1, so after a drop the
  // next read goes alone and only the one following it can start a run.
  as_file(file)->run_size = 0;
  as_file(file)->next_read = -1;
}

int file_close(sqlite3_file* file) {
  File* f = as_file(file);
  // The lower file is closed only if its open set methods; the buffer is freed in either case.
  const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  std::free(f->run);
  f->run = nullptr;
  return rc;
}

int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  File* f = as_file(file);
  // The request must lie wholly inside the run; one that crosses its end counts as a miss.
  if (f->run_size > 0 && offset >= f->run_offset && offset + amount <= f->run_offset + f->run_size) {
    std::memcpy(out, f->run + (offset - f->run_offset), static_cast<std::size_t>(amount));
    // Kept up to date on hits too, so the read that follows the run's last page is again
    // sequential and fetches the next run.
    f->next_read = offset + amount;
    return SQLITE_OK;
  }
  // With 4 KiB pages, a read at 0 goes alone, the read at 4096 fetches 262144 bytes, and the next
  // 63 pages are copied from memory. Requests of 65536 bytes or more are not read ahead, as a run
  // would hold at most four of them.
  const bool sequential = f->main_database && offset == f->next_read && amount < kRun / 4;
  // Cleared before the buffer is reused: a read that fails or comes up short may leave it partly
  // overwritten, and those bytes must not be served.
  f->run_size = 0;
  f->next_read = offset + amount;
  if (sequential) {
    if (f->run == nullptr) f->run = static_cast<char*>(std::malloc(kRun));
    // A short read (the file's end) leaves nothing kept: the page is read alone below.
    if (f->run != nullptr && f->real->pMethods->xRead(f->real, f->run, kRun, offset) == SQLITE_OK) {
      f->run_offset = offset;
      f->run_size = kRun;
      std::memcpy(out, f->run, static_cast<std::size_t>(amount));
      return SQLITE_OK;
    }
  }
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  // The run may cover the bytes being written, and a later read has to see the new ones.
  drop(file);
  return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  drop(file);
  return real(file)->pMethods->xTruncate(real(file), size);
}
int file_sync(sqlite3_file* file, int flags) { return real(file)->pMethods->xSync(real(file), flags); }
int file_size(sqlite3_file* file, sqlite3_int64* size) { return real(file)->pMethods->xFileSize(real(file), size); }
int file_lock(sqlite3_file* file, int level) {
  // Another connection may have changed the file under a different lock, so bytes do not outlive a
  // change of lock.
  drop(file);
  return real(file)->pMethods->xLock(real(file), level);
}
int file_unlock(sqlite3_file* file, int level) {
  drop(file);
  return real(file)->pMethods->xUnlock(real(file), level);
}
int file_check_reserved(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
  // The operation is not looked at, so the run is dropped for every one, whether or not it touches
  // the content.
  drop(file);
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int file_sector_size(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int file_device(sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); }
// The write-ahead log's shared index: every read transaction begins and ends with one of its
// locks, which is where kept bytes are dropped.
int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  // Bytes from before the lock may predate a checkpoint, which copies pages from the log into the
  // database file.
  drop(file);
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) {
  drop(file);
  real(file)->pMethods->xShmBarrier(real(file));
}
int file_shm_unmap(sqlite3_file* file, int remove) {
  drop(file);
  return real(file)->pMethods->xShmUnmap(real(file), remove);
}
// No mapping of the file through this layer: SQLite then reads with xRead.
int file_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
// Nothing was mapped, so there is nothing to release.
int file_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// The entries are positional and must keep the order of sqlite3_io_methods. Version 3 tells SQLite
// that the shared-memory and the fetch calls are present.
const sqlite3_io_methods kMethods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved,
    file_control,
    file_sector_size,
    file_device,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  File* f = as_file(file);
  // SQLite allocates szOsFile bytes, which make_vfs sets to our struct plus the lower layer's
  // size; the lower file begins right after our fields.
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  // Logs, journals and temporary files are opened through here too, but only the main database is
  // read ahead.
  f->main_database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  f->run = nullptr;
  f->run_offset = 0;
  f->run_size = 0;
  f->next_read = -1;
  const int rc = below(vfs)->xOpen(below(vfs), name, f->real, flags, out_flags);
  // SQLite calls xClose only on a file whose methods are set.
  f->base.pMethods = f->real->pMethods != nullptr ? &kMethods : nullptr;
  // The shared-memory and mapping calls need a layer below that has them.
  if (f->real->pMethods != nullptr && f->real->pMethods->iVersion < 3) {
    // Closed here because SQLite, finding no methods on our file, will not call xClose.
    f->real->pMethods->xClose(f->real);
    f->base.pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  return rc;
}

int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync) { return below(vfs)->xDelete(below(vfs), name, sync); }
int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return below(vfs)->xAccess(below(vfs), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return below(vfs)->xFullPathname(below(vfs), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) { return below(vfs)->xDlOpen(below(vfs), name); }
void vfs_dl_error(sqlite3_vfs* vfs, int size, char* out) { below(vfs)->xDlError(below(vfs), size, out); }
// Returns a pointer to a function, hence the unusual form of the declaration.
void (*vfs_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return below(vfs)->xDlSym(below(vfs), handle, symbol);
}
void vfs_dl_close(sqlite3_vfs* vfs, void* handle) { below(vfs)->xDlClose(below(vfs), handle); }
int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) { return below(vfs)->xRandomness(below(vfs), size, out); }
int vfs_sleep(sqlite3_vfs* vfs, int microseconds) { return below(vfs)->xSleep(below(vfs), microseconds); }
int vfs_current_time(sqlite3_vfs* vfs, double* out) { return below(vfs)->xCurrentTime(below(vfs), out); }
int vfs_last_error(sqlite3_vfs* vfs, int size, char* out) { return below(vfs)->xGetLastError(below(vfs), size, out); }
int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return below(vfs)->xCurrentTimeInt64(below(vfs), out);
}

sqlite3_vfs* make_vfs() {
  // Over the layer that gathers the log's writes, which reads pass through unchanged.
  const char* gathered = gathered_log_vfs();
  // A null name would make SQLite return its default VFS. Version 2 is required because
  // xCurrentTimeInt64 begins there and is passed down.
  sqlite3_vfs* lower = sqlite3_vfs_find(gathered);
  if (lower == nullptr || lower->iVersion < 2) return nullptr;
  // Static because SQLite keeps the pointer after registration instead of copying the struct.
  static sqlite3_vfs vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(File)) + lower->szOsFile;
  vfs.mxPathname = lower->mxPathname;
  vfs.zName = kName;
  vfs.pAppData = lower;
  vfs.xOpen = vfs_open;
  vfs.xDelete = vfs_delete;
  vfs.xAccess = vfs_access;
  vfs.xFullPathname = vfs_full_pathname;
  vfs.xDlOpen = vfs_dl_open;
  vfs.xDlError = vfs_dl_error;
  vfs.xDlSym = vfs_dl_sym;
  vfs.xDlClose = vfs_dl_close;
  vfs.xRandomness = vfs_randomness;
  vfs.xSleep = vfs_sleep;
  vfs.xCurrentTime = vfs_current_time;
  vfs.xGetLastError = vfs_last_error;
  vfs.xCurrentTimeInt64 = vfs_current_time_int64;
  // The 0 leaves SQLite's default VFS as it is, so a database uses this layer only when opened
  // with its name.
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return &vfs;
}

}  // namespace

const char* readahead_vfs() {
  // Runs once, even with several threads calling. A failure is kept as well: later calls return
  // null without another try.
  static sqlite3_vfs* vfs = make_vfs();
  return vfs != nullptr ? vfs->zName : nullptr;
}

}  // namespace yorl::content
