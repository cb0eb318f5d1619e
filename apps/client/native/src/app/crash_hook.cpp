/*
 * Records native crashes as crash_reports rows. Throws and terminate write straight to SQLite
 * through insert_crash_row on a fresh connection. Fatal signals only write a two-line file whose
 * path install_crash_hook stored beforehand, and import_pending_crash turns that file into a row
 * at the next install. g_recorded lets only the first of these paths record within one process.
 */
#include "app/crash_hook.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

namespace hushlane::app {

namespace {

constexpr const char* kCrashFileName = "native-crash.pending";
constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Written once at install time so the signal handler only copies bytes.
std::array<char, 4096> g_crash_file{};
std::filesystem::path g_db_path;
std::terminate_handler g_previous_terminate = nullptr;
// Set by whichever path records first. When on_terminate ends in abort, the SIGABRT handler sees
// this flag and writes no file.
volatile std::sig_atomic_t g_recorded = 0;

long long now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The clamp at 0 means a clock set before the epoch yields the id crash-0.
  return ms < 0 ? 0 : ms;
}

std::filesystem::path crash_file_for(const std::filesystem::path& db_path) {
  return db_path.parent_path() / kCrashFileName;
}

// Async-signal-safe decimal formatting into buf; returns the length.
std::size_t format_decimal(long long value, char* buf) {
  char tmp[24];
  std::size_t n = 0;
  // Zero and negative values both print "0". For 1234, tmp collects "4321", which is reversed into
  // buf as "1234".
  if (value <= 0) tmp[n++] = '0';
  while (value > 0) {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  for (std::size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void on_fatal_signal(int sig) {
  // An empty path, meaning the hook was never installed or the path was too long to store, means
  // no file is written.
  if (g_recorded == 0 && g_crash_file[0] != '\0') {
    g_recorded = 1;
    const int fd = ::open(g_crash_file.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Line 1: milliseconds since the epoch; line 2: the signal's name.
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      char line[64];
      std::size_t n =
          format_decimal(static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, line);
      line[n++] = '\n';
      ssize_t ignored = ::write(fd, line, n);
      const char* name = signal_name(sig);
      ignored = ::write(fd, "fatal signal ", 13);
      ignored = ::write(fd, name, std::strlen(name));
      ignored = ::write(fd, "\n", 1);
      (void)ignored;
      ::fsync(fd);
      ::close(fd);
    }
  }
  // With the default action restored, raising the signal again ends the process the way that
  // signal normally would.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void on_terminate() {
  // Only std::exception subclasses supply a message; anything else thrown keeps "unknown panic".
  std::string message = "unknown panic";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  } else {
    message = "std::terminate called";
  }
  if (g_recorded == 0) {
    g_recorded = 1;
    record_crash(g_db_path, message, "std::terminate");
  }
  // The earlier handler runs first, and abort follows in case it returns.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string crash_id(long long epoch_ms) {
  std::ostringstream out;
  // For example, 255 ms gives "crash-ff", and negative values give "crash-0".
  out << "crash-" << std::hex << (epoch_ms < 0 ? 0 : epoch_ms);
  return out.str();
}

namespace {

void insert_crash_row(const std::filesystem::path& db_path, long long ms,
                      const std::string& message, const std::string& location) {
  sqlite3* db = nullptr;
  // A failed open can still leave a handle, which close_v2 releases.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return;
  }
  // Waits up to two seconds for locks held by the app's own connection.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "INSERT OR IGNORE INTO crash_reports (id, timestamp, error, stack, app_version, os, source)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'native-panic')";
  // Failures to prepare or step are ignored, and finalize accepts the null statement a failed
  // prepare leaves. OR IGNORE drops the row instead of failing when it would break a constraint.
  // The timestamp column gets seconds.
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
    const std::string id = crash_id(ms);
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, ms / 1000);
    sqlite3_bind_text(stmt, 3, message.c_str(), static_cast<int>(message.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, location.c_str(), static_cast<int>(location.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, kAppVersion, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 6, kPlatformName, -1, SQLITE_STATIC);
    sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
}

}  // namespace

void record_crash(const std::filesystem::path& db_path, const std::string& message,
                  const std::string& location) {
  try {
    insert_crash_row(db_path, now_ms(), message, location);
  } catch (...) {
  }
}

void import_pending_crash(const std::filesystem::path& db_path) {
  const auto file = crash_file_for(db_path);
  std::error_code ec;
  // When the file is missing, or checking for it fails, there is nothing to import.
  if (!std::filesystem::exists(file, ec)) return;
  std::ifstream in(file);
  long long ms = 0;
  std::string message;
  in >> ms;
  in.ignore(1);
  std::getline(in, message);
  if (message.empty()) message = "fatal signal";
  insert_crash_row(db_path, ms, message, "signal handler (previous run)");
  // The file is removed whether or not the insert succeeded, so one file leads to at most one
  // import.
  std::filesystem::remove(file, ec);
}

void install_crash_hook(const std::filesystem::path& db_path) {
  // The import runs before the handlers are installed, so a new crash cannot overwrite the
  // previous run's file first.
  import_pending_crash(db_path);
  g_db_path = db_path;
  const std::string file = crash_file_for(db_path).string();
  // The path is copied with its terminating null only when it fits. Otherwise the buffer stays
  // zero and the signal handler writes nothing.
  if (file.size() < g_crash_file.size()) {
    std::memcpy(g_crash_file.data(), file.c_str(), file.size() + 1);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
  for (int sig : kFatalSignals) {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, so a second fault inside the handler ends
    // the process.
    action.sa_flags = SA_RESETHAND;
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace hushlane::app
