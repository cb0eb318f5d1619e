#pragma once
// The database forms of a chat message: ChatMessagePayload (what db_add_message takes),
// IndexMessagePayload (what db_index_message takes) and the ChatMessageRow JSON that the
// listing commands answer, with its thirteen keys in their fixed order.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/arg_decoder.h"
#include "db/sqlite.h"

namespace hushlane::db {

inline constexpr const char* kDefaultMessageType = "text";

struct ChatMessagePayload {
  std::string id;
  std::string sender_peer_id;
  std::string sender_name;
  std::string recipient_peer_id;
  std::string body;
  std::int64_t timestamp = 0;
  bool encrypted = false;
  std::string message_type = kDefaultMessageType;
  std::string reply_to;
  std::int64_t expires_at = 0;
};

struct IndexMessagePayload {
  std::string message_id;
  std::string plaintext_body;
  std::string sender_name;
  std::int64_t timestamp = 0;
};

// The columns every listing reads, in the order read_chat_message_row expects.
inline constexpr std::string_view kChatMessageColumns =
    "id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, "
    "message_type, reply_to, edited, edited_at, delivered, expires_at";

// The current row of a statement that selected kChatMessageColumns, as ChatMessageRow.
// A value that does not convert answers the reason.
Result<Json> read_chat_message_row(const Statement& stmt);

}  // namespace hushlane::db

namespace hushlane::bridge {

template <>
struct ArgDecoder<db::ChatMessagePayload> {
  static Result<db::ChatMessagePayload> decode(const Json& v);
};

template <>
struct ArgDecoder<db::IndexMessagePayload> {
  static Result<db::IndexMessagePayload> decode(const Json& v);
};

}  // namespace hushlane::bridge
