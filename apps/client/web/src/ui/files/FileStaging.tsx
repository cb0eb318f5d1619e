import { useEffect, useRef, useState } from "react";
import { errorText } from "../../base/errorText";
import { log } from "../../base/logger";
import { useAppSession } from "../app/appSession";
import { PathPicker } from "./PathPicker";
import "./files.css";

interface PickerRequest {
  directory: boolean;
  start: string;
}

function lastPart(path: string): string {
  return (
    path
      .split("/")
      .filter((part) => part !== "")
      .pop() ?? path
  );
}

/**
 * "Attach files" and "Attach folder" of a direct conversation, with the staged files (kept while
 * the link is closed) and their "send" button. The desktop window uses its file dialog; serve
 * mode the page's own chooser. A file dropped on the page never navigates away from it.
 */
export function FileStaging(props: { peerId: string; linkOpen: boolean }) {
  const { messaging } = useAppSession();
  const [staged, setStaged] = useState<string[]>([]);
  const [picker, setPicker] = useState<PickerRequest | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const attach = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);

  /** Before the staged list loses the focused control, hands the focus to "Attach files". */
  const keepFocus = () => {
    if (list.current?.contains(document.activeElement)) attach.current?.focus();
  };

  useEffect(() => {
    const stop = (event: DragEvent) => {
      event.preventDefault();
    };
    window.addEventListener("dragover", stop);
    window.addEventListener("drop", stop);
    return () => {
      window.removeEventListener("dragover", stop);
      window.removeEventListener("drop", stop);
    };
  }, []);

  const chosen = (directory: boolean, paths: string[]) => {
    if (paths.length === 0) return;
    if (!directory) {
      setStaged((list) => [...list, ...paths.filter((path) => !list.includes(path))]);
      return;
    }
    for (const path of paths) {
      messaging
        .sendDirectoryOffer(props.peerId, path)
        .then(setMessage)
        .catch((error: unknown) => {
          setMessage(errorText(error));
        });
    }
  };

  const open = (directory: boolean) => {
    setMessage(null);
    messaging
      .choosePaths({ directory, multiple: !directory })
      .then(async (paths) => {
        if (paths !== null) {
          chosen(directory, paths);
          return;
        }
        const downloads = await messaging.downloadsDir();
        const start = downloads.replace(/\/[^/]*\/?$/, "") || "/";
        setPicker({ directory, start });
      })
      .catch((error: unknown) => {
        log.app.warn("failed to stage files", errorText(error));
        setMessage(`failed to stage files: ${errorText(error)}`);
      });
  };

  const sendAll = async () => {
    const files = staged;
    keepFocus();
    setStaged([]);
    for (const path of files) {
      try {
        const refusal = await messaging.sendFileOffer(props.peerId, path);
        if (refusal !== null) setMessage(refusal);
      } catch (error) {
        log.app.warn("failed to send file offer", errorText(error));
      }
    }
  };

  return (
    <div className="file-staging">
      <div className="file-staging__buttons">
        <button
          ref={attach}
          type="button"
          onClick={() => {
            open(false);
          }}
        >
          Attach files
        </button>
        <button
          type="button"
          disabled={!props.linkOpen}
          onClick={() => {
            open(true);
          }}
        >
          Attach folder
        </button>
      </div>
      {staged.length > 0 ? (
        <div className="file-staging__list" ref={list}>
          <ul>
            {staged.map((path) => (
              <li key={path}>
                {lastPart(path)}{" "}
                <button
                  type="button"
                  aria-label={`Remove ${lastPart(path)}`}
                  onClick={() => {
                    keepFocus();
                    setStaged((items) => items.filter((item) => item !== path));
                  }}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
          <button
            type="button"
            disabled={!props.linkOpen}
            onClick={() => {
              void sendAll();
            }}
          >
            {`send ${staged.length} ${staged.length === 1 ? "file" : "files"}`}
          </button>
        </div>
      ) : null}
      {message !== null ? (
        <p className="file-staging__message" role="alert">
          {message}
        </p>
      ) : null}
      {picker !== null ? (
        <PathPicker
          directory={picker.directory}
          start={picker.start}
          onClose={() => {
            setPicker(null);
          }}
          onChoose={(paths) => {
            setPicker(null);
            chosen(picker.directory, paths);
          }}
        />
      ) : null}
    </div>
  );
}
