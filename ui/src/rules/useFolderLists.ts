// The folder lists of the accounts the workbench names, loaded through the reconciliation of
// their rule destinations. Each account is asked for once at a time; after a failure it is asked
// again only when the set of named accounts changes, not at every edit, since every call logs in
// to the server.

import { useEffect, useRef, useState } from "react";
import { describe_command_error, reconcile_rule_destinations } from "../commands";
import type { AppConfig, RuleFolderOption } from "../records";
import * as texts from "../texts";

export type FolderLists = Readonly<Record<string, readonly RuleFolderOption[]>>;

export interface FolderListsOptions {
  accountIds: readonly string[];
  config: AppConfig;
  // The stored rules changed on the server's account of things: the shell takes the new set.
  onReconciled: (config: AppConfig, message: string) => void;
  onError: (text: string) => void;
}

export function useFolderLists(options: FolderListsOptions): FolderLists {
  const [lists, setLists] = useState<FolderLists>({});
  const inFlight = useRef(new Set<string>());
  // Account id -> the account set (as its key) in which its last call failed.
  const failedIn = useRef(new Map<string, string>());
  const latest = useRef(options);
  latest.current = options;
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const setKey = options.accountIds.join("\n");
  useEffect(() => {
    for (const accountId of latest.current.accountIds) {
      if (accountId in lists || inFlight.current.has(accountId)) continue;
      if (failedIn.current.get(accountId) === setKey) continue;
      inFlight.current.add(accountId);
      const asked = JSON.stringify(latest.current.config.rules);
      reconcile_rule_destinations(accountId).then(
        (result) => {
          inFlight.current.delete(accountId);
          failedIn.current.delete(accountId);
          if (!live.current) return;
          setLists((current) => ({ ...current, [accountId]: result.folders }));
          // The answer holds the rules as they were stored when it was asked for (a call logs in to
          // the server and can take long). Rules saved or replaced since are newer than it: taking
          // it would show a saved rule as gone.
          const reconciled = JSON.stringify(result.config.rules);
          const held = JSON.stringify(latest.current.config.rules);
          if (reconciled !== asked && held === asked) {
            latest.current.onReconciled(result.config, texts.RULES_RECONCILED);
          }
        },
        (error: unknown) => {
          inFlight.current.delete(accountId);
          failedIn.current.set(accountId, setKey);
          if (live.current) latest.current.onError(describe_command_error(error, ""));
        },
      );
    }
  }, [setKey, lists]);

  return lists;
}
