// Saving a document the page built as a download of the web view.

// The object URL lives this long after the click. Released in the same task, the web view may not
// have read it yet; the click only starts the download.
const RELEASE_DELAY_MS = 60_000;

export function json_text(document: unknown): string {
  return JSON.stringify(document, null, 2);
}

export function download_json(fileName: string, document: unknown): void {
  const blob = new Blob([json_text(document)], { type: "application/json;charset=utf-8" });
  const url = URL.createObjectURL(blob);
  const link = window.document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  window.document.body.append(link);
  link.click();
  link.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), RELEASE_DELAY_MS);
}
