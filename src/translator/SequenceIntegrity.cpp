#include "translator/SequenceIntegrity.h"

#include <cstdint>
#include <optional>

#include "platform/UnicodeText.h"

namespace {

// Lists at most this many items of a kind, then how many more there are:
// a folder of thousands of stray files still gives a readable line.
constexpr size_t kListed = 5;

struct FrameName {
  std::optional<uint64_t> number;
  std::string tail;  // what follows the digits
};

FrameName splitName(const std::string& name, const std::string& prefix) {
  FrameName f;
  const std::string rest = name.substr(std::min(prefix.size(), name.size()));
  const unicode_text::LeadingNumber n = unicode_text::leadingDecimalNumber(rest);
  if (n.hasValue) f.number = n.value;
  f.tail = rest.substr(n.length);
  return f;
}

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < kListed; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  if (items.size() > kListed) out += " and " + std::to_string(items.size() - kListed) + " more";
  return out;
}

std::string range(uint64_t first, uint64_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::vector<std::string> SequenceIntegrityProblems(std::span<const std::string> names, const std::string& prefix,
                                                   const std::string& startName) {
  std::vector<std::string> problems;
  const FrameName start = splitName(startName, prefix);

  // Names that differ only in their digits are in the order of their
  // numbers, so one pass finds the gaps and the repeats.
  std::vector<std::string> strays;
  std::vector<std::string> gaps;
  std::vector<std::string> repeated;
  size_t missingFrames = 0;
  std::optional<uint64_t> previous;
  std::vector<std::string> sameNumber;  // the names of the current number
  const auto closeRepeat = [&] {
    if (sameNumber.size() > 1) repeated.push_back(std::to_string(*previous) + " (" + listed(sameNumber) + ")");
    sameNumber.clear();
  };
  for (const std::string& name : names) {
    const FrameName f = splitName(name, prefix);
    // A stray is named once, as a stray, not again as a repeated number.
    if (f.tail != start.tail || f.number.has_value() != start.number.has_value()) {
      strays.push_back(name);
      continue;
    }
    if (!f.number) continue;
    if (previous && *f.number == *previous) {
      sameNumber.push_back(name);
      continue;
    }
    if (previous) closeRepeat();
    if (previous && *previous < UINT64_MAX - 1 && *f.number > *previous + 1) {
      gaps.push_back(range(*previous + 1, *f.number - 1));
      missingFrames += static_cast<size_t>(*f.number - *previous - 1);
    }
    previous = f.number;
    sameNumber.assign(1, name);
  }
  if (previous) closeRepeat();

  if (!gaps.empty()) {
    problems.push_back((missingFrames == 1 ? "frame " : "frames ") + listed(gaps) + " missing");
  }
  if (!repeated.empty()) {
    problems.push_back((repeated.size() == 1 ? "frame " : "frames ") + listed(repeated) + " numbered more than once");
  }
  if (!strays.empty()) {
    problems.push_back(listed(strays) + (strays.size() == 1 ? " differs" : " differ") + " from the start frame's name");
  }
  return problems;
}

std::string SequenceIntegrityLine(const std::vector<std::string>& problems, const std::string& prefix,
                                  const std::string& startName) {
  std::string line = prefix.empty() ? startName : prefix;
  line += ": ";
  for (size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) line += "; ";
    line += problems[i];
  }
  return line;
}

bool CarriesSequenceName(const std::string& name, const std::string& prefix, const std::string& startName) {
  if (name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  const FrameName start = splitName(startName, prefix);
  const FrameName f = splitName(name, prefix);
  return start.number.has_value() && f.number.has_value() && f.tail == start.tail;
}
