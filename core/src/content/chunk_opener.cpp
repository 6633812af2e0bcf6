/*
 * Builds a thread's opener on its first call and destroys it at thread exit.
 */
#include "content/chunk_opener.h"

namespace yorl::content {

ChunkOpener& chunk_opener() {
  thread_local ChunkOpener opener;
  return opener;
}

}  // namespace yorl::content
