import { useEffect, useRef, useState } from "react";
import { errorText } from "../../base/errorText";
import { log } from "../../base/logger";
import type { SearchResult } from "../../stores/messageStore";
import { useAppSession } from "../app/appSession";
import { formatTime } from "../common/formats";
import { SnippetText } from "./SnippetText";
import { useFocusReturn } from "../common/focusScope";
import { CloseIcon } from "../common/icons";
import "./conversation.css";

export const SEARCH_DEBOUNCE_MS = 300;
export const SEARCH_LIMIT = 20;

/**
 * Full-text search over every stored message: searches 300 ms after the last keystroke, lists up
 * to 20 hits (sender, time, snippet with the matches highlighted); Escape or "Close search"
 * closes it, and the focus then goes back to the control that opened it.
 */
export function SearchPanel(props: { onSelect: (messageId: string) => void; onClose: () => void }) {
  const { stores } = useAppSession();
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<readonly SearchResult[]>([]);
  const [searching, setSearching] = useState(false);
  /** The text the shown results were found for. */
  const [searched, setSearched] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(0);
  useFocusReturn();

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      latest.current += 1;
    },
    [],
  );

  const onChange = (text: string) => {
    setQuery(text);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const request = ++latest.current;
    if (text.trim() === "") {
      setResults([]);
      setSearching(false);
      setSearched(null);
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      setSearching(true);
      stores.messages
        .searchMessages(text, SEARCH_LIMIT)
        .catch((error: unknown) => {
          log.db.error("search failed:", errorText(error));
          return [];
        })
        .then((found) => {
          if (request !== latest.current) return;
          setResults(Array.isArray(found) ? found.slice(0, SEARCH_LIMIT) : []);
          setSearched(text);
          setSearching(false);
        })
        .catch(() => undefined);
    }, SEARCH_DEBOUNCE_MS);
  };

  const blank = query.trim() === "";
  return (
    <div
      className="search-panel"
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.stopPropagation();
          props.onClose();
        }
      }}
    >
      <div className="search-panel__bar">
        <input
          className="search-panel__input"
          type="text"
          // The panel opens on the user's request to type a query.
          autoFocus
          placeholder="Search all messages..."
          aria-label="Search all messages"
          value={query}
          onChange={(event) => {
            onChange(event.target.value);
          }}
        />
        <button
          type="button"
          className="search-panel__close"
          aria-label="Close search"
          title="Close search"
          onClick={props.onClose}
        >
          <CloseIcon size={14} />
        </button>
      </div>
      {!blank && searching ? <p className="search-panel__note">searching...</p> : null}
      {!blank && !searching && searched !== null && results.length === 0 ? (
        <p className="search-panel__note">No results found</p>
      ) : null}
      {!blank && results.length > 0 ? (
        <ul className="search-panel__results">
          {results.map((result) => (
            <li key={result.messageId}>
              <button
                type="button"
                className="search-result"
                onClick={() => {
                  props.onSelect(result.messageId);
                }}
              >
                <span className="search-result__head">
                  <span className="search-result__sender">{result.senderName || "Unknown"}</span>
                  <span className="search-result__time">{formatTime(result.timestamp)}</span>
                </span>
                <span className="search-result__snippet">
                  <SnippetText snippet={result.snippet} />
                </span>
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
