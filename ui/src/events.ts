// Subscriptions to the native side's four events.

import type { KalvoBridge, Unlisten } from "./bridge";
import type {
  CachedMessage,
  MailNotificationAction,
  RuleRunProgress,
  UpdateInstallProgress,
} from "./records";

export interface NativeEvents {
  "mail-sync-new-message": CachedMessage;
  "rule-run-progress": RuleRunProgress;
  "update-install-progress": UpdateInstallProgress;
  "mail-notification-action": MailNotificationAction;
}

export type NativeEventName = keyof NativeEvents;

// Hands each payload of `event` to `handler` until the returned function is called. That function
// may be called at once, before the bridge has answered the subscription: the listener is then
// removed as soon as it exists, so a view that goes away early never hears an event. Outside the
// desktop shell it throws the script error of the missing bridge.
export function listen_native_event<E extends NativeEventName>(
  event: E,
  handler: (payload: NativeEvents[E]) => void,
): Unlisten {
  const bridge = window.kalvoBridge as KalvoBridge;
  let unlisten: Unlisten | undefined;
  let stopped = false;
  void bridge
    .listen(event, (payload) => {
      if (!stopped) handler(payload as NativeEvents[E]);
    })
    .then((registered) => {
      if (stopped) registered();
      else unlisten = registered;
    });
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten?.();
    unlisten = undefined;
  };
}
