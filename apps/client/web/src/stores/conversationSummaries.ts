import { groupKey, pairKey, type ChatMessage } from "./chatMessageRecord";

/** One stored conversation as `db_get_conversation_summaries` answers it. */
export interface ConversationSummaryRow {
  /** The pair's peer IDs, smaller first; empty for a group conversation. */
  peerId1: string;
  peerId2: string;
  /** The group's ID; empty for a pair conversation. */
  groupId: string;
  lastMessageId: string;
  lastTimestamp: number;
  lastSenderPeerId: string;
  lastSenderName: string;
  messageCount: number;
  /**
   * For a pair: the name in the newest message each peer sent there with one ("" when none, and
   * for a group). A partner whose last message is long past keeps a name this way.
   */
  peer1Name: string;
  peer2Name: string;
}

/** A conversation's newest message and size, under its conversation key. */
export interface ConversationSummary extends ConversationSummaryRow {
  key: string;
}

/**
 * One summary per conversation, read from the database at start and kept up to date as messages
 * come and go, so that lists of conversations never need their rows. A message to a known group
 * counts in the group's conversation, any other in its sender's and recipient's pair.
 */
export class ConversationSummaries {
  private readonly byKey = new Map<string, ConversationSummary>();

  /** `isGroup` tells whether a recipient is a known group. */
  constructor(private readonly isGroup: (id: string) => boolean) {}

  /** Replaces every summary with the stored ones. */
  replaceAll(rows: readonly ConversationSummaryRow[]): void {
    this.byKey.clear();
    for (const row of rows) {
      const key = row.groupId === "" ? pairKey(row.peerId1, row.peerId2) : groupKey(row.groupId);
      this.byKey.set(key, { ...row, key });
    }
  }

  /** The conversation key a message counts under. */
  keyOf(message: ChatMessage): string {
    return this.isGroup(message.recipientPeerId)
      ? groupKey(message.recipientPeerId)
      : pairKey(message.senderPeerId, message.recipientPeerId);
  }

  /** Counts a message that was not counted yet (a new one, or one stored after the read). */
  noteAdded(message: ChatMessage): void {
    const key = this.keyOf(message);
    const summary = this.byKey.get(key);
    if (summary) {
      summary.messageCount += 1;
      const isNewest = message.id > summary.lastMessageId;
      if (isNewest) Object.assign(summary, newest(message));
      noteSenderName(summary, message, isNewest);
      return;
    }
    const group = this.isGroup(message.recipientPeerId);
    const [peerId1, peerId2] = group
      ? ["", ""]
      : [message.senderPeerId, message.recipientPeerId].sort();
    const added: ConversationSummary = {
      key,
      peerId1: peerId1 ?? "",
      peerId2: peerId2 ?? "",
      groupId: group ? message.recipientPeerId : "",
      ...newest(message),
      messageCount: 1,
      peer1Name: "",
      peer2Name: "",
    };
    noteSenderName(added, message, true);
    this.byKey.set(key, added);
  }

  /**
   * Uncounts a removed message. Answers true when it was its conversation's newest: the one
   * before it is then known only to the database.
   */
  noteRemoved(message: ChatMessage): boolean {
    const key = this.keyOf(message);
    const summary = this.byKey.get(key);
    if (!summary) return false;
    summary.messageCount -= 1;
    if (summary.messageCount <= 0) {
      this.byKey.delete(key);
      return false;
    }
    return summary.lastMessageId === message.id;
  }

  forget(key: string): void {
    this.byKey.delete(key);
  }

  clear(): void {
    this.byKey.clear();
  }

  get(key: string): ConversationSummary | undefined {
    return this.byKey.get(key);
  }

  /** Every summary, newest conversation first. */
  list(): ConversationSummary[] {
    return [...this.byKey.values()].sort((a, b) =>
      a.lastMessageId < b.lastMessageId ? 1 : a.lastMessageId > b.lastMessageId ? -1 : 0,
    );
  }

  /** The newest message id of all conversations ("" when none). */
  newestId(): string {
    let newestId = "";
    for (const summary of this.byKey.values()) {
      if (summary.lastMessageId > newestId) newestId = summary.lastMessageId;
    }
    return newestId;
  }

  /** The other peer of every pair conversation the local user takes part in. */
  partnersOf(localPeerId: string): string[] {
    const partners: string[] = [];
    for (const summary of this.byKey.values()) {
      if (summary.groupId !== "") continue;
      if (summary.peerId1 === localPeerId) partners.push(summary.peerId2);
      else if (summary.peerId2 === localPeerId) partners.push(summary.peerId1);
    }
    return partners;
  }

  /**
   * The peer's name from the newest conversation that has one: its side's name in a pair, or
   * the sender's name of a group's newest message.
   */
  newestSenderName(peerId: string): string | undefined {
    let found: { name: string; at: string } | undefined;
    for (const summary of this.byKey.values()) {
      const name = nameIn(summary, peerId);
      if (name === "") continue;
      if (!found || summary.lastMessageId > found.at) found = { name, at: summary.lastMessageId };
    }
    return found?.name;
  }
}

/**
 * Takes a pair message's sender name for its side when the message is the conversation's newest,
 * or when that side has no name yet (an older message stored later does not replace a newer name;
 * the next reading of the summaries settles such cases).
 */
function noteSenderName(
  summary: ConversationSummary,
  message: ChatMessage,
  isNewest: boolean,
): void {
  if (summary.groupId !== "" || message.senderName === "") return;
  const side =
    message.senderPeerId === summary.peerId1
      ? "peer1Name"
      : message.senderPeerId === summary.peerId2
        ? "peer2Name"
        : undefined;
  if (side && (isNewest || summary[side] === "")) summary[side] = message.senderName;
}

function nameIn(summary: ConversationSummary, peerId: string): string {
  if (summary.groupId !== "")
    return summary.lastSenderPeerId === peerId ? summary.lastSenderName : "";
  if (summary.peerId1 === peerId) return summary.peer1Name;
  if (summary.peerId2 === peerId) return summary.peer2Name;
  return "";
}

function newest(message: ChatMessage) {
  return {
    lastMessageId: message.id,
    lastTimestamp: message.timestamp,
    lastSenderPeerId: message.senderPeerId,
    lastSenderName: message.senderName,
  };
}
