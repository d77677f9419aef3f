#pragma once

#include <string>
#include <string_view>

// One whole run of Kestrovane over the command-line text after the program path: prints the
// banner, then either the usage text or makes one enable-or-disable request of the fax library
// and says what it asked for. Returns the exit status.
int RunKestrovane(const char* arguments);

// Whether the command-line text asks for the usage text, which is printed whatever else it holds.
bool AsksForUsage(const char* arguments);

// The text as one line of a message can show it, whatever the user typed: control characters
// (a line break, a terminal's escape) and bytes that start no character, as \xNN.
std::string Shown(std::string_view text);

// Reports why the run failed, or what it ignored, as one line on standard error.
void Report(const std::string& line);
