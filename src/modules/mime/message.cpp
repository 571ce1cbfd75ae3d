#include "modules/mime/message.h"

#include "common/text.h"
#include "modules/mime/charset.h"
#include "modules/mime/gmime_support.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace kalvo::mime {

namespace detail {

GMimeParserOptions* parser_options() {
  static GMimeParserOptions* const options = [] {
    g_mime_init();
    GMimeParserOptions* made = g_mime_parser_options_new();
    const char* fallback[] = {"utf-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(made, fallback);
    return made;
  }();
  return options;
}

} // namespace detail

namespace {

GMimeObject* as_object(void* object) {
  return static_cast<GMimeObject*>(object);
}

std::optional<std::string> find_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  if (!headers)
    return std::nullopt;
  int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* header_name = g_mime_header_get_name(header);
    if (!header_name || !common::ascii_iequals(header_name, name))
      continue;
    const char* raw = g_mime_header_get_raw_value(header);
    if (!raw)
      return std::string();
    std::string unfolded = detail::take_string(g_mime_utils_header_unfold(raw));
    return std::string(common::trim(decode_header_text(unfolded)));
  }
  return std::nullopt;
}

std::optional<std::string> optional_text(const char* text) {
  if (!text)
    return std::nullopt;
  return repair_utf8(text);
}

std::string stream_bytes(GMimeStream* stream) {
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return array && array->len ? std::string(reinterpret_cast<const char*>(array->data), array->len)
                             : std::string();
}

} // namespace

std::string Part::mime_type() const {
  GMimeContentType* type = g_mime_object_get_content_type(as_object(object_));
  if (!type)
    return "text/plain";
  return common::ascii_lowercase(detail::take_string(g_mime_content_type_get_mime_type(type)));
}

bool Part::is_multipart() const {
  return GMIME_IS_MULTIPART(as_object(object_));
}

std::vector<Part> Part::children() const {
  std::vector<Part> parts;
  if (!is_multipart())
    return parts;
  auto* multipart = GMIME_MULTIPART(as_object(object_));
  int count = g_mime_multipart_get_count(multipart);
  parts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (GMimeObject* child = g_mime_multipart_get_part(multipart, i))
      parts.push_back(Part(child));
  }
  return parts;
}

std::optional<std::string> Part::header(std::string_view name) const {
  return find_header(as_object(object_), name);
}

std::optional<std::string> Part::content_type_parameter(std::string_view name) const {
  std::string key(name);
  return optional_text(g_mime_object_get_content_type_parameter(as_object(object_), key.c_str()));
}

std::optional<std::string> Part::disposition() const {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(as_object(object_));
  if (!disposition)
    return std::nullopt;
  const char* type = g_mime_content_disposition_get_disposition(disposition);
  return repair_utf8(type ? type : "");
}

std::optional<std::string> Part::disposition_parameter(std::string_view name) const {
  std::string key(name);
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(as_object(object_));
  if (!disposition)
    return std::nullopt;
  return optional_text(g_mime_content_disposition_get_parameter(disposition, key.c_str()));
}

namespace {

// Writes what decoded_bytes gives into `out`; false when it cannot be written out.
bool write_decoded_content(GMimeObject* object, GMimeStream* out) {
  if (GMIME_IS_PART(object)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    return !content || g_mime_data_wrapper_write_to_stream(content, out) >= 0;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    return !message || g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out) >= 0;
  }
  // A multipart's content is its body as it stands: boundaries and parts.
  return g_mime_object_write_content_to_stream(object, nullptr, out) >= 0;
}

} // namespace

std::optional<std::string> Part::decoded_bytes() const {
  detail::ObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (!write_decoded_content(as_object(object_), out.get()))
    return std::nullopt;
  return stream_bytes(out.get());
}

Result<std::uint64_t> Part::write_decoded_bytes(int fd) const {
  detail::ObjectPtr<GMimeStream> out(g_mime_stream_fs_new(fd));
  g_mime_stream_fs_set_owner(GMIME_STREAM_FS(out.get()), FALSE);
  errno = 0;
  if (!write_decoded_content(as_object(object_), out.get()) || g_mime_stream_flush(out.get()) < 0)
    return fail(ErrorKind::storage,
                errno != 0 ? std::error_code(errno, std::generic_category()).message()
                           : std::string("Não foi possível gravar o conteúdo da parte MIME."));
  const gint64 end = g_mime_stream_tell(out.get());
  return static_cast<std::uint64_t>(end < 0 ? 0 : end);
}

std::optional<std::string> Part::text() const {
  std::optional<std::string> bytes = decoded_bytes();
  if (!bytes)
    return std::nullopt;
  const char* charset = g_mime_object_get_content_type_parameter(as_object(object_), "charset");
  return to_utf8(*bytes, charset ? charset : "");
}

namespace {

// Gives the array up without its data, which stays its owner's.
struct BorrowedArrayFree {
  void operator()(GByteArray* array) const { g_byte_array_free(array, FALSE); }
};

// The shared options, but with encoded words read strictly: only whole blank-separated words.
GMimeParserOptions* strict_parser_options() {
  static GMimeParserOptions* const options = [] {
    GMimeParserOptions* made = g_mime_parser_options_clone(detail::parser_options());
    g_mime_parser_options_set_rfc2047_compliance_mode(made, GMIME_RFC_COMPLIANCE_STRICT);
    return made;
  }();
  return options;
}

bool is_field_end(std::string_view bytes, std::size_t i) {
  return bytes[i] == '\n' &&
         (i + 1 == bytes.size() || (bytes[i + 1] != ' ' && bytes[i + 1] != '\t'));
}

// Where the search for a word's end that starts at `from` stops: the next "?=", the next end of a
// header field, or the end of the bytes.
std::size_t word_search_stop(std::string_view bytes, std::size_t from) {
  for (std::size_t i = bytes.find_first_of("?\n", from); i != std::string_view::npos;
       i = bytes.find_first_of("?\n", i + 1)) {
    if (bytes[i] == '?' ? i + 1 < bytes.size() && bytes[i + 1] == '=' : is_field_end(bytes, i))
      return i;
  }
  return bytes.size();
}

// The parser decodes some headers and parameters as it reads them, and its lenient reading of
// encoded words looks for the "?=" of every "=?" up to the end of the header field: quadratic in
// a field full of "=?" and no "?=". This sums the most that search can cost in `bytes`: for each
// "=?", the distance to the next "?=" or to the end of a field (a line feed not followed by a
// blank). Only ordinary mail stays within the budget. Each stretch of the bytes is scanned for a
// stop at most once, and the "=?" are found with the library's fast search, so ordinary mail
// costs little more than one pass of memchr.
bool lenient_reading_stays_linear(std::string_view bytes) {
  const std::uint64_t budget = 16 * static_cast<std::uint64_t>(bytes.size()) + (1u << 20);
  std::uint64_t cost = 0;
  // The first stop after the last "=?" measured; it is the first after a later "=?" too while it
  // lies beyond it.
  std::size_t stop = 0;
  for (std::size_t i = bytes.find("=?"); i != std::string_view::npos; i = bytes.find("=?", i + 1)) {
    if (stop <= i)
      stop = word_search_stop(bytes, i + 1);
    cost += stop - i;
    if (cost > budget)
      return false;
  }
  return true;
}

detail::ObjectPtr<GMimeMessage> construct_message(GMimeStream* stream, std::string_view bytes) {
  detail::ObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  // The parser keeps referring to the stream for the parts' content instead of copying it.
  g_mime_parser_set_persist_stream(parser.get(), TRUE);
  // Mail built to make the lenient reading slow is read strictly, which is linear; the header
  // values this module hands out are decoded by its own decoder either way.
  GMimeParserOptions* options =
      lenient_reading_stays_linear(bytes) ? detail::parser_options() : strict_parser_options();
  return detail::ObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options));
}

} // namespace

struct Message::Handle {
  // Released after `message`, which holds the last references to the stream over it.
  std::unique_ptr<GByteArray, BorrowedArrayFree> borrowed;
  detail::ObjectPtr<GMimeMessage> message;
};

Message::Message(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;
Message::~Message() = default;

std::optional<Message> Message::parse(std::string_view bytes) {
  // GMime's initialisation comes before the first stream: a GMime object made before it registers
  // its type itself, without a lock, so two threads' first parses could register one type twice
  // and crash.
  detail::parser_options();
  detail::ObjectPtr<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(bytes.empty() ? "" : bytes.data(), bytes.size()));
  detail::ObjectPtr<GMimeMessage> message = construct_message(stream.get(), bytes);
  if (!message)
    return std::nullopt;
  return Message(std::make_unique<Handle>(Handle{nullptr, std::move(message)}));
}

std::optional<Message> Message::parse_borrowed(std::string_view bytes) {
  if (bytes.empty())
    return parse(bytes);
  detail::parser_options(); // as in parse()
  // Only ever read: the stream is not its buffer's owner and nothing writes to it.
  std::unique_ptr<GByteArray, BorrowedArrayFree> array(g_byte_array_new_take(
      reinterpret_cast<guint8*>(const_cast<char*>(bytes.data())), bytes.size()));
  // The stream's own empty buffer goes when the array takes its place.
  detail::ObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.get()), array.get());
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  detail::ObjectPtr<GMimeMessage> message = construct_message(stream.get(), bytes);
  if (!message)
    return std::nullopt;
  return Message(std::make_unique<Handle>(Handle{std::move(array), std::move(message)}));
}

std::optional<std::string> Message::header(std::string_view name) const {
  return find_header(GMIME_OBJECT(handle_->message.get()), name);
}

std::optional<Part> Message::root() const {
  GMimeObject* part = g_mime_message_get_mime_part(handle_->message.get());
  if (!part)
    return std::nullopt;
  return Part(part);
}

} // namespace kalvo::mime
