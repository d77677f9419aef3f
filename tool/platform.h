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

// The process's whole command-line text, program path first, in double quotes whatever form
// it was written in, so that it is never scanned for options (on Windows the quotes hold nothing:
// the path is found in the Unicode command line, and only the arguments are converted).
std::string ProcessCommandLine(int argc, char** argv);

// Whether the GNU spellings --help, -h and --version are understood, as on Linux.
extern const bool kGnuOptions;

// Clears the system's last error, so that a failure that sets none is not blamed on an old one.
void ClearLastError();

// Why the last failed system or fax-library call failed, as a sentence for the user, in the
// user's language.
std::string LastErrorReason();

}  // namespace platform
