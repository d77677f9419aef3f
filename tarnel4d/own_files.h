#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Which files are the library's own and which existing files it takes as a log: the same rules
// on every platform.
namespace tarnel4d {

constexpr char kSettingFile[] = "setting";   // the setting in force
constexpr char kLockFile[] = ".lock";        // held by a switch while it works
constexpr char kDefaultLog[] = "debug.log";  // the log of a switch without a path
// The largest file the library reads as its own: anything larger is no file of its.
constexpr std::size_t kLargestSmallFile = 64 * 1024;
// How much of an existing file tells whether it is a debug log.
constexpr std::size_t kLogHeadSize = 64;

// The name under which name is made before it takes its place: .<name>.<process id>.<12 hex
// digits of random>, so that no two writers meet and a leftover tells who left it.
std::string TemporaryName(std::string_view name, unsigned long processId, std::uint64_t random);
// True when file is a temporary of name's; anyCase where the system ignores the case of names.
bool IsTemporaryName(std::string_view file, std::string_view name, bool anyCase);
// The setting, the lock and the setting's temporaries, in any directory: no line may ever be
// appended to one of them.
bool IsLibraryFileName(std::string_view file, bool anyCase);
// True when head, the first bytes of an existing file, begins as a line of the library's log does:
// only such a file, or an empty one, is written to as a log.
bool StartsAsDebugLog(std::string_view head);

}  // namespace tarnel4d
