import "./common.css";

/** The small badge shown next to a peer that announced itself as a bot. */
export function BotMark() {
  return (
    <span className="bot-mark" role="img" aria-label="Bot" title="Bot">
      Bot
    </span>
  );
}
