/*
 * Brings attachment bytes out of Gmail for three uses: pictures inside a body, files on disk, and
 * attachments of a message being composed. All three go through fetch_gmail_attachment, which
 * requests one attachment and decodes the reply. Download and compose start with open_message,
 * list the message's cached rows, and read Gmail's attachment id from the end of each row id. The
 * body and picture lookups instead walk the payload tree recursively, with a token the caller
 * already holds.
 */
#include "modules/gmail_api/gmail_attachments.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "common/unique_file.h"
#include "common/uuid.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/gmail_api/gmail_client.h"
#include "modules/gmail_api/message_conversion.h"
#include "modules/google/tokens.h"
#include "modules/net/base64.h"
#include "modules/net/url.h"
#include "modules/settings/data_folder.h"

namespace kalvo::gmail_api {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kFallbackName = "anexo";

// RFC 2045: any printable ASCII character but the blank and the tspecials.
bool is_token_char(char c) {
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second. Non-ASCII is refused either way.
  if (c <= 0x20 || c >= 0x7F)
    return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text)
    if (!is_token_char(c))
      return false;
  return true;
}

// The part's type goes into an HTML attribute, so only a plain "type/subtype" is taken as is.
std::string inline_picture_type(std::string_view mime_type) {
  const std::string_view type = common::trim(mime_type);
  const auto slash = type.find('/');
  if (slash == std::string_view::npos || !is_token(type.substr(0, slash)) ||
      !is_token(type.substr(slash + 1)))
    return std::string(kOctetStream);
  return std::string(type);
}

// The content id of a Content-ID value: "cid:" and "CID:" prefixes, angle brackets and blanks
// taken off.
std::string content_id_of(std::string_view value) {
  // The order matters: blanks go first so that a prefix stands at the front, and brackets last, as
  // they may follow it. " cid:<logo> " becomes "logo". A value of nothing but brackets and blanks
  // ends up empty, which the caller skips.
  value = common::trim(value);
  while (value.starts_with("cid:"))
    value.remove_prefix(4);
  while (value.starts_with("CID:"))
    value.remove_prefix(4);
  auto is_edge = [](char c) {
    return c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  while (!value.empty() && is_edge(value.front()))
    value.remove_prefix(1);
  while (!value.empty() && is_edge(value.back()))
    value.remove_suffix(1);
  return std::string(value);
}

// Compares names without regard to ASCII case. The pointer leads into `headers` and lasts only as
// long as that vector is unchanged.
const records::GmailHeader* first_header(const std::vector<records::GmailHeader>& headers,
                                         std::string_view name) {
  for (const auto& header : headers)
    if (common::ascii_iequals(header.name, name))
      return &header;
  return nullptr;
}

bool has_attachment_id(const records::GmailPayload& part) {
  return part.body && part.body->attachmentId && !common::is_blank(*part.body->attachmentId);
}

// A picture pasted into a message body: an image type named "image", digits, "." and anything.
bool is_pasted_picture(const records::CachedAttachment& row) {
  if (!common::ascii_lowercase(common::trim(row.mimeType)).starts_with("image/"))
    return false;
  const std::string name = common::ascii_lowercase(common::trim(row.fileName));
  if (!name.starts_with("image"))
    return false;
  // Starts just past "image". For "image001.png" i stops at 8, on the dot, and the name matches;
  // "image.png" leaves i at 5, with no digit, and does not.
  std::size_t i = 5;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9')
    ++i;
  return i > 5 && i < name.size() && name[i] == '.';
}

std::string cache_path(const google::Context& context) {
  return settings::resolve_cache_database_path(context.settings.environment).string();
}

// What a fetch needs about its message: Gmail's own id for it and a token for the account.
struct MessageAccess {
  std::string gmail_id;
  std::string access_token;
};

// The id is parsed before the token is asked for, so an invalid one fails without that work. The
// caller supplies the error text, since each use words it differently.
Result<MessageAccess> open_message(const google::Context& context,
                                   const records::MailAccount& account, std::string_view message_id,
                                   std::string_view invalid_text) {
  auto gmail_id = parse_gmail_message_id(account.id, message_id);
  if (!gmail_id)
    return fail(ErrorKind::invalid_input, std::string(invalid_text));
  KALVO_TRY(auto token, google::get_google_access_token(context, account));
  return MessageAccess{std::move(*gmail_id), std::move(token)};
}

Result<std::string> fetch_row_bytes(const google::Context& context, const MessageAccess& access,
                                    const records::CachedAttachment& row) {
  const auto attachment_id = parse_gmail_attachment_id(row.id);
  if (!attachment_id)
    return fail(ErrorKind::invalid_input, make_invalid_attachment_id_error());
  return fetch_gmail_attachment(context, access.access_token, access.gmail_id, *attachment_id);
}

// Under the first free name of the row's, exclusively; once every numbered name is taken, under
// a name that begins with a new UUID, still exclusively.
Result<std::filesystem::path> write_attachment_file(const std::filesystem::path& folder,
                                                    std::string_view file_name,
                                                    std::string_view bytes) {
  const common::FileNameSanitizer sanitize = [](std::string_view name) {
    return sanitize_attachment_file_name(name);
  };
  // The raw name goes in with the sanitizer, which write_unique_file is given to apply itself.
  auto path = common::write_unique_file(folder, file_name, sanitize, kFallbackName, bytes);
  if (path)
    return path;
  // Reached on any failure of the first write, whose error is dropped; the caller sees the outcome
  // of this second one. The name is sanitised here already, before the UUID is put in front.
  const std::string unique_name =
      fmt::format("{}-{}", common::new_uuid_v4(), sanitize_attachment_file_name(file_name));
  return common::write_unique_file(folder, unique_name, sanitize, kFallbackName, bytes);
}

bool type_matches(const records::GmailPayload& part, std::string_view mime_type) {
  return common::ascii_iequals(part.mimeType, mime_type);
}

} // namespace

// Searches depth first: a part before its children, earlier children before later ones. An empty
// optional means that no part of the type had a text; an error means that a fetch failed, which
// ends the whole search.
Result<std::optional<std::string>> decode_part_body_fetching(const google::Context& context,
                                                             const records::GmailPayload& part,
                                                             std::string_view mime_type,
                                                             std::string_view access_token,
                                                             std::string_view gmail_id) {
  if (type_matches(part, mime_type)) {
    // Data carried in the part is preferred, as it costs no request. Without usable data the
    // attachment id is tried, and without that the children.
    if (auto bytes = decoded_part_data(part))
      return std::optional<std::string>(decode_part_text(part.headers, *bytes));
    if (part.body && part.body->attachmentId && !common::is_blank(*part.body->attachmentId)) {
      KALVO_TRY(const auto bytes,
                fetch_gmail_attachment(context, access_token, gmail_id, *part.body->attachmentId));
      return std::optional<std::string>(decode_part_text(part.headers, bytes));
    }
  }
  for (const auto& child : part.parts) {
    KALVO_TRY(auto text,
              decode_part_body_fetching(context, child, mime_type, access_token, gmail_id));
    // Asks whether a text was found, not whether it has content: an empty string also ends the
    // search.
    if (text)
      return text;
  }
  return std::optional<std::string>();
}

std::string make_invalid_attachment_id_error() {
  return "ID de anexo do Gmail inválido.";
}

std::optional<std::string> parse_gmail_attachment_id(std::string_view attachment_id) {
  // Searches from the end, so a "::" earlier in the id does no harm: "a::b::c" gives "c". An id
  // with no "::", or with only blanks after the last one, gives nothing.
  const auto at = attachment_id.rfind("::");
  if (at == std::string_view::npos)
    return std::nullopt;
  const std::string_view id = attachment_id.substr(at + 2);
  if (common::is_blank(id))
    return std::nullopt;
  return std::string(id);
}

std::string sanitize_attachment_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    // Read before decode_utf8 moves pos past the whole character. One character of several bytes
    // thus gives a single "_": "Prévia.pdf" becomes "Pr_via.pdf".
    const char c = name[pos];
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    common::decode_utf8(name, pos);
    out.push_back(kept ? c : '_');
  }
  // Also true for an empty name, so a name with nothing left to tell it by becomes "anexo".
  if (out.find_first_not_of('_') == std::string::npos)
    out = kFallbackName;
  return common::finish_file_name(out, kFallbackName);
}

Result<std::string> fetch_gmail_attachment(const google::Context& context,
                                           std::string_view access_token, std::string_view gmail_id,
                                           std::string_view attachment_id) {
  // Both ids become segments of the URL path, so they are percent-encoded; a "/" in one would
  // otherwise split the path. Attachments have limits of their own in the context.
  auto body = get_gmail_text(context, access_token,
                             gmail_url(context, fmt::format("/users/me/messages/{}/attachments/{}",
                                                            net::percent_encode(gmail_id),
                                                            net::percent_encode(attachment_id))),
                             context.gmail_attachment_limits);
  if (!body)
    return to_error(body.error());
  auto reply = records::read_gmail_attachment_response(body.value());
  if (!reply)
    return to_error(
        GmailApiError{.kind = GmailApiErrorKind::invalid_response, .text = reply.error()});
  // The reply may be tens of megabytes; it is not needed once its data is out.
  std::string().swap(body.value());
  auto bytes = decode_gmail_attachment_data(reply->data);
  if (!bytes)
    return fail(ErrorKind::protocol, fmt::format("Anexo do Gmail inválido: {}", bytes.error()));
  return bytes;
}

// Adds to `pictures` one data URI per content id, for this part and then its children. If two
// parts share an id, the later one replaces the earlier. A part without a Content-ID is passed
// over, but its children are still visited.
Result<void> inline_gmail_cid_images(const google::Context& context,
                                     const records::GmailPayload& part,
                                     std::string_view access_token, std::string_view gmail_id,
                                     InlinePictures& pictures) {
  if (const auto* header = first_header(part.headers, "content-id")) {
    std::string content_id = content_id_of(header->value);
    if (!content_id.empty()) {
      std::optional<std::string> bytes;
      // Embedded data that fails to decode is no error here: bytes stays empty, and the attachment
      // id below gets its turn.
      if (part.body && part.body->data)
        if (auto decoded = decode_gmail_attachment_data(*part.body->data))
          bytes = std::move(decoded).value();
      // A failed fetch does end the walk, and pictures found so far stay in the map.
      if (!bytes && has_attachment_id(part)) {
        KALVO_TRY(bytes, fetch_gmail_attachment(context, access_token, gmail_id,
                                                *part.body->attachmentId));
      }
      if (bytes)
        pictures[std::move(content_id)] = fmt::format(
            "data:{};base64,{}", inline_picture_type(part.mimeType), net::base64_encode(*bytes));
    }
  }
  for (const auto& child : part.parts)
    KALVO_CHECK(inline_gmail_cid_images(context, child, access_token, gmail_id, pictures));
  return {};
}

Result<records::AttachmentDownloadResult>
download_gmail_attachments(const google::Context& context, const records::MailAccount& account,
                           const records::DownloadAttachmentsRequest& request) {
  KALVO_TRY(const auto access, open_message(context, account, request.messageId,
                                            "Mensagem do Gmail inválida para baixar os anexos."));
  const std::string database = cache_path(context);
  KALVO_TRY(auto rows, db::list_attachment_rows(database, request.messageId));
  // No cached rows is a success with an empty list and a message for the user, returned before any
  // folder is created.
  if (rows.empty())
    return records::AttachmentDownloadResult{{}, "Esta mensagem não tem anexos salvos no cache."};

  // The message id is sanitised too, since it names a folder: a "/" or ":" in it becomes "_" and
  // cannot add a level to the path.
  const auto folder = settings::resolve_app_data_dir(context.settings.environment) / "attachments" /
                      sanitize_attachment_file_name(request.messageId);
  std::error_code error;
  // A folder that already exists is not an error, so later downloads for the message use the same
  // one.
  std::filesystem::create_directories(folder, error);
  if (error)
    return fail(ErrorKind::storage, error.message());

  for (auto& row : rows) {
    // A recorded path counts only if something is still there; a file deleted since is fetched
    // again. symlink_status looks at the entry itself and does not follow a link.
    if (row.cachedPath) {
      std::error_code ignored;
      if (std::filesystem::symlink_status(*row.cachedPath, ignored).type() !=
              std::filesystem::file_type::not_found &&
          !ignored)
        continue;
    }
    KALVO_TRY(const auto bytes, fetch_row_bytes(context, access, row));
    KALVO_TRY(const auto path, write_attachment_file(folder, row.fileName, bytes));
    // Recorded after each file, not at the end: if a later row fails, a new call skips the files
    // already written.
    KALVO_CHECK(db::set_attachment_cached_path(database, row.id, path.string()));
    row.cachedPath = path.string();
  }
  // Rows that were skipped are returned as well, with the path they already had.
  return records::AttachmentDownloadResult{std::move(rows),
                                           "Anexos baixados para a pasta local do Kalvo."};
}

// Fetches the bytes anew and returns them in memory, without touching the files or paths of a
// download. One failed fetch fails the whole call, so a message is not composed with some
// attachments silently left out.
Result<std::vector<records::OutgoingAttachment>>
prepare_gmail_compose_attachments(const google::Context& context,
                                  const records::MailAccount& account,
                                  const records::DownloadAttachmentsRequest& request) {
  KALVO_TRY(const auto access, open_message(context, account, request.messageId,
                                            "Mensagem do Gmail inválida para preparar os anexos."));
  KALVO_TRY(const auto rows, db::list_attachment_rows(cache_path(context), request.messageId));
  std::vector<records::OutgoingAttachment> out;
  for (const auto& row : rows) {
    // Rows without a name, and pictures pasted into the body such as "image001.png", are not
    // offered as attachments; skipping them here also saves their fetch.
    if (common::is_blank(row.fileName) || is_pasted_picture(row))
      continue;
    KALVO_TRY(const auto bytes, fetch_row_bytes(context, access, row));
    const std::string_view type = common::trim(row.mimeType);
    // The size is that of the bytes just fetched, not the one stored in the row, and counts them
    // before base64, which turns every 3 bytes into 4 characters.
    out.push_back(records::OutgoingAttachment{
        .name = row.fileName,
        .mimeType = type.empty() ? std::string(kOctetStream) : std::string(type),
        .sizeBytes = bytes.size(),
        .dataBase64 = net::base64_encode(bytes),
    });
  }
  return out;
}

} // namespace kalvo::gmail_api
