/*
 * Hands out the build's version macro, or "unknown" without one.
 */
#include "seq2mov/seq2mov.h"

#ifndef SEQ2MOV_VERSION
#define SEQ2MOV_VERSION "unknown"
#endif

namespace seq2mov {

std::string version() { return SEQ2MOV_VERSION; }

}  // namespace seq2mov
