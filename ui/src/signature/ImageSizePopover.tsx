// The size of one image of the signature: typed in px, with its proportion kept on request. The
// popover takes the focus while open and hands it back when it closes.

import { useEffect, useId, useRef, useState, type CSSProperties } from "react";
import * as texts from "../texts";
import { scale_dimension, validate_image_dimension, type ImageSize } from "./image_size";
import { LOGO_MAX, LOGO_MIN } from "./signature";

export type ImageSizeKind = "editor" | "logo" | "preview-inline";

export interface ImageSizePopoverProps {
  x: number;
  y: number;
  initial: ImageSize;
  natural: ImageSize;
  onApply(size: ImageSize): void;
  onRestore(): void;
  onRemove(): void;
  onClose(): void;
}

export function ImageSizePopover(props: ImageSizePopoverProps) {
  const [width, setWidth] = useState(String(props.initial.width));
  const [height, setHeight] = useState(String(props.initial.height));
  const [widthError, setWidthError] = useState("");
  const [heightError, setHeightError] = useState("");
  const [keepAspect, setKeepAspect] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  const widthField = useRef<HTMLInputElement>(null);
  const id = useId();
  const { onClose } = props;

  // The focus comes in on open and goes back where it was on close.
  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    widthField.current?.focus();
    widthField.current?.select();
    return () => {
      if (previous?.isConnected) previous.focus({ preventScroll: true });
    };
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      onClose();
    };
    const onPress = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPress, true);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPress, true);
    };
  }, [onClose]);

  const type = (side: "width" | "height", text: string) => {
    const error = validate_image_dimension(text);
    const [setText, setError, setOther, setOtherError] =
      side === "width" ? [setWidth, setWidthError, setHeight, setHeightError] : [setHeight, setHeightError, setWidth, setWidthError];
    setText(text);
    setError(error);
    if (!keepAspect || error) return;
    const other = String(scale_dimension(side, Number(text.trim()), props.natural));
    setOther(other);
    setOtherError(validate_image_dimension(other));
  };

  const keep = (on: boolean) => {
    setKeepAspect(on);
    if (on && !validate_image_dimension(width)) {
      const other = String(scale_dimension("width", Number(width.trim()), props.natural));
      setHeight(other);
      setHeightError(validate_image_dimension(other));
    }
  };

  const apply = () => {
    const errors = [validate_image_dimension(width), validate_image_dimension(height)];
    setWidthError(errors[0]);
    setHeightError(errors[1]);
    if (errors[0] || errors[1]) return;
    props.onApply({ width: Number(width.trim()), height: Number(height.trim()) });
  };

  const style = { left: props.x, top: props.y } as CSSProperties;
  const field = (side: "width" | "height") => {
    const [label, value, error] =
      side === "width" ? [texts.IMAGE_SIZE_WIDTH, width, widthError] : [texts.IMAGE_SIZE_HEIGHT, height, heightError];
    return (
      <label className="image-size-field">
        <span>{label}</span>
        <input
          ref={side === "width" ? widthField : undefined}
          type="number"
          className="text-input"
          min={LOGO_MIN}
          max={LOGO_MAX}
          value={value}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? `${id}-${side}-error` : undefined}
          onChange={(event) => type(side, event.target.value)}
        />
        {error && (
          <span id={`${id}-${side}-error`} className="field-error">
            {error}
          </span>
        )}
      </label>
    );
  };

  return (
    <div ref={box} className="image-size-popover" role="dialog" aria-label={texts.IMAGE_SIZE_LABEL} style={style}
      onContextMenu={(event) => event.preventDefault()}>
      <h3>{texts.IMAGE_SIZE_TITLE}</h3>
      {field("width")}
      {field("height")}
      <label className="choice">
        <input type="checkbox" checked={keepAspect} onChange={(event) => keep(event.target.checked)} />
        {texts.IMAGE_SIZE_KEEP_ASPECT}
      </label>
      <div className="image-size-actions">
        <button type="button" className="primary-button" onClick={apply}>
          {texts.IMAGE_SIZE_APPLY}
        </button>
        <button type="button" className="secondary-button" onClick={props.onRestore}>
          {texts.IMAGE_SIZE_RESTORE}
        </button>
        <button type="button" className="danger-button" onClick={props.onRemove}>
          {texts.IMAGE_SIZE_REMOVE}
        </button>
      </div>
    </div>
  );
}
