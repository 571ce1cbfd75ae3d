// Editing an account's signature without HTML: the rich-text area and its ribbon, the logo, the
// preview whose blocks are dragged into place, and the image popover. Edits stay here until
// "Salvar assinatura" or a popover action saves them.

import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import type { AppConfig, SignatureConfig } from "../records";
import * as texts from "../texts";
import { account_signature, config_with_signature, DIVIDER_HTML, link_html, table_html, typed_digits, typed_offset } from "./editor_model";
import {
  apply_image_size,
  current_image_size,
  natural_image_size,
  place_popover,
  type ImageSize,
} from "./image_size";
import { ImageSizePopover, type ImageSizeKind } from "./ImageSizePopover";
import {
  clamp_logo_height,
  clamp_logo_width,
  clamp_offset,
  clean_signature_html,
  DEFAULT_SIGNATURE_COLOR,
  DEFAULT_SIGNATURE_FONT,
  LOGO_MAX,
  LOGO_MIN,
  logo_image_html,
  parse_offset,
  render_signature_html,
  SIGNATURE_FONTS,
  SIGNATURE_SIZES,
} from "./signature";
import "./signature.css";

export interface SignatureEditorProps {
  config: AppConfig;
  onSave(config: AppConfig): Promise<unknown>;
}

type RibbonTab = "format" | "insert";
type Block = "logo" | "body";

interface Drag {
  block: Block;
  x: number;
  y: number;
  offsetX: number;
  offsetY: number;
}

interface Popover {
  kind: ImageSizeKind;
  image: HTMLImageElement;
  editorImage: HTMLImageElement | null;
  x: number;
  y: number;
  initial: ImageSize;
  natural: ImageSize;
  key: number;
}

const TABS: readonly RibbonTab[] = ["format", "insert"];
const TAB_NAMES: Record<RibbonTab, string> = { format: texts.SIGNATURE_TAB_FORMAT, insert: texts.SIGNATURE_TAB_INSERT };

interface FormatButton {
  command: string;
  title: string;
  icon: ReactNode;
}

function glyph(path: string): ReactNode {
  return (
    <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">
      <path d={path} fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

const FORMAT_BUTTONS: readonly FormatButton[] = [
  { command: "bold", title: texts.SIGNATURE_BOLD, icon: <strong aria-hidden="true">B</strong> },
  { command: "italic", title: texts.SIGNATURE_ITALIC, icon: <em aria-hidden="true">I</em> },
  { command: "underline", title: texts.SIGNATURE_UNDERLINE, icon: <u aria-hidden="true">U</u> },
  { command: "strikeThrough", title: texts.SIGNATURE_STRIKE, icon: <s aria-hidden="true">S</s> },
  { command: "insertUnorderedList", title: texts.SIGNATURE_BULLETS, icon: glyph("M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01") },
  { command: "insertOrderedList", title: texts.SIGNATURE_NUMBERS, icon: glyph("M10 6h10M10 12h10M10 18h10M4 5l1-1v4M3.5 14h2l-2 3h2") },
  { command: "justifyLeft", title: texts.SIGNATURE_ALIGN_LEFT, icon: glyph("M4 6h16M4 10h10M4 14h16M4 18h10") },
  { command: "justifyCenter", title: texts.SIGNATURE_ALIGN_CENTER, icon: glyph("M4 6h16M7 10h10M4 14h16M7 18h10") },
  { command: "justifyRight", title: texts.SIGNATURE_ALIGN_RIGHT, icon: glyph("M4 6h16M10 10h10M4 14h16M10 18h10") },
];

// The choices, with a stored value outside them kept as one more.
function choices(list: readonly string[], current: string): readonly string[] {
  return current && !list.includes(current) ? [...list, current] : list;
}

function size_px(size: string): number {
  return /^\d+$/.test(size.trim()) ? Number(size.trim()) : 14;
}

// Holds the logo's place in the preview's rendering until the logo element takes it.
const LOGO_STAND_IN = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";

// Ribbon buttons leave the focus and the selection in the editor.
function keep_focus(event: MouseEvent) {
  event.preventDefault();
}

export function SignatureEditor({ config, onSave }: SignatureEditorProps) {
  const accounts = config.accounts;
  const [chosenId, setChosenId] = useState(() => accounts[0]?.id ?? "");
  const accountId = accounts.some((account) => account.id === chosenId) ? chosenId : (accounts[0]?.id ?? "");

  // Reloaded when the account or the stored signatures change by value; an equal list keeps the
  // edits. The key is compared apart from the account: a logo makes it megabytes long, and an
  // unchanged key is then the same string, compared at once.
  const signaturesKey = useMemo(() => JSON.stringify(config.signatures), [config.signatures]);
  const [signature, setSignature] = useState<SignatureConfig>(() => account_signature(config, accountId));
  const loaded = useRef({ accountId, signaturesKey });
  useEffect(() => {
    if (loaded.current.accountId === accountId && loaded.current.signaturesKey === signaturesKey) return;
    loaded.current = { accountId, signaturesKey };
    setSignature(account_signature(config, accountId));
  }, [accountId, signaturesKey]);

  const signatureRef = useRef(signature);
  signatureRef.current = signature;
  const configRef = useRef(config);
  configRef.current = config;

  const [tab, setTab] = useState<RibbonTab>("format");
  const [dragging, setDragging] = useState<Block | null>(null);
  const [popover, setPopover] = useState<Popover | null>(null);
  const [fileError, setFileError] = useState("");
  const editorRef = useRef<HTMLDivElement>(null);
  const previewRef = useRef<HTMLDivElement>(null);
  const photoInput = useRef<HTMLInputElement>(null);
  const logoInput = useRef<HTMLInputElement>(null);
  const tabButtons = useRef<(HTMLButtonElement | null)[]>([]);
  const savedRange = useRef<Range | null>(null);
  const drag = useRef<Drag | null>(null);
  const popoverKey = useRef(0);
  const id = useId();

  const update = useCallback((fields: Partial<SignatureConfig>) => {
    setSignature((current) => ({ ...current, ...fields }));
  }, []);

  // The editor's content follows the signature only when another signature is loaded; typing
  // changes the stored text, never the other way round. Stored text is cleaned again on the way
  // in, so a hand-edited file puts no active markup into the page.
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor) return;
    const html = clean_signature_html(signature.html);
    if (editor.innerHTML !== html) {
      editor.innerHTML = html;
      savedRange.current = null;
    }
  }, [signature.id]);

  const remember_range = () => {
    const editor = editorRef.current;
    const selection = window.getSelection();
    if (!editor || !selection || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    if (editor.contains(range.commonAncestorContainer)) savedRange.current = range.cloneRange();
  };

  const store_content = () => {
    const editor = editorRef.current;
    if (!editor) return;
    const html = clean_signature_html(editor.innerHTML);
    setSignature((current) => (current.html === html ? current : { ...current, html }));
  };

  // Back into the editor at the remembered place, else at the end of its content.
  const restore_range = () => {
    const editor = editorRef.current;
    if (!editor) return;
    // Focusing moves the caret and remembers it: the range is taken first.
    let range = savedRange.current;
    editor.focus({ preventScroll: true });
    if (!range || !editor.contains(range.commonAncestorContainer)) {
      range = document.createRange();
      range.selectNodeContents(editor);
      range.collapse(false);
    }
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
  };

  const run = (command: string, value?: string) => {
    restore_range();
    document.execCommand(command, false, value);
    store_content();
    remember_range();
  };

  const read_file = (file: File | undefined, then: (data: string) => void) => {
    if (!file) return;
    setFileError("");
    const reader = new FileReader();
    const failed = () => setFileError(texts.file_read_error(file.name));
    reader.onload = () => (typeof reader.result === "string" ? then(reader.result) : failed());
    reader.onerror = failed;
    reader.readAsDataURL(file);
  };

  const insert_link = () => {
    const answer = window.prompt(texts.SIGNATURE_LINK_PROMPT, "https://");
    if (answer === null || !answer.trim()) return;
    // The cleaning drops an address that is not a web or mail address.
    run("insertHTML", clean_signature_html(link_html(answer)));
  };

  const save = async (edited: SignatureConfig = signatureRef.current) => {
    const editor = editorRef.current;
    const content = editor && editor.innerHTML.trim() ? editor.innerHTML : edited.html;
    const next = { ...edited, html: clean_signature_html(content) };
    await onSave(config_with_signature(configRef.current, next, accountId));
  };

  // Dragging a preview block: the pointer may move anywhere in the window.
  useEffect(() => {
    if (!dragging) return undefined;
    const move = (event: PointerEvent) => {
      const current = drag.current;
      if (!current) return;
      const x = clamp_offset(String(current.offsetX + Math.round(event.clientX - current.x)));
      const y = clamp_offset(String(current.offsetY + Math.round(event.clientY - current.y)));
      update(current.block === "logo" ? { logoOffsetX: x, logoOffsetY: y } : { bodyOffsetX: x, bodyOffsetY: y });
    };
    const end = () => {
      drag.current = null;
      setDragging(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
  }, [dragging, update]);

  const start_drag = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const target = event.target as Element;
    const block: Block | null = target.closest("[data-signature-logo]")
      ? "logo"
      : target.closest("[data-signature-body]")
        ? "body"
        : null;
    if (!block) return;
    event.preventDefault();
    const current = signatureRef.current;
    drag.current = {
      block,
      x: event.clientX,
      y: event.clientY,
      offsetX: parse_offset(clamp_offset(block === "logo" ? current.logoOffsetX : current.bodyOffsetX)),
      offsetY: parse_offset(clamp_offset(block === "logo" ? current.logoOffsetY : current.bodyOffsetY)),
    };
    setDragging(block);
  };

  const open_popover = (event: MouseEvent, kind: ImageSizeKind, image: HTMLImageElement, editorImage: HTMLImageElement | null) => {
    event.preventDefault();
    event.stopPropagation();
    const initial = current_image_size(image);
    const natural =
      image.naturalWidth > 0 && image.naturalHeight > 0
        ? { width: image.naturalWidth, height: image.naturalHeight }
        : initial;
    const { x, y } = place_popover(event.clientX, event.clientY, window.innerWidth, window.innerHeight);
    setPopover({ kind, image, editorImage, x, y, initial, natural, key: ++popoverKey.current });
  };

  const editor_context_menu = (event: MouseEvent<HTMLDivElement>) => {
    const image = (event.target as Element).closest("img");
    if (image && editorRef.current?.contains(image)) open_popover(event, "editor", image, image);
  };

  const preview_context_menu = (event: MouseEvent<HTMLDivElement>) => {
    const image = (event.target as Element).closest("img");
    if (!image || !previewRef.current?.contains(image)) return;
    if (image.closest("[data-signature-logo]")) return open_popover(event, "logo", image, null);
    const body = image.closest("[data-signature-body]");
    const index = body ? Array.from(body.querySelectorAll("img")).indexOf(image) : -1;
    const editorImage = index >= 0 ? (editorRef.current?.querySelectorAll("img")[index] ?? null) : null;
    open_popover(event, "preview-inline", image, editorImage);
  };

  const close_popover = useCallback(() => setPopover(null), []);

  // Each popover action closes it and saves at once; an image of the preview without its editor
  // image is left alone, and the popover stays.
  const finish_popover = (next: SignatureConfig) => {
    setPopover(null);
    setSignature(next);
    void save(next);
  };

  const editor_html = () => clean_signature_html(editorRef.current?.innerHTML ?? "");

  const resize = (target: Popover, size: ImageSize) => {
    const current = signatureRef.current;
    if (target.kind === "logo") {
      finish_popover({ ...current, logoWidth: String(size.width), logoHeight: String(size.height) });
    } else if (target.editorImage) {
      apply_image_size(target.editorImage, size.width, size.height);
      finish_popover({ ...current, html: editor_html() });
    }
  };

  const remove_image = (target: Popover) => {
    const current = signatureRef.current;
    if (target.kind === "logo") {
      finish_popover({ ...current, logoPath: "", logoHeight: "" });
    } else if (target.editorImage) {
      target.editorImage.remove();
      finish_popover({ ...current, html: editor_html() });
    }
  };

  const on_tab_key = (event: KeyboardEvent, index: number) => {
    const last = TABS.length - 1;
    const target =
      event.key === "ArrowRight" ? (index === last ? 0 : index + 1)
      : event.key === "ArrowLeft" ? (index === 0 ? last : index - 1)
      : event.key === "Home" ? 0
      : event.key === "End" ? last
      : -1;
    if (target < 0) return;
    event.preventDefault();
    setTab(TABS[target]);
    tabButtons.current[target]?.focus();
  };

  const on_paste = (event: ClipboardEvent<HTMLDivElement>) => {
    const html = event.clipboardData.getData("text/html");
    const text = event.clipboardData.getData("text/plain");
    if (!html && !text) return;
    event.preventDefault();
    if (html) document.execCommand("insertHTML", false, clean_signature_html(html));
    else document.execCommand("insertText", false, text);
    store_content();
    remember_range();
  };

  // The preview is the rendered signature. Its logo element is built once per logo and size and
  // moved into each new rendering, so a logo of megabytes is not parsed and decoded again on every
  // key press or drag step.
  const previewLayout = useMemo(
    () => render_signature_html({ ...signature, logoPath: signature.logoPath.trim() ? LOGO_STAND_IN : "" }),
    [signature],
  );
  const previewLogo = useMemo(() => {
    const html = logo_image_html(signature.logoPath, signature.logoWidth, "", signature.logoHeight);
    if (!html) return null;
    const template = document.createElement("template");
    template.innerHTML = html;
    return template.content.firstElementChild;
  }, [signature.logoPath, signature.logoWidth, signature.logoHeight]);
  useLayoutEffect(() => {
    const preview = previewRef.current;
    if (!preview) return;
    preview.innerHTML = previewLayout;
    const stand_in = preview.querySelector("[data-signature-logo] img");
    if (stand_in && previewLogo) stand_in.replaceWith(previewLogo);
  }, [previewLayout, previewLogo]);
  const logoWidth = clamp_logo_width(signature.logoWidth);
  const logoHeight = clamp_logo_height(signature.logoHeight);
  const textStyle = {
    fontFamily: signature.fontFamily || DEFAULT_SIGNATURE_FONT,
    color: signature.color || DEFAULT_SIGNATURE_COLOR,
    fontSize: `${size_px(signature.size)}px`,
  } as CSSProperties;
  const hasLogo = signature.logoPath.trim() !== "";

  const ribbonButton = (title: string, label: ReactNode, action: () => void, disabled = false) => (
    <button type="button" className="ribbon-button" title={title} aria-label={title} disabled={disabled}
      onMouseDown={keep_focus} onClick={action}>
      {label}
    </button>
  );

  const offsetField = (label: string, value: string, key: keyof SignatureConfig) => (
    <label className="signature-field">
      <span>{label}</span>
      <input
        type="text"
        inputMode="numeric"
        className="text-input"
        value={value}
        onChange={(event) => update({ [key]: typed_offset(event.target.value) })}
        onBlur={(event) => update({ [key]: clamp_offset(event.target.value) })}
      />
    </label>
  );

  const positionCard = (title: string, block: Block) => {
    const [xKey, yKey] = block === "logo" ? (["logoOffsetX", "logoOffsetY"] as const) : (["bodyOffsetX", "bodyOffsetY"] as const);
    const headingId = `${id}-${block}-position`;
    return (
      <section className="signature-card" aria-labelledby={headingId}>
        <div className="signature-card-head">
          <h3 id={headingId}>{title}</h3>
          <button type="button" className="secondary-button" onClick={() => update({ [xKey]: "0", [yKey]: "0" })}>
            {texts.SIGNATURE_RESET}
          </button>
        </div>
        <div className="signature-offsets">
          {offsetField(texts.SIGNATURE_OFFSET_X, signature[xKey], xKey)}
          {offsetField(texts.SIGNATURE_OFFSET_Y, signature[yKey], yKey)}
        </div>
      </section>
    );
  };

  return (
    <section className="signature-editor" aria-labelledby={`${id}-heading`}>
      <header className="signature-head">
        <h1 id={`${id}-heading`}>{texts.SIGNATURE_HEADING}</h1>
        <button type="button" className="primary-button signature-save" onClick={() => void save()}>
          {texts.SIGNATURE_SAVE}
        </button>
      </header>

      <div className="signature-fields">
        <div className="signature-field">
          <label htmlFor={`${id}-account`}>{texts.SIGNATURE_ACCOUNT}</label>
          <select id={`${id}-account`} className="text-input" value={accountId} onChange={(event) => setChosenId(event.target.value)}>
            {accounts.length === 0 ? (
              <option value="">{texts.SIGNATURE_NO_ACCOUNT}</option>
            ) : (
              accounts.map((account) => (
                <option key={account.id} value={account.id}>
                  {account.email}
                </option>
              ))
            )}
          </select>
        </div>
        <div className="signature-field">
          <label htmlFor={`${id}-name`}>{texts.SIGNATURE_NAME}</label>
          <input id={`${id}-name`} type="text" className="text-input" placeholder={texts.SIGNATURE_NAME_PLACEHOLDER}
            value={signature.name} onChange={(event) => update({ name: event.target.value })} />
        </div>
      </div>

      <div className="signature-ribbon">
        <div className="ribbon-tabs" role="tablist" aria-label={texts.SIGNATURE_RIBBON}>
          {TABS.map((key, index) => (
            <button
              key={key}
              ref={(element) => {
                tabButtons.current[index] = element;
              }}
              type="button"
              role="tab"
              id={`${id}-tab-${key}`}
              aria-selected={tab === key}
              aria-controls={`${id}-ribbon`}
              tabIndex={tab === key ? 0 : -1}
              className={tab === key ? "ribbon-tab active" : "ribbon-tab"}
              onMouseDown={keep_focus}
              onClick={() => setTab(key)}
              onKeyDown={(event) => on_tab_key(event, index)}
            >
              {TAB_NAMES[key]}
            </button>
          ))}
        </div>
        <div className="ribbon-panel" id={`${id}-ribbon`} role="tabpanel" aria-labelledby={`${id}-tab-${tab}`}>
          {tab === "format" ? (
            <>
              <div className="ribbon-field">
                <label htmlFor={`${id}-font`}>{texts.SIGNATURE_FONT}</label>
                <select id={`${id}-font`} className="text-input" value={signature.fontFamily} title={texts.SIGNATURE_FONT}
                  onChange={(event) => update({ fontFamily: event.target.value })}>
                  {choices(SIGNATURE_FONTS, signature.fontFamily).map((font) => (
                    <option key={font} value={font}>{font}</option>
                  ))}
                </select>
              </div>
              <div className="ribbon-field">
                <label htmlFor={`${id}-size`}>{texts.SIGNATURE_SIZE}</label>
                <select id={`${id}-size`} className="text-input" value={signature.size} title={texts.SIGNATURE_SIZE}
                  onChange={(event) => update({ size: event.target.value })}>
                  {choices(SIGNATURE_SIZES, signature.size).map((size) => (
                    <option key={size} value={size}>{size}</option>
                  ))}
                </select>
              </div>
              <div className="ribbon-field">
                <label htmlFor={`${id}-color`}>{texts.SIGNATURE_COLOR}</label>
                <input id={`${id}-color`} type="color" title={texts.SIGNATURE_COLOR}
                  value={/^#[0-9a-f]{6}$/i.test(signature.color) ? signature.color : DEFAULT_SIGNATURE_COLOR}
                  onChange={(event) => update({ color: event.target.value })} />
              </div>
              <span className="ribbon-group">
                {FORMAT_BUTTONS.map((button) => (
                  <span key={button.command}>{ribbonButton(button.title, button.icon, () => run(button.command))}</span>
                ))}
              </span>
            </>
          ) : (
            <span className="ribbon-group">
              {ribbonButton(texts.SIGNATURE_LINK_TITLE, texts.SIGNATURE_LINKS, insert_link)}
              {ribbonButton(texts.SIGNATURE_PHOTOS_TITLE, texts.SIGNATURE_PHOTOS, () => photoInput.current?.click())}
              {ribbonButton(texts.SIGNATURE_TABLE_TITLE, texts.SIGNATURE_TABLE, () => run("insertHTML", table_html()))}
              {ribbonButton(texts.SIGNATURE_DIVIDER_TITLE, texts.SIGNATURE_DIVIDER, () => run("insertHTML", DIVIDER_HTML))}
              {ribbonButton(texts.SIGNATURE_LOGO_TITLE, texts.SIGNATURE_LOGO, () => logoInput.current?.click())}
              {ribbonButton(texts.SIGNATURE_LOGO_REMOVE, texts.SIGNATURE_LOGO_REMOVE, () => update({ logoPath: "", logoHeight: "" }), !hasLogo)}
            </span>
          )}
        </div>
        <input ref={photoInput} type="file" accept="image/*" hidden data-chooser="photo"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            read_file(file, (data) =>
              run("insertHTML", logo_image_html(data, signatureRef.current.logoWidth, file?.name ?? "", "")));
          }} />
        <input ref={logoInput} type="file" accept="image/*" hidden data-chooser="logo"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            read_file(file, (data) => update({ logoPath: data }));
          }} />
      </div>
      {fileError && (
        <p className="field-error" role="alert">
          {fileError}
        </p>
      )}

      <div className="signature-workspace">
        <div className="signature-editor-column">
          <div
            ref={editorRef}
            className="signature-editor-area"
            contentEditable
            suppressContentEditableWarning
            role="textbox"
            aria-multiline="true"
            aria-label={texts.SIGNATURE_TEXT_LABEL}
            aria-placeholder={texts.SIGNATURE_PLACEHOLDER}
            data-placeholder={texts.SIGNATURE_PLACEHOLDER}
            style={textStyle}
            onFocus={remember_range}
            onKeyUp={remember_range}
            onMouseUp={remember_range}
            onInput={() => {
              store_content();
              remember_range();
            }}
            onBlur={() => {
              store_content();
              remember_range();
            }}
            onPaste={on_paste}
            onContextMenu={editor_context_menu}
          />
          <p className="muted signature-note">{texts.SIGNATURE_EDITOR_NOTE}</p>
        </div>

        <div className="signature-preview-layout">
          <section className="signature-card signature-preview-card" aria-labelledby={`${id}-preview`}>
            <h2 id={`${id}-preview`}>{texts.SIGNATURE_PREVIEW}</h2>
            <p className="muted">{texts.SIGNATURE_PREVIEW_NOTE}</p>
            <div
              ref={previewRef}
              className={dragging ? `signature-preview dragging-${dragging}` : "signature-preview"}
              data-testid="signature-preview"
              style={textStyle}
              onPointerDown={start_drag}
              onDragStart={(event) => event.preventDefault()}
              onContextMenu={preview_context_menu}
            />
          </section>

          <section className="signature-card signature-logo-card" aria-labelledby={`${id}-logo`}>
            <div className="signature-card-head">
              <h2 id={`${id}-logo`}>{texts.SIGNATURE_LOGO_CARD}</h2>
              {hasLogo ? (
                <button type="button" className="secondary-button" onClick={() => update({ logoPath: "", logoHeight: "" })}>
                  {texts.SIGNATURE_LOGO_CARD_REMOVE}
                </button>
              ) : (
                <button type="button" className="secondary-button" onClick={() => logoInput.current?.click()}>
                  {texts.SIGNATURE_LOGO_CARD_CHOOSE}
                </button>
              )}
            </div>
            {hasLogo ? (
              <img className="signature-logo-image" src={signature.logoPath} alt={texts.SIGNATURE_LOGO_CARD}
                style={{ width: `${logoWidth}px`, height: logoHeight ? `${logoHeight}px` : "auto" }} />
            ) : (
              <p className="muted">{texts.SIGNATURE_LOGO_NONE}</p>
            )}
            <div className="signature-field">
              <span id={`${id}-width`}>{texts.SIGNATURE_LOGO_WIDTH}</span>
              <div className="signature-width-row">
                <input type="range" min={LOGO_MIN} max={LOGO_MAX} step={10} value={Number(logoWidth)}
                  aria-labelledby={`${id}-width`} onChange={(event) => update({ logoWidth: event.target.value })} />
                <input type="text" inputMode="numeric" className="text-input" aria-labelledby={`${id}-width`}
                  value={signature.logoWidth}
                  onChange={(event) => update({ logoWidth: typed_digits(event.target.value) })}
                  onBlur={(event) => update({ logoWidth: clamp_logo_width(event.target.value) })} />
              </div>
            </div>
            <p className="muted">{texts.SIGNATURE_LOGO_WIDTH_NOTE}</p>
          </section>
        </div>
      </div>

      <div className="signature-positions">
        {positionCard(texts.SIGNATURE_LOGO_POSITION, "logo")}
        {positionCard(texts.SIGNATURE_TEXT_POSITION, "body")}
      </div>
      <p className="muted">{texts.SIGNATURE_OFFSET_HINT}</p>

      {popover && (
        <ImageSizePopover
          key={popover.key}
          x={popover.x}
          y={popover.y}
          initial={popover.initial}
          natural={popover.natural}
          onApply={(size) => resize(popover, size)}
          onRestore={() => resize(popover, natural_image_size(popover.image))}
          onRemove={() => remove_image(popover)}
          onClose={close_popover}
        />
      )}
    </section>
  );
}
