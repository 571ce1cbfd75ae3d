// The object the desktop shell puts on the page's window before any script of the page runs.
// Outside the shell (the page opened in an ordinary browser) it does not exist.

export type Unlisten = () => void;

export interface KalvoBridge {
  // Calls a native command. Resolves with its JSON result; rejects with its error text, a string.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Subscribes to a native event; the handler gets the event's payload as a value.
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  // What this shell offers beyond the bridge itself.
  capabilities?: { nativeNotifications?: boolean };
  window: {
    show(): Promise<void>;
    unminimize(): Promise<void>;
    setFocus(): Promise<void>;
    requestUserAttention(kind: "critical" | "informational" | null): Promise<void>;
  };
}

declare global {
  interface Window {
    kalvoBridge?: KalvoBridge;
  }
}
