import { memo, type ReactNode } from "react";
import { formatBody, type Segment } from "./formatBody";
import "./message.css";

function renderSegment(segment: Segment, key: number): ReactNode {
  switch (segment.kind) {
    case "text":
      return segment.text;
    case "bold":
      return <strong key={key}>{segment.text}</strong>;
    case "italic":
      return <em key={key}>{segment.text}</em>;
    case "code":
      return (
        <code key={key} className="formatted-body__code">
          {segment.text}
        </code>
      );
    case "strike":
      return (
        <s key={key} className="formatted-body__strike">
          {segment.text}
        </s>
      );
    case "link":
      return (
        <a key={key} href={segment.href} target="_blank" rel="noopener noreferrer">
          {segment.text === "" ? segment.href : segment.text}
        </a>
      );
  }
}

/** A message body with its light formatting, drawn as elements (never as HTML). */
export const FormattedBody = memo(function FormattedBody(props: { text: string }) {
  const blocks = formatBody(props.text);
  return (
    <div className="formatted-body">
      {blocks.map((block, b) =>
        block.kind === "pre" ? (
          <pre key={b} className="formatted-body__pre">
            {block.text}
          </pre>
        ) : (
          <span key={b} className="formatted-body__lines">
            {block.lines.map((line, l) => (
              <span key={l}>
                {l > 0 ? <br /> : null}
                {line.map(renderSegment)}
              </span>
            ))}
          </span>
        ),
      )}
    </div>
  );
});
