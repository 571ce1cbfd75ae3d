import { describe, expect, it } from "vitest";
import type { SignatureConfig } from "../records";
import {
  clamp_font_size,
  clamp_logo_height,
  clamp_logo_width,
  clamp_offset,
  css_text,
  default_signature,
  logo_image_html,
  normalize_signature,
  parse_offset,
  render_signature_html,
} from "./signature";

describe("the signature's value functions", () => {
  it("clamp and parse typed numbers", () => {
    const cases: [string, (text: string) => string | number, string, string | number][] = [
      ["width above the maximum", clamp_logo_width, "5000", "1200"],
      ["width below the minimum", clamp_logo_width, "5", "20"],
      ["width of letters only", clamp_logo_width, "abc", "180"],
      ["width with a unit", clamp_logo_width, "12px", "20"],
      ["width with a unit in range", clamp_logo_width, "240px", "240"],
      ["width empty", clamp_logo_width, "", "180"],
      ["width of very many digits", clamp_logo_width, "9".repeat(400), "1200"],
      ["height empty stays automatic", clamp_logo_height, "", ""],
      ["height of letters stays automatic", clamp_logo_height, "auto", ""],
      ["height above the maximum", clamp_logo_height, "99999", "1200"],
      ["offset below the minimum", clamp_offset, "-900", "-600"],
      ["offset above the maximum", clamp_offset, "900", "600"],
      ["offset of a dash and letters", clamp_offset, "-abc", "0"],
      ["offset of two dashes", clamp_offset, "--5", "-5"],
      ["offset minus zero", clamp_offset, "-0", "0"],
      ["offset with blanks and a unit", clamp_offset, "  -35px ", "-35"],
      ["offset takes the first run", parse_offset, "12 -40", 12],
      ["offset without digits", parse_offset, "x", 0],
      ["font size in range", clamp_font_size, "16", "16"],
      ["font size below the minimum", clamp_font_size, "2", "8"],
      ["font size above the maximum", clamp_font_size, "100", "72"],
      ["font size of letters", clamp_font_size, "big", "14"],
    ];
    for (const [name, fn, input, expected] of cases) expect(fn(input), name).toBe(expected);
  });

  it("keep a font or colour from escaping its declaration", () => {
    const cases: [string, string, string][] = [
      ["a plain name", "Times New Roman", "Times New Roman"],
      ["a quote", 'Arial" onload="x', "Arial&quot; onload=&quot;x"],
      ["a single quote and a backquote", "O'Neil`s", "O&#39;Neils"],
      ["a declaration", "Arial;background:url(https://x.example/t.png)", "Arialbackground:url(https://x.example/t.png)"],
      ["a block and an escape", "a}b{c\\3b", "abc3b"],
      ["markup", "<b>&", "&lt;b&gt;&amp;"],
    ];
    for (const [name, input, expected] of cases) expect(css_text(input), name).toBe(expected);
  });
});

describe("default_signature and normalize_signature", () => {
  it("make a new signature with a fresh id each time", () => {
    const first = default_signature("acc-1");
    const second = default_signature("");
    expect(first).toEqual({
      id: first.id,
      accountId: "acc-1",
      name: "Assinatura principal",
      html: "<p>Atenciosamente,<br><strong>Velto</strong></p>",
      fontFamily: "Segoe UI",
      color: "#1f2937",
      size: "14",
      logoPath: "",
      logoWidth: "180",
      logoHeight: "",
      logoOffsetX: "0",
      logoOffsetY: "0",
      bodyOffsetX: "0",
      bodyOffsetY: "0",
    });
    expect(first.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(second.accountId).toBe("default");
    expect(second.id).not.toBe(first.id);
  });

  it("clamp a stored signature's numbers and fill its owner", () => {
    const stored: SignatureConfig = {
      ...default_signature("x"),
      id: "sig-1",
      accountId: "",
      size: "300",
      logoWidth: "5000",
      logoHeight: "5",
      logoOffsetX: "-900",
      logoOffsetY: "--5",
      bodyOffsetX: "abc",
      bodyOffsetY: "700",
    };
    expect(normalize_signature(stored, "acc-2")).toEqual({
      ...stored,
      accountId: "acc-2",
      logoWidth: "1200",
      logoHeight: "20",
      logoOffsetX: "-600",
      logoOffsetY: "-5",
      bodyOffsetX: "0",
      bodyOffsetY: "600",
    });
    expect(normalize_signature({ ...stored, accountId: "acc-1" }, "acc-2").accountId).toBe("acc-1");
    expect(normalize_signature(null, "acc-3").accountId).toBe("acc-3");
  });
});

// Without a page parser the text block's HTML is escaped, so these signatures hold plain text; the
// Chromium suite renders markup.
const BODY_STYLE =
  "display:inline-block;position:relative;left:{x}px;top:{y}px;vertical-align:top;max-width:100%;" +
  "font-family:{font};color:{colour};font-size:{size}px;line-height:1.4;";

function body(x: string, y: string, font: string, colour: string, size: string, html: string): string {
  const style = BODY_STYLE.replace("{x}", x)
    .replace("{y}", y)
    .replace("{font}", font)
    .replace("{colour}", colour)
    .replace("{size}", size);
  return `<div data-signature-body="true" style="${style}">${html}</div>`;
}

describe("logo_image_html and render_signature_html", () => {
  it("build the logo image", () => {
    const cases: [string, [string, string, string, string], string][] = [
      ["no source", ["  ", "180", "", ""], ""],
      [
        "automatic height",
        ["data:image/png;base64,AAAA", "180", "", ""],
        '<img src="data:image/png;base64,AAAA" alt="" width="180" style="display:block;width:180px;height:auto;max-width:100%;margin-bottom:10px;object-fit:contain;">',
      ],
      [
        "clamped size and an escaped source and text",
        ['https://x.example/a.png?"><b', "5000", 'Ana "A" <b>', "5"],
        '<img src="https://x.example/a.png?&quot;&gt;&lt;b" alt="Ana &quot;A&quot; &lt;b&gt;" width="1200" height="20" style="display:block;width:1200px;height:20px;max-width:100%;margin-bottom:10px;object-fit:contain;">',
      ],
    ];
    for (const [name, args, expected] of cases) expect(logo_image_html(...args), name).toBe(expected);
  });

  it("gives the text block alone without a logo, and root, logo and text with one", () => {
    const base: SignatureConfig = { ...default_signature("acc-1"), html: "Ana Lima" };
    const logo = "data:image/png;base64,AAAA";
    const cases: [string, SignatureConfig | null, string][] = [
      ["none", null, ""],
      ["defaults without a logo", base, body("0", "0", "Segoe UI", "#1f2937", "14", "Ana Lima")],
      [
        "empty font and colour fall back, offsets and size are clamped",
        { ...base, fontFamily: " ", color: "", size: "x", bodyOffsetX: "-900", bodyOffsetY: "12px" },
        body("-600", "12", "Segoe UI", "#1f2937", "14", "Ana Lima"),
      ],
      [
        "a hostile font name",
        { ...base, fontFamily: "Ari`al'; position:fixed" },
        body("0", "0", "Arial&#39; position:fixed", "#1f2937", "14", "Ana Lima"),
      ],
      [
        "with a logo",
        { ...base, logoPath: logo, logoWidth: "240", logoHeight: "", logoOffsetX: "15", logoOffsetY: "-20", bodyOffsetX: "30" },
        '<div data-signature-root="true" style="display:inline-block;max-width:100%;vertical-align:top;white-space:normal;">' +
          '<div data-signature-logo="true" style="display:inline-block;position:relative;left:15px;top:-20px;vertical-align:top;max-width:100%;">' +
          '<img src="data:image/png;base64,AAAA" alt="" width="240" style="display:block;width:240px;height:auto;max-width:100%;margin-bottom:10px;object-fit:contain;">' +
          "</div>" +
          body("30", "0", "Segoe UI", "#1f2937", "14", "Ana Lima") +
          "</div>",
      ],
    ];
    for (const [name, signature, expected] of cases) expect(render_signature_html(signature), name).toBe(expected);
  });
});
