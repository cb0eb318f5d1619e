import { describe, expect, it } from "vitest";
import { chunkBytes } from "../../src/transfer/chunkData";
import { freeName, savedFileName, savedRelativePath } from "../../src/transfer/savedNames";

describe("saved names", () => {
  it.each([
    ["report.pdf", "report.pdf", "report.pdf"],
    ["../../etc/passwd", "passwd", "_/_/etc/passwd"],
    ["a..b.txt", "a_b.txt", "a_b.txt"],
    ["///", "download", "download"],
    ["..", "_", "_"],
    [".", "download", "download"],
    ["dir\\..\\evil.exe", "evil.exe", "dir/_/evil.exe"],
    ["/abs/x", "x", "abs/x"],
    ["nul\u0000name\n", "nul_name_", "nul_name_"],
    ["sub/./deep//x", "x", "sub/deep/x"],
  ])("%j is saved as %j, or %j inside a folder", (offered, file, relative) => {
    expect(savedFileName(offered)).toBe(file);
    expect(savedRelativePath(offered)).toBe(relative);
  });

  it("picks the first free folder name", () => {
    expect(freeName("pics", new Set())).toBe("pics");
    expect(freeName("pics", new Set(["pics", "pics (1)"]))).toBe("pics (2)");
  });

  it.each([
    ["", 0, true],
    ["YWJj", 3, true],
    ["YWI=", 2, true],
    ["YQ==", 1, true],
    ["YQ==", 2, false],
    ["YWJj", 2, false],
    ["Y=Jj", 3, false],
    ["YW*j", 3, false],
    ["YR==", 1, false],
    ["YW j", 3, false],
  ])("base64 %j carries %i bytes: %s", (data, bytes, ok) => {
    const decoded = chunkBytes(data, bytes);
    expect(decoded !== undefined).toBe(ok);
    if (decoded) expect(Buffer.from(decoded).toString("base64")).toBe(data);
  });
});
