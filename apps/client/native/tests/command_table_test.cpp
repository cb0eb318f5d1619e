/*
 * Pins the native core's command surface: a fixed set of 99 names must match, in both directions,
 * the names that a started Application reports from its registry. The test starts the real
 * application against a fresh temporary data directory, collects the registered names into a set,
 * and checks that every expected name is registered and every registered name is expected. Adding,
 * removing or renaming a command therefore needs a matching edit to kCommandTable and to the count
 * guard, or the test fails and names the command that differs.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "app/application.h"
#include "test_support.h"

namespace hushlane::app {
namespace {

// The native core's whole command surface, as the client layer calls it.
const std::set<std::string> kCommandTable = {"has_identity",
                                             "has_stored_username",
                                             "needs_migration",
                                             "is_unlocked",
                                             "setup_identity",
                                             "unlock_identity",
                                             "migrate_identity",
                                             "rotate_identity",
                                             "get_identity_info",
                                             "update_display_name",
                                             "reset_identity",
                                             "get_x25519_public_key",
                                             "encrypt_for_peer",
                                             "encrypt_batch_for_peer",
                                             "decrypt_from_peer",
                                             "decrypt_batch_from_peer",
                                             "sign_relay_challenge",
                                             "sign_key_exchange",
                                             "verify_key_exchange",
                                             "verify_key_rotation",
                                             "sign_link_proof",
                                             "verify_link_proof",
                                             "generate_group_key",
                                             "encrypt_group_message",
                                             "decrypt_group_message",
                                             "encrypt_at_rest",
                                             "decrypt_at_rest",
                                             "list_directory",
                                             "read_file_chunk",
                                             "save_file",
                                             "get_downloads_dir",
                                             "file_info",
                                             "open_part_file",
                                             "write_part_file",
                                             "finish_part_file",
                                             "discard_part_file",
                                             "db_add_message",
                                             "db_get_all_messages",
                                             "db_get_messages_since",
                                             "db_get_messages",
                                             "db_get_message_ids",
                                             "db_get_missing_messages",
                                             "db_get_messages_by_ids",
                                             "db_edit_message",
                                             "db_delete_single_message",
                                             "db_delete_messages_for_peer",
                                             "db_clear_messages",
                                             "db_get_deleted_message_ids",
                                             "db_clear_deleted_messages",
                                             "db_prune_deleted_ids",
                                             "db_mark_delivered",
                                             "db_mark_delivered_batch",
                                             "db_add_messages",
                                             "db_mark_delivered_all",
                                             "db_index_messages",
                                             "db_add_sealed_messages",
                                             "db_get_peer_ids_with_messages",
                                             "db_get_conversation_summaries",
                                             "db_get_conversation_page",
                                             "db_get_group_page",
                                             "db_get_pending_messages",
                                             "db_index_message",
                                             "db_search_messages",
                                             "db_add_contact",
                                             "db_get_contacts",
                                             "db_remove_contact",
                                             "db_update_contact_status",
                                             "db_save_known_key",
                                             "db_get_known_key",
                                             "db_get_all_known_keys",
                                             "db_update_known_key_display_name",
                                             "db_clear_known_keys",
                                             "db_create_group",
                                             "db_get_groups",
                                             "db_delete_group",
                                             "db_remove_group_member",
                                             "db_save_group_key",
                                             "db_get_all_group_keys",
                                             "db_keep_earlier_group_key",
                                             "db_get_earlier_group_keys",
                                             "db_mark_group_left",
                                             "db_get_left_groups",
                                             "db_add_reaction",
                                             "db_remove_reaction",
                                             "db_get_all_reactions",
                                             "db_get_app_setting",
                                             "db_set_app_setting",
                                             "db_add_crash_report",
                                             "db_get_crash_reports",
                                             "db_clear_crash_reports",
                                             "db_get_crash_reporting_enabled",
                                             "db_set_crash_reporting_enabled",
                                             "db_backup",
                                             "db_get_migration_version",
                                             "db_get_site_id",
                                             "db_get_changes_since",
                                             "db_apply_changes",
                                             "db_save_cr_sync_state",
                                             "db_get_cr_sync_states"};

// The registry comes from Application::start itself, so this checks the commands registered during
// startup, not a registry built by hand in the test.
TEST(CommandTable, ApplicationRegistersExactlyTheCommandTable) {
  // std::set drops duplicates, so a name typed twice in the list, or a name left out, makes the
  // size differ from 99 and stops the test before startup; the count must be changed together with
  // the list.
  ASSERT_EQ(kCommandTable.size(), 99u);
  hushlane::testing::TempDir dir;
  // HUSHLANE_DATA_DIR is set to the empty temporary directory before start runs, so the
  // application starts against fresh state and not against any data already on the machine.
  hushlane::testing::ScopedEnv env("HUSHLANE_DATA_DIR", dir.path().string());
  // Startup output goes into this stream, which the test never reads; only the result of start
  // matters here.
  std::ostringstream out;
  auto app = Application::start(out);
  // A failed start stops the test here with its error message, because there would be no registry
  // to read below.
  ASSERT_TRUE(app.ok()) << app.error();
  const auto names = (*app)->registry().names();
  // Copying names() into a set makes the checks below independent of order and collapses any name
  // that is registered twice.
  const std::set<std::string> registered(names.begin(), names.end());
  // Each expected command missing from the registry fails on its own and prints its name.
  for (const auto& name : kCommandTable) EXPECT_TRUE(registered.contains(name)) << name;
  // Each registered command absent from the table fails with its name, so an extra registration is
  // caught as well as a missing one.
  for (const auto& name : registered) EXPECT_TRUE(kCommandTable.contains(name)) << name;
}

}  // namespace
}  // namespace hushlane::app
