const DAY_MS = 24 * 60 * 60 * 1000;

function localMidnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/**
 * The separator label of a message's calendar day (timestamp in ms) as seen at `now`: "Today",
 * "Yesterday", the weekday within the last week, else the month and day (and the year when it is
 * not the current one), in the web view's locale. A day after today gets the dated form.
 */
export function dayLabel(timestamp: number, now: Date = new Date()): string {
  const date = new Date(timestamp);
  // Rounding absorbs the hour gained or lost across a daylight-saving change.
  const days = Math.round((localMidnight(now) - localMidnight(date)) / DAY_MS);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days > 1 && days < 7) return date.toLocaleDateString(undefined, { weekday: "long" });
  if (date.getFullYear() === now.getFullYear()) {
    return date.toLocaleDateString(undefined, { month: "long", day: "numeric" });
  }
  return date.toLocaleDateString(undefined, { month: "long", day: "numeric", year: "numeric" });
}

/** The local time of a timestamp (ms) with two-digit hour and minute. */
export function formatTime(timestamp: number): string {
  return new Date(timestamp).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

const UNITS = ["KB", "MB", "GB"] as const;

/** A byte count in units of 1024 with one decimal ("1023 B", "1.5 KB", "2.0 GB"). */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}
