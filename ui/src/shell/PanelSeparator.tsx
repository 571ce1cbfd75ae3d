// A vertical separator between two panes: dragged with the primary pointer button, stepped with
// the arrow keys, reset to its default with a double click.

import { useRef, type KeyboardEvent, type PointerEvent } from "react";
import { clamp, SEPARATOR_STEP } from "../layout";

export interface PanelSeparatorProps {
  label: string;
  value: number;
  minimum: number;
  maximum: number;
  defaultValue: number;
  active: boolean;
  onChange(value: number): void;
  onCommit(value: number): void;
  onResizeStart(): void;
  onResizeEnd(): void;
}

interface Drag {
  pointerId: number;
  startX: number;
  startValue: number;
  latest: number;
}

export function PanelSeparator(props: PanelSeparatorProps) {
  const drag = useRef<Drag | null>(null);
  const limit = (value: number) => clamp(value, props.minimum, props.maximum);

  const finish = (element: HTMLElement, pointerId: number) => {
    const current = drag.current;
    if (!current || current.pointerId !== pointerId) return;
    drag.current = null;
    if (element.hasPointerCapture(pointerId)) element.releasePointerCapture(pointerId);
    props.onCommit(current.latest);
    props.onResizeEnd();
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || event.buttons !== 1) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = {
      pointerId: event.pointerId,
      startX: event.clientX,
      startValue: props.value,
      latest: props.value,
    };
    props.onResizeStart();
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    event.preventDefault();
    current.latest = limit(current.startValue + event.clientX - current.startX);
    props.onChange(current.latest);
  };

  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) =>
    finish(event.currentTarget, event.pointerId);

  const step = (value: number) => {
    props.onChange(value);
    props.onCommit(value);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    step(limit(props.value + (event.key === "ArrowLeft" ? -SEPARATOR_STEP : SEPARATOR_STEP)));
  };

  return (
    <div
      className={props.active ? "panel-separator active" : "panel-separator"}
      role="separator"
      aria-label={props.label}
      aria-orientation="vertical"
      aria-valuemin={props.minimum}
      aria-valuemax={props.maximum}
      aria-valuenow={Math.round(props.value)}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onLostPointerCapture={onPointerEnd}
      onKeyDown={onKeyDown}
      onDoubleClick={() => step(limit(props.defaultValue))}
    />
  );
}
