// How the program's memory allocator treats big blocks. The program sets it
// at start; the benchmarks that time its picture supply set it too, so that
// they measure what the program does.
#pragma once

// Big blocks (picture files, the library's items) get mappings of their own
// and go back to the system when freed. Left to itself, glibc raises its
// mapping threshold after the first such free and serves later ones from the
// threads' arenas, which keep the memory: a long show grows. Call before any
// other thread starts.
void ReturnBigBlocksToTheSystem() noexcept;
