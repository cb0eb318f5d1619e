/** Input rules of the create-identity and unlock forms; lengths count UTF-16 code units. */
export const USERNAME_MAX_LENGTH = 50;
export const PASSWORD_MIN_LENGTH = 8;

export interface NewIdentityInput {
  username: string;
  password: string;
  confirmation: string;
}

/** The first refusal of a create-identity submission, or null when it may go ahead. */
export function newIdentityError({ username, password, confirmation }: NewIdentityInput) {
  const trimmed = username.trim();
  if (trimmed === "") return "Username cannot be empty";
  if (trimmed.length > USERNAME_MAX_LENGTH) return "Username must be 50 characters or fewer";
  if (password.length < PASSWORD_MIN_LENGTH) return "Password must be at least 8 characters";
  if (password !== confirmation) return "Passwords do not match";
  return null;
}

/** Whether the "Create Identity" button is enabled. */
export function canCreateIdentity(input: NewIdentityInput, busy: boolean): boolean {
  return (
    !busy &&
    input.username.trim() !== "" &&
    input.password.length >= PASSWORD_MIN_LENGTH &&
    input.password === input.confirmation
  );
}

/** The hint under a password of 1 to 7 characters; null otherwise. */
export function passwordHint(password: string): string | null {
  if (password.length === 0 || password.length >= PASSWORD_MIN_LENGTH) return null;
  const needed = PASSWORD_MIN_LENGTH - password.length;
  return `Password must be at least 8 characters (${String(needed)} more needed)`;
}

export interface UnlockInput {
  username: string;
  password: string;
  usernameShown: boolean;
}

/** The first refusal of an unlock submission, or null when it may go ahead. */
export function unlockError({ username, password, usernameShown }: UnlockInput): string | null {
  if (usernameShown && username.trim() === "") return "Username cannot be empty";
  if (password === "") return "Password cannot be empty";
  return null;
}

/** What a failed unlock or migration shows; the native failure text itself goes to the log. */
export function unlockFailureText(usernameShown: boolean): string {
  return usernameShown ? "Wrong username or password" : "Wrong password";
}
