/*
 * Turns a selected message row into the JSON that the listing commands answer, and decodes the two
 * message payloads from command arguments. read_chat_message_row reads columns by position through
 * RowReader, so its indices must follow kChatMessageColumns. The decoders record each field's
 * outcome in RecordFields and let finish decide the result.
 */
#include "db/chat_message_row.h"

#include "db/record_fields.h"
#include "db/row_reader.h"

namespace hushlane::db {

Result<Json> read_chat_message_row(const Statement& stmt) {
  RowReader r(stmt);
  Json row = Json::object();
  row["id"] = r.text(0);
  row["senderPeerId"] = r.text(1);
  row["senderName"] = r.text(2);
  row["recipientPeerId"] = r.text(3);
  row["body"] = r.text(4);
  row["timestamp"] = r.integer(5);
  row["encrypted"] = r.flag(6);
  row["messageType"] = r.text(7);
  row["replyTo"] = r.text(8);
  row["edited"] = r.flag(9);
  row["editedAt"] = r.integer(10);
  // Index 11 is the delivered column, answered under deliveryStatus as a 32-bit integer.
  row["deliveryStatus"] = r.integer32(11);
  row["expiresAt"] = r.integer(12);
  // Conversion failures are checked once, after every column has been read, so a failing row never
  // yields a partial object.
  if (!r.ok()) return fail(r.error());
  return row;
}

}  // namespace hushlane::db

namespace hushlane::bridge {

Result<db::ChatMessagePayload> ArgDecoder<db::ChatMessagePayload>::decode(const Json& v) {
  db::ChatMessagePayload m;
  db::RecordFields f(v);
  f.required("id", m.id);
  f.required("senderPeerId", m.sender_peer_id);
  f.required("senderName", m.sender_name);
  f.required("recipientPeerId", m.recipient_peer_id);
  f.required("body", m.body);
  f.required("timestamp", m.timestamp);
  f.optional("encrypted", m.encrypted);
  f.optional("messageType", m.message_type);
  f.optional("replyTo", m.reply_to);
  f.optional("expiresAt", m.expires_at);
  return f.finish(std::move(m));
}

Result<db::IndexMessagePayload> ArgDecoder<db::IndexMessagePayload>::decode(const Json& v) {
  db::IndexMessagePayload m;
  db::RecordFields f(v);
  f.required("messageId", m.message_id);
  f.required("plaintextBody", m.plaintext_body);
  f.required("senderName", m.sender_name);
  f.required("timestamp", m.timestamp);
  return f.finish(std::move(m));
}

}  // namespace hushlane::bridge
