/** The identicon drawn for a public key: a colour and a left-right mirrored 5 × 5 grid. */
export interface Identicon {
  hue: number;
  saturation: number;
  lightness: number;
  /** CSS colour of the filled cells. */
  color: string;
  /** Five rows of five cells; `true` is a filled cell. */
  cells: boolean[][];
}

export const IDENTICON_GRID = 5;
const BYTES_READ = 8;

/** The first eight bytes of a hex key; a byte that is missing or not hex counts as 0. */
function leadingBytes(publicKey: string): number[] {
  const bytes: number[] = [];
  for (let i = 0; i < BYTES_READ; i += 1) {
    const pair = publicKey.slice(2 * i, 2 * i + 2);
    bytes.push(/^[0-9a-fA-F]{2}$/.test(pair) ? parseInt(pair, 16) : 0);
  }
  return bytes;
}

/**
 * Computes the identicon of a key from its first eight bytes only: bytes 0-3 give the colour,
 * bytes 4 and 5 (least significant bit first) the left three columns of each row.
 */
export function identicon(publicKey: string): Identicon {
  const b = leadingBytes(publicKey);
  const byte = (i: number): number => b[i] ?? 0;
  const hue = (byte(0) + byte(1) * 256) % 360;
  const saturation = 50 + (byte(2) % 30);
  const lightness = 55 + (byte(3) % 15);
  const bit = (k: number): boolean => ((byte(4 + Math.floor(k / 8)) >> (k % 8)) & 1) === 1;
  const cells: boolean[][] = [];
  for (let row = 0; row < IDENTICON_GRID; row += 1) {
    const left = [bit(row * 3), bit(row * 3 + 1), bit(row * 3 + 2)];
    cells.push([left[0], left[1], left[2], left[1], left[0]].map(Boolean));
  }
  return {
    hue,
    saturation,
    lightness,
    color: `hsl(${hue}, ${saturation}%, ${lightness}%)`,
    cells,
  };
}
