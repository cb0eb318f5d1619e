import { describe, expect, it } from "vitest";
import { parsePeerIdInput, showsPeerIdError } from "../../../src/ui/sidebar/peerIdInput";

const ID = "0123456789abcdef".repeat(4);

describe("peer ID typed into the add-contact dialog", () => {
  const table: [string, string, string | null, boolean][] = [
    ["empty: nothing to send, no error yet", "", null, false],
    ["blank: no error either", "   ", null, false],
    ["64 lowercase hex", ID, ID, false],
    ["surrounding spaces ignored", `  ${ID}\n`, ID, false],
    ["upper case taken, sent lowercase", ID.toUpperCase(), ID, false],
    ["63 characters", ID.slice(1), null, true],
    ["65 characters", `${ID}0`, null, true],
    ["a non-hex character", `${ID.slice(1)}g`, null, true],
    ["inner space", `${ID.slice(0, 32)} ${ID.slice(33)}`, null, true],
  ];
  it.each(table)("%s", (_name, input, sent, error) => {
    expect(parsePeerIdInput(input)).toBe(sent);
    expect(showsPeerIdError(input)).toBe(error);
  });
});
