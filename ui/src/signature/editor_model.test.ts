import { describe, expect, it } from "vitest";
import { DEFAULT_CONFIG } from "../defaults";
import type { AppConfig, MailAccount, SignatureConfig } from "../records";
import { account_signature, config_with_signature, typed_digits, typed_offset } from "./editor_model";
import { default_signature } from "./signature";

function account(id: string, signatureId: string | null = null): MailAccount {
  return { id, email: `${id}@example.com`, signatureId } as MailAccount;
}

function config(signatures: SignatureConfig[], accounts = [account("ana"), account("bia")]): AppConfig {
  return { ...structuredClone(DEFAULT_CONFIG), accounts, signatures };
}

const ANA: SignatureConfig = { ...default_signature("ana"), id: "sig-ana", html: "Ana" };
const BIA_1: SignatureConfig = { ...default_signature("bia"), id: "sig-bia-1", html: "Bia 1" };
const BIA_2: SignatureConfig = { ...default_signature("bia"), id: "sig-bia-2", html: "Bia 2" };

describe("the signature an account edits", () => {
  it("is its first stored one, else a new one", () => {
    const stored = config([ANA, BIA_1, BIA_2]);
    expect(account_signature(stored, "bia").id).toBe("sig-bia-1");
    expect(account_signature(stored, "ana").id).toBe("sig-ana");
    const fresh = account_signature(config([ANA], []), "");
    expect([fresh.accountId, fresh.html]).toEqual(["default", "<p>Atenciosamente,<br><strong>Velto</strong></p>"]);
    expect(account_signature(config([]), "bia").id).not.toBe(account_signature(config([]), "bia").id);
  });
});

describe("config_with_signature", () => {
  it("replaces or appends the clamped record and points its account at it", () => {
    const edited = { ...BIA_1, html: "Nova", logoWidth: "5000", logoHeight: "12px", logoOffsetX: "-900", bodyOffsetY: "--5" };
    const source = config([ANA, BIA_1], [account("ana", "sig-ana"), account("bia")]);
    const replaced = config_with_signature(source, edited, "bia");
    expect(replaced.signatures).toEqual([
      ANA,
      { ...edited, logoWidth: "1200", logoHeight: "20", logoOffsetX: "-600", bodyOffsetY: "-5" },
    ]);
    expect(replaced.accounts.map((a) => a.signatureId)).toEqual(["sig-ana", "sig-bia-1"]);
    // The configuration handed in is left as it was.
    expect(source.signatures[1]).toEqual(BIA_1);
    expect(source.accounts[1].signatureId).toBeNull();

    const fresh = { ...default_signature("x"), id: "sig-new" };
    const appended = config_with_signature(source, fresh, "ana");
    expect(appended.signatures.map((s) => [s.id, s.accountId])).toEqual([
      ["sig-ana", "ana"],
      ["sig-bia-1", "bia"],
      ["sig-new", "ana"],
    ]);
    expect(appended.accounts.map((a) => a.signatureId)).toEqual(["sig-new", null]);

    // Without a chosen account the record keeps its own owner, which no account matches.
    const orphan = config_with_signature(config([], []), { ...fresh, accountId: "default" }, "");
    expect(orphan.signatures.map((s) => s.accountId)).toEqual(["default"]);
  });
});

describe("typed numbers", () => {
  it("keep what a field may hold while typing", () => {
    const cases: [string, (text: string) => string, string, string][] = [
      ["an offset with letters", typed_offset, "-abc", "-"],
      ["an offset with two dashes", typed_offset, "--5", "-5"],
      ["an offset with a dash inside", typed_offset, "4-2", "42"],
      ["an offset with a unit", typed_offset, " -12px", "-12"],
      ["a width with a unit", typed_digits, "12px", "12"],
      ["a negative width", typed_digits, "-40", "40"],
    ];
    for (const [name, fn, input, expected] of cases) expect(fn(input), name).toBe(expected);
  });
});
