/* Preloaded into the tool: records each locale category the program takes from the environment
   (setlocale with ""), one name a line, in the file named by LOCALE_READS_LOG, and passes the
   call on to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

static const char* CategoryName(int category) {
  switch (category) {
    case LC_ALL:
      return "LC_ALL";
    case LC_CTYPE:
      return "LC_CTYPE";
    case LC_MESSAGES:
      return "LC_MESSAGES";
    case LC_COLLATE:
      return "LC_COLLATE";
    case LC_NUMERIC:
      return "LC_NUMERIC";
    case LC_TIME:
      return "LC_TIME";
    case LC_MONETARY:
      return "LC_MONETARY";
    default:
      return "another category";
  }
}

char* setlocale(int category, const char* locale) {
  char* (*next)(int, const char*);
  *(void**)&next = dlsym(RTLD_NEXT, "setlocale");
  const char* path = getenv("LOCALE_READS_LOG");
  FILE* file;
  if (locale != NULL && locale[0] == '\0' && path != NULL && (file = fopen(path, "a")) != NULL) {
    fprintf(file, "%s\n", CategoryName(category));
    fclose(file);
  }
  return next(category, locale);
}
