import { describe, expect, it } from "vitest";
import type { CachedMessage } from "../records";
import { named_recipient_list, reply_threading } from "./replies";

function message(rawHeaders: string): CachedMessage {
  return {
    id: "ana:inbox:7", accountId: "ana", folder: "inbox", fromAddr: "Bia <bia@x.org>", toAddr: "ana@example.com",
    ccAddr: "", subject: "Plano", bodyPreview: "", body: "", rawHeaders, receivedAt: "", isRead: true,
    isImportant: false, category: null, hasAttachments: false,
  };
}

describe("a reply's thread", () => {
  const cases: { name: string; headers: string; expected: { inReplyTo?: string; references?: string } }[] = [
    {
      name: "the original's References, folded, then its Message-ID",
      headers: "Subject: Re: Plano\r\nReferences: <a@x.org>\r\n\t<b@x.org>\r\nmessage-id:  <c@x.org>\r\nTo: ana@example.com",
      expected: { inReplyTo: "<c@x.org>", references: "<a@x.org> <b@x.org> <c@x.org>" },
    },
    {
      name: "without References, its one In-Reply-To",
      headers: "In-Reply-To: <a@x.org>\r\nMessage-ID: <c@x.org>",
      expected: { inReplyTo: "<c@x.org>", references: "<a@x.org> <c@x.org>" },
    },
    {
      name: "an In-Reply-To of several ids is no thread",
      headers: "In-Reply-To: <a@x.org> <b@x.org>\r\nMessage-ID: <c@x.org>",
      expected: { inReplyTo: "<c@x.org>", references: "<c@x.org>" },
    },
    { name: "a new conversation", headers: "Message-ID: <c@x.org>", expected: { inReplyTo: "<c@x.org>", references: "<c@x.org>" } },
    { name: "no Message-ID, no References", headers: "Subject: x", expected: {} },
    { name: "no headers at all", headers: "", expected: {} },
    {
      name: "only the first Message-ID, and nothing that is no id",
      headers: "Message-ID: c@x.org <c@x.org>\r\nMessage-ID: <d@x.org>\r\nReferences: junk <no-at> <a@x.org>",
      expected: { inReplyTo: "<c@x.org>", references: "<a@x.org> <c@x.org>" },
    },
  ];
  for (const item of cases) {
    it(item.name, () => {
      expect(reply_threading(message(item.headers))).toEqual(item.expected);
    });
  }
});

describe("the recipients of a reply to all", () => {
  it("keep their names unless the send could misread them", () => {
    expect(
      named_recipient_list(
        'Caio <caio@x.org>, "Dora Reis" <dora@x.org>, "Silva, Bruno" <bruno@x.org>, eva@x.org, CAIO@X.ORG, nada, ' +
          "Fábio Ñ <fabio@x.org>, \"Gil\\\" G\" <gil@x.org>",
      ),
    ).toEqual(["Caio <caio@x.org>", "Dora Reis <dora@x.org>", "bruno@x.org", "eva@x.org", "Fábio Ñ <fabio@x.org>", "gil@x.org"]);
  });
});
