import { describe, expect, it } from "vitest";
import type { AppConfig, CachedMessage } from "../records";
import { bytes_to_base64, files_to_attachments, remove_attachment, type FileLike } from "./attachments";
import { initial_compose_body } from "./ComposeDialog";
import {
  forward_draft,
  forward_subject,
  parse_recipient_list,
  quote_message,
  reply_all_draft,
  reply_draft,
  reply_subject,
  split_recipient_list,
  text_to_compose_html,
} from "./drafts";

function message(fields: Partial<CachedMessage>): CachedMessage {
  return {
    id: "ana:inbox:7",
    accountId: "ana",
    folder: "inbox",
    fromAddr: "Bia Lima <bia@x.org>",
    toAddr: "ana@example.com",
    ccAddr: "",
    subject: "Plano",
    bodyPreview: "",
    body: "",
    rawHeaders: "",
    receivedAt: "2026-03-02T12:05:00+00:00",
    isRead: true,
    isImportant: false,
    category: null,
    hasAttachments: false,
    ...fields,
  };
}

const CONFIG = { accounts: [{ id: "ana", email: " Ana@Example.com " }] } as AppConfig;

describe("subjects", () => {
  const cases: { subject: string; reply: string; forward: string }[] = [
    { subject: "RE: Orçamento", reply: "RE: Orçamento", forward: "Enc: RE: Orçamento" },
    { subject: "  re:x", reply: "  re:x", forward: "Enc:   re:x" },
    { subject: "ENC: Nota", reply: "Re: ENC: Nota", forward: "ENC: Nota" },
    { subject: "", reply: "Re: (sem assunto)", forward: "Enc: (sem assunto)" },
    { subject: "Reunião", reply: "Re: Reunião", forward: "Enc: Reunião" },
  ];
  for (const item of cases) {
    it(JSON.stringify(item.subject), () => {
      expect(reply_subject(item.subject)).toBe(item.reply);
      expect(forward_subject(item.subject)).toBe(item.forward);
    });
  }
});

describe("recipient lists", () => {
  const splits: { name: string; text: string; entries: string[] }[] = [
    {
      name: "a quoted comma stays in its entry",
      text: '"Silva, Ana" <ana@x.org>, bia@x.org; ; ',
      entries: ['"Silva, Ana" <ana@x.org>', "bia@x.org"],
    },
    {
      name: "nested angle brackets hide their separators",
      text: "Odd <<a,b>@x.org>, c@x.org",
      entries: ["Odd <<a,b>@x.org>", "c@x.org"],
    },
    { name: "a stray closing bracket does not go below zero", text: "a@x.org>, b@x.org", entries: ["a@x.org>", "b@x.org"] },
    { name: "angle brackets inside quotes are plain text", text: '"<Eu" a@x.org, b@x.org', entries: ['"<Eu" a@x.org', "b@x.org"] },
  ];
  for (const item of splits) it(item.name, () => expect(split_recipient_list(item.text)).toEqual(item.entries));

  it("keeps valid addresses once, by normalised address, as first written", () => {
    expect(parse_recipient_list('Caio <Caio@X.org>, caio@x.org; "Silva, Ana" <ana@x.org>, nobody, <>, dora@x')).toEqual([
      "Caio@X.org",
      "ana@x.org",
    ]);
  });
});

describe("reply all", () => {
  const cases: { name: string; from: string; to: string; expected: { to: string; cc?: string } }[] = [
    {
      name: "from a colleague: the colleague in To, the others once in Cc, the account left out",
      from: "Bia Lima <bia@x.org>",
      to: "Ana <ANA@example.com>, Caio <caio@x.org>, dora@x.org, CAIO@X.ORG, bia@x.org",
      expected: { to: "Bia Lima <bia@x.org>", cc: "Caio <caio@x.org>, dora@x.org" },
    },
    {
      name: "sent by the account itself: the other recipients in To, no Cc",
      from: "Ana <ana@example.com>",
      to: "caio@x.org, Ana <ana@example.com>, dora@x.org",
      expected: { to: "caio@x.org, dora@x.org" },
    },
  ];
  for (const item of cases) {
    it(item.name, () => {
      const draft = reply_all_draft(message({ fromAddr: item.from, toAddr: item.to, ccAddr: "eva@x.org" }), CONFIG);
      expect({ to: draft.to, cc: draft.cc }).toEqual({ to: item.expected.to, cc: item.expected.cc });
      expect(draft.subject).toBe("Re: Plano");
    });
  }

  it("brings the source attachments only when the message has some; a plain reply never", () => {
    const attached = message({ hasAttachments: true });
    expect(reply_all_draft(attached, CONFIG)).toMatchObject({ sourceMessageId: "ana:inbox:7", reuseSourceAttachments: true });
    expect(forward_draft(attached)).toMatchObject({ sourceMessageId: "ana:inbox:7", reuseSourceAttachments: true });
    expect(forward_draft(message({}))).toMatchObject({ reuseSourceAttachments: false });
    const reply = reply_draft(attached);
    expect(reply.to).toBe("bia@x.org");
    expect(reply.sourceMessageId).toBeUndefined();
    expect(reply.reuseSourceAttachments).toBeUndefined();
    expect(forward_draft(attached).to).toBeUndefined();
  });
});

describe("the quoted message", () => {
  const cases: { name: string; text: string; html: string }[] = [
    { name: "blank", text: " \n ", html: "<p></p>" },
    { name: "plain text, escaped, lines broken", text: 'a < b & "c"\nfim', html: "a &lt; b &amp; &quot;c&quot;<br />fim" },
    { name: "a CRLF is one line break", text: "um\r\ndois\n\ntrês", html: "um<br />dois<br /><br />três" },
    { name: "a lone angle bracket is not a tag", text: "1 < 2 > 0", html: "1 &lt; 2 &gt; 0" },
  ];
  for (const item of cases) it(item.name, () => expect(text_to_compose_html(item.text)).toBe(item.html));

  it("starts with an empty line, then the escaped header, then the body quoted", () => {
    const quoted = quote_message(message({ fromAddr: "Bia <bia@x.org>", body: "", bodyPreview: "Olá\nAté" }));
    expect(quoted).toBe(
      '<p><br></p><div class="compose-quoted-meta">Em 02/03/2026, 09:05, Bia &lt;bia@x.org&gt; escreveu:</div>' +
        "<blockquote>Olá<br />Até</blockquote>",
    );
  });

  it("has an empty date without a time and an empty quote without text", () => {
    expect(quote_message(message({ receivedAt: "", fromAddr: "x@y.z" }))).toBe(
      '<p><br></p><div class="compose-quoted-meta">Em , x@y.z escreveu:</div><blockquote><p></p></blockquote>',
    );
  });

  it("puts the signature after the draft's body behind an empty paragraph, but not into a kept draft", () => {
    expect(initial_compose_body({ body: "<p>oi</p>" }, "<div>Ana</div>")).toBe("<p>oi</p><p></p><div>Ana</div>");
    expect(initial_compose_body({}, "")).toBe("");
    expect(initial_compose_body({ body: "<p>oi</p><div>Ana</div>", keptAttachments: [] }, "<div>Ana</div>")).toBe(
      "<p>oi</p><div>Ana</div>",
    );
  });
});

describe("attachments from files", () => {
  const file = (name: string, type: string, bytes: Uint8Array, fail = false): FileLike => ({
    name,
    type,
    size: bytes.length,
    arrayBuffer: () => (fail ? Promise.reject(new Error(`Não foi possível ler ${name}.`)) : Promise.resolve(bytes.slice().buffer)),
  });

  it("encodes across slice boundaries exactly as standard Base64", () => {
    for (const size of [0, 1, 2, 3, 32_767, 32_768, 32_769, 65_537]) {
      const bytes = new Uint8Array(size);
      let binary = "";
      for (let index = 0; index < size; index++) {
        bytes[index] = (index * 31 + 7) % 256;
        binary += String.fromCharCode(bytes[index]);
      }
      expect(bytes_to_base64(bytes)).toBe(btoa(binary));
    }
  });

  it("reports no type as octet-stream and keeps the size", async () => {
    const [added] = await files_to_attachments([file("notas", "", new Uint8Array([104, 105]))]);
    expect(added).toEqual({ name: "notas", mimeType: "application/octet-stream", sizeBytes: 2, dataBase64: "aGk=" });
  });

  it("adds none of a choice when one file fails to read", async () => {
    const choice = [file("a.txt", "text/plain", new Uint8Array([1])), file("b.txt", "text/plain", new Uint8Array([2]), true)];
    await expect(files_to_attachments(choice)).rejects.toThrow("Não foi possível ler b.txt.");
  });

  it("removes every attachment of the same name and size, and only those", () => {
    const item = (name: string, sizeBytes: number) => ({ name, sizeBytes, mimeType: "text/plain", dataBase64: "" });
    const list = [item("a.txt", 3), item("a.txt", 4), item("b.txt", 3), item("a.txt", 3)];
    expect(remove_attachment(list, item("a.txt", 3))).toEqual([item("a.txt", 4), item("b.txt", 3)]);
  });
});
