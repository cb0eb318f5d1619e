import type { identityCommands } from "../native/identityCommands";

export type StartDecision = "setup" | "migrate" | "unlock" | "unlocked";

type StartCommands = Pick<
  ReturnType<typeof identityCommands>,
  "hasIdentity" | "needsMigration" | "isUnlocked"
>;

/**
 * Where "/" sends the user: no identity → setup; a plain legacy identity → migration; a locked
 * identity → unlock; else the running application. Asks only as far as it needs to.
 */
export async function decideStart(commands: StartCommands): Promise<StartDecision> {
  if (!(await commands.hasIdentity())) return "setup";
  if (await commands.needsMigration()) return "migrate";
  if (!(await commands.isUnlocked())) return "unlock";
  return "unlocked";
}
