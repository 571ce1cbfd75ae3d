// Files from the computer as the attachments a message is sent with.

import type { OutgoingAttachment } from "../records";

export const BASE64_SLICE_BYTES = 32_768;

// Standard Base64 with padding. The bytes become text a slice at a time, so a large file never
// goes through one call with millions of arguments.
export function bytes_to_base64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += BASE64_SLICE_BYTES) {
    // apply reads the typed array as an array-like; spreading it would walk an iterator.
    const slice = bytes.subarray(start, start + BASE64_SLICE_BYTES) as unknown as number[];
    parts.push(String.fromCharCode.apply(null, slice));
  }
  return btoa(parts.join(""));
}

export interface FileLike {
  name: string;
  type: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export async function file_to_outgoing_attachment(file: FileLike): Promise<OutgoingAttachment> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return {
    name: file.name,
    mimeType: file.type || "application/octet-stream",
    sizeBytes: file.size,
    dataBase64: bytes_to_base64(bytes),
  };
}

// All files of one choice or none: the first failure rejects the whole batch.
export function files_to_attachments(files: readonly FileLike[]): Promise<OutgoingAttachment[]> {
  return Promise.all(files.map(file_to_outgoing_attachment));
}

export function remove_attachment(
  list: readonly OutgoingAttachment[],
  removed: Pick<OutgoingAttachment, "name" | "sizeBytes">,
): OutgoingAttachment[] {
  return list.filter((item) => item.name !== removed.name || item.sizeBytes !== removed.sizeBytes);
}
