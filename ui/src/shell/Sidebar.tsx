// The shell's left column: the brand, the new-message button, and the enabled accounts with the
// active one's folders. Each account and folder opens its folder menu on a right click or a menu
// key.

import type { KeyboardEvent, MouseEvent } from "react";
import appIcon from "../assets/kalvo-app-icon.png";
import { is_menu_key, type MenuAnchor } from "../menus/ContextMenus";
import type { MailAccount } from "../records";
import * as texts from "../texts";
import { format_unread_count } from "./config";
import { folder_icon_name, Icon } from "./icons";

export interface SidebarProps {
  appName: string;
  companyName: string;
  accounts: readonly MailAccount[];
  activeAccountId: string | undefined;
  // The folder marked current; null while another view than the mail view is shown.
  currentFolderId: string | null;
  onCompose(): void;
  onAddAccount(): void;
  onChooseAccount(accountId: string): void;
  onChooseFolder(folderId: string): void;
  onFolderMenu(accountId: string, folderId: string | null, anchor: MenuAnchor): void;
}

export function Sidebar(props: SidebarProps) {
  // The folder menu of an account or folder, at the pointer or under the focused button.
  const folder_menu_props = (accountId: string, folderId: string | null) => ({
    onContextMenu: (event: MouseEvent<HTMLElement>) => {
      event.preventDefault();
      event.stopPropagation();
      const target = event.currentTarget;
      const returnFocus = target.matches("button") ? target : target.querySelector<HTMLElement>(".account-button");
      props.onFolderMenu(accountId, folderId, { x: event.clientX, y: event.clientY, returnFocus });
    },
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (!is_menu_key(event)) return;
      event.preventDefault();
      event.stopPropagation();
      const box = event.currentTarget.getBoundingClientRect();
      props.onFolderMenu(accountId, folderId, { x: box.left + 8, y: box.bottom, returnFocus: event.currentTarget });
    },
  });

  return (
    <aside className="sidebar" aria-label={texts.SIDEBAR_LABEL}>
      <div className="brand">
        <img className="brand-mark" src={appIcon} alt="" />
        <div className="brand-text">
          <strong className="brand-name" dir="auto">{props.appName}</strong>
          <span className="brand-company" dir="auto">{props.companyName}</span>
        </div>
      </div>
      <button type="button" className="primary-button compose-button" onClick={props.onCompose}>
        {texts.COMPOSE_NEW}
      </button>
      <section className="accounts" aria-labelledby="accounts-heading">
        <h2 id="accounts-heading" className="section-title">{texts.ACCOUNTS_HEADING}</h2>
        {props.accounts.length === 0 ? (
          <button type="button" className="secondary-button" onClick={props.onAddAccount}>
            {texts.ACCOUNT_ADD}
          </button>
        ) : (
          props.accounts.map((account) => {
            const active = account.id === props.activeAccountId;
            return (
              <div
                key={account.id}
                className={active ? "account-group active" : "account-group"}
                onContextMenu={folder_menu_props(account.id, null).onContextMenu}
              >
                <button
                  type="button"
                  className="account-button"
                  title={account.email}
                  aria-pressed={active}
                  onKeyDown={folder_menu_props(account.id, null).onKeyDown}
                  onClick={() => props.onChooseAccount(account.id)}
                >
                  <span className="status-dot connected" role="img" aria-label={texts.ACCOUNT_CONNECTED} />
                  <span className="account-name ellipsis" dir="auto">{account.displayName || account.email}</span>
                </button>
                {active && (
                  <nav className="folders" aria-label={texts.FOLDERS_LABEL}>
                    <ul>
                      {account.folders.map((folder) => {
                        const current = folder.id === props.currentFolderId;
                        return (
                          <li key={folder.id}>
                            <button
                              type="button"
                              className={current ? "folder-button current" : "folder-button"}
                              aria-current={current ? "page" : undefined}
                              title={folder.name}
                              onClick={() => props.onChooseFolder(folder.id)}
                              {...folder_menu_props(account.id, folder.id)}
                            >
                              <Icon name={folder_icon_name(folder.kind)} />
                              <span className="folder-name ellipsis" dir="auto">{folder.name}</span>
                              {folder.unreadCount > 0 && (
                                <span className="counter" aria-label={texts.unread_label(format_unread_count(folder.unreadCount))}>
                                  {format_unread_count(folder.unreadCount)}
                                </span>
                              )}
                            </button>
                          </li>
                        );
                      })}
                    </ul>
                  </nav>
                )}
              </div>
            );
          })
        )}
      </section>
    </aside>
  );
}
