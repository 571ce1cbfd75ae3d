#pragma once

// The field table of a record: every record is a plain struct plus one table, from which its
// readers and writers follow (record.h).
//
//   template <> struct Record<MailFolder> {
//     static constexpr std::string_view name = "MailFolder";
//     static constexpr auto fields = Fields{
//         required("id", &MailFolder::id), required("name", &MailFolder::name),
//         required("kind", &MailFolder::kind), defaulted("unreadCount", &MailFolder::unreadCount)};
//   };
//
// The table lists the fields in declaration order with their JSON key, an optional second key,
// and what a missing key means:
// - required: "missing field `{key}`"; in array form the array may not end before it;
// - defaulted: the value of a default-constructed record, so a struct's member initializers are
//   its defaults (a record nested as a section takes the enclosing record's initializer when the
//   section is missing, and its own initializers for keys missing inside a present section);
// - optional (std::optional members): absent when the key is missing, but its array element may
//   not be left out.
//
// A table that does not list every member of its struct does not compile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace kalvo::records {

enum class Presence : std::uint8_t { required, defaulted, optional };

template <class R, class M> struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  std::string_view alias;
};

template <class R, class M> constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::required, {}};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member, std::string_view alias = {}) {
  return {key, member, Presence::defaulted, alias};
}
template <class R, class M>
constexpr Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member) {
  return {key, member, Presence::optional, {}};
}

namespace detail {

template <std::size_t I, class F> struct FieldSlot { F field; };

template <class Indices, class... F> struct FieldSlots;
template <std::size_t... Is, class... F>
struct FieldSlots<std::index_sequence<Is...>, F...> : FieldSlot<Is, F>... {
  constexpr explicit FieldSlots(const F&... f) : FieldSlot<Is, F>{f}... {}

  // Calls `fn` with every field, in table order.
  template <class Fn> constexpr decltype(auto) apply(Fn&& fn) const {
    return fn(static_cast<const FieldSlot<Is, F>&>(*this).field...);
  }
};

// The field at index I of a table.
template <std::size_t I, class F> constexpr const F& field_at(const FieldSlot<I, F>& slot) {
  return slot.field;
}

} // namespace detail

// The fields of a table, in order. Not a std::tuple: its constructors' constraints, checked for
// every table in every file that includes a record header, cost seconds per file; this one has a
// single constructor that takes the fields as they are.
template <class... F> struct Fields : detail::FieldSlots<std::index_sequence_for<F...>, F...> {
  static constexpr std::size_t size = sizeof...(F);
  constexpr Fields(const F&... f) : detail::FieldSlots<std::index_sequence_for<F...>, F...>(f...) {}
};

// Specialised once per record: `name` and `fields` as shown above.
template <class R> struct Record;

template <class R>
concept IsRecord = requires {
  Record<R>::name;
  Record<R>::fields;
};

// A record that holds tokens or passwords says `static constexpr bool holds_secrets = true;` in
// its Record<> specialisation: its reading errors, nested ones included, then describe a misplaced
// text by its kind alone, never by its content.
template <class R>
concept HoldsSecrets = IsRecord<R> && requires {
  requires Record<R>::holds_secrets;
};

template <IsRecord R>
inline constexpr std::size_t field_count = std::remove_cvref_t<decltype(Record<R>::fields)>::size;

// The most members a record's struct may have. The member counter below tries one more, so that a
// wider struct is reported as too wide rather than as a table that does not match it.
inline constexpr std::size_t kMaxFields = 24;

namespace detail {

// The number of members of an aggregate: the largest n for which T{{}, ..., {}} with n empty
// braces is valid, tried from kMaxFields + 1 down (a wider struct counts kMaxFields + 1).
template <class T> constexpr std::size_t aggregate_member_count() {
#define KALVO_B4                                                                                   \
  {}, {}, {}, {}
#define KALVO_COUNT(n, ...)                                                                        \
  if constexpr (requires { T{__VA_ARGS__}; })                                                      \
    return n;                                                                                      \
  else
  KALVO_COUNT(25, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {})
  KALVO_COUNT(24, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4)
  KALVO_COUNT(23, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {}, {}, {})
  KALVO_COUNT(22, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {}, {})
  KALVO_COUNT(21, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {})
  KALVO_COUNT(20, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4)
  KALVO_COUNT(19, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {}, {}, {})
  KALVO_COUNT(18, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {}, {})
  KALVO_COUNT(17, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {})
  KALVO_COUNT(16, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4)
  KALVO_COUNT(15, KALVO_B4, KALVO_B4, KALVO_B4, {}, {}, {})
  KALVO_COUNT(14, KALVO_B4, KALVO_B4, KALVO_B4, {}, {})
  KALVO_COUNT(13, KALVO_B4, KALVO_B4, KALVO_B4, {})
  KALVO_COUNT(12, KALVO_B4, KALVO_B4, KALVO_B4)
  KALVO_COUNT(11, KALVO_B4, KALVO_B4, {}, {}, {})
  KALVO_COUNT(10, KALVO_B4, KALVO_B4, {}, {})
  KALVO_COUNT(9, KALVO_B4, KALVO_B4, {})
  KALVO_COUNT(8, KALVO_B4, KALVO_B4)
  KALVO_COUNT(7, KALVO_B4, {}, {}, {})
  KALVO_COUNT(6, KALVO_B4, {}, {})
  KALVO_COUNT(5, KALVO_B4, {})
  KALVO_COUNT(4, KALVO_B4)
  KALVO_COUNT(3, {}, {}, {})
  KALVO_COUNT(2, {}, {})
  KALVO_COUNT(1, {})
  return 0;
#undef KALVO_COUNT
#undef KALVO_B4
}

// Asserted wherever the readers or the named functions (record.h) of a record are made.
template <IsRecord R> constexpr bool check_table() {
  constexpr std::size_t members = aggregate_member_count<R>();
  static_assert(members <= kMaxFields,
                "struct has more members than the member counter supports (24)");
  static_assert(members > kMaxFields || field_count<R> >= members,
                "record table lists fewer fields than the struct has members");
  static_assert(members > kMaxFields || field_count<R> <= members,
                "record table lists more fields than the struct has members");
  return true;
}

template <class F> struct field_member;
template <class R, class M> struct field_member<Field<R, M>> { using type = M; };

template <class R, std::size_t I>
using member_type_t =
    typename field_member<std::remove_cvref_t<decltype(field_at<I>(Record<R>::fields))>>::type;

template <IsRecord R, class T, class Make, std::size_t... Is>
constexpr std::array<T, sizeof...(Is)> per_member_type(Make make, std::index_sequence<Is...>) {
  return {make(std::type_identity<member_type_t<R, Is>>{})...};
}

// What `make` gives for the member type of each field, in table order: the functions of one path
// that read or write a member of that type.
template <IsRecord R, class T, class Make>
constexpr std::array<T, field_count<R>> per_member_type(Make make) {
  return per_member_type<R, T>(make, std::make_index_sequence<field_count<R>>{});
}

// A field as the reading and writing loops see it: its keys, what a missing key means, and where
// its member lies in a record. The loops are plain functions that walk these entries; only the
// few lines that touch a member's type are made per type (the codecs), never per field.
struct FieldEntry {
  std::string_view key;
  std::string_view alias;
  Presence presence;
  // The member's address in the record at `record`, which it only computes.
  void* (*member)(void* record);
};

// A record's table as the loops walk it: its name and one entry per field, in table order.
struct RecordLayout {
  std::string_view name;
  const FieldEntry* fields;
  std::size_t count;
  bool holds_secrets;
};

template <IsRecord R, std::size_t I> void* member_address(void* record) {
  return &(static_cast<R*>(record)->*(field_at<I>(Record<R>::fields).member));
}

template <IsRecord R, std::size_t... Is> constexpr auto make_entries(std::index_sequence<Is...>) {
  return std::array<FieldEntry, sizeof...(Is)>{
      FieldEntry{field_at<Is>(Record<R>::fields).key, field_at<Is>(Record<R>::fields).alias,
                 field_at<Is>(Record<R>::fields).presence, &member_address<R, Is>}...};
}

template <IsRecord R>
inline constexpr auto field_entries = make_entries<R>(std::make_index_sequence<field_count<R>>{});

template <IsRecord R>
inline constexpr RecordLayout layout_of{Record<R>::name, field_entries<R>.data(), field_count<R>,
                                        HoldsSecrets<R>};

// The index of the first field that `key` names, by its key or its alias; the field count for a
// key the record does not have.
std::size_t match_field(const RecordLayout& layout, std::string_view key);

// "struct {Name} with {N} elements".
std::string length_description(const RecordLayout& layout);

} // namespace detail

// "struct {Name}"
template <IsRecord R> std::string type_description() {
  return fmt::format("struct {}", Record<R>::name);
}

// "struct {Name} with {N} elements", shown when an array form is too short.
template <IsRecord R> std::string length_description() {
  return detail::length_description(detail::layout_of<R>);
}

// The index of the field that `key` names, or field_count<R> for a key the record does not have.
template <IsRecord R> std::size_t match_field(std::string_view key) {
  return detail::match_field(detail::layout_of<R>, key);
}

namespace detail {
// type_description<R>(), built once for the reading errors that name the record expected.
template <IsRecord R> inline const std::string expected_record = type_description<R>();
} // namespace detail

} // namespace kalvo::records
