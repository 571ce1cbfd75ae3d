// The one-line texts of a new-mail notification.

const WHITE_SPACE = /\s+/g;

function is_high_surrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

// White space collapsed and trimmed; a text longer than `limit` UTF-16 units keeps its first
// limit - 1 units and gets "...". A cut that would split a surrogate pair steps back one unit, so
// the text stays valid for the native JSON reader.
export function truncate_notification_line(text: string, limit = 140): string {
  const line = text.replace(WHITE_SPACE, " ").trim();
  if (line.length <= limit) return line;
  let cut = Math.max(0, limit - 1);
  if (cut > 0 && is_high_surrogate(line.charCodeAt(cut - 1))) cut -= 1;
  return `${line.slice(0, cut)}...`;
}
