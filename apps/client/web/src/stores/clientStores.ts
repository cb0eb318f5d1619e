import type { Invoke } from "../native/bridgeMessages";
import { invoke as defaultInvoke } from "../native/invoke";
import { limitInFlight } from "./commandWindow";
import { migrateKnownPeersToContacts } from "./contactMigration";
import { ContactStore } from "./contactStore";
import { GroupStore } from "./groupStore";
import { MessageStore, type MessageStoreOptions } from "./messageStore";
import { ReactionStore } from "./reactionStore";

/** The message, contact, group and reaction stores of one page, wired to each other. */
export interface ClientStores {
  messages: MessageStore;
  contacts: ContactStore;
  groups: GroupStore;
  reactions: ReactionStore;
  /** The one-time contact migration, run after the contacts are loaded. */
  migrateContacts(): Promise<void>;
  /**
   * The start-up loads in their order: groups (so group messages find their lists), messages
   * with their reactions, contacts and their migration.
   */
  loads: readonly (() => Promise<void>)[];
}

export type ClientStoreOptions = Omit<MessageStoreOptions, "invoke" | "groups" | "reactions">;

/**
 * Builds the stores over one call wrapper; their commands share a window of commands in flight so
 * that a burst of writes never overflows the native command queue.
 */
export function createClientStores(
  invoke: Invoke = defaultInvoke,
  options: ClientStoreOptions = {},
): ClientStores {
  const storeInvoke = limitInFlight(invoke);
  const groups = new GroupStore(storeInvoke);
  const reactions = new ReactionStore(storeInvoke);
  const messages = new MessageStore({ ...options, invoke: storeInvoke, groups, reactions });
  const contacts = new ContactStore(storeInvoke, options.now);
  const migrateContacts = () => migrateKnownPeersToContacts(storeInvoke, contacts, options.now);
  return {
    messages,
    contacts,
    groups,
    reactions,
    migrateContacts,
    loads: [
      () => groups.loadGroups(),
      () => messages.loadMessages(),
      async () => {
        await contacts.loadContacts();
        await migrateContacts();
      },
    ],
  };
}
