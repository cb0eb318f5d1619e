import { useEffect, useState } from "react";
import { runtimeConfig } from "../native/runtimeConfig";
import { log } from "../base/logger";

export type RelayStatus =
  | { state: "connecting" }
  | { state: "online"; nodes: number; peers: number }
  | { state: "offline" };

/** Longest wait for a health answer before the node counts as offline. */
export const HEALTH_TIMEOUT_MS = 8000;

/** The health address of a relay node: ws→http, wss→https, followed by "/health". */
export function healthUrl(relayUrl: string): string {
  const base = relayUrl.replace(/^ws:\/\//i, "http://").replace(/^wss:\/\//i, "https://");
  return `${base.replace(/\/+$/, "")}/health`;
}

/** The status a health answer gives: node count 1 and peer count 0 when missing. */
export function statusFromHealth(answer: unknown): RelayStatus {
  const fields = typeof answer === "object" && answer !== null ? answer : {};
  const { nodes, peers } = fields as { nodes?: unknown; peers?: unknown };
  return {
    state: "online",
    nodes: typeof nodes === "number" ? nodes : 1,
    peers: typeof peers === "number" ? peers : 0,
  };
}

/** The status line's words, e.g. "2 nodes, 1 peer online". */
export function relayStatusText(status: RelayStatus): string {
  switch (status.state) {
    case "connecting":
      return "connecting...";
    case "offline":
      return "offline";
    case "online": {
      const nodes = `${String(status.nodes)} ${status.nodes === 1 ? "node" : "nodes"}`;
      const peers = `${String(status.peers)} ${status.peers === 1 ? "peer" : "peers"}`;
      return `${nodes}, ${peers} online`;
    }
  }
}

/** Asks the default relay node for its health once; any failure is logged and reads offline. */
export async function probeRelayHealth(signal: AbortSignal): Promise<RelayStatus> {
  try {
    const { relayUrl } = await runtimeConfig();
    const response = await fetch(healthUrl(relayUrl), { signal, cache: "no-store" });
    if (!response.ok) throw new Error(`health answered ${String(response.status)}`);
    return statusFromHealth(await response.json());
  } catch (error) {
    if (!signal.aborted || signal.reason === "timeout") {
      log.discovery.warn("Health check failed", error);
    }
    return { state: "offline" };
  }
}

/** The default relay node's status, probed once per mount; a late answer is dropped. */
export function useRelayHealth(): RelayStatus {
  const [status, setStatus] = useState<RelayStatus>({ state: "connecting" });
  useEffect(() => {
    const controller = new AbortController();
    let mounted = true;
    const timer = setTimeout(() => {
      controller.abort("timeout");
    }, HEALTH_TIMEOUT_MS);
    void probeRelayHealth(controller.signal).then((result) => {
      clearTimeout(timer);
      if (mounted) setStatus(result);
    });
    return () => {
      mounted = false;
      clearTimeout(timer);
      controller.abort("unmounted");
    };
  }, []);
  return status;
}
