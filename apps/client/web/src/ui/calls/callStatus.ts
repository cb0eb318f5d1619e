import type { ActiveCall } from "../../calls/CallController";

/** "Ringing..." while an outgoing call rings, the elapsed minutes:seconds once active. */
export function callStatus(call: ActiveCall, now: number): string {
  if (call.state === "ringing" && call.direction === "outgoing") return "Ringing...";
  if (call.state !== "active" || call.startedAt === null) return "Connecting...";
  const seconds = Math.max(0, Math.floor((now - call.startedAt) / 1000));
  return `${String(Math.floor(seconds / 60))}:${String(seconds % 60).padStart(2, "0")}`;
}

/** Whether a stream carries video that is arriving (a live, enabled, unmuted video track). */
export function hasLiveVideo(stream: MediaStream | null): boolean {
  return (
    stream
      ?.getVideoTracks()
      .some((track) => track.readyState === "live" && track.enabled && !track.muted) ?? false
  );
}
