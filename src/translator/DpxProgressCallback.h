// The progress and cancellation protocol between a translator and whoever
// runs it. The translator reports frame progress and asks whether to stop
// through it without knowing who is on the other side.
#pragma once

#include <cstdint>
#include <string>

class DpxProgressCallback {
 public:
  virtual ~DpxProgressCallback() = default;

  // Whether the user asked to stop. May be answered from a flag that another
  // thread sets, so implementations keep it in an atomic.
  virtual bool isCanceled() = 0;
  // The path of the sequence being converted (or a closing text).
  virtual void updateFileName(const std::string& name) = 0;
  // Which sequence of how many is being converted, counting from 1.
  virtual void updateFileCount(int32_t count, int32_t outOf) = 0;
  // Which frame of the current sequence is about to be added, counting from
  // 0, out of the sequence's number of frames minus 1.
  virtual void updateDpxCount(int32_t count, int32_t outOf) = 0;
};
