#pragma once

#include <cstdint>
#include <functional>

namespace kestrune {

// The work of one chunk: its first and last index, inclusive (last below first: no work).
using TParallelProc = std::function<void(int32_t First, int32_t Last)>;

// Number of chunks and threads of every ParallelFor; at least 1.
int32_t ThreadCount();

int32_t GetProcessorCount();

// Value above 0 sets the count (limited to 4 x the processor count), anything else the
// processor count. Window thread only.
void SetThreadCount(int32_t Value);

// Runs Proc over Start..Stop cut into ThreadCount consecutive chunks, one new thread per
// chunk, empty chunks included, and waits while pumping messages. An error of a worker is
// raised here once every thread has ended.
void ParallelFor(int32_t Start, int32_t Stop, const TParallelProc& Proc);

}  // namespace kestrune
