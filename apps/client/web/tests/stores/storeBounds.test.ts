import { describe, expect, it } from "vitest";
import { limitInFlight } from "../../src/stores/commandWindow";
import { DecryptedBodyCache } from "../../src/stores/decryptedBodyCache";
import { InsertionOrderedSet } from "../../src/stores/insertionOrderedSet";

describe("store bounds", () => {
  it("keeps at most the limit of commands in flight and starts the rest in call order", async () => {
    const started: string[] = [];
    const finish = new Map<string, (value: string) => void>();
    const invoke = <T>(name: string): Promise<T> => {
      started.push(name);
      return new Promise<T>((resolve) => finish.set(name, resolve as (value: string) => void));
    };
    const limited = limitInFlight(invoke, 2);
    const answers = ["a", "b", "c", "d"].map((name) => limited<string>(name));
    await Promise.resolve();
    expect(started).toEqual(["a", "b"]);
    finish.get("b")?.("B");
    await expect(answers[1]).resolves.toBe("B");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual(["a", "b", "c"]);
    for (const name of ["a", "c"]) finish.get(name)?.(name.toUpperCase());
    await new Promise((resolve) => setTimeout(resolve, 0));
    finish.get("d")?.("D");
    await expect(Promise.all(answers)).resolves.toEqual(["A", "B", "C", "D"]);
  });

  it("drops the oldest-inserted plaintext and id past their bounds", () => {
    const cache = new DecryptedBodyCache(2);
    for (const id of ["m1", "m2", "m3"]) cache.set({ id }, `text of ${id}`);
    expect([cache.size, cache.get({ id: "m1" }), cache.get({ id: "m3" })]).toEqual([
      2,
      undefined,
      "text of m3",
    ]);

    const ids = new InsertionOrderedSet(2);
    for (const id of ["a", "b", "a", "c"]) ids.add(id);
    expect([ids.size, ids.has("a"), ids.has("b"), ids.has("c")]).toEqual([2, false, true, true]);
  });
});
