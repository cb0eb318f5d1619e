#pragma once
// Partial reads of the message archive for a client that holds only what it shows: one
// summary per conversation, a conversation's rows a page at a time (newest first), and the
// own rows that still have work to do (not sent yet, or set to expire).

#include <cstdint>

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// Most rows one page command answers.
inline constexpr std::int64_t kMaxPageRows = 5000;

// db_get_conversation_summaries (-> ConversationSummary[]: peerId1 and peerId2 of a pair
// conversation, smaller first, or groupId of a group one, with lastMessageId, lastTimestamp,
// lastSenderPeerId, lastSenderName and messageCount; for a pair, peer1Name and peer2Name: the
// name in the newest row each peer sent there with one, else empty), db_get_conversation_page
// (peerId1, peerId2, beforeId, limit -> ChatMessageRow[]), db_get_group_page (groupId, beforeId,
// limit -> ChatMessageRow[]) and db_get_pending_messages (senderPeerId -> ChatMessageRow[]). A page
// is the newest `limit` rows with an id below `beforeId` (every id when it is empty), in id order.
void register_message_listing_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
