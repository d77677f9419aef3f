/* Times one start of the tool with a command line of 32,766 characters, the most Windows passes:
   the tool given as the application, the line beginning with FIRST, then /debug, then PADDING
   (" a" unless given) over and over. FIRST is the tool's path (a recognised program path) or any
   other word.
     long_command_line <Kestrovane.exe> <FIRST> [PADDING] */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  static wchar_t line[32767];
  size_t length;
  LARGE_INTEGER frequency, start, end;
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  const wchar_t* const padding = argc == 4 ? argv[3] : L" a";
  if (argc < 3 || argc > 4 || wcslen(argv[2]) > 1000 || padding[0] == L'\0') {
    fprintf(stderr, "usage: long_command_line <Kestrovane.exe> <first word> [padding]\n");
    return 2;
  }
  wcscpy(line, argv[2]);
  wcscat(line, L" /debug");
  length = wcslen(line);
  while (length + wcslen(padding) <= 32766) {
    wcscpy(line + length, padding);
    length += wcslen(padding);
  }
  line[length] = L'\0';
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(argv[1], line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "long_command_line: could not start the tool (error %lu)\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  printf("\n%u characters: %.3f s\n", (unsigned)length,
         (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart);
  return 0;
}
