import { describe, expect, it } from "vitest";
import { decideStart, type StartDecision } from "../../src/ui/startDecision";

describe("guard of /", () => {
  it.each<[boolean, boolean, boolean, StartDecision, string[]]>([
    [false, false, false, "setup", ["has_identity"]],
    [false, true, true, "setup", ["has_identity"]],
    [true, true, false, "migrate", ["has_identity", "needs_migration"]],
    [true, false, false, "unlock", ["has_identity", "needs_migration", "is_unlocked"]],
    [true, false, true, "unlocked", ["has_identity", "needs_migration", "is_unlocked"]],
  ])(
    "has_identity %s, needs_migration %s, is_unlocked %s → %s",
    async (has, migrate, unlocked, decision, asked) => {
      const calls: string[] = [];
      const answer = (name: string, value: boolean) => () => {
        calls.push(name);
        return Promise.resolve(value);
      };
      const commands = {
        hasIdentity: answer("has_identity", has),
        needsMigration: answer("needs_migration", migrate),
        isUnlocked: answer("is_unlocked", unlocked),
      };
      await expect(decideStart(commands)).resolves.toBe(decision);
      expect(calls).toEqual(asked);
    },
  );

  it("passes a failing command on instead of deciding", async () => {
    const commands = {
      hasIdentity: () => Promise.resolve(true),
      needsMigration: () => Promise.reject(new Error("native bridge unavailable: needs_migration")),
      isUnlocked: () => Promise.resolve(true),
    };
    await expect(decideStart(commands)).rejects.toThrow("needs_migration");
  });
});
