// The shell's notice line: the latest notice with a button that dismisses it. It stays in the
// page while empty, so that a screen reader hears each new notice.

import * as texts from "../texts";
import { Icon } from "./icons";

export function NoticeLine(props: { notice: string; onDismiss(): void }) {
  return (
    <div className="notice-line" role="status" aria-live="polite">
      {props.notice && (
        <>
          <Icon name="info" />
          <span className="notice-text">{props.notice}</span>
          <button type="button" className="icon-button" aria-label={texts.CLOSE_NOTICE} title={texts.CLOSE_NOTICE}
            onClick={props.onDismiss}>
            <Icon name="close" />
          </button>
        </>
      )}
    </div>
  );
}
