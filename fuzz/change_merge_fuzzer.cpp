// Changes from other devices are merged by inserting them into crsql_changes. Whatever the
// rows hold (unknown tables and columns, odd key literals, values of any type, extreme
// versions, malformed site ids), a merge must not crash and must leave a database that
// passes PRAGMA integrity_check, with the change feed still readable.
//
// Input: a few local writes first, then up to 32 change rows, every field drawn from the
// input (mostly near-valid values so the merge logic itself is reached).

#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "change_tracking_replica.h"

using hushlane::testing::Replica;

namespace {

const char* const kColumns[] = {"sender_peer_id",
                                "sender_name",
                                "recipient_peer_id",
                                "body",
                                "timestamp",
                                "encrypted",
                                "message_type",
                                "reply_to",
                                "edited",
                                "edited_at",
                                "delivered",
                                "expires_at",
                                "-1",
                                "id"};
const char* const kKeys[] = {"'m1'", "'m2'", "'m3'", "X'6d31'", "1", "NULL", "'m1''x'"};

std::string pick_or_random(FuzzedDataProvider& in, const char* const* choices, std::size_t count) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(40);
  return choices[in.ConsumeIntegralInRange<std::size_t>(0, count - 1)];
}

void bind_value(FuzzedDataProvider& in, sqlite3_stmt* stmt, int index) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      sqlite3_bind_null(stmt, index);
      break;
    case 1:
      sqlite3_bind_int64(stmt, index, in.ConsumeIntegral<std::int64_t>());
      break;
    case 2:
      sqlite3_bind_double(stmt, index, in.ConsumeFloatingPoint<double>());
      break;
    case 3: {
      std::string bytes = in.ConsumeRandomLengthString(64);
      sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT);
      break;
    }
    default: {
      std::string text = in.ConsumeRandomLengthString(64);
      sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
}

std::int64_t version(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(-1, 4)
                          : in.ConsumeIntegral<std::int64_t>();
}

}  // namespace

// Each input opens and closes its own database, and the last close would unload the
// extension with libFuzzer's coverage counters in it: it stays loaded for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (dlopen(HUSHLANE_TEST_EXTENSION, RTLD_NOW | RTLD_NODELETE) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Replica db(":memory:");
  const int local_rows = in.ConsumeIntegralInRange(0, 3);
  for (int i = 1; i <= local_rows; ++i) {
    db.exec("INSERT INTO messages (id, body, timestamp) VALUES ('m" + std::to_string(i) +
            "', 'local', " + std::to_string(i) + ")");
  }
  if (in.ConsumeBool()) db.exec("DELETE FROM messages WHERE id = 'm1'");

  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(),
                         "INSERT INTO crsql_changes ([table], [pk], [cid], [val], [col_version], "
                         "[db_version], [site_id], [cl], [seq]) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                         "?7, ?8, ?9)",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    __builtin_trap();
  }
  const bool one_transaction = in.ConsumeBool();
  if (one_transaction) db.exec("BEGIN");
  for (int row = 0; row < 32 && in.remaining_bytes() > 0; ++row) {
    sqlite3_reset(stmt);
    std::string table = in.ConsumeBool() ? "messages" : in.ConsumeRandomLengthString(16);
    std::string pk = pick_or_random(in, kKeys, std::size(kKeys));
    std::string cid = pick_or_random(in, kColumns, std::size(kColumns));
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, pk.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, cid.c_str(), -1, SQLITE_TRANSIENT);
    bind_value(in, stmt, 4);
    sqlite3_bind_int64(stmt, 5, version(in));
    sqlite3_bind_int64(stmt, 6, version(in));
    if (in.ConsumeBool()) {
      std::string site = in.ConsumeBytesAsString(16);
      sqlite3_bind_blob(stmt, 7, site.data(), static_cast<int>(site.size()), SQLITE_TRANSIENT);
    } else {
      bind_value(in, stmt, 7);
    }
    sqlite3_bind_int64(stmt, 8, version(in));
    sqlite3_bind_int64(stmt, 9, version(in));
    (void)sqlite3_step(stmt);  // refusing a row is fine; crashing or corrupting is not
  }
  sqlite3_finalize(stmt);
  if (one_transaction) db.try_exec("COMMIT");

  if (db.value("PRAGMA integrity_check") != "'ok'") __builtin_trap();
  (void)db.rows("SELECT * FROM messages");
  (void)db.try_exec(
      "SELECT [table], quote([pk]), [cid], [val], [col_version], [db_version], hex([site_id]), "
      "[cl], [seq] FROM crsql_changes");
  return 0;
}
