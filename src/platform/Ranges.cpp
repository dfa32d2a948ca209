/*
 * Cuts the index range into equal shares, runs them at once and joins every thread before the
 * exception of the lowest-numbered slot, if any, is rethrown.
 */
#include "platform/Ranges.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Log.h"

namespace fs_services {

size_t RangeCountFor(size_t count, size_t perThread) {
  if (count == 0) return 1;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // 1000 items at 256 per thread give 3 + 1 = 4 ranges, given 4 cores; the count term keeps a
  // single item from becoming two.
  return std::min<size_t>({count / std::max<size_t>(perThread, 1) + 1, cores, 8, count});
}

void ForEachRange(size_t count, size_t perThread, const std::function<void(size_t, size_t, size_t)>& work) {
  const size_t ranges = RangeCountFor(count, perThread);
  const size_t share = (count + ranges - 1) / std::max<size_t>(ranges, 1);
  if (ranges <= 1) {
    work(0, count, 0);
    return;
  }
  const LogRoutePtr route = ThreadLogRoute::current();
  // What a range threw is thrown here, once every range is done with.
  std::vector<std::exception_ptr> thrown(ranges);
  std::vector<std::thread> workers;
  std::vector<size_t> leftOver;
  for (size_t r = 1; r < ranges; ++r) {
    // Rounding the share up can use the items early: 9 in 8 ranges have share 2, so ranges 5 to 7
    // get the empty [9, 9).
    const size_t begin = std::min(count, r * share);
    const size_t end = std::min(count, begin + share);
    try {
      workers.emplace_back([&work, &thrown, route, begin, end, r] {
        ThreadLogRoute useRoute(route);
        try {
          work(begin, end, r);
        } catch (...) {
          thrown[r] = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      leftOver.push_back(r);  // no thread to be had: this one does it
    }
  }
  // Caught so that the joins are reached: destroying a joinable thread ends the process.
  try {
    work(0, std::min(count, share), 0);
    for (const size_t r : leftOver) {
      const size_t begin = std::min(count, r * share);
      work(begin, std::min(count, begin + share), r);
    }
  } catch (...) {
    thrown[0] = std::current_exception();
  }
  for (std::thread& w : workers) w.join();
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace fs_services
