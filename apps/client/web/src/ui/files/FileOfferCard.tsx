import { useState } from "react";
import { errorText } from "../../base/errorText";
import { log } from "../../base/logger";
import type { HeldMessage } from "../../stores/chatMessageRecord";
import { useAppSession, useStoreVersions } from "../app/appSession";
import { formatFileSize, formatTime } from "../common/formats";
import { SavedFilePreview } from "./SavedFilePreview";
import { TransferProgress } from "./TransferProgress";
import "./files.css";

interface OfferBody {
  fileId: string;
  fileName: string;
  fileSize: number;
}

/** The offer a "file-offer" record announces, or null when its body is not one. */
export function parseOfferBody(body: string): OfferBody | null {
  try {
    const parsed = JSON.parse(body) as Partial<OfferBody>;
    if (
      typeof parsed.fileId === "string" &&
      typeof parsed.fileName === "string" &&
      typeof parsed.fileSize === "number"
    ) {
      return { fileId: parsed.fileId, fileName: parsed.fileName, fileSize: parsed.fileSize };
    }
  } catch {
    // reported below
  }
  log.app.warn("failed to parse file-offer body");
  return null;
}

/**
 * The card of a file offer in the conversation: who offers which file, then the transfer's
 * progress, or for someone else's pending offer "accept" and "decline" (declining is local);
 * once received, where it was saved and, for an image in the desktop window, its preview.
 */
export function FileOfferCard(props: { message: HeldMessage; own: boolean; senderName: string }) {
  const { messaging } = useAppSession();
  useStoreVersions(messaging.transfers.changes);
  const [refusal, setRefusal] = useState<string | null>(null);
  const offer = parseOfferBody(props.message.body);
  if (offer === null) return null;
  const transfer = messaging.transfers.transfers().get(offer.fileId);
  const pending =
    !props.own && messaging.transfers.incomingOffers().some((o) => o.fileId === offer.fileId);

  const accept = () => {
    messaging
      .acceptFileOffer(offer.fileId)
      .then(setRefusal)
      .catch((error: unknown) => {
        setRefusal(errorText(error));
      });
  };

  return (
    <article className="file-card" aria-label={`File ${offer.fileName}`}>
      <p className="file-card__line">
        <span className="file-card__time">{formatTime(props.message.timestamp)}</span>{" "}
        {props.own ? "you sent" : `${props.senderName} offers`} a file:{" "}
        <strong className="file-card__name">{offer.fileName}</strong>{" "}
        <span className="file-card__size">{formatFileSize(offer.fileSize)}</span>
      </p>
      {transfer ? <TransferProgress transfer={transfer} /> : null}
      {!transfer && pending ? (
        <div className="file-card__actions">
          <button type="button" onClick={accept}>
            accept
          </button>
          <button
            type="button"
            onClick={() => {
              messaging.declineFileOffer(offer.fileId);
            }}
          >
            decline
          </button>
        </div>
      ) : null}
      {transfer?.direction === "receive" && transfer.status === "complete" && transfer.savedPath ? (
        <>
          <p className="file-card__saved">
            saved to <code>{transfer.savedPath}</code>
          </p>
          <SavedFilePreview path={transfer.savedPath} />
        </>
      ) : null}
      {refusal !== null ? (
        <p className="file-card__refusal" role="alert">
          {refusal}
        </p>
      ) : null}
    </article>
  );
}
