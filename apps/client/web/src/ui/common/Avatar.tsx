import { identicon, IDENTICON_GRID } from "./identicon";
import { PresenceDot, type PresenceRole } from "./PresenceDot";
import "./common.css";

const BACKGROUND = "#1a1a2e";

/** The identicon of a public key (hex) as a square image, with an optional presence dot. */
export function Avatar(props: {
  publicKey: string;
  size?: number;
  presence?: PresenceRole;
  presenceSize?: "small" | "medium";
}) {
  const size = props.size ?? 32;
  const icon = identicon(props.publicKey);
  const cell = size / IDENTICON_GRID;
  const squares = icon.cells.flatMap((row, y) =>
    row.map((filled, x) =>
      filled ? (
        <rect
          key={`${x}-${y}`}
          x={x * cell}
          y={y * cell}
          width={cell}
          height={cell}
          fill={icon.color}
        />
      ) : null,
    ),
  );
  return (
    <span className="avatar" style={{ width: size, height: size }}>
      <svg
        role="img"
        aria-label={`Avatar for ${props.publicKey.slice(-6)}`}
        width={size}
        height={size}
        viewBox={`0 0 ${size} ${size}`}
        // Cells in the corners are clipped to the rounded square.
        style={{ borderRadius: size * 0.2 }}
      >
        <rect width={size} height={size} rx={size * 0.2} ry={size * 0.2} fill={BACKGROUND} />
        {squares}
      </svg>
      {props.presence ? (
        <span className="avatar__presence">
          <PresenceDot role={props.presence} size={props.presenceSize ?? "small"} />
        </span>
      ) : null}
    </span>
  );
}
