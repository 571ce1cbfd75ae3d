// The small line icons of the sidebar and the notice line.

const PATHS: Record<string, string> = {
  inbox: "M3 13h5l1.5 2h5L16 13h5M5 5h14l2 8v6H3v-6z",
  sent: "M3 11l18-8-8 18-2-8z",
  drafts: "M4 20h4L19 9l-4-4L4 16zM13 7l4 4",
  archive: "M3 4h18v4H3zM5 8v12h14V8M10 12h4",
  important: "M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z",
  trash: "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13",
  spam: "M12 3l9 16H3zM12 10v4M12 17v.5",
  custom: "M3 6h6l2 2h10v11H3z",
  info: "M12 3a9 9 0 100 18 9 9 0 000-18zM12 11v6M12 7.5v.5",
  close: "M6 6l12 12M18 6L6 18",
};

const KINDS = new Set(["inbox", "sent", "drafts", "archive", "important", "trash", "spam", "custom"]);

// A folder kind outside the known ones is drawn as an archive.
export function folder_icon_name(kind: string): string {
  return KINDS.has(kind) ? kind : "archive";
}

export function Icon({ name }: { name: string }) {
  return (
    <svg className="icon" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">
      <path d={PATHS[name] ?? PATHS.archive} fill="none" stroke="currentColor" strokeWidth="1.8"
        strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
