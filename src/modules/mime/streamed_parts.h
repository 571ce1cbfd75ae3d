#pragma once

// The content of chosen parts of a message taken out while the message's bytes go by, without
// holding the message: the bytes are read once, line by line, the multipart boundaries followed
// as the parser follows them (a boundary line is "--", the boundary and optional blanks; the
// line end before it belongs to it; a boundary of an enclosing multipart also ends the parts
// inside), and each chosen part's content is transfer-decoded as it comes and handed to its
// sink. Parts are named by their section ("2", "1.3"): the position of each multipart child, as
// `Part::children` numbers them; an encapsulated message is one part, never entered. A part is
// taken only if an attachment can name it: without a Content-Disposition, or with a file name,
// or with the disposition inline or attachment. Memory stays within a few lines and the headers
// of one part.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kalvo::mime {

// Where the decoded content of one part goes.
class PartSink {
public:
  virtual ~PartSink() = default;
  // A piece of the content, in order. A failure stops the reading with it.
  virtual Result<void> write(std::string_view bytes) = 0;
};

class StreamedParts {
public:
  StreamedParts();
  StreamedParts(StreamedParts&&) noexcept;
  StreamedParts& operator=(StreamedParts&&) noexcept;
  ~StreamedParts();

  // The content of the part at `section` goes to `sink`, which must outlive the reading. Several
  // sinks may take the same section. Only before the first `feed`.
  void take(std::string section, PartSink& sink);

  // The next bytes of the message. A sink's failure is returned, and ends the reading.
  Result<void> feed(std::string_view bytes);
  // The end of the message: what is left of the last part goes out.
  Result<void> finish();

  // Whether the part at `section` was met (its content has gone out in full once `finish`
  // answered).
  bool found(std::string_view section) const;

  // The most bytes held at once for the lines and headers being read: what the reading costs
  // in memory, whatever the message's size.
  std::size_t largest_held_bytes() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace kalvo::mime
