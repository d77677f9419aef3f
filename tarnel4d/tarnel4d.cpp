// The fax library's debug switch: application handles, the debug setting that every process
// using the library follows, and the debug log those processes write.
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>

#include "tarnel4d/debug_setting.h"
#include "tarnel4d/platform.h"
#include "tool/fax_library.h"

namespace tarnel4d {
namespace {

constexpr char kDefaultLog[] = "debug.log";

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
  if (!directory.ReadSmallFile(platform::kSettingFile, text, stamp)) return false;
  setting = DecodeSetting(text, platform::kPathForm).value_or(DebugSetting{});
  return true;
}

DebugSetting SettingIn(const platform::SettingsDirectory& directory) {
  DebugSetting setting;
  platform::FileStamp stamp;
  ReadSetting(directory, setting, stamp);
  return setting;
}

// Puts wanted in force and tells which setting it replaced. Replacements are held apart, so that
// what was in force before this one is known exactly.
bool PersistSetting(platform::SettingsDirectory& directory, const DebugSetting& wanted,
                    DebugSetting& previous, platform::OpenFile& written) {
  const std::string text = EncodeSetting(wanted, platform::kPathForm);
  if (text.size() > platform::kLargestSmallFile) {  // no process would read it
    platform::SetCurrentError(platform::NameTooLongError());
    return false;
  }
  if (!directory.Lock()) return false;
  previous = SettingIn(directory);
  const bool replaced = directory.Replace(platform::kSettingFile, text, written);
  directory.Unlock();
  return replaced;
}

// Puts previous back, but only over the setting this call wrote: a newer switch of another
// process stays. False when the setting this call wrote could not be replaced and so stays in
// force; otherwise inForce is what is in force now.
bool RollBack(platform::SettingsDirectory& directory, const DebugSetting& previous,
              const platform::OpenFile& written, DebugSetting& inForce) {
  if (!directory.Lock()) return false;
  bool rolledBack = true;
  platform::OpenFile restored;
  if (!directory.StillHolds(platform::kSettingFile, written)) {
    inForce = SettingIn(directory);
  } else if (directory.Replace(platform::kSettingFile, EncodeSetting(previous, platform::kPathForm),
                               restored)) {
    inForce = previous;
  } else {
    rolledBack = false;
  }
  directory.Unlock();
  return rolledBack;
}

bool Names(const DebugSetting& setting, const std::string& logPath) {
  return setting.on && setting.logPath == logPath;
}

// The log a switch names, made absolute; without a path, the default log. The library's own
// files are no log: the first line appended to the setting would leave no setting at all.
bool OpenNewLog(const platform::SettingsDirectory& directory, const char* logPath,
                std::string& absolute, platform::LogFile& log) {
  if (logPath == nullptr || logPath[0] == '\0') {
    absolute = directory.PathOf(kDefaultLog);
    return log.OpenIn(directory, kDefaultLog);
  }
  return platform::MakeAbsolute(logPath, absolute) && log.Open(absolute, &directory);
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
  bool SwitchOn(const std::string& call, const char* logPath);
  bool SwitchOff(const std::string& call);
  // Logs a call that failed to the log in use, keeping the failure's reason for the caller.
  void LogFailure(const std::string& call);
  static bool AppendLine(platform::LogFile& log, const std::string& call,
                         const std::string& result);
  void LogToCurrent(const std::string& call, const std::string& result);
  // Brings setting_ up to the setting in force, which another process may have replaced since
  // the last call; an unchanged setting is not read again.
  void FollowSetting();

  std::mutex mutex_;
  std::set<FaxAppHandle> apps_;
  FaxAppHandle lastApp_ = 0;
  DebugSetting setting_;                          // as this process last read or wrote it
  std::optional<platform::FileStamp> readStamp_;  // of the setting file setting_ was read from
};

void Library::FollowSetting() {
  platform::FileStamp now;
  const bool known = platform::StampInSettingsDirectory(platform::kSettingFile, now);
  if (known && readStamp_ == now) return;
  readStamp_.reset();
  setting_ = DebugSetting{};
  if (known && now == platform::FileStamp{}) {  // no setting: off
    readStamp_ = now;
    return;
  }
  platform::SettingsDirectory directory;
  platform::FileStamp read;
  if (directory.Open(false) && ReadSetting(directory, setting_, read)) readStamp_ = read;
}

bool Library::AppendLine(platform::LogFile& log, const std::string& call,
                         const std::string& result) {
  return log.Append(platform::UtcTimestamp() + " [" + std::to_string(platform::ProcessId()) + "] " +
                    Printable(call) + " " + Printable(result) + "\n");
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

bool Library::EnableDebug(FaxAppHandle app, int32_t enable, const char* logPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  FollowSetting();
  std::string call = "FaxEnableDebug(" + AppText(app) + (enable ? ", on" : ", off");
  if (enable) call += logPath ? ", " + std::string(logPath) : std::string(", null");
  call += ")";
  if (apps_.count(app) == 0) {
    platform::SetCurrentError(platform::InvalidArgumentError());
    LogFailure(call);
    return false;
  }
  return enable ? SwitchOn(call, logPath) : SwitchOff(call);
}

// The path is made absolute here, since the processes that write the log later may run
// elsewhere. The log must open before the setting names it, and a log this call created is
// removed again if the setting in force does not name it.
bool Library::SwitchOn(const std::string& call, const char* logPath) {
  DebugSetting wanted{true, ""};
  const bool defaultLog = logPath == nullptr || logPath[0] == '\0';
  platform::SettingsDirectory directory;
  platform::LogFile log;
  if (!directory.Open(true) || !OpenNewLog(directory, logPath, wanted.logPath, log)) {
    LogFailure(call);
    return false;
  }
  DebugSetting previous;
  platform::OpenFile written;
  if (!PersistSetting(directory, wanted, previous, written)) {
    if (!Names(previous, wanted.logPath)) log.DiscardIfCreated();
    LogFailure(call);
    return false;
  }
  // A log that cannot take even this line (a full disk) is not switched to.
  if (!AppendLine(log, call, defaultLog ? "ok, logging to " + wanted.logPath : std::string("ok"))) {
    const platform::ErrorCode reason = platform::CurrentError();
    DebugSetting inForce;
    if (!RollBack(directory, previous, written, inForce)) {
      setting_ = wanted;  // the switch could not be taken back, so it stands, and says so
      return true;
    }
    if (!Names(inForce, wanted.logPath)) log.DiscardIfCreated();
    setting_ = inForce;
    platform::SetCurrentError(reason);
    LogFailure(call);
    return false;
  }
  setting_ = wanted;
  return true;
}

bool Library::SwitchOff(const std::string& call) {
  platform::SettingsDirectory directory;
  DebugSetting previous;
  platform::OpenFile written;
  if (!directory.Open(true) || !PersistSetting(directory, DebugSetting{}, previous, written)) {
    LogFailure(call);
    return false;
  }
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
