import type { Invoke } from "./bridgeMessages";
import { invoke as defaultInvoke } from "./invoke";

/** The loaded identity as get_identity_info answers it. */
export interface IdentityInfo {
  public_key: string;
  fingerprint: string;
  display_name: string | null;
}

/** The identity commands the onboarding and unlock screens call. */
export function identityCommands(invoke: Invoke = defaultInvoke) {
  return {
    hasIdentity: () => invoke<boolean>("has_identity"),
    hasStoredUsername: () => invoke<boolean>("has_stored_username"),
    needsMigration: () => invoke<boolean>("needs_migration"),
    isUnlocked: () => invoke<boolean>("is_unlocked"),
    setupIdentity: (username: string, password: string, displayName: string) =>
      invoke<null>("setup_identity", { username, password, displayName }),
    unlockIdentity: (password: string, username: string | null) =>
      invoke<null>("unlock_identity", { password, username }),
    migrateIdentity: (password: string, username: string | null) =>
      invoke<null>("migrate_identity", { password, username }),
    getIdentityInfo: () => invoke<IdentityInfo>("get_identity_info"),
  };
}

export const identity = identityCommands();
