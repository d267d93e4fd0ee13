#include "allocator.h"

#include <malloc.h>

// Setting the threshold also stops glibc from moving it.
void ReturnBigBlocksToTheSystem() noexcept { mallopt(M_MMAP_THRESHOLD, 1 << 20); }
