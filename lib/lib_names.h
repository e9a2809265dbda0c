// The routines of lib/ keep their C names in the image. The host tests compile
// the same sources with KELVO_LIB_HOST_PREFIX, which renames them so that they
// sit beside the host's C library and can be compared with it.
#ifndef LIB_LIB_NAMES_H
#define LIB_LIB_NAMES_H

#ifdef KELVO_LIB_HOST_PREFIX
#define LIB_FN(name) kelvo_##name
#else
#define LIB_FN(name) name
#endif

#endif
