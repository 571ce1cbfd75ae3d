// Escape closes the newest open menu or dialog first. Menus and dialogs register while open; the
// shell hands each Escape press to the registry once.

import { useEffect, useRef } from "react";

export class EscapeRegistry {
  private readonly handlers: (() => void)[] = [];

  // Returns the function that removes the registration.
  register(handler: () => void): () => void {
    this.handlers.push(handler);
    return () => {
      const index = this.handlers.lastIndexOf(handler);
      if (index >= 0) this.handlers.splice(index, 1);
    };
  }

  // Closes the newest registered one; false when nothing was open.
  dismiss(): boolean {
    const handler = this.handlers.pop();
    if (!handler) return false;
    handler();
    return true;
  }
}

// Registers `onEscape` while `open` is true.
export function useEscape(registry: EscapeRegistry, open: boolean, onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!open) return undefined;
    return registry.register(() => latest.current());
  }, [registry, open]);
}
