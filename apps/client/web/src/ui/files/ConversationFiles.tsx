import { useAppSession, useStoreVersions } from "../app/appSession";
import { formatFileSize } from "../common/formats";
import { parseOfferBody } from "./FileOfferCard";
import { TransferProgress } from "./TransferProgress";
import type { HeldMessage } from "../../stores/chatMessageRecord";
import "./files.css";

/**
 * What follows the rows of a direct conversation: the peer's folder offers with a "download"
 * per file and "download all", the transfers no file-offer row shows (files of folders), and the
 * last refusal (an unverified link) as a status line.
 */
export function ConversationFiles(props: {
  peerId: string;
  peerName: string;
  messages: readonly HeldMessage[];
}) {
  const { messaging } = useAppSession();
  useStoreVersions(messaging.transfers.changes);
  const transfers = messaging.transfers;
  const dirOffers = transfers.incomingDirOffers().filter((o) => o.fromPeerId === props.peerId);
  const shown = new Set(
    props.messages
      .filter((m) => m.messageType === "file-offer")
      .map((m) => parseOfferBody(m.body)?.fileId),
  );
  const unmatched = [...transfers.transfers().values()].filter(
    (t) => t.peerId === props.peerId && !shown.has(t.fileId),
  );
  const notice = transfers.notice(props.peerId);
  if (dirOffers.length === 0 && unmatched.length === 0 && notice === undefined) return null;

  return (
    <div className="conversation-files">
      {dirOffers.map((dir) => (
        <article key={dir.dirId} className="file-card" aria-label={`Folder ${dir.dirName}`}>
          <p className="file-card__line">
            {props.peerName} shares directory: <strong>{dir.dirName}/</strong>{" "}
            <button
              type="button"
              onClick={() => {
                messaging.requestAllFromDir(dir.dirId);
              }}
            >
              download all
            </button>
          </p>
          <ul className="file-card__list">
            {dir.files.map((file) => (
              <li key={file.name}>
                <span className="file-card__name">{file.name}</span>{" "}
                <span className="file-card__size">{formatFileSize(file.size)}</span>{" "}
                <button
                  type="button"
                  aria-label={`download ${file.name}`}
                  onClick={() => {
                    messaging.requestFileFromDir(dir.dirId, file.name);
                  }}
                >
                  download
                </button>
              </li>
            ))}
          </ul>
        </article>
      ))}
      {unmatched.map((t) => (
        <article key={t.fileId} className="file-card" aria-label={`File ${t.fileName}`}>
          <p className="file-card__line">
            {t.direction === "send" ? "sending" : "receiving"}{" "}
            <strong className="file-card__name">{t.fileName}</strong>{" "}
            <span className="file-card__size">{formatFileSize(t.fileSize)}</span>
          </p>
          <TransferProgress transfer={t} />
          {t.direction === "receive" && t.status === "complete" && t.savedPath ? (
            <p className="file-card__saved">
              saved to <code>{t.savedPath}</code>
            </p>
          ) : null}
        </article>
      ))}
      {notice !== undefined ? (
        <p className="conversation-files__notice" role="status">
          {notice}
        </p>
      ) : null}
    </div>
  );
}
