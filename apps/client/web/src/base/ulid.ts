/** Crockford's base-32 alphabet, in which ULIDs are written. */
const ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const TIME_DIGITS = 10;
const RANDOM_DIGITS = 16;

export type RandomSource = (bytes: Uint8Array) => Uint8Array;

const systemRandom: RandomSource = (bytes) => crypto.getRandomValues(bytes);

/**
 * Makes ULIDs: 26 characters, the creation time in milliseconds (10 digits) followed by 80 random
 * bits (16 digits). Ids made by one factory always grow: within one millisecond, or when the clock
 * steps back, the random part of the previous id is incremented instead of drawn afresh, so that
 * sorting by id keeps the creation order.
 */
export function createUlidFactory(
  now: () => number = () => Date.now(),
  random: RandomSource = systemRandom,
): () => string {
  let lastTime = -1;
  let lastRandom: number[] = [];
  return () => {
    let time = Math.floor(now());
    if (time <= lastTime && lastRandom.length === RANDOM_DIGITS) {
      time = lastTime;
      lastRandom = increment(lastRandom);
    } else {
      lastRandom = randomDigits(random);
    }
    lastTime = time;
    return encodeTime(time) + lastRandom.map((digit) => ALPHABET.charAt(digit)).join("");
  };
}

function encodeTime(time: number): string {
  let text = "";
  let rest = time;
  for (let i = 0; i < TIME_DIGITS; i += 1) {
    text = ALPHABET.charAt(rest % 32) + text;
    rest = Math.floor(rest / 32);
  }
  return text;
}

function randomDigits(random: RandomSource): number[] {
  const bytes = random(new Uint8Array(RANDOM_DIGITS));
  return Array.from(bytes, (byte) => byte & 31);
}

/** Adds one to the random part; an overflow of all 80 bits wraps to zero (never in practice). */
function increment(digits: readonly number[]): number[] {
  const next = [...digits];
  for (let i = next.length - 1; i >= 0; i -= 1) {
    const digit = (next[i] ?? 0) + 1;
    if (digit < 32) {
      next[i] = digit;
      return next;
    }
    next[i] = 0;
  }
  return next;
}

/** A fresh ULID from the page's factory. */
export const newUlid: () => string = createUlidFactory();
