import type { Invoke } from "../native/bridgeMessages";
import { LINK_PROOF_TIMEOUT_MS } from "../peers/linkProof";
import type { MessageStore } from "../stores/messageStore";
import { FileAccess } from "../transfer/fileAccess";
import { FileTransferManager } from "../transfer/FileTransferManager";
import type { TransferHost } from "../transfer/transferHost";
import { localIdentity, type MessagingHost } from "./messagingHost";

/** How long an incoming file message waits for the link's proof beyond the proof's own time-out. */
const PROOF_GRACE_MS = 2000;

/**
 * The file transfer manager of a messaging session, over the session's links and proofs (read
 * through `host()` at the moment of use, so it can be built before the session is attached).
 */
export function createFileTransfers(
  invoke: Invoke,
  messages: MessageStore,
  host: () => MessagingHost | null,
): FileTransferManager {
  const transferHost: TransferHost = {
    link: (peerId) => host()?.peerLink(peerId),
    isLinkProven: (peerId) => host()?.isLinkProven(peerId) ?? false,
    linkVerified: (peerId) => {
      const session = host();
      return session ? proofSettled(session, peerId) : Promise.resolve(false);
    },
    localIdentity: () => {
      const session = host();
      return session ? localIdentity(session) : null;
    },
    peerName: (peerId) =>
      host()
        ?.peers()
        .find((peer) => peer.peerId === peerId)?.displayName || peerId.slice(0, 8),
    addOfferRecord: (record) => {
      messages.addMessage(record);
    },
    offerRecord: (...args) => messages.createFileOfferMessage(...args),
  };
  return new FileTransferManager({ files: new FileAccess(invoke), host: transferHost });
}

/** Resolves once the proof of the peer's open link settles: true when it proved the peer. */
function proofSettled(session: MessagingHost, peerId: string): Promise<boolean> {
  return new Promise((resolve) => {
    let stop: () => void = () => undefined;
    const timer = setTimeout(() => {
      finish(session.isLinkProven(peerId));
    }, LINK_PROOF_TIMEOUT_MS + PROOF_GRACE_MS);
    const finish = (proven: boolean) => {
      clearTimeout(timer);
      stop();
      resolve(proven);
    };
    const check = () => {
      if (session.isLinkProven(peerId)) finish(true);
      else if (
        session.peerLink(peerId)?.isOpen() !== true ||
        session.state.snapshot().linkProofs.get(peerId) === "unproven"
      ) {
        finish(false);
      }
    };
    stop = session.state.changes.subscribe(check);
    check();
  });
}
