// A message body in a frame of its own: no scripts, no origin, its own content policy. Links open
// only on a click, in a new window, which the desktop hands to the system's browser.

import { memo, useMemo } from "react";
import type { CachedMessage } from "../records";
import * as texts from "../texts";
import { render_mail_document } from "./document";

export const FRAME_SANDBOX = "allow-popups allow-popups-to-escape-sandbox";

export function message_text(message: CachedMessage): string {
  return message.body || message.bodyPreview || "";
}

export const MessageBodyFrame = memo(function MessageBodyFrame(props: {
  message: CachedMessage;
  dark: boolean;
  remoteAllowed: boolean;
}) {
  const { message, dark, remoteAllowed } = props;
  const text = message_text(message);
  const document = useMemo(
    () => render_mail_document(message.id, text, dark, remoteAllowed),
    [message.id, text, dark, remoteAllowed],
  );
  return (
    <iframe
      className="message-body-frame"
      title={texts.mail_frame_title(message.subject)}
      sandbox={FRAME_SANDBOX}
      referrerPolicy="no-referrer"
      srcDoc={document}
    />
  );
});
