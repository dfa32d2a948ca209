// How a call of the seq2mov library ended: a code (0 for success, else the
// toolbox or translator status listed in the README, or -1 when there is
// none to give) and a message naming the cause, for people.
#pragma once

#include <string>

namespace seq2mov {

struct Status {
  int code = 0;
  std::string message;

  bool ok() const { return code == 0; }
  explicit operator bool() const { return ok(); }
};

}  // namespace seq2mov
