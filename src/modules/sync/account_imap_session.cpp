/*
 * Hands out a logged-in IMAP client on demand and remembers what it has learnt from the server.
 * Selecting, asking capabilities and the first look-up of system mailboxes go through `client()`,
 * which reuses an open connection or opens another, clearing the selection and capabilities that
 * belonged to the old one.
 */
#include "modules/sync/account_imap_session.h"

#include <utility>

namespace kalvo::sync {

AccountImapSession::AccountImapSession(const Context& context, records::MailAccount account)
    : context_(context), account_(std::move(account)) {}

AccountImapSession::~AccountImapSession() {
  if (client_ && client_->is_open())
    (void)client_->logout();
}

Result<imap::Client*> AccountImapSession::client() {
  if (spent_)
    return *spent_;
  if (client_ && client_->is_open())
    return &*client_;
  // Never opened, or closed by a failure since: what the old connection knew is gone with it.
  client_.reset();
  selected_.reset();
  capabilities_.reset();
  auto opened = open_imap_session(context_, account_);
  if (!opened) {
    spent_ = opened.take_error();
    return *spent_;
  }
  client_.emplace(std::move(*opened));
  return &*client_;
}

Result<void> AccountImapSession::select(std::string_view mailbox) {
  KALVO_TRY(imap::Client * client, this->client());
  // Compared only after `client()` has run, because a reopened connection clears `selected_`.
  // Testing first could skip a SELECT that the new connection still needs.
  if (selected_ == mailbox)
    return {};
  // A failed SELECT leaves no mailbox selected.
  selected_.reset();
  KALVO_CHECK(client->select(mailbox));
  selected_ = std::string(mailbox);
  return {};
}

Result<imap::Capabilities> AccountImapSession::capabilities() {
  KALVO_TRY(imap::Client * client, this->client());
  if (!capabilities_) {
    KALVO_TRY(imap::Capabilities asked, client->capability());
    capabilities_ = std::move(asked);
  }
  return *capabilities_;
}

// Once learnt, the answer needs no open connection. A failed attempt stores nothing, so the next
// call asks again. The pointer leads into this session and must not outlive it.
Result<const records::SystemMailboxes*> AccountImapSession::system_mailboxes() {
  if (!system_mailboxes_) {
    KALVO_TRY(imap::Client * client, this->client());
    KALVO_TRY(records::SystemMailboxes learnt, learn_system_mailboxes(*client));
    system_mailboxes_ = std::move(learnt);
  }
  return &*system_mailboxes_;
}

void AccountImapSession::forget_selection() {
  selected_.reset();
}

} // namespace kalvo::sync
