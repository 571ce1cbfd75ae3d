// The shell's side of the mail view: the loaded list with its paging, the selection, the selected
// message's attachments, marking read, the content refresh and the message actions. Overlapping
// answers are ordered by two generation counters and the sets of ids in flight.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  describe_command_error,
  download_message_attachments,
  list_message_attachments,
  mark_message_read,
  refresh_message_content,
  search_cached_messages,
  set_message_important,
} from "../commands";
import type { AppConfig, CachedAttachment, CachedMessage, MailAccount } from "../records";
import * as texts from "../texts";
import {
  append_page,
  find_message_account,
  merge_first_page,
  reaches_loaded,
  merge_message_bodies,
  needs_message_refresh,
  PAGE_SIZE,
  visible_messages,
} from "./list";

export interface MailStateInputs {
  accounts: readonly MailAccount[]; // the enabled ones
  activeAccount: MailAccount | undefined;
  folderId: string;
  query: string;
  applyReturnedConfig: (config: AppConfig) => void;
  setNotice: (text: string) => void;
  // The unified inbox of the new-mail notices: told of local changes and asked to reload.
  onMessageChanged?: (change: Pick<CachedMessage, "id"> & Partial<CachedMessage>) => void;
  onReloadUnified?: () => void;
}

export interface MailState {
  visible: CachedMessage[];
  selected: CachedMessage | undefined;
  selectedId: string;
  attachments: CachedAttachment[];
  attachmentsLoading: boolean;
  hasMore: boolean;
  loadingMore: boolean;
  remoteAllowed: (id: string) => boolean;
  allowRemote: (id: string) => void;
  select: (id: string) => void;
  loadMore: () => void;
  downloadAttachments: () => void;
  toggleImportant: () => void;
  reload: () => void;
  refresh: () => void;
}

export function useMailState(inputs: MailStateInputs): MailState {
  const { accounts, activeAccount, folderId, query, applyReturnedConfig, setNotice } = inputs;
  const [loaded, setLoaded] = useState<CachedMessage[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [selectedId, setSelectedId] = useState("");
  // The message the person chose (a click, a key, a notification's "open"); "" while the
  // selection is the list's own. Only a chosen message is marked read.
  const [chosenId, setChosenId] = useState("");
  const [attachments, setAttachments] = useState<CachedAttachment[]>([]);
  const [attachmentsLoading, setAttachmentsLoading] = useState(false);
  const [allowed, setAllowed] = useState<ReadonlySet<string>>(new Set());
  const [reloads, setReloads] = useState(0);

  const listGeneration = useRef(0);
  const refreshGeneration = useRef(0);
  const markingRead = useRef(new Set<string>());
  // Messages whose read call failed: not tried again until the user selects them anew, so that
  // the reload showing the stored state does not start the same failing call over and over.
  const markFailed = useRef(new Set<string>());
  const refreshed = useRef(new Set<string>());
  const refreshing = useRef(new Set<string>());
  const loadedRef = useRef(loaded);
  loadedRef.current = loaded;
  const loadingMoreRef = useRef(false);
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;
  const hooks = useRef(inputs);
  hooks.current = inputs;

  const activeId = activeAccount?.id ?? "";
  const search = useCallback(
    (offset: number) =>
      // A search spans all folders: no folder while a query is set.
      search_cached_messages({
        accountId: activeId || null,
        ...(query ? {} : { folder: folderId }),
        query,
        includeBody: false,
        limit: PAGE_SIZE,
        offset,
      }),
    [activeId, folderId, query],
  );

  // The list load: a new generation for every change of query, accounts, account or folder.
  useEffect(() => {
    const generation = ++listGeneration.current;
    loadingMoreRef.current = false;
    setLoadingMore(false);
    if (!activeId && accounts.length === 0) {
      setLoaded([]);
      setHasMore(false);
      return undefined;
    }
    search(0).then(
      (page) => {
        if (generation !== listGeneration.current) return;
        setLoaded((previous) => merge_message_bodies(previous, page));
        setHasMore(page.length === PAGE_SIZE);
      },
      (error: unknown) => {
        if (generation !== listGeneration.current) return;
        setLoaded([]);
        setHasMore(false);
        setNotice(describe_command_error(error, texts.MAIL_LOAD_FAILED));
      },
    );
    return () => {
      listGeneration.current++;
    };
  }, [search, accounts.length, reloads, setNotice]);

  const reload = useCallback(() => {
    setReloads((count) => count + 1);
    hooks.current.onReloadUnified?.();
  }, []);

  // New mail in without starting over: the first pages are read again, as far down as they must
  // go to meet what is loaded, and merged into it, which keeps the selection. A load begun
  // meanwhile wins.
  const refresh = useCallback(() => {
    hooks.current.onReloadUnified?.();
    if (!activeId && accounts.length === 0) return;
    const generation = listGeneration.current;
    const read = (head: CachedMessage[]): Promise<void> =>
      search(head.length).then((page) => {
        if (generation !== listGeneration.current) return;
        const pages = [...head, ...page];
        const full = page.length === PAGE_SIZE;
        if (!reaches_loaded(loadedRef.current, pages, full)) return read(pages);
        setLoaded((previous) => merge_first_page(previous, pages, full));
        if (!full) setHasMore(false);
      });
    read([]).catch((error: unknown) => {
      if (generation === listGeneration.current) setNotice(describe_command_error(error, texts.MAIL_LOAD_FAILED));
    });
  }, [activeId, accounts.length, search, setNotice]);

  const loadMore = useCallback(() => {
    if (loadingMoreRef.current || !hasMore || (!activeId && accounts.length === 0)) return;
    const generation = listGeneration.current;
    loadingMoreRef.current = true;
    setLoadingMore(true);
    search(loadedRef.current.length)
      .then(
        (page) => {
          if (generation !== listGeneration.current) return;
          setLoaded((previous) => append_page(previous, page));
          setHasMore(page.length === PAGE_SIZE);
        },
        (error: unknown) => {
          if (generation === listGeneration.current) {
            setNotice(describe_command_error(error, texts.MAIL_LOAD_MORE_FAILED));
          }
        },
      )
      .finally(() => {
        if (generation !== listGeneration.current) return;
        loadingMoreRef.current = false;
        setLoadingMore(false);
      });
  }, [hasMore, activeId, accounts.length, search, setNotice]);

  const visible = useMemo(
    () => visible_messages(loaded, activeAccount, folderId, query),
    [loaded, activeAccount, folderId, query],
  );

  // Auto-selection: the first visible message when the selected one is not in view.
  useEffect(() => {
    if (visible.length > 0 && !visible.some((message) => message.id === selectedId)) {
      setSelectedId(visible[0].id);
      setChosenId("");
    }
  }, [visible, selectedId]);
  const selected = visible.find((message) => message.id === selectedId) ?? visible[0];

  const replace_message = useCallback((message: CachedMessage) => {
    setLoaded((list) => list.map((item) => (item.id === message.id ? message : item)));
    hooks.current.onMessageChanged?.(message);
  }, []);

  // The selected message's attachments; an answer for a former selection is dropped.
  const selectedWithAttachments = selected?.hasAttachments ? selected.id : "";
  useEffect(() => {
    setAttachments([]);
    if (!selectedWithAttachments) {
      setAttachmentsLoading(false);
      return undefined;
    }
    let current = true;
    setAttachmentsLoading(true);
    list_message_attachments({ messageId: selectedWithAttachments })
      .then(
        (list) => current && setAttachments(list),
        (error: unknown) => {
          if (!current) return;
          setAttachments([]);
          setNotice(describe_command_error(error, texts.ATTACHMENTS_LOAD_FAILED));
        },
      )
      .finally(() => current && setAttachmentsLoading(false));
    return () => {
      current = false;
    };
  }, [selectedWithAttachments, setNotice]);

  // Marking read at once, with one call per message in flight; the first message the list shows
  // by itself stays unread until the person opens it.
  useEffect(() => {
    if (!selected || selected.isRead || selected.id !== chosenId) return;
    const account = find_message_account(selected, accounts);
    if (!account || account.id === "local" || markingRead.current.has(selected.id)) return;
    if (markFailed.current.has(selected.id)) return;
    const id = selected.id;
    markingRead.current.add(id);
    replace_message({ ...selected, isRead: true });
    mark_message_read({ accountId: account.id, messageId: id, isRead: true })
      .then(applyReturnedConfig, (error: unknown) => {
        markFailed.current.add(id);
        setNotice(describe_command_error(error, texts.MARK_READ_FAILED));
        reload();
      })
      .finally(() => markingRead.current.delete(id));
  }, [selected, chosenId, accounts, applyReturnedConfig, setNotice, replace_message, reload]);

  // The content refresh: once per message and page life, unless left before the answer. Only a
  // change of selection restarts it; a new configuration does not.
  const accountsRef = useRef(accounts);
  accountsRef.current = accounts;
  const selectedMessageRef = useRef(selected);
  selectedMessageRef.current = selected;
  const selectedMessageId = selected?.id ?? "";
  useEffect(() => {
    const selected = selectedMessageRef.current;
    if (!selected) return undefined;
    const account = find_message_account(selected, accountsRef.current);
    if (!account || account.id === "local" || !needs_message_refresh(selected, account)) return undefined;
    const id = selected.id;
    if (refreshed.current.has(id) || refreshing.current.has(id)) return undefined;
    const generation = ++refreshGeneration.current;
    refreshing.current.add(id);
    refresh_message_content(account.id, id)
      .then(
        (message) => {
          if (generation !== refreshGeneration.current || selectedRef.current !== id) return;
          refreshed.current.add(id);
          replace_message(message);
          if (!message.hasAttachments) return;
          list_message_attachments({ messageId: id }).then(
            (list) => {
              if (generation === refreshGeneration.current && selectedRef.current === id) setAttachments(list);
            },
            () => undefined,
          );
        },
        () => undefined,
      )
      .finally(() => refreshing.current.delete(id));
    return () => {
      refreshing.current.delete(id);
    };
  }, [selectedMessageId, replace_message]);

  const downloadAttachments = useCallback(() => {
    if (!activeAccount || !selected) return;
    const id = selected.id;
    download_message_attachments({ accountId: activeAccount.id, messageId: id }).then(
      (result) => {
        if (selectedRef.current === id) setAttachments(result.attachments);
        setNotice(result.message);
      },
      (error: unknown) => setNotice(describe_command_error(error, texts.DOWNLOAD_FAILED)),
    );
  }, [activeAccount, selected, setNotice]);

  const toggleImportant = useCallback(() => {
    if (!selected) return;
    const account = find_message_account(selected, accounts);
    if (!account) return;
    const isImportant = !selected.isImportant;
    const id = selected.id;
    set_message_important({ accountId: account.id, messageId: id, isImportant }).then(
      (config) => {
        applyReturnedConfig(config);
        setLoaded((list) => list.map((item) => (item.id === id ? { ...item, isImportant } : item)));
        hooks.current.onMessageChanged?.({ id, isImportant });
        refresh();
      },
      (error: unknown) => setNotice(describe_command_error(error, texts.MARK_IMPORTANT_FAILED)),
    );
  }, [selected, accounts, applyReturnedConfig, refresh, setNotice]);

  const select = useCallback((id: string) => {
    markFailed.current.delete(id);
    setSelectedId(id);
    setChosenId(id);
  }, []);

  const allowRemote = useCallback((id: string) => {
    setAllowed((current) => new Set(current).add(id));
  }, []);
  const remoteAllowed = useCallback((id: string) => allowed.has(id), [allowed]);

  return {
    visible,
    selected,
    selectedId: selected?.id ?? "",
    attachments,
    attachmentsLoading,
    hasMore,
    loadingMore,
    remoteAllowed,
    allowRemote,
    select,
    loadMore,
    downloadAttachments,
    toggleImportant,
    reload,
    refresh,
  };
}
