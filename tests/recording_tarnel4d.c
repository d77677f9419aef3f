/* A stand-in for the fax library that records every call, with its arguments, one line each in
   the file named by RECORDING_TARNEL4D_LOG, and fails the calls named in RECORDING_TARNEL4D_FAIL
   ("FaxEnableDebug=2,FaxUnregisterApp=13": the call, then the error code it fails with).
   "Call=0" fails without setting any error code; "Call+13" succeeds but leaves error code 13
   set, as a call may that failed inside and recovered. A call not named succeeds and leaves the
   error code as it found it.

   It is written in C and exports the three calls and nothing else, as the maker's library may:
   a tool that took anything more from its library (parts of its C++ runtime) would not start. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool/fax_library.h"

#ifdef _WIN32
#include <windows.h>
#endif

enum { kHandle = 41 }; /* not 1, so that a tool that invents handles is caught */

/* The error code where the platform keeps it. */
static unsigned long ErrorCode(void) {
#ifdef _WIN32
  return GetLastError();
#else
  return (unsigned long)errno;
#endif
}

static void SetErrorCode(unsigned long code) {
#ifdef _WIN32
  SetLastError((DWORD)code);
#else
  errno = (int)code;
#endif
}

/* Leaves the error code as it found it: a call that sets none must show the caller's own. */
static void Record(const char* call, const char* arguments) {
  const unsigned long callersError = ErrorCode();
  const char* path = getenv("RECORDING_TARNEL4D_LOG");
  FILE* file;
  if (path != NULL && (file = fopen(path, "ab")) != NULL) {
    fprintf(file, "%s(%s)\n", call, arguments);
    fclose(file);
  }
  SetErrorCode(callersError);
}

/* Sets the error code the named call is to leave, if any; answers whether it fails. */
static int Fails(const char* call) {
  const char* failures = getenv("RECORDING_TARNEL4D_FAIL");
  const char* found;
  size_t length = strlen(call);
  for (found = failures; found && (found = strstr(found, call)) != NULL; found += length) {
    const char how = found[length];
    if (how == '=' || how == '+') {
      const int code = atoi(found + length + 1);
      if (code != 0) SetErrorCode((unsigned long)code);
      return how == '=';
    }
  }
  return 0;
}

FaxAppHandle FAXAPI FaxRegisterApp(uint32_t reserved1, uint32_t reserved2) {
  char arguments[32];
  snprintf(arguments, sizeof arguments, "%lu, %lu", (unsigned long)reserved1,
           (unsigned long)reserved2);
  Record("FaxRegisterApp", arguments);
  return Fails("FaxRegisterApp") ? 0 : kHandle;
}

#ifndef LEAVE_OUT_ENABLE_DEBUG
int32_t FAXAPI FaxEnableDebug(FaxAppHandle app, int32_t enable, const char* logPath) {
  /* The path is recorded whole, however long: the tests pass paths of every byte value. */
  const size_t size = 48 + (logPath ? strlen(logPath) : 0);
  char* arguments = malloc(size);
  if (arguments == NULL) abort();
  if (logPath) {
    snprintf(arguments, size, "%lu, %ld, \"%s\"", (unsigned long)app, (long)enable, logPath);
  } else {
    snprintf(arguments, size, "%lu, %ld, null", (unsigned long)app, (long)enable);
  }
  Record("FaxEnableDebug", arguments);
  free(arguments);
  return Fails("FaxEnableDebug") ? 0 : 1;
}
#endif

int32_t FAXAPI FaxUnregisterApp(FaxAppHandle app) {
  char arguments[16];
  snprintf(arguments, sizeof arguments, "%lu", (unsigned long)app);
  Record("FaxUnregisterApp", arguments);
  return Fails("FaxUnregisterApp") ? 0 : 1;
}
