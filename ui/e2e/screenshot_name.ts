// The file name of a test's screenshot: the test's title with every run of other characters than
// ASCII letters, digits, "_" and "-" made one "_". A long title is cut, and a short hash of the
// whole title keeps apart two titles that begin alike, so the name stays far below the 255 bytes
// a file name may have.

import { createHash } from "node:crypto";

const KEPT = 120;

export function screenshotName(title: string): string {
  const readable = title.replace(/[^A-Za-z0-9_-]+/g, "_");
  if (readable.length <= KEPT) return `${readable}.png`;
  const hash = createHash("sha256").update(title).digest("hex").slice(0, 10);
  return `${readable.slice(0, KEPT - hash.length - 1)}-${hash}.png`;
}
