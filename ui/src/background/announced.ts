// The ids of the messages already announced, kept in the page's local storage across page lives
// so that no message is announced twice.

export const ANNOUNCED_KEY = "velto-mail-notified-message-ids";
export const ANNOUNCED_STORED_LIMIT = 1500;

type Store = Pick<Storage, "getItem" | "setItem">;

function is_id(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

// Only an array is read, and only its non-blank texts; anything else gives an empty set.
export function load_announced_ids(storage: Store | null | undefined): Set<string> {
  try {
    const text = storage?.getItem(ANNOUNCED_KEY);
    if (!text) return new Set();
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? new Set(value.filter(is_id)) : new Set();
  } catch {
    return new Set();
  }
}

// The newest 1500 ids in insertion order; the set itself is not cut.
export function store_announced_ids(storage: Store | null | undefined, ids: ReadonlySet<string>): void {
  const kept = [...ids].filter(is_id).slice(-ANNOUNCED_STORED_LIMIT);
  try {
    storage?.setItem(ANNOUNCED_KEY, JSON.stringify(kept));
  } catch {
    // A storage that refuses writes keeps the announced ids for this page life only.
  }
}
