/*
 * Serves the attachment commands of a cached message: listing reads the database, while
 * downloading and preparing for a new message each open an IMAP session, fetch the message whole
 * and pick parts by the section in each row's id. A download pushes bytes as they arrive through
 * MessageParts into StreamedParts, which decodes each chosen part into its AttachmentFile;
 * preparing holds the whole text in memory and looks its parts up in an index. Both settle the
 * account, the Google branch and the message id before connecting, and both log out as their last
 * step, so a refused LOGOUT is still reported as the command's error.
 */
#include "modules/sync/attachments.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/mime/message.h"
#include "modules/mime/streamed_parts.h"
#include "modules/net/base64.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/cached_message_locator.h"
#include "modules/sync/content_refresh.h"
#include "modules/sync/gmail_content_branch.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/mime_extraction.h"
#include "modules/sync/sync_support.h"
#include "records/config_records.h"

namespace kalvo::sync {
namespace {

namespace fs = std::filesystem;

// Ids with another marker, such as "::gmail-part:", do not match and so have no section here.
constexpr std::string_view kSectionMarker = "::imap-part:";

using detail::cache_path;

// The result points into config.accounts, so it is valid only while the caller keeps that config
// alive and unchanged; both commands hold it in a local for their whole run. Null when no account
// has the id.
const records::MailAccount* find_account(const records::AppConfig& config, std::string_view id) {
  const auto found =
      std::find_if(config.accounts.begin(), config.accounts.end(),
                   [&](const records::MailAccount& entry) { return entry.id == id; });
  return found == config.accounts.end() ? nullptr : &*found;
}

// The message fetched whole and parsed, on a logged-in connection; the caller logs out.
struct FetchedMessage {
  imap::Client client;
  // The parsed message reads its parts from this text, which must outlive it: declared first,
  // destroyed last, and behind a pointer so that a move keeps it in place.
  std::unique_ptr<const std::string> raw;
  mime::Message message;
};

// The answer that carries a body; its UID is not compared.
bool carries_body(const imap::FetchedMessage& entry, std::uint32_t) {
  // Asks for presence alone, so an empty body passes. The two fetch functions dereference
  // found->body on the strength of this test, and stream_whole_message refuses the empty case
  // itself.
  return entry.body.has_value();
}

// The cached message as the attachment commands know it: its row, or its id alone in the inbox.
Result<records::CachedMessage> cached_message(const std::string& cache,
                                              const records::MailAccount& account,
                                              const std::string& message_id) {
  // A database failure ends the command here; a missing row does not and is handled below.
  KALVO_TRY(std::optional<records::CachedMessage> row,
            db::get_cached_message(cache, account.id, message_id));
  if (row)
    return std::move(*row);
  // Without a row the folder is unknown, so the inbox is assumed. Fields other than the id and the
  // folder keep their defaults, accountId included.
  records::CachedMessage message;
  message.id = message_id;
  message.folder = "inbox";
  return message;
}

Result<FetchedMessage> fetch_whole_message(const Context& context,
                                           const records::MailAccount& account,
                                           const records::CachedMessage& cached) {
  KALVO_TRY(imap::Client client, open_imap_session(context, account));
  // With the other items off, the request comes down to the body: "UID FETCH 5 BODY.PEEK[]" for
  // UID 5.
  KALVO_TRY(std::optional<imap::FetchedMessage> found,
            fetch_cached_message(client, account, cached, cached.folder,
                                 imap::FetchItems{.uid = false,
                                                  .flags = false,
                                                  .body_structure = false,
                                                  .body = imap::BodySection::whole},
                                 carries_body));
  if (!found)
    return fail(ErrorKind::protocol, "O servidor IMAP não retornou o corpo completo da mensagem.");
  // The text goes to the heap before it is parsed, not after: a short std::string may keep its
  // characters inside the object itself, and moving that would leave the parsed message reading
  // from the old place.
  auto raw = std::make_unique<const std::string>(std::move(*found->body));
  std::optional<mime::Message> parsed = mime::Message::parse_borrowed(*raw);
  if (!parsed)
    return fail(ErrorKind::protocol, std::string(kUnreadableMimeText));
  // Moving raw hands over the pointer only; the text the parsed message refers to stays at its
  // address.
  return FetchedMessage{std::move(client), std::move(raw), std::move(*parsed)};
}

// Trims first, then replaces, so "  a:b?.txt " gives "a_b_.txt" without a space at either end. It
// is passed as a function to the code that picks file names, which keeps AttachmentFile::save and
// unique_attachment_path on one rule.
std::string sanitize_attachment_name(std::string_view name) {
  return sanitize_windows_file_name(common::trim(name));
}

// The message's attachment folder, created when first needed.
class MessageFolder {
public:
  // Keeps a reference to the environment, which must outlive this object; the id is copied.
  MessageFolder(const common::Environment& environment, std::string_view message_id)
      : environment_(environment), message_id_(message_id) {}
  // The first successful call creates the folder and later ones return the remembered path. A
  // failure is not remembered, so the next call tries again.
  Result<fs::path> path() {
    if (!made_) {
      KALVO_TRY(fs::path folder, prepare_attachment_directory(environment_, message_id_));
      made_ = std::move(folder);
    }
    return *made_;
  }

private:
  const common::Environment& environment_;
  std::string message_id_;
  std::optional<fs::path> made_;
};

// One attachment's decoded bytes on their way into a file of the message folder, which takes
// its name only once the whole message has arrived.
class AttachmentFile final : public mime::PartSink {
public:
  // The files of one download share a single MessageFolder by reference, so the folder object must
  // be declared before them.
  explicit AttachmentFile(MessageFolder& folder) : folder_(folder) {}

  // The file is opened at the first write, so a chosen part that never turns up in the message
  // leaves nothing behind. An error in making the folder or the file comes back through the sink
  // and stops the transfer.
  Result<void> write(std::string_view bytes) override {
    if (!file_) {
      KALVO_TRY(const fs::path folder, folder_.path());
      KALVO_TRY(common::PendingFile file, common::PendingFile::create(folder));
      file_.emplace(std::move(file));
    }
    return file_->write(bytes);
  }

  // The complete file under the row's name (an empty part makes an empty file).
  Result<fs::path> save(std::string_view file_name) {
    // A part without bytes may never have reached write(), and file_ would then be empty. Writing
    // nothing opens the file, so that there is one to name.
    KALVO_CHECK(write({}));
    return file_->name(file_name, sanitize_attachment_name, "anexo.bin");
  }

private:
  MessageFolder& folder_;
  std::optional<common::PendingFile> file_;
};

// The message's bytes, as the IMAP client hands them on, read for the chosen parts.
class MessageParts final : public imap::LiteralSink {
public:
  explicit MessageParts(mime::StreamedParts& parts) : parts_(parts) {}
  Result<void> write(std::string_view bytes) override {
    // Counted so that stream_whole_message can tell a body handed on piece by piece from one
    // returned in the answer itself.
    received_ += bytes.size();
    return parts_.feed(bytes);
  }
  std::uint64_t received() const { return received_; }

private:
  mime::StreamedParts& parts_;
  std::uint64_t received_ = 0;
};

// The message fetched whole with its body read as it arrives into `parts`, on a logged-in
// connection that the caller logs out.
Result<imap::Client> stream_whole_message(const Context& context,
                                          const records::MailAccount& account,
                                          const records::CachedMessage& cached,
                                          mime::StreamedParts& parts) {
  KALVO_TRY(imap::Client client, open_imap_session(context, account));
  MessageParts sink(parts);
  // The sink lives on this stack frame and is used for this fetch alone; what it passes on stays
  // in `parts`, which belongs to the caller.
  KALVO_TRY(std::optional<imap::FetchedMessage> found,
            fetch_cached_message(client, account, cached, cached.folder,
                                 imap::FetchItems{.uid = false,
                                                  .flags = false,
                                                  .body_structure = false,
                                                  .body = imap::BodySection::whole,
                                                  .body_sink = &sink},
                                 carries_body));
  if (!found)
    return fail(ErrorKind::protocol, "O servidor IMAP não retornou o corpo completo da mensagem.");
  // A body small enough to come as a quoted string was not handed on.
  if (sink.received() == 0 && !found->body->empty())
    KALVO_CHECK(parts.feed(*found->body));
  // Three outcomes meet here. With bytes received, the body is already in `parts`; with none
  // received but text in the answer, it was fed just above; with neither, the server sent an empty
  // body, which is refused as unreadable.
  if (sink.received() == 0 && found->body->empty())
    return fail(ErrorKind::protocol, std::string(kUnreadableMimeText));
  // Ends the input. The caller asks parts.found() and names files only after this has succeeded.
  KALVO_CHECK(parts.finish());
  return client;
}

// Turns a missing or blank section into an error. Preparing returns that error at once, while a
// download stores it beside the row and reports it when the row's turn comes.
Result<std::string> row_section(const records::CachedAttachment& row) {
  std::optional<std::string> section = parse_attachment_section(row.id);
  if (!section)
    return fail(ErrorKind::invalid_input, "ID de anexo IMAP inválido.");
  return std::move(*section);
}

constexpr const char* kPartNotFound = "Não foi possível localizar o anexo no corpo IMAP.";

// Links are not followed, so a link whose target is gone still counts as an entry. A path that
// cannot be examined counts as absent, and its row is then downloaded again.
bool entry_exists(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

} // namespace

Result<fs::path> prepare_attachment_directory(const common::Environment& environment,
                                              std::string_view message_id) {
  // Sanitising comes first and turns separators into "_", so "a/../../b" becomes the single entry
  // "a_.._.._b". An id that is just ".." has nothing to replace and falls to "anexo" in the second
  // step.
  const fs::path folder = settings::resolve_app_data_dir(environment) / "attachments" /
                          common::finish_file_name(sanitize_windows_file_name(message_id), "anexo");
  std::error_code error;
  // The return value is false when the folder already exists, which is no failure, so the error
  // code is what gets checked.
  fs::create_directories(folder, error);
  if (error)
    return fail(ErrorKind::storage, error.message());
  return folder;
}

Result<common::CreatedFile> unique_attachment_path(const fs::path& folder,
                                                   std::string_view file_name) {
  return common::create_unique_file(folder, file_name, sanitize_attachment_name, "anexo.bin");
}

std::optional<std::string> parse_attachment_section(std::string_view attachment_id) {
  const std::size_t marker = attachment_id.find(kSectionMarker);
  if (marker == std::string_view::npos)
    return std::nullopt;
  // In "acc:inbox:1::imap-part:2.1" the marker starts at 11 and is 12 long, so the section starts
  // at 23. A marker at the very end gives an empty view, which the blank test then refuses.
  const std::string_view section = attachment_id.substr(marker + kSectionMarker.size());
  if (common::is_blank(section))
    return std::nullopt;
  return std::string(section);
}

bool keep_compose_attachment(const records::CachedAttachment& row) {
  const std::string name = common::ascii_lowercase(common::trim(row.fileName));
  if (name.empty())
    return false;
  const std::string type = common::ascii_lowercase(common::trim(row.mimeType));
  // A row whose type is blank is kept even when it is named "image001.png": the rule for pasted
  // pictures needs a declared image type.
  if (type.empty() || !type.starts_with("image/"))
    return true;
  // A picture pasted into a message body: "image", one or more digits, ".", then anything.
  constexpr std::string_view kPrefix = "image";
  if (!name.starts_with(kPrefix))
    return true;
  // "image001.png" moves pos from 5 to 8, where the "." makes it a pasted picture. "image.png" and
  // "imagem1.png" stay at 5 with no digit read, and "image12" runs to its end without a dot, so
  // those three are kept.
  std::size_t pos = kPrefix.size();
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9')
    ++pos;
  const bool pasted = pos > kPrefix.size() && pos < name.size() && name[pos] == '.';
  return !pasted;
}

std::vector<records::CachedAttachment>
filter_compose_attachments(const std::vector<records::CachedAttachment>& rows) {
  std::vector<records::CachedAttachment> kept;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), keep_compose_attachment);
  return kept;
}

std::string default_attachment_mime_type(std::string_view mime_type) {
  const std::string_view trimmed = common::trim(mime_type);
  return trimmed.empty() ? std::string("application/octet-stream") : std::string(trimmed);
}

Result<std::vector<records::CachedAttachment>>
list_message_attachments(const Context& context, std::string_view message_id) {
  return db::list_attachment_rows(cache_path(context), std::string(message_id));
}

Result<records::AttachmentDownloadResult>
download_message_attachments(const Context& context,
                             const records::DownloadAttachmentsRequest& request) {
  KALVO_TRY(const records::AppConfig config, settings::load_app_config(context.google.settings));
  const records::MailAccount* account = find_account(config, request.accountId);
  if (!account)
    return fail(ErrorKind::not_found, "A conta não foi encontrada para baixar os anexos.");
  // Decided before the id check below, so messages of these accounts are not held to the IMAP id
  // form.
  if (records::is_google_oauth_account(*account))
    return download_google_attachments(context, *account, request);
  // Only whether the id yields a UID matters here; the value itself is not kept.
  if (!parse_imap_uid(account->id, request.messageId))
    return fail(ErrorKind::invalid_input, "Mensagem IMAP inválida para baixar os anexos.");

  const std::string cache = cache_path(context);
  KALVO_TRY(std::vector<records::CachedAttachment> rows,
            db::list_attachment_rows(cache, request.messageId));
  if (rows.empty())
    return records::AttachmentDownloadResult{{}, "Esta mensagem não tem anexos salvos no cache."};

  KALVO_TRY(const records::CachedMessage cached,
            cached_message(cache, *account, request.messageId));
  // Each row to save gets its part's file as the message arrives; a row without a section
  // stops the choice there, its failure given once the rows before it are saved.
  MessageFolder folder(context.google.settings.environment, request.messageId);
  // `row` points into `rows`, which must not be resized until the loop that saves the files is
  // done. `section` stays a Result so that its error can wait for the rows before it.
  struct Chosen {
    records::CachedAttachment* row;
    Result<std::string> section;
    // On the heap because `parts` is given a reference to the file before the entry moves into
    // `chosen`, which may move its entries again as it grows.
    std::unique_ptr<AttachmentFile> file;
  };
  std::vector<Chosen> chosen;
  // Declared after the folder and the chosen files, so it is destroyed before the sinks it was
  // given.
  mime::StreamedParts parts;
  for (records::CachedAttachment& row : rows) {
    if (row.cachedPath && entry_exists(*row.cachedPath))
      continue;
    Chosen entry{&row, row_section(row), nullptr};
    // Read now, because the entry is moved from before the loop decides whether to break.
    const bool stops = !entry.section;
    if (!stops) {
      entry.file = std::make_unique<AttachmentFile>(folder);
      parts.take(*entry.section, *entry.file);
    }
    chosen.push_back(std::move(entry));
    if (stops)
      break;
  }
  KALVO_TRY(imap::Client client, stream_whole_message(context, *account, cached, parts));
  // Makes the folder even when no chosen part has written a byte.
  KALVO_CHECK(folder.path());
  for (Chosen& entry : chosen) {
    KALVO_TRY(const std::string section, std::move(entry.section));
    // Must come before save(), which would otherwise create and name an empty file for a part the
    // message does not have.
    if (!parts.found(section))
      return fail(ErrorKind::not_found, kPartNotFound);
    KALVO_TRY(const fs::path saved, entry.file->save(entry.row->fileName));
    std::string path = saved.string();
    // The path is stored after the file has its name, so a stored path refers to a complete file;
    // if this write fails, the file stays on disk without a path in its row.
    KALVO_CHECK(db::set_attachment_cached_path(cache, entry.row->id, path));
    entry.row->cachedPath = std::move(path);
  }
  // A refusal here fails the command although the files are saved and their paths stored. The next
  // download then finds those files and skips their rows.
  KALVO_CHECK(client.logout());
  return records::AttachmentDownloadResult{std::move(rows),
                                           "Anexos baixados para a pasta local do Kalvo."};
}

Result<std::vector<records::OutgoingAttachment>>
prepare_compose_attachments(const Context& context,
                            const records::DownloadAttachmentsRequest& request) {
  KALVO_TRY(const records::AppConfig config, settings::load_app_config(context.google.settings));
  const records::MailAccount* account = find_account(config, request.accountId);
  if (!account)
    return fail(ErrorKind::not_found, "A conta não foi encontrada para preparar os anexos.");
  if (records::is_google_oauth_account(*account))
    return prepare_google_compose_attachments(context, *account, request);
  if (!parse_imap_uid(account->id, request.messageId))
    return fail(ErrorKind::invalid_input, "Mensagem IMAP inválida para preparar os anexos.");

  const std::string cache = cache_path(context);
  KALVO_TRY(const std::vector<records::CachedAttachment> rows,
            db::list_attachment_rows(cache, request.messageId));
  if (rows.empty())
    return std::vector<records::OutgoingAttachment>{};

  KALVO_TRY(const records::CachedMessage cached,
            cached_message(cache, *account, request.messageId));
  KALVO_TRY(FetchedMessage fetched, fetch_whole_message(context, *account, cached));
  const std::vector<IndexedMimePart> parts = index_mime_parts(fetched.message);
  std::vector<records::OutgoingAttachment> prepared;
  for (const records::CachedAttachment& row : rows) {
    // Filtered before the section is read, so a pasted picture or nameless row with an unusable id
    // does not fail the command.
    if (!keep_compose_attachment(row))
      continue;
    KALVO_TRY(const std::string section, row_section(row));
    const auto part = std::find_if(parts.begin(), parts.end(), [&](const IndexedMimePart& entry) {
      return entry.section == section;
    });
    // One missing part fails the whole preparation, so the caller never gets a list that silently
    // lacks an attachment.
    if (part == parts.end())
      return fail(ErrorKind::not_found, kPartNotFound);
    // The size is that of the decoded bytes just fetched, not the one the row recorded nor the
    // longer Base64 text: 3 bytes are reported as 3 though they encode to 4 characters.
    prepared.push_back(records::OutgoingAttachment{
        .name = row.fileName,
        .mimeType = default_attachment_mime_type(row.mimeType),
        .sizeBytes = part->bytes.size(),
        .dataBase64 = net::base64_encode(part->bytes),
    });
  }
  KALVO_CHECK(fetched.client.logout());
  return prepared;
}

} // namespace kalvo::sync
