// Loops of thousands of cheap system calls (a stat, an open and a read of a
// frame's header) split into ranges that run at once on a few threads: each
// call is mostly the kernel's, and a folder of small frames is walked in a
// fraction of the time one thread takes.
#pragma once

#include <cstddef>
#include <functional>

namespace fs_services {

// How many ranges ForEachRange splits count items into: one per perThread
// items and one more, at most one per core and at most 8.
size_t RangeCountFor(size_t count, size_t perThread);

// Calls work(begin, end, range) once for each of RangeCountFor(count,
// perThread) consecutive ranges of [0, count), the first on the calling
// thread and each other on a thread of its own that logs through the
// caller's log route; answers once all have returned, throwing what one of
// them threw. A range for which no thread can be had runs on the calling
// thread.
void ForEachRange(size_t count, size_t perThread, const std::function<void(size_t, size_t, size_t)>& work);

}  // namespace fs_services
