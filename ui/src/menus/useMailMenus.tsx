// The shell's side of the folder and message menus and their five dialogs: their open state, the
// commands they run and what the shell does with the answers. The shell calls this hook, so the
// state lives there, and mounts the elements it returns.

import { useRef, useState, type ReactNode } from "react";
import {
  create_quick_rule,
  delete_custom_folder,
  delete_message,
  describe_command_error,
  empty_trash,
  list_rule_folders,
  move_message_to_folder,
} from "../commands";
import type { MailState } from "../mail/useMailState";
import type { AppConfig, CachedMessage, DeleteCustomFolderRequest, MailAccount } from "../records";
import { pick_active_account_id, pick_destination_folder_id, pick_folder_id } from "../shell/config";
import { useEscape, type EscapeRegistry } from "../shell/escape";
import * as texts from "../texts";
import {
  FolderContextMenu,
  MessageContextMenu,
  type FolderMenuState,
  type MenuAnchor,
  type MessageMenuState,
} from "./ContextMenus";
import {
  CreateFolderDialog,
  DeleteFolderDialog,
  EmptyTrashDialog,
  MoveMessageDialog,
  QuickRuleDialog,
  type CreateFolderState,
  type DeleteFolderState,
  type EmptyTrashState,
  type MoveState,
  type QuickRuleState,
} from "./Dialogs";
import {
  add_custom_folder,
  extract_address,
  is_local_account_id,
  is_system_mailbox_name,
  move_candidates,
  normalize_folder_name,
  proposed_move_destination,
  proposed_rule_target,
  quick_rule_name,
  quick_rule_request,
} from "./folders";
import "./menus.css";

export interface MailMenusInputs {
  config: AppConfig; // the completed configuration
  activeId: string;
  folderId: string;
  escapes: EscapeRegistry;
  mail: MailState;
  setActiveId: (id: string) => void;
  setFolderId: (id: string) => void;
  showMail: () => void;
  setNotice: (text: string) => void;
  applyReturnedConfig: (config: AppConfig) => void;
  saveConfigAndApply: (next: AppConfig, message?: string) => Promise<boolean>;
  closeViewMenu: () => void;
  reply: (message: CachedMessage) => void;
  replyAll: (message: CachedMessage) => void;
  forward: (message: CachedMessage) => void;
  // A quick rule was made: the rules view opens with it focused.
  onRuleCreated: (ruleId: string) => void;
}

export interface MailMenus {
  openFolderMenu: (accountId: string, folderId: string | null, anchor: MenuAnchor) => void;
  openMessageMenu: (message: CachedMessage, anchor: MenuAnchor) => void;
  openMove: (message: CachedMessage) => void;
  removeMessage: (message: CachedMessage) => void;
  closeMenus: () => void;
  elements: ReactNode;
}

export function useMailMenus(inputs: MailMenusInputs): MailMenus {
  const { config, escapes, setNotice } = inputs;
  const [folderMenu, setFolderMenu] = useState<FolderMenuState | null>(null);
  const [messageMenu, setMessageMenu] = useState<MessageMenuState | null>(null);
  const [createFolder, setCreateFolder] = useState<CreateFolderState | null>(null);
  const [deleteFolder, setDeleteFolder] = useState<DeleteFolderState | null>(null);
  const [emptyTrash, setEmptyTrash] = useState<EmptyTrashState | null>(null);
  const [move, setMove] = useState<MoveState | null>(null);
  const [quickRule, setQuickRule] = useState<QuickRuleState | null>(null);
  // The open quick-rule dialog's key, read by answers that arrive later, and the in-flight guard
  // that a double click cannot get past before the next render.
  const quickKey = useRef("");
  const quickInFlight = useRef(false);
  const latest = useRef(inputs);
  latest.current = inputs;

  const find_account = (id: string): MailAccount | undefined => config.accounts.find((account) => account.id === id);

  const closeMenus = () => {
    setFolderMenu(null);
    setMessageMenu(null);
  };
  const close_quick_rule = () => {
    quickKey.current = "";
    setQuickRule(null);
  };

  useEscape(escapes, createFolder !== null, () => setCreateFolder(null));
  useEscape(escapes, deleteFolder !== null, () => setDeleteFolder(null));
  // While it submits, the quick-rule dialog is not Escape's to close.
  useEscape(escapes, quickRule !== null && !quickRule.submitting, close_quick_rule);

  const openFolderMenu = (accountId: string, folderId: string | null, anchor: MenuAnchor) => {
    inputs.setActiveId(accountId);
    inputs.closeViewMenu();
    setMessageMenu(null);
    setFolderMenu({ accountId, folderId, ...anchor });
  };

  const openMessageMenu = (message: CachedMessage, anchor: MenuAnchor) => {
    setFolderMenu(null);
    inputs.closeViewMenu();
    inputs.mail.select(message.id);
    setMessageMenu({ message, ...anchor });
  };

  // --- deleting a message ------------------------------------------------------------------

  const removeMessage = (message: CachedMessage) => {
    if (is_local_account_id(message.accountId)) {
      setNotice(texts.LOCAL_MESSAGE_REFUSED);
      return;
    }
    const fromTrash = message.folder === "trash";
    delete_message({ accountId: message.accountId, messageId: message.id }).then(
      (returned) => {
        setMessageMenu(null);
        latest.current.applyReturnedConfig(returned);
        latest.current.mail.reload();
        setNotice(fromTrash ? texts.MESSAGE_DELETED_FOREVER : texts.MESSAGE_TO_TRASH_DONE);
      },
      (error: unknown) => setNotice(describe_command_error(error, texts.MESSAGE_DELETE_FAILED)),
    );
  };

  // --- create folder -----------------------------------------------------------------------

  const submit_create_folder = () => {
    if (!createFolder) return;
    const name = normalize_folder_name(createFolder.name);
    if (!name) {
      setNotice(texts.FOLDER_NAME_MISSING);
      return;
    }
    if (is_system_mailbox_name(name)) {
      setNotice(texts.folder_name_reserved(name));
      return;
    }
    const account = find_account(createFolder.accountId);
    if (!account) {
      setNotice(texts.FOLDER_ACCOUNT_MISSING);
      return;
    }
    const added = add_custom_folder(account, name);
    const next = structuredClone(config);
    next.accounts = next.accounts.map((item) => (item.id === account.id ? added.account : item));
    setCreateFolder(null);
    inputs.setActiveId(account.id);
    inputs.setFolderId(added.folderId);
    void inputs
      .saveConfigAndApply(next, added.created ? texts.folder_created(name) : texts.folder_existed(name))
      .then((saved) => {
        // The selection rules saw the folder missing until the saved configuration arrived.
        if (!saved) return;
        latest.current.setActiveId(account.id);
        latest.current.setFolderId(added.folderId);
      });
  };

  // --- delete folder -----------------------------------------------------------------------

  const open_delete_folder = (menu: FolderMenuState) => {
    const account = find_account(menu.accountId);
    const folder = account?.folders.find((item) => item.id === menu.folderId);
    if (!account || !folder || folder.kind !== "custom") {
      setNotice(texts.DELETE_FOLDER_ONLY_CUSTOM);
      return;
    }
    setDeleteFolder({
      accountId: account.id,
      folderId: folder.id,
      folderName: folder.name,
      destinationFolderId: pick_destination_folder_id(account, folder.id),
      deleteMessages: false,
    });
  };

  const submit_delete_folder = () => {
    const state = deleteFolder;
    if (!state) return;
    const request: DeleteCustomFolderRequest = {
      accountId: state.accountId,
      folderId: state.folderId,
      deleteMessages: state.deleteMessages,
      ...(state.deleteMessages ? {} : { destinationFolderId: state.destinationFolderId }),
    };
    if (!state.deleteMessages && !state.destinationFolderId) {
      setNotice(texts.DELETE_FOLDER_NO_DESTINATION);
      return;
    }
    const { activeId, folderId } = inputs;
    delete_custom_folder(request).then(
      (returned) => {
        const current = latest.current;
        const nextActive = pick_active_account_id(returned.accounts, activeId);
        const account = returned.accounts.find((item) => item.id === nextActive);
        const deletedCurrent = state.accountId === activeId && state.folderId === folderId;
        const preferred = deletedCurrent ? (state.deleteMessages ? null : state.destinationFolderId) : folderId;
        current.applyReturnedConfig(returned);
        current.setActiveId(nextActive);
        current.setFolderId(pick_folder_id(account, preferred));
        setDeleteFolder(null);
        current.showMail();
        current.mail.reload();
        setNotice(
          state.deleteMessages
            ? texts.folder_deleted_with_mail(state.folderName)
            : texts.folder_deleted_mail_moved(state.folderName),
        );
      },
      (error: unknown) => setNotice(describe_command_error(error, texts.DELETE_FOLDER_FAILED)),
    );
  };

  // --- empty trash -------------------------------------------------------------------------

  const open_empty_trash = (menu: FolderMenuState) => {
    const account = find_account(menu.accountId);
    if (menu.folderId !== "trash" || !account) {
      setNotice(texts.EMPTY_TRASH_ONLY_TRASH);
      return;
    }
    setEmptyTrash({ accountId: account.id, accountLabel: account.displayName || account.email });
  };

  const submit_empty_trash = () => {
    if (!emptyTrash) return;
    empty_trash({ accountId: emptyTrash.accountId }).then(
      (returned) => {
        setEmptyTrash(null);
        latest.current.applyReturnedConfig(returned);
        latest.current.mail.reload();
        setNotice(texts.EMPTY_TRASH_DONE);
      },
      (error: unknown) => setNotice(describe_command_error(error, texts.EMPTY_TRASH_FAILED)),
    );
  };

  // --- move --------------------------------------------------------------------------------

  const openMove = (message: CachedMessage) => {
    const account = find_account(message.accountId);
    setMessageMenu(null);
    if (!account) {
      setNotice(texts.MOVE_ACCOUNT_MISSING);
      return;
    }
    const candidates = move_candidates(account, message);
    if (candidates.length === 0) {
      setNotice(texts.MOVE_NO_OTHER_FOLDER);
      return;
    }
    setMove({
      accountId: account.id,
      messageId: message.id,
      currentFolderId: message.folder,
      subject: message.subject || texts.NO_SUBJECT,
      destinationFolderId: proposed_move_destination(candidates),
    });
  };

  const submit_move = () => {
    const state = move;
    if (!state) return;
    if (!state.destinationFolderId) {
      setNotice(texts.MOVE_NO_DESTINATION);
      return;
    }
    if (is_local_account_id(state.accountId)) {
      setNotice(texts.LOCAL_MESSAGE_REFUSED);
      return;
    }
    const folderName = find_account(state.accountId)?.folders.find((f) => f.id === state.destinationFolderId)?.name;
    move_message_to_folder({
      accountId: state.accountId,
      messageId: state.messageId,
      destinationFolderId: state.destinationFolderId,
    }).then(
      (returned) => {
        setMove(null);
        latest.current.applyReturnedConfig(returned);
        latest.current.mail.reload();
        setNotice(texts.message_moved(folderName ?? texts.MOVE_UNKNOWN_FOLDER));
      },
      (error: unknown) => setNotice(describe_command_error(error, texts.MOVE_FAILED)),
    );
  };

  // --- quick rule --------------------------------------------------------------------------

  const open_quick_rule = (message: CachedMessage) => {
    const account = find_account(message.accountId);
    setMessageMenu(null);
    if (!account) {
      setNotice(texts.QUICK_RULE_ACCOUNT_MISSING);
      return;
    }
    const sender = extract_address(message.fromAddr);
    const key = crypto.randomUUID();
    quickKey.current = key;
    setQuickRule({
      accountId: account.id,
      fromAddress: sender,
      ruleName: quick_rule_name(sender),
      targetRemoteId: "",
      folders: [],
      loadingFolders: true,
      submitting: false,
      folderError: "",
      idempotencyKey: key,
    });
    const same = (state: QuickRuleState | null) => state !== null && state.idempotencyKey === key;
    list_rule_folders(account.id).then(
      (folders) => {
        if (quickKey.current !== key) return;
        const target = proposed_rule_target(folders);
        setQuickRule((state) =>
          same(state)
            ? { ...state!, folders, targetRemoteId: target, loadingFolders: false, folderError: target ? "" : texts.QUICK_RULE_NO_FOLDERS }
            : state,
        );
      },
      (error: unknown) => {
        if (quickKey.current !== key) return;
        const text = describe_command_error(error, texts.QUICK_RULE_FOLDERS_FAILED);
        setQuickRule((state) => (same(state) ? { ...state!, loadingFolders: false, folderError: text } : state));
      },
    );
  };

  const submit_quick_rule = () => {
    const state = quickRule;
    if (!state || state.submitting || quickInFlight.current) return;
    const folder = state.folders.find((item) => item.remoteId === state.targetRemoteId);
    if (!folder) {
      setQuickRule({ ...state, folderError: texts.QUICK_RULE_CHOOSE_AGAIN });
      return;
    }
    const key = state.idempotencyKey;
    quickInFlight.current = true;
    setQuickRule({ ...state, submitting: true, folderError: "" });
    create_quick_rule(quick_rule_request(state.accountId, state.fromAddress, state.ruleName, folder, key))
      .then(
        (result) => {
          const current = latest.current;
          current.applyReturnedConfig(result.config);
          current.onRuleCreated(result.rule.id);
          if (quickKey.current === key) close_quick_rule();
          setNotice(result.message);
        },
        (error: unknown) => {
          if (quickKey.current !== key) return;
          const text = describe_command_error(error, texts.QUICK_RULE_FAILED);
          setQuickRule((current) =>
            current && current.idempotencyKey === key ? { ...current, submitting: false, folderError: text } : current,
          );
        },
      )
      .finally(() => {
        quickInFlight.current = false;
      });
  };

  // --- the elements ------------------------------------------------------------------------

  const folderMenuAccount = folderMenu ? find_account(folderMenu.accountId) : undefined;
  const folderMenuKind =
    folderMenu?.folderId ? (folderMenuAccount?.folders.find((f) => f.id === folderMenu.folderId)?.kind ?? null) : null;
  const moveAccount = move ? find_account(move.accountId) : undefined;
  const moveFolders = moveAccount ? moveAccount.folders.filter((folder) => folder.id !== move?.currentFolderId) : [];
  const deleteAccount = deleteFolder ? find_account(deleteFolder.accountId) : undefined;

  const elements = (
    <>
      {folderMenu && (
        <FolderContextMenu
          state={folderMenu}
          folderKind={folderMenuKind}
          escapes={escapes}
          onClose={() => setFolderMenu(null)}
          onCreateFolder={() => {
            setFolderMenu(null);
            setCreateFolder({ accountId: folderMenu.accountId, name: "" });
          }}
          onEmptyTrash={() => {
            setFolderMenu(null);
            open_empty_trash(folderMenu);
          }}
          onDeleteFolder={() => {
            setFolderMenu(null);
            open_delete_folder(folderMenu);
          }}
        />
      )}
      {messageMenu && (
        <MessageContextMenu
          state={messageMenu}
          escapes={escapes}
          onClose={() => setMessageMenu(null)}
          actions={{
            open: (message) => {
              inputs.mail.select(message.id);
              setMessageMenu(null);
            },
            reply: (message) => {
              setMessageMenu(null);
              inputs.reply(message);
            },
            replyAll: (message) => {
              setMessageMenu(null);
              inputs.replyAll(message);
            },
            forward: (message) => {
              setMessageMenu(null);
              inputs.forward(message);
            },
            move: openMove,
            remove: removeMessage,
            quickRule: open_quick_rule,
          }}
        />
      )}
      {createFolder && (
        <CreateFolderDialog
          state={createFolder}
          onName={(name) => setCreateFolder({ ...createFolder, name })}
          onSubmit={submit_create_folder}
          onClose={() => setCreateFolder(null)}
        />
      )}
      {deleteFolder && (
        <DeleteFolderDialog
          state={deleteFolder}
          folders={deleteAccount?.folders ?? []}
          onChange={setDeleteFolder}
          onSubmit={submit_delete_folder}
          onClose={() => setDeleteFolder(null)}
        />
      )}
      {emptyTrash && (
        <EmptyTrashDialog state={emptyTrash} onSubmit={submit_empty_trash} onClose={() => setEmptyTrash(null)} />
      )}
      {move && (
        <MoveMessageDialog
          state={move}
          candidates={moveFolders}
          onDestination={(id) => setMove({ ...move, destinationFolderId: id })}
          onSubmit={submit_move}
          onClose={() => setMove(null)}
        />
      )}
      {quickRule && (
        <QuickRuleDialog
          state={quickRule}
          onChange={(change) => setQuickRule((state) => (state ? { ...state, ...change } : state))}
          onSubmit={submit_quick_rule}
          onClose={() => {
            if (!quickRule.submitting) close_quick_rule();
          }}
        />
      )}
    </>
  );

  return { openFolderMenu, openMessageMenu, openMove, removeMessage, closeMenus, elements };
}
