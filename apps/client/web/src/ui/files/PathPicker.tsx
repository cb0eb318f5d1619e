import { useEffect, useRef, useState } from "react";
import { errorText } from "../../base/errorText";
import type { FileEntry } from "../../transfer/fileAccess";
import { useAppSession } from "../app/appSession";
import { Dialog } from "../common/Dialog";
import { formatFileSize } from "../common/formats";
import "./files.css";

function parentOf(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  return cut <= 0 ? "/" : trimmed.slice(0, cut);
}

/**
 * The page's own chooser where the window has no dialogs plug-in (serve mode), built on
 * `list_directory`: it walks folders from `start` and answers the chosen files, or the folder
 * shown when `directory` is set.
 */
export function PathPicker(props: {
  directory: boolean;
  start: string;
  onChoose: (paths: string[]) => void;
  onClose: () => void;
}) {
  const { messaging } = useAppSession();
  const [folder, setFolder] = useState(props.start);
  const [entries, setEntries] = useState<FileEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const up = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let current = true;
    setError(null);
    messaging
      .listDirectory(folder)
      .then((list) => {
        if (current) setEntries(list);
      })
      .catch((failure: unknown) => {
        if (!current) return;
        setEntries([]);
        setError(errorText(failure));
      });
    return () => {
      current = false;
    };
  }, [messaging, folder]);

  // The folder button that was pressed is gone with the old list: the focus goes to the top of
  // the new one instead of leaving the chooser.
  useEffect(() => {
    const active = document.activeElement;
    if (active === null || active === document.body || !active.isConnected) up.current?.focus();
  }, [entries]);

  const toggle = (path: string) => {
    const next = new Set(chosen);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setChosen(next);
  };

  const title = props.directory ? "Choose a folder" : "Choose files";
  return (
    <Dialog
      title={title}
      closeLabel="Close chooser"
      onClose={props.onClose}
      className="path-picker"
    >
      <p className="path-picker__folder">
        <code>{folder}</code>
      </p>
      <ul className="path-picker__list">
        <li>
          <button
            ref={up}
            type="button"
            onClick={() => {
              setFolder(parentOf(folder));
            }}
          >
            ../
          </button>
        </li>
        {entries.map((entry) => (
          <li key={entry.path}>
            {entry.is_dir ? (
              <button
                type="button"
                onClick={() => {
                  setFolder(entry.path);
                }}
              >
                {entry.name}/
              </button>
            ) : props.directory ? (
              <span>{entry.name}</span>
            ) : (
              <label>
                <input
                  type="checkbox"
                  checked={chosen.has(entry.path)}
                  onChange={() => {
                    toggle(entry.path);
                  }}
                />{" "}
                {entry.name} <span className="file-card__size">{formatFileSize(entry.size)}</span>
              </label>
            )}
          </li>
        ))}
      </ul>
      {error !== null ? <p role="alert">{error}</p> : null}
      <div className="path-picker__actions">
        <button
          type="button"
          disabled={!props.directory && chosen.size === 0}
          onClick={() => {
            props.onChoose(props.directory ? [folder] : [...chosen]);
          }}
        >
          {props.directory ? "Choose this folder" : `Choose ${chosen.size}`}
        </button>
      </div>
    </Dialog>
  );
}
