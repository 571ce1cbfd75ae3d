// Mail synchronised from the IMAP server and read in the page: reading marks it \Seen on the
// server, "Marcar importante" sets \Flagged, a cid: image is fetched once and shows, and
// "Baixar anexos" writes both files under the data folder, whose mark survives a content refresh
// and a later sync.

import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { useHarness } from "./fixture";
import { ImapClient } from "./imap_client";
import { upsertServerAccount } from "./server_account";

const harness = useHarness();

const PNG_BASE64 =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

function mail(subject: string, headers: string, body: string): string {
  return [
    "From: Bia <bia@example.org>",
    "To: Teste <teste@example.org>",
    `Subject: ${subject}`,
    "Date: Mon, 02 Mar 2026 09:00:00 +0000",
    `Message-ID: <${subject.replace(/\W/g, "")}@example.org>`,
    "MIME-Version: 1.0",
    headers,
    "",
    body,
  ].join("\r\n");
}

const PLAIN = mail("Bom dia", "Content-Type: text/plain; charset=utf-8", "Olá do servidor.");
const ATTACHED = mail(
  "Dois anexos",
  'Content-Type: multipart/mixed; boundary="b1"',
  [
    "--b1", "Content-Type: text/plain; charset=utf-8", "", "Seguem os arquivos.",
    "--b1", 'Content-Type: text/plain; name="a.txt"', 'Content-Disposition: attachment; filename="a.txt"', "", "conteudo A",
    "--b1", 'Content-Type: application/octet-stream; name="b.bin"', 'Content-Disposition: attachment; filename="b.bin"',
    "Content-Transfer-Encoding: base64", "", Buffer.from([0, 1, 2, 250, 251]).toString("base64"),
    "--b1--", "",
  ].join("\r\n"),
);
const CID = mail(
  "Com imagem",
  'Content-Type: multipart/related; boundary="b2"',
  [
    "--b2", "Content-Type: text/html; charset=utf-8", "", '<div><p>Logo:</p><img alt="logo" src="cid:logo@example.org"></div>',
    "--b2", "Content-Type: image/png", "Content-ID: <logo@example.org>", "Content-Transfer-Encoding: base64", "", PNG_BASE64,
    "--b2--", "",
  ].join("\r\n"),
);

describe("mail from the server", () => {
  it("is read, flagged, refreshed once and its attachments saved", async (context) => {
    const { host, page } = await harness.open(context);
    const peers = harness.peers.addresses;
    const imap = await ImapClient.open(peers.imapPort, peers.ca, peers.imapUser, peers.imapPassword);
    try {
      await imap.command("SELECT INBOX");
      await imap.command("STORE 1:* +FLAGS.SILENT (\\Deleted)").catch(() => undefined);
      await imap.command("EXPUNGE");
      for (const message of [CID, ATTACHED, PLAIN]) await imap.append("INBOX", message);

      const { accountId } = await upsertServerAccount(host, peers);
      const synced = await host.invoke("run_sync_once", JSON.stringify({ accountId }));
      expect(synced.ok, synced.body).toBe(true);
      await page.reload();
      await page.locator('[data-init="ready"]').waitFor();

      const list = page.getByRole("listbox", { name: "Caixa de entrada" });
      await expect.poll(() => list.getByRole("option").count()).toBe(3);

      // Reading marks it read here and on the server.
      const row = list.getByRole("option", { name: /Bom dia/ });
      await row.click();
      await expect.poll(() => row.getAttribute("class")).not.toContain("unread");
      await expect.poll(async () => /\\Seen[^\r\n]*\r\n[^\r\n]*Bom dia/.test(await imap.flags())).toBe(true);

      await page.getByRole("button", { name: "Marcar importante" }).click();
      await expect.poll(() => page.getByRole("button", { name: "Marcar importante" }).getAttribute("aria-pressed")).toBe("true");
      await expect.poll(() => row.getByRole("img", { name: "Importante" }).count()).toBe(1);
      await expect.poll(async () => /\\Flagged[^\r\n]*\r\n[^\r\n]*Bom dia/.test(await imap.flags())).toBe(true);

      // The cid image: one refresh, then the image shows inline.
      await list.getByRole("option", { name: /Com imagem/ }).click();
      const frame = page.frameLocator("iframe.message-body-frame");
      await expect.poll(() => frame.getByRole("img", { name: "logo" }).getAttribute("src")).toMatch(/^data:image\/png;base64,/);
      await list.getByRole("option", { name: /Bom dia/ }).click();
      await list.getByRole("option", { name: /Com imagem/ }).click();
      await expect.poll(() => frame.getByRole("img", { name: "logo" }).count()).toBe(1);
      const cidId = await list.getByRole("option", { name: /Com imagem/ }).getAttribute("data-message-id");
      const refreshes = (await host.commandLog()).filter(
        (c) => c.command === "refresh_message_content" && JSON.parse(c.args).messageId === cidId,
      );
      expect(refreshes.length).toBe(1);

      // Both attachments saved under the data folder with their bytes.
      await list.getByRole("option", { name: /Dois anexos/ }).click();
      const block = page.locator(".reader-attachments");
      await expect.poll(() => block.locator("strong").innerText()).toBe("2 anexo(s)");
      await block.getByRole("button", { name: "Baixar anexos" }).click();
      // The sizes are the server's; the bytes are checked on disk below.
      await expect
        .poll(async () => (await block.locator(".attachment-chip").allInnerTexts()).map((text) => text.replace(/\n\d+ B/, "")))
        .toEqual(["a.txt • pronto", "b.bin • pronto"]);
      // The native side's own message shows in the notice line.
      await expect.poll(() => page.locator(".notice-text").count()).toBe(1);
      expect((await page.locator(".notice-text").innerText()).trim()).not.toBe("");
      const answer = (await host.commandLog()).filter((c) => c.command === "download_message_attachments");
      expect(answer.length).toBe(1);
      const listed = await host.invoke("list_message_attachments", JSON.stringify({
        messageId: JSON.parse(answer[0].args).request.messageId,
      }));
      const files = (JSON.parse(listed.body) as { fileName: string; cachedPath: string }[]).map((a) => a.cachedPath);
      for (const path of files) {
        expect(path.startsWith(host.dataHome)).toBe(true);
        expect(existsSync(path)).toBe(true);
      }
      expect(files.map((path) => readFileSync(path).toString("hex")).sort()).toEqual(["000102fafb", Buffer.from("conteudo A").toString("hex")].sort());

      // Stored again by a content refresh and followed by a sync, the saved files keep their mark.
      const refreshed = await host.invoke("refresh_message_content", JSON.stringify({
        accountId,
        messageId: JSON.parse(answer[0].args).request.messageId,
      }));
      expect(refreshed.ok, refreshed.body).toBe(true);
      const again = await host.invoke("run_sync_once", JSON.stringify({ accountId }));
      expect(again.ok, again.body).toBe(true);
      await page.reload();
      await page.locator('[data-init="ready"]').waitFor();
      await list.getByRole("option", { name: /Dois anexos/ }).click();
      await expect
        .poll(async () => (await block.locator(".attachment-chip").allInnerTexts()).map((text) => text.replace(/\n\d+ B/, "")))
        .toEqual(["a.txt • pronto", "b.bin • pronto"]);
    } finally {
      imap.close();
    }
  });
});
