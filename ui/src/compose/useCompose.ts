// The compose dialog as the shell holds it: whether it is open, the draft it opens with, and the
// draft "Salvar rascunho" keeps, in memory only, for the next new message of its account.

import { useState } from "react";
import type { AppConfig, CachedMessage, MailAccount } from "../records";
import * as texts from "../texts";
import { forward_draft, reply_all_draft, reply_draft, type ComposeDraft, type KeptDraft } from "./drafts";

export interface ComposeInputs {
  activeAccount: MailAccount | undefined;
  config: AppConfig;
  setNotice: (text: string) => void;
  // There is no account to write from: the shell shows where to add one.
  onNeedsAccount: () => void;
  // A message went out: the shell shows the sent folder.
  onSent: () => void;
  // Whether the reader allowed the remote pictures of a message: its quote shows them only then.
  remoteAllowed: (messageId: string) => boolean;
}

export interface ComposeState {
  open: boolean;
  draft: ComposeDraft;
  compose: (draft?: ComposeDraft) => void;
  reply: (message: CachedMessage) => void;
  replyAll: (message: CachedMessage) => void;
  forward: (message: CachedMessage) => void;
  close: () => void;
  // The dialog's own ends: sent with the command's message, or kept as a draft.
  sent: (message: string) => void;
  keep: (draft: ComposeDraft) => void;
}

export function useCompose(inputs: ComposeInputs): ComposeState {
  const { activeAccount, setNotice } = inputs;
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState<ComposeDraft>({});
  const [keptDraft, setKeptDraft] = useState<KeptDraft | null>(null);

  // A new message of the account that kept a draft opens that draft, once.
  const compose = (next: ComposeDraft = {}) => {
    if (!activeAccount) {
      inputs.onNeedsAccount();
      setNotice(texts.COMPOSE_NEEDS_ACCOUNT);
      return;
    }
    const fresh = Object.keys(next).length === 0;
    if (fresh && keptDraft && keptDraft.accountId === activeAccount.id) {
      setDraft(keptDraft.draft);
      setKeptDraft(null);
    } else {
      setDraft(next);
    }
    setOpen(true);
  };

  return {
    open,
    draft,
    compose,
    reply: (message) => compose(reply_draft(message, inputs.remoteAllowed(message.id))),
    replyAll: (message) => compose(reply_all_draft(message, inputs.config, inputs.remoteAllowed(message.id))),
    forward: (message) => compose(forward_draft(message, inputs.remoteAllowed(message.id))),
    close: () => setOpen(false),
    sent: (message) => {
      inputs.onSent();
      setNotice(message);
      setOpen(false);
    },
    keep: (kept) => {
      if (activeAccount) setKeptDraft({ accountId: activeAccount.id, draft: kept });
      setOpen(false);
      setNotice(texts.COMPOSE_DRAFT_KEPT);
    },
  };
}
