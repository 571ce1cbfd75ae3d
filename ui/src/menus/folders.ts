// The pure rules of the folder and message menus and their dialogs: folder names and ids made in
// the page, where a menu opens, which folder a dialog proposes, and the quick rule's request.

import type { CachedMessage, CreateQuickRuleRequest, MailAccount, MailFolder, RuleFolderOption } from "../records";
import * as texts from "../texts";

export function normalize_folder_name(text: string): string {
  return text.trim().replace(/\s+/gu, " ");
}

// The suffix is the first 8 hexadecimal digits of a new version 4 UUID.
export function make_custom_folder_id(accountId: string, name: string, uuid: string = crypto.randomUUID()): string {
  const slug = normalize_folder_name(name)
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
  const suffix = uuid.replace(/-/g, "").slice(0, 8).toLowerCase();
  return `custom:${accountId}:${slug || "pasta"}:${suffix}`;
}

// The server mailboxes of the system folders. A folder made in the app with one of these names
// would file its mail back where it was, so such a name is refused; INBOX is one mailbox in any
// letter case, and the others are compared the same way, as servers that fold case do.
const SYSTEM_MAILBOXES = ["inbox", "sent", "drafts", "archive", "trash", "junk"];

export function is_system_mailbox_name(name: string): boolean {
  return SYSTEM_MAILBOXES.includes(name.trim().toLowerCase());
}

export interface AddedFolder {
  account: MailAccount;
  folderId: string;
  created: boolean;
}

// A folder whose trimmed name equals the new one in any letter case is reused; the name is
// normalised by the caller.
export function add_custom_folder(account: MailAccount, name: string, uuid?: string): AddedFolder {
  const wanted = name.toLowerCase();
  const existing = account.folders.find((folder) => folder.name.trim().toLowerCase() === wanted);
  if (existing) return { account, folderId: existing.id, created: false };
  const folder: MailFolder = { id: make_custom_folder_id(account.id, name, uuid), name, kind: "custom", unreadCount: 0 };
  return { account: { ...account, folders: [...account.folders, folder] }, folderId: folder.id, created: true };
}

// The text inside the first pair of angle brackets when it is not empty, else the whole text;
// trimmed either way.
export function extract_address(text: string): string {
  const open = text.indexOf("<");
  if (open >= 0) {
    const close = text.indexOf(">", open + 1);
    if (close > open + 1) {
      const inner = text.slice(open + 1, close).trim();
      if (inner) return inner;
    }
  }
  return text.trim();
}

export function is_local_account_id(accountId: string): boolean {
  return accountId.toLowerCase() === "local";
}

// Menus open at the pointer and are pushed back from the right and bottom edges; a window
// smaller than the menu shows it from its top left corner.
export const FOLDER_MENU_CLEARANCE = { width: 220, height: 140 } as const;
export const MESSAGE_MENU_CLEARANCE = { width: 260, height: 220 } as const;

export function menu_position(
  pointer: { x: number; y: number },
  window: { width: number; height: number },
  clearance: { width: number; height: number },
): { left: number; top: number } {
  return {
    left: Math.max(0, Math.min(pointer.x, window.width - clearance.width)),
    top: Math.max(0, Math.min(pointer.y, window.height - clearance.height)),
  };
}

// The folders a message can move to, and the one proposed: "archive", else the first custom
// folder, else the first one.
export function move_candidates(account: MailAccount, message: CachedMessage): MailFolder[] {
  return account.folders.filter((folder) => folder.id !== message.folder);
}

export function proposed_move_destination(candidates: readonly MailFolder[]): string {
  if (candidates.some((folder) => folder.id === "archive")) return "archive";
  return (candidates.find((folder) => folder.kind === "custom") ?? candidates[0])?.id ?? "";
}

// The quick rule's proposed target among the server's folders: the first custom folder, else
// the archive, else INBOX, else the first folder.
export function proposed_rule_target(folders: readonly RuleFolderOption[]): string {
  const chosen =
    folders.find((folder) => folder.kind === "custom") ??
    folders.find((folder) => folder.kind === "archive") ??
    folders.find((folder) => folder.remoteId === "INBOX") ??
    folders[0];
  return chosen?.remoteId ?? "";
}

export function quick_rule_name(sender: string): string {
  return texts.quick_rule_default_name(sender);
}

export function quick_rule_request(
  accountId: string,
  sender: string,
  typedName: string,
  folder: RuleFolderOption,
  idempotencyKey: string,
): CreateQuickRuleRequest {
  const address = extract_address(sender);
  return {
    accountId,
    sender: address,
    ruleName: normalize_folder_name(typedName) || quick_rule_name(address),
    destination: {
      accountId,
      provider: folder.provider,
      remoteId: folder.remoteId,
      displayName: folder.name,
      type: folder.kind,
      fullPath: folder.path,
    },
    idempotencyKey,
  };
}
