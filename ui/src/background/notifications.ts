// New-mail notifications through the desktop's notification service, and what their buttons ask
// of the page. The shell's bridge says whether it shows them natively; there is no other road.

import type { KalvoBridge, Unlisten } from "../bridge";
import { invoke_command, is_desktop_shell } from "../commands";
import { listen_native_event } from "../events";
import type { MailNotificationAction, MailNotificationRequest } from "../records";
import * as texts from "../texts";
import { truncate_notification_line } from "./notification_text";

export const SENDER_LIMIT = 120;
export const SUBJECT_LIMIT = 180;
export const PREVIEW_LIMIT = 220;

function bridge(): KalvoBridge | undefined {
  return typeof window === "undefined" ? undefined : window.kalvoBridge;
}

export function has_native_notifications(): boolean {
  return is_desktop_shell() && bridge()?.capabilities?.nativeNotifications === true;
}

// The native road needs no permission of the page's own; without it nothing can be shown.
export async function ensure_notification_permission(_allowAsking = false): Promise<boolean> {
  return has_native_notifications();
}

export async function send_mail_notification_command(request: MailNotificationRequest): Promise<unknown> {
  return invoke_command("show_mail_notification", { request });
}

export interface NotificationOptions {
  accountId?: string | null;
  messageId?: string | null;
  folderId?: string | null;
  preview?: string | null;
  showPreview: boolean;
}

export function mail_notification_request(
  sender: string,
  subject: string,
  options: NotificationOptions,
): MailNotificationRequest {
  const line = (text: string, fallback: string, limit: number) =>
    truncate_notification_line(text, limit) || truncate_notification_line(fallback, limit);
  const preview = options.showPreview && options.preview ? truncate_notification_line(options.preview, PREVIEW_LIMIT) : "";
  return {
    from: line(sender ?? "", texts.UNKNOWN_SENDER, SENDER_LIMIT),
    subject: line(subject ?? "", texts.NEW_MAIL_SUBJECT, SUBJECT_LIMIT),
    preview,
    accountId: options.accountId ?? null,
    messageId: options.messageId ?? null,
    folderId: options.folderId ?? "inbox",
  };
}

// Whether a notification was shown: only the service's own true counts.
export async function show_new_mail_notification(
  sender: string,
  subject: string,
  options: NotificationOptions,
): Promise<boolean> {
  if (!has_native_notifications()) return false;
  try {
    return (await send_mail_notification_command(mail_notification_request(sender, subject, options))) === true;
  } catch {
    return false;
  }
}

export function send_test_notification(): Promise<boolean> {
  return show_new_mail_notification(texts.TEST_NOTIFICATION_SENDER, texts.TEST_NOTIFICATION_SUBJECT, {
    preview: texts.TEST_NOTIFICATION_PREVIEW,
    showPreview: true,
  });
}

// Show, restore, focus and ask for attention, in that order; a step that fails is skipped.
export async function focus_main_window(): Promise<void> {
  const operations = bridge()?.window;
  if (!operations) return;
  const steps: (() => Promise<void>)[] = [
    () => operations.show(),
    () => operations.unminimize(),
    () => operations.setFocus(),
    () => operations.requestUserAttention("informational"),
  ];
  for (const step of steps) {
    try {
      await step();
    } catch {
      // The next step is still worth making.
    }
  }
}

const KEPT_ACTIONS = new Set(["delete", "flag", "ignore"]);

function present_id(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

export function normalize_notification_action(payload: unknown): MailNotificationAction {
  const record = payload !== null && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
  const action = typeof record.action === "string" && KEPT_ACTIONS.has(record.action) ? record.action : "open";
  return {
    action,
    accountId: present_id(record.accountId),
    messageId: present_id(record.messageId),
    folderId: present_id(record.folderId),
  };
}

// Subscribes once; an "open" brings the window forward before the handler hears it.
export function listen_notification_actions(handler: (action: MailNotificationAction) => void): Unlisten {
  if (!has_native_notifications()) return () => undefined;
  try {
    return listen_native_event("mail-notification-action", (payload) => {
      const action = normalize_notification_action(payload);
      if (action.action !== "open") return handler(action);
      void focus_main_window().then(() => handler(action));
    });
  } catch {
    return () => undefined;
  }
}
