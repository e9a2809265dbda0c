/* Freestanding stand-in: libfdt's headers include <stdlib.h> but the image
 * uses nothing from it. */
#ifndef LIB_INCLUDE_STDLIB_H
#define LIB_INCLUDE_STDLIB_H

#include <stddef.h>

#endif
