/** The input rules of the settings forms; lengths count UTF-16 code units. */
export const DISPLAY_NAME_MAX_LENGTH = 50;
export const NEW_PASSWORD_MIN_LENGTH = 8;

/** The trimmed name to save, or the refusal to show. */
export function checkDisplayName(text: string): { name: string } | { error: string } {
  const name = text.trim();
  if (name === "") return { error: "Name cannot be empty" };
  if (name.length > DISPLAY_NAME_MAX_LENGTH) {
    return { error: `Name must be ${DISPLAY_NAME_MAX_LENGTH} characters or fewer` };
  }
  return { name };
}

export interface RotationInput {
  currentPassword: string;
  newUsername: string;
  newPassword: string;
  confirmation: string;
}

/** The first refusal of a rotation, or null when `rotate_identity` may be called. */
export function rotationError(input: RotationInput): string | null {
  if (input.currentPassword === "") return "Current password is required";
  if (input.newUsername.trim() === "") return "New username is required";
  if (input.newPassword.length < NEW_PASSWORD_MIN_LENGTH) {
    return "New password must be at least 8 characters";
  }
  if (input.newPassword !== input.confirmation) return "Passwords do not match";
  return null;
}

/** What tells an Apple touch device: the user-agent, the platform name, touch events. */
export interface PlatformFacts {
  userAgent: string;
  platform: string;
  hasTouchEvents: boolean;
}

function pageFacts(): PlatformFacts | null {
  if (typeof navigator === "undefined") return null;
  return {
    userAgent: navigator.userAgent,
    // An iPad's web view calls its platform "MacIntel"; nothing newer tells it apart.
    // eslint-disable-next-line @typescript-eslint/no-deprecated
    platform: navigator.platform,
    hasTouchEvents: typeof document !== "undefined" && "ontouchend" in document,
  };
}

/** Whether the page runs on an iPhone, iPad or iPod (a touch "MacIntel" is an iPad). */
export function isAppleTouchPlatform(facts: PlatformFacts | null = pageFacts()): boolean {
  if (!facts) return false;
  return (
    /iPhone|iPad|iPod/.test(facts.userAgent) ||
    (facts.platform === "MacIntel" && facts.hasTouchEvents)
  );
}

/**
 * How a device is named in the audio lists: its label, or for a device without one the kind
 * followed by the first 8 characters of its identifier, "Microphone (1a2b3c4d)".
 */
export function audioDeviceName(
  device: Pick<MediaDeviceInfo, "deviceId" | "label">,
  kind: "Microphone" | "Speaker",
): string {
  return device.label !== "" ? device.label : `${kind} (${device.deviceId.slice(0, 8)})`;
}
