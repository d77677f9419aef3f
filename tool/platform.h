#pragma once

#include <string>

// What the tool needs of its platform; each platform's file says how.
namespace platform {

// Readies the process before it reads or writes anything: the user's character set chooses how
// option names are read and folded, and output to a closed pipe fails as a write instead of
// ending the run unreported. Only the character set is read from the locale here: it is all a
// run needs unless it fails (see LastErrorReason).
void PrepareProcess();

// An argument that the command-line text cannot carry as it was given, and why, as a sentence
// for the user; empty when every argument can be carried. Only an argument vector can hold one.
std::string RefusedArgument(int argc, char** argv);

// The process's command-line text after its program path, which is never scanned for options:
// a marker in a folder's name ("C:\Tools-L 1\tool.exe") would otherwise start an option that
// pre-empts the user's own. Where an argument is refused, the text still tells whether the usage
// was asked for, and is not used for anything else.
std::string ArgumentsText(int argc, char** argv);

// Whether the closing line ends with a line break, where it would otherwise leave the shell's
// prompt on its own line: on Linux at a terminal. Elsewhere its bytes stay as designed.
bool EndsClosingLine();

// Whether the GNU spellings --help, -h and --version are understood, as on Linux.
extern const bool kGnuOptions;

// Clears the system's last error, so that a failure that sets none is not blamed on an old one.
void ClearLastError();

// Why the last failed system or fax-library call failed, as a sentence for the user, in the
// user's language.
std::string LastErrorReason();

}  // namespace platform
