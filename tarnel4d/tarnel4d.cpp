// The fax library's debug switch: application handles, the debug setting that every process
// using the library follows, and the debug log those processes write.
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>

#include "tarnel4d/debug_setting.h"
#include "tarnel4d/own_files.h"
#include "tarnel4d/platform.h"
#include "tool/fax_library.h"

namespace tarnel4d {
namespace {

// Control characters in a logged text are escaped, so that a line stays one line.
std::string Printable(const std::string& text) {
  std::string printable;
  for (unsigned char byte : text) {
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      printable += escaped;
    } else {
      printable += static_cast<char>(byte);
    }
  }
  return printable;
}

std::string AppText(FaxAppHandle app) { return "app " + std::to_string(app); }

std::string FailedText() { return "failed: " + platform::DescribeError(platform::CurrentError()); }

// The setting in directory, and the stamp of the file it was read from; false, with the setting
// off, when there is no file to read or none to be trusted. A setting that cannot be decoded
// counts as off.
bool ReadSetting(const platform::SettingsDirectory& directory, DebugSetting& setting,
                 platform::FileStamp& stamp) {
  std::string text;
  setting = DebugSetting{};
  if (!directory.ReadSmallFile(kSettingFile, text, stamp)) return false;
  setting = DecodeSetting(text, platform::kPathForm).value_or(DebugSetting{});
  return true;
}

DebugSetting SettingIn(const platform::SettingsDirectory& directory) {
  DebugSetting setting;
  platform::FileStamp stamp;
  ReadSetting(directory, setting, stamp);
  return setting;
}

// Puts setting in force in directory, whose lock the caller holds. Off needs no room: where
// there is none for the off setting, the setting goes, and no setting is off too.
bool PutInForce(platform::SettingsDirectory& directory, const DebugSetting& setting) {
  const std::string text = EncodeSetting(setting, platform::kPathForm);
  if (text.size() > kLargestSmallFile) {  // no process would read it
    platform::SetCurrentError(platform::NameTooLongError());
    return false;
  }
  if (directory.Replace(kSettingFile, text)) return true;
  return !setting.on && platform::IsOutOfRoom(platform::CurrentError()) &&
         directory.Remove(kSettingFile);
}

// The stamp of the setting, found through its directory, opened and checked as for a switch.
bool StampThroughCheckedDirectory(platform::FileStamp& stamp) {
  platform::SettingsDirectory directory;
  return directory.Find() && directory.Open(false) && directory.Stamp(kSettingFile, stamp);
}

bool Names(const DebugSetting& setting, const std::string& logPath) {
  return setting.on && setting.logPath == logPath;
}

class Library {
 public:
  FaxAppHandle Register(uint32_t reserved1, uint32_t reserved2);
  bool EnableDebug(FaxAppHandle app, int32_t enable, const char* logPath);
  bool Unregister(FaxAppHandle app);
  // Around a fork: no call starts, and none is half-way, until calls are let go again (in the
  // parent and in the child).
  void HoldCalls() { mutex_.lock(); }
  void LetCallsGo() { mutex_.unlock(); }

 private:
  // Both run with the settings lock held.
  bool SwitchOn(platform::SettingsDirectory& directory, const std::string& call,
                const char* logPath);
  bool SwitchOff(platform::SettingsDirectory& directory, const std::string& call);
  // Logs a call that failed to the log in use, keeping the failure's reason for the caller.
  void LogFailure(const std::string& call);
  // Appends one line; after a line of this process's that the storage cut short, the next one
  // it writes there starts on a line of its own.
  bool AppendLine(platform::LogFile& log, const std::string& call, const std::string& result);
  void LogToCurrent(const std::string& call, const std::string& result);
  // Brings setting_ up to the setting in force, which another process may have replaced since
  // the last call; an unchanged setting is not read again. While logging is on, the settings
  // directory is opened and checked at every call, so that a process follows no setting once the
  // directory is no longer to be trusted.
  void FollowSetting();

  std::mutex mutex_;
  std::set<FaxAppHandle> apps_;
  FaxAppHandle lastApp_ = 0;
  DebugSetting setting_;                          // as this process last read or wrote it
  std::optional<platform::FileStamp> readStamp_;  // of the setting file setting_ was read from
  std::optional<platform::FileStamp> cutLog_;     // the log where this process's last line was cut
};

void Library::FollowSetting() {
  platform::FileStamp now;
  const bool known = setting_.on ? StampThroughCheckedDirectory(now)
                                 : platform::StampInSettingsDirectory(kSettingFile, now);
  if (known && readStamp_ == now) return;
  readStamp_.reset();
  setting_ = DebugSetting{};
  if (known && now == platform::FileStamp{}) {  // no setting: off
    readStamp_ = now;
    return;
  }
  platform::SettingsDirectory directory;
  platform::FileStamp read;
  if (directory.Find() && directory.Open(false) && ReadSetting(directory, setting_, read)) {
    readStamp_ = read;
  }
}

bool Library::AppendLine(platform::LogFile& log, const std::string& call,
                         const std::string& result) {
  // The same file where the line was cut, and not made anew since (a new file may take the number
  // of one that was removed). Looked at only after a cut: most lines follow none.
  const auto sameFileAsCut = [&] {
    const platform::FileStamp now = log.Position();
    return now.parts[0] == cutLog_->parts[0] && now.parts[1] == cutLog_->parts[1] &&
           now.parts[2] >= cutLog_->parts[2];
  };
  const bool afterCut = cutLog_ && sameFileAsCut();
  const bool appended = log.Append((afterCut ? "\n" : "") + platform::UtcTimestamp() + " [" +
                                   std::to_string(platform::ProcessId()) + "] " + Printable(call) +
                                   " " + Printable(result) + "\n");
  if (log.CutShort()) {
    cutLog_ = log.Position();
  } else if (appended && afterCut) {
    cutLog_.reset();
  }
  return appended;
}

void Library::LogToCurrent(const std::string& call, const std::string& result) {
  if (!setting_.on) return;
  platform::LogFile log;
  if (log.Open(setting_.logPath)) AppendLine(log, call, result);
}

void Library::LogFailure(const std::string& call) {
  const platform::ErrorCode reason = platform::CurrentError();
  LogToCurrent(call, FailedText());
  platform::SetCurrentError(reason);
}

FaxAppHandle Library::Register(uint32_t reserved1, uint32_t reserved2) {
  std::lock_guard<std::mutex> lock(mutex_);
  FollowSetting();
  const std::string call =
      "FaxRegisterApp(" + std::to_string(reserved1) + ", " + std::to_string(reserved2) + ")";
  if (reserved1 != 0 || reserved2 != 0) {
    platform::SetCurrentError(platform::InvalidArgumentError());
    LogFailure(call);
    return 0;
  }
  do {
    ++lastApp_;
  } while (lastApp_ == 0 || apps_.count(lastApp_) != 0);
  apps_.insert(lastApp_);
  LogToCurrent(call, AppText(lastApp_));
  return lastApp_;
}

// A switch waits for the settings lock with the other calls of the process let go, so that a
// switch of another process that takes long holds up nothing else here; it works with them held.
bool Library::EnableDebug(FaxAppHandle app, int32_t enable, const char* logPath) {
  std::unique_lock<std::mutex> calls(mutex_);
  FollowSetting();
  std::string call = "FaxEnableDebug(" + AppText(app) + (enable ? ", on" : ", off");
  if (enable) call += logPath ? ", " + std::string(logPath) : std::string(", null");
  call += ")";
  if (apps_.count(app) == 0) {
    platform::SetCurrentError(platform::InvalidArgumentError());
    LogFailure(call);
    return false;
  }
  platform::SettingsDirectory directory;
  bool locked = directory.Find() && directory.Open(true) && directory.OpenLock();
  if (locked) {
    calls.unlock();
    locked = directory.Lock();
    calls.lock();
  }
  if (!locked) {
    LogFailure(call);
    return false;
  }
  const bool switched = enable ? SwitchOn(directory, call, logPath) : SwitchOff(directory, call);
  readStamp_.reset();  // the setting in force is read again at the next call
  return switched;
}

// The path is made absolute here, since the processes that write the log later may run
// elsewhere. The log must open before the setting names it, and a log this call created is
// removed again if the setting in force does not name it.
bool Library::SwitchOn(platform::SettingsDirectory& directory, const std::string& call,
                       const char* logPath) {
  const bool defaultLog = logPath == nullptr || logPath[0] == '\0';
  DebugSetting wanted{true, directory.PathOf(kDefaultLog)};
  const DebugSetting previous = SettingIn(directory);
  platform::LogFile log;
  const bool opened =
      defaultLog ? log.OpenIn(directory, kDefaultLog)
                 : platform::MakeAbsolute(logPath, wanted.logPath) && log.Open(wanted.logPath);
  bool switched = opened && PutInForce(directory, wanted);
  // A log that cannot take even this line (a full disk) is not switched to, if the setting
  // before can be put back.
  if (switched && !AppendLine(log, call, defaultLog ? "ok, logging to " + wanted.logPath : "ok")) {
    const platform::SavedError reason;
    switched = !PutInForce(directory, previous);
  }
  if (!switched) {
    if (opened && !Names(previous, wanted.logPath)) log.DiscardIfCreated();
    LogFailure(call);
    return false;
  }
  if (previous.on && previous.logPath != wanted.logPath) {
    setting_ = previous;  // the log that was in use ends with a line naming the next one
    LogToCurrent(call, "ok, logging goes on in " + wanted.logPath);
  }
  setting_ = wanted;
  return true;
}

bool Library::SwitchOff(platform::SettingsDirectory& directory, const std::string& call) {
  const DebugSetting previous = SettingIn(directory);
  if (!PutInForce(directory, DebugSetting{})) {
    LogFailure(call);
    return false;
  }
  directory.Unlock();
  setting_ = previous;  // the last line goes to the log that was in use
  LogToCurrent(call, "ok, debug logging is off");
  setting_ = DebugSetting{};
  return true;
}

bool Library::Unregister(FaxAppHandle app) {
  std::lock_guard<std::mutex> lock(mutex_);
  FollowSetting();
  const std::string call = "FaxUnregisterApp(" + AppText(app) + ")";
  if (apps_.erase(app) == 0) {
    platform::SetCurrentError(platform::InvalidArgumentError());
    LogFailure(call);
    return false;
  }
  LogToCurrent(call, "ok");
  return true;
}

// Never destroyed: a client may still call in while the process exits.
Library& TheLibrary() {
  static Library* library = new Library;
  return *library;
}

// A child forked while another thread was in a call finds the library free. Set up as the
// library is loaded, before any thread can be in a call.
const bool kForkWaitsForCalls = [] {
  platform::CallAroundFork([] { TheLibrary().HoldCalls(); }, [] { TheLibrary().LetCallsGo(); });
  return true;
}();

// No exception may cross into a C caller: running out of memory is a failure like any other.
template <typename Result, typename Call>
Result Guarded(Result onFailure, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    platform::SetCurrentError(platform::OutOfMemoryError());
  } catch (...) {
    platform::SetCurrentError(platform::InvalidArgumentError());
  }
  return onFailure;
}

}  // namespace
}  // namespace tarnel4d

extern "C" {

FaxAppHandle FAXAPI FaxRegisterApp(uint32_t reserved1, uint32_t reserved2) {
  return tarnel4d::Guarded<FaxAppHandle>(
      0, [&] { return tarnel4d::TheLibrary().Register(reserved1, reserved2); });
}

int32_t FAXAPI FaxEnableDebug(FaxAppHandle app, int32_t enable, const char* logPath) {
  return tarnel4d::Guarded<int32_t>(
      0, [&] { return tarnel4d::TheLibrary().EnableDebug(app, enable, logPath) ? 1 : 0; });
}

int32_t FAXAPI FaxUnregisterApp(FaxAppHandle app) {
  return tarnel4d::Guarded<int32_t>(0,
                                    [&] { return tarnel4d::TheLibrary().Unregister(app) ? 1 : 0; });
}

}  // extern "C"
