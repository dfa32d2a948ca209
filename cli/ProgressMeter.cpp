/*
 * Turns a stream of progress reports into a rate, a time left and a line of text or JSON. Each
 * report goes through update, which keeps it and its time; the other methods work only from what
 * was kept, so they describe the latest report even if it wasn't shown. Timing starts anew
 * whenever the sequence number changes.
 */
#include "ProgressMeter.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace seq2mov_cli {

bool ProgressMeter::update(const seq2mov::Progress& progress, Clock::time_point now, Clock::duration interval) {
  const bool first = progress.sequence != m_sequence;
  if (first) {
    m_sequence = progress.sequence;
    m_sequenceStart = now;
  }
  m_last = progress;
  m_now = now;
  // m_lastShown moves only when a report is shown, so skipped reports don't put off the next one.
  if (first || progress.finished || now - m_lastShown >= interval) {
    m_lastShown = now;
    return true;
  }
  return false;
}

std::optional<double> ProgressMeter::framesPerSecond() const {
  const double seconds = std::chrono::duration<double>(m_now - m_sequenceStart).count();
  // At a sequence's first report no time has passed, so there is no rate yet and no division by
  // zero.
  if (m_last.framesDone <= 0 || seconds <= 0.0) return std::nullopt;
  return m_last.framesDone / seconds;
}

std::optional<double> ProgressMeter::secondsLeft() const {
  const std::optional<double> fps = framesPerSecond();
  if (!fps || *fps <= 0.0) return std::nullopt;
  // With 20 of 120 frames done in 4 s the rate is 5 fps, and the 100 left take 20 s. More frames
  // done than expected gives 0.
  return std::max(0, m_last.frames - m_last.framesDone) / *fps;
}

std::string FormatDuration(double seconds) {
  // Rounded before it is split, so 59.7 gives "1:00" and not "0:60"; 3725.4 gives "1:02:05".
  const auto total = static_cast<long long>(std::llround(std::max(0.0, std::min(seconds, 1.0e9))));
  char text[48];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string ProgressMeter::text() const {
  std::string out = std::to_string(m_last.framesDone) + "/" + std::to_string(m_last.frames) + " frames";
  if (const std::optional<double> fps = framesPerSecond()) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f fps", *fps);
    out += rate;
    if (!m_last.finished) {
      if (const std::optional<double> left = secondsLeft()) out += "  " + FormatDuration(*left) + " left";
    }
  }
  return out;
}

std::string ProgressMeter::jsonLine() const {
  nlohmann::json j;
  j["sequence"] = m_last.sequence;
  j["sequences"] = m_last.sequences;
  j["path"] = m_last.startFrame;
  j["frame"] = m_last.framesDone;
  j["total"] = m_last.frames;
  if (const std::optional<double> fps = framesPerSecond()) {
    j["fps"] = std::round(*fps * 10.0) / 10.0;
  } else {
    j["fps"] = nullptr;
  }
  if (m_last.finished) {
    j["done"] = true;
    // The order decides: kept wins over refused, and refused over written.
    j["status"] = m_last.kept           ? "kept"
                  : m_last.refused      ? "refused"
                  : m_last.writtenWhole ? "written"
                                        : "incomplete";
    if (!m_last.warnings.empty()) j["warnings"] = m_last.warnings;
  }
  // An indent of -1 keeps the object on one line, and bytes of a path that are not UTF-8 are
  // replaced instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace seq2mov_cli
