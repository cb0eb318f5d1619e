import { describe, expect, it } from "vitest";
import {
  canCreateIdentity,
  newIdentityError,
  passwordHint,
  unlockError,
  unlockFailureText,
} from "../../src/ui/credentialRules";

const fine = { username: "alice", password: "correct horse", confirmation: "correct horse" };

describe("create-identity rules", () => {
  it.each<[string, typeof fine, string | null]>([
    ["a valid form", fine, null],
    ["a username of spaces only", { ...fine, username: "    " }, "Username cannot be empty"],
    ["an empty username", { ...fine, username: "" }, "Username cannot be empty"],
    [
      "51 characters",
      { ...fine, username: "a".repeat(51) },
      "Username must be 50 characters or fewer",
    ],
    ["50 characters inside spaces", { ...fine, username: ` ${"a".repeat(50)} ` }, null],
    // Length counts UTF-16 code units: 26 emoji are 52 units.
    ["26 emoji", { ...fine, username: "🙂".repeat(26) }, "Username must be 50 characters or fewer"],
    [
      "a 7-character password",
      { ...fine, password: "1234567", confirmation: "1234567" },
      "Password must be at least 8 characters",
    ],
    [
      "a mismatched confirmation",
      { ...fine, confirmation: "correct horsE" },
      "Passwords do not match",
    ],
    [
      "an empty username and a short password",
      { username: " ", password: "1", confirmation: "2" },
      "Username cannot be empty",
    ],
  ])("%s", (_, input, expected) => {
    expect(newIdentityError(input)).toBe(expected);
  });

  it.each<[string, typeof fine, boolean, boolean]>([
    ["a valid form", fine, false, true],
    ["a valid form while busy", fine, true, false],
    ["a blank username", { ...fine, username: "  " }, false, false],
    [
      "a 7-character password",
      { ...fine, password: "1234567", confirmation: "1234567" },
      false,
      false,
    ],
    [
      "exactly 8 characters",
      { ...fine, password: "12345678", confirmation: "12345678" },
      false,
      true,
    ],
    ["a mismatched confirmation", { ...fine, confirmation: "" }, false, false],
  ])("the button with %s is enabled = %s", (_, input, busy, enabled) => {
    expect(canCreateIdentity(input, busy)).toBe(enabled);
  });

  it.each([
    ["", null],
    ["a", "Password must be at least 8 characters (7 more needed)"],
    ["1234567", "Password must be at least 8 characters (1 more needed)"],
    ["12345678", null],
  ])("password %j shows the hint %j", (password, hint) => {
    expect(passwordHint(password)).toBe(hint);
  });
});

describe("unlock rules", () => {
  it.each([
    [{ username: "", password: "pw", usernameShown: false }, null],
    [{ username: "  ", password: "pw", usernameShown: true }, "Username cannot be empty"],
    [{ username: "bob", password: "", usernameShown: true }, "Password cannot be empty"],
    [{ username: "", password: "", usernameShown: false }, "Password cannot be empty"],
    // The password is taken as typed: spaces are a password.
    [{ username: "bob", password: " ", usernameShown: true }, null],
  ])("%j → %j", (input, expected) => {
    expect(unlockError(input)).toBe(expected);
  });

  it("shows only the two fixed failure texts", () => {
    expect(unlockFailureText(false)).toBe("Wrong password");
    expect(unlockFailureText(true)).toBe("Wrong username or password");
  });
});
