import type { Invoke } from "./bridgeMessages";
import { invoke as defaultInvoke } from "./invoke";

/** The loaded identity as get_identity_info answers it. */
export interface IdentityInfo {
  public_key: string;
  fingerprint: string;
  display_name: string | null;
}

/** What `rotate_identity` answers: both keys and the old key's signature over the new one. */
export interface IdentityRotation {
  old_public_key: string;
  new_public_key: string;
  signature: string;
}

/** The identity commands of the onboarding, unlock and settings screens. */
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
    updateDisplayName: (displayName: string) =>
      invoke<null>("update_display_name", { displayName }),
    rotateIdentity: (currentPassword: string, newUsername: string, newPassword: string) =>
      invoke<IdentityRotation>("rotate_identity", { currentPassword, newUsername, newPassword }),
    resetIdentity: () => invoke<null>("reset_identity"),
  };
}

export const identity = identityCommands();
