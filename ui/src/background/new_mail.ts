// Which messages raise a new-mail notification: those of the unified inbox and of the native
// new-message event that were never announced. Mail already there when the enabled accounts
// change is taken into the announced set without a notice.

import type { CachedMessage, NotificationConfig } from "../records";
import * as texts from "../texts";
import { store_announced_ids } from "./announced";

export interface NewMailDeps {
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  announced: Set<string>;
  show(message: CachedMessage, showPreview: boolean): Promise<boolean>;
  notice(text: string): void;
}

export function is_candidate(message: CachedMessage, onlyUnread: boolean): boolean {
  return message.folder === "inbox" && message.accountId.toLowerCase() !== "local" && (!onlyUnread || !message.isRead);
}

// Whether new mail is announced at all, whatever the style.
function announces_new_mail(settings: NotificationConfig): boolean {
  return settings.enabled && settings.deliveryStyle !== "none";
}

export class NewMailNotices {
  private seeded = false;
  private permissionNoticeShown = false;
  private inbox: readonly CachedMessage[] = [];
  // Whether `inbox` is an answer given since the enabled accounts last changed.
  private inboxAnswered = false;
  private settings: NotificationConfig | null = null;
  // Accounts whose first synchronisation has just filled their inbox: the next answer of the
  // unified inbox takes their mail in quietly, as the seeding does for the others.
  private readonly firstSynchronised = new Set<string>();

  constructor(private readonly deps: NewMailDeps) {}

  enabledAccountsChanged(): void {
    this.seeded = false;
    this.permissionNoticeShown = false;
    this.inboxAnswered = false;
  }

  // The unified inbox's new content: an answer of its load, or emptied without one.
  inboxChanged(messages: readonly CachedMessage[], answered: boolean): void {
    this.inbox = messages;
    if (answered) {
      this.inboxAnswered = true;
      if (this.firstSynchronised.size > 0) {
        const existing = messages.filter((message) => this.firstSynchronised.has(message.accountId));
        this.firstSynchronised.clear();
        this.takeIn(existing);
      }
    }
    this.review();
  }

  // The unified inbox as it now stands.
  get unifiedInbox(): readonly CachedMessage[] {
    return this.inbox;
  }

  // A message read, flagged or refreshed in the page: the unified inbox shows it so at once,
  // without waiting for its next load. Fields not given keep their value.
  messageChanged(change: Pick<CachedMessage, "id"> & Partial<CachedMessage>): void {
    const index = this.inbox.findIndex((message) => message.id === change.id);
    if (index < 0) return;
    const next = [...this.inbox];
    next[index] = { ...next[index], ...change };
    this.inbox = next;
    this.review();
  }

  private takeIn(messages: readonly CachedMessage[]): void {
    const before = this.deps.announced.size;
    for (const message of messages) this.deps.announced.add(message.id);
    if (this.deps.announced.size !== before) store_announced_ids(this.deps.storage, this.deps.announced);
  }

  settingsChanged(settings: NotificationConfig): void {
    const previous = this.settings;
    this.settings = settings;
    if (
      previous &&
      previous.enabled === settings.enabled &&
      previous.deliveryStyle === settings.deliveryStyle &&
      previous.onlyUnread === settings.onlyUnread &&
      previous.showPreview === settings.showPreview
    ) {
      return;
    }
    this.review();
  }

  // Called before the unified inbox is reloaded after the account's first synchronisation.
  firstSynchronisation(accountId: string): void {
    this.firstSynchronised.add(accountId);
  }

  // A message the native side has just stored in an inbox.
  arrived(message: CachedMessage): void {
    this.notify([message]);
  }

  private review(): void {
    const settings = this.settings;
    if (!settings) return;
    const candidates = this.inbox.filter((message) => is_candidate(message, settings.onlyUnread));
    if (!this.seeded) {
      if (!this.inboxAnswered) return;
      this.takeIn(candidates);
      this.seeded = true;
      return;
    }
    if (announces_new_mail(settings)) this.notify(candidates);
  }

  notify(messages: readonly CachedMessage[]): void {
    const settings = this.settings;
    if (!settings || !announces_new_mail(settings)) return;
    const kept = messages
      .filter((message) => is_candidate(message, settings.onlyUnread) && !this.deps.announced.has(message.id))
      .sort((a, b) => Date.parse(b.receivedAt || "") - Date.parse(a.receivedAt || "") || 0);
    if (kept.length === 0) return;
    for (const message of kept) this.deps.announced.add(message.id);
    store_announced_ids(this.deps.storage, this.deps.announced);
    for (const message of kept) {
      void this.deps.show(message, settings.showPreview).then(
        (shown) => {
          if (shown || this.permissionNoticeShown) return;
          this.permissionNoticeShown = true;
          this.deps.notice(texts.NOTIFICATION_PERMISSION_NOTICE);
        },
        () => undefined,
      );
    }
  }
}
