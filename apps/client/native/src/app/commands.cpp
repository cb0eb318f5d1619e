/*
 * Hands each command group the shared state it works on. The one identity goes to the identity,
 * crypto, contact and sealed-message groups, the one database to every db group and to sealed
 * messages, and the saved files to the file group. Every reference points into app, which also
 * owns the registry.
 */
#include "app/commands.h"

#include "app/application.h"
#include "app/sealed_message_commands.h"
#include "db/change_feed_commands.h"
#include "db/contact_commands.h"
#include "db/crash_report_commands.h"
#include "db/group_commands.h"
#include "db/known_key_commands.h"
#include "db/maintenance_commands.h"
#include "db/message_commands.h"
#include "db/reaction_commands.h"
#include "db/setting_commands.h"
#include "files/file_commands.h"
#include "identity/commands.h"
#include "identity/crypto_commands.h"

namespace hushlane::app {

void register_commands(Application& app) {
  auto& registry = app.registry();
  auto& db = app.database();
  identity::register_identity_commands(registry, app.identity());
  crypto::register_crypto_commands(registry, app.identity());
  files::register_file_commands(registry, app.saved_files());
  db::register_message_commands(registry, db);
  db::register_contact_commands(registry, db, app.identity());
  db::register_known_key_commands(registry, db);
  db::register_group_commands(registry, db);
  db::register_reaction_commands(registry, db);
  db::register_setting_commands(registry, db);
  db::register_crash_report_commands(registry, db);
  db::register_maintenance_commands(registry, db);
  db::register_change_feed_commands(registry, db);
  register_sealed_message_commands(registry, app.identity(), db);
}

}  // namespace hushlane::app
