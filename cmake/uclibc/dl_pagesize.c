/* The page size the C library's start-up code reads. Its shared-library
   loader defines it; a library built without shared libraries has no object
   that does, so the board's library gets this one. The start-up code sets it
   from the kernel's auxiliary vector before anything reads it. */
#include <stddef.h>

size_t _dl_pagesize = 4096;
