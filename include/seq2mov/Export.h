// What the shared library shows its clients: the library is built with
// hidden visibility, and only the declarations marked SEQ2MOV_API are
// exported from it.
#pragma once

#if defined(SEQ2MOV_STATIC_DEFINE) || !defined(__GNUC__)
#define SEQ2MOV_API
#else
#define SEQ2MOV_API __attribute__((visibility("default")))
#endif
