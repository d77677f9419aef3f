/* The floor of `kestrovane /?`: a C program that binds the fax library's three calls at start
   through the same RUNPATH, reads the character set from the environment and prints the same
   text. whole_runs.sh builds it beside a link to the library. */
#include <locale.h>
#include <stdio.h>

#include "tool/fax_library.h"

int main(int argc, char** argv) {
  (void)argv;
  setlocale(LC_CTYPE, "");
  if (argc < 0) { /* never: the calls are only to be bound */
    FaxUnregisterApp(FaxRegisterApp(0, 0));
    FaxEnableDebug(0, 0, NULL);
  }
  fputs(
      "Kestrovane V 1.0\n"
      "usage: Kestrovane /L:c:\\fax.log    -   Enabled debugging to c:\\fax.log\n"
      "Kestrovane                         -   Disables debugging\n",
      stdout);
  return fflush(stdout) != 0;
}
